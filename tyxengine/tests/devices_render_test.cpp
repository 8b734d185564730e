/*
 * Tests the render side: parsing of colour strings, the video-render factory with its count of
 * live renderers and its warnings, the trace uploader hook, removal of signal connections on
 * destroy, and the mapping from media result codes to engine result codes. A RecordingView from
 * the shared test support receives whatever a renderer passes on, so the frames, formats and modes
 * it got can be checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/TyxDevLog.h"
#include "devices/TyxRtcResult.h"
#include "RtLogCapture.h"
#include "devices_test_support.h"
#include "videorender/TyxVideoRender.h"

using namespace tyx;
using tyxtest::RecordingView;

namespace {
using FrameSignal =
    sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, unsigned, const char*, void*, int,
                                       TyxVideoFormat&>;
}

// One colour text together with the red, green, blue and alpha values expected from it.
struct ColorCase {
    const char* text;
    int r, g, b, a;
};

TEST(TyxRenderColor, ParsesTheAcceptedForms) {
    // Null, empty, named and unparsable texts give opaque white; short hex forms fill the channels
    // they lack with 255, and an rgb( text that is cut short keeps the values it did read.
    const ColorCase cases[] = {
        {nullptr, 255, 255, 255, 255},
        {"", 255, 255, 255, 255},
        {"#000000", 0, 0, 0, 255},
        {"#10203040", 0x10, 0x20, 0x30, 0x40},
        {"#0a0B", 0x0a, 0x0b, 255, 255},
        {"rgba(1,2,3,4)", 1, 2, 3, 4},
        {"RGBA(1,2,3,4)", 1, 2, 3, 4},
        {"rgb(10,20,30)", 10, 20, 30, 255},
        {"Rgb(7,8,9)", 7, 8, 9, 255},
        {"rgb(5", 5, 255, 255, 255},
        {"white", 255, 255, 255, 255},
        {"#zz", 255, 255, 255, 255},
        {"junk!", 255, 255, 255, 255},
    };
    for (const auto& c : cases) {
        const TyxColor col = TyxParseColor(c.text);
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(col.red, c.r);
        EXPECT_EQ(col.green, c.g);
        EXPECT_EQ(col.blue, c.b);
        EXPECT_EQ(col.alpha, c.a);
    }
}

TEST(TyxRenderFactory, ForwardsFramesAndModesToTheView) {
    RecordingView view;
    // A colour text that cannot be parsed must not stop the renderer from being created.
    ITyxVideoRender* r = createTyxVideoRender(view.asView(), kVideoRenderModeFit, "junk");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(view.modes.empty());  // the mode is the view creator's until SetStyle
    r->SetStyle(kVideoRenderModeHidden, "#000000");
    r->SetMirror(true);
    r->SetHardware(true);
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // A 2x2 packed I420 frame is 4 luma bytes plus one byte for each chroma plane, 6 in all; 77 is
    // its timestamp.
    TyxVideoFormat f = TyxPackedI420Format(2, 2, 77);
    r->Rend(5, "src", bytes, 6, f);
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0], std::vector<uint8_t>(bytes, bytes + 6));
    EXPECT_EQ(view.formats[0].timeStampNs, 77);
    // Only the SetStyle mode reaches the view, since the mirror and hardware calls add no mode.
    EXPECT_EQ(view.modes, std::vector<int32_t>({kVideoRenderModeHidden}));
    destroyTyxVideoRender(r);
}

TEST(TyxRenderFactory, NullViewIgnoresFramesAndModes) {
    ITyxVideoRender* r = createTyxVideoRender(nullptr, kVideoRenderModeFit, nullptr);
    ASSERT_NE(r, nullptr);
    uint8_t b[6] = {};
    TyxVideoFormat f = TyxPackedI420Format(2, 2, 1);
    r->Rend(0, "", b, 6, f);  // must not crash
    r->SetStyle(kVideoRenderModeFit, nullptr);
    destroyTyxVideoRender(r);
}

TEST(TyxRenderFactory, CountsLiveRenderersAndWarnsFromTheTenth) {
    CRtLogCapture log(RT_LOG_DETAIL);
    // The count covers the whole process, so this test needs every earlier renderer to have been
    // destroyed.
    const unsigned base = getTyxRenderCount();
    ASSERT_EQ(base, 0u);
    std::vector<ITyxVideoRender*> live;
    for (int i = 0; i < 9; ++i) live.push_back(createTyxVideoRender(nullptr, kVideoRenderModeFit, nullptr));
    EXPECT_EQ(getTyxRenderCount(), 9u);
    EXPECT_FALSE(log.has("too many TyxRenders"));
    // The tenth live renderer logs the warning but is still created, and the eleventh logs it
    // again.
    live.push_back(createTyxVideoRender(nullptr, kVideoRenderModeFit, nullptr));
    ASSERT_NE(live.back(), nullptr);
    EXPECT_TRUE(log.has("[tyx]too many TyxRenders, count=10"));
    live.push_back(createTyxVideoRender(nullptr, kVideoRenderModeFit, nullptr));
    EXPECT_TRUE(log.has("[tyx]too many TyxRenders, count=11"));
    EXPECT_TRUE(log.has(",render count=11"));

    log.clear();
    // Destroying null changes no count but logs exactly one line with the number still alive.
    destroyTyxVideoRender(nullptr);
    EXPECT_EQ(getTyxRenderCount(), 11u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("remain render count=11"), std::string::npos);

    for (auto* r : live) destroyTyxVideoRender(r);
    EXPECT_EQ(getTyxRenderCount(), 0u);
    EXPECT_TRUE(log.has("remain render count=0"));
}

namespace {
std::vector<std::string> g_uploaded;
void recordUpload(const char* tag, const char* text) { g_uploaded.push_back(std::string(tag) + "|" + text); }
}  // namespace

TEST(TyxRenderFactory, TooManyLineGoesToTheServerLog) {
    // Installs an uploader that keeps what it receives, and afterwards puts back the discarding
    // one from the test support.
    SetTyxDevTraceUploader(&recordUpload);
    g_uploaded.clear();
    std::vector<ITyxVideoRender*> live;
    for (int i = 0; i < 10; ++i) live.push_back(createTyxVideoRender(nullptr, kVideoRenderModeFit, nullptr));
    for (auto* r : live) destroyTyxVideoRender(r);
    SetTyxDevTraceUploader(&tyxtest::dropServerRecord);
    // Ten renderers reach the warning once; tag and text arrive as separate arguments and are
    // joined here with "|".
    EXPECT_EQ(g_uploaded, std::vector<std::string>({"tyxtrace|too many TyxRenders, count=10"}));
}

TEST(TyxRenderFactory, DestroyCutsSignalConnections) {
    RecordingView view;
    FrameSignal sig;
    ITyxVideoRender* r = createTyxVideoRender(view.asView(), kVideoRenderModeFit, nullptr);
    // Connects the renderer's Rend as a slot; destroy must remove that connection, or the second
    // emit would reach a destroyed object.
    sig.connect(r, &ITyxVideoRender::Rend);
    uint8_t b[6] = {};
    TyxVideoFormat f = TyxPackedI420Format(2, 2, 1);
    sig.emit(0, "", b, 6, f);
    destroyTyxVideoRender(r);
    EXPECT_EQ(sig.connection_count(), 0u);
    sig.emit(0, "", b, 6, f);
    // Only the emit that came before destroy reached the view.
    EXPECT_EQ(view.frameCount(), 1u);
}

TEST(TyxRtcResult, MapsMediaCodes) {
    // Each pair is a media code and the engine code expected from it; several media codes fold
    // into one engine code, and codes such as -1, -507 and 7 give 1.
    const std::pair<int, int> table[] = {
        {0, 0},      {-2, 2},     {-3, 3},     {-4, 4},     {-5, 5},     {-6, 6},     {-7, 7},
        {-100, 100}, {-101, 101}, {-102, 205}, {-103, 205}, {-104, 205}, {-216, 500}, {-217, 500},
        {-500, 500}, {-501, 501}, {-502, 502}, {-503, 503}, {-504, 503}, {-505, 503}, {-506, 504},
        {-508, 505}, {-509, 506}, {-800, 600}, {-801, 3},   {-1, 1},     {-507, 1},   {7, 1},
    };
    for (auto [in, out] : table) EXPECT_EQ(_rtc2tyxResult(in), out) << in;
}
