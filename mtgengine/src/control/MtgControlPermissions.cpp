// Global and per-user permissions: the global-option record ("gp", "pp", "ctrl", "pc", "gf", "ur"), the
// own permission bits kept in line with it, the host's and assistants' grants to one participant (peer
// messages 11-14), and the annotation and sharing switches.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {
// Keeps the meeting's global permission, presenter permission, control and flag values and the own
// user's permission bits in step. Each global change writes the whole global-option record,
// restores the old member value if the write fails, and on success calls the same on* handler that
// remote updates reach through onRemoteModifyGlobalOption. That handler brings the own bits into
// line through modifyAllPermission, which grants audio and video by asking through the check
// functions and sets the remaining bits directly through modifyPermission, which publishes the
// roster and notifies m_ctrlHandler. Grants to another participant travel as JSON peer messages
// 11-14, applied on the receiving side by the onRecv* methods. The annotation and sharing switches
// are written as records and change locally only when a record is received.
constexpr uint32_t kAudioAndVideo = kMtgPermissionAudio | kMtgPermissionVideo;

// Converts an internal result to the interface's int32_t return type.
int32_t Code(int r) { return static_cast<int32_t>(r); }
}  // namespace

// The global-option record.

int MtgControlImpl::_modifyGlobalOption(uint8_t action, uint32_t range) {
    // The record always carries all five values; updateRange tells receivers which single value to
    // apply.
    CMtgPduGlobalOption record;
    record.globalPermission = m_globalPermission;
    record.presenterPermission = m_presenterPermission;
    record.globalControl = m_globalControl;
    record.permissionChange = m_permissionChange;
    record.globalFlag = m_globalFlag;
    record.updateRange = range;
    // In create mode an existing record is refused before anything is written.
    const bool createOnly = action == OXEM_ACTION_CREATE;
    if (createOnly && _pathExists(kServerPathGlobalOption)) {
        MTG_ERROR("modify globalOption failed,OXEM_ERROR_RESOURCE_CONFLICT, path " << kServerPathGlobalOption);
        return kMtgErrTooLong;  // 104: the record is in place
    }
    int r = _writeRecord(record, kServerPathGlobalOption, 0, createOnly);
    MTG_INFO("modify global permission=" << m_globalPermission << ",presenter permission=" << m_presenterPermission
                                         << ",control=" << m_globalControl << ",flag=" << m_globalFlag);
    if (r != 0) {
        MTG_ERROR("modifyGlobalOption, failed");
        return kMtgErrEncode;
    }
    return kMtgOk;
}

int MtgControlImpl::modifyGlobalPermission(uint32_t removeBits, uint32_t addBits, bool onlyCurrent) {
    // Only the host or an assistant may change the global permission.
    if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
    const uint32_t old = m_globalPermission;
    // Add wins over remove here, unlike the control and flag setters: removing and adding the same
    // bit leaves it set.
    m_globalPermission = (old & ~removeBits) | addBits;
    // With onlyCurrent, receivers touch only the changed bits; with 0 they align fully. Example:
    // old 0b011, remove 0b001, add 0b100 gives new 0b110 and changed 0b101.
    m_permissionChange = onlyCurrent ? (removeBits | addBits) : 0;
    int r = _modifyGlobalOption(OXEM_ACTION_UPDATE, kGlobalOptionRangePermission);
    if (r != 0) {
        m_globalPermission = old;
        return r;  // the caller learns that nothing changed
    }
    // Applies the change locally through the same handler that remote updates use.
    onModifyGlobalPermission(old, m_globalPermission, m_permissionChange);
    return kMtgOk;
}

int MtgControlImpl::modifyGlobalPresenterPermission(uint32_t removeBits, uint32_t addBits) {
    if (!isSelfHost()) return kMtgErrNoRight;
    const uint32_t old = m_presenterPermission;
    const uint32_t now = (old & ~removeBits) | addBits;
    // An unchanged value is skipped only when the presenter already holds exactly those bits;
    // otherwise the record is written again so the presenter realigns.
    if (now == old) {
        MtgUser* presenter = m_presenter == 0 ? nullptr
                             : (m_selfUser && m_selfUser->uid == m_presenter) ? m_selfUser
                                                                            : m_users ? m_users->getUserInfo(m_presenter) : nullptr;
        if (presenter && presenter->permission == now) return kMtgErrAlreadyInPlace;
    }
    MTG_INFO("modify global presenterPermission, old presenter permission = " << old << ",remove = " << removeBits
                                                                            << ",add = " << addBits);
    m_presenterPermission = now;
    // The presenter permission goes out with the presenter's range: receivers apply only that value, and an
    // ordinary participant's individually granted bits stay as they are.
    int r = _modifyGlobalOption(OXEM_ACTION_UPDATE, kGlobalOptionRangePresenterPermission);
    if (r != 0) {
        m_presenterPermission = old;
        return r;
    }
    onModifyGlobalPresenterPermission(now);
    return kMtgOk;
}

int MtgControlImpl::modifyGlobalContol(uint32_t removeBits, uint32_t addBits) {
    const uint32_t old = m_globalControl;
    // Remove wins over add: adding and removing bit 0 together clears it.
    m_globalControl = (old | addBits) & ~removeBits;
    int r = _modifyGlobalOption(OXEM_ACTION_UPDATE, kGlobalOptionRangeControl);
    if (r != 0) {
        m_globalControl = old;
        return r;
    }
    onModifyGlobalControl(old, m_globalControl);
    return kMtgOk;
}

int MtgControlImpl::modifyGlobalFlag(uint32_t removeBits, uint32_t addBits) {
    const uint32_t old = m_globalFlag;
    // Same remove-wins order as the control bits.
    m_globalFlag = (old | addBits) & ~removeBits;
    int r = _modifyGlobalOption(OXEM_ACTION_UPDATE, kGlobalOptionRangeFlag);
    if (r != 0) {
        m_globalFlag = old;
        return r;
    }
    onModifyGlobalFlag(old, m_globalFlag);
    return kMtgOk;
}

int MtgControlImpl::createGlobalPermission(uint32_t removeBits, uint32_t addBits) {
    const uint32_t old = m_globalPermission;
    m_globalPermission = (old | addBits) & ~removeBits;
    // Writes with the create action, so it fails if the record already exists; changed is 0, so
    // the local handler performs a full alignment.
    int r = _modifyGlobalOption(OXEM_ACTION_CREATE, 0);
    if (r != 0) {
        m_globalPermission = old;
        return r;
    }
    onModifyGlobalPermission(old, m_globalPermission, 0);
    return kMtgOk;
}

// With a null payload the default-constructed record is still checked and applied.
void MtgControlImpl::onRemoteModifyGlobalOption(CRtMessageBlock* payload, uint8_t action, bool /*local*/,
                                                uint64_t writer) {
    CMtgPduGlobalOption record;
    if (payload) {
        // The chained blocks are flattened into one contiguous block before decoding.
        const std::string bytes = payload->FlattenChained();
        CRtMessageBlockPtr block(CRtMessageBlock::FromBytes(bytes.data(), bytes.size()));
        if (!block || record.Decode(*block) != kMtgOk) {
            MTG_ERROR_UP("global option record dropped: it cannot be decoded, from uid = " << writer);
            return;
        }
    }
    // The control and flag bits are the host's (lock state, queries made); the permissions the host's and
    // the assistants'. The first ready of each client creates the record while no host is present.
    if (!_writerMay("global option record", action, writer,
                    kWriterHost | kWriterAssistant | kWriterCreateWithoutHost))
        return;
    // Only an update with a known range applies a single value. A create, any other action, or an
    // unknown range falls through and applies all four, with changed set to 0.
    if (action == OXEM_ACTION_UPDATE) {
        switch (record.updateRange) {
        case kGlobalOptionRangePermission:
            onModifyGlobalPermission(m_globalPermission, record.globalPermission, record.permissionChange);
            return;
        case kGlobalOptionRangeControl:
            onModifyGlobalControl(m_globalControl, record.globalControl);
            return;
        case kGlobalOptionRangePresenterPermission:
            onModifyGlobalPresenterPermission(record.presenterPermission);
            return;
        case kGlobalOptionRangeFlag:
            onModifyGlobalFlag(m_globalFlag, record.globalFlag);
            return;
        default:
            break;
        }
    }
    onModifyGlobalPermission(m_globalPermission, record.globalPermission, 0);
    onModifyGlobalControl(m_globalControl, record.globalControl);
    onModifyGlobalPresenterPermission(record.presenterPermission);
    onModifyGlobalFlag(m_globalFlag, record.globalFlag);
}

void MtgControlImpl::onModifyGlobalPermission(uint32_t oldPermission, uint32_t newPermission, uint32_t changed) {
    // The value is stored first. The host, the presenter, assistants and live users keep their own
    // bits; everyone else aligns them to the new global value. Live users also get no handler
    // callback.
    m_globalPermission = newPermission;
    MTG_INFO("recv modify global permission, permissionNew = " << newPermission << ", permissionOld = "
                                                                << oldPermission << ", changed permission = "
                                                                << changed);
    if (!isSelfPresenter() && !isSelfHost() && !_selfIsAssistant() && !_selfIsLiveUser())
        modifyAllPermission(newPermission, oldPermission, changed);
    if (!_selfIsLiveUser() && m_ctrlHandler) m_ctrlHandler->onModifyGlobalPermission(oldPermission, newPermission);
}

void MtgControlImpl::onModifyGlobalPresenterPermission(uint32_t newPermission) {
    m_presenterPermission = newPermission;
    MTG_INFO("recv modify global presenter permission,new permission = " << newPermission);
    // A presenter who is not the host adopts the presenter permission through the full-alignment
    // path (changed 0).
    if (isSelfPresenter() && !isSelfHost()) modifyAllPermission(newPermission, 0, 0);
}

void MtgControlImpl::onModifyGlobalControl(uint32_t oldControl, uint32_t newControl) {
    m_globalControl = newControl;
    MTG_INFO("recv modify global control, controlNew = " << newControl << ", controlOld = " << oldControl);
    // Bit 0 of the control value is the lock state; the handler is told only when that bit
    // toggles.
    if ((oldControl ^ newControl) & 1u) {
        MTG_INFO("meeting lock status=" << (newControl & 1u));
        if (m_ctrlHandler) m_ctrlHandler->onLockMeetingStatus((newControl & 1u) != 0);
    }
}

void MtgControlImpl::onModifyGlobalFlag(uint32_t oldFlag, uint32_t newFlag) {
    m_globalFlag = newFlag;
    MTG_INFO("recv modify global flag, flagOld = " << oldFlag << ", flagNew = " << newFlag);
}

// The own permissions brought into line with a global value.

int MtgControlImpl::modifyAllPermission(uint32_t newPermission, uint32_t oldPermission, uint32_t changed) {
    MTG_INFO("permissionNew = " << newPermission << ", permissionOld = " << oldPermission
                                << ", permissionChanged = " << changed);
    if (!m_selfUser) return kMtgOk;
    const uint32_t own = m_selfUser->permission;
    // Remaining video grants this client may ask for: two, minus own videos that already hold the
    // video bit, minus sources still being acquired. Example: one allowed video and one acquiring
    // source leave 0, so no further video check runs.
    int allowance = 2 - static_cast<int>(std::count_if(m_selfUser->videos.begin(), m_selfUser->videos.end(),
                                                       [](const MtgUserVideo& v) {
                                                           return (v.permission & kMtgPermissionVideo) != 0;
                                                       })) -
                    static_cast<int>(m_acquiringVideoSources.size());
    // The sources as they are now: a check may change the list of the own videos' bits, not the list.
    std::vector<std::string> sources;
    for (const auto& v : m_selfUser->videos) sources.push_back(v.sourceId);

    // Changed-bits path: only bits set in changed are granted or revoked.
    if (changed != 0) {
        // The video bit is left out of the user-level grant; it is handled per source below.
        const uint32_t grant = changed & newPermission & ~kMtgPermissionVideo;
        const uint32_t revoke = changed & oldPermission;
        // Audio is skipped when it is in both grant and revoke, or in neither.
        if ((grant & kMtgPermissionAudio) == (revoke & kMtgPermissionAudio)) {
            MTG_WARN("else, audio permission not change");
        } else if (grant & kMtgPermissionAudio) {
            // An audio grant goes through _checkAudioPermission instead of setting the bit
            // directly.
            _checkAudioPermission(true, false, 0);
        } else {
            _eraseSelfAutoReqAudioPermission();
            modifyPermission(kMtgPermissionAudio, 0);
        }
        // Bits other than audio and video are applied directly.
        modifyPermission(revoke & ~kAudioAndVideo, grant & ~kAudioAndVideo);
        if (changed & kMtgPermissionVideo) {
            MTG_INFO("else, videoCanReqVideoPermissionCount = " << allowance);
            for (const auto& sourceId : sources) {
                // Each source is requested while the allowance lasts. Once the allowance reaches
                // 0, a source falls into the revoke branch if the old value had video.
                if ((newPermission & kMtgPermissionVideo) && allowance > 0) {
                    if (_checkVideoPermission(sourceId, true, false, false, 0) == 0) --allowance;
                } else if (oldPermission & kMtgPermissionVideo) {
                    if (MtgUserVideo* video = m_selfUser->getVideoInfoBySourceId(sourceId))
                        _eraseSelfAutoReqVideoPermission(video);
                    modifyVideoPermission(kMtgPermissionVideo, 0, sourceId);
                }
            }
        }
        return kMtgOk;
    }

    // Full-alignment path: the own bits are compared with the global value minus the video bit.
    const uint32_t global = newPermission & ~kMtgPermissionVideo;
    const uint32_t grant = global & ~own;
    // Because the global value has no video bit, any user-level video bit in own lands in revoke
    // and is removed at the next modifyPermission call.
    const uint32_t revoke = own & ~global;
    if ((grant & kMtgPermissionAudio) == (revoke & kMtgPermissionAudio)) {
        MTG_WARN("if, audio permission not change");
    } else if (grant & kMtgPermissionAudio) {
        // On a rejoin the audio grant is not requested.
        if (!m_bRejoin) _checkAudioPermission(true, false, 0);
    } else {
        modifyPermission(kMtgPermissionAudio, 0);
    }
    modifyPermission(revoke & ~kMtgPermissionAudio, grant & ~kAudioAndVideo);
    MTG_INFO("if, videoCanReqVideoPermissionCount = " << allowance);
    for (const auto& sourceId : sources) {
        const MtgUserVideo* video = m_selfUser->getVideoInfoBySourceId(sourceId);
        if (!video) continue;
        const uint32_t v = video->permission;
        // Per-source difference in the video bit; toGrant and toRevoke never share a bit.
        const uint32_t toGrant = (newPermission & kMtgPermissionVideo) & ~v;
        const uint32_t toRevoke = v & ~(newPermission & kMtgPermissionVideo);
        // They are equal only when both are 0, meaning the source already matches.
        if (toGrant == toRevoke) {
            MTG_WARN("if, video permission not change");
        } else if (allowance > 0 && toGrant) {
            if (!m_bRejoin && _checkVideoPermission(sourceId, true, false, false, 0) == 0) --allowance;
        } else if (toRevoke) {
            modifyVideoPermission(toRevoke, 0, sourceId);
        }
    }
    return kMtgOk;
}

// The own bits.

int MtgControlImpl::modifyPermission(uint32_t removeBits, uint32_t addBits) {
    MTG_INFO("modify permission,remove = " << removeBits << ", add = " << addBits);
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    const uint32_t old = self.permission;
    const uint32_t now = (old & ~removeBits) | addBits;
    // Removing audio clears the limiter flag even when the bits end up unchanged.
    if (removeBits & kMtgPermissionAudio) m_bAcquiringAudioLimiter = false;
    if (now == old) return kMtgErrAlreadyInPlace;
    self.permission = now;
    const uint32_t oldRequest = self.requestPermission;
    // Granted bits drop out of the pending requests, and the handler hears of any change.
    self.requestPermission &= ~now;
    if (self.requestPermission != oldRequest) {
        MTG_INFO("reqPermissionNew = " << self.requestPermission << ", reqPermissionOld = " << oldRequest
                                       << ", permission = " << now);
        if (m_ctrlHandler) m_ctrlHandler->onModifyReqPermission(self.uid, oldRequest, self.requestPermission);
    }
    const bool audioChanged = ((old ^ now) & kMtgPermissionAudio) != 0;
    // An audio toggle updates the broadcaster list. Gaining audio drops the automatic request;
    // losing it releases the count limiter and runs the automatic check again.
    if (audioChanged) {
        _makeupAudioPermission(&self);
        if (now & kMtgPermissionAudio) {
            _eraseSelfAutoReqAudioPermission();
        } else {
            _releaseAudioCountLimiter();
            _autoCheckAudioPermission(&self);
        }
    }
    // A failed roster publish returns its code after the local bits have already changed and
    // before the handler is told.
    int r = _publishMyRosterData();
    if (r != 0) return r;
    // The broadcast default comes from m_bGetPermissionButNotOpenAudio; on an audio change, the
    // first queued item of kind 0 overrides it.
    bool broadcast = !m_bGetPermissionButNotOpenAudio;
    if (audioChanged) {
        for (const auto& item : m_defaultBroadcastQueue) {
            if (item.kind == 0) {
                broadcast = item.open;
                break;
            }
        }
    }
    MTG_INFO("permissionNew=" << now << ", permissionOld=" << old << ", broadcast=" << broadcast);
    if (m_ctrlHandler) m_ctrlHandler->onModifyPermission(self.uid, old, now, broadcast);
    return kMtgOk;
}

int MtgControlImpl::modifyVideoPermission(uint32_t removeBits, uint32_t addBits, const std::string& sourceId) {
    if (!m_selfUser) return kMtgErrState;
    MtgUserVideo* video = m_selfUser->getVideoInfoBySourceId(sourceId);
    if (!video) return kMtgErrState;
    MTG_INFO("modify video permission,remove = " << removeBits << ", add = " << addBits);
    const uint32_t old = video->permission;
    const uint32_t now = (old & ~removeBits) | addBits;
    // Removing video drops the source from the acquiring list even when its bits end up unchanged.
    if (removeBits & kMtgPermissionVideo) {
        auto it = std::find(m_acquiringVideoSources.begin(), m_acquiringVideoSources.end(), sourceId);
        if (it != m_acquiringVideoSources.end()) {
            m_acquiringVideoSources.erase(it);
            MTG_INFO("giveup req video permission");
        }
    }
    if (now == old) return kMtgErrAlreadyInPlace;
    video->permission = now;
    const uint32_t oldRequest = video->requestPermission;
    video->requestPermission &= ~now;
    if (video->requestPermission != oldRequest) {
        MTG_INFO("video reqPermissionNew = " << video->requestPermission << ", reqPermissionOld = " << oldRequest);
        if (m_ctrlHandler)
            m_ctrlHandler->onModifyReqVideoPermission(m_selfUser->uid, sourceId.c_str(), oldRequest,
                                                      video->requestPermission);
    }
    // Same toggle handling as for audio, for this one source.
    if ((old ^ now) & kMtgPermissionVideo) {
        _makeupVideoPermission(video);
        if (now & kMtgPermissionVideo) {
            _eraseSelfAutoReqVideoPermission(video);
        } else {
            _releaseVideoCountLimiter(sourceId);
            _autoCheckVideoPermission(video);
        }
    }
    _publishMyRosterData();
    // Defaults to true; the first queued item of kind 1 for this source overrides it.
    bool broadcast = true;
    for (const auto& item : m_defaultBroadcastQueue) {
        if (item.kind == 1 && item.sourceId == sourceId) {
            broadcast = item.open;
            break;
        }
    }
    MTG_INFO("video permissionNew=" << now << ", permissionOld=" << old << ", sourceID=" << sourceId.c_str());
    if (m_ctrlHandler)
        m_ctrlHandler->onModifyVideoPermission(m_selfUser->uid, sourceId.c_str(), old, now, broadcast);
    return kMtgOk;
}

void MtgControlImpl::_makeupAudioPermission(MtgUser* user) {
    if (!user) return;
    // Keeps at most one entry per uid, present exactly when that user holds the audio bit; repeat
    // calls change nothing.
    auto it = std::find(m_audioBroadcasters.begin(), m_audioBroadcasters.end(), user->uid);
    if ((user->permission & kMtgPermissionAudio) && it == m_audioBroadcasters.end()) {
        m_audioBroadcasters.push_back(user->uid);
        MTG_INFO("add audio permision, uid = " << user->uid);
    } else if (!(user->permission & kMtgPermissionAudio) && it != m_audioBroadcasters.end()) {
        m_audioBroadcasters.erase(it);
        MTG_INFO("remove audio permision, uid = " << user->uid);
    }
}

void MtgControlImpl::_makeupVideoPermission(MtgUserVideo* video) {
    if (!video) return;
    // Entries are keyed by uid together with sourceId, so each source of a user is tracked on its
    // own.
    auto it = std::find_if(m_videoBroadcasters.begin(), m_videoBroadcasters.end(), [&](const MtgVideoBroadcaster& b) {
        return b.uid == video->uid && b.sourceId == video->sourceId;
    });
    if ((video->permission & kMtgPermissionVideo) && it == m_videoBroadcasters.end())
        m_videoBroadcasters.push_back({video->uid, video->sourceId});
    else if (!(video->permission & kMtgPermissionVideo) && it != m_videoBroadcasters.end())
        m_videoBroadcasters.erase(it);
}

void MtgControlImpl::onRemotePermissionChanged(MtgUser* user, uint32_t newPermission) {
    if (!user) return;
    const uint32_t old = user->permission;
    MTG_INFO("uid = " << user->uid << ",dn = " << user->displayName.c_str() << ",permissionOld = " << old
                      << ", permissionNew = " << newPermission);
    user->permission = newPermission;
    // Only an audio toggle touches the broadcaster list; the handler is always told, with
    // broadcast true.
    if ((old ^ newPermission) & kMtgPermissionAudio) {
        _makeupAudioPermission(user);
        _autoCheckAudioPermission(user);
    }
    if (m_ctrlHandler) m_ctrlHandler->onModifyPermission(user->uid, old, newPermission, true);
}

// The caller has already written video->permission; only the old value is passed in. The handler
// is called before the broadcaster list is updated.
void MtgControlImpl::onRemoteVideoPermissionChanged(MtgUserVideo* video, uint32_t oldPermission) {
    if (!video) return;
    MTG_INFO("Video,uid = " << video->uid << ",sourceID = " << video->sourceId.c_str()
                            << ",permissionNew = " << video->permission << ",permissionOld = " << oldPermission);
    if (m_ctrlHandler)
        m_ctrlHandler->onModifyVideoPermission(video->uid, video->sourceId.c_str(), oldPermission, video->permission,
                                               true);
    _makeupVideoPermission(video);
    _autoCheckVideoPermission(video);
}

int MtgControlImpl::_publishMyRosterData() { return _sendMyRosterData(); }

// Global operations of the interface.

int32_t MtgControlImpl::addGlobalPermission(uint32_t permission, bool onlyCurrent) {
    // The add and remove wrappers pass the bits as the add or the remove argument of the same
    // modifier.
    return _onEngineThread([=, this] { return Code(modifyGlobalPermission(0, permission, onlyCurrent)); });
}
int32_t MtgControlImpl::removeGlobalPermission(uint32_t permission, bool onlyCurrent) {
    return _onEngineThread([=, this] { return Code(modifyGlobalPermission(permission, 0, onlyCurrent)); });
}
int32_t MtgControlImpl::addGlobalPresenterPermission(uint32_t permission) {
    return _onEngineThread([=, this] { return Code(modifyGlobalPresenterPermission(0, permission)); });
}
int32_t MtgControlImpl::removeGlobalPresenterPermission(uint32_t permission) {
    return _onEngineThread([=, this] { return Code(modifyGlobalPresenterPermission(permission, 0)); });
}

// One participant's bits.

int32_t MtgControlImpl::addPermission(uint32_t uid, uint32_t permission) {
    return _onEngineThread([=, this]() -> int32_t {
        if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
        // For the own user, audio goes through the check and the rest is set directly. Other users
        // receive peer message 11.
        if (m_selfUser && uid == m_selfUser->uid) {
            if (permission & kMtgPermissionAudio) _checkAudioPermission(false, false, 0);
            return Code(modifyPermission(0, permission & ~kMtgPermissionAudio));
        }
        MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
        if (!user) return kMtgErrInvalidArg;
        // Only the bits the participant lacks are asked for; nothing to grant is 10002.
        const uint32_t missing = permission & ~user->permission;
        if (missing == 0) return kMtgErrAlreadyInPlace;
        return Code(_sendPeerMessage(uid, nlohmann::json{{"msgId", 11}, {"p", missing}}.dump()));
    });
}

int32_t MtgControlImpl::removePermission(uint32_t uid, uint32_t permission) {
    return _onEngineThread([=, this]() -> int32_t {
        if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
        // Others must hold at least one of the bits; message 12 carries all the requested bits,
        // not just the overlap.
        if (m_selfUser && uid == m_selfUser->uid) return Code(modifyPermission(permission, 0));
        MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
        if (!user) return kMtgErrInvalidArg;
        if ((user->permission & permission) == 0) return kMtgErrAlreadyInPlace;
        return Code(_sendPeerMessage(uid, nlohmann::json{{"msgId", 12}, {"p", permission}}.dump()));
    });
}

int32_t MtgControlImpl::addVideoPermission(uint32_t uid, const char* sourceId, bool requestFirstly) {
    return _onEngineThread([=, this]() -> int32_t {
        if (!sourceId) return kMtgErrInvalidArg;
        if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
        const std::string source(sourceId);
        // The own source goes through the check; another user's source must exist and lack the
        // video bit before message 13 is sent, carrying the request-first flag and the source id.
        if (m_selfUser && uid == m_selfUser->uid)
            return Code(_checkVideoPermission(source, false, false, requestFirstly, 0));
        MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
        const MtgUserVideo* video = user ? user->getVideoInfoBySourceId(source) : nullptr;
        if (!video) return kMtgErrInvalidArg;
        if (video->permission & kMtgPermissionVideo) return kMtgErrAlreadyInPlace;
        return Code(_sendPeerMessage(
            uid, nlohmann::json{{"msgId", 13}, {"p", 2}, {"rpf", requestFirstly}, {"vId", source}}.dump()));
    });
}

int32_t MtgControlImpl::removeVideoPermission(uint32_t uid, const char* sourceId) {
    return _onEngineThread([=, this]() -> int32_t {
        if (!sourceId) return kMtgErrInvalidArg;
        if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
        const std::string source(sourceId);
        // The own source is revoked directly; another user's source must hold the video bit before
        // message 14 is sent.
        if (m_selfUser && uid == m_selfUser->uid) return Code(modifyVideoPermission(kMtgPermissionVideo, 0, source));
        MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
        const MtgUserVideo* video = user ? user->getVideoInfoBySourceId(source) : nullptr;
        if (!video) return kMtgErrInvalidArg;
        if (!(video->permission & kMtgPermissionVideo)) return kMtgErrAlreadyInPlace;
        return Code(_sendPeerMessage(uid, nlohmann::json{{"msgId", 14}, {"p", 2}, {"vId", source}}.dump()));
    });
}

int MtgControlImpl::onRecvAddPermission(uint32_t bits) {
    // Mirrors addPermission's own-user branch on the receiving side: audio is asked for, the other
    // bits are set.
    if (bits & kMtgPermissionAudio) _checkAudioPermission(false, false, 0);
    return modifyPermission(0, bits & ~kMtgPermissionAudio);
}
int MtgControlImpl::onRecvRemovePermission(uint32_t bits) { return modifyPermission(bits, 0); }
int MtgControlImpl::onRecvAddVideoPermission(const std::string& sourceId, bool requestFirstly) {
    return _checkVideoPermission(sourceId, false, false, requestFirstly, 0);
}
int MtgControlImpl::onRecvRemoveVideoPermission(const std::string& sourceId) {
    return modifyVideoPermission(kMtgPermissionVideo, 0, sourceId);
}

// The annotation and sharing switches.

int MtgControlImpl::_setSwitch(bool annotation, MtgDataType dataType, bool allowed) {
    // Only the host, the presenter or an assistant may flip a switch, and only for whiteboard or
    // screen share.
    if (!isSelfHost() && !isSelfPresenter() && !_selfIsAssistant()) return kMtgErrNoRight;
    if (dataType != kMtgDataWhiteboard && dataType != kMtgDataScreenShare) return kMtgErrInvalidArg;
    const bool wb = dataType == kMtgDataWhiteboard;
    const bool current = annotation ? (wb ? m_bAntWBPermission : m_bAntSSPermission)
                                    : (wb ? m_bShareWBPermission : m_bShareSSPermission);
    // No record is written when the switch already has the wanted value.
    if (current == allowed) return kMtgErrAlreadyInPlace;
    const char* path = annotation ? (wb ? kServerPathAntPermissionWB : kServerPathAntPermissionSS)
                                  : (wb ? kServerPathShareWBPermission : kServerPathShareSSPermission);
    CMtgPduMtgPermission record;
    record.allowed = allowed;
    record.dataType = dataType;
    // The local flags are not touched here; they change only in ApplySwitch when a switch record
    // is received.
    int r = _writeRecord(record, path, OXEM_ATTRIB_SERVER_DECIDES, false);
    if (r != 0) {
        MTG_ERROR_UP((annotation ? "modify ant permission fail,ret=" : "modify share permission fail,ret=")
                     << r << ",type=" << static_cast<int32_t>(dataType));
        return kMtgErrEncode;
    }
    return kMtgOk;
}

int32_t MtgControlImpl::setAnnotationPermission(MtgDataType dataType, bool allowed) {
    return _onEngineThread([=, this] { return Code(_setSwitch(true, dataType, allowed)); });
}
int32_t MtgControlImpl::setShareDataPermission(MtgDataType dataType, bool allowed) {
    return _onEngineThread([=, this] { return Code(_setSwitch(false, dataType, allowed)); });
}

int32_t MtgControlImpl::createSharePermission(MtgDataType dataType, bool allowed, const char* path) {
    // Unlike _setSwitch, there is no role check, the caller picks the path, and the write is
    // create-only.
    return _onEngineThread([=, this]() -> int32_t {
        if (!path) return kMtgErrInvalidArg;
        CMtgPduMtgPermission record;
        record.allowed = allowed;
        record.dataType = dataType;
        int r = _writeRecord(record, path, OXEM_ATTRIB_SERVER_DECIDES, true);
        if (r != 0) {
            MTG_ERROR_UP("modify sharePermission fail, path = " << path << ",ret=" << r);
            return kMtgErrEncode;
        }
        return kMtgOk;
    });
}

namespace {
// Applies a received switch record to the switch pair: false when nothing changes.
bool ApplySwitch(uint8_t action, MtgDataType dataType, bool allowed, bool& wb, bool& ss, const char* what) {
    // Types other than whiteboard and screen share are logged and ignored.
    if (dataType != kMtgDataWhiteboard && dataType != kMtgDataScreenShare) {
        MTG_WARN("mtg " << what << " permissoin, unkonw type=" << static_cast<int32_t>(dataType));
        return false;
    }
    bool& target = dataType == kMtgDataWhiteboard ? wb : ss;
    // An update with the same value is ignored; a create is always applied and reported, even when
    // equal.
    if (action == OXEM_ACTION_UPDATE && target == allowed) {
        MTG_INFO("mtg " << what << " permissoin not change,type=" << static_cast<int32_t>(dataType));
        return false;
    }
    target = allowed;
    MTG_INFO("meeting " << what << " permissoin=" << allowed << ",type=" << static_cast<int32_t>(dataType));
    return true;
}
}  // namespace

void MtgControlImpl::onRemoteModifyMeetingAntPermission(uint8_t action, MtgDataType dataType, bool allowed,
                                                        uint64_t writer) {
    // Accepted from the host, the presenter, an assistant, or as a create while no host is
    // present.
    if (!_writerMay("annotation switch record", action, writer,
                    kWriterHost | kWriterPresenter | kWriterAssistant | kWriterCreateWithoutHost))
        return;
    if (!ApplySwitch(action, dataType, allowed, m_bAntWBPermission, m_bAntSSPermission, "ant")) return;
    if (m_ctrlHandler) m_ctrlHandler->onModifyMeetingAntPermission(dataType, allowed);
}

void MtgControlImpl::onRemoteModifyMeetingShareDataPermission(uint8_t action, MtgDataType dataType, bool allowed,
                                                              uint64_t writer) {
    if (!_writerMay("share switch record", action, writer,
                    kWriterHost | kWriterPresenter | kWriterAssistant | kWriterCreateWithoutHost))
        return;
    if (!ApplySwitch(action, dataType, allowed, m_bShareWBPermission, m_bShareSSPermission, "share")) return;
    if (m_ctrlHandler) m_ctrlHandler->onModifyMeetingShareDataPermission(dataType, allowed);
}

}  // namespace mtg
