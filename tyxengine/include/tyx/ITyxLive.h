// Live streaming (interface id 8 of getInterface): asks the room's live server to broadcast the meeting, stop
// the broadcast, and lay the videos out. Slot orders are part of the contract with the meeting core engine.
#pragma once

#include "tyx/TyxFeatureTypes.h"

namespace tyx {

// Warnings of onLiveWarning.
enum : int {
    kLiveWarningInviteRefused = 700,  // the live server could not be invited (the service refused it)
    kLiveWarningServerFailed = 701,   // the invitation failed otherwise, the server failed, or it vanished
};

// Live events, raised on the engine thread.
class ITyxLiveEvHandler {
public:
    virtual void onLiveConnecting() = 0;
    virtual void onLiveStart() = 0;
    virtual void onLiveStop() = 0;
    virtual void onLiveProfile(const char* profile) = 0;
    virtual void onLiveLayoutType(TyxLiveLayoutType type) = 0;
    virtual void onLiveLayoutInfo(const char* json) = 0;
    virtual void onLiveWarning(int code) = 0;
    virtual ~ITyxLiveEvHandler() = default;
};

// Every operation returns 0 when its request was written (or nothing needed writing), 6 before the first room
// join, outside the room or in a request state that does not allow it; a write the data tree refuses is
// reported by its code and changes nothing. A null text is taken as the empty text.
class ITyxLive {
public:
    virtual int setEventHandler(ITyxLiveEvHandler* handler) = 0;
    virtual int start(const char* videoProfile, bool intranet) = 0;
    virtual int stop() = 0;
    virtual int setLayoutType(TyxLiveLayoutType type) = 0;
    virtual int setLayoutInfo(const char* json) = 0;
    virtual ~ITyxLive() = default;
};

}  // namespace tyx
