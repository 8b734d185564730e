// The engine object's room: joins with a token and through the collaboration service, leave, disconnect.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "TyxTestHandlers.h"
#include "engine/TyxEngineImpl.h"
#include "room/RoomToken.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxEngine.h"

namespace {

struct Event {
    std::string name;
    uint64_t a = 0;
    int64_t b = 0;
    unsigned uid = 0;
};

class Recorder : public tyxtest::NullEngineHandler {
public:
    void onJoinRoom(unsigned long long roomId, unsigned uid, int result) override {
        add({"join", roomId, result, uid});
    }
    void onRoomReady() override { add({"ready"}); }
    void onLeaveRoom(int reason) override { add({"leave", 0, reason}); }
    void onUserJoin(unsigned uid, const char*, const char*) override { add({"userJoin", uid}); }
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause) override { add({"userLeave", uid}); }
    void onDisconnect(int reason) override { add({"disconnect", 0, reason}); }

    // The next event of that name after the ones already taken; empty name on timeout.
    Event Wait(const std::string& name, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Event found;
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (!m_taken[i] && m_events[i].name == name) {
                    m_taken[i] = true;
                    found = m_events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
private:
    void add(Event e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
        m_taken.push_back(false);
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::vector<bool> m_taken;
};

class EngineRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("tyx-room-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        ASSERT_TRUE(server.Start()) << server.Error();
        engine = new tyx::CTyxEngineImpl();
        ASSERT_EQ(0, engine->initialize("site-key", &rec));
    }
    void TearDown() override {
        destroyTyxEngine(engine);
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
