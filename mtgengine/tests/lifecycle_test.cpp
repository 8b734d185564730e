// The meeting life cycle on the in-process collaboration engine with a scripted meeting service: the
// meeting state through create, join, rejoin, leave and close, every reply of the service, the room events,
// kick-out and disconnects.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FakeTyxEngine.h"
#include "RtLogCapture.h"
#include "ScriptedMeetingService.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtThread.h"
#include "tyx/RestClient.h"
#include "user/MtgUserManagerImpl.h"

namespace {

using mtgtest::FakeTyxEngine;
using mtgtest::ScriptedMeetingService;
using nlohmann::json;

// The meeting token used by the token joins. Its meetingKey leads the joinRoom arguments, its
// tyxUrl becomes the first option, its userType 2 shows as ut=2 in join events, and "transcoding"
// becomes option "4,1,1".
constexpr const char* kToken =
    R"({"meetingKey":"room-KEY-1","tyxUrl":"http://127.0.0.1:9","userType":2,"videoMode":"transcoding"})";

// Every event of the engine as one line of text, in order.
class Recorder : public mtg::IMtgEngineEvHandler {
public:
    // Returns a copy under the lock, because events are added on the engine thread while the test
    // thread reads them.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool waitFor(const std::string& line, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& l : m_lines)
                if (l == line) return true;
            return false;
        });
    }
    // True as soon as at least n lines are recorded. The predicate is checked again on each
    // notify, and the wait gives false once ms milliseconds pass.
    bool waitCount(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_lines.size() >= n; });
    }
    // Clears only the meeting events; the participants' list keeps growing across clears.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    void onCreateMeeting(uint64_t meetingId, int32_t result) override {
        add("create " + std::to_string(meetingId) + " " + std::to_string(result));
    }
    void onCloseMeeting(int32_t result) override { add("close " + std::to_string(result)); }
    void onJoinMeeting(uint32_t uid, mtg::MtgClientType clientType, const char* displayName, const char* userName,
                       mtg::MtgUserType userType, int32_t result) override {
        // Example line: "join uid=5 c=2 name=Ann/ann ut=2 0", with the result last.
        add("join uid=" + std::to_string(uid) + " c=" + std::to_string(clientType) + " name=" + displayName + "/" +
            userName + " ut=" + std::to_string(userType) + " " + std::to_string(result));
    }
    void onMeetingReady() override { add("ready"); }
    void onLeaveMeeting(int32_t reason) override { add("leave " + std::to_string(reason)); }
    void onDisconnect(int32_t reason) override { add("disconnect " + std::to_string(reason)); }

    // Participants' joins and leaves, kept apart from the meeting's own events.
    std::vector<std::string> people() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_people;
    }
    // Participant events go to their own list, so a meeting's many joins and leaves never shift
    // the positions the tests check in lines().
    void onUserJoin(uint32_t uid, mtg::MtgClientType, const char*, const char*, mtg::MtgUserType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_people.push_back("+" + std::to_string(uid));
    }
    void onUserLeave(uint32_t uid, mtg::MtgUserLeaveCause cause) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_people.push_back("-" + std::to_string(uid) + " " + std::to_string(cause));
    }
    // The remaining events are ignored.
    void onModifyVideoSourceName(uint32_t, const char*, const char*, const char*) override {}
    void onLocalModifyVideoSourceName(const char*, const char*, const char*) override {}
    void onLocalOpenAudioResult(mtg::MtgMediaError) override {}
    void onLocalOpenVideoResult(const char*, mtg::MtgMediaError) override {}
    void onRemoteOpenAudioResult(uint32_t, mtg::MtgMediaError) override {}
    void onRemoteOpenVideoResult(uint32_t, const char*, mtg::MtgMediaError) override {}
    void onLocalAudioStatus(mtg::MtgDeviceStatus) override {}
    void onLocalVideoStatus(const char*, mtg::MtgDeviceStatus) override {}
    void onRemoteAudioStatus(uint32_t, mtg::MtgDeviceStatus) override {}
    void onRemoteVideoStatus(uint32_t, const char*, mtg::MtgDeviceStatus, mtg::MtgOperateVideoCause) override {}
    void onFirstVideoFrame(const char*, int32_t, int32_t, mtg::MtgVideoRotation) override {}
    void onVideoSizeChanged(const char*, uint32_t, uint32_t, mtg::MtgVideoRotation) override {}
    void onAudioDeviceStateChanged(const char*, mtg::MtgAudioDeviceType, mtg::MtgAudioDeviceState) override {}
    void onVideoDeviceStateChanged(const char*, mtg::MtgVideoDeviceType, mtg::MtgVideoDeviceState) override {}
    void onRecordVolumeIndication(uint32_t) override {}
    void onPlaybackVolumeIndication(uint32_t) override {}
    void onUserFirstVideoFrame(uint32_t, const char*, int32_t, int32_t, mtg::MtgVideoRotation) override {}
    void onUserVideoSizeChanged(uint32_t, const char*, uint32_t, uint32_t, mtg::MtgVideoRotation) override {}
    void onUserAudioVolumeIndication(uint32_t, uint32_t) override {}
    void onActiveSpeaker(const uint32_t*, uint32_t) override {}
    void onNetworkQuality(uint32_t, uint32_t) override {}
    void onMessage(uint32_t, const uint8_t*, uint32_t) override {}
    void onChat(uint32_t, const char*, uint32_t, const char*, const char*, uint32_t) override {}
    void onMeetingFailover(mtg::MtgFailoverState) override {}

private:
    // Appends under the lock and wakes every waiter, so waitCount sees each new line.
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_cv.notify_all();
    }
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_people;
};

// Builds the service's join reply: the given code with msg "ok", and permissions that make the
// user host and carry the token as meetingToken. dump() gives compact JSON.
std::string JoinReply(const std::string& token, int code = 200) {
    json j{{"code", code}, {"msg", "ok"}, {"permissionsInfo", {{"isHost", 1}, {"meetingToken", token}}}};
    return j.dump();
}

class LifecycleTest : public ::testing::Test {
protected:
    // Every fixture test starts with the site key "site-key". The test without a site key builds
    // its own engine instead.
    void SetUp() override { Start("site-key"); }
    void Start(const char* siteKey) {
        // The engine takes ownership of the fake through the factory. The raw pointer stays valid
        // until TearDown resets the engine.
        fake = new FakeTyxEngine();
        engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
        ASSERT_EQ(engine->initialize(siteKey, &events), 0);
        std::string uri = service.base();
        // Points the engine's meeting service requests at the scripted service.
        ASSERT_EQ(engine->setOption(mtg::kMtgOptionServerURI, uri.data(), static_cast<uint32_t>(uri.size())), 0);
    }
    void TearDown() override { engine.reset(); }

    template <class F>
    auto OnEngine(F&& f) {
        decltype(f()) out{};
        RtRunOnThreadSyn(engine->engineThread(), [&] {
            out = f();
            return 0;
        });
        return out;
    }
    int State() {
        return OnEngine([&] { return engine->meetingState(); });
    }
    // Waits until the engine reaches `state` (replies arrive asynchronously).
    bool WaitState(int state, int ms = 10000) {
        // Polls every 5 ms until the deadline; false means the state was never seen.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (State() == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Lets replies already on their way reach the engine thread.
    void Settle() {
        // A fixed pause for replies in transit, then an empty synchronous call, so the engine
        // thread has finished its current work before the test looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        OnEngine([] { return 0; });
    }
    // Joins with the meeting token and lets the room report itself joined and ready: state 3.
    void JoinRoom(uint64_t meetingId = 123, uint32_t uid = 5) {
        // A join with a meeting token goes straight to the room without the meeting service, so
        // state 2 is reached at once.
        ASSERT_EQ(engine->joinMeeting(kToken, meetingId, uid, "Ann", "ann", nullptr), 0);
        ASSERT_EQ(State(), 2);
        // Room handle, join result 0 and ready, in that order; the join result already brings
        // state 3.
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomInfo(0x5151); });
        fake->raise([=](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(meetingId, uid, 0); });
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
        ASSERT_EQ(State(), 3);
    }

    ScriptedMeetingService service;
    Recorder events;
    FakeTyxEngine* fake = nullptr;  // owned by the engine
    std::unique_ptr<mtg::MtgEngineImpl> engine;
};

// ----- join with a meeting token -----

TEST_F(LifecycleTest, TokenJoinReachesTheMeeting) {
    ASSERT_EQ(engine->joinMeeting(kToken, 123, 5, "Ann", "ann", nullptr), 0);
    // Answered at once with the room join under way: state 2.
    EXPECT_EQ(State(), 2);
    auto options = fake->calls("setOption");
    ASSERT_EQ(options.size(), 2u);
    // The collaboration engine gets two options. The first carries the token's tyxUrl; the second
    // comes from the video mode.
    EXPECT_EQ(options[0].args, "0,18,http://127.0.0.1:9");
    EXPECT_EQ(options[1].args, "4,1,1");  // "transcoding"
    const std::string join = fake->lastArgs("joinRoom");
    // The joinRoom arguments begin with the meeting key, meeting id, uid and display name,
    // followed by a JSON object.
    EXPECT_EQ(join.rfind("room-KEY-1,123,5,Ann,{", 0), 0u) << join;
    EXPECT_TRUE(service.requests().empty());

    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomInfo(0x5151); });
    // The room info event stores its value as the conference handle.
    EXPECT_EQ(engine->conferenceHandle(), 0x5151u);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(123, 5, 0); });
    EXPECT_EQ(State(), 3);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    EXPECT_EQ(State(), 3);
    // ut=2 comes from the token's userType; the user name comes from the joinMeeting call.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"join uid=5 c=2 name=Ann/ann ut=2 0", "ready"}));
}

TEST_F(LifecycleTest, FailedRoomJoinTable) {
    // The collaboration engine refuses joinRoom: the caller gets its result, the state stays idle.
    fake->setResult("joinRoom", 17);
    // A synchronous refusal of joinRoom is the caller's result. The room is left once, and no join
    // event is raised.
    EXPECT_EQ(engine->joinMeeting(kToken, 1, 5, "Ann", "ann", nullptr), 17);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(fake->count("leaveRoom"), 1);
    EXPECT_TRUE(events.lines().empty());
    // A token that cannot be decoded: 200.
    fake->setResult("joinRoom", 0);
    EXPECT_EQ(engine->joinMeeting("{not json", 1, 5, "Ann", "ann", nullptr), 200);
    // Text that does not parse, and JSON that is an array rather than an object, both answer 200
    // and leave the state idle.
    EXPECT_EQ(engine->joinMeeting("[1]", 1, 5, "Ann", "ann", nullptr), 200);
    EXPECT_EQ(State(), 0);
    // The room reports the join failed: idle again, the room left.
    ASSERT_EQ(engine->joinMeeting(kToken, 1, 5, "Ann", "ann", nullptr), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(1, 5, 502); });
    EXPECT_EQ(State(), 0);
    // A failed room join reported later leaves the room a second time and reports the 502 in the
    // join event.
    EXPECT_EQ(fake->count("leaveRoom"), 2);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"join uid=5 c=2 name=Ann/ann ut=2 502"}));
}

TEST_F(LifecycleTest, JoinOptionClientTypeTable) {
    struct Case {
        const char* option;
        int clientType;
        bool logged;
    } cases[] = {
        {nullptr, 2, false},
        {R"({"JMOClientType":5})", 5, false},
        {R"({"JMOClientType":261})", 5, false},  // low 8 bits
        {R"({"JMOClientType":"5"})", 2, false},
        {R"({"other":1})", 2, false},
        {"not json", 2, true},
        {"[5]", 2, false},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so a logged exception belongs to this case alone.
        CRtLogCapture log(5);
        ASSERT_EQ(engine->joinMeeting(kToken, 1, 5, "Ann", "ann", c.option), 0) << (c.option ? c.option : "null");
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(1, 5, 0); });
        EXPECT_EQ(events.lines().back(), "join uid=5 c=" + std::to_string(c.clientType) + " name=Ann/ann ut=2 0")
            << (c.option ? c.option : "null");
        EXPECT_EQ(log.has("json exception = "), c.logged) << log.text();
        fake->setResult("leaveRoom", 1);  // completes at once
        ASSERT_EQ(engine->leaveMeeting(), 0);
        // Each case must end idle, or the next joinMeeting would be refused.
        ASSERT_EQ(State(), 0);
    }
}

TEST_F(LifecycleTest, GuardsTable) {
    // With no meeting, leave answers 203 and close answers 6.
    EXPECT_EQ(engine->leaveMeeting(), 203);
    EXPECT_EQ(engine->closeMeeting(), 6);  // no room was ever reported
    JoinRoom();
    // During a meeting, another join or create answers 202 and rejoin answers 6, and the state
    // stays 3.
    EXPECT_EQ(engine->joinMeeting(kToken, 9, 6, "B", "b", nullptr), 202);
    EXPECT_EQ(engine->createMeeting("t", "B", "b", nullptr), 202);
    EXPECT_EQ(engine->rejoinMeeting(), 6);
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(OnEngine([&] { return engine->meetingInfo().meetingId; }), 123u);
    // Leave: the room leave is under way (state 4); a second leave is refused.
    EXPECT_EQ(engine->leaveMeeting(), 0);
    EXPECT_EQ(State(), 4);
    // A second leave while the first is under way answers 204.
    EXPECT_EQ(engine->leaveMeeting(), 204);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(events.lines().back(), "leave 0");
    // After the meeting: close finds state 0.
    EXPECT_EQ(engine->closeMeeting(), 6);
    {
        CRtLogCapture log(5);
        // A leave-room event while idle only logs that the state is idle; it raises no event.
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
        EXPECT_TRUE(log.has("meetingstate idle"));
    }
    // Rejoin: the room is rejoined, the same room events follow.
    EXPECT_EQ(engine->rejoinMeeting(), 0);
    EXPECT_EQ(State(), 2);
    fake->setResult("rejoinRoom", 9);
    // The disconnect ends the pending rejoin, so the state is 0 before the next rejoin.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(301); });
    // The rejoin now gets the refusal code 9 from rejoinRoom and stays idle.
    EXPECT_EQ(engine->rejoinMeeting(), 9);
    EXPECT_EQ(State(), 0);
}

// Participants who left while the connection was lost: the rejoined room announces everyone present
// afresh, the user list holds exactly them, and those not back by the time the room is ready are reported
// gone, once, also across a second outage during the rejoin. A leave then empties the list and the own
// record, which the outage had kept.
TEST_F(LifecycleTest, TheRejoinListsExactlyWhoIsPresentAndReportsWhoLeftDuringTheOutage) {
    auto uids = [&] {
        // Reads the user list's uids on the engine thread, in the list's order.
        return OnEngine([&] {
            std::vector<uint32_t> out;
            for (const mtg::MtgUser* u : engine->users()->users()) out.push_back(u->uid);
            return out;
        });
    };
    // Rejoins, reports the new room and the join, announces each uid in present, and only then, if
    // asked, marks the room ready.
    auto rejoin = [&](std::vector<uint32_t> present, bool ready) {
        ASSERT_EQ(engine->rejoinMeeting(), 0);
        fake->raise([](tyx::ITyxEngineEvHandler* h) {
            h->onRoomInfo(0x5152);
            h->onJoinRoom(123, 5, 0);
        });
        for (uint32_t uid : present)
            fake->raise([uid](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(uid, "back", "{}"); });
        if (ready) fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    };
    JoinRoom();
    for (uint32_t uid : {9u, 10u, 11u, 12u})
        fake->raise([uid](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(uid, "guest", "{}"); });
    // The own uid 5 comes first, then the guests in join order.
    ASSERT_EQ(uids(), (std::vector<uint32_t>{5, 9, 10, 11, 12}));

    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(301); });
    // The disconnect empties the user list but keeps the own record, whose name is still "Ann".
    EXPECT_TRUE(uids().empty());
    EXPECT_EQ(OnEngine([&] { return engine->users()->getSelfUserInfo()->displayName; }), "Ann");
    // 12 left during the outage; the first rejoin loses its connection before the room is ready, with 9
    // and 10 seen again; 11 leaves during the second rejoin, before the room is ready.
    rejoin({9, 10}, false);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(301); });
    rejoin({9, 10, 11}, false);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserLeave(11, tyx::kUserLeaveQuit); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(uids(), (std::vector<uint32_t>{5, 9, 10}));
    const std::string quit = std::to_string(mtg::kMtgUserLeaveQuit);
    // The first 4 joins, then +9 +10 from the first rejoin, then +9 +10 +11 from the second. Then
    // comes -11 from its own leave, and -12 when the ready finds it missing: 11 entries. 11 is
    // reported gone only once.
    EXPECT_EQ(events.people(), (std::vector<std::string>{"+9", "+10", "+11", "+12", "+9", "+10", "+9", "+10", "+11",
                                                         "-11 " + quit, "-12 " + quit}));
    // A later ready (nothing was lost since) reports nobody.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onRoomReady(); });
    // Still 11 entries.
    EXPECT_EQ(events.people().size(), 11u);

    ASSERT_EQ(engine->leaveMeeting(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
    EXPECT_TRUE(uids().empty());
    // After the leave completes, the own record is cleared too: its name is empty.
    EXPECT_EQ(OnEngine([&] { return engine->users()->getSelfUserInfo()->displayName; }), "");
}

TEST(LifecycleNoSiteKeyTest, NeedsASiteKeyOrAToken) {
    auto* fake = new FakeTyxEngine();
    mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(fake));
    Recorder events;
    ASSERT_EQ(engine.initialize("", &events), 0);
    // With no site key and no token, the join answers 200 for both a null and an empty token. The
    // meeting id 4242 is still stored, as the read below shows.
    EXPECT_EQ(engine.joinMeeting(nullptr, 4242, 5, "Ann", "ann", nullptr), 200);
    EXPECT_EQ(engine.joinMeeting("", 4242, 5, "Ann", "ann", nullptr), 200);
    int64_t id = -1;
    RtRunOnThreadSyn(engine.engineThread(), [&] {
        id = static_cast<int64_t>(engine.meetingInfo().meetingId);
        return 0;
    });
    EXPECT_EQ(id, 4242);
    EXPECT_EQ(engine.createMeeting("t", "Ann", "ann", nullptr), 200);
    // A token alone is enough.
    EXPECT_EQ(engine.joinMeeting(kToken, 4242, 5, "Ann", "ann", nullptr), 0);
}

// ----- join through the meeting service -----

TEST_F(LifecycleTest, ServiceJoinSendsTheRequestAndJoinsTheRoom) {
    // The third field holds this reply until release(), so the pending state can be seen first.
    service.script("/api/v5.0/joinMeeting", {200, JoinReply(kToken), true});
    ASSERT_EQ(engine->joinMeeting(nullptr, 98765, 5, "Ann B", "ann", nullptr), 0);
    ASSERT_TRUE(service.waitRequests(1));
    // While the service request is pending, the state is 1.
    EXPECT_EQ(State(), 1);
    service.release();
    ASSERT_TRUE(WaitState(2));
    EXPECT_EQ(fake->lastArgs("joinRoom").rfind("room-KEY-1,98765,5,Ann B,{", 0), 0u);
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v5.0/joinMeeting");
    // The content type is compared exactly as sent, quotes included.
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded;charset='utf-8'");
    json body = json::parse(seen[0].body);
    EXPECT_EQ(body["meetingId"], 98765);
    EXPECT_EQ(body["siteKey"], "site-key");
    EXPECT_EQ(body["userDisplayName"], "Ann B");
    EXPECT_EQ(body["getPermissions"], 1);
    EXPECT_EQ(body["site"], 1);
    // The site token must equal MtgSiteToken computed from the request's own nonce and curTime.
    EXPECT_EQ(body["siteToken"], mtg::MtgSiteToken("Zq8q7Ar7Jn8Ru2Rh1Ri4Qp9Te3Zz5Kg6", body["nonce"].get<int32_t>(),
                                                   body["curTime"].get<uint64_t>()));
    // Members in ascending order of their keys, compact.
    EXPECT_EQ(body.dump(), seen[0].body);
    // The permissions were decoded into the configuration.
    EXPECT_EQ(OnEngine([&] { return engine->config()->findParamInt("isHost", 0); }), 1);
}

TEST_F(LifecycleTest, ServiceJoinReplyTable) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int result;
    } cases[] = {
        {"transport status", 502, JoinReply(kToken), 205},
        {"not json", 200, "<html>", 205},
        {"code 400", 200, R"({"code":400,"msg":"bad"})", 3},
        {"code 401", 200, R"({"code":401,"msg":"site"})", 100},
        {"code 500", 200, R"({"code":500,"msg":"x"})", 205},
        {"code as text", 200, R"({"code":"200","msg":"x","permissionsInfo":{}})", 205},
        {"no msg", 200, R"({"code":200,"permissionsInfo":{"meetingToken":"{}"}})", 205},
        {"no permissions", 200, R"({"code":200,"msg":"ok"})", 205},
        {"no meetingToken", 200, R"({"code":200,"msg":"ok","permissionsInfo":{"isHost":1}})", 200},
        {"token not an object", 200, JoinReply("[1,2]"), 200},
        {"permissions not an object", 200, R"({"code":200,"msg":"ok","permissionsInfo":[1]})", 200},
    };
    for (const auto& c : cases) {
        events.clear();
        service.script("/api/v5.0/joinMeeting", {c.status, c.body});
        // joinMeeting answers 0 at once; the outcome arrives later as the join event.
        ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0) << c.name;
        ASSERT_TRUE(events.waitCount(1)) << c.name;
        // ut=0 because no meeting token was decoded. After a good reply, the token's ut=2 shows
        // instead.
        EXPECT_EQ(events.lines(), (std::vector<std::string>{"join uid=5 c=2 name=Ann/ann ut=0 " +
                                                             std::to_string(c.result)}))
            << c.name;
        EXPECT_EQ(State(), 0) << c.name;
    }
    // No failed reply reached the room.
    EXPECT_EQ(fake->count("joinRoom"), 0);
    // The room refusing the join after a good reply reports its result.
    events.clear();
    fake->setResult("joinRoom", 17);
    service.script("/api/v5.0/joinMeeting", {200, JoinReply(kToken)});
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0);
    ASSERT_TRUE(events.waitCount(1));
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"join uid=5 c=2 name=Ann/ann ut=2 17"}));
    EXPECT_EQ(State(), 0);
}

TEST_F(LifecycleTest, JoinReplyAfterLeaveJoinsNothing) {
    service.script("/api/v5.0/joinMeeting", {200, JoinReply(kToken), true});
    fake->setResult("leaveRoom", 203);  // no room joined yet: the leave completes at once
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0);
    ASSERT_TRUE(service.waitRequests(1));
    // The leave happens while the join request is still unanswered. It completes at once with
    // "leave 0" and state 0.
    EXPECT_EQ(engine->leaveMeeting(), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"leave 0"}));
    service.release();
    Settle();
    // The reply released after the leave is dropped: no room join and no further event.
    EXPECT_EQ(fake->count("joinRoom"), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"leave 0"}));
}

TEST_F(LifecycleTest, OnlyTheLatestJoinReplyIsDelivered) {
    // The first join's reply is held until a second join (after a leave) has its own answer.
    service.script("/api/v5.0/joinMeeting", {200, R"({"code":401,"msg":"old"})", true});
    service.script("/api/v5.0/joinMeeting", {200, JoinReply(kToken)});
    fake->setResult("leaveRoom", 203);
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0);
    ASSERT_TRUE(service.waitRequests(1));
    ASSERT_EQ(engine->leaveMeeting(), 0);
    ASSERT_EQ(engine->joinMeeting(nullptr, 2, 5, "Ann", "ann", nullptr), 0);
    ASSERT_TRUE(WaitState(2));
    service.release();
    Settle();
    // The late 401 for the old join changes nothing: still state 2 and a single joinRoom to
    // meeting 2, with no join event.
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(fake->count("joinRoom"), 1);
    EXPECT_EQ(fake->lastArgs("joinRoom").rfind("room-KEY-1,2,", 0), 0u);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"leave 0"}));
}

TEST_F(LifecycleTest, UnansweredRequestsEndInTime) {
    // Held replies that are never released. Only the 300 ms timeout ends each request, with 205.
    service.setDefault("/api/v5.0/joinMeeting", {200, JoinReply(kToken), true});
    service.setDefault("/api/v5.0/createMeeting", {200, R"({"code":200,"msg":"","meetingId":1})", true});
    RestClient::setDefaultTimeoutMs(300);
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0);
    const bool joined = events.waitCount(1, 5000);
    ASSERT_EQ(engine->createMeeting("t", "Ann", "ann", nullptr), 0);
    const bool created = events.waitCount(2, 5000);
    // The timeout is reset before the asserts, so a failed assert cannot leave the short timeout
    // in place for later tests.
    RestClient::setDefaultTimeoutMs(0);
    ASSERT_TRUE(joined && created);
    // A join event with ut=0 and a create event with meeting id 0 each carry 205.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"join uid=5 c=2 name=Ann/ann ut=0 205", "create 0 205"}));
    EXPECT_EQ(State(), 0);
}

// ----- create -----

TEST_F(LifecycleTest, CreateReplyTable) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string event;
        uint64_t meetingId;  // in the meeting information afterwards
    } cases[] = {
        {"success", 200, R"({"code":200,"msg":"created","meetingId":77})", "create 77 0", 77},
        {"401 without id", 200, R"({"code":401,"msg":"site"})", "create 0 100", 0},
        {"400", 200, R"({"code":400,"msg":"bad","meetingId":5})", "create 0 3", 5},
        {"not json", 200, "not json", "create 0 205", 0},
        {"transport", 500, R"({"code":200,"msg":"","meetingId":9})", "create 0 205", 0},
        {"success without id", 200, R"({"code":200,"msg":"ok"})", "create 0 205", 0},
        {"negative id", 200, R"({"code":200,"msg":"ok","meetingId":-4})", "create 0 205", 0},
    };
    size_t asked = 0;
    for (const auto& c : cases) {
        events.clear();
        OnEngine([&] {
            // Resets the stored meeting id before each case, so the id checked afterwards comes
            // from this case's reply.
            const_cast<mtg::MtgMeetingInfo&>(engine->meetingInfo()).meetingId = 0;
            return 0;
        });
        // Held until the pending state is seen: a quick answer would otherwise have ended it already.
        service.script("/api/v5.0/createMeeting", {c.status, c.body, true});
        ASSERT_EQ(engine->createMeeting("Weekly", "Ann", "ann", "ignored"), 0) << c.name;
        // The service's request list keeps growing across cases, so the expected count grows with
        // them.
        ASSERT_TRUE(service.waitRequests(++asked)) << c.name;
        // While a create is pending, the state is 5.
        EXPECT_EQ(State(), 5);
        service.release();
        ASSERT_TRUE(events.waitCount(1)) << c.name;
        EXPECT_EQ(events.lines(), (std::vector<std::string>{c.event})) << c.name;
        EXPECT_EQ(State(), 0);
        EXPECT_EQ(OnEngine([&] { return engine->meetingInfo().meetingId; }), c.meetingId) << c.name;
    }
    auto seen = service.requests();
    ASSERT_FALSE(seen.empty());
    json body = json::parse(seen[0].body);
    EXPECT_EQ(body["meetingTopic"], "Weekly");
    EXPECT_EQ(body["userName"], "ann");
    EXPECT_EQ(body["userPwd"], "");
    // The create body has 16 members.
    EXPECT_EQ(body.size(), 16u);
}

// ----- close -----

TEST_F(LifecycleTest, CloseTable) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int result;
    } cases[] = {
        {"success", 200, R"({"code":200,"msg":"closed"})", 0},
        {"401", 200, R"({"code":401,"msg":"site"})", 100},
        {"400", 200, R"({"code":400,"msg":"x"})", 3},
        {"not json", 200, "gone", 205},
        {"transport", 404, R"({"code":200})", 205},
    };
    size_t asked = 0;
    for (const auto& c : cases) {
        events.clear();
        fake->clearCalls();
        // Each case starts from a fresh meeting 555, with the calls log cleared, so exactly one
        // leaveRoom is counted per case.
        JoinRoom(555);
        events.clear();
        service.script("/api/v5.0/meetingControl", {c.status, c.body, true});
        ASSERT_EQ(engine->closeMeeting(), 0) << c.name;
        // Only close requests are counted, because the host's ready-time queries also reach the
        // service.
        ASSERT_TRUE(service.waitRequestsTo("/api/v5.0/meetingControl", ++asked)) << c.name;
        // While a close is pending, the state is 6.
        EXPECT_EQ(State(), 6);
        service.release();
        ASSERT_TRUE(events.waitCount(1)) << c.name;
        EXPECT_EQ(events.lines(), (std::vector<std::string>{"close " + std::to_string(c.result)})) << c.name;
        EXPECT_EQ(State(), 0);
        EXPECT_EQ(fake->count("leaveRoom"), 1) << c.name;
        // A failed close resets the meeting's data; a successful one keeps it until the room is left.
        EXPECT_EQ(OnEngine([&] { return engine->meetingInfo().meetingId; }), c.result == 0 ? 555u : 0u) << c.name;
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
        // After the close has reported, the room's own leave adds no event.
        EXPECT_EQ(events.lines().size(), 1u);
    }
    // The close requests (a host also asks for the lock state and the sorted list when the meeting is ready).
    auto seen = service.requests();
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [](const auto& r) { return r.path != "/api/v5.0/meetingControl"; }),
               seen.end());
    // Exactly one DELETE close request per case.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/v5.0/meetingControl");
    // No conference server here: the server time is 0, and the token is computed with it.
    const std::string q = seen[0].query;
    EXPECT_NE(q.find("&curTime=0&"), std::string::npos) << q;
    EXPECT_NE(q.find("&meetingId=555&controlType=0&site=1"), std::string::npos) << q;
    const auto nonceAt = q.find("nonce=") + 6;
    // Reads the nonce out of the query, so the site token can be recomputed with it and the server
    // time 0.
    const int32_t nonce = std::stoi(q.substr(nonceAt, q.find('&', nonceAt) - nonceAt));
    EXPECT_NE(q.find("siteToken=" + mtg::MtgSiteToken("Zq8q7Ar7Jn8Ru2Rh1Ri4Qp9Te3Zz5Kg6", nonce, 0)),
              std::string::npos);
    // The query starts with the site key followed by the nonce.
    EXPECT_EQ(q.rfind("siteKey=site-key&nonce=", 0), 0u);
}

TEST_F(LifecycleTest, DisconnectTable) {
    struct Case {
        const char* name;
        bool closePending;
        int reason;
        std::vector<std::string> events;
        int state;
    } cases[] = {
        {"closed 302", false, 302, {"close 0"}, 0},
        {"closed 208", false, 208, {"close 0"}, 0},
        {"other", false, 301, {"disconnect 301"}, 0},
        {"close pending, 302", true, 302, {"close 0"}, 0},
        {"close pending, other", true, 301, {}, 6},
    };
    for (const auto& c : cases) {
        fake->clearCalls();
        JoinRoom();
        events.clear();
        if (c.closePending) {
            service.script("/api/v5.0/meetingControl", {200, R"({"code":200,"msg":""})", true});
            // The host's first-ready queries may reach the service too: wait for the close request itself.
            size_t before = 0;
            // Counts the close requests of earlier cases, because the service's list accumulates
            // them.
            for (const auto& r : service.requests()) before += r.path == "/api/v5.0/meetingControl";
            ASSERT_EQ(engine->closeMeeting(), 0);
            ASSERT_TRUE(service.waitRequestsTo("/api/v5.0/meetingControl", before + 1));
        }
        fake->raise([&](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(c.reason); });
        EXPECT_EQ(events.lines(), c.events) << c.name;
        EXPECT_EQ(State(), c.state) << c.name;
        if (c.closePending) {
            // The close reply then reports only when nothing was reported yet.
            service.release();
            Settle();
            // The released close reply reports once: after a disconnect with 302 it adds nothing,
            // and otherwise it gives the only "close 0".
            EXPECT_EQ(events.lines().size(), 1u) << c.name;
            EXPECT_EQ(events.lines().back(), "close 0") << c.name;
            EXPECT_EQ(State(), 0);
        }
        // Idle: a further disconnect only logs.
        fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onDisconnect(301); });
        EXPECT_EQ(State(), 0);
    }
}

// ----- kick-out -----

TEST_F(LifecycleTest, KickOutFromTheHostLeavesWith209) {
    JoinRoom();
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(9, "Host", "{}"); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(10, "Guest", "{}"); });
    // The servers vouch for 9 as host (role 8); 10 claims the host bit in its own roster entry, which counts
    // for nothing.
    OnEngine([&] {
        // The role lookup makes uid 9 host (role 8) and gives every other uid role 0. Setting the
        // host bit directly in 10's roster entry tests that the roster is not what counts.
        engine->control()->setRoleLookup([](uint32_t uid, uint8_t& role) {
            role = uid == 9 ? 8 : 0;
            return true;
        });
        engine->users()->getUserInfo(10)->status |= mtg::kMtgStatusHost;
        return 0;
    });
    events.clear();
    const std::string kick = R"({"msgId":1})";
    // From a participant who is neither host nor assistant: refused.
    fake->raise([&](tyx::ITyxEngineEvHandler* h) {
        // size() + 1 sends the terminating zero byte along with the JSON text.
        h->onMessage(10, reinterpret_cast<const unsigned char*>(kick.c_str()), kick.size() + 1);
    });
    // From 10 the kick is refused: still state 3 and no room leave.
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(fake->count("leaveRoom"), 0);
    // From the host: the leave starts and completes with 209.
    fake->raise([&](tyx::ITyxEngineEvHandler* h) {
        h->onMessage(9, reinterpret_cast<const unsigned char*>(kick.c_str()), kick.size() + 1);
    });
    // From the host the room leave starts at once: state 4.
    EXPECT_EQ(State(), 4);
    EXPECT_EQ(fake->count("leaveRoom"), 1);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
    // The leave completes with reason 209, after which the kicked-out flag reads false again.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"leave 209"}));
    EXPECT_FALSE(OnEngine([&] { return engine->kickedOut(); }));
    // The flag was cleared: the next meeting's leave carries 0.
    JoinRoom();
    events.clear();
    ASSERT_EQ(engine->leaveMeeting(), 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onLeaveRoom(0); });
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"leave 0"}));
}

// ----- secrets -----

TEST_F(LifecycleTest, NoSecretInTheLog) {
    // Captures at level 5 for the whole join, including the refused second join.
    CRtLogCapture log(5);
    service.script("/api/v5.0/joinMeeting", {200, JoinReply(kToken)});
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 0);
    ASSERT_TRUE(WaitState(2));
    ASSERT_EQ(engine->joinMeeting(nullptr, 1, 5, "Ann", "ann", nullptr), 202);
    Settle();
    // The meeting permission is logged masked as "***".
    EXPECT_TRUE(log.has("meetingPermission = ***")) << log.text();
    // Neither the meeting key from the token nor the key used for the site token may appear
    // anywhere in the log.
    for (const char* secret : {"room-KEY-1", "Zq8q7Ar7Jn8Ru2Rh1Ri4Qp9Te3Zz5Kg6"})
        EXPECT_FALSE(log.has(secret)) << secret << "\n" << log.text();
}

}  // namespace
