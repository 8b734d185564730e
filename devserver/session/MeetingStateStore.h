// The shared state of open meetings: the records their participants keep under "/Mtg" of the meeting's
// conference (roles, meeting sync type, synchronised layout, permissions, lock screen, classroom controls,
// chat permission, the host's participant order). The conference server holds them only as long as the
// conference's tree lives; this store keeps them beside the meetings in the data folder
// ("meeting-state.db"), so that a conference made anew (after a restart of the devserver, a kill -9
// included, or after everybody left) starts from the meeting as it was. A closed meeting's records go.
//
// The store holds what it keeps in memory (read from the file once, when it is made) and answers from there;
// the file is written by a thread of its own, so the conference server's thread never waits for the disk. Each
// change is handed to that thread as it is applied; the thread writes the latest state of each record in one
// transaction at a time, at most one every few milliseconds (a participant rewriting one record often costs
// one write of it per transaction), and commits it to the database's log: a kill -9 of the process loses at
// most the changes of those last milliseconds, a power loss those since the log was last synced.
//
// What is kept for meetings whose conference holds no tree now ("at rest") is bounded on its own, apart from
// the trees' bound: past it the meetings left longest ago are forgotten. A meeting nobody has been in for a
// day is forgotten too (seen when the store is next used, or at the next start).
//
// What is not kept: anything that lives per session (the roster, a resource bound to its writer's session),
// the limiters (their places are held by sessions), the whiteboard being shown (the whiteboards themselves
// are not kept), the open time (the room book keeps it, CRoomBook::KeepsPath), and any other path.
//
// Call it on one thread (the conference server's).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oxem/OxemWire.h"

struct sqlite3;

namespace devserver {

class CMeetingStateStore {
public:
    struct Limits {
        // What is kept for meetings whose conference holds no tree now: past it, the meetings left longest
        // ago are forgotten.
        size_t maxBytesAtRest = size_t{64} << 20;
        // A meeting nobody has been in for this long is forgotten.
        std::chrono::seconds idle = std::chrono::hours(24);
        // The wall clock, in seconds (when a meeting was left is kept across restarts). Null: the system's.
        std::function<int64_t()> now;
    };

    // Kept in `folder`/meeting-state.db; `folder` empty, or a file that cannot be opened: kept in memory only
    // (for this run), with a log line saying so. A damaged file is moved aside (to "meeting-state.db.damaged")
    // with a log line, and a new one is started; a damaged record is left out with a log line naming it.
    explicit CMeetingStateStore(const std::string& folder);
    CMeetingStateStore(const std::string& folder, Limits limits);
    // Writes what is still to be written.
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
    void Change(uint64_t confId, oxemwire::Record r);
    // The records kept for conference `confId`, as creates. Its tree holds them from now on: they are no
    // longer at rest.
    std::vector<oxemwire::Record> Load(uint64_t confId);
    // The conference's tree went (nobody is in the meeting now): what is kept for it is at rest again.
    void Release(uint64_t confId);
    // The meeting closed: its records go.
    void Forget(uint64_t confId);
    // What is kept (as the tree counts it) for conferences that hold no tree now.
    size_t BytesAtRest() const { return m_total - m_liveBytes; }
    // What is kept for one conference, and whether the store writes to a file.
    size_t BytesOf(uint64_t confId) const;
    bool Persistent() const { return m_db != nullptr; }
    // Returns once every change made before is in the file (the operating system has it).
    void WaitWritten();

private:
    using Kept = std::shared_ptr<const oxemwire::Record>;
    // What the writer is still to write for one conference: everything of it gone first (`wipe`), then each
    // record as it now stands (null: gone), then when it was left (-1: somebody is in it).
    struct Pending {
        bool wipe = false;
        std::map<std::string, Kept> records;
        bool left = false;
        int64_t leftAt = -1;
    };

    bool _open(const std::string& file, std::string& error);
    void _close();
    void _clear();
    int64_t _now() const;
    void _account(uint64_t confId, const std::string& path, size_t cost);  // cost 0: gone
    void _erase(uint64_t confId, const std::string& path);
    void _keep(uint64_t confId, Kept record);
    void _atRest(uint64_t confId, int64_t since);
    // Forgets everything of a conference, with a log line saying why.
    void _drop(uint64_t confId, const std::string& why);
    // Forgets the meetings nobody has been in for the idle time, then those left longest ago past the bound.
    void _expire();
    Pending& _pending(uint64_t confId);  // m_mutex held
    // Hands a change of what is pending for a conference to the writer.
    template <class F>
    void _enqueue(uint64_t confId, F&& change);
    void _write();
    void _commit(const std::map<uint64_t, Pending>& batch);
    void _failed(const char* what);

    Limits m_limits;
    sqlite3* m_db = nullptr;
    std::string m_file;
    // What is kept, by conference and path: the record and its cost as the tree counts it.
    std::map<uint64_t, std::map<std::string, size_t>> m_costs;
    std::map<uint64_t, std::map<std::string, Kept>> m_records;
    std::set<uint64_t> m_live;  // conferences whose tree holds their records
    // The conferences at rest that keep records, and since when (seconds of the wall clock).
    std::map<uint64_t, int64_t> m_restSince;
    std::set<std::pair<int64_t, uint64_t>> m_byAge;
    size_t m_total = 0, m_liveBytes = 0;

    // Between this thread and the writer's.
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::map<uint64_t, Pending> m_pending;
    bool m_stop = false, m_writing = false;
    std::thread m_writer;
};

}  // namespace devserver
