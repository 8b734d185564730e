// Intrusive reference counting for objects shared across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

// A plain mutex with the layer's naming; usable with std::lock_guard as well.
class CRtMutexThread {
public:
    void Lock() { m_mutex.lock(); }
    void UnLock() { m_mutex.unlock(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Counts references atomically; the object deletes itself when the last one goes.
// The template argument names the locking policy of the original interface; counting is
// lock-free here whatever it is.
template <class MutexType = CRtMutexThread>
class CRtReferenceControlT {
public:
    CRtReferenceControlT() = default;
    CRtReferenceControlT(const CRtReferenceControlT&) = delete;
    CRtReferenceControlT& operator=(const CRtReferenceControlT&) = delete;

    uint32_t AddReference() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t ReleaseReference() {
        uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) OnReferenceDestory();
        return left;
    }
    uint32_t GetReference() const { return m_refs.load(std::memory_order_acquire); }

protected:
    virtual ~CRtReferenceControlT() = default;
    virtual void OnReferenceDestory() { delete this; }

private:
    std::atomic<uint32_t> m_refs{0};
};

using CRtReferenceControl = CRtReferenceControlT<CRtMutexThread>;

// Holds one reference on a counted object.
template <class T>
class CRtAutoPtr {
public:
    CRtAutoPtr() = default;
    CRtAutoPtr(T* p) : m_p(p) {  // NOLINT: implicit like the raw pointer it wraps
        if (m_p) m_p->AddReference();
    }
    CRtAutoPtr(const CRtAutoPtr& o) : CRtAutoPtr(o.m_p) {}
    CRtAutoPtr(CRtAutoPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~CRtAutoPtr() {
        if (m_p) m_p->ReleaseReference();
    }
    CRtAutoPtr& operator=(T* p) {
        if (p) p->AddReference();
        T* old = std::exchange(m_p, p);
        if (old) old->ReleaseReference();
        return *this;
    }
    CRtAutoPtr& operator=(const CRtAutoPtr& o) { return *this = o.m_p; }
    CRtAutoPtr& operator=(CRtAutoPtr&& o) noexcept {
        if (this != &o) {
            T* old = std::exchange(m_p, std::exchange(o.m_p, nullptr));
            if (old) old->ReleaseReference();
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* Get() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    operator T*() const { return m_p; }  // NOLINT

private:
    T* m_p = nullptr;
};
