// The engine object's room: joins with a token and through the collaboration service, leave, disconnect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "TyxDemoProcess.h"
#include "TyxRoomRecorder.h"
#include "engine/TyxEngineImpl.h"
#include "ovrtc/MirovaTransport.h"
#include "room/RoomToken.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/RestClient.h"
#include "tyx/TyxEngine.h"

namespace {

using Event = tyxtest::RoomEvent;
using Recorder = tyxtest::RoomRecorder;

// A loopback port that takes connections and never says a word: a server that does not answer.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class EngineRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("tyx-room-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        // Media stays in this process unless a test plugs in the network transport.
        ovrtc::setTransportFactory(ovrtc::getLoopbackTransportFactory());
        ASSERT_TRUE(server.Start({"--test-hooks"})) << server.Error();
        engine = new tyx::CTyxEngineImpl();
        ASSERT_EQ(0, engine->initialize("site-key", &rec));
    }
    void TearDown() override {
        if (engine) destroyTyxEngine(engine);
        ovrtc::setTransportFactory(nullptr);
        RestClient::setDefaultTimeoutMs(0);
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string Token(uint64_t room, uint32_t uid, const std::string& key = "room-key") {
        nlohmann::json j{{"serverIp", "127.0.0.1:" + std::to_string(server.Port("session"))},
                         {"userId", uid},
                         {"roomId", room},
                         {"roomKey", key}};
        return tyx::TyxBase64Encode(j.dump());
    }
    // A token from the devserver's room join, with the media relay's ticket for this user in that room.
    std::string WebToken(const std::string& roomName, uint32_t uid) {
        nlohmann::json body{{"appKey", "site-key"}, {"roomName", roomName}, {"userId", uid}};
        RestClient::Response r = RestClient::post(Service() + "/api/v1/joinRoom", "application/json", body.dump());
        nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
        return j.is_object() ? j.value("token", "") : "";
    }
    static uint64_t RoomIdOf(const std::string& token) {
        nlohmann::json j = nlohmann::json::parse(tyx::TyxBase64Decode(token), nullptr, false);
        return j.is_object() ? j.value("roomId", uint64_t{0}) : 0;
    }
    std::string Service() const { return "http://127.0.0.1:" + std::to_string(server.Port("http")); }
    int SetService(const std::string& address) {
        return engine->setOption(static_cast<tyx::TyxEngineOptionType>(0), const_cast<char*>(address.data()),
                                 static_cast<unsigned>(address.size()));
    }
    // A devserver test hook (see devserver/http/HttpService.h): its "count", or -1 when it failed.
    int Hook(const std::string& path) {
        RestClient::Response r = RestClient::post(Service() + path, "application/json", "");
        nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
        return r.code == 200 && j.is_object() ? j.value("count", -1) : -1;
    }
    // Runs fn on the engine thread, where the room state and the join state machine live.
    void OnEngine(const std::function<void()>& fn) { RtRunOnThreadSyn(engine->engineThread(), fn); }
    tyx::RoomState State() {
        tyx::RoomState s = tyx::kRoomStateIdle;
        OnEngine([&] { s = engine->roomState(); });
        return s;
    }
    int JoinMachine() {
        int s = 0;
        OnEngine([&] { s = engine->joinMachine().get().name; });
        return s;
    }
    static bool WaitUntil(const std::function<bool()>& pred, int ms = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    std::filesystem::path home;
    devserver::testing::DevServerProcess server;
    Recorder rec;
    tyx::CTyxEngineImpl* engine = nullptr;
};

}  // namespace

TEST_F(EngineRoomTest, JoinWithTokenLeaveAndJoinAgain) {
    std::string token = Token(77, 9);
    ASSERT_EQ(0, engine->joinRoom(token.c_str(), "room", 0, "Ann", "{}"));
    Event joined = rec.Wait("join");
    ASSERT_EQ("join", joined.name);
    EXPECT_EQ(77u, joined.a);
    EXPECT_EQ(0, joined.b);
    EXPECT_EQ(9u, joined.uid);
    EXPECT_EQ(tyx::kRoomStateJoined, engine->roomState());
    EXPECT_EQ(202, engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr));
    const unsigned char hi[] = "hi";
    EXPECT_EQ(0, engine->modifyDisplayName("Annie"));
    EXPECT_NE(203, engine->sendMessage(10, hi, 2));  // in the room now (the target is absent: not 203)

    EXPECT_EQ(0, engine->leaveRoom());
    Event left = rec.Wait("leave");
    ASSERT_EQ("leave", left.name);
    EXPECT_EQ(0, left.b);
    EXPECT_EQ(203, engine->leaveRoom());
    EXPECT_EQ(6, engine->rejoinRoom());  // the room record went with the leave

    ASSERT_EQ(0, engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(0, rec.Wait("join").b);
}

// A probe result whose call reaches the engine thread after the engine was freed touches nothing of it
// (a sanitizer build sees any use of the freed engine).
TEST_F(EngineRoomTest, ProbeResultArrivingDuringTheTeardownTouchesNothing) {
    SilentServer silent;
    nlohmann::json j = nlohmann::json::parse(tyx::TyxBase64Decode(Token(3, 2)));
    j["domains"] = "near=" + silent.Address();
    const std::string probing = tyx::TyxBase64Encode(j.dump());
    // The join starts the probe, and the engine thread is then held, so the probe's own answer cannot end
    // the probing before the teardown is queued.
    CRtThread* thread = engine->engineThread();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> started{-1};
    std::atomic<int> stateThen{-1};
    tyx::CTyxEngineImpl* going = std::exchange(engine, nullptr);
    RtPostToThread(thread, [&, released] {
        const int r = going->joinRoom(probing.c_str(), "room", 0, "Ann", nullptr);
        stateThen = going->roomState();
        started = r;
        released.wait();
    });
    EXPECT_TRUE(WaitUntil([&] { return started.load() != -1; }));
    EXPECT_EQ(0, started.load());
    EXPECT_EQ(tyx::kRoomStateProbing, stateThen.load());
    std::thread destroyer([going] { destroyTyxEngine(going); });
    // The teardown waits for the engine thread, behind the held call; the probe's result comes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ov_probe::ProbeResult result{};
    result.result = 0;
    std::snprintf(result.area, sizeof result.area, "near");
    going->OnProbeResult(result, "late");
    release->set_value();
    destroyer.join();
    RtRunOnThreadSyn(thread, [] { return 0; });  // the posted result has run by now
    EXPECT_EQ("", rec.Wait("join", 200).name);  // the freed engine started no join
}

TEST_F(EngineRoomTest, JoinArgumentsAndTokens) {
    std::string token = Token(5, 4);
    std::string name256(256, 'n'), name257(257, 'n');
    EXPECT_EQ(104, engine->joinRoom(token.c_str(), name257.c_str(), 0, "Ann", nullptr));
    EXPECT_EQ(104, engine->joinRoom(token.c_str(), "room", 0, name257.c_str(), nullptr));
    EXPECT_EQ(3, engine->joinRoom(token.c_str(), "room", 0, "", nullptr));
    EXPECT_EQ(3, engine->joinRoom(token.c_str(), "", 0, "Ann", nullptr));
    std::string tooMuch(10241, 'x');
    EXPECT_EQ(104, engine->joinRoom(token.c_str(), "room", 0, "Ann", tooMuch.c_str()));
    std::string noKey = tyx::TyxBase64Encode(R"({"serverIp":"127.0.0.1:1","roomId":5,"userId":4})");
    EXPECT_EQ(200, engine->joinRoom(noKey.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(tyx::kRoomStateIdle, engine->roomState());
    std::string noUid = Token(5, 0);
    EXPECT_EQ(200, engine->joinRoom(noUid.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(0, engine->joinRoom(token.c_str(), name256.c_str(), 0, name256.c_str(), nullptr));
    EXPECT_EQ(0, rec.Wait("join").b);
}

TEST_F(EngineRoomTest, WebJoinThroughTheCollaborationService) {
    std::string base = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    ASSERT_EQ(0, engine->setOption(static_cast<tyx::TyxEngineOptionType>(0), base.data(),
                                   static_cast<unsigned>(base.size())));
    ASSERT_EQ(0, engine->joinRoom(nullptr, "web-room", 12, "Web", nullptr));
    Event joined = rec.Wait("join");
    ASSERT_EQ("join", joined.name);
    EXPECT_EQ(0, joined.b);
    EXPECT_NE(0u, joined.a);
    EXPECT_EQ(12u, joined.uid);
    EXPECT_EQ(0, engine->leaveRoom());
    EXPECT_EQ("leave", rec.Wait("leave").name);
}

TEST_F(EngineRoomTest, LeaveDuringAJoinEndsItAndANewJoinStarts) {
    std::string local = Token(3, 2);
    ASSERT_EQ(0, engine->joinRoom(local.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(0, engine->leaveRoom());  // whatever state the join had reached
    EXPECT_EQ("leave", rec.Wait("leave").name);
    EXPECT_EQ(tyx::kRoomStateIdle, engine->roomState());
    ASSERT_EQ(0, engine->joinRoom(local.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(0, rec.Wait("join").b);
}

TEST_F(EngineRoomTest, ServerGoneIsADisconnect) {
    ASSERT_EQ(0, engine->joinRoom(Token(8, 3).c_str(), "room", 0, "Ann", nullptr));
    ASSERT_EQ(0, rec.Wait("join").b);
    server.Stop();
    Event d = rec.Wait("disconnect", 15000);
    ASSERT_EQ("disconnect", d.name);
    EXPECT_EQ(300, d.b);
    EXPECT_EQ(tyx::kRoomStateIdle, engine->roomState());
    // The room record stays for a rejoin; with the server gone the rejoin starts and fails later.
    EXPECT_EQ(0, engine->rejoinRoom());
}

// One of the two servers refuses the join (the data server a forged room key, the media relay a forged
// ticket): onJoinRoom carries the refusal's code, the side that had joined is left, and a good join follows.
TEST_F(EngineRoomTest, RefusalByEitherServerDuringTheJoinLeavesTheOtherSide) {
    ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
    const std::string good = WebToken("refusals", 4);
    ASSERT_FALSE(good.empty());
    auto tokenWith = [&](const nlohmann::json& extra) {
        nlohmann::json j = nlohmann::json::parse(tyx::TyxBase64Decode(good));
        j.update(extra);
        return tyx::TyxBase64Encode(j.dump());
    };
    const struct {
        const char* what;
        std::string token;
        int code;
    } rows[] = {
        {"data server refuses the room key", tokenWith({{"roomKey", "forged"}}), 207},
        {"media relay refuses the ticket", tokenWith({{"mediaTicket", "forged"}}), 205},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, engine->joinRoom(row.token.c_str(), "room", 0, "Ann", nullptr));
        Event e = rec.Wait("join", 20000);
        ASSERT_EQ("join", e.name);
        EXPECT_EQ(row.code, e.b);
        int signalState = -1, mediaState = -1;
        tyx::RoomState state = tyx::kRoomStateJoined;
        OnEngine([&] {
            signalState = static_cast<int>(engine->signalServerConn()->getServerState());
            mediaState = engine->mediaServerConn()->serverState();
            state = engine->roomState();
        });
        EXPECT_EQ(0, signalState);
        EXPECT_EQ(0, mediaState);
        EXPECT_EQ(tyx::kRoomStateIdle, state);
    }
    ASSERT_EQ(0, engine->joinRoom(good.c_str(), "room", 0, "Ann", nullptr));
    EXPECT_EQ(0, rec.Wait("join", 20000).b);
}

TEST_F(EngineRoomTest, MediaOperationsInAndOutOfTheRoom) {
    const char* cam = tyx::kDefaultVideoSource;
    // Out of the room.
    EXPECT_EQ(203, engine->startVideo(tyx::kVideoProfileHD1080P, cam, static_cast<tyx::TyxVideoStreamMode>(0)));
    EXPECT_EQ(203, engine->stopVideo(cam));
    EXPECT_EQ(3, engine->subscribeVideo(0, tyx::kVideoProfile480P, cam));
    EXPECT_EQ(3, engine->subscribeVideo(4, tyx::kVideoProfile480P, nullptr));
    EXPECT_EQ(203, engine->subscribeVideo(4, tyx::kVideoProfile480P, cam));
    EXPECT_EQ(203, engine->startAudio());
    EXPECT_EQ(203, engine->muteAudio());

    ASSERT_EQ(0, engine->joinRoom(Token(31, 6).c_str(), "room", 0, "Ann", nullptr));
    ASSERT_EQ(0, rec.Wait("join").b);
    std::string wav = (home / "me.wav").string();
    EXPECT_EQ(6, engine->startAudioRecording(6, wav.c_str(), 0));  // our own audio is not started
    ASSERT_EQ(0, engine->startAudio());
    EXPECT_TRUE(engine->localUser().status & 8u);
    EXPECT_EQ(3, engine->startAudioRecording(6, (home / "me.WAV").c_str(), 0));
    EXPECT_EQ(3, engine->startAudioRecording(6, (home / "me.wav.txt").c_str(), 0));
    EXPECT_EQ(3, engine->startAudioRecording(6, nullptr, 0));
    EXPECT_EQ(0, engine->startAudioRecording(6, wav.c_str(), 0));
    EXPECT_EQ(0, engine->stopAudioRecording(6));
    EXPECT_EQ(0, engine->muteAudio());
    EXPECT_EQ(0, engine->unmuteAudio());

    // 1080p is lowered to 720p while simulcast is on, and the source is marked started.
    EXPECT_EQ(3, engine->startVideo(tyx::kVideoProfileHD720P, nullptr, static_cast<tyx::TyxVideoStreamMode>(0)));
    ASSERT_EQ(0, engine->startVideo(tyx::kVideoProfileHD1080P, cam, static_cast<tyx::TyxVideoStreamMode>(0)));
    const tyx::TyxUser& me = engine->localUser();
    ASSERT_FALSE(me.videos.empty());
    EXPECT_EQ(16u, me.getVideoStatusBySourceId(cam) & 16u);
    EXPECT_EQ(tyx::kVideoProfileHD720P, me.videos[0].profile);
    EXPECT_EQ(0, engine->muteVideo(cam));
    EXPECT_EQ(0, engine->unmuteVideo(cam));
    EXPECT_EQ(0, engine->stopVideo(cam));
    EXPECT_EQ(0u, me.getVideoStatusBySourceId(cam) & 16u);
    EXPECT_EQ(0, engine->stopAudio());
    EXPECT_EQ(0u, engine->localUser().status & 8u);
    EXPECT_EQ(0, engine->leaveRoom());
}

// Every reply of the collaboration service that is not a usable token ends the web join with the mapped code,
// the room state back to idle; a join afterwards still works.
TEST_F(EngineRoomTest, WebJoinRepliesMapToJoinCodes) {
    RestClient::setDefaultTimeoutMs(1000);  // for the row whose answer never comes in time
    const std::string base = Service();
    SilentServer silent;
    struct Row {
        const char* what;
        std::string service;
        int code;
    };
    const Row rows[] = {
        {"status 400", base + "/hook/status/400", 3},
        {"status 401", base + "/hook/status/401", 100},
        {"status 403", base + "/hook/status/403", 205},
        {"status 503", base + "/hook/status/503", 205},
        {"body code 400", base + "/hook/code/400", 3},
        {"body code 401", base + "/hook/code/401", 100},
        {"body code 500", base + "/hook/code/500", 205},
        {"body code 200, empty token", base + "/hook/code/200", 205},
        {"not JSON", base + "/hook/notjson", 205},
        {"no answer in time", base + "/hook/delay/4000", 205},
        {"server silent", "http://" + silent.Address(), 205},
        {"nobody listening", "http://127.0.0.1:1", 205},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, SetService(row.service));
        ASSERT_EQ(0, engine->joinRoom(nullptr, "web-room", 12, "Web", nullptr));
        Event e = rec.Wait("join", 15000);
        ASSERT_EQ("join", e.name);
        EXPECT_EQ(0u, e.a);
        EXPECT_EQ(row.code, e.b);
        EXPECT_EQ(12u, e.uid);
        EXPECT_EQ(tyx::kRoomStateIdle, State());
        EXPECT_EQ(203, engine->leaveRoom());
    }
    ASSERT_EQ(0, SetService(base));
    ASSERT_EQ(0, engine->joinRoom(nullptr, "web-room", 12, "Web", nullptr));
    EXPECT_EQ(0, rec.Wait("join").b);
}

// A leave while the join is under way, whatever it waits for, ends the join at once: 0, onLeaveRoom(0), idle,
// and the next join goes through.
TEST_F(EngineRoomTest, LeaveInEachJoinState) {
    SilentServer silent;
    const std::string good = WebToken("leave-room", 4);
    const uint64_t room = RoomIdOf(good);
    ASSERT_NE(0u, room);
    auto tokenWith = [&](const nlohmann::json& extra) {
        nlohmann::json j = nlohmann::json::parse(tyx::TyxBase64Decode(good));
        j.update(extra);
        return tyx::TyxBase64Encode(j.dump());
    };
    const std::string probing = tokenWith({{"domains", "near=" + silent.Address()}});
    const std::string dataSilent = tokenWith({{"serverIp", silent.Address()}});
    const std::string mediaSilent = tokenWith({{"mediaIp", silent.Address()}});
    struct Row {
        const char* what;
        std::function<void()> before;   // on the test thread
        std::function<int()> start;     // on the engine thread, just before the leave
        tyx::RoomState state;
        int machine;
    };
    const Row rows[] = {
        {"web join waiting for its answer", [&] { ASSERT_EQ(0, SetService(Service() + "/hook/delay/1500")); },
         [&] { return engine->joinRoom(nullptr, "room", 4, "Ann", nullptr); }, tyx::kRoomStateWebJoining,
         tyx::fsm_connect::kInit},
        {"probing the data centres", [] {},
         [&] { return engine->joinRoom(probing.c_str(), "room", 0, "Ann", nullptr); }, tyx::kRoomStateProbing,
         tyx::fsm_connect::kInit},
        {"media joined, data server silent",
         [&] {
             ASSERT_EQ(0, engine->joinRoom(dataSilent.c_str(), "room", 0, "Ann", nullptr));
             ASSERT_TRUE(WaitUntil([&] { return JoinMachine() == tyx::fsm_connect::kOnlyMediaserverJoined; }));
         },
         [] { return 0; }, tyx::kRoomStateJoining, tyx::fsm_connect::kOnlyMediaserverJoined},
        {"data server joined, media relay silent",
         [&] {
             ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
             ASSERT_EQ(0, engine->joinRoom(mediaSilent.c_str(), "room", 0, "Ann", nullptr));
             ASSERT_TRUE(WaitUntil([&] { return JoinMachine() == tyx::fsm_connect::kOnlyOvserverJoined; }));
         },
         [] { return 0; }, tyx::kRoomStateJoining, tyx::fsm_connect::kOnlyOvserverJoined},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        if (HasFatalFailure()) return;
        int started = -1, leave = -1, machine = -1;
        tyx::RoomState before = tyx::kRoomStateIdle, after = tyx::kRoomStateLeaving;
        OnEngine([&] {
            started = row.start();
            before = engine->roomState();
            machine = engine->joinMachine().get().name;
            leave = engine->leaveRoom();
            after = engine->roomState();
        });
        EXPECT_EQ(0, started);
        EXPECT_EQ(row.state, before);
        EXPECT_EQ(row.machine, machine);
        EXPECT_EQ(0, leave);
        EXPECT_EQ(tyx::kRoomStateIdle, after);
        Event left = rec.Wait("leave");
        ASSERT_EQ("leave", left.name);
        EXPECT_EQ(0, left.b);
        EXPECT_EQ(tyx::fsm_connect::kInit, JoinMachine());

        ASSERT_EQ(0, engine->joinRoom(good.c_str(), "room", 0, "Ann", nullptr));
        Event joined = rec.Wait("join", 15000);
        ASSERT_EQ("join", joined.name);
        EXPECT_EQ(room, joined.a);
        EXPECT_EQ(0, joined.b);
        EXPECT_EQ(tyx::kRoomStateJoined, State());
        ASSERT_EQ(0, engine->leaveRoom());
        ASSERT_EQ("leave", rec.Wait("leave").name);
    }
    // Whatever the abandoned joins had under way (the web answer, the probe, the silent servers' time-outs),
    // nothing of it reaches the application later.
    EXPECT_EQ("", rec.Wait("join", 2000).name);
}

// Leave of a joined room: 0 and the room leaving until the data server confirms; a second leave meanwhile
// is 204; a join meanwhile drops the old conference and joins again.
TEST_F(EngineRoomTest, LeaveAndJoinWhileLeaving) {
    const std::string token = Token(41, 5);
    ASSERT_EQ(0, engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr));
    ASSERT_EQ(0, rec.Wait("join").b);
    int first = -1, second = -1;
    tyx::RoomState between = tyx::kRoomStateIdle;
    OnEngine([&] {
        first = engine->leaveRoom();
        between = engine->roomState();
        second = engine->leaveRoom();
    });
    EXPECT_EQ(0, first);
    EXPECT_EQ(tyx::kRoomStateLeaving, between);
    EXPECT_EQ(204, second);
    EXPECT_EQ(0, rec.Wait("leave").b);
    EXPECT_EQ(tyx::kRoomStateIdle, State());
    EXPECT_EQ(6, engine->rejoinRoom());

    ASSERT_EQ(0, engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr));
    ASSERT_EQ(0, rec.Wait("join").b);
    int leave = -1, join = -1;
    OnEngine([&] {
        leave = engine->leaveRoom();
        join = engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr);
    });
    EXPECT_EQ(0, leave);
    EXPECT_EQ(0, join);
    Event joined = rec.Wait("join");
    ASSERT_EQ("join", joined.name);
    EXPECT_EQ(41u, joined.a);
    EXPECT_EQ(0, joined.b);
    EXPECT_EQ(tyx::kRoomStateJoined, State());
    const unsigned char hi[] = "hi";
    EXPECT_NE(203, engine->sendMessage(10, hi, 2));
    EXPECT_EQ(0, engine->leaveRoom());
    EXPECT_EQ(0, rec.Wait("leave").b);
}

namespace {

// Our engine (in this process) and a tyx_demo participant in a room of the devserver, media through its relay.
class EngineRejoinTest : public EngineRoomTest {
protected:
    void TearDown() override {
        peer.reset();
        EngineRoomTest::TearDown();
    }
    void JoinWithPeer(const std::string& roomName, unsigned uid, unsigned peerUid) {
        ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
        ASSERT_EQ(0, SetService(Service()));
        peer = std::make_unique<tyxtest::DemoProcess>(Service(), peerUid, "Peer",
                                                      (home / "peer.jsonl").string(), roomName);
        ASSERT_TRUE(peer->Started());
        ASSERT_EQ(0, engine->joinRoom(nullptr, roomName.c_str(), uid, "Ann", nullptr));
        Event joined = rec.Wait("join", 20000);
        ASSERT_EQ("join", joined.name);
        ASSERT_EQ(0, joined.b);
        roomId = joined.a;
        ASSERT_EQ(peerUid, rec.WaitFor([&](const Event& e) { return e.name == "userJoin" && e.a == peerUid; }, 20000).a);
        ASSERT_EQ(0, engine->startVideo(tyx::kVideoProfile480P, tyx::kDefaultVideoSource,
                                        static_cast<tyx::TyxVideoStreamMode>(0)));
        // The peer receives our camera.
        ASSERT_TRUE(WaitUntil([&] { return peer->LastFrameNumber(uid) >= 0; }, 30000));
    }
    // The peer sees our camera move on past `from` by more than a second of frames.
    bool PeerSeesOurFramesAfter(unsigned uid, int64_t from) {
        return WaitUntil([&] { return peer->LastFrameNumber(uid) > from + 30; }, 30000);
    }
    std::unique_ptr<tyxtest::DemoProcess> peer;
    uint64_t roomId = 0;
};

}  // namespace

// The session server drops our connection (the network broke): the engine reports the disconnect, keeps the
// room for a rejoin, and the rejoin brings back the room, the roster, messages and media.
TEST_F(EngineRejoinTest, RejoinAfterTheServerDropsOurSessionConnection) {
    JoinWithPeer("rejoin-session", 21, 22);
    if (HasFatalFailure()) return;
    const int64_t framesBefore = peer->LastFrameNumber(21);
    ASSERT_GE(Hook("/hook/drop-session/21"), 1);
    Event d = rec.Wait("disconnect", 15000);
    ASSERT_EQ("disconnect", d.name);
    EXPECT_EQ(300, d.b);
    EXPECT_EQ(tyx::kRoomStateIdle, State());
    EXPECT_EQ(0u, engine->localUser().getVideoStatusBySourceId(tyx::kDefaultVideoSource) & 16u);  // flags cleared
    EXPECT_EQ(203, engine->startAudio());

    ASSERT_EQ(0, engine->rejoinRoom());
    EXPECT_EQ(202, engine->rejoinRoom());
    Event joined = rec.Wait("join", 20000);
    ASSERT_EQ("join", joined.name);
    EXPECT_EQ(roomId, joined.a);
    EXPECT_EQ(0, joined.b);
    EXPECT_EQ(21u, joined.uid);
    EXPECT_EQ(tyx::kRoomStateJoined, State());
    // The roster comes again with the peer in it; a message reaches it.
    EXPECT_EQ(22u, rec.WaitFor([](const Event& e) { return e.name == "userJoin" && e.a == 22; }, 20000).a);
    const unsigned char hello[] = "back";
    EXPECT_EQ(0, engine->sendMessage(22, hello, 4));
    EXPECT_TRUE(WaitUntil([&] {
        for (auto& m : peer->Events("message"))
            if (m.value("sender", 0u) == 21 && m.value("data", "") == "back") return true;
        return false;
    }));
    // Media as the application starts it again.
    ASSERT_EQ(0, engine->startVideo(tyx::kVideoProfile480P, tyx::kDefaultVideoSource,
                                    static_cast<tyx::TyxVideoStreamMode>(0)));
    EXPECT_TRUE(PeerSeesOurFramesAfter(21, framesBefore));
    EXPECT_EQ(0, engine->leaveRoom());
    EXPECT_EQ(0, rec.Wait("leave").b);
}

// The media relay restarts (every connection dropped, back a second later): the media connection reports the
// loss and the recovery without leaving the room; publications and subscriptions come back and media flows
// both ways again.
TEST_F(EngineRejoinTest, MediaRelayRestartFailsOverAndMediaFlowsAgain) {
    JoinWithPeer("rejoin-relay", 31, 32);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, engine->startAudio());
    ASSERT_EQ(32u, rec.WaitFor([](const Event& e) { return e.name == "userAudioStart" && e.a == 32; }, 20000).a);
    ASSERT_EQ(0, engine->subscribeAudio(32));
    ASSERT_EQ("audioLevel",
              rec.WaitFor([](const Event& e) { return e.name == "audioLevel" && e.a == 32 && e.b > 0; }, 20000).name);

    ASSERT_EQ(0, Hook("/hook/restart-media/1000"));
    Event lost = rec.Wait("failover", 15000);
    ASSERT_EQ("failover", lost.name);
    EXPECT_EQ(tyx::kFailoverConnectionLost, lost.b);
    Event back = rec.Wait("failover", 20000);
    ASSERT_EQ("failover", back.name);
    EXPECT_EQ(tyx::kFailoverConnectionRecovered, back.b);
    EXPECT_EQ(tyx::kRoomStateJoined, State());
    EXPECT_EQ(0u, rec.Count("disconnect"));

    const int64_t framesAtRecovery = peer->LastFrameNumber(31);
    EXPECT_TRUE(PeerSeesOurFramesAfter(31, framesAtRecovery));
    // We hear the peer again. When it came back to the relay after us it was announced anew, and we subscribe
    // again as the application does on every audio start; otherwise our subscription carried over.
    size_t resubscribedAt = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            size_t levels = 0;
            for (const Event& e : rec.All()) {
                if (e.seq <= back.seq || e.a != 32) continue;
                if (e.name == "userAudioStart" && e.seq > resubscribedAt) {
                    EXPECT_EQ(0, engine->subscribeAudio(32));
                    resubscribedAt = e.seq;
                    levels = 0;
                }
                if (e.name == "audioLevel" && e.b > 0 && e.seq > resubscribedAt) ++levels;
            }
            return levels >= 3;
        },
        30000));
    EXPECT_EQ(0, engine->leaveRoom());
}

// The media relay stays away longer than the media connection waits: the room is lost as a media-server
// disconnect (local audio and video flags kept), and rejoins (retried as the application does, once a second)
// succeed once the relay is back.
TEST_F(EngineRoomTest, RejoinAfterTheMediaRelayWasGoneTooLong) {
    ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
    const std::string token = WebToken("relay-gone", 7);
    const uint64_t room = RoomIdOf(token);
    ASSERT_EQ(0, engine->joinRoom(token.c_str(), "room", 0, "Ann", nullptr));
    ASSERT_EQ(0, rec.Wait("join", 15000).b);
    ASSERT_EQ(0, engine->startAudio());
    ASSERT_EQ(0, Hook("/hook/restart-media/12000"));
    Event d = rec.Wait("disconnect", 30000);
    ASSERT_EQ("disconnect", d.name);
    EXPECT_EQ(300, d.b);
    EXPECT_EQ(tyx::kRoomStateIdle, State());
    EXPECT_EQ(8u, engine->localUser().status & 8u);  // kept over a media-server disconnect

    Event joined;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(0, engine->rejoinRoom());
        joined = rec.Wait("join", 20000);
        ASSERT_EQ("join", joined.name);
        EXPECT_EQ(room, joined.a);
        if (joined.b == 0) break;
        EXPECT_EQ(tyx::kRoomStateIdle, State());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(0, joined.b);
    EXPECT_EQ(tyx::kRoomStateJoined, State());
    EXPECT_EQ(0, engine->leaveRoom());
    EXPECT_EQ(0, rec.Wait("leave").b);
}
