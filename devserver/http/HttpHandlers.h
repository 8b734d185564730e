// The collaboration service's web interface as plain functions: the room join and the log upload.
// The HTTP service (HttpService.h) wires them to cpp-httplib; tests call them directly too.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace devserver {

class CMediaTicketKey;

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
    std::string scheme = "http";
};

// Rooms by name: each gets a room id and a room key on its first join, the same for every later joiner.
class CRoomBook {
public:
    struct Room {
        uint64_t id = 0;
        std::string key;
    };
    Room RoomFor(const std::string& name);
    // A fresh user id for a joiner that brought none.
    uint32_t NextUid();
    // The room of that id, for the session server's check of a join; false when unknown.
    bool Find(uint64_t id, Room& room);

private:
    std::mutex m_mutex;
    std::map<std::string, Room> m_rooms;
    uint64_t m_nextRoomId = 1000;
    uint32_t m_nextUid = 100000;
};

constexpr size_t kMaxRoomNameLength = 256;
constexpr size_t kMaxJoinBodyBytes = 64 * 1024;
constexpr size_t kMaxLogZipInflatedBytes = 1024 * 1024;
constexpr size_t kMaxLogZipBodyBytes = 4 * 1024 * 1024;

// POST /api/v1/joinRoom. 200 {"code":200,"msg":"ok","token":...}; 400 for a body that is not a JSON object
// with a room name (and a numeric user id when given); 401 without an application key. With `tickets` and a
// running media relay the token carries a media ticket for (room id, user id), valid kMediaTicketLifetime.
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
