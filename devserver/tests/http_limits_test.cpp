// The web side against hostile clients: idle and slow connections, header floods, malformed requests, and
// a stop while a client keeps talking. Each attack runs against a devserver process that must keep
// answering normal joins meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sanitizer build runs several times slower and its process ends with a leak check; on a loaded machine a
// bound in seconds is met there only when it is scaled. Builds without a sanitizer keep the bound itself.
#if defined(BRELIN_SANITIZED)
constexpr double kSlowBuild = 3.0;
#else
constexpr double kSlowBuild = 1.0;
#endif

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return -1;
}

class RawHttp {
public:
    explicit RawHttp(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawHttp() {
        if (m_fd >= 0) close(m_fd);
    }
    bool connected() const { return m_connected; }
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0) return false;
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Everything until the server closes or timeoutMs passes.
    std::string readAll(int timeoutMs) {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // One whole answer (header block and Content-Length bytes), or what came within timeoutMs.
    std::string readReply(int timeoutMs) {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t head = out.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t at = out.find("Content-Length: ");
                const size_t length = at == std::string::npos || at > head ? 0 : std::stoul(out.substr(at + 16));
                if (out.size() >= head + 4 + length) return out;
            }
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return out;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                m_closed = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    bool closedByServer() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
};

int StatusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return -1;
    return std::atoi(reply.substr(9, 3).c_str());
}

// A normal participant's join, timed.
double TimedJoinSeconds(const devserver::testing::DevServerProcess& server, uint64_t uid, bool& ok) {
    const auto start = Clock::now();
    ok = server.JoinRoom("normal", uid).is_object();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::string kJoinHead = "POST /api/v1/joinRoom HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(DevHttpLimits, IdleAndSlowClientsDoNotHoldTheWorkers) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("http");
    const long rssBefore = RssKb(server.Pid());
    std::vector<std::unique_ptr<RawHttp>> idle, slow;
    for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawHttp>(port));
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawHttp>(port));
        slow.back()->send(kJoinHead);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int n = 0; !stop; ++n) {
            for (auto& s : slow) s->send("X-Slow-" + std::to_string(n) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double worst = 0;
    for (uint64_t uid = 1; uid <= 5; ++uid) {
        bool ok = false;
        worst = std::max(worst, TimedJoinSeconds(server, uid, ok));
        EXPECT_TRUE(ok) << uid;
    }
    const long rssDuring = RssKb(server.Pid());
    stop = true;
    trickle.join();
    std::printf("joins during 200 idle and 40 slow clients: slowest %.3f s; devserver %ld KiB before, %ld KiB during\n",
                worst, rssBefore, rssDuring);
    // Workers held by the slow clients would keep a join waiting until they are cut off at the header time
    // (5 s); half of that leaves room for a busy machine.
    EXPECT_LT(worst, 2.5);
    // The slow ones are cut off at the header time: 408 and closed.
    const std::string reply = slow.front()->readAll(8000);
    EXPECT_EQ(StatusOf(reply), 408) << reply;
    EXPECT_TRUE(slow.front()->closedByServer());
    EXPECT_EQ(server.Stop(), 0);
}

TEST(DevHttpLimits, HeaderFloodIsRefusedWithoutTakingMemory) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("http");
    const long rssBefore = RssKb(server.Pid());
    std::vector<std::unique_ptr<RawHttp>> flood;
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "X-Flood-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
    size_t sent = 0;
    for (int c = 0; c < 10; ++c) {
        flood.push_back(std::make_unique<RawHttp>(port));
        flood.back()->send(kJoinHead);
        // Up to 7 MB each: the server stops reading (and closes) long before.
        for (int i = 0; i < 100 && flood.back()->send(lines); ++i) sent += lines.size();
    }
    const long rssAfter = RssKb(server.Pid());
    for (auto& f : flood) {
        const std::string reply = f->readAll(3000);
        EXPECT_EQ(StatusOf(reply), 431) << reply.substr(0, 80);
    }
    bool ok = false;
    EXPECT_LT(TimedJoinSeconds(server, 9, ok), 1.0);
    EXPECT_TRUE(ok);
    std::printf("header flood: %zu bytes taken by the kernel before the close; devserver %ld KiB before, %ld KiB after\n",
                sent, rssBefore, rssAfter);
    // Unbounded: +150 MB and more. A sanitizer's shadow memory and bookkeeping add a few MB of their own.
    EXPECT_LT(rssAfter - rssBefore, kSlowBuild > 1.0 ? 64 * 1024 : 32 * 1024);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(DevHttpLimits, MalformedRequestsAreAnsweredAtOnce) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("http");
    const std::string multipartBody = "--b\r\nContent-Disposition: form-data; name=\"roomName\"\r\n\r\nx\r\n--b--\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases{
        {"POST without Content-Length", kJoinHead + "Content-Type: application/json\r\n\r\n{\"roomName\":", 411},
        {"multipart POST", kJoinHead + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                               std::to_string(multipartBody.size()) + "\r\n\r\n" + multipartBody, 415},
        {"multipart log upload", "POST /api/v1.0/logZip HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                 "boundary=b\r\nContent-Length: " + std::to_string(multipartBody.size()) + "\r\n\r\n" +
                                     multipartBody, 415},
        {"header block too large", kJoinHead + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
        {"body larger than announced bound", kJoinHead + "Content-Length: 99999999999\r\n\r\n", 413},
        {"request line garbage", "\x01\x02\x03 / HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawHttp c(port);
        ASSERT_TRUE(c.connected());
        const auto start = Clock::now();
        c.send(tc.request);
        const std::string reply = c.readReply(3000);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(StatusOf(reply), tc.status) << reply.substr(0, 120);
        EXPECT_LT(took, 1.0 * kSlowBuild);
        // Nothing after a request that was refused is taken as the next request.
        c.readAll(1000);
        EXPECT_TRUE(c.closedByServer());
    }
    // A good request on a kept-alive connection after all this still works.
    bool ok = false;
    TimedJoinSeconds(server, 3, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(server.Stop(), 0);
}

// A browser offers compressed answers; the devserver answers plain all the same (encoding each small answer
// cost it more CPU than the message took to travel, on every chat poll and send).
TEST(DevHttpLimits, AnswersArePlainWhateverTheClientAccepts) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const char* path : {"/", "/qlnjsbridge.js", "/api/v5.0/version"}) {
        SCOPED_TRACE(path);
        RawHttp c(server.Port("http"));
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(std::string("GET ") + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n"));
        const std::string reply = c.readReply(5000);
        const size_t head = reply.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << reply.substr(0, 200);
        EXPECT_GT(reply.size(), head + 4) << "an answer with a body";
        std::string header = reply.substr(0, head);
        for (char& ch : header) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(header.find("content-encoding"), std::string::npos) << reply.substr(0, head);
    }
    EXPECT_EQ(server.Stop(), 0);
}

// A client that never ends its header block does not hold the server's stop: it keeps sending for as long as the
// stop may take (a server that waits for it is killed at the deadline and fails), so no time is asserted.
TEST(DevHttpLimits, SigtermStopsWhileAClientKeepsSendingHeaderLines) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    RawHttp talker(server.Port("http"));
    ASSERT_TRUE(talker.send(kJoinHead));
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int n = 0; !stop && talker.send("X-Line-" + std::to_string(n) + ": 1\r\n"); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int code = server.Stop(60000);
    stop = true;
    t.join();
    EXPECT_EQ(code, 0);
}

}  // namespace
