// The shared data tree hands a writer's accepted change back to the writer's own callbacks. A module that
// has already applied its change locally drops that copy: each write it makes is noted, and the first
// received record of the same path and action written by the local user is that copy.
// Resources of the local user that arrive without a pending write (the tree of a rejoined room) pass.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace tyx {

class COxemEchoFilter {
public:
    void noteWrite(const std::string& path, uint8_t action) { ++m_pending[{path, action}]; }
    // True (and the note consumed) for the copy of a noted write of the local user.
    bool isEcho(const std::string& path, uint8_t action, uint64_t writer, uint32_t selfUid) {
        if (selfUid == 0 || writer != selfUid) return false;
        auto it = m_pending.find({path, action});
        if (it == m_pending.end()) return false;
        if (--it->second == 0) m_pending.erase(it);
        return true;
    }
    void clear() { m_pending.clear(); }
    size_t pending() const { return m_pending.size(); }

private:
    std::map<std::pair<std::string, uint8_t>, uint32_t> m_pending;
};

}  // namespace tyx
