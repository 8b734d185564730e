// The control object's meeting-service requests on the in-process collaboration engine with a scripted
// meeting service: the lock's replies, the host password and the join again with a host key, and who asks
// for the lock state and the sorted list when the meeting is ready.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "ScriptedMeetingService.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "user/MtgUserManagerImpl.h"

namespace {

using mtgtest::FakeTyxEngine;
using mtgtest::ScriptedMeetingService;

constexpr const char* kAssistantToken =
    R"({"meetingKey":"room-KEY-1","tyxUrl":"http://127.0.0.1:9","userType":2})";
constexpr const char* kOrdinaryToken =
    R"({"meetingKey":"room-KEY-1","tyxUrl":"http://127.0.0.1:9","userType":0})";

class ClassroomServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = new FakeTyxEngine();
        engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
        ASSERT_EQ(engine->initialize("site-key", &events), 0);
        std::string uri = service.base();
        ASSERT_EQ(engine->setOption(mtg::kMtgOptionServerURI, uri.data(), static_cast<uint32_t>(uri.size())), 0);
        engine->control()->setMtgControlHandler(&events);
    }
    void TearDown() override { engine.reset(); }

    int State() {
        int state = 0;
        RtRunOnThreadSyn(engine->engineThread(), [&] {
            state = engine->meetingState();
            return 0;
        });
        return state;
    }
    void JoinRoom(const char* token) {
        ASSERT_EQ(engine->joinMeeting(token, 123, 5, "Ann", "ann", nullptr), 0);
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomInfo(0x5151); });
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
        ASSERT_EQ(State(), 3);
    }
    bool WaitLine(const std::string& line, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 10) {
            for (const auto& l : events.lines())
                if (l == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The right host password: the service hands a host key, the engine leaves (state 7) and, once the room
    // is left, joins it again with that key.
    void TakeTheHostKey() {
        service.script("/api/v5.0/checkHostPwd",
                       {200, R"({"code":200,"msg":"ok","meetingToken":{"meetingKey":"room-HOST-2",
                           "tyxUrl":"http://127.0.0.1:9","isHost":1,"userType":0,"uid":5}})"});
        ASSERT_EQ(engine->control()->checkHostPwd("right"), 0);
        ASSERT_TRUE(WaitLine("checkHostPwdResult 0"));
        for (int i = 0; i < 500 && State() != 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(State(), 7);
        const int joins = fake->count("joinRoom");
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
        for (int i = 0; i < 500 && fake->count("joinRoom") == joins; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fake->count("joinRoom"), joins + 1);
    }
    int Count(const std::string& prefix) {
        int n = 0;
        for (const auto& l : events.lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<mtgtest::SeenRequest> Requests(const std::string& path) {
        std::vector<mtgtest::SeenRequest> out;
        for (const auto& r : service.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    ScriptedMeetingService service;
    mtgtest::MtgEventRecorder events;
    FakeTyxEngine* fake = nullptr;  // owned by the engine
    std::unique_ptr<mtg::MtgEngineImpl> engine;
};

}  // namespace

// The service's answer to a lock or an unlock, as the event reports it.
TEST_F(ClassroomServiceTest, LockReplies) {
    JoinRoom(kAssistantToken);
    struct Row {
        int status;
        const char* body;
        int result;
    } rows[] = {
        {200, R"({"code":200,"msg":"ok"})", 0}, {200, R"({"code":400,"msg":"x"})", 3},
        {200, R"({"code":401,"msg":"x"})", 100}, {200, R"({"code":403,"msg":"x"})", 205},
        {200, "not json", 205},                   {500, R"({"code":200})", 205},
    };
    for (bool lock : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(lock ? "lock " : "unlock ") + row.body);
            events.clear();
            service.script("/api/v5.0/lockMeeting", {row.status, row.body});
            auto* control = engine->control();
            ASSERT_EQ(lock ? control->lockMeeting() : control->unlockMeeting(), 0);
            EXPECT_TRUE(WaitLine(std::string(lock ? "lockMeeting " : "unlockMeeting ") + std::to_string(row.result)));
        }
    }
    auto sent = Requests("/api/v5.0/lockMeeting");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].body.find("&lock=1&uid=5&"), std::string::npos) << sent[0].body;
}

// A wrong host password changes nothing; the right one brings a host key: the engine leaves the room and
// joins it again with that key, without telling the application that it left.
TEST_F(ClassroomServiceTest, TheHostPasswordJoinsAgainWithTheHostKey) {
    JoinRoom(kOrdinaryToken);
    EXPECT_EQ(engine->control()->checkHostPwd(nullptr), 3);
    service.script("/api/v5.0/checkHostPwd", {200, R"({"code":403,"msg":"wrong host password"})"});
    ASSERT_EQ(engine->control()->checkHostPwd("wrong pw"), 0);
    ASSERT_TRUE(WaitLine("checkHostPwdResult 205"));
    EXPECT_EQ(fake->count("leaveRoom"), 0);
    auto sent = Requests("/api/v5.0/checkHostPwd");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].query.find("hostPwd=wrong+pw"), std::string::npos) << sent[0].query;
    EXPECT_NE(sent[0].query.find("&uid=5"), std::string::npos) << sent[0].query;

    service.script("/api/v5.0/checkHostPwd",
                   {200, R"({"code":200,"msg":"ok","meetingToken":{"meetingKey":"room-HOST-2",
                       "tyxUrl":"http://127.0.0.1:9","isHost":1,"userType":0,"uid":5}})"});
    ASSERT_EQ(engine->control()->checkHostPwd("right"), 0);
    ASSERT_TRUE(WaitLine("checkHostPwdResult 0"));
    for (int i = 0; i < 500 && fake->count("leaveRoom") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fake->count("leaveRoom"), 1);
    EXPECT_EQ(State(), 7);
    const int joins = fake->count("joinRoom");
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
    for (int i = 0; i < 500 && fake->count("joinRoom") == joins; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(fake->count("joinRoom"), joins + 1);
    EXPECT_EQ(fake->lastArgs("joinRoom").rfind("room-HOST-2,123,5,Ann,", 0), 0u) << fake->lastArgs("joinRoom");
    EXPECT_EQ(State(), 2);
    for (const auto& l : events.lines()) EXPECT_NE(l.rfind("leaveMeeting", 0), 0u) << l;
}

// To the application the join with the host key is the same meeting: no second join, ready or join of a
// participant it already lists. One who went while the engine was away is reported gone, one who came is
// reported joined, and the fields only the first join brought stay in the configuration.
TEST_F(ClassroomServiceTest, TheJoinWithTheHostKeyIsTheSameMeetingToTheApplication) {
    JoinRoom(R"({"meetingKey":"room-KEY-1","tyxUrl":"http://127.0.0.1:9","userType":0,"isHost":0,)"
             R"("meetingTopic":"Maths","meetingPwd":"m-pw","hostDisplayName":"Hanna"})");
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(9, "Hanna", R"({"userName":"hanna"})"); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(10, "Bob", R"({"userName":"bob"})"); });

    ASSERT_NO_FATAL_FAILURE(TakeTheHostKey());
    // The new conference: 9 is still there, 10 went meanwhile, 12 came.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomInfo(0x5252); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(9, "Hanna", R"({"userName":"hanna"})"); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(12, "Cleo", R"({"userName":"cleo"})"); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    ASSERT_EQ(State(), 3);

    auto count = [&](const std::string& prefix) { return Count(prefix); };
    EXPECT_EQ(count("joinMeeting "), 1);
    EXPECT_EQ(count("meetingReady"), 1);
    EXPECT_EQ(count("leaveMeeting"), 0);
    EXPECT_EQ(count("userJoin 9,"), 1);
    EXPECT_EQ(count("userJoin 12,"), 1);
    EXPECT_EQ(count("userLeave 10,"), 1);
    EXPECT_EQ(count("userLeave 9,"), 0);
    RtRunOnThreadSyn(engine->engineThread(), [&] {
        EXPECT_NE(engine->users()->getUserInfo(9), nullptr);
        EXPECT_EQ(engine->users()->getUserInfo(10), nullptr);
        EXPECT_NE(engine->users()->getUserInfo(12), nullptr);
        return 0;
    });

    // The new token's values win; what only the first join brought stays.
    auto param = [&](const char* key) {
        std::string value = "(none)";
        RtRunOnThreadSyn(engine->engineThread(), [&] {
            engine->config()->findParamString(key, value);
            return 0;
        });
        return value;
    };
    EXPECT_EQ(param("meetingKey"), "room-HOST-2");
    EXPECT_EQ(param("isHost"), "1");
    EXPECT_EQ(param("meetingTopic"), "Maths");
    EXPECT_EQ(param("meetingPwd"), "m-pw");
    EXPECT_EQ(param("hostDisplayName"), "Hanna");

    // A later lost connection is the application's business again: its rejoin is reported as before.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(300); });
    ASSERT_EQ(engine->rejoinMeeting(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    EXPECT_EQ(count("joinMeeting "), 2);
    EXPECT_EQ(count("meetingReady"), 2);
}

// A join with the host key that fails is reported as any failed join (the application answers it with a
// rejoin), and that rejoin's join and ready are reported too; a lost connection during it likewise.
TEST_F(ClassroomServiceTest, AFailedJoinWithTheHostKeyIsReported) {
    JoinRoom(kOrdinaryToken);
    ASSERT_NO_FATAL_FAILURE(TakeTheHostKey());
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 207); });
    EXPECT_EQ(Count("joinMeeting 5,2,Ann,ann,0,207"), 1) << ::testing::PrintToString(events.lines());
    EXPECT_EQ(State(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    EXPECT_EQ(Count("joinMeeting 5,2,Ann,ann,0,0"), 2);
    EXPECT_EQ(Count("meetingReady"), 2);

    events.clear();
    ASSERT_NO_FATAL_FAILURE(TakeTheHostKey());
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(300); });
    EXPECT_EQ(Count("disconnect 300"), 1);
    ASSERT_EQ(engine->rejoinMeeting(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    EXPECT_EQ(Count("joinMeeting "), 1);
    EXPECT_EQ(Count("meetingReady"), 1);
}

// A leave the application asks for after the room was left for the host role but before the join with the
// host key: the join is called off and the leave reported, not answered with "not in a meeting".
TEST_F(ClassroomServiceTest, ALeaveBeforeTheJoinWithTheHostKeyCallsItOff) {
    JoinRoom(kOrdinaryToken);
    service.script("/api/v5.0/checkHostPwd",
                   {200, R"({"code":200,"msg":"ok","meetingToken":{"meetingKey":"room-HOST-2",
                       "tyxUrl":"http://127.0.0.1:9","isHost":1,"userType":0,"uid":5}})"});
    ASSERT_EQ(engine->control()->checkHostPwd("right"), 0);
    for (int i = 0; i < 500 && State() != 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(State(), 7);
    const int joins = fake->count("joinRoom");
    int left = -1;
    // Both on the engine thread in one go: the join again is only queued when the leave comes.
    fake->raise([&](tyx::ITyxEngineEvHandler* h) {
        h->onLeaveRoom(0);
        left = engine->leaveMeeting();
    });
    EXPECT_EQ(left, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fake->count("joinRoom"), joins);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Count("leaveMeeting 0"), 1);
}

// At the first ready the host or an assistant asks the service for the lock state and the sorted list; an
// ordinary participant does not.
TEST_F(ClassroomServiceTest, OnlyTheHostOrAnAssistantAsksAtFirstReady) {
    service.setDefault("/api/v5.0/getMeetingInfo", {200, R"({"code":200,"msg":"ok","meetingInfo":[{"isLock":1}]})"});
    service.setDefault("/api/v5.0/getSortedUserList", {200, R"({"code":404,"msg":"none"})"});
    JoinRoom(kOrdinaryToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Requests("/api/v5.0/getMeetingInfo").empty());
    EXPECT_TRUE(Requests("/api/v5.0/getSortedUserList").empty());
    ASSERT_EQ(engine->leaveMeeting(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });

    JoinRoom(kAssistantToken);
    // Each request runs on its own task thread: either may reach the service first.
    for (int i = 0; i < 1500 && (Requests("/api/v5.0/getSortedUserList").empty() ||
                                 Requests("/api/v5.0/getMeetingInfo").empty());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Requests("/api/v5.0/getMeetingInfo").size(), 1u);
    EXPECT_EQ(Requests("/api/v5.0/getSortedUserList").size(), 1u);
}
