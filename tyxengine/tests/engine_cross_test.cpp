// Two whole engines in separate processes (tyx_demo --service) through the devserver: each joins through the
// collaboration service, publishes its synthetic camera and microphone and receives the other's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "TyxDemoProcess.h"
#include "tyx/RestClient.h"

using tyxtest::DemoProcess;

TEST(EngineCrossProcess, TwoEnginesSeeAndHearEachOther) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    std::string dir = ::testing::TempDir();
    setenv("HOME", dir.c_str(), 1);  // the engines' log and temporary folders go under the test's folder
    DemoProcess ann(service, 1, "Ann", dir + "/tyx-cross-ann.jsonl");
    DemoProcess ben(service, 2, "Ben", dir + "/tyx-cross-ben.jsonl");
    // Each receives the other's camera with its frame counter moving on, and hears its tone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int64_t annFirst = -1, benFirst = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        if (annFirst < 0) annFirst = ann.LastFrameNumber();
        if (benFirst < 0) benFirst = ben.LastFrameNumber();
        if (annFirst >= 0 && benFirst >= 0 && ann.LastFrameNumber() > annFirst + 30 &&
            ben.LastFrameNumber() > benFirst + 30 && ann.MaxAudioLevel() > 0 && ben.MaxAudioLevel() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ann.LastFrameNumber(), annFirst + 30);
    EXPECT_GT(ben.LastFrameNumber(), benFirst + 30);
    EXPECT_GT(ann.MaxAudioLevel(), 0u);
    EXPECT_GT(ben.MaxAudioLevel(), 0u);
}

namespace {

// Starts the devserver on a fixed first port (its services take it and the two after) with a key file, so
// a restart keeps the room keys and media tickets it handed out and the addresses in them.
bool StartAt(devserver::testing::DevServerProcess& server, int port, const std::string& keyFile) {
    return server.Start({"--port", std::to_string(port), "--media-key-file", keyFile});
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

size_t Joined(const DemoProcess& p) {
    size_t n = 0;
    for (auto& e : p.Events("joinRoom")) n += e.value("result", -1) == 0 ? 1 : 0;
    return n;
}

}  // namespace

// The devserver stops and comes back on its ports with its key: both participants rejoin by themselves and
// see and hear each other again. Every line says whose it is.
TEST(EngineCrossProcess, RestartedDevServerBringsBothParticipantsBack) {
    std::string dir = ::testing::TempDir();
    setenv("HOME", dir.c_str(), 1);
    const std::string keyFile = dir + "/tyx-restart-" + std::to_string(getpid()) + ".key";
    devserver::testing::DevServerProcess server;
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    int port = 0;
    for (int i = 0; i < 20 && port == 0; ++i) {
        const int candidate = 20000 + static_cast<int>(pick() % 30000);
        if (StartAt(server, candidate, keyFile)) port = candidate;
    }
    ASSERT_NE(0, port) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess ann(service, 1, "Ann", dir + "/tyx-restart-ann.jsonl", "restart");
    DemoProcess ben(service, 2, "Ben", dir + "/tyx-restart-ben.jsonl", "restart");
    ASSERT_TRUE(WaitFor([&] { return ann.LastFrameNumber(2) >= 0 && ben.LastFrameNumber(1) >= 0; }, 30));

    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return !ann.Events("disconnect").empty() && !ben.Events("disconnect").empty(); }, 60));
    const size_t annFrames = ann.Events("videoFrame", 2).size();
    const size_t benFrames = ben.Events("videoFrame", 1).size();
    bool restarted = false;
    for (int i = 0; i < 50 && !restarted; ++i) {
        restarted = StartAt(server, port, keyFile);
        if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(restarted) << server.Error();

    EXPECT_TRUE(WaitFor([&] { return Joined(ann) >= 2 && Joined(ben) >= 2; }, 60));
    EXPECT_TRUE(WaitFor([&] {
        return ann.Events("videoFrame", 2).size() > annFrames + 2 && ben.Events("videoFrame", 1).size() > benFrames + 2 &&
               ann.MaxAudioLevel() > 0 && ben.MaxAudioLevel() > 0;
    }, 60));
    for (const auto& line : ann.Lines()) EXPECT_EQ("Ann", line.value("who", "")) << line.dump();
    for (const auto& line : ben.Lines()) EXPECT_EQ("Ben", line.value("who", "")) << line.dump();
    std::remove(keyFile.c_str());
}

// The media relay closes every connection and comes back: each participant may see the other's streams stop
// and start again, but never a start twice in a row nor a stop of a stream that is not running.
TEST(EngineCrossProcess, MediaRelayRestartGivesEachStreamAlternatingStopsAndStarts) {
    std::string dir = ::testing::TempDir();
    setenv("HOME", dir.c_str(), 1);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--test-hooks"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess ann(service, 1, "Ann", dir + "/tyx-relay-ann.jsonl", "relay");
    DemoProcess ben(service, 2, "Ben", dir + "/tyx-relay-ben.jsonl", "relay");
    ASSERT_TRUE(WaitFor([&] { return ann.LastFrameNumber(2) >= 0 && ben.LastFrameNumber(1) >= 0; }, 30));
    const size_t annFrames = ann.Events("videoFrame", 2).size();
    const size_t benFrames = ben.Events("videoFrame", 1).size();
    ASSERT_EQ(200, RestClient::post(service + "/hook/restart-media/1500", "application/json", "").code);
    EXPECT_TRUE(WaitFor([&] {
        return ann.Events("videoFrame", 2).size() > annFrames + 5 && ben.Events("videoFrame", 1).size() > benFrames + 5;
    }, 60));
    for (const DemoProcess* p : {&ann, &ben}) {
        std::map<std::string, bool> running;  // "audio <uid>" / "video <uid> <source>"
        for (const auto& line : p->Lines()) {
            const std::string ev = line.value("ev", "");
            const std::string uid = std::to_string(line.value("uid", 0u));
            std::string key;
            bool start = false;
            if (ev == "userAudioStart" || ev == "userAudioStop") {
                key = "audio " + uid;
                start = ev == "userAudioStart";
            } else if (ev == "userVideoStart" || ev == "userVideoStop") {
                key = "video " + uid + " " + line.value("source", "");
                start = ev == "userVideoStart";
            } else {
                continue;
            }
            EXPECT_NE(running[key], start) << line.dump();
            running[key] = start;
        }
    }
}
