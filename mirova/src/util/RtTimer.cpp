/*
 * Each thread's CRtTimerQueue keeps at most one schedule per handler, each an Entry around an asio
 * steady_timer of that thread's io_context. Scheduling and cancelling run on the owning thread,
 * and calls from any other thread are run there synchronously. A generation number and the weak
 * pointer in each wait tell a completion whose schedule was replaced or cancelled from the live
 * one. CRtTimerWrapper registers itself as the handler and forwards each timeout to a sink or to a
 * function.
 */
#include <asio/steady_timer.hpp>
#include <chrono>

#include "rtutil/RtLog.h"
#include "rtutil/RtThread.h"

struct CRtTimerQueue::Entry {
    explicit Entry(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    void* argument = nullptr;
    std::chrono::microseconds interval{0};
    uint32_t remaining = 0;  // 0: repeat forever
    // Unique per schedule, so a wait left from a replaced schedule of the same handler is ignored.
    uint64_t generation = 0;
};

CRtTimerQueue::~CRtTimerQueue() {
    // Cancelled waits complete with an error code, so their callbacks return without firing.
    for (auto& [handler, entry] : m_timers) entry->timer.cancel();
    m_timers.clear();
}

int CRtTimerQueue::ScheduleTimer(IRtTimerHandler* handler, void* argument, const CRtTimeValue& interval,
                                 uint32_t count) {
    // Rejects a null handler and a negative interval; an interval of zero is accepted.
    if (!handler || interval.GetTotalInUsec() < 0) return RT_ERROR_INVALID_ARG;
    if (!CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) {
        return RtRunOnThreadSyn(m_thread, [=, this] { return ScheduleTimer(handler, argument, interval, count); });
    }
    auto it = m_timers.find(handler);
    // Scheduling a handler again replaces its earlier schedule rather than adding a second one.
    if (it != m_timers.end()) {
        it->second->timer.cancel();
        m_timers.erase(it);
    }
    auto entry = std::make_shared<Entry>(m_thread->GetIoContext());
    entry->argument = argument;
    entry->interval = std::chrono::microseconds(interval.GetTotalInUsec());
    // count 0 repeats forever; count N fires N times.
    entry->remaining = count;
    entry->generation = m_nextGeneration++;
    entry->timer.expires_after(entry->interval);
    m_timers[handler] = entry;
    _arm(handler, entry->generation);
    return RT_OK;
}

void CRtTimerQueue::_arm(IRtTimerHandler* handler, uint64_t generation) {
    auto it = m_timers.find(handler);
    if (it == m_timers.end()) return;
    // A weak pointer, so a pending wait does not keep a cancelled entry alive.
    std::weak_ptr<Entry> weak = it->second;
    it->second->timer.async_wait([this, handler, generation, weak](const std::error_code& ec) {
        auto entry = weak.lock();
        if (ec || !entry || entry->generation != generation) return;
        auto cur = m_timers.find(handler);
        if (cur == m_timers.end() || cur->second != entry) return;
        bool last = entry->remaining == 1;
        // The last firing erases the entry before calling the handler, so the handler may schedule
        // itself again.
        if (last) m_timers.erase(cur);
        handler->OnTimeout(CRtTimeValue::GetTimeOfDay(), entry->argument);
        if (last) return;
        // The handler may have cancelled or replaced its schedule.
        cur = m_timers.find(handler);
        if (cur == m_timers.end() || cur->second != entry) return;
        // remaining counts down to 1, the last firing; 0 is never decremented. Example: count 3
        // fires with 3, then 2, then 1 and ends.
        if (entry->remaining > 1) --entry->remaining;
        // The next expiry follows the previous one, not now, so the period does not drift.
        // Example: 100 ms interval, due at 1000 and run at 1030, next due at 1100.
        auto next = entry->timer.expiry() + entry->interval;
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // late: do not fire a burst to catch up
        entry->timer.expires_at(next);
        _arm(handler, generation);
    });
}

int CRtTimerQueue::CancelTimer(IRtTimerHandler* handler) {
    if (!handler) return RT_ERROR_INVALID_ARG;
    if (!CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) {
        return RtRunOnThreadSyn(m_thread, [=, this] { return CancelTimer(handler); });
    }
    auto it = m_timers.find(handler);
    // A handler with no schedule gives RT_ERROR_NOT_FOUND.
    if (it == m_timers.end()) return RT_ERROR_NOT_FOUND;
    it->second->timer.cancel();
    m_timers.erase(it);
    return RT_OK;
}

// ---- CRtTimerWrapper ----

int CRtTimerWrapper::Schedule(Sink* sink, const CRtTimeValue& interval, uint32_t count) {
    // Only a thread with a running CRtThread loop can own the timer; other threads get
    // RT_ERROR_NOT_FOUND.
    CRtThread* thread = CRtThreadManager::GetCurrentThread();
    if (!thread) {
        RT_LOG(RT_LOG_ERROR, "CRtTimerWrapper::Schedule, not called on a layer thread");
        return RT_ERROR_NOT_FOUND;
    }
    // Any earlier schedule of this wrapper is cancelled first, so only the newest schedule fires.
    Cancel();
    m_sink = sink;
    m_fn = nullptr;
    m_thread = thread;
    // Mirrors the queue's countdown, so OnTimeout can tell when the queue has dropped a one-shot
    // or final firing.
    m_remaining = count;
    return thread->GetTimerQueue()->ScheduleTimer(this, nullptr, interval, count);
}

int CRtTimerWrapper::Schedule(std::function<void()> fn, const CRtTimeValue& interval, uint32_t count) {
    CRtThread* thread = CRtThreadManager::GetCurrentThread();
    if (!thread) {
        RT_LOG(RT_LOG_ERROR, "CRtTimerWrapper::Schedule, not called on a layer thread");
        return RT_ERROR_NOT_FOUND;
    }
    Cancel();
    m_sink = nullptr;
    m_fn = std::move(fn);
    m_thread = thread;
    m_remaining = count;
    return thread->GetTimerQueue()->ScheduleTimer(this, nullptr, interval, count);
}

int CRtTimerWrapper::Cancel() {
    CRtThread* thread = m_thread;
    if (!thread) return RT_OK;
    // Cleared first, so calling Cancel again returns at once.
    m_thread = nullptr;
    // When the thread has stopped and this is another thread, the queue is left alone instead of
    // switching to that thread to cancel.
    if (thread->IsStopped() && !CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return RT_OK;
    thread->GetTimerQueue()->CancelTimer(this);
    return RT_OK;
}

void CRtTimerWrapper::OnTimeout(const CRtTimeValue&, void*) {
    if (m_remaining == 1) m_thread = nullptr;  // one-shot: the queue already dropped it
    if (m_remaining > 1) --m_remaining;
    if (m_sink) {
        m_sink->OnTimer(this);
    } else if (m_fn) {
        auto fn = m_fn;  // the callback may reschedule or destroy this wrapper's function
        fn();
    }
}
