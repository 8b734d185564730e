// Typed signals and slots.
//
// A slot owner derives from sigslot::has_slots<>; a signal connects member functions of such owners and calls
// them in connection order. When an owner is destroyed it disconnects itself from every signal, and a signal
// that is destroyed disconnects from every owner, so neither side ever calls into a dead object.
//
// Thread policies: single_threaded does no locking; multi_threaded_local gives each signal and each owner its
// own recursive mutex, held while a signal emits (so an owner destroyed on another thread waits for an emission
// under way to finish). An owner whose slots may be called from another thread calls disconnect_all() in its
// own destructor: the base class can only disconnect after the derived part is already gone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <list>
#include <mutex>
#include <set>

// Qt defines `emit` as an empty macro; the member of that name must survive in files that also use Qt.
#pragma push_macro("emit")
#undef emit

namespace sigslot {

class single_threaded {
public:
    void lock() {}
    void unlock() {}
};

class multi_threaded_local {
public:
    multi_threaded_local() = default;
    multi_threaded_local(const multi_threaded_local&) {}
    multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

using mt_policy_default = multi_threaded_local;

class has_slots_interface;

class signal_base_interface {
public:
    virtual void slot_disconnect(has_slots_interface* slot) = 0;

protected:
    virtual ~signal_base_interface() = default;
};

class has_slots_interface {
public:
    virtual void signal_connect(signal_base_interface* sender) = 0;
    virtual void signal_disconnect(signal_base_interface* sender) = 0;
    virtual void disconnect_all() = 0;

protected:
    virtual ~has_slots_interface() = default;
};

template <class mt_policy = mt_policy_default>
class has_slots : public has_slots_interface, public mt_policy {
public:
    has_slots() = default;
    // A copy starts with no connections of its own.
    has_slots(const has_slots&) : has_slots_interface(), mt_policy() {}
    has_slots& operator=(const has_slots&) = delete;
    ~has_slots() override { disconnect_all(); }

    void signal_connect(signal_base_interface* sender) override {
        std::lock_guard<mt_policy> guard(*this);
        m_senders.insert(sender);
    }
    void signal_disconnect(signal_base_interface* sender) override {
        std::lock_guard<mt_policy> guard(*this);
        m_senders.erase(sender);
    }
    void disconnect_all() override {
        std::set<signal_base_interface*> senders;
        {
            std::lock_guard<mt_policy> guard(*this);
            senders.swap(m_senders);
        }
        for (auto* s : senders) s->slot_disconnect(this);
    }

private:
    std::set<signal_base_interface*> m_senders;
};

template <class mt_policy, class... Args>
class signal_with_thread_policy : public signal_base_interface, public mt_policy {
    struct connection {
        has_slots_interface* owner;
        void* object;
        void (*thunk)(void* object, const void* method, Args... args);
        alignas(std::max_align_t) unsigned char method[2 * sizeof(void*)];
    };

public:
    signal_with_thread_policy() = default;
    signal_with_thread_policy(const signal_with_thread_policy& other) : signal_base_interface(), mt_policy() {
        std::lock_guard<mt_policy> guard(const_cast<signal_with_thread_policy&>(other));
        for (const auto& c : other.m_connections) {
            c.owner->signal_connect(this);
            m_connections.push_back(c);
        }
    }
    signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;
    ~signal_with_thread_policy() override { disconnect_all(); }

    template <class T>
    void connect(T* object, void (T::*method)(Args...)) {
        static_assert(sizeof(method) <= sizeof(connection::method), "member pointer too large");
        connection c;
        c.owner = object;
        c.object = object;
        std::memcpy(c.method, &method, sizeof(method));
        c.thunk = [](void* obj, const void* m, Args... args) {
            void (T::*pm)(Args...);
            std::memcpy(&pm, m, sizeof(pm));
            (static_cast<T*>(obj)->*pm)(args...);
        };
        {
            std::lock_guard<mt_policy> guard(*this);
            m_connections.push_back(c);
        }
        object->signal_connect(this);
    }

    // Removes the first connection of that owner.
    void disconnect(has_slots_interface* owner) {
        bool found = false;
        bool more = false;
        {
            std::lock_guard<mt_policy> guard(*this);
            for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
                if (it->owner == owner) {
                    _erase(it);
                    found = true;
                    break;
                }
            }
            more = std::any_of(m_connections.begin(), m_connections.end(),
                               [owner](const connection& c) { return c.owner == owner; });
        }
        if (found && !more) owner->signal_disconnect(this);
    }

    void disconnect_all() {
        std::list<connection> old;
        {
            std::lock_guard<mt_policy> guard(*this);
            old.swap(m_connections);
            m_current = m_connections.end();
            m_currentErased = true;
        }
        std::set<has_slots_interface*> owners;
        for (auto& c : old) owners.insert(c.owner);
        for (auto* o : owners) o->signal_disconnect(this);
    }

    bool is_empty() {
        std::lock_guard<mt_policy> guard(*this);
        return m_connections.empty();
    }
    size_t connection_count() {
        std::lock_guard<mt_policy> guard(*this);
        return m_connections.size();
    }

    // Calls every connected slot in connection order. Slots may connect or disconnect while it runs.
    void emit(Args... args) {
        std::lock_guard<mt_policy> guard(*this);
        auto saved = m_current;
        bool savedErased = m_currentErased;
        for (m_current = m_connections.begin(); m_current != m_connections.end();) {
            m_currentErased = false;
            auto& c = *m_current;
            c.thunk(c.object, c.method, args...);
            if (!m_currentErased) ++m_current;
        }
        m_current = saved;
        m_currentErased = savedErased;
    }
    void operator()(Args... args) { emit(args...); }

    void slot_disconnect(has_slots_interface* owner) override {
        std::lock_guard<mt_policy> guard(*this);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->owner == owner) {
                it = _erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    typename std::list<connection>::iterator _erase(typename std::list<connection>::iterator it) {
        if (it == m_current) {
            m_current = m_connections.erase(it);
            m_currentErased = true;
            return m_current;
        }
        return m_connections.erase(it);
    }

    std::list<connection> m_connections;
    typename std::list<connection>::iterator m_current = m_connections.end();
    bool m_currentErased = false;
};

template <class... Args>
using signal = signal_with_thread_policy<mt_policy_default, Args...>;

}  // namespace sigslot

#pragma pop_macro("emit")
