#include "video/MtgVideoKitCalls.h"

#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "LocalizedString.h"
#include "QuilloKitCalls.h"
#include "ui/tools/MtgUITipManager.h"

int64_t MtgVideoKitCalls::addOrUpdateVideoCanvas(QWidget* view, qint64 uid, qint64 renderMode,
                                                 const QString& bkgndColor, const QString& sourceID) {
    return MtgEngineKit::shareInstance()->addOrUpdateVideoCanvas(view, uid, renderMode, bkgndColor, sourceID);
}

int64_t MtgVideoKitCalls::removeVideoCanvas(QWidget* view) {
    return MtgEngineKit::shareInstance()->removeVideoCanvas(view);
}

int64_t MtgVideoKitCalls::subscribeVideo(qint64 uid, qint64 profile, const QString& sourceID) {
    return MtgEngineKit::shareInstance()->subscribeVideo(uid, profile, sourceID);
}

int64_t MtgVideoKitCalls::unsubscribeVideo(qint64 uid, const QString& sourceID) {
    return MtgEngineKit::shareInstance()->unsubscribeVideo(uid, sourceID);
}

void MtgVideoKitCalls::openLocalVideo(const VideoItemPtr& item) {
    MtgEngineMgr::shared().openLocalVideo(item);
}

void MtgVideoKitCalls::closeLocalVideo(const VideoItemPtr& item, qint64 reason) {
    MtgEngineMgr::shared().closeLocalVideo(item, reason);
}

void MtgVideoKitCalls::updateExcludeShareFilter() {
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

void MtgVideoKitCalls::recoverLocalVideo() {
    MtgEngineMgr::shared().recoverLocalVideo();
}

bool MtgVideoKitCalls::setSelfAsSyncer() {
    return MtgEngineMgr::shared().setSelfAsSyncer();
}

bool MtgVideoKitCalls::findParamBool(const QString& key, bool defaultValue) {
    const auto kit = MtgEngineMgr::shared().mtgControlKit();
    return kit ? kit->findParamBool(key, defaultValue) : defaultValue;
}

void MtgVideoKitCalls::showTip(const QString& key, double seconds) {
    MtgUITipManager::shared().showTip(localizedString(key), TipImageType::lose, TipOrigin::top, seconds);
}

int64_t MtgVideoKitCalls::setMeetingSyncInfo(const MtgSyncLayout& layout) {
    const auto kit = MtgEngineMgr::shared().mtgControlKit();
    return kit ? kit->setMeetingSyncInfo(&layout) : 6;
}

MtgVideoKitCalls& MtgVideoKitCalls::library() {
    static MtgVideoKitCalls calls;
    return calls;
}
