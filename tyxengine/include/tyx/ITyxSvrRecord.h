// Server recording (interface id 7 of getInterface): asks the room's recording server to record the meeting,
// pause, resume and stop, and how to lay the videos out. Slot orders are part of the contract with the
// meeting core engine. The engine does not offer this module yet (getInterface answers 5).
#pragma once

#include "tyx/TyxFeatureTypes.h"

namespace tyx {

// Recording events, raised on the engine thread.
class ITyxSvrRecordEvHandler {
public:
    virtual void onSvrRecordStart() = 0;
    virtual void onSvrRecordPause() = 0;
    virtual void onSvrRecordResume() = 0;
    virtual void onSvrRecordStop() = 0;
    virtual ~ITyxSvrRecordEvHandler() = default;
};

class ITyxSvrRecord {
public:
    virtual int setEventHandler(ITyxSvrRecordEvHandler* handler) = 0;
    virtual int start(const char* text, TyxSvrRecordLayoutType layoutType) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int stop() = 0;
    virtual int setLayout(const char* layoutJson) = 0;
    virtual ~ITyxSvrRecord() = default;
};

}  // namespace tyx
