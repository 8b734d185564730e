/*
 * Converts a stroke to and from its little-endian byte layout, and handles the append records that
 * carry only points. Writer puts each integer low byte first into memory whose room the caller has
 * already checked. Reader reads the same way but fails rather than read past its length. encode
 * sizes its output with encodedLength before it writes, and decode parses into a temporary stroke
 * that is assigned only when the counted part is whole. EncodeAppendPointTrack emits the points
 * from m_sentPoints on, and DecodeAppendPointTrack replaces the points with those of such a
 * record.
 */
#include "annotation/AntStroke.h"

#include <cstring>
#include <string>

#include "rtutil/RtMessageBlock.h"

namespace tyx {

namespace {

// Writer checks no bounds: its callers reserve encodedLength, or count × 14 bytes, before writing.
class Writer {
public:
    explicit Writer(uint8_t* out) : m_p(out) {}
    template <class T>
    void put(T v) {
        // Byte i comes from bits 8i to 8i+7, so the u32 0x01020304 is written as 04 03 02 01; a
        // negative i32 is sign-extended first, which leaves its low bytes in two's complement
        // form.
        for (size_t i = 0; i < sizeof(T); ++i)
            *m_p++ = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    }
    void bytes(const void* src, size_t n) {
        if (n) std::memcpy(m_p, src, n);
        m_p += n;
    }

private:
    uint8_t* m_p;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t length) : m_p(data), m_left(length) {}
    template <class T>
    bool get(T& v) {
        if (m_left < sizeof(T)) return false;
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(m_p[i]) << (8 * i);
        v = static_cast<T>(x);
        m_p += sizeof(T);
        m_left -= sizeof(T);
        return true;
    }
    bool bytes(std::string& out, size_t n) {
        if (m_left < n) return false;
        out.assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_left -= n;
        return true;
    }
    // Fields are read in putPoint's order, 4 + 4 + 2 + 4 = 14 bytes, and the read stops at the
    // first field that does not fit.
    bool point(PointTrack& pt) { return get(pt.x) && get(pt.y) && get(pt.extra1) && get(pt.extra2); }
    size_t left() const { return m_left; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

void putPoint(Writer& w, const PointTrack& p) {
    w.put(p.x);
    w.put(p.y);
    w.put(p.extra1);
    w.put(p.extra2);
}

uint16_t contentLength(const AntStroke& s) {
    // An image stroke's content is counted as 0 bytes, so it is never written.
    if (s.strokeType == kTyxStrokeTypeImage) return 0;
    // The mask keeps only the low 16 bits: 70000 bytes of content would be recorded, and written,
    // as 4464.
    return static_cast<uint16_t>(s.content.size() & 0xFFFF);
}

}  // namespace

uint32_t AntStroke::encodedLength() const {
    return kAntStrokeFixedLength + contentLength(*this) +
           kAntPointLength * static_cast<uint32_t>(points.size());
}

int AntStroke::encode(CRtMessageBlock& block) const {
    uint32_t length = encodedLength();
    // The room is checked before any byte is written, so a short block is left untouched.
    if (block.GetTopLevelSpace() < length) return kAntCodecError;
    Writer w(reinterpret_cast<uint8_t*>(block.GetTopLevelWritePtr()));
    w.put(version);
    w.put(strokeType);
    w.put(strokeOwnerId);
    w.put(strokeIndex);
    w.put(attr1);
    w.put(attr2);
    w.put(attr3);
    w.put(attr4);
    w.put(timestamp);
    uint16_t l = contentLength(*this);
    w.put(l);
    w.bytes(content.data(), l);
    w.put(static_cast<uint32_t>(points.size()));
    for (const auto& p : points) putPoint(w, p);
    // length is exactly what was written: 39 fixed bytes (the u32 point count included) + l + 14 ×
    // N.
    block.AdvanceTopLevelWritePtr(length);
    return 0;
}

int AntStroke::decode(const CRtMessageBlock& block) {
    // The chain is flattened first, so a block split over several buffers reads as one.
    std::string bytes = block.FlattenChained();
    return decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int AntStroke::decode(const uint8_t* data, size_t length) {
    if (!data && length) return kAntCodecError;
    Reader r(data, length);
    // Fields are parsed into a local, so on any failure *this keeps its old value.
    TyxStroke s;
    uint16_t l = 0;
    uint32_t n = 0;
    if (!(r.get(s.version) && r.get(s.strokeType) && r.get(s.strokeOwnerId) && r.get(s.strokeIndex) &&
          r.get(s.attr1) && r.get(s.attr2) && r.get(s.attr3) && r.get(s.attr4) && r.get(s.timestamp) &&
          r.get(l) && r.bytes(s.content, l) && r.get(n)))
        return kAntCodecError;
    // The count must be covered by the bytes present: no point is invented.
    if (static_cast<uint64_t>(n) * kAntPointLength > r.left()) return kAntCodecError;
    // With n = 2 and 30 bytes left, 28 ≤ 30 passes, and two points are read here.
    s.points.resize(n);
    for (auto& p : s.points) r.point(p);
    // Whole records after the counted ones, the points appended later, are added too; with 30
    // bytes and n = 2, the last 2 bytes are ignored.
    while (r.left() >= kAntPointLength) {
        PointTrack p;
        r.point(p);
        s.points.push_back(p);
    }
    TyxStroke::operator=(s);
    return 0;
}

CRtMessageBlock* AntStroke::EncodeAppendPointTrack() const {
    // Returns null when everything is already published; m_sentPoints is not advanced here.
    if (m_sentPoints >= points.size()) return nullptr;
    uint32_t count = static_cast<uint32_t>(points.size()) - m_sentPoints;
    auto* block = new CRtMessageBlock(count * kAntPointLength);
    Writer w(reinterpret_cast<uint8_t*>(block->GetTopLevelWritePtr()));
    for (size_t i = m_sentPoints; i < points.size(); ++i) putPoint(w, points[i]);
    block->AdvanceTopLevelWritePtr(count * kAntPointLength);
    return block;
}

int AntStroke::DecodeAppendPointTrack(const CRtMessageBlock& block) {
    std::string bytes = block.FlattenChained();
    return DecodeAppendPointTrack(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int AntStroke::DecodeAppendPointTrack(const uint8_t* data, size_t length) {
    // Under 14 bytes fails before the current points are touched; 30 bytes give two points, and 2
    // bytes are dropped.
    if (!data || length < kAntPointLength) return kAntCodecError;
    Reader r(data, length);
    points.clear();
    while (r.left() >= kAntPointLength) {
        PointTrack p;
        r.point(p);
        points.push_back(p);
    }
    return 0;
}

}  // namespace tyx
