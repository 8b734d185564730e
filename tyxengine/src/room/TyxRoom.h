// The room record and the local-user record of a join.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/TyxTypes.h"

namespace tyx {

// One local video source of the user.
struct TyxUserVideo {
    TyxUserVideo(const char* sourceId, unsigned status);
    std::string sourceId;
    unsigned status = 0;  // bit 4 (16): video started
    TyxVideoProfileType profile = kVideoProfile480P;
};

// The local user (and, in a roster PDU, any user) of a room.
struct TyxUser {
    uint32_t uid = 0;
    std::string name;
    uint32_t status = 0;  // bit 3 (8): local audio started
    TyxVideoProfileType maxProfile = kVideoProfileHD1080P;
    std::vector<TyxUserVideo> videos;

    // false for a null or empty id; an existing entry gets the new status, otherwise one is appended.
    bool addVideo(const char* sourceId, unsigned status);
    // Clears then sets status bits; true when the status changed.
    bool modifyVideoStatus(const char* sourceId, unsigned clearMask, unsigned setMask);
    // true when the profile changed.
    bool modifyVideoProfile(const char* sourceId, TyxVideoProfileType profile);
    unsigned getVideoStatusBySourceId(const char* sourceId) const;

private:
    TyxUserVideo* _find(const char* sourceId);
};

// What one room join is about: filled from the room token and the join arguments.
struct TyxRoom {
    TyxRoom() { clear(); }
    void clear();
    // User id and room id set, room key, room name and server address not empty.
    bool isValid() const;

    uint32_t uid = 0;
    uint64_t roomId = 0;
    std::string roomKey;
    std::string roomName;
    std::string serverAddress;     // data server (and media server) address
    std::string mediaServerAddress;  // the media relay's own address, when the token names one
    std::string mediaTicket;         // what the media relay admits this room and user with; never logged
    std::string webServerAddress;  // stored only
    std::string logServerAddress;
    uint64_t siteId = 10;
    std::string host = "localhost";
    std::string domains;  // candidate data-centre areas
};

}  // namespace tyx
