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

// The largest picture a received stream may carry: a side of at most 8192 and at most an 8K screen's pixels.
// A decoder sets up several pictures of a key frame's size before it reads a byte of the picture, so a bigger
// one is refused before it reaches the decoder.
constexpr int kMaxVideoSide = 8192;
constexpr int64_t kMaxVideoPixels = int64_t(8192) * 4320;
inline bool videoSizeOk(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxVideoSide && height <= kMaxVideoSide &&
           width * height <= kMaxVideoPixels;
}

// What the first bytes of a VP8 frame say: whether it is a key frame and, for a key frame, the size it codes
// (delta frames keep the size of the last key frame). false when the bytes cannot be a VP8 frame.
struct Vp8FrameInfo {
    bool keyFrame = false;
    int width = 0, height = 0;
};
bool readVp8FrameInfo(const uint8_t* data, size_t size, Vp8FrameInfo& info);

// The size a picture of width x height is shown at inside maxWidth x maxHeight: scaled down keeping its shape,
// to even sides of at least 2; false when it fits as it is.
bool scaledSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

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
    // The frame's own bytes say whether it is a key frame; `keyFrame`, the sender's word for it, is not
    // relied on. With `width` and `height` (what the sender's media header says) the frame must code that
    // size; with or without them a size beyond videoSizeOk is refused. A refused frame never reaches libvpx,
    // and the stream waits for a key frame. When a stream's size falls, the memory of the larger pictures
    // is given back.
    // With `fitWidth` and `fitHeight`, a larger picture comes out scaled to fit inside them (as
    // scaledToProfile does), straight from the decoder's own: a large picture is never copied whole.
    std::shared_ptr<VideoFrame> decode(const uint8_t* data, size_t size, bool keyFrame, int width = 0,
                                       int height = 0, int fitWidth = 0, int fitHeight = 0);
    bool needsKeyFrame() const { return !m_haveKey; }
    // Drops the stream until its next key frame (one the caller would not let through came instead).
    void waitForKeyFrame() { m_haveKey = false; }
    // Lets the pictures go (and their memory with them): the stream waits for a key frame.
    void release();
    // The pixels of the pictures the decoder keeps set up (of its last key frame's size); 0 before one.
    int64_t heldPixels() const { return m_ctx ? int64_t(m_width) * m_height : 0; }
    // Frames refused for their size, since the decoder was made.
    uint64_t refused() const { return m_refused; }
    // The size of the stream's pictures (of its last key frame); 0 before one.
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    bool _refuse();  // true when this refusal is to be logged
    vpx_codec_ctx* m_ctx = nullptr;
    bool m_haveKey = false;
    int m_width = 0, m_height = 0;
    uint64_t m_refused = 0;
};

// Hands the memory that freed pictures leave inside the allocator back to the system. A large picture's
// buffers, once freed, stay with the process otherwise.
void giveBackFreedMemory();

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
