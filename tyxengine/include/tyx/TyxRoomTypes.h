// The engine's room state, join timings and the proxy record (the room and local-user records are in
// src/room/TyxRoom.h).
#pragma once

#include <cstdint>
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
