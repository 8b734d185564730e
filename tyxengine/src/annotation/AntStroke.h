// A stroke as the engine keeps and sends it, and its byte encoding in the shared data tree.
//
// Encoding (little-endian, no padding): u8 version, u16 strokeType, u32 strokeOwnerId, u32 strokeIndex,
// u32 attr1, u32 attr2, u32 attr3, u16 attr4, u64 timestamp, u16 L, L bytes of content (L = 0 for an image
// stroke, whose content is a local path and never sent), u32 N, N point records of 14 bytes (i32 x, i32 y,
// u16 extra1, u32 extra2). The stored value may be followed by point records appended later.
// An append record is point records one after another, with no count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tyx/ITyxAnnotation.h"

class CRtMessageBlock;

namespace tyx {

constexpr int kAntCodecError = 10001;
constexpr uint32_t kAntStrokeFixedLength = 39;  // every field but content and points
constexpr uint32_t kAntPointLength = 14;

class AntStroke : public TyxStroke {
public:
    AntStroke() = default;
    // version 10 and nothing sent yet, then every field of the source (its version included).
    explicit AntStroke(const TyxStroke& source) { TyxStroke::operator=(source); }

    // Bytes of the whole encoding: 39 + L + 14 x N.
    uint32_t encodedLength() const;
    // Writes the whole encoding into block; 0, or kAntCodecError when the block has no room.
    int encode(CRtMessageBlock& block) const;
    // Reads a stroke value (encoding plus any appended records). 0, or kAntCodecError when the bytes end
    // inside the fixed fields, the content or the counted points; the stroke is then left unchanged.
    // Trailing bytes shorter than a point record are ignored.
    int decode(const CRtMessageBlock& block);
    int decode(const uint8_t* data, size_t length);

    // The records of points m_sentPoints .. N-1 in a new block (null when there are none).
    CRtMessageBlock* EncodeAppendPointTrack() const;
    // Replaces the points with the records of an append record: as many whole records as the bytes hold.
    // 0, or kAntCodecError when not one whole record is there.
    int DecodeAppendPointTrack(const CRtMessageBlock& block);
    int DecodeAppendPointTrack(const uint8_t* data, size_t length);

    uint32_t m_sentPoints = 0;  // points already published
};

}  // namespace tyx
