// The meeting service's meetings, kept in SQLite (meetings.db in the devserver's data folder), so a restarted
// devserver keeps them. One connection, used under a lock from the web side's worker threads; several
// devservers may share the folder (SQLite's own file locking, with a busy wait of a few seconds).
//
// Every statement binds its values: nothing from a request becomes part of SQL text.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/HttpHandlers.h"

struct sqlite3;

namespace devserver {

struct MeetingRecord {
    uint64_t id = 0;
    std::string topic;
    std::string hostName;         // the creator's user name: whoever joins with it is the host
    std::string hostDisplayName;
    std::string meetingPwd;       // empty: none asked at the join
    std::string hostPwd;
    uint32_t meetingType = 0;
    uint32_t privacy = 0;
    uint32_t startTime = 0;
    uint32_t advanceTime = 0;
    int32_t duration = 0;
    int audioNumber = 16;
    int videoNumber = 16;
    std::map<std::string, int> userTypes;  // user name -> user type (0-7) vouched at the join
    // The meeting's options (JSON object text, checked when the meeting was made), handed out in its tokens.
    std::string options = "{}";
    bool locked = false;
    // Raised by every close: the meeting's conference is a new one afterwards.
    uint32_t generation = 0;
    std::string sortedList;  // JSON array text, empty when none was stored
    // The participant who took the host role with the host password (0: nobody did; the creator's user name
    // then makes the host). Cleared by a close: the next conference starts with the creator as host again.
    uint64_t hostUid = 0;
    int64_t created = 0;
    // Live streaming: the meeting's data then names the live address, its pull addresses and (to the host and
    // assistants) the live password (empty: none).
    bool liveBroadcast = false;
    std::string livePwd;
};

struct MeetingParticipant {
    uint64_t uid = 0;
    uint64_t meetingId = 0;
    std::string userName;
    uint8_t role = 0;  // bit 3 host, bits 0-2 user type
    std::string displayName;  // as given at the join (the user name when none was)
    // Who made it: the caller's address (as the meeting service keys it), the meeting's generation it
    // joined and when (Unix seconds). Participants stored by an earlier devserver have none of them.
    std::string address;
    uint32_t generation = 0;
    int64_t joined = 0;
};

// Also the room book's records of the meeting rooms (IRoomRecords): their ids, closing and role limits live
// beside the meetings, so a restarted devserver admits to a meeting's conference exactly whom it admitted.
class CMeetingStore : public IRoomRecords {
public:
    enum class Result { Ok, NotFound, Failed };

    // `folder` is made (0700) at the first use; the database file is private to the user (0600).
    explicit CMeetingStore(std::string folder);
    ~CMeetingStore() override;
    CMeetingStore(const CMeetingStore&) = delete;
    CMeetingStore& operator=(const CMeetingStore&) = delete;

    const std::string& Folder() const { return m_folder; }

    // Opens the database when it is not open yet. false with `error` when the folder or file cannot be used.
    bool Open(std::string& error);
    // Stores a new meeting under a fresh random id (written to m.id).
    Result Create(MeetingRecord& m, std::string& error);
    Result Find(uint64_t id, MeetingRecord& out, std::string& error);
    // The newest meeting made as a ready meeting (host user name "host", no meeting password) with this topic
    // and these options (JSON text as stored).
    Result FindReady(const std::string& topic, const std::string& options, MeetingRecord& out, std::string& error);
    Result SetLocked(uint64_t id, bool locked, std::string& error);
    // Raises the generation; `generation` gets the new value.
    Result NextGeneration(uint64_t id, uint32_t& generation, std::string& error);
    Result SetSortedList(uint64_t id, const std::string& list, std::string& error);
    // Records a joiner and gives it a user id of its own (below 2^31, never handed out twice).
    Result AddParticipant(MeetingParticipant& p, std::string& error);
    Result FindParticipant(uint64_t meetingId, uint64_t uid, MeetingParticipant& out, std::string& error);
    // How many of the meeting's participants `uids` were made from `address`.
    Result CountMadeFrom(uint64_t meetingId, const std::string& address, const std::vector<uint64_t>& uids,
                         size_t& count, std::string& error);
    // The participants of the meeting's conference `generation` made after `since` (their uids).
    Result JoinedSince(uint64_t meetingId, uint32_t generation, int64_t since, std::vector<uint64_t>& uids,
                       std::string& error);
    // A participant's role (bit 3 host, bits 0-2 user type) from now on.
    Result SetParticipantRole(uint64_t meetingId, uint64_t uid, uint8_t role, std::string& error);
    // Participant uid takes the host role, in one transaction: its role gets the host bit (`role` gets the
    // new role), every other participant of the meeting loses it (their user types stay; `demoted` gets
    // them with their new roles) and the meeting names uid as its host (MeetingRecord::hostUid).
    // NotFound when uid is no participant of that meeting; nothing changes then.
    Result TakeHostRole(uint64_t meetingId, uint64_t uid, uint8_t& role, std::vector<MeetingParticipant>& demoted,
                        std::string& error);

    // Join link access codes, kept by `key` (a digest of the code: the code itself is never stored) with the
    // join fields `body` until `expiry` (Unix seconds), counted for who made it (`caller`), its meeting and
    // the caller's `address` in that meeting. Expired codes are dropped first; `refusedBy` then names the
    // bound of `limits` that refuses the code ("caller", "meeting", "address", "all"), and nothing is stored;
    // else it is empty. The store never holds more than `all`: the last `floorRoom` of it are for meetings
    // holding fewer than `floor` codes, every other meeting is refused once the store holds `all` -
    // `floorRoom`. A live code is never taken back to make room: a link handed out joins for its life.
    struct AccessCodeLimits {
        size_t perCaller = 0, perMeeting = 0, all = 0, floor = 0;
        size_t perAddress = SIZE_MAX;  // codes of one address in one meeting
        size_t floorRoom = 0;
    };
    Result AddAccessCode(const std::string& key, uint64_t meetingId, const std::string& body, int64_t expiry,
                         const std::string& caller, const std::string& address, int64_t now,
                         const AccessCodeLimits& limits, std::string& refusedBy, std::string& error);
    // The join fields of a live code (NotFound: none, or expired).
    Result FindAccessCode(const std::string& key, int64_t now, std::string& body, std::string& error);

    // IRoomRecords
    bool FindRoomById(uint64_t id, Record& out) override;
    bool FindRoomByName(const std::string& name, Record& out) override;
    bool AddRoom(const std::string& name, uint64_t id) override;
    void CloseRoomRecord(uint64_t id) override;
    void SetRoomLimit(uint64_t id, uint64_t uid, int limit) override;
    bool KeepRoomResource(uint64_t id, const KeptResource& r) override;
    std::vector<KeptResource> RoomResources(uint64_t id) override;

private:
    bool _open(std::string& error);
    // The room's record by "id = ?1" or "name = ?1"; false when there is none.
    bool _findRoom(const char* where, int64_t id, const std::string& name, Record& out);
    std::string _error() const;

    std::mutex m_mutex;
    std::string m_folder;
    sqlite3* m_db = nullptr;
};

// The data folder when none is given, shared by every service of the devserver (meetings, recordings):
// $DEVSERVER_DATA_DIR, else $XDG_DATA_HOME/brelin/devserver, else ~/.local/share/brelin/devserver ("" when the
// user has no home folder).
std::string DefaultDataFolder();

}  // namespace devserver
