// Annotation on shared screens in this process: "/antimg/as" records, pages, canvases and events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "annotation/AnnotationImpl.h"
#include "annotation/AnnotationPage.h"
#include "annotation/AntFileStore.h"
#include "annotation/ShareAnnotation.h"
#include "engine/TyxEngineImpl.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"

namespace {

namespace fs = std::filesystem;

struct Sink : tyx::ITyxAnnotationEvHandler, sigslot::has_slots<sigslot::single_threaded> {
    void onStrokeAdd(uint64_t, uint64_t, tyx::TyxStroke* s) override {
        log.push_back("add " + std::to_string(s->strokeOwnerId) + "/" + std::to_string(s->strokeIndex));
    }
    void onStrokeAppend(uint64_t, uint64_t, tyx::TyxStroke*) override { log.push_back("append"); }
    void onStrokeModify(uint64_t, uint64_t, tyx::TyxStroke*) override { log.push_back("modify"); }
    void onStrokeRemove(uint64_t, uint64_t, uint32_t uid, uint32_t index) override {
        log.push_back("remove " + std::to_string(uid) + "/" + std::to_string(index));
    }
    void onRemoveAllStroke(uint64_t, uint64_t) override { log.push_back("removeAll"); }
    void onAntBgPicAdd(uint32_t uid, uint64_t, uint64_t page, const char* path) override {
        log.push_back("bg " + std::to_string(uid) + " " + std::to_string(page));
        bgPath = path;
    }
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void OnStart(uint32_t uid, uint64_t, uint32_t w, uint32_t h) {
        log.push_back("start " + std::to_string(uid) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void OnStop(uint32_t uid, uint64_t) { log.push_back("stop " + std::to_string(uid)); }
    std::vector<std::string> log;
    std::string bgPath;
};

class ShareAnnotationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the directory after the process id keeps test processes that run at the same time
        // from sharing or deleting each other's files.
        dir = fs::temp_directory_path() / ("tyx-share-ant-" + std::to_string(getpid()));
        fs::create_directories(dir);
        saved = tyx::g_tempPath;
        // The engine's temp path gets the test directory with a trailing slash; TearDown restores
        // the saved value before deleting the directory.
        tyx::g_tempPath = dir.string() + "/";
        // The handler and both signals are hooked up before any update arrives, so every event
        // from the test reaches the sink's log in order.
        ant.init(nullptr, &files);
        ant.setAnnotationEventHandler(&sink);
        ant.sigStartAnnotation.connect(&sink, &Sink::OnStart);
        ant.sigStopAnnotation.connect(&sink, &Sink::OnStop);
    }
    void TearDown() override {
        tyx::g_tempPath = saved;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The writer goes into the update's uid as its sender, while uid goes into the picture record
    // as the annotation's owner. Only action 8 carries an encoded picture record (w x 480, the
    // bytes as its data); any other action, such as 2, sends the path alone.
    OxemUpdate Image(uint8_t action, uint64_t writer, uint32_t uid, int w, const std::string& bytes) {
        OxemUpdate u;
        u.data_type = 10;
        u.action = action;
        u.path = "/antimg/as/" + std::to_string(antId) + "/bg";
        u.uid = writer;
        if (action == 8) {
            tyx::CTyxPduScreenShareAntBKImg pdu(uid, antId, 1, 0, w, 480, static_cast<int>(bytes.size()),
                                                reinterpret_cast<const uint8_t*>(bytes.data()));
            u.param_bs = new CRtMessageBlock(pdu.Length());
            pdu.Encode(*u.param_bs);
        }
        return u;
    }
    // The fixture allocates each stroke with new and hands it to onAddStroke, which gets the
    // pointer; the test never deletes it.
    tyx::AntStroke* Stroke(uint32_t owner, uint32_t index) {
        auto* s = new tyx::AntStroke();
        s->strokeType = 1;
        s->strokeOwnerId = owner;
        s->strokeIndex = index;
        s->points = {tyx::PointTrack{1, 1, 0, 0}};
        return s;
    }
    fs::path dir;
    std::string saved;
    tyx::CAntFileStore files;
    Sink sink;
    tyx::CShareAnnotation ant;
    // The high 32 bits hold 9, the owner used by the strokes and pictures, and the low bits hold
    // 4: (9 << 32) | 4 = 38654705668.
    const uint64_t antId = (uint64_t{9} << 32) | 4;
};

TEST_F(ShareAnnotationTest, BackgroundPicturesPagesAndTheEnd) {
    char view1 = 0, view2 = 0;
    // Returns 3 because no stroke or picture has created the annotation yet.
    EXPECT_EQ(3, ant.addAnnotationCanvas(&view1, antId));  // no annotation yet
    // A stroke first: a 1920 x 1080 page that the picture then reuses.
    ant.onAddStroke(antId, 1, Stroke(9, 1));
    ASSERT_NE(nullptr, ant.findPage(antId, 1));
    // The stroke made a 1920-wide page; the 640 x 480 picture that follows reuses this page, so
    // there is still only one page afterwards.
    EXPECT_EQ(1920u, ant.findPage(antId, 1)->width());
    ant.OnRecvAntImgUpdate(Image(8, 9, 9, 640, "abc"));
    // Events come in this order: the stroke, then the start with the picture's 640x480 size, then
    // the background for owner 9 on page 1.
    EXPECT_EQ((std::vector<std::string>{"add 9/1", "start 9 640x480", "bg 9 1"}), sink.log);
    ASSERT_EQ(1u, ant.pages().size());
    std::string file = sink.bgPath;
    // The written file holds exactly the three picture bytes "abc".
    EXPECT_EQ(3u, fs::file_size(file));
    // A second picture rewrites the same file and reports again.
    ant.OnRecvAntImgUpdate(Image(8, 9, 9, 640, "abcdef"));
    EXPECT_EQ(file, sink.bgPath);
    EXPECT_EQ(6u, fs::file_size(file));
    EXPECT_EQ(1u, ant.pages().size());
    // A picture in someone else's name, or damaged, changes nothing.
    sink.log.clear();
    // Writer 6 sends a picture for owner 9, so the writer and the owner differ.
    ant.OnRecvAntImgUpdate(Image(8, 6, 9, 640, "zzz"));
    OxemUpdate bad = Image(8, 9, 9, 640, "");
    // The encoded block is freed first so it can be replaced by a four-byte payload that does not
    // decode as a picture record.
    bad.param_bs->DestroyChained();
    bad.param_bs = CRtMessageBlock::FromString("\x0c\x00\x01\x09");
    ant.OnRecvAntImgUpdate(bad);
    EXPECT_TRUE(sink.log.empty());
    EXPECT_EQ(6u, fs::file_size(file));

    ASSERT_EQ(0, ant.addAnnotationCanvas(&view1, antId));
    // Adding the same view a second time returns 3.
    EXPECT_EQ(3, ant.addAnnotationCanvas(&view1, antId));
    ASSERT_EQ(0, ant.addAnnotationCanvas(&view2, antId));  // two views, one page
    tyx::ITyxAnnotation *a1 = nullptr, *a2 = nullptr;
    ASSERT_EQ(0, ant.getAnnotation(&view1, &a1));
    ASSERT_EQ(0, ant.getAnnotation(&view2, &a2));
    // Each view gets its own annotation object, but both are bound to the same page.
    EXPECT_NE(a1, a2);
    EXPECT_EQ(ant.findPage(antId, 1), static_cast<tyx::CAnnotationImpl*>(a1)->getAntPage());

    // During a remove-all single removals raise nothing, and its end raises nothing.
    ant.onRemoveAllStroke(antId, 1, true);
    // This single removal comes between the start and the end of a remove-all, so it raises no
    // event.
    ant.onRemoveStroke(antId, 1, 9, 1);
    ant.onRemoveAllStroke(antId, 1, false);
    EXPECT_EQ((std::vector<std::string>{"removeAll"}), sink.log);

    // The end: canvases unbound, page and picture gone, and the end of an annotation without a page still
    // reports.
    ant.OnRecvAntImgUpdate(Image(2, 9, 9, 0, ""));
    EXPECT_EQ("stop 9", sink.log.back());
    EXPECT_TRUE(ant.pages().empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(nullptr, static_cast<tyx::CAnnotationImpl*>(a1)->getAntPage());
    // The page is already gone here, and the end still raises a stop.
    ant.OnRecvAntImgUpdate(Image(2, 9, 9, 0, ""));
    EXPECT_EQ("stop 9", sink.log.back());
    EXPECT_EQ(0, ant.removeAnnotationCanvas(&view1));
    // A second removal of the same view returns 3.
    EXPECT_EQ(3, ant.removeAnnotationCanvas(&view1));
}

TEST_F(ShareAnnotationTest, TheCountOnlyGrows) {
    auto count = [&](uint32_t n) {
        tyx::CTyxPduScreenShareCount pdu(n);
        OxemUpdate u;
        u.data_type = 3;
        u.action = 3;
        u.path = "/antimg/as/count";
        u.param_bs = new CRtMessageBlock(pdu.Length());
        pdu.Encode(*u.param_bs);
        ant.OnRecvAntImgUpdate(u);
    };
    count(5);
    count(3);
    // The count stays at the highest value received: 5 followed by 3 leaves 5.
    EXPECT_EQ(5u, ant.antImageCount());
    OxemUpdate bare;
    bare.path = "/antimg/as";
    // A path with no part after "/antimg/as" is ignored.
    ant.OnRecvAntImgUpdate(bare);  // too short: ignored
    bare.path = "/antimg/as/1";
    bare.action = 8;
    // Action 8 with no payload block raises no event.
    ant.OnRecvAntImgUpdate(bare);
    EXPECT_TRUE(sink.log.empty());
}

}  // namespace
