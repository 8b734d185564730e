// A running devserver attacked the way an outsider (or a participant beyond its rights) would: raw web
// requests, raw session frames and raw media frames on loopback. Each scenario checks the refusal and that the
// honest participants' state stays as it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <future>

#include <sqlite3.h>

#include "DevServerProcess.h"
#include "InProcessMeetings.h"
#include "RawSession.h"
#include "RtLogCapture.h"
#include "record/MediaServers.h"
#include "record/ServerPdu.h"
#include "record/RecordService.h"
#include "session/ConferenceServer.h"
#include "chat/ChatService.h"
#include "meeting/MeetingService.h"
#include "meeting/MeetingStore.h"
#include "oxem/OxemWire.h"
#include "ovrtc/MirovaWire.h"
#include "site/SiteSecret.h"

namespace {

using json = nlohmann::json;
using devserver::testing::DevServerProcess;
using devserver::testing::InProcessMeetings;
using rawclient::Connect;
using rawclient::ConnectFrom;
using rawclient::ReadSome;
using rawclient::SendAll;
using rawclient::Session;

// The service counts password tries per clock minute, anew with each: a count that must end in the minute it
// began in starts early in one (waiting for the next when less than 15 s are left).
void StartEarlyInAMinute() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto intoMinute = now % std::chrono::minutes(1);
    if (intoMinute > std::chrono::seconds(45))
        std::this_thread::sleep_for(std::chrono::minutes(1) - intoMinute);
}

struct Reply {
    int status = 0;
    json body;
};

Reply Http(int port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& type = "application/x-www-form-urlencoded;charset='utf-8'",
           const std::string& from = "127.0.0.1") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST") request += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    Reply r;
    const int fd = ConnectFrom(from, port);
    std::string answer;
    if (fd >= 0 && SendAll(fd, request)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && ReadSome(fd, answer, 1000)) {
        }
    }
    if (fd >= 0) close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(answer.c_str() + 9);
    const size_t head = answer.find("\r\n\r\n");
    if (head != std::string::npos) r.body = json::parse(answer.substr(head + 4), nullptr, false);
    return r;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t NextNonce() {
    static int64_t nonce = static_cast<int64_t>(getpid()) * 1000;
    return ++nonce % 0x7FFFFFFF;
}

std::string SignedQuery(const std::string& rest, int64_t curTime = Now(), int64_t nonce = -1) {
    if (nonce < 0) nonce = NextNonce();
    return "siteKey=test-site&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(curTime) +
           "&siteToken=" + devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, static_cast<uint64_t>(curTime)) +
           "&" + rest + "&site=1";
}

json SignedJson(json body) {
    const int64_t nonce = NextNonce(), curTime = Now();
    body.update(json{{"siteKey", "test-site"},
                     {"nonce", nonce},
                     {"curTime", curTime},
                     {"siteToken", devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, curTime)},
                     {"site", 1}});
    return body;
}

// A meeting token with its room token decoded under "room".
json WithRoom(json token) {
    if (!token.is_object() || !token.contains("meetingKey")) return json(json::value_t::discarded);
    token["room"] = json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
    return token;
}

// What a participant adds to a request that acts as it.
std::string Proof(const json& token) {
    return "&uid=" + std::to_string(token["uid"].get<uint64_t>()) +
           "&roomKey=" + devserver::MeetingFormEncode(token["room"]["roomKey"].get<std::string>());
}

// ----- a media relay client on raw frames -----

class Media {
public:
    explicit Media(int port) : m_fd(Connect(port)) {}
    ~Media() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Join(uint64_t room, uint64_t uid, const std::string& ticket) {
        ovrtc::wire::Message m;
        m.type = ovrtc::wire::kJoin;
        m.roomId = room;
        m.uid = uid;
        m.name = "u" + std::to_string(uid);
        m.ticket = ticket;
        return m_fd >= 0 && SendAll(m_fd, ovrtc::wire::Encode(m));
    }
    // The JOINED answer's code: 0 admitted, -102 refused; nullopt when none came within the wait.
    std::optional<int32_t> Joined(int timeoutMs = 15000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            while (m_buf.size() >= 4) {
                const uint32_t len = ovrtc::wire::ReadLength(reinterpret_cast<const uint8_t*>(m_buf.data()));
                if (!ovrtc::wire::LengthOk(len) || m_buf.size() < 4 + len) break;
                ovrtc::wire::Message m;
                const bool ok = ovrtc::wire::Decode(reinterpret_cast<const uint8_t*>(m_buf.data()) + 4, len, false, m);
                m_buf.erase(0, 4 + len);
                if (ok && m.type == ovrtc::wire::kJoined) return m.code;
            }
            if (!ReadSome(m_fd, m_buf, 100)) return std::nullopt;
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
    std::string m_buf;
};

// ----- the fixture: one devserver with its own data folder, a meeting, its host in the conference -----

class Security : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/security-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        m_folder = dir;
        // Devservers on one key file accept each other's keys: a restart keeps the keys given before valid.
        m_args = {"--data-dir", m_folder + "/data", "--media-key-file", m_folder + "/media.key"};
        ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
    }
    bool Restart() { return m_server.Stop() == 0 && m_server.Start(m_args); }
    void TearDown() override {
        m_server.Stop();
        std::filesystem::remove_all(m_folder);
    }
    int HttpPort() const { return m_server.Port("http"); }
    uint64_t Create(const json& extra = json::object(), std::string* hostPwd = nullptr) {
        json body{{"userName", "hostuser"}, {"userDisplayName", "Host"}, {"meetingTopic", "Board"}};
        body.update(extra);
        const Reply r = Http(HttpPort(), "POST", "/api/v5.0/createMeeting", SignedJson(body).dump());
        EXPECT_EQ(r.body.value("code", 0), 200) << r.body.dump();
        if (hostPwd) *hostPwd = r.body.value("hostPwd", "");
        return r.body.value("meetingId", uint64_t{0});
    }
    json Join(uint64_t id, const std::string& user) {
        const Reply r = Http(HttpPort(), "POST", "/api/v5.0/joinMeeting",
                             SignedJson(json{{"meetingId", id}, {"userName", user}, {"userDisplayName", user},
                                             {"meetingPwd", ""}, {"getPermissions", 1}})
                                 .dump());
        if (r.body.value("code", 0) != 200) return json(json::value_t::discarded);
        return WithRoom(r.body["permissionsInfo"]["meetingToken"]);
    }
    json Info(uint64_t id, const std::string& extra = "") {
        return Http(HttpPort(), "GET", "/api/v5.0/getMeetingInfo?" + SignedQuery("meetingId=" + std::to_string(id) + extra))
            .body;
    }
    // Enters the meeting's conference with its token's key, and writes its roster entry.
    uint32_t Enter(Session& s, const json& token) {
        const uint32_t r = s.Join(m_server.Port("session"), token["room"]["roomId"], token["uid"],
                                  token["room"]["roomKey"]);
        if (r == 0) s.Change(1, "/roster/" + std::to_string(token["uid"].get<uint64_t>()), "present", 0x02);
        return r;
    }

    std::string m_folder;
    std::vector<std::string> m_args;
    DevServerProcess m_server;
};

constexpr uint32_t kRefused = 205;

}  // namespace

// The open room join never reaches a meeting's room: names of the meeting service's are refused, and the
// key of an open room (even one named like it) opens no meeting conference.
TEST_F(Security, OutsiderCannotJoinAMeetingRoomThroughTheOpenRoomJoin) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser");
    ASSERT_FALSE(host.is_discarded());
    Session hostSession;
    ASSERT_EQ(Enter(hostSession, host), 0u);
    const uint64_t room = host["room"]["roomId"];
    const uint64_t hostUid = host["uid"];

    for (const std::string& name : {devserver::CMeetingService::RoomName(id, 0), std::string("meeting-1-0")}) {
        const Reply r = Http(HttpPort(), "POST", "/api/v1/joinRoom",
                             json{{"appKey", "x"}, {"roomName", name}, {"userId", hostUid}}.dump(), "application/json");
        EXPECT_EQ(r.status, 403) << name;
        EXPECT_FALSE(r.body.contains("token")) << name;
    }
    // A key of an open room, taken as the host's uid, for the meeting's room id.
    const json open = m_server.JoinRoom(std::to_string(id), hostUid);
    ASSERT_FALSE(open.is_discarded());
    EXPECT_NE(open["roomId"], room);
    Session outsider;
    EXPECT_EQ(outsider.Join(m_server.Port("session"), room, hostUid, open["roomKey"]), kRefused);
    EXPECT_EQ(outsider.Join(m_server.Port("session"), room, 4242, open["roomKey"]), kRefused);
    // The host was neither replaced nor told anything.
    EXPECT_FALSE(hostSession.Closed(500));
}

// The relay admits a meeting room's media ticket only for a present participant of that room's conference:
// a ticket of another room is refused at once, a valid ticket of a participant who is not in the conference
// after the relay's wait; the host who is in gets in.
TEST_F(Security, RelayAdmitsOnlyPresentParticipantsOfThatRoom) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    ASSERT_FALSE(guest.is_discarded());
    const uint64_t room = host["room"]["roomId"];
    ASSERT_TRUE(host["room"].contains("mediaTicket"));

    // Its media join may come first: it waits for the conference join.
    Media hostMedia(m_server.Port("media"));
    ASSERT_TRUE(hostMedia.Join(room, host["uid"], host["room"]["mediaTicket"]));
    Session hostSession;
    ASSERT_EQ(Enter(hostSession, host), 0u);
    EXPECT_EQ(hostMedia.Joined(), std::optional<int32_t>(0));

    const json open = m_server.JoinRoom("another room", 4242);
    Media foreign(m_server.Port("media"));
    ASSERT_TRUE(foreign.Join(room, 4242, open["mediaTicket"]));
    EXPECT_EQ(foreign.Joined(), std::optional<int32_t>(-102));

    Media absent(m_server.Port("media"));
    ASSERT_TRUE(absent.Join(room, guest["uid"], guest["room"]["mediaTicket"]));
    EXPECT_EQ(absent.Joined(), std::optional<int32_t>(-102)) << "a ticket is no seat in the conference";
    EXPECT_FALSE(hostSession.Closed(200));
}

// A second session with a present uid is refused, never a replacement, unless it proves to be the same
// participant: in a meeting room by a key the meeting service gave that uid, elsewhere by the very key.
TEST_F(Security, NobodyTakesThePlaceOfAPresentParticipant) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    Session hostSession, guestSession;
    ASSERT_EQ(Enter(hostSession, host), 0u);
    ASSERT_EQ(Enter(guestSession, guest), 0u);
    ASSERT_EQ(hostSession.Next().record.path, "/roster/" + std::to_string(guest["uid"].get<uint64_t>()));

    // The guest, with its own key, as the host.
    Session taker;
    EXPECT_EQ(taker.Join(m_server.Port("session"), host["room"]["roomId"], host["uid"], guest["room"]["roomKey"]),
              kRefused);
    EXPECT_FALSE(hostSession.Closed(500)) << "the host stays";
    hostSession.Change(3, "/roster/" + std::to_string(host["uid"].get<uint64_t>()), "still here", 0x02);
    EXPECT_EQ(guestSession.Next().record.payload, "still here");

    // An open conference: only the present session's own key takes its place (a rejoin after a lost line).
    const int port = m_server.Port("session");
    Session first, other, again;
    ASSERT_EQ(first.Join(port, 777001, 5, "key-of-five"), 0u);
    EXPECT_EQ(other.Join(port, 777001, 5, "another key"), kRefused);
    EXPECT_FALSE(first.Closed(300));
    EXPECT_EQ(again.Join(port, 777001, 5, "key-of-five"), 0u);
    EXPECT_TRUE(first.Closed(5000)) << "the same key is the same participant: the older session goes";
}

// Requests that act as a participant need the room key the service gave that uid; the role is the service's.
TEST_F(Security, MeetingRequestsNeedProofAndTheRoleFromTheServicesRecords) {
    std::string pwd;
    const uint64_t id = Create(json::object(), &pwd);
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    const std::string mid = "meetingId=" + std::to_string(id);
    const std::string hostUid = std::to_string(host["uid"].get<uint64_t>());
    const std::string guestKeyAsHost =
        "&uid=" + hostUid + "&roomKey=" + devserver::MeetingFormEncode(guest["room"]["roomKey"].get<std::string>());
    Session hostSession;
    ASSERT_EQ(Enter(hostSession, host), 0u);

    // The host password: never to a guest, whatever uid it names.
    for (const std::string& extra : {std::string(), "&uid=" + hostUid, guestKeyAsHost, Proof(guest)}) {
        const json info = Info(id, extra);
        ASSERT_EQ(info.value("code", 0), 200) << extra;
        EXPECT_FALSE(info["meetingInfo"][0].contains("hostPwd")) << extra;
    }
    EXPECT_EQ(Info(id, Proof(host))["meetingInfo"][0].value("hostPwd", ""), pwd);

    // Lock, sorted list and close: refused to a guest, to no proof and to the host's uid with another's key.
    const int http = HttpPort();
    for (const std::string& who : {std::string(), "&uid=" + hostUid, guestKeyAsHost, Proof(guest)}) {
        SCOPED_TRACE(who);
        EXPECT_EQ(Http(http, "POST", "/api/v5.0/lockMeeting", SignedQuery(mid + "&lock=1" + who)).body.value("code", 0),
                  who.empty() ? 400 : 403);
        EXPECT_EQ(Http(http, "POST", "/api/v5.0/setSortedUserList", SignedQuery(mid + "&list=%5B%5D" + who))
                      .body.value("code", 0),
                  who.empty() ? 400 : 403);
        EXPECT_EQ(Http(http, "DELETE", "/api/v5.0/meetingControl?" + SignedQuery(mid + "&controlType=0" + who))
                      .body.value("code", 0),
                  403);
    }
    EXPECT_EQ(Info(id)["meetingInfo"][0].value("isLock", -1), 0);
    EXPECT_FALSE(hostSession.Closed(300)) << "the conference is still open";
    EXPECT_FALSE(Join(id, "late").is_discarded());
    // The host does all three.
    EXPECT_EQ(Http(http, "POST", "/api/v5.0/lockMeeting", SignedQuery(mid + "&lock=1" + Proof(host))).body.value("code", 0),
              200);
    EXPECT_EQ(Http(http, "DELETE", "/api/v5.0/meetingControl?" + SignedQuery(mid + "&controlType=0" + Proof(host)))
                  .body.value("code", 0),
              200);
    EXPECT_TRUE(hostSession.Closed(10000));
}

// A signed request is taken once within the freshness window: the same request again is refused, whatever it
// adds that its kind does not read, in whatever order, its numbers however spelled; curTime 0 only where the
// conference's time is asked for, and once too. The signature covers no parameter: the same signing values on
// a request that asks for something else are another person's request (two in the same second), and taken.
TEST_F(Security, ReplayedSignaturesAreRefused) {
    const uint64_t id = Create();
    const std::string mid = "meetingId=" + std::to_string(id);
    const std::string query = "/api/v5.0/getMeetingInfo?" + SignedQuery(mid);
    EXPECT_EQ(Http(HttpPort(), "GET", query).body.value("code", 0), 200);
    EXPECT_EQ(Http(HttpPort(), "GET", query).body.value("code", 0), 401);
    const std::string timeless = "/api/v5.0/getMeetingInfo?" + SignedQuery(mid, 0);
    EXPECT_EQ(Http(HttpPort(), "GET", timeless).body.value("code", 0), 200);
    EXPECT_EQ(Http(HttpPort(), "GET", timeless).body.value("code", 0), 401);
    const json host = Join(id, "hostuser");
    EXPECT_EQ(Http(HttpPort(), "POST", "/api/v5.0/lockMeeting", SignedQuery(mid + "&lock=1" + Proof(host), 0))
                  .body.value("code", 0),
              401)
        << "a request with the local clock never goes without one";

    // One set of signing values on a query and on a JSON body.
    std::string hostPwd;
    const uint64_t other = Create(json::object(), &hostPwd);
    const int64_t now = Now(), nonce = NextNonce();
    const std::string sig =
        "siteKey=test-site&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(now) +
        "&siteToken=" + devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, now);
    auto info = [&](const std::string& q) {
        return Http(HttpPort(), "GET", "/api/v5.0/getMeetingInfo?" + q).body.value("code", 0);
    };
    // The JSON members in the order given (the text as a client might write it).
    auto jsonText = [&](const std::vector<std::pair<std::string, json>>& members) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        for (const auto& [k, v] : members) j[k] = v;
        return j.dump();
    };
    const std::vector<std::pair<std::string, json>> signing{
        {"siteKey", "test-site"},
        {"nonce", nonce},
        {"curTime", now},
        {"siteToken", devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, now)},
        {"site", 1}};
    auto join = [&](std::vector<std::pair<std::string, json>> members, bool signingFirst = true) {
        members.insert(signingFirst ? members.begin() : members.end(), signing.begin(), signing.end());
        return Http(HttpPort(), "POST", "/api/v5.0/joinMeeting", jsonText(members), "application/json").body;
    };
    const std::vector<std::pair<std::string, json>> ann{{"meetingId", id},
                                                        {"userName", "ann"},
                                                        {"userDisplayName", "Ann"},
                                                        {"meetingPwd", ""},
                                                        {"getPermissions", 1}};
    ASSERT_EQ(info(sig + "&" + mid + "&site=1"), 200);
    ASSERT_EQ(join(ann).value("code", 0), 200);

    struct Replay {
        const char* name;
        std::function<int()> send;
    };
    auto reversed = [](std::vector<std::pair<std::string, json>> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    auto with = [](std::vector<std::pair<std::string, json>> v, const std::string& k, const json& value) {
        v.emplace_back(k, value);
        return v;
    };
    const std::string paddedNonce =
        "siteKey=test-site&nonce=00" + std::to_string(nonce) + "&curTime=" + std::to_string(now) +
        "&siteToken=" + devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, now);
    const std::vector<Replay> replays{
        {"the same query", [&] { return info(sig + "&" + mid + "&site=1"); }},
        {"a parameter added", [&] { return info(sig + "&" + mid + "&site=1&x=1"); }},
        {"the parameters reordered", [&] { return info("site=1&" + mid + "&" + sig); }},
        {"the meeting id written with a zero in front",
         [&] { return info(sig + "&meetingId=0" + std::to_string(id) + "&site=1"); }},
        {"the nonce written with zeros in front", [&] { return info(paddedNonce + "&" + mid + "&site=1"); }},
        {"the same body", [&] { return join(ann).value("code", 0); }},
        {"a member added", [&] { return join(with(ann, "x", 1)).value("code", 0); }},
        {"the members reordered", [&] { return join(reversed(ann), false).value("code", 0); }},
    };
    for (const Replay& r : replays) EXPECT_EQ(r.send(), 401) << r.name;

    // Requests asking for something else with the same signing values: other people's, in the same second.
    EXPECT_EQ(info(sig + "&meetingId=" + std::to_string(other) + "&site=1"), 200) << "another meeting";
    EXPECT_EQ(info(sig + "&" + mid + Proof(host) + "&site=1"), 200) << "a participant's view";
    const json bo = join({{"meetingId", id},
                          {"userName", "bo"},
                          {"userDisplayName", "Bo"},
                          {"meetingPwd", ""},
                          {"getPermissions", 1}});
    EXPECT_EQ(bo.value("code", 0), 200) << "another person's join: " << bo.dump();
    EXPECT_EQ(Http(HttpPort(), "POST", "/api/v5.0/createMeeting",
                   jsonText(with(with(with(signing, "userName", "cy"), "userDisplayName", "Cy"),
                                 "meetingTopic", "Cy's")),
                   "application/json")
                  .body.value("code", 0),
              200);
    // A site validation answers nothing and is never kept.
    const std::string validation = "/api/v5.0/siteValidation?" + sig + "&site=1";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Http(HttpPort(), "GET", validation).body.value("code", 0), 200) << i;
}

namespace {

// The access code of a link made with the host password (and `names`, when given).
std::string MakeLinkCode(int port, uint64_t meeting, const std::string& hostPwd,
                         const json& names = json::object()) {
    json body{{"meetingId", std::to_string(meeting)}, {"hostPwd", hostPwd}};
    body.update(names);
    const Reply made = Http(port, "POST", "/site/link", body.dump(), "application/json");
    const std::string link = made.body.value("link", "");
    const size_t at = link.find("accessCode=");
    EXPECT_NE(at, std::string::npos) << made.body.dump();
    return at == std::string::npos ? std::string() : link.substr(at + 11);
}

}  // namespace

// Fifty people follow their join links in the same second, each from its own machine, and all with the same
// signing values (the application draws its nonce from 101 values): every one joins. Half the links carry no
// names: the application asks first with the names it has (none), then again with the names its user gives,
// with the same signing values. A replay of a follow, with a parameter added or its parameters reordered,
// joins nobody.
TEST_F(Security, FiftyLinkFollowsInOneSecondAllJoinAndNoReplayDoes) {
    std::string hostPwd;
    const uint64_t id = Create(json::object(), &hostPwd);
    constexpr int kPeople = 50;
    std::vector<std::string> codes;
    for (int i = 0; i < kPeople; ++i)
        codes.push_back(
            MakeLinkCode(HttpPort(), id, hostPwd,
                         i % 2 ? json{{"displayName", "Named " + std::to_string(i)}} : json::object()));
    const int64_t now = Now(), nonce = 150;
    const std::string sig = "/api/v5.0/getPermissions?siteKey=test-site&nonce=" + std::to_string(nonce) +
                            "&curTime=" + std::to_string(now) + "&siteToken=" +
                            devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, now) + "&site=1";
    // What the application sends: the code, then the names it has.
    auto follow = [&](int i, const std::string& names) {
        return Http(HttpPort(), "GET", sig + "&accessCode=" + codes[i] + names, "", "",
                    "127.0.2." + std::to_string(i + 1))
            .body;
    };
    std::vector<json> answers(kPeople), first(kPeople);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> people;
    for (int i = 0; i < kPeople; ++i)
        people.emplace_back([&, i] {
            start.wait();
            if (i % 2) {
                answers[i] = follow(i, "&userDisplayName=&userName=");
                return;
            }
            first[i] = follow(i, "&userDisplayName=&userName=");
            answers[i] = follow(
                i, "&userDisplayName=Guest+" + std::to_string(i) + "&userName=guest" + std::to_string(i));
        });
    go.set_value();
    for (auto& t : people) t.join();
    std::set<uint64_t> uids;
    for (int i = 0; i < kPeople; ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(first[i].value("msg", ""), "a name is needed") << i << ": " << first[i].dump();
        }
        ASSERT_EQ(answers[i].value("code", 0), 200) << i << ": " << answers[i].dump();
        const json& info = answers[i]["permissionsInfo"];
        EXPECT_EQ(info.value("displayName", ""),
                  i % 2 ? "Named " + std::to_string(i) : "Guest " + std::to_string(i));
        uids.insert(info["meetingToken"].value("uid", uint64_t{0}));
    }
    EXPECT_EQ(uids.size(), static_cast<size_t>(kPeople)) << "each follow made a participant of its own";

    // Someone who saw a follow sends it again: refused however it is varied, and nobody more joins.
    const std::string names = "&userDisplayName=Guest+0&userName=guest0";
    const std::string reordered =
        "/api/v5.0/getPermissions?userName=guest0&userDisplayName=Guest+0&accessCode=" + codes[0] + "&" +
        sig.substr(sig.find('?') + 1);
    for (const std::string& replay :
         {sig + "&accessCode=" + codes[0] + names, sig + "&accessCode=" + codes[0] + names + "&x=1",
          reordered, sig + "&accessCode=" + codes[1] + "&userDisplayName=&userName="}) {
        const Reply r = Http(HttpPort(), "GET", replay);
        EXPECT_EQ(r.body.value("code", 0), 401) << replay << ": " << r.body.dump();
        EXPECT_FALSE(r.body.contains("permissionsInfo"));
    }
}

// A full link store refuses the newcomer, never a link handed out. An honest meeting's two participants hand
// out a hundred links; the store fills with the links of many small meetings (each holding fewer than every
// meeting is sure of) up to where the room kept for such meetings begins, and minted participants of more such
// meetings make their links in that room through the devserver. Every one of the honest meeting's links still joins; its next link is refused (429); a
// meeting that is new still gets its first links.
TEST_F(Security, AFullLinkStoreRefusesTheNewcomerNotTheLinksHandedOut) {
    // Ten thousand writes fill the store: its files are kept in memory where the machine offers it.
    std::string folder = m_folder;
    char tmpl[] = "/dev/shm/security-links-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(tmpl)) {
        folder = tmpl;
        ASSERT_EQ(m_server.Stop(), 0);
        m_args[1] = folder + "/data";
        ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
    }
    struct Remove {
        DevServerProcess& server;
        std::string folder, own;
        ~Remove() {
            server.Stop();
            if (folder != own) std::filesystem::remove_all(folder);
        }
    } remove{m_server, folder, m_folder};

    auto link = [&](uint64_t meeting, const json& token) {
        const json body{{"meetingId", std::to_string(meeting)},
                        {"uid", token["uid"]},
                        {"roomKey", token["room"]["roomKey"]}};
        const Reply r = Http(HttpPort(), "POST", "/site/link", body.dump(), "application/json");
        const std::string made = r.body.value("link", "");
        const size_t at = made.find("accessCode=");
        return std::make_pair(r.body.value("code", 0),
                              at == std::string::npos ? std::string() : made.substr(at + 11));
    };
    auto follow = [&](const std::string& accessCode) {
        return Http(HttpPort(), "GET",
                    "/api/v5.0/getPermissions?" + SignedQuery("accessCode=" + accessCode + "&userName=late"))
            .body.value("code", 0);
    };
    const uint64_t honest = Create();
    std::vector<std::string> honestCodes;
    for (const char* who : {"ann", "bo"}) {
        const json token = Join(honest, who);
        ASSERT_TRUE(token.is_object());
        for (size_t i = 0; i < devserver::kMaxAccessCodesPerCaller; ++i) {
            const auto [code, accessCode] = link(honest, token);
            ASSERT_EQ(code, 200) << who << " " << i;
            honestCodes.push_back(accessCode);
        }
    }

    // The links of small meetings fill the store to the room kept for the floors (written beside the running
    // devserver, as another devserver on the same folder would).
    const size_t share = devserver::kMinAccessCodesPerMeeting - 1;
    {
        devserver::CMeetingStore store(folder + "/data");
        const devserver::CMeetingStore::AccessCodeLimits unbounded{SIZE_MAX, SIZE_MAX, SIZE_MAX, 0};
        const int64_t now = Now();
        std::string refusedBy, error;
        for (size_t i = honestCodes.size(); i < devserver::kMaxAccessCodes - devserver::kAccessCodeFloorRoom; ++i)
            ASSERT_EQ(store.AddAccessCode("filler" + std::to_string(i), 1 + i / share, "{}", now + 3600,
                                          "uid " + std::to_string(i / share), "a", now, unbounded, refusedBy,
                                          error),
                      devserver::CMeetingStore::Result::Ok)
                << error;
    }
    // Minted participants of three more small meetings make theirs in the room kept for the floors.
    for (int m = 0; m < 3; ++m) {
        const uint64_t meeting = Create();
        const json minted = Join(meeting, "mallory");
        ASSERT_TRUE(minted.is_object());
        for (size_t i = 0; i < share; ++i) ASSERT_EQ(link(meeting, minted).first, 200) << m << " " << i;
    }

    int joined = 0;
    for (const std::string& code : honestCodes) joined += follow(code) == 200;
    EXPECT_EQ(joined, static_cast<int>(honestCodes.size())) << "links handed out were taken back";
    const json carl = Join(honest, "carl");
    EXPECT_EQ(link(honest, carl).first, 429) << "the full store refuses the honest meeting's next link";
    const uint64_t fresh = Create();
    const auto [code, accessCode] = link(fresh, Join(fresh, "dee"));
    EXPECT_EQ(code, 200) << "a new meeting gets its first links";
    EXPECT_EQ(follow(accessCode), 200);
}

// A sorted list nested deep is refused when stored; one that got into the store before is never walked.
TEST_F(Security, DeepSortedListsAreRefusedOnStoreAndRead) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser");
    const std::string mid = "meetingId=" + std::to_string(id);
    const std::string deep = std::string(45000, '[') + std::string(45000, ']');
    const Reply stored = Http(HttpPort(), "POST", "/api/v5.0/setSortedUserList",
                              SignedQuery(mid + "&list=" + devserver::MeetingFormEncode(deep) + Proof(host)));
    EXPECT_EQ(stored.body.value("code", 0), 400);

    // As if stored by an earlier devserver: written into the store while the server is down.
    ASSERT_EQ(m_server.Stop(), 0);
    {
        devserver::CMeetingStore store(m_folder + "/data");
        std::string error;
        ASSERT_EQ(store.SetSortedList(id, deep, error), devserver::CMeetingStore::Result::Ok) << error;
    }
    ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
    const Reply read = Http(HttpPort(), "GET", "/api/v5.0/getSortedUserList?" + SignedQuery(mid + Proof(host)));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body.value("code", 0), 404);
    EXPECT_EQ(Info(id).value("code", 0), 200) << "the devserver is still up";
}

// A restart changes nothing about who may enter and who is host: the room book (rooms, closings, role limits)
// is kept with the meetings. The devservers share a key file, so the keys given before stay valid.
TEST_F(Security, ARestartKeepsTheRoomBookAndTheRoles) {
    std::string pwd;
    const uint64_t id = Create(json::object(), &pwd);
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    const uint64_t room = host["room"]["roomId"];
    // The guest takes the host role with the password: the earlier host's keys are limited.
    const Reply taken = Http(HttpPort(), "GET",
                             "/api/v5.0/checkHostPwd?" + SignedQuery("meetingId=" + std::to_string(id) + "&hostPwd=" +
                                                                     pwd + Proof(guest)));
    ASSERT_EQ(taken.body.value("code", 0), 200) << taken.body.dump();
    const json newHost = WithRoom(taken.body["meetingToken"]);

    ASSERT_TRUE(Restart()) << m_server.Error();
    Session outsider;
    EXPECT_EQ(outsider.Join(m_server.Port("session"), room, 4242, "any key"), kRefused);
    EXPECT_EQ(outsider.Join(m_server.Port("session"), room, host["uid"], "any key"), kRefused);

    // The new host enters with its host key; the earlier host's old key vouches for no host claim any more.
    Session guestSession, hostSession;
    ASSERT_EQ(Enter(guestSession, newHost), 0u);
    ASSERT_EQ(Enter(hostSession, host), 0u);
    const oxemwire::Record seen = guestSession.Next().record;
    EXPECT_EQ(seen.path, "/roster/" + std::to_string(host["uid"].get<uint64_t>()));
    EXPECT_EQ(seen.uid >> 60, 0u) << "the takeover is not undone by the restart";

    // A join after the restart meets in the same room.
    const json later = Join(id, "bob");
    ASSERT_FALSE(later.is_discarded());
    EXPECT_EQ(later["room"]["roomId"], room);
}

// What a participant drew is removed only by itself, its document's creator, the host or an assistant: a
// guest's removal of another's stroke or whiteboard is refused and the others keep it.
TEST_F(Security, OnlyOwnerHostOrAssistantRemoveAnothersStrokes) {
    const uint64_t id = Create(json{{"userTypes", {{"asa", 2}}}});
    const json host = Join(id, "hostuser"), ann = Join(id, "ann"), guest = Join(id, "guest"), asa = Join(id, "asa");
    Session hostS, annS, guestS, asaS;
    ASSERT_EQ(Enter(hostS, host), 0u);
    ASSERT_EQ(Enter(annS, ann), 0u);
    ASSERT_EQ(Enter(guestS, guest), 0u);
    ASSERT_EQ(Enter(asaS, asa), 0u);
    auto drain = [](Session& s) {
        while (s.Next(300).type != 0) {
        }
    };
    for (Session* s : {&hostS, &annS, &guestS, &asaS}) drain(*s);

    const uint64_t annUid = ann["uid"], guestUid = guest["uid"];
    const std::string doc = std::to_string(annUid << 32 | 1);
    const std::string board = "/wb/" + doc;
    const std::string stroke = "/ant/wb/" + doc + "/1/" + std::to_string(annUid) + "/1";
    annS.Change(1, board, "board");
    annS.Change(1, stroke, "line");
    for (Session* s : {&hostS, &guestS, &asaS}) {
        ASSERT_EQ(s->Next().record.path, board);
        ASSERT_EQ(s->Next().record.path, stroke);
    }
    // The guest draws on Ann's board too.
    const std::string guestStroke = "/ant/wb/" + doc + "/1/" + std::to_string(guestUid) + "/1";
    guestS.Change(1, guestStroke, "scribble");
    for (Session* s : {&hostS, &annS, &asaS}) ASSERT_EQ(s->Next().record.path, guestStroke);

    // The guest removes Ann's stroke and closes Ann's board: refused, and nobody else hears of it.
    guestS.Change(2, stroke, "");
    EXPECT_EQ(guestS.Next().type, oxemwire::CHANGE_REFUSED);
    guestS.Change(2, board, "", 0, 1);
    EXPECT_EQ(guestS.Next().type, oxemwire::CHANGE_REFUSED);
    for (Session* s : {&hostS, &annS, &asaS}) EXPECT_EQ(s->Next(500).type, 0);

    // Ann (the board's creator) removes the guest's scribble; the assistant removes Ann's stroke; the host
    // closes the board.
    annS.Change(2, guestStroke, "");
    EXPECT_EQ(hostS.Next().record.path, guestStroke);
    asaS.Change(2, stroke, "");
    const oxemwire::Message removed = hostS.Next();
    EXPECT_EQ(removed.record.path, stroke);
    EXPECT_EQ(removed.record.action, 2);
    EXPECT_EQ(annS.Next().record.path, stroke);
    hostS.Change(2, board, "", 0, 1);
    const oxemwire::Message closed = annS.Next();
    EXPECT_EQ(closed.record.path, board);
    EXPECT_EQ(closed.record.action, 2);
}

// One client address holding a thousand connections to the web side takes its own share of the places, not
// every place: the others' requests are served.
TEST_F(Security, OneAddressCannotTakeEveryWebPlace) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t want = std::min<rlim_t>(lim.rlim_max, 4096);
    if (lim.rlim_cur < want) {
        lim.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (want < 1100) GTEST_SKIP() << "too few file descriptors for the flood";
    // The attacker comes from another loopback address.
    std::vector<int> held;
    for (int i = 0; i < 1030; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(HttpPort()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (fd >= 0) close(fd);
            break;
        }
        held.push_back(fd);
    }
    ASSERT_EQ(held.size(), 1030u);
    // Those past the address's share are told so at once.
    size_t refused = 0;
    for (size_t i = held.size() - 100; i < held.size(); ++i) {
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end &&
               ReadSome(held[i], reply, 200)) {
        }
        if (reply.rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_EQ(refused, 100u);
    int served = 0;
    for (int i = 0; i < 11; ++i)
        if (!m_server.JoinRoom("health-" + std::to_string(i)).is_discarded()) ++served;
    EXPECT_EQ(served, 11);
    for (int fd : held) close(fd);
}

// The trees of all conferences together are bounded: participants spreading their data over many conferences
// are refused (118) once the sum is reached, and what was written before stays.
TEST(SecurityLimits, TheTreesOfAllConferencesTogetherAreBounded) {
    devserver::ServerOptions options;
    options.maxTreeBytes = 160 * 1024;
    options.maxParticipantTreeBytes = 160 * 1024;
    options.maxTotalTreeBytes = 256 * 1024;
    asio::io_context io;
    devserver::CConferenceServer server(io, options);
    std::string error;
    const int port = server.Listen("127.0.0.1", 0, error);
    ASSERT_GT(port, 0) << error;
    std::thread thread([&io] { io.run(); });

    std::vector<std::unique_ptr<Session>> writers;
    int refused = 0, taken = 0;
    for (uint64_t conf = 1; conf <= 4; ++conf) {
        writers.push_back(std::make_unique<Session>());
        Session& s = *writers.back();
        ASSERT_EQ(s.Join(port, 9000 + conf, conf, ""), 0u);
        s.Change(1, "/blob", std::string(100 * 1024, 'x'));
        s.Change(3, "/sync", "", 0, 11);  // a limiter's acquire: answered to the asker after the blob was handled
        for (;;) {
            const oxemwire::Message m = s.Next();
            ASSERT_NE(m.type, 0) << "no answer in conference " << conf;
            if (m.type == oxemwire::CHANGE_REFUSED && m.record.path == "/blob") {
                EXPECT_EQ(m.result, 118u);
                ++refused;
            }
            if (m.record.path == "/sync" && (m.record.attrib & 0x40)) break;
        }
        if (refused == 0) ++taken;
    }
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(refused, 2);
    // The first conference's data is still there for a newcomer.
    Session late;
    ASSERT_EQ(late.Join(port, 9001, 77, ""), 0u);
    ASSERT_EQ(late.snapshot.count("/blob"), 1u);
    EXPECT_EQ(late.snapshot.at("/blob").payload.size(), 100u * 1024);

    writers.clear();
    late.Leave();
    std::promise<void> closed;
    asio::post(io, [&] {
        server.Close();
        closed.set_value();
    });
    closed.get_future().wait();
    io.stop();
    thread.join();
}

// A participant writes a burst past the readers' bound faster than one of them reads: the slower reader keeps
// reading, is not removed and gets everything in order, as does the fast one.
TEST(SecurityLimits, AReaderSlowerThanABurstStaysAndGetsEverything) {
    devserver::ServerOptions options;
    options.maxSendQueue = 4 * 1024 * 1024;
    asio::io_context io;
    devserver::CConferenceServer server(io, options);
    std::string error;
    const int port = server.Listen("127.0.0.1", 0, error);
    ASSERT_GT(port, 0) << error;
    std::thread thread([&io] { io.run(); });
    {
        Session writer, fast, slow;
        slow.slowChunk = 16 * 1024;
        ASSERT_EQ(writer.Join(port, 4100, 1, ""), 0u);
        ASSERT_EQ(fast.Join(port, 4100, 2, ""), 0u);
        ASSERT_EQ(slow.Join(port, 4100, 3, ""), 0u);
        constexpr int kChanges = 15;
        for (int i = 0; i < kChanges; ++i) writer.Change(1, "/big/" + std::to_string(i), std::string(512 * 1024, 'a' + i % 26));
        auto readAll = [](Session* reader, int* got) {
            while (*got < kChanges) {
                const oxemwire::Message m = reader->Next(30000);
                if (m.type == 0) break;
                // In the order written: one out of order is not counted, and the count falls short.
                if (m.record.path == "/big/" + std::to_string(*got) && m.record.payload.size() == 512 * 1024) ++*got;
            }
        };
        int fastGot = 0, slowGot = 0;
        std::thread fastThread(readAll, &fast, &fastGot), slowThread(readAll, &slow, &slowGot);
        fastThread.join();
        slowThread.join();
        EXPECT_EQ(fastGot, kChanges) << "the fast reader";
        EXPECT_EQ(slowGot, kChanges) << "the slow reader";
        EXPECT_FALSE(slow.Closed(200)) << "the slow reader stays";
    }
    std::promise<void> closed;
    asio::post(io, [&] {
        server.Close();
        closed.set_value();
    });
    closed.get_future().wait();
    io.stop();
    thread.join();
}

// The recordings' listing names rooms: a meeting's recordings are listed to its host only, and the record
// port takes a bounded number of connections.
TEST_F(Security, RecordingsAreListedToTheHostOnlyAndTheRecordPortIsBounded) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    const int port = m_server.Port("record");
    ASSERT_GT(port, 0);
    auto get = [&](const std::string& target) {
        std::string reply;
        const int fd = Connect(port);
        if (fd >= 0 && SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end && ReadSome(fd, reply, 200)) {
            }
        }
        if (fd >= 0) close(fd);
        return reply;
    };
    auto listing = [&](const json& who) {
        return "/recordings?room=" + std::to_string(who["room"]["roomId"].get<uint64_t>()) + Proof(who);
    };
    EXPECT_EQ(get("/recordings").rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(get(listing(guest)).rfind("HTTP/1.1 403", 0), 0u) << "a guest of the meeting";
    const std::string hostUidOnly = "/recordings?room=" + std::to_string(host["room"]["roomId"].get<uint64_t>()) +
                                    "&uid=" + std::to_string(host["uid"].get<uint64_t>()) + "&roomKey=forged";
    EXPECT_EQ(get(hostUidOnly).rfind("HTTP/1.1 403", 0), 0u);
    const std::string answer = get(listing(host));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("[]"), std::string::npos) << answer;

    // Connections past the bound are answered 503 at once; the host is served again once they go.
    std::vector<int> held;
    for (size_t i = 0; i < devserver::media::kMaxRecordConnections + 20; ++i) {
        const int fd = Connect(port);
        if (fd < 0) break;
        held.push_back(fd);
    }
    size_t refused = 0;
    for (size_t i = held.size() - 20; i < held.size(); ++i) {
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end &&
               ReadSome(held[i], reply, 200)) {
        }
        if (reply.rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_EQ(refused, 20u);
    for (int fd : held) close(fd);
    std::string again;
    for (int i = 0; i < 50 && again.rfind("HTTP/1.1 200", 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = get(listing(host));
    }
    EXPECT_EQ(again.rfind("HTTP/1.1 200", 0), 0u) << again;
}

// Wrong host passwords are counted per caller: a guest guessing ten times locks out itself, not the host.
TEST_F(Security, AGuessingGuestLocksOutOnlyItself) {
    std::string pwd;
    const uint64_t id = Create(json::object(), &pwd);
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    const std::string mid = "meetingId=" + std::to_string(id);
    auto check = [&](const std::string& password, const std::string& who) {
        return Http(HttpPort(), "GET", "/api/v5.0/checkHostPwd?" + SignedQuery(mid + "&hostPwd=" + password + who))
            .body.value("code", 0);
    };
    StartEarlyInAMinute();
    for (int i = 0; i < devserver::kHostPwdTriesPerMinute; ++i) ASSERT_EQ(check("guess" + std::to_string(i), Proof(guest)), 403);
    EXPECT_EQ(check(pwd, Proof(guest)), 429) << "the guesser is locked out";
    EXPECT_EQ(check(pwd, Proof(host)), 200) << "the host is not";
}

// A room asking for recording after recording is held to a few starts a minute: past them a start is
// refused before anything is opened or joined.
TEST(SecurityLimits, RecordingStartsPerRoomAreBounded) {
    CRtLogCapture log(RT_LOG_INFO);
    devserver::media::MediaServerOptions options;
    options.dataDir = ::testing::TempDir() + "/security-churn-" + std::to_string(getpid());
    devserver::media::CRecordingServer recorder(options);
    ASSERT_EQ(recorder.OnInvite(77, 7), 0u);
    auto request = [&](int32_t state) {
        oxemwire::Record r;
        r.dataType = 3;
        r.action = 3;
        r.path = "/rec/req";
        r.payload = devserver::media::EncodeRecordRequest(state, 1, "");
        recorder.OnTreeChange(77, 7, r);
    };
    auto refusals = [&] {
        size_t n = 0;
        for (const std::string& line : log.lines())
            if (line.find("start in conference 77 refused: more than") != std::string::npos) ++n;
        return n;
    };
    for (size_t i = 0; i < devserver::media::kMaxRecordingStartsPerMinute; ++i) {
        request(1);
        request(4);
    }
    EXPECT_EQ(refusals(), 0u);
    request(1);
    EXPECT_EQ(refusals(), 1u);
    std::error_code ec;
    std::filesystem::remove_all(options.dataDir, ec);
}

// ----- a hostile participant of the chat, the join links and the meeting password -----

namespace {

// The whole join answer (permissionsInfo) of the signed join, with the room token under meetingToken.room.
json JoinInfo(int http, uint64_t id, const std::string& user, const std::string& pwd = "") {
    const Reply r = Http(http, "POST", "/api/v5.0/joinMeeting",
                         SignedJson(json{{"meetingId", id}, {"userName", user}, {"userDisplayName", user + " Name"},
                                         {"meetingPwd", pwd}, {"getPermissions", 1}})
                             .dump());
    if (r.body.value("code", 0) != 200) return json(json::value_t::discarded);
    json info = r.body["permissionsInfo"];
    info["meetingToken"] = WithRoom(info["meetingToken"]);
    return info;
}

std::string ChatToken(const json& info) {
    const std::string url = info.value("chatUrl", "");
    const size_t at = url.find("token=");
    return at == std::string::npos ? std::string() : url.substr(at + 6);
}

Reply ChatSend(int chat, const std::string& token, const json& body) {
    return Http(chat, "POST", "/chat/send?token=" + token, body.dump(), "application/json");
}

Reply ChatPoll(int chat, const std::string& token, uint64_t after = 0) {
    return Http(chat, "GET", "/chat/poll?token=" + token + "&after=" + std::to_string(after));
}

// Waits (polling the chat) until a participant's send gets `status`.
bool SendGets(int chat, const std::string& token, int status) {
    for (int i = 0; i < 100; ++i) {
        if (ChatSend(chat, token, json{{"content", "probe"}}).status == status) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace

// A chat token is taken only while its holder is a present participant of its open meeting with chat on: not
// before it enters, not after it leaves, not once the meeting is closed; a meeting with chat off gives none.
TEST_F(Security, ChatTokensHoldOnlyForPresentParticipantsOfOpenMeetingsWithChatOn) {
    const int chat = m_server.Port("chat");
    const uint64_t id = Create();
    const json host = JoinInfo(HttpPort(), id, "hostuser"), guest = JoinInfo(HttpPort(), id, "guest");
    const std::string hostToken = ChatToken(host), guestToken = ChatToken(guest);
    ASSERT_FALSE(guestToken.empty()) << guest.dump();
    // Not entered yet: refused.
    EXPECT_EQ(ChatSend(chat, guestToken, {{"content", "early"}}).status, 403);
    EXPECT_EQ(ChatPoll(chat, guestToken).status, 403);
    Session hostS, guestS;
    ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
    ASSERT_EQ(Enter(guestS, guest["meetingToken"]), 0u);
    EXPECT_TRUE(SendGets(chat, guestToken, 200));
    EXPECT_EQ(ChatPoll(chat, guestToken).status, 200);
    // Gone from the conference (left, or sent out): refused from then on.
    guestS.Leave();
    EXPECT_TRUE(SendGets(chat, guestToken, 403));
    EXPECT_EQ(ChatPoll(chat, guestToken).status, 403);
    EXPECT_EQ(ChatSend(chat, hostToken, {{"content", "still here"}}).status, 200);
    // The host closes the meeting: its chat closes for everyone, the host included.
    EXPECT_EQ(Http(HttpPort(), "DELETE",
                   "/api/v5.0/meetingControl?" +
                       SignedQuery("meetingId=" + std::to_string(id) + "&controlType=0" + Proof(host["meetingToken"])))
                  .body.value("code", 0),
              200);
    EXPECT_TRUE(SendGets(chat, hostToken, 403));
    EXPECT_EQ(ChatPoll(chat, hostToken).status, 403);

    // Chat off: the join hands out no chat address, and the token says so.
    const uint64_t quiet = Create(json{{"mcChat", 0}});
    const json q = JoinInfo(HttpPort(), quiet, "hostuser");
    EXPECT_FALSE(q.contains("chatUrl")) << q.dump();
    EXPECT_FALSE(q.contains("sorvConfig")) << q.dump();
    EXPECT_EQ(q["meetingToken"]["permissions"]["mcChat"], "0");
}

// The service names the sender and the recipient from its records, whatever the body claims; a sender is
// paced with a clear refusal while the others still post; one participant's many polls cannot hold the
// workers another meeting needs.
TEST_F(Security, ChatNamesArePacedAndPollsAreBounded) {
    const int chat = m_server.Port("chat");
    const uint64_t id = Create(), other = Create();
    const json host = JoinInfo(HttpPort(), id, "hostuser"), mallory = JoinInfo(HttpPort(), id, "mallory"),
               otherHost = JoinInfo(HttpPort(), other, "hostuser");
    Session hostS, malS, otherS;
    ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
    ASSERT_EQ(Enter(malS, mallory["meetingToken"]), 0u);
    ASSERT_EQ(Enter(otherS, otherHost["meetingToken"]), 0u);
    const std::string malToken = ChatToken(mallory), hostToken = ChatToken(host), otherToken = ChatToken(otherHost);
    ASSERT_TRUE(SendGets(chat, malToken, 200));

    const uint64_t hostUid = host["meetingToken"]["uid"];
    ASSERT_EQ(ChatSend(chat, malToken, {{"content", "I am the host"}, {"name", "hostuser Name"}, {"to", hostUid},
                                        {"toName", "Bob"}})
                  .status,
              200);
    const Reply seen = ChatPoll(chat, hostToken);
    ASSERT_EQ(seen.status, 200);
    const json& last = seen.body["messages"].back();
    EXPECT_EQ(last["content"], "I am the host");
    EXPECT_EQ(last["name"], "mallory Name");
    EXPECT_EQ(last["from"], mallory["meetingToken"]["uid"]);
    EXPECT_EQ(last["toName"], "hostuser Name");
    // Neither a stranger as recipient nor a member named twice.
    EXPECT_EQ(ChatSend(chat, malToken, {{"content", "x"}, {"to", 12345}}).status, 400);
    EXPECT_EQ(Http(chat, "POST", "/chat/send?token=" + malToken, R"({"content":"a","content":"b"})", "application/json")
                  .status,
              400);

    // A flood: refused with a clear answer once past its pace, and the host still posts.
    int accepted = 0, paced = 0;
    for (int i = 0; i < 60; ++i) {
        const Reply r = ChatSend(chat, malToken, {{"content", std::string(4096, 'f')}});
        if (r.status == 200) ++accepted;
        if (r.status == 429) {
            ++paced;
            EXPECT_GT(r.body.value("retryAfterMs", 0), 0) << r.body.dump();
        }
    }
    EXPECT_GT(paced, 0);
    EXPECT_LT(accepted, 60);
    EXPECT_EQ(ChatSend(chat, hostToken, {{"content", "host speaks"}}).status, 200);

    // 60 waiting polls of one token: only a couple wait, the others are refused at once, and the other
    // meeting's send is answered while those still wait.
    const uint64_t mark = ChatPoll(chat, malToken).body.value("last", uint64_t{0});
    std::vector<int> fds;
    for (int i = 0; i < 60; ++i) {
        const int fd = Connect(chat);
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET /chat/poll?token=" + malToken + "&after=" + std::to_string(mark) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        fds.push_back(fd);
    }
    int refused = 0, waiting = 0;
    for (int fd : fds) {
        std::string answer;
        for (int i = 0; i < 20 && answer.find("\r\n\r\n") == std::string::npos; ++i)
            if (!ReadSome(fd, answer, 100)) break;
        if (answer.rfind("HTTP/1.1 429", 0) == 0) ++refused;
        else if (answer.empty()) ++waiting;
    }
    EXPECT_LE(waiting, devserver::kMaxPollsPerToken);
    EXPECT_GE(refused, 60 - devserver::kMaxPollsPerToken);
    EXPECT_EQ(ChatSend(chat, otherToken, {{"content", "not starved"}}).status, 200);
    for (int fd : fds) close(fd);
}

// Tokens, history and files outlive a devserver killed and started again on its data folder.
TEST_F(Security, ChatOutlivesAKilledDevServer) {
    const uint64_t id = Create();
    const json host = JoinInfo(HttpPort(), id, "hostuser"), guest = JoinInfo(HttpPort(), id, "guest");
    const std::string hostToken = ChatToken(host), guestToken = ChatToken(guest);
    {
        Session hostS, guestS;
        ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
        ASSERT_EQ(Enter(guestS, guest["meetingToken"]), 0u);
        ASSERT_TRUE(SendGets(m_server.Port("chat"), hostToken, 200));
        ASSERT_EQ(ChatSend(m_server.Port("chat"), hostToken, {{"content", "before the crash"}}).status, 200);
        m_server.Kill();
    }
    ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
    const int chat = m_server.Port("chat");
    // The participants come back with the keys they had.
    Session hostS, guestS;
    ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
    ASSERT_EQ(Enter(guestS, guest["meetingToken"]), 0u);
    const Reply history = ChatPoll(chat, guestToken);
    ASSERT_EQ(history.status, 200) << history.body.dump();
    bool found = false;
    for (const json& m : history.body["messages"]) found = found || m["content"] == "before the crash";
    EXPECT_TRUE(found) << history.body.dump();
    const Reply after = ChatSend(chat, guestToken, {{"content", "after the crash"}});
    EXPECT_EQ(after.status, 200);
    EXPECT_GT(after.body.value("seq", uint64_t{0}), history.body.value("last", uint64_t{0}));
}

// A meeting's state that was relayed comes back after a kill -9 of the devserver, whatever shape its changes
// had. The devserver writes it to its file beside the relay, not before it: the test waits until the file
// holds the last change (as another process sees it), then kills the devserver.
TEST_F(Security, TheMeetingsStateRelayedBeforeAKillComesBackAfterIt) {
    const uint64_t id = Create();
    const json host = Join(id, "hostuser"), guest = Join(id, "guest");
    ASSERT_FALSE(host.is_discarded());
    ASSERT_FALSE(guest.is_discarded());
    const std::string file = m_folder + "/data/meeting-state.db";
    // The value the file keeps at `path`; nullopt when none.
    const auto inFile = [&](const std::string& path) {
        std::optional<std::string> value;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM records WHERE path = ?1", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                value = std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                    static_cast<size_t>(sqlite3_column_bytes(st, 0)));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    };
    struct Shape {
        const char* what;
        std::string path;
        std::vector<std::pair<uint8_t, std::string>> changes;  // action, value
        std::optional<std::string> after;                       // what the meeting has after the restart
    };
    std::vector<std::pair<uint8_t, std::string>> rewrites{{1, "v0"}}, bigRewrites{{1, std::string(32000, 'a')}};
    for (int i = 1; i < 300; ++i) rewrites.emplace_back(3, "v" + std::to_string(i));
    for (int i = 1; i < 100; ++i) bigRewrites.emplace_back(3, std::string(32000, static_cast<char>('a' + i % 26)));
    const Shape shapes[] = {
        {"one change", "/Mtg/MtgSyncLayout", {{1, "grid of six"}}, "grid of six"},
        {"a record rewritten 300 times", "/Mtg/LockScreen", rewrites, "v299"},
        {"a 32 KB record rewritten 100 times", "/Mtg/GlobalOption", bigRewrites, bigRewrites.back().second},
        {"a record made and removed", "/Mtg/CallRoll", {{1, "open"}, {2, ""}}, std::nullopt},
        {"a kept record removed after the restart before", "/Mtg/MtgSyncLayout", {{2, ""}}, std::nullopt},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        {
            Session hostS, guestS;
            ASSERT_EQ(Enter(hostS, host), 0u);
            ASSERT_EQ(Enter(guestS, guest), 0u);
            for (const auto& [action, value] : shape.changes) hostS.Change(action, shape.path, value);
            // The guest has been told of every change.
            for (const auto& [action, value] : shape.changes) {
                oxemwire::Message m;
                do m = guestS.Next();
                while (m.type == oxemwire::CHANGE && m.record.path != shape.path);
                ASSERT_EQ(m.type, oxemwire::CHANGE);
                ASSERT_EQ(m.record.action, action);
            }
            bool written = false;
            for (int i = 0; i < 1000 && !written; ++i) {
                written = inFile(shape.path) == shape.after;
                if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(written) << "the file does not hold the last change";
            m_server.Kill();
        }
        ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
        Session guestS;
        ASSERT_EQ(Enter(guestS, guest), 0u);
        const auto kept = guestS.snapshot.find(shape.path);
        ASSERT_EQ(kept != guestS.snapshot.end(), shape.after.has_value());
        if (shape.after) {
            EXPECT_EQ(kept->second.payload, *shape.after);
        }
    }
}

// Join links: made only by a participant with its proof or a caller with the host password, each caller a
// bounded number, from a bounded body; wrong host passwords are counted here too.
TEST_F(Security, JoinLinksNeedProofAndAreBoundedPerCaller) {
    std::string hostPwd;
    const uint64_t id = Create(json::object(), &hostPwd);
    const json guest = JoinInfo(HttpPort(), id, "guest");
    const std::string mid = std::to_string(id);
    auto link = [&](json body) {
        body["meetingId"] = mid;
        body["displayName"] = "Link Guest";
        return Http(HttpPort(), "POST", "/site/link", body.dump(), "application/json");
    };
    struct Case {
        const char* name;
        json body;
        int code;
    };
    const json& token = guest["meetingToken"];
    const std::vector<Case> cases{
        {"nobody", json::object(), 403},
        {"a uid without its key", {{"uid", token["uid"]}}, 403},
        {"a uid with another's key", {{"uid", token["uid"].get<uint64_t>() + 1}, {"roomKey", token["room"]["roomKey"]}}, 403},
        {"a wrong host password", {{"hostPwd", hostPwd + "0"}}, 403},
        {"the participant", {{"uid", token["uid"]}, {"roomKey", token["room"]["roomKey"]}}, 200},
        {"the host password", {{"hostPwd", hostPwd}}, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(link(c.body).body.value("code", 0), c.code) << c.name;
    // A body beyond the site's bound is not read.
    EXPECT_EQ(link({{"hostPwd", hostPwd}, {"junk", std::string(devserver::kMaxSiteBodyBytes, 'j')}}).status, 413);

    // Each caller makes a bounded number of codes; another caller still makes its own.
    const json proof{{"uid", token["uid"]}, {"roomKey", token["room"]["roomKey"]}};
    int made = 1;  // the one above
    Reply r;
    while ((r = link(proof)).body.value("code", 0) == 200 && made < 1000) ++made;
    EXPECT_EQ(made, static_cast<int>(devserver::kMaxAccessCodesPerCaller));
    EXPECT_EQ(r.body.value("code", 0), 429);
    EXPECT_EQ(link({{"hostPwd", hostPwd}}).body.value("code", 0), 200);

    // Wrong host passwords through the link count as the host password's checks do.
    StartEarlyInAMinute();
    for (int i = 0; i < devserver::kHostPwdTriesPerMinute; ++i) link({{"hostPwd", "x"}});
    EXPECT_EQ(link({{"hostPwd", hostPwd}}).body.value("code", 0), 429);
}

// Meeting passwords are counted per caller and meeting on both joins; an address locked out by guesses does
// not lock out a participant that proves itself with the right password; a member named twice is refused.
TEST_F(Security, MeetingPasswordGuessesAreCountedAndDuplicatedMembersRefused) {
    const uint64_t id = Create(json{{"meetingPwd", "314159"}});
    const json member = JoinInfo(HttpPort(), id, "member", "314159");
    ASSERT_TRUE(member.is_object());
    auto siteJoin = [&](const std::string& pwd, const json& extra = json::object()) {
        json body{{"meetingId", std::to_string(id)}, {"meetingPwd", pwd}, {"displayName", "Guesser"}};
        body.update(extra);
        return Http(HttpPort(), "POST", "/site/join", body.dump(), "application/json").body.value("code", 0);
    };
    StartEarlyInAMinute();
    for (int i = 0; i < devserver::kMeetingPwdTriesPerMinute; ++i) EXPECT_EQ(siteJoin(std::to_string(100000 + i)), 403);
    EXPECT_EQ(siteJoin("314159"), 429);                               // this address is out for now
    EXPECT_FALSE(JoinInfo(HttpPort(), id, "other", "314159").is_object());  // on the signed join as well
    const json& t = member["meetingToken"];
    EXPECT_EQ(siteJoin("314159", {{"uid", t["uid"]}, {"roomKey", t["room"]["roomKey"]}}), 200);
    EXPECT_EQ(siteJoin("314159", {{"uid", t["uid"]}, {"roomKey", "s1.forged"}}), 403);

    struct Dup {
        const char* name;
        std::string target, body;
    };
    const std::vector<Dup> dups{
        {"createMeeting", "/api/v5.0/createMeeting",
         R"({"userName":"a","meetingTopic":"one","meetingTopic":"two"})"},
        {"site join", "/site/join", R"({"meetingId":")" + std::to_string(id) + R"(","displayName":"a","displayName":"b"})"},
        {"nested", "/api/v5.0/createMeeting", R"({"userName":"a","userTypes":{"x":1,"x":2}})"},
    };
    for (const Dup& d : dups) {
        std::string body = d.body;
        if (d.target.find("/api/") == 0) {
            // Signed the usual way, the duplicate kept in the text.
            const json signedPart = SignedJson(json::object());
            std::string extra = signedPart.dump();
            body = body.substr(0, body.size() - 1) + "," + extra.substr(1);
        }
        const Reply r = Http(HttpPort(), "POST", d.target, body, "application/json");
        EXPECT_EQ(r.body.value("code", 0), 400) << d.name << ": " << r.body.dump();
    }
}

// Password guesses are bounded per meeting as well as per caller: new user names (new uids) and new addresses
// share the meeting's few tries a minute, past which everybody gets 429 until the minute is over; a participant
// that proves itself still rejoins with the meeting password.
TEST_F(Security, PasswordGuessesAreBoundedPerMeetingWhoeverGuesses) {
    std::string hostPwd;
    const uint64_t id = Create(json{{"meetingPwd", "271828"}}, &hostPwd);
    const std::string mid = "meetingId=" + std::to_string(id);
    const json member = JoinInfo(HttpPort(), id, "member", "271828");
    ASSERT_TRUE(member.is_object());
    const json& memberToken = member["meetingToken"];
    const int budget = devserver::kPwdTriesPerMeetingPerMinute;
    // A round of guesses counted within one minute (the counts start anew with each): its answers are taken
    // from a round that no minute began in (run again once if one did).
    struct Round {
        int wrong = 0, limited = 0;
        std::vector<int> after;  // the answers to the right passwords at its end
    };
    auto inOneMinute = [](const std::function<void(Round&)>& round) {
        Round r;
        for (int attempt = 0; attempt < 2; ++attempt) {
            r = Round{};
            const int64_t minute = Now() / 60;
            round(r);
            if (Now() / 60 == minute) break;
        }
        return r;
    };

    // Host passwords: minted participants (a new user name each) guess through checkHostPwd and the link.
    std::vector<json> minted;
    for (int i = 0; i < 12; ++i) {
        minted.push_back(JoinInfo(HttpPort(), id, "minted" + std::to_string(i), "271828")["meetingToken"]);
        ASSERT_TRUE(minted.back().is_object()) << i;
    }
    auto checkHostPwd = [&](const std::string& pwd, const json& who) {
        return Http(HttpPort(), "GET", "/api/v5.0/checkHostPwd?" + SignedQuery(mid + "&hostPwd=" + pwd + Proof(who)))
            .body.value("code", 0);
    };
    auto link = [&](const std::string& pwd, const std::string& from) {
        return Http(HttpPort(), "POST", "/site/link", json{{"meetingId", std::to_string(id)}, {"hostPwd", pwd}}.dump(),
                    "application/json", from)
            .body.value("code", 0);
    };
    const Round host = inOneMinute([&](Round& r) {
        for (size_t i = 0; i < minted.size(); ++i)
            for (int g = 0; g <= devserver::kHostPwdTriesPerMinute; ++g) {
                const int code = checkHostPwd("9" + std::to_string(1000 * i + g), minted[i]);
                r.wrong += code == 403;
                r.limited += code == 429;
            }
        for (int a = 0; a < 20; ++a) {
            const int code = link("8" + std::to_string(a), "127.0.3." + std::to_string(a + 1));
            r.wrong += code == 403;
            r.limited += code == 429;
        }
        r.after = {checkHostPwd(hostPwd, memberToken), link(hostPwd, "127.0.3.99")};
    });
    EXPECT_LE(host.wrong, budget);
    EXPECT_GT(host.limited, 0);
    EXPECT_EQ(host.after, (std::vector<int>{429, 429})) << "the meeting's tries are spent for this minute";

    // Meeting passwords: one wrong guess from each of many addresses, then the right one from a new address.
    auto siteJoin = [&](const std::string& pwd, const std::string& from, const json& extra = json::object()) {
        json body{{"meetingId", std::to_string(id)}, {"meetingPwd", pwd}, {"displayName", "Guesser"}};
        body.update(extra);
        return Http(HttpPort(), "POST", "/site/join", body.dump(), "application/json", from).body.value("code", 0);
    };
    const Round meeting = inOneMinute([&](Round& r) {
        for (int a = 0; a < budget + 10; ++a)
            r.wrong += siteJoin(std::to_string(100000 + a), "127.0.4." + std::to_string(a + 1)) == 403;
        r.after = {siteJoin("271828", "127.0.5.1"),
                   siteJoin("271828", "127.0.5.2", {{"uid", memberToken["uid"]}, {"roomKey", memberToken["room"]["roomKey"]}})};
    });
    EXPECT_LE(meeting.wrong, budget);
    EXPECT_EQ(meeting.after, (std::vector<int>{429, 200})) << "a participant proving itself rejoins";
}

// A table of counts full of other callers' entries never stops the counting: a new caller of a new meeting
// is still limited, and the right password joins again once the minute is over.
TEST(SecurityLimits, PasswordGuessesStayCountedPastAFullTable) {
    InProcessMeetings s("security-pwd");
    ASSERT_FALSE(s.folder.empty());
    int64_t& now = s.now;  // the start of a minute
    auto meeting = [&] { return s.Meeting("s3cret"); };
    auto join = [&](uint64_t id, const std::string& pwd, const std::string& peer) {
        return s.SiteJoin(id, "g", peer, json{{"meetingPwd", pwd}}).value("code", 0);
    };
    // Every meeting guessed by as many addresses as its count lets, until the callers' table is full.
    const size_t per = devserver::kPwdTriesPerMeetingPerMinute;
    for (size_t m = 0; m * per <= devserver::kMaxPwdTryCallers; ++m) {
        const uint64_t id = meeting();
        for (size_t k = 0; k < per; ++k)
            ASSERT_EQ(join(id, "wrong", "127.1." + std::to_string(m) + "." + std::to_string(k)), 403) << m << " " << k;
    }
    const uint64_t target = meeting();
    int wrong = 0;
    for (int i = 0; i < 300; ++i) wrong += join(target, "guess" + std::to_string(i), "127.9.9.9") == 403;
    EXPECT_GT(wrong, 0);
    EXPECT_LE(wrong, devserver::kPwdTriesPerMeetingPerMinute);
    EXPECT_EQ(join(target, "s3cret", "127.9.9.10"), 429);
    now += 60;
    EXPECT_EQ(join(target, "s3cret", "127.9.9.10"), 200);
}

// Minted participants of many meetings, from 51 addresses, make join links until refused: the store fills and
// then refuses newcomers, never a link handed out. Every meeting, the honest one among them, still gets its
// first `floor` links from the room kept for them while it lasts, and the store never holds more than its
// bound. Nothing is counted by address here: an honest meeting's participants all behind one address make
// their links as well.
TEST(SecurityLimits, JoinLinksOfSomeMeetingsNeverDenyAnothersParticipants) {
    InProcessMeetings s("security-links");
    const devserver::CMeetingStore::AccessCodeLimits limits{50, 60, 300, 10, SIZE_MAX, 100};
    s.service->SetAccessCodeLimits(limits);
    const uint64_t honest = s.Meeting();
    std::vector<json> honestOnes;
    std::vector<std::string> honestCodes;
    auto honestLinks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const auto [code, accessCode] = s.Link(honest, s.ProofOf(honestOnes[i % honestOnes.size()]), "127.0.0.1");
            EXPECT_EQ(code, 200) << i;
            if (code == 200) honestCodes.push_back(accessCode);
        }
    };
    for (int i = 0; i < 4; ++i) honestOnes.push_back(s.Join(honest, "honest" + std::to_string(i), "127.0.0.1"));
    honestLinks(8);

    // Minted participants, one per address, each making links until refused.
    auto flood = [&](const std::vector<uint64_t>& meetings, int addresses, const std::string& net) {
        int made = 0, refused = 0;
        for (int a = 0; a < addresses; ++a) {
            const std::string peer = net + std::to_string(a + 1);
            const uint64_t meeting = meetings[static_cast<size_t>(a) % meetings.size()];
            const json minted = s.Join(meeting, "m" + std::to_string(a), peer);
            for (;;) {
                const int code = s.Link(meeting, s.ProofOf(minted), peer).first;
                if (code != 200) {
                    EXPECT_EQ(code, 429);
                    ++refused;
                    break;
                }
                ++made;
            }
        }
        return std::make_pair(made, refused);
    };
    std::vector<uint64_t> floodMeetings;
    for (int i = 0; i < 10; ++i) floodMeetings.push_back(s.Meeting());
    const auto [floodMade, floodRefused] = flood(floodMeetings, 51, "127.0.1.");
    const int bound = static_cast<int>(limits.all), floor = static_cast<int>(limits.floor);
    const int others = bound - static_cast<int>(limits.floorRoom);
    EXPECT_GE(floodMade, others - 8);
    EXPECT_LE(floodMade, others - 8 + 10 * floor) << "past the others' bound only up to each meeting's floor";
    EXPECT_EQ(floodRefused, 51);
    for (size_t i = 0; i < honestCodes.size(); ++i) EXPECT_EQ(s.Follow(honestCodes[i], "late"), 200) << i;
    // The honest meeting takes its links up to the floor past the others' bound, and is refused its next.
    honestLinks(floor - 8);
    EXPECT_EQ(s.Link(honest, s.ProofOf(honestOnes[0]), "127.0.0.1").first, 429);

    // Forty more meetings of one minted participant each: each takes at most the floor, from what is left of
    // the room kept for the floors, and the store stops at its bound; every link of the honest meeting still
    // joins.
    std::vector<uint64_t> more;
    for (int i = 0; i < 40; ++i) more.push_back(s.Meeting());
    const auto [moreMade, moreRefused] = flood(more, 40, "127.0.2.");
    EXPECT_GT(moreMade, 0);
    EXPECT_EQ(8 + floodMade + (floor - 8) + moreMade, bound) << "the store holds its bound, never more";
    EXPECT_EQ(moreRefused, 40);
    for (size_t i = 0; i < honestCodes.size(); ++i) EXPECT_EQ(s.Follow(honestCodes[i], "last"), 200) << i;
}

// The store's bounds of live access codes, each on its own: per caller, per meeting and in all, none per
// address; an expired code counts for nothing and is found no more.
TEST(SecurityLimits, AccessCodesAreBoundedPerCallerMeetingAndInAll) {
    char tmpl[] = "/tmp/security-codes-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const std::string folder = dir;
    using Store = devserver::CMeetingStore;
    struct Case {
        const char* bound;
        Store::AccessCodeLimits limits;
        // Who makes the codes: the i-th code's caller, address and meeting.
        std::function<std::tuple<std::string, std::string, uint64_t>(int)> who;
        int made;  // codes taken before the bound refuses one (20: none refused)
    };
    const std::vector<Case> cases{
        {"caller", {2, 100, 100, 0}, [](int i) { return std::make_tuple("uid 1", "a" + std::to_string(i), uint64_t(i)); }, 2},
        {"meeting", {100, 4, 100, 0}, [](int i) { return std::make_tuple("uid " + std::to_string(i), "a" + std::to_string(i), uint64_t(7)); }, 4},
        {"all", {100, 100, 5, 0}, [](int i) { return std::make_tuple("uid " + std::to_string(i), "a" + std::to_string(i), uint64_t(i)); }, 5},
        {"address", {100, 100, 100, 0, 3}, [](int i) { return std::make_tuple("uid " + std::to_string(i), std::string("a"), uint64_t(7)); }, 3},
        {"", {100, 100, 100, 0}, [](int i) { return std::make_tuple("uid " + std::to_string(i), "a", uint64_t(i % 3)); }, 20},
    };
    const int64_t now = 1800000000;
    for (size_t c = 0; c < cases.size(); ++c) {
        Store store(folder + "/data" + std::to_string(c));
        std::string refusedBy, error, body;
        int made = 0;
        for (int i = 0; i < 20 && refusedBy.empty(); ++i) {
            const auto [caller, address, meeting] = cases[c].who(i);
            ASSERT_EQ(store.AddAccessCode("key" + std::to_string(i), meeting, "{}", now + 100, caller,
                                          address, now, cases[c].limits, refusedBy, error),
                      Store::Result::Ok)
                << error;
            made += refusedBy.empty();
        }
        EXPECT_EQ(made, cases[c].made) << cases[c].bound;
        EXPECT_EQ(refusedBy, cases[c].bound);
        EXPECT_EQ(store.FindAccessCode("key0", now, body, error), Store::Result::Ok) << cases[c].bound;
        if (made == 20) continue;
        EXPECT_EQ(store.FindAccessCode("key" + std::to_string(made), now, body, error), Store::Result::NotFound);
        // Once they have expired, the same maker takes codes again, and the old ones are gone.
        const auto [caller, address, meeting] = cases[c].who(made);
        ASSERT_EQ(store.AddAccessCode("later", meeting, "{}", now + 300, caller, address, now + 100,
                                      cases[c].limits, refusedBy, error),
                  Store::Result::Ok);
        EXPECT_TRUE(refusedBy.empty()) << cases[c].bound << ": " << refusedBy;
        EXPECT_EQ(store.FindAccessCode("key0", now + 100, body, error), Store::Result::NotFound);
    }

    // A full store takes no code back: a meeting below the floor takes its code from the room kept for the
    // floors, every other meeting is refused before it, nobody past the bound, and every code taken before stays.
    Store store(folder + "/shared");
    const Store::AccessCodeLimits limits{100, 100, 10, 2, SIZE_MAX, 4};
    auto add = [&](uint64_t meeting, const std::string& key) {
        std::string refusedBy, error;
        EXPECT_EQ(store.AddAccessCode(key, meeting, "{}", now + 100, "uid " + key, "a", now, limits,
                                      refusedBy, error),
                  Store::Result::Ok)
            << error;
        return refusedBy;
    };
    auto found = [&](const std::string& key) {
        std::string body, error;
        return store.FindAccessCode(key, now, body, error) == Store::Result::Ok;
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(add(1, "a" + std::to_string(i)), "") << i;
    EXPECT_EQ(add(1, "a6"), "all");
    EXPECT_EQ(add(2, "b0"), "");
    EXPECT_EQ(add(2, "b1"), "");
    EXPECT_EQ(add(2, "b2"), "all") << "meeting 2 holds the floor";
    EXPECT_EQ(add(3, "c0"), "");
    EXPECT_EQ(add(3, "c1"), "");
    EXPECT_EQ(add(3, "c2"), "all");
    EXPECT_EQ(add(4, "d0"), "all") << "the floors are counted inside the bound";
    for (const char* key : {"a0", "a1", "a2", "a3", "a4", "a5", "b0", "b1", "c0", "c1"})
        EXPECT_TRUE(found(key)) << key;
    EXPECT_FALSE(found("a6") || found("b2") || found("c2") || found("d0"));
    std::filesystem::remove_all(folder);
}

// A join link lives its stated time across a restart of the devserver: access codes are kept in its store.
TEST_F(Security, AJoinLinkOutlivesARestart) {
    std::string hostPwd;
    const uint64_t id = Create(json::object(), &hostPwd);
    const Reply made = Http(HttpPort(), "POST", "/site/link",
                            json{{"meetingId", std::to_string(id)}, {"hostPwd", hostPwd}}.dump(), "application/json");
    const std::string link = made.body.value("link", "");
    ASSERT_NE(link.find("accessCode="), std::string::npos) << made.body.dump();
    const std::string code = link.substr(link.find("accessCode=") + 11);
    ASSERT_TRUE(Restart()) << m_server.Error();
    auto follow = [&](const std::string& c) {
        return Http(HttpPort(), "GET",
                    "/api/v5.0/getPermissions?" + SignedQuery("accessCode=" + c) + "&userName=late&userDisplayName=Late")
            .body;
    };
    const json joined = follow(code);
    EXPECT_EQ(joined.value("code", 0), 200) << joined.dump();
    EXPECT_EQ(joined["permissionsInfo"].value("meetingId", uint64_t{0}), id);
    EXPECT_EQ(follow("0123456789abcdef0123456789abcdef").value("msg", ""), "unknown or expired accessCode");
}

// A history file full of a flood's messages (as a devserver wrote it during one) is read in keeping what was
// said before the flood, also once the file is written anew.
TEST_F(Security, AFloodsHistoryKeepsWhatWasSaidBeforeItAcrossARestart) {
    const uint64_t id = Create();
    const json host = JoinInfo(HttpPort(), id, "hostuser");
    const std::string hostToken = ChatToken(host);
    const uint64_t room = host["meetingToken"]["room"]["roomId"];
    {
        Session hostS;
        ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
        ASSERT_TRUE(SendGets(m_server.Port("chat"), hostToken, 200));
        ASSERT_EQ(ChatSend(m_server.Port("chat"), hostToken, {{"content", "first words"}}).status, 200);
    }

    // The flood's lines, as long as the file grows before it is written anew: sent past the meeting's pace
    // by senders past their share.
    ASSERT_EQ(m_server.Stop(), 0);
    {
        const std::string path = m_folder + "/data/chat/" + std::to_string(room) + ".jsonl";
        std::ifstream in(path);
        std::string text, line;
        uint64_t seq = 0;
        size_t lines = 0;
        while (std::getline(in, line)) {
            text += line + "\n";
            ++lines;
            const json m = json::parse(line, nullptr, false);
            if (m.is_object() && m.contains("seq")) seq = std::max(seq, m["seq"].get<uint64_t>());
        }
        ASSERT_GT(seq, 0u) << path;
        ASSERT_LT(lines, 1000u);
        for (; lines < 2000; ++lines)
            text += json{{"seq", ++seq}, {"from", 12345}, {"name", "m"}, {"kind", "msg"}, {"to", 0}, {"toName", ""},
                         {"content", "flood"}, {"time", 0}, {"rank", 0}}
                        .dump() +
                    "\n";
        std::ofstream(path, std::ios::trunc) << text;
    }
    // The history as the host reads it after a start, page by page: the honest first words are kept.
    auto history = [&] {
        Session hostS;
        EXPECT_EQ(Enter(hostS, host["meetingToken"]), 0u);
        std::vector<std::string> contents;
        for (uint64_t after = 0;;) {
            Reply r;
            for (int i = 0; i < 100 && (r = ChatPoll(m_server.Port("chat"), hostToken, after)).status != 200; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const json& m : r.body["messages"]) contents.push_back(m.value("content", ""));
            if (!r.body.value("more", false)) return contents;
            after = r.body.value("last", after);
        }
    };
    auto has = [](const std::vector<std::string>& contents, const std::string& text) {
        return std::find(contents.begin(), contents.end(), text) != contents.end();
    };
    ASSERT_TRUE(m_server.Start(m_args)) << m_server.Error();
    const std::vector<std::string> kept = history();
    EXPECT_TRUE(has(kept, "first words"));
    EXPECT_EQ(kept.size(), 2000u);  // every line of the file, kept whole
    // The message that has the file written anew is in it, as is everything kept.
    {
        Session hostS;
        ASSERT_EQ(Enter(hostS, host["meetingToken"]), 0u);
        ASSERT_EQ(ChatSend(m_server.Port("chat"), hostToken, {{"content", "written with the rewrite"}}).status, 200);
    }
    ASSERT_TRUE(Restart()) << m_server.Error();
    const std::vector<std::string> again = history();
    EXPECT_TRUE(has(again, "first words"));
    EXPECT_TRUE(has(again, "written with the rewrite"));
}

namespace {

// An HTTP client on one kept-alive connection from a loopback address of its own (reconnects when the server
// ends the connection: after its last request, or once it has idled too long, when the request is sent again).
class KeptAlive {
public:
    KeptAlive(int port, std::string from) : m_port(port), m_from(std::move(from)) {}
    ~KeptAlive() {
        if (m_fd >= 0) close(m_fd);
    }
    Reply Request(const std::string& method, const std::string& target, const std::string& body = "") {
        bool answered = false;
        Reply r = _request(method, target, body, answered);
        return answered ? r : _request(method, target, body, answered);
    }

private:
    Reply _request(const std::string& method, const std::string& target, const std::string& body, bool& answered) {
        if (m_fd < 0) m_fd = ConnectFrom(m_from, m_port);
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (method == "POST")
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        Reply r;
        std::string in;
        size_t head = std::string::npos, length = 0;
        if (m_fd >= 0 && SendAll(m_fd, request)) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
                    const size_t at = in.find("Content-Length: ");
                    length = at < head ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
                }
                if (head != std::string::npos && in.size() >= head + 4 + length) break;
                if (!ReadSome(m_fd, in, 1000)) break;
            }
        }
        if (in.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(in.c_str() + 9);
        if (head != std::string::npos) r.body = json::parse(in.substr(head + 4, length), nullptr, false);
        answered = !in.empty();
        if (r.status == 0 || in.find("Connection: close") < head) {
            if (m_fd >= 0) close(m_fd);
            m_fd = -1;
        }
        return r;
    }

    int m_port;
    std::string m_from;
    int m_fd = -1;
};

}  // namespace

// 100 participants on 50 addresses flood a meeting's chat as fast as they are let: a guest sending one message
// a second gets every one in, and the history keeps the whole conversation: the host's earlier messages, the
// guest's and the flood's. The chat service runs in-process on a clock of the test's.
TEST(SecurityLimits, AChatFloodFromManyAddressesNeitherSilencesNorEvictsThoseWhoSendLittle) {
    devserver::DevOptions options;
    options.dataDir = ::testing::TempDir() + "/security-chat-" + std::to_string(getpid());
    std::filesystem::remove_all(options.dataDir);
    const auto keys = devserver::CChatKeys::Generate();
    ASSERT_TRUE(keys);
    devserver::CChatService chat(options, keys);
    devserver::ChatPolicy policy;
    policy.member = [](uint64_t, uint64_t uid, std::string& name, std::string&) {
        name = "p" + std::to_string(uid);
        return true;
    };
    policy.recipient = [](uint64_t, uint64_t, std::string&) { return true; };
    chat.SetPolicy(policy);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> elapsedMs{0};
    chat.SetClock([&] { return start + std::chrono::milliseconds(elapsedMs.load()); });
    asio::io_context io;
    std::string error;
    const int port = chat.Start(io, "127.0.0.1", 0, error);
    ASSERT_GT(port, 0) << error;

    constexpr uint64_t kRoom = 77, kHost = 1, kGuest = 2;
    KeptAlive honest(port, "127.0.0.1");
    auto send = [&](KeptAlive& via, uint64_t uid, const std::string& text) {
        return via.Request("POST", "/chat/send?token=" + keys->ChatToken(kRoom, uid), json{{"content", text}}.dump()).status;
    };
    // The host talks for half a minute, two messages a second.
    for (int i = 0; i < 60; ++i, elapsedMs += 500) ASSERT_EQ(send(honest, kHost, "host " + std::to_string(i)), 200) << i;
    elapsedMs += 60000;

    // The flood: every flood participant tries a dozen at once, then three a second; the guest sends one a
    // second after each second's flood.
    std::vector<std::unique_ptr<KeptAlive>> addresses;
    for (int a = 0; a < 50; ++a) addresses.push_back(std::make_unique<KeptAlive>(port, "127.0.3." + std::to_string(a + 1)));
    int floodTaken = 0, floodRefused = 0, guestTaken = 0;
    const int kSeconds = 6;
    for (int second = 0; second < kSeconds; ++second, elapsedMs += 1000) {
        for (int attempt = 0; attempt < (second == 0 ? 12 : 3); ++attempt)
            for (uint64_t p = 0; p < 100; ++p) {
                const int status = send(*addresses[p / 2], 100 + p, "flood");
                floodTaken += status == 200;
                floodRefused += status == 429;
            }
        guestTaken += send(honest, kGuest, "guest " + std::to_string(second)) == 200;
    }
    EXPECT_EQ(guestTaken, kSeconds);
    EXPECT_GT(floodRefused, 0);
    EXPECT_GT(floodTaken, 1000);
    // What the flood got: its shares and the meeting's pace, no more.
    EXPECT_LE(floodTaken, static_cast<int>(100 * (devserver::kChatShareBurst + devserver::kChatSharePerSecond * kSeconds) +
                                           devserver::kChatMeetingBurst + devserver::kChatMeetingPerSecond * kSeconds));

    // The whole history, page by page.
    std::set<std::string> kept;
    size_t messages = 0;
    for (uint64_t after = 0;;) {
        const Reply history =
            honest.Request("GET", "/chat/poll?after=" + std::to_string(after) + "&token=" + keys->ChatToken(kRoom, kHost));
        ASSERT_EQ(history.status, 200);
        for (const json& m : history.body["messages"]) kept.insert(m.value("content", "")), ++messages;
        if (!history.body.value("more", false)) break;
        after = history.body.value("last", after);
    }
    EXPECT_EQ(messages, static_cast<size_t>(floodTaken) + 60 + kSeconds);
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(kept.count("host " + std::to_string(i))) << i;
    for (int i = 0; i < kSeconds; ++i) EXPECT_TRUE(kept.count("guest " + std::to_string(i))) << i;
    chat.Stop();
    std::filesystem::remove_all(options.dataDir);
}

// Fifty honest participants behind one address (an office) meet as fifty on fifty addresses do: every join,
// every link and its follower, every chat message sent, and every participant reads every message, the long
// polls past the service's bounds answered at once and asked again a moment later, never refused.
TEST_F(Security, FiftyParticipantsBehindOneAddressMeetAsFiftyAddressesDo) {
    const int chat = m_server.Port("chat");
    struct Outcome {
        int joined = 0, linked = 0, followed = 0, sent = 0, readAll = 0, gotLast = 0, refused = 0;
        bool operator==(const Outcome&) const = default;
    };
    auto meet = [&](bool oneAddress) {
        Outcome o;
        const uint64_t id = Create();
        const std::string mid = std::to_string(id);
        std::vector<std::string> from, tokens;
        std::vector<json> infos;
        std::vector<std::unique_ptr<Session>> sessions;
        for (int i = 0; i < 50; ++i) {
            from.push_back(oneAddress ? "127.0.0.1" : "127.0.4." + std::to_string(i + 1));
            const Reply r = Http(HttpPort(), "POST", "/site/join",
                                 json{{"meetingId", mid}, {"displayName", "p" + std::to_string(i)}}.dump(),
                                 "application/json", from[i]);
            if (r.body.value("code", 0) != 200) continue;
            ++o.joined;
            json info = r.body["permissionsInfo"];
            info["meetingToken"] = WithRoom(info["meetingToken"]);
            sessions.push_back(std::make_unique<Session>());
            EXPECT_EQ(Enter(*sessions.back(), info["meetingToken"]), 0u) << i;
            tokens.push_back(ChatToken(info));
            infos.push_back(info);
        }
        if (o.joined != 50) return o;
        for (int i = 0; i < 50; ++i) {
            const json& token = infos[i]["meetingToken"];
            std::string code;
            for (int k = 0; k < 2; ++k) {
                const Reply r = Http(HttpPort(), "POST", "/site/link",
                                     json{{"meetingId", mid}, {"uid", token["uid"]}, {"roomKey", token["room"]["roomKey"]}}
                                         .dump(),
                                     "application/json", from[i]);
                const std::string link = r.body.value("link", "");
                if (link.find("accessCode=") == std::string::npos) continue;
                ++o.linked;
                code = link.substr(link.find("accessCode=") + 11);
            }
            o.followed += Http(HttpPort(), "GET",
                               "/api/v5.0/getPermissions?" + SignedQuery("accessCode=" + code + "&userName=f" + std::to_string(i)),
                               "", "", from[i])
                              .body.value("code", 0) == 200;
        }
        // Each sends one message as soon as the chat takes it (its presence has reached the records).
        for (int i = 0; i < 50; ++i) {
            int status = 0;
            for (int t = 0; t < 100; ++t) {
                status = Http(chat, "POST", "/chat/send?token=" + tokens[i],
                              json{{"content", "hello from " + std::to_string(i)}}.dump(), "application/json", from[i])
                             .status;
                if (status != 403) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            o.sent += status == 200;
            o.refused += status == 429;
        }
        // Every participant's page polls: all fifty messages, then the host's last word sent while they wait.
        std::atomic<int> answeredAtOnce{0}, readAll{0}, gotLast{0}, refused{0};
        std::atomic<bool> lastSent{false};
        std::vector<std::thread> pages;
        for (int i = 0; i < 50; ++i)
            pages.emplace_back([&, i] {
                uint64_t after = 0;
                std::set<std::string> seen;
                bool counted = false, atOnce = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
                while (std::chrono::steady_clock::now() < end) {
                    const Reply r = Http(chat, "GET", "/chat/poll?token=" + tokens[i] + "&after=" + std::to_string(after),
                                         "", "", from[i]);
                    if (r.status == 429) ++refused;
                    if (r.status != 200) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        continue;
                    }
                    for (const json& m : r.body["messages"]) seen.insert(m.value("content", ""));
                    after = r.body.value("last", after);
                    if (!counted && seen.size() >= 50) {
                        counted = true;
                        ++readAll;
                    }
                    if (seen.count("last word")) {
                        ++gotLast;
                        return;
                    }
                    if (const int wait = r.body.value("retryAfterMs", 0); wait > 0) {
                        if (counted && !lastSent && !atOnce) {
                            atOnce = true;
                            ++answeredAtOnce;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                    }
                }
            });
        // Once the polls past the bounds have been answered at once, the last word goes out.
        for (int t = 0; t < 600 && answeredAtOnce < 50 - devserver::kMaxPollsPerMeeting; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GE(answeredAtOnce.load(), 50 - devserver::kMaxPollsPerMeeting) << (oneAddress ? "one address" : "fifty");
        lastSent = true;
        EXPECT_EQ(Http(chat, "POST", "/chat/send?token=" + tokens[0], json{{"content", "last word"}}.dump(),
                       "application/json", from[0])
                      .status,
                  200);
        for (std::thread& t : pages) t.join();
        o.readAll = readAll;
        o.gotLast = gotLast;
        o.refused += refused;
        return o;
    };
    const Outcome fifty = meet(false), one = meet(true);
    const Outcome all{50, 100, 50, 50, 50, 50, 0};
    EXPECT_EQ(fifty, all) << "fifty addresses: " << fifty.joined << " " << fifty.linked << " " << fifty.followed << " "
                          << fifty.sent << " " << fifty.readAll << " " << fifty.gotLast << " " << fifty.refused;
    EXPECT_EQ(one, all) << "one address: " << one.joined << " " << one.linked << " " << one.followed << " " << one.sent
                        << " " << one.readAll << " " << one.gotLast << " " << one.refused;
}

// Live readers that take nothing: each is reset once it has taken nothing for the idle bound, even when the
// stream is quiet after a burst that its socket could hold, and when a trickle reaches it that its buffers
// take without filling; one address holds a few readers only; a reader that keeps reading stays; when the
// broadcast ends every reader goes and its place on the record port is free again.
TEST(SecurityLimits, LiveReadersThatReadNothingAreClosedAndFreed) {
    namespace dm = devserver::media;
    dm::MediaServerOptions options;
    options.dataDir = ::testing::TempDir() + "/security-live-" + std::to_string(getpid());
    auto servers = std::make_shared<dm::MediaServers>();
    servers->live = std::make_shared<dm::CLiveServer>(options);
    servers->dataDir = options.dataDir;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    dm::CRecordService service(servers);
    std::string error;
    const int port = service.Start(io, "127.0.0.1", 0, error);
    ASSERT_GT(port, 0) << error;
    std::thread loop([&] { io.run(); });
    auto broadcast = servers->live->OpenBroadcastForTest(77);
    broadcast->Push(std::string(512, 'h'), true);

    // Readers that take the answer's head and nothing after, with a small receive buffer of their own, from
    // the loopback address `from`; the answer's status line in `status`.
    auto reader = [&](bool small, const std::string& from, std::string* status = nullptr) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int bytes = 16 * 1024;
        if (small) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        sockaddr_in a{}, source{};
        a.sin_family = source.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        SendAll(fd, "GET /live/77 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && ReadSome(fd, head, 1000, 1)) {
        }
        if (status) *status = head.substr(0, head.find("\r\n"));
        else EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        return fd;
    };
    // One address holds a few readers only; another address is served beside it.
    std::vector<int> idle;
    for (size_t i = 0; i < dm::kMaxLiveReadersPerAddress; ++i) idle.push_back(reader(true, "127.0.0.2"));
    std::string refused;
    const int extra = reader(true, "127.0.0.2", &refused);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    close(extra);
    for (int i = 0; i < 14; ++i) idle.push_back(reader(true, "127.0.0.3"));
    const int keen = reader(false, "127.0.0.1");
    std::atomic<bool> reading{true};
    std::atomic<size_t> keenBytes{0};
    std::thread keenLoop([&] {
        std::string sink;
        while (reading && ReadSome(keen, sink, 100)) {
            keenBytes += sink.size();
            sink.clear();
        }
    });
    // A burst that fits in the sockets' buffers, then a quiet broadcast (still live).
    for (int i = 0; i < 16; ++i) broadcast->Push(std::string(64 * 1024, 'c'), false);
    // Silent readers with the usual buffers that come after it: a trickle of the stream reaches them without
    // ever filling their buffers.
    for (int i = 0; i < 8; ++i) idle.push_back(reader(false, "127.0.0.4"));

    // Reset: the reader sees an error or a hang-up without reading the bytes that wait for it.
    auto gone = [](int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
    };
    const auto deadline = std::chrono::steady_clock::now() + dm::kLiveIdleTimeout + std::chrono::seconds(30);
    size_t closed = 0;
    while (std::chrono::steady_clock::now() < deadline && closed < idle.size()) {
        closed = static_cast<size_t>(std::count_if(idle.begin(), idle.end(), gone));
        broadcast->Push(std::string(1024, 't'), false);  // the trickle: reaches them, never fills their buffers
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(closed, idle.size());
    EXPECT_FALSE(gone(keen));
    EXPECT_GE(keenBytes.load(), 16u * 64 * 1024);

    // The broadcast ends: the keen reader is closed too, and the port takes a full set of connections again.
    servers->live->EndBroadcastForTest(77);
    for (int i = 0; i < 150 && !gone(keen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(gone(keen));
    reading = false;
    keenLoop.join();
    std::vector<int> again;
    for (size_t i = 0; i < dm::kMaxRecordConnections; ++i) again.push_back(Connect(port));
    std::string answer;
    const int last = again.back();
    SendAll(last, "GET /live/77 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    for (int i = 0; i < 50 && answer.find("\r\n\r\n") == std::string::npos; ++i)
        if (!ReadSome(last, answer, 100)) break;
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;  // served (not live any more), not 503
    for (int fd : again) close(fd);
    for (int fd : idle) close(fd);
    close(keen);
    service.Stop();
    work.reset();
    io.stop();
    loop.join();
    std::error_code ec;
    std::filesystem::remove_all(options.dataDir, ec);
}
