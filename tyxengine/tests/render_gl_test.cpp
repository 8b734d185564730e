// The OpenGL view under an X server of the test's own (Xvfb with Mesa's software OpenGL): frames drawn and
// read back, compared with the software view's picture.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "RTCMTLNSVideoView.h"
#include "RtLogCapture.h"
#include "TyxNSGLVideoView.h"
#include "render_test_support.h"

#ifndef GL_UNPACK_ROW_LENGTH
// Defined only when the GL headers in use lack the constant, so that the state query further down
// still compiles.
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

using namespace tyx;
using namespace rendertest;

namespace {

// Gives every test in this process one X display: Xvfb starts and the environment is set before
// the first test runs.
class XDisplayEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.start()) << "Xvfb did not start";
        // DISPLAY and the platform name must be set before qtApp() builds the QApplication, which
        // picks its platform and display when it is built; LIBGL_ALWAYS_SOFTWARE makes Mesa draw
        // in software.
        setenv("DISPLAY", m_xvfb.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Builds the single QApplication now, after the environment above is in place.
        qtApp();
    }
    void TearDown() override {
        // The application lives to the end of the process; the server goes with it.
    }

private:
    // Its destructor sends SIGTERM to Xvfb and waits for it, so the server lasts exactly as long
    // as this environment object.
    XvfbProcess m_xvfb;
};

// gtest takes ownership of the environment; the constant exists only so that the registration runs
// during static initialisation.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new XDisplayEnvironment);

// Four quadrants of known colours: red, green, blue and grey.
Frame quadrantFrame(int w, int h, int pad = 0) {
    // Y is 0 and U and V are 128 at first; padding bytes are 0xFF, so any padding that is read
    // shows up as bright pixels.
    Frame f = makeFrame(w, h, 0, 128, 128, pad, 0xFF);
    // Quadrant index q is 2 for the bottom half plus 1 for the right half: 0 red, 1 green, 2 blue,
    // 3 grey. In 1280x720, pixel (700, 100) gives 0*2 + 1 = 1, green.
    const uint8_t Y[4] = {76, 150, 29, 200}, U[4] = {85, 44, 255, 128}, V[4] = {255, 21, 107, 128};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f.setY(c, r, Y[(r >= h / 2) * 2 + (c >= w / 2)]);
    // Chroma has half resolution, rounded up, and is addressed by its own stride, so padding is
    // left alone. For width 101, cw is 51 and the split falls at column 25.
    for (int r = 0; r < f.ch(); ++r)
        for (int c = 0; c < f.cw(); ++c) {
            const int q = (r >= f.ch() / 2) * 2 + (c >= f.cw() / 2);
            f.u()[size_t(r) * f.format.planeStride[1] + c] = U[q];
            f.v()[size_t(r) * f.format.planeStride[2] + c] = V[q];
        }
    return f;
}

// Share of pixels whose channels all lie within `tol` of the other picture's.
double agreement(const QImage& a, const QImage& b, int tol) {
    // Pictures of different sizes count as no agreement at all.
    if (a.size() != b.size()) return 0;
    int64_t same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) <= tol && std::abs(qGreen(p) - qGreen(q)) <= tol &&
                std::abs(qBlue(p) - qBlue(q)) <= tol)
                ++same;
        }
    return double(same) / (double(a.width()) * a.height());
}

class GlView : public testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<TyxNSGLVideoView>();
        view->resize(320, 320);
        view->show();
        // startDisplayLink stays false until the view has its context, so it is polled with the
        // event loop running; after 10 seconds the test fails.
        ASSERT_TRUE(waitFor([&] { return view->startDisplayLink(); }, 10000)) << "no GL context";
    }
    void TearDown() override { view.reset(); }

    QImage drawGl(Frame& f) {
        view->setBuffer(f.bytes.data(), f.bytes.size(), &f.format);
        // Converted to RGB32 so that pixels compare one to one with the software picture.
        return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }

    // A new software view is made for each call, with the same mode and mirror; the rotation
    // travels in f.format.
    static QImage drawSoftware(Frame& f, int mode, bool mirror) {
        RTCMTLNSVideoView sw;
        sw.resize(320, 320);
        sw.setRenderMode(mode);
        sw.setMirror(mirror);
        sw.setBuffer(f.bytes.data(), f.bytes.size(), &f.format);
        EXPECT_TRUE(sw.drawFrame());
        return sw.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<TyxNSGLVideoView> view;
};

TEST(GlViewBeforeContext, RefusesFramesUntilItsContextExists) {
    CRtLogCapture log(RT_LOG_DETAIL + 10);
    TyxNSGLVideoView view;
    Frame f = makeFrame(16, 16, 100, 128, 128);
    view.setBuffer(f.bytes.data(), f.bytes.size(), &f.format);
    EXPECT_FALSE(view.startDisplayLink());
    EXPECT_EQ(log.count("[render]setbuffer not stop,uid = 0"), 1);
}

TEST_F(GlView, DrawsTheSameAsTheSoftwareView) {
    struct Case {
        int mode, rotation;
        bool mirror;
    } cases[] = {{kVideoRenderModeFit, 0, false},     {kVideoRenderModeHidden, 0, false},
                 {kVideoRenderModeStretch, 0, false}, {kVideoRenderModeFit, 90, false},
                 {kVideoRenderModeHidden, 270, false}, {kVideoRenderModeHidden, 180, true},
                 {kVideoRenderModeFit, 90, true}};
    Frame f = quadrantFrame(1280, 720);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rotation " << c.rotation << " mirror " << c.mirror);
        f.format.rotation = c.rotation;
        view->setRenderMode(c.mode);
        view->setMirror(c.mirror);
        const QImage gl = drawGl(f);
        const QImage sw = drawSoftware(f, c.mode, c.mirror);
        ASSERT_EQ(gl.size(), QSize(320, 320));
        EXPECT_GT(agreement(gl, sw, 10), 0.97);
        // The red quadrant's centre, and black bars in fit mode.
        if (c.mode == kVideoRenderModeFit && c.rotation == 0) {
            int r, g, b;
            expectedRgb(76, 85, 255, r, g, b);
            // Fit with no rotation puts 1280x720 at 320x180 in rows 70 to 249. The red top-left
            // quadrant spans x 0 to 159 and y 70 to 159, so its centre is (80, 115).
            const QRgb p = gl.pixel(80, 115);
            EXPECT_NEAR(qRed(p), r, 4);
            EXPECT_NEAR(qGreen(p), g, 4);
            EXPECT_NEAR(qBlue(p), b, 4);
            // Row 20 lies in the bar above row 70, so it must be exactly black.
            EXPECT_EQ(gl.pixel(160, 20), qRgb(0, 0, 0));
        }
    }
}

TEST_F(GlView, PaddedStridesUseTheRowLengthAndTextureSetsAlternate) {
    Frame padded = quadrantFrame(101, 57, 13);  // odd sizes, padded rows full of white garbage
    view->setRenderMode(kVideoRenderModeStretch);
    const QImage gl = drawGl(padded);
    TyxI420Shader* shader = view->i420Shader();
    ASSERT_NE(shader, nullptr);
    // The row length is the stride in samples: luma 101 + 13, and chroma (101 + 1) / 2 + 13 = 64.
    EXPECT_EQ(shader->lastUnpackRowLength(0), 101 + 13);
    EXPECT_EQ(shader->lastUnpackRowLength(1), 51 + 13);
    EXPECT_EQ(shader->currentTextureSet(), 1);  // set 0 used, set 1 next
    view->makeCurrent();
    GLint rowLength = -1;
    view->context()->functions()->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    view->doneCurrent();
    // After the upload the unpack row length must be back at 0, so later uploads by anything else
    // are not skewed.
    EXPECT_EQ(rowLength, 0);
    EXPECT_GT(agreement(gl, drawSoftware(padded, kVideoRenderModeStretch, false), 12), 0.95);

    Frame tight = quadrantFrame(64, 36);
    (void)drawGl(tight);
    // A tight frame needs no row length, and the second draw moves the alternation back to set 0.
    EXPECT_EQ(shader->lastUnpackRowLength(0), 0);
    EXPECT_EQ(shader->currentTextureSet(), 0);

    // Refused: one byte short of its format; the picture stays as it was.
    const QImage before = view->grabFramebuffer();
    Frame bad = quadrantFrame(64, 36);
    view->setBuffer(bad.bytes.data(), bad.bytes.size() - 1, &bad.format);
    EXPECT_EQ(view->refusedFrames(), 1u);
    EXPECT_EQ(view->grabFramebuffer(), before);
}

TEST_F(GlView, TheDisplayLinkRepaintsNewFramesAndSetSizeChangesNothing) {
    Frame f = makeFrame(32, 32, 180, 128, 128, 0, 0, 0);
    // This only reports a size; the picture is still drawn at the widget's 320x320, and the sample
    // at (160, 160) shows that.
    view->setSize(1, 1);
    view->setBuffer(f.bytes.data(), f.bytes.size(), &f.format);
    // Once drawFrame returns false, the display link has already drawn the frame.
    ASSERT_TRUE(waitFor([&] { return !view->drawFrame(); }, 3000));
    const QRgb p = view->grabFramebuffer().pixel(160, 160);
    EXPECT_NEAR(qRed(p), 180, 3);
    // The same time stamp again is still a new frame.
    Frame g = makeFrame(32, 32, 40, 128, 128, 0, 0, 0);
    view->setBuffer(g.bytes.data(), g.bytes.size(), &g.format);
    EXPECT_TRUE(view->drawFrame());
    EXPECT_NEAR(qRed(view->grabFramebuffer().pixel(160, 160)), 40, 3);
}

}  // namespace
