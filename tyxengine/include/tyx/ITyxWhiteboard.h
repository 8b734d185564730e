// Whiteboards: shared drawing surfaces of one page that any participant of a room can open and close
// (interface id 5 of getInterface). Slot orders are part of the contract with the meeting core engine.
#pragma once

#include <cstdint>

#include "tyx/ITyxAnnotation.h"
#include "tyx/TyxTypes.h"

namespace tyx {

// Whiteboard events, raised on the engine thread.
class ITyxWhiteboardEvHandler {
public:
    virtual void onWhiteboardAdd(uint32_t creatorUid, uint64_t id, uint32_t width, uint32_t height,
                                 const char* name, bool share) = 0;
    virtual void onWhiteboardRemove(uint64_t id) = 0;
    virtual ~ITyxWhiteboardEvHandler() = default;
};

// A whiteboard id is the creator's uid (upper 32 bits) and the room's whiteboard counter (lower 32 bits).
// Canvases are opaque handles of the user interface; each gets one annotation object.
class ITyxWhiteboard {
public:
    virtual int setEventHandler(ITyxWhiteboardEvHandler* handler) = 0;
    virtual int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) = 0;
    virtual int getWhiteboardCount(uint32_t* count) = 0;
    virtual int getWhiteboardIdByIdx(uint32_t index, uint64_t* id) = 0;
    virtual int addWhiteboard(uint64_t* id, const char* name, bool share) = 0;
    virtual int removeWhiteboard(uint64_t id) = 0;
    virtual int addCanvas(void* canvas) = 0;
    virtual int setCanvasWhiteboard(void* canvas, uint64_t id, const char* bkgColor) = 0;
    virtual int setCanvasRect(void* canvas, TyxRect rect) = 0;
    virtual int setCanvasViewOrgin(void* canvas, PointTrack origin) = 0;
    virtual int removeCanvas(void* canvas) = 0;
    virtual int getAnnotation(void* canvas, ITyxAnnotation** out) = 0;
    virtual int setWatermarkWhiteboard(uint64_t id, const char* text, const char* color, int size,
                                       WatermarkPos pos) = 0;
    virtual ~ITyxWhiteboard() = default;
};

}  // namespace tyx
