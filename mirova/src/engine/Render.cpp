// External renders and capturers.
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <libyuv/scale.h>

#include "../codec/MediaCodecs.h"
#include "Capturer.h"
#include "Internal.h"
#include "ovrtc/MirovaTransport.h"

namespace ovrtc {

// Maps each profile to width, height and frame rate. Any profile not listed, 1080p included, maps
// to 1920x1080 at 30.
RTCProfileGeometry profileGeometry(RTCVideoProfileType profile) {
    switch (profile) {
        case kVideoProfileMinimum: return {160, 90, 15};
        case kVideoProfile240P: return {320, 180, 15};
        case kVideoProfile480P: return {640, 360, 24};
        case kVideoProfileHD720P: return {1280, 720, 30};
        default: return {1920, 1080, 30};
    }
}

namespace detail {
// Box-filters an I420 frame to the size scaledSize derives from the profile's geometry, keeping
// rotation, timestamp and frame number. Returns null when scaledSize refuses.
std::shared_ptr<VideoFrame> scaledToProfile(const VideoFrame& frame, RTCVideoProfileType profile) {
    RTCProfileGeometry g = profileGeometry(profile);
    int w = 0, h = 0;
    if (!scaledSize(frame.width, frame.height, g.width, g.height, w, h)) return nullptr;
    auto out = std::make_shared<VideoFrame>();
    out->width = w;
    out->height = h;
    out->rotation = frame.rotation;
    out->timestampNs = frame.timestampNs;
    out->frameNumber = frame.frameNumber;
    out->data.resize(VideoFrame::bufferSize(w, h));
    RTCMediaFormat in = frame.format(), o = out->format();
    const uint8_t* s = frame.data.data();
    uint8_t* d = out->data.data();
    libyuv::I420Scale(s + in.offset[0], int(in.stride[0]), s + in.offset[1], int(in.stride[1]), s + in.offset[2],
                      int(in.stride[2]), frame.width, frame.height, d + o.offset[0], int(o.stride[0]),
                      d + o.offset[1], int(o.stride[1]), d + o.offset[2], int(o.stride[2]), w, h, libyuv::kFilterBox);
    return out;
}
}  // namespace detail

// Describes the tightly packed I420 layout, where the chroma planes are half size rounded up. For
// 641x361, cw is 321 and ch is 181, so U starts at 231401 and V at 289502.
RTCMediaFormat VideoFrame::format() const {
    RTCMediaFormat f{};
    f.mediaType = kMediaTypeVideo;
    f.width = static_cast<uint32_t>(width);
    f.height = static_cast<uint32_t>(height);
    f.count = kVideoTypeI420;
    uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint32_t ySize = f.width * f.height;
    f.offset[0] = 0;
    f.offset[1] = ySize;
    f.offset[2] = ySize + cw * ch;
    f.stride[0] = f.width;
    f.stride[1] = cw;
    f.stride[2] = cw;
    f.rotation = static_cast<uint32_t>(rotation);
    f.timestamp = timestampNs;
    return f;
}

RTCMediaFormat AudioFrame::format() const {
    RTCMediaFormat f{};
    f.mediaType = kMediaTypeAudio;
    f.timestamp = timestampNs;
    f.audio.channels = static_cast<uint32_t>(channels);
    f.audio.sampleRate = static_cast<uint32_t>(sampleRate);
    f.audio.bytesPerSample = 2;
    // Samples per channel is the pcm element count divided by channels; zero channels gives 0
    // rather than a division by zero.
    f.audio.samplesPerChannel = channels > 0 ? static_cast<uint32_t>(pcm.size() / channels) : 0;
    return f;
}

namespace {

class RenderHandle final : public IRTCRender {
public:
    // The core is shared, so holders obtained from renderCoreOf keep it alive after the handle is
    // destroyed.
    RenderHandle(IRTCRenderSink* sink, bool video) : m_core(std::make_shared<detail::RenderCore>(sink, video)), m_sink(sink) {}
    ~RenderHandle() override = default;
    bool isVideo() const override { return m_core->isVideo(); }
    IRTCRenderSink* getSink() const override { return m_sink; }
    detail::RenderCorePtr core() const { return m_core; }

private:
    detail::RenderCorePtr m_core;
    IRTCRenderSink* m_sink;
};

std::mutex g_renderMutex;
// Maps each live handle to its core. The map is allocated once and never freed, so it stays usable
// during static destruction.
std::map<IRTCRender*, detail::RenderCorePtr>& renders() {
    static auto* m = new std::map<IRTCRender*, detail::RenderCorePtr>();
    return *m;
}

IRTCRender* makeRender(IRTCRenderSink* sink, bool video) {
    if (!sink) return nullptr;
    auto* h = new RenderHandle(sink, video);
    std::lock_guard<std::mutex> lock(g_renderMutex);
    renders()[h] = h->core();
    return h;
}

std::mutex g_capturerMutex;
std::set<IRTCCapturer*>& capturers() {
    static auto* s = new std::set<IRTCCapturer*>();
    return *s;
}

}  // namespace

IRTCRender* createVideoExternalRender(IRTCRenderSink* sink) { return makeRender(sink, true); }
IRTCRender* createAudioExternalRender(IRTCRenderSink* sink) { return makeRender(sink, false); }

// Unknown or already destroyed handles are ignored. The entry is removed under the lock, then the
// core is closed and the handle deleted outside it.
void destroyRender(IRTCRender* render) {
    if (!render) return;
    detail::RenderCorePtr core;
    {
        std::lock_guard<std::mutex> lock(g_renderMutex);
        auto it = renders().find(render);
        if (it == renders().end()) return;
        core = it->second;
        renders().erase(it);
    }
    core->close();
    delete static_cast<RenderHandle*>(render);
}

namespace detail {

// Null or unregistered handles give null.
RenderCorePtr renderCoreOf(IRTCRender* render) {
    if (!render) return nullptr;
    std::lock_guard<std::mutex> lock(g_renderMutex);
    auto it = renders().find(render);
    return it == renders().end() ? nullptr : it->second;
}

// ----- capturer -----

int Capturer::SetExternalFormat(int width, int height, int frameRate) {
    // Sizes must be 1 to 8192 and the frame rate 0 to 240; out-of-range values leave the format
    // unchanged.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || frameRate < 0 || frameRate > 240)
        return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_width = width;
    m_height = height;
    m_frameRate = frameRate;
    return kRtcOk;
}

int Capturer::PutVideoData(const void* data, int length, const RTCMediaFormat& format) {
    int width, height;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        width = m_width;
        height = m_height;
    }
    // A width of 0 means SetExternalFormat has not succeeded yet. Frames must match the configured
    // size, and type 0 is treated as I420.
    if (!data || length <= 0 || format.mediaType != kMediaTypeVideo || width == 0) return kRtcErrInvalidArgument;
    if (static_cast<int>(format.width) != width || static_cast<int>(format.height) != height)
        return kRtcErrInvalidArgument;
    uint32_t type = format.count;
    if (type != 0 && type != kVideoTypeI420 && type != kVideoTypeYV12) return kRtcErrInvalidArgument;
    const uint64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint64_t off[3], str[3];
    bool packed = true;
    for (int i = 0; i < 4; ++i)
        if (format.offset[i] || format.stride[i]) packed = false;
    // When every offset and stride is zero, the buffer is taken as tightly packed. For 4x2 I420, Y
    // is at 0, U at 8 and V at 10, so 12 bytes are needed.
    if (packed) {
        str[0] = width;
        str[1] = str[2] = cw;
        off[0] = 0;
        uint64_t first = uint64_t(width) * height, second = first + cw * ch;
        // Packed YV12 carries V before U.
        off[1] = type == kVideoTypeYV12 ? second : first;
        off[2] = type == kVideoTypeYV12 ? first : second;
    } else {
        for (int i = 0; i < 3; ++i) {
            off[i] = format.offset[i];
            str[i] = format.stride[i];
        }
        if (type == kVideoTypeYV12) {  // planes listed in memory order Y, V, U
            std::swap(off[1], off[2]);
            std::swap(str[1], str[2]);
        }
    }
    // After the YV12 handling, index 1 always describes U and index 2 describes V, so the copy
    // below writes Y, U, V in order.
    const uint64_t rows[3] = {uint64_t(height), ch, ch};
    const uint64_t cols[3] = {uint64_t(width), cw, cw};
    // Each plane's stride must be at least its width, and its last row must end within length. The
    // 64-bit arithmetic keeps this check from overflowing.
    for (int i = 0; i < 3; ++i) {
        if (str[i] < cols[i]) return kRtcErrInvalidArgument;
        if (off[i] + str[i] * (rows[i] - 1) + cols[i] > uint64_t(length)) return kRtcErrInvalidArgument;
    }
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    // Rotations of 360 or more become 0.
    frame->rotation = static_cast<RTCVideoRotation>(format.rotation % 360 == format.rotation ? format.rotation : 0);
    frame->timestampNs = format.timestamp;
    frame->data.resize(VideoFrame::bufferSize(width, height));
    uint8_t* dst = frame->data.data();
    const auto* src = static_cast<const uint8_t*>(data);
    // Copies row by row into a packed buffer, dropping any stride padding.
    for (int p = 0; p < 3; ++p) {
        for (uint64_t r = 0; r < rows[p]; ++r) {
            std::memcpy(dst, src + off[p] + r * str[p], cols[p]);
            dst += cols[p];
        }
    }
    // Frame numbers start at 1 and rise by one for each accepted frame.
    frame->frameNumber = m_frames.fetch_add(1) + 1;
    m_consumers->emit(frame);
    return kRtcOk;
}

// Returns the capturer only if it was created here and has not been destroyed.
Capturer* Capturer::from(IRTCCapturer* c) {
    if (!c) return nullptr;
    std::lock_guard<std::mutex> lock(g_capturerMutex);
    return capturers().count(c) ? static_cast<Capturer*>(c) : nullptr;
}

}  // namespace detail

IRTCCapturer* createVideoExternalCapturer(bool, bool) {
    auto* c = new detail::Capturer();
    std::lock_guard<std::mutex> lock(g_capturerMutex);
    capturers().insert(c);
    return c;
}

// Unknown or repeated handles are ignored. Consumers are closed before the capturer is deleted.
void destroyVideoExternalCapturer(IRTCCapturer* capturer) {
    if (!capturer) return;
    {
        std::lock_guard<std::mutex> lock(g_capturerMutex);
        if (!capturers().erase(capturer)) return;
    }
    auto* c = static_cast<detail::Capturer*>(capturer);
    c->consumers()->closeAll();
    delete c;
}

}  // namespace ovrtc
