/*
 * Encodes and decodes the client–server protocol. Every frame is a 4-byte little-endian body
 * length followed by the body: the version byte, the message type, then fields chosen by type.
 * Integers are little-endian, texts carry a 16-bit length and blobs a 32-bit one. Encode appends
 * frames to a buffer, FrameSplitter cuts a received byte stream back into bodies, and Decode
 * parses one body. Decode accepts most types only from the side that sends them and refuses
 * trailing bytes. CheckPath and ParseServerList check resource paths and server lists.
 */
#include "oxem/OxemWire.h"

#include <charconv>
#include <cstring>

namespace oxemwire {
namespace {

// Appends one frame to `out`: the length prefix first, filled in by Finish.
class Writer {
public:
    // Four zero bytes hold the place of the length prefix, and Finish must be called after the
    // last field to fill them. Earlier content of out is kept, so several frames can share one
    // buffer.
    Writer(std::string& out, size_t sizeHint) : m_out(out), m_start(out.size()) {
        m_out.reserve(m_start + 4 + sizeHint);
        m_out.append(4, '\0');
    }
    template <class T>
    void Int(T v) {
        char b[sizeof(T)];
        // Little-endian whatever the host order. Example: uint16_t 0x1234 is written as 0x34 then
        // 0x12.
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
        m_out.append(b, sizeof(T));
    }
    void Text(std::string_view s) {
        // Longer texts are cut to 0xFFFF bytes so that the length fits its 16-bit prefix.
        size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
        Int<uint16_t>(static_cast<uint16_t>(n));
        m_out.append(s.data(), n);
    }
    void Blob(std::string_view s) {
        Int<uint32_t>(static_cast<uint32_t>(s.size()));
        m_out.append(s);
    }
    void Finish() {
        // The length excludes the prefix itself. Example: a 2-byte body gives the prefix 02 00 00
        // 00.
        uint32_t n = static_cast<uint32_t>(m_out.size() - m_start - 4);
        for (int i = 0; i < 4; ++i) m_out[m_start + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    }

private:
    std::string& m_out;
    size_t m_start;
};

class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}
    template <class T>
    bool Int(T& v) {
        // m_pos never exceeds the input size, so the subtraction cannot wrap; a short read leaves
        // m_pos unchanged.
        if (m_in.size() - m_pos < sizeof(T)) return false;
        uint64_t r = 0;
        for (size_t i = 0; i < sizeof(T); ++i) r |= static_cast<uint64_t>(static_cast<uint8_t>(m_in[m_pos + i])) << (8 * i);
        v = static_cast<T>(r);
        m_pos += sizeof(T);
        return true;
    }
    bool Text(std::string& s, size_t max) {
        uint16_t n = 0;
        // A text longer than max is refused rather than cut.
        if (!Int(n) || n > max || m_in.size() - m_pos < n) return false;
        s.assign(m_in.substr(m_pos, n));
        m_pos += n;
        return true;
    }
    bool Blob(std::string& s) {
        uint32_t n = 0;
        // A blob is refused when its length exceeds kMaxPayload or the bytes that remain.
        if (!Int(n) || n > kMaxPayload || m_in.size() - m_pos < n) return false;
        s.assign(m_in.substr(m_pos, n));
        m_pos += n;
        return true;
    }
    bool Done() const { return m_pos == m_in.size(); }

private:
    std::string_view m_in;
    size_t m_pos = 0;
};

void PutRecord(Writer& w, const Record& r) {
    w.Int(r.dataType);
    w.Int(r.action);
    w.Int(r.attrib);
    w.Int(r.priority);
    w.Text(r.path);
    w.Int(r.uid);
    w.Int(r.dw);
    w.Int(r.dw2);
    w.Int(r.dw3);
    w.Int(r.w);
    w.Blob(r.payload);
}

bool GetRecord(Reader& rd, Record& r) {
    // The field order must mirror PutRecord, and an empty path fails the record. The writer is not
    // part of a record; messages that carry one read it separately.
    return rd.Int(r.dataType) && rd.Int(r.action) && rd.Int(r.attrib) && rd.Int(r.priority) &&
           rd.Text(r.path, kMaxPath) && !r.path.empty() && rd.Int(r.uid) && rd.Int(r.dw) && rd.Int(r.dw2) &&
           rd.Int(r.dw3) && rd.Int(r.w) && rd.Blob(r.payload);
}

}  // namespace

std::string Encode(const Message& m, bool fromServer) {
    std::string out;
    EncodeTo(out, m, fromServer);
    return out;
}

void EncodeTo(std::string& out, const Message& m, bool fromServer) {
    // Enough for every fixed field: the texts and blobs come on top.
    Writer w(out, 64 + m.record.path.size() + m.record.payload.size() + m.path.size() + m.payload.size() +
                      m.key.size() + m.siteName.size() + m.areas.size());
    w.Int(kVersion);
    w.Int(m.type);
    switch (m.type) {
    case JOIN_REQ:
        w.Int(m.siteId);
        w.Text(m.siteName);
        w.Int(m.confId);
        w.Int(m.uid);
        w.Text(m.key);
        w.Text(m.areas);
        break;
    case JOIN_RSP:
        w.Int(m.result);
        w.Int(m.token);
        w.Int<uint16_t>(static_cast<uint16_t>(m.servers.size()));
        for (const auto& s : m.servers) w.Text(s);
        w.Int(m.serverTick);
        w.Int(m.serverTime);
        break;
    case OPEN:
        w.Int(m.token);
        w.Int(m.kind);
        break;
    case OPEN_RSP:
    case CLOSE:
        w.Int(m.result);
        break;
    case SNAPSHOT_ITEM:
        PutRecord(w, m.record);
        w.Int(m.record.writer);
        break;
    case CHANGE:
        PutRecord(w, m.record);
        // Only the server's CHANGE carries a result; Decode expects the same split.
        if (fromServer) w.Int(m.result);
        break;
    case CHANGE_REFUSED:
        w.Int(m.result);
        PutRecord(w, m.record);
        w.Int(m.record.writer);
        break;
    case SNAPSHOT_END:
        w.Int(m.count);
        break;
    case DELETE_CONF:
        break;
    case PEER_SEND:
    case PEER_RECV:
        w.Int(m.uid);
        w.Blob(m.payload);
        break;
    case OWNER_RECV:
        w.Int(m.uid);  // the sender, then the shape of OWNER_SEND
        [[fallthrough]];
    case OWNER_SEND:
        w.Text(m.path);
        w.Blob(m.payload);
        break;
    case INVITE:
    case INVITE_RSP:
        w.Int(m.serverType);
        // INVITE_RSP is INVITE followed by a result.
        if (m.type == INVITE_RSP) w.Int(m.result);
        break;
    case TICK:
        w.Int(m.serverTick);
        w.Int(m.serverTime);
        w.Int(m.lostRecv);
        w.Int(m.lostSend);
        break;
    default:
        break;
    }
    w.Finish();
}

bool Decode(std::string_view frame, bool fromServer, Message& m) {
    Reader rd(frame);
    uint8_t version = 0;
    // A frame with any version other than kVersion fails as a whole.
    if (!rd.Int(version) || version != kVersion || !rd.Int(m.type)) return false;
    bool ok = false;
    switch (m.type) {
    case JOIN_REQ:
        ok = !fromServer && rd.Int(m.siteId) && rd.Text(m.siteName, kMaxShortText) && rd.Int(m.confId) &&
             rd.Int(m.uid) && rd.Text(m.key, kMaxKey) && rd.Text(m.areas, kMaxAreas);
        break;
    case JOIN_RSP: {
        uint16_t n = 0;
        // The server count is checked against kMaxServers before any entry is read.
        ok = fromServer && rd.Int(m.result) && rd.Int(m.token) && rd.Int(n) && n <= kMaxServers;
        for (uint16_t i = 0; ok && i < n; ++i) {
            std::string s;
            ok = rd.Text(s, kMaxShortText);
            m.servers.push_back(std::move(s));
        }
        ok = ok && rd.Int(m.serverTick) && rd.Int(m.serverTime);
        break;
    }
    case OPEN:
        ok = !fromServer && rd.Int(m.token) && rd.Int(m.kind) && (m.kind == kCommand || m.kind == kData);
        break;
    case OPEN_RSP:
    case CLOSE:
        ok = fromServer && rd.Int(m.result);
        break;
    case SNAPSHOT_ITEM:
        ok = fromServer && GetRecord(rd, m.record) && rd.Int(m.record.writer);
        break;
    case CHANGE:
        ok = GetRecord(rd, m.record) && (!fromServer || rd.Int(m.result));
        // A change from the server names its writer in the record; a client's change names none.
        m.record.writer = fromServer ? m.record.uid : 0;
        break;
    case CHANGE_REFUSED:
        ok = fromServer && rd.Int(m.result) && GetRecord(rd, m.record) && rd.Int(m.record.writer);
        break;
    case SNAPSHOT_END:
        ok = fromServer && rd.Int(m.count);
        break;
    case DELETE_CONF:
        ok = !fromServer;
        break;
    case PEER_SEND:
        ok = !fromServer && rd.Int(m.uid) && rd.Blob(m.payload);
        break;
    case PEER_RECV:
        ok = fromServer && rd.Int(m.uid) && rd.Blob(m.payload);
        break;
    case OWNER_SEND:
        ok = !fromServer && rd.Text(m.path, kMaxPath) && rd.Blob(m.payload);
        break;
    case OWNER_RECV:
        ok = fromServer && rd.Int(m.uid) && rd.Text(m.path, kMaxPath) && rd.Blob(m.payload);
        break;
    case INVITE:
        ok = !fromServer && rd.Int(m.serverType) && m.serverType < 16;
        break;
    case INVITE_RSP:
        ok = fromServer && rd.Int(m.serverType) && rd.Int(m.result);
        break;
    case TICK:
        ok = fromServer && rd.Int(m.serverTick) && rd.Int(m.serverTime) && rd.Int(m.lostRecv) && rd.Int(m.lostSend);
        break;
    default:
        ok = false;
    }
    // Bytes left over after the expected fields also fail the frame.
    return ok && rd.Done();
}

FrameSplitter::Result FrameSplitter::Next(std::string& frame) {
    size_t avail = m_buffer.size() - m_offset;
    // Consumed bytes are dropped only while waiting for more input, so a run of whole frames is
    // handed out without moving the buffer.
    if (avail < 4) {
        if (m_offset > 0) {
            m_buffer.erase(0, m_offset);
            m_offset = 0;
        }
        return kNeedMore;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(m_buffer.data() + m_offset);
    // Example: the prefix bytes 05 00 00 00 give len 5, so the frame is the next 5 bytes.
    uint32_t len = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    // The offset is not advanced here, so once a length is out of range every later call returns
    // kMalformed again.
    if (len < 2 || len > kMaxFrame) return kMalformed;
    if (avail - 4 < len) {
        if (m_offset > 0) {
            m_buffer.erase(0, m_offset);
            m_offset = 0;
        }
        return kNeedMore;
    }
    frame.assign(m_buffer, m_offset + 4, len);
    m_offset += 4 + len;
    // When everything has been consumed the buffer is reset, so it does not keep growing across
    // frames.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return kFrame;
}

int CheckPath(std::string_view path) {
    // Returns 105 for a bad shape: the path must be 2 to kMaxPath bytes long, start with '/' and
    // not end with one.
    if (path.size() < 2 || path.size() > kMaxPath || path.front() != '/' || path.back() == '/') return 105;
    size_t segments = 0;
    char prev = 0;
    for (char c : path) {
        // Only printable ASCII is allowed, and "//" is refused as an empty segment.
        if (c < 0x20 || c > 0x7e) return 105;
        if (c == '/') {
            if (prev == '/') return 105;
            ++segments;
        }
        prev = c;
    }
    // Segments are counted by their '/'. Example: "/a/b" has 2; more than kMaxPathSegments gives
    // 115.
    return segments > kMaxPathSegments ? 115 : 0;
}

std::vector<Address> ParseServerList(std::string_view list) {
    std::vector<Address> out;
    while (!list.empty()) {
        size_t semi = list.find(';');
        std::string_view item = list.substr(0, semi);
        // Items are separated by ';', and the last one needs no trailing separator.
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.substr(0, 6) == "tcp://") item.remove_prefix(6);
        // The last ':' splits host from port, so a host may itself contain colons; an item with no
        // colon or an empty host is skipped.
        size_t colon = item.rfind(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view host = item.substr(0, colon), port = item.substr(colon + 1);
        unsigned p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) continue;
        out.push_back({std::string(host), static_cast<uint16_t>(p)});
    }
    return out;
}

}  // namespace oxemwire
