// Annotation: strokes drawn over a whiteboard page or a shared screen, the annotation object a canvas gets,
// and the events of strokes drawn by others.
//
// The engine does not draw. The user interface draws what ITyxAnnotationEvHandler reports and feeds the
// user's own strokes in through ITyxAnnotation. Slot orders are part of the contract with the meeting core
// engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/TyxTypes.h"

namespace tyx {

// One point of a stroke; the engine only copies and transmits it.
struct PointTrack {
    int32_t x = 0;
    int32_t y = 0;
    uint16_t extra1 = 0;
    uint32_t extra2 = 0;
};

// A stroke. Identified on its page by (strokeOwnerId, strokeIndex). A plain record (no virtual members): the
// meeting core engine passes records of the same layout.
struct TyxStroke {
    uint8_t version = 10;
    uint16_t strokeType = 0;     // 0 refused, 6 image, other kinds belong to the user interface
    uint32_t strokeOwnerId = 0;  // who drew it; 0 refused
    uint32_t strokeIndex = 0;    // number among its owner's strokes on the page, from 1; set on add
    uint32_t attr1 = 0;
    uint32_t attr2 = 0;
    uint32_t attr3 = 0;
    uint16_t attr4 = 0;
    uint64_t timestamp = 0;  // server time in seconds when added or redone; set by the engine
    std::string content;     // text; for an image stroke the path of the image file
    std::vector<PointTrack> points;

    TyxStroke() = default;
    TyxStroke(const TyxStroke& other) = default;
    TyxStroke& operator=(const TyxStroke& other) {
        version = other.version;
        strokeType = other.strokeType;
        strokeOwnerId = other.strokeOwnerId;
        strokeIndex = other.strokeIndex;
        attr1 = other.attr1;
        attr2 = other.attr2;
        attr3 = other.attr3;
        attr4 = other.attr4;
        timestamp = other.timestamp;
        content = other.content;
        if (this != &other) points = other.points;
        return *this;
    }
};

inline constexpr uint16_t kTyxStrokeTypeImage = 6;

// The drawing tool chosen in the user interface; stored and returned, never interpreted by the engine.
enum TyxAnnotationType : int32_t {
    kAnnotationTypeNone = 0,
};

// Where a watermark would go (watermarks are not supported).
enum WatermarkPos : int32_t {
    kWatermarkPosCenter = 0,
};

// Stroke events, raised on the engine thread. Stroke pointers are valid only during the call.
class ITyxAnnotationEvHandler {
public:
    virtual void onStrokeAdd(uint64_t docId, uint64_t pageId, TyxStroke* stroke) = 0;
    virtual void onStrokeAppend(uint64_t docId, uint64_t pageId, TyxStroke* stroke) = 0;
    virtual void onStrokeModify(uint64_t docId, uint64_t pageId, TyxStroke* stroke) = 0;
    virtual void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) = 0;
    virtual void onRemoveAllStroke(uint64_t docId, uint64_t pageId) = 0;
    virtual void onAntBgPicAdd(uint32_t /*uid*/, uint64_t /*docId*/, uint64_t /*pageId*/,
                               const char* /*path*/) {}
    virtual void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount,
                                     uint32_t redoCount) = 0;
    virtual ~ITyxAnnotationEvHandler() = default;
};

// The annotation object of one canvas. Every operation runs on the engine thread.
class ITyxAnnotation {
public:
    virtual int setCurType(TyxAnnotationType type) = 0;
    virtual int getCurType(TyxAnnotationType* type) = 0;
    virtual int setBrushWidth(uint32_t width) = 0;
    virtual int getBrushWidth(uint32_t* width) = 0;
    virtual int setBrushColor(const char* color) = 0;
    // Copies the colour text with its terminating zero; the caller's buffer must hold it.
    virtual int getBrushColor(char* color) = 0;
    virtual int setZoom(uint32_t zoom) = 0;
    virtual int getZoom(uint32_t* zoom) = 0;
    virtual int undo() = 0;
    virtual int redo() = 0;
    // uid 0 clears every stroke of the page, any other uid that user's strokes.
    virtual int clear(uint32_t uid) = 0;
    virtual int saveAnnotation(const char* path) = 0;
    // Fills the stroke's index and timestamp.
    virtual int addStroke(TyxStroke* stroke) = 0;
    virtual int removeStroke(uint32_t uid, uint32_t index) = 0;
    virtual ~ITyxAnnotation() = default;
};

class ITyxAnnotationEx : public ITyxAnnotation {
public:
    virtual int modifyStroke(TyxStroke* stroke) = 0;
    // Grows the stroke last added through this object while the user still draws it.
    virtual int appendStroke(TyxStroke* stroke) = 0;
    virtual int removeAllStroke() = 0;
    virtual int addImage(const char* path, TyxRect rect, uint32_t* index) = 0;
};

}  // namespace tyx
