// Reads a WebM (Matroska) file or live stream for tests: its tracks and its blocks with their times. A segment
// of unknown size (a live stream) runs to the end of the bytes; a cluster cut off at the end is left out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace devserver::testing {

// Filled field by field as the elements inside a TrackEntry are met; any field whose element is
// absent keeps its zero or empty default.
struct WebmTrack {
    uint64_t number = 0;
    uint64_t type = 0;  // 1 video, 2 audio
    std::string codec;
    uint64_t width = 0, height = 0, channels = 0;
    double sampleRate = 0;
};

struct WebmBlock {
    uint64_t track = 0;
    // The cluster's timecode plus the block's signed 16-bit offset, summed as stored with no
    // timecode scale applied.
    int64_t ms = 0;
    bool key = false;
    std::string data;
};

struct WebmContent {
    std::string docType;
    // Stays -1 when no Duration element was read; otherwise the stored float, unscaled.
    double durationMs = -1;
    std::vector<WebmTrack> tracks;
    std::vector<WebmBlock> blocks;
    // Counts only the clusters that were entered; a cluster cut off at the end is not counted.
    size_t clusters = 0;
    // The first track of this type, or nullptr if there is none; the pointer lasts only while
    // `tracks` is not grown.
    const WebmTrack* Track(uint64_t type) const {
        for (auto& t : tracks)
            if (t.type == type) return &t;
        return nullptr;
    }
};

class WebmReader {
public:
    // false with `error` when the bytes are not WebM.
    static bool Read(const std::string& bytes, WebmContent& out, std::string& error) {
        WebmReader r(bytes, out);
        // At depth 0, an unreadable element header fails the whole read; inside a master element
        // it only ends that element's scan.
        if (!r._elements(0, bytes.size(), 0)) {
            error = r.m_error;
            return false;
        }
        // Bytes with no EBML header leave docType empty, so they are rejected here even though the
        // parse succeeded.
        if (out.docType != "webm") {
            error = "doc type \"" + out.docType + "\"";
            return false;
        }
        return true;
    }

private:
    WebmReader(const std::string& b, WebmContent& out) : m_b(b), m_out(out) {}

    // An EBML number at `at`: its value and length; `id` keeps the marker bit.
    bool _vint(size_t at, uint64_t& value, size_t& length, bool id, bool& unknown) const {
        if (at >= m_b.size()) return false;
        const uint8_t first = static_cast<uint8_t>(m_b[at]);
        length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
        if (length > 8 || at + length > m_b.size()) return false;
        value = id ? first : (first & ((0x80 >> (length - 1)) - 1));
        // `unknown` needs every value bit set: a single size byte 0xFF gives value 0x7F and marks
        // the size unknown.
        bool ones = value == static_cast<uint64_t>((0x80 >> (length - 1)) - 1);
        for (size_t i = 1; i < length; ++i) {
            const uint8_t c = static_cast<uint8_t>(m_b[at + i]);
            value = (value << 8) | c;
            ones = ones && c == 0xFF;
        }
        unknown = !id && ones;
        return true;
    }
    // Big-endian over n bytes; n of 0 gives 0.
    uint64_t _uint(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(m_b[at + i]);
        return v;
    }
    // A 4-byte body is read as a float; any other length is read from 8 bytes as a double.
    double _float(size_t at, size_t n) const {
        if (n == 4) {
            uint32_t bits = static_cast<uint32_t>(_uint(at, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        uint64_t bits = _uint(at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    // Walks sibling elements in [at, end), recursing into the master elements listed below;
    // unknown ids are stepped over by their size.
    bool _elements(size_t at, size_t end, int depth) {
        while (at < end) {
            uint64_t id = 0, size = 0;
            size_t idLen = 0, sizeLen = 0;
            bool unknown = false, ignored = false;
            if (!_vint(at, id, idLen, true, ignored) || !_vint(at + idLen, size, sizeLen, false, unknown)) {
                if (depth > 0) return true;  // cut off at the end of a live stream
                m_error = "bad element at " + std::to_string(at);
                return false;
            }
            const size_t body = at + idLen + sizeLen;
            // An unknown size (a live stream) runs to the parent's end.
            size_t bodyEnd = unknown ? end : body + size;
            if (bodyEnd > end) {
                // Returning here also stops the scan of any siblings after the cut-off cluster;
                // other overrunning elements are clamped instead.
                if (id == 0x1F43B675) return true;  // a cluster cut off at the end: left out
                bodyEnd = end;
            }
            switch (id) {
            case 0x18538067:  // Segment
            case 0x1549A966:  // Info
            case 0x1654AE6B:  // Tracks
            case 0xE0:        // Video
            case 0xE1:        // Audio
                if (!_elements(body, bodyEnd, depth + 1)) return false;
                break;
            case 0x1A45DFA3:  // EBML header
                if (!_elements(body, bodyEnd, depth + 1)) return false;
                break;
            case 0x4282:
                m_out.docType = m_b.substr(body, bodyEnd - body);
                break;
            case 0x4489:
                m_out.durationMs = _float(body, bodyEnd - body);
                break;
            case 0xAE:  // TrackEntry
                m_out.tracks.emplace_back();
                if (!_elements(body, bodyEnd, depth + 1)) return false;
                break;
            case 0xD7:
                if (!m_out.tracks.empty()) m_out.tracks.back().number = _uint(body, bodyEnd - body);
                break;
            case 0x83:
                if (!m_out.tracks.empty()) m_out.tracks.back().type = _uint(body, bodyEnd - body);
                break;
            case 0x86:
                if (!m_out.tracks.empty()) m_out.tracks.back().codec = m_b.substr(body, bodyEnd - body);
                break;
            case 0xB0:
                if (!m_out.tracks.empty()) m_out.tracks.back().width = _uint(body, bodyEnd - body);
                break;
            case 0xBA:
                if (!m_out.tracks.empty()) m_out.tracks.back().height = _uint(body, bodyEnd - body);
                break;
            case 0x9F:
                if (!m_out.tracks.empty()) m_out.tracks.back().channels = _uint(body, bodyEnd - body);
                break;
            case 0xB5:
                if (!m_out.tracks.empty()) m_out.tracks.back().sampleRate = _float(body, bodyEnd - body);
                break;
            case 0x1F43B675:  // Cluster
                ++m_out.clusters;
                // Reset so that blocks in a cluster with no Timecode element are timed from 0.
                m_clusterMs = 0;
                if (!_elements(body, bodyEnd, depth + 1)) return false;
                break;
            case 0xE7:
                m_clusterMs = static_cast<int64_t>(_uint(body, bodyEnd - body));
                break;
            case 0xA3: {  // SimpleBlock
                uint64_t track = 0;
                size_t len = 0;
                bool u = false;
                // A block needs its track number, 2 bytes of relative time and 1 flags byte.
                // Example: body 0x81 00 05 80 … gives track 1, offset 5, a key frame, and data
                // from body+4.
                if (!_vint(body, track, len, false, u) || body + len + 3 > bodyEnd) {
                    m_error = "bad block";
                    return false;
                }
                WebmBlock b;
                b.track = track;
                // The int16_t cast makes the offset signed: bytes 0xFFFE under cluster time 1000
                // give 998.
                b.ms = m_clusterMs + static_cast<int16_t>(_uint(body + len, 2));
                b.key = (static_cast<uint8_t>(m_b[body + len + 2]) & 0x80) != 0;
                b.data = m_b.substr(body + len + 3, bodyEnd - (body + len + 3));
                m_out.blocks.push_back(std::move(b));
                break;
            }
            default:
                break;
            }
            // The next sibling starts where this body ends; for an unknown size that is `end`, so
            // the loop stops.
            at = bodyEnd;
        }
        return true;
    }

    // A reference, so the bytes must outlive the reader; Read keeps the reader local to its own
    // call.
    const std::string& m_b;
    WebmContent& m_out;
    std::string m_error;
    int64_t m_clusterMs = 0;
};

}  // namespace devserver::testing
