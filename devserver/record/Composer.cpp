#include "Composer.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace devserver::media {

namespace {

// At most this much audio waits per user (a sender faster than the mix loses its oldest samples).
constexpr size_t kMaxQueuedSamples = CComposer::kSampleRate / 2;

int Even(double v) { return static_cast<int>(std::lround(v / 2.0)) * 2; }

void Fill(ovrtc::VideoFrame& f, uint8_t y, uint8_t uv) {
    const size_t luma = size_t(f.width) * f.height;
    std::memset(f.data.data(), y, luma);
    std::memset(f.data.data() + luma, uv, f.data.size() - luma);
}

}  // namespace

CComposer::CComposer(int width, int height) : m_width(width), m_height(height) {}

void CComposer::SetLayout(std::vector<LayoutRegion> regions) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_layout = std::move(regions);
}

std::vector<LayoutRegion> CComposer::Layout() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_layout;
}

void CComposer::PutVideo(uint32_t uid, const std::string& sourceId, const ovrtc::VideoFramePtr& frame) {
    if (!frame || frame->width <= 0 || frame->height <= 0 ||
        frame->data.size() < ovrtc::VideoFrame::bufferSize(frame->width, frame->height))
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_frames[{uid, sourceId}] = frame;
}

void CComposer::PutAudio(uint32_t uid, const ovrtc::AudioFramePtr& frame) {
    if (!frame || frame->channels <= 0 || frame->sampleRate <= 0) return;
    const size_t frames = frame->pcm.size() / static_cast<size_t>(frame->channels);
    std::lock_guard<std::mutex> g(m_mutex);
    auto& q = m_audio[uid];
    // To mono at 48 kHz (nearest sample for other rates).
    const size_t out = frames * kSampleRate / static_cast<size_t>(frame->sampleRate);
    for (size_t i = 0; i < out; ++i) {
        const size_t at = i * static_cast<size_t>(frame->sampleRate) / kSampleRate;
        int sum = 0;
        for (int c = 0; c < frame->channels; ++c) sum += frame->pcm[at * frame->channels + c];
        q.push_back(static_cast<int16_t>(sum / frame->channels));
    }
    while (q.size() > kMaxQueuedSamples) q.pop_front();
}

void CComposer::ForgetUser(uint32_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_audio.erase(uid);
    for (auto it = m_frames.begin(); it != m_frames.end();)
        it = it->first.first == uid ? m_frames.erase(it) : std::next(it);
}

void CComposer::DrawInto(ovrtc::VideoFrame& canvas, const ovrtc::VideoFrame& frame, int x, int y, int w, int h,
                         int renderMode) {
    if (w < 2 || h < 2) return;
    const int cw = (canvas.width + 1) / 2;
    uint8_t* cy = canvas.data.data();
    uint8_t* cu = cy + size_t(canvas.width) * canvas.height;
    uint8_t* cv = cu + size_t(cw) * ((canvas.height + 1) / 2);
    int sx = 0, sy = 0, sw = frame.width, sh = frame.height;  // the source rectangle
    int dx = x, dy = y, dw = w, dh = h;                       // the destination rectangle
    const double src = double(frame.width) / frame.height, dst = double(w) / h;
    if (renderMode != 3) {
        // Fit: the whole picture, black bars around. A stretch (2, the mode every default layout asks for, and
        // any value other than 1 and 3) is drawn the same way: a recording never squeezes a camera out of
        // shape (a 16:9 camera in half of a 16:9 canvas would be halved in width), and what the participants
        // see in their views is fitted or filled, never stretched.
        if (src > dst) {
            dh = std::max(2, Even(w / src));
            dy = y + Even((h - dh) / 2.0);
        } else {
            dw = std::max(2, Even(h * src));
            dx = x + Even((w - dw) / 2.0);
        }
    } else if (renderMode == 3) {
        // Fill: the middle of the picture, cropped to the region's shape.
        if (src > dst) {
            sw = std::max(2, Even(frame.height * dst));
            sx = Even((frame.width - sw) / 2.0);
        } else {
            sh = std::max(2, Even(frame.width / dst));
            sy = Even((frame.height - sh) / 2.0);
        }
    }
    const int fw = (frame.width + 1) / 2;
    const uint8_t* fy = frame.data.data();
    const uint8_t* fu = fy + size_t(frame.width) * frame.height;
    const uint8_t* fv = fu + size_t(fw) * ((frame.height + 1) / 2);
    libyuv::I420Scale(fy + size_t(sy) * frame.width + sx, frame.width, fu + size_t(sy / 2) * fw + sx / 2, fw,
                      fv + size_t(sy / 2) * fw + sx / 2, fw, sw, sh, cy + size_t(dy) * canvas.width + dx,
                      canvas.width, cu + size_t(dy / 2) * cw + dx / 2, cw, cv + size_t(dy / 2) * cw + dx / 2, cw, dw,
                      dh, libyuv::kFilterBilinear);
}

void CComposer::Compose(ovrtc::VideoFrame& canvas) {
    canvas.width = m_width;
    canvas.height = m_height;
    canvas.data.resize(ovrtc::VideoFrame::bufferSize(m_width, m_height));
    Fill(canvas, 16, 128);  // black
    std::vector<std::pair<LayoutRegion, ovrtc::VideoFramePtr>> draw;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (const auto& r : m_layout) {
            auto it = m_frames.find({r.uid, r.sourceId});
            if (it != m_frames.end()) draw.emplace_back(r, it->second);
        }
    }
    for (const auto& [r, frame] : draw) {
        const int x = std::min(Even(r.x * m_width), m_width - 2);
        const int y = std::min(Even(r.y * m_height), m_height - 2);
        const int w = std::min(Even(r.width * m_width), m_width - x);
        const int h = std::min(Even(r.height * m_height), m_height - y);
        DrawInto(canvas, *frame, x, y, w, h, r.renderMode);
    }
}

std::vector<int16_t> CComposer::Mix(size_t samples) {
    std::vector<int> sum(samples, 0);
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (auto& [uid, q] : m_audio) {
            const size_t n = std::min(samples, q.size());
            for (size_t i = 0; i < n; ++i) sum[i] += q[i];
            q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    return out;
}

}  // namespace devserver::media
