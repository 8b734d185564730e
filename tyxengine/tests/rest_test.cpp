/*
 * Tests the engine's join request path and the RestClient helper against a dev server child
 * process that is started once for the suite with test hooks enabled. Each RestTest case builds
 * its own reply thread and CRestApiImpl. Joins run as tasks on that thread, and Receiver collects
 * their answers through the join-result signal, so tests wait for a count of answers instead of
 * sleeping blindly. The /hook paths make the server force statuses, delays and non-JSON bodies,
 * which drive the status, stale-answer, uninit and timeout cases. TLS cases start their own server
 * with a fresh self-signed certificate, SOCKS5 cases start a local microsocks, and two plain tests
 * check secret redaction and reply-code parsing.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "RtLogCapture.h"
#include "log/ServerLog.h"
#include "log/TyxRedact.h"
#include "rest/RestApiImpl.h"
#include "room/RoomToken.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtThread.h"
#include "tyx/RestClient.h"

using namespace tyx;
using namespace std::chrono_literals;

namespace {

// The engine's server log lives under HOME: keep it inside the build tree.
struct PrivateHome {
    // A static instance, so HOME is switched before main and therefore before any test writes the
    // server log. If mkdtemp fails, HOME stays as it was and dir stays empty, so the destructor
    // removes nothing.
    PrivateHome() {
        char tmpl[] = "/tmp/tyx_rest_home_XXXXXX";
        if (const char* d = mkdtemp(tmpl)) {
            dir = d;
            setenv("HOME", d, 1);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        // Uses the error_code overload so a failed removal at process exit cannot throw out of a
        // destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
} kPrivateHome;

// Receives join answers on the reply thread.
class Receiver : public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Runs on the reply thread. The body arrives by non-const reference to match the signal's slot
    // signature, and is copied into results under the lock before waiters are woken.
    void onResult(int code, std::string& body) {
        std::lock_guard<std::mutex> g(m);
        results.emplace_back(code, body);
        cv.notify_all();
    }
    // The predicate form counts answers that arrived before the wait began and ignores spurious
    // wakeups. It returns false once the timeout passes with fewer than n answers.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] { return results.size() >= n; });
    }
    // Returns a copy, so callers can inspect answers without holding the lock while the reply
    // thread keeps appending.
    std::vector<std::pair<int, std::string>> Results() {
        std::lock_guard<std::mutex> g(m);
        return results;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> results;
};

// Default join body. Its userId of 7 is the uid the token check expects back.
const std::string kJoinBody = R"({"appKey":"k","appToken":"","curTime":"","devId":"d","displayName":"Ann",)"
                              R"("nonce":"","roomName":"room-1","userId":7})";

class RestTest : public ::testing::Test {
protected:
    // One server serves the whole suite. An ASSERT failure inside this static function only
    // returns from it, and the tests then fail against an empty base.
    static void SetUpTestSuite() {
        server = new devserver::testing::DevServerProcess();
        ASSERT_TRUE(server->Start({"--test-hooks"})) << server->Error();
        base = "http://127.0.0.1:" + std::to_string(server->Port("http"));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Each test gets a fresh reply thread, so answers from one test's requests cannot reach
        // the next test's receiver.
        ASSERT_EQ(CRtThreadManager::Instance()->CreateUserTaskThread(reply, 0, "network"), 0);
        api = new CRestApiImpl();
        // This reference is balanced by ReleaseReference in TearDown.
        api->AddReference();
    }
    void TearDown() override {
        // uninit runs on the reply thread, where answers are delivered, before the reference is
        // dropped and the thread is stopped, joined and destroyed. Resetting the default timeout
        // to 0 keeps TimeOutEndsAStalledRequest's 500 ms from reaching later tests.
        RtRunOnThreadSyn(reply, [&] { api->uninit(); });
        api->ReleaseReference();
        reply->Stop();
        reply->Join(2000);
        reply->Destory(0);
        RestClient::setDefaultTimeoutMs(0);
    }
    // Starts a join on the reply thread the way the engine does: request, then connect the handler.
    int Join(const std::string& uri, const std::string& body = kJoinBody) {
        // Returns joinRoom's result. Every case here expects 0 when the request was accepted;
        // TransportFailureAndMissingReplyThread shows 3 when there is no reply thread.
        return RtRunOnThreadSyn(reply, [&] {
            std::string u = uri;
            const int r = api->joinRoom(u, reply, body.c_str());
            api->m_sigJoinRoomResult.connect(&receiver, &Receiver::onResult);
            return r;
        });
    }

    // Shared by all RestTest cases; created in SetUpTestSuite and deleted in TearDownTestSuite.
    static devserver::testing::DevServerProcess* server;
    static std::string base;
    CRtThread* reply = nullptr;
    CRestApiImpl* api = nullptr;
    // A per-test member, so its results start empty in every case.
    Receiver receiver;
};

devserver::testing::DevServerProcess* RestTest::server = nullptr;
std::string RestTest::base;

}  // namespace

// Decodes the returned token. The session address must use the server's session port, uid must
// echo the body's userId of 7, and the log server address must equal the http base.
TEST_F(RestTest, JoinAnswersTokenForTheSessionServer) {
    ASSERT_EQ(Join(base), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    auto [code, body] = receiver.Results()[0];
    ASSERT_EQ(code, 200);
    const auto j = nlohmann::json::parse(body);
    EXPECT_EQ(j["code"], 200);
    TyxRoom room;
    uint32_t uid = 0;
    ASSERT_EQ(TyxParseRoomToken(j["token"].get<std::string>(), "", room, uid), 0);
    EXPECT_EQ(room.serverAddress, "127.0.0.1:" + std::to_string(server->Port("session")));
    EXPECT_EQ(uid, 7u);
    EXPECT_NE(room.roomId, 0u);
    EXPECT_FALSE(room.roomKey.empty());
    EXPECT_EQ(room.logServerAddress, base);

    // The same room name gives the same room to the next joiner (with a room key of its own).
    ASSERT_EQ(Join(base), 0);
    // The second answer sits at index 1, after the first join's answer.
    ASSERT_TRUE(receiver.WaitFor(2, 10s));
    TyxRoom again;
    ASSERT_EQ(TyxParseRoomToken(nlohmann::json::parse(receiver.Results()[1].second)["token"], "", again, uid), 0);
    EXPECT_EQ(again.roomId, room.roomId);
    EXPECT_FALSE(again.roomKey.empty());
}

TEST_F(RestTest, JoinStatusCodesAndBodies) {
    struct Case {
        const char* what;
        std::string uri;
        std::string body;
        int code;
        bool bodyIsJson;
    };
    const std::vector<Case> cases = {
        {"bad body", base, "not json", 400, true},
        {"no room name", base, R"({"appKey":"k","userId":1})", 400, true},
        {"user id as text", base, R"({"appKey":"k","roomName":"r","userId":"1"})", 400, true},
        {"no application key", base, R"({"roomName":"r","userId":1})", 401, true},
        {"empty body", base, "", 400, true},
        {"forced 401", base + "/hook/status/401", kJoinBody, 401, true},
        {"forced 503", base + "/hook/status/503", kJoinBody, 503, true},
        {"not JSON answer", base + "/hook/notjson", kJoinBody, 200, false},
        {"unknown path", base + "/nowhere", kJoinBody, 404, false},
    };
    // n counts the answers expected so far. Each case waits for one more and reads back(), the
    // newest answer.
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Join(c.uri, c.body), 0);
        ASSERT_TRUE(receiver.WaitFor(++n, 10s));
        const auto [code, body] = receiver.Results().back();
        EXPECT_EQ(code, c.code);
        // The non-throwing parse marks invalid text as discarded, so success is compared against
        // whether the case expects a JSON body.
        EXPECT_EQ(!nlohmann::json::parse(body, nullptr, false).is_discarded(), c.bodyIsJson) << body;
    }
}

// The second join supersedes the first. Its forced 401 comes back first, and the answer delayed by
// 1500 ms must never reach the receiver.
TEST_F(RestTest, OlderAnswerIsDroppedAsStale) {
    ASSERT_EQ(Join(base + "/hook/delay/1500"), 0);
    ASSERT_EQ(Join(base + "/hook/status/401"), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    EXPECT_EQ(receiver.Results()[0].first, 401);
    // The slow answer arrives later and is dropped.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(receiver.Results().size(), 1u);
}

// The 1500 ms sleep is longer than the 500 ms server delay, so an answer not silenced by uninit
// would show up in the results.
TEST_F(RestTest, UninitSilencesAnswersInFlight) {
    ASSERT_EQ(Join(base + "/hook/delay/500"), 0);
    RtRunOnThreadSyn(reply, [&] { api->uninit(); });
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(receiver.Results().empty());
}

// The client gives up after 500 ms while the server holds the answer for 2500 ms. Elapsed time
// under 3 s shows the timeout ended the request, and the answer carries code 28 with the timeout
// text.
TEST_F(RestTest, TimeOutEndsAStalledRequest) {
    RestClient::setDefaultTimeoutMs(500);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Join(base + "/hook/delay/2500"), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(receiver.Results()[0].first, 28);
    EXPECT_EQ(receiver.Results()[0].second, "Operation Timeout.");
}

TEST_F(RestTest, TransportFailureAndMissingReplyThread) {
    // Nothing listens on port 1, so the transport fails and the answer is -1 with "Failed to
    // query.".
    ASSERT_EQ(Join("http://127.0.0.1:1"), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    EXPECT_EQ(receiver.Results()[0].first, -1);
    EXPECT_EQ(receiver.Results()[0].second, "Failed to query.");

    std::string uri = base;
    // Called directly from the test thread: with no reply thread, joinRoom returns 3 at once
    // instead of posting an answer.
    EXPECT_EQ(api->joinRoom(uri, nullptr, kJoinBody.c_str()), 3);
}

// The proxy record alone decides the route. Type 0 goes direct despite the dead address; type 1
// sends the request to that address.
TEST_F(RestTest, ProxyRecordDecidesTheRoute) {
    TyxProxyInfo proxy;
    std::strcpy(proxy.address, "127.0.0.1:1");  // nothing listens there
    proxy.type = 0;  // not a proxy: the address is ignored
    api->setProxyInfo(&proxy);
    ASSERT_EQ(Join(base), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    EXPECT_EQ(receiver.Results()[0].first, 200);

    proxy.type = 1;  // SOCKS5 at a dead address: the request goes there and fails
    std::strcpy(proxy.username, "user");
    std::strcpy(proxy.password, "hunter2");
    api->setProxyInfo(&proxy);
    // Captures log output at detail level until stop(), so only the second join's lines are
    // checked.
    CRtLogCapture log(RT_LOG_DETAIL);
    ASSERT_EQ(Join(base), 0);
    ASSERT_TRUE(receiver.WaitFor(2, 10s));
    log.stop();
    EXPECT_EQ(receiver.Results()[1].first, -1);
    // Proxy credentials and the room token never reach the log.
    const std::string text = log.text();
    EXPECT_NE(text.find("rest_joinRoom"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // The password must appear only as the masked field.
    EXPECT_NE(text.find("proxyPassword=***"), std::string::npos);
}

TEST_F(RestTest, AnswerLogHidesTheToken) {
    CRtLogCapture log(RT_LOG_DETAIL);
    ASSERT_EQ(Join(base), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    log.stop();
    const std::string token = nlohmann::json::parse(receiver.Results()[0].second)["token"];
    const std::string text = log.text();
    // The first request of a fresh CRestApiImpl is logged as taskId 1 together with its status,
    // but the token from the body must not appear.
    EXPECT_NE(text.find("taskId=1,code=200"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
}

// ---- the client itself ----

TEST_F(RestTest, ClientVerbsAndRawPost) {
    // A raw body of zero bytes is sent as an empty body with its headers.
    auto r = RestClient::post(base + "/api/v1.0/logZip", "application/json", "identity",
                              reinterpret_cast<const unsigned char*>(""), 0);
    // Two levels of codes: HTTP 200 from the transport, and 400 inside the JSON body because the
    // upload held no records.
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["code"], 400);  // no records in it

    const std::string records = R"([{"action":"log"}])";
    r = RestClient::post(base + "/api/v1.0/logZip", "application/json", "identity",
                         reinterpret_cast<const unsigned char*>(records.data()), static_cast<int>(records.size()));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["code"], 0);
    // Response headers are looked up by header name.
    EXPECT_EQ(r.headers["Content-Type"], "application/json");

    // The Connection keeps the base URL and headers, and each verb appends its path. Only POST to
    // joinRoom is served (200); the other verbs get 404.
    RestClient::Connection c(base);
    c.AppendHeader("Content-Type", "application/json");
    EXPECT_EQ(c.post("/api/v1/joinRoom", kJoinBody).code, 200);
    EXPECT_EQ(c.get("/api/v1/joinRoom").code, 404);
    EXPECT_EQ(c.put("/api/v1/joinRoom", kJoinBody).code, 404);
    EXPECT_EQ(c.del("/api/v1/joinRoom").code, 404);
    EXPECT_EQ(c.head("/api/v1/joinRoom").code, 404);
    // GetInfo reports the connection's timeout, still the default, and the status of the latest
    // request, the HEAD's 404.
    EXPECT_EQ(c.GetInfo().timeoutMs, RestClient::kDefaultTimeoutMs);
    EXPECT_EQ(c.GetInfo().lastResponseCode, 404);
}

// A connection's abort flag ends its request promptly, whatever the server does; unset, requests run as before.
TEST_F(RestTest, AbortFlagEndsARequest) {
#if defined(BRELIN_SANITIZED)
    // Sanitized builds run slower, so the time allowed to notice an abort is tripled there.
    constexpr double kSlowBuild = 3.0;
#else
    constexpr double kSlowBuild = 1.0;
#endif
    std::atomic<bool> abort{false};
    RestClient::Connection c(base);
    c.SetAbortFlag(&abort);
    c.AppendHeader("Content-Type", "application/json");
    const std::string records = R"([{"action":"log"}])";

    // Unset: answers with their bodies and headers, time-outs and transport failures as without it.
    auto r = c.post("/api/v1.0/logZip", records);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["code"], 0);
    EXPECT_EQ(r.headers["Content-Type"], "application/json");
    // A per-connection 300 ms timeout against a 2000 ms hook delay gives the timeout answer.
    // Setting it back to 0 leaves the later requests with no such limit.
    c.SetTimeoutMs(300);
    // The hook prefix sits in front of the real path, so the delayed request still reaches the
    // upload handler.
    r = c.post("/hook/delay/2000/api/v1.0/logZip", records);
    EXPECT_EQ(r.code, 28);
    EXPECT_EQ(r.body, "Operation Timeout.");
    c.SetTimeoutMs(0);
    // A connection to a dead port sharing the unset flag still reports a transport failure, not an
    // abort.
    RestClient::Connection dead("http://127.0.0.1:1");
    dead.SetAbortFlag(&abort);
    EXPECT_EQ(dead.get("/").code, -1);

    // Set while the server takes its time: the request ends soon after.
    std::thread setter([&] {
        std::this_thread::sleep_for(300ms);
        abort = true;
    });
    const auto start = std::chrono::steady_clock::now();
    r = c.post("/hook/delay/3000/api/v1.0/logZip", records);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    setter.join();
    // An aborted request answers code 42 with the abort text.
    EXPECT_EQ(r.code, 42);
    EXPECT_EQ(r.body, "Operation Aborted.");
    // The bound is 300 ms until the flag is set plus 0.5 s to react, scaled for slow builds: 0.8 s
    // normally, 0.3 + 0.5 × 3 = 1.8 s sanitized.
    EXPECT_LT(took.count(), 0.3 + 0.5 * kSlowBuild);

    // Already set: the request does not start. Cleared: the connection works again.
    EXPECT_EQ(c.get("/api/v1/joinRoom").code, 42);
    abort = false;
    EXPECT_EQ(c.get("/api/v1/joinRoom").code, 404);
}

TEST_F(RestTest, OnlyHttpAndHttpsAreSpoken) {
    // URLs with other schemes fail with -1 instead of being fetched.
    EXPECT_EQ(RestClient::get("file:///etc/passwd").code, -1);
    EXPECT_EQ(RestClient::get("ftp://127.0.0.1:1/").code, -1);
}

// ---- certificates: always checked, a CA file admits a local server ----

namespace {

class TlsTest : public ::testing::Test {
protected:
    // Each test makes a new directory and a self-signed localhost certificate whose subjectAltName
    // carries the host name. Without openssl the test is skipped; GTEST_SKIP returns from SetUp,
    // so no server is started.
    void SetUp() override {
        char tmpl[] = "/tmp/tyx_tls_XXXXXX";
        dir = mkdtemp(tmpl);
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                                " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl command not available";
        ASSERT_TRUE(server.Start({"--tls-cert", cert, "--tls-key", key})) << server.Error();
        port = std::to_string(server.Port("http"));
    }
    void TearDown() override {
        // Clears the process-wide CA file so that later tests do not trust this test's
        // certificate.
        RestClient::setDefaultCAInfoFilePath("");
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    devserver::testing::DevServerProcess server;
    std::string dir, cert, key, port;
};

}  // namespace

TEST_F(TlsTest, CertificateAndHostNameAreVerified) {
    const std::string url = "https://localhost:" + port + "/api/v1/joinRoom";
    // Unknown issuer: refused.
    EXPECT_EQ(RestClient::post(url, "application/json", kJoinBody).code, -1);
    // Trusted through a CA file, per connection or for the process.
    RestClient::Connection c("https://localhost:" + port);
    c.SetCAInfoFilePath(cert);
    c.AppendHeader("Content-Type", "application/json");
    EXPECT_EQ(c.post("/api/v1/joinRoom", kJoinBody).code, 200);
    RestClient::setDefaultCAInfoFilePath(cert);
    const auto r = RestClient::post(url, "application/json", kJoinBody);
    EXPECT_EQ(r.code, 200);
    TyxRoom room;
    uint32_t uid = 0;
    ASSERT_EQ(TyxParseRoomToken(nlohmann::json::parse(r.body)["token"], "", room, uid), 0);
    // A server started with TLS hands out an https log address in its token.
    EXPECT_EQ(room.logServerAddress.rfind("https://", 0), 0u);
    // A trusted certificate for another name: refused.
    EXPECT_EQ(RestClient::post("https://127.0.0.1:" + port + "/api/v1/joinRoom", "application/json", kJoinBody).code,
              -1);
}

// ---- through a SOCKS5 proxy ----

namespace {

// A microsocks proxy on a free loopback port, stopped with the fixture.
class SocksProxy {
public:
    // Finds a free loopback port by binding port 0 and reading back the assigned port. It then
    // frees the port and passes it to microsocks together with the extra arguments.
    bool Start(const std::vector<std::string>& extra) {
        // Returns false without microsocks installed, and callers skip their test.
        if (access("/usr/bin/microsocks", X_OK) != 0) return false;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(fd);
            return false;
        }
        port = ntohs(addr.sin_port);
        close(fd);
        std::vector<std::string> args{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // pid is set once the spawn succeeds, so the destructor stops the process even when the
        // readiness wait below gives up.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        // Ready once it accepts connections.
        for (int i = 0; i < 200; ++i) {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(probe);
            if (up) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    ~SocksProxy() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    pid_t pid = -1;
    int port = 0;
};

}  // namespace

// This proxy demands user:pass. Verbs through it get the same statuses as direct requests, while a
// wrong or empty credential string gives -1.
TEST_F(RestTest, ProxyAwareRequestsWithCredentials) {
    SocksProxy proxy;
    if (!proxy.Start({"-u", "user", "-P", "pass"})) GTEST_SKIP() << "microsocks not available";
    const std::string url = base + "/api/v1/joinRoom";
    using RestClient::rc_proxy_socks5;
    EXPECT_EQ(RestClient::post(url, "application/json", kJoinBody, rc_proxy_socks5, proxy.Address(), "user:pass").code,
              200);
    EXPECT_EQ(RestClient::get(url, rc_proxy_socks5, proxy.Address(), "user:pass").code, 404);
    EXPECT_EQ(RestClient::del(url, rc_proxy_socks5, proxy.Address(), "user:pass").code, 404);
    EXPECT_EQ(RestClient::post(url, "application/json", kJoinBody, rc_proxy_socks5, proxy.Address(), "user:nope").code,
              -1);
    EXPECT_EQ(RestClient::get(url, rc_proxy_socks5, proxy.Address(), "").code, -1);
}

// This proxy takes no credentials. A username with an empty password must still end in a 200 join
// answer.
TEST_F(RestTest, ProxyUserWithoutPasswordGoesWithoutCredentials) {
    SocksProxy proxy;
    if (!proxy.Start({})) GTEST_SKIP() << "microsocks not available";
    TyxProxyInfo info;
    info.type = 1;
    std::snprintf(info.address, sizeof info.address, "%s", proxy.Address().c_str());
    std::strcpy(info.username, "user");
    api->setProxyInfo(&info);
    ASSERT_EQ(Join(base), 0);
    ASSERT_TRUE(receiver.WaitFor(1, 10s));
    EXPECT_EQ(receiver.Results()[0].first, 200);
}

// Answers logged from the web: a secret never reaches the log, however the text is shaped.
TEST(TyxRedactJson, SecretsStayOutOfTheLog) {
    const std::string secret = "s3cr3t-value";
    // Wraps the token object in depth levels of {"a":...}; depth 2 gives
    // {"a":{"a":{"token":"..."}}}.
    auto nested = [&](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        text += "{\"token\":\"" + secret + "\"}";
        for (int i = 0; i < depth; ++i) text += "}";
        return text;
    };
    const std::string cases[] = {
        "{\"roomKey\":\"" + secret + "\",\"uid\":7}",
        "[{\"x\":{\"mediaTicket\":\"" + secret + "\"}}]",
        nested(10),
        nested(80),
        "{\"code\":0,\"token\":\"" + secret + "\"",  // cut short
        "token=" + secret,
    };
    // Every case must lose the secret and show the *** mask, including truncated JSON and
    // key=value text.
    for (const std::string& text : cases) {
        const std::string out = TyxRedactJson(text);
        EXPECT_EQ(out.find(secret), std::string::npos) << text.substr(0, 60) << " -> " << out.substr(0, 60);
        EXPECT_NE(out.find("***"), std::string::npos) << text.substr(0, 60);
    }
    // Shallow structure and text without secrets are written as they came.
    EXPECT_EQ(TyxRedactJson("{\"a\":{\"b\":[1]},\"code\":3}"), "{\"a\":{\"b\":[1]},\"code\":3}");
    EXPECT_EQ(TyxRedactJson("<html>502 Bad Gateway</html>"), "<html>502 Bad Gateway</html>");
    EXPECT_EQ(TyxRedactJson("{\"roomKey\":\"\"}"), "{\"roomKey\":\"\"}");
    // Very deep nesting from a server is no danger to the log line.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_NE(TyxRedactJson(deep).find("***"), std::string::npos);
}

// The code of a web answer is a whole number an int holds; anything else is an error, not a value.
TEST(WebReplyCode, OnlyWholeNumbersInRangeAreCodes) {
    struct Case {
        const char* code;
        bool good;
    };
    // 2147483647 is the largest int and passes; one past it, one below the smallest, a 64-bit
    // maximum, a decimal, an exponent, a quoted string and null all count as errors.
    for (const Case& c : {Case{"200", true}, Case{"-1", true}, Case{"2147483647", true}, Case{"200.0", false},
                          Case{"2e300", false}, Case{"2147483648", false}, Case{"-2147483649", false},
                          Case{"18446744073709551615", false}, Case{"\"200\"", false}, Case{"null", false}}) {
        SCOPED_TRACE(c.code);
        // For example, "200" gives {"code":200,"msg":"ok","token":"t"}; only the code field
        // differs between cases.
        const std::string body = std::string(R"({"code":)") + c.code + R"(,"msg":"ok","token":"t"})";
        const tyx::TyxJoinRoomReply join = tyx::TyxParseJoinRoomReply(body);
        EXPECT_EQ(join.error.empty(), c.good) << join.error;
        if (!c.good) {
            // A rejected code also withholds the token, even though the body carries one.
            EXPECT_TRUE(join.token.empty());
        }
        int code = 0;
        std::string msg, error;
        // The log-upload parser applies the same rule: it returns true with no error only for a
        // good code.
        EXPECT_EQ(tyx::TyxParseLogUploadReply(body, code, msg, error), c.good);
        EXPECT_EQ(error.empty(), c.good);
    }
}
