// The engine's room state, the room and local-user records, join timings and the proxy record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/TyxTypes.h"

namespace tyx {

enum RoomState : int32_t {
    kRoomStateIdle = 0,        // no room; also after a completed leave and after a disconnect
    kRoomStateWebJoining = 1,  // waiting for the collaboration service's reply to the web join
    kRoomStateStarting = 2,    // a valid room token is known, the joins are being started
    kRoomStateProbing = 3,     // waiting for the data-centre probe
    kRoomStateJoining = 4,     // both server joins started, waiting for the join state machine
    kRoomStateJoined = 5,      // in the room
    kRoomStateLeaving = 6,     // a leave was requested
};

// The room record: what the room token and joinRoom say about the room.
struct TyxRoom {
    uint32_t uid = 0;
    uint64_t roomId = 0;
    std::string roomKey;
    std::string roomName;
    std::string serverIp;     // the data server's address list, also given to the media-server join
    std::string webServerIp;  // stored only
    std::string logUrl;
    uint64_t siteId = 10;
    std::string host = "localhost";
    std::string domains;      // candidate data-centre areas

    TyxRoom() = default;
    void clear() { *this = TyxRoom(); }
    bool isValid() const {
        return uid != 0 && roomId != 0 && !roomKey.empty() && !roomName.empty() && !serverIp.empty();
    }
};

// One local video source.
struct TyxUserVideo {
    std::string sourceId;
    unsigned status = 0;  // bit 4 (16): video started
    TyxVideoProfileType profile = kVideoProfile480P;

    TyxUserVideo(const char* id, unsigned st) : sourceId(id ? id : ""), status(st) {}
};

// The local participant.
struct TyxUser {
    static constexpr unsigned kStatusAudioStarted = 8;
    static constexpr unsigned kVideoStatusStarted = 16;

    uint32_t uid = 0;
    std::string name;
    std::string extendedData;
    unsigned status = 0;
    TyxVideoProfileType maxVideoProfile = kVideoProfileHD1080P;
    std::vector<TyxUserVideo> videos;

    bool addVideo(const char* sourceId, unsigned st);
    bool modifyVideoStatus(const char* sourceId, unsigned clearMask, unsigned setMask);
    bool modifyVideoProfile(const char* sourceId, TyxVideoProfileType profile);
    unsigned getVideoStatusBySourceId(const char* sourceId) const;
    TyxUserVideo* findVideo(const char* sourceId);
};

// Timings of one join, in milliseconds, named as the server log writes them.
struct InternalJoinRoomStats {
    uint32_t webJoinElapsed = 0;
    uint32_t getDeviceConfigElapsed = 0;
    uint32_t networkProbeElapsed = 0;
    uint32_t dataSvrJoinElapsed = 0;
    uint32_t rtcSvrJoinElapsed = 0;
    uint32_t svrJoinElapsed = 0;
    uint32_t joinRoomElapsed = 0;
};

// The proxy record the meeting layer passes with engine option 9 (1540 bytes).
struct TyxProxyInfo {
    int32_t type = 0;  // 1 SOCKS5, anything else no proxy
    char address[1024] = {};
    char username[256] = {};
    char password[256] = {};
};
static_assert(sizeof(TyxProxyInfo) == 1540, "the proxy record is 1540 bytes");

}  // namespace tyx
