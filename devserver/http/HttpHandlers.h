// The collaboration service's web interface as plain functions: the room join and the log upload.
// The HTTP service (HttpService.h) wires them to cpp-httplib; tests call them directly too.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media/MediaTicket.h"

namespace devserver {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// Where a joined client is sent.
struct JoinTargets {
    std::string host = "127.0.0.1";
    int sessionPort = -1;  // session and conference server ("serverIp")
    int mediaPort = -1;    // media relay, once it runs ("mediaIp"); -1 leaves it out
    int httpPort = -1;     // this service ("webServerIp" and "logUrl")
    int recordPort = -1;   // the recording and live web side ("/live/<room id>"); -1 while it is not running
    int chatPort = -1;     // the chat service ("chatUrl", "sorvConfig"); -1 while it is not running
    std::string scheme = "http";
};

// The user ids of the servers attached to a conference (recording, live): ServerUid() of session/ConferenceServer.h.
constexpr uint64_t kAttachedServerUidBase = 0x0FFFFFFFFFFFFF00ull;
// Room names of this prefix are the meeting service's: the web side's open join refuses them.
constexpr const char* kMeetingRoomPrefix = "meeting-";

// A resource of a meeting room's conference that outlives the conference's tree (CRoomBook::KeepResource).
struct KeptResource {
    std::string path;
    uint8_t dataType = 0;
    uint8_t attrib = 0;
    uint64_t owner = 0;  // the participant who created it
    std::string value;
};

// Where the meeting service's rooms are kept across restarts (the meeting store implements it). Called with
// the book's lock held: an implementation never calls back into the book. Thread-safe.
class IRoomRecords {
public:
    struct Record {
        uint64_t id = 0;
        std::string name;
        bool closed = false;
        std::map<uint64_t, uint8_t> limits;  // uid -> role limit
    };
    virtual ~IRoomRecords() = default;
    // false when there is no such room (or the records cannot be read).
    virtual bool FindRoomById(uint64_t id, Record& out) = 0;
    virtual bool FindRoomByName(const std::string& name, Record& out) = 0;
    // false when the id is taken already or the record cannot be written.
    virtual bool AddRoom(const std::string& name, uint64_t id) = 0;
    virtual void CloseRoomRecord(uint64_t id) = 0;
    // limit < 0: no limit any more.
    virtual void SetRoomLimit(uint64_t id, uint64_t uid, int limit) = 0;
    // A resource the room's conference keeps (one per path: a later one replaces it), and those kept.
    virtual bool KeepRoomResource(uint64_t id, const KeptResource& r) = 0;
    virtual std::vector<KeptResource> RoomResources(uint64_t id) = 0;
};

// Rooms by name: each gets a room id on its first join, the same for every later joiner. Room ids are random
// (1 to 2^63-1) and never one the session server has open, so nobody can sit in a room's conference before
// the room exists. A joiner's room key is a session key (MediaTicket.h) for that room and that user: the
// session server lets a join of a room's conference go on only with one (CheckJoin). Thread-safe.
class CRoomBook {
public:
    struct Room {
        uint64_t id = 0;
    };
    enum class JoinCheck { NotARoom, Ok, Refused };

    // `keys` signs and checks the room keys; without one the book makes a random key of its own.
    explicit CRoomBook(std::shared_ptr<const CMediaTicketKey> keys = nullptr);

    // The open room of that name (the web side's join), made on its first call; id 0 when no free id was found.
    Room RoomFor(const std::string& name);
    // The id of the open room of that name, 0 when it was never made.
    uint64_t FindRoom(const std::string& name);
    // The rooms of the meeting service: a name space of their own, never reached by the web side's join (a
    // meeting room and an open room of the same name are two rooms). Kept in the room records when the book
    // has them (SetRecords), so a restarted devserver knows them, their closing and their role limits.
    Room MeetingRoomFor(const std::string& name);
    uint64_t FindMeetingRoom(const std::string& name);
    bool IsMeetingRoom(uint64_t roomId);
    // Who is in a room's conference now (set by the session server as participants enter and go), for the
    // media relay: a meeting room's media are for its present participants only.
    void SetPresent(uint64_t confId, uint64_t uid, bool present);
    // Called (never with the book's lock held) each time a participant enters a conference: the media
    // relay admits a JOIN it held for them. Null: nobody is told.
    void SetPresenceWatcher(std::function<void(uint64_t confId, uint64_t uid)> watcher);
    bool IsPresent(uint64_t confId, uint64_t uid);
    // Whether uid is in the conference now or entered it within the last kEntriesKept: one that came and
    // went since is no longer on its way in (the meeting service's count of places).
    bool HasEntered(uint64_t confId, uint64_t uid);
    static constexpr std::chrono::seconds kEntriesKept{600};
    // How many participants other than `uid` (attached servers not counted) are in the conference now.
    size_t PresentOthers(uint64_t confId, uint64_t uid);
    // The participants in the conference now (attached servers not counted).
    std::vector<uint64_t> PresentUids(uint64_t confId);
    // Whether the media relay admits uid's (valid) ticket for roomId now: for a meeting room only a present
    // participant of its conference (or an attached server); every other room is not checked.
    bool MayReceiveMedia(uint64_t roomId, uint64_t uid);
    // Whether roomId is a meeting room, not closed, whose conference has uid present now; `name` gets the
    // room's name (the meeting service's "meeting-<id>-<generation>").
    bool PresentInOpenMeetingRoom(uint64_t roomId, uint64_t uid, std::string& name);
    // The name of a meeting room (empty when roomId is none).
    std::string MeetingRoomName(uint64_t roomId);
    // Where the meeting rooms are kept (the meeting store); null keeps them in memory only.
    void SetRecords(std::shared_ptr<IRoomRecords> records);
    // A fresh user id for a joiner that brought none.
    uint32_t NextUid();
    // The room key of uid in room `roomId`, valid kRoomKeyLifetime (until `expiresAt`, Unix seconds, when it is
    // given); empty without a key to sign with. `role` (0-15) is the role the key vouches for
    // (platform/PROTOCOL.md, "Roles the servers vouch for").
    std::string KeyFor(uint64_t roomId, uint64_t uid, uint8_t role = 0, int64_t expiresAt = 0) const;
    // For the session server's join: conferences that are no room of this book are not checked (NotARoom);
    // a room's conference takes only a room key for that room and that uid. `why` (never the key) tells the
    // reason of a refusal. `role` gets the role the accepted key vouches for (0 for none).
    JoinCheck CheckJoin(uint64_t confId, uint64_t uid, const std::string& key, std::string& why, uint8_t& role);
    // The meeting service's rooms are named by it; a closed meeting's conference is closed for everyone
    // through this (set by the session server; called from any thread). false when it could not be done.
    void SetConferenceCloser(std::function<bool(uint64_t confId, uint32_t reason)> closer);
    // Refuses every later join of that room's conference ("room closed"), whatever key it brings.
    void CloseRoom(uint64_t roomId);
    bool CloseConference(uint64_t confId, uint32_t reason);
    // Whether a conference id is in use outside the book (the session server's open conferences); a new room
    // never gets such an id. Called with the book's lock held. Null: no such check.
    void SetIdInUse(std::function<bool(uint64_t)> inUse);

    // Takes rights away from the keys of uid already given for room `roomId`: from now on CheckJoin answers
    // for such a key LimitedRole(the key's role, `limit`) (MediaTicket.h), and the sessions uid has in the
    // room's conference are stamped with that role too (through the role limiter, when one is set). The
    // meeting service sets it on the previous hosts when a participant takes the host role. false when the
    // live sessions could not be reached (the keys are limited all the same).
    bool LimitRole(uint64_t roomId, uint64_t uid, uint8_t limit);
    // Lifts uid's limit in that room (it was given a key for a role of its own again).
    void LiftRoleLimit(uint64_t roomId, uint64_t uid);
    // The limit of uid in that room; false when it has none.
    bool RoleLimit(uint64_t roomId, uint64_t uid, uint8_t& limit);
    // Re-stamps uid's live sessions of a conference with the role limited by `limit` (set by the session
    // server; called from any thread, never with the book's lock held). false when it could not be done.
    void SetRoleLimiter(std::function<bool(uint64_t confId, uint64_t uid, uint8_t limit)> limiter);

    // What a meeting's conference keeps beyond the life of its tree: the meeting information its first
    // participant writes ("/Mtg/Info", the time the meeting opened). The conference is made anew after a
    // restart of the devserver, or when everyone has left and someone comes back; it then starts with these
    // resources in its tree, so the meeting keeps its open time. Only meeting rooms that are not closed keep
    // anything, only the first create of each path is kept (the resource is written once per meeting), and a
    // value longer than kMaxKeptValue is not kept. Kept in the room records too, when the book has them.
    static constexpr size_t kMaxKeptValue = 4096;
    static bool KeepsPath(const std::string& path);
    // false when nothing was kept (no such path, no open meeting room, kept before, too long).
    bool KeepResource(uint64_t roomId, KeptResource r);
    std::vector<KeptResource> KeptResources(uint64_t roomId);

private:
    std::mutex m_mutex;
    // Under the book's lock: a meeting room known from the records is brought into memory.
    void _adopt(const IRoomRecords::Record& r);
    // The meeting room `id` from the records when the book does not know it yet; true when it is known now.
    bool _loadMeetingRoom(uint64_t id);

    std::map<std::string, Room> m_rooms;          // open rooms by name
    std::map<std::string, Room> m_meetingRooms;   // the meeting service's rooms by name
    std::set<uint64_t> m_meetingIds;
    std::map<std::pair<uint64_t, uint64_t>, int> m_present;  // (conference, uid) -> sessions entered
    // (conference, uid) that entered within kEntriesKept, and the same by the time they first entered (steady
    // clock seconds), oldest first.
    std::set<std::pair<uint64_t, uint64_t>> m_entered;
    std::deque<std::pair<int64_t, std::pair<uint64_t, uint64_t>>> m_enteredOrder;
    std::shared_ptr<IRoomRecords> m_records;
    std::set<uint64_t> m_ids;
    std::set<uint64_t> m_closed;  // rooms whose meeting was closed
    std::function<bool(uint64_t)> m_inUse;
    std::function<bool(uint64_t, uint32_t)> m_closer;
    std::function<bool(uint64_t, uint64_t, uint8_t)> m_limiter;
    std::function<void(uint64_t, uint64_t)> m_presenceWatcher;
    std::map<std::pair<uint64_t, uint64_t>, uint8_t> m_limits;  // (room, uid) -> role limit
    // Resources kept by room, by path (read from the records at the first use of a room).
    std::map<uint64_t, std::map<std::string, KeptResource>> m_kept;
    std::map<std::string, KeptResource>& _kept(uint64_t roomId);
    std::shared_ptr<const CMediaTicketKey> m_keys;
    uint32_t m_nextUid = 100000;
};

// Long enough for a meeting and the rejoins after lost connections within it.
constexpr std::chrono::seconds kRoomKeyLifetime = kMediaTicketLifetime;

constexpr size_t kMaxRoomNameLength = 256;
constexpr size_t kMaxJoinBodyBytes = 64 * 1024;
constexpr size_t kMaxLogZipInflatedBytes = 1024 * 1024;
constexpr size_t kMaxLogZipBodyBytes = 4 * 1024 * 1024;

// POST /api/v1/joinRoom. 200 {"code":200,"msg":"ok","token":...}; 400 for a body that is not a JSON object
// with a room name (and a numeric user id when given); 401 without an application key; 403 for a room name of
// the meeting service's (kMeetingRoomPrefix): a meeting is entered only through its join; 500 when no room or
// room key could be made. The token's room key is the book's key for (room id, user id). With `tickets` and a
// running media relay the token carries a media ticket for (room id, user id), valid kMediaTicketLifetime. No
// two joins get the same key or ticket (one of a later join may be valid a few seconds longer).
HttpReply HandleJoinRoom(const std::string& body, const JoinTargets& targets, CRoomBook& rooms,
                         const CMediaTicketKey* tickets = nullptr);

// Builds the room token: Base64 of the JSON object the engine reads. "mediaTicket" only when one is given.
std::string MakeRoomToken(const JoinTargets& targets, uint64_t roomId, const std::string& roomKey, uint32_t uid,
                          const std::string& mediaTicket = std::string());

// Keeps uploaded log records: one file per accepted upload in `folder` (none kept when it is empty).
class CLogZipStore {
public:
    explicit CLogZipStore(std::string folder);
    // Stores the JSON text; false with `error` when the folder or the file cannot be written.
    bool Keep(const std::string& records, std::string& error);
    const std::string& Folder() const { return m_folder; }
    size_t Accepted();

private:
    std::mutex m_mutex;
    std::string m_folder;
    size_t m_accepted = 0;
};

// Inflates a zlib (deflate) stream, at most maxBytes of output. false when it is not one or is larger.
bool InflateBounded(const std::string& in, size_t maxBytes, std::string& out);

// POST /api/v1.0/logZip with the body already inflated (or still compressed when `compressed`).
// 200 {"code":0,"msg":"ok","records":N} when kept; 200 with "code" 400 for records that are not a JSON
// array of objects (the client then drops the file); 400 for a body that does not inflate; 413 when it
// inflates beyond kMaxLogZipInflatedBytes; 500 when the records cannot be stored.
HttpReply HandleLogZip(const std::string& body, bool compressed, CLogZipStore& store);

}  // namespace devserver
