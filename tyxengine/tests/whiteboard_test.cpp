// The whiteboard module in this process: what it reads under "/wb" and "/ant/wb", its canvases and its
// refusals, and the engine's interface id 5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotation/AnnotationPage.h"
#include "annotation/AntStroke.h"
#include "engine/TyxEngineImpl.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "tyx/TyxEngine.h"
#include "whiteboard/WhiteboardImpl.h"

namespace {

// Turns each whiteboard and annotation callback into one string in log, so a test can compare the
// whole sequence of events at once; onStrokeAdd prints the stroke's content, which for image
// strokes carries the file path.
struct Events : tyx::ITyxWhiteboardEvHandler, tyx::ITyxAnnotationEvHandler {
    void onWhiteboardAdd(uint32_t uid, uint64_t id, uint32_t w, uint32_t h, const char* name, bool) override {
        log.push_back("add " + std::to_string(uid) + " " + std::to_string(id) + " " + std::to_string(w) +
                      "x" + std::to_string(h) + " " + name);
    }
    void onWhiteboardRemove(uint64_t id) override { log.push_back("remove " + std::to_string(id)); }
    void onStrokeAdd(uint64_t, uint64_t, tyx::TyxStroke* s) override {
        log.push_back("stroke " + std::to_string(s->strokeOwnerId) + "/" + std::to_string(s->strokeIndex) +
                      " " + s->content);
    }
    void onStrokeAppend(uint64_t, uint64_t, tyx::TyxStroke*) override { log.push_back("append"); }
    void onStrokeModify(uint64_t, uint64_t, tyx::TyxStroke*) override { log.push_back("modify"); }
    void onStrokeRemove(uint64_t, uint64_t, uint32_t uid, uint32_t index) override {
        log.push_back("strokeRemove " + std::to_string(uid) + "/" + std::to_string(index));
    }
    void onRemoveAllStroke(uint64_t, uint64_t) override { log.push_back("removeAll"); }
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t u, uint32_t r) override {
        log.push_back("count " + std::to_string(u) + "," + std::to_string(r));
    }
    std::vector<std::string> log;
};

template <class Pdu>
OxemUpdate Update(const std::string& path, uint8_t action, const Pdu* pdu) {
    OxemUpdate u;
    u.data_type = 3;
    u.action = action;
    u.path = path;
    if (pdu) {
        u.param_bs = new CRtMessageBlock(pdu->Length());
        pdu->Encode(*u.param_bs);
    }
    return u;
}

tyx::AntStroke* Stroke(uint32_t owner, uint32_t index, uint16_t type = 1) {
    auto* s = new tyx::AntStroke();
    s->strokeType = type;
    s->strokeOwnerId = owner;
    s->strokeIndex = index;
    // Every stroke made here carries one point at (1, 2).
    s->points = {tyx::PointTrack{1, 2, 0, 0}};
    return s;
}

class WhiteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        wb.setEventHandler(&ev);
        wb.setAnnotationEventHandler(&ev);
    }
    tyx::CWhiteboardImpl wb;
    Events ev;
    // The owner uid sits in the high 32 bits: 6 << 32 | 3 is 25769803779, and add events report
    // uid 6 for it, just as the one for id 78 reports uid 0.
    const uint64_t id = (uint64_t{6} << 32) | 3;
};

TEST_F(WhiteboardTest, RefusalsBeforeJoinAndWithoutPages) {
    uint64_t out = 0;
    EXPECT_EQ(203, wb.addWhiteboard(&out, "x", true));  // never joined
    EXPECT_EQ(6, wb.addCanvas(&out));
    // A null handle gives a different code from a handle that cannot be used yet.
    EXPECT_EQ(3, wb.addCanvas(nullptr));
    EXPECT_EQ(3, wb.removeWhiteboard(id));  // no page: nothing written
    EXPECT_EQ(3, wb.getWhiteboardIdByIdx(0, &out));
    EXPECT_EQ(3, wb.setWatermarkWhiteboard(id, "", "", 1, tyx::kWatermarkPosCenter));
    // Setting the view origin of a canvas never added gives 5, unlike the 3 of the other canvas
    // calls.
    EXPECT_EQ(5, wb.setCanvasViewOrgin(&out, tyx::PointTrack{}));
    tyx::ITyxAnnotation* ant = nullptr;
    EXPECT_EQ(3, wb.getAnnotation(&out, &ant));
    EXPECT_EQ(3, wb.removeCanvas(&out));
}

TEST_F(WhiteboardTest, InfoCounterAndRemovalFromTheTree) {
    tyx::CTyxPduWhiteboardInfo info(1280, 720, "plan", true);
    // An info under /wb/<id>/1 with action 1 adds the whiteboard and raises one add event with its
    // size and name.
    wb.OnRecvResourceUpdate(Update("/wb/" + std::to_string(id) + "/1", 1, &info));
    ASSERT_EQ((std::vector<std::string>{"add 6 " + std::to_string(id) + " 1280x720 plan"}), ev.log);
    uint32_t count = 0;
    wb.getWhiteboardCount(&count);
    EXPECT_EQ(1u, count);
    // Once the whiteboard exists, the watermark call gives 5 instead of the 3 it gave for a
    // missing page.
    EXPECT_EQ(5, wb.setWatermarkWhiteboard(id, "", "", 1, tyx::kWatermarkPosCenter));

    tyx::CTyxPduWhiteboardID five(5), three(3);
    wb.OnRecvResourceUpdate(Update("/wb/info/count", 3, &five));
    wb.OnRecvResourceUpdate(Update("/wb/info/count", 3, &three));  // a lower counter never replaces it
    EXPECT_EQ(5u, wb.lastDocId());

    // Damaged or missing data: dropped or defaults, never a crash.
    OxemUpdate junk = Update<tyx::CTyxPduWhiteboardID>("/wb/info/count", 3, nullptr);
    // Bytes that do not decode as an id leave the counter at 5.
    junk.param_bs = CRtMessageBlock::FromString("junk");
    wb.OnRecvResourceUpdate(junk);
    EXPECT_EQ(5u, wb.lastDocId());
    // An info update with no payload raises no event: the log still holds only one entry when the
    // next update arrives.
    wb.OnRecvResourceUpdate(Update<tyx::CTyxPduWhiteboardInfo>("/wb/77/1", 1, nullptr));  // no payload
    OxemUpdate bad = Update<tyx::CTyxPduWhiteboardInfo>("/wb/78/1", 1, nullptr);
    bad.param_bs = CRtMessageBlock::FromString("\x0a\x00\x01\x02\x00{}");
    // A malformed info still adds whiteboard 78, with defaults 1920x1080 and the name
    // whiteboard-default.
    wb.OnRecvResourceUpdate(bad);
    ASSERT_EQ(2u, ev.log.size());
    EXPECT_EQ("add 0 78 1920x1080 whiteboard-default", ev.log[1]);
    // A path whose id is not a number is ignored, so the log stays at two entries.
    wb.OnRecvResourceUpdate(Update<tyx::CTyxPduWhiteboardInfo>("/wb/notanumber/1", 2, nullptr));
    EXPECT_EQ(2u, ev.log.size());

    // Action 2 on /wb/<id> removes the whiteboard and raises remove, yet the count checked below
    // stays 1.
    wb.OnRecvResourceUpdate(Update<tyx::CTyxPduWhiteboardInfo>("/wb/" + std::to_string(id), 2, nullptr));
    EXPECT_EQ("remove " + std::to_string(id), ev.log.back());
    wb.getWhiteboardCount(&count);
    EXPECT_EQ(1u, count);
}

TEST_F(WhiteboardTest, StrokesBeforeTheirWhiteboardAndImagesBeforeTheirStrokes) {
    // A stroke for a whiteboard not yet known makes a page for it, named revWhiteboard, before any
    // info arrives.
    wb.onAddStroke(id, 1, Stroke(6, 1));
    uint32_t count = 0;
    wb.getWhiteboardCount(&count);
    EXPECT_EQ(1u, count);  // a page made for the stroke counts
    tyx::AnnotationPage* page = wb.findPage(id, 1);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ("revWhiteboard", page->name());
    tyx::CTyxPduWhiteboardInfo info(800, 600, "late", true);
    // The late info fills in the page made for the stroke: its width becomes 800, and the add
    // event is raised only now.
    wb.OnRecvResourceUpdate(Update("/wb/" + std::to_string(id) + "/1", 1, &info));
    EXPECT_EQ(800u, page->width());
    EXPECT_EQ("add 6 " + std::to_string(id) + " 800x600 late", ev.log.back());

    // The picture first, then its image stroke: the stroke is reported once, with the file.
    ev.log.clear();
    // With no stroke yet for index 2, the finished image is held and nothing is reported.
    wb.onReqImageComplete(id, 1, 2, 6, "/folder/pic.jpg");
    EXPECT_TRUE(ev.log.empty());
    wb.onAddStroke(id, 1, Stroke(6, 2, tyx::kTyxStrokeTypeImage));
    EXPECT_EQ((std::vector<std::string>{"stroke 6/2 /folder/pic.jpg"}), ev.log);
    // The other way round.
    ev.log.clear();
    wb.onAddStroke(id, 1, Stroke(6, 3, tyx::kTyxStrokeTypeImage));
    EXPECT_TRUE(ev.log.empty());
    wb.onReqImageComplete(id, 1, 3, 6, "/folder/pic3.jpg");
    EXPECT_EQ((std::vector<std::string>{"stroke 6/3 /folder/pic3.jpg"}), ev.log);

    // A received remove-all: one event, and the removals that follow it raise none.
    ev.log.clear();
    // true marks the remove-all as received; the stroke removal and the call with false after it
    // add nothing to the log.
    wb.onRemoveAllStroke(id, 1, true);
    wb.onRemoveStroke(id, 1, 6, 1);
    wb.onRemoveAllStroke(id, 1, false);
    EXPECT_EQ((std::vector<std::string>{"removeAll"}), ev.log);
    // Both image strokes are still kept after the remove-all.
    EXPECT_EQ(2u, page->imageStrokes().size());
    // Removing image stroke 6/3 now does raise an event and drops it from the page's image list.
    wb.onRemoveStroke(id, 1, 6, 3);
    EXPECT_EQ("strokeRemove 6/3", ev.log.back());
    EXPECT_EQ(1u, page->imageStrokes().size());
}

TEST(WhiteboardEngine, InterfaceFiveIsTheWhiteboard) {
    // Allocated with new and freed by destroyTyxEngine at the end.
    auto* engine = new tyx::CTyxEngineImpl();
    Events ev;
    // Empty overrides: the test only needs some handler to pass to initialize.
    struct Handler : tyx::ITyxEngineEvHandler {
        void onJoinRoom(unsigned long long, unsigned, int) override {}
        void onRoomReady() override {}
        void onLeaveRoom(int) override {}
        void onUserJoin(unsigned, const char*, const char*) override {}
        void onUserInfo(unsigned, const char*, const char*) override {}
        void onUserLeave(unsigned, tyx::TyxUserLeaveCause) override {}
        void onUserAudioStart(unsigned) override {}
        void onUserAudioStop(unsigned) override {}
        void onUserVideoStart(unsigned, const char*) override {}
        void onUserVideoStop(unsigned, const char*) override {}
        void onFirstVideoFrame(const char*, int, int, tyx::TyxVideoRotation) override {}
        void onVideoSizeChanged(const char*, unsigned, unsigned, tyx::TyxVideoRotation) override {}
        void onAudioDeviceStateChanged(const char*, tyx::TyxAudioDeviceType,
                                       tyx::TyxAudioDeviceState) override {}
        void onVideoDeviceStateChanged(const char*, tyx::TyxVideoDeviceType,
                                       tyx::TyxVideoDeviceState) override {}
        void onRecordVolumeIndication(unsigned) override {}
        void onPlaybackVolumeIndication(unsigned) override {}
        void onUserFirstVideoFrame(unsigned, const char*, int, int, tyx::TyxVideoRotation) override {}
        void onUserVideoSizeChanged(unsigned, const char*, unsigned, unsigned,
                                    tyx::TyxVideoRotation) override {}
        void onUserAudioVolumeIndication(unsigned, unsigned) override {}
        void onNetworkQuality(unsigned, unsigned) override {}
        void onMessage(unsigned, const unsigned char*, unsigned) override {}
        void onDisconnect(int) override {}
    } handler;
    void* out = nullptr;
    // Before initialize, the whiteboard interface is refused with 6.
    EXPECT_EQ(6, engine->getInterface(tyx::TYX_IID_WHITEBOARD, &out));
    ASSERT_EQ(0, engine->initialize("site-key", &handler));
    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_WHITEBOARD, &out));
    // The pointer handed out is the engine's own whiteboard object.
    ASSERT_EQ(static_cast<tyx::ITyxWhiteboard*>(engine->whiteboard()), out);
    auto* wb = static_cast<tyx::ITyxWhiteboard*>(out);
    // From this (non-engine) thread: the calls hop to the engine thread.
    uint64_t id = 0;
    EXPECT_EQ(0, wb->setEventHandler(&ev));
    // These are the same refusals the bare module gives before a join: 203 for addWhiteboard and 6
    // for addCanvas.
    EXPECT_EQ(203, wb->addWhiteboard(&id, "x", true));
    EXPECT_EQ(6, wb->addCanvas(&id));
    destroyTyxEngine(engine);
}

}  // namespace
