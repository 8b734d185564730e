/*
 * Each CRtThread runs an asio io_context on its own std::thread, and events posted through its
 * CRtEventQueue become handlers that fire them there. The manager keeps a registry from id to
 * thread, used by CThreadSwitch to run an event on a thread by id, either waiting for its result
 * through a promise or not waiting. Stop raises a flag that keeps every later event from firing,
 * then ends the loop on its own thread. Destory frees the thread either at once, when its loop has
 * already exited, or from the loop's own end.
 */
#include "rtutil/RtThread.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "rtutil/RtLog.h"

namespace {
// Set only by a loop thread while it runs, so GetCurrentThread and IsEqualCurrentThread are null
// or false on any other thread.
thread_local CRtThread* t_currentThread = nullptr;
}

// ---- CRtEventQueue ----

int CRtEventQueue::PostEvent(IRtEvent* event, int /*priority*/) {
    // The priority is ignored: events run in the order posted.
    if (!event) return RT_ERROR_INVALID_ARG;
    m_thread->_post(event);
    return RT_OK;
}

// ---- CRtThread ----

CRtThread::CRtThread(std::string name) : m_name(std::move(name)) {}

CRtThread::~CRtThread() = default;

void CRtThread::_start() {
    // The work guard keeps run() from returning while the queue is empty; it must exist before the
    // thread starts.
    m_work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(m_io.get_executor());
    m_thread = std::thread([this] { _run(); });
}

void CRtThread::_run() {
    t_currentThread = this;
    {
        std::string shortName = m_name.substr(0, 15);
        // Thread names are limited to 16 bytes with the terminator, hence 15 characters.
        pthread_setname_np(pthread_self(), shortName.c_str());
    }
    while (!m_stopFlag.load()) {
        try {
            // A normal return ends the loop; after an exception the loop runs again unless the
            // thread was stopped.
            m_io.run();
            break;
        } catch (const std::exception& e) {
            RT_LOG(RT_LOG_ERROR, "CRtThread::_run, uncaught exception in thread " << m_name << ": " << e.what());
        }
    }
    // Destroy what is still queued without running it (a waiting synchronous caller is released).
    m_io.restart();
    m_io.poll();
    t_currentThread = nullptr;
    bool freeSelf = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_exited = true;
        freeSelf = m_freeOnExit;
        m_stateCv.notify_all();
    }
    // Deleting itself is the last step, after the state lock is released, so no member is touched
    // once freed.
    if (freeSelf) {
        m_thread.detach();
        delete this;
    }
}

void CRtThread::_post(IRtEvent* event) {
    std::lock_guard<std::mutex> lock(m_postMutex);
    // The pending count rises before posting and falls once, when the event fires or is destroyed.
    m_events.m_pending.fetch_add(1);
    // The handler owns the event: it fires it unless the thread was stopped, and destroys it either way.
    struct Holder {
        IRtEvent* ev;
        CRtThread* thread;
        explicit Holder(IRtEvent* e, CRtThread* t) : ev(e), thread(t) {}
        // asio moves handlers, so the moved-from holder is emptied; only one holder ever destroys
        // the event.
        Holder(Holder&& o) noexcept : ev(std::exchange(o.ev, nullptr)), thread(o.thread) {}
        ~Holder() {
            if (ev) {
                thread->m_events.m_pending.fetch_sub(1);
                ev->OnDestorySelf();
            }
        }
        void operator()() {
            IRtEvent* e = std::exchange(ev, nullptr);
            thread->m_events.m_pending.fetch_sub(1);
            if (!thread->m_stopFlag.load()) e->OnEventFire();
            e->OnDestorySelf();
        }
    };
    // The flag is read under m_postMutex, which Stop also takes, so once Stop has set it no event
    // is queued any more.
    if (m_stopFlag.load()) {
        Holder h(event, this);  // destroyed at once
        return;
    }
    asio::post(m_io, Holder(event, this));
}

int CRtThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        // Idempotent: only the first caller posts the stop.
        if (m_stopFlag.exchange(true)) return RT_OK;
    }
    // The stop runs on the loop thread as a handler; dropping the guard and stopping lets run()
    // return.
    asio::post(m_io, [this] {
        m_work.reset();
        m_io.stop();
    });
    return RT_OK;
}

int CRtThread::Join(uint32_t timeoutMs) {
    // Waiting on its own thread would never end, so it fails at once.
    if (t_currentThread == this) return RT_ERROR_WOULD_BLOCK;
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (!m_stateCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_exited; })) {
        return RT_ERROR_TIMEOUT;
    }
    return RT_OK;
}

int CRtThread::Destory(int /*reason*/) {
    // Unregistered first, so FindThread no longer returns a thread being destroyed.
    CRtThreadManager::Instance()->_unregister(this);
    Stop();
    if (t_currentThread == this) {
        // Destroyed from inside its own loop: the loop frees it when it ends.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_freeOnExit = true;
        return RT_OK;
    }
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        // The loop is still running: the call returns without waiting, and the loop frees the
        // thread when it ends.
        if (!m_exited) {
            m_freeOnExit = true;
            return RT_OK;
        }
    }
    if (m_thread.joinable()) m_thread.join();
    delete this;
    return RT_OK;
}

// ---- CRtThreadManager ----

CRtThreadManager* CRtThreadManager::Instance() {
    // Never destroyed: threads may still run while static objects are torn down at exit.
    static CRtThreadManager* instance = new CRtThreadManager();
    return instance;
}

CRtThread* CRtThreadManager::GetDefaultNetworkThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_default) {
        auto* t = new CRtThread("rt-network");
        t->m_id = m_nextId.fetch_add(1);
        // Inserted directly because _register takes m_mutex, which is already held here.
        m_threads[t->m_id] = t;
        t->_start();
        m_default = t;
    }
    return m_default;
}

CRtThread* CRtThreadManager::GetCurrentThread() { return t_currentThread; }

bool CRtThreadManager::IsEqualCurrentThread(RT_THREAD_ID id) {
    return t_currentThread && t_currentThread->GetThreadId() == id;
}

int CRtThreadManager::CreateUserTaskThread(CRtThread*& thread, int /*flags*/, const char* name) {
    auto* t = new CRtThread(name ? name : "network");
    t->m_id = m_nextId.fetch_add(1);
    try {
        _register(t);
        // Starting a std::thread throws std::system_error when no thread can be made; the
        // half-made thread is then removed and thread set to null.
        t->_start();
    } catch (const std::system_error& e) {
        _unregister(t);
        delete t;
        thread = nullptr;
        RT_LOG(RT_LOG_ERROR, "CRtThreadManager::CreateUserTaskThread failed: " << e.what());
        return RT_ERROR_FAILURE;
    }
    thread = t;
    return RT_OK;
}

CRtThread* CRtThreadManager::FindThread(RT_THREAD_ID id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_threads.find(id);
    return it == m_threads.end() ? nullptr : it->second;
}

void CRtThreadManager::_register(CRtThread* thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads[thread->m_id] = thread;
}

void CRtThreadManager::_unregister(CRtThread* thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.erase(thread->m_id);
    // Clearing the default makes the next GetDefaultNetworkThread create a new one.
    if (m_default == thread) m_default = nullptr;
}

// ---- CThreadSwitch ----

namespace {
// Runs the caller's event and hands its result back; released when destroyed without firing.
class CSyncEvent : public IRtEvent {
public:
    CSyncEvent(IRtEvent* inner, std::promise<int>* result) : m_inner(inner), m_result(result) {}
    int OnEventFire() override {
        int rv = m_inner->OnEventFire();
        m_fired = true;
        m_result->set_value(rv);
        return rv;
    }
    void OnDestorySelf() override {
        // Destroyed without firing, for example after Stop, it still completes the promise, so the
        // waiting caller gets RT_ERROR_NOT_AVAILABLE instead of blocking forever. Only this
        // wrapper is deleted; the caller destroys its own event.
        if (!m_fired) m_result->set_value(RT_ERROR_NOT_AVAILABLE);
        delete this;
    }

private:
    IRtEvent* m_inner;
    std::promise<int>* m_result;
    bool m_fired = false;
};
}  // namespace

int CThreadSwitch::SwitchToThreadSyn(IRtEvent* event, RT_THREAD_ID id) {
    if (!event) return RT_ERROR_INVALID_ARG;
    // Already on the target thread: the event runs inline, since posting and then waiting would
    // wait for itself.
    if (CRtThreadManager::IsEqualCurrentThread(id)) {
        int rv = event->OnEventFire();
        event->OnDestorySelf();
        return rv;
    }
    CRtThread* thread = CRtThreadManager::Instance()->FindThread(id);
    if (!thread || thread->IsStopped()) {
        event->OnDestorySelf();
        return RT_ERROR_NOT_FOUND;
    }
    // The promise lives on this stack; that holds because the call blocks until the wrapper has
    // completed it.
    std::promise<int> result;
    auto future = result.get_future();
    thread->GetEventQueue()->PostEvent(new CSyncEvent(event, &result));
    int rv = future.get();
    event->OnDestorySelf();
    return rv;
}

int CThreadSwitch::SwitchToThreadAsyn(IRtEvent* event, RT_THREAD_ID id) {
    if (!event) return RT_ERROR_INVALID_ARG;
    CRtThread* thread = CRtThreadManager::Instance()->FindThread(id);
    if (!thread || thread->IsStopped()) {
        event->OnDestorySelf();
        return RT_ERROR_NOT_FOUND;
    }
    // Ownership of the event passes to the queue, which fires and destroys it later.
    return thread->GetEventQueue()->PostEvent(event);
}
