/*
 * Checks an I420 format against a byte length and copies the bytes it uses into a reusable holder.
 * TyxLocateI420 resolves strides and plane offsets and finds where the last used byte ends.
 * setBuffer runs it before touching the buffer, and copyFrom copies between holders without
 * checking again. Two process-wide counters count holders built and destroyed.
 */
#include "render/TyxVideoFrame.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tyx {

namespace {
std::atomic<uint64_t> s_allocCount{0};
std::atomic<uint64_t> s_deallocCount{0};

// Fills the reason only when one was asked for, so each check ends in a single return.
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}
}  // namespace

bool TyxLocateI420(uint64_t length, const TyxVideoFormat& format, TyxI420Layout& out, std::string* why) {
    TyxI420Layout l;
    if (format.width <= 0 || format.height <= 0) return fail(why, "empty frame size");
    if (format.width > kTyxMaxFrameSide || format.height > kTyxMaxFrameSide) return fail(why, "frame too large");
    l.width = format.width;
    l.height = format.height;
    // Chroma sides round up: a frame 5 pixels wide has chroma 3 samples wide.
    l.chromaWidth = (l.width + 1) / 2;
    l.chromaHeight = (l.height + 1) / 2;
    const int widths[3] = {l.width, l.chromaWidth, l.chromaWidth};
    const int heights[3] = {l.height, l.chromaHeight, l.chromaHeight};
    for (int i = 0; i < 3; ++i) {
        const int s = format.planeStride[i];
        if (s > 0 && s < widths[i]) return fail(why, "stride shorter than a row");
        // With strides up to 4 * 16384 bytes and sides up to 16384, each plane stays below 2^30
        // bytes, far inside uint64_t.
        if (s > 4 * kTyxMaxFrameSide) return fail(why, "stride too large");
        l.stride[i] = s > 0 ? s : widths[i];
    }
    if (format.planeOffset[0] < 0 || format.planeOffset[1] < 0 || format.planeOffset[2] < 0)
        return fail(why, "negative plane offset");
    l.offset[0] = static_cast<uint64_t>(format.planeOffset[0]);
    // Both chroma offsets 0 mean packed planes. Example: 640x480 with strides 0 puts U at 307200
    // and V at 384000.
    if (format.planeOffset[1] == 0 && format.planeOffset[2] == 0) {
        l.offset[1] = l.offset[0] + uint64_t(l.stride[0]) * uint64_t(l.height);
        l.offset[2] = l.offset[1] + uint64_t(l.stride[1]) * uint64_t(l.chromaHeight);
    } else {
        l.offset[1] = static_cast<uint64_t>(format.planeOffset[1]);
        l.offset[2] = static_cast<uint64_t>(format.planeOffset[2]);
    }
    uint64_t end = 0;
    for (int i = 0; i < 3; ++i) {
        // The last row counts only its width, not its stride: for that frame V ends at 384000 +
        // 320 * 239 + 320 = 460800.
        const uint64_t planeEnd = l.offset[i] + uint64_t(l.stride[i]) * uint64_t(heights[i] - 1) + uint64_t(widths[i]);
        end = std::max(end, planeEnd);
    }
    if (end > length) return fail(why, "frame shorter than its format");
    l.bytesNeeded = end;
    out = l;
    return true;
}

TyxVideoFrame::TyxVideoFrame() { s_allocCount.fetch_add(1); }

TyxVideoFrame::~TyxVideoFrame() { s_deallocCount.fetch_add(1); }

bool TyxVideoFrame::setBuffer(const void* data, uint64_t length, const TyxVideoFormat& format, std::string* why) {
    if (!data) return fail(why, "no frame bytes");
    TyxI420Layout layout;
    if (!TyxLocateI420(length, format, layout, why)) return false;
    const uint64_t n = layout.bytesNeeded;
    // The buffer grows when needed and never shrinks; m_frameSize tells how much of it is the
    // frame.
    if (m_buffer.size() < n) m_buffer.resize(n);
    // Only bytesNeeded bytes are copied, even when length is larger.
    std::memcpy(m_buffer.data(), data, n);
    m_frameSize = n;
    m_layout = layout;
    m_format = format;
    return true;
}

void TyxVideoFrame::copyFrom(const TyxVideoFrame& other) {
    // An empty source leaves this holder, its sequence included, unchanged.
    if (!other.m_frameSize) return;
    if (m_buffer.size() < other.m_frameSize) m_buffer.resize(other.m_frameSize);
    std::memcpy(m_buffer.data(), other.m_buffer.data(), other.m_frameSize);
    m_frameSize = other.m_frameSize;
    m_layout = other.m_layout;
    m_format = other.m_format;
    m_sequence = other.m_sequence;
}

uint64_t TyxVideoFrame::allocCount() { return s_allocCount.load(); }
uint64_t TyxVideoFrame::deallocCount() { return s_deallocCount.load(); }

}  // namespace tyx
