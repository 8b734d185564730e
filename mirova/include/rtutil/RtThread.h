// Threads as event loops: posted events, synchronous switches, per-thread timers.
//
// Every CRtThread runs an asio io_context. Events posted to a thread run one at a time in posting order;
// timers scheduled on a thread fire on it. The default network thread is the engines' own thread.
#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rtutil/RtReferenceControl.h"
#include "rtutil/RtTimeValue.h"

using RT_THREAD_ID = uint64_t;

// Result codes of the layer.
enum : int {
    RT_OK = 0,
    RT_ERROR_FAILURE = -1,
    RT_ERROR_NOT_FOUND = -2,        // no such thread
    RT_ERROR_NOT_AVAILABLE = -3,    // the thread stopped before the event could run
    RT_ERROR_INVALID_ARG = -4,
    RT_ERROR_TIMEOUT = -5,
    RT_ERROR_WOULD_BLOCK = -6,
};

// A one-shot unit of work. Once handed to a thread the layer owns it: it is fired at most once and then
// destroyed through OnDestorySelf (also when it never fires because its thread stopped).
class IRtEvent {
public:
    virtual ~IRtEvent() = default;
    virtual int OnEventFire() = 0;
    virtual void OnDestorySelf() { delete this; }
};

// An event wrapping any callable returning int (or void, counted as 0).
class CRtFunctorEvent : public IRtEvent {
public:
    explicit CRtFunctorEvent(std::function<int()> fn) : m_fn(std::move(fn)) {}
    int OnEventFire() override { return m_fn ? m_fn() : 0; }

private:
    std::function<int()> m_fn;
};

template <class F>
IRtEvent* RtMakeEvent(F&& fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        return new CRtFunctorEvent([f = std::forward<F>(fn)]() mutable {
            f();
            return 0;
        });
    } else {
        return new CRtFunctorEvent([f = std::forward<F>(fn)]() mutable { return static_cast<int>(f()); });
    }
}

// A bound member call: target, operation and argument values (what a pointer points to is not copied).
template <class T, class R, class... P, class... A>
IRtEvent* RtBindCall(T* target, R (T::*method)(P...), A&&... args) {
    return RtMakeEvent([target, method, ... a = std::decay_t<P>(std::forward<A>(args))]() mutable -> R {
        return (target->*method)(a...);
    });
}

// The same, holding a reference on a counted target until the event is destroyed.
template <class T, class R, class... P, class... A>
IRtEvent* RtBindCallRef(T* target, R (T::*method)(P...), A&&... args) {
    CRtAutoPtr<T> keep(target);
    return RtMakeEvent([keep, method, ... a = std::decay_t<P>(std::forward<A>(args))]() mutable -> R {
        return (keep.Get()->*method)(a...);
    });
}

class IRtTimerHandler {
public:
    virtual ~IRtTimerHandler() = default;
    virtual void OnTimeout(const CRtTimeValue& now, void* argument) = 0;
};

class CRtThread;

// The queue of events of one thread.
class CRtEventQueue {
public:
    explicit CRtEventQueue(CRtThread* thread) : m_thread(thread) {}
    // Posts an event; priority is accepted for the original interface and ignored (one FIFO).
    int PostEvent(IRtEvent* event, int priority = 1);
    // Number of events posted and not yet run.
    uint32_t GetPendingNum() const { return m_pending.load(); }

private:
    friend class CRtThread;
    CRtThread* m_thread;
    std::atomic<uint32_t> m_pending{0};
};

// Millisecond timers of one thread. Used only on that thread (other threads are switched to it).
class CRtTimerQueue {
public:
    explicit CRtTimerQueue(CRtThread* thread) : m_thread(thread) {}
    ~CRtTimerQueue();
    // count 0 repeats until cancelled; scheduling a handler again replaces its earlier schedule.
    int ScheduleTimer(IRtTimerHandler* handler, void* argument, const CRtTimeValue& interval, uint32_t count);
    // Cancels by handler; RT_ERROR_NOT_FOUND when it had no schedule.
    int CancelTimer(IRtTimerHandler* handler);
    size_t GetTimerCount() const { return m_timers.size(); }

private:
    struct Entry;
    void _arm(IRtTimerHandler* handler, uint64_t generation);
    CRtThread* m_thread;
    std::map<IRtTimerHandler*, std::shared_ptr<Entry>> m_timers;
    uint64_t m_nextGeneration = 1;
};

class CRtThread {
public:
    RT_THREAD_ID GetThreadId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    CRtEventQueue* GetEventQueue() { return &m_events; }
    CRtTimerQueue* GetTimerQueue() { return &m_timerQueue; }
    asio::io_context& GetIoContext() { return m_io; }
    bool IsStopped() const { return m_stopFlag.load(); }

    // Asks the loop to end; events still queued are destroyed without firing.
    int Stop();
    // Waits at most timeoutMs for the loop to end: RT_OK, or RT_ERROR_TIMEOUT.
    int Join(uint32_t timeoutMs);
    // Frees the thread. A thread still running frees itself when its loop ends.
    int Destory(int reason);

private:
    friend class CRtThreadManager;
    friend class CRtEventQueue;
    friend class CRtTimerQueue;
    CRtThread(std::string name);
    ~CRtThread();
    void _start();
    void _run();
    void _post(IRtEvent* event);

    RT_THREAD_ID m_id = 0;
    std::string m_name;
    asio::io_context m_io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::thread m_thread;
    CRtEventQueue m_events{this};
    CRtTimerQueue m_timerQueue{this};
    std::atomic<bool> m_stopFlag{false};
    std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    bool m_exited = false;
    bool m_freeOnExit = false;
    std::mutex m_postMutex;  // orders Stop against posts
};

class CRtThreadManager {
public:
    static CRtThreadManager* Instance();

    // The one long-lived engine thread, created on first use.
    CRtThread* GetDefaultNetworkThread();
    // The thread the caller runs on, or null on a thread this layer did not start.
    static CRtThread* GetCurrentThread();
    static bool IsEqualCurrentThread(RT_THREAD_ID id);
    // Starts a named worker with its own event queue. 0 on success.
    int CreateUserTaskThread(CRtThread*& thread, int flags = 0, const char* name = "network");
    // The thread with that id while it exists, else null.
    CRtThread* FindThread(RT_THREAD_ID id);
    std::recursive_mutex& GetReferenceControlMutex() { return m_refMutex; }

private:
    friend class CRtThread;
    CRtThreadManager() = default;
    void _register(CRtThread* thread);
    void _unregister(CRtThread* thread);

    std::mutex m_mutex;
    std::map<RT_THREAD_ID, CRtThread*> m_threads;
    CRtThread* m_default = nullptr;
    std::atomic<RT_THREAD_ID> m_nextId{1};
    std::recursive_mutex m_refMutex;
};

// Runs events on other threads.
class CThreadSwitch {
public:
    // Runs the event on the thread while the caller waits, returns the event's result and destroys it.
    // On the target thread itself the event runs inline. A missing or stopped thread gives a negative code.
    static int SwitchToThreadSyn(IRtEvent* event, RT_THREAD_ID id);
    // Posts the event to the thread and returns at once.
    static int SwitchToThreadAsyn(IRtEvent* event, RT_THREAD_ID id);
};

// Runs fn on the thread synchronously (inline when already there) and returns its result.
template <class F>
int RtRunOnThreadSyn(CRtThread* thread, F&& fn) {
    if (!thread) return RT_ERROR_NOT_FOUND;
    return CThreadSwitch::SwitchToThreadSyn(RtMakeEvent(std::forward<F>(fn)), thread->GetThreadId());
}

template <class F>
int RtPostToThread(CRtThread* thread, F&& fn) {
    if (!thread) return RT_ERROR_NOT_FOUND;
    return CThreadSwitch::SwitchToThreadAsyn(RtMakeEvent(std::forward<F>(fn)), thread->GetThreadId());
}

// A timer bound to the thread that schedules it, with the original wrapper's interface.
class CRtTimerWrapper : public IRtTimerHandler {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void OnTimer(CRtTimerWrapper* timer) = 0;
    };
    CRtTimerWrapper() = default;
    ~CRtTimerWrapper() override { Cancel(); }
    // Schedules on the calling thread (count 0 repeats). Replaces an earlier schedule.
    int Schedule(Sink* sink, const CRtTimeValue& interval, uint32_t count = 0);
    int Schedule(std::function<void()> fn, const CRtTimeValue& interval, uint32_t count = 0);
    int Cancel();
    bool IsScheduled() const { return m_thread != nullptr; }

private:
    void OnTimeout(const CRtTimeValue& now, void* argument) override;
    Sink* m_sink = nullptr;
    std::function<void()> m_fn;
    CRtThread* m_thread = nullptr;
    uint32_t m_remaining = 0;
};
