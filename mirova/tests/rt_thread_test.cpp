/*
 * Tests the runtime's task threads and timers: the shared default network thread, synchronous and
 * posted calls, bound calls that hold references, stop and join, timer scheduling and
 * cancellation, and time values. Worker creates a user task thread and, on destruction, stops it,
 * joins with a 500 ms limit and destroys it, so each test that uses it ends with its thread shut
 * down. Tests that must hold a thread busy post a first event that waits on a promise gate or an
 * atomic flag, and release it only after the checks that depend on the held queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "rtutil/RtThread.h"

using namespace std::chrono_literals;

namespace {

struct Worker {
    CRtThread* thread = nullptr;
    // A result of 0 means the thread was created; the pointer is written through the reference
    // argument.
    Worker() { EXPECT_EQ(0, CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "network")); }
    ~Worker() {
        thread->Stop();
        EXPECT_EQ(RT_OK, thread->Join(500));
        thread->Destory(0);
    }
};

// Counts live instances through a shared atomic so a test can see exactly when the last reference
// goes; the protected destructor keeps outside code from deleting it directly, so deletion goes
// through the reference-control base.
class Counted : public CRtReferenceControl {
public:
    explicit Counted(std::atomic<int>* alive) : m_alive(alive) { ++*m_alive; }
    int Add(int a, int b) { return a + b; }

protected:
    ~Counted() override { --*m_alive; }

private:
    std::atomic<int>* m_alive;
};

}  // namespace

TEST(RtThread, DefaultThreadIsOneLongLivedThread) {
    auto* mgr = CRtThreadManager::Instance();
    CRtThread* t = mgr->GetDefaultNetworkThread();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(t, mgr->GetDefaultNetworkThread());
    EXPECT_FALSE(CRtThreadManager::IsEqualCurrentThread(t->GetThreadId()));
    EXPECT_EQ(nullptr, CRtThreadManager::GetCurrentThread());
    // The test thread is not a runtime thread, so GetCurrentThread gave null above; inside the
    // synchronous call both checks must hold for seen to become 1.
    int seen = RtRunOnThreadSyn(t, [&] {
        return CRtThreadManager::IsEqualCurrentThread(t->GetThreadId()) &&
                       CRtThreadManager::GetCurrentThread() == t
                   ? 1
                   : 0;
    });
    EXPECT_EQ(1, seen);
}

TEST(RtThread, SyncSwitchReturnsResultAndRunsInlineOnOwnThread) {
    Worker w;
    auto id = w.thread->GetThreadId();
    // A cross-thread synchronous switch blocks the caller until the event has run on the target
    // and hands back its return value, here 42.
    EXPECT_EQ(42, CThreadSwitch::SwitchToThreadSyn(RtMakeEvent([] { return 42; }), id));
    // A synchronous switch made from the target thread itself runs inline instead of deadlocking.
    int nested = RtRunOnThreadSyn(w.thread, [id] {
        return CThreadSwitch::SwitchToThreadSyn(RtMakeEvent([] { return 7; }), id);
    });
    EXPECT_EQ(7, nested);
    // 999999 is an id no created thread has, giving NOT_FOUND; a null event gives INVALID_ARG even
    // with a valid id.
    EXPECT_EQ(RT_ERROR_NOT_FOUND, CThreadSwitch::SwitchToThreadSyn(RtMakeEvent([] { return 1; }), 999999));
    EXPECT_EQ(RT_ERROR_INVALID_ARG, CThreadSwitch::SwitchToThreadSyn(nullptr, id));
}

TEST(RtThread, PostedCallsKeepOrderFromSeveralThreads) {
    Worker w;
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kPosters);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            // Calls from different posters may interleave, so order is checked per poster only;
            // seen[p] is written only on the worker thread, so it needs no lock.
            for (int i = 0; i < kEach; ++i) RtPostToThread(w.thread, [&seen, p, i] { seen[p].push_back(i); });
        });
    }
    for (auto& t : posters) t.join();
    RtRunOnThreadSyn(w.thread, [] { return 0; });  // everything posted before has run
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(static_cast<size_t>(kEach), seen[p].size());
        // ASSERT stops at the first out-of-order entry instead of reporting thousands.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(i, seen[p][i]);
    }
}

TEST(RtThread, BoundCallHoldsItsTargetUntilDestroyed) {
    Worker w;
    std::atomic<int> alive{0};
    auto* obj = new Counted(&alive);
    obj->AddReference();
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // The gate event occupies the worker, so the bound call stays queued while the caller drops
    // its reference.
    RtPostToThread(w.thread, [opened] { opened.wait(); });
    std::promise<int> result;
    // The bound call takes its own reference on obj, as the alive count of 1 after the caller's
    // release shows; that reference goes when the posted lambda calls OnDestorySelf.
    IRtEvent* call = RtBindCallRef(obj, &Counted::Add, 2, 3);
    RtPostToThread(w.thread, [call, &result] {
        result.set_value(call->OnEventFire());
        call->OnDestorySelf();
    });
    obj->ReleaseReference();  // the caller's reference is gone; the bound call keeps it alive
    EXPECT_EQ(1, alive.load());
    gate.set_value();
    EXPECT_EQ(5, result.get_future().get());
    RtRunOnThreadSyn(w.thread, [] { return 0; });
    // OnDestorySelf ran on the worker and dropped the last reference, so the destructor has run
    // and alive is back to 0.
    EXPECT_EQ(0, alive.load());
}

TEST(RtThread, StopReleasesWaitingCallerAndDropsQueuedEvents) {
    CRtThread* t = nullptr;
    ASSERT_EQ(0, CRtThreadManager::Instance()->CreateUserTaskThread(t, 0, "network"));
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> ranLater{false};
    std::atomic<bool> blocking{false};
    RtPostToThread(t, [opened, &blocking] {
        blocking = true;
        opened.wait();
    });
    RtPostToThread(t, [&] { ranLater = true; });
    auto id = t->GetThreadId();
    auto waiter = std::async(std::launch::async, [id] {
        return CThreadSwitch::SwitchToThreadSyn(RtMakeEvent([] { return 1; }), id);
    });
    auto until = std::chrono::steady_clock::now() + 2s;
    // Waits until the blocker is running and two more events wait behind it, the ranLater call and
    // the waiter's switch, so Stop acts on a known queue; the 2 s limit keeps a failure from
    // hanging the test.
    while ((!blocking || t->GetEventQueue()->GetPendingNum() < 2) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    // Stop is issued while the gate still holds the thread, so both queued events are still
    // pending when it takes effect.
    t->Stop();
    gate.set_value();
    // The caller blocked in the synchronous switch is released with NOT_AVAILABLE rather than left
    // waiting.
    EXPECT_EQ(RT_ERROR_NOT_AVAILABLE, waiter.get());
    EXPECT_EQ(RT_OK, t->Join(500));
    EXPECT_FALSE(ranLater.load());
    // Posting to a stopped thread fails with NOT_FOUND even before the thread object is destroyed.
    EXPECT_EQ(RT_ERROR_NOT_FOUND, RtPostToThread(t, [] {}));
    t->Destory(0);
}

TEST(RtThread, JoinTimesOutOnBusyThreadAndDestroyStillFreesIt) {
    CRtThread* t = nullptr;
    ASSERT_EQ(0, CRtThreadManager::Instance()->CreateUserTaskThread(t, 0, "network"));
    auto release = std::make_shared<std::atomic<bool>>(false);  // outlives the test: the thread ends later
    auto running = std::make_shared<std::atomic<bool>>(false);
    RtPostToThread(t, [release, running] {
        *running = true;
        while (!*release) std::this_thread::sleep_for(1ms);
    });
    // Stop drops events still queued, so the busy one must be running before it.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!*running && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(running->load());
    t->Stop();
    auto start = std::chrono::steady_clock::now();
    // The busy event ends only when release is set, which happens after this call, so Join must
    // give up at its 50 ms limit.
    EXPECT_EQ(RT_ERROR_TIMEOUT, t->Join(50));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // did not wait for the busy event
    t->Destory(0);  // frees itself when the loop ends
    *release = true;
}

// ---- timers ----

namespace {
// Counts firings and keeps the last argument; onFire lets a test act from inside the callback,
// such as cancelling or rescheduling the same handler.
struct TimerProbe : IRtTimerHandler {
    std::atomic<int> fired{0};
    std::function<void(TimerProbe*)> onFire;
    void* lastArg = nullptr;
    void OnTimeout(const CRtTimeValue&, void* arg) override {
        lastArg = arg;
        ++fired;
        if (onFire) onFire(this);
    }
};

// Polls cond every millisecond until it holds or the limit passes, without saying which, so
// callers check the outcome with their own expectations.
void waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 2000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
}
}  // namespace

TEST(RtTimer, OneShotRepeatReplaceAndCancel) {
    Worker w;
    auto* q = w.thread->GetTimerQueue();
    TimerProbe once, repeat, replaced;
    int arg = 0;
    // The last argument is the shot count: 1 fires once, 0 repeats until cancelled and 3 fires
    // three times, as the checks below expect.
    EXPECT_EQ(RT_OK, q->ScheduleTimer(&once, &arg, CRtTimeValue::FromMsec(5), 1));
    EXPECT_EQ(RT_OK, q->ScheduleTimer(&repeat, nullptr, CRtTimeValue::FromMsec(2), 0));
    // Replaced by a later schedule: the 10-second one never fires, the 3-shot one does.
    EXPECT_EQ(RT_OK, q->ScheduleTimer(&replaced, nullptr, CRtTimeValue(10), 1));
    EXPECT_EQ(RT_OK, q->ScheduleTimer(&replaced, nullptr, CRtTimeValue::FromMsec(2), 3));
    waitFor([&] { return repeat.fired >= 5 && replaced.fired >= 3 && once.fired >= 1; });
    // The extra 30 ms gives any unwanted further firing of once or replaced time to show before
    // the exact counts are checked.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(1, once.fired.load());
    EXPECT_EQ(&arg, once.lastArg);
    EXPECT_EQ(3, replaced.fired.load());
    EXPECT_GE(repeat.fired.load(), 5);
    EXPECT_EQ(RT_OK, q->CancelTimer(&repeat));
    int after = repeat.fired.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, repeat.fired.load());
    // A one-shot timer that has fired is no longer scheduled, so cancelling it reports NOT_FOUND.
    EXPECT_EQ(RT_ERROR_NOT_FOUND, q->CancelTimer(&once));
}

TEST(RtTimer, CancelAndRescheduleInsideCallback) {
    Worker w;
    auto* q = w.thread->GetTimerQueue();
    TimerProbe self, resched;
    // Cancelling a repeating timer from its own callback must stop it after its first firing.
    self.onFire = [q](TimerProbe* p) { q->CancelTimer(p); };
    resched.onFire = [q](TimerProbe* p) {
        // On its first firing the one-shot reschedules itself for two more shots, 3 firings in
        // all; the fired check keeps it from rescheduling again.
        if (p->fired == 1) q->ScheduleTimer(p, nullptr, CRtTimeValue::FromMsec(1), 2);
    };
    q->ScheduleTimer(&self, nullptr, CRtTimeValue::FromMsec(1), 0);
    q->ScheduleTimer(&resched, nullptr, CRtTimeValue::FromMsec(1), 1);
    waitFor([&] { return resched.fired >= 3; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1, self.fired.load());
    EXPECT_EQ(3, resched.fired.load());  // one-shot, then its two-shot replacement
    // Both timers have finished, so the queue holds none.
    EXPECT_EQ(0u, q->GetTimerCount());
}

TEST(RtTimer, WrapperRunsOnSchedulingThread) {
    Worker w;
    std::atomic<int> fired{0};
    std::atomic<bool> onThread{true};
    CRtTimerWrapper timer;
    auto id = w.thread->GetThreadId();
    // The wrapper is scheduled from inside the worker, so its callback runs on that thread; 4 is
    // the shot count.
    RtRunOnThreadSyn(w.thread, [&] {
        return timer.Schedule(
            [&] {
                if (!CRtThreadManager::IsEqualCurrentThread(id)) onThread = false;
                ++fired;
            },
            CRtTimeValue::FromMsec(1), 4);
    });
    waitFor([&] { return fired >= 4; });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(4, fired.load());
    EXPECT_TRUE(onThread.load());
    // After its 4 shots the wrapper reports itself no longer scheduled.
    EXPECT_FALSE(timer.IsScheduled());
    EXPECT_EQ(RT_ERROR_NOT_FOUND, timer.Schedule([] {}, CRtTimeValue(1)));  // not on a layer thread
}

TEST(RtTime, ValuesNormaliseAndTickAdvances) {
    // 2,500,000 µs carry 2 whole seconds over: 1 s plus 2.5 s gives 3 s and 500,000 µs.
    CRtTimeValue v(1, 2500000);
    EXPECT_EQ(3, v.GetSec());
    EXPECT_EQ(500000, v.GetUsec());
    // 1 s minus 0.25 s borrows from the seconds, leaving 0 s and 750,000 µs, which is 750 ms in
    // total.
    CRtTimeValue d = CRtTimeValue(1, 0) - CRtTimeValue(0, 250000);
    EXPECT_EQ(0, d.GetSec());
    EXPECT_EQ(750000, d.GetUsec());
    EXPECT_EQ(750, d.GetTotalInMsec());
    uint32_t t0 = GetTickCountEx();
    std::this_thread::sleep_for(5ms);
    // The cast keeps the difference in unsigned 32-bit arithmetic, so a counter wrapping between
    // the two reads still gives the elapsed count; 4 rather than 5 allows for tick rounding.
    EXPECT_GE(static_cast<uint32_t>(GetTickCountEx() - t0), 4u);
    EXPECT_GT(CRtTimeValue::GetTimeOfDay().GetSec(), 1600000000);
}
