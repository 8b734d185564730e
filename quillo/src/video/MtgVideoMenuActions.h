// Carries out a tile menu's choice (onVideoItemRightClicked): audio and video of the tile's participant,
// pausing and resuming a received stream, permissions, host, and the notifications to the meeting window's
// controller. The local role is checked again here: an action on another participant needs the host or an
// assistant, else it is logged and dropped. Main thread only.
#pragma once

#include <QString>

#include "VideoItem.h"

// The engine, control and controller calls the dispatcher makes; the library's forward to MtgEngineKit,
// MtgEngineMgr's control kit and the video controller, tests record them.
class MtgVideoMenuActionCalls {
public:
    virtual ~MtgVideoMenuActionCalls() = default;
    virtual void openAudio() = 0;
    virtual void closeAudio() = 0;
    virtual void openRemoteAudio(qint64 uid, bool force) = 0;
    virtual void closeRemoteAudio(qint64 uid, bool force) = 0;
    virtual void openRemoteVideo(qint64 uid, const QString& sourceID, qint64 profile) = 0;
    virtual void addPermission(qint64 uid, qint64 permission) = 0;
    virtual void removePermission(qint64 uid, qint64 permission) = 0;
    virtual void removeVideoPermission(qint64 uid, const QString& sourceID) = 0;
    virtual void setHost(qint64 uid) = 0;
    virtual void setPresenter(qint64 uid) = 0;
    virtual void openLocalVideo(const VideoItemPtr& item) = 0;
    virtual void closeLocalVideo(const VideoItemPtr& item, qint64 reason) = 0;
    // "modifyDisplayName", "remoteSetAV" or "kickout" with the participant.
    virtual void post(const QString& name, const MtgUIUserPtr& user) = 0;

    // The library's: MtgEngineKit's shared instance, the control kit of MtgEngineMgr, its local cameras and
    // the default notification center.
    static MtgVideoMenuActionCalls& library();
};

// The video controller's part of the actions; absent once the controller has gone.
class MtgVideoMenuActionController {
public:
    virtual ~MtgVideoMenuActionController() = default;
    virtual void p_subscribeStream(const VideoItemPtr& item) = 0;
    virtual void p_unsubscribeStream(const VideoItemPtr& item) = 0;
    virtual void p_notifySubscribeAS(const VideoItemPtr& item) = 0;
    virtual void p_notifyUnsubscribeAS(const VideoItemPtr& item) = 0;
    virtual void addRemoteVideoCanvas(const VideoItemPtr& item) = 0;
    // Unbinds the tile's canvas, stops its loading ring and clears isAddCanvas.
    virtual void removeRemoteVideoCanvas(const VideoItemPtr& item) = 0;
};

struct MtgVideoMenuRole {
    qint64 selfUid = 0;
    bool selfHostOrAssist = false;
};

// Whether the choice acts on another participant and so needs the host or an assistant.
bool mtgVideoMenuActionNeedsRole(MtgUIVideoMenuItemId id, const VideoItem& item, qint64 selfUid);

// Carries out `id` on `item`. `controller` may be null (its steps are skipped). Gives false when the choice
// was refused for the local role (nothing done), true otherwise.
bool onVideoItemRightClicked(MtgUIVideoMenuItemId id, const VideoItemPtr& item, const MtgVideoMenuRole& role,
                             MtgVideoMenuActionCalls& calls, MtgVideoMenuActionController* controller);
