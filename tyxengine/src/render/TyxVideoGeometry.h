// Where a video frame goes in a view: the quad, its crop and the order of its corners, for fit, fill and
// stretch with a clockwise rotation of 0, 90, 180 or 270 degrees. Pure functions shared by both video views.
//
// The quad is in normalised device coordinates (-1..1, y up, origin bottom-left of the view's centre
// convention); texture coordinates run 0..1 with v = 0 at the first row of the frame.
#pragma once

#include <cstdint>

namespace tyx {

struct TyxVideoVertex {
    float x = 0, y = 0;  // position
    float u = 0, v = 0;  // texture coordinate
};

struct TyxVideoQuad {
    float halfWidth = 1;   // X: the quad spans -X..X
    float halfHeight = 1;  // Y: the quad spans -Y..Y
    float cropX = 0;       // cx: part of the frame's width cut on each side
    float cropY = 0;       // cy: part of the frame's height cut on each side
    // The four corners in triangle-strip order: (-X,-Y), (-X,+Y), (+X,-Y), (+X,+Y).
    TyxVideoVertex strip[4];
    // The same corners in triangle-fan order: (-X,-Y), (+X,-Y), (+X,+Y), (-X,+Y).
    TyxVideoVertex fan[4];
};

// Rotation as the views use it: 90, 180 or 270; every other value is 0.
int32_t TyxNormalizeRotation(int32_t rotation);

// The quad for a frame of aspect ratio `videoRatio` (width / height, before rotation) in a view of aspect
// ratio `viewRatio`. Mode 1 fit, 3 fill, any other value stretch. `mirror` flips the picture left to right
// as shown (after the rotation).
TyxVideoQuad TyxComputeVideoQuad(float videoRatio, float viewRatio, int32_t rotation, int32_t mode, bool mirror);

// The same from sizes in pixels (ratios in 32-bit floats). Sizes of zero give the stretch quad.
TyxVideoQuad TyxComputeVideoQuad(int viewWidth, int viewHeight, int frameWidth, int frameHeight, int32_t rotation,
                                 int32_t mode, bool mirror);

// A quad in pixels for a painter: the target rectangle in the view (top-left origin) and the part of the
// frame it shows, in the frame's own pixels (before the rotation). The crop origin is even so that the
// chroma planes start on whole samples.
struct TyxVideoPixelLayout {
    int x = 0, y = 0, width = 0, height = 0;
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    int32_t rotation = 0;  // normalised
    bool mirror = false;
    bool empty() const { return width <= 0 || height <= 0 || cropWidth <= 0 || cropHeight <= 0; }
};

TyxVideoPixelLayout TyxComputePixelLayout(int viewWidth, int viewHeight, int frameWidth, int frameHeight,
                                          int32_t rotation, int32_t mode, bool mirror);

}  // namespace tyx
