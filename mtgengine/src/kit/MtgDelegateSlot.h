// Where a bridge keeps its delegate. Steps the bridge posts to the main thread hold the slot, not the bridge:
// a bridge deleted while its steps are still queued leaves them an empty slot, and they deliver nothing.
#pragma once

#include <memory>
#include <mutex>

namespace mtgkit {

template <class Delegate>
class DelegateSlot {
public:
    void set(std::weak_ptr<Delegate> delegate) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<Delegate> get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delegate.lock();
    }

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<Delegate> m_delegate;
};

}  // namespace mtgkit
