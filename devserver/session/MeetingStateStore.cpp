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
constexpr uint8_t kStateLimiterType = 11;

bool UnderPath(const std::string& path, const std::string& top) {
    if (top == "/") return true;
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

size_t KeptCost(const std::string& path, size_t valueSize) { return oxemwire::NodeCost(path.size(), valueSize); }

// Conference ids and user ids (with their role bits) are kept as their 64 bits.
int64_t AsBits(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

bool CMeetingStateStore::Keeps(const std::string& path) {
    for (const char* p : kKeptPaths)
        if (path == p) return true;
    return false;
}

CMeetingStateStore::CMeetingStateStore(const std::string& folder) {
    if (folder.empty()) {
        StateLog(RT_LOG_WARNING, "no data folder: the meetings' shared state is kept for this run only");
        return;
    }
    // The folder and any missing parent (the meeting store may not have made them yet), private to the user.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
    m_file = folder + "/meeting-state.db";
    std::string error;
    if (_open(m_file, error)) return;
    if (m_db) {
        // A file that is no database, or a damaged one: set aside as it is, and a new one started.
        _close();
        const std::string aside = m_file + ".damaged";
        std::rename(m_file.c_str(), aside.c_str());
        std::remove((m_file + "-wal").c_str());
        std::remove((m_file + "-shm").c_str());
        StateLog(RT_LOG_ERROR, m_file + " is damaged (" + error + "): moved to " + aside +
                              "; the meetings' shared state it held is lost, a new file is started");
        m_costs.clear();
        m_total = 0;
        if (_open(m_file, error)) return;
        _close();
    }
    StateLog(RT_LOG_ERROR, "cannot keep the meetings' shared state in " + m_file + " (" + error +
                          "): it is kept for this run only");
}

CMeetingStateStore::~CMeetingStateStore() { _close(); }

void CMeetingStateStore::_close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

bool CMeetingStateStore::_open(const std::string& file, std::string& error) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        _close();
        return false;
    }
    chmod(file.c_str(), 0600);
    sqlite3_busy_timeout(m_db, 2000);
    // Each change is its own transaction, written to the log file before the change is relayed: a process
    // killed right after loses nothing it relayed (the kernel has it). The log is not synced at every commit,
    // which a participant's burst of changes would turn into a disk flush each.
    const char* setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS records (conf INTEGER NOT NULL, path TEXT NOT NULL, data_type INTEGER NOT NULL,"
        " attrib INTEGER NOT NULL, owner INTEGER NOT NULL, writer INTEGER NOT NULL, value BLOB NOT NULL,"
        " PRIMARY KEY (conf, path));";
    char* message = nullptr;
    if (sqlite3_exec(m_db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }
    // What each conference keeps, for the bounds; the file is read whole once, which finds a damaged one.
    SqliteStatement s(m_db, "SELECT conf, path, length(CAST(value AS BLOB)) FROM records");
    if (!s) {
        error = sqlite3_errmsg(m_db);
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = s.Step()) == SQLITE_ROW)
        _account(static_cast<uint64_t>(s.Int(0)), s.Blob(1),
                 KeptCost(s.Blob(1), static_cast<size_t>(s.Int(2))));
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return false;
    }
    if (sqlite3_exec(m_db, "PRAGMA quick_check", nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

void CMeetingStateStore::_failed(const char* what) {
    StateLog(RT_LOG_ERROR, std::string("cannot ") + what + " in " + m_file + ": " + (m_db ? sqlite3_errmsg(m_db) : "closed"));
}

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

void CMeetingStateStore::_erase(uint64_t confId, const std::string& path) {
    if (m_db) {
        SqliteStatement s(m_db, "DELETE FROM records WHERE conf = ?1 AND path = ?2");
        if (!s || s.Bind(1, AsBits(confId)).Bind(2, path).Step() != SQLITE_DONE) _failed("forget a record");
    } else if (auto it = m_memory.find(confId); it != m_memory.end()) {
        it->second.erase(path);
        if (it->second.empty()) m_memory.erase(it);
    }
    _account(confId, path, 0);
}

void CMeetingStateStore::Change(uint64_t confId, const oxemwire::Record& r) {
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
    const bool kept = m_costs.count(confId) && m_costs[confId].count(r.path);
    if ((r.attrib & kStateSessionBound) || r.dataType == kStateLimiterType || r.payload.size() > kMaxValue) {
        // Not the meeting's state as its participants write it: what was kept there does not come back either.
        if (r.payload.size() > kMaxValue)
            StateLog(RT_LOG_WARNING, r.path + " of conference " + std::to_string(confId) + " is not kept: " +
                                    std::to_string(r.payload.size()) + " bytes");
        if (kept) _erase(confId, r.path);
        return;
    }
    const uint64_t writer = r.writer != 0 ? r.writer : r.uid;
    if (m_db) {
        SqliteStatement s(
            m_db,
            "INSERT OR REPLACE INTO records (conf, path, data_type, attrib, owner, writer, value) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!s || s.Bind(1, AsBits(confId)).Bind(2, r.path).Bind(3, r.dataType).Bind(4, r.attrib)
                          .Bind(5, AsBits(r.uid)).Bind(6, AsBits(writer)).BindBlob(7, r.payload).Step() != SQLITE_DONE) {
            _failed("keep a record");
            return;
        }
    } else {
        oxemwire::Record& m = m_memory[confId][r.path];
        m = r;
        m.action = 1;
        m.writer = writer;
    }
    _account(confId, r.path, KeptCost(r.path, r.payload.size()));
}

std::vector<oxemwire::Record> CMeetingStateStore::Load(uint64_t confId) {
    std::vector<oxemwire::Record> out;
    if (m_live.insert(confId).second) m_liveBytes += BytesOf(confId);
    if (!m_costs.count(confId)) return out;
    if (!m_db) {
        for (const auto& [path, r] : m_memory[confId]) out.push_back(r);
        return out;
    }
    SqliteStatement s(m_db,
                      "SELECT path, data_type, attrib, owner, writer, value FROM records WHERE conf = ?1");
    if (!s) {
        _failed("read the records");
        return out;
    }
    s.Bind(1, AsBits(confId));
    std::vector<std::string> damaged;
    int rc = SQLITE_ROW;
    while ((rc = s.Step()) == SQLITE_ROW) {
        oxemwire::Record r;
        r.action = 1;
        r.path = s.Blob(0);
        const int64_t type = s.Int(1), attrib = s.Int(2);
        r.uid = static_cast<uint64_t>(s.Int(3));
        r.writer = static_cast<uint64_t>(s.Int(4));
        r.payload = s.Blob(5);
        r.dw2 = 0xFFFFFFFFu;
        std::string why;
        if (!Keeps(r.path))
            why = "not a path of the meeting's state";
        else if (s.Type(1) != SQLITE_INTEGER || type < 0 || type > 255 || type == kStateLimiterType)
            why = "data type " + std::to_string(type);
        else if (s.Type(2) != SQLITE_INTEGER || attrib < 0 || attrib > 255 || (attrib & kStateSessionBound))
            why = "attribute " + std::to_string(attrib);
        else if (s.Type(3) != SQLITE_INTEGER || s.Type(4) != SQLITE_INTEGER || r.uid == 0)
            why = "no owner";
        else if (r.payload.size() > kMaxValue)
            why = std::to_string(r.payload.size()) + " bytes";
        if (!why.empty()) {
            StateLog(RT_LOG_ERROR, "a kept record of conference " + std::to_string(confId) + " at \"" + r.path +
                                  "\" is damaged (" + why + "): not taken back, the others are");
            damaged.push_back(r.path);
            continue;
        }
        r.dataType = static_cast<uint8_t>(type);
        r.attrib = static_cast<uint8_t>(attrib);
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) _failed("read every record");
    for (const std::string& path : damaged) _erase(confId, path);
    return out;
}

void CMeetingStateStore::Release(uint64_t confId) {
    if (m_live.erase(confId)) m_liveBytes -= BytesOf(confId);
}

void CMeetingStateStore::Forget(uint64_t confId) {
    Release(confId);
    if (!m_costs.count(confId)) return;
    if (m_db) {
        SqliteStatement s(m_db, "DELETE FROM records WHERE conf = ?1");
        if (!s || s.Bind(1, AsBits(confId)).Step() != SQLITE_DONE) _failed("forget a closed meeting's records");
    }
    m_memory.erase(confId);
    m_total -= BytesOf(confId);
    m_costs.erase(confId);
    StateLog(RT_LOG_INFO, "conference " + std::to_string(confId) + " closed: its meeting's shared state is forgotten");
}

}  // namespace devserver
