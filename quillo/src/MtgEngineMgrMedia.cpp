// The state store's local audio and video: opening, closing and reopening the local cameras, the
// microphone and remote-audio rules, the server recording and the camera previews.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgEngineMgrPrivate.h"
#include "MtgUserDefaultUtils.h"

namespace {

// Status bits of a video source: poor network, and enabled.
constexpr qint64 kPoorNetWork = qint64(MtgUIUserVideoStatus::meetingVideoStatusPoorNetWork);
constexpr qint64 kVideoEnable = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable);
// Every bit but the poor-network one: device and enabled read as set until the engine reports.
constexpr qint64 kOpeningStatus = -2;
// The meeting configuration switch of the server recording.
const char kMtgConfigHasServerRecord[] = "serverRecord";

}  // namespace

// A tile that is already subscribed is left alone. The source is marked as opening and the canvas
// is added before the camera is looked up, so a source with no device or no stored profile keeps
// its canvas while the tile stays unsubscribed.
void MtgEngineMgr::openLocalVideo(const VideoItemPtr& item) {
    if (!item || item->isSubscribe) return;
    if (!item->view) {
        // Without the tile's view there is no canvas to draw into.
        mtgstore::logLocal("warning", QStringLiteral("[app],openLocalVideo(item:),no view,sourceID=") + item->sourceID);
        return;
    }
    const MtgUIUserVideoPtr record = _selfSource(item->sourceID);
    if (record) record->status = kOpeningStatus;
    MtgEngineKit* kit = MtgEngineKit::shareInstance();
    kit->addOrUpdateVideoCanvas(item->view->videoView(), _selfUid, item->renderMode,
                                localizedString(QStringLiteral("video_normal_canva_local_color")), item->sourceID);
    QString deviceId;
    // The kit fills deviceId for the record's source id; without a record, an empty source id is
    // passed.
    if (auto devices = videoDeviceKit()) devices->device(&deviceId, record ? record->sourceID : QString());
    if (deviceId.isEmpty()) return;
    const auto profile = MtgUserDefaultUtils::shared().videoProfile(deviceId);
    if (!profile) return;
    // The profile is stored on the tile before the camera opens; both flags are set only once
    // openVideo has been called.
    item->videoProfile = *profile;
    kit->openVideo(*profile, item->sourceID);
    item->isAddCanvas = true;
    item->isSubscribe = true;
}

void MtgEngineMgr::closeLocalVideo(const VideoItemPtr& item, MtgOperateVideoCause reason) {
    if (!item) return;
    if (!item->isSubscribe) {
        isNeedRecoverLocalVideoOpenStatus = false;
        mtgstore::logServer("error", QStringLiteral("[app]close video,but app in background, status=") +
                                         (isNeedRecoverLocalVideoOpenStatus ? QStringLiteral("true")
                                                                            : QStringLiteral("false")));
        return;
    }
    // For cause 1 (poor network), the own source is marked with the poor-network bit; if that
    // record is missing, nothing is closed.
    if (reason == 1) {
        const MtgUIUserVideoPtr record = _selfSource(item->sourceID);
        if (!record) return;
        record->status |= kPoorNetWork;
    }
    MtgEngineKit* kit = MtgEngineKit::shareInstance();
    kit->closeVideoWithReason(reason, item->sourceID);
    // The canvas is removed only when the tile's view already holds one.
    if (item->view) {
        if (QWidget* canvas = item->view->existingVideoView()) kit->removeVideoCanvas(canvas);
        item->view->stopLoadingAnimation();
    }
    item->isAddCanvas = false;
    item->isSubscribe = false;
}

void MtgEngineMgr::_openIfPermitted(const VideoItemPtr& item) {
    // Only the first of the tile user's sources with the tile's source id is checked. It opens
    // only when that source has video permission and is not yet enabled.
    if (!item || !item->userInfo) return;
    for (const auto& video : item->userInfo->vctVideoInfo) {
        if (!video || video->sourceID != item->sourceID) continue;
        if ((video->permission & kMtgUIPermissionVideo) && !(video->status & kVideoEnable)) openLocalVideo(item);
        return;
    }
}

void MtgEngineMgr::recoverLocalVideo() {
    // The tiles as they are now: an opening never changes the list.
    const VideoItemList items = *_localVideoItemArr;
    for (const auto& item : items) _openIfPermitted(item);
}

void MtgEngineMgr::recoverLocalVideo(const QString& sourceID) {
    for (const auto& item : *_localVideoItemArr) {
        if (item && item->sourceID == sourceID) {
            // keep holds an extra reference, so the tile stays alive while it is being opened.
            const VideoItemPtr keep = item;
            _openIfPermitted(keep);
            return;
        }
    }
}

void MtgEngineMgr::_localVideoRecoveryRule(quint64 oldPermission, quint64 newPermission) {
    // Only an ordinary participant is recovered (not host, presenter or assistant), and only when
    // the video permission bit actually flipped, at least one own source is permitted, and none is
    // enabled yet.
    if (_selfIsHost() || _selfIsPresenter()) return;
    if (_isAssist()) return;
    if (oldPermission == newPermission) return;
    const auto& sources = _selfUser->vctVideoInfo;
    if (std::none_of(sources.begin(), sources.end(),
                     [](const MtgUIUserVideoPtr& v) { return v && (v->permission & kMtgUIPermissionVideo); }))
        return;
    if (std::any_of(sources.begin(), sources.end(),
                    [](const MtgUIUserVideoPtr& v) { return v && (v->status & kVideoEnable); }))
        return;
    if ((oldPermission ^ newPermission) & kMtgUIPermissionVideo) recoverLocalVideo();
}

void MtgEngineMgr::_localAudioRule(qint64 uid, quint64 oldPermission, quint64 newPermission, bool broadcast) {
    // Only the local user's audio bit counts. Losing it always closes the microphone; gaining it
    // opens the microphone only for a broadcast change, so old 0 and new audio with broadcast
    // false opens nothing.
    if (uid != _selfUid) return;
    if (!((oldPermission ^ newPermission) & kMtgUIPermissionAudio)) return;
    if (!(newPermission & kMtgUIPermissionAudio)) MtgEngineKit::shareInstance()->closeAudio();
    else if (broadcast) MtgEngineKit::shareInstance()->openAudio();
}

void MtgEngineMgr::_remoteAudioRule(qint64 uid, MtgDeviceStatus status) {
    // A participant of user type 3 leaves remote audio alone until the live state is 2; otherwise
    // status 3 subscribes the uid and any other status unsubscribes it.
    if (_selfUser->userType == 3 && MtgLiveMgr::shared()._liveStatus != 2) return;
    if (status == 3) MtgEngineKit::shareInstance()->subscribeAudio(uid);
    else MtgEngineKit::shareInstance()->unsubscribeAudio(uid);
}

void MtgEngineMgr::startServerRecordIfEnabled() {
    // Starts only when the control kit's "serverRecord" parameter is true (false without a kit).
    // The profile is {"profile":{"format":"mp4","video":{...}}} in this key order, indented by
    // two, with width and height from the token; without a token, video is an empty object. The
    // layout type is 0.
    if (!_controlFindParamBool(QString::fromLatin1(kMtgConfigHasServerRecord), false)) return;
    nlohmann::ordered_json video = nlohmann::ordered_json::object();
    if (_mtgToken) {
        video["width"] = _mtgToken->recordResoluteWidth();
        video["height"] = _mtgToken->recordResoluteHeight();
    }
    nlohmann::ordered_json layout = {{"profile", {{"format", "mp4"}, {"video", video}}}};
    QString text;
    try {
        text = QString::fromStdString(layout.dump(2));
    } catch (const nlohmann::json::exception&) {
        text = QStringLiteral("");  // a size that is not a number cannot be written
    }
    _svrRecordStart(text, 0);
}

void MtgEngineMgr::onSvrRecordStart() {
    mtgstore::logLocal("debug", QStringLiteral("svr record start"));
    // The flag follows the kit's events: start and resume set it, stop and pause clear it.
    _hasStartRecord = true;
}

void MtgEngineMgr::onSvrRecordStop() {
    mtgstore::logLocal("debug", QStringLiteral("svr record stop"));
    _hasStartRecord = false;
}

void MtgEngineMgr::onSvrRecordPause() {
    mtgstore::logLocal("debug", QStringLiteral("svr record pause"));
    _hasStartRecord = false;
}

void MtgEngineMgr::onSvrRecordResume() {
    mtgstore::logLocal("debug", QStringLiteral("svr record resume"));
    _hasStartRecord = true;
}

std::pair<bool, qint64> MtgEngineMgr::startPreview(const QString& deviceID, QWidget* view) {
    if (deviceID.isEmpty()) return {false, 0};
    auto kit = videoDeviceKit();
    // The preview canvas is added before the profile check, so a device without a usable profile
    // still gets the canvas, but no preview starts and nothing is recorded.
    if (kit) kit->addOrUpdatePreviewCanvas(view, deviceID, 3, QStringLiteral("#000000"));
    const auto profile = MtgUserDefaultUtils::shared().videoProfile(deviceID);
    if (!profile || *profile < 1) return {false, 0};  // profile 0 (an old or edited file) starts nothing
    // Without a kit, the preview still counts as started with result 0 and is recorded.
    const qint64 result = kit ? kit->startPreview(deviceID, static_cast<long>(*profile)) : 0;
    // Inserting again for the same view replaces the device that view previews.
    _cameraPreviewCanvasDictionary.insert(view, deviceID);
    return {true, result};
}

bool MtgEngineMgr::stopPreview(const QString& deviceID, QWidget* view) {
    if (deviceID.isEmpty()) return false;
    // The view's entry goes first, so the check below sees only the other canvases. For example,
    // with two views previewing camera A, stopping one keeps A running and removes only that
    // view's canvas.
    _cameraPreviewCanvasDictionary.remove(view);
    auto kit = videoDeviceKit();
    const bool stillShown = std::any_of(_cameraPreviewCanvasDictionary.cbegin(), _cameraPreviewCanvasDictionary.cend(),
                                        [&](const QString& id) { return id == deviceID; });
    if (kit) {
        if (!stillShown) kit->stopPreview(deviceID);
        kit->removePreviewCanvas(view);
    }
    return true;
}
