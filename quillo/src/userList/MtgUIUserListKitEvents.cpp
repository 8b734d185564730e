// The participant list kit: permissions, requests, raised hands, device states, source names and the
// host's sorted list.
#include <algorithm>
#include <unordered_map>

#include "MtgControlKit.h"
#include "MtgEngineMgr.h"
#include "MtgUIUserListKitImpl.h"

// Returns the first non-null source with that ID, or nullptr.
MtgUIUserVideoPtr MtgUIUserListKitImpl::findVideo(const MtgUIUser& user, const QString& sourceID) {
    for (const auto& v : user.vctVideoInfo) {
        if (v && v->sourceID == sourceID) return v;
    }
    return nullptr;
}

// Status 3 sets both the device and audio-on bits, 1 sets the device bit and clears audio-on, and
// 0 clears both; other values change nothing.
void MtgUIUserListKitImpl::applyDeviceStatus(MtgUIUser& user, qint64 status) {
    constexpr qint64 has = qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice);
    constexpr qint64 on = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
    switch (status) {
        case 3: user.status |= has | on; break;
        case 1: user.status = (user.status | has) & ~on; break;
        case 0: user.status &= ~(has | on); break;
        default: break;
    }
}

// Only 3 and 1 change bits; on 0 the callers remove the source entry instead.
void MtgUIUserListKitImpl::applyVideoStatus(MtgUIUserVideo& video, qint64 status) {
    constexpr qint64 has = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusHasVideoDevice);
    constexpr qint64 on = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable);
    if (status == 3) video.status |= has | on;
    else if (status == 1) video.status = (video.status | has) & ~on;
}

// ---------------------------------------------------------------- permissions

void MtgUIUserListKitImpl::onModifyPermission(qint64 uid, qint64 oldPermission, qint64 newPermission) {
    // The row's permission is replaced by the event's new value, and the own audio request window
    // and the popover are refreshed.
    int index = 0;
    if (auto row = findRow(uid, &index)) {
        row->permission = quint64(newPermission);
        refreshRow(uid, index, Pending::nothing);
        if (module_) {
            module_->updateSelfReqAudio();
            module_->updatePopover();
        }
    }

    // The audio holders, for the hand-over of the host's audio limit: a uid is listed once, from the event
    // that gives it audio on.
    auto& holders = shared_->lastAudioUidList;
    // Read from the event's old and new values, not from the row, so this part runs even for a uid
    // with no row.
    const bool hadAudio = quint64(oldPermission) & kMtgUIPermissionAudio;
    const bool hasAudio = quint64(newPermission) & kMtgUIPermissionAudio;
    if (hasAudio) {
        // A new holder clears any waiting uid; holders [7] and uid 9 gaining audio give [7, 9] and
        // lastNeedAudioUid −1.
        if (std::find(holders.begin(), holders.end(), uid) == holders.end()) {
            holders.push_back(uid);
            shared_->lastNeedAudioUid = -1;
        }
    } else if (hadAudio) {
        if (auto it = std::find(holders.begin(), holders.end(), uid); it != holders.end()) holders.erase(it);
        const qint64 waiting = shared_->lastNeedAudioUid;
        // Nothing waits: done after removing the holder.
        if (waiting == -1) return;
        // The waiting uid gets audio only when the local user is host, but the wait is cleared
        // either way.
        if (_mtgControlKit && _mtgControlKit->isHost(_selfUser->uid)) {
            _mtgControlKit->addPermission(waiting, kMtgUIPermissionAudio);
        }
        shared_->lastNeedAudioUid = -1;
    }
}

void MtgUIUserListKitImpl::onModifyGlobalPermission(qint64 permission) {
    shared_->globalPermission = quint64(permission);
    // The value is always stored, but only the first participant-bar row is reloaded, and only
    // while the list is open.
    if (!_isOpenUserList || !module_) return;
    const auto& arr = shared_->userListArr;
    for (size_t i = 0; i < arr.size(); ++i) {
        if (arr[i]->isParticipantBar) {
            module_->reloadRow(int(i));
            break;
        }
    }
}

void MtgUIUserListKitImpl::onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 newPermission) {
    int index = 0;
    auto row = findRow(uid, &index);
    // An unknown uid is ignored entirely, including the own video timers.
    if (!row) return;
    // A grant answers the own video request of that source: its time-out has nothing left to give up.
    if (row == _selfUser && (quint64(newPermission) & kMtgUIPermissionVideo)) _reqVideoTimers.erase(sourceID);
    // An unknown source stores nothing and skips the row refresh, but the own video request window
    // and popover still update.
    if (auto video = findVideo(*row, sourceID)) {
        video->permission = quint64(newPermission);
        refreshRow(uid, index, Pending::nothing);
    }
    if (module_) {
        module_->updateSelfReqVideo();
        module_->updatePopover();
    }
}

// ---------------------------------------------------------------- requests and hands

void MtgUIUserListKitImpl::onModifyReqPermission(qint64 uid, qint64 newReqPermission) {
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    // The own request timer starts from the new bits before the row's bits change.
    if (row == _selfUser) startReqTimer(quint64(newReqPermission));
    row->reqPermission = quint64(newReqPermission);
    // Request changes refresh with Pending::reloadAll, while permission changes use
    // Pending::nothing.
    refreshRow(uid, index, Pending::reloadAll);
    if (module_) {
        module_->updateUserReqSet();
        module_->updateSelfReqAudio();
    }
}

void MtgUIUserListKitImpl::onModifyReqVideoPermission(qint64 uid, const QString& sourceID,
                                                      qint64 newReqPermission) {
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    if (row == _selfUser) startReqVideoTimer(sourceID, quint64(newReqPermission));
    // With an unknown source the bits are dropped, but the row is still refreshed.
    if (auto video = findVideo(*row, sourceID)) video->reqPermission = quint64(newReqPermission);
    refreshRow(uid, index, Pending::reloadAll);
    if (module_) {
        module_->updateUserReqSet();
        module_->updateSelfReqVideo();
    }
}

void MtgUIUserListKitImpl::onHandsUp(qint64 uid, qint64 status, qint64 timestamp) {
    const bool raised = status != 0;
    const qint64 storeSelf = MtgEngineMgr::shared()._selfUid;
    // Compared with the engine's stored self uid before any row lookup, so lowering the own hand
    // stops the timer even without a row; uid 0 never matches.
    if (!raised && uid != 0 && uid == storeSelf) _handUpTimer.stop();
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    // The hand timer restarts only when the own row is in the list.
    if (row == _selfUser && raised) startHandUpTimer();
    row->isHandUp = raised;
    row->handUpTimestamp = quint64(timestamp);
    refreshRow(uid, index, Pending::reloadAll);
}

// ---------------------------------------------------------------- devices

void MtgUIUserListKitImpl::onLocalAudioStatus(qint64 status) {
    // Applied to _selfUser whether or not it is in the list; the row reloads only with a non-zero
    // self uid and a found row.
    applyDeviceStatus(*_selfUser, status);
    int index = 0;
    if (_selfUser->uid != 0 && findRow(_selfUser->uid, &index)) reloadOnly(index, true);
    if (module_) {
        module_->updateSelfReqWindow();
        module_->updateSelfReqAudio();
        module_->updatePopover();
    }
}

void MtgUIUserListKitImpl::onRemoteAudioStatus(qint64 uid, qint64 status) {
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    applyDeviceStatus(*row, status);
    reloadOnly(index, false);
    if (module_) module_->updatePopover();
}

void MtgUIUserListKitImpl::onLocalVideoStatus(const QString& sourceID, qint64 status) {
    auto video = findVideo(*_selfUser, sourceID);
    bool reload = true;
    // A non-zero status creates the source entry the first time it is seen; 0 removes it.
    if (status != 0) {
        if (!video) {
            video = std::make_shared<MtgUIUserVideo>();
            video->sourceID = sourceID;
            video->uid = _selfUser->uid;
            _selfUser->vctVideoInfo.push_back(video);
        }
        applyVideoStatus(*video, status);
    } else {
        auto& list = _selfUser->vctVideoInfo;
        // The entry came from this list through findVideo, so find locates it.
        if (video) list.erase(std::find(list.begin(), list.end(), video));
        else reload = false;
    }
    int index = 0;
    if (reload && _selfUser->uid != 0 && findRow(_selfUser->uid, &index)) reloadOnly(index, true);
    if (module_) {
        module_->updateSelfReqWindow();
        module_->updateSelfReqVideo();
        module_->updatePopover();
    }
}

void MtgUIUserListKitImpl::onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) {
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    auto video = findVideo(*row, sourceID);
    // Same as the local case, but the row is always reloaded.
    if (status != 0) {
        if (!video) {
            video = std::make_shared<MtgUIUserVideo>();
            video->sourceID = sourceID;
            video->uid = row->uid;
            row->vctVideoInfo.push_back(video);
        }
        applyVideoStatus(*video, status);
    } else if (video) {
        auto& list = row->vctVideoInfo;
        list.erase(std::find(list.begin(), list.end(), video));
    }
    reloadOnly(index, false);
    if (module_) {
        module_->updatePopover();
        // The request panel is refreshed so its video rows follow the source count.
        module_->updateUserReqSet();
    }
}

void MtgUIUserListKitImpl::onAppEnterBackground(qint64 uid, qint64 status) {
    // Only the flag is set; no row reload or module update follows.
    if (auto row = findRow(uid)) row->isEnterBackgroud = status != 0;
}

void MtgUIUserListKitImpl::onModifyVideoSourceName(qint64 uid, const QString& sourceID,
                                                   const QString& newSourceName) {
    auto row = findRow(uid);
    if (!row) return;
    // A new source name reloads no row; only the request panel and popover are refreshed.
    if (auto video = findVideo(*row, sourceID)) video->sourceName = newSourceName;
    if (module_) {
        module_->updateUserReqSet();
        module_->updatePopover();
    }
}

void MtgUIUserListKitImpl::onLocalModifyVideoSourceName(const QString& sourceID, const QString& newSourceName) {
    if (auto video = findVideo(*_selfUser, sourceID)) video->sourceName = newSourceName;
    if (module_) {
        module_->updateUserReqSet();
        module_->updatePopover();
    }
}

// ---------------------------------------------------------------- the host's order

void MtgUIUserListKitImpl::onQuerySortedUserList(const QString& json) {
    auto& entries = shared_->userListSortArr;
    // The stored list is replaced by the parsed document; any entry at all turns on _isSortForVIP.
    entries = SortedUserList::read(json);
    _isSortForVIP = !entries.empty();
    // Weight N - i of the first entry naming the uid.
    std::unordered_map<qint64, qint64> weights;
    const qint64 n = qint64(entries.size());
    // Walking backwards lets the first occurrence win: [A, B, A] gives A 1, then B 2, then A 3.
    // Entries without a uid are skipped but still count in N.
    for (qint64 i = n - 1; i >= 0; --i) {
        if (const auto& uid = entries[size_t(i)].uid) weights[*uid] = n - i;
    }
    for (const auto& row : rows()) {
        auto it = weights.find(row->uid);
        // Rows not named in the document get weight 0.
        row->weight = it == weights.end() ? 0 : it->second;
    }
    p_sortUserList();
    if (_isOpenUserList && module_) module_->reloadData();
    // The sort window reloads even while the list is closed.
    if (module_) module_->reloadSortWindow();
}
