#pragma once
// Bilinear scaling of one 8-bit picture plane for the software video view, for the sizes a tile asks of a
// camera picture (a little larger or a few times smaller). The taps of a row (which two source samples make
// each output sample, and in what measure) are worked out once per pair of widths and kept, so a frame costs
// a pass of two-row blending and a pass of table-driven column blending, eight samples an instruction where
// the processor has SSSE3. Reductions beyond a half go through libyuv's box filter first, so that no source
// sample is skipped.
#include <cstdint>
#include <vector>

namespace tyx {

class TyxPlaneScaler {
public:
    // src: srcWidth×srcHeight samples, srcStride bytes a row; dst: dstWidth×dstHeight, dstStride bytes a row.
    // Sizes must be positive. Planes of one frame (U and V) may share a scaler: it keeps its tables.
    void scale(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
               int dstWidth, int dstHeight);

    // The same without the processor's vector instructions: the reference the fast path must match.
    static void scaleReference(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                               int dstStride, int dstWidth, int dstHeight);

private:
    struct Taps {
        int srcWidth = 0, dstWidth = 0;
        std::vector<int32_t> x0;      // per output sample: its left source sample
        std::vector<uint8_t> fx;      // per output sample: the right sample's weight, 0..64
        int blocks = 0;               // leading blocks of eight outputs done with vectors
        std::vector<int32_t> base;    // per block: the first source sample it reads (sixteen from there)
        std::vector<uint8_t> masks;   // per block: 16 bytes, the byte pairs (left, right) of its eight outputs
        std::vector<uint8_t> weights; // per block: 16 bytes, (64 - fx, fx) of its eight outputs
    };
    void p_prepare(int srcWidth, int dstWidth);
    void p_scaleDirect(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                       int dstWidth, int dstHeight);

    bool _vectors = true;
    Taps _taps;
    std::vector<uint8_t> _row;       // a blended source row, with room for the last block's whole read
    std::vector<uint8_t> _reduced[2];  // halved planes on the way down
};

}  // namespace tyx
