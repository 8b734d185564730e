// Render sinks between the media engine's frame delivery and the engine: the video render sink of every
// publication and subscription, the one-frame capture sink of a snapshot and the audio sink of a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ovrtc/Mirova.h"
#include "rtutil/sigslot.h"
#include "tyx/TyxTypes.h"

namespace tyx {

class TyxAudioRecord;

// Receives every frame that passes through a video render sink, after the sink's own signals.
class ITyxRenderSink {
public:
    virtual int onRenderData(uint32_t uid, const char* sourceId, void* data, int length,
                             ovrtc::RTCMediaFormat& format) = 0;

protected:
    virtual ~ITyxRenderSink() = default;
};

// Frame signal: user id, source id, data, length, format. Connected to canvas renderers (Rend).
using TyxRenderDataSignal =
    sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, uint32_t, const char*, void*, int,
                                       TyxVideoFormat&>;
// First-frame and size-changed signals: user id, source id, width, height, rotation.
using TyxFrameSizeSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, uint32_t, const char*,
                                                              uint32_t, uint32_t, TyxVideoRotation>;

// The engine's view of a media-engine frame format.
TyxVideoFormat TyxVideoFormatFromRtc(const ovrtc::RTCMediaFormat& format);
TyxAudioFormat TyxAudioFormatFromRtc(const ovrtc::RTCMediaFormat& format);

// One per publication (user id 0) and per subscription (the remote user id); screen shares use an empty
// source id. Runs on the thread that delivers the frames; its signals lock their own connection lists, so
// renderers may be connected and disconnected on the engine thread while frames arrive.
class CVideoRenderSink : public ovrtc::IRTCRenderSink {
public:
    CVideoRenderSink(uint32_t uid, const char* sourceId, ITyxRenderSink* next);
    ~CVideoRenderSink() override;

    CVideoRenderSink(const CVideoRenderSink&) = delete;
    CVideoRenderSink& operator=(const CVideoRenderSink&) = delete;

    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) override;

    uint32_t uid() const { return m_uid; }
    const std::string& sourceId() const { return m_sourceId; }
    uint32_t frameCount() const { return m_frameCount.load(); }

    TyxRenderDataSignal m_sigRenderData;
    TyxFrameSizeSignal m_sigFirstFrame;
    TyxFrameSizeSignal m_sigSizeChanged;

private:
    uint32_t m_uid;
    std::string m_sourceId;
    ITyxRenderSink* m_next;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    uint32_t m_lastRotation = 0;
    std::atomic<uint32_t> m_frameCount{0};
    uint32_t m_lastLogTick = 0;
};

// The extra render of a snapshot: hands one video frame on, then stays quiet until it is detached.
class CVideoCaptureRenderSink : public ovrtc::IRTCRenderSink {
public:
    using FrameSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, uint32_t, const char*,
                                                           void*, int, TyxVideoFormat&>;

    CVideoCaptureRenderSink(uint32_t uid, const char* sourceId, void* owner);
    ~CVideoCaptureRenderSink() override;

    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) override;

    FrameSignal m_sigFrame;
    uint32_t m_uid;
    std::string m_sourceId;
    void* m_owner;  // the connection that made it; not owned

private:
    std::atomic<bool> m_delivered{false};
};

// The extra render of an audio recording: hands every PCM block to the recorder.
class CAudioRenderSink : public ovrtc::IRTCRenderSink {
public:
    CAudioRenderSink(uint32_t uid, TyxAudioRecord* record) : m_uid(uid), m_record(record) {}
    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& format) override;

    uint32_t m_uid;
    TyxAudioRecord* m_record;  // not owned
};

}  // namespace tyx
