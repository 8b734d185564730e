// The meeting service of a running devserver, through plain signed HTTP requests, with collaboration engines
// (tyx_demo processes) joining by the meeting tokens it hands out: roles vouched for by the servers reach the
// other participants, a close ends the conference for everyone with 302, meetings outlive a restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "meeting/MeetingService.h"
#include "site/SiteSecret.h"

// Declared so `posix_spawn` can hand each child process the test's own environment.
extern char** environ;

namespace {

using json = nlohmann::json;
using devserver::testing::DevServerProcess;

// `status` stays 0 when no "HTTP/1.1 " status line came back. `body` stays null when the reply has
// no header/body separator, and is a discarded value when the text after it isn't JSON.
struct Reply {
    int status = 0;
    json body;
};

// One HTTP request to the devserver's web side; the body parsed as JSON.
Reply Http(int port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& type = "application/x-www-form-urlencoded;charset='utf-8'") {
    // Sending `Connection: close` makes the server close the socket after its answer, so the read
    // loop below ends on `recv` returning 0 instead of waiting out the poll timeout.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Only POST carries a body and its headers; GET and DELETE requests put all their parameters
    // in `target`.
    if (method == "POST") request += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    Reply r;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // Failing to create the socket, connect or send the whole request leaves `answer` empty, which
    // gives a `Reply` with status 0.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        // The 10 s limit applies to each wait for more data, not to the whole reply, so a slowly
        // trickling answer can take longer.
        while (poll(&p, 1, 10000) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) close(fd);
    // For example "HTTP/1.1 413 Payload Too Large" gives `atoi` at offset 9 the text "413 …", so
    // `status` is 413.
    if (answer.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(answer.c_str() + 9);
    const size_t head = answer.find("\r\n\r\n");
    // Parsing with exceptions off turns a non-JSON body, such as an empty one, into a discarded
    // value rather than a throw.
    if (head != std::string::npos) r.body = json::parse(answer.substr(head + 4), nullptr, false);
    return r;
}

// Whole seconds since the Unix epoch by the system clock: the `curTime` the signing members carry.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The signing members, as a client computes them with the shared secret.
// The service takes a signature once: every request gets a nonce of its own.
int64_t NextNonce() {
    // Shared by every test in the process, so nonces never repeat within a run; the first call
    // returns 4243.
    static int64_t nonce = 4242;
    return ++nonce;
}

// The default `curTime` is evaluated at each call. `rest` must already be form-encoded, and the
// signing members come before it with `site=1` after it.
std::string SignedQuery(const std::string& rest, uint64_t curTime = static_cast<uint64_t>(Now())) {
    const int64_t nonce = NextNonce();
    return "siteKey=test-site&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(curTime) +
           "&siteToken=" + devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, curTime) + "&" + rest +
           "&site=1";
}
// `update` overwrites keys of the same name, so signing members already present in `body` are
// replaced by fresh ones.
json SignedJson(json body) {
    const int64_t nonce = NextNonce(), curTime = Now();
    body.update(json{{"siteKey", "test-site"},
                     {"nonce", nonce},
                     {"curTime", curTime},
                     {"siteToken", devserver::MeetingSiteToken(brelin::kDefaultSiteSecret, nonce, curTime)},
                     {"site", 1}});
    return body;
}

// What a participant adds to a request that acts as it: its uid and the room key of its meeting token.
std::string Proof(const json& token) {
    // `meetingKey` holds base64 text of a JSON object; its `roomKey` is form-encoded because the
    // result is spliced into a query string or form body. The leading '&' lets callers append it
    // directly after other parameters.
    const json room = json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
    return "&uid=" + std::to_string(token["uid"].get<uint64_t>()) +
           "&roomKey=" + devserver::MeetingFormEncode(room["roomKey"].get<std::string>());
}

// A collaboration engine in its own process, joining with a meeting token's "tyxUrl" and "meetingKey".
class Engine {
public:
    // The strings in `args` own the characters `argv` points at, and they stay alive until
    // `posix_spawn` has copied them.
    Engine(const json& token, uint64_t meetingId, const std::string& name, const std::string& out) : m_out(out) {
        std::vector<std::string> args{TYX_DEMO_BINARY, "--service", token["tyxUrl"].get<std::string>(), "--token",
                                      token["meetingKey"].get<std::string>(), "--room-name",
                                      std::to_string(meetingId), "--name", name, "--no-media"};
        std::vector<char*> argv;
        // Since C++17, `data()` on a non-const string gives `char*`, the type `posix_spawn`'s
        // argument vector takes.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only stdout reaches the event log. It is truncated so lines left by an earlier engine
        // using the same path can't satisfy `WaitFor`; stderr and stdin go to /dev/null.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // On a spawn failure `m_pid` becomes -1. The destructor then does nothing, `Events` finds
        // no file and `WaitFor` runs to its deadline.
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // The engine gets SIGTERM and up to 500 × 10 ms = 5 s to exit, then SIGKILL. A blocking
    // `waitpid` reaps it before its log is deleted.
    ~Engine() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        std::filesystem::remove(m_out);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The whole log is re-read on every call, one JSON object per line. Lines that don't parse,
    // such as a half-written last line or the pieces of a line longer than the buffer, are
    // skipped. A line without "ev" never matches.
    std::vector<json> Events(const std::string& ev) const {
        std::vector<json> out;
        FILE* f = std::fopen(m_out.c_str(), "r");
        if (!f) return out;
        char buf[16384];
        while (std::fgets(buf, sizeof buf, f)) {
            json j = json::parse(buf, nullptr, false);
            if (!j.is_discarded() && j.value("ev", "") == ev) out.push_back(j);
        }
        std::fclose(f);
        return out;
    }
    // The first event `ev` that `match` accepts, waiting up to `ms`; a discarded json when none came.
    json WaitFor(const std::string& ev, const std::function<bool(const json&)>& match, int ms = 20000) const {
        // `steady_clock` keeps the wait immune to system clock changes. The do/while scans the log
        // at least once even when `ms` is 0, with a 50 ms pause between scans.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (const json& e : Events(ev))
                if (match(e)) return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return json(json::value_t::discarded);
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

// Each test gets a fresh temporary folder and devserver. Data lives in "<folder>/data" so a test
// can restart the server on the same state.
class MeetingEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the XXXXXX in `tmpl` in place and returns it, or null on failure.
        char tmpl[] = "/tmp/meeting-engine-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        m_folder = dir;
        // An ASSERT failing in `SetUp` skips the test body; `TearDown` still runs.
        ASSERT_TRUE(m_server.Start({"--data-dir", m_folder + "/data"})) << m_server.Error();
        m_http = m_server.Port("http");
    }
    void TearDown() override {
        // The server is stopped before its data folder is deleted beneath it.
        m_server.Stop();
        std::filesystem::remove_all(m_folder);
    }
    // `extra` is merged over the defaults, so it can add fields such as "userTypes" or replace
    // "userName". Failed checks only record an error, and the returned id is 0 when the reply has
    // no "meetingId".
    uint64_t Create(const json& extra = json::object(), std::string* hostPwd = nullptr) {
        json body{{"userName", "hostuser"}, {"userDisplayName", "Host"}, {"meetingTopic", "Standup"}};
        body.update(extra);
        const Reply r = Http(m_http, "POST", "/api/v5.0/createMeeting", SignedJson(body).dump());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.value("code", 0), 200) << r.body.dump();
        if (hostPwd) *hostPwd = r.body.value("hostPwd", "");
        return r.body.value("meetingId", uint64_t{0});
    }
    // joinMeeting's "permissionsInfo"."meetingToken" (discarded when refused).
    json Join(uint64_t id, const std::string& user) {
        // Passing "getPermissions" 1 asks for the "permissionsInfo" part the token is read from;
        // the meeting password is sent empty.
        const Reply r = Http(m_http, "POST", "/api/v5.0/joinMeeting",
                             SignedJson(json{{"meetingId", id}, {"userName", user}, {"userDisplayName", user},
                                             {"meetingPwd", ""}, {"getPermissions", 1}})
                                 .dump());
        // Any code other than 200, including a reply that never arrived, counts as a refusal.
        if (r.body.value("code", 0) != 200) return json(json::value_t::discarded);
        return r.body["permissionsInfo"]["meetingToken"];
    }
    // Each engine's event log sits in the test folder, so `TearDown` removes it even when an
    // engine's destructor didn't.
    std::string Out(const std::string& name) const { return m_folder + "/" + name + ".jsonl"; }

    std::string m_folder;
    DevServerProcess m_server;
    int m_http = -1;
};

// A "joinRoom" event counts as joined only with result 0; a missing "result" reads as -1 and
// fails.
bool Joined(const json& e) { return e.value("result", -1) == 0; }

TEST_F(MeetingEngineTest, EnginesJoinWithTheTokenAndSeeTheRolesTheServersVouchFor) {
    // "userTypes" gives the user "ann" type 2, which the engines should report as role 2;
    // "hostuser" is the creating host and "bob" gets no type.
    const uint64_t id = Create(json{{"userTypes", {{"ann", 2}}}});
    ASSERT_NE(id, 0u);
    const json hostToken = Join(id, "hostuser"), annToken = Join(id, "ann"), bobToken = Join(id, "bob");
    ASSERT_FALSE(hostToken.is_discarded());
    ASSERT_FALSE(annToken.is_discarded());
    ASSERT_FALSE(bobToken.is_discarded());
    // The tokens are fetched before any engine starts, so each uid is known in advance to compare
    // with what the engines report.
    const unsigned hostUid = hostToken["uid"], annUid = annToken["uid"], bobUid = bobToken["uid"];

    Engine host(hostToken, id, "Host", Out("host"));
    Engine ann(annToken, id, "Ann", Out("ann"));
    Engine bob(bobToken, id, "Bob", Out("bob"));
    // The engine takes the user id the service gave (the join itself carries none).
    for (auto [e, uid] : {std::pair<Engine*, unsigned>{&host, hostUid}, {&ann, annUid}, {&bob, bobUid}}) {
        const json joined = e->WaitFor("joinRoom", Joined);
        ASSERT_FALSE(joined.is_discarded());
        EXPECT_EQ(joined.value("uid", 0u), uid);
    }
    // -2 stands for "no such userJoin event, or no role in it", distinct from the real roles 0, 2
    // and 8 checked below.
    auto roleSeen = [](const Engine& by, unsigned uid) {
        const json e = by.WaitFor("userJoin", [uid](const json& j) { return j.value("uid", 0u) == uid; });
        return e.is_discarded() ? -2 : e.value("role", -2);
    };
    EXPECT_EQ(roleSeen(ann, hostUid), 8);  // the host claim
    EXPECT_EQ(roleSeen(bob, hostUid), 8);
    EXPECT_EQ(roleSeen(host, annUid), 2);  // assistant
    EXPECT_EQ(roleSeen(bob, annUid), 2);
    EXPECT_EQ(roleSeen(host, bobUid), 0);
    EXPECT_EQ(roleSeen(ann, bobUid), 0);
}

TEST_F(MeetingEngineTest, CloseEndsTheConferenceForEveryoneWith302AndLockKeepsNewcomersOut) {
    const uint64_t id = Create();
    const json hostToken = Join(id, "hostuser"), guestToken = Join(id, "guest");
    ASSERT_FALSE(guestToken.is_discarded());
    Engine host(hostToken, id, "Host", Out("host"));
    Engine guest(guestToken, id, "Guest", Out("guest"));
    // Both engines must be in the room before the close, or one could miss the disconnect the test
    // waits for.
    ASSERT_FALSE(host.WaitFor("joinRoom", Joined).is_discarded());
    ASSERT_FALSE(guest.WaitFor("joinRoom", Joined).is_discarded());

    const std::string mid = "meetingId=" + std::to_string(id);
    // The lock is a POST with its signed parameters as the form body. `Proof(hostToken)` makes the
    // request act as the host.
    Reply r = Http(m_http, "POST", "/api/v5.0/lockMeeting", SignedQuery(mid + "&lock=1" + Proof(hostToken)));
    ASSERT_EQ(r.body.value("code", 0), 200) << r.body.dump();
    // Once the meeting is locked, a user who had not joined before is refused a token.
    EXPECT_TRUE(Join(id, "late").is_discarded());

    // Sent before the conference's time is known (curTime 0), as the engine does.
    r = Http(m_http, "DELETE", "/api/v5.0/meetingControl?" + SignedQuery(mid + "&controlType=0" + Proof(hostToken), 0));
    // The close is a DELETE with its parameters in the query; controlType 0 is the value this test
    // uses to end the conference.
    ASSERT_EQ(r.body.value("code", 0), 200) << r.body.dump();
    for (const Engine* e : {&host, &guest}) {
        // Any disconnect event is accepted, but its reason must be 302 for both the host and the
        // guest.
        const json gone = e->WaitFor("disconnect", [](const json&) { return true; });
        ASSERT_FALSE(gone.is_discarded());
        EXPECT_EQ(gone.value("reason", 0), 302);
    }
}

TEST_F(MeetingEngineTest, MeetingsSurviveARestartOfTheDevserver) {
    std::string pwd;
    // "videoNumber" 3 is a value set at creation that a later join must still report after the
    // restart.
    const uint64_t id = Create(json{{"videoNumber", 3}}, &pwd);
    ASSERT_NE(id, 0u);
    const json first = Join(id, "hostuser");
    ASSERT_FALSE(first.is_discarded());
    // The restart reuses the same data folder, and the port is read again because the new process
    // may listen elsewhere.
    EXPECT_EQ(m_server.Stop(), 0);
    ASSERT_TRUE(m_server.Start({"--data-dir", m_folder + "/data"})) << m_server.Error();
    m_http = m_server.Port("http");

    const std::string mid = "meetingId=" + std::to_string(id);
    // The host password returned before the restart must still pass `checkHostPwd`.
    EXPECT_EQ(Http(m_http, "GET", "/api/v5.0/checkHostPwd?" + SignedQuery(mid + "&hostPwd=" + pwd)).body.value("code", 0),
              200);
    const json info = Http(m_http, "GET", "/api/v5.0/getMeetingInfo?" + SignedQuery(mid)).body;
    EXPECT_EQ(info["meetingInfo"][0].value("meetingTopic", ""), "Standup");
    const json again = Join(id, "hostuser");
    ASSERT_FALSE(again.is_discarded());
    EXPECT_EQ(again["videoNumber"], 3);
    // Both joins use "hostuser", so equal uids would mean the counter restarted along with the
    // server.
    EXPECT_NE(again["uid"], first["uid"]) << "user ids are never handed out twice";
    Engine host(again, id, "Host", Out("host"));
    EXPECT_FALSE(host.WaitFor("joinRoom", Joined).is_discarded());
}

// What scripts/run.sh starts: a devserver that makes one meeting and prints it after its ports.
TEST(MeetingReadyTest, ReadyMeetingIsPrintedAndUsable) {
    // Runs the devserver binary directly rather than through the fixture, so its stdout can be
    // read through a pipe.
    char tmpl[] = "/tmp/meeting-ready-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Port 0 lets the server choose its ports, which it reports in the first line it prints.
    std::vector<std::string> args{DEVSERVER_BINARY, "--port", "0", "--data-dir", folder + "/data", "--ready-meeting",
                                  "Try me"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the pipe's write end and it drops the read end. The parent closes
    // its own write end so the read sees end-of-file once the child's stdout closes.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    pollfd p{out[0], POLLIN, 0};
    // Reads until two lines have arrived, the pipe closes, or 10 s pass with no output. The first
    // line is the ports object, the second the ready meeting.
    while (std::count(text.begin(), text.end(), '\n') < 2 && poll(&p, 1, 10000) > 0) {
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = text.find('\n');
    const json ports = json::parse(text.substr(0, nl), nullptr, false);
    // Without a newline there is no second line; `meeting` stays null and the ASSERT below prints
    // what was read.
    const json meeting = nl == std::string::npos ? json() : json::parse(text.substr(nl + 1), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << text;
    ASSERT_TRUE(meeting.is_object()) << text;
    const int http = ports.value("http", -1);
    const uint64_t id = meeting.value("meetingId", uint64_t{0});
    const std::string pwd = meeting.value("hostPwd", "");
    EXPECT_EQ(meeting.value("hostName", ""), "host");
    EXPECT_EQ(meeting.value("meetingTopic", ""), "Try me");
    const std::string mid = "meetingId=" + std::to_string(id);
    EXPECT_EQ(Http(http, "GET", "/api/v5.0/checkHostPwd?" + SignedQuery(mid + "&hostPwd=" + pwd)).body.value("code", 0),
              200);
    // The printed host name "host" joining without "getPermissions" must still get a token that
    // marks it as host.
    const Reply join = Http(http, "POST", "/api/v5.0/joinMeeting",
                            SignedJson(json{{"meetingId", id}, {"userName", "host"}, {"userDisplayName", "H"}}).dump());
    EXPECT_EQ(join.body["permissionsInfo"]["meetingToken"].value("isHost", 0), 1) << join.body.dump();

    // SIGTERM must end the server with exit status 0.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove_all(folder);
}

// scripts/run.sh answers a question about itself, or a mistyped option, with its usage: nothing is installed,
// configured, built or started (its build folder is never made).
TEST(MeetingReadyTest, RunScriptAnswersHelpWithItsUsage) {
    char tmpl[] = "/tmp/run-help-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string build = std::string(tmpl) + "/build";
    // Each case pairs the script's arguments with the exit status expected for them: 0 for help, 2
    // for a mistyped option or an extra argument.
    const struct {
        const char* args;
        int status;
    } cases[] = {
        {"--help", 0}, {"-h", 0}, {"--demo-meeting --help", 0}, {"--hlep", 2}, {"--peers 2 extra", 2}};
    for (const auto& c : cases) {
        // At most a minute: a script that started the install or the build is stopped, and the case fails.
        const std::string command =
            "BUILD_DIR='" + build + "' timeout 60 '" BRELIN_SOURCE_DIR "/scripts/run.sh' " + c.args + " 2>&1";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        // `pclose` returns a wait status, so a run stopped by `timeout` or a signal fails the
        // exit-status check.
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.args << ": " << status << "\n"
                                                                          << out;
        EXPECT_NE(out.find("Usage: scripts/run.sh"), std::string::npos) << c.args << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(build)) << c.args << ": " << out;
    }
    std::filesystem::remove_all(tmpl);
}

TEST_F(MeetingEngineTest, ForgedAndOversizedRequestsAreRefusedOverHttp) {
    const uint64_t id = Create();
    std::string q = SignedQuery("meetingId=" + std::to_string(id));
    // The four characters after "siteToken=" become "ffff", so the signature no longer matches its
    // nonce and time.
    q.replace(q.find("siteToken=") + 10, 4, "ffff");
    Reply r = Http(m_http, "GET", "/api/v5.0/getMeetingInfo?" + q);
    // A bad signature is still HTTP 200, with the refusal carried as code 401 in the JSON body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.value("code", 0), 401);
    // A body one byte over `kMaxMeetingBodyBytes` is refused at the HTTP level with 413.
    r = Http(m_http, "POST", "/api/v5.0/createMeeting", std::string(devserver::kMaxMeetingBodyBytes + 1, 'x'),
             "application/json");
    EXPECT_EQ(r.status, 413);
    // A truncated JSON body reaches the service and is answered with code 400 in the body.
    r = Http(m_http, "POST", "/api/v5.0/createMeeting", "{\"userName\":", "application/json");
    EXPECT_EQ(r.body.value("code", 0), 400);
}

}  // namespace
