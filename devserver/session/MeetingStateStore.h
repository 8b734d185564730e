// The shared state of open meetings: the records their participants keep under "/Mtg" of the meeting's
// conference (roles, meeting sync type, synchronised layout, permissions, lock screen, classroom controls,
// chat permission, the host's participant order). The conference server holds them only as long as the
// conference's tree lives; this store keeps them beside the meetings in the data folder
// ("meeting-state.db"), written as each change is applied and before anyone is told of it, so that a
// conference made anew (after a restart of the devserver, a kill -9 included, or after everybody left)
// starts from the meeting as it was. A closed meeting's records go.
//
// What is not kept: anything that lives per session (the roster, a resource bound to its writer's session),
// the limiters (their places are held by sessions), the whiteboard being shown (the whiteboards themselves
// are not kept), the open time (the room book keeps it, CRoomBook::KeepsPath), and any other path.
//
// Call it on one thread (the conference server's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "oxem/OxemWire.h"

struct sqlite3;

namespace devserver {

class CMeetingStateStore {
public:
    // Kept in `folder`/meeting-state.db; `folder` empty, or a file that cannot be opened: kept in memory only
    // (for this run), with a log line saying so. A damaged file is moved aside (to "meeting-state.db.damaged")
    // with a log line, and a new one is started.
    explicit CMeetingStateStore(const std::string& folder);
    ~CMeetingStateStore();
    CMeetingStateStore(const CMeetingStateStore&) = delete;
    CMeetingStateStore& operator=(const CMeetingStateStore&) = delete;

    // The meeting state's paths.
    static bool Keeps(const std::string& path);
    // The longest value kept: a record's head and its longest text.
    static constexpr size_t kMaxValue = 5 + 32766;

    // A change conference `confId` applied: a create or update as the resource now stands (kept, or no longer
    // kept when it is bound to its writer's session or too long), or a destroy (what was kept at or under
    // the path goes). Other paths are ignored.
    void Change(uint64_t confId, const oxemwire::Record& r);
    // The records kept for conference `confId`, as creates. Its tree holds them from now on: they are no
    // longer at rest.
    std::vector<oxemwire::Record> Load(uint64_t confId);
    // The conference's tree went: what is kept for it is at rest again.
    void Release(uint64_t confId);
    // The meeting closed: its records go.
    void Forget(uint64_t confId);
    // What is kept (as the tree counts it) for conferences that hold no tree now.
    size_t BytesAtRest() const { return m_total - m_liveBytes; }
    // What is kept for one conference, and whether the store writes to a file.
    size_t BytesOf(uint64_t confId) const;
    bool Persistent() const { return m_db != nullptr; }

private:
    bool _open(const std::string& file, std::string& error);
    void _close();
    void _account(uint64_t confId, const std::string& path, size_t cost);  // cost 0: gone
    void _erase(uint64_t confId, const std::string& path);
    void _failed(const char* what);

    sqlite3* m_db = nullptr;
    std::string m_file;
    // What is kept, by conference and path: its cost (memory only: the whole record).
    std::map<uint64_t, std::map<std::string, size_t>> m_costs;
    std::map<uint64_t, std::map<std::string, oxemwire::Record>> m_memory;  // without a file
    std::set<uint64_t> m_live;  // conferences whose tree holds their records
    size_t m_total = 0, m_liveBytes = 0;
};

}  // namespace devserver
