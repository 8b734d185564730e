/*
 * Tests CTyxThread through RecordingThread, a subclass that logs each hook call under a mutex and
 * counts finished steps in an atomic, so the test thread can poll progress while the worker runs.
 * Each run is then checked with expectOneRun: one start, whole begin/end step pairs, one stop, and
 * no step after Stop returns. The tests also cover Stop without Start, a refused second Start, a
 * restart, and destroying a running base object.
 */
#include "tyx/TyxThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tyx::CTyxThread;

namespace {

// Records the steps it is called with; each step may take a while.
class RecordingThread : public CTyxThread {
public:
    explicit RecordingThread(std::chrono::milliseconds stepTime = 0ms) : m_stepTime(stepTime) {}
    // Stops the worker while the mutex and event list still exist, since the base destructor only
    // runs after these members are gone.
    ~RecordingThread() { Stop(); }

    int OnThreadStart() override {
        add("start");
        return 0;
    }
    int OnSingleStep() override {
        add("step-begin");
        if (m_stepTime.count() > 0) {
            std::this_thread::sleep_for(m_stepTime);
        }
        add("step-end");
        // Counted only after step-end is logged, so any count seen by waitForSteps has its whole
        // step in the log.
        ++steps;
        return 0;
    }
    int OnThreadStop() override {
        add("stop");
        return 0;
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    bool waitForSteps(long count) {
        // Polls once a millisecond for at most 5000 rounds, so it gives up after roughly five
        // seconds and returns false.
        for (int i = 0; i < 5000 && steps < count; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return steps >= count;
    }

    std::atomic<long> steps{0};

private:
    void add(const char* event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(event);
    }

    std::chrono::milliseconds m_stepTime;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Checks one run: start, then complete steps, then stop.
void expectOneRun(const std::vector<std::string>& events, size_t from, size_t to) {
    ASSERT_LT(from + 1, to);
    EXPECT_EQ(events[from], "start");
    EXPECT_EQ(events[to - 1], "stop");
    for (size_t i = from + 1; i + 1 < to; i += 2) {
        EXPECT_EQ(events[i], "step-begin") << "event " << i;
        EXPECT_EQ(events[i + 1], "step-end") << "event " << i + 1;
    }
    // Example: from 0 to 8 leaves 6 middle events, three whole steps; a run that ends after a lone
    // step-begin leaves an odd count.
    EXPECT_EQ((to - from - 2) % 2, 0u) << "a step was cut short";
}

}  // namespace

TEST(TyxThread, StopWithoutStartReturnsAtOnce) {
    RecordingThread t;
    EXPECT_TRUE(t.GetThreadRunningState());
    t.Stop();
    t.Stop();
    EXPECT_TRUE(t.events().empty());
}

TEST(TyxThread, RunsStartThenStepsUntilStopThenStop) {
    RecordingThread t(2ms);
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.GetThreadRunningState());
    ASSERT_TRUE(t.waitForSteps(3));
    t.Stop();
    EXPECT_FALSE(t.GetThreadRunningState());

    // Stop lets the step under way finish before the stop step runs.
    const auto events = t.events();
    expectOneRun(events, 0, events.size());
    const long steps = t.steps;
    // Waits 10 ms to catch any step that would still run after Stop returned.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.steps, steps) << "steps after Stop returned";
}

TEST(TyxThread, SpinsWithoutPauseAndRestartsAfterStop) {
    RecordingThread t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.waitForSteps(10000)) << "a step that returns at once is repeated without pause";
    EXPECT_FALSE(t.Start()) << "a second Start while running";
    t.Stop();
    const size_t firstRun = t.events().size();

    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.GetThreadRunningState());
    // steps is not reset on restart, so this waits for five steps beyond the first run's total.
    ASSERT_TRUE(t.waitForSteps(t.steps + 5));
    t.Stop();
    const auto events = t.events();
    expectOneRun(events, 0, firstRun);
    expectOneRun(events, firstRun, events.size());
}

TEST(TyxThread, DestroyingARunningBaseObjectStopsIt) {
    {
        CTyxThread t;
        ASSERT_TRUE(t.Start());
        std::this_thread::sleep_for(5ms);
    }  // destroyed while it runs: must not end the process
}
