// The screen capturer: grabs one monitor as 32-bit pixels (bytes B, G, R, A) and reports every step to a
// callback on the capturing thread. Two implementations: the X11 capturer (X11ScreenCapturer.cpp) and a
// synthetic screen for machines without a display and for tests (SyntheticScreenCapturer.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tyx {

// One captured picture. The capturer owns it; a receiver copies what it keeps.
struct DesktopFrame {
    int width = 0;
    int height = 0;
    int stride = 0;          // bytes per row (width * 4 for every frame our capturers make)
    uint8_t* data = nullptr; // width * 4 bytes per row, `height` rows
    int64_t captureTimeMs = 0;
};

class IScreenCapturer {
public:
    enum class Result { SUCCESS = 0, ERROR_TEMPORARY = 1, ERROR_PERMANENT = 2 };

    class Callback {
    public:
        // A step's outcome; `frame` is null unless the result is SUCCESS and is valid only during the call.
        virtual void OnCaptureResult(Result result, const DesktopFrame* frame) = 0;

    protected:
        virtual ~Callback() = default;
    };

    struct Source {
        int64_t id = 0;
        std::string title;
        int x = 0, y = 0, width = 0, height = 0;
    };

    virtual ~IScreenCapturer() = default;
    virtual void Start(Callback* callback) = 0;
    // One capture; the result reaches the callback before the call returns.
    virtual void CaptureFrame() = 0;
    // The windows to leave out of the picture, compared on their low 32 bits. The list is the caller's and
    // stays valid until the next call; a count of 0 or less stops the exclusion.
    virtual void SetExcludedWindow(const uint64_t* windowIds, int count) = 0;
    // One source per monitor, the primary one first.
    virtual bool GetSourceList(std::vector<Source>* sources) = 0;
    virtual bool SelectSource(int64_t id) = 0;
    // Size of the first monitor in pixels; false when it cannot be read.
    virtual bool GetScreenSize(uint32_t& width, uint32_t& height) = 0;
    // "x11" or "synthetic".
    virtual const char* Name() const = 0;
};

// The synthetic screen (see CreateSyntheticScreenCapturer). Its size may change between frames, as a
// monitor change would.
class SyntheticScreenCapturer : public IScreenCapturer {
public:
    SyntheticScreenCapturer(int width, int height);
    void Start(Callback* callback) override { m_callback = callback; }
    void CaptureFrame() override;
    void SetExcludedWindow(const uint64_t*, int) override {}
    bool GetSourceList(std::vector<Source>* sources) override;
    bool SelectSource(int64_t id) override { return id == 0; }
    bool GetScreenSize(uint32_t& width, uint32_t& height) override;
    const char* Name() const override { return "synthetic"; }

    // Takes effect at the next frame (thread-safe).
    void SetSize(int width, int height);
    uint32_t FramesCaptured() const { return m_frameNumber; }

private:
    Callback* m_callback = nullptr;
    std::atomic<int> m_width, m_height;
    std::atomic<uint32_t> m_frameNumber{0};
    std::vector<uint8_t> m_i420;
    std::vector<uint8_t> m_argb;
};

// The X11 capturer for the display named by DISPLAY; null when no display can be opened.
std::unique_ptr<IScreenCapturer> CreateX11ScreenCapturer(const char* displayName = nullptr);
// A synthetic screen of the given size drawing a moving pattern with the frame number in its top rows (the
// synthetic camera's code): each CaptureFrame draws the next number, starting at 0.
std::unique_ptr<IScreenCapturer> CreateSyntheticScreenCapturer(int width = 1280, int height = 720);

// The capturer new capture threads make: the factory set by SetScreenCapturerFactory when there is one;
// otherwise environment variable BRELIN_SCREEN_CAPTURER ("synthetic" or "x11") when set, else the X11
// capturer when a display opens, else the synthetic screen. BRELIN_SYNTHETIC_SCREEN ("WxH") sets the
// synthetic screen's size.
std::unique_ptr<IScreenCapturer> CreateScreenCapturer();
using ScreenCapturerFactory = std::function<std::unique_ptr<IScreenCapturer>()>;
// Null restores the default choice. For tests and tools; set it before the capture manager is made.
void SetScreenCapturerFactory(ScreenCapturerFactory factory);

}  // namespace tyx
