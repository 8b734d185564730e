// The meeting service's web client: signing, form encoding, the request texts, reading replies, and the
// transport against a scripted service in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RtLogCapture.h"
#include "ScriptedMeetingService.h"
#include "config/MtgSiteSecret.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtThread.h"
#include "tyx/RestClient.h"

// The packaged HTTP server library of the scripted service is not built for the race checker, which then sees
// its connection threads' shared state without the synchronisation around it. Its frames only.
extern "C" const char* __tsan_default_suppressions() {
    // Each line of the returned text is one suppression: "race:" followed by a pattern that is
    // matched against the frames of a race report.
    return "race:libcpp-httplib.so\n";
}

namespace {

using mtg::CMtgRestApiImpl;
using mtgtest::ScriptedMeetingService;

// The tests run with this secret (see CMakeLists).
constexpr const char* kSecret = "Zq8q7Ar7Jn8Ru2Rh1Ri4Qp9Te3Zz5Kg6";

// ----- encoding -----

TEST(MtgUrlEncodeTest, Table) {
    // urlencode keeps letters, digits, '-', '.' and '_', and turns a space into '+'. Every other
    // byte, including '~', NUL and each byte of a multibyte UTF-8 sequence, becomes %XX in
    // uppercase hex.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" ", "+"},
        {"~", "%7E"},
        {"aZ09-._", "aZ09-._"},
        {"a&b=c", "a%26b%3Dc"},
        {"100%", "100%25"},
        {"+", "%2B"},
        {"\xc3\xa9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"[1,2]", "%5B1%2C2%5D"},
    };
    // Streaming c.in names the failing input in the test output.
    for (const auto& c : cases) EXPECT_EQ(mtg::urlencode(c.in), c.out) << c.in;
}

// Both decoders accept lowercase and uppercase hex and turn '+' into a space. A malformed escape
// ("%zz", "%4", a lone "%") is kept literally. In "%%41" the first '%' is kept and "%41" decodes
// to 'A'.
TEST(MtgUrlDecodeTest, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%4a", "J"},   {"%4A", "J"},     {"%zz", "%zz"}, {"+", " "},           {"%4", "%4"},
        {"%", "%"},     {"a%2Bb", "a+b"}, {"%%41", "%A"}, {"%C3%A9", "\xc3\xa9"}, {"%00", std::string(1, '\0')},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mtg::urldecode_ex(c.in), c.out) << c.in;
        EXPECT_EQ(mtg::urldecode(c.in), c.out) << c.in;
    }
    // The round trip over all 256 byte values shows that decoding restores every encoded byte,
    // including NUL, '+' and '%'.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(mtg::urldecode(mtg::urlencode(all)), all);
}

// ----- signing -----

TEST(MtgSigningTest, SiteTokenIsTheMd5OfSecretNonceAndTime) {
    // The expected digests below only hold for the secret the build is configured with, so this
    // check comes first.
    ASSERT_EQ(mtg::MtgSiteSecret(), kSecret);
    // The digests are fixed for these inputs; any change in how the secret, nonce and time are
    // joined or formatted changes them.
    EXPECT_EQ(mtg::MtgSiteToken(kSecret, 12345, 1700000000ULL), "bc459afbeb56f6104fd16422347585e0");
    // Before the conference is joined the server time is 0.
    EXPECT_EQ(mtg::MtgSiteToken(kSecret, 12345, 0), "824fb6c52b3eaa98ced0ff3f3592183d");
    EXPECT_EQ(mtg::MtgSiteToken(kSecret, 0, 0), "aa34fedbd163281197b436db859a90ba");
    // MtgSign("site-1", 12345, 0) gives the same token as MtgSiteToken(secret, 12345, 0). It
    // therefore signs with the build's secret, the given nonce and the given time, and the site
    // key is not part of the digest.
    auto sig = mtg::MtgSign("site-1", 12345, 0);
    EXPECT_EQ(sig.siteKey, "site-1");
    EXPECT_EQ(sig.curTime, 0u);
    EXPECT_EQ(sig.siteToken, "824fb6c52b3eaa98ced0ff3f3592183d");
}

TEST(MtgSigningTest, NoncesAreRandomWithinOneSecond) {
    // 64 signatures must each have a non-negative nonce, and more than 60 of the nonces must be
    // distinct.
    std::set<int32_t> seen;
    for (int i = 0; i < 64; ++i) {
        auto sig = mtg::MtgSign("k", mtg::MtgLocalTime());
        EXPECT_GE(sig.nonce, 0);
        seen.insert(sig.nonce);
    }
    // Drawn from the system's random source, not from the clock: 64 draws in a second are (almost) all
    // different.
    EXPECT_GT(seen.size(), 60u);
}

// ----- request texts -----

mtg::MtgSignature Sig(const std::string& siteKey = "site-1") {
    // Fixed nonce, time and token values make the request texts reproducible byte for byte. The
    // site key is a parameter so the injection test can pass a hostile one.
    mtg::MtgSignature s;
    s.siteKey = siteKey;
    s.nonce = 42;
    s.curTime = 1700000000ULL;
    s.siteToken = "0123456789abcdef0123456789abcdef";
    return s;
}

TEST(MtgRequestTextTest, QueriesAndFormsByteForByte) {
    // The four signature fields lead every query and form in this order.
    const std::string sig = "siteKey=site-1&nonce=42&curTime=1700000000&siteToken=0123456789abcdef0123456789abcdef";
    // The largest uint64 is printed in full. Queries start with '?', forms do not, and every text
    // ends with "&site=1".
    EXPECT_EQ(mtg::MtgQueryMeetingControl(Sig(), 18446744073709551615ULL, 0),
              "?" + sig + "&meetingId=18446744073709551615&controlType=0&site=1");
    // The host password goes through urlencode: the space becomes '+', and '&', '=' and '~' become
    // %26, %3D and %7E.
    EXPECT_EQ(mtg::MtgQueryCheckHostPwd(Sig(), 77, "p w&d=1~"),
              "?" + sig + "&meetingId=77&hostPwd=p+w%26d%3D1%7E&site=1");
    EXPECT_EQ(mtg::MtgQueryMeeting(Sig(), 77), "?" + sig + "&meetingId=77&site=1");
    // The bool is written as 1 or 0, and a negative uid keeps its sign.
    EXPECT_EQ(mtg::MtgFormLockMeeting(Sig(), 77, true, -5), sig + "&meetingId=77&lock=1&uid=-5&site=1");
    EXPECT_EQ(mtg::MtgFormLockMeeting(Sig(), 77, false, 9), sig + "&meetingId=77&lock=0&uid=9&site=1");
    // The list's JSON text is form-encoded, so its brackets and commas are escaped.
    EXPECT_EQ(mtg::MtgFormSetSortedUserList(Sig(), 77, "[3,1,2]", 9),
              sig + "&meetingId=77&list=%5B3%2C1%2C2%5D&uid=9&site=1");
}

TEST(MtgRequestTextTest, SiteKeyCannotAddParameters) {
    // The site key is encoded, so "&meetingId=1" inside it stays part of siteKey's value and
    // cannot add a parameter.
    EXPECT_EQ(mtg::MtgQueryMeeting(Sig("a&meetingId=1"), 77),
              "?siteKey=a%26meetingId%3D1&nonce=42&curTime=1700000000&siteToken=0123456789abcdef0123456789abcdef"
              "&meetingId=77&site=1");
}

TEST(MtgRequestTextTest, JsonBodiesByteForByte) {
    mtg::MtgCreateMeetingParams p;
    p.userDisplayName = "Ann \"A\"";
    p.userName = "ann";
    p.meetingTopic = "Weekly";
    p.meetingDuration = -1;
    p.meetingType = 255;
    // Keys appear in alphabetical order. Unset fields come out as 0 or "", the embedded quotes are
    // escaped, and the signature fields sit beside the meeting fields.
    EXPECT_EQ(mtg::MtgJsonCreateMeeting(Sig(), p),
              R"({"advanceTime":0,"curTime":1700000000,"hostPwd":"","meetingDuration":-1,"meetingPrivacy":0,)"
              R"("meetingPwd":"","meetingStartTime":0,"meetingTopic":"Weekly","meetingType":255,"nonce":42,"site":1,)"
              R"("siteKey":"site-1","siteToken":"0123456789abcdef0123456789abcdef","userDisplayName":"Ann \"A\"",)"
              R"("userName":"ann","userPwd":""})");
    // A meeting id beyond 32 bits is written as a plain integer, and "getPermissions":1 is added.
    EXPECT_EQ(mtg::MtgJsonJoinMeeting(Sig(), 12345678901ULL, "Bob", "bob", ""),
              R"({"curTime":1700000000,"getPermissions":1,"meetingId":12345678901,"meetingPwd":"","nonce":42,)"
              R"("site":1,"siteKey":"site-1","siteToken":"0123456789abcdef0123456789abcdef",)"
              R"("userDisplayName":"Bob","userName":"bob"})");
    // Text that is not UTF-8 still gives a JSON body.
    p.meetingTopic = "\xff\xfe";
    // Only non-emptiness is checked; how the invalid bytes are represented is left open.
    EXPECT_FALSE(mtg::MtgJsonCreateMeeting(Sig(), p).empty());
}

// ----- replies -----

TEST(MtgReplyTest, InterpretationTable) {
    // Only a transport status of 200 with a JSON object whose integer "code" is 200 gives 0. A
    // code of 400 gives 3 and 401 gives 100. Every other case gives 205: another transport value,
    // a non-object or empty body, a missing, string or floating code, or nesting 200 levels deep.
    struct Case {
        int transport;
        std::string body;
        int result;
    } cases[] = {
        {200, R"({"code":200,"msg":"ok"})", 0},
        {200, R"({"code":200})", 0},
        {200, R"({"code":400,"msg":"bad"})", 3},
        {200, R"({"code":401,"msg":"site"})", 100},
        {200, R"({"code":500,"msg":"x"})", 205},
        {200, R"({"code":0,"msg":"x"})", 205},
        {500, R"({"code":200,"msg":"ok"})", 205},
        {-1, "Failed to query.", 205},
        {28, "Operation Timeout.", 205},
        {200, "not json", 205},
        {200, R"({"msg":"no code"})", 205},
        {200, R"({"code":"200"})", 205},
        {200, R"({"code":2.5e2})", 205},
        {200, R"([200])", 205},
        {200, "", 205},
        {200, std::string(200, '[') + std::string(200, ']'), 205},
    };
    for (const auto& c : cases) EXPECT_EQ(mtg::MtgInterpretReply(c.transport, c.body), c.result) << c.body;
}

// ----- transport -----

// A "reply thread" standing in for the engine thread, and the replies delivered on it.
class RestTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the user task thread named "engine" on which requests are started and replies
        // are expected.
        ASSERT_EQ(CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "engine"), 0);
        rest = new CMtgRestApiImpl();
        // SetUp takes one reference here, which TearDown releases.
        rest->AddReference();
    }
    void TearDown() override {
        // Pending tasks are cleared and the reference dropped on the reply thread itself. The
        // thread is then stopped, joined for up to 5000 ms and destroyed.
        RtRunOnThreadSyn(thread, [this] {
            rest->clearAllTask();
            rest->ReleaseReference();
        });
        thread->Stop();
        thread->Join(5000);
        thread->Destory(0);
    }

    // One callback record. The tag says which request it answers, and onThread says whether the
    // callback ran on the reply thread.
    struct Delivered {
        int tag;
        int code;
        std::string body;
        bool onThread;
    };
    mtg::MtgRestCallback Callback(int tag) {
        // Appends under the mutex and then notifies, so WaitDelivered rechecks the count.
        return [this, tag](int code, std::string& body) {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(
                {tag, code, body, CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())});
            cv.notify_all();
        };
    }
    // Returns true once at least n replies have been recorded, or false after ms milliseconds
    // without that.
    bool WaitDelivered(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return delivered.size() >= n; });
    }
    // Runs on the reply thread.
    template <class F>
    int On(F&& f) {
        // Runs f on the reply thread and waits for it, returning f's int result.
        return RtRunOnThreadSyn(thread, std::forward<F>(f));
    }

    CRtThread* thread = nullptr;
    CMtgRestApiImpl* rest = nullptr;
    ScriptedMeetingService service;
    std::mutex mutex;
    std::condition_variable cv;
    // Filled by the callbacks and read by the tests; every access holds mutex.
    std::vector<Delivered> delivered;
};

// Each request is started on the reply thread and awaited before the next one, so the service sees
// them in order. The ids written to a, b and c are 1, 2 and 3.
TEST_F(RestTransportTest, PostGetAndDeleteDeliverOnTheReplyThread) {
    service.script("/api/v5.0/lockMeeting", {200, R"({"code":200,"msg":"ok"})"});
    service.script("/api/v5.0/getMeetingInfo", {404, "nothing"});
    service.script("/api/v5.0/meetingControl", {200, R"({"code":401})"});
    int32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(On([&] { return rest->post(service.base() + "/api/v5.0/lockMeeting", thread, "x=1&y=2", Callback(1), a); }),
              0);
    ASSERT_TRUE(WaitDelivered(1));
    ASSERT_EQ(On([&] { return rest->get(service.base() + "/api/v5.0/getMeetingInfo?q=1", thread, Callback(2), b); }),
              0);
    ASSERT_TRUE(WaitDelivered(2));
    ASSERT_EQ(On([&] { return rest->del(service.base() + "/api/v5.0/meetingControl?z=3", thread, Callback(3), c); }),
              0);
    ASSERT_TRUE(WaitDelivered(3));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);

    // The service records the method, the query and the body of each request it receives.
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "x=1&y=2");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded;charset='utf-8'");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].query, "q=1");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].query, "z=3");

    std::lock_guard<std::mutex> lock(mutex);
    // The HTTP status is delivered as the code with the body untouched, even 404. The 401 inside
    // the third body still arrives with code 200, because reading the body is left to the caller.
    EXPECT_EQ(delivered[0].code, 200);
    EXPECT_EQ(delivered[0].body, R"({"code":200,"msg":"ok"})");
    EXPECT_EQ(delivered[1].code, 404);
    EXPECT_EQ(delivered[1].body, "nothing");
    EXPECT_EQ(delivered[2].code, 200);
    for (const auto& d : delivered) EXPECT_TRUE(d.onThread);
    // With every reply delivered, the list of live tasks is empty again.
    On([&] {
        EXPECT_TRUE(rest->liveTasks().empty());
        return 0;
    });
}

TEST_F(RestTransportTest, OnlyTheLatestReplyOfAKindIsDelivered) {
    // The trailing true holds the first lockMeeting reply until release(), while the second is
    // answered at once.
    service.script("/api/v5.0/lockMeeting", {200, R"({"code":200,"msg":"first"})", true});
    service.script("/api/v5.0/lockMeeting", {200, R"({"code":200,"msg":"second"})"});
    int32_t lockTask = 0;
    const std::string url = service.base() + "/api/v5.0/lockMeeting";
    // The sender's pattern: clear the id of this kind, then start, which writes the new id.
    ASSERT_EQ(On([&] {
                  rest->clearTask(lockTask);
                  return rest->post(url, thread, "n=1", Callback(1), lockTask);
              }),
              0);
    // Waiting until the first request has reached the service ensures that its held reply is the
    // one that comes back late.
    ASSERT_TRUE(service.waitRequests(1));
    ASSERT_EQ(On([&] {
                  rest->clearTask(lockTask);
                  return rest->post(url, thread, "n=2", Callback(2), lockTask);
              }),
              0);
    ASSERT_TRUE(WaitDelivered(1));
    service.release();
    // The first reply arrives now and is dropped; its thread still ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(mutex);
    // Only the second reply was delivered, and lockTask holds 2, the id written by the second
    // start.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].tag, 2);
    EXPECT_EQ(delivered[0].body, R"({"code":200,"msg":"second"})");
    EXPECT_EQ(lockTask, 2);
}

TEST_F(RestTransportTest, ClearAllTaskDropsEveryReply) {
    // Every reply on /p is held, so both requests are still live when clearAllTask runs.
    service.setDefault("/p", {200, "{}", true});
    int32_t a = 0, b = 0;
    ASSERT_EQ(On([&] { return rest->get(service.base() + "/p", thread, Callback(1), a); }), 0);
    ASSERT_EQ(On([&] { return rest->get(service.base() + "/p", thread, Callback(2), b); }), 0);
    ASSERT_TRUE(service.waitRequests(2));
    On([&] {
        // Ids are 1 and 2 in start order.
        EXPECT_EQ(rest->liveTasks(), (std::vector<int32_t>{1, 2}));
        rest->clearAllTask();
        return 0;
    });
    service.release();
    // The pause gives the released replies time to arrive. None reaches a callback because their
    // tasks were cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(RestTransportTest, RefusedStarts) {
    int32_t id = 0;
    // A null reply thread, or a body or URL longer than kMtgRestMaxText, is refused with 3. The id
    // stays 0, no task is left live and no request reaches the service.
    EXPECT_EQ(On([&] { return rest->get(service.base() + "/p", nullptr, Callback(1), id); }), 3);
    const std::string big(mtg::kMtgRestMaxText + 1, 'a');
    EXPECT_EQ(On([&] { return rest->post(service.base() + "/p", thread, big, Callback(1), id); }), 3);
    EXPECT_EQ(On([&] { return rest->get(service.base() + "/p?" + big, thread, Callback(1), id); }), 3);
    EXPECT_EQ(id, 0);
    On([&] {
        EXPECT_TRUE(rest->liveTasks().empty());
        return 0;
    });
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(RestTransportTest, TransportFailuresAreNot200) {
    // A port nobody listens on.
    int32_t id = 0;
    // Nothing listens on port 1 of the loopback address, so the code delivered is the client's
    // failure value rather than an HTTP status.
    ASSERT_EQ(On([&] { return rest->get("http://127.0.0.1:1/api/v5.0/getMeetingInfo", thread, Callback(1), id); }),
              0);
    ASSERT_TRUE(WaitDelivered(1));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(delivered[0].code, 200);
}

TEST_F(RestTransportTest, RequestsAreBoundedInTime) {
    service.setDefault("/slow", {200, "{}", true});
    // The held reply outlasts the 300 ms timeout, and the timeout code 28 is delivered instead.
    RestClient::setDefaultTimeoutMs(300);
    int32_t id = 0;
    ASSERT_EQ(On([&] { return rest->get(service.base() + "/slow", thread, Callback(1), id); }), 0);
    const bool got = WaitDelivered(1, 5000);
    // The default is restored before the ASSERT, so a failed wait cannot leave the short timeout
    // in place for later tests.
    RestClient::setDefaultTimeoutMs(0);
    ASSERT_TRUE(got);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delivered[0].code, 28);
}

TEST_F(RestTransportTest, ProxyRecordTable) {
    service.setDefault("/p", {200, R"({"code":200})"});
    struct Case {
        const char* name;
        int type;
        const char* address;
        bool direct;  // reaches the service without a proxy
    } cases[] = {
        {"no proxy", 0, "", true},
        {"type 1, empty address", 1, "", true},
        {"other type with an address", 2, "127.0.0.1:1", true},
        // A SOCKS5 proxy that does not answer: the request never reaches the service.
        {"type 1 with address", 1, "127.0.0.1:1", false},
    };
    size_t expectedRequests = 0;
    // i serves both as the callback tag and as the index in delivered, because each case waits for
    // i + 1 replies.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        mtg::MtgProxyInfo proxy;
        proxy.type = c.type;
        // snprintf truncates to each fixed buffer and always terminates it.
        std::snprintf(proxy.address, sizeof proxy.address, "%s", c.address);
        std::snprintf(proxy.username, sizeof proxy.username, "user");
        std::snprintf(proxy.password, sizeof proxy.password, "proxy-pass-123");
        int32_t id = 0;
        CRtLogCapture log(5);
        ASSERT_EQ(On([&] {
                      rest->setProxyInfo(&proxy);
                      // A null pointer after a real one leaves the proxy set by the first call in
                      // place.
                      rest->setProxyInfo(nullptr);  // changes nothing
                      return rest->get(service.base() + "/p", thread, Callback(static_cast<int>(i)), id);
                  }),
                  0);
        ASSERT_TRUE(WaitDelivered(i + 1)) << c.name;
        // Only direct cases add a request on the service.
        if (c.direct) ++expectedRequests;
        EXPECT_EQ(service.requests().size(), expectedRequests) << c.name;
        std::lock_guard<std::mutex> lock(mutex);
        // A code of 200 arrives exactly when the case reaches the service directly.
        EXPECT_EQ(delivered[i].code == 200, c.direct) << c.name;
        // The proxy password never appears in the log, while the server URI is always logged.
        EXPECT_FALSE(log.has("proxy-pass-123")) << log.text();
        EXPECT_TRUE(log.has("restapi,serverURI=")) << log.text();
    }
}

TEST_F(RestTransportTest, SecretsStayOutOfTheLog) {
    // The secrets sit in three places: the reply body, the JSON request body and the query string.
    service.setDefault("/api/v5.0/joinMeeting",
                       {200, R"({"code":200,"msg":"ok","permissionsInfo":{"meetingToken":"tok-SECRET-1"}})"});
    service.setDefault("/api/v5.0/checkHostPwd", {200, R"({"code":200,"msg":"ok"})"});
    CRtLogCapture log(5);
    int32_t a = 0, b = 0;
    const std::string join = mtg::MtgJsonJoinMeeting(Sig(), 7, "Ann", "ann", "meeting-pass-1");
    ASSERT_EQ(On([&] { return rest->post(service.base() + "/api/v5.0/joinMeeting", thread, join, Callback(1), a); }),
              0);
    const std::string check = service.base() + "/api/v5.0/checkHostPwd" + mtg::MtgQueryCheckHostPwd(Sig(), 7, "host-pass-1");
    ASSERT_EQ(On([&] { return rest->get(check, thread, Callback(2), b); }), 0);
    ASSERT_TRUE(WaitDelivered(2));
    // The pause leaves time for log lines written after the callback has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(log.has("restapi response,taskId=")) << log.text();
    // The site secret itself is checked too, since the signed texts are built from it.
    for (const char* secret : {"tok-SECRET-1", "meeting-pass-1", "host-pass-1", kSecret})
        EXPECT_FALSE(log.has(secret)) << secret << "\n" << log.text();
}

}  // namespace
