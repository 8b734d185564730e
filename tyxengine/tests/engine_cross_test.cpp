// Two whole engines in separate processes (tyx_demo --service) through the devserver: each joins through the
// collaboration service, publishes its synthetic camera and microphone and receives the other's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "TyxDemoProcess.h"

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
