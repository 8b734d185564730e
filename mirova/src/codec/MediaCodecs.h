// The codecs of the network transport: VP8 video (libvpx, real-time settings) and 20 ms Opus audio (libopus).
// Each object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovrtc/MirovaTransport.h"

struct vpx_codec_ctx;
struct OpusEncoder;
struct OpusDecoder;

namespace ovrtc::detail {

// Target bitrate in kbit/s for a video profile.
uint32_t videoBitrateKbps(RTCVideoProfileType profile);

class Vp8Encoder {
public:
    Vp8Encoder();
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder&) = delete;
    Vp8Encoder& operator=(const Vp8Encoder&) = delete;

    void setBitrate(uint32_t kbps);
    // Encoder threads: 0 (the default) picks by frame size (threadsFor). A change restarts the stream
    // with a key frame.
    void setThreads(int threads);
    // The threads a frame size gets. Paced real-time encoding up to 720p is fastest on one: more threads
    // cost several times the CPU and add stalls while they synchronise.
    static int threadsFor(int width, int height);
    int threads() const { return m_threads; }
    // Encodes one tightly packed I420 frame (a new size starts a new stream with a key frame).
    // false when the encoder fails; an empty `out` when it skipped the frame.
    // The frames' capture times give the encoder the real frame rate, which its rate control needs to
    // meet the bitrate; frames without usable times are taken as 30 per second.
    bool encode(const VideoFrame& frame, bool forceKeyFrame, std::string& out, bool& keyFrame);
    uint64_t framesEncoded() const { return m_frames; }
    // The frame interval the encoder works with, in milliseconds.
    int64_t frameIntervalMs() const { return m_intervalMs; }

private:
    bool _open(int width, int height);
    void _close();
    vpx_codec_ctx* m_ctx = nullptr;
    int m_width = 0, m_height = 0;
    uint32_t m_kbps = 300;
    int m_threadsWanted = 0;  // 0: by frame size
    int m_threads = 0;        // of the open encoder
    int64_t m_pts = 0;        // milliseconds
    int64_t m_intervalMs = 33;
    uint64_t m_lastCaptureNs = 0;
    uint64_t m_frames = 0;
};

class Vp8Decoder {
public:
    Vp8Decoder();
    ~Vp8Decoder();
    Vp8Decoder(const Vp8Decoder&) = delete;
    Vp8Decoder& operator=(const Vp8Decoder&) = delete;

    // Decodes one VP8 frame into a tightly packed I420 frame; null when it cannot be shown (a delta frame
    // before the first key frame, or corrupt data: then wait for a key frame).
    std::shared_ptr<VideoFrame> decode(const uint8_t* data, size_t size, bool keyFrame);
    bool needsKeyFrame() const { return !m_haveKey; }

private:
    vpx_codec_ctx* m_ctx = nullptr;
    bool m_haveKey = false;
};

// 20 ms Opus frames from PCM blocks of any length (mono or stereo, 8/12/16/24/48 kHz).
class OpusFrameEncoder {
public:
    ~OpusFrameEncoder();
    static bool supports(int sampleRate, int channels);
    // Adds PCM; every complete 20 ms frame is encoded and appended to `packets` with its peak level.
    bool add(const AudioFrame& frame, std::vector<std::pair<std::string, int16_t>>& packets);

private:
    OpusEncoder* m_enc = nullptr;
    int m_rate = 0, m_channels = 0;
    std::vector<int16_t> m_pending;
};

class OpusFrameDecoder {
public:
    ~OpusFrameDecoder();
    // One packet to PCM; null when it does not decode.
    std::shared_ptr<AudioFrame> decode(const uint8_t* data, size_t size, int sampleRate, int channels);

private:
    OpusDecoder* m_dec = nullptr;
    int m_rate = 0, m_channels = 0;
};

}  // namespace ovrtc::detail
