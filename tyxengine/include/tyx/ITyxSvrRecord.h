// Server recording (interface id 7 of getInterface): asks the room's recording server to record the meeting,
// pause, resume and stop, and tells it how to lay the videos out. Slot orders are part of the contract with
// the meeting core engine.
#pragma once

#include "tyx/TyxFeatureTypes.h"

namespace tyx {

// Recording events, raised on the engine thread when the recording server answers (every participant of the
// room hears them).
class ITyxSvrRecordEvHandler {
public:
    virtual void onSvrRecordStart() = 0;
    virtual void onSvrRecordPause() = 0;
    virtual void onSvrRecordResume() = 0;
    virtual void onSvrRecordStop() = 0;
    virtual ~ITyxSvrRecordEvHandler() = default;
};

// Every operation returns 0 when its request was written, 6 before the first room join, outside the room or in
// a state that does not allow it; a write the data tree refuses is reported by its code and changes nothing.
// A null text is taken as the empty text.
class ITyxSvrRecord {
public:
    virtual int setEventHandler(ITyxSvrRecordEvHandler* handler) = 0;
    virtual int start(const char* videoProfile, TyxSvrRecordLayoutType layoutType) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int stop() = 0;
    virtual int setLayout(const char* jsonLayout) = 0;
    virtual ~ITyxSvrRecord() = default;
};

}  // namespace tyx
