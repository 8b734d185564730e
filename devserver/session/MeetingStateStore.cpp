/*
 * Keeps a fixed set of meeting state resources per conference, both in memory and in an SQLite
 * file, so that a conference's tree can be given them back when it is made anew. Change takes each
 * participant change, Load returns a conference's records and marks it live, Release puts it back
 * at rest, and Forget drops it. The in-memory maps are changed without the lock; only m_pending
 * and the writer's flags are shared with the writer thread, under m_mutex. The writer takes the
 * queued entries in batches and commits each batch as one transaction. Conferences at rest are
 * dropped oldest first, once they pass the idle limit or when the bytes at rest pass their bound.
 */
#include "MeetingStateStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "SqliteStatement.h"
#include "oxem/OxemTree.h"
#include "rtutil/RtLog.h"

namespace devserver {

namespace {

void StateLog(int level, const std::string& text) {
    CRtLogCenter::GetLog()->TraceString(level, 0, ("meeting state: " + text).c_str());
}

// The meeting's state records: one resource each (the two annotation permissions under a folder of theirs).
constexpr const char* kKeptPaths[] = {
    "/Mtg/GlobalOption",         "/Mtg/MtgSynchr",           "/Mtg/Host",
    "/Mtg/Presenter",            "/Mtg/Syncer",              "/Mtg/MtgSyncLayout",
    "/Mtg/MtgAntPermission/ss",  "/Mtg/MtgAntPermission/wb", "/Mtg/MtgShareSSPermission",
    "/Mtg/MtgShareWBPermission", "/Mtg/CallRoll",            "/Mtg/Examination",
    "/Mtg/MtgState",             "/Mtg/LockScreen",          "/Mtg/ChatPermission",
    "/Mtg/MtgSortedUserlist",
};

// A resource that lives as long as its writer's session.
constexpr uint8_t kStateSessionBound = 0x02;
// Records of this data type are never kept: Change erases what was kept at their path, and a row
// of this type in the file counts as damaged.
constexpr uint8_t kStateLimiterType = 11;

// True when path is top or lies below it, and "/" covers every path. Example: top "/Mtg" matches
// "/Mtg" and "/Mtg/Host" but not "/MtgX", because the character after the prefix must be '/'.
bool UnderPath(const std::string& path, const std::string& top) {
    if (top == "/") return true;
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// A kept record is costed the way oxemwire::NodeCost costs a tree node, from its path length and
// value size.
size_t KeptCost(const std::string& path, size_t valueSize) { return oxemwire::NodeCost(path.size(), valueSize); }

// Conference ids and user ids (with their role bits) are kept as their 64 bits.
int64_t AsBits(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

// Exact match only: "/Mtg/Host/x" is not kept, and neither is "/Mtg/MtgAntPermission" itself, only
// its two children.
bool CMeetingStateStore::Keeps(const std::string& path) {
    for (const char* p : kKeptPaths)
        if (path == p) return true;
    return false;
}

CMeetingStateStore::CMeetingStateStore(const std::string& folder) : CMeetingStateStore(folder, Limits()) {}

// With an empty folder m_db stays null, so nothing is queued and no writer thread starts. State
// lives in memory for the run.
CMeetingStateStore::CMeetingStateStore(const std::string& folder, Limits limits) : m_limits(std::move(limits)) {
    if (folder.empty()) {
        StateLog(RT_LOG_WARNING, "no data folder: the meetings' shared state is kept for this run only");
        return;
    }
    // The folder and any missing parent (the meeting store may not have made them yet), private to the user.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
    // The mkdir results above are not checked. A folder that already exists is fine, and one that
    // cannot be made shows up as a failed open below.
    m_file = folder + "/meeting-state.db";
    std::string error;
    bool open = _open(m_file, error);
    // _open can fail with m_db still set, when the file opened but setup, the read or quick_check
    // failed. That file is set aside. A failure with m_db null, where the open itself failed,
    // skips straight to the fallback below.
    if (!open && m_db) {
        // A file that is no database, or a damaged one: set aside as it is, and a new one started.
        _close();
        // Discards whatever the partial read put into the maps, so the new file starts with empty
        // accounting.
        _clear();
        const std::string aside = m_file + ".damaged";
        std::rename(m_file.c_str(), aside.c_str());
        // The old write-ahead log and shared-memory files go too, so the new database does not
        // pick them up.
        std::remove((m_file + "-wal").c_str());
        std::remove((m_file + "-shm").c_str());
        StateLog(RT_LOG_ERROR, m_file + " is damaged (" + error + "): moved to " + aside +
                              "; the meetings' shared state it held is lost, a new file is started");
        open = _open(m_file, error);
    }
    if (!open) {
        _close();
        _clear();
        StateLog(RT_LOG_ERROR, "cannot keep the meetings' shared state in " + m_file + " (" + error +
                              "): it is kept for this run only");
    }
    // Drops the conferences that were already at rest too long, using the times read from the
    // file, before any conference loads.
    _expire();
    // Started only when there is a database. Its first batch writes the rest times that _open
    // queued.
    if (m_db) m_writer = std::thread([this] { _write(); });
}

// m_stop is set under the lock. The writer exits only once m_pending is empty, so every queued
// change is committed before the database is closed.
CMeetingStateStore::~CMeetingStateStore() {
    if (m_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
    _close();
}

void CMeetingStateStore::_close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

void CMeetingStateStore::_clear() {
    m_costs.clear();
    m_records.clear();
    m_restSince.clear();
    m_byAge.clear();
    m_total = m_liveBytes = 0;
    m_pending.clear();
}

// Seconds since the epoch, unless Limits::now is set, in which case it replaces the clock.
int64_t CMeetingStateStore::_now() const {
    if (m_limits.now) return m_limits.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// On any failure after the open itself, this returns false with m_db still open. The constructor
// relies on that to tell a damaged file from one that cannot be opened.
bool CMeetingStateStore::_open(const std::string& file, std::string& error) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        _close();
        return false;
    }
    chmod(file.c_str(), 0600);
    // Waits up to 2000 ms for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(m_db, 2000);
    // Each transaction of the writer goes to the log file as it commits: the kernel has it, and a process
    // killed right after loses none of it. The log is synced when it is folded into the database.
    const char* setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS records (conf INTEGER NOT NULL, path TEXT NOT NULL, data_type INTEGER NOT NULL,"
        " attrib INTEGER NOT NULL, owner INTEGER NOT NULL, writer INTEGER NOT NULL, value BLOB NOT NULL,"
        " PRIMARY KEY (conf, path));"
        // When each meeting was left (NULL: somebody was in it when the file was last written).
        "CREATE TABLE IF NOT EXISTS meetings (conf INTEGER PRIMARY KEY, left_at INTEGER);";
    char* message = nullptr;
    if (sqlite3_exec(m_db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }
    // The file is read whole once, which finds a damaged one; a damaged record is left out.
    SqliteStatement s(m_db, "SELECT conf, path, data_type, attrib, owner, writer, value FROM records");
    if (!s) {
        error = sqlite3_errmsg(m_db);
        return false;
    }
    std::vector<std::pair<uint64_t, std::string>> damaged;
    int rc = SQLITE_ROW;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const auto confId = static_cast<uint64_t>(s.Int(0));
        auto r = std::make_shared<oxemwire::Record>();
        // Each row comes back as a create (action 1), with dw2 set the same way Change sets it.
        r->action = 1;
        r->path = s.Blob(1);
        const int64_t type = s.Int(2), attrib = s.Int(3);
        r->uid = static_cast<uint64_t>(s.Int(4));
        r->writer = static_cast<uint64_t>(s.Int(5));
        r->payload = s.Blob(6);
        r->dw2 = 0xFFFFFFFFu;
        std::string why;
        // The rules Change keeps when it accepts a record: a kept path, not the limiter type, not
        // session-bound, a nonzero owner and a value within kMaxValue. Ranges are checked because
        // a SQLite integer holds 64 bits. Example: attrib 3 has the session-bound bit 0x02 set, so
        // the row is damaged.
        if (!Keeps(r->path))
            why = "not a path of the meeting's state";
        else if (s.Type(2) != SQLITE_INTEGER || type < 0 || type > 255 || type == kStateLimiterType)
            why = "data type " + std::to_string(type);
        else if (s.Type(3) != SQLITE_INTEGER || attrib < 0 || attrib > 255 || (attrib & kStateSessionBound))
            why = "attribute " + std::to_string(attrib);
        else if (s.Type(4) != SQLITE_INTEGER || s.Type(5) != SQLITE_INTEGER || r->uid == 0)
            why = "no owner";
        else if (r->payload.size() > kMaxValue)
            why = std::to_string(r->payload.size()) + " bytes";
        if (!why.empty()) {
            StateLog(RT_LOG_ERROR, "a kept record of conference " + std::to_string(confId) + " at \"" + r->path +
                                  "\" is damaged (" + why + "): not taken back, the others are");
            damaged.emplace_back(confId, r->path);
            continue;
        }
        r->dataType = static_cast<uint8_t>(type);
        r->attrib = static_cast<uint8_t>(attrib);
        const std::string path = r->path;
        // The path is copied first because r is moved into the map on the next line.
        _account(confId, path, KeptCost(path, r->payload.size()));
        m_records[confId][path] = std::move(r);
    }
    // A read that stopped before SQLITE_DONE counts as a damaged file.
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return false;
    }
    if (sqlite3_exec(m_db, "PRAGMA quick_check", nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }
    // Damaged rows are deleted only after quick_check has passed. A failed delete is only logged.
    for (const auto& [confId, path] : damaged) {
        SqliteStatement d(m_db, "DELETE FROM records WHERE conf = ?1 AND path = ?2");
        if (!d || d.Bind(1, AsBits(confId)).Bind(2, path).Step() != SQLITE_DONE) _failed("forget a damaged record");
    }
    // Meetings left with no records keep nothing, so their rows go.
    if (sqlite3_exec(m_db, "DELETE FROM meetings WHERE conf NOT IN (SELECT conf FROM records)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        _failed("forget the meetings that keep nothing");
    // Every meeting is at rest now: since it was left, or from now when somebody was in it (or the file
    // predates the time being kept).
    std::map<uint64_t, int64_t> left;
    // Rows whose left_at is NULL do not enter `left`, so the loop below treats them as present
    // until now.
    SqliteStatement m(m_db, "SELECT conf, left_at FROM meetings");
    while (m && m.Step() == SQLITE_ROW)
        if (m.Type(1) == SQLITE_INTEGER) left[static_cast<uint64_t>(m.Int(0))] = m.Int(1);
    const int64_t now = _now();
    for (const auto& [confId, costs] : m_costs) {
        auto it = left.find(confId);
        // A left_at later than now is clamped to now, so such a conference starts its idle time no
        // later than the present.
        _atRest(confId, it != left.end() ? std::min(it->second, now) : now);
        // With no rest time in the file, the conference is at rest from now. That time is queued
        // so that the next start counts from here as well.
        if (it == left.end()) {
            Pending& p = _pending(confId);  // (written once the writer starts)
            p.left = true;
            p.leftAt = now;
        }
    }
    return true;
}

void CMeetingStateStore::_failed(const char* what) {
    StateLog(RT_LOG_ERROR, std::string("cannot ") + what + " in " + m_file + ": " + (m_db ? sqlite3_errmsg(m_db) : "closed"));
}

// Replaces a slot's cost and keeps m_total and m_liveBytes (when the conference is live) in step.
// Example: slot 40 → 60 adds 20 to each. A cost of 0 removes the slot, and removes the conference
// once its last slot is gone.
void CMeetingStateStore::_account(uint64_t confId, const std::string& path, size_t cost) {
    auto& costs = m_costs[confId];
    size_t& slot = costs[path];
    const bool live = m_live.count(confId) != 0;
    m_total -= slot;
    if (live) m_liveBytes -= slot;
    slot = cost;
    m_total += slot;
    if (live) m_liveBytes += slot;
    if (cost == 0) {
        costs.erase(path);
        if (costs.empty()) m_costs.erase(confId);
    }
}

size_t CMeetingStateStore::BytesOf(uint64_t confId) const {
    auto it = m_costs.find(confId);
    size_t n = 0;
    if (it != m_costs.end())
        for (const auto& [path, cost] : it->second) n += cost;
    return n;
}

// m_byAge is ordered by (since, conf), so its first entry is the conference at rest longest. A
// negative since, or a conference that keeps nothing, only removes the entry.
void CMeetingStateStore::_atRest(uint64_t confId, int64_t since) {
    if (auto it = m_restSince.find(confId); it != m_restSince.end()) {
        m_byAge.erase({it->second, confId});
        m_restSince.erase(it);
    }
    if (since < 0 || !m_costs.count(confId)) return;
    m_restSince[confId] = since;
    m_byAge.insert({since, confId});
}

CMeetingStateStore::Pending& CMeetingStateStore::_pending(uint64_t confId) { return m_pending[confId]; }

template <class F>
void CMeetingStateStore::_enqueue(uint64_t confId, F&& change) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The writer waits only when nothing is pending and it is not writing; otherwise it comes by itself.
        wake = m_pending.empty() && !m_writing;
        change(_pending(confId));
    }
    if (wake) m_wake.notify_one();
}

// A fresh record object goes both to the queue and to memory, so a later change replaces the one
// in memory without changing what the writer reads.
void CMeetingStateStore::_keep(uint64_t confId, Kept record) {
    const std::string path = record->path;
    if (m_db) _enqueue(confId, [&](Pending& p) { p.records[path] = record; });
    m_records[confId][path] = std::move(record);
}

void CMeetingStateStore::_erase(uint64_t confId, const std::string& path) {
    // A null record in the queue means the row at that path is deleted.
    if (m_db) _enqueue(confId, [&](Pending& p) { p.records[path] = nullptr; });
    if (auto it = m_records.find(confId); it != m_records.end()) {
        it->second.erase(path);
        if (it->second.empty()) m_records.erase(it);
    }
    _account(confId, path, 0);
    if (!m_costs.count(confId)) _atRest(confId, -1);
}

// Action 2 is a destroy of the path and everything under it. Example: destroying "/Mtg", or "/",
// erases every kept path of the conference.
void CMeetingStateStore::Change(uint64_t confId, oxemwire::Record r) {
    if (r.action == 2) {
        auto it = m_costs.find(confId);
        if (it == m_costs.end()) return;
        std::vector<std::string> gone;
        for (const auto& [path, cost] : it->second)
            if (UnderPath(path, r.path)) gone.push_back(path);
        for (const std::string& path : gone) _erase(confId, path);
        return;
    }
    if (!Keeps(r.path)) return;
    // m_costs[confId] runs only after count() succeeds, so it inserts nothing.
    const bool kept = m_costs.count(confId) && m_costs[confId].count(r.path);
    if ((r.attrib & kStateSessionBound) || r.dataType == kStateLimiterType || r.payload.size() > kMaxValue) {
        // Not the meeting's state as its participants write it: what was kept there does not come back either.
        if (r.payload.size() > kMaxValue)
            StateLog(RT_LOG_WARNING, r.path + " of conference " + std::to_string(confId) + " is not kept: " +
                                    std::to_string(r.payload.size()) + " bytes");
        if (kept) _erase(confId, r.path);
        return;
    }
    // Stored as a create with its whole value. The writer defaults to the owner when it is 0.
    auto m = std::make_shared<oxemwire::Record>();
    m->action = 1;
    m->path = r.path;
    m->dataType = r.dataType;
    m->attrib = r.attrib;
    m->uid = r.uid;
    m->writer = r.writer != 0 ? r.writer : r.uid;
    // Accounted before the payload is moved, while its size is still known.
    _account(confId, r.path, KeptCost(r.path, r.payload.size()));
    m->payload = std::move(r.payload);
    m->dw2 = 0xFFFFFFFFu;
    _keep(confId, std::move(m));
    // (Changes reach a conference whose tree holds its records; one that holds none is at rest from now.)
    if (!m_live.count(confId) && !m_restSince.count(confId)) {
        const int64_t now = _now();
        _atRest(confId, now);
        if (m_db) _enqueue(confId, [&](Pending& p) { p.left = true; p.leftAt = now; });
    }
    // A change can push the bytes at rest past their bound. A conference put at rest just above is
    // the newest, so it is dropped last.
    _expire();
}

std::vector<oxemwire::Record> CMeetingStateStore::Load(uint64_t confId) {
    // Runs first, so a conference past its idle time gives nothing back.
    _expire();
    std::vector<oxemwire::Record> out;
    // Inserted once: a second Load does not count the conference's bytes twice.
    if (m_live.insert(confId).second) m_liveBytes += BytesOf(confId);
    if (!m_costs.count(confId)) return out;
    _atRest(confId, -1);
    // leftAt -1 leaves left_at NULL in the file, because the bind in _commit is skipped.
    if (m_db) _enqueue(confId, [](Pending& p) { p.left = true; p.leftAt = -1; });
    if (auto it = m_records.find(confId); it != m_records.end())
        for (const auto& [path, r] : it->second) out.push_back(*r);
    return out;
}

void CMeetingStateStore::Release(uint64_t confId) {
    if (m_live.erase(confId)) m_liveBytes -= BytesOf(confId);
    if (m_costs.count(confId)) {
        const int64_t now = _now();
        _atRest(confId, now);
        if (m_db) _enqueue(confId, [&](Pending& p) { p.left = true; p.leftAt = now; });
    }
    _expire();
}

void CMeetingStateStore::_drop(uint64_t confId, const std::string& why) {
    if (m_live.erase(confId)) m_liveBytes -= BytesOf(confId);
    _atRest(confId, -1);
    // The wipe replaces whatever was pending for the conference, so records queued before the drop
    // are not written after the delete.
    if (m_db)
        _enqueue(confId, [](Pending& p) {
            p = Pending();
            p.wipe = true;
        });
    if (!m_costs.count(confId)) return;
    m_records.erase(confId);
    // m_liveBytes was reduced above, while BytesOf still had the costs to sum.
    m_total -= BytesOf(confId);
    m_costs.erase(confId);
    StateLog(RT_LOG_INFO, "conference " + std::to_string(confId) + " " + why + ": its meeting's shared state is forgotten");
}

void CMeetingStateStore::Forget(uint64_t confId) { _drop(confId, "closed"); }

// Idle conferences go first, then the longest at rest until the bytes at rest fit. Example: a
// conference at rest since t=1000 with an idle limit of 3600 s is dropped at the first call at or
// after t=4600.
void CMeetingStateStore::_expire() {
    const int64_t now = _now();
    while (!m_byAge.empty() && m_byAge.begin()->first + m_limits.idle.count() <= now)
        _drop(m_byAge.begin()->second, "has had nobody in its meeting for " +
                                           std::to_string(m_limits.idle.count() / 3600) + " h");
    while (!m_byAge.empty() && BytesAtRest() > m_limits.maxBytesAtRest)
        _drop(m_byAge.begin()->second, "was left longest ago of the meetings at rest, which hold more than " +
                                           std::to_string(m_limits.maxBytesAtRest) + " bytes");
}

// Returns once nothing is pending and no transaction is under way, and at once when there is no
// writer.
void CMeetingStateStore::WaitWritten() {
    if (!m_writer.joinable()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_writing; });
}

void CMeetingStateStore::_write() {
    // Under a steady stream of changes one transaction at most this often carries the latest of each record.
    constexpr auto kPace = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto last = std::chrono::steady_clock::time_point();
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        if (m_pending.empty()) break;  // stopping, everything written
        // Unless stopping, waits until kPace after the previous batch began. Changes that arrive
        // meanwhile merge per path, so only the latest value of each is written. The first batch
        // does not wait, since `last` is the epoch.
        if (!m_stop) m_wake.wait_until(lock, last + kPace, [this] { return m_stop; });
        std::map<uint64_t, Pending> batch;
        batch.swap(m_pending);
        // While this is set, _enqueue does not notify and WaitWritten keeps waiting.
        m_writing = true;
        lock.unlock();
        last = std::chrono::steady_clock::now();
        _commit(batch);
        batch.clear();  // the records are let go here, not under the lock
        lock.lock();
        m_writing = false;
        m_idle.notify_all();
    }
}

// The whole batch is one transaction. A failing statement stops the loop, and the batch is rolled
// back.
void CMeetingStateStore::_commit(const std::map<uint64_t, Pending>& batch) {
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        _failed("begin writing the meetings' state");
        return;
    }
    bool ok = true;
    for (const auto& [confId, p] : batch) {
        // The wipe runs before this entry's records, so records queued after a drop survive it.
        if (p.wipe) {
            SqliteStatement r(m_db, "DELETE FROM records WHERE conf = ?1");
            SqliteStatement m(m_db, "DELETE FROM meetings WHERE conf = ?1");
            ok = ok && r && r.Bind(1, AsBits(confId)).Step() == SQLITE_DONE && m &&
                 m.Bind(1, AsBits(confId)).Step() == SQLITE_DONE;
        }
        for (const auto& [path, r] : p.records) {
            if (!r) {
                SqliteStatement s(m_db, "DELETE FROM records WHERE conf = ?1 AND path = ?2");
                ok = ok && s && s.Bind(1, AsBits(confId)).Bind(2, path).Step() == SQLITE_DONE;
                continue;
            }
            SqliteStatement s(
                m_db,
                "INSERT OR REPLACE INTO records (conf, path, data_type, attrib, owner, writer, value) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            ok = ok && s &&
                 s.Bind(1, AsBits(confId)).Bind(2, path).Bind(3, r->dataType).Bind(4, r->attrib)
                         .Bind(5, AsBits(r->uid)).Bind(6, AsBits(r->writer)).BindBlob(7, r->payload).Step() ==
                     SQLITE_DONE;
        }
        if (p.left) {
            SqliteStatement s(m_db, "INSERT OR REPLACE INTO meetings (conf, left_at) VALUES (?1, ?2)");
            // When leftAt is negative, ?2 stays unbound, and SQLite stores an unbound parameter as
            // NULL.
            if (s && p.leftAt >= 0) s.Bind(2, p.leftAt);
            ok = ok && s && s.Bind(1, AsBits(confId)).Step() == SQLITE_DONE;
        }
        if (!ok) break;
    }
    if (!ok) {
        _failed("keep the meetings' state");
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        _failed("keep the meetings' state");
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace devserver
