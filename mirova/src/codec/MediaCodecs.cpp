/*
 * Wraps libvpx for VP8 and libopus for Opus. Each encoder and decoder owns its codec context and
 * builds or rebuilds it lazily from the first input it is handed. The VP8 encoder reopens whenever
 * the picture size or the effective thread count changes, and that restart begins with a key
 * frame. The VP8 decoder reads the frame's own header bytes before libvpx sees them, refuses sizes
 * it will not set up, and starts a fresh context when a key frame codes fewer pixels. The Opus
 * encoder carries leftover PCM between calls, so any block length works, and both Opus objects
 * reset when the sample rate or channel count changes.
 */
#include "MediaCodecs.h"

#include <opus/opus.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include <libyuv/scale.h>

#include "rtutil/RtLog.h"

namespace ovrtc::detail {

// Any profile not named here, including the ones above 720p, gets the top rate of 2500 kbit/s.
uint32_t videoBitrateKbps(RTCVideoProfileType profile) {
    switch (profile) {
        case kVideoProfileMinimum: return 150;
        case kVideoProfile240P: return 300;
        case kVideoProfile480P: return 700;
        case kVideoProfileHD720P: return 1500;
        default: return 2500;
    }
}

// ---- VP8 encoder

Vp8Encoder::Vp8Encoder() = default;
Vp8Encoder::~Vp8Encoder() { _close(); }

// Only the context goes: m_width, m_height and m_pts stay. The next encode() sees a null m_ctx,
// reopens through _open and forces a key frame.
void Vp8Encoder::_close() {
    if (m_ctx) {
        vpx_codec_destroy(m_ctx);
        delete m_ctx;
        m_ctx = nullptr;
    }
}

// The rate is stored even with no encoder open, so the next _open uses it. A live encoder keeps
// running: its current config is copied and only the target bitrate changes, with no restart and
// no key frame.
void Vp8Encoder::setBitrate(uint32_t kbps) {
    if (kbps == m_kbps) return;
    m_kbps = kbps;
    if (!m_ctx) return;
    vpx_codec_enc_cfg_t cfg = *m_ctx->config.enc;
    cfg.rc_target_bitrate = kbps;
    vpx_codec_enc_config_set(m_ctx, &cfg);
}

void Vp8Encoder::setThreads(int threads) {
    // The effective count is the wanted one, or threadsFor of the open size when 0. The encoder
    // restarts only if that differs from its current count. For example, 1920x1080 open on 2
    // threads by size: setThreads(2) changes nothing, while setThreads(1) closes it and the next
    // frame reopens with a key frame.
    m_threadsWanted = std::clamp(threads, 0, 16);
    if (m_ctx && (m_threadsWanted ? m_threadsWanted : threadsFor(m_width, m_height)) != m_threads) _close();
}

// For example, 1280x720 is exactly 921600 pixels, not more, so it gets 1 thread; 1920x1080 gets 2.
int Vp8Encoder::threadsFor(int width, int height) { return width * height > 1280 * 720 ? 2 : 1; }

// Any open encoder is closed first, so a failure here leaves m_ctx null and the next encode()
// tries again.
bool Vp8Encoder::_open(int width, int height) {
    _close();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
    cfg.g_w = static_cast<unsigned>(width);
    cfg.g_h = static_cast<unsigned>(height);
    cfg.g_timebase.num = 1;
    // A millisecond timebase, so m_pts and m_intervalMs feed vpx_codec_encode directly as
    // presentation time and duration.
    cfg.g_timebase.den = 1000;
    cfg.rc_target_bitrate = m_kbps;
    cfg.rc_end_usage = VPX_CBR;
    cfg.g_lag_in_frames = 0;  // real time: every frame out at once
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    const int threads = m_threadsWanted ? m_threadsWanted : threadsFor(width, height);
    cfg.g_threads = static_cast<unsigned>(threads);
    cfg.rc_min_quantizer = 4;
    cfg.rc_max_quantizer = 56;
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_dropframe_thresh = 0;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 3000;  // key frames come on request
    auto* ctx = new vpx_codec_ctx_t{};
    if (vpx_codec_enc_init(ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        RT_LOG(0, "VP8 encoder cannot start: " << vpx_codec_error(ctx));
        delete ctx;
        return false;
    }
    vpx_codec_control(ctx, VP8E_SET_CPUUSED, -8);
    vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
    // Members change only after init succeeds, so m_threads always describes the context actually
    // running.
    m_ctx = ctx;
    m_width = width;
    m_height = height;
    m_threads = threads;
    return true;
}

bool Vp8Encoder::encode(const VideoFrame& frame, bool forceKeyFrame, std::string& out, bool& keyFrame) {
    out.clear();
    keyFrame = false;
    // The buffer must hold at least a full tightly packed I420 picture of the stated size; a
    // larger one is accepted and its tail ignored.
    if (frame.width <= 0 || frame.height <= 0 || frame.data.size() < VideoFrame::bufferSize(frame.width, frame.height))
        return false;
    // Both a first frame and a size change land here. Either way the new stream must begin with a
    // key frame, whatever the caller asked for.
    if (!m_ctx || frame.width != m_width || frame.height != m_height) {
        if (!_open(frame.width, frame.height)) return false;
        forceKeyFrame = true;
    }
    vpx_image_t img;
    uint8_t* base = const_cast<uint8_t*>(frame.data.data());
    // vpx_img_wrap only fills in the descriptor; the plane pointers and strides are then
    // overwritten to match the packed layout exactly: Y, then U, then V, with no row padding.
    if (!vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height),
                      1, base))
        return false;
    // Chroma sides round up. For 641x481, cw=321 and ch=241, so U starts at byte 641*481=308321
    // and V starts 321*241=77361 bytes later.
    int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
    img.planes[VPX_PLANE_Y] = base;
    img.planes[VPX_PLANE_U] = base + size_t(frame.width) * frame.height;
    img.planes[VPX_PLANE_V] = img.planes[VPX_PLANE_U] + size_t(cw) * ch;
    img.stride[VPX_PLANE_Y] = frame.width;
    img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] = cw;
    // The interval since the previous capture is the best guess of this frame's duration; a clock that
    // stands still, runs back or jumps by more than a second keeps the last interval.
    if (frame.timestampNs > m_lastCaptureNs && m_lastCaptureNs != 0) {
        // Rounded to the nearest millisecond. A 16666667 ns gap gives (16666667+500000)/1000000 =
        // 17 ms. The first frame, or one with timestamp 0, keeps the previous interval, which
        // starts at 33.
        const uint64_t ms = (frame.timestampNs - m_lastCaptureNs + 500000) / 1000000;
        if (ms >= 1 && ms <= 1000) m_intervalMs = static_cast<int64_t>(ms);
    }
    // A zero timestamp leaves the last capture time as it was, so the next timed frame measures
    // from the last real one.
    if (frame.timestampNs != 0) m_lastCaptureNs = frame.timestampNs;
    vpx_enc_frame_flags_t flags = forceKeyFrame ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(m_ctx, &img, m_pts, static_cast<unsigned long>(m_intervalMs), flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK) {
        RT_LOG(1, "VP8 encode failed: " << vpx_codec_error(m_ctx));
        return false;
    }
    // Advanced only after a successful encode, by the same duration just handed to libvpx, so
    // presentation times stay contiguous.
    m_pts += m_intervalMs;
    vpx_codec_iter_t iter = nullptr;
    // Every compressed-frame packet of this call is concatenated into `out`; packets of other
    // kinds are skipped. keyFrame is set if any packet is a key frame.
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(m_ctx, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        out.append(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
        keyFrame = keyFrame || (pkt->data.frame.flags & VPX_FRAME_IS_KEY);
    }
    // Counts only calls that produced output, not frames the encoder skipped.
    if (!out.empty()) ++m_frames;
    return true;
}

// ---- VP8 decoder

bool readVp8FrameInfo(const uint8_t* data, size_t size, Vp8FrameInfo& info) {
    // Reset first, so a false return or a delta frame leaves width and height at 0.
    info = {};
    if (!data || size < 3) return false;
    // The frame tag: bit 0 is 0 for a key frame; a key frame goes on with a start code and the coded width
    // and height (14 bits each; the top two bits are a scaling hint that leaves the picture's size alone).
    info.keyFrame = (data[0] & 1) == 0;
    if (!info.keyFrame) return true;
    // A key frame needs 10 bytes: 3 of tag, 3 of start code at bytes 3 to 5, and 2 each for width
    // and height.
    if (size < 10 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return false;
    // Little-endian 16 bits masked to 14. For example, bytes 0x80 0x07 give 0x0780 = 1920.
    info.width = (data[6] | (data[7] << 8)) & 0x3fff;
    info.height = (data[8] | (data[9] << 8)) & 0x3fff;
    return true;
}

// Compiled to nothing outside glibc, where malloc_trim does not exist.
void giveBackFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

namespace {
// Pictures of at least this many pixels leave enough behind to be worth giving back when they go.
constexpr int64_t kTrimPixels = 512 * 512;
}  // namespace

Vp8Decoder::Vp8Decoder() = default;
Vp8Decoder::~Vp8Decoder() { release(); }

// The stream waits for a key frame even when no context exists. m_width and m_height are kept, so
// width() and height() still report the last key frame's size.
void Vp8Decoder::release() {
    m_haveKey = false;
    if (!m_ctx) return;
    vpx_codec_destroy(m_ctx);
    delete m_ctx;
    m_ctx = nullptr;
    // Only pictures of at least kTrimPixels were held; below that the trim costs more than it
    // returns.
    if (int64_t(m_width) * m_height >= kTrimPixels) giveBackFreedMemory();
}

// Each refusal also drops the key-frame state, so nothing decodes until a good key frame arrives.
// The power-of-two test: 4&3 is 0, so the 4th is logged; 6&5 is 4, so the 6th is not.
bool Vp8Decoder::_refuse() {
    ++m_refused;
    m_haveKey = false;
    // Logged at the 1st, 2nd, 4th, 8th ... refusal: a stream of them must not flood the log.
    return (m_refused & (m_refused - 1)) == 0;
}

// The smaller of the two ratios keeps the aspect ratio, and each side is rounded down to even. For
// example, 1280x720 into 500x500: f = 500/1280 = 0.390625, which gives 500 and 281.25, and the 281
// becomes 280.
bool scaledSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight) {
    if (width <= maxWidth && height <= maxHeight) return false;
    const double f = std::min(double(maxWidth) / width, double(maxHeight) / height);
    outWidth = std::max(2, static_cast<int>(width * f) & ~1);
    outHeight = std::max(2, static_cast<int>(height * f) & ~1);
    return true;
}

std::shared_ptr<VideoFrame> Vp8Decoder::decode(const uint8_t* data, size_t size, bool, int width, int height,
                                               int fitWidth, int fitHeight) {
    // Empty input and anything above 64 MiB are dropped without touching the key-frame state.
    if (!data || size == 0 || size > (1u << 26)) return nullptr;
    Vp8FrameInfo info;
    // Bytes that cannot be VP8 make the stream wait for a key frame, as corrupt data would.
    if (!readVp8FrameInfo(data, size, info)) {
        m_haveKey = false;
        return nullptr;
    }
    // Giving either header dimension turns on the check, and then both must match.
    const bool checkHeader = width > 0 || height > 0;
    if (info.keyFrame) {
        // Checked before any libvpx call, so a refused key frame never makes the decoder set up
        // pictures of that size.
        if (!videoSizeOk(info.width, info.height) || (checkHeader && (info.width != width || info.height != height))) {
            if (_refuse())
                RT_LOG(1, "VP8 key frame of " << info.width << "x" << info.height << " refused (header says "
                                              << width << "x" << height << "), " << m_refused << " refused");
            return nullptr;
        }
    } else {
        // A delta frame with no key frame yet is dropped silently and does not count as refused.
        if (!m_haveKey) return nullptr;
        // Delta frames carry no size of their own, so the header is compared against the last key
        // frame's size.
        if (checkHeader && (width != m_width || height != m_height)) {
            if (_refuse())
                RT_LOG(1, "VP8 frame of " << m_width << "x" << m_height << " refused (header says " << width
                                          << "x" << height << "), " << m_refused << " refused");
            return nullptr;
        }
    }
    // A smaller stream starts a fresh decoder: the larger pictures go at once, and their memory with them.
    bool shrunk = false;
    // For example, a 1920x1080 stream followed by a 640x360 key frame: the old context is
    // destroyed. shrunk is true because 2073600 >= kTrimPixels, so memory is trimmed once the new
    // context exists.
    if (m_ctx && info.keyFrame && int64_t(info.width) * info.height < int64_t(m_width) * m_height) {
        shrunk = int64_t(m_width) * m_height >= kTrimPixels;
        vpx_codec_destroy(m_ctx);
        delete m_ctx;
        m_ctx = nullptr;
        m_haveKey = false;
    }
    if (!m_ctx) {
        auto* ctx = new vpx_codec_ctx_t{};
        vpx_codec_dec_cfg_t cfg{};
        // One thread: the streams of a meeting decode in parallel on the pool's workers already, and a
        // second thread per stream would only add its synchronisation.
        cfg.threads = 1;
        // A failed init leaves m_ctx null, so the next frame tries again.
        if (vpx_codec_dec_init(ctx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
            delete ctx;
            return nullptr;
        }
        m_ctx = ctx;
    }
    if (info.keyFrame) {
        // The size is recorded before decoding. If decoding then fails, m_haveKey stays false, so
        // no delta frame is compared against a size that never decoded.
        m_width = info.width;
        m_height = info.height;
    }
    if (shrunk) giveBackFreedMemory();
    if (vpx_codec_decode(m_ctx, data, static_cast<unsigned>(size), nullptr, 0) != VPX_CODEC_OK) {
        RT_LOG(1, "VP8 decode failed: " << vpx_codec_error(m_ctx));
        m_haveKey = false;
        return nullptr;
    }
    if (info.keyFrame) m_haveKey = true;
    vpx_codec_iter_t iter = nullptr;
    // Only the first picture the decoder hands back is taken.
    vpx_image_t* img = vpx_codec_get_frame(m_ctx, &iter);
    if (!img || img->fmt != VPX_IMG_FMT_I420 || img->d_w == 0 || img->d_h == 0) return nullptr;
    if (int(img->d_w) != m_width || int(img->d_h) != m_height) {  // never from a sound decoder
        m_haveKey = false;
        return nullptr;
    }
    auto f = std::make_shared<VideoFrame>();
    int w = static_cast<int>(img->d_w), h = static_cast<int>(img->d_h);
    int sw = 0, sh = 0;
    // The scaled path fills a buffer sized for the smaller picture straight from the decoder's
    // planes, using the plane offsets and strides that the frame's own format() reports. Box
    // filtering averages the source pixels that fall into each output pixel.
    if (fitWidth > 0 && fitHeight > 0 && scaledSize(w, h, fitWidth, fitHeight, sw, sh)) {
        f->width = sw;
        f->height = sh;
        f->data.resize(VideoFrame::bufferSize(sw, sh));
        const RTCMediaFormat o = f->format();
        uint8_t* d = f->data.data();
        libyuv::I420Scale(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                          img->stride[2], w, h, d + o.offset[0], int(o.stride[0]), d + o.offset[1], int(o.stride[1]),
                          d + o.offset[2], int(o.stride[2]), sw, sh, libyuv::kFilterBox);
        return f;
    }
    // The unscaled copy drops the decoder's row padding: each row's stride may exceed its width,
    // and only width bytes per row are kept.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    f->width = w;
    f->height = h;
    // Row by row into reserved room: the picture is written once, never zeroed first.
    f->data.reserve(VideoFrame::bufferSize(w, h));
    // Appending into reserved capacity means each byte is written once.
    auto plane = [&](const uint8_t* src, int stride, int width, int rows) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = src + size_t(y) * size_t(stride);
            f->data.insert(f->data.end(), row, row + width);
        }
    };
    plane(img->planes[0], img->stride[0], w, h);
    plane(img->planes[1], img->stride[1], cw, ch);
    plane(img->planes[2], img->stride[2], cw, ch);
    return f;
}

// ---- Opus

OpusFrameEncoder::~OpusFrameEncoder() {
    if (m_enc) opus_encoder_destroy(m_enc);
}

// Mono or stereo at the five sample rates the Opus encoder and decoder are created with here.
bool OpusFrameEncoder::supports(int rate, int channels) {
    return (channels == 1 || channels == 2) &&
           (rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000);
}

bool OpusFrameEncoder::add(const AudioFrame& frame, std::vector<std::pair<std::string, int16_t>>& packets) {
    if (!supports(frame.sampleRate, frame.channels)) return false;
    // A change of rate or channels starts a new encoder and discards PCM still pending in the old
    // format.
    if (!m_enc || m_rate != frame.sampleRate || m_channels != frame.channels) {
        if (m_enc) opus_encoder_destroy(m_enc);
        int err = 0;
        m_enc = opus_encoder_create(frame.sampleRate, frame.channels, OPUS_APPLICATION_VOIP, &err);
        if (err != OPUS_OK || !m_enc) {
            m_enc = nullptr;
            return false;
        }
        // 32 kbit/s per channel: 32000 for mono, 64000 for stereo.
        opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(frame.channels * 32000));
        m_rate = frame.sampleRate;
        m_channels = frame.channels;
        m_pending.clear();
    }
    m_pending.insert(m_pending.end(), frame.pcm.begin(), frame.pcm.end());
    // Interleaved values per 20 ms frame. At 48 kHz stereo, 48000/50 = 960 per channel, so 1920
    // values.
    const size_t per = size_t(m_rate / 50) * m_channels;  // 20 ms
    size_t used = 0;
    // Each packet is limited to this many bytes; opus_encode returns an error rather than overflow
    // it.
    unsigned char buf[4000];
    while (m_pending.size() - used >= per) {
        const int16_t* pcm = m_pending.data() + used;
        // opus_encode takes the frame length in samples per channel, not in interleaved values.
        int n = opus_encode(m_enc, pcm, m_rate / 50, buf, sizeof buf);
        int16_t peak = 0;
        for (size_t i = 0; i < per; ++i)
            peak = static_cast<int16_t>(std::max<int>(peak, std::min(32767, std::abs(int(pcm[i])))));
        used += per;
        if (n < 0) return false;
        packets.emplace_back(std::string(reinterpret_cast<const char*>(buf), size_t(n)), peak);
    }
    // A partial frame stays for the next call. At 48 kHz mono with 10 ms blocks of 480, every
    // second call emits one packet.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
    return true;
}

OpusFrameDecoder::~OpusFrameDecoder() {
    if (m_dec) opus_decoder_destroy(m_dec);
}

std::shared_ptr<AudioFrame> OpusFrameDecoder::decode(const uint8_t* data, size_t size, int rate, int channels) {
    // Rate and channels come from the caller per packet; packets over 4000 bytes are refused.
    if (!OpusFrameEncoder::supports(rate, channels) || !data || size == 0 || size > 4000) return nullptr;
    // A different rate or channel count replaces the decoder, which loses its state from earlier
    // packets.
    if (!m_dec || m_rate != rate || m_channels != channels) {
        if (m_dec) opus_decoder_destroy(m_dec);
        int err = 0;
        m_dec = opus_decoder_create(rate, channels, &err);
        if (err != OPUS_OK || !m_dec) {
            m_dec = nullptr;
            return nullptr;
        }
        m_rate = rate;
        m_channels = channels;
    }
    auto f = std::make_shared<AudioFrame>();
    f->sampleRate = rate;
    f->channels = channels;
    // Room for 120 ms: at 48 kHz, 48*120 = 5760 samples per channel.
    f->pcm.resize(size_t(rate / 1000 * 120) * channels);  // the longest Opus frame
    // The return value is samples per channel, which is why the resize below multiplies it back by
    // the channel count.
    int n = opus_decode(m_dec, data, static_cast<opus_int32>(size), f->pcm.data(), rate / 1000 * 120, 0);
    if (n <= 0) return nullptr;
    f->pcm.resize(size_t(n) * channels);
    int peak = 0;
    for (int16_t s : f->pcm) peak = std::max(peak, std::min(32767, std::abs(int(s))));
    f->peak = static_cast<int16_t>(peak);
    return f;
}

}  // namespace ovrtc::detail
