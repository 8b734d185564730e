/*
 * Serves the devserver's room joins and log uploads. CRoomBook maps room names to random ids,
 * keeping open rooms and meeting rooms in separate name spaces, and tracks presence, role limits,
 * closed rooms and kept resources under one mutex; optional records let it adopt meeting rooms
 * known before a restart. HandleJoinRoom checks a JSON body, picks a uid and room, issues a room
 * key (and maybe a media ticket) whose expiry comes from _freshExpiry, and packs them into a
 * base64 token with MakeRoomToken. HandleLogZip optionally inflates the body within a byte bound,
 * checks that it is a JSON array of objects and hands it to CLogZipStore. Watcher, limiter and
 * closer callbacks are copied under the mutex and called after it is released.
 */
#include "http/HttpHandlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "media/MediaTicket.h"
#include "rtutil/RtUtil.h"

namespace devserver {

using json = nlohmann::json;

namespace {

// Compact dump; invalid UTF-8 in a client's string is replaced rather than making dump() throw.
std::string _dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// `status` is the HTTP status and `code` the one in the JSON body; they may differ, as in
// HandleLogZip's 200 carrying code 400.
HttpReply _reply(int status, int code, const std::string& msg) {
    HttpReply r;
    r.status = status;
    r.body = _dump(json{{"code", code}, {"msg", msg}});
    return r;
}

// A room id nobody can tell in advance: 1 to 2^63-1 (positive in every signed reader too).
uint64_t _randomRoomId() {
    std::random_device rd;
    for (;;) {
        // Two draws go into one value and the top bit is cleared so it stays positive as an int64;
        // 0 is drawn again because an id of 0 means "no room" to the callers.
        const uint64_t id = ((static_cast<uint64_t>(rd()) << 32) ^ rd()) & 0x7FFFFFFFFFFFFFFFull;
        if (id != 0) return id;
    }
}

// The expiry of the room key and media ticket the open room join gives uid of roomId now: kRoomKeyLifetime from
// now, and later than any given to that uid of that room before. No two joins get the same key or ticket (those
// of one second were the same text): the session server and the media relay take the very key and ticket a
// present participant joined with as its proof. Each is remembered only while a new one could meet it.
int64_t _freshExpiry(uint64_t roomId, uint64_t uid) {
    static std::mutex mutex;
    static std::map<std::pair<uint64_t, uint64_t>, int64_t> last;
    static std::multimap<int64_t, std::pair<uint64_t, uint64_t>> byExpiry;
    // Every expiry handed out now is at least `base`, so any remembered expiry below it can never
    // meet a new one.
    const int64_t base = NowUnixSeconds() + kRoomKeyLifetime.count();
    std::lock_guard<std::mutex> g(mutex);
    // Pruning walks byExpiry from its smallest key, dropping both index entries for each pair that
    // can no longer collide.
    while (!byExpiry.empty() && byExpiry.begin()->first < base) {
        last.erase(byExpiry.begin()->second);
        byExpiry.erase(byExpiry.begin());
    }
    auto [it, added] = last.try_emplace({roomId, uid}, base);
    // A pair seen before loses its old byExpiry entry (found among equal keys by pair) and moves
    // past its last expiry: base 1000 then a second join in the same second gives max(1000, 1001)
    // = 1001.
    if (!added) {
        for (auto [b, e] = byExpiry.equal_range(it->second); b != e; ++b)
            if (b->second == it->first) {
                byExpiry.erase(b);
                break;
            }
        it->second = std::max(base, it->second + 1);
    }
    byExpiry.emplace(it->second, it->first);
    return it->second;
}

// Makes each prefix ending before a '/', then the whole path, with mode 0700; starting at 1 skips
// an empty prefix for a leading '/'. Failures such as an existing folder are ignored.
void _makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

}  // namespace

// Without keys given, a new key set is generated, so KeyFor and CheckJoin have keys to use.
CRoomBook::CRoomBook(std::shared_ptr<const CMediaTicketKey> keys)
    : m_keys(keys ? std::move(keys) : CMediaTicketKey::Generate()) {}

// An open room for a name, made on first use. An id is taken only if it is unknown here, not
// reported in use by m_inUse and absent from the records; a hit in the records also adopts that
// room. After 64 failed draws the returned room has id 0 and nothing is stored.
CRoomBook::Room CRoomBook::RoomFor(const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_rooms.find(name);
    if (it != m_rooms.end()) return it->second;
    Room room;
    for (int attempt = 0; attempt < 64 && room.id == 0; ++attempt) {
        const uint64_t id = _randomRoomId();
        if (!m_ids.count(id) && !(m_inUse && m_inUse(id)) && !(m_records && _loadMeetingRoom(id))) room.id = id;
    }
    if (room.id == 0) return room;
    m_ids.insert(room.id);
    m_rooms[name] = room;
    return room;
}

uint64_t CRoomBook::FindRoom(const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_rooms.find(name);
    return it == m_rooms.end() ? 0 : it->second.id;
}

// Needs m_mutex held. Takes a record's room, closed state and role limits into memory; an id of 0
// or an id already known is skipped.
void CRoomBook::_adopt(const IRoomRecords::Record& r) {
    if (r.id == 0 || m_ids.count(r.id)) return;
    m_ids.insert(r.id);
    m_meetingIds.insert(r.id);
    m_meetingRooms[r.name] = Room{r.id};
    if (r.closed) m_closed.insert(r.id);
    for (const auto& [uid, limit] : r.limits) m_limits[{r.id, uid}] = limit;
}

// Needs m_mutex held. True for any known id, open rooms included, or for one the records hold,
// which is then adopted; callers that need a meeting room also check m_meetingIds.
bool CRoomBook::_loadMeetingRoom(uint64_t id) {
    if (m_ids.count(id)) return true;
    IRoomRecords::Record r;
    if (!m_records || !m_records->FindRoomById(id, r) || r.id != id) return false;
    _adopt(r);
    return true;
}

// A name found in the records is adopted only when its id is not yet known; otherwise a new id is
// drawn as in RoomFor.
CRoomBook::Room CRoomBook::MeetingRoomFor(const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (auto it = m_meetingRooms.find(name); it != m_meetingRooms.end()) return it->second;
    if (IRoomRecords::Record r; m_records && m_records->FindRoomByName(name, r) && r.id != 0 && !m_ids.count(r.id)) {
        _adopt(r);
        return Room{r.id};
    }
    Room room;
    for (int attempt = 0; attempt < 64 && room.id == 0; ++attempt) {
        const uint64_t id = _randomRoomId();
        if (m_ids.count(id) || (m_inUse && m_inUse(id)) || (m_records && _loadMeetingRoom(id))) continue;
        // Kept before anyone gets a key for it: a restart never finds a room of the meeting unknown.
        if (m_records && !m_records->AddRoom(name, id)) continue;
        room.id = id;
    }
    if (room.id == 0) return room;
    m_ids.insert(room.id);
    m_meetingIds.insert(room.id);
    m_meetingRooms[name] = room;
    return room;
}

// Like MeetingRoomFor but never makes a room: 0 when neither memory nor records know the name.
uint64_t CRoomBook::FindMeetingRoom(const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (auto it = m_meetingRooms.find(name); it != m_meetingRooms.end()) return it->second.id;
    if (IRoomRecords::Record r; m_records && m_records->FindRoomByName(name, r) && r.id != 0 && !m_ids.count(r.id)) {
        _adopt(r);
        return r.id;
    }
    return 0;
}

bool CRoomBook::IsMeetingRoom(uint64_t roomId) {
    std::lock_guard<std::mutex> g(m_mutex);
    // The second m_meetingIds check is needed because _loadMeetingRoom is also true for an open
    // room's id.
    return m_meetingIds.count(roomId) || (m_records && _loadMeetingRoom(roomId) && m_meetingIds.count(roomId));
}

void CRoomBook::SetRecords(std::shared_ptr<IRoomRecords> records) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_records = std::move(records);
}

// Presence is a count per (conference, uid), so several sessions of one uid keep it present until
// each has left. The watcher is called only on arrival, outside the lock.
void CRoomBook::SetPresent(uint64_t confId, uint64_t uid, bool present) {
    std::function<void(uint64_t, uint64_t)> watcher;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const auto key = std::make_pair(confId, uid);
        if (present) {
            ++m_present[key];
            watcher = m_presenceWatcher;
            // Seconds on the steady clock, so m_enteredOrder's times never go backwards and
            // pruning from the front is in order.
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            while (!m_enteredOrder.empty() && m_enteredOrder.front().first < now - kEntriesKept.count()) {
                m_entered.erase(m_enteredOrder.front().second);
                m_enteredOrder.pop_front();
            }
            // A pair already remembered keeps its first time, so it is forgotten kEntriesKept
            // after that first entry even if it enters again.
            if (m_entered.insert(key).second) m_enteredOrder.emplace_back(now, key);
        } else if (auto it = m_present.find(key); it != m_present.end() && --it->second <= 0) {
            m_present.erase(it);
        }
    }
    if (watcher) watcher(confId, uid);
}

void CRoomBook::SetPresenceWatcher(std::function<void(uint64_t, uint64_t)> watcher) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_presenceWatcher = std::move(watcher);
}

bool CRoomBook::IsPresent(uint64_t confId, uint64_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_present.count({confId, uid}) != 0;
}

// True while present or within kEntriesKept of a remembered entry.
bool CRoomBook::HasEntered(uint64_t confId, uint64_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_present.count({confId, uid}) != 0 || m_entered.count({confId, uid}) != 0;
}

std::vector<uint64_t> CRoomBook::PresentUids(uint64_t confId) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<uint64_t> uids;
    // m_present is ordered by (conference, uid), so lower_bound on uid 0 starts this conference's
    // run; attached servers (uid at or above kAttachedServerUidBase) are left out.
    for (auto it = m_present.lower_bound({confId, 0}); it != m_present.end() && it->first.first == confId; ++it)
        if (it->first.second < kAttachedServerUidBase) uids.push_back(it->first.second);
    return uids;
}

size_t CRoomBook::PresentOthers(uint64_t confId, uint64_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    size_t n = 0;
    for (auto it = m_present.lower_bound({confId, 0}); it != m_present.end() && it->first.first == confId; ++it)
        n += it->first.second != uid && it->first.second < kAttachedServerUidBase;
    return n;
}

bool CRoomBook::MayReceiveMedia(uint64_t roomId, uint64_t uid) {
    // The servers attached to a conference (recording, live) join with tickets only this devserver makes.
    if (uid >= kAttachedServerUidBase) return true;
    std::lock_guard<std::mutex> g(m_mutex);
    const bool meeting = m_meetingIds.count(roomId) || (m_records && _loadMeetingRoom(roomId) && m_meetingIds.count(roomId));
    // Only meeting rooms are gated: media there needs the room open and the uid present.
    if (!meeting) return true;
    return !m_closed.count(roomId) && m_present.count({roomId, uid}) != 0;
}

bool CRoomBook::PresentInOpenMeetingRoom(uint64_t roomId, uint64_t uid, std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    const bool meeting = m_meetingIds.count(roomId) || (m_records && _loadMeetingRoom(roomId) && m_meetingIds.count(roomId));
    if (!meeting || m_closed.count(roomId) || !m_present.count({roomId, uid})) return false;
    // The name is found by a linear scan of m_meetingRooms, since the map is keyed by name.
    for (const auto& [n, room] : m_meetingRooms)
        if (room.id == roomId) {
            name = n;
            return true;
        }
    return false;
}

std::string CRoomBook::MeetingRoomName(uint64_t roomId) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_meetingIds.count(roomId) && !(m_records && _loadMeetingRoom(roomId))) return std::string();
    for (const auto& [n, room] : m_meetingRooms)
        if (room.id == roomId) return n;
    return std::string();
}

uint32_t CRoomBook::NextUid() {
    std::lock_guard<std::mutex> g(m_mutex);
    // Unsigned, so it wraps past the uint32 maximum.
    return m_nextUid++;
}

std::string CRoomBook::KeyFor(uint64_t roomId, uint64_t uid, uint8_t role, int64_t expiresAt) const {
    // The role goes into the top four bits of the uid, so the role must fit in 4 bits and the uid
    // in 60: uid 7 with role 2 becomes 0x2000000000000007. An empty string means no key.
    if (!m_keys || role > 15 || (uid >> 60) != 0) return std::string();
    if (expiresAt == 0) expiresAt = NowUnixSeconds() + kRoomKeyLifetime.count();
    return m_keys->Issue(roomId, uid | static_cast<uint64_t>(role) << 60, expiresAt, TicketKind::Session);
}

void CRoomBook::SetConferenceCloser(std::function<bool(uint64_t, uint32_t)> closer) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_closer = std::move(closer);
}

// Marks a known room closed, tells the records for a meeting room, and drops its cached kept
// resources; KeptResources and KeepResource refuse closed rooms from then on.
void CRoomBook::CloseRoom(uint64_t roomId) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_ids.count(roomId)) m_closed.insert(roomId);
    if (m_records && m_meetingIds.count(roomId)) m_records->CloseRoomRecord(roomId);
    m_kept.erase(roomId);
    // Nobody gets in any more: the limits of its keys matter no longer.
    for (auto it = m_limits.lower_bound({roomId, 0}); it != m_limits.end() && it->first.first == roomId;)
        it = m_limits.erase(it);
}

// Answers true for an unknown or closed room. A new limit combines with any earlier one through
// LimitedRole and is written to the records for a meeting room; the limiter runs outside the lock
// with the combined limit.
bool CRoomBook::LimitRole(uint64_t roomId, uint64_t uid, uint8_t limit) {
    std::function<bool(uint64_t, uint64_t, uint8_t)> limiter;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_ids.count(roomId) || m_closed.count(roomId)) return true;  // no key of it gets in anyway
        auto [it, added] = m_limits.try_emplace({roomId, uid}, limit);
        if (!added) it->second = LimitedRole(it->second, limit);  // limits add up, never lift each other
        limit = it->second;
        if (m_records && m_meetingIds.count(roomId)) m_records->SetRoomLimit(roomId, uid, limit);
        limiter = m_limiter;
    }
    // Joins checked from now on see the limit; the sessions that got in before are stamped anew.
    return !limiter || limiter(roomId, uid, limit);
}

void CRoomBook::LiftRoleLimit(uint64_t roomId, uint64_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    // The records get -1 for the pair only when a limit was actually erased and the room is a
    // meeting room.
    if (m_limits.erase({roomId, uid}) && m_records && m_meetingIds.count(roomId)) m_records->SetRoomLimit(roomId, uid, -1);
}

bool CRoomBook::RoleLimit(uint64_t roomId, uint64_t uid, uint8_t& limit) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_limits.find({roomId, uid});
    if (it == m_limits.end()) return false;
    limit = it->second;
    return true;
}

void CRoomBook::SetRoleLimiter(std::function<bool(uint64_t, uint64_t, uint8_t)> limiter) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_limiter = std::move(limiter);
}

bool CRoomBook::KeepsPath(const std::string& path) { return path == "/Mtg/Info"; }

// Needs m_mutex held. The first access for a room fills its cache from the records, keeping only
// paths and sizes KeepResource would accept; the path is copied before `r` is moved from.
std::map<std::string, KeptResource>& CRoomBook::_kept(uint64_t roomId) {
    auto [it, added] = m_kept.try_emplace(roomId);
    if (added && m_records)
        for (KeptResource& r : m_records->RoomResources(roomId)) {
            if (!KeepsPath(r.path) || r.value.size() > kMaxKeptValue) continue;
            std::string path = r.path;
            it->second[path] = std::move(r);
        }
    return it->second;
}

// The first value for a path wins: a second one is refused, and one the records refuse is not
// cached either.
bool CRoomBook::KeepResource(uint64_t roomId, KeptResource r) {
    if (!KeepsPath(r.path) || r.value.size() > kMaxKeptValue) return false;
    std::lock_guard<std::mutex> g(m_mutex);
    const bool meeting =
        m_meetingIds.count(roomId) || (m_records && _loadMeetingRoom(roomId) && m_meetingIds.count(roomId));
    if (!meeting || m_closed.count(roomId)) return false;
    auto& kept = _kept(roomId);
    if (kept.count(r.path)) return false;
    if (m_records && !m_records->KeepRoomResource(roomId, r)) return false;
    std::string path = r.path;
    kept[path] = std::move(r);
    return true;
}

std::vector<KeptResource> CRoomBook::KeptResources(uint64_t roomId) {
    std::lock_guard<std::mutex> g(m_mutex);
    const bool meeting =
        m_meetingIds.count(roomId) || (m_records && _loadMeetingRoom(roomId) && m_meetingIds.count(roomId));
    std::vector<KeptResource> out;
    if (!meeting || m_closed.count(roomId)) return out;
    for (const auto& [path, r] : _kept(roomId)) out.push_back(r);
    return out;
}

// The closer is copied under the lock and called after it; false when none is set.
bool CRoomBook::CloseConference(uint64_t confId, uint32_t reason) {
    std::function<bool(uint64_t, uint32_t)> closer;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        closer = m_closer;
    }
    return closer && closer(confId, reason);
}

// Unknown ids are NotARoom; a closed room or a failed key check is Refused with `why` set. The
// lock is not held while the key is verified, and `role` comes from the key, reduced by any limit
// set for the uid since.
CRoomBook::JoinCheck CRoomBook::CheckJoin(uint64_t confId, uint64_t uid, const std::string& key, std::string& why,
                                          uint8_t& role) {
    role = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // A meeting room of before a restart is known from the records: it never opens to any key.
        if (!m_ids.count(confId) && !_loadMeetingRoom(confId)) return JoinCheck::NotARoom;
        if (m_closed.count(confId)) {
            why = "room closed";
            return JoinCheck::Refused;
        }
    }
    if (!m_keys) {
        why = "no room key to check with";
        return JoinCheck::Refused;
    }
    const TicketCheck check = m_keys->Verify(key, confId, uid, NowUnixSeconds(), TicketKind::Session, &role);
    if (check == TicketCheck::Ok) {
        // A key keeps the role it was given for, less what was taken from its holder since.
        std::lock_guard<std::mutex> g(m_mutex);
        if (auto it = m_limits.find({confId, uid}); it != m_limits.end()) role = LimitedRole(role, it->second);
        return JoinCheck::Ok;
    }
    why = std::string("room key refused: ") + TicketCheckText(check);
    return JoinCheck::Refused;
}

void CRoomBook::SetIdInUse(std::function<bool(uint64_t)> inUse) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_inUse = std::move(inUse);
}

// The token is base64 of compact JSON; the web and log URLs appear only with an HTTP port, and the
// media address and ticket only when present.
std::string MakeRoomToken(const JoinTargets& t, uint64_t roomId, const std::string& roomKey, uint32_t uid,
                          const std::string& mediaTicket) {
    json j = json::object();
    j["serverIp"] = t.host + ":" + std::to_string(t.sessionPort);
    j["userId"] = uid;
    j["roomId"] = roomId;
    j["roomKey"] = roomKey;
    j["appId"] = 10;
    if (t.httpPort > 0) {
        const std::string web = t.scheme + "://" + t.host + ":" + std::to_string(t.httpPort);
        j["webServerIp"] = web;
        j["logUrl"] = web;
    }
    // The media relay joins here once the devserver runs one; engines that do not know the key ignore it.
    if (t.mediaPort > 0) j["mediaIp"] = t.host + ":" + std::to_string(t.mediaPort);
    // What the relay asks for at the join: this room as this user, for a limited time.
    if (!mediaTicket.empty()) j["mediaTicket"] = mediaTicket;
    return RtBase64Encode(_dump(j));
}

// Checks run in order: body size, JSON object, a non-empty appKey string (its value is not checked
// here), roomName, meeting prefix, userId, then the session port. Any problem is answered with
// matching HTTP and body codes.
HttpReply HandleJoinRoom(const std::string& body, const JoinTargets& targets, CRoomBook& rooms,
                         const CMediaTicketKey* tickets) {
    if (body.size() > kMaxJoinBodyBytes) return _reply(400, 400, "body too large");
    const json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return _reply(400, 400, "body is not a JSON object");

    auto appKey = j.find("appKey");
    if (appKey == j.end() || !appKey->is_string() || appKey->get<std::string>().empty()) {
        return _reply(401, 401, "missing appKey");
    }
    auto roomName = j.find("roomName");
    if (roomName == j.end() || !roomName->is_string() || roomName->get<std::string>().empty() ||
        roomName->get<std::string>().size() > kMaxRoomNameLength) {
        return _reply(400, 400, "missing or bad roomName");
    }
    // Meeting rooms are a name space of their own (CRoomBook::MeetingRoomFor), entered only with the user id
    // and the key the meeting service's join gives: a name that looks like one is refused outright.
    if (roomName->get<std::string>().rfind(kMeetingRoomPrefix, 0) == 0)
        return _reply(403, 403, "meeting rooms are entered through the meeting service's join");
    uint32_t uid = 0;
    if (auto u = j.find("userId"); u != j.end()) {
        // is_number_unsigned refuses negative and fractional ids; values above 32 bits are refused
        // as well.
        if (!u->is_number_unsigned() || u->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
            return _reply(400, 400, "bad userId");
        }
        uid = u->get<uint32_t>();
    }
    if (targets.sessionPort <= 0) return _reply(503, 503, "session server not running");
    // An absent userId, or 0, gets the next uid from the room book.
    if (uid == 0) uid = rooms.NextUid();

    const CRoomBook::Room room = rooms.RoomFor(roomName->get<std::string>());
    // Anyone may ask for any uid: what it gets is never what another join of that uid got.
    const int64_t expiresAt = room.id != 0 ? _freshExpiry(room.id, uid) : 0;
    const std::string roomKey = room.id != 0 ? rooms.KeyFor(room.id, uid, 0, expiresAt) : std::string();
    if (roomKey.empty()) return _reply(500, 500, "no room could be made");
    std::string ticket;
    // A media ticket is made only with a ticket key and a media port; it shares the room key's
    // expiry.
    if (tickets && targets.mediaPort > 0) ticket = tickets->Issue(room.id, uid, expiresAt);
    HttpReply r;
    r.body = _dump(
        json{{"code", 200}, {"msg", "ok"}, {"token", MakeRoomToken(targets, room.id, roomKey, uid, ticket)}});
    return r;
}

// An empty folder makes the store count uploads without writing them.
CLogZipStore::CLogZipStore(std::string folder) : m_folder(std::move(folder)) {
    if (!m_folder.empty()) _makeFolders(m_folder);
}

size_t CLogZipStore::Accepted() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_accepted;
}

// Files are numbered from the count: the third upload is upload-000003.json. The data goes to a
// ".part" file that is renamed only after a full write and close, so the final name never holds a
// partial upload; a failure removes the temporary and leaves the count unchanged.
bool CLogZipStore::Keep(const std::string& records, std::string& error) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_folder.empty()) {
        ++m_accepted;
        return true;
    }
    _makeFolders(m_folder);
    char name[64];
    std::snprintf(name, sizeof name, "upload-%06zu.json", m_accepted + 1);
    const std::string path = m_folder + "/" + name;
    const std::string temp = path + ".part";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + temp;
        return false;
    }
    size_t done = 0;
    while (done < records.size()) {
        const ssize_t n = write(fd, records.data() + done, records.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == records.size() && close(fd) == 0;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    ++m_accepted;
    return true;
}

// Inflates a zlib stream, stopping at stream end, on an inflate error, when output passes
// maxBytes, or when input ran out before the end. True only for a complete stream within the
// bound; on failure `out` keeps what was inflated, which lets HandleLogZip tell 413 from 400.
bool InflateBounded(const std::string& in, size_t maxBytes, std::string& out) {
    out.clear();
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        ret = inflate(&s, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) break;
        out.append(buf, sizeof buf - s.avail_out);
        if (out.size() > maxBytes) break;
        // Z_OK with every input byte consumed and output room left means inflate needs input that
        // will not come; without this the loop would never end.
        if (ret == Z_OK && s.avail_in == 0 && s.avail_out != 0) break;  // input ended early
    }
    inflateEnd(&s);
    return ret == Z_STREAM_END && out.size() <= maxBytes;
}

// Records that are not a JSON array of objects get HTTP 200 with code 400 in the body; success
// reports code 0 and the record count.
HttpReply HandleLogZip(const std::string& body, bool compressed, CLogZipStore& store) {
    std::string text;
    if (compressed) {
        if (!InflateBounded(body, kMaxLogZipInflatedBytes, text)) {
            if (text.size() > kMaxLogZipInflatedBytes) return _reply(413, 413, "records too large");
            return _reply(400, 400, "body does not inflate");
        }
    } else {
        if (body.size() > kMaxLogZipInflatedBytes) return _reply(413, 413, "records too large");
        text = body;
    }
    const json j = json::parse(text, nullptr, false);
    bool ok = !j.is_discarded() && j.is_array();
    if (ok) {
        for (const auto& r : j) {
            if (!r.is_object()) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) return _reply(200, 400, "records are not a JSON array of objects");
    std::string error;
    if (!store.Keep(text, error)) return _reply(500, 500, error);
    HttpReply r;
    r.body = _dump(json{{"code", 0}, {"msg", "ok"}, {"records", j.size()}});
    return r;
}

}  // namespace devserver
