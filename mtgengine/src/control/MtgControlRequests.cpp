// Permission requests and the broadcast limits: the own requests for audio and video permission (a raised
// hand for the microphone or a camera) and their withdrawal, the host's refusal, the two checks every path
// to an own audio or video permission goes through, the automatic request queues in which participants
// wait for a free slot, and the room's count limiters "/Mtg/ALimiter" and "/Mtg/VLimiter".
//
// A client counts the holders it knows of (m_audioBroadcasters, m_videoBroadcasters) and, when that leaves
// room, acquires one unit of the conference server's limiter before it takes a permission; the answer comes
// back through the limiter callback (MtgControlImpl.cpp). Engine thread only.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "user/MtgUser.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

using Json = nlohmann::json;

// Used when there is no config, and as findParamInt's fallback when the key is absent.
constexpr int kDefaultBroadcastNumber = 16;
// Counts both sources that hold video permission and sources still acquiring it; see the allowance
// in _checkVideoPermission.
constexpr uint32_t kMaxOwnVideoBroadcasts = 2;
// Passed to onLocalVideoStatus as an MtgDeviceStatus when a source enters the auto request queue.
constexpr uint32_t kStatusWaiting = 4;
// Returned by the request and check paths when the device bit is missing from the user's or
// source's status.
constexpr int kNoDevice = 10004;
constexpr uint8_t kLimiterAcquire = 3;  // a limiter's acquire travels as an update

// Turns the internal int results into the int32_t that the public methods return.
int32_t Code(int r) {
    return static_cast<int32_t>(r);
}

}  // namespace

// Requesting participants first; then the earlier request.
bool compareAutoReqAudioDesc(const MtgControlImpl::MtgUserItem& a, const MtgControlImpl::MtgUserItem& b) {
    // A requesting entry sorts before a non-requesting one; among equals the smaller autoReqTime
    // comes first. Two equal entries compare false both ways, which keeps the ordering strict for
    // list::sort.
    if (a.requesting != b.requesting) return a.requesting;
    return a.autoReqTime < b.autoReqTime;
}

// Requesting sources first; then those asked to be served first; then the earlier request.
bool compareAutoReqVideoDesc(const MtgControlImpl::MtgUserVideoItem& a,
                             const MtgControlImpl::MtgUserVideoItem& b) {
    // Same ranking as the audio comparator, with firstly checked between the requesting flag and
    // the time.
    if (a.requesting != b.requesting) return a.requesting;
    if (a.firstly != b.firstly) return a.firstly;
    return a.autoReqTime < b.autoReqTime;
}

// ----- the own requests -----

int32_t MtgControlImpl::reqPermission(uint32_t permission) {
    // Each public entry point runs its body through _onEngineThread and hands back the body's
    // result code; a missing own user returns kMtgErrState before anything changes.
    return _onEngineThread([this, permission]() -> int32_t {
        if (!m_selfUser) return kMtgErrState;
        MtgUser& self = *m_selfUser;
        MTG_INFO_UP("reqPermission = " << permission);
        const uint32_t old = self.requestPermission;
        if (permission == old) return kMtgErrAlreadyInPlace;
        // Only new, not yet granted bits are added, so a request never loses bits here. Example:
        // old 0b01, permission 0b10, nothing granted gives XOR 0b11, so added is 0b11 and the
        // request becomes 0b11. If 0b10 were already granted, added would be 0b01, which old
        // already holds.
        const uint32_t added = (permission ^ old) & ~self.permission;
        if (added == 0) return kMtgErrAlreadyInPlace;
        self.requestPermission = old | added;
        // Keeps the own entry's requesting flag in the auto queue in step with the raised hand, so
        // the next sort ranks it correctly.
        _modifyAutoReqAudioPermission(&self);
        // On a publish failure the local request is already changed but the handler is not told.
        int r = _publishMyRosterData();
        if (r != 0) return r;
        MTG_INFO("reqPermissionNew = " << self.requestPermission << ", reqPermissionOld = " << old
                                       << ", permission = " << self.permission);
        // The handler receives both the old and the new request mask, so it can tell which bits
        // changed.
        if (m_ctrlHandler) m_ctrlHandler->onModifyReqPermission(self.uid, old, self.requestPermission);
        return kMtgOk;
    });
}

int32_t MtgControlImpl::giveupReqPermission(uint32_t permission) {
    return _onEngineThread([this, permission] { return Code(_giveupReqPermission(permission)); });
}

// Withdraws only bits that are requested and not yet granted. A bit that is already held stays in
// the request mask.
int MtgControlImpl::_giveupReqPermission(uint32_t permission) {
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    MTG_INFO("give up reqPermission = " << permission);
    const uint32_t old = self.requestPermission;
    if ((permission & old) == 0) return kMtgErrAlreadyInPlace;
    const uint32_t dropped = permission & old & ~self.permission;
    // Example: old 0b11, permission 0b01 and granted 0b01 make dropped 0, so nothing changes and
    // kMtgErrAlreadyInPlace is returned.
    if (dropped == 0) return kMtgErrAlreadyInPlace;
    self.requestPermission = old & ~dropped;
    _modifyAutoReqAudioPermission(&self);
    // A request that was withdrawn here but not published stays on the others' screens: the caller hears so.
    int r = _publishMyRosterData();
    if (r != 0) return r;
    MTG_INFO("reqPermissionNew = " << self.requestPermission << ", reqPermissionOld = " << old
                                   << ", permission = " << self.permission);
    if (m_ctrlHandler) m_ctrlHandler->onModifyReqPermission(self.uid, old, self.requestPermission);
    return kMtgOk;
}

// Changes no local state. It only sends msgId 15 to the target, carrying the bits the target asked
// for and does not yet hold.
int32_t MtgControlImpl::refuseReqPermission(uint32_t uid, uint32_t permission) {
    return _onEngineThread([this, uid, permission]() -> int32_t {
        MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
        if (!target || !m_selfUser) return kMtgErrInvalidArg;
        // Only the host or an assistant may refuse, and never its own request.
        if ((!isSelfHost() && !_selfIsAssistant()) || uid == m_selfUser->uid) return kMtgErrNoRight;
        uint32_t bits = permission & target->requestPermission;
        if (bits == 0) return kMtgErrAlreadyInPlace;
        bits &= ~target->permission;
        if (bits == 0) return kMtgErrAlreadyInPlace;
        // p carries only the refused bits. Example: requested 0b11 with 0b01 granted sends p 0b10.
        return Code(_sendPeerMessage(uid, Json{{"msgId", 15}, {"p", bits}}.dump()));
    });
}

int32_t MtgControlImpl::reqVideoPermission(const char* sourceId, bool bAuto) {
    return _onEngineThread([this, sourceId, bAuto]() -> int32_t {
        if (!sourceId) return kMtgErrInvalidArg;
        const std::string id(sourceId);
        MTG_INFO_UP("request video permission,sourceID = " << id << ", bAuto = " << bAuto);
        MtgUserVideo* video = m_selfUser ? m_selfUser->getVideoInfoBySourceId(id) : nullptr;
        if (!video) return kMtgErrState;
        if (!(video->status & kMtgVideoDevice)) {
            MTG_ERROR("no device,sourceID = " << id);
            return kNoDevice;
        }
        // A request mask exactly equal to the video bit is already raised.
        if (video->requestPermission == kMtgPermissionVideo) return kMtgErrAlreadyInPlace;
        const uint32_t added = (video->requestPermission ^ kMtgPermissionVideo) & ~video->permission;
        if (added == 0) return kMtgErrAlreadyInPlace;
        // An automatic request first tries to take the permission outright. The hand is raised
        // only when that check fails, and the added bits computed above are reused.
        if (bAuto) {
            int r = _checkVideoPermission(id, false, false, false, 0);
            if (r == 0) return kMtgOk;
            MTG_INFO("auto checkVideoPermission error, ret = " << r);
            // The source is looked up again after the check, and a vanished source returns
            // kMtgErrState before anything is written.
            video = m_selfUser->getVideoInfoBySourceId(id);
            if (!video) return kMtgErrState;
        }
        const uint32_t old = video->requestPermission;
        video->requestPermission = old | added;
        // Keeps the source's requesting flag in the auto video queue in step with the new mask.
        _modifyAutoReqVideoPermission(video);
        int r = _publishMyRosterData();
        if (r != 0) return r;
        MTG_INFO("Video reqPermissionNew = " << video->requestPermission << ", reqPermissionOld = " << old
                                             << ", permission = " << video->permission);
        if (m_ctrlHandler)
            m_ctrlHandler->onModifyReqVideoPermission(m_selfUser->uid, id.c_str(), old,
                                                      video->requestPermission);
        return kMtgOk;
    });
}

int32_t MtgControlImpl::giveupReqVideoPermission(const char* sourceId) {
    return _onEngineThread([this, sourceId]() -> int32_t {
        if (!sourceId) return kMtgErrInvalidArg;
        return Code(_giveupReqVideoPermission(sourceId));
    });
}

// Shares the device and presence checks of the request path. It returns kNoDevice even for a
// withdrawal when the device bit is gone.
int MtgControlImpl::_giveupReqVideoPermission(const std::string& sourceId) {
    MTG_INFO("give up request video permission,sourceID = " << sourceId);
    MtgUserVideo* video = m_selfUser ? m_selfUser->getVideoInfoBySourceId(sourceId) : nullptr;
    if (!video) return kMtgErrState;
    if (!(video->status & kMtgVideoDevice)) {
        MTG_ERROR("no device,sourceID = " << sourceId);
        return kNoDevice;
    }
    if (!(video->requestPermission & kMtgPermissionVideo)) return kMtgErrAlreadyInPlace;
    const uint32_t old = video->requestPermission;
    // Clears the video bit and every already granted bit from the request mask, leaving only
    // requested bits that are not held.
    video->requestPermission = old & ~(kMtgPermissionVideo | video->permission);
    _modifyAutoReqVideoPermission(video);
    int r = _publishMyRosterData();
    if (r != 0) return r;
    MTG_INFO("video reqPermissionNew = " << video->requestPermission << ", reqPermissionOld = " << old
                                         << ", permission = " << video->permission);
    if (m_ctrlHandler)
        m_ctrlHandler->onModifyReqVideoPermission(m_selfUser->uid, sourceId.c_str(), old,
                                                  video->requestPermission);
    return kMtgOk;
}

// Like the audio refusal it is limited to the host or an assistant acting on someone else, and it
// changes nothing locally.
int32_t MtgControlImpl::refuseReqVideoPermission(uint32_t uid, const char* sourceId) {
    return _onEngineThread([this, uid, sourceId]() -> int32_t {
        MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
        if (!sourceId || !target || !m_selfUser) return kMtgErrInvalidArg;
        if ((!isSelfHost() && !_selfIsAssistant()) || uid == m_selfUser->uid) return kMtgErrNoRight;
        MTG_INFO("refuse request video permission,sourceID = " << sourceId);
        const MtgUserVideo* video = target->getVideoInfoBySourceId(sourceId);
        if (!video) return kMtgErrState;
        if (!(video->requestPermission & kMtgPermissionVideo)) return kMtgErrAlreadyInPlace;
        return Code(_sendPeerMessage(
            uid,
            Json{{"msgId", 16}, {"p", kMtgPermissionVideo | video->permission}, {"vId", sourceId}}.dump()));
    });
}

// ----- the checks -----

int MtgControlImpl::_checkAudioPermission(bool byGlobal, bool autoReq, uint32_t requester) {
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    // A global change is refused to an assistant who is not also the host.
    if (byGlobal && !isSelfHost() && _selfIsAssistant()) {
        MTG_ERROR("i'm assist, and global permission change");
        return kMtgErrNoRight;
    }
    if (!(self.status & kMtgStatusAudioDevice)) {
        MTG_INFO("no audio device");
        return kNoDevice;
    }
    // While one acquire is in flight a second call returns kMtgErrAlreadyInPlace, so at most one
    // audio acquire is outstanding.
    if (m_bAcquiringAudioLimiter) {
        MTG_INFO("has req audio");
        return kMtgErrAlreadyInPlace;
    }
    if (std::find(m_audioBroadcasters.begin(), m_audioBroadcasters.end(), self.uid) !=
        m_audioBroadcasters.end()) {
        MTG_INFO("has audio permission");
        return kMtgErrAlreadyInPlace;
    }
    // Set before the readiness test, so a global request deferred until ready still keeps the
    // flag.
    if (byGlobal) {
        m_bGetPermissionButNotOpenAudio = true;
        MTG_INFO("notAutoBroadcastAudio=" << m_bGetPermissionButNotOpenAudio);
    }
    if (!m_bMeetingReady) {
        // Bit 4 marks a deferred audio request. _onFirstReadyRequests clears it and replays the
        // check.
        self.operated |= 4;
        MTG_WARN("meeting not ready, we'll request permission in meetingready callback");
        return kMtgOk;
    }
    // On the limit, a manual request queues its requester and reports at once. An automatic one
    // (autoReq) returns quietly so the caller keeps waiting in its queue.
    if (_isAboveMaxAudioBroadcastCount()) {
        MTG_ERROR("audio out max range,autoReqPerssion" << autoReq);
        if (!autoReq) {
            m_reqQueue.push_back(MtgMessageItem{requester, 0, std::string(), false});
            _notifyAppOpenLocalAudioResult();
        }
        return kMtgErrBroadcastLimit;
    }
    // A failed acquire returns its code before any flag or queue entry is set, so the call can
    // simply be retried.
    int r = _acquireAudioCountLimiter();
    if (r != 0) return r;
    // On rejoin, bit 8 of operated decides whether audio opens, and it is consumed here. Otherwise
    // a default entry is queued only before the leave-meeting ready, or while the user is host
    // before first becoming host.
    if (m_bRejoin) {
        const bool open = (self.operated & 8) != 0;
        self.operated &= ~8u;
        MTG_INFO("rejoin,audio enable=" << open);
        m_defaultBroadcastQueue.push_back(MtgMessageItem{self.uid, 0, std::string(), open});
    } else if (!m_bLeaveMeetingReady || (m_bBeforeFirstlyBecomeHost && isSelfHost())) {
        MTG_INFO("defaultNeedOpenAudio"
                 << ",m_bLeaveMeetingReady=" << m_bLeaveMeetingReady << ",m_bBeforeFirstlyBecomeHost="
                 << m_bBeforeFirstlyBecomeHost << "audio enable=" << m_bDefaulOpenAudio);
        m_defaultBroadcastQueue.push_back(MtgMessageItem{self.uid, 0, std::string(), m_bDefaulOpenAudio});
    }
    // Set only after a successful acquire. It stays set until cleared elsewhere, and every check
    // until then stops at the pending acquire test.
    m_bAcquiringAudioLimiter = true;
    // The requester is kept so a later refusal reaches whoever asked. Zero means the request was
    // self-initiated.
    m_reqQueue.push_back(MtgMessageItem{requester, 0, std::string(), false});
    return kMtgOk;
}

// Follows the audio check. The per-source acquiring list replaces the single flag, and a per-user
// cap of two sources comes before the room limit.
int MtgControlImpl::_checkVideoPermission(const std::string& sourceId, bool byGlobal, bool autoReq,
                                          bool firstly, uint32_t requester) {
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    if (byGlobal && !isSelfHost() && _selfIsAssistant()) {
        MTG_ERROR("i'm assist, and global permission change");
        return kMtgErrNoRight;
    }
    MtgUserVideo* video = self.getVideoInfoBySourceId(sourceId);
    if (!video) {
        MTG_INFO("no find this sourceid = " << sourceId);
        return kMtgErrInvalidArg;
    }
    if (!(video->status & kMtgVideoDevice)) {
        MTG_INFO("no video device, sourceid = " << sourceId);
        return kNoDevice;
    }
    if (std::find(m_acquiringVideoSources.begin(), m_acquiringVideoSources.end(), sourceId) !=
        m_acquiringVideoSources.end()) {
        MTG_INFO("has req video sourceid = " << sourceId);
        return kMtgErrAlreadyInPlace;
    }
    if (std::any_of(
            m_videoBroadcasters.begin(), m_videoBroadcasters.end(),
            [&](const MtgVideoBroadcaster& b) { return b.uid == self.uid && b.sourceId == sourceId; })) {
        MTG_INFO("has video permission sourceid = " << sourceId);
        return kMtgErrAlreadyInPlace;
    }
    const uint32_t held = static_cast<uint32_t>(
        std::count_if(self.videos.begin(), self.videos.end(),
                      [](const MtgUserVideo& v) { return (v.permission & kMtgPermissionVideo) != 0; }));
    const uint32_t acquiring = static_cast<uint32_t>(m_acquiringVideoSources.size());
    // The guard avoids unsigned underflow. Example: one held and one acquiring makes 2 >= 2, so
    // allowance is 0 and the limit is hit; none held and one acquiring gives 1.
    const uint32_t allowance =
        held + acquiring >= kMaxOwnVideoBroadcasts ? 0 : kMaxOwnVideoBroadcasts - held - acquiring;
    MTG_INFO("videoCanReqVideoPermissionCount = " << allowance << ", videoHasPermissionCount = " << held
                                                  << ", videoPermissionReqCount = " << acquiring);
    if (allowance == 0) {
        MTG_INFO("out of one user video range, sourceid = " << sourceId);
        return kMtgErrBroadcastLimit;
    }
    // Global or first-served requests put the source into the auto queue once. A source already
    // marked only has firstAutoRequest updated, and its queue entry's firstly flag is not
    // rewritten.
    if (byGlobal || firstly) {
        if (video->status & kMtgVideoAutoRequest) {
            video->firstAutoRequest = firstly;
            MTG_INFO("local video,sourceID = " << sourceId << ",reqPermissionFirstly=" << firstly);
        } else {
            video->status |= kMtgVideoAutoRequest;
            video->autoRequestTime = getCurServerTimestamp();
            video->firstAutoRequest = firstly;
            // The roster publish result is ignored here; the check goes on either way.
            _publishMyRosterData();
            MTG_INFO("local video,sourceID = " << sourceId << ",autoReq,status=" << kStatusWaiting
                                               << ",reqPermissionFirstly=" << firstly);
            if (m_handler)
                m_handler->onLocalVideoStatus(sourceId.c_str(), static_cast<MtgDeviceStatus>(kStatusWaiting));
            _insertAutoReqVideoPermission(video);
        }
    }
    // Unlike audio, no operated bit is set here. At ready, _onFirstReadyRequests retries only
    // sources carrying kMtgVideoAutoRequest.
    if (!m_bMeetingReady) {
        MTG_WARN("we'll request permission in meetingready callback");
        return kMtgOk;
    }
    if (_isAboveMaxVideoBroadcastCount()) {
        MTG_INFO("video out max range,autoReq=" << autoReq);
        if (!autoReq) {
            m_reqQueue.push_back(MtgMessageItem{requester, 1, sourceId, false});
            _notifyAppOpenLocalVideoResult(sourceId);
        }
        return kMtgErrBroadcastLimit;
    }
    // Each source acquires under its own key, see _acquireVideoCountLimiter. A failure returns
    // before the source counts as acquiring.
    int r = _acquireVideoCountLimiter(sourceId);
    if (r != 0) return r;
    // Looked up again after the acquire. A missing source skips only the rejoin branch.
    video = self.getVideoInfoBySourceId(sourceId);
    if (m_bRejoin && video) {
        // Bit 0x10 of the source's operated field carries whether it opens on rejoin, and it is
        // consumed here.
        const bool open = (video->operated & 0x10) != 0;
        video->operated &= ~0x10u;
        MTG_INFO("rejoin,sourceId=" << sourceId << ",enable=" << open);
        m_defaultBroadcastQueue.push_back(MtgMessageItem{self.uid, 1, sourceId, open});
    } else if (!m_bLeaveMeetingReady || (m_bBeforeFirstlyBecomeHost && isSelfHost())) {
        MTG_INFO("sourceId=" << sourceId << ",defaultNeedOpenVideo"
                             << ",m_bLeaveMeetingReady=" << m_bLeaveMeetingReady
                             << ",m_bBeforeFirstlyBecomeHost" << m_bBeforeFirstlyBecomeHost
                             << ",enable=" << m_bDefaultOpenVideo);
        m_defaultBroadcastQueue.push_back(MtgMessageItem{self.uid, 1, sourceId, m_bDefaultOpenVideo});
    }
    // From here the source counts toward the per-user allowance and blocks a repeated check for
    // the same id.
    m_acquiringVideoSources.push_back(sourceId);
    m_reqQueue.push_back(MtgMessageItem{requester, 1, sourceId, false});
    return kMtgOk;
}

// ----- reporting a refusal -----

std::vector<uint32_t> MtgControlImpl::_assistantUids() {
    // Assistants are collected by index, skipping null entries. The list is empty when there is no
    // user manager.
    std::vector<uint32_t> uids;
    if (!m_users) return uids;
    for (uint32_t i = 0; i < m_users->getAssistCount(); ++i)
        if (const MtgUser* user = m_users->getAssistInfoByIndex(i)) uids.push_back(user->uid);
    return uids;
}

// Takes the first audio entry in m_reqQueue, which may be older than one just pushed. A nonzero
// requester alone is told; zero tells the host and each assistant other than the user itself.
void MtgControlImpl::_notifyAppOpenLocalAudioResult() {
    auto it = std::find_if(m_reqQueue.begin(), m_reqQueue.end(),
                           [](const MtgMessageItem& i) { return i.kind == 0; });
    if (it == m_reqQueue.end()) {
        MTG_ERROR("not find audio message");
    } else {
        if (it->uid != 0) {
            _sendAudioOutOfRangeMsg(it->uid);
        } else {
            const uint32_t self = m_selfUser ? m_selfUser->uid : 0;
            const uint32_t host = m_host;
            if (host != 0 && host != self) _sendAudioOutOfRangeMsg(host);
            for (uint32_t uid : _assistantUids())
                if (uid != self && uid != host) _sendAudioOutOfRangeMsg(uid);
        }
        m_reqQueue.erase(it);
    }
    // The app always hears error 1, even when no queue entry was found.
    if (m_handler) m_handler->onLocalOpenAudioResult(static_cast<MtgMediaError>(1));
}

void MtgControlImpl::_notifyAppOpenLocalVideoResult(const std::string& sourceId) {
    auto it = std::find_if(m_reqQueue.begin(), m_reqQueue.end(),
                           [&](const MtgMessageItem& i) { return i.kind == 1 && i.sourceId == sourceId; });
    if (it == m_reqQueue.end()) {
        MTG_ERROR("not find video message");
    } else {
        if (it->uid != 0) {
            _sendVideoOutOfRangeMsg(it->uid, sourceId);
        } else {
            const uint32_t self = m_selfUser ? m_selfUser->uid : 0;
            const uint32_t host = m_host;
            if (host != 0 && host != self) _sendVideoOutOfRangeMsg(host, sourceId);
            for (uint32_t uid : _assistantUids())
                if (uid != self && uid != host) _sendVideoOutOfRangeMsg(uid, sourceId);
        }
        m_reqQueue.erase(it);
    }
    if (m_handler) m_handler->onLocalOpenVideoResult(sourceId.c_str(), static_cast<MtgMediaError>(1));
}

void MtgControlImpl::_sendAudioOutOfRangeMsg(uint32_t uid) {
    MTG_INFO("send msg to uid=" << uid);
    // The body is a fixed string and the send result is ignored.
    _sendPeerMessage(uid, R"({"msgId":17})");
}

void MtgControlImpl::_sendVideoOutOfRangeMsg(uint32_t uid, const std::string& sourceId) {
    MTG_INFO("send msg to uid=" << uid);
    // The replace handler makes dump substitute invalid UTF-8 in the source id instead of
    // throwing.
    _sendPeerMessage(
        uid, Json{{"msgId", 18}, {"vId", sourceId}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ----- the queues -----

void MtgControlImpl::_autoCheckAudioPermission(MtgUser* user) {
    // The user argument only gates on its audio permission. Whichever user is passed, the check
    // runs for the own user and only when that user heads the sorted queue.
    if (!user || (user->permission & kMtgPermissionAudio)) return;
    m_autoReqAudioQueue.sort(compareAutoReqAudioDesc);
    if (!m_autoReqAudioQueue.empty() && m_selfUser && m_autoReqAudioQueue.front().uid == m_selfUser->uid)
        _checkAudioPermission(false, false, 0);
}

void MtgControlImpl::_autoCheckVideoPermission(MtgUserVideo* video) {
    if (!video || (video->permission & kMtgPermissionVideo) || !m_selfUser) return;
    // Sorting in place means the head always reflects the current requesting flags and times.
    m_autoReqVideoQueue.sort(compareAutoReqVideoDesc);
    // The own sources at the head, in order; the first not yet acquiring asks. Copies: the check changes
    // the queue's neighbours' records, never the queue itself, but the walk stays on safe ground.
    const std::list<MtgUserVideoItem> queue = m_autoReqVideoQueue;
    for (const auto& item : queue) {
        // The walk stops at the first other user's entry, so only own sources ranked ahead of
        // everyone else get to ask.
        if (item.uid != m_selfUser->uid) return;
        if (std::find(m_acquiringVideoSources.begin(), m_acquiringVideoSources.end(), item.sourceId) !=
            m_acquiringVideoSources.end())
            continue;
        _checkVideoPermission(item.sourceId, false, false, false, 0);
        return;
    }
}

// Stores a snapshot of the uid, the time and the requesting flag. It does not look for an existing
// entry for the same uid.
void MtgControlImpl::_insertAutoReqAudioPermission(MtgUser* user) {
    if (!user) return;
    m_autoReqAudioQueue.push_back(
        MtgUserItem{user->uid, user->autoRequestTime, (user->requestPermission & kMtgPermissionAudio) != 0});
}

void MtgControlImpl::_insertAutoReqVideoPermission(MtgUserVideo* video) {
    if (!video) return;
    m_autoReqVideoQueue.push_back(MtgUserVideoItem{video->uid, video->sourceId, video->autoRequestTime,
                                                   (video->requestPermission & kMtgPermissionVideo) != 0,
                                                   video->firstAutoRequest});
}

// Updates only the first entry with the user's uid. A user with no entry is left as is.
void MtgControlImpl::_modifyAutoReqAudioPermission(MtgUser* user) {
    if (!user) return;
    for (auto& item : m_autoReqAudioQueue)
        if (item.uid == user->uid) {
            item.requesting = (user->requestPermission & kMtgPermissionAudio) != 0;
            return;
        }
}

void MtgControlImpl::_modifyAutoReqVideoPermission(MtgUserVideo* video) {
    if (!video) return;
    for (auto& item : m_autoReqVideoQueue)
        if (item.uid == video->uid && item.sourceId == video->sourceId) {
            item.requesting = (video->requestPermission & kMtgPermissionVideo) != 0;
            return;
        }
}

// When the user has no entry nothing changes at all, and the status bit is not cleared. Otherwise
// the entry, status bit and time are removed, the roster is published and the app is told status
// 1.
void MtgControlImpl::_eraseSelfAutoReqAudioPermission() {
    if (!m_selfUser) return;
    MtgUser& self = *m_selfUser;
    auto it = std::find_if(m_autoReqAudioQueue.begin(), m_autoReqAudioQueue.end(),
                           [&](const MtgUserItem& i) { return i.uid == self.uid; });
    if (it == m_autoReqAudioQueue.end()) return;
    m_autoReqAudioQueue.erase(it);
    self.status &= ~uint32_t(kMtgStatusAutoAudioRequest);
    self.autoRequestTime = 0;
    _publishMyRosterData();
    MTG_INFO("local audio remove autoReq, status = " << 1);
    if (m_handler) m_handler->onLocalAudioStatus(static_cast<MtgDeviceStatus>(1));
}

// Unlike audio, this also proceeds when only the source's status bit is set, and it publishes no
// roster data.
void MtgControlImpl::_eraseSelfAutoReqVideoPermission(MtgUserVideo* video) {
    if (!video || !m_selfUser) return;
    auto it = std::find_if(
        m_autoReqVideoQueue.begin(), m_autoReqVideoQueue.end(),
        [&](const MtgUserVideoItem& i) { return i.uid == m_selfUser->uid && i.sourceId == video->sourceId; });
    const bool queued = it != m_autoReqVideoQueue.end();
    if (queued) m_autoReqVideoQueue.erase(it);
    // Nothing waited: the source's status stays as it is and nobody is told.
    if (!queued && !(video->status & kMtgVideoAutoRequest)) return;
    video->status &= ~uint32_t(kMtgVideoAutoRequest);
    video->autoRequestTime = 0;
    video->firstAutoRequest = false;
    MTG_INFO("local video,sourceID = " << video->sourceId << ", remove autoReq, status = " << kStatusWaiting);
    if (m_handler) m_handler->onLocalVideoStatus(video->sourceId.c_str(), static_cast<MtgDeviceStatus>(1));
}

// The single setter for the flag, logged on each change.
void MtgControlImpl::_modifyGetPermissionButNotOpenAudio(bool notOpen) {
    m_bGetPermissionButNotOpenAudio = notOpen;
    MTG_INFO("notAutoBroadcastAudio=" << m_bGetPermissionButNotOpenAudio);
}

// ----- the limiters -----

namespace {
// The configured number as the limiters read it: a negative number never refuses.
uint32_t BroadcastNumber(MtgConfig* config, const char* key) {
    return static_cast<uint32_t>(config ? config->findParamInt(key, kDefaultBroadcastNumber)
                                        : kDefaultBroadcastNumber);
}
}  // namespace

int MtgControlImpl::_setAudioCountLimiter(uint32_t limit) {
    // Creates the room's audio limiter with the given limit and returns the update's code
    // unchanged.
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, OXEM_ACTION_CREATE, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathAudioLimiter, nullptr, 0, limit, 0xFFFFFFFFu);
    MTG_INFO("ret=" << r);
    return r;
}

int MtgControlImpl::_setVideoCountLimiter(uint32_t limit) {
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, OXEM_ACTION_CREATE, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathVideoLimiter, nullptr, 0, limit, 0xFFFFFFFFu);
    MTG_INFO("ret=" << r);
    return r;
}

int MtgControlImpl::_acquireAudioCountLimiter() {
    // An acquire carries no value; the server's answer comes back through the limiter callback.
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, kLimiterAcquire, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathAudioLimiter, nullptr, 0, 0, 0xFFFFFFFFu);
    MTG_INFO("ret=" << r);
    return r;
}

int MtgControlImpl::_acquireVideoCountLimiter(const std::string& sourceId) {
    // Each source id gives its own key, so acquires for a user's two sources stay apart.
    const uint32_t key = MtgLimiterTag(sourceId);
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, kLimiterAcquire, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathVideoLimiter, nullptr, 0, 0, key);
    MTG_INFO_UP("ret = " << r << ", key = " << key << ", devid = " << sourceId);
    return r;
}

bool MtgControlImpl::_isAboveMaxAudioBroadcastCount() {
    // The test is >=. With a limit of 16 and 16 known holders it reports full, so a seventeenth is
    // refused.
    return m_audioBroadcasters.size() >= BroadcastNumber(m_config, kMtgConfigAudioCountLimiter);
}

bool MtgControlImpl::_isAboveMaxVideoBroadcastCount() {
    return m_videoBroadcasters.size() >= BroadcastNumber(m_config, kMtgConfigVideoCountLimiter);
}

// Results come back through the two reference arguments. The lambda's 0 is discarded.
void MtgControlImpl::broadcastCounts(uint32_t& audio, uint32_t& video) {
    _onEngineThread([&] {
        audio = static_cast<uint32_t>(m_audioBroadcasters.size());
        video = static_cast<uint32_t>(m_videoBroadcasters.size());
        return 0;
    });
}

// ----- the ready handling -----

void MtgControlImpl::_onFirstReadyLimits() {
    // Both limiters are created from the same config numbers that the local checks compare
    // against.
    _setAudioCountLimiter(BroadcastNumber(m_config, kMtgConfigAudioCountLimiter));
    _setVideoCountLimiter(BroadcastNumber(m_config, kMtgConfigVideoCountLimiter));
}

void MtgControlImpl::_onFirstReadyRequests() {
    if (!m_selfUser) return;
    MtgUser& self = *m_selfUser;
    // Replays a request deferred by the audio check (bit 4) or a waiting auto request. It sets the
    // not-open flag first and clears bit 4 before the check runs.
    if ((self.status & kMtgStatusAutoAudioRequest) || (self.operated & 4)) {
        _modifyGetPermissionButNotOpenAudio(true);
        self.operated &= ~4u;
        MTG_INFO("req audio permission");
        // autoReq true keeps a limit refusal from being queued or reported to the app.
        _checkAudioPermission(false, true, 0);
    }
    // The ids are copied first, so the checks never run while self.videos is being iterated.
    std::vector<std::string> waiting;
    for (const auto& video : self.videos)
        if (video.status & kMtgVideoAutoRequest) waiting.push_back(video.sourceId);
    for (const auto& id : waiting) _checkVideoPermission(id, false, true, false, 0);
}

}  // namespace mtg
