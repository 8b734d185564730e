// The screen-share module without a server: pairing of media events and share resources, the "/as" reader
// with its bad inputs, argument checks of the own share, the share's quality scale and its annotation
// operations answered by the annotation of shared screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TyxTestHandlers.h"
#include "annotation/AnnotationImpl.h"
#include "annotation/AntFileStore.h"
#include "annotation/ShareAnnotation.h"
#include "engine/TyxEngineImpl.h"
#include "pdu/TyxPdu.h"
#include "share/ScreenCaptureMgr.h"
#include "share/ScreenShareImpl.h"
#include "ovrtc/Mirova.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxEngine.h"

namespace {

using tyx::CScreenShareImpl;

struct Events : tyx::ITyxScreenShareEvHandler {
    void onScreenShareStart(unsigned uid, unsigned long long t) override {
        log.push_back("start " + std::to_string(uid) + " " + std::to_string(t));
    }
    void onScreenShareStop(unsigned uid) override { log.push_back("stop " + std::to_string(uid)); }
    void onFirstVideoFrame(unsigned, unsigned, unsigned) override {}
    void onScreenSizeChanged(unsigned, unsigned, unsigned, tyx::TyxVideoRotation) override {}
    void onStartAnnotation(unsigned uid, unsigned long long antId, unsigned w, unsigned h) override {
        log.push_back("antStart " + std::to_string(uid) + " " + std::to_string(antId) + " " + std::to_string(w) +
                      "x" + std::to_string(h));
    }
    void onStopAnnotation(unsigned uid, unsigned long long antId) override {
        log.push_back("antStop " + std::to_string(uid) + " " + std::to_string(antId));
    }
    void onStartScreenControl(unsigned m, unsigned c) override {
        log.push_back("control " + std::to_string(m) + " " + std::to_string(c));
    }
    void onStopScreenControl(unsigned m, unsigned c) override {
        log.push_back("uncontrol " + std::to_string(m) + " " + std::to_string(c));
    }
    std::vector<std::string> log;
};

CRtMessageBlock* Encode(const tyx::CTyxPduBase& pdu) {
    auto* block = new CRtMessageBlock(pdu.Length());
    EXPECT_EQ(pdu.Encode(*block), 0);
    return block;
}

CRtMessageBlock* InfoPdu(uint64_t time, uint32_t w, uint32_t h) {
    tyx::CTyxPduScreenShareInfo pdu(time);
    pdu.setScreenWidth(w);
    pdu.setScreenHeight(h);
    return Encode(pdu);
}

uint64_t ShareId(uint32_t uid, uint32_t count) { return (uint64_t{uid} << 32) | count; }

class ShareFixture : public ::testing::Test {
protected:
    void SetUp() override {
        share = std::make_unique<CScreenShareImpl>(nullptr, tyx::kVideoProfileHD1080P);
        share->init(nullptr);
        share->setEventHandler(&events);
    }
    void TearDown() override { share.reset(); }

    // Delivers one resource change as the shared data tree would, written by `writer`.
    void Update(const std::string& path, uint8_t action, uint32_t writer, CRtMessageBlock* payload = nullptr) {
        OxemUpdate u;
        u.data_type = 3;
        u.action = action;
        u.path = path;
        u.uid = writer;
        u.param_bs = payload;
        EXPECT_EQ(CScreenShareImpl::network_callback(share.get(), 1, 3, 0, 1, &u), 0);
    }
    std::string InfoPath(uint64_t shareId) { return "/as/info/" + std::to_string(shareId); }

    Events events;
    std::unique_ptr<CScreenShareImpl> share;
};

TEST_F(ShareFixture, ShareStartsOnceBothSidesAreKnownInEitherOrder) {
    // Information first: nothing until the media stream starts, then the start time of the information.
    Update(InfoPath(ShareId(7, 1)), 1, 7, InfoPdu(1234, 1280, 720));
    EXPECT_TRUE(events.log.empty());
    share->onUserScreenShareStart(7, ovrtc::RTCVideoProfileType(3));
    // Media first: the start comes with the information.
    share->onUserScreenShareStart(8, ovrtc::RTCVideoProfileType(2));
    EXPECT_EQ(events.log.size(), 1u);
    Update(InfoPath(ShareId(8, 4)), 1, 8);  // no payload: start time 0, 1920x1080
    ASSERT_EQ(events.log, (std::vector<std::string>{"start 7 1234", "start 8 0"}));
    ASSERT_EQ(share->shareInfos().size(), 2u);
    const auto& first = share->shareInfos().front();
    EXPECT_EQ(first.width, 1280u);
    EXPECT_EQ(first.profile, 3);
    const auto& second = share->shareInfos().back();
    EXPECT_EQ(second.width, 1920u);
    EXPECT_EQ(second.height, 1080u);
    EXPECT_EQ(second.shareId, ShareId(8, 4));

    // An update changes the size of the matching record only, raising nothing.
    Update(InfoPath(ShareId(8, 4)), 3, 8, InfoPdu(99, 800, 600));
    EXPECT_EQ(share->shareInfos().back().width, 800u);
    EXPECT_EQ(events.log.size(), 2u);

    // Ended by the information, then the media stop: one stop event.
    Update(InfoPath(ShareId(7, 1)), 2, 7);
    share->onUserScreenShareStop(7, true);
    // A media stop without notification (the user left) still ends a share whose start went out...
    share->onUserScreenShareStop(8, false);
    // ...and removes quietly one whose start never did.
    share->onUserScreenShareStart(9, ovrtc::RTCVideoProfileType(2));
    share->onUserScreenShareStop(9, false);
    EXPECT_EQ(events.log, (std::vector<std::string>{"start 7 1234", "start 8 0", "stop 7", "stop 8"}));
    EXPECT_TRUE(share->shareInfos().empty());
}

TEST_F(ShareFixture, ReaderIgnoresWhatIsNotAValidShareResource) {
    share->onUserScreenShareStart(7, ovrtc::RTCVideoProfileType(4));
    share->onUserScreenShareStart(0x80000009u, ovrtc::RTCVideoProfileType(4));
    struct Case {
        std::string path;
        uint32_t writer;
        const char* why;
    } ignored[] = {
        {"/asx/info/" + std::to_string(ShareId(7, 1)), 7, "another subtree"},
        {"/as", 7, "too short"},
        {"/as/info", 7, "too short"},
        {"/as/info/12ab", 7, "not a number"},
        {"/as/info/-1", 7, "signed"},
        {"/as/info/99999999999999999999999", 7, "overflow"},
        {InfoPath(ShareId(7, 1)), 8, "written by someone else than the sharer"},
        {"/as/other/" + std::to_string(ShareId(7, 1)), 7, "unknown second component"},
    };
    for (auto& c : ignored) {
        Update(c.path, 1, c.writer, InfoPdu(5, 640, 480));
        EXPECT_TRUE(events.log.empty()) << c.why;
    }
    // Backslashes separate like slashes; a share id above 2^63 belongs to its high 32 bits.
    const uint64_t high = ShareId(0x80000009u, 3);
    Update("/as\\info\\" + std::to_string(high), 1, 0x80000009u, InfoPdu(5, 640, 480));
    EXPECT_EQ(events.log, (std::vector<std::string>{"start 2147483657 5"}));
    // Information that does not decode changes nothing of a known share.
    auto* garbage = new CRtMessageBlock(4, "\x07\x00\x01{");
    Update(InfoPath(high), 3, 0x80000009u, garbage);
    EXPECT_EQ(share->shareInfos().back().width, 640u);
    // Null records: 1; other messages: 0.
    EXPECT_EQ(CScreenShareImpl::network_callback(share.get(), 1, 3, 0, 0, nullptr), 1);
    EXPECT_EQ(CScreenShareImpl::network_callback(share.get(), 1, 5, 0, 0, nullptr), 0);
}

TEST_F(ShareFixture, ShareCountOnlyGrows) {
    Update("/as/info/count", 1, 3, Encode(tyx::CTyxPduScreenShareCount(5)));
    EXPECT_EQ(share->lastShareCount(), 5u);
    Update("/as/info/count", 3, 4, Encode(tyx::CTyxPduScreenShareCount(3)));
    EXPECT_EQ(share->lastShareCount(), 5u);
    Update("/as/info/count", 3, 4);  // no payload
    EXPECT_EQ(share->lastShareCount(), 5u);
}

TEST_F(ShareFixture, ControlNeedsAKnownShareAndAWriterOfThePair) {
    const uint64_t shareId = ShareId(7, 2);
    const std::string control = "/as/control/" + std::to_string((uint64_t{9} << 32) | 7) + "/" + std::to_string(shareId);
    Update(control, 1, 9);
    EXPECT_TRUE(events.log.empty()) << "no share of user 7 known";
    share->onUserScreenShareStart(7, ovrtc::RTCVideoProfileType(4));
    Update(InfoPath(shareId), 1, 7);
    events.log.clear();
    Update(control, 1, 5);  // a third user cannot hand control around
    EXPECT_TRUE(events.log.empty());
    Update(control, 1, 9);
    Update(control, 2, 9);
    EXPECT_EQ(events.log, (std::vector<std::string>{"control 9 7", "uncontrol 9 7"}));
    // Mouse and cursor resources only log; peer control messages of any shape leave everything as it is.
    tyx::CTyxPduScreenShareMouse mouse(7, 0, 10, 20);
    Update("/as/cursor/" + std::to_string(shareId) + "/mouse", 1, 7, Encode(mouse));
    Update("/as/cursor/" + std::to_string(shareId) + "/curs", 1, 7);
    for (std::string msg : {std::string("{\"msgType\":2,\"mouseX\":5,\"delta\":65535}"), std::string("not json"),
                            std::string("{\"msgType\":-1}"), std::string("{\"msgType\":3}"), std::string("[1,2]")}) {
        share->onMessage(9, reinterpret_cast<uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()));
    }
    share->onMessage(9, nullptr, 0);
    EXPECT_EQ(events.log.size(), 2u);
}

TEST_F(ShareFixture, OperationsNeedARoomAndValidArguments) {
    EXPECT_EQ(share->startScreenShare(15, nullptr, tyx::kVideoProfileHD720P, {}), 6);
    EXPECT_EQ(share->subscribeScreenShare(8, tyx::kVideoProfileHD720P), 6);
    EXPECT_EQ(share->addOrUpdateCanvas(reinterpret_cast<void*>(1), 8, tyx::kVideoRenderModeFit, nullptr), 6);
    EXPECT_EQ(share->setExcludeShareFilter(-1, nullptr), 3);
    EXPECT_EQ(share->setExcludeShareFilter(2, nullptr), 3);
    EXPECT_EQ(share->setExcludeShareFilter(0, nullptr), 0);
    EXPECT_EQ(share->destroyVideoExternalCapturer(nullptr), 3);
    EXPECT_EQ(share->setDevice(nullptr), 0);

    // A room that is only a handle (no server): the argument checks come before anything else.
    share->onRoomJoin(0x5151, 7);
    ASSERT_TRUE(share->joined());
    for (int profile : {0, 1, 5, -1}) {
        EXPECT_EQ(share->startScreenShare(15, nullptr, static_cast<tyx::TyxVideoProfileType>(profile), {}), 3)
            << profile;
    }
    EXPECT_EQ(share->startScreenShare(0, nullptr, tyx::kVideoProfileHD720P, {}), 3) << "frame rate 0";
    EXPECT_EQ(share->stopScreenShare(), 500);
    EXPECT_EQ(share->subscribeScreenShare(0, tyx::kVideoProfileHD720P), 3);
    EXPECT_EQ(share->subscribeScreenShare(7, tyx::kVideoProfileHD720P), 3) << "own user id";
    EXPECT_EQ(share->addOrUpdateCanvas(nullptr, 8, tyx::kVideoRenderModeFit, nullptr), 3);
    EXPECT_EQ(share->removeCanvas(reinterpret_cast<void*>(1)), 0);
    EXPECT_EQ(share->unsubscribeScreenShare(8), 6) << "no media engine";
    EXPECT_EQ(share->startAnnotation(nullptr), 6);

    // The media engine refuses the start (here: there is none): nothing of a share stays behind.
    EXPECT_EQ(share->startScreenShare(15, nullptr, tyx::kVideoProfileHD720P, {}), 1);
    EXPECT_FALSE(share->isSharing());
    EXPECT_FALSE(tyx::CScreenCaptureMgr::instance()->isCapturing());
    EXPECT_EQ(share->stopScreenShare(), 500);
    share->onRoomLeave();
    EXPECT_FALSE(share->joined());
}

TEST_F(ShareFixture, ExternalCapturerBindsOnceAndAFailedStartLeavesNoShare) {
    share->onRoomJoin(0x5152, 7);
    tyx::ITyxVideoExtCapturer* first = share->createVideoExternalCapturer();
    tyx::ITyxVideoExtCapturer* second = share->createVideoExternalCapturer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(share->setDevice(first), 0);
    EXPECT_EQ(share->setDevice(second), 3) << "one bound already";
    // The owner announces its frames: the media engine refuses the start (there is none here).
    EXPECT_EQ(first->SetExternalFormat(640, 480, 4), 0);
    EXPECT_FALSE(share->isSharing());
    // Destroying the bound capturer unbinds it first: the next one binds.
    EXPECT_EQ(share->destroyVideoExternalCapturer(first), 0);
    EXPECT_EQ(share->setDevice(second), 0);
    EXPECT_EQ(share->setDevice(nullptr), 0);
    EXPECT_EQ(share->destroyVideoExternalCapturer(second), 0);
}

// A media engine that only keeps what the share module asks of it about screen shares, and refuses to end
// the subscriptions it is told to.
class ShareMediaEngine : public ovrtc::IMirova {
public:
    ~ShareMediaEngine() override = default;
    std::vector<std::string> calls;
    std::set<uint64_t> refuseUnsubscribe;

    int initialize(const ovrtc::MirovaConfig*, ovrtc::IMirovaSink*) override { return 0; }
    int setMediaStatsObserver(ovrtc::IMirovaMediaStatsObserver*) override { return 0; }
    int joinRoom(uint64_t, const char*, uint64_t, const char*, bool) override { return 0; }
    int leaveRoom() override { return 0; }
    int setAudioMode(ovrtc::RTCAudioMode) override { return 0; }
    int enableLocalAudio(bool) override { return 0; }
    int startAudio() override { return 0; }
    int stopAudio() override { return 0; }
    int muteAudio() override { return 0; }
    int unmuteAudio() override { return 0; }
    int startVideo(ovrtc::IRTCRender*, ovrtc::RTCVideoProfileType, const char*, ovrtc::RTCVideoStreamMode) override {
        return 0;
    }
    int stopVideo(const char*) override { return 0; }
    int muteVideo(const char*) override { return 0; }
    int unmuteVideo(const char*) override { return 0; }
    int subscribeAudio(uint64_t) override { return 0; }
    int unsubscribeAudio(uint64_t) override { return 0; }
    int subscribeVideo(uint64_t, ovrtc::IRTCRender*, ovrtc::RTCVideoProfileType, const char*) override { return 0; }
    int unsubscribeVideo(uint64_t, const char*) override { return 0; }
    int startScreenShare(ovrtc::IRTCCapturer* capturer, ovrtc::RTCVideoProfileType profile,
                         ovrtc::RTCVideoStreamMode) override {
        calls.push_back(std::string("startScreenShare ") + (capturer ? "capturer " : "null ") +
                        std::to_string(profile));
        return 0;
    }
    int stopScreenShare() override {
        calls.push_back("stopScreenShare");
        return 0;
    }
    int subscribeScreenShare(uint64_t uid, ovrtc::IRTCRender*, ovrtc::RTCVideoProfileType) override {
        calls.push_back("subscribe " + std::to_string(uid));
        return 0;
    }
    int unsubscribeScreenShare(uint64_t uid) override {
        calls.push_back("unsubscribe " + std::to_string(uid));
        return refuseUnsubscribe.count(uid) ? -1 : 0;
    }
    ovrtc::IAudioDeviceManager* getAudioDeviceManager() override { return nullptr; }
    ovrtc::IVideoDeviceManager* getVideoDeviceManager() override { return nullptr; }
    int setOption(ovrtc::MirovaOptionType, const void*, unsigned) override { return 0; }
    int startAudioDump(const char*, int64_t) override { return 0; }
    int stopAudioDump() override { return 0; }
    int setLocalAudioExternalRender(ovrtc::IRTCRender*) override { return 0; }
    int setRemoteAudioExternalRender(uint64_t, ovrtc::IRTCRender*) override { return 0; }
    int setLocalVideoExternalRender(ovrtc::IRTCRender*, const char*) override { return 0; }
    int setRemoteVideoExternalRender(uint64_t, ovrtc::IRTCRender*, const char*) override { return 0; }
    int setLoopbackMode(int, int) override { return 0; }
};

// Leaving the room ends every subscription in the media engine, also after one of them failed to end.
TEST(ShareWithMediaEngine, LeavingEndsEverySubscriptionEvenAfterAFailure) {
    ShareMediaEngine media;
    media.refuseUnsubscribe = {8};
    CScreenShareImpl share(&media, tyx::kVideoProfileHD1080P);
    share.init(nullptr);
    share.onRoomJoin(0x5153, 7);
    for (unsigned uid : {8u, 9u, 10u}) ASSERT_EQ(share.subscribeScreenShare(uid, tyx::kVideoProfileHD720P), 0);
    media.calls.clear();
    share.onRoomLeave();
    EXPECT_EQ(media.calls, (std::vector<std::string>{"unsubscribe 8", "unsubscribe 9", "unsubscribe 10"}));
    EXPECT_TRUE(share.subscriptions().empty());
}

// A sharer who leaves ends its share with three events in any order: the media stop (reported by the media
// engine, or made by the connection for a departing user without notification), the removal of its "/as"
// information, and its roster leave (which the share does not see). Whatever the order, the viewer gets
// exactly one stop and its subscription ends exactly once.
TEST(ShareWithMediaEngine, ASharerLeavingEndsItsShareOnceInEveryOrder) {
    enum End { kInfoRemoved, kMediaReported, kMediaOfLeaver };
    const char* names[] = {"information removed", "media stop reported", "media stop of the leaver"};
    const std::vector<std::vector<End>> endSets = {{kInfoRemoved, kMediaOfLeaver},
                                                   {kInfoRemoved, kMediaReported},
                                                   {kInfoRemoved, kMediaReported, kMediaOfLeaver}};
    for (bool infoFirst : {true, false}) {
        for (auto ends : endSets) {
            std::sort(ends.begin(), ends.end());
            do {
                std::string order = infoFirst ? "started by information then media:"
                                              : "started by media then information:";
                for (End e : ends) order += std::string(" ") + names[e] + ",";
                SCOPED_TRACE(order);
                ShareMediaEngine media;
                Events events;
                CScreenShareImpl share(&media, tyx::kVideoProfileHD1080P);
                share.init(nullptr);
                share.setEventHandler(&events);
                share.onRoomJoin(0x5155, 8);
                auto info = [&](uint8_t action, CRtMessageBlock* payload) {
                    OxemUpdate u;
                    u.data_type = 3;
                    u.action = action;
                    u.path = "/as/info/" + std::to_string(ShareId(7, 1));
                    u.uid = 7;
                    u.param_bs = payload;
                    EXPECT_EQ(CScreenShareImpl::network_callback(&share, 1, 3, 0, 1, &u), 0);
                };
                if (infoFirst) info(1, InfoPdu(1234, 1280, 720));
                share.onUserScreenShareStart(7, ovrtc::RTCVideoProfileType(3));
                if (!infoFirst) info(1, InfoPdu(1234, 1280, 720));
                ASSERT_EQ(events.log, (std::vector<std::string>{"start 7 1234"}));
                ASSERT_EQ(share.subscribeScreenShare(7, tyx::kVideoProfileHD720P), 0);
                for (End e : ends) {
                    if (e == kInfoRemoved) info(2, nullptr);
                    if (e == kMediaReported) share.onUserScreenShareStop(7, true);
                    if (e == kMediaOfLeaver) share.onUserScreenShareStop(7, false);
                }
                EXPECT_EQ(events.log, (std::vector<std::string>{"start 7 1234", "stop 7"}));
                EXPECT_EQ(media.calls, (std::vector<std::string>{"subscribe 7", "unsubscribe 7"}));
                EXPECT_TRUE(share.shareInfos().empty());
                EXPECT_TRUE(share.subscriptions().empty());
                share.onRoomLeave();
            } while (std::next_permutation(ends.begin(), ends.end()));
        }
    }
}

// A share of frames the program makes itself runs as the own share: a share id is taken (and announced
// under "/as", which the cross-process test shows), stopScreenShare ends it in the media engine, and the
// next one takes the next id.
TEST(ShareWithMediaEngine, AnExternalSourceShareIsTheOwnShareAndStops) {
    ShareMediaEngine media;
    CScreenShareImpl share(&media, tyx::kVideoProfileHD1080P);
    share.init(nullptr);
    share.onRoomJoin(0x5154, 7);
    tyx::ITyxVideoExtCapturer* source = share.createVideoExternalCapturer();
    ASSERT_EQ(share.setDevice(source), 0);
    ASSERT_EQ(source->SetExternalFormat(640, 360, tyx::kVideoTypeI420), 0);
    EXPECT_TRUE(share.isSharing());
    EXPECT_EQ(share.ownShareId(), ShareId(7, 1));
    EXPECT_EQ(share.stopScreenShare(), 0);
    EXPECT_FALSE(share.isSharing());
    EXPECT_EQ(share.stopScreenShare(), 500) << "nothing runs any more";
    EXPECT_EQ(media.calls, (std::vector<std::string>{"startScreenShare capturer 4", "stopScreenShare"}));
    // Bound again, the next share takes the next id.
    ASSERT_EQ(share.setDevice(nullptr), 0);
    ASSERT_EQ(share.setDevice(source), 0);
    ASSERT_EQ(source->SetExternalFormat(320, 180, tyx::kVideoTypeI420), 0);
    EXPECT_EQ(share.ownShareId(), ShareId(7, 2));
    EXPECT_EQ(share.stopScreenShare(), 0);
    EXPECT_EQ(share.setDevice(nullptr), 0);
    EXPECT_EQ(share.destroyVideoExternalCapturer(source), 0);
    share.onRoomLeave();
}

TEST(ShareQuality, TiersInBitsPerSecond) {
    struct Case {
        uint32_t v, t, q;
    } cases[] = {
        {64000, 64000, 5}, {63999, 64000, 4}, {60000, 64000, 4}, {59999, 64000, 3}, {55000, 64000, 3},
        {50000, 64000, 2}, {45000, 64000, 1}, {44999, 64000, 0}, {63, 64000, 0},
        {120000, 200000, 1}, {150000, 256000, 3}, {350000, 800000, 3}, {650000, 800000, 5},
        {800000, 1800000, 3}, {1500000, 1800000, 5}, {1500000, 2500000, 3}, {2200000, 2500000, 5},
        {99999, 2500000, 0}, {0, 0, 5},
    };
    for (auto& c : cases) EXPECT_EQ(tyx::ScreenShareQuality(c.v, c.t), c.q) << c.v << " against " << c.t;
}

TEST_F(ShareFixture, TargetBitrateFromTheShareProfileElseTheWidth) {
    CScreenShareImpl::StreamInfo stream;
    stream.uid = 7;
    stream.profile = 4;
    stream.latestWidth = 1920;
    EXPECT_EQ(share->_targetBitrate(stream), 2500000u) << "by width";
    stream.latestWidth = 640;
    EXPECT_EQ(share->_targetBitrate(stream), 800000u);
    share->onUserScreenShareStart(7, ovrtc::RTCVideoProfileType(2));
    stream.latestWidth = 1920;
    EXPECT_EQ(share->_targetBitrate(stream), 800000u) << "the smaller of the share's and the subscription's profile";
}

TEST(ShareInEngine, InterfaceFourIsTheShareAndOptionFourReachesIt) {
    tyxtest::NullEngineHandler handler;
    tyx::ITyxEngine* engine = createTyxEngine();
    void* out = nullptr;
    EXPECT_EQ(engine->getInterface(tyx::TYX_IID_SCREEN_SHARE, &out), 6) << "not initialised";
    ASSERT_EQ(engine->initialize("site", &handler), 0);
    ASSERT_EQ(engine->getInterface(tyx::TYX_IID_SCREEN_SHARE, &out), 0);
    ASSERT_NE(out, nullptr);
    auto* impl = static_cast<tyx::CTyxEngineImpl*>(engine);
    ASSERT_EQ(static_cast<tyx::ITyxScreenShare*>(impl->screenShare()), out);
    unsigned char transcoding = 1;
    EXPECT_EQ(engine->setOption(static_cast<tyx::TyxEngineOptionType>(4), &transcoding, 1), 0);
    EXPECT_FALSE(impl->screenShare()->useSimulcast());
    transcoding = 0;
    EXPECT_EQ(engine->setOption(static_cast<tyx::TyxEngineOptionType>(4), &transcoding, 1), 0);
    EXPECT_TRUE(impl->screenShare()->useSimulcast());
    // Outside a room the share answers 6.
    EXPECT_EQ(static_cast<tyx::ITyxScreenShare*>(out)->startScreenShare(15, nullptr, tyx::kVideoProfileHD720P, {}), 6);
    EXPECT_EQ(destroyTyxEngine(engine), 0);
}

// Background pictures the annotation of shared screens hears, as the data tree delivers them.
struct PictureSink : tyx::ITyxAnnotationEvHandler {
    void onStrokeAdd(uint64_t, uint64_t, tyx::TyxStroke*) override {}
    void onStrokeAppend(uint64_t, uint64_t, tyx::TyxStroke*) override {}
    void onStrokeModify(uint64_t, uint64_t, tyx::TyxStroke*) override {}
    void onStrokeRemove(uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void onRemoveAllStroke(uint64_t, uint64_t) override {}
    void onAntBgPicAdd(uint32_t uid, uint64_t antId, uint64_t, const char*) override {
        log.push_back("bg " + std::to_string(uid) + " " + std::to_string(antId));
    }
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t, uint32_t) override {}
    std::vector<std::string> log;
};

OxemUpdate AntPicture(uint64_t antId, uint8_t action, uint32_t uid) {
    OxemUpdate u;
    u.data_type = 10;
    u.action = action;
    u.path = "/antimg/as/" + std::to_string(antId) + "/bg";
    u.uid = uid;
    if (action == 8) {
        const std::string bytes = "jpeg";
        tyx::CTyxPduScreenShareAntBKImg pdu(uid, antId, 1, 0, 640, 480, static_cast<int>(bytes.size()),
                                            reinterpret_cast<const uint8_t*>(bytes.data()));
        u.param_bs = Encode(pdu);
    }
    return u;
}

TEST(ShareWithAnnotation, AnnotationOperationsAndEventsGoThroughTheShare) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tyx-share-seam-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string savedTemp = tyx::g_tempPath;
    tyx::g_tempPath = dir.string() + "/";
    {
        tyx::CAntFileStore files;
        tyx::CShareAnnotation ant;
        ant.init(nullptr, &files);
        Events events;
        PictureSink pictures;
        auto share = std::make_unique<CScreenShareImpl>(nullptr, tyx::kVideoProfileHD1080P, &ant);
        share->init(nullptr);
        share->setEventHandler(&events);
        ASSERT_EQ(share->setAnnotationEventHandler(&pictures), 0);

        const uint64_t antId = (uint64_t{9} << 32) | 4;
        char view = 0, other = 0;
        EXPECT_EQ(share->addAnnotationCanvas(&view, antId), 3) << "no annotation yet";
        EXPECT_TRUE(ant.pages().empty());

        // The sharer's picture arrives: the share's handler hears the start, the annotation handler set
        // through the share the picture.
        ant.OnRecvAntImgUpdate(AntPicture(antId, 8, 9));
        EXPECT_EQ(events.log, (std::vector<std::string>{"antStart 9 " + std::to_string(antId) + " 640x480"}));
        EXPECT_EQ(pictures.log, (std::vector<std::string>{"bg 9 " + std::to_string(antId)}));

        // A canvas added through the share is the annotation's, bound to the annotated page.
        ASSERT_EQ(share->addAnnotationCanvas(&view, antId), 0);
        EXPECT_EQ(share->addAnnotationCanvas(&view, antId), 3) << "already bound";
        EXPECT_EQ(share->addAnnotationCanvas(nullptr, antId), 3);
        tyx::ITyxAnnotation* viaShare = nullptr;
        tyx::ITyxAnnotation* direct = nullptr;
        ASSERT_EQ(share->getAnnotation(&view, &viaShare), 0);
        ASSERT_EQ(ant.getAnnotation(&view, &direct), 0);
        EXPECT_EQ(viaShare, direct);
        EXPECT_EQ(static_cast<tyx::CAnnotationImpl*>(viaShare)->getAntPage(), ant.findPage(antId, 1));
        EXPECT_EQ(share->getAnnotation(&other, &viaShare), 3);
        EXPECT_EQ(share->setCanvasRect(&view, tyx::TyxRect{0, 0, 640, 480}), 0);
        EXPECT_EQ(share->setCanvasRect(&other, tyx::TyxRect{0, 0, 640, 480}), 3) << "not an annotation canvas";

        // The annotation ends: the share's handler hears it; the canvas stays until removed.
        ant.OnRecvAntImgUpdate(AntPicture(antId, 2, 9));
        EXPECT_EQ(events.log.back(), "antStop 9 " + std::to_string(antId));
        EXPECT_TRUE(ant.pages().empty());
        EXPECT_EQ(share->removeAnnotationCanvas(&view), 0);
        EXPECT_EQ(share->removeAnnotationCanvas(&view), 3);
        EXPECT_EQ(share->startAnnotation(nullptr), 6) << "not sharing";

        // The share goes first: what the annotation reports afterwards reaches no share.
        share.reset();
        const size_t heard = events.log.size();
        ant.OnRecvAntImgUpdate(AntPicture(antId, 8, 9));
        ant.OnRecvAntImgUpdate(AntPicture(antId, 2, 9));
        EXPECT_EQ(events.log.size(), heard);

        // Without an annotation the share answers "not supported".
        CScreenShareImpl bare(nullptr, tyx::kVideoProfileHD1080P);
        EXPECT_EQ(bare.addAnnotationCanvas(&view, antId), 5);
        EXPECT_EQ(bare.getAnnotation(&view, &viaShare), 5);
        EXPECT_EQ(bare.setAnnotationEventHandler(&pictures), 0);
    }
    tyx::g_tempPath = savedTemp;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
