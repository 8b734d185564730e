// A recording that cannot be written (a full disk: here the devserver's file-size limit) is not lost in silence:
// the participants are told it stopped, and the file that was cut short is marked in the recordings' listing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <thread>

#include "AntDemoProcess.h"
#include "DevServerProcess.h"
#include "WebmReader.h"

namespace {

using tyxtest::Demo;
using tyxtest::json;
namespace fs = std::filesystem;

std::string HttpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, req.data(), req.size());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) close(fd);
    const size_t head = out.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : out.substr(head + 4);
}

std::string FormEncode(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

TEST(RecordingSecurity, AFullDiskEndsTheRecordingForEveryoneAndMarksTheFile) {
    const fs::path dir = fs::temp_directory_path() / ("tyx-rec-full-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The devserver may write no file past 256 KiB (what a full disk does to a recording): it inherits the
    // limit, and SIGXFSZ ignored, so its writes fail instead of ending it.
    devserver::testing::DevServerProcess server;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool started = server.Start({"--data-dir", (dir / "data").string()});
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_TRUE(started) << server.Error();

    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    {
        Demo ann(service, "full", 1, dir / "ann", true), bob(service, "full", 2, dir / "bob", true);
        ASSERT_TRUE(ann.Joined());
        ASSERT_TRUE(bob.Joined());
        ASSERT_FALSE(ann.Wait(Demo::Ev("videoFrame", [](const json& l) { return l.value("uid", 0) == 2; })).is_null());
        EXPECT_EQ(0, ann.Call({{"op", "recStart"}, {"profile", ""}, {"layout", 1}}).value("ret", -1));
        for (Demo* d : {&ann, &bob}) ASSERT_FALSE(d->Wait(Demo::Ev("svrRecordStart")).is_null());
        // Nobody stops it: the server does, once the file cannot grow, and both are told.
        for (Demo* d : {&ann, &bob})
            EXPECT_FALSE(d->Wait(Demo::Ev("svrRecordStop"), 60000).is_null()) << "the failure is told to everyone";
    }
    const json room = server.JoinRoom("full", 3);
    ASSERT_FALSE(room.is_discarded());
    const json list = json::parse(HttpGet(server.Port("record"),
                                          "/recordings?room=" + std::to_string(room.value("roomId", uint64_t{0})) +
                                              "&uid=3&roomKey=" + FormEncode(room.value("roomKey", ""))),
                                  nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1u) << list;
    EXPECT_TRUE(list[0].value("truncated", false)) << list;
    EXPECT_GT(list[0].value("size", 0), 0);
    EXPECT_TRUE(fs::exists(dir / "data" / "recordings" / list[0].value("name", "")));
    EXPECT_EQ(server.Stop(), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A recording under way when the devserver dies is finished at the next start on the same data folder: what
// was written whole is kept, with its size and duration, so it plays.
TEST(RecordingSecurity, ARecordingCutByACrashIsFinishedAtTheNextStart) {
    const fs::path dir = fs::temp_directory_path() / ("tyx-rec-crash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<std::string> args{"--data-dir", (dir / "data").string()};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start(args)) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    fs::path file;
    {
        Demo ann(service, "crash", 1, dir / "ann", true), bob(service, "crash", 2, dir / "bob", true);
        ASSERT_TRUE(ann.Joined());
        ASSERT_TRUE(bob.Joined());
        ASSERT_FALSE(ann.Wait(Demo::Ev("videoFrame", [](const json& l) { return l.value("uid", 0) == 2; })).is_null());
        EXPECT_EQ(0, ann.Call({{"op", "recStart"}, {"profile", ""}, {"layout", 1}}).value("ret", -1));
        ASSERT_FALSE(ann.Wait(Demo::Ev("svrRecordStart")).is_null());
        // A few clusters (one a second) reach the disk, then the devserver dies.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir / "data" / "recordings", ec))
                if (e.path().extension() == ".webm" && fs::file_size(e.path(), ec) > 60 * 1024) file = e.path();
            if (!file.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(file.empty()) << "the recording never grew";
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(server.Pid(), SIGKILL);
        server.Stop();
    }
    ASSERT_TRUE(server.Start(args)) << server.Error();
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    devserver::testing::WebmContent c;
    std::string error;
    ASSERT_TRUE(devserver::testing::WebmReader::Read(bytes, c, error)) << error;
    EXPECT_GT(c.durationMs, 0.0) << "the duration is filled in";
    EXPECT_GT(c.clusters, 0u);
    ASSERT_FALSE(c.blocks.empty());
    EXPECT_EQ(server.Stop(), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
