// An external video source: frames pushed by the program go to the media engine and to the canvases
// that show the source.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ovrtc/Mirova.h"
#include "rtutil/sigslot.h"
#include "tyx/IVideoDeviceManager.h"

namespace tyx {

// Told when a capturer accepted a new frame format (the screen share starts its capture at that size).
class CTyxVideoExtCapurerSink {
public:
    virtual void onVideoExternalFormatChange(int width, int height, int format) = 0;

protected:
    virtual ~CTyxVideoExtCapurerSink() = default;
};

using TyxFrameSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, unsigned int,
                                                          const char*, void*, int, TyxVideoFormat&>;

class CTyxVideoExtCapturer : public ITyxVideoExtCapturer {
public:
    CTyxVideoExtCapturer();
    explicit CTyxVideoExtCapturer(CTyxVideoExtCapurerSink* sink);
    ~CTyxVideoExtCapturer() override;

    CTyxVideoExtCapturer(const CTyxVideoExtCapturer&) = delete;
    CTyxVideoExtCapturer& operator=(const CTyxVideoExtCapturer&) = delete;

    int SetExternalFormat(int width, int height, int format) override;
    int PutVideoData(void* data, int len, TyxMediaFormat& format) override;

    // Binds (or, with null, unbinds) the media engine's capturer that frames are pushed into; not owned.
    int setRtcVideoCapturer(ovrtc::IRTCCapturer* capturer);
    ovrtc::IRTCCapturer* getRtcVideoCapturer() const { return m_rtcCapturer.load(); }

    // Every frame, as drawn by canvases: uid 0, an empty source id, tightly packed I420.
    TyxFrameSignal sigVideoFrame;

    // Bytes a frame of that size needs: the Y plane and two chroma planes of half the width and height,
    // rounded up.
    static int64_t frameBytes(int width, int height);

private:
    std::atomic<ovrtc::IRTCCapturer*> m_rtcCapturer{nullptr};
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    CTyxVideoExtCapurerSink* m_sink = nullptr;
    int64_t m_lastViewStampNs = 0;
};

}  // namespace tyx
