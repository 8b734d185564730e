/*
 * Converts RTC media frames into the engine's video and audio format structs and hands them on.
 * The video render sink raises a first-frame signal while its frame count is still zero, a
 * size-changed signal whenever width, height or rotation differ from the last values seen, and a
 * render-data signal for every accepted frame. It then logs at most once per 10000 ticks and
 * forwards the raw frame to the optional next sink. The capture sink delivers a single frame, and
 * the audio sink passes audio to a recorder.
 */
#include "media/VideoRenderSink.h"

#include "log/TyxLog.h"
#include "record/TyxAudioRecord.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

// Copies all four plane offsets and strides as 32-bit values and zeroes both reserved fields.
TyxVideoFormat TyxVideoFormatFromRtc(const ovrtc::RTCMediaFormat& format) {
    TyxVideoFormat f;
    f.reserved = 0;
    f.width = static_cast<int32_t>(format.width);
    f.height = static_cast<int32_t>(format.height);
    f.type = static_cast<int32_t>(format.count);
    for (int i = 0; i < 4; ++i) {
        f.planeOffset[i] = static_cast<int32_t>(format.offset[i]);
        f.planeStride[i] = static_cast<int32_t>(format.stride[i]);
    }
    f.rotation = static_cast<int32_t>(format.rotation);
    f.reserved2 = 0;
    f.timeStampNs = static_cast<int64_t>(format.timestamp);
    return f;
}

TyxAudioFormat TyxAudioFormatFromRtc(const ovrtc::RTCMediaFormat& format) {
    TyxAudioFormat f;
    f.reserved = 0;
    f.channels = static_cast<int32_t>(format.audio.channels);
    f.sampleRate = static_cast<int32_t>(format.audio.sampleRate);
    f.bytesPerSample = static_cast<int32_t>(format.audio.bytesPerSample);
    f.timeStamp = static_cast<int64_t>(format.timestamp);
    return f;
}

CVideoRenderSink::CVideoRenderSink(uint32_t uid, const char* sourceId, ITyxRenderSink* next)
    : m_uid(uid), m_sourceId(sourceId ? sourceId : ""), m_next(next) {}

CVideoRenderSink::~CVideoRenderSink() {
    m_sigRenderData.disconnect_all();
    m_sigFirstFrame.disconnect_all();
    m_sigSizeChanged.disconnect_all();
}

void CVideoRenderSink::onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) {
    // Non-video frames and zero-sized frames are dropped before any signal or counter is touched.
    if (format.mediaType != ovrtc::kMediaTypeVideo || format.width == 0 || format.height == 0) return;
    TyxVideoFormat videoFormat = TyxVideoFormatFromRtc(format);
    const auto rotation = static_cast<TyxVideoRotation>(videoFormat.rotation);
    const char* source = m_sourceId.c_str();

    if (m_frameCount.load() == 0) m_sigFirstFrame(m_uid, source, format.width, format.height, rotation);
    // The count includes this frame, so the first accepted frame yields 1.
    const uint32_t count = m_frameCount.fetch_add(1) + 1;

    // Rotation is compared too, so a rotated frame of unchanged size still raises the size-changed
    // signal.
    if (format.width != m_lastWidth || format.height != m_lastHeight || format.rotation != m_lastRotation) {
        m_lastWidth = format.width;
        m_lastHeight = format.height;
        m_lastRotation = format.rotation;
        m_sigSizeChanged(m_uid, source, format.width, format.height, rotation);
    }

    m_sigRenderData(m_uid, source, data, length, videoFormat);

    const uint32_t now = GetTickCountEx();
    // Duration is the tick gap since the last log line, and packetCount is the running total of
    // accepted frames, not a per-interval count.
    if (now - m_lastLogTick > 10000) {
        TYX_INFO("uid=" << m_uid << ",sourceId=" << m_sourceId << ",width=" << format.width
                        << ",height=" << format.height << ",rotation=" << format.rotation
                        << ",duration=" << (now - m_lastLogTick) << ",packetCount=" << count
                        << ",this=" << static_cast<const void*>(this));
        m_lastLogTick = now;
    }

    // The next sink gets the original RTC format, not the converted struct.
    if (m_next) m_next->onRenderData(m_uid, source, data, length, format);
}

CVideoCaptureRenderSink::CVideoCaptureRenderSink(uint32_t uid, const char* sourceId, void* owner)
    : m_uid(uid), m_sourceId(sourceId ? sourceId : ""), m_owner(owner) {}

CVideoCaptureRenderSink::~CVideoCaptureRenderSink() { m_sigFrame.disconnect_all(); }

void CVideoCaptureRenderSink::onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) {
    if (format.mediaType != ovrtc::kMediaTypeVideo || format.width == 0 || format.height == 0) return;
    // One frame completes the snapshot; later frames until the detach would only be copied and dropped.
    if (m_delivered.exchange(true)) return;
    TyxVideoFormat videoFormat = TyxVideoFormatFromRtc(format);
    m_sigFrame(m_uid, m_sourceId.c_str(), data, length, videoFormat);
}

void CAudioRenderSink::onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) {
    // Frames are ignored while no recorder is set.
    if (format.mediaType != ovrtc::kMediaTypeAudio || !m_record) return;
    TyxRecordAudioFormat f;
    f.channels = format.audio.channels;
    f.sampleRate = format.audio.sampleRate;
    f.bytesPerSample = format.audio.bytesPerSample;
    m_record->receiveData(data, length, f);
}

}  // namespace tyx
