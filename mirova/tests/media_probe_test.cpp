#include <asio.hpp>

#include "media_test_util.h"
#include "ovrtc/MirovaProbe.h"

using namespace ov_probe;

namespace {

struct ProbeSink : IProbeControllerSink {
    std::mutex m;
    int calls = 0;
    ProbeResult last{};
    std::string detail;
    void OnProbeResult(const ProbeResult& r, const char* d) override {
        std::lock_guard<std::mutex> lock(m);
        ++calls;
        last = r;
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
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::string address() { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
};

// A loopback port with nothing listening.
std::string closedAddress() {
    Listener l;
    std::string a = l.address();
    l.acceptor.close();
    return a;
}

TEST(MediaProbe, TheReachableAreaWinsInEveryTextForm) {
    Listener up;
    std::string down = closedAddress();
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
    for (const char* bad : {"", "{}", "[1,2]", "{\"a\":5}", "{\"a\":\"no-port\"}", "a=host:99999", "garbage", "=1.2.3.4:5"}) {
        ProbeController probe(&sink, bad);
        EXPECT_NE(0, probe.StartProbe()) << bad;
    }
    ProbeController noSink(nullptr, "a=127.0.0.1:1");
    EXPECT_NE(0, noSink.StartProbe());
    ProbeController probe(&sink, ("{\"a\":\"" + closedAddress() + "\"}").c_str());
    ASSERT_EQ(0, probe.StartProbe());
    ASSERT_TRUE(mt::waitFor([&] { return sink.count() == 1; }));
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(kProbeAllFailed, sink.last.result);
    EXPECT_STREQ("", sink.last.area);
}

TEST(MediaProbe, StopBeforeTheResultMeansNoResult) {
    ProbeSink sink;
    {
        // A non-routable address keeps the connection attempt pending.
        ProbeController probe(&sink, "{\"far\":\"10.255.255.1:9\"}");
        probe.SetTimeoutMs(2000);
        ASSERT_EQ(0, probe.StartProbe());
        EXPECT_EQ(0, probe.StopProbe());
        EXPECT_EQ(0, probe.StopProbe());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, sink.count());
}

}  // namespace
