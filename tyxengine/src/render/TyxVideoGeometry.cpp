/*
 * Works out where a frame is drawn in a view and which part of it is shown. The float
 * TyxComputeVideoQuad turns the two aspect ratios, the rotation and the mode into a quad size, a
 * texture crop and texture coordinates for the corners. The int overload derives the ratios from
 * pixel sizes. TyxComputePixelLayout turns that quad into a pixel rectangle and a crop in frame
 * pixels for a painter.
 */
#include "render/TyxVideoGeometry.h"

#include <algorithm>
#include <cmath>

#include "tyx/TyxTypes.h"

namespace tyx {

int32_t TyxNormalizeRotation(int32_t rotation) {
    switch (rotation) {
        case kVideoRotation90:
        case kVideoRotation180:
        case kVideoRotation270:
            return rotation;
        default:
            return kVideoRotation0;
    }
}

TyxVideoQuad TyxComputeVideoQuad(float videoRatio, float viewRatio, int32_t rotation, int32_t mode, bool mirror) {
    TyxVideoQuad q;
    const int32_t r = TyxNormalizeRotation(rotation);
    // At 90 or 270 degrees the frame's height is shown across, so its ratio is inverted.
    const bool upright = r % 180 == 0;
    float F = videoRatio;
    const float V = viewRatio;
    if (!upright && F != 0) F = 1.0f / F;
    float X = 1, Y = 1, cx = 0, cy = 0;
    // Zero, negative or non-finite ratios leave the full-view quad with no crop, as in stretch.
    const bool usable = F > 0 && V > 0 && std::isfinite(F) && std::isfinite(V);
    if (usable && mode == kVideoRenderModeFit) {
        // Fit shrinks the quad along one axis. Example: F = 16 / 9, V = 1 gives Y = 0.5625, so the
        // quad spans the full width and 56% of the height.
        if (F > V) {
            Y = V / F;
        } else {
            X = F / V;
        }
    } else if (usable && mode == kVideoRenderModeHidden) {
        // Fill keeps the quad whole and cuts the frame: with F = 16 / 9, V = 1, d = (1 - 0.5625) /
        // 2 = 0.21875 of the width on each side. The crop is in the frame's own axes, so when
        // rotated it moves to the other axis.
        if (F > V) {
            const float d = (1 - V / F) * 0.5f;
            (upright ? cx : cy) = d;
        } else {
            const float d = (1 - F / V) * 0.5f;
            (upright ? cy : cx) = d;
        }
    }
    q.halfWidth = X;
    q.halfHeight = Y;
    q.cropX = cx;
    q.cropY = cy;

    const float L = cx, R = 1 - cx, T = cy, B = 1 - cy;
    // Texture corners in screen order bottom-left, bottom-right, top-right, top-left; the bottom
    // takes v = B because v = 0 is the frame's first row and y runs up.
    const TyxVideoVertex P[4] = {{0, 0, L, B}, {0, 0, R, B}, {0, 0, R, T}, {0, 0, L, T}};
    int shift = 0;
    if (r == kVideoRotation90) shift = 1;
    if (r == kVideoRotation180) shift = 2;
    if (r == kVideoRotation270) shift = 3;
    TyxVideoVertex A[4];
    // Each 90 degrees moves every screen corner one step along P.
    for (int i = 0; i < 4; ++i) A[i] = P[(i + shift) % 4];
    // Mirroring swaps what the left and right edges show.
    const float sx = mirror ? -1.0f : 1.0f;
    // Only x is negated; texture coordinates stay with their corner.
    auto at = [&](float x, float y, const TyxVideoVertex& a) { return TyxVideoVertex{x * sx, y, a.u, a.v}; };
    q.strip[0] = at(-X, -Y, A[0]);
    q.strip[1] = at(-X, +Y, A[3]);
    q.strip[2] = at(+X, -Y, A[1]);
    q.strip[3] = at(+X, +Y, A[2]);
    q.fan[0] = at(-X, -Y, A[0]);
    q.fan[1] = at(+X, -Y, A[1]);
    q.fan[2] = at(+X, +Y, A[2]);
    q.fan[3] = at(-X, +Y, A[3]);
    return q;
}

TyxVideoQuad TyxComputeVideoQuad(int viewWidth, int viewHeight, int frameWidth, int frameHeight, int32_t rotation,
                                 int32_t mode, bool mirror) {
    if (viewWidth <= 0 || viewHeight <= 0 || frameWidth <= 0 || frameHeight <= 0)
        return TyxComputeVideoQuad(0.0f, 0.0f, rotation, mode, mirror);
    const float F = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
    const float V = static_cast<float>(viewWidth) / static_cast<float>(viewHeight);
    return TyxComputeVideoQuad(F, V, rotation, mode, mirror);
}

TyxVideoPixelLayout TyxComputePixelLayout(int viewWidth, int viewHeight, int frameWidth, int frameHeight,
                                          int32_t rotation, int32_t mode, bool mirror) {
    TyxVideoPixelLayout out;
    // Non-positive sizes give an all-zero layout, which empty() reports.
    if (viewWidth <= 0 || viewHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) return out;
    const TyxVideoQuad q = TyxComputeVideoQuad(viewWidth, viewHeight, frameWidth, frameHeight, rotation, mode, mirror);
    out.rotation = TyxNormalizeRotation(rotation);
    out.mirror = mirror;
    // halfWidth is also the share of the view's width. Example: 1000x1000 view, 16:9 fit: height
    // lround(562.5) = 563, bottom (1000 - 563) / 2 = 218, y = 1000 - 218 - 563 = 219.
    out.width = std::clamp(static_cast<int>(std::lround(q.halfWidth * viewWidth)), 1, viewWidth);
    out.height = std::clamp(static_cast<int>(std::lround(q.halfHeight * viewHeight)), 1, viewHeight);
    // Centred; from a bottom-left origin the bottom edge is at (H - h) / 2, the top edge at H - that - h.
    out.x = (viewWidth - out.width) / 2;
    const int bottom = (viewHeight - out.height) / 2;
    out.y = viewHeight - bottom - out.height;
    int cropX = static_cast<int>(q.cropX * static_cast<float>(frameWidth));
    int cropY = static_cast<int>(q.cropY * static_cast<float>(frameHeight));
    // Clearing the low bit rounds the crop down to even. Example: 1920x1080 filling a square view:
    // cropX = 0.21875 * 1920 = 420, cropWidth = 1920 - 840 = 1080.
    cropX &= ~1;
    cropY &= ~1;
    out.cropX = cropX;
    out.cropY = cropY;
    out.cropWidth = std::max(1, frameWidth - 2 * cropX);
    out.cropHeight = std::max(1, frameHeight - 2 * cropY);
    return out;
}

}  // namespace tyx
