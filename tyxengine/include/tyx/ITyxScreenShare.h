// The screen share (interface id 4): sharing the local screen or frames of an external capturer, and
// showing the shares of others. Its events arrive on the engine thread unless said otherwise.
//
// The slot order of both interfaces is part of the contract with the meeting core engine.
#pragma once

#include <cstdint>

#include "tyx/ITyxAnnotation.h"
#include "tyx/TyxTypes.h"

namespace tyx {

class ITyxAnnotation;
class ITyxAnnotationEvHandler;
class ITyxVideoExtCapturer;

class ITyxScreenShareEvHandler {
public:
    // A remote user's share is complete (media stream and share information known); `startTime` is the
    // sharer's server time in seconds (0 when unknown).
    virtual void onScreenShareStart(unsigned uid, unsigned long long startTime) = 0;
    virtual void onScreenShareStop(unsigned uid) = 0;
    virtual void onScreenSharePause(unsigned /*uid*/) {}
    virtual void onScreenShareResume(unsigned /*uid*/) {}
    // The first frame of the own share (own uid) or of a subscribed share reached its render sink.
    virtual void onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) = 0;
    virtual void onScreenSizeChanged(unsigned uid, unsigned width, unsigned height, TyxVideoRotation rotation) = 0;
    // Every frame of the own share or of a subscription, on the thread that delivers it (not the engine's).
    virtual void onScreenVideoData(unsigned /*uid*/, void* /*data*/, unsigned /*length*/,
                                   TyxVideoFormat& /*format*/) {}
    virtual void onStartAnnotation(unsigned uid, unsigned long long antId, unsigned width, unsigned height) = 0;
    virtual void onStopAnnotation(unsigned uid, unsigned long long antId) = 0;
    virtual void onStartScreenControl(unsigned /*masterUid*/, unsigned /*controlledUid*/) {}
    virtual void onStopScreenControl(unsigned /*masterUid*/, unsigned /*controlledUid*/) {}
    virtual void onUnfilterWindowChanged(int /*count*/, void* const* /*windows*/) {}
    virtual ~ITyxScreenShareEvHandler() = default;
};

// Results: 0 success, 3 invalid argument, 5 not supported, 6 not in a room (or not ready), 500 no own share,
// 1 the capture or the media engine refused the start; media-engine failures mapped to engine codes.
class ITyxScreenShare {
public:
    virtual int setEventHandler(ITyxScreenShareEvHandler* handler) = 0;
    virtual int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) = 0;
    // Frame rate 1..60; profile 2..4 (4 becomes 3 with simulcast); rect null for the whole screen.
    virtual int startScreenShare(unsigned frameRate, const TyxRect* rect, TyxVideoProfileType profile,
                                 TyxVideoStreamMode mode) = 0;
    virtual int startScreenShareByScreenRect(const TyxRect* rect, unsigned frameRate, TyxVideoProfileType profile,
                                             TyxVideoStreamMode mode) = 0;
    virtual int startScreenShareByCanvas(void* canvas, unsigned frameRate, TyxVideoProfileType profile,
                                         TyxVideoStreamMode mode) = 0;
    virtual int stopScreenShare() = 0;
    // Windows (X window ids) left out of the shared picture.
    virtual int setExcludeShareFilter(int count, void** windows) = 0;
    virtual int updateScreenShareRect(const TyxRect* rect) = 0;
    virtual int enableSpeakerCapture(bool enable) = 0;
    virtual int startWindowShare(void* window) = 0;
    virtual int stopWindowShare(void* window) = 0;
    // A view (a TyxVideoRenderer*) showing the share of `uid` (the own uid for the own share).
    virtual int addOrUpdateCanvas(void* view, unsigned uid, TyxVideoRenderMode mode, const char* bkColor) = 0;
    virtual int removeCanvas(void* view) = 0;
    virtual int setScreenShareCanvasRect(void* view, TyxRect rect) = 0;
    virtual int setScreenShareCanvasViewOrgin(void* view, PointTrack point) = 0;
    virtual int subscribeScreenShare(unsigned uid, TyxVideoProfileType profile) = 0;
    virtual int unsubscribeScreenShare(unsigned uid) = 0;
    virtual int addAnnotationCanvas(void* view, unsigned long long antId) = 0;
    virtual int removeAnnotationCanvas(void* view) = 0;
    virtual int setCanvasRect(void* view, TyxRect rect) = 0;
    virtual int setCanvasViewOrgin(void* view, PointTrack point) = 0;
    virtual int startAnnotation(unsigned long long* antId) = 0;
    virtual int stopAnnotation(unsigned long long antId) = 0;
    virtual int getAnnotation(void* view, ITyxAnnotation** out) = 0;
    virtual int startScreenControl(unsigned uid) = 0;
    virtual int stopScreenControl(unsigned uid) = 0;
    virtual int enableMediaDataCallback(bool enable) = 0;
    // A new external capturer whose frames this share publishes once bound with setDevice; the caller owns it.
    virtual ITyxVideoExtCapturer* createVideoExternalCapturer() = 0;
    virtual int destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) = 0;
    virtual int setDevice(ITyxVideoExtCapturer* capturer) = 0;
    virtual ~ITyxScreenShare() = default;
};

}  // namespace tyx
