// Screen capture: the capture thread that paces the screen capturer, and the process-wide capture manager
// that fits every captured picture to the share's video profile, converts it to I420 and hands it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtutil/sigslot.h"
#include "share/ScreenCapturer.h"
#include "tyx/TyxThread.h"
#include "tyx/TyxTypes.h"

namespace tyx {

// The capture thread: owns the screen capturer and runs one capture per period of the frame rate.
class CMacScreenCapture : public CTyxThread {
public:
    CMacScreenCapture();
    ~CMacScreenCapture();

    int OnThreadStart() override;
    int OnSingleStep() override;
    int OnThreadStop() override;

    // Starts the thread; false (logged) when it cannot start.
    bool Run();
    // Receiver of the capturer's results; set before Run.
    void setCallback(IScreenCapturer::Callback* callback) { m_callback = callback; }
    // Captures per second; values below 1 count as 1. A running thread takes it at its next step.
    void setFrameRate(int frameRate) { m_frameRate = frameRate; }
    int frameRate() const { return m_frameRate; }
    // Replaces the exclusion list with a copy of `count` window ids (each pointer-sized entry taken as a
    // u64 window id); a count of 0 or less empties it. 0.
    int setWindowFilterList(int count, void** windows);
    IScreenCapturer* capturer() const { return m_capturer.get(); }

    // Microseconds to sleep after a step that took `elapsedMs` at `frameRate` (0 when the step took the
    // whole period or more, or the clock went back).
    static int64_t PacingSleepUs(int64_t elapsedMs, int frameRate);

private:
    std::unique_ptr<IScreenCapturer> m_capturer;
    std::atomic<IScreenCapturer::Callback*> m_callback{nullptr};
    std::atomic<int> m_frameRate{1};
    bool m_capturerStarted = false;
    std::unique_ptr<uint64_t[]> m_windowList;
    int m_windowCount = 0;
    std::mutex m_listLock;
    std::vector<uint64_t> m_stepList;  // the capture thread's copy handed to the capturer for one step
};

class CScreenCaptureMgr : public IScreenCapturer::Callback {
public:
    // data, length, format, captured width and height before scaling. Emitted on the capture thread; the
    // receivers copy what they keep. Connecting and disconnecting are safe while frames flow.
    using FrameSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, uint8_t*, uint32_t,
                                                           TyxVideoFormat, uint32_t, uint32_t>;

    static CScreenCaptureMgr* instance();
    static void release();

    // Starts or adjusts the capture; `window` and `rect` are only logged (the whole monitor is captured).
    int startScreenCapture(void* window, uint32_t frameRate, const TyxRect* rect, TyxVideoProfileType profile);
    // 6 when no capture runs, else stops the capture thread and waits for it; 0.
    int stopScreenCapture();
    int setWindowFilterList(int count, void** windows);
    // The first monitor's size in pixels; unchanged outputs when it cannot be read.
    void getScreenSize(uint32_t& width, uint32_t& height);
    void onRoomJoin(TyxVideoProfileType profile);
    int onRoomLeave();

    void OnCaptureResult(IScreenCapturer::Result result, const DesktopFrame* frame) override;

    // Output size for a captured size at a profile: the picture fitted into 1280x720 (profile 3) or
    // 1920x1080 (others) when it is wider than the box or has more pixels than 1920x1080, each side then
    // rounded down to a multiple of 4.
    static void _transProfile2Width(int profile, int width, int height, uint32_t& dstWidth, uint32_t& dstHeight);

    bool isCapturing() const { return m_started; }
    CMacScreenCapture& capture() { return m_capture; }

    FrameSignal m_sigVideoFrame;

private:
    CScreenCaptureMgr();
    ~CScreenCaptureMgr() override;

    static std::mutex s_instanceMutex;
    static CScreenCaptureMgr* m_instance;

    std::atomic<bool> m_roomJoined{false};
    std::atomic<bool> m_started{false};
    std::atomic<int> m_profile{kVideoProfileHD1080P};
    std::atomic<bool> m_profileChanged{false};
    int32_t m_srcWidth = 0;
    int32_t m_srcHeight = 0;
    uint32_t m_dstWidth = 0;
    uint32_t m_dstHeight = 0;
    std::unique_ptr<uint8_t[]> m_argbBuffer;
    std::unique_ptr<uint8_t[]> m_i420Buffer;
    CMacScreenCapture m_capture;
};

}  // namespace tyx
