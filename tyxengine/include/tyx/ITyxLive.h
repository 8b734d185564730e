// Live streaming (interface id 8 of getInterface): asks the room's live server to broadcast the meeting, stop
// the broadcast, and lay the videos out. Slot orders are part of the contract with the meeting core engine.
// The engine does not offer this module yet (getInterface answers 5).
#pragma once

#include <cstdint>

#include "tyx/TyxFeatureTypes.h"

namespace tyx {

// The live layout; its values belong to the live server.
enum TyxLiveLayoutType : int32_t {};

// Live events, raised on the engine thread.
class ITyxLiveEvHandler {
public:
    virtual void onLiveConnecting() = 0;
    virtual void onLiveStart() = 0;
    virtual void onLiveStop() = 0;
    virtual void onLiveProfile(const char* profile) = 0;
    virtual void onLiveLayoutType(TyxLiveLayoutType type) = 0;
    virtual void onLiveLayoutInfo(const char* layoutJson) = 0;
    virtual void onLiveWarning(int code) = 0;
    virtual ~ITyxLiveEvHandler() = default;
};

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
