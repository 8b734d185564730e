/*
 * Dispatches one tile-menu choice. It first rechecks the local role, then reads the tile
 * participant's audio and video state once and makes only the calls that would change that state.
 * Engine and control requests go through the injected `MtgVideoMenuActionCalls`. Pausing and
 * resuming a received stream also flips the tile's `isPause` and drives the optional controller's
 * subscription and canvas steps in matching reverse order.
 */
#include "video/MtgVideoMenuActions.h"

#include "MtgLogClasses.h"

#include "video/MtgVideoTileMenu.h"

namespace {

// A zero uid is never the local participant, even when the local uid is also zero.
bool isLocal(const VideoItem& item, qint64 selfUid) { return item.uid() != 0 && item.uid() == selfUid; }

// The tile's video entry must exist, hold video permission and report video enabled.
bool entryStreams(const VideoItem& item) {
    auto v = mtgVideoTileVideoEntry(item);
    return v && (v->permission & kMtgUIPermissionVideo) &&
           (v->status & qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable));
}

}  // namespace

// Choices on the local participant's own tile never need a role. Of the rest, only the listed ids
// do, so pausing, resuming and remoteSetAV are open to anyone.
bool mtgVideoMenuActionNeedsRole(MtgUIVideoMenuItemId id, const VideoItem& item, qint64 selfUid) {
    if (isLocal(item, selfUid)) return false;
    switch (id) {
    case MtgUIVideoMenuItemId::openVideo:
    case MtgUIVideoMenuItemId::mute:
    case MtgUIVideoMenuItemId::unmute:
    case MtgUIVideoMenuItemId::closeVideoPermission:
    case MtgUIVideoMenuItemId::closeAudioPermission:
    case MtgUIVideoMenuItemId::closeAVPermission:
    case MtgUIVideoMenuItemId::openAudioPermission:
    case MtgUIVideoMenuItemId::modifyDisplayName:
    case MtgUIVideoMenuItemId::kickOut:
    case MtgUIVideoMenuItemId::setHost:
        return true;
    default:
        return false;
    }
}

bool onVideoItemRightClicked(MtgUIVideoMenuItemId id, const VideoItemPtr& itemPtr, const MtgVideoMenuRole& role,
                             MtgVideoMenuActionCalls& calls, MtgVideoMenuActionController* controller) {
    // A null tile returns false, the same result as a refusal.
    if (!itemPtr) return false;
    VideoItem& item = *itemPtr;
    if (mtgVideoMenuActionNeedsRole(id, item, role.selfUid) && !role.selfHostOrAssist) {
        MtgLogLocal::info(QStringLiteral("[app],quillo/src/video/MtgVideoMenuActions.cpp,onVideoItemRightClicked,"
                                         "action %1 on uid %2 refused: not host or assistant")
                              .arg(qint64(id))
                              .arg(item.uid()));
        return false;
    }
    const qint64 uid = item.uid();
    const MtgUIUserPtr& user = item.userInfo;
    const bool local = isLocal(item, role.selfUid);
    const bool audioOn = user && (user->status & qint64(MtgUIUserStatus::meetingUserStatusAudioEnable));
    const auto entry = mtgVideoTileVideoEntry(item);
    const bool videoOn = entry && (entry->status & qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable));
    const bool entryVideoPermission = entry && (entry->permission & kMtgUIPermissionVideo);
    const bool audioPermission = user && (user->permission & kMtgUIPermissionAudio);

    switch (id) {
    case MtgUIVideoMenuItemId::openVideo:
        // Asks for remote video only while it is off, with the tile's source and current profile.
        if (!videoOn) calls.openRemoteVideo(uid, item.sourceID, item.videoProfile);
        break;
    case MtgUIVideoMenuItemId::mute:
        if (audioOn) {
            // The local tile uses the local audio calls; remote audio calls always pass force =
            // false.
            if (local) calls.closeAudio();
            else calls.closeRemoteAudio(uid, false);
        }
        break;
    case MtgUIVideoMenuItemId::unmute:
        // Unmute needs a participant record; mute already needs one, because `audioOn` is false
        // without it.
        if (user && !audioOn) {
            if (local) calls.openAudio();
            else calls.openRemoteAudio(uid, false);
        }
        break;
    case MtgUIVideoMenuItemId::pauseVideoSend:
        // Closes local video with reason 0 without checking whose tile it is.
        calls.closeLocalVideo(itemPtr, 0);
        break;
    case MtgUIVideoMenuItemId::pauseVideoRecv:
        // A shared screen (dataType 1) only toggles `isPause` and notifies. A camera tile is
        // paused only while it streams: its stream is unsubscribed before the canvas is removed.
        if (item.dataType == 1) {
            item.isPause = true;
            if (controller) controller->p_notifyUnsubscribeAS(itemPtr);
        } else if (entryStreams(item)) {
            item.isPause = true;
            if (controller) {
                // `isPause` is set even when there is no controller to act on it.
                controller->p_unsubscribeStream(itemPtr);
                controller->removeRemoteVideoCanvas(itemPtr);
            }
        }
        break;
    case MtgUIVideoMenuItemId::startVideoSend:
        calls.openLocalVideo(itemPtr);
        break;
    case MtgUIVideoMenuItemId::startVideoRecv:
        // Resuming mirrors the pause: the canvas is added before the stream is subscribed.
        if (item.dataType == 1) {
            item.isPause = false;
            if (controller) controller->p_notifySubscribeAS(itemPtr);
        } else if (entryStreams(item)) {
            item.isPause = false;
            if (controller) {
                controller->addRemoteVideoCanvas(itemPtr);
                controller->p_subscribeStream(itemPtr);
            }
        }
        break;
    case MtgUIVideoMenuItemId::closeVideoPermission:
        if (entryVideoPermission) calls.removeVideoPermission(uid, item.sourceID);
        break;
    case MtgUIVideoMenuItemId::closeAudioPermission:
        if (audioPermission) calls.removePermission(uid, kMtgUIPermissionAudio);
        break;
    case MtgUIVideoMenuItemId::closeAVPermission:
        if (audioPermission) calls.removePermission(uid, kMtgUIPermissionAudio);
        if (entryVideoPermission) calls.removeVideoPermission(uid, item.sourceID);
        break;
    case MtgUIVideoMenuItemId::openAudioPermission:
        // Audio permission is granted only to a participant who reports an audio device and lacks
        // it.
        if (user && (user->status & qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice)) && !audioPermission)
            calls.addPermission(uid, kMtgUIPermissionAudio);
        break;
    case MtgUIVideoMenuItemId::modifyDisplayName:
        calls.post(QStringLiteral("modifyDisplayName"), user);
        break;
    case MtgUIVideoMenuItemId::remoteSetAV:
        calls.post(QStringLiteral("remoteSetAV"), user);
        break;
    case MtgUIVideoMenuItemId::kickOut:
        calls.post(QStringLiteral("kickout"), user);
        break;
    case MtgUIVideoMenuItemId::setHost:
        // The same uid becomes both host and presenter, in that order.
        calls.setHost(uid);
        calls.setPresenter(uid);
        break;
    // These choices are accepted and return true, but nothing is done here.
    case MtgUIVideoMenuItemId::allMute:
    case MtgUIVideoMenuItemId::hideDisplayName:
    case MtgUIVideoMenuItemId::showDisplayName:
    case MtgUIVideoMenuItemId::exchangeUsers:
        break;
    }
    // True even when no call was needed because the state already matched.
    return true;
}
