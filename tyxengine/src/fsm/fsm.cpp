#include "fsm/fsm.h"

namespace fsm {

stack::stack(const state& start) {
    m_states.push_back(start);
    call(m_states.back(), state(kInit));
}

stack::~stack() {
    while (!m_states.empty()) pop();
}

bool stack::command(const state& trigger) {
    if (m_states.empty()) return false;
    m_trigger = state();
    // Walk from the top down; the states above the one that handles the trigger are left.
    size_t handled = m_states.size();
    for (size_t i = m_states.size(); i-- > 0;) {
        if (call(m_states[i], trigger)) {
            handled = i;
            break;
        }
    }
    if (handled == m_states.size()) return false;
    // The callback may have changed the stack; quit only what is still above the handling level.
    while (m_states.size() > handled + 1) {
        call(m_states.back(), state(kQuit));
        m_states.pop_back();
    }
    m_trigger = trigger;
    return true;
}

bool stack::call(const state& from, const state& to) const {
    auto it = m_callbacks.find({from.name, to.name});
    if (it == m_callbacks.end()) return false;
    m_log.push_back({from.name, m_trigger.name, to.name});
    while (m_log.size() > kLogLimit) m_log.pop_front();
    // The callback may replace the state `to` refers to; give it its own copy of the arguments.
    const args a = to.arguments;
    call_t fn = it->second;
    fn(a);
    return true;
}

void stack::replace(state& current, const state& s) {
    call(current, state(kQuit));
    current.name = s.name;
    current.arguments = s.arguments;
    call(current, state(kInit));
}

void stack::set(const state& s) {
    if (m_states.empty()) {
        push(s);
    } else {
        replace(m_states.back(), s);
    }
}

void stack::push(const state& s) {
    if (!m_states.empty()) {
        if (m_states.back().name == s.name) return;
        call(m_states.back(), state(kPush));
    }
    m_states.push_back(s);
    call(m_states.back(), state(kInit));
}

void stack::pop() {
    if (m_states.empty()) return;
    call(m_states.back(), state(kQuit));
    m_states.pop_back();
    if (!m_states.empty()) call(m_states.back(), state(kBack));
}

}  // namespace fsm
