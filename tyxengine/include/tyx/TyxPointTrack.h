// One point of a stroke or a view origin: what the annotation and share interfaces pass around.
#pragma once

#include <cstdint>

namespace tyx {

struct PointTrack {
    int32_t x = 0;
    int32_t y = 0;
    uint16_t extra1 = 0;
    uint32_t extra2 = 0;
};

}  // namespace tyx
