// The engine's record of one canvas: a view of the user interface and the renderer that draws into it.
#pragma once

#include <cstdint>
#include <string>

#include "tyx/ITyxVideoRender.h"

namespace tyx {

struct TyxCanvasInfo {
    TyxCanvasInfo() = default;
    TyxCanvasInfo(uint32_t uid_, const char* sourceId_, TyxVideoRenderMode mode_, const char* bkColor_,
                  ITyxVideoRender* render_)
        : uid(uid_), sourceId(sourceId_ ? sourceId_ : ""), mode(mode_), bkColor(bkColor_ ? bkColor_ : ""),
          render(render_) {}

    uint32_t uid = 0;
    std::string sourceId;
    TyxVideoRenderMode mode = kVideoRenderModeFit;
    std::string bkColor;
    ITyxVideoRender* render = nullptr;  // owned by the record's holder; null while no frames can reach it
};

}  // namespace tyx
