/*
 * Keeps meetings, their participants, access codes and rooms in one SQLite database in the data
 * folder, and opens it lazily on the first call. Every public method takes m_mutex and then calls
 * _open. On the first successful call _open creates the folder, the file, the schema and any
 * missing columns, then keeps the handle in m_db for later calls. Meeting and participant methods
 * report through Result and an error string, while the room methods turn every failure into false,
 * an empty result or silence. Steps that must read and write as one unit (access codes, host role)
 * run inside BEGIN IMMEDIATE transactions, so devservers sharing the folder cannot interleave
 * them.
 */
#include "meeting/MeetingStore.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "SqliteStatement.h"
#include "media/MediaTicket.h"

namespace devserver {

namespace {

// First user id the service hands out: far from the collaboration service's own (100000 upwards).
constexpr int64_t kFirstUid = 10000000;

// Every statement uses IF NOT EXISTS, so running the script on each open does nothing to an
// existing database. Columns that were added later also appear in the ALTER statements of _open,
// so old and new files end up with the same shape. participants uses AUTOINCREMENT, which is what
// makes SQLite keep the sqlite_sequence table that _open seeds.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meetings (
  id INTEGER PRIMARY KEY,
  topic TEXT NOT NULL,
  host_name TEXT NOT NULL,
  host_display_name TEXT NOT NULL,
  meeting_pwd TEXT NOT NULL,
  host_pwd TEXT NOT NULL,
  meeting_type INTEGER NOT NULL,
  privacy INTEGER NOT NULL,
  start_time INTEGER NOT NULL,
  advance_time INTEGER NOT NULL,
  duration INTEGER NOT NULL,
  audio_number INTEGER NOT NULL,
  video_number INTEGER NOT NULL,
  user_types TEXT NOT NULL,
  locked INTEGER NOT NULL DEFAULT 0,
  generation INTEGER NOT NULL DEFAULT 0,
  sorted_list TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  host_uid INTEGER NOT NULL DEFAULT 0,
  options TEXT NOT NULL DEFAULT '{}',
  live_broadcast INTEGER NOT NULL DEFAULT 0,
  live_pwd TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS rooms (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  closed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS room_limits (
  room INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  role_limit INTEGER NOT NULL,
  PRIMARY KEY (room, uid)
);
CREATE TABLE IF NOT EXISTS room_resources (
  room INTEGER NOT NULL,
  path TEXT NOT NULL,
  data_type INTEGER NOT NULL,
  attrib INTEGER NOT NULL,
  owner INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (room, path)
);
CREATE TABLE IF NOT EXISTS participants (
  uid INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_id INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  role INTEGER NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  generation INTEGER NOT NULL DEFAULT 0,
  joined INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS access_codes (
  code_key TEXT PRIMARY KEY,
  meeting_id INTEGER NOT NULL,
  body TEXT NOT NULL,
  expiry INTEGER NOT NULL,
  caller TEXT NOT NULL,
  address TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS access_codes_expiry ON access_codes (expiry);
CREATE INDEX IF NOT EXISTS access_codes_caller ON access_codes (caller);
CREATE INDEX IF NOT EXISTS access_codes_address ON access_codes (address);
CREATE INDEX IF NOT EXISTS access_codes_meeting ON access_codes (meeting_id);
)";

// Made once the participants have their address, generation and join time (a database of an earlier
// devserver gets those columns first).
constexpr const char* kParticipantIndex =
    "CREATE INDEX IF NOT EXISTS participants_joins ON participants (meeting_id, generation, joined)";

// Creates path and every folder above it, owner-only, one prefix at a time. For "/a/b" it makes
// "/a" at the second slash, then "/a/b" at the end. Starting at 1 skips the empty prefix of an
// absolute path. mkdir failures are ignored, including folders that already exist, and existing
// folders keep their mode; _open finds any real problem when it opens the file.
void _makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

using Stmt = SqliteStatement;

// Two 32-bit draws are combined into 64 bits. r % 9000000000 lies in 0..8999999999, so the id
// falls in 1000000000..9999999999. Create retries when an id is already taken.
uint64_t _randomMeetingId() {
    std::random_device rd;
    const uint64_t r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return 1000000000ull + r % 9000000000ull;  // ten digits
}

}  // namespace

// Returns the first usable choice. DEVSERVER_DATA_DIR is taken as is when non-empty, and
// XDG_DATA_HOME only when it is an absolute path. After those comes a folder under the home
// directory. An empty string comes back when no home folder is found, and _open then fails with
// "no data folder".
std::string DefaultDataFolder() {
    if (const char* dir = std::getenv("DEVSERVER_DATA_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/brelin/devserver";
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        // No HOME: the user's home folder from the password database, never a folder shared with others.
        passwd pw{}, *found = nullptr;
        // buf holds the strings that getpwuid_r points pw's fields into. If it is too small or the
        // lookup fails, home stays empty.
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.local/share/brelin/devserver";
}

// Only stores the folder; nothing touches the disk until the first call that needs the database.
CMeetingStore::CMeetingStore(std::string folder) : m_folder(std::move(folder)) {}

// m_db stays null when no open ever succeeded.
CMeetingStore::~CMeetingStore() {
    if (m_db) sqlite3_close(m_db);
}

// Falls back to a fixed text when m_db is null, as when the failure came before any open.
std::string CMeetingStore::_error() const { return m_db ? sqlite3_errmsg(m_db) : "database not open"; }

// Opens ahead of use so folder or file errors show up early. Every other method also opens on
// demand through _open.
bool CMeetingStore::Open(std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    return _open(error);
}

// Expects the caller to hold m_mutex. Once m_db is set it returns true at once, so a successful
// open is never redone, while a failed one is tried again on the next call.
bool CMeetingStore::_open(std::string& error) {
    if (m_db) return true;
    if (m_folder.empty()) {
        error = "no data folder";
        return false;
    }
    _makeFolders(m_folder);
    const std::string path = m_folder + "/meetings.db";
    // With umask 077 while the file is created, a new database is owner-only from the start. The
    // old mask is restored right after, so later file creation in the process is unaffected.
    const mode_t old = umask(077);
    sqlite3* db = nullptr;
    // FULLMUTEX also serialises use of the handle inside SQLite; m_mutex already serialises every
    // call of this class.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    umask(old);
    if (rc != SQLITE_OK) {
        // When SQLite could not allocate a handle, db stays null and there is no message to read.
        // sqlite3_close is called either way, because a failed open can still return a handle, and
        // closing null does nothing.
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return false;
    }
    // chmod also tightens a database that already existed with wider permissions, which the umask
    // cannot do.
    chmod(path.c_str(), 0600);
    // Waits up to 5000 ms on a lock held by another connection, such as another devserver on the
    // same folder, before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // One write-ahead log: a commit is one sync, readers never wait for a writer (several devservers may
    // share the folder). Every commit is still synced before the request is answered.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    char* message = nullptr;
    // The whole schema runs as one multi-statement exec. A failure closes the handle, so m_db
    // stays null and the next call starts over.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = "cannot prepare " + path + ": " + (message ? message : "unknown error");
        sqlite3_free(message);
        sqlite3_close(db);
        return false;
    }
    // A database of an earlier devserver has no host_uid yet: added (a "duplicate column" error means it is
    // there already).
    sqlite3_exec(db, "ALTER TABLE meetings ADD COLUMN host_uid INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "ALTER TABLE meetings ADD COLUMN options TEXT NOT NULL DEFAULT '{}'", nullptr, nullptr, nullptr);
    // Nor the live columns.
    sqlite3_exec(db, "ALTER TABLE meetings ADD COLUMN live_broadcast INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "ALTER TABLE meetings ADD COLUMN live_pwd TEXT NOT NULL DEFAULT ''", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ALTER TABLE participants ADD COLUMN display_name TEXT NOT NULL DEFAULT ''", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "ALTER TABLE participants ADD COLUMN address TEXT NOT NULL DEFAULT ''", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ALTER TABLE participants ADD COLUMN generation INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "ALTER TABLE participants ADD COLUMN joined INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
    // The index names generation and joined, so it can only be built after the ALTER statements
    // above have added them. Its error is ignored like theirs.
    sqlite3_exec(db, kParticipantIndex, nullptr, nullptr, nullptr);
    // The user ids start far from the collaboration service's own.
    sqlite3_exec(db,
                 "INSERT INTO sqlite_sequence(name, seq) SELECT 'participants', 9999999 "
                 "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'participants')",
                 nullptr, nullptr, nullptr);
    // The seed row sets the sequence to 9999999, so the first AUTOINCREMENT uid is 10000000, which
    // is kFirstUid. The seed is only inserted while no row exists, so a database that has handed
    // out uids never goes back.
    m_db = db;
    return true;
}

// m.id is written only on success. Up to 16 random ids are tried. SQLITE_CONSTRAINT is taken as a
// clash on the primary key and leads to another id. Any other step result, a statement that fails
// to prepare, or 16 clashes in a row all end in Failed with SQLite's message.
CMeetingStore::Result CMeetingStore::Create(MeetingRecord& m, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [name, type] : m.userTypes) types[name] = type;
    // With the replace handler, invalid UTF-8 in a user type name is replaced in the text instead
    // of making dump throw.
    const std::string typesText = types.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint64_t id = _randomMeetingId();
        Stmt s(m_db,
               "INSERT INTO meetings (id, topic, host_name, host_display_name, meeting_pwd, host_pwd, meeting_type, "
               "privacy, start_time, advance_time, duration, audio_number, video_number, user_types, created, "
               "options, live_broadcast, live_pwd) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
        // A statement that cannot be prepared will not prepare on a retry either.
        if (!s) break;
        s.Bind(1, static_cast<int64_t>(id)).Bind(2, m.topic).Bind(3, m.hostName).Bind(4, m.hostDisplayName);
        s.Bind(5, m.meetingPwd).Bind(6, m.hostPwd).Bind(7, m.meetingType).Bind(8, m.privacy).Bind(9, m.startTime);
        s.Bind(10, m.advanceTime).Bind(11, m.duration).Bind(12, m.audioNumber).Bind(13, m.videoNumber);
        // created is the time of the insert, not a field of the record. locked, generation,
        // sorted_list and host_uid take the schema defaults.
        s.Bind(14, typesText).Bind(15, NowUnixSeconds()).Bind(16, m.options);
        s.Bind(17, int64_t(m.liveBroadcast ? 1 : 0)).Bind(18, m.livePwd);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) {
            m.id = id;
            return Result::Ok;
        }
        if (rc != SQLITE_CONSTRAINT) break;  // else the id was taken: another one
    }
    error = "cannot store the meeting: " + _error();
    return Result::Failed;
}

// Finds the newest meeting with this topic and options whose host_name is 'host' and whose meeting
// password is empty. Newest means by created, and ties within one second go to the larger id.
CMeetingStore::Result CMeetingStore::FindReady(const std::string& topic, const std::string& options, MeetingRecord& out,
                                              std::string& error) {
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!_open(error)) return Result::Failed;
        Stmt s(m_db,
               "SELECT id FROM meetings WHERE topic = ?1 AND options = ?2 AND host_name = 'host' AND meeting_pwd = '' "
               "ORDER BY created DESC, id DESC LIMIT 1");
        if (!s) {
            error = _error();
            return Result::Failed;
        }
        s.Bind(1, topic);
        s.Bind(2, options);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return Result::NotFound;
        if (rc != SQLITE_ROW) {
            error = _error();
            return Result::Failed;
        }
        id = s.Int(0);
    }
    // The lock is released before Find because Find takes m_mutex itself, and std::mutex is not
    // recursive, so holding it here would deadlock. Another caller may change the row in between,
    // so Find can still answer NotFound.
    return Find(static_cast<uint64_t>(id), out, error);
}

// On NotFound or Failed, m is left untouched.
CMeetingStore::Result CMeetingStore::Find(uint64_t id, MeetingRecord& m, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db,
           "SELECT topic, host_name, host_display_name, meeting_pwd, host_pwd, meeting_type, privacy, start_time, "
           "advance_time, duration, audio_number, video_number, user_types, locked, generation, sorted_list, created, "
           "host_uid, options, live_broadcast, live_pwd FROM meetings WHERE id = ?1");
    if (!s) {
        error = _error();
        return Result::Failed;
    }
    s.Bind(1, static_cast<int64_t>(id));
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return Result::NotFound;
    if (rc != SQLITE_ROW) {
        error = _error();
        return Result::Failed;
    }
    // m is reset first, so fields this query does not set, and user types dropped below, keep no
    // earlier values.
    m = MeetingRecord{};
    m.id = id;
    m.topic = s.Text(0);
    m.hostName = s.Text(1);
    m.hostDisplayName = s.Text(2);
    m.meetingPwd = s.Text(3);
    m.hostPwd = s.Text(4);
    // The casts narrow the stored 64-bit integers back to the record's field types.
    m.meetingType = static_cast<uint32_t>(s.Int(5));
    m.privacy = static_cast<uint32_t>(s.Int(6));
    m.startTime = static_cast<uint32_t>(s.Int(7));
    m.advanceTime = static_cast<uint32_t>(s.Int(8));
    m.duration = static_cast<int32_t>(s.Int(9));
    m.audioNumber = static_cast<int>(s.Int(10));
    m.videoNumber = static_cast<int>(s.Int(11));
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object, so userTypes stays empty. Entries whose value is not an integer are skipped, so
    // {"a":1,"b":"x"} gives only a→1.
    const nlohmann::json types = nlohmann::json::parse(s.Text(12), nullptr, false);
    if (types.is_object()) {
        for (auto it = types.begin(); it != types.end(); ++it)
            if (it->is_number_integer()) m.userTypes[it.key()] = it->get<int>();
    }
    m.locked = s.Int(13) != 0;
    m.generation = static_cast<uint32_t>(s.Int(14));
    m.sortedList = s.Text(15);
    m.created = s.Int(16);
    m.hostUid = static_cast<uint64_t>(s.Int(17));
    m.options = s.Text(18);
    m.liveBroadcast = s.Int(19) != 0;
    m.livePwd = s.Text(20);
    return Result::Ok;
}

CMeetingStore::Result CMeetingStore::SetLocked(uint64_t id, bool locked, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db, "UPDATE meetings SET locked = ?1 WHERE id = ?2");
    if (!s || s.Bind(1, locked ? 1 : 0).Bind(2, static_cast<int64_t>(id)).Step() != SQLITE_DONE) {
        error = _error();
        return Result::Failed;
    }
    // sqlite3_changes counts the rows this UPDATE touched. Zero means no meeting has that id,
    // which is answered NotFound rather than Failed.
    return sqlite3_changes(m_db) == 1 ? Result::Ok : Result::NotFound;
}

CMeetingStore::Result CMeetingStore::SetParticipantRole(uint64_t meetingId, uint64_t uid, uint8_t role,
                                                       std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    // AddParticipant never hands out a uid above 0x7FFFFFFF, so a larger one cannot match and gets
    // NotFound without a query.
    if (uid > 0x7FFFFFFF) return Result::NotFound;
    Stmt s(m_db, "UPDATE participants SET role = ?1 WHERE uid = ?2 AND meeting_id = ?3");
    if (!s || s.Bind(1, static_cast<int64_t>(role))
                      .Bind(2, static_cast<int64_t>(uid))
                      .Bind(3, static_cast<int64_t>(meetingId))
                      .Step() != SQLITE_DONE) {
        error = _error();
        return Result::Failed;
    }
    return sqlite3_changes(m_db) == 1 ? Result::Ok : Result::NotFound;
}

// Stores a code only if every bound in limits still allows it. A refusal is not an error: it
// returns Ok with refusedBy naming the bound ("caller", "meeting", "address" or "all") and nothing
// stored. Callers must therefore check refusedBy as well as the result. Only Failed sets error.
CMeetingStore::Result CMeetingStore::AddAccessCode(const std::string& key, uint64_t meetingId,
                                                   const std::string& body, int64_t expiry,
                                                   const std::string& caller, const std::string& address,
                                                   int64_t now, const AccessCodeLimits& limits,
                                                   std::string& refusedBy, std::string& error) {
    refusedBy.clear();
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    // BEGIN IMMEDIATE takes the write lock before the counts, so no other connection can add a
    // code between counting and inserting.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = _error();
        return Result::Failed;
    }
    // The message is captured before ROLLBACK, because that later call replaces what
    // sqlite3_errmsg reports.
    auto rollback = [&] {
        error = _error();
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return Result::Failed;
    };
    // Rolling back on a refusal also undoes the purge of expired codes; the next call purges them
    // again.
    auto refuse = [&](const char* bound) {
        refusedBy = bound;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return Result::Ok;
    };
    {
        // Expired codes are deleted first, so none of the counts below includes them. An expiry
        // equal to now counts as expired, matching FindAccessCode's test of expiry > now.
        Stmt drop(m_db, "DELETE FROM access_codes WHERE expiry <= ?1");
        if (!drop || drop.Bind(1, now).Step() != SQLITE_DONE) return rollback();
    }
    int64_t ofCaller = 0, ofMeeting = 0, all = 0;
    {
        Stmt count(m_db, "SELECT count(*) FROM access_codes WHERE caller = ?1");
        if (!count || count.Bind(1, caller).Step() != SQLITE_ROW) return rollback();
        ofCaller = count.Int(0);
    }
    // Counts are compared with >=. With perCaller = 3 a caller holding two codes may add a third
    // but not a fourth, and a bound of 0 refuses every code.
    if (static_cast<uint64_t>(ofCaller) >= limits.perCaller) return refuse("caller");
    {
        Stmt count(m_db, "SELECT count(*) FROM access_codes WHERE meeting_id = ?1");
        if (!count || count.Bind(1, static_cast<int64_t>(meetingId)).Step() != SQLITE_ROW) return rollback();
        ofMeeting = count.Int(0);
    }
    if (static_cast<uint64_t>(ofMeeting) >= limits.perMeeting) return refuse("meeting");
    // perAddress = SIZE_MAX turns this check off and skips its query.
    if (limits.perAddress != SIZE_MAX) {
        Stmt count(m_db, "SELECT count(*) FROM access_codes WHERE meeting_id = ?1 AND address = ?2");
        if (!count || count.Bind(1, static_cast<int64_t>(meetingId)).Bind(2, address).Step() != SQLITE_ROW)
            return rollback();
        if (static_cast<uint64_t>(count.Int(0)) >= limits.perAddress) return refuse("address");
    }
    {
        Stmt count(m_db, "SELECT count(*) FROM access_codes");
        if (!count || count.Step() != SQLITE_ROW) return rollback();
        all = count.Int(0);
    }
    // The bound counts every code, the floors' too: a meeting below the floor may take the store's last
    // `floorRoom` codes, never one past the bound; every other meeting stops before them.
    const uint64_t others = limits.all - std::min(limits.all, limits.floorRoom);
    // With all = 1000 and floorRoom = 50, others is 950. Once 950 codes exist, only a meeting
    // holding fewer than floor codes may add more, and only up to 1000. If floorRoom exceeds all,
    // min stops the subtraction from wrapping and others is 0.
    if (static_cast<uint64_t>(all) >= limits.all ||
        (static_cast<uint64_t>(all) >= others && static_cast<uint64_t>(ofMeeting) >= limits.floor))
        return refuse("all");
    Stmt add(m_db,
             "INSERT INTO access_codes (code_key, meeting_id, body, expiry, caller, address) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!add) return rollback();
    add.Bind(1, key).Bind(2, static_cast<int64_t>(meetingId)).Bind(3, body).Bind(4, expiry).Bind(5, caller);
    add.Bind(6, address);
    // A key that is already present breaks the code_key primary key. The insert then fails and the
    // call ends in Failed with nothing stored.
    if (add.Step() != SQLITE_DONE) return rollback();
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return rollback();
    return Result::Ok;
}

// Only a code whose expiry is still after now is returned. An expired code that has not been
// purged yet answers NotFound, like a missing key. body is written only on Ok.
CMeetingStore::Result CMeetingStore::FindAccessCode(const std::string& key, int64_t now, std::string& body,
                                                   std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db, "SELECT body FROM access_codes WHERE code_key = ?1 AND expiry > ?2");
    if (!s) {
        error = _error();
        return Result::Failed;
    }
    s.Bind(1, key).Bind(2, now);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return Result::NotFound;
    if (rc != SQLITE_ROW) {
        error = _error();
        return Result::Failed;
    }
    body = s.Text(0);
    return Result::Ok;
}

// In one transaction, makes uid the only participant of its meeting with role bit 8 set. It sets
// the bit on uid, clears it from every other holder, then records uid as the meeting's host_uid.
// role receives uid's new role, and demoted lists each participant that lost the bit, with its
// role after the change. NotFound or any failure rolls all three steps back and empties demoted.
CMeetingStore::Result CMeetingStore::TakeHostRole(uint64_t meetingId, uint64_t uid, uint8_t& role,
                                                 std::vector<MeetingParticipant>& demoted, std::string& error) {
    demoted.clear();
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    if (uid > 0x7FFFFFFF) return Result::NotFound;
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = _error();
        return Result::Failed;
    }
    auto rollback = [&](Result r) {
        if (r == Result::Failed) error = _error();
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        demoted.clear();
        return r;
    };
    {
        // If uid is not a participant of this meeting, the UPDATE returns no row and the call ends
        // in NotFound before anyone else is changed.
        Stmt s(m_db, "UPDATE participants SET role = role | 8 WHERE uid = ?1 AND meeting_id = ?2 RETURNING role");
        if (!s) return rollback(Result::Failed);
        s.Bind(1, static_cast<int64_t>(uid)).Bind(2, static_cast<int64_t>(meetingId));
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return rollback(Result::NotFound);
        if (rc != SQLITE_ROW) return rollback(Result::Failed);
        role = static_cast<uint8_t>(s.Int(0));
        // The statement is stepped to its end so it finishes before the next one in the
        // transaction.
        while (s.Step() == SQLITE_ROW) {
        }
    }
    {
        // role & 7 keeps only the three low bits, so a demoted participant also loses any bits
        // above 8. For example, role 13 becomes 5.
        Stmt s(m_db,
               "UPDATE participants SET role = role & 7 WHERE meeting_id = ?1 AND uid != ?2 AND (role & 8) != 0 "
               "RETURNING uid, user_name, role");
        if (!s) return rollback(Result::Failed);
        s.Bind(1, static_cast<int64_t>(meetingId)).Bind(2, static_cast<int64_t>(uid));
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            MeetingParticipant p;
            p.uid = static_cast<uint64_t>(s.Int(0));
            p.meetingId = meetingId;
            p.userName = s.Text(1);
            p.role = static_cast<uint8_t>(s.Int(2));
            demoted.push_back(std::move(p));
        }
        if (rc != SQLITE_DONE) return rollback(Result::Failed);
    }
    {
        Stmt s(m_db, "UPDATE meetings SET host_uid = ?1 WHERE id = ?2");
        if (!s || s.Bind(1, static_cast<int64_t>(uid)).Bind(2, static_cast<int64_t>(meetingId)).Step() != SQLITE_DONE)
            return rollback(Result::Failed);
        // Zero changes means no meeting row has that id. The call answers NotFound, and the role
        // changes above are rolled back with it.
        if (sqlite3_changes(m_db) != 1) return rollback(Result::NotFound);
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return rollback(Result::Failed);
    return Result::Ok;
}

// In one statement, increments the meeting's generation, clears host_uid and returns the new
// value; a meeting at generation 4 answers 5 with no host. Participants keep the generation stored
// with them, so JoinedSince for the new generation only sees rows stored with that number.
CMeetingStore::Result CMeetingStore::NextGeneration(uint64_t id, uint32_t& generation, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db, "UPDATE meetings SET generation = generation + 1, host_uid = 0 WHERE id = ?1 RETURNING generation");
    if (!s) {
        error = _error();
        return Result::Failed;
    }
    s.Bind(1, static_cast<int64_t>(id));
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return Result::NotFound;
    if (rc != SQLITE_ROW) {
        error = _error();
        return Result::Failed;
    }
    generation = static_cast<uint32_t>(s.Int(0));
    // The RETURNING statement is stepped to its end so the update completes.
    while (s.Step() == SQLITE_ROW) {
    }
    return Result::Ok;
}

// Stores the list text as given; NotFound when no meeting has that id.
CMeetingStore::Result CMeetingStore::SetSortedList(uint64_t id, const std::string& list, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db, "UPDATE meetings SET sorted_list = ?1 WHERE id = ?2");
    if (!s || s.Bind(1, list).Bind(2, static_cast<int64_t>(id)).Step() != SQLITE_DONE) {
        error = _error();
        return Result::Failed;
    }
    return sqlite3_changes(m_db) == 1 ? Result::Ok : Result::NotFound;
}

// uid comes from the AUTOINCREMENT key, so uids are never reused, even after rows are deleted.
// p.uid is set on Ok, and the other fields are stored as given.
CMeetingStore::Result CMeetingStore::AddParticipant(MeetingParticipant& p, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db,
           "INSERT INTO participants (meeting_id, user_name, role, display_name, address, generation, joined) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // Binding only when the statement is prepared keeps Bind off a failed statement; the failure
    // is reported just below.
    if (s) {
        s.Bind(1, static_cast<int64_t>(p.meetingId)).Bind(2, p.userName).Bind(3, p.role).Bind(4, p.displayName);
        s.Bind(5, p.address).Bind(6, static_cast<int64_t>(p.generation)).Bind(7, p.joined);
    }
    if (!s || s.Step() != SQLITE_DONE) {
        error = _error();
        return Result::Failed;
    }
    const int64_t uid = sqlite3_last_insert_rowid(m_db);
    // Uids handed out must lie in kFirstUid..0x7FFFFFFF, the range the participant lookups accept.
    if (uid < kFirstUid || uid > 0x7FFFFFFF) {
        error = "no user id left";
        return Result::Failed;
    }
    p.uid = static_cast<uint64_t>(uid);
    return Result::Ok;
}

// Fills only uid, meetingId, userName, role and displayName; the other fields of out keep what the
// caller had.
CMeetingStore::Result CMeetingStore::FindParticipant(uint64_t meetingId, uint64_t uid, MeetingParticipant& out,
                                                     std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    if (uid > 0x7FFFFFFF) return Result::NotFound;
    Stmt s(m_db, "SELECT user_name, role, display_name FROM participants WHERE uid = ?1 AND meeting_id = ?2");
    if (!s) {
        error = _error();
        return Result::Failed;
    }
    s.Bind(1, static_cast<int64_t>(uid)).Bind(2, static_cast<int64_t>(meetingId));
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return Result::NotFound;
    if (rc != SQLITE_ROW) {
        error = _error();
        return Result::Failed;
    }
    out.uid = uid;
    out.meetingId = meetingId;
    out.userName = s.Text(0);
    out.role = static_cast<uint8_t>(s.Int(1));
    out.displayName = s.Text(2);
    // Rows made before display_name existed got '' from the ALTER default, so the user name stands
    // in for them.
    if (out.displayName.empty()) out.displayName = out.userName;
    return Result::Ok;
}

// Counts how many of uids are participants of meetingId whose stored address equals address. IN
// counts each uid at most once, so a uid repeated in the list is not counted twice.
CMeetingStore::Result CMeetingStore::CountMadeFrom(uint64_t meetingId, const std::string& address,
                                                   const std::vector<uint64_t>& uids, size_t& count,
                                                   std::string& error) {
    count = 0;
    // An empty list answers 0 without touching the database, even one that was never opened.
    if (uids.empty()) return Result::Ok;
    // Uids as a JSON array, bound as one value (no participant has a uid past 2^31 - 1).
    std::string list = "[";
    // Uids above 0x7FFFFFFF are left out. The comma goes in once list holds more than the bracket,
    // so {10000001, 10000002} gives "[10000001,10000002]". A list with only out-of-range uids
    // becomes "[]", which counts 0.
    for (uint64_t uid : uids)
        if (uid <= 0x7FFFFFFF) list += (list.size() > 1 ? "," : "") + std::to_string(uid);
    list += "]";
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    // json_each expands the bound array into rows, so any number of uids fits in one statement
    // with one parameter.
    Stmt s(m_db,
           "SELECT count(*) FROM participants WHERE meeting_id = ?1 AND address = ?2 AND "
           "uid IN (SELECT value FROM json_each(?3))");
    if (!s || s.Bind(1, static_cast<int64_t>(meetingId)).Bind(2, address).Bind(3, list).Step() != SQLITE_ROW) {
        error = _error();
        return Result::Failed;
    }
    count = static_cast<size_t>(s.Int(0));
    return Result::Ok;
}

// Collects the uids of meetingId's participants stored with this generation whose joined time is
// strictly after since. The participants_joins index covers exactly these three columns.
CMeetingStore::Result CMeetingStore::JoinedSince(uint64_t meetingId, uint32_t generation, int64_t since,
                                                 std::vector<uint64_t>& uids, std::string& error) {
    uids.clear();
    std::lock_guard<std::mutex> g(m_mutex);
    if (!_open(error)) return Result::Failed;
    Stmt s(m_db, "SELECT uid FROM participants WHERE meeting_id = ?1 AND generation = ?2 AND joined > ?3");
    if (!s) {
        error = _error();
        return Result::Failed;
    }
    s.Bind(1, static_cast<int64_t>(meetingId)).Bind(2, static_cast<int64_t>(generation)).Bind(3, since);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) uids.push_back(static_cast<uint64_t>(s.Int(0)));
    if (rc != SQLITE_DONE) {
        error = _error();
        return Result::Failed;
    }
    return Result::Ok;
}

// Shared by FindRoomById and FindRoomByName. where is a fixed fragment from those callers that
// names ?1, which is bound to name when name is non-empty and to id otherwise. Every failure,
// including a missing room, answers false with no message.
bool CMeetingStore::_findRoom(const char* where, int64_t id, const std::string& name, Record& out) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string error;
    if (!_open(error)) return false;
    const std::string sql = std::string("SELECT id, name, closed FROM rooms WHERE ") + where;
    {
        Stmt s(m_db, sql.c_str());
        if (!s) return false;
        if (name.empty()) s.Bind(1, id);
        else s.Bind(1, name);
        if (s.Step() != SQLITE_ROW) return false;
        // out is reset so limits from an earlier lookup do not carry into this one.
        out = Record{};
        out.id = static_cast<uint64_t>(s.Int(0));
        out.name = s.Text(1);
        out.closed = s.Int(2) != 0;
    }
    Stmt l(m_db, "SELECT uid, role_limit FROM room_limits WHERE room = ?1");
    if (!l) return false;
    l.Bind(1, static_cast<int64_t>(out.id));
    while (l.Step() == SQLITE_ROW) out.limits[static_cast<uint64_t>(l.Int(0))] = static_cast<uint8_t>(l.Int(1) & 0x0F);
    return true;
}

bool CMeetingStore::FindRoomById(uint64_t id, Record& out) {
    // Room ids are stored as signed 64-bit keys, so 0 and anything past INT64_MAX cannot name a
    // room and are refused before locking.
    if (id == 0 || id > static_cast<uint64_t>(INT64_MAX)) return false;
    return _findRoom("id = ?1", static_cast<int64_t>(id), std::string(), out);
}

bool CMeetingStore::FindRoomByName(const std::string& name, Record& out) {
    // An empty name returns false at once, since _findRoom takes an empty name to mean "bind the
    // id".
    return !name.empty() && _findRoom("name = ?1", 0, name, out);
}

// Fails on an id or name that is already in use (primary key and UNIQUE), and on id 0 or past
// INT64_MAX. The room starts open.
bool CMeetingStore::AddRoom(const std::string& name, uint64_t id) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string error;
    if (!_open(error) || id == 0 || id > static_cast<uint64_t>(INT64_MAX)) return false;
    Stmt s(m_db, "INSERT INTO rooms (id, name) VALUES (?1, ?2)");
    return s && s.Bind(1, static_cast<int64_t>(id)).Bind(2, name).Step() == SQLITE_DONE;
}

// Marks the room closed, then drops its limits and kept resources, as three separate statements
// outside a transaction. Failures are not reported, and an unknown id changes nothing.
void CMeetingStore::CloseRoomRecord(uint64_t id) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string error;
    if (!_open(error)) return;
    if (Stmt s(m_db, "UPDATE rooms SET closed = 1 WHERE id = ?1"); s) s.Bind(1, static_cast<int64_t>(id)).Step();
    // Nobody gets in any more: the limits of its keys matter no longer, nor what its conference kept.
    if (Stmt s(m_db, "DELETE FROM room_limits WHERE room = ?1"); s) s.Bind(1, static_cast<int64_t>(id)).Step();
    if (Stmt s(m_db, "DELETE FROM room_resources WHERE room = ?1"); s)
        s.Bind(1, static_cast<int64_t>(id)).Step();
}

// A negative limit deletes uid's entry, and any other value replaces it, keyed by (room, uid).
// Values above 15 are stored whole, but _findRoom reads back only their low four bits. Errors are
// silent.
void CMeetingStore::SetRoomLimit(uint64_t id, uint64_t uid, int limit) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string error;
    if (!_open(error)) return;
    if (limit < 0) {
        Stmt s(m_db, "DELETE FROM room_limits WHERE room = ?1 AND uid = ?2");
        if (s) s.Bind(1, static_cast<int64_t>(id)).Bind(2, static_cast<int64_t>(uid)).Step();
        return;
    }
    Stmt s(m_db, "INSERT OR REPLACE INTO room_limits (room, uid, role_limit) VALUES (?1, ?2, ?3)");
    if (s) s.Bind(1, static_cast<int64_t>(id)).Bind(2, static_cast<int64_t>(uid)).Bind(3, limit).Step();
}

// Keeps one row per (room, path), so keeping the same path again replaces its data_type, attrib,
// owner and value.
bool CMeetingStore::KeepRoomResource(uint64_t id, const KeptResource& r) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string error;
    if (!_open(error) || id == 0 || id > static_cast<uint64_t>(INT64_MAX)) return false;
    Stmt s(m_db,
           "INSERT OR REPLACE INTO room_resources (room, path, data_type, attrib, owner, value) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!s) return false;
    s.Bind(1, static_cast<int64_t>(id)).Bind(2, r.path).Bind(3, r.dataType).Bind(4, r.attrib);
    // The owner's role bits make it no valid signed 64-bit number: kept as its bits.
    s.Bind(5, static_cast<int64_t>(r.owner)).BindBlob(6, r.value);
    return s.Step() == SQLITE_DONE;
}

// Any failure returns an empty vector, the same as a room with nothing kept. owner is cast back to
// uint64_t, which restores the bits KeepRoomResource stored.
std::vector<KeptResource> CMeetingStore::RoomResources(uint64_t id) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<KeptResource> out;
    std::string error;
    if (!_open(error) || id == 0 || id > static_cast<uint64_t>(INT64_MAX)) return out;
    Stmt s(m_db, "SELECT path, data_type, attrib, owner, value FROM room_resources WHERE room = ?1");
    if (!s) return out;
    s.Bind(1, static_cast<int64_t>(id));
    while (s.Step() == SQLITE_ROW) {
        KeptResource r;
        r.path = s.Text(0);
        r.dataType = static_cast<uint8_t>(s.Int(1));
        r.attrib = static_cast<uint8_t>(s.Int(2));
        r.owner = static_cast<uint64_t>(s.Int(3));
        r.value = s.Blob(4);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace devserver
