// The engine and state-store calls of the video controller: canvases, remote subscriptions and the local
// cameras. The library's instance goes to MtgEngineKit and MtgEngineMgr; tests hand the controller one that
// records the calls and scripts their results. Main thread only.
#pragma once

#include <QString>
#include <cstdint>

#include "VideoItem.h"

class MtgSyncLayout;
class QWidget;

class MtgVideoKitCalls {
public:
    virtual ~MtgVideoKitCalls() = default;
    virtual int64_t addOrUpdateVideoCanvas(QWidget* view, qint64 uid, qint64 renderMode, const QString& bkgndColor,
                                           const QString& sourceID);
    virtual int64_t removeVideoCanvas(QWidget* view);
    virtual int64_t subscribeVideo(qint64 uid, qint64 profile, const QString& sourceID);
    virtual int64_t unsubscribeVideo(qint64 uid, const QString& sourceID);
    virtual void openLocalVideo(const VideoItemPtr& item);
    virtual void closeLocalVideo(const VideoItemPtr& item, qint64 reason);
    virtual void updateExcludeShareFilter();
    // Publishes the synchronised layout through the meeting-control object (6 without one).
    virtual int64_t setMeetingSyncInfo(const MtgSyncLayout& layout);

    // The library's: MtgEngineKit's shared instance and MtgEngineMgr::shared().
    static MtgVideoKitCalls& library();
};
