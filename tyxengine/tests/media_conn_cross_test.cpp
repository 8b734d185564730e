// The media-server connection in a room of the devserver's media relay, with a participant in another
// process: a subscribed remote camera reaches a canvas.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "media/MediaServerConn.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "tyx/ITyxVideoRender.h"

// The process environment, handed unchanged to the spawned participant.
extern char** environ;

using namespace tyx;
using namespace std::chrono_literals;

namespace {

// Polls pred every 10 ms until it holds or the limit passes. It then tries once more, so a
// condition met during the last sleep still counts.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// A publishing mirova_participant, joined to the room through the devserver's web side; its output is not read.
class Publisher {
public:
    // The binary path comes from the build definition MIROVA_PARTICIPANT_BINARY. argv points into
    // args, which stays alive until posix_spawn returns.
    Publisher(int httpPort, const std::string& roomName, int uid) {
        std::vector<std::string> args{MIROVA_PARTICIPANT_BINARY, "--join", "http://127.0.0.1:" + std::to_string(httpPort),
                                      "--room-name", roomName, "--uid", std::to_string(uid), "--publish"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes to /dev/null, so it can never fill a pipe nobody reads.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // If posix_spawn fails, m_pid is set to -1, so started() reports false and the destructor
        // does nothing.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Asks the child to end with SIGTERM and polls up to 500 times at 10 ms, about five seconds.
    // If it is still running, it is killed with SIGKILL and reaped with a blocking wait.
    ~Publisher() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

class Events : public ITyxEngineEvHandler {
public:
    void onJoinRoom(unsigned long long, unsigned, int) override {}
    void onRoomReady() override {}
    void onLeaveRoom(int) override {}
    void onUserJoin(unsigned, const char*, const char*) override {}
    void onUserInfo(unsigned, const char*, const char*) override {}
    void onUserLeave(unsigned, TyxUserLeaveCause) override {}
    void onUserAudioStart(unsigned) override {}
    void onUserAudioStop(unsigned) override {}
    // Records "uid source" texts under the mutex, because these callbacks and the test thread's
    // started() may run on different threads.
    void onUserVideoStart(unsigned uid, const char* s) override {
        std::lock_guard<std::mutex> lock(mutex);
        videoStarts.push_back(std::to_string(uid) + " " + s);
    }
    void onUserVideoStop(unsigned, const char*) override {}
    void onFirstVideoFrame(const char*, int, int, TyxVideoRotation) override {}
    void onVideoSizeChanged(const char*, unsigned, unsigned, TyxVideoRotation) override {}
    void onAudioDeviceStateChanged(const char*, TyxAudioDeviceType, TyxAudioDeviceState) override {}
    void onVideoDeviceStateChanged(const char*, TyxVideoDeviceType, TyxVideoDeviceState) override {}
    void onRecordVolumeIndication(unsigned) override {}
    void onPlaybackVolumeIndication(unsigned) override {}
    void onUserFirstVideoFrame(unsigned, const char*, int w, int, TyxVideoRotation) override { firstWidth = w; }
    void onUserVideoSizeChanged(unsigned, const char*, unsigned, unsigned, TyxVideoRotation) override {}
    void onUserAudioVolumeIndication(unsigned, unsigned) override {}
    void onNetworkQuality(unsigned, unsigned) override {}
    void onMessage(unsigned, const unsigned char*, unsigned) override {}
    void onDisconnect(int) override {}

    bool started(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(videoStarts.begin(), videoStarts.end(), e) != videoStarts.end();
    }
    std::mutex mutex;
    std::vector<std::string> videoStarts;
    std::atomic<int> firstWidth{0};
};

class Roster : public IUSersManager {
public:
    // The connection asks this roster about users. Only uid 2, the spawned publisher, is known, so
    // its events are raised rather than held back.
    bool findUser(uint32_t uid) override { return uid == 2; }
};

class JoinSlot : public sigslot::has_slots<sigslot::single_threaded> {
public:
    void onJoin(uint32_t, int r) { result = r; }
    // Starts at 1, so waiting for 0 succeeds only once a successful join result has arrived.
    std::atomic<int> result{1};
};

class View : public TyxVideoRenderer {
public:
    void setRenderMode(int32_t) override {}
    void setSize(double, double) override {}
    // Reads the frame number the test pattern paints into the luma plane. Frames where none is
    // found come back negative and are skipped; the others set firstNumber once and lastNumber
    // every time.
    void setBuffer(const void* data, uint64_t, const TyxVideoFormat* f) override {
        const int64_t n = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), f->width, f->height,
                                                          f->planeStride[0]);
        if (n >= 0) {
            if (firstNumber < 0) firstNumber = n;
            lastNumber = n;
        }
        width = f->width;
        ++frames;
    }
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int64_t> firstNumber{-1};
    std::atomic<int64_t> lastNumber{-1};
};

TEST(MediaConnCrossProcess, SubscribedRemoteCameraReachesACanvas) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    ASSERT_GT(port, 0);
    // Real network transport for the media engine. It is set back to nullptr at the end so later
    // tests start without it.
    ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());

    Publisher publisher(server.Port("http"), "conn", 2);
    ASSERT_TRUE(publisher.started());
    // Our own join of that room: the room id and the media ticket from the room token.
    const auto token = server.JoinRoom("conn", 1);
    ASSERT_TRUE(token.is_object());
    const uint64_t roomId = token.value("roomId", uint64_t(0));
    ASSERT_NE(roomId, 0u);

    // Every call on conn runs on this network thread through RtRunOnThreadSyn, which waits for the
    // lambda and returns its int.
    CRtThread* thread = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    Events events;
    Roster roster;
    JoinSlot join;
    View view;
    CRtAutoPtr<CMediaServerConn> conn(new CMediaServerConn());
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Initialization, ticket, join and canvas run in order and stop at the first nonzero result,
    // which ASSERT_EQ then reports.
    ASSERT_EQ(0, RtRunOnThreadSyn(thread, [&] {
        conn->m_sigJoinRoom.connect(&join, &JoinSlot::onJoin);
        if (int r = conn->init("app", &events, thread, &roster, false)) return r;
        conn->setMediaTicket(token.value("mediaTicket", ""));
        if (int r = conn->joinRoom(address.c_str(), roomId, "room", 1, "me", false)) return r;
        return conn->addOrUpdateVideoCanvas(static_cast<TyxVideoRenderer*>(&view), 2, kVideoRenderModeFit, nullptr,
                                            "video-default");
    }));
    // joinRoom only starts the join. The result arrives later through m_sigJoinRoom into JoinSlot.
    ASSERT_TRUE(waitFor([&] { return join.result == 0; }));
    RtRunOnThreadSyn(thread, [&] {
        // Resumes the heartbeat with uid 2 in the roster, so the publisher's video start reaches
        // the event handler.
        conn->setHeartbeartResume({2});
        return 0;
    });
    ASSERT_TRUE(waitFor([&] { return events.started("2 video-default"); }));
    // The canvas added before the join is for uid 2's "video-default". Subscribing now connects it
    // to the decoded stream.
    ASSERT_EQ(0, RtRunOnThreadSyn(thread, [&] { return conn->subscribeVideo(2, kVideoProfile240P, "video-default"); }));

    // Decoded frames of the other process's camera are drawn, and its pattern counter moves on.
    ASSERT_TRUE(waitFor([&] { return view.lastNumber >= 0 && view.lastNumber > view.firstNumber + 5; }))
        << "frames=" << view.frames.load();
    // The subscription is 240P, which arrives here 320 wide both at the canvas and in the
    // first-frame event.
    EXPECT_EQ(320, view.width.load());
    EXPECT_TRUE(waitFor([&] { return events.firstWidth == 320; }));

    RtRunOnThreadSyn(thread, [&] {
        conn->leaveRoom();
        conn->uninit();
        return 0;
    });
    // An empty task after leave and uninit lets anything they posted to the thread run before conn
    // is released.
    RtRunOnThreadSyn(thread, [] { return 0; });
    // The last reference is dropped on the test thread, once the network thread has nothing of the
    // connection's left to run.
    conn = nullptr;
    ovrtc::setTransportFactory(nullptr);
}

}  // namespace
