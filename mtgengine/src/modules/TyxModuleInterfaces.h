// The collaboration engine's feature-module interfaces (ids 4, 5, 7 and 8 of its getInterface) as the
// meeting core uses them. The collaboration engine's own headers take the place of this file once they
// declare these interfaces; until then the meeting core and its tests see them from here.
#pragma once

#include <cstdint>

#include "tyx/ITyxEngine.h"
#include "tyx/TyxFeatureTypes.h"
#include "tyx/TyxTypes.h"

namespace tyx {

class ITyxScreenShareEvHandler;
class ITyxAnnotationEvHandler;
class ITyxWhiteboardEvHandler;

// Screen share (id 4).
class ITyxScreenShare {
public:
    virtual int setEventHandler(ITyxScreenShareEvHandler* handler) = 0;
    virtual int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) = 0;
    virtual int startScreenShare(uint32_t screenId, const TyxRect* rect, TyxVideoProfileType profile,
                                 TyxVideoStreamMode mode) = 0;
    virtual int stopScreenShare() = 0;
    virtual int setExcludeShareFilter(int count, void** windowNumbers) = 0;
    virtual int addOrUpdateCanvas(void* view, uint32_t uid, TyxVideoRenderMode mode, const char* bkColor) = 0;
    virtual int removeCanvas(void* view) = 0;
    virtual int subscribeScreenShare(uint32_t uid, TyxVideoProfileType profile) = 0;
    virtual int unsubscribeScreenShare(uint32_t uid) = 0;
    virtual ~ITyxScreenShare() = default;
};

// Whiteboards (id 5): the meeting core passes the interface on to its whiteboard core unopened.
class ITyxWhiteboard {
public:
    virtual int setEventHandler(ITyxWhiteboardEvHandler* handler) = 0;
    virtual ~ITyxWhiteboard() = default;
};

class ITyxSvrRecordEvHandler {
public:
    virtual void onSvrRecordStart() = 0;
    virtual void onSvrRecordPause() = 0;
    virtual void onSvrRecordResume() = 0;
    virtual void onSvrRecordStop() = 0;
    virtual ~ITyxSvrRecordEvHandler() = default;
};

// Server recording (id 7).
class ITyxSvrRecord {
public:
    virtual int setEventHandler(ITyxSvrRecordEvHandler* handler) = 0;
    virtual int start(const char* text, TyxSvrRecordLayoutType layout) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int stop() = 0;
    virtual int setLayout(const char* layoutJson) = 0;
    virtual ~ITyxSvrRecord() = default;
};

enum TyxLiveLayoutType : int32_t {};

class ITyxLiveEvHandler {
public:
    virtual void onLiveConnecting() = 0;
    virtual void onLiveStart() = 0;
    virtual void onLiveStop() = 0;
    virtual void onLiveProfile(const char* text) = 0;
    virtual void onLiveLayoutType(TyxLiveLayoutType type) = 0;
    virtual void onLiveLayoutInfo(const char* layoutJson) = 0;
    virtual void onLiveWarning(int warning) = 0;
    virtual ~ITyxLiveEvHandler() = default;
};

// Live streaming (id 8).
class ITyxLive {
public:
    virtual int setEventHandler(ITyxLiveEvHandler* handler) = 0;
    virtual int start(const char* text, bool intranet) = 0;
    virtual int stop() = 0;
    virtual int setLayoutType(TyxLiveLayoutType type) = 0;
    virtual int setLayoutInfo(const char* layoutJson) = 0;
    virtual ~ITyxLive() = default;
};

}  // namespace tyx
