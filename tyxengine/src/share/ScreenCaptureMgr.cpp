/*
 * Runs screen capture on a dedicated thread: CMacScreenCapture paces the capturer to the frame
 * rate and hands it a fresh copy of the excluded-window list before each frame, and the capturer
 * reports frames to the manager's OnCaptureResult. CScreenCaptureMgr is a process-wide singleton
 * that starts and stops that thread, scales each ARGB frame to fit the video profile, converts it
 * to I420 and emits it on m_sigVideoFrame. Frames are dropped unless a room is joined and capture
 * is started, so onRoomJoin must come before frames are delivered.
 */
#include "share/ScreenCaptureMgr.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <system_error>

#include "share/ShareLog.h"

namespace tyx {

// ---- capture thread ----

CMacScreenCapture::CMacScreenCapture() : m_capturer(CreateScreenCapturer()) {
    SHARE_INFO("screen capturer " << (m_capturer ? m_capturer->Name() : "none"));
}

CMacScreenCapture::~CMacScreenCapture() {
    Stop();
    SHARE_INFO("~CMacScreenCapture");
}

// A std::system_error from Start counts as a failure like a false return, so the caller sees false
// instead of an exception.
bool CMacScreenCapture::Run() {
    try {
        if (Start()) return true;
    } catch (const std::system_error&) {
    }
    SHARE_ERROR("Start Render Thread failed");
    return false;
}

// A count of 0 or less, or a null array, clears the filter; otherwise each window handle is stored
// as a 64-bit id. Always returns 0.
int CMacScreenCapture::setWindowFilterList(int count, void** windows) {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_windowList.reset();
    m_windowCount = 0;
    if (count > 0 && windows) {
        m_windowList = std::make_unique<uint64_t[]>(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            m_windowList[i] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(windows[i]));
        }
        m_windowCount = count;
    }
    return 0;
}

int CMacScreenCapture::OnThreadStart() {
    // Starts the capturer once per object, on the first source it lists if there is one;
    // m_capturerStarted keeps a restarted thread from selecting again.
    if (!m_capturerStarted && m_capturer) {
        m_capturerStarted = true;
        std::vector<IScreenCapturer::Source> sources;
        if (m_capturer->GetSourceList(&sources) && !sources.empty()) m_capturer->SelectSource(sources.front().id);
        m_capturer->Start(m_callback.load());
    }
    return 1;
}

// Gives the time left in the frame period, in microseconds: at 15 fps the period is 1000/15 = 66
// ms, so 20 ms of work leaves 46000 us. Work that overran, or a negative reading from a clock
// step, gives 0, and a rate below 1 is treated as 1.
int64_t CMacScreenCapture::PacingSleepUs(int64_t elapsedMs, int frameRate) {
    if (frameRate < 1) frameRate = 1;
    int64_t period = 1000 / frameRate;
    if (elapsedMs < 0 || elapsedMs >= period) return 0;
    return (period - elapsedMs) * 1000;
}

int CMacScreenCapture::OnSingleStep() {
    timeval before{};
    gettimeofday(&before, nullptr);
    if (!m_capturer) {
        // With no capturer the thread only idles at the frame rate.
        usleep(static_cast<useconds_t>(PacingSleepUs(0, m_frameRate)));
        return 0;
    }
    {
        // The capturer reads this thread's own copy, so the caller may replace its list at any time.
        std::lock_guard<std::mutex> lock(m_listLock);
        m_stepList.assign(m_windowList.get(), m_windowList.get() + m_windowCount);
    }
    m_capturer->Start(m_callback.load());  // the receiver may have been set again since the first start
    m_capturer->SetExcludedWindow(m_stepList.empty() ? nullptr : m_stepList.data(),
                                  static_cast<int>(m_stepList.size()));
    m_capturer->CaptureFrame();
    timeval after{};
    gettimeofday(&after, nullptr);
    // Milliseconds between the two readings, from whole seconds plus the millisecond parts.
    int64_t elapsed = static_cast<int64_t>(after.tv_sec - before.tv_sec) * 1000 + after.tv_usec / 1000 -
                      before.tv_usec / 1000;
    int64_t sleepUs = PacingSleepUs(elapsed, m_frameRate);
    // Sleep in slices so that a stop is not held up by a long period.
    while (sleepUs > 0 && GetThreadRunningState()) {
        // 50 ms slices: at 1 fps a stop waits at most about 50 ms instead of a full second.
        int64_t slice = sleepUs > 50000 ? 50000 : sleepUs;
        usleep(static_cast<useconds_t>(slice));
        sleepUs -= slice;
    }
    return 0;
}

int CMacScreenCapture::OnThreadStop() {
    return 0;
}

// ---- manager ----

std::mutex CScreenCaptureMgr::s_instanceMutex;
CScreenCaptureMgr* CScreenCaptureMgr::m_instance = nullptr;

CScreenCaptureMgr* CScreenCaptureMgr::instance() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // Created on first use under the mutex, so concurrent first calls get one object; release()
    // deletes it and the next instance() makes a new one.
    if (!m_instance) m_instance = new CScreenCaptureMgr();
    return m_instance;
}

void CScreenCaptureMgr::release() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    delete m_instance;
    m_instance = nullptr;
}

CScreenCaptureMgr::CScreenCaptureMgr() = default;

CScreenCaptureMgr::~CScreenCaptureMgr() {
    SHARE_INFO("~CScreenCaptureMgr");
    // Clearing m_started first makes frames arriving during the stop be dropped in
    // OnCaptureResult.
    m_started = false;
    m_capture.Stop();
}

int CScreenCaptureMgr::startScreenCapture(void* window, uint32_t frameRate, const TyxRect* rect,
                                          TyxVideoProfileType profile) {
    if (rect) {
        SHARE_INFO("window = " << window << ", frameRate = " << frameRate << ", rect=" << rect->left << ","
                               << rect->top << "," << rect->right << "," << rect->bottom << ", profile=" << profile);
    } else {
        SHARE_INFO("window = " << window << ", frameRate = " << frameRate << ", rect=null, profile=" << profile);
    }
    // A new profile marks the output size for recalculation on the next frame.
    if (profile != m_profile.load()) {
        m_profileChanged = true;
        m_profile = profile;
    }
    m_capture.setCallback(this);
    m_capture.setFrameRate(static_cast<int>(frameRate));
    m_started = true;
    // Repeated starts only update the receiver and frame rate while the thread runs; window and
    // rect are only logged here.
    if (!m_capture.IsStarted()) m_capture.Run();
    return 0;
}

int CScreenCaptureMgr::stopScreenCapture() {
    // Returns 6 when neither the flag nor the thread shows capture running; otherwise 0.
    if (!m_started && !m_capture.IsStarted()) return 6;
    m_started = false;
    m_capture.Stop();
    return 0;
}

int CScreenCaptureMgr::setWindowFilterList(int count, void** windows) {
    return m_capture.setWindowFilterList(count, windows);
}

void CScreenCaptureMgr::getScreenSize(uint32_t& width, uint32_t& height) {
    uint32_t w = 0, h = 0;
    IScreenCapturer* capturer = m_capture.capturer();
    // width and height keep their incoming values unless the capturer reports a positive size.
    if (capturer && capturer->GetScreenSize(w, h) && w > 0 && h > 0) {
        width = w;
        height = h;
    }
}

void CScreenCaptureMgr::onRoomJoin(TyxVideoProfileType profile) {
    m_profile = profile;
    m_roomJoined = true;
}

int CScreenCaptureMgr::onRoomLeave() {
    m_roomJoined = false;
    // Leaving a room stops any running capture, and m_roomJoined being false drops frames still in
    // flight.
    if (m_started || m_capture.IsStarted()) stopScreenCapture();
    return 0;
}

void CScreenCaptureMgr::_transProfile2Width(int profile, int width, int height, uint32_t& dstWidth,
                                            uint32_t& dstHeight) {
    // Only the 720P profile gets a 1280x720 box; every other profile gets 1920x1080.
    const int boxWidth = profile == kVideoProfileHD720P ? 1280 : 1920;
    const int boxHeight = profile == kVideoProfileHD720P ? 720 : 1080;
    int64_t outW = width, outH = height;
    // A source no wider than the box and no larger than 2073600 pixels keeps its size: 1366x768 at
    // 1080P stays, then rounds to 1364x768. Otherwise it shrinks by the smaller box ratio:
    // 2560x1440 at 1080P gives 0.75 and 1920x1080.
    if (!(width <= boxWidth && static_cast<int64_t>(width) * height <= 2073600)) {
        float fw = static_cast<float>(boxWidth) / static_cast<float>(width);
        float fh = static_cast<float>(boxHeight) / static_cast<float>(height);
        float f = std::isnan(fw) ? fh : (fw < fh ? fw : fh);
        outW = static_cast<int64_t>(static_cast<float>(width) * f);
        outH = static_cast<int64_t>(static_cast<float>(height) * f);
    }
    if (outW < 0) outW = 0;
    if (outH < 0) outH = 0;
    // Both sides round down to a multiple of 4, which keeps the halved I420 chroma planes whole.
    dstWidth = static_cast<uint32_t>(outW) / 4 * 4;
    dstHeight = static_cast<uint32_t>(outH) / 4 * 4;
}

void CScreenCaptureMgr::OnCaptureResult(IScreenCapturer::Result result, const DesktopFrame* frame) {
    if (!m_roomJoined || !m_started) {
        SHARE_INFO("caputure status error");
        return;
    }
    if (result != IScreenCapturer::Result::SUCCESS || !frame || !frame->data) {
        SHARE_INFO("caputure fail");
        return;
    }
    const int w = frame->width, h = frame->height;
    // Output size and buffers are recomputed only when the source size or profile changes, so
    // steady frames reuse them.
    if (w > 0 && h > 0 && (w != m_srcWidth || h != m_srcHeight || m_profileChanged)) {
        m_srcWidth = w;
        m_srcHeight = h;
        _transProfile2Width(m_profile, w, h, m_dstWidth, m_dstHeight);
        SHARE_INFO("screen width=" << w << ", screen height=" << h << ", dest width=" << m_dstWidth
                                   << ", dest height=" << m_dstHeight);
        const size_t pixels = static_cast<size_t>(m_dstWidth) * m_dstHeight;
        // ARGB needs 4 bytes a pixel and I420 1.5, so 1920x1080 takes 8294400 and 3110400 bytes.
        m_argbBuffer = pixels ? std::make_unique<uint8_t[]>(pixels * 4) : nullptr;
        m_i420Buffer = pixels ? std::make_unique<uint8_t[]>(pixels * 3 / 2) : nullptr;
        m_profileChanged = false;
    }
    if (w <= 0 || h <= 0 || m_dstWidth == 0 || m_dstHeight == 0 || !m_i420Buffer) return;
    const int dw = static_cast<int>(m_dstWidth), dh = static_cast<int>(m_dstHeight);
    const uint8_t* src = frame->data;
    // A stride of 0 or less is taken as tightly packed rows of width times 4 bytes.
    int srcStride = frame->stride > 0 ? frame->stride : w * 4;
    // Scaling goes into the ARGB buffer only when the size differs; otherwise conversion reads the
    // frame directly.
    if (dw != w || dh != h) {
        libyuv::ARGBScale(frame->data, srcStride, w, h, m_argbBuffer.get(), dw * 4, dw, dh, libyuv::kFilterBilinear);
        src = m_argbBuffer.get();
        srcStride = dw * 4;
    }
    uint8_t* y = m_i420Buffer.get();
    // The planes are packed back to back: Y of dw*dh bytes, then U and V of a quarter of that
    // each.
    uint8_t* u = y + static_cast<size_t>(dw) * dh;
    uint8_t* v = u + static_cast<size_t>(dw) * dh / 4;
    libyuv::ARGBToI420(src, srcStride, y, dw, u, dw / 2, v, dw / 2, dw, dh);
    // The conversion runs even with no receiver; only the emit is skipped.
    if (m_sigVideoFrame.is_empty()) return;
    TyxVideoFormat format;
    format.width = dw;
    format.height = dh;
    format.type = 4;
    format.planeOffset[0] = 0;
    format.planeOffset[1] = dw * dh;
    format.planeOffset[2] = dw * dh + dw * dh / 4;
    format.planeStride[0] = dw;
    format.planeStride[1] = dw / 2;
    format.planeStride[2] = dw / 2;
    // Emits the I420 buffer, its byte size, the plane layout, and the source's own width and
    // height; the same buffer is overwritten by the next frame.
    m_sigVideoFrame(m_i420Buffer.get(), static_cast<uint32_t>(static_cast<size_t>(dw) * dh * 3 / 2), format,
                    static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

}  // namespace tyx
