/*
 * Forwards each video call unchanged to the engine kit's shared instance or to the MtgEngineMgr
 * state store and returns its result. Every method is virtual, so a subclass can replace any call;
 * `library()` hands out the single forwarding instance.
 */
#include "video/MtgVideoKitCalls.h"

#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "QuilloKitCalls.h"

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

// Hands the state store's screen-share kit to the shared quillokit helper.
void MtgVideoKitCalls::updateExcludeShareFilter() {
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

int64_t MtgVideoKitCalls::setMeetingSyncInfo(const MtgSyncLayout& layout) {
    const auto kit = MtgEngineMgr::shared().mtgControlKit();
    // Without a control kit it returns 6 instead of calling, so callers treat any nonzero result
    // as a failed publish.
    return kit ? kit->setMeetingSyncInfo(&layout) : 6;
}

MtgVideoKitCalls& MtgVideoKitCalls::library() {
    // A function-local static, built on the first call and shared for the rest of the process.
    static MtgVideoKitCalls calls;
    return calls;
}
