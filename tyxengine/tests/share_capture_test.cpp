// The capture thread and the capture manager over scripted capturers: output sizing, pacing, the exclusion
// list changing under a running capture, and the frames handed on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ovrtc/MirovaTesting.h"
#include "share/ScreenCaptureMgr.h"
#include "share/ScreenCapturer.h"

namespace {

using namespace std::chrono_literals;
using tyx::CMacScreenCapture;
using tyx::CScreenCaptureMgr;
using tyx::DesktopFrame;
using tyx::IScreenCapturer;

// A capturer that records what it is told and takes a set time per capture.
class ScriptedCapturer : public IScreenCapturer {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> captures;
        std::vector<std::vector<uint64_t>> lists;  // every list seen, as copied during its capture
        std::atomic<int> stepMs{0};
        std::atomic<int> width{64}, height{48};
    };
    explicit ScriptedCapturer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    void Start(Callback* callback) override { m_callback = callback; }
    void CaptureFrame() override {
        std::vector<uint64_t> list(m_list, m_list + (m_count > 0 ? m_count : 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(m_shared->stepMs.load()));
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->captures.push_back(std::chrono::steady_clock::now());
            // Read the list again after the delay: it must still be the same, valid memory.
            std::vector<uint64_t> again(m_list, m_list + (m_count > 0 ? m_count : 0));
            EXPECT_EQ(list, again);
            m_shared->lists.push_back(list);
        }
        const int w = m_shared->width, h = m_shared->height;
        m_pixels.assign(static_cast<size_t>(w) * h * 4, 0x80);
        DesktopFrame frame{w, h, w * 4, m_pixels.data(), 0};
        if (m_callback) m_callback->OnCaptureResult(Result::SUCCESS, &frame);
    }
    void SetExcludedWindow(const uint64_t* ids, int count) override {
        m_list = ids;
        m_count = count;
    }
    bool GetSourceList(std::vector<Source>* sources) override {
        sources->assign(1, Source{});
        return true;
    }
    bool SelectSource(int64_t) override { return true; }
    bool GetScreenSize(uint32_t& w, uint32_t& h) override {
        w = static_cast<uint32_t>(m_shared->width.load());
        h = static_cast<uint32_t>(m_shared->height.load());
        return true;
    }
    const char* Name() const override { return "scripted"; }

private:
    std::shared_ptr<Shared> m_shared;
    Callback* m_callback = nullptr;
    const uint64_t* m_list = nullptr;
    int m_count = 0;
    std::vector<uint8_t> m_pixels;
};

class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        shared = std::make_shared<ScriptedCapturer::Shared>();
        auto s = shared;
        tyx::SetScreenCapturerFactory([s] { return std::make_unique<ScriptedCapturer>(s); });
    }
    void TearDown() override {
        CScreenCaptureMgr::release();
        tyx::SetScreenCapturerFactory(nullptr);
    }
    std::shared_ptr<ScriptedCapturer::Shared> shared;
};

// Receives the manager's frames.
struct FrameReceiver : public sigslot::has_slots<sigslot::multi_threaded_local> {
    void onFrame(uint8_t* data, uint32_t length, tyx::TyxVideoFormat format, uint32_t w, uint32_t h) {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        lastLength = length;
        lastFormat = format;
        capturedW = w;
        capturedH = h;
        if (keepFirstY && copy.empty()) copy.assign(data, data + length);
    }
    std::mutex mutex;
    int frames = 0;
    uint32_t lastLength = 0;
    tyx::TyxVideoFormat lastFormat{};
    uint32_t capturedW = 0, capturedH = 0;
    bool keepFirstY = false;
    std::vector<uint8_t> copy;
};

template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(ScreenCaptureSizing, OutputFitsTheProfileBoxInMultiplesOfFour) {
    struct Case {
        int profile, w, h;
        uint32_t dw, dh;
    } cases[] = {
        {4, 2880, 1800, 1728, 1080},  // scaled into 1920x1080
        {3, 2880, 1800, 1152, 720},   // scaled into 1280x720
        {4, 1366, 768, 1364, 768},    // only rounded down to a multiple of 4
        {3, 1280, 1024, 1280, 1024},  // width within the box and under the pixel limit: unscaled
        {4, 1920, 1200, 1728, 1080},  // over the pixel limit
        {4, 1920, 1080, 1920, 1080},
        {2, 3840, 2160, 1920, 1080},  // every profile but 3 has the 1080p box
        {4, 3, 3, 0, 0},              // rounds to nothing in both directions
        {4, 100000, 2, 1920, 0},      // a sliver: its height rounds to 0
    };
    for (const Case& c : cases) {
        uint32_t dw = 99, dh = 99;
        CScreenCaptureMgr::_transProfile2Width(c.profile, c.w, c.h, dw, dh);
        EXPECT_EQ(dw, c.dw) << c.w << "x" << c.h << " profile " << c.profile;
        EXPECT_EQ(dh, c.dh) << c.w << "x" << c.h << " profile " << c.profile;
    }
}

TEST(ScreenCapturePacing, SleepsOnlyForTheRestOfThePeriod) {
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(30, 10), 70000);
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(0, 15), 66000);
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(100, 10), 0);  // took the whole period
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(150, 10), 0);
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(-5, 10), 0);   // the clock went back
    EXPECT_EQ(CMacScreenCapture::PacingSleepUs(0, 0), 1000000);  // a rate below 1 counts as 1
}

TEST_F(CaptureFixture, ASlowCaptureLowersTheFrameRateInsteadOfQueueing) {
    CMacScreenCapture capture;
    capture.setFrameRate(10);
    shared->stepMs = 30;
    ASSERT_TRUE(capture.Run());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->captures.size() >= 6;
    }));
    // Slower than the period: one capture right after the other.
    shared->stepMs = 150;
    size_t mark;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        mark = shared->captures.size();
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->captures.size() >= mark + 5;
    }));
    capture.Stop();
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto gap = [&](size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(shared->captures[i] - shared->captures[i - 1])
            .count();
    };
    // Lower bounds only, over several gaps (a busy machine makes gaps longer, and a late start of the first
    // capture makes the span shorter by as much): paced, four gaps of 100 ms take well over the 4 x 30 ms an
    // unpaced capture would give; slow, no capture starts before the one before it has ended. That no period
    // is added on top of a slow capture is the pacing rule's own test above.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(shared->captures[5] - shared->captures[1]).count(),
              250);
    for (size_t i = mark + 2; i < mark + 5; ++i) EXPECT_GE(gap(i), 145) << i;
}

TEST_F(CaptureFixture, ExclusionListReplacedWhileCapturing) {
    CMacScreenCapture capture;
    capture.setFrameRate(1000);
    shared->stepMs = 1;
    ASSERT_TRUE(capture.Run());
    std::vector<std::vector<uint64_t>> lists = {{}, {5}, {5, 0x100000007ull, 9}, {}, {11, 12}};
    for (int round = 0; round < 300; ++round) {
        const auto& l = lists[static_cast<size_t>(round) % lists.size()];
        std::vector<void*> ptrs;
        for (uint64_t id : l) ptrs.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        EXPECT_EQ(capture.setWindowFilterList(static_cast<int>(ptrs.size()), ptrs.data()), 0);
        if (round % 7 == 0) std::this_thread::sleep_for(1ms);
    }
    void* last[] = {reinterpret_cast<void*>(uintptr_t{42})};
    capture.setWindowFilterList(1, last);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return !shared->lists.empty() && shared->lists.back() == std::vector<uint64_t>{42};
    }));
    capture.setWindowFilterList(-1, nullptr);  // emptied: the exclusion stops
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return !shared->lists.empty() && shared->lists.back().empty();
    }));
    capture.Stop();
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (auto& seen : shared->lists) {
        bool known = seen == std::vector<uint64_t>{42};
        for (auto& l : lists) known = known || seen == l;
        EXPECT_TRUE(known) << "a list never set reached the capturer (size " << seen.size() << ")";
    }
}

TEST_F(CaptureFixture, FramesGoOutOnlyWhileJoinedAndCapturing) {
    shared->width = 2880;
    shared->height = 1800;
    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    FrameReceiver rx;
    mgr->m_sigVideoFrame.connect(&rx, &FrameReceiver::onFrame);
    // Not joined: the capture runs, nothing is handed on.
    ASSERT_EQ(mgr->startScreenCapture(nullptr, 30, nullptr, tyx::kVideoProfileHD1080P), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->captures.size() >= 3;
    }));
    {
        std::lock_guard<std::mutex> lock(rx.mutex);
        EXPECT_EQ(rx.frames, 0);
    }
    mgr->onRoomJoin(tyx::kVideoProfileHD1080P);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(rx.mutex);
        return rx.frames >= 2;
    }));
    {
        std::lock_guard<std::mutex> lock(rx.mutex);
        EXPECT_EQ(rx.lastFormat.width, 1728);
        EXPECT_EQ(rx.lastFormat.height, 1080);
        EXPECT_EQ(rx.lastFormat.type, 4);
        EXPECT_EQ(rx.lastFormat.planeOffset[1], 1728 * 1080);
        EXPECT_EQ(rx.lastFormat.planeOffset[2], 1728 * 1080 + 1728 * 1080 / 4);
        EXPECT_EQ(rx.lastFormat.planeStride[1], 1728 / 2);
        EXPECT_EQ(rx.lastLength, 1728u * 1080u * 3u / 2u);
        EXPECT_EQ(rx.capturedW, 2880u);
        EXPECT_EQ(rx.capturedH, 1800u);
    }
    // Only the profile changes: the next frame is fitted again; the running thread is not started twice.
    mgr->startScreenCapture(nullptr, 30, nullptr, tyx::kVideoProfileHD720P);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(rx.mutex);
        return rx.lastFormat.width == 1152 && rx.lastFormat.height == 720;
    }));
    // The monitor changes size: the next frame has the new output size.
    mgr->startScreenCapture(nullptr, 30, nullptr, tyx::kVideoProfileHD1080P);
    shared->width = 1366;
    shared->height = 768;
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(rx.mutex);
        return rx.lastFormat.width == 1364 && rx.capturedW == 1366u;
    }));
    EXPECT_EQ(mgr->stopScreenCapture(), 0);
    EXPECT_EQ(mgr->stopScreenCapture(), 6);
    // Leaving the room stops a running capture.
    mgr->startScreenCapture(nullptr, 30, nullptr, tyx::kVideoProfileHD720P);
    EXPECT_TRUE(mgr->capture().IsStarted());
    EXPECT_EQ(mgr->onRoomLeave(), 0);
    EXPECT_FALSE(mgr->capture().IsStarted());
    EXPECT_EQ(mgr->stopScreenCapture(), 6);
}

TEST(ScreenCaptureSynthetic, ConvertedFramesCarryTheFrameNumber) {
    tyx::SetScreenCapturerFactory([] { return tyx::CreateSyntheticScreenCapturer(1280, 720); });
    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    FrameReceiver rx;
    rx.keepFirstY = true;
    mgr->m_sigVideoFrame.connect(&rx, &FrameReceiver::onFrame);
    mgr->onRoomJoin(tyx::kVideoProfileHD720P);
    uint32_t w = 0, h = 0;
    mgr->getScreenSize(w, h);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    ASSERT_EQ(mgr->startScreenCapture(nullptr, 30, nullptr, tyx::kVideoProfileHD720P), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(rx.mutex);
        return !rx.copy.empty();
    }));
    mgr->stopScreenCapture();
    {
        std::lock_guard<std::mutex> lock(rx.mutex);
        EXPECT_EQ(rx.lastFormat.width, 1280);
        int64_t n = ovrtc::testctl::readFrameNumber(rx.copy.data(), 1280, 720, 1280);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 10);
    }
    CScreenCaptureMgr::release();
    tyx::SetScreenCapturerFactory(nullptr);
}

}  // namespace
