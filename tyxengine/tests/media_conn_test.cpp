// The media-server connection against the media engine's in-process loopback room.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "devices/TyxRtcResult.h"
#include "log/ServerLog.h"
#include "media/MediaServerConn.h"
#include "media_test_util.h"
#include "tyx/ITyxVideoRender.h"

using namespace tyx;
using mt::waitFor;

namespace {

// Every event of the application's handlers as a text, in order.
class EventLog {
public:
    // Called from handlers on whatever thread raises them. The mutex orders the appends.
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    // Returns a copy taken under the lock, so callers can scan it while other threads keep adding.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // rfind(prefix, 0) == 0 is a starts-with test. "audio" matches "audioStart 20" and "audioMute
    // 30" but not "sigAudioDev x".
    std::vector<std::string> matching(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& e : all())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    bool has(const std::string& e) {
        auto v = all();
        return std::find(v.begin(), v.end(), e) != v.end();
    }
    // Waits, with mt::waitFor's default limit, until this exact text has been logged.
    bool waitFor(const std::string& e) { return mt::waitFor([&] { return has(e); }); }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Turns each callback the tests look at into a text in the shared EventLog. Counters and latest
// values are atomics or mutex-guarded, so the test thread can read them while callbacks write
// them.
class Handler : public ITyxEngineEvHandler, public ITyxMediaExEvHandler {
public:
    explicit Handler(EventLog& log) : m_log(log) {}
    void onJoinRoom(unsigned long long, unsigned, int) override {}
    void onRoomReady() override {}
    void onLeaveRoom(int) override {}
    void onUserJoin(unsigned, const char*, const char*) override {}
    void onUserInfo(unsigned, const char*, const char*) override {}
    void onUserLeave(unsigned, TyxUserLeaveCause) override {}
    void onUserAudioStart(unsigned uid) override { m_log.add("audioStart " + std::to_string(uid)); }
    void onUserAudioStop(unsigned uid) override { m_log.add("audioStop " + std::to_string(uid)); }
    void onUserVideoStart(unsigned uid, const char* s) override {
        m_log.add("videoStart " + std::to_string(uid) + " " + s);
    }
    void onUserVideoStop(unsigned uid, const char* s) override {
        m_log.add("videoStop " + std::to_string(uid) + " " + s);
    }
    void onFirstVideoFrame(const char* s, int w, int h, TyxVideoRotation) override {
        m_log.add("firstLocal " + std::string(s) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onVideoSizeChanged(const char* s, unsigned w, unsigned h, TyxVideoRotation) override {
        m_log.add("sizeLocal " + std::string(s) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onAudioDeviceStateChanged(const char* id, TyxAudioDeviceType t, TyxAudioDeviceState s) override {
        m_log.add("audioDev " + std::string(id) + " " + std::to_string(t) + " " + std::to_string(s));
    }
    void onVideoDeviceStateChanged(const char* id, TyxVideoDeviceType t, TyxVideoDeviceState s) override {
        m_log.add("videoDev " + std::string(id) + " " + std::to_string(t) + " " + std::to_string(s));
    }
    void onRecordVolumeIndication(unsigned) override {}
    void onPlaybackVolumeIndication(unsigned) override {}
    void onUserFirstVideoFrame(unsigned uid, const char* s, int w, int h, TyxVideoRotation) override {
        m_log.add("first " + std::to_string(uid) + " " + s + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onUserVideoSizeChanged(unsigned, const char*, unsigned, unsigned, TyxVideoRotation) override {}
    void onSnapshot(unsigned uid, const char* s, const void* data, unsigned length, TyxVideoFormat& f) override {
        const uint32_t w = f.width, h = f.height;
        // The length of a packed planar frame: a full first plane plus two planes of half width
        // and half height, rounded up. For 320x180 that is 57600 + 2 * 160 * 90 = 86400 bytes.
        const bool packed = length == w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        // A negative number means no test-pattern frame number was found. The log text then says
        // "nopattern".
        const int64_t number = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), w, h, f.planeStride[0]);
        m_log.add("snapshot " + std::to_string(uid) + " " + s + " " + std::to_string(w) + "x" + std::to_string(h) +
                  (packed ? " packed" : " bad") + (number >= 0 ? " pattern" : " nopattern"));
    }
    void onUserAudioVolumeIndication(unsigned, unsigned) override {}
    // The tests wait for these to reach 5 on both sides. 99 marks that no report has come yet.
    void onNetworkQuality(unsigned send, unsigned recv) override {
        lastSendQuality = send;
        lastRecvQuality = recv;
        ++qualityReports;
    }
    // Replaces the whole list with each report, so an empty report really clears lastSpeakers().
    void onActiveSpeaker(const unsigned* uids, unsigned count) override {
        std::lock_guard<std::mutex> lock(speakerMutex);
        speakers.assign(uids, uids + count);
        ++speakerReports;
    }
    std::vector<unsigned> lastSpeakers() {
        std::lock_guard<std::mutex> lock(speakerMutex);
        return speakers;
    }
    std::atomic<int> qualityReports{0};
    std::atomic<int> speakerReports{0};
    std::atomic<unsigned> lastSendQuality{99};
    std::atomic<unsigned> lastRecvQuality{99};
    std::mutex speakerMutex;
    std::vector<unsigned> speakers;
    void onMessage(unsigned, const unsigned char*, unsigned) override {}
    void onRoomFailover(TyxFailoverState s) override { m_log.add("failover " + std::to_string(s)); }
    void onDisconnect(int) override {}

    void onUserAudioMute(unsigned uid) override { m_log.add("audioMute " + std::to_string(uid)); }
    void onUserAudioUnmute(unsigned uid) override { m_log.add("audioUnmute " + std::to_string(uid)); }
    void onUserVideoMute(unsigned uid, const char* s) override {
        m_log.add("videoMute " + std::to_string(uid) + " " + s);
    }
    // Counts raw frames and keeps the last sender's uid, so the test can check that local
    // publications arrive as uid 0.
    void onUserVideoData(unsigned uid, const char* s, void*, unsigned, TyxVideoFormat&) override {
        ++videoData;
        lastDataUid = uid;
        (void)s;
    }
    std::atomic<int> videoData{0};
    std::atomic<unsigned> lastDataUid{0};

private:
    EventLog& m_log;
};

// The data-server roster as a set of user ids.
class FakeUsers : public IUSersManager {
public:
    // The connection consults this set to decide whether a user's media events are raised now or
    // wait in its cache. Tests add users before resuming or before announcing a join.
    bool findUser(uint32_t uid) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_users.count(uid) != 0;
    }
    void add(uint32_t uid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_users.insert(uid);
    }
    void remove(uint32_t uid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_users.erase(uid);
    }

private:
    std::mutex m_mutex;
    std::set<uint32_t> m_users;
};

// The engine's slots of the connection's signals.
class EngineSlots : public sigslot::has_slots<sigslot::single_threaded> {
public:
    explicit EngineSlots(EventLog& log) : m_log(log) {}
    void onJoin(uint32_t uid, int result) { m_log.add("sigJoin " + std::to_string(uid) + " " + std::to_string(result)); }
    void onDisconnect(int code, int64_t reason) {
        m_log.add("sigDisconnect " + std::to_string(code) + " " + std::to_string(reason));
    }
    void onPreLeave() { m_log.add("sigPreLeave"); }
    void onVideoList() { ++videoListChanges; }
    void onShareStart(uint64_t uid, ovrtc::RTCVideoProfileType p) {
        m_log.add("sigShareStart " + std::to_string(uid) + " " + std::to_string(p));
    }
    void onShareStop(uint64_t uid, bool fromServer) {
        m_log.add("sigShareStop " + std::to_string(uid) + " " + std::to_string(fromServer));
    }
    void onAudioDev(const char* id, TyxAudioDeviceType, TyxAudioDeviceState) { m_log.add("sigAudioDev " + std::string(id)); }
    int videoListChanges = 0;  // engine thread only

private:
    EventLog& m_log;
};

// A view that counts the frames its renderer hands it, and reads their pattern numbers.
class FakeView : public TyxVideoRenderer {
public:
    void setRenderMode(int32_t mode) override { this->mode = mode; }
    void setSize(double, double) override {}
    void setBuffer(const void* data, uint64_t length, const TyxVideoFormat* f) override {
        const uint32_t w = f->width, h = f->height;
        // goodFrames counts only frames whose length is the packed three-plane size (the same
        // formula as onSnapshot) and whose format type is 4.
        if (length == w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2) && f->type == 4) ++goodFrames;
        lastNumber = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), w, h, f->planeStride[0]);
        width = f->width;
        {
            std::lock_guard<std::mutex> lock(m_widthsMutex);
            // Every width seen since the last clearWidths, so a test can prove that no frame of
            // another size slipped in.
            m_widths.insert(static_cast<int>(f->width));
        }
        ++frames;
    }
    // The connection keys canvases by this pointer to the TyxVideoRenderer base. The same address
    // is what canvases().at and count look up.
    void* asView() { return static_cast<TyxVideoRenderer*>(this); }
    void clearWidths() {
        std::lock_guard<std::mutex> lock(m_widthsMutex);
        m_widths.clear();
    }
    std::set<int> widthsSeen() {
        std::lock_guard<std::mutex> lock(m_widthsMutex);
        return m_widths;
    }
    std::atomic<int> frames{0};
    std::atomic<int> goodFrames{0};
    std::atomic<int64_t> lastNumber{-1};
    std::atomic<int> width{0};
    std::atomic<int32_t> mode{0};

private:
    std::mutex m_widthsMutex;
    std::set<int> m_widths;
};

// A file name of this process alone: several runs of these tests may share the temporary folder.
std::string uniqueTemp(const char* name) {
    // For example, process 4242 and "leave.wav" give TempDir + "/tyx_media_4242_leave.wav".
    return ::testing::TempDir() + "/tyx_media_" + std::to_string(::getpid()) + "_" + name;
}

// joinAndResume and the join tests wait for "sigJoin 10 0" because the connection joins as kSelf.
constexpr uint32_t kSelf = 10;
constexpr uint32_t kPeer = 20;
constexpr uint64_t kRoom = 77;

class MediaConn : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts the synthetic devices back to their defaults, undoing any device a previous test
        // added or removed.
        ovrtc::testctl::resetDevices();
        thread = CRtThreadManager::Instance()->GetDefaultNetworkThread();
        conn = new CMediaServerConn();
        // The fixture keeps one reference from here until TearDown has left, uninitialized and
        // drained the engine thread.
        conn->AddReference();
        // Slots are connected and init runs on the engine thread, like every other call on the
        // connection.
        onEngine([&] {
            conn->m_sigJoinRoom.connect(&slots, &EngineSlots::onJoin);
            conn->m_sigDisconnect.connect(&slots, &EngineSlots::onDisconnect);
            conn->m_sigPreLeaveRoom.connect(&slots, &EngineSlots::onPreLeave);
            conn->m_sigVideoListChange.connect(&slots, &EngineSlots::onVideoList);
            conn->m_sigUserScreenShareStart.connect(&slots, &EngineSlots::onShareStart);
            conn->m_sigUserScreenShareStop.connect(&slots, &EngineSlots::onShareStop);
            conn->m_sigAudioDeviceStateChange.connect(&slots, &EngineSlots::onAudioDev);
            EXPECT_EQ(0, conn->init("app", &handler, thread, &users, false));
            conn->setMediaExEvHandler(&handler);
            return 0;
        });
    }
    void TearDown() override {
        // Leaves and uninitializes even when the test already left or never joined.
        onEngine([&] {
            conn->leaveRoom();
            conn->uninit();
            return 0;
        });
        // Lets events already posted run before the reference is released. Injected failures and
        // devices are then reset, so nothing reaches the next test.
        drain();
        conn->ReleaseReference();
        ovrtc::testctl::clearFaults();
        ovrtc::testctl::resetDevices();
    }

    template <class F>
    int onEngine(F&& fn) {
        // Runs fn synchronously on the engine thread and hands back its int result.
        return RtRunOnThreadSyn(thread, std::forward<F>(fn));
    }
    // Lets every event already posted to the engine thread run.
    void drain() {
        onEngine([] { return 0; });
    }
    // A loopback room address derived from the test's name, so each test gets a room of its own.
    std::string server() {
        return std::string("loop://tyx-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Joins the media room and waits for the result; the heartbeat is resumed with the roster.
    void joinAndResume(std::vector<uint32_t> roster = {}) {
        // Asserts are used so a test stops here if the join call or its result fails. The roster
        // users are added only after the join result.
        ASSERT_EQ(0, onEngine([&] { return conn->joinRoom(server().c_str(), kRoom, "room", kSelf, "me", false); }));
        ASSERT_TRUE(log.waitFor("sigJoin 10 0"));
        for (uint32_t u : roster) users.add(u);
        onEngine([&] {
            // Resuming with the roster lets cached events of the listed users be raised.
            conn->setHeartbeartResume(roster);
            return 0;
        });
    }
    // A second participant in the same loopback room.
    std::unique_ptr<mt::Engine> peer(uint32_t uid = kPeer) {
        auto p = std::make_unique<mt::Engine>();
        // The peer joins the same room and waits for its own join result, giving the connection a
        // remote participant.
        EXPECT_EQ(0, p->join(server().c_str(), kRoom, uid));
        EXPECT_TRUE(p->sink.waitFor("join " + std::to_string(uid) + " 0"));
        return p;
    }
    int state() {
        // The connection's serverState, read on the engine thread. The tests expect 2 once joined
        // and 0 when out of the room.
        return onEngine([&] { return conn->serverState(); });
    }

    CRtThread* thread = nullptr;
    CMediaServerConn* conn = nullptr;
    EventLog log;
    Handler handler{log};
    FakeUsers users;
    EngineSlots slots{log};
};

// ----- render sink and result mapping ----------------------------------------------------------------

TEST(MediaResult, MediaEngineCodesMapToEngineResults) {
    // Pairs of media engine code and expected engine result. Many negative codes map to their
    // absolute value, some ranges fold to one result (-102 to -104 give 205), and codes without a
    // mapping, such as -507, -218, -1 and 5, give 1.
    const std::vector<std::pair<int, int>> table = {
        {0, 0},       {-2, 2},     {-3, 3},     {-6, 6},     {-7, 7},     {-100, 100}, {-101, 101},
        {-102, 205},  {-103, 205}, {-104, 205}, {-216, 500}, {-217, 500}, {-500, 500}, {-501, 501},
        {-502, 502},  {-503, 503}, {-505, 503}, {-506, 504}, {-508, 505}, {-509, 506}, {-800, 600},
        {-801, 3},    {-507, 1},   {-1, 1},     {5, 1},      {-218, 1}};
    for (auto [in, out] : table) EXPECT_EQ(out, _rtc2tyxResult(in)) << in;
}

class SinkCounter : public ITyxRenderSink, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Returns the running count, so handedOn shows how many frames the sink passed on.
    int onRenderData(uint32_t, const char*, void*, int, ovrtc::RTCMediaFormat&) override { return ++handedOn; }
    void onFirst(uint32_t, const char*, uint32_t w, uint32_t h, TyxVideoRotation r) {
        events.push_back("first " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r));
    }
    void onSize(uint32_t, const char*, uint32_t w, uint32_t h, TyxVideoRotation r) {
        events.push_back("size " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r));
    }
    int handedOn = 0;
    std::vector<std::string> events;
};

TEST(VideoRenderSink, SignalsFirstFrameSizeAndRotationChangesAndIgnoresEmptyOrAudio) {
    SinkCounter next;
    // The sink wraps next and raises its first-frame and size signals on the test thread, inside
    // onRenderData.
    CVideoRenderSink sink(7, "cam", &next);
    sink.m_sigFirstFrame.connect(&next, &SinkCounter::onFirst);
    sink.m_sigSizeChanged.connect(&next, &SinkCounter::onSize);
    std::vector<uint8_t> buf(640 * 360 * 3 / 2);
    auto frame = [&](uint32_t type, uint32_t w, uint32_t h, uint32_t rot) {
        // Only type, size, count and rotation are set; everything else stays zeroed.
        ovrtc::RTCMediaFormat f{};
        f.mediaType = type;
        f.width = w;
        f.height = h;
        f.count = 4;
        f.rotation = rot;
        sink.onRenderData(buf.data(), static_cast<int>(buf.size()), f);
    };
    frame(1, 0, 360, 0);    // no width
    frame(1, 640, 0, 0);    // no height
    frame(0, 640, 360, 0);  // audio
    EXPECT_EQ(0, next.handedOn);
    frame(1, 320, 180, 0);
    frame(1, 320, 180, 0);
    frame(1, 320, 180, 90);  // rotation alone
    frame(1, 640, 360, 90);
    EXPECT_EQ(4, next.handedOn);
    // The first good frame raises both first and size. An identical frame raises nothing. A change
    // of rotation alone, or of size, raises size again, and all four good frames are passed on.
    EXPECT_EQ((std::vector<std::string>{"first 320x180@0", "size 320x180@0", "size 320x180@90", "size 640x360@90"}),
              next.events);
}

// ----- joining and leaving ---------------------------------------------------------------------------

struct JoinCase {
    // The code forced as the media engine's join result; 0 means no injected failure.
    int mediaResult;
    // The value sigJoin must carry once mapped.
    int passedOn;
    // serverState afterwards.
    int stateAfter;
};

class MediaConnJoin : public MediaConn, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(MediaConnJoin, JoinResultIsMappedAndMovesTheState) {
    const JoinCase c = GetParam();
    // Only nonzero codes replace the join result.
    if (c.mediaResult != 0) {
        ovrtc::testctl::injectFault(ovrtc::testctl::FaultPoint::JoinResult, c.mediaResult, 1, conn->getMirova());
    }
    ASSERT_EQ(0, onEngine([&] { return conn->joinRoom(server().c_str(), kRoom, "room", kSelf, "me", false); }));
    ASSERT_TRUE(log.waitFor("sigJoin 10 " + std::to_string(c.passedOn)));
    EXPECT_EQ(c.stateAfter, state());
}

// Success leaves state 2. -7 maps to 7 and -214 to 206, while -1 and -103 both become 205; each
// failure puts the state back to 0.
INSTANTIATE_TEST_SUITE_P(Results, MediaConnJoin,
                         ::testing::Values(JoinCase{0, 0, 2}, JoinCase{-7, 7, 0}, JoinCase{-214, 206, 0},
                                           JoinCase{-1, 205, 0}, JoinCase{-103, 205, 0}));

TEST_F(MediaConn, JoinArgumentsStatesLeaveAndRejoin) {
    // Arguments are checked first: an empty address answers 101 and room id 0 answers 200.
    EXPECT_EQ(101, onEngine([&] { return conn->joinRoom("", kRoom, "room", kSelf, "me", false); }));
    EXPECT_EQ(200, onEngine([&] { return conn->joinRoom(server().c_str(), 0, "room", kSelf, "me", false); }));
    // Leaving before any join answers 6.
    EXPECT_EQ(6, onEngine([&] { return conn->leaveRoom(); }));
    // The media engine refusing the call resets the join.
    ovrtc::testctl::injectFault(ovrtc::testctl::FaultPoint::JoinCall, -104, 1, conn->getMirova());
    // The refused call is mapped to 205 and the state returns to 0, so a later join is not
    // blocked.
    EXPECT_EQ(205, onEngine([&] { return conn->joinRoom(server().c_str(), kRoom, "room", kSelf, "me", false); }));
    EXPECT_EQ(0, state());

    joinAndResume();
    // Already joined: a second join and a rejoin both answer 202.
    EXPECT_EQ(202, onEngine([&] { return conn->joinRoom(server().c_str(), kRoom, "room", kSelf, "me", false); }));
    EXPECT_EQ(202, onEngine([&] { return conn->rejoinRoom(); }));
    // A late join result in the joined state changes nothing.
    conn->onJoinRoom(kSelf, -7);
    drain();
    EXPECT_EQ(2, state());
    // Only the first join's result was passed on as a signal.
    EXPECT_EQ(1u, log.matching("sigJoin").size());

    EXPECT_EQ(0, onEngine([&] { return conn->leaveRoom(); }));
    EXPECT_EQ(0, state());
    // A second leave answers 6, as before any join.
    EXPECT_EQ(6, onEngine([&] { return conn->leaveRoom(); }));
    // Rejoin uses what the last join stored.
    log.clear();
    // Uses the address, room and user stored by the last join, even after the leave.
    EXPECT_EQ(0, onEngine([&] { return conn->rejoinRoom(); }));
    ASSERT_TRUE(log.waitFor("sigJoin 10 0"));
    // One member in the loopback room: the leave really left, and the rejoin did not count twice.
    EXPECT_EQ(1, ovrtc::testctl::loopbackRoomSize(server().c_str(), kRoom));
}

TEST_F(MediaConn, OperationsOutsideTheRoomAnswerNotJoined) {
    onEngine([&] {
        // Operations that need the room answer 203 here. Calls with bad arguments answer 3 first,
        // even outside the room: a null source id, profile 5, or user 0.
        EXPECT_EQ(203, conn->startAudio());
        EXPECT_EQ(203, conn->muteAudio());
        EXPECT_EQ(203, conn->setAudioMode(TyxAudioMode(1)));
        EXPECT_EQ(203, conn->startVideo(kVideoProfile240P, "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(3, conn->startVideo(kVideoProfile240P, nullptr, TyxVideoStreamMode(0)));
        EXPECT_EQ(3, conn->startVideo(TyxVideoProfileType(5), "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(203, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
        EXPECT_EQ(3, conn->subscribeVideo(0, kVideoProfile240P, "video-default"));
        EXPECT_EQ(3, conn->unsubscribeVideo(kPeer, nullptr));
        EXPECT_EQ(203, conn->unsubscribeVideo(kPeer, "video-default"));
        EXPECT_EQ(3, conn->subscribeAudio(0));
        EXPECT_EQ(203, conn->stopAudio());
        // audioStarted stays false after the refused startAudio.
        EXPECT_FALSE(conn->audioStarted());
        return 0;
    });
}

// ----- publishing ------------------------------------------------------------------------------------

TEST_F(MediaConn, PublishOnceRepublishOnProfileChangeAndFailuresLeaveNothing) {
    joinAndResume();
    onEngine([&] {
        EXPECT_EQ(0, conn->startAudio());
        EXPECT_TRUE(conn->audioStarted());
        // Reset so the count below covers only this test's publications.
        slots.videoListChanges = 0;
        EXPECT_EQ(0, conn->startVideo(kVideoProfile240P, "video-default", TyxVideoStreamMode(0)));
        // A second identical start publishes nothing new: still one send video and one list
        // change.
        EXPECT_EQ(0, conn->startVideo(kVideoProfile240P, "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(1u, conn->sendVideos().size());
        EXPECT_EQ(1, slots.videoListChanges);
        // publishWarmup reports true once a video is published.
        EXPECT_TRUE(conn->publishWarmup());
        return 0;
    });
    ASSERT_TRUE(log.waitFor("firstLocal video-default 320x180"));
    onEngine([&] {
        // A new profile for the same source republishes it. There is still one entry, now 480P,
        // and the list change count reaches 2.
        EXPECT_EQ(0, conn->startVideo(kVideoProfile480P, "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(1u, conn->sendVideos().size());
        EXPECT_EQ(kVideoProfile480P, conn->sendVideos()[0].profile);
        EXPECT_EQ(2, slots.videoListChanges);
        return 0;
    });
    // The republished camera produces a first local frame at the new size.
    ASSERT_TRUE(log.waitFor("firstLocal video-default 640x360"));

    // Scripted failures of the media engine: nothing recorded, no signal.
    const std::vector<std::pair<int, int>> failures = {{-505, 503}, {-504, 503}, {-503, 503}, {-500, 500}, {-1, 1}};
    for (const auto& failure : failures) {
        const int code = failure.first, expected = failure.second;
        ovrtc::testctl::injectFault(ovrtc::testctl::FaultPoint::StartVideo, code, 1, conn->getMirova());
        onEngine([&] {
            // Each code maps as in the result table. video-2 never reaches sendVideos, and the
            // list change count does not move.
            EXPECT_EQ(expected, conn->startVideo(kVideoProfile240P, "video-2", TyxVideoStreamMode(0))) << code;
            EXPECT_EQ(1u, conn->sendVideos().size());
            EXPECT_EQ(2, slots.videoListChanges);
            return 0;
        });
    }
    onEngine([&] {
        // A source never published still reaches the media engine and raises the list change.
        EXPECT_EQ(1, conn->stopVideo("video-9"));
        EXPECT_EQ(3, slots.videoListChanges);
        // Stopping the published source empties sendVideos.
        EXPECT_EQ(0, conn->stopVideo("video-default"));
        EXPECT_TRUE(conn->sendVideos().empty());
        std::vector<VideoItem> items;
        // With nothing published, no enabled video users are listed.
        conn->getEnabledVideoUsers(items);
        EXPECT_TRUE(items.empty());
        return 0;
    });
}

// ----- subscribing -----------------------------------------------------------------------------------

TEST_F(MediaConn, SubscribeWithProfilesRepeatedSubscribeChangesTheProfileAndFramesReachTheCanvas) {
    joinAndResume({kPeer});
    auto p = peer();
    ovrtc::IRTCRender* local = ovrtc::createVideoExternalRender(nullptr);
    mt::FrameSink peerLocal;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    // The peer publishes 240P, which the connection receives 320x180.
    ASSERT_EQ(0, (*p)->startVideo(peerRender, ovrtc::kVideoProfile240P, "video-default", ovrtc::kVideoStreamModeDefault));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));

    FakeView before, after;
    onEngine([&] {
        // Canvas before the subscription: connected when the subscription is made.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(before.asView(), kPeer, kVideoRenderModeFit, "#000000ff", "video-default"));
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
        // Canvas after: connected at once.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(after.asView(), kPeer, kVideoRenderModeHidden, nullptr, "video-default"));
        return 0;
    });
    // Both canvases draw packed frames, whether they were added before or after the subscription.
    ASSERT_TRUE(waitFor([&] { return before.goodFrames >= 3 && after.goodFrames >= 3; }));
    EXPECT_GE(after.lastNumber.load(), 0);
    EXPECT_EQ(320, after.width.load());
    // The first-frame event of a remote stream carries its uid, source and size.
    ASSERT_TRUE(log.waitFor("first 20 video-default 320x180"));

    onEngine([&] {
        // Subscribing again to the same stream only changes its profile: recvVideos keeps one
        // entry, now with the minimum profile.
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfileMinimum, "video-default"));
        EXPECT_EQ(1u, conn->recvVideos().size());
        EXPECT_EQ(kVideoProfileMinimum, conn->recvVideos()[0].profile);
        // Same view, same stream: only restyled.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(after.asView(), kPeer, kVideoRenderModeFit, nullptr, "video-default"));
        // Restyling did not add a canvas: before and after are the two.
        EXPECT_EQ(2u, conn->canvases().size());
        std::vector<VideoItem> items;
        conn->getEnabledVideoUsers(items);
        EXPECT_EQ(1u, items.size());
        return 0;
    });
    // The new render mode reached the view through setRenderMode.
    EXPECT_EQ(kVideoRenderModeFit, after.mode.load());

    // Re-targeted to a stream that is not subscribed: the canvas keeps its renderer and gets no frames.
    onEngine([&] {
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(after.asView(), kPeer, kVideoRenderModeFit, nullptr, "video-other"));
        // The canvas now points at video-other but keeps a renderer, which simply gets no frames.
        EXPECT_EQ("video-other", conn->canvases().at(after.asView()).sourceId);
        EXPECT_NE(nullptr, conn->canvases().at(after.asView()).render);
        return 0;
    });
    const int frozen = after.frames.load();
    const int moving = before.frames.load();
    ASSERT_TRUE(waitFor([&] { return before.frames >= moving + 3; }));
    // The canvas still on video-default keeps drawing while the retargeted one stays at its count.
    EXPECT_EQ(frozen, after.frames.load());

    onEngine([&] {
        int unknownView = 0;
        // A view the connection never had answers 600.
        EXPECT_EQ(600, conn->removeVideoCanvas(&unknownView));
        EXPECT_EQ(0, conn->removeVideoCanvas(after.asView()));
        EXPECT_EQ(0, conn->unsubscribeVideo(kPeer, "video-default"));
        // Unsubscribing removes the stream from recvVideos.
        EXPECT_TRUE(conn->recvVideos().empty());
        return 0;
    });
    const int stopped = before.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After the unsubscription the remaining canvas gets no frame within 200 ms.
    EXPECT_EQ(stopped, before.frames.load());
    ovrtc::destroyRender(peerRender);
    ovrtc::destroyRender(local);
}

// A sender who stops a camera ends the subscription to it and the first canvas bound to it (further canvases
// stay bound, without frames); ending that subscription afterwards is no fault. Started again, slowly or at
// once, the camera comes back only to whoever subscribes to it again, with a first frame of its own; a second
// camera of the same sender goes on all the while.
TEST_F(MediaConn, ACameraStopEndsItsSubscriptionAndASubscriptionOnItsStartBringsItBack) {
    joinAndResume({kPeer});
    auto p = peer();
    const std::string second = ovrtc::testctl::addCamera("Second");
    // The second synthetic camera becomes the peer's "video-second" source, published beside its
    // default camera.
    ASSERT_EQ(0, (*p)->getVideoDeviceManager()->setDevice(second.c_str(), "video-second"));
    mt::FrameSink peerLocal, peerLocalSecond;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    ovrtc::IRTCRender* peerSecond = ovrtc::createVideoExternalRender(&peerLocalSecond);
    auto start = [&] {
        return (*p)->startVideo(peerRender, ovrtc::kVideoProfile240P, "video-default", ovrtc::kVideoStreamModeDefault);
    };
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, (*p)->startVideo(peerSecond, ovrtc::kVideoProfile240P, "video-second", ovrtc::kVideoStreamModeDefault));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-second"));

    // Two canvases of the camera: the stop takes the first of them in the canvas map's order.
    FakeView viewA, viewB, other;
    // The canvas map is ordered by pointer, so std::less on the two view addresses decides which
    // view the stop removes and which it keeps.
    const bool aFirst = std::less<void*>()(viewA.asView(), viewB.asView());
    FakeView& first = aFirst ? viewA : viewB;
    FakeView& kept = aFirst ? viewB : viewA;
    onEngine([&] {
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(viewA.asView(), kPeer, kVideoRenderModeFit, nullptr,
                                                  "video-default"));
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(viewB.asView(), kPeer, kVideoRenderModeFit, nullptr,
                                                  "video-default"));
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
        // other shows the second camera, which must keep moving through every stop and start of
        // the first.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(other.asView(), kPeer, kVideoRenderModeFit, nullptr, "video-second"));
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-second"));
        return 0;
    });
    ASSERT_TRUE(
        waitFor([&] { return first.goodFrames >= 3 && kept.goodFrames >= 3 && other.goodFrames >= 3; }));

    // {pause between the stop and the start in ms}: a camera turned off for a while, and off and on at once.
    for (int pauseMs : {300, 0}) {
        SCOPED_TRACE(pauseMs);
        log.clear();
        ASSERT_EQ(0, (*p)->stopVideo("video-default"));
        ASSERT_TRUE(log.waitFor("videoStop 20 video-default"));
        onEngine([&] {
            // After the stop only video-second is left, both as a remote video and as a
            // subscription.
            EXPECT_EQ(1u, conn->remoteVideos().size());
            EXPECT_EQ(1u, conn->recvVideos().size());
            for (const auto& recv : conn->recvVideos()) EXPECT_EQ("video-second", recv.sourceId);
            // The first canvas of the stopped camera is gone; the kept canvas and the other
            // camera's canvas stay.
            EXPECT_EQ(0u, conn->canvases().count(first.asView()));
            EXPECT_EQ(1u, conn->canvases().count(kept.asView()));
            EXPECT_EQ(1u, conn->canvases().count(other.asView()));
            // The application's own unsubscription comes after the stop ended it: nothing is left, no fault.
            EXPECT_EQ(0, conn->unsubscribeVideo(kPeer, "video-default"));
            return 0;
        });
        // 300 ms leaves the camera off for a while; 0 restarts it at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        ASSERT_EQ(0, start());
        ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));

        // Started again, subscribed by nobody: the canvas left bound stays still while the other camera
        // moves.
        const int still = kept.frames.load();
        const int moving = other.frames.load();
        ASSERT_TRUE(waitFor([&] { return other.frames >= moving + 5; }));
        EXPECT_EQ(still, kept.frames.load());

        // Subscribed again on its start, with the canvas bound again: both canvases draw it.
        const int firstBefore = first.goodFrames.load();
        const int keptBefore = kept.goodFrames.load();
        onEngine([&] {
            // The removed canvas has to be added again before the new subscription can draw into
            // it.
            EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(first.asView(), kPeer, kVideoRenderModeFit, nullptr,
                                                      "video-default"));
            EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
            // The renewed subscription and video-second make two.
            EXPECT_EQ(2u, conn->recvVideos().size());
            return 0;
        });
        EXPECT_TRUE(waitFor([&] {
            return first.goodFrames >= firstBefore + 3 && kept.goodFrames >= keptBefore + 3;
        })) << first.goodFrames.load()
            << " " << kept.goodFrames.load();
        EXPECT_TRUE(log.waitFor("first 20 video-default 320x180"));  // a new subscription has a first frame
        // The second camera was never stopped along the way.
        EXPECT_FALSE(log.has("videoStop 20 video-second"));
    }
    // The views go before the test does: nothing draws into them any more.
    onEngine([&] {
        // Removing all three views before they go out of scope keeps the connection from drawing
        // into freed objects.
        for (FakeView* view : {&viewA, &viewB, &other}) EXPECT_EQ(0, conn->removeVideoCanvas(view->asView()));
        EXPECT_EQ(0, conn->unsubscribeVideo(kPeer, "video-default"));
        EXPECT_EQ(0, conn->unsubscribeVideo(kPeer, "video-second"));
        return 0;
    });
    ovrtc::destroyRender(peerRender);
    ovrtc::destroyRender(peerSecond);
}

TEST_F(MediaConn, LocalCanvasIsConnectedWhenTheVideoIsPublished) {
    joinAndResume();
    FakeView early, late;
    onEngine([&] {
        // Added before the publication: startVideo connects it.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(early.asView(), kSelf, kVideoRenderModeFit, nullptr, "video-default"));
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        // Added after the publication: it stays unconnected, so late gets no frames, as checked
        // below.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(late.asView(), kSelf, kVideoRenderModeFit, nullptr, "video-default"));
        return 0;
    });
    ASSERT_TRUE(waitFor([&] { return early.goodFrames >= 3; }));
    EXPECT_EQ(0, late.frames.load());
    // A null view or a null source id answers 3.
    EXPECT_EQ(3, onEngine([&] { return conn->addOrUpdateVideoCanvas(nullptr, kSelf, kVideoRenderModeFit, nullptr, "v"); }));
    EXPECT_EQ(3, onEngine([&] { return conn->addOrUpdateVideoCanvas(late.asView(), kSelf, kVideoRenderModeFit, nullptr, nullptr); }));
    // The views go before the connection: take them out of its canvases first.
    onEngine([&] {
        conn->removeVideoCanvas(early.asView());
        conn->removeVideoCanvas(late.asView());
        return 0;
    });
}

// A canvas shows one stream: moved from our own camera to a remote stream, it gets the remote frames only.
TEST_F(MediaConn, LocalCanvasMovedToARemoteStreamShowsOnlyThatStream) {
    joinAndResume({kPeer});
    auto p = peer();
    mt::FrameSink peerLocal;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    ASSERT_EQ(0, (*p)->startVideo(peerRender, ovrtc::kVideoProfile240P, "video-default", ovrtc::kVideoStreamModeDefault));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));
    FakeView view;
    onEngine([&] {
        // Starts as a canvas of our own minimum-profile camera, which is not 320 wide.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(view.asView(), kSelf, kVideoRenderModeFit, nullptr, "video-default"));
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        return 0;
    });
    ASSERT_TRUE(waitFor([&] { return view.goodFrames >= 3; }));
    ASSERT_NE(320, view.width.load());  // our own camera tells itself apart by its size
    onEngine([&] {
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
        // The same view moved to the peer's subscribed stream. From here on, only 320-wide frames
        // should arrive.
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(view.asView(), kPeer, kVideoRenderModeFit, nullptr, "video-default"));
        return 0;
    });
    // Frames already on their way may still land; after that every frame is the peer's (320 wide).
    ASSERT_TRUE(waitFor([&] { return view.width.load() == 320; }));
    // Gives frames of our camera that were already in flight time to land before the widths are
    // cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    view.clearWidths();
    const int seen = view.frames.load();
    ASSERT_TRUE(waitFor([&] { return view.frames.load() >= seen + 20; }));
    // Twenty frames later, only the peer's width has been seen.
    EXPECT_EQ(std::set<int>{320}, view.widthsSeen());
    onEngine([&] {
        EXPECT_EQ(0, conn->removeVideoCanvas(view.asView()));
        return 0;
    });
    ovrtc::destroyRender(peerRender);
}

TEST_F(MediaConn, AudioSubscriptionNeedsAStartedAudio) {
    joinAndResume({kPeer});
    auto p = peer();
    // Before the peer's audio starts there is nothing to subscribe to: 6.
    EXPECT_EQ(6, onEngine([&] { return conn->subscribeAudio(kPeer); }));
    ASSERT_EQ(0, (*p)->startAudio());
    ASSERT_TRUE(log.waitFor("audioStart 20"));
    onEngine([&] {
        ovrtc::testctl::injectFault(ovrtc::testctl::FaultPoint::SubscribeAudio, -500, 1, conn->getMirova());
        EXPECT_EQ(0, conn->subscribeAudio(kPeer));  // no playback device counts as success
        // The failed playback still leaves the user marked subscribed.
        EXPECT_TRUE(conn->remoteAudios().at(kPeer).subscribed);
        // Subscribing to an already subscribed user answers 6.
        EXPECT_EQ(6, conn->subscribeAudio(kPeer));
        EXPECT_EQ(0, conn->unsubscribeAudio(kPeer));
        EXPECT_FALSE(conn->remoteAudios().at(kPeer).subscribed);
        // After an unsubscription the same user can be subscribed again.
        EXPECT_EQ(0, conn->subscribeAudio(kPeer));
        return 0;
    });
}

// ----- the per-user event cache ----------------------------------------------------------------------

TEST_F(MediaConn, EventsBeforeTheRosterWaitAndReplayInOrder) {
    joinAndResume();
    // Heartbeat paused: everything waits, whatever the roster says.
    onEngine([&] {
        conn->setHeartbeartPause();
        return 0;
    });
    users.add(30);
    // These are called from the test thread. drain below lets them settle before the cache is
    // counted.
    conn->onUserVideoStart(30, "cam-a", ovrtc::kVideoProfile240P);
    conn->onUserAudioStart(30);
    conn->onUserAudioMute(30);
    conn->onUserAudioStart(25);
    conn->onUserVideoStart(25, "cam-b", ovrtc::kVideoProfileMinimum);
    conn->onUserAudioStart(kSelf);  // the local user: never cached, never raised
    conn->onUserAudioStart(40);     // not in the roster at resume
    drain();
    // Six events wait: three of 30, two of 25 and one of 40. The local user's is not counted.
    EXPECT_EQ(6u, onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));
    EXPECT_TRUE(log.matching("audio").empty());

    users.add(25);
    onEngine([&] {
        conn->setHeartbeartResume({30, 25});
        return 0;
    });
    // User-id order at resume, arrival order per user.
    std::vector<std::string> raised;
    // Only the handler's texts; names starting with "sig" come from EngineSlots.
    for (auto& e : log.all())
        if (e.rfind("sig", 0) != 0) raised.push_back(e);
    EXPECT_EQ((std::vector<std::string>{"audioStart 25", "videoStart 25 cam-b", "videoStart 30 cam-a", "audioStart 30",
                                        "audioMute 30"}),
              raised);
    // User 40 was not in the roster, so its one event still waits.
    EXPECT_EQ(1, onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));

    // Announced later by the roster: replayed then, once.
    users.add(40);
    onEngine([&] {
        conn->onSignalServerUserJoin(40);
        // The second announcement finds nothing left to replay.
        conn->onSignalServerUserJoin(40);
        return 0;
    });
    EXPECT_EQ(1u, log.matching("audioStart 40").size());
    EXPECT_EQ(0, onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));

    // Known to the media room but not yet to the roster: cached even while the heartbeat runs.
    conn->onUserAudioStart(50);
    drain();
    // 50 is not in the roster yet, so its start waits although the heartbeat runs.
    EXPECT_FALSE(log.has("audioStart 50"));
    // Announced but gone from the roster again when replayed: cached anew.
    onEngine([&] {
        conn->onSignalServerUserJoin(50);
        return 0;
    });
    // The replay found 50 missing from the roster again, so its start went back into the cache:
    // one entry.
    EXPECT_EQ(1, onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));
    // Leaving the media room destroys the user's waiting events unfired.
    conn->onUserLeave(50, ovrtc::kUserLeaveQuit);
    drain();
    EXPECT_EQ(0, onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));
    users.add(50);
    onEngine([&] {
        conn->onSignalServerUserJoin(50);
        return 0;
    });
    // The cache was emptied by the media leave, so announcing 50 now raises nothing.
    EXPECT_FALSE(log.has("audioStart 50"));
}

TEST_F(MediaConn, EventCacheIsBoundedPerUserAndOverall) {
    joinAndResume();
    // kRtcPduCacheMaxPerUser + 20 starts for one user, so the oldest 20 are dropped.
    for (size_t i = 0; i < kRtcPduCacheMaxPerUser + 20; ++i) conn->onUserVideoStart(60, ("cam-" + std::to_string(i)).c_str(), ovrtc::kVideoProfileMinimum);
    drain();
    EXPECT_EQ(static_cast<int>(kRtcPduCacheMaxPerUser), onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));
    // The oldest went: the first replayed start is the 21st.
    users.add(60);
    onEngine([&] {
        conn->onSignalServerUserJoin(60);
        return 0;
    });
    auto starts = log.matching("videoStart 60");
    ASSERT_EQ(kRtcPduCacheMaxPerUser, starts.size());
    EXPECT_EQ("videoStart 60 cam-20", starts.front());

    // Many users: the overall bound holds and drops the oldest overall.
    const size_t users_ = kRtcPduCacheMaxTotal / 8 + 10;
    // Eight mutes for each of kRtcPduCacheMaxTotal / 8 + 10 users is 80 events over the overall
    // bound.
    for (size_t u = 0; u < users_; ++u)
        for (int k = 0; k < 8; ++k) conn->onUserAudioMute(1000 + u);
    drain();
    EXPECT_EQ(static_cast<int>(kRtcPduCacheMaxTotal), onEngine([&] { return static_cast<int>(conn->rtcPduCacheSize()); }));
    users.add(1000);
    onEngine([&] {
        conn->onSignalServerUserJoin(1000);
        return 0;
    });
    // User 1000's mutes were the oldest overall, so every one of them went.
    EXPECT_TRUE(log.matching("audioMute 1000").empty());
}

TEST_F(MediaConn, UserLeaveRaisesStopsOnlyForANormalLeave) {
    joinAndResume({30, 31});
    for (uint64_t uid : {30, 31}) {
        conn->onUserAudioStart(uid);
        conn->onUserVideoStart(uid, "cam-a", ovrtc::kVideoProfile240P);
        conn->onUserVideoStart(uid, "cam-b", ovrtc::kVideoProfile240P);
    }
    // A repeated start raises videoStart again but adds no remote video: two users times two
    // cameras stay 4.
    conn->onUserVideoStart(30, "cam-a", ovrtc::kVideoProfile480P);  // repeated start
    drain();
    onEngine([&] {
        EXPECT_EQ(4u, conn->remoteVideos().size());
        EXPECT_EQ(2u, log.matching("videoStart 30 cam-a").size());
        return 0;
    });
    // A profile update reaches no handler.
    conn->onUserVideoProfileUpdate(30, "cam-a", ovrtc::kVideoProfileHD720P);
    drain();
    onEngine([&] {
        // The updated profile is stored on the record even though no handler hears of it.
        EXPECT_EQ(kVideoProfileHD720P, conn->remoteVideos()[0].profile);
        return 0;
    });
    log.clear();
    conn->onUserLeave(30, ovrtc::kUserLeaveQuit);
    conn->onUserLeave(31, ovrtc::kUserLeaveDropped);
    drain();
    // A quit raises audio and video stops for 30 and a share stop flagged 1. A drop raises only
    // the share stop, flagged 0, for 31.
    EXPECT_EQ((std::vector<std::string>{"audioStop 30", "videoStop 30 cam-a", "videoStop 30 cam-b", "sigShareStop 30 1",
                                        "sigShareStop 31 0"}),
              log.all());
    onEngine([&] {
        EXPECT_TRUE(conn->remoteVideos().empty());
        // Both leaves remove the users' records, whichever kind of leave it was.
        EXPECT_TRUE(conn->remoteAudios().empty());
        return 0;
    });
}

// The roster may remove a leaver before its media leave arrives: its started streams still get their stops,
// and a stream that never started gets none.
TEST_F(MediaConn, LeaverGetsItsStopsWhateverTheOrderOfRosterAndMediaLeave) {
    joinAndResume({32, 33});
    conn->onUserAudioStart(32);
    conn->onUserVideoStart(32, "cam-a", ovrtc::kVideoProfile240P);
    conn->onUserVideoStart(33, "cam-a", ovrtc::kVideoProfile240P);  // video only
    drain();
    log.clear();
    // The roster forgets both users before their media leave arrives.
    users.remove(32);
    users.remove(33);
    conn->onUserLeave(32, ovrtc::kUserLeaveQuit);
    conn->onUserLeave(33, ovrtc::kUserLeaveQuit);
    drain();
    // 32 gets its audio and video stops, while 33 only its video stop since its audio never
    // started. Both get share stops flagged 1.
    EXPECT_EQ((std::vector<std::string>{"audioStop 32", "videoStop 32 cam-a", "sigShareStop 32 1", "videoStop 33 cam-a",
                                        "sigShareStop 33 1"}),
              log.all());
}

// ----- failover and disconnects ----------------------------------------------------------------------

TEST_F(MediaConn, FailoverIsReportedPerLostConnectionAndRecoveredOnceAtTheEnd) {
    joinAndResume({kPeer, 21});
    conn->onMediaConnectionDisconnected(kPeer, -218, false);
    conn->onMediaConnectionDisconnected(kPeer, -218, true);
    conn->onMediaConnectionDisconnected(21, -218, false);
    drain();
    // Each lost-connection report with -218 raises its own failover 0, three in all.
    EXPECT_EQ(3u, log.matching("failover 0").size());
    conn->onMediaConnectionConnected(kPeer, false);  // others still lost
    conn->onMediaConnectionConnected(kPeer, true);
    drain();
    // The recovery is held back while 21 is still lost.
    EXPECT_TRUE(log.matching("failover 1").empty());
    // The last lost connection goes with its user's leave.
    conn->onUserLeave(21, ovrtc::kUserLeaveDropped);
    drain();
    // 21's leave takes away the last lost connection, so the recovery is reported once.
    EXPECT_EQ(1u, log.matching("failover 1").size());
    // A connection that was never marked lost reports nothing; another reason is only logged.
    conn->onMediaConnectionConnected(kPeer, false);
    conn->onMediaConnectionDisconnected(kPeer, -1, false);
    drain();
    EXPECT_EQ(1u, log.matching("failover 1").size());
    EXPECT_EQ(3u, log.matching("failover 0").size());
    // Failover never changed the joined state.
    EXPECT_EQ(2, state());
}

TEST_F(MediaConn, LostForGoodLeavesTheRoomAndReportsTheDisconnect) {
    joinAndResume({kPeer});
    auto p = peer();
    // The real engine's failover first.
    ASSERT_TRUE(ovrtc::testctl::failConnection(conn->getMirova(), kPeer, -218, false));
    ASSERT_TRUE(log.waitFor("failover 0"));
    ASSERT_TRUE(ovrtc::testctl::restoreConnection(conn->getMirova(), kPeer, false));
    ASSERT_TRUE(log.waitFor("failover 1"));

    onEngine([&] {
        EXPECT_EQ(0, conn->startAudio());
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        return 0;
    });
    // A loss with -204 ends the room: disconnect 300 with that reason, preceded by the pre-leave
    // signal.
    ASSERT_TRUE(ovrtc::testctl::failConnection(conn->getMirova(), kPeer, -204, false));
    ASSERT_TRUE(log.waitFor("sigDisconnect 300 -204"));
    EXPECT_TRUE(log.has("sigPreLeave"));
    EXPECT_EQ(0, state());
    onEngine([&] {
        // The leave tore down the publication and the audio as well.
        EXPECT_TRUE(conn->sendVideos().empty());
        EXPECT_FALSE(conn->audioStarted());
        return 0;
    });
}

TEST_F(MediaConn, RoomDisconnectReportsThreeHundredWithTheReason) {
    joinAndResume();
    // A room-level disconnect reports 300 with the media code as the reason and leaves the room.
    ASSERT_TRUE(ovrtc::testctl::disconnect(conn->getMirova(), -104));
    ASSERT_TRUE(log.waitFor("sigDisconnect 300 -104"));
    EXPECT_EQ(0, state());
}

// ----- clean-up --------------------------------------------------------------------------------------

TEST_F(MediaConn, LeaveReleasesEverything) {
    // The render count before joining, so the check below can see that every render made here is
    // released.
    const unsigned rendersBefore = getTyxRenderCount();
    joinAndResume({kPeer});
    auto p = peer();
    mt::FrameSink peerLocal;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    ASSERT_EQ(0, (*p)->startAudio());
    ASSERT_EQ(0, (*p)->startVideo(peerRender, ovrtc::kVideoProfileMinimum, "video-default", ovrtc::kVideoStreamModeDefault));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));
    ASSERT_TRUE(log.waitFor("audioStart 20"));
    FakeView a, b;
    const std::string wav = uniqueTemp("leave.wav");
    onEngine([&] {
        EXPECT_EQ(0, conn->startAudio());
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfileMinimum, "video-default"));
        EXPECT_EQ(0, conn->subscribeAudio(kPeer));
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(a.asView(), kPeer, kVideoRenderModeFit, nullptr, "video-default"));
        EXPECT_EQ(0, conn->addOrUpdateVideoCanvas(b.asView(), kSelf, kVideoRenderModeFit, nullptr, "video-default"));
        EXPECT_EQ(0, conn->startAudioRecording(kPeer, wav.c_str(), 0));
        conn->setHeartbeartPause();
        return 0;
    });
    // Heartbeat paused above, so this mute waits in the cache until the leave.
    conn->onUserAudioMute(kPeer);  // waits in the cache
    drain();
    onEngine([&] {
        EXPECT_EQ(1u, conn->rtcPduCacheSize());
        // Two renders more than at the start while canvases and subscriptions are live.
        EXPECT_EQ(rendersBefore + 2, getTyxRenderCount());
        slots.videoListChanges = 0;
        EXPECT_EQ(0, conn->leaveRoom());
        EXPECT_EQ(0u, conn->rtcPduCacheSize());
        EXPECT_TRUE(conn->sendVideos().empty());
        EXPECT_TRUE(conn->recvVideos().empty());
        EXPECT_TRUE(conn->remoteVideos().empty());
        EXPECT_TRUE(conn->remoteAudios().empty());
        EXPECT_TRUE(conn->canvases().empty());
        EXPECT_TRUE(conn->snapshots().empty());
        EXPECT_TRUE(conn->audioRecords().empty());
        EXPECT_TRUE(conn->peerConnStates().empty());
        EXPECT_FALSE(conn->audioStarted());
        // The leave raises the list change once, and the render count returns to where it started.
        EXPECT_EQ(1, slots.videoListChanges);
        EXPECT_EQ(rendersBefore, getTyxRenderCount());
        return 0;
    });
    const int frames = a.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The remote canvas got no frame after the leave.
    EXPECT_EQ(frames, a.frames.load());
    ovrtc::destroyRender(peerRender);
    std::filesystem::remove(wav);
}

// ----- snapshots, recordings, raw media --------------------------------------------------------------

TEST_F(MediaConn, SnapshotOfARemoteAndTheLocalVideo) {
    joinAndResume({kPeer});
    auto p = peer();
    mt::FrameSink peerLocal;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    ASSERT_EQ(0, (*p)->startVideo(peerRender, ovrtc::kVideoProfile240P, "video-default", ovrtc::kVideoStreamModeDefault));
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));
    onEngine([&] {
        // A null source id answers 3. A stream neither subscribed nor published answers 6.
        EXPECT_EQ(3, conn->snapshot(kPeer, nullptr));
        EXPECT_EQ(6, conn->snapshot(kPeer, "video-default"));  // not subscribed
        EXPECT_EQ(6, conn->snapshot(kSelf, "video-default"));  // not published
        EXPECT_EQ(0, conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"));
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        EXPECT_EQ(0, conn->snapshot(kPeer, "video-default"));
        // A second request for the same stream is refused while the first has not delivered.
        EXPECT_EQ(6, conn->snapshot(kPeer, "video-default"));  // still pending
        EXPECT_EQ(0, conn->snapshot(kSelf, "video-default"));
        return 0;
    });
    // The peer's 240P snapshot is 320x180 and our minimum-profile one is 160x90. Both are packed
    // and carry a readable frame number.
    ASSERT_TRUE(log.waitFor("snapshot 20 video-default 320x180 packed pattern"));
    ASSERT_TRUE(log.waitFor("snapshot 10 video-default 160x90 packed pattern"));
    drain();
    onEngine([&] {
        // Delivered snapshots are removed, which is what lets the next one start.
        EXPECT_TRUE(conn->snapshots().empty());
        // The next snapshot of the same stream can start.
        EXPECT_EQ(0, conn->snapshot(kPeer, "video-default"));
        return 0;
    });
    ASSERT_TRUE(waitFor([&] { return log.matching("snapshot 20").size() == 2; }));
    ovrtc::destroyRender(peerRender);
}

TEST_F(MediaConn, RecordingOfASubscribedToneIsAWavFile) {
    joinAndResume({kPeer});
    auto p = peer();
    // The peer's microphone plays a tone of amplitude 12000. Its peak is checked below.
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 12000);
    ASSERT_EQ(0, (*p)->startAudio());
    ASSERT_TRUE(log.waitFor("audioStart 20"));
    const std::string wav = uniqueTemp("tone.wav");
    std::filesystem::remove(wav);
    onEngine([&] {
        // User 99 has no audio: 6. Stopping a recording that never started: 3.
        EXPECT_EQ(6, conn->startAudioRecording(99, wav.c_str(), 0));  // no audio of that user
        EXPECT_EQ(3, conn->stopAudioRecording(kPeer));
        EXPECT_EQ(0, conn->subscribeAudio(kPeer));
        EXPECT_EQ(0, conn->startAudioRecording(kPeer, wav.c_str(), 0));
        // A second start for the same user keeps the first file, so the bad path is never opened.
        EXPECT_EQ(0, conn->startAudioRecording(kPeer, "/nonexistent/other.wav", 0));  // keeps the first
        EXPECT_EQ(1u, conn->audioRecords().size());
        return 0;
    });
    // Half a second of 16-bit mono at 48 kHz, however slow the machine.
    EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(wav, ec);
        // 44 header bytes plus 48000 bytes of audio. At 48000 samples of 2 bytes each, that is
        // half a second.
        return !ec && size >= 44u + 48000u;
    }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(0, onEngine([&] { return conn->stopAudioRecording(kPeer); }));

    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // At least 4800 bytes of audio, that is 2400 samples or a twentieth of a second.
    ASSERT_GT(bytes.size(), 44u + 4800u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 8, "WAVE", 4));
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0, dataSize = 0;
    // The fields of the 44-byte WAV header: channels at 22, sample rate at 24, bits per sample at
    // 34 and data size at 40.
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&bits, bytes.data() + 34, 2);
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    EXPECT_EQ(1, channels);
    EXPECT_EQ(48000u, rate);
    EXPECT_EQ(16, bits);
    // The data size written into the header matches the bytes that follow it.
    EXPECT_EQ(bytes.size() - 44, dataSize);
    // The tone: its peak and about 440 rising zero crossings a second.
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + 44);
    const size_t n = dataSize / 2;
    int peak = 0, crossings = 0;
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::abs(int(pcm[i])));
        // A rising zero crossing is a negative sample followed by one at or above zero: one per
        // period of the tone.
        if (i > 0 && pcm[i - 1] < 0 && pcm[i] >= 0) ++crossings;
    }
    EXPECT_NEAR(12000, peak, 100);
    // Crossings per second are crossings * 48000 / n. For example, 220 crossings in 24000 samples
    // give 440.
    EXPECT_NEAR(440.0, crossings * 48000.0 / n, 15.0);
    std::filesystem::remove(wav);
}

TEST_F(MediaConn, RawFramesReachTheHandlerOnlyWhileEnabled) {
    joinAndResume();
    onEngine([&] { return conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With the callback off, a published camera hands the handler nothing.
    EXPECT_EQ(0, handler.videoData.load());
    onEngine([&] { return conn->enableMediaDataCallback(true); });
    ASSERT_TRUE(waitFor([&] { return handler.videoData >= 2; }));
    EXPECT_EQ(0u, handler.lastDataUid.load());  // local publications carry user id 0
    onEngine([&] { return conn->enableMediaDataCallback(false); });
    // Lets frames already under way arrive before the count is fixed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int seen = handler.videoData.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After disabling, no further raw frame reaches the handler.
    EXPECT_EQ(seen, handler.videoData.load());
}

TEST_F(MediaConn, DeviceChangesArriveInLowerCaseAndAFirstSpeakerResubscribes) {
    joinAndResume({kPeer});
    auto p = peer();
    ASSERT_EQ(0, (*p)->startAudio());
    ASSERT_TRUE(log.waitFor("audioStart 20"));
    ASSERT_TRUE(ovrtc::testctl::removeDevice("synthetic-speaker-0"));
    // Removing the default speaker raises a device change with its id.
    ASSERT_TRUE(log.waitFor("audioDev synthetic-speaker-0 2 1"));
    // Subscribing still answers 0 with no speaker to play on.
    EXPECT_EQ(0, onEngine([&] { return conn->subscribeAudio(kPeer); }));  // no speaker: still subscribed
    const std::string id = ovrtc::testctl::addSpeaker("Loud-Speaker");
    std::string lower = id;
    // The added speaker's id is lowered here because the device events carry it in lower case.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(log.waitFor("audioDev " + lower + " 2 0"));
    // The connection's own device signal got the same lower-case id.
    EXPECT_TRUE(log.has("sigAudioDev " + lower));
    ovrtc::testctl::resetSpeakerMeasure(id.c_str());
    // The peer's audio reaches the new speaker, so the subscription was renewed on it.
    ASSERT_TRUE(waitFor([&] { return ovrtc::testctl::speakerMeasure(id.c_str()).samplesPlayed > 0; }));
}

// ----- statistics hand-over --------------------------------------------------------------------------

class StatsObserver : public ITyxEngineMediaStatsObserver {
public:
    // Send reports carrying a uid other than kSelf are counted as "videoSend?"; the test expects
    // none.
    void onVideoSendStats(TyxEngineVideoSendStats& s) override { note(s.uid == kSelf ? "videoSend" : "videoSend?"); }
    void onVideoRecvStats(TyxEngineVideoRecvStats&) override { note("videoRecv"); }
    void onAudioSendStats(TyxEngineAudioSendStats& s) override {
        lastInputLevel = s.inputLevel;
        note("audioSend");
    }
    void onAudioRecvStats(TyxEngineAudioRecvStats&) override { note("audioRecv"); }
    void onVideoSendBweStats(TyxEngineVideoSendBweStats&) override { note("sendBwe"); }
    void onVideoRecvBweStats(TyxEngineVideoRecvBweStats& s) override {
        lastTarget = s.targetReceiveBandwidth;
        note("recvBwe");
    }
    void onOtherDataSendStats(TyxEngineOtherDataSendStats&) override {}
    void onOtherDataRecvStats(TyxEngineOtherDataRecvStats&) override {}
    void onScreenShareSendStats(TyxEngineVideoSendStats&) override {}
    void onScreenShareRecvStats(TyxEngineVideoRecvStats&) override {}
    void onScreenShareSendBweStats(TyxEngineVideoSendBweStats&) override {}
    void onScreenShareRecvBweStats(TyxEngineVideoRecvBweStats&) override {}
    void onSystemStats(TyxEngineSystemStats&) override { note("system"); }

    int count(const std::string& kind) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[kind];
    }
    std::atomic<int> offEngineThread{0};
    std::atomic<int> lastInputLevel{-1};
    std::atomic<int> lastTarget{-1};
    CRtThread* engine = nullptr;

private:
    void note(const std::string& kind) {
        // Counts each report delivered off the engine thread; the test expects zero.
        if (!CRtThreadManager::IsEqualCurrentThread(engine->GetThreadId())) ++offEngineThread;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[kind];
    }
    std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

TEST_F(MediaConn, StatisticsReachTheObserverOnTheEngineThreadOnlyWhileTheHeartbeatRuns) {
    StatsObserver observer;
    observer.engine = thread;
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 16000);
    onEngine([&] {
        uint32_t ms = 150;
        // Reports every 150 ms; the option value is passed as a 4-byte integer.
        EXPECT_EQ(0, conn->setOption(ovrtc::kMirovaOptionStatsInterval, &ms, 4));
        return conn->setStatsObserver(&observer);
    });
    ASSERT_EQ(0, onEngine([&] { return conn->joinRoom(server().c_str(), kRoom, "room", kSelf, "me", false); }));
    ASSERT_TRUE(log.waitFor("sigJoin 10 0"));
    auto p = peer();
    mt::FrameSink peerLocal;
    ovrtc::IRTCRender* peerRender = ovrtc::createVideoExternalRender(&peerLocal);
    ASSERT_EQ(0, (*p)->startVideo(peerRender, ovrtc::kVideoProfile480P, "video-default", ovrtc::kVideoStreamModeDefault));
    onEngine([&] {
        EXPECT_EQ(0, conn->startAudio());
        EXPECT_EQ(0, conn->startVideo(kVideoProfileMinimum, "video-default", TyxVideoStreamMode(0)));
        return 0;
    });
    // Join not complete: reports are dropped, not queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Published and sending, but the heartbeat is not yet resumed, so no report arrives.
    EXPECT_EQ(0, observer.count("audioSend"));
    EXPECT_EQ(0, observer.count("system"));

    users.add(kPeer);
    onEngine([&] {
        conn->setHeartbeartResume({kPeer});
        return 0;
    });
    ASSERT_TRUE(log.waitFor("videoStart 20 video-default"));
    onEngine([&] { return conn->subscribeVideo(kPeer, kVideoProfile240P, "video-default"); });
    ASSERT_TRUE(waitFor([&] {
        return observer.count("audioSend") >= 2 && observer.count("videoSend") >= 2 && observer.count("system") >= 1 &&
               observer.count("recvBwe") >= 1;
    }));
    // Every report came on the engine thread.
    EXPECT_EQ(0, observer.offEngineThread.load());
    EXPECT_EQ(0, observer.count("videoSend?"));
    // 16000 of 32767 is about -6 dBFS: 93 on the engine's scale.
    EXPECT_NEAR(93, observer.lastInputLevel.load(), 1);
    // The subscription's target: the lower of the published (2) and subscribed (1) profiles.
    EXPECT_EQ(256000, observer.lastTarget.load());
    // Condensed records of each kind went to the server log.
    auto logged = [](const char* action) {
        // Reads the server log file as it currently stands and looks for a record with the given
        // action field.
        std::ifstream in(CServerLogImpl::instance()->persistent().currentPath());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(std::string("\"action\":\"") + action + "\"") != std::string::npos;
    };
    for (const char* action : {"audiosend", "videosend", "videorecv", "videosendbwe", "device"}) {
        EXPECT_TRUE(waitFor([&] { return logged(action); })) << action;
    }
    // The observer is cleared before it goes out of scope.
    onEngine([&] { return conn->setStatsObserver(nullptr); });
    ovrtc::destroyRender(peerRender);
}

TEST_F(MediaConn, QualityAndActiveSpeakersAreReportedEverySecondWhileJoined) {
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 16000);
    onEngine([&] {
        uint32_t ms = 150;
        return conn->setOption(ovrtc::kMirovaOptionStatsInterval, &ms, 4);
    });
    // Not joined: the timer reports nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // A second and more without a join: neither quality nor speakers reported.
    EXPECT_EQ(0, handler.qualityReports.load());
    EXPECT_EQ(0, handler.speakerReports.load());

    joinAndResume();
    onEngine([&] { return conn->startAudio(); });
    // A loud microphone makes the local user the active speaker; nothing lost: best on both sides.
    ASSERT_TRUE(waitFor([&] { return handler.lastSpeakers() == std::vector<unsigned>{kSelf}; }));
    // Nothing lost, so quality is 5 on both sides.
    EXPECT_EQ(5u, handler.lastSendQuality.load());
    EXPECT_EQ(5u, handler.lastRecvQuality.load());

    // Silence: the speaker is dropped after at most two ticks, and empty lists keep coming.
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 0);
    // With the microphone silent the speaker list empties.
    ASSERT_TRUE(waitFor([&] { return handler.lastSpeakers().empty(); }));
    const int reports = handler.speakerReports.load();
    // Empty lists keep arriving: the report count still grows.
    ASSERT_TRUE(waitFor([&] { return handler.speakerReports.load() > reports; }));
    EXPECT_TRUE(handler.lastSpeakers().empty());
}

}  // namespace
