/*
 * Tests ProbeController, which takes a text naming areas with host:port addresses, tries to
 * connect to them once StartProbe has been called, and reports one ProbeResult to its sink. Three
 * kinds of loopback target drive it: Listener is a port that accepts, closedAddress a port that
 * refuses, and FullListener a port where the connection attempt stays pending. The tests expect
 * the reachable area to be chosen in four text forms (a JSON string, an array, an object with
 * "addr", and key=value pairs). They also expect unusable texts and a missing sink to be rejected,
 * all-unreachable areas to be reported as kProbeAllFailed, and StopProbe before the result to mean
 * no callback.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include "media_test_util.h"
#include "ovrtc/MirovaProbe.h"

using namespace ov_probe;

namespace {

// The callback may come from a thread other than the test's, so every field is guarded by m. The
// test reads count() through waitFor and reads last and detail while holding m.
struct ProbeSink : IProbeControllerSink {
    std::mutex m;
    int calls = 0;
    ProbeResult last{};
    std::string detail;
    void OnProbeResult(const ProbeResult& r, const char* d) override {
        std::lock_guard<std::mutex> lock(m);
        ++calls;
        last = r;
        // d is copied into a string so it can be checked after the callback returns; a null d
        // gives "".
        detail = d ? d : "";
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

// A listening socket on a free loopback port.
struct Listener {
    asio::io_context io;
    // Port 0 lets the kernel pick a free port; the acceptor is listening once constructed, so
    // connections complete in the kernel even though none is ever accepted.
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::string address() { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
};

// A loopback port with nothing listening.
std::string closedAddress() {
    // Once the acceptor is closed, a connection to this address is refused unless something else
    // has bound the port in the meantime.
    Listener l;
    std::string a = l.address();
    l.acceptor.close();
    return a;
}

TEST(MediaProbe, TheReachableAreaWinsInEveryTextForm) {
    Listener up;
    std::string down = closedAddress();
    // In the second form, west lists the refused address before the open one, so one good address
    // in an area's list is enough.
    std::vector<std::string> texts = {
        "{\"east\":\"" + down + "\",\"west\":\"" + up.address() + "\"}",
        "{\"east\":[\"" + down + "\"],\"west\":[\"" + down + "\",\"" + up.address() + "\"]}",
        "{\"west\":{\"addr\":\"" + up.address() + "\"}}",
        "east=" + down + ",west=tcp://" + up.address(),
    };
    for (auto& t : texts) {
        ProbeSink sink;
        ProbeController probe(&sink, t.c_str());
        ASSERT_EQ(0, probe.StartProbe()) << t;
        // A second StartProbe while the first is still running is refused with -1.
        EXPECT_EQ(-1, probe.StartProbe());
        ASSERT_TRUE(mt::waitFor([&] { return sink.count() == 1; })) << t;
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(kProbeOk, sink.last.result) << t;
        EXPECT_STREQ("west", sink.last.area) << t;
        EXPECT_NE(std::string::npos, sink.detail.find("west:")) << sink.detail;
    }
}

TEST(MediaProbe, UnusableTextsAndUnreachableAreas) {
    ProbeSink sink;
    // Rejected before any connection: empty or non-object JSON, a non-string address, an address
    // without a port, port 99999 (out of range), plain text, and a key=value pair with no key.
    for (const char* bad : {"", "{}", "[1,2]", "{\"a\":5}", "{\"a\":\"no-port\"}", "a=host:99999", "garbage", "=1.2.3.4:5"}) {
        ProbeController probe(&sink, bad);
        EXPECT_NE(0, probe.StartProbe()) << bad;
    }
    ProbeController noSink(nullptr, "a=127.0.0.1:1");
    EXPECT_NE(0, noSink.StartProbe());
    // The text parses but its only address refuses, so StartProbe succeeds and the failure arrives
    // later through the sink, with an empty area.
    ProbeController probe(&sink, ("{\"a\":\"" + closedAddress() + "\"}").c_str());
    ASSERT_EQ(0, probe.StartProbe());
    ASSERT_TRUE(mt::waitFor([&] { return sink.count() == 1; }));
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(kProbeAllFailed, sink.last.result);
    EXPECT_STREQ("", sink.last.area);
}

// A loopback port whose listener never accepts and whose accept queue is full: the kernel drops further
// connection requests, so a connection attempt to it stays pending.
struct FullListener {
    // listen(fd, 0) gives the smallest backlog. Non-blocking connects are made until one neither
    // completes nor becomes writable within 500 ms; that socket's attempt is pending, so the queue
    // is full. The fillers stay open to keep it full. port stays 0 if the setup fails.
    int fd = -1;
    std::vector<int> fillers;
    uint16_t port = 0;
    FullListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        // Connect until one attempt stays pending: the queue is then full.
        for (int i = 0; i < 16; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0) break;
            fillers.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&addr), len) == 0) continue;
            if (errno != EINPROGRESS) break;
            pollfd p{c, POLLOUT, 0};
            // poll timing out means this attempt is pending, so the constructor returns with port
            // set.
            if (poll(&p, 1, 500) == 0) return;
        }
        // Sixteen attempts without a pending one, or a socket error: port 0 makes the test's
        // assertion fail.
        port = 0;
    }
    ~FullListener() {
        for (int c : fillers) close(c);
        if (fd >= 0) close(fd);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(MediaProbe, StopBeforeTheResultMeansNoResult) {
    ProbeSink sink;
    FullListener pending;
    ASSERT_NE(0, pending.port) << "no loopback listener with a full accept queue";
    {
        ProbeController probe(&sink, ("{\"far\":\"" + pending.address() + "\"}").c_str());
        // Far longer than the test: the attempt is still pending when the probe stops, however busy the machine.
        probe.SetTimeoutMs(60000);
        ASSERT_EQ(0, probe.StartProbe());
        // Calling StopProbe a second time still returns 0.
        EXPECT_EQ(0, probe.StopProbe());
        EXPECT_EQ(0, probe.StopProbe());
    }
    // The 100 ms gives any late callback time to reach the sink after the probe is destroyed; the
    // count must still be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, sink.count());
}

}  // namespace
