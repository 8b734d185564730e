/*
 * Keeps a user's per-source video list, looked up by source id text, and resets or validates a
 * room record.
 */
#include "room/TyxRoom.h"

#include <cstring>

namespace tyx {

// A null id becomes an empty string, which _find and addVideo never match or accept.
TyxUserVideo::TyxUserVideo(const char* id, unsigned st) : sourceId(id ? id : ""), status(st) {}

TyxUserVideo* TyxUser::_find(const char* sourceId) {
    if (!sourceId || !*sourceId) return nullptr;
    for (auto& v : videos) {
        if (v.sourceId == sourceId) return &v;
    }
    return nullptr;
}

bool TyxUser::addVideo(const char* sourceId, unsigned st) {
    if (!sourceId || !*sourceId) return false;
    // Adding an id already present only overwrites its status, so the list holds each id once.
    if (TyxUserVideo* v = _find(sourceId)) {
        v->status = st;
        return true;
    }
    videos.emplace_back(sourceId, st);
    return true;
}

bool TyxUser::modifyVideoStatus(const char* sourceId, unsigned clearMask, unsigned setMask) {
    TyxUserVideo* v = _find(sourceId);
    if (!v) return false;
    // Clear runs before set, so a bit in both masks ends up set; status 19 with clear 16 and set 8
    // gives 11.
    const unsigned next = (v->status & ~clearMask) | setMask;
    const bool changed = next != v->status;
    v->status = next;
    return changed;
}

bool TyxUser::modifyVideoProfile(const char* sourceId, TyxVideoProfileType profile) {
    TyxUserVideo* v = _find(sourceId);
    if (!v) return false;
    const bool changed = v->profile != profile;
    v->profile = profile;
    return changed;
}

unsigned TyxUser::getVideoStatusBySourceId(const char* sourceId) const {
    // Unknown, null or empty ids give 0, the same as a known source with no bits set.
    if (!sourceId || !*sourceId) return 0;
    for (const auto& v : videos) {
        if (v.sourceId == sourceId) return v.status;
    }
    return 0;
}

void TyxRoom::clear() {
    uid = 0;
    roomId = 0;
    roomKey.clear();
    roomName.clear();
    serverAddress.clear();
    mediaServerAddress.clear();
    mediaTicket.clear();
    webServerAddress.clear();
    logServerAddress.clear();
    // The same defaults as the field initialisers: site id 10 and host "localhost".
    siteId = 10;
    host = "localhost";
    domains.clear();
}

bool TyxRoom::isValid() const {
    return uid != 0 && roomId != 0 && !roomKey.empty() && !roomName.empty() && !serverAddress.empty();
}

}  // namespace tyx
