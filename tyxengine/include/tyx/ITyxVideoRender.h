// View renderers: the bridge between the engine's frame signals and the views of the user interface.
//
// Every canvas is a view handed to the engine as an untyped pointer. The pointer must be a
// tyx::TyxVideoRenderer* converted to void*: the renderer converts it back and talks to the view through
// that interface. Drawing, scaling, rotation and colour conversion happen in the view.
#pragma once

#include <cstdint>

#include "rtutil/sigslot.h"
#include "tyx/TyxExport.h"
#include "tyx/TyxTypes.h"

namespace tyx {

// What a view offers its renderer. setRenderMode reaches the view from the engine thread, setBuffer from
// the media engine's render threads; a view accepts both.
class TYX_API TyxVideoRenderer {
public:
    virtual ~TyxVideoRenderer() = default;
    // 1 fit, 3 fill (crop), any other value stretch.
    virtual void setRenderMode(int32_t mode) = 0;
    // Size of the video in the view.
    virtual void setSize(double width, double height) = 0;
    // One tightly packed I420 frame (Y plane, then U, then V). The view copies bytes and format before
    // it returns.
    virtual void setBuffer(const void* data, uint64_t length, const TyxVideoFormat* format) = 0;
};

// A renderer over one view; a slot owner so it can be connected to render-data signals.
class TYX_API ITyxVideoRender : public sigslot::has_slots<sigslot::single_threaded> {
public:
    ~ITyxVideoRender() override = default;
    // One frame; runs on the thread that emitted it.
    virtual void Rend(unsigned int uid, const char* sourceId, void* data, int len, TyxVideoFormat& format) = 0;
    virtual void SetStyle(TyxVideoRenderMode mode, const char* bkColor) = 0;
    virtual void SetMirror(bool mirror) = 0;
    virtual void SetHardware(bool hardware) = 0;
};

// A new renderer drawing into the view; never null. The colour text may be "#rrggbbaa", "rgba(r,g,b,a)",
// "rgb(r,g,b)" (prefixes without regard to case); anything else, or null, gives opaque white. The caller
// owns the renderer and releases it with destroyTyxVideoRender. Engine thread only.
TYX_API ITyxVideoRender* createTyxVideoRender(void* view, TyxVideoRenderMode mode, const char* bkColor);

// Destroys a renderer (cutting every signal connection it has); null is accepted. Engine thread only.
TYX_API void destroyTyxVideoRender(ITyxVideoRender* render);

// Number of live renderers.
TYX_API unsigned getTyxRenderCount();

}  // namespace tyx
