#include "tyx/TyxRoom.h"

namespace tyx {

TyxUserVideo* TyxUser::findVideo(const char* sourceId) {
    if (!sourceId || !*sourceId) return nullptr;
    for (auto& v : videos) {
        if (v.sourceId == sourceId) return &v;
    }
    return nullptr;
}

bool TyxUser::addVideo(const char* sourceId, unsigned st) {
    if (!sourceId || !*sourceId) return false;
    if (TyxUserVideo* v = findVideo(sourceId)) {
        v->status = st;
    } else {
        videos.emplace_back(sourceId, st);
    }
    return true;
}

bool TyxUser::modifyVideoStatus(const char* sourceId, unsigned clearMask, unsigned setMask) {
    TyxUserVideo* v = findVideo(sourceId);
    if (!v) return false;
    unsigned next = (v->status & ~clearMask) | setMask;
    bool changed = next != v->status;
    v->status = next;
    return changed;
}

bool TyxUser::modifyVideoProfile(const char* sourceId, TyxVideoProfileType profile) {
    TyxUserVideo* v = findVideo(sourceId);
    if (!v) return false;
    bool changed = v->profile != profile;
    v->profile = profile;
    return changed;
}

unsigned TyxUser::getVideoStatusBySourceId(const char* sourceId) const {
    const TyxUserVideo* v = const_cast<TyxUser*>(this)->findVideo(sourceId);
    return v ? v->status : 0;
}

}  // namespace tyx
