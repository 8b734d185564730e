/*
 * Scales one 8-bit plane bilinearly, one output row at a time in two passes: two source rows are
 * blended by the row's vertical weight into a scratch row, then that row is sampled through a
 * per-column table of left samples and weights. tap gives both passes their positions. p_prepare
 * builds the column table and keeps it for a pair of widths. p_scaleDirect runs both passes with
 * SSSE3 where it can and finishes in scalar code. scale first halves the plane with libyuv's box
 * filter until no axis shrinks by more than two, alternating between two buffers.
 */
#include "render/TyxPlaneScaler.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TYX_SCALER_X86 1
#endif

namespace tyx {

namespace {

// Weights are in 64ths: (a * (64 - f) + b * f + 32) >> 6, in the vector path and the scalar one alike.
inline uint8_t blend(uint8_t a, uint8_t b, int f) { return uint8_t((a * (64 - f) + b * f + 32) >> 6); }

// Where output sample i of n falls among m source samples (centres aligned): the left sample and the right one's
// weight.
inline void tap(int i, int n, int m, int32_t& left, uint8_t& weight) {
    // Output centre (i + 0.5) * m / n - 0.5 in source samples, in 16.16 fixed point. For n = 2, m
    // = 4, i = 0: 4 * 65536 / 4 - 32768 = 32768, so sample 0 with half weight on sample 1.
    int64_t at = (int64_t(2 * i + 1) * m * 65536) / (2 * int64_t(n)) - 32768;
    at = std::clamp<int64_t>(at, 0, int64_t(m - 1) * 65536);
    int32_t x = int32_t(at >> 16);
    // The fraction is rounded to 64ths: 32768 gives (32768 + 512) >> 10 = 32. A fraction that
    // rounds to 64 is carried into the next whole sample.
    int f = int(((at & 0xffff) + 512) >> 10);
    if (f == 64) ++x, f = 0;
    // The last sample has no right neighbour, so it is taken whole; together with the carry this
    // keeps every weight within 0..63.
    if (x >= m - 1) x = m - 1, f = 0;
    left = x;
    weight = uint8_t(f);
}

// Starts at `from` so it finishes whatever the vector pass left.
void blendRowsScalar(const uint8_t* r0, const uint8_t* r1, int f, uint8_t* out, int from, int width) {
    for (int x = from; x < width; ++x) out[x] = blend(r0[x], r1[x], f);
}

void blendColumnsScalar(const uint8_t* row, int rowWidth, const int32_t* x0, const uint8_t* fx, uint8_t* out, int from,
                        int width) {
    for (int i = from; i < width; ++i) {
        const int32_t x = x0[i];
        // The right sample is clamped to the row's last one, so x0 = m - 1 never reads past the
        // row.
        out[i] = blend(row[x], row[std::min(x + 1, rowWidth - 1)], fx[i]);
    }
}

#if TYX_SCALER_X86
bool haveSsse3() {
    // Asked once, on first use; later calls return the kept answer.
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

__attribute__((target("ssse3"))) int blendRowsSsse3(const uint8_t* r0, const uint8_t* r1, int f, uint8_t* out,
                                                      int width) {
    // Each 16-bit lane holds 64 - f in its low byte and f in its high byte, matching the (a, b)
    // byte pairs from the unpacks, so maddubs gives a * (64 - f) + b * f per sample.
    const __m128i weights = _mm_set1_epi16(int16_t((f << 8) | (64 - f)));
    const __m128i round = _mm_set1_epi16(512);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
        // mulhrs by 512 computes (s * 512 + 16384) >> 15, which equals (s + 32) >> 6, the same
        // rounding as blend.
        const __m128i lo = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), round);
        const __m128i hi = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    // The count done is a multiple of 16; blendRowsScalar does the rest from there.
    return x;
}

__attribute__((target("ssse3"))) void blendColumnsSsse3(const uint8_t* row, const int32_t* base, const uint8_t* masks,
                                                          const uint8_t* weights, int blocks, uint8_t* out) {
    const __m128i round = _mm_set1_epi16(512);
    for (int b = 0; b < blocks; ++b) {
        // One 16-byte load covers both samples of all eight outputs; p_prepare makes blocks only
        // where this load ends within srcWidth.
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[b]));
        const __m128i pairs = _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * b)));
        const __m128i sums =
            _mm_maddubs_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 16 * b)));
        const __m128i px = _mm_mulhrs_epi16(sums, round);
        // Only the low eight bytes, the block's eight outputs, are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packus_epi16(px, px));
    }
}
#endif

}  // namespace

void TyxPlaneScaler::p_prepare(int srcWidth, int dstWidth) {
    // The tables depend only on the two widths, so the U and V planes and later frames of the same
    // size reuse them.
    if (_taps.srcWidth == srcWidth && _taps.dstWidth == dstWidth) return;
    Taps t;
    t.srcWidth = srcWidth;
    t.dstWidth = dstWidth;
    t.x0.resize(size_t(dstWidth));
    t.fx.resize(size_t(dstWidth));
    for (int i = 0; i < dstWidth; ++i) tap(i, dstWidth, srcWidth, t.x0[size_t(i)], t.fx[size_t(i)]);
    // A block of eight outputs goes by vectors while its samples lie within sixteen that can be read whole.
    for (int b = 0; 8 * b + 8 <= dstWidth; ++b) {
        const int32_t first = t.x0[size_t(8 * b)];
        // x0 never decreases, so the block's first left sample is its lowest, and the load from it
        // must end within the row.
        if (first + 16 > srcWidth) break;
        uint8_t mask[16], weight[16];
        bool fits = true;
        for (int k = 0; k < 8; ++k) {
            const int32_t x = t.x0[size_t(8 * b + k)];
            const int32_t right = std::min(x + 1, srcWidth - 1);
            if (right - first > 15) fits = false;
            mask[2 * k] = uint8_t(x - first);
            mask[2 * k + 1] = uint8_t(right - first);
            weight[2 * k] = uint8_t(64 - t.fx[size_t(8 * b + k)]);
            weight[2 * k + 1] = t.fx[size_t(8 * b + k)];
        }
        // Blocks stop at the first that does not fit: blendColumnsSsse3 writes blocks back to back
        // from output 0, so every later output goes to the scalar pass.
        if (!fits) break;
        t.base.push_back(first);
        t.masks.insert(t.masks.end(), mask, mask + 16);
        t.weights.insert(t.weights.end(), weight, weight + 16);
        ++t.blocks;
    }
    _taps = std::move(t);
}

void TyxPlaneScaler::p_scaleDirect(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                                   int dstStride, int dstWidth, int dstHeight) {
    p_prepare(srcWidth, dstWidth);
    _row.resize(size_t(srcWidth) + 16);
#if TYX_SCALER_X86
    // scaleReference clears _vectors, so its results come from the scalar code alone.
    const bool vectors = _vectors && haveSsse3();
#else
    const bool vectors = false;
#endif
    for (int j = 0; j < dstHeight; ++j) {
        int32_t y0 = 0;
        uint8_t fy = 0;
        tap(j, dstHeight, srcHeight, y0, fy);
        const uint8_t* r0 = src + size_t(y0) * size_t(srcStride);
        const uint8_t* row = r0;
        // With fy zero the source row is used in place, with no blending or copy.
        if (fy != 0) {
            const uint8_t* r1 = src + size_t(std::min(y0 + 1, srcHeight - 1)) * size_t(srcStride);
            int done = 0;
#if TYX_SCALER_X86
            if (vectors) done = blendRowsSsse3(r0, r1, fy, _row.data(), srcWidth);
#endif
            blendRowsScalar(r0, r1, fy, _row.data(), done, srcWidth);
            row = _row.data();
        }
        uint8_t* out = dst + size_t(j) * size_t(dstStride);
        int done = 0;
#if TYX_SCALER_X86
        // Whether row is the source row or _row, each block's load stays below srcWidth.
        if (vectors && _taps.blocks > 0) {
            blendColumnsSsse3(row, _taps.base.data(), _taps.masks.data(), _taps.weights.data(), _taps.blocks, out);
            done = 8 * _taps.blocks;
        }
#endif
        blendColumnsScalar(row, srcWidth, _taps.x0.data(), _taps.fx.data(), out, done, dstWidth);
    }
}

void TyxPlaneScaler::scale(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                           int dstWidth, int dstHeight) {
    // Null planes or non-positive sizes return at once and leave dst as it was.
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    // Down by more than half: halve with the box filter (every sample counts) until within a half.
    int which = 0;
    // Example: 1920 wide to 400 goes 1920 → 960 → 480, and 480 is within twice 400. Each axis
    // halves only while it is over twice its own target; rounding up keeps an odd last column.
    while (srcWidth > 2 * dstWidth || srcHeight > 2 * dstHeight) {
        const int w = srcWidth > 2 * dstWidth ? (srcWidth + 1) / 2 : srcWidth;
        const int h = srcHeight > 2 * dstHeight ? (srcHeight + 1) / 2 : srcHeight;
        std::vector<uint8_t>& reduced = _reduced[which];
        // Alternating buffers keep the one being written apart from the one src points into.
        which ^= 1;
        reduced.resize(size_t(w) * size_t(h));
        libyuv::ScalePlane(src, srcStride, srcWidth, srcHeight, reduced.data(), w, w, h, libyuv::kFilterBox);
        src = reduced.data(), srcStride = w, srcWidth = w, srcHeight = h;
    }
    p_scaleDirect(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight);
}

void TyxPlaneScaler::scaleReference(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                                    int dstStride, int dstWidth, int dstHeight) {
    // A new scaler has no cached tables and uses scalar code only.
    TyxPlaneScaler scaler;
    scaler._vectors = false;
    scaler.scale(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight);
}

}  // namespace tyx
