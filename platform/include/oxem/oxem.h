// The shared data tree library: its C interface, callback and change record.
//
// One library per process. oxem_init makes the calling thread (an ovrtc CRtThread) the library's thread:
// calls from other threads are switched to it, and callbacks run on it, inside oxem_heartbeat only.
#pragma once

#include <cstdint>
#include <string>

class CRtMessageBlock;

enum OxemMsgType : short {
    OXEM_MSG_TYPE_JOINED = 1,
    OXEM_MSG_TYPE_LEFT = 2,
    OXEM_MSG_TYPE_RESOURCE_UPDATE = 3,
    OXEM_MSG_TYPE_PEER_MESSAGE = 4,
    OXEM_MSG_TYPE_SERVER_MESSAGE = 5,
    OXEM_MSG_TYPE_CLIENT_BUFFER_FULL = 6,
    OXEM_MSG_TYPE_INVITE_SERVER_RESULT = 10,
    OXEM_MSG_TYPE_LIMITER_RESULT = 11,
};

enum OxemDataType : uint8_t {
    OXEM_DATA_TYPE_FOLDER = 1,
    OXEM_DATA_TYPE_INTEGER = 2,
    OXEM_DATA_TYPE_BINARY = 3,
    OXEM_DATA_TYPE_DOC_STREAM = 5,
    OXEM_DATA_TYPE_VIDEO = 6,
    OXEM_DATA_TYPE_AUDIO = 7,
    OXEM_DATA_TYPE_STREAM = 9,
    OXEM_DATA_TYPE_DOCSHARE = 10,
    OXEM_DATA_TYPE_LIMITER = 11,
};

enum OxemAction : uint8_t {
    OXEM_ACTION_CREATE = 1,
    OXEM_ACTION_DESTROY = 2,
    OXEM_ACTION_UPDATE = 3,
    OXEM_ACTION_RELEASE = 4,
    OXEM_ACTION_DATA = 8,
};

enum : uint8_t {
    OXEM_ATTRIB_SERVER_DECIDES = 0x20,
    OXEM_ATTRIB_LIMITER_ANSWER = 0x40,
};

// Result codes of the library.
constexpr int OXEM_OK = 0;
constexpr int OXEM_ERR_INVALID_ARG = 101;
constexpr int OXEM_ERR_INVALID_STATE = 102;
constexpr int OXEM_ERR_TREE_REFUSED = 104;
constexpr int OXEM_ERR_INVALID_PATH = 105;
constexpr int OXEM_ERR_NO_CONFERENCE_DESTROY = 109;
constexpr int OXEM_ERR_DATA_TOO_LARGE = 114;
constexpr int OXEM_ERR_TOO_MANY_PATHS = 115;
constexpr int OXEM_ERR_CLOSE_TIMEOUT = 117;
constexpr int OXEM_ERR_SESSION = 201;
constexpr int OXEM_ERR_REMOVED = 203;
constexpr int OXEM_ERR_CODEC = 10001;
constexpr int OXEM_ERR_BUSY = 10003;
constexpr int OXEM_ERR_NO_CONFERENCE = 10008;
constexpr int OXEM_ERR_PATH_ABSENT = 10011;


// One change of one resource. The record owns one reference to its payload.
//
// `uid` is the writer of a live change, but the resource's owner (its creator) in an update that comes from
// the snapshot of a join or from the server taking back a refused change. `writer` is, in every delivered
// update, the participant whose change last set the resource (role bits cleared): the same as `uid` for a
// live change, the resource's last writer for a snapshot item or a refusal. It is ignored in a change given
// to oxem_conf_modify (the server takes the writer from the session).
struct OxemUpdate {
    uint8_t data_type;
    uint8_t action;
    uint8_t attrib;
    uint8_t priority;
    std::string path;
    uint64_t uid;
    uint64_t writer;
    uint32_t param_dw;
    uint32_t param_dw2;
    uint32_t param_dw3;
    uint16_t param_w;
    CRtMessageBlock* param_bs;

    OxemUpdate();
    ~OxemUpdate();
    // Copies share the payload bytes (a new reference).
    OxemUpdate(const OxemUpdate& other);
    OxemUpdate& operator=(const OxemUpdate& other);
    OxemUpdate(OxemUpdate&& other) noexcept;
    OxemUpdate& operator=(OxemUpdate&& other) noexcept;
};

// The callback of a conference or of a registered prefix; runs inside oxem_heartbeat.
typedef int (*oxem_conf_callback)(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t p2, void* data);

// The 769-byte proxy record of option 12.
struct OxemProxyRecord {
    uint8_t on;
    char host[256];
    char user[256];
    char password[256];
};

int oxem_init(int type);
int oxem_shutdown();
// Options of a joined conference: 4 server tick (ms), 7 and 9 bytes received and sent in the last second,
// 8 and 10 bytes the server dropped receiving from us and sending to us since we entered (running totals,
// never reset while joined), 13 server time (s since 1970).
int oxem_get_option(uint64_t conf, int option, uint32_t* out, void* extra);
int oxem_set_option(uint64_t conf, int option, uint32_t* value, void* data);
uint64_t oxem_conf_join(const char* servers, oxem_conf_callback callback, void* user, uint32_t siteId,
                        const char* siteName, uint64_t confId, uint64_t uid, const char* displayName,
                        const char* key);
int oxem_conf_destroy(uint64_t conf);
int oxem_conf_leave(uint64_t conf, uint8_t type);
int oxem_conf_check_path(uint64_t conf, const char* path);
// The role the server vouches for participant `uid` (its low 60 bits), as the top 4 bits of the user id of
// everything it relayed of that participant (platform/PROTOCOL.md, "Roles the servers vouch for"): bit 3 the
// host claim, bits 0-2 the user type. 0 with *role (0 when nothing of that participant was seen yet);
// 101 for a null role, 10008 for an unknown conference.
int oxem_conf_get_user_role(uint64_t conf, uint64_t uid, uint8_t* role);
int oxem_conf_modify(uint64_t conf, OxemUpdate* update);
int oxem_conf_register(uint64_t conf, const char* prefix, oxem_conf_callback callback, void* user);
void oxem_heartbeat();
// `wakeup(user)` runs on the library thread whenever a callback starts waiting for the next oxem_heartbeat,
// so that the heartbeat can be run when there is something to deliver instead of on a short timer. Null
// takes it back; oxem_shutdown forgets it.
void oxem_set_wakeup(void (*wakeup)(void* user), void* user);
// Asks for a server of `type` (0-15) in the conference; the outcome arrives as message 10.
int oxem_invite_server(uint64_t conf, uint8_t type);
int oxem_send_to_peer(uint64_t conf, uint64_t uid, CRtMessageBlock* block);
// Sends the block to the participant that owns (created) `path`; it arrives there as message 4.
int oxem_send_to_owner(uint64_t conf, const char* path, CRtMessageBlock* block);
