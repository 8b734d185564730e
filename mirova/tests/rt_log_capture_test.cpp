/*
 * Checks that a log capture takes over the global log's sink and level while it lives, keeps each
 * line with its level, and puts back the sink and level it found when stopped or destroyed. The
 * test saves the outer sink and level first and restores them at the end, so later tests find the
 * log as before.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RtLogCapture.h"
#include "rtutil/RtLog.h"

namespace {
struct CountingSink : IRtLogSink {
    int lines = 0;
    void OnLog(int, const char*) override { ++lines; }
};
}  // namespace

TEST(RtLogCapture, KeepsLinesAndPutsBackSinkAndLevel) {
    auto* log = CRtLogCenter::GetLog();
    const int oldLevel = log->GetLevel();
    CountingSink outer;
    log->SetSink(&outer);
    log->SetLevel(RT_LOG_WARNING);
    {
        CRtLogCapture capture(RT_LOG_DETAIL);
        EXPECT_EQ(log->GetLevel(), RT_LOG_DETAIL);
        EXPECT_EQ(log->GetSink(), &capture);
        RT_LOG(RT_LOG_DETAIL, "first " << 1);
        RT_LOG(RT_LOG_ERROR, "second");
        RT_LOG(RT_LOG_INFO, "first again");
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first 1", "second", "first again"}));
        // The pair for the ERROR line holds level 0, so the capture is expected to store
        // RT_LOG_ERROR as the value 0.
        EXPECT_EQ(capture.linesWithLevels()[1], std::make_pair(0, std::string("second")));
        EXPECT_EQ(capture.text(), "first 1\nsecond\nfirst again");
        EXPECT_EQ(capture.count("first"), 2);
        EXPECT_TRUE(capture.has("again"));
        EXPECT_FALSE(capture.has("third"));
        {
            CRtLogCapture inner;  // at the level it finds
            EXPECT_EQ(log->GetLevel(), RT_LOG_DETAIL);
            RT_LOG(RT_LOG_DETAIL, "inner");
            EXPECT_EQ(inner.text(), "inner");
        }
        EXPECT_EQ(log->GetSink(), &capture);
        // The inner capture held the sink while "inner" was logged, so the outer capture never
        // received it.
        EXPECT_EQ(capture.count("inner"), 0);
        capture.clear();
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_EQ(capture.text(), "");

        // Lines from several threads all arrive.
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([] {
                for (int i = 0; i < 100; ++i) RT_LOG(RT_LOG_INFO, "worker line " << i);
            });
        }
        for (auto& w : writers) w.join();
        // 4 threads times 100 lines; a line lost under concurrent writes would show as fewer than
        // 400.
        EXPECT_EQ(capture.count("worker line"), 400);

        // stop() uninstalls at once; what was kept stays readable.
        capture.stop();
        EXPECT_EQ(log->GetSink(), &outer);
        EXPECT_EQ(log->GetLevel(), RT_LOG_WARNING);
        RT_LOG(RT_LOG_ERROR, "after stop");
        EXPECT_FALSE(capture.has("after stop"));
        EXPECT_EQ(capture.count("worker line"), 400);
    }
    EXPECT_EQ(log->GetSink(), &outer);
    EXPECT_EQ(log->GetLevel(), RT_LOG_WARNING);
    // Only "after stop" reached the outer sink, since the captures had replaced it for every
    // earlier line.
    EXPECT_EQ(outer.lines, 1);
    log->SetSink(nullptr);
    log->SetLevel(oldLevel);
}
