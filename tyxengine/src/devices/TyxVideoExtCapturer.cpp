#include "devices/TyxVideoExtCapturer.h"

#include <chrono>
#include <cstring>

#include "devices/TyxRtcResult.h"

namespace tyx {

CTyxVideoExtCapturer::CTyxVideoExtCapturer() = default;

CTyxVideoExtCapturer::CTyxVideoExtCapturer(CTyxVideoExtCapurerSink* sink) : m_sink(sink) {}

CTyxVideoExtCapturer::~CTyxVideoExtCapturer() {
    m_rtcCapturer.store(nullptr);
    sigVideoFrame.disconnect_all();
}

int CTyxVideoExtCapturer::setRtcVideoCapturer(ovrtc::IRTCCapturer* capturer) {
    m_rtcCapturer.store(capturer);
    return 0;
}

int64_t CTyxVideoExtCapturer::frameBytes(int width, int height) {
    // 4:2:0 with an odd side keeps the last column or row in the colour planes: they round up.
    const int64_t luma = static_cast<int64_t>(width) * height;
    const int64_t chroma = static_cast<int64_t>((width + 1) / 2) * ((height + 1) / 2);
    return luma + 2 * chroma;
}

int CTyxVideoExtCapturer::SetExternalFormat(int width, int height, int format) {
    if (width <= 0 || height <= 0) return 3;
    ovrtc::IRTCCapturer* rtc = m_rtcCapturer.load();
    if (!rtc) return 0;
    const int r = rtc->SetExternalFormat(width, height, format);
    if (r == 0) {
        if (m_sink) m_sink->onVideoExternalFormatChange(width, height, format);
        m_width = width;
        m_height = height;
        m_buffer.reset(new uint8_t[static_cast<size_t>(frameBytes(width, height))]);
    }
    return _rtc2tyxResult(r);
}

int CTyxVideoExtCapturer::PutVideoData(void* data, int len, TyxMediaFormat& format) {
    if (format.mediaType != kMediaTypeVideo) return 3;
    if (m_width == 0 || m_height == 0) return 3;  // no format accepted yet
    if (format.width != m_width || format.height != m_height) return 3;
    if (format.type == 1 || format.type == 2) return 3;
    // The frame is read (and drawn by the views) as one 4:2:0 frame of this size: refuse a shorter one
    // before anything touches it.
    const int64_t needed = frameBytes(m_width, m_height);
    if (!data || len < needed) return 3;

    const int w = m_width;
    const int h = m_height;
    const size_t luma = static_cast<size_t>(w) * h;
    const int chromaWidth = (w + 1) / 2;
    const size_t chroma = static_cast<size_t>(chromaWidth) * ((h + 1) / 2);
    void* send = data;
    int sendLen = len;
    if (format.type == kVideoTypeYV12) {
        const auto* src = static_cast<const uint8_t*>(data);
        uint8_t* dst = m_buffer.get();
        std::memcpy(dst, src, luma);
        std::memcpy(dst + luma, src + luma + chroma, chroma);  // U: the source's second chroma plane
        std::memcpy(dst + luma + chroma, src + luma, chroma);  // V: the source's first chroma plane
        send = dst;
        sendLen = static_cast<int>(needed);  // the conversion buffer holds exactly one frame
    }

    ovrtc::RTCMediaFormat media{};
    media.mediaType = ovrtc::kMediaTypeVideo;
    media.reserved = 0;
    media.width = static_cast<uint32_t>(w);
    media.height = static_cast<uint32_t>(h);
    media.count = 4;
    media.offset[0] = 0;
    media.offset[1] = static_cast<uint32_t>(luma);
    media.offset[2] = static_cast<uint32_t>(luma + chroma);
    media.offset[3] = 0;
    media.stride[0] = static_cast<uint32_t>(w);
    media.stride[1] = static_cast<uint32_t>(chromaWidth);
    media.stride[2] = static_cast<uint32_t>(chromaWidth);
    media.stride[3] = 0;
    media.rotation = static_cast<uint32_t>(format.rotation);
    media.timestamp = static_cast<uint64_t>(format.timeStamp);

    // Views tell a new frame from the one they show by its time stamp, so each frame gets its own:
    // the steady clock at the push, kept strictly increasing.
    int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (stamp <= m_lastViewStampNs) stamp = m_lastViewStampNs + 1;
    m_lastViewStampNs = stamp;

    TyxVideoFormat view;
    view.reserved = 0;
    view.width = w;
    view.height = h;
    view.type = 4;
    for (int i = 0; i < 4; ++i) {
        view.planeOffset[i] = static_cast<int32_t>(media.offset[i]);
        view.planeStride[i] = static_cast<int32_t>(media.stride[i]);
    }
    view.rotation = format.rotation;
    view.timeStampNs = stamp;
    sigVideoFrame.emit(0, "", send, sendLen, view);

    ovrtc::IRTCCapturer* rtc = m_rtcCapturer.load();
    if (!rtc) return 0;
    return _rtc2tyxResult(rtc->PutVideoData(send, sendLen, media));
}

}  // namespace tyx
