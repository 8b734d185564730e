// A small stack-based state machine: states and commands are both fsm::state, transitions are callbacks
// registered per (from, to) pair of names.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fsm {

// A four-character code: the letters fill the int from the most significant byte down.
constexpr int code(const char (&s)[5]) {
    return static_cast<int>((static_cast<unsigned>(static_cast<unsigned char>(s[0])) << 24) |
                            (static_cast<unsigned>(static_cast<unsigned char>(s[1])) << 16) |
                            (static_cast<unsigned>(static_cast<unsigned char>(s[2])) << 8) |
                            static_cast<unsigned>(static_cast<unsigned char>(s[3])));
}

// Names the library itself uses.
inline constexpr int kNull = code("null");
inline constexpr int kInit = code("init");
inline constexpr int kQuit = code("quit");
inline constexpr int kPush = code("push");
inline constexpr int kBack = code("back");

using args = std::vector<std::string>;
using call_t = std::function<void(const args&)>;

struct state {
    state(int n = kNull, args a = {}) : name(n), arguments(std::move(a)) {}  // NOLINT: a name is a state
    int name;
    args arguments;
    bool operator==(const state& o) const { return name == o.name; }
};

struct transition {
    int from;
    int trigger;
    int to;
};

class stack {
public:
    static constexpr size_t kLogLimit = 50;

    // Holds `start` alone; runs (start, 'init') when registered.
    explicit stack(const state& start = state());
    virtual ~stack();
    stack(const stack&) = delete;
    stack& operator=(const stack&) = delete;

    // Registers (replaces) the callback of a transition.
    void on(int from, int to, call_t fn) { m_callbacks[{from, to}] = std::move(fn); }

    // Offers a command to the states from the top down; true when one handled it.
    bool command(const state& trigger);
    void set(const state& s);
    void push(const state& s);
    void pop();
    void replace(state& current, const state& s);
    // Runs the callback of (from, to); false when none is registered.
    bool call(const state& from, const state& to) const;

    // The current (top) state; 'null' on an empty stack.
    state get() const { return m_states.empty() ? state() : m_states.back(); }
    size_t size() const { return m_states.size(); }
    const state& trigger() const { return m_trigger; }
    const std::deque<transition>& log() const { return m_log; }

private:
    std::map<std::pair<int, int>, call_t> m_callbacks;
    std::deque<state> m_states;  // bottom to top
    state m_trigger;
    mutable std::deque<transition> m_log;
};

}  // namespace fsm
