// The meeting service's requests in-process: signatures and times, parameters, the meeting token, the host
// password, the lock and the sorted list, on a store in a fresh folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "RtLogCapture.h"
#include "meeting/MeetingService.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtUtil.h"

namespace devserver {
namespace {

using json = nlohmann::json;

constexpr const char* kSecret = "0123456789abcdef0123456789ABCDEF";
constexpr int64_t kNow = 1800000000;

std::string TempFolder() {
    char tmpl[] = "/tmp/meeting-service-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

class MeetingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = TempFolder();
        ASSERT_FALSE(m_folder.empty());
        m_store = std::make_shared<CMeetingStore>(m_folder + "/data");
        m_rooms = std::make_shared<CRoomBook>();
        m_service = std::make_unique<CMeetingService>(m_store, m_rooms, nullptr, kSecret);
        m_service->SetClock([this] { return m_now; });
        m_targets.sessionPort = 4000;
        m_targets.httpPort = 4001;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // A nonce of its own for every request: the service takes a signature once.
    static int64_t FreshNonce() {
        static int64_t next = 1000;
        return ++next;
    }
    // The four signing members with a valid token for curTime.
    static json Signed(uint64_t curTime = kNow, int64_t nonce = -1) {
        if (nonce < 0) nonce = FreshNonce();
        return json{{"siteKey", "site-key"},
                    {"nonce", nonce},
                    {"curTime", curTime},
                    {"siteToken", MeetingSiteToken(kSecret, nonce, curTime)},
                    {"site", 1}};
    }
    // The same as a query or form text ("siteKey=...&nonce=...&curTime=...&siteToken=..." then `rest`).
    static std::string SignedQuery(const std::string& rest, uint64_t curTime = kNow, int64_t nonce = -1) {
        if (nonce < 0) nonce = FreshNonce();
        return "siteKey=site-key&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(curTime) +
               "&siteToken=" + MeetingSiteToken(kSecret, nonce, curTime) + "&" + rest + "&site=1";
    }

    json Call(const std::string& method, const std::string& name, const std::string& query,
              const std::string& body = std::string(), const std::string& peer = "127.0.0.1") {
        const HttpReply r = m_service->Handle(MeetingRequest{method, name, query, body, peer}, m_targets);
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        json j = json::parse(r.body, nullptr, false);
        EXPECT_TRUE(j.is_object()) << r.body;
        return j;
    }
    json Post(const std::string& name, const json& body) { return Call("POST", name, "", body.dump()); }

    // A meeting created by "host" with the given options; its id and host password.
    uint64_t Create(json extra = json::object(), std::string* hostPwd = nullptr) {
        json body = Signed();
        body.update(json{{"userName", "host"}, {"userDisplayName", "Host"}, {"userPwd", ""},
                         {"meetingTopic", "Weekly"}, {"meetingPwd", ""}, {"hostPwd", ""}, {"meetingType", 0},
                         {"meetingPrivacy", 0}, {"meetingStartTime", 0}, {"advanceTime", 0},
                         {"meetingDuration", 60}});
        body.update(extra);
        const json r = Post("createMeeting", body);
        EXPECT_EQ(r.value("code", 0), 200) << r.dump();
        if (hostPwd) *hostPwd = r.value("hostPwd", "");
        return r.value("meetingId", uint64_t{0});
    }
    json Join(uint64_t id, const std::string& user, const std::string& pwd = "") {
        json body = Signed();
        body.update(json{{"meetingId", id}, {"userDisplayName", user + " shown"}, {"userName", user},
                         {"meetingPwd", pwd}, {"getPermissions", 1}});
        return Post("joinMeeting", body);
    }
    // The meeting token a successful join gives, with its room key's room token decoded under "room".
    json Token(const json& reply) {
        json token = reply["permissionsInfo"]["meetingToken"];
        token["room"] = json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
        return token;
    }
    // The proof of identity a participant adds to its requests: its uid and the room key of its token.
    static std::string Proof(const json& token) {
        const json room = token.contains("room")
                              ? token["room"]
                              : json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
        return "&uid=" + std::to_string(token["uid"].get<uint64_t>()) +
               "&roomKey=" + MeetingFormEncode(room["roomKey"].get<std::string>());
    }

    std::string m_folder;
    int64_t m_now = kNow;
    std::shared_ptr<CMeetingStore> m_store;
    std::shared_ptr<CRoomBook> m_rooms;
    std::unique_ptr<CMeetingService> m_service;
    JoinTargets m_targets;
};

TEST_F(MeetingServiceTest, JoinGivesATokenWithTheServiceUidAndTheRoleInTheRoomKey) {
    const uint64_t id = Create(json{{"audioNumber", 4}, {"videoNumber", 9}, {"userTypes", {{"ann", 2}, {"live", 3}}}});
    ASSERT_NE(id, 0u);

    const json host = Join(id, "host");
    ASSERT_EQ(host.value("code", 0), 200) << host.dump();
    const json ht = Token(host);
    EXPECT_EQ(ht["tyxUrl"], "http://127.0.0.1:4001");
    EXPECT_EQ(ht["isHost"], 1);  // numbers, never JSON booleans: the meeting core's token reader skips those
    EXPECT_EQ(ht["userType"], 0);
    EXPECT_EQ(ht["audioNumber"], 4);
    EXPECT_EQ(ht["videoNumber"], 9);
    // The camera size asked of the participants: without it the client sends 1920x1080.
    EXPECT_EQ(ht["clarity"], "1280*720");
    EXPECT_EQ(ht["room"]["serverIp"], "127.0.0.1:4000");
    EXPECT_EQ(host["permissionsInfo"]["meetingId"], id);
    EXPECT_TRUE(host["permissionsInfo"].contains("hostPwd"));

    const json ann = Join(id, "ann");
    ASSERT_EQ(ann.value("code", 0), 200);
    const json at = Token(ann);
    EXPECT_EQ(at["isHost"], 0);
    EXPECT_EQ(at["userType"], 2);
    EXPECT_FALSE(ann["permissionsInfo"].contains("hostPwd")) << "the host password goes to the host only";

    // Both in one room, each with a user id of the service and a key that vouches for its role.
    const uint64_t room = ht["room"]["roomId"];
    EXPECT_EQ(at["room"]["roomId"], room);
    const uint64_t hostUid = ht["room"]["userId"], annUid = at["room"]["userId"];
    EXPECT_NE(hostUid, annUid);
    EXPECT_EQ(ht["uid"], hostUid);
    std::string why;
    uint8_t role = 99;
    EXPECT_EQ(m_rooms->CheckJoin(room, hostUid, ht["room"]["roomKey"], why, role), CRoomBook::JoinCheck::Ok) << why;
    EXPECT_EQ(role, 8);
    EXPECT_EQ(m_rooms->CheckJoin(room, annUid, at["room"]["roomKey"], why, role), CRoomBook::JoinCheck::Ok) << why;
    EXPECT_EQ(role, 2);
    EXPECT_EQ(m_rooms->CheckJoin(room, annUid, ht["room"]["roomKey"], why, role), CRoomBook::JoinCheck::Refused);

    const json live = Join(id, "live");
    EXPECT_EQ(Token(live)["userType"], 3);
}

// The host password makes a participant host: its stored role takes the host bit and it gets a meeting token
// whose room key vouches for it. Nobody becomes host without the password; the lock and the sorted list are
// the host's and the assistants' only.
TEST_F(MeetingServiceTest, MeetingOptionsAreCheckedStoredAndGivenInTheToken) {
    const uint64_t id = Create(json{{"handsUp", true}, {"desktopSharing", 1}, {"showMeetingInfo", 0},
                                    {"syncMode", "0,1"}, {"industryVersion", 1}, {"wbNumber", 20}});
    ASSERT_NE(id, 0u);
    // Another service object on the same folder: the options come from the store.
    m_service = std::make_unique<CMeetingService>(m_store, m_rooms, nullptr, kSecret);
    m_service->SetClock([this] { return m_now; });
    const json t = Token(Join(id, "ann"));
    EXPECT_EQ(t["option"], (json{{"handsUp", 1}, {"desktopSharing", 1}, {"showMeetingInfo", 0}, {"syncMode", "0,1"},
                                 {"industryVersion", 1}, {"wbNumber", 20}}));
    EXPECT_FALSE(Token(Join(Create(), "bob")).contains("option")) << "no options, no option object";

    const json bad[] = {{{"handsUp", 2}}, {{"mcChat", "1"}}, {{"syncMode", "0,2"}}, {{"syncMode", 1}},
                        {{"industryVersion", 256}}, {{"wbNumber", -1}}, {{"reqHost", 1.5}}};
    for (const json& b : bad) {
        json body = Signed();
        body.update(json{{"userName", "host"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}});
        body.update(b);
        EXPECT_EQ(Post("createMeeting", body).value("code", 0), 400) << b.dump();
    }

    MeetingRecord ready;
    std::string error;
    ASSERT_TRUE(m_service->CreateReadyMeeting("Ready", ready, error, {"handsUp=1", "syncMode=1,0"})) << error;
    EXPECT_EQ(json::parse(ready.options), (json{{"handsUp", 1}, {"syncMode", "1,0"}}));
    // The next start of the service asks again: the same meeting, with the password it printed before; other
    // options or another topic make a meeting of their own.
    MeetingRecord again;
    ASSERT_TRUE(m_service->CreateReadyMeeting("Ready", again, error, {"handsUp=1", "syncMode=1,0"})) << error;
    EXPECT_EQ(again.id, ready.id);
    EXPECT_EQ(again.hostPwd, ready.hostPwd);
    EXPECT_EQ(m_service->ReadyMeetingId(), ready.id);
    ASSERT_TRUE(m_service->CreateReadyMeeting("Ready", again, error, {"handsUp=1"})) << error;
    EXPECT_NE(again.id, ready.id);
    ASSERT_TRUE(m_service->CreateReadyMeeting("Ready 2", again, error, {"handsUp=1", "syncMode=1,0"})) << error;
    EXPECT_NE(again.id, ready.id);
    // The recording and tile-order switches the meeting window reads.
    ASSERT_TRUE(m_service->CreateReadyMeeting("Rec", ready, error,
                                              {"serverRecord=1", "layoutTrim=0", "sortAudioPriority=1"})) << error;
    EXPECT_EQ(json::parse(ready.options), (json{{"serverRecord", 1}, {"layoutTrim", 0}, {"sortAudioPriority", 1}}));
    EXPECT_FALSE(m_service->CreateReadyMeeting("Rec", ready, error, {"serverRecord=2"}));
    EXPECT_FALSE(m_service->CreateReadyMeeting("Ready", ready, error, {"handsUp=yes"}));
    EXPECT_FALSE(m_service->CreateReadyMeeting("Ready", ready, error, {"colour=1"}));
    EXPECT_FALSE(m_service->CreateReadyMeeting("Ready", ready, error, {"handsUp"}));
}

TEST_F(MeetingServiceTest, TheHostPasswordGivesAParticipantAHostKey) {
    std::string pwd;
    const uint64_t id = Create(json{{"userTypes", {{"asa", 2}}}}, &pwd);
    const std::string mid = "meetingId=" + std::to_string(id);
    const json ann = Token(Join(id, "ann"));
    const json asa = Token(Join(id, "asa"));
    const std::string lock = mid + "&lock=1" + Proof(ann);
    EXPECT_EQ(Call("POST", "lockMeeting", "", SignedQuery(lock))["code"], 403);
    EXPECT_EQ(Call("POST", "setSortedUserList", "", SignedQuery(mid + "&list=%5B%5D" + Proof(ann)))["code"], 403);
    EXPECT_EQ(Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=0" + Proof(asa)))["code"], 200);

    // A wrong password, and the right one without a uid: no token.
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=wrong" + Proof(ann)))["code"], 403);
    json plain = Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd));
    EXPECT_EQ(plain["code"], 200);
    EXPECT_FALSE(plain.contains("meetingToken"));
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + "&uid=12345"))["code"], 403);

    // The uid alone, or with another participant's key, proves nothing.
    const std::string annUid = std::to_string(ann["uid"].get<uint64_t>());
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + "&uid=" + annUid))["code"], 403);
    EXPECT_EQ(Call("GET", "checkHostPwd",
                   SignedQuery(mid + "&hostPwd=" + pwd + "&uid=" + annUid + "&roomKey=" +
                               MeetingFormEncode(asa["room"]["roomKey"].get<std::string>())))["code"],
              403);

    json reply = Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + Proof(ann)));
    ASSERT_EQ(reply["code"], 200) << reply.dump();
    ASSERT_TRUE(reply.contains("meetingToken"));
    json token = reply["meetingToken"];
    EXPECT_EQ(token["isHost"], 1);
    EXPECT_EQ(token["uid"], ann["uid"]);
    const json room = json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
    std::string why;
    uint8_t role = 0;
    EXPECT_EQ(m_rooms->CheckJoin(room["roomId"], room["userId"], room["roomKey"], why, role),
              CRoomBook::JoinCheck::Ok)
        << why;
    EXPECT_EQ(role, 8);
    // From now on it is the host to the service as well.
    EXPECT_EQ(Call("POST", "lockMeeting", "", SignedQuery(lock))["code"], 200);
    EXPECT_TRUE(Call("GET", "getMeetingInfo", SignedQuery(mid + Proof(ann)))["meetingInfo"][0].contains("hostPwd"));
    EXPECT_FALSE(Call("GET", "getMeetingInfo", SignedQuery(mid + "&uid=" + annUid))["meetingInfo"][0].contains("hostPwd"))
        << "a uid without its key";
}

// A takeover by the host password leaves one host: every earlier host loses the claim in the store (its user
// type stays), in its keys already given (the room book limits them, and is asked to stamp its live sessions
// anew) and at its later joins; taking the role back lifts the limit of the one who takes it.
TEST_F(MeetingServiceTest, TheHostPasswordTakesTheRoleFromEveryEarlierHost) {
    std::string pwd;
    const uint64_t id = Create(json{{"userTypes", {{"host", 2}, {"liv", 3}}}}, &pwd);
    const std::string mid = "meetingId=" + std::to_string(id);
    std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> limited;  // room, uid, limit
    m_rooms->SetRoleLimiter([&limited](uint64_t conf, uint64_t uid, uint8_t limit) {
        limited.emplace_back(conf, uid, limit);
        return true;
    });
    struct Who {
        const char* name;
        json token;
        // The role its key vouched for, what the service stores after ann's takeover, and what the key it
        // was given before vouches for then.
        uint8_t before, after, oldKey;
    };
    // The creator joined from two devices (both host, and assistant by its user type), a live user, and ann.
    std::vector<Who> people = {
        {"host", {}, 8 | 2, 2, 2}, {"host", {}, 8 | 2, 2, 2}, {"liv", {}, 3, 3, 3}, {"ann", {}, 0, 8, 0}};
    for (Who& w : people) w.token = Token(Join(id, w.name));
    auto uidOf = [](const Who& w) { return w.token["uid"].get<uint64_t>(); };
    auto keyRole = [this](const json& token) {
        std::string why;
        uint8_t role = 99;
        const auto check = m_rooms->CheckJoin(token["room"]["roomId"], token["room"]["userId"],
                                              token["room"]["roomKey"], why, role);
        EXPECT_EQ(check, CRoomBook::JoinCheck::Ok) << why;
        return static_cast<int>(role);
    };
    auto mayLock = [&](const Who& w) {
        return Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=0" + Proof(w.token)))["code"] == 200;
    };
    auto seesHostPwd = [&](const Who& w) {
        return Call("GET", "getMeetingInfo", SignedQuery(mid + Proof(w.token)))["meetingInfo"][0].contains("hostPwd");
    };
    for (const Who& w : people) ASSERT_EQ(keyRole(w.token), w.before) << w.name;

    json reply = Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + Proof(people[3].token)));
    ASSERT_EQ(reply["code"], 200) << reply.dump();
    const uint64_t room = people[0].token["room"]["roomId"];
    for (const Who& w : people) {
        SCOPED_TRACE(std::string(w.name) + " " + std::to_string(uidOf(w)));
        MeetingParticipant stored;
        std::string error;
        ASSERT_EQ(m_store->FindParticipant(id, uidOf(w), stored, error), CMeetingStore::Result::Ok) << error;
        EXPECT_EQ(stored.role, w.after);
        const bool host = (w.after & 8) != 0;
        EXPECT_EQ(mayLock(w), host || (w.after & 7) == 2);
        EXPECT_EQ(seesHostPwd(w), host);
        EXPECT_EQ(keyRole(w.token), w.oldKey);
        const bool wasLimited = std::find(limited.begin(), limited.end(),
                                          std::make_tuple(room, uidOf(w), uint8_t(w.after))) != limited.end();
        EXPECT_EQ(wasLimited, (w.before & 8) != 0 && !host) << "the session server is asked for earlier hosts only";
    }
    EXPECT_EQ(limited.size(), 2u);
    const json annHost = reply["meetingToken"];
    EXPECT_EQ(annHost["isHost"], 1);
    EXPECT_EQ(keyRole(json{{"room", json::parse(RtBase64Decode(annHost["meetingKey"].get<std::string>()))}}), 8);
    // The creator's later join is no host join any more; its user type stays.
    const json later = Token(Join(id, "host"));
    EXPECT_EQ(later["isHost"], 0);
    EXPECT_EQ(later["userType"], 2);
    EXPECT_EQ(keyRole(later), 2);
    EXPECT_FALSE(Join(id, "host")["permissionsInfo"].contains("hostPwd"));

    // The creator's first device takes the role back: its old host key vouches for host again, ann's does not.
    limited.clear();
    reply = Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + Proof(people[0].token)));
    ASSERT_EQ(reply["code"], 200) << reply.dump();
    EXPECT_EQ(keyRole(people[0].token), 8 | 2);
    EXPECT_EQ(keyRole(json{{"room", json::parse(RtBase64Decode(annHost["meetingKey"].get<std::string>()))}}), 0);
    EXPECT_EQ(keyRole(people[1].token), 2);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(std::get<1>(limited[0]), uidOf(people[3]));

    // A close starts the next conference with the creator as host again.
    EXPECT_EQ(Call("DELETE", "meetingControl", SignedQuery(mid + "&controlType=0"))["code"], 403) << "no proof";
    EXPECT_EQ(Call("DELETE", "meetingControl", SignedQuery(mid + "&controlType=0" + Proof(people[3].token)))["code"], 403)
        << "ann is host no more";
    ASSERT_EQ(Call("DELETE", "meetingControl", SignedQuery(mid + "&controlType=0" + Proof(people[0].token)))["code"], 200);
    const json next = Token(Join(id, "host"));
    EXPECT_EQ(next["isHost"], 1);
    EXPECT_EQ(keyRole(next), 8 | 2);
}

TEST_F(MeetingServiceTest, EveryRequestIsRefusedWithAForgedSignatureOrAStaleTime) {
    const uint64_t id = Create();
    const std::string mid = "meetingId=" + std::to_string(id);
    struct Case {
        const char* method;
        const char* name;
        std::string params;  // query or form; empty for the JSON requests
        bool serverTime;
    };
    const Case cases[] = {
        {"POST", "createMeeting", "", false},
        {"POST", "joinMeeting", "", false},
        {"DELETE", "meetingControl", mid + "&controlType=0", true},
        {"GET", "checkHostPwd", mid + "&hostPwd=x", true},
        {"POST", "lockMeeting", mid + "&lock=1&uid=10000001", false},
        {"GET", "getMeetingInfo", mid, true},
        {"GET", "getSortedUserList", mid, true},
        {"POST", "setSortedUserList", mid + "&list=%5B%5D&uid=10000001", false},
    };
    auto request = [&](const Case& c, uint64_t curTime, bool forge) {
        if (c.params.empty()) {
            json body = Signed(curTime);
            if (forge) body["siteToken"] = MeetingSiteToken("another secret of thirty-two byte", 12345, curTime);
            body.update(json{{"userName", "host"}, {"userDisplayName", "H"}, {"meetingTopic", "t"},
                             {"meetingId", id}});
            return Call(c.method, c.name, "", body.dump());
        }
        std::string text = SignedQuery(c.params, curTime);
        if (forge) text.replace(text.find("siteToken=") + 10, 32, MeetingSiteToken("x", 777, curTime));
        return std::string(c.method) == "POST" ? Call(c.method, c.name, "", text) : Call(c.method, c.name, text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request(c, kNow, true)["code"], 401);
        EXPECT_EQ(request(c, kNow - kMaxClockSkew - 1, false)["code"], 401);
        EXPECT_EQ(request(c, kNow + kMaxClockSkew + 1, false)["code"], 401);
        // 0 is what a client sends before it has the conference server's time: only where that time is asked.
        const json zero = request(c, 0, false);
        if (c.serverTime) {
            EXPECT_NE(zero["code"], 401) << zero.dump();
        } else {
            EXPECT_EQ(zero["code"], 401);
        }
    }
    // Within the allowed skew the signature is all that counts.
    m_now = kNow + kMaxClockSkew;
    EXPECT_EQ(Call("GET", "getMeetingInfo", SignedQuery(mid, kNow))["code"], 200);
}

TEST_F(MeetingServiceTest, MalformedRequestsGet400) {
    const uint64_t id = Create();
    const std::string mid = "meetingId=" + std::to_string(id);
    const std::string longText(kMaxMeetingText + 1, 'a');
    // JSON requests: the body and each member's type and bounds.
    struct JsonCase {
        const char* name;
        json patch;
    };
    const JsonCase jsonCases[] = {
        {"createMeeting", json{{"userName", ""}, {"meetingTopic", "t"}, {"userDisplayName", "d"}}},
        {"createMeeting", json{{"userName", longText}, {"meetingTopic", "t"}, {"userDisplayName", "d"}}},
        {"createMeeting", json{{"userName", "h"}, {"meetingTopic", 5}, {"userDisplayName", "d"}}},
        {"createMeeting", json{{"userName", "h\n"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}}},
        {"createMeeting", json{{"userName", "h"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}, {"meetingType", 256}}},
        {"createMeeting", json{{"userName", "h"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}, {"videoNumber", -1}}},
        {"createMeeting", json{{"userName", "h"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}, {"userTypes", {{"x", 9}}}}},
        {"createMeeting", json{{"userName", "h"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}, {"userTypes", json::array()}}},
        {"joinMeeting", json{{"meetingId", "123"}, {"userName", "u"}, {"userDisplayName", "d"}}},
        {"joinMeeting", json{{"meetingId", -5}, {"userName", "u"}, {"userDisplayName", "d"}}},
        {"joinMeeting", json{{"meetingId", id}, {"userDisplayName", "d"}}},
        {"joinMeeting", json{{"meetingId", id}, {"userName", "u"}, {"userDisplayName", "d"}, {"meetingPwd", std::string(65, 'p')}}},
        {"joinMeeting", json{{"meetingId", id}, {"userName", "u"}, {"userDisplayName", "d"}, {"site", 2}}},
        {"joinMeeting", json{{"meetingId", id}, {"userName", "u"}, {"userDisplayName", "d"}, {"nonce", -1}}},
    };
    for (const auto& c : jsonCases) {
        json body = Signed();
        body.update(c.patch);
        if (c.patch.contains("nonce")) body["siteToken"] = MeetingSiteToken(kSecret, -1, kNow);
        EXPECT_EQ(Post(c.name, body)["code"], 400) << c.name << " " << c.patch.dump();
    }
    EXPECT_EQ(Call("POST", "createMeeting", "", "not json")["code"], 400);
    EXPECT_EQ(Call("POST", "createMeeting", "", "[1,2]")["code"], 400);

    // Query and form requests: each value, a malformed escape, a name given twice.
    const std::pair<const char*, std::string> queryCases[] = {
        {"getMeetingInfo", "meetingId=abc"},
        {"getMeetingInfo", "meetingId=-1"},
        {"getMeetingInfo", "meetingId=99999999999999999999999"},
        {"getMeetingInfo", mid + "&" + mid},
        {"getMeetingInfo", mid + "&uid=%zz"},
        {"getMeetingInfo", "x"},
        {"meetingControl", mid + "&controlType=1"},
        {"meetingControl", mid},
        {"checkHostPwd", mid},
        {"checkHostPwd", mid + "&hostPwd=" + std::string(65, 'p')},
    };
    for (const auto& [name, params] : queryCases) {
        const char* method = std::string(name) == "meetingControl" ? "DELETE" : "GET";
        EXPECT_EQ(Call(method, name, SignedQuery(params))["code"], 400) << name << " " << params;
    }
    const std::pair<const char*, std::string> formCases[] = {
        {"lockMeeting", mid + "&lock=2&uid=10000001"},
        {"lockMeeting", mid + "&lock=1"},
        {"lockMeeting", mid + "&lock=1&uid=0"},
        {"setSortedUserList", mid + "&list=%7B%7D&uid=10000001"},  // an object, not an array
        {"setSortedUserList", mid + "&list=%5B&uid=10000001"},
        {"setSortedUserList", mid + "&uid=10000001"},
    };
    for (const auto& [name, params] : formCases)
        EXPECT_EQ(Call("POST", name, "", SignedQuery(params))["code"], 400) << name << " " << params;
    // Missing signing members are malformed, not forged.
    EXPECT_EQ(Call("GET", "getMeetingInfo", mid + "&site=1")["code"], 400);

    // Unknown requests and wrong methods are answered by HTTP status.
    EXPECT_EQ(m_service->Handle(MeetingRequest{"GET", "dropTables", SignedQuery(mid), "", ""}, m_targets).status, 404);
    EXPECT_EQ(m_service->Handle(MeetingRequest{"GET", "lockMeeting", SignedQuery(mid), "", ""}, m_targets).status, 405);
}

TEST_F(MeetingServiceTest, UnknownMeetingsAre404AndStoredTextsComeBackAsGiven) {
    EXPECT_EQ(Call("GET", "getMeetingInfo", SignedQuery("meetingId=42"))["code"], 404);
    EXPECT_EQ(Join(42, "u")["code"], 404);
    EXPECT_EQ(Call("DELETE", "meetingControl", SignedQuery("meetingId=42&controlType=0"))["code"], 404);
    // Texts that would be SQL if anything were pasted into a statement are kept as texts.
    const std::string topic = "x'); DROP TABLE meetings; --";
    const uint64_t id = Create(json{{"meetingTopic", topic}, {"userName", "o'brien"}});
    const json info = Call("GET", "getMeetingInfo", SignedQuery("meetingId=" + std::to_string(id)));
    ASSERT_EQ(info["code"], 200);
    EXPECT_EQ(info["meetingInfo"][0]["meetingTopic"], topic);
    EXPECT_EQ(info["meetingInfo"][0]["hostName"], "o'brien");
    EXPECT_EQ(Join(id, "o'brien")["permissionsInfo"]["meetingToken"]["isHost"], 1);
}

// A meeting made without a planned start starts when it is made; a planned start is kept. Both the join's
// meeting data and the meeting information give it.
TEST_F(MeetingServiceTest, StartTimeIsThePlannedOneOrTheCreation) {
    const struct {
        int64_t planned;
        int64_t shown;
    } cases[] = {{0, kNow - 30}, {kNow + 3600, kNow + 3600}};
    for (const auto& c : cases) {
        m_now = kNow - 30;
        const uint64_t id = Create(json{{"meetingStartTime", c.planned}});
        m_now = kNow;
        const std::string want = std::to_string(c.shown);
        EXPECT_EQ(Join(id, "host")["permissionsInfo"].value("meetingStartTime", ""), want) << c.planned;
        const json info = Call("GET", "getMeetingInfo", SignedQuery("meetingId=" + std::to_string(id)));
        EXPECT_EQ(info["meetingInfo"][0].value("meetingStartTime", ""), want) << c.planned;
    }
}

TEST_F(MeetingServiceTest, HostPasswordIsMadePerMeetingCheckedAndShownToTheHostOnly) {
    std::string pwd1, pwd2;
    const uint64_t id = Create(json::object(), &pwd1);
    Create(json::object(), &pwd2);
    ASSERT_EQ(pwd1.size(), 8u);
    EXPECT_NE(pwd1, pwd2) << "no built-in password";
    const std::string mid = "meetingId=" + std::to_string(id);

    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd1))["code"], 200);
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd2))["code"], 403);
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd="))["code"], 403);

    const json host = Token(Join(id, "host"));
    const json guest = Token(Join(id, "guest"));
    auto info = [&](const std::string& extra) {
        return Call("GET", "getMeetingInfo", SignedQuery(mid + extra))["meetingInfo"][0];
    };
    EXPECT_EQ(info(Proof(host)).value("hostPwd", ""), pwd1);
    EXPECT_FALSE(info(Proof(guest)).contains("hostPwd"));
    EXPECT_FALSE(info("&uid=" + std::to_string(host["uid"].get<uint64_t>())).contains("hostPwd"))
        << "the host's uid named by someone without its key";
    EXPECT_FALSE(info("").contains("hostPwd"));
    EXPECT_FALSE(info("&uid=12345").contains("hostPwd")) << "a user id this meeting never gave out";

    // A creator's own host password is kept.
    std::string chosen;
    const uint64_t own = Create(json{{"hostPwd", "my secret"}}, &chosen);
    EXPECT_EQ(chosen, "my secret");
    EXPECT_EQ(Call("GET", "checkHostPwd",
                   SignedQuery("meetingId=" + std::to_string(own) + "&hostPwd=" + MeetingFormEncode("my secret")))["code"],
              200);
}

// Every join names the meeting's link; a live meeting also its live address and pull address (the live
// server's stream of the room) and, to the host and assistants only, the live password.
TEST_F(MeetingServiceTest, JoinNamesTheLinkAndForALiveMeetingItsAddressesAndPassword) {
    m_targets.recordPort = 4002;
    const uint64_t plain = Create();
    const json p = Join(plain, "host")["permissionsInfo"];
    EXPECT_EQ(p.value("joinMeetingUrl", ""), "http://127.0.0.1:4001/j/" + std::to_string(plain));
    EXPECT_FALSE(p.contains("liveUrl") || p.contains("livePwd") || p["meetingToken"].contains("cdnConfig"));

    const uint64_t live = Create(json{{"liveBroadcast", 1}, {"livePwd", "live secret"}, {"userTypes", {{"ann", 2}}}});
    const json host = Join(live, "host")["permissionsInfo"];
    const uint64_t room = Token(json{{"permissionsInfo", host}})["room"]["roomId"];
    const std::string liveUrl = host.value("liveUrl", "");
    EXPECT_EQ(liveUrl, "http://127.0.0.1:4002/live/" + std::to_string(room));
    EXPECT_EQ(host["meetingToken"]["liveBroadcast"], 1);
    EXPECT_EQ(host["meetingToken"]["cdnConfig"],
              json::array({json{{"id", 1}, {"suffix", "hd"}, {"rtmpPullUrl", json::array({liveUrl})}}}));
    EXPECT_EQ(host.value("livePwd", ""), "live secret");
    EXPECT_EQ(Join(live, "ann")["permissionsInfo"].value("livePwd", ""), "live secret");  // an assistant
    const json guest = Join(live, "guest")["permissionsInfo"];
    EXPECT_EQ(guest.value("liveUrl", ""), liveUrl);
    EXPECT_FALSE(guest.contains("livePwd"));
    EXPECT_FALSE(guest.contains("hostPwd"));

    EXPECT_EQ(Post("createMeeting", [&] {
                  json b = Signed();
                  b.update(json{{"userName", "h"}, {"meetingTopic", "t"}, {"userDisplayName", "d"}, {"liveBroadcast", 2}});
                  return b;
              }())["code"],
              400);
}

// Wrong host passwords are counted per caller (its proven uid, else its address): a guesser locks out only
// itself, never the host or anyone else.
TEST_F(MeetingServiceTest, WrongHostPasswordsAreLimitedPerMinuteAndCaller) {
    std::string pwd;
    const uint64_t id = Create(json::object(), &pwd);
    const std::string mid = "meetingId=" + std::to_string(id);
    const json guesser = Token(Join(id, "guesser"));
    const json host = Token(Join(id, "host"));
    for (int i = 0; i < kHostPwdTriesPerMinute; ++i) {
        ASSERT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=wrong"), "", "127.0.0.9")["code"], 403);
        ASSERT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=wrong" + Proof(guesser)))["code"], 403);
    }
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd), "", "127.0.0.9")["code"], 429);
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + Proof(guesser)))["code"], 429);
    // The others are not locked out.
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd))["code"], 200);
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd + Proof(host)))["code"], 200);
    m_now += 60;
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd, m_now), "", "127.0.0.9")["code"], 200);
}

TEST_F(MeetingServiceTest, LockRefusesNewcomersAndOnlyParticipantsLock) {
    const uint64_t id = Create(json{{"meetingPwd", "door"}});
    const std::string mid = "meetingId=" + std::to_string(id);
    EXPECT_EQ(Join(id, "x", "wrong")["code"], 403);
    const json host = Join(id, "host", "door");
    ASSERT_EQ(host["code"], 200);
    const json token = Token(host);
    const uint64_t uid = token["uid"];

    EXPECT_EQ(Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=1&uid=12345"))["code"], 403);
    EXPECT_EQ(Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=1&uid=" + std::to_string(uid)))["code"], 403)
        << "the host's uid without its key";
    EXPECT_EQ(Join(id, "early", "door")["code"], 200);
    ASSERT_EQ(Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=1" + Proof(token)))["code"], 200);
    const json refused = Join(id, "late", "door");
    EXPECT_EQ(refused["code"], 403);
    EXPECT_EQ(refused["msg"], "meeting locked");
    EXPECT_EQ(Call("GET", "getMeetingInfo", SignedQuery(mid))["meetingInfo"][0]["isLock"], 1);
    ASSERT_EQ(Call("POST", "lockMeeting", "", SignedQuery(mid + "&lock=0" + Proof(token)))["code"], 200);
    EXPECT_EQ(Join(id, "late", "door")["code"], 200);
    EXPECT_EQ(Call("GET", "getMeetingInfo", SignedQuery(mid))["meetingInfo"][0]["isLock"], 0);
}

// The client form-decodes the serialised "list" before parsing it: names with "+", "%" and spaces survive.
TEST_F(MeetingServiceTest, SortedListComesBackAsTheClientReadsIt) {
    const uint64_t id = Create();
    const std::string mid = "meetingId=" + std::to_string(id);
    const json host = Token(Join(id, "host"));
    EXPECT_EQ(Call("GET", "getSortedUserList", SignedQuery(mid + Proof(host)))["code"], 404) << "nothing stored yet";
    const json list = json::array({json{{"userName", "a+b c%d"}, {"w", 1}}, json{{"userName", "\xC3\xA9t\xC3\xA9"}}});
    const std::string form = mid + "&list=" + MeetingFormEncode(list.dump()) + Proof(host);
    EXPECT_EQ(Call("POST", "setSortedUserList", "", SignedQuery("uid=12345&" + mid + "&list=%5B%5D"))["code"], 403);
    ASSERT_EQ(Call("POST", "setSortedUserList", "", SignedQuery(form))["code"], 200);

    EXPECT_EQ(Call("GET", "getSortedUserList", SignedQuery(mid))["code"], 403) << "the list is the participants'";
    const json reply = Call("GET", "getSortedUserList", SignedQuery(mid + Proof(host)));
    ASSERT_EQ(reply["code"], 200);
    std::string decoded;
    ASSERT_TRUE(MeetingFormDecode(reply["list"].dump(), decoded));
    EXPECT_EQ(json::parse(decoded), list);

    const std::string big = "[\"" + std::string(kMaxSortedListBytes, 'a') + "\"]";
    EXPECT_EQ(Call("POST", "setSortedUserList", "",
                   SignedQuery(mid + "&list=" + big + Proof(host)))["code"],
              400);
}

TEST_F(MeetingServiceTest, CloseMovesLaterJoinsToANewConference) {
    const uint64_t id = Create();
    const json old = Token(Join(id, "host"));
    const uint64_t before = old["room"]["roomId"];
    uint64_t closedConf = 0;
    uint32_t closedReason = 0;
    m_rooms->SetConferenceCloser([&](uint64_t conf, uint32_t reason) {
        closedConf = conf;
        closedReason = reason;
        return true;
    });
    ASSERT_EQ(Call("DELETE", "meetingControl",
                   SignedQuery("meetingId=" + std::to_string(id) + "&controlType=0" + Proof(old)))["code"],
              200);
    EXPECT_EQ(closedConf, before);
    EXPECT_EQ(closedReason, 40024u);
    const json later = Token(Join(id, "host"));
    EXPECT_NE(later["room"]["roomId"], before);
    // A key of before the close lets nobody back into the closed conference; the new one's key works.
    std::string why;
    uint8_t role = 0;
    EXPECT_EQ(m_rooms->CheckJoin(before, old["uid"], old["room"]["roomKey"], why, role), CRoomBook::JoinCheck::Refused);
    EXPECT_EQ(why, "room closed");
    EXPECT_EQ(m_rooms->CheckJoin(later["room"]["roomId"], later["uid"], later["room"]["roomKey"], why, role),
              CRoomBook::JoinCheck::Ok);
}

TEST_F(MeetingServiceTest, MeetingsOutliveTheServiceObject) {
    std::string pwd;
    const uint64_t id = Create(json{{"userTypes", {{"ann", 2}}}}, &pwd);
    m_service.reset();
    m_store = std::make_shared<CMeetingStore>(m_folder + "/data");
    m_service = std::make_unique<CMeetingService>(m_store, m_rooms, nullptr, kSecret);
    m_service->SetClock([this] { return m_now; });
    EXPECT_EQ(Call("GET", "checkHostPwd", SignedQuery("meetingId=" + std::to_string(id) + "&hostPwd=" + pwd))["code"],
              200);
    EXPECT_EQ(Join(id, "ann")["permissionsInfo"]["meetingToken"]["userType"], 2);
    // The database is private to the user.
    EXPECT_EQ(std::filesystem::status(m_folder + "/data/meetings.db").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// A meeting's conference keeps the meeting information its first participant wrote (the open time) across a
// restart of the devserver, until the meeting is closed; nothing else, nowhere else, and nothing long.
TEST_F(MeetingServiceTest, AMeetingRoomKeepsItsOpenTimeUntilTheMeetingCloses) {
    const uint64_t id = Create();
    const json host = Token(Join(id, "host"));
    const uint64_t room = host["room"]["roomId"];
    const KeptResource info{"/Mtg/Info", 1, 0, host["uid"], std::string("\x07\x00\x01", 3) + "{\"tsOpen\":5}"};
    struct Refused {
        const char* why;
        uint64_t room;
        KeptResource r;
    };
    const std::vector<Refused> refused{
        {"another path", room, KeptResource{"/Mtg/Other", 1, 0, 1, "x"}},
        {"a value past the bound", room,
         KeptResource{"/Mtg/Info", 1, 0, 1, std::string(CRoomBook::kMaxKeptValue + 1, 'x')}},
        {"a room of the web side's join", m_rooms->RoomFor("plain").id, info},
        {"no room at all", 12345, info},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(m_rooms->KeepResource(r.room, r.r)) << r.why;
        EXPECT_TRUE(m_rooms->KeptResources(r.room).empty()) << r.why;
    }
    ASSERT_TRUE(m_rooms->KeepResource(room, info));
    KeptResource later = info;
    later.value = "later";
    EXPECT_FALSE(m_rooms->KeepResource(room, later));  // the first create is the meeting's open time
    // The devserver restarts: a new book and store over the same folder give it back as it was.
    m_service.reset();
    m_rooms = std::make_shared<CRoomBook>();
    m_store = std::make_shared<CMeetingStore>(m_folder + "/data");
    m_service = std::make_unique<CMeetingService>(m_store, m_rooms, nullptr, kSecret);
    m_service->SetClock([this] { return m_now; });
    const std::vector<KeptResource> kept = m_rooms->KeptResources(room);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, info.path);
    EXPECT_EQ(kept[0].value, info.value);
    EXPECT_EQ(kept[0].owner, info.owner);
    EXPECT_EQ(kept[0].dataType, info.dataType);
    // Closed: the next conference of the meeting opens anew, and nothing is kept of the old one.
    const json again = Token(Join(id, "host"));  // a key of the restarted devserver
    ASSERT_EQ(again["room"]["roomId"], room);
    m_rooms->SetConferenceCloser([](uint64_t, uint32_t) { return true; });
    ASSERT_EQ(Call("DELETE", "meetingControl",
                   SignedQuery("meetingId=" + std::to_string(id) + "&controlType=0" + Proof(again)))["code"],
              200);
    EXPECT_TRUE(m_rooms->KeptResources(room).empty());
    EXPECT_FALSE(m_rooms->KeepResource(room, info));
    EXPECT_TRUE(CRoomBook().KeptResources(room).empty());
    m_rooms = std::make_shared<CRoomBook>();
    m_rooms->SetRecords(m_store);
    EXPECT_TRUE(m_rooms->KeptResources(room).empty());
}

TEST_F(MeetingServiceTest, AStoreThatCannotOpenAnswers500) {
    const std::string file = m_folder + "/plain-file";
    ASSERT_EQ(std::system(("touch " + file).c_str()), 0);
    CMeetingService broken(std::make_shared<CMeetingStore>(file + "/data"), m_rooms, nullptr, kSecret);
    broken.SetClock([] { return kNow; });
    json body = Signed();
    body.update(json{{"userName", "h"}, {"userDisplayName", "H"}, {"meetingTopic", "t"}});
    const HttpReply r = broken.Handle(MeetingRequest{"POST", "createMeeting", "", body.dump(), ""}, m_targets);
    EXPECT_EQ(json::parse(r.body)["code"], 500);
}

TEST_F(MeetingServiceTest, NoPasswordTokenOrKeyReachesTheLog) {
    CRtLogCapture log(RT_LOG_DETAIL);
    std::string pwd;
    const uint64_t id = Create(json{{"meetingPwd", "door-pw"}}, &pwd);
    const json token = Token(Join(id, "host", "door-pw"));
    const std::string mid = "meetingId=" + std::to_string(id);
    Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=wrong-pw"));
    Call("GET", "checkHostPwd", SignedQuery(mid + "&hostPwd=" + pwd));
    Post("createMeeting", Signed(kNow, 12345));
    json forged = Signed();
    forged["siteToken"] = "0123456789abcdef0123456789abcdef";
    Post("createMeeting", forged);
    ASSERT_FALSE(log.lines().empty());
    const std::string secrets[] = {pwd, "door-pw", "wrong-pw", token["meetingKey"], token["room"]["roomKey"],
                                   kSecret, MeetingSiteToken(kSecret, 12345, kNow), "0123456789abcdef0123456789abcdef"};
    for (const std::string& line : log.lines())
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(MeetingFormTest, EncodingAndDecoding) {
    EXPECT_EQ(MeetingFormEncode("a b~-._Z9"), "a+b%7E-._Z9");
    std::string out;
    EXPECT_TRUE(MeetingFormDecode("%4a+x%2B", out));
    EXPECT_EQ(out, "J x+");
    EXPECT_FALSE(MeetingFormDecode("%zz", out));
    EXPECT_FALSE(MeetingFormDecode("abc%4", out));
    // The client's signing: MD5 of secret, nonce and curTime in decimal.
    EXPECT_EQ(MeetingSiteToken("", 0, 0), "b4b147bc522828731f1a016bfa72c073");  // md5("00")
}

}  // namespace
}  // namespace devserver

namespace devserver {
namespace {

// The site check answers 200 to a signed request only; the site page's join is joinMeeting's, password and
// all, and takes the number as the page's form gives it.
TEST_F(MeetingServiceTest, SiteCheckAndTheSitePagesJoin) {
    EXPECT_EQ(Call("GET", "siteValidation", SignedQuery("x=1")).value("code", 0), 200);
    EXPECT_EQ(Call("GET", "siteValidation", "siteKey=k&nonce=150&curTime=" + std::to_string(kNow) +
                                                "&siteToken=00000000000000000000000000000000&site=1")
                  .value("code", 0),
              401);
    const uint64_t id = Create(json{{"meetingPwd", "pw-4321"}});
    auto siteJoin = [&](const json& body) {
        const HttpReply r = m_service->SiteJoin(body.dump(), m_targets);
        json j = json::parse(r.body, nullptr, false);
        EXPECT_TRUE(j.is_object()) << r.body;
        return j;
    };
    const std::string number = std::to_string(id);
    struct Case {
        const char* name;
        json body;
        int code;
    } cases[] = {
        {"right password", {{"meetingId", number}, {"meetingPwd", "pw-4321"}, {"displayName", "Ann"}}, 200},
        {"number as a number", {{"meetingId", id}, {"meetingPwd", "pw-4321"}, {"userName", "bob"}}, 200},
        {"wrong password", {{"meetingId", number}, {"meetingPwd", "nope"}, {"displayName", "Ann"}}, 403},
        {"no password", {{"meetingId", number}, {"displayName", "Ann"}}, 403},
        {"no such meeting", {{"meetingId", "1"}, {"displayName", "Ann"}}, 404},
        {"number with letters", {{"meetingId", number + "x"}, {"displayName", "Ann"}}, 400},
        {"empty number", {{"meetingId", ""}, {"displayName", "Ann"}}, 400},
        {"no name", {{"meetingId", number}, {"meetingPwd", "pw-4321"}}, 400},
        {"name not a text", {{"meetingId", number}, {"displayName", 5}}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(siteJoin(c.body).value("code", 0), c.code) << c.name;
    const json joined = siteJoin({{"meetingId", number}, {"meetingPwd", "pw-4321"}, {"displayName", "Cy"}});
    EXPECT_EQ(joined["permissionsInfo"]["displayName"], "Cy");
    EXPECT_EQ(joined["permissionsInfo"]["meetingToken"]["isHost"], 0);
    EXPECT_EQ(json::parse(m_service->SiteJoin("[1]", m_targets).body).value("code", 0), 400);
}

// After its participant left, the site page asks whether the meeting ended: only when nobody else is in its
// conference, or the host closed it.
TEST_F(MeetingServiceTest, SitePageHearsTheMeetingEndedOnlyWhenItDid) {
    const uint64_t id = Create();
    const json host = Token(Join(id, "host")), guest = Token(Join(id, "guest"));
    const uint64_t conf = host["room"]["roomId"], hostUid = host["uid"], guestUid = guest["uid"];
    auto ended = [&](uint64_t meetingId, uint64_t uid) {
        const HttpReply r = m_service->SiteMeetingState(meetingId, uid);
        const json j = json::parse(r.body, nullptr, false);
        EXPECT_EQ(j.value("code", 0), 200) << r.body;
        return j.value("ended", false);
    };
    EXPECT_TRUE(ended(id, guestUid)) << "nobody has entered yet";
    m_rooms->SetPresent(conf, hostUid, true);
    m_rooms->SetPresent(conf, guestUid, true);
    m_rooms->SetPresent(conf, kAttachedServerUidBase + 1, true);  // a recorder is nobody
    m_rooms->SetPresent(conf, guestUid, false);
    EXPECT_FALSE(ended(id, guestUid)) << "the host is still there";
    EXPECT_FALSE(ended(id, hostUid + guestUid)) << "any other participant asking";
    m_rooms->SetPresent(conf, hostUid, false);
    EXPECT_TRUE(ended(id, guestUid)) << "everybody left";
    m_rooms->SetPresent(conf, hostUid, true);
    m_rooms->SetConferenceCloser([](uint64_t, uint32_t) { return true; });
    ASSERT_EQ(Call("DELETE", "meetingControl",
                   SignedQuery("meetingId=" + std::to_string(id) + "&controlType=0" + Proof(host)))["code"],
              200);
    EXPECT_TRUE(ended(id, guestUid)) << "the host closed it";
    EXPECT_EQ(m_service->SiteMeetingState(id + 1, guestUid).status, 200);
    EXPECT_EQ(json::parse(m_service->SiteMeetingState(id + 1, guestUid).body).value("code", 0), 404);
}

}  // namespace
}  // namespace devserver
