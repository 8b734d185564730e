// A reusable copy of one I420 frame and its format, as the video views keep it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/TyxTypes.h"

namespace tyx {

// Where the three planes of an I420 frame lie in its bytes. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2. A stride of 0 or less means the plane's width; U and V offsets both 0 mean the planes
// follow each other (Y, U, V).
struct TyxI420Layout {
    int width = 0, height = 0;
    int chromaWidth = 0, chromaHeight = 0;
    uint64_t offset[3] = {0, 0, 0};
    int stride[3] = {0, 0, 0};
    uint64_t bytesNeeded = 0;  // end of the last byte any plane uses
};

// Largest frame side the views accept.
inline constexpr int kTyxMaxFrameSide = 16384;

// Checks that the format describes a frame lying wholly inside `length` bytes. false with a reason when it
// does not (zero or oversized sides, negative offsets, strides shorter than a row, planes beyond the end).
bool TyxLocateI420(uint64_t length, const TyxVideoFormat& format, TyxI420Layout& layout, std::string* why);

class TyxVideoFrame {
public:
    TyxVideoFrame();
    ~TyxVideoFrame();
    TyxVideoFrame(const TyxVideoFrame&) = delete;
    TyxVideoFrame& operator=(const TyxVideoFrame&) = delete;

    // Copies the bytes the planes use and the format. false, with nothing changed, for a frame that does not
    // fit its own format. The buffer only grows.
    bool setBuffer(const void* data, uint64_t length, const TyxVideoFormat& format, std::string* why = nullptr);
    // Copies another holder (nothing when it holds no frame).
    void copyFrom(const TyxVideoFrame& other);

    bool hasFrame() const { return m_frameSize > 0; }
    int width() const { return m_layout.width; }
    int height() const { return m_layout.height; }
    int chromaWidth() const { return m_layout.chromaWidth; }
    int chromaHeight() const { return m_layout.chromaHeight; }
    int32_t rotation() const { return m_format.rotation; }
    int strideY() const { return m_layout.stride[0]; }
    int strideU() const { return m_layout.stride[1]; }
    int strideV() const { return m_layout.stride[2]; }
    const uint8_t* dataY() const { return plane(0); }
    const uint8_t* dataU() const { return plane(1); }
    const uint8_t* dataV() const { return plane(2); }
    const uint8_t* frameData() const { return m_buffer.data(); }
    uint64_t frameSize() const { return m_frameSize; }
    int64_t timeStampNs() const { return m_format.timeStampNs; }
    const TyxVideoFormat* videoFmt() const { return &m_format; }
    // Arrival number the view gave the frame (0: none yet).
    uint64_t sequence() const { return m_sequence; }
    void setSequence(uint64_t s) { m_sequence = s; }

    static uint64_t allocCount();
    static uint64_t deallocCount();

private:
    const uint8_t* plane(int i) const { return m_frameSize ? m_buffer.data() + m_layout.offset[i] : nullptr; }

    std::vector<uint8_t> m_buffer;
    uint64_t m_frameSize = 0;
    TyxVideoFormat m_format;
    TyxI420Layout m_layout;
    uint64_t m_sequence = 0;
};

}  // namespace tyx
