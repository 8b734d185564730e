// The video geometry, the frame holder and the software canvas view (offscreen platform).
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <functional>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include "RTCMTLNSVideoView.h"
#include "RtLogCapture.h"
#include "render/TyxPlaneScaler.h"
#include "render/TyxVideoFrame.h"
#include "render/TyxVideoGeometry.h"
#include "render_test_support.h"
#include "videorender/TyxVideoRender.h"

using namespace tyx;
using namespace rendertest;

namespace {

struct QuadCase {
    int viewW, viewH, frameW, frameH, rotation, mode;
    float X, Y, cx, cy;
};

TEST(TyxVideoGeometry, QuadForEachModeAndRotation) {
    const float d = 0.21875f;          // (1 - 0.5625) / 2
    const float dp = 0.341796875f;     // (1 - 0.5625 / (16/9)) / 2
    const QuadCase cases[] = {
        // 1280x720 in a 640x640 view
        {640, 640, 1280, 720, 0, kVideoRenderModeFit, 1, 0.5625f, 0, 0},
        {640, 640, 1280, 720, 0, kVideoRenderModeHidden, 1, 1, d, 0},
        {640, 640, 1280, 720, 0, kVideoRenderModeStretch, 1, 1, 0, 0},
        {640, 640, 1280, 720, 0, 0, 1, 1, 0, 0},  // any other value stretches
        {640, 640, 1280, 720, 90, kVideoRenderModeFit, 0.5625f, 1, 0, 0},
        {640, 640, 1280, 720, 90, kVideoRenderModeHidden, 1, 1, d, 0},
        {640, 640, 1280, 720, 90, kVideoRenderModeStretch, 1, 1, 0, 0},
        {640, 640, 1280, 720, 180, kVideoRenderModeFit, 1, 0.5625f, 0, 0},
        {640, 640, 1280, 720, 180, kVideoRenderModeHidden, 1, 1, d, 0},
        {640, 640, 1280, 720, 270, kVideoRenderModeFit, 0.5625f, 1, 0, 0},
        {640, 640, 1280, 720, 270, kVideoRenderModeHidden, 1, 1, d, 0},
        // same shape: nothing to bar or crop
        {640, 360, 1280, 720, 0, kVideoRenderModeFit, 1, 1, 0, 0},
        {640, 360, 1280, 720, 0, kVideoRenderModeHidden, 1, 1, 0, 0},
        // portrait view
        {360, 640, 1280, 720, 0, kVideoRenderModeFit, 1, 0.31640625f, 0, 0},
        {360, 640, 1280, 720, 0, kVideoRenderModeHidden, 1, 1, dp, 0},
        {360, 640, 1280, 720, 90, kVideoRenderModeHidden, 1, 1, 0, 0},
        // a wide view over a turned frame: the picture's height is cut, which is the frame's width
        {1280, 720, 1280, 720, 90, kVideoRenderModeHidden, 1, 1, dp, 0},
        {1280, 720, 1280, 720, 90, kVideoRenderModeFit, 0.31640625f, 1, 0, 0},
        // a rotation that is not a quarter turn is no rotation
        {640, 640, 1280, 720, 45, kVideoRenderModeFit, 1, 0.5625f, 0, 0},
        {640, 640, 1280, 720, -90, kVideoRenderModeHidden, 1, 1, d, 0},
        // empty sizes give the whole view, uncropped
        {0, 640, 1280, 720, 0, kVideoRenderModeFit, 1, 1, 0, 0},
        {640, 640, 0, 0, 0, kVideoRenderModeHidden, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " in " << c.viewW << "x" << c.viewH
                                        << " r" << c.rotation << " mode " << c.mode);
        const TyxVideoQuad q = TyxComputeVideoQuad(c.viewW, c.viewH, c.frameW, c.frameH, c.rotation, c.mode, false);
        EXPECT_NEAR(q.halfWidth, c.X, 1e-6);
        EXPECT_NEAR(q.halfHeight, c.Y, 1e-6);
        EXPECT_NEAR(q.cropX, c.cx, 1e-6);
        EXPECT_NEAR(q.cropY, c.cy, 1e-6);
    }
}

struct Corner {
    float u, v;
};

TEST(TyxVideoGeometry, CornersTurnWithTheRotationAndMirrorFlipsPositions) {
    // Texture corners at the bottom-left, top-left, bottom-right, top-right of the view (strip order).
    const float c = 0.21875f, L = c, R = 1 - c, T = 0, B = 1;
    struct Case {
        int rotation;
        Corner strip[4];
    } cases[] = {
        {0, {{L, B}, {L, T}, {R, B}, {R, T}}},
        {90, {{R, B}, {L, B}, {R, T}, {L, T}}},
        {180, {{R, T}, {R, B}, {L, T}, {L, B}}},
        {270, {{L, T}, {R, T}, {L, B}, {R, B}}},
    };
    for (const auto& k : cases) {
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rotation " << k.rotation << " mirror " << mirror);
            // Fill in a square view crops the 1280x720 frame's width whatever the rotation.
            const TyxVideoQuad q = TyxComputeVideoQuad(640, 640, 1280, 720, k.rotation, 3, mirror);
            const float sx = mirror ? -1.f : 1.f;
            const float pos[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(q.strip[i].x, pos[i][0] * sx);
                EXPECT_FLOAT_EQ(q.strip[i].y, pos[i][1]);
                EXPECT_NEAR(q.strip[i].u, k.strip[i].u, 1e-6);
                EXPECT_NEAR(q.strip[i].v, k.strip[i].v, 1e-6);
            }
            // The fan holds the same corners: bottom-left, bottom-right, top-right, top-left.
            const int fanOf[4] = {0, 2, 3, 1};
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(q.fan[i].x, q.strip[fanOf[i]].x);
                EXPECT_FLOAT_EQ(q.fan[i].y, q.strip[fanOf[i]].y);
                EXPECT_FLOAT_EQ(q.fan[i].u, q.strip[fanOf[i]].u);
                EXPECT_FLOAT_EQ(q.fan[i].v, q.strip[fanOf[i]].v);
            }
        }
    }
}

TEST(TyxVideoGeometry, PixelLayoutCentresThePictureAndCropsOnEvenSamples) {
    struct Case {
        int viewW, viewH, frameW, frameH, rotation, mode;
        int x, y, w, h, cropX, cropY, cropW, cropH;
    } cases[] = {
        {640, 640, 1280, 720, 0, 1, 0, 140, 640, 360, 0, 0, 1280, 720},
        {640, 640, 1280, 720, 0, 3, 0, 0, 640, 640, 280, 0, 720, 720},
        {640, 640, 1280, 720, 90, 1, 140, 0, 360, 640, 0, 0, 1280, 720},
        {640, 640, 1280, 720, 90, 3, 0, 0, 640, 640, 280, 0, 720, 720},
        {640, 640, 1280, 720, 0, 2, 0, 0, 640, 640, 0, 0, 1280, 720},
        {101, 50, 7, 5, 0, 3, 0, 0, 101, 50, 0, 0, 7, 5},  // odd sizes, crop too small to be even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " r" << c.rotation << " m" << c.mode);
        const TyxVideoPixelLayout l = TyxComputePixelLayout(c.viewW, c.viewH, c.frameW, c.frameH, c.rotation, c.mode, false);
        EXPECT_EQ(l.x, c.x);
        EXPECT_EQ(l.y, c.y);
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.cropX, c.cropX);
        EXPECT_EQ(l.cropY, c.cropY);
        EXPECT_EQ(l.cropWidth, c.cropW);
        EXPECT_EQ(l.cropHeight, c.cropH);
    }
    EXPECT_TRUE(TyxComputePixelLayout(0, 10, 10, 10, 0, 1, false).empty());
}

// ----- the frame holder -----

TEST(TyxVideoFrameHolder, LocatesPlanesByOffsetsAndStridesAndRefusesWhatDoesNotFit) {
    auto packed = [](int w, int h) {
        TyxVideoFormat f = TyxPackedI420Format(w, h, 0);
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        f.planeStride[1] = f.planeStride[2] = cw;
        f.planeOffset[2] = w * h + cw * ch;
        return f;
    };
    struct Case {
        const char* name;
        TyxVideoFormat format;
        uint64_t length;
        bool ok;
        uint64_t needed;
    };
    TyxVideoFormat padded = packed(64, 48);
    padded.planeStride[0] = 80;
    padded.planeStride[1] = padded.planeStride[2] = 40;
    padded.planeOffset[1] = 80 * 48;
    padded.planeOffset[2] = 80 * 48 + 40 * 24;
    const uint64_t paddedNeed = 80 * 48 + 40 * 24 + 40 * 23 + 32;
    TyxVideoFormat shortStride = packed(64, 48);
    shortStride.planeStride[1] = 31;
    TyxVideoFormat negative = packed(64, 48);
    negative.planeOffset[2] = -1;
    TyxVideoFormat farOffset = packed(64, 48);
    farOffset.planeOffset[2] = INT_MAX;
    TyxVideoFormat noOffsets = packed(6, 4);
    noOffsets.planeOffset[1] = noOffsets.planeOffset[2] = 0;
    noOffsets.planeStride[0] = noOffsets.planeStride[1] = noOffsets.planeStride[2] = 0;
    TyxVideoFormat huge = packed(64, 48);
    huge.width = 100000;
    TyxVideoFormat empty = packed(64, 48);
    empty.height = 0;
    const Case cases[] = {
        {"packed", packed(64, 48), 64 * 48 * 3 / 2, true, 64 * 48 * 3 / 2},
        {"packed, longer buffer", packed(64, 48), 9000, true, 64 * 48 * 3 / 2},
        {"packed, one byte short", packed(64, 48), 64 * 48 * 3 / 2 - 1, false, 0},
        {"odd size", packed(5, 3), 15 + 6 + 6, true, 27},
        {"odd size, short", packed(5, 3), 26, false, 0},
        {"padded strides", padded, paddedNeed, true, paddedNeed},
        {"padded strides, short", padded, paddedNeed - 1, false, 0},
        {"stride shorter than a row", shortStride, 100000, false, 0},
        {"negative offset", negative, 100000, false, 0},
        {"offset beyond the end", farOffset, 100000, false, 0},
        {"no offsets nor strides: packed", noOffsets, 24 + 6 + 6, true, 36},
        {"too large", huge, UINT64_MAX, false, 0},
        {"empty", empty, 100000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TyxI420Layout l;
        std::string why;
        EXPECT_EQ(TyxLocateI420(c.length, c.format, l, &why), c.ok) << why;
        if (c.ok) EXPECT_EQ(l.bytesNeeded, c.needed);
        else EXPECT_FALSE(why.empty());
    }
}

TEST(TyxVideoFrameHolder, CopiesOnlyWhatThePlanesUseAndKeepsTheOldFrameOnRefusal) {
    Frame a = makeFrame(6, 4, 10, 20, 30, 2);
    TyxVideoFrame holder;
    ASSERT_TRUE(holder.setBuffer(a.bytes.data(), a.bytes.size(), a.format));
    EXPECT_EQ(holder.dataY()[0], 10);
    EXPECT_EQ(holder.dataU()[0], 20);
    EXPECT_EQ(holder.dataV()[2], 30);
    EXPECT_EQ(holder.strideY(), 8);
    Frame b = makeFrame(6, 4, 99, 99, 99);
    EXPECT_FALSE(holder.setBuffer(b.bytes.data(), b.bytes.size() - 1, b.format));
    EXPECT_FALSE(holder.setBuffer(nullptr, 100, b.format));
    EXPECT_EQ(holder.dataY()[0], 10);  // unchanged
    TyxVideoFrame other;
    other.copyFrom(holder);
    EXPECT_EQ(other.frameSize(), holder.frameSize());
    EXPECT_EQ(other.dataV()[2], 30);
}

// ----- the plane scaler -----

// Every sample of a plane, each row exactly `width` long in a buffer of its own size, so that a read past the
// last row's end shows under ASan.
std::vector<uint8_t> plane(int width, int height, const std::function<uint8_t(int, int)>& at) {
    std::vector<uint8_t> p(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[size_t(y) * size_t(width) + size_t(x)] = at(x, y);
    return p;
}

TEST(TyxPlaneScaler, MatchesItsReferenceKeepsFlatPlanesFlatAndRampsInOrder) {
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {
        {640, 360, 720, 405},  // a little larger (a big tile)
        {640, 360, 288, 162},  // a bit over half (a gallery tile): halved by the box filter, then scaled
        {320, 180, 360, 203},  // chroma of the first, odd height
        {1280, 720, 250, 141}, // more than a quarter: halved twice
        {33, 17, 100, 61},     // small and odd, larger
        {100, 61, 33, 17},     // small and odd, smaller
        {17, 9, 23, 9},        // only wider
        {640, 90, 300, 200},   // narrower and taller
        {16, 16, 15, 15},      // one short of whole blocks
        {8, 2, 1, 1},          // a single sample
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        const auto noise = plane(c.sw, c.sh, [](int x, int y) { return uint8_t((x * 131 + y * 71 + x * y) % 251); });
        std::vector<uint8_t> fast(size_t(c.dw) * size_t(c.dh)), slow(fast.size());
        TyxPlaneScaler scaler;
        scaler.scale(noise.data(), c.sw, c.sw, c.sh, fast.data(), c.dw, c.dw, c.dh);
        TyxPlaneScaler::scaleReference(noise.data(), c.sw, c.sw, c.sh, slow.data(), c.dw, c.dw, c.dh);
        ASSERT_EQ(fast, slow);
        // The same scaler again, its tables kept: the same result.
        scaler.scale(noise.data(), c.sw, c.sw, c.sh, fast.data(), c.dw, c.dw, c.dh);
        ASSERT_EQ(fast, slow);

        const auto flat = plane(c.sw, c.sh, [](int, int) { return uint8_t(77); });
        scaler.scale(flat.data(), c.sw, c.sw, c.sh, fast.data(), c.dw, c.dw, c.dh);
        ASSERT_TRUE(std::all_of(fast.begin(), fast.end(), [](uint8_t v) { return v == 77; }));

        // A ramp left to right stays in order along every row and is the same on every row.
        const auto ramp = plane(c.sw, c.sh, [&](int x, int) { return uint8_t(x * 255 / std::max(1, c.sw - 1)); });
        scaler.scale(ramp.data(), c.sw, c.sw, c.sh, fast.data(), c.dw, c.dw, c.dh);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                const uint8_t v = fast[size_t(y) * size_t(c.dw) + size_t(x)];
                ASSERT_EQ(v, fast[size_t(x)]) << "at " << x << "," << y;
                if (x > 0) {
                    ASSERT_GE(v, fast[size_t(y) * size_t(c.dw) + size_t(x - 1)]) << "at " << x << "," << y;
                }
            }
    }
}

TEST(TyxPlaneScaler, ReadsOnlyTheSamplesOfEachRowWithinAWiderStride) {
    // 40 samples of each row in a stride of 64: the rest of the stride holds 255 and must not show.
    const int sw = 40, sh = 30, stride = 64;
    std::vector<uint8_t> src(size_t(stride) * sh, 255);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[size_t(y) * stride + size_t(x)] = 10;
    for (auto [dw, dh] : {std::pair{45, 34}, std::pair{30, 20}, std::pair{13, 7}}) {
        std::vector<uint8_t> out(size_t(dw) * size_t(dh), 0);
        TyxPlaneScaler().scale(src.data(), stride, sw, sh, out.data(), dw, dw, dh);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 10; })) << dw << "x" << dh;
    }
}

// ----- the software view -----

class SoftwareView : public testing::Test {
protected:
    void SetUp() override { qtApp(); }

    // The view's picture as the screen would get it.
    static QImage shot(RTCMTLNSVideoView& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    static void expectPixel(const QImage& img, int x, int y, int r, int g, int b, int tol = 3) {
        const QRgb p = img.pixel(x, y);
        EXPECT_NEAR(qRed(p), r, tol) << "at " << x << "," << y;
        EXPECT_NEAR(qGreen(p), g, tol) << "at " << x << "," << y;
        EXPECT_NEAR(qBlue(p), b, tol) << "at " << x << "," << y;
    }

    static void feed(RTCMTLNSVideoView& view, Frame& f) { view.setBuffer(f.bytes.data(), f.bytes.size(), &f.format); }
};

TEST_F(SoftwareView, ConvertsFullRangeBt601) {
    struct Case {
        uint8_t y, u, v;
    } cases[] = {{128, 128, 128}, {0, 128, 128}, {255, 128, 128}, {76, 85, 255}, {150, 44, 21}, {29, 255, 107},
                 {200, 100, 180}};
    RTCMTLNSVideoView view;
    view.resize(32, 32);
    view.setRenderMode(kVideoRenderModeFit);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "YUV " << int(c.y) << "," << int(c.u) << "," << int(c.v));
        Frame f = makeFrame(32, 32, c.y, c.u, c.v);
        feed(view, f);
        ASSERT_TRUE(view.drawFrame());
        int r, g, b;
        expectedRgb(c.y, c.u, c.v, r, g, b);
        expectPixel(shot(view), 16, 16, r, g, b);
    }
}

TEST_F(SoftwareView, FitShowsBarsAndFillCropsTheSides) {
    // 1280x720: a grey middle between black bands of 280 columns on the left and right.
    Frame f = makeFrame(1280, 720, 200, 128, 128);
    for (int r = 0; r < 720; ++r)
        for (int c = 0; c < 1280; ++c)
            if (c < 280 || c >= 1000) f.setY(c, r, 0);
    RTCMTLNSVideoView view;
    view.resize(640, 640);
    view.setRenderMode(kVideoRenderModeFit);
    feed(view, f);
    ASSERT_TRUE(view.drawFrame());
    QImage img = shot(view);
    expectPixel(img, 320, 10, 0, 0, 0, 0);     // bar above
    expectPixel(img, 320, 630, 0, 0, 0, 0);    // bar below
    expectPixel(img, 320, 142, 200, 200, 200); // picture starts at row 140
    expectPixel(img, 320, 497, 200, 200, 200);
    expectPixel(img, 10, 320, 0, 0, 0);        // the black band of the frame itself
    // Fill: the black bands are cropped away, the grey covers the whole view.
    view.setRenderMode(kVideoRenderModeHidden);
    feed(view, f);
    ASSERT_TRUE(view.drawFrame());
    img = shot(view);
    for (int x : {1, 320, 638})
        for (int y : {1, 320, 638}) expectPixel(img, x, y, 200, 200, 200);
}

TEST_F(SoftwareView, RotatesClockwiseAndMirrors) {
    // Top half white, bottom half black.
    Frame f = makeFrame(64, 64, 0, 128, 128);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) f.setY(c, r, 255);
    struct Case {
        int rotation;
        bool mirror;
        const char* whiteSide;  // where the white half shows
    } cases[] = {{0, false, "top"},     {90, false, "right"}, {180, false, "bottom"}, {270, false, "left"},
                 {90, true, "left"},    {270, true, "right"}, {0, true, "top"}};
    RTCMTLNSVideoView view;
    view.resize(100, 100);
    view.setRenderMode(kVideoRenderModeStretch);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " mirror " << c.mirror);
        f.format.rotation = c.rotation;
        view.setMirror(c.mirror);
        feed(view, f);
        ASSERT_TRUE(view.drawFrame());
        const QImage img = shot(view);
        const std::string side = c.whiteSide;
        const QPoint white = side == "top" ? QPoint(50, 10) : side == "bottom" ? QPoint(50, 90)
                             : side == "left" ? QPoint(10, 50) : QPoint(90, 50);
        const QPoint black(100 - 1 - white.x(), 100 - 1 - white.y());
        expectPixel(img, white.x(), white.y(), 255, 255, 255);
        expectPixel(img, black.x(), black.y(), 0, 0, 0);
    }
}

TEST_F(SoftwareView, AnEnlargedPictureIsSmoothAndWholeAcrossItsRows) {
    // 160x90, black left of column 80 and white from it, shown at 1.5 times its size in a view taller than the
    // picture: every row must be the same, the edge in the middle softened by the enlargement, and the bars
    // above and below black.
    Frame f = makeFrame(160, 90, 255, 128, 128);
    for (int r = 0; r < 90; ++r)
        for (int c = 0; c < 80; ++c) f.setY(c, r, 0);
    RTCMTLNSVideoView view;
    view.resize(240, 200);
    view.setRenderMode(kVideoRenderModeFit);
    feed(view, f);
    ASSERT_TRUE(view.drawFrame());
    const QImage img = shot(view);
    expectPixel(img, 120, 10, 0, 0, 0, 0);   // bar above (the picture takes rows 32 to 166)
    expectPixel(img, 120, 190, 0, 0, 0, 0);  // bar below
    const int top = 33, bottom = 165;
    for (int y = top; y <= bottom; ++y) {
        ASSERT_EQ(0, std::memcmp(img.constScanLine(y), img.constScanLine(top), size_t(img.bytesPerLine())))
            << "row " << y << " differs from row " << top;
    }
    expectPixel(img, 10, 100, 0, 0, 0);
    expectPixel(img, 230, 100, 255, 255, 255);
    const int edge = qRed(img.pixel(119, 100));
    EXPECT_GT(edge, 10) << "the edge is not filtered";
    EXPECT_LT(edge, 245) << "the edge is not filtered";
}

TEST_F(SoftwareView, PaddedStridesAndOddSizesAreReadWithinTheirPlanes) {
    RTCMTLNSVideoView view;
    view.resize(40, 40);
    view.setRenderMode(kVideoRenderModeStretch);
    // Padding full of bright garbage must not show.
    Frame padded = makeFrame(64, 48, 50, 128, 128, 16, 0xFF);
    feed(view, padded);
    ASSERT_TRUE(view.drawFrame());
    QImage img = shot(view);
    for (int x : {0, 20, 39})
        for (int y : {0, 20, 39}) expectPixel(img, x, y, 50, 50, 50);

    // 5x3 with chroma 3x2, exactly 27 bytes.
    Frame odd = makeFrame(5, 3, 76, 85, 255);
    ASSERT_EQ(odd.bytes.size(), 27u);
    feed(view, odd);
    ASSERT_TRUE(view.drawFrame());
    int r, g, b;
    expectedRgb(76, 85, 255, r, g, b);
    expectPixel(shot(view), 20, 20, r, g, b);

    // One byte short of its format: refused, the picture stays.
    Frame shortFrame = makeFrame(5, 3, 255, 128, 128);
    view.setBuffer(shortFrame.bytes.data(), shortFrame.bytes.size() - 1, &shortFrame.format);
    EXPECT_EQ(view.refusedFrames(), 1u);
    EXPECT_FALSE(view.drawFrame());
    expectPixel(shot(view), 20, 20, r, g, b);
    view.setBuffer(nullptr, 0, nullptr);  // nothing at all: ignored
}

TEST_F(SoftwareView, NewFramesCountByArrivalNewestWinsAndNothingNewDrawsNothing) {
    RTCMTLNSVideoView view;
    view.resize(16, 16);
    view.setRenderMode(kVideoRenderModeFit);
    EXPECT_FALSE(view.drawFrame());  // no frame yet
    // Frames from an external source all carry time stamp 0: each one still shows.
    Frame a = makeFrame(16, 16, 30, 128, 128, 0, 0, 0);
    Frame b = makeFrame(16, 16, 90, 128, 128, 0, 0, 0);
    Frame c = makeFrame(16, 16, 160, 128, 128, 0, 0, 0);
    feed(view, a);
    ASSERT_TRUE(view.drawFrame());
    expectPixel(shot(view), 8, 8, 30, 30, 30);
    feed(view, b);
    feed(view, c);  // two before one refresh: only the newest is drawn
    ASSERT_TRUE(view.drawFrame());
    expectPixel(shot(view), 8, 8, 160, 160, 160);
    EXPECT_FALSE(view.drawFrame());  // nothing new
    // A mode change alone waits for the next frame or resize; a resize redraws the last frame.
    view.setRenderMode(kVideoRenderModeHidden);
    EXPECT_FALSE(view.drawFrame());
    view.resize(20, 10);
    EXPECT_TRUE(view.drawFrame());
    // The mirror flag redraws at once.
    view.setMirror(true);
    EXPECT_TRUE(view.drawFrame());
    EXPECT_FALSE(view.drawFrame());
}

TEST_F(SoftwareView, RefusesFramesWhileAsleepAndTakesThemAgainAfterWaking) {
    CRtLogCapture log(RT_LOG_DETAIL + 10);
    RTCMTLNSVideoView view;
    view.resize(16, 16);
    EXPECT_TRUE(view.startDisplayLink());
    view.receiveSleepNote(true);
    EXPECT_FALSE(view.startDisplayLink());
    Frame f = makeFrame(16, 16, 200, 128, 128);
    feed(view, f);
    EXPECT_FALSE(view.drawFrame());
    view.receiveSleepNote(false);
    EXPECT_TRUE(view.startDisplayLink());
    feed(view, f);
    EXPECT_TRUE(view.drawFrame());
    EXPECT_EQ(log.count("[render]receiveSleepNote: sleep"), 1);
    EXPECT_EQ(log.count("[render]receiveSleepNote: wake"), 1);
}

TEST_F(SoftwareView, AZeroSizedViewDrawsNothingUntilItHasASize) {
    CRtLogCapture log(RT_LOG_DETAIL + 10);
    RTCMTLNSVideoView view;
    view.resize(0, 0);
    Frame f = makeFrame(16, 16, 200, 128, 128);
    feed(view, f);
    EXPECT_FALSE(view.drawFrame());
    EXPECT_GE(log.count("[render]draw empty rect,"), 1);
    view.resize(16, 16);
    EXPECT_TRUE(view.drawFrame());
    expectPixel(shot(view), 8, 8, 200, 200, 200);
}

TEST_F(SoftwareView, TheDisplayLinkDrawsFramesWithoutBeingAsked) {
    RTCMTLNSVideoView view;
    view.resize(32, 32);
    view.show();
    Frame f = makeFrame(32, 32, 120, 128, 128);
    feed(view, f);
    ASSERT_TRUE(waitFor([&] { return !view.drawFrame() && shot(view).pixel(16, 16) != qRgb(0, 0, 0); }, 3000));
    expectPixel(shot(view), 16, 16, 120, 120, 120);
}

TEST_F(SoftwareView, FramesFromSeveralThreadsWhileDrawing) {
    RTCMTLNSVideoView view;
    view.resize(120, 90);
    view.setRenderMode(kVideoRenderModeFit);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            // Each thread its own size, rotation and padding.
            Frame f = makeFrame(64 + 2 * t, 36 + 4 * t, uint8_t(40 * t + 20), 100, 150, t);
            f.format.rotation = 90 * t;
            while (!stop.load()) {
                view.setBuffer(f.bytes.data(), f.bytes.size(), &f.format);
                view.setRenderMode(t % 2 ? kVideoRenderModeFit : kVideoRenderModeHidden);
                view.setMirror(t == 3);
            }
        });
    }
    int drawn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; drawn < 50 && std::chrono::steady_clock::now() < end; ++i) {
        if (view.drawFrame()) ++drawn;
        if (i % 20 == 0) (void)shot(view);
        std::this_thread::yield();
    }
    stop.store(true);
    for (auto& s : senders) s.join();
    EXPECT_EQ(drawn, 50);
}

TEST_F(SoftwareView, DestroyedWhileFramesArriveThroughItsRenderer) {
    // The engine's path: a render-data signal raised on a media thread, the canvas's renderer connected to
    // it. Removing the canvas (destroying the renderer) comes before deleting the view.
    using FrameSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, unsigned, const char*,
                                                           void*, int, TyxVideoFormat&>;
    for (int round = 0; round < 5; ++round) {
        FrameSignal signal;
        auto* view = new RTCMTLNSVideoView();
        view->resize(64, 36);
        ITyxVideoRender* render = createTyxVideoRender(view->canvas(), kVideoRenderModeFit, nullptr);
        signal.connect(render, &ITyxVideoRender::Rend);
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread media([&] {
            Frame f = makeFrame(64, 36, 100, 128, 128);
            while (!stop.load()) {
                signal(1, "video-default", f.bytes.data(), int(f.bytes.size()), f.format);
                sent.fetch_add(1);
            }
        });
        while (sent.load() < 50) view->drawFrame();
        view->setSize(64, 36);  // a posted call that must not outlive the view
        destroyTyxVideoRender(render);
        delete view;
        QCoreApplication::processEvents();
        const int before = sent.load();
        while (sent.load() < before + 50) std::this_thread::yield();  // frames go on, to nobody
        stop.store(true);
        media.join();
    }
    EXPECT_EQ(RTCMTLNSVideoView::liveCount(), 0);
}

class SizeDelegate : public TyxVideoViewDelegate {
public:
    void videoViewDidChangeVideoSize(QWidget* view, QSizeF size) override {
        views.push_back(view);
        sizes.push_back(size);
    }
    std::vector<QWidget*> views;
    std::vector<QSizeF> sizes;
};

TEST_F(SoftwareView, SetSizeTellsTheDelegateOnTheMainThreadLater) {
    RTCMTLNSVideoView view;
    auto delegate = std::make_shared<SizeDelegate>();
    view.setDelegate(delegate);
    std::thread other([&] { view.setSize(320, 180); });
    other.join();
    EXPECT_TRUE(delegate->sizes.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(delegate->sizes.size(), 1u);
    EXPECT_EQ(delegate->views[0], &view);
    EXPECT_EQ(delegate->sizes[0], QSizeF(320, 180));
    // A delegate that went is not called.
    delegate.reset();
    view.setSize(1, 1);
    QCoreApplication::processEvents();
}

}  // namespace
