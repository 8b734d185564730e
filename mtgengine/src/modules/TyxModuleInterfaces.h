// The collaboration engine's feature-module interfaces for server recording (id 7) and live streaming
// (id 8) of its getInterface, as the meeting core uses them. The collaboration engine does not build these
// two modules yet; once it publishes their headers they take the place of this file. Screen share (id 4)
// and whiteboards (id 5) are not here: the meeting core includes the collaboration engine's own
// tyx/ITyxScreenShare.h, tyx/ITyxWhiteboard.h and tyx/ITyxAnnotation.h for them.
#pragma once

#include <cstdint>

#include "tyx/TyxFeatureTypes.h"

namespace tyx {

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
