/*
 * Reads and writes the relay's framed messages. A frame is a little-endian length, then a version
 * byte, a type byte and a body of little-endian numbers and of strings with a 16-bit length
 * prefix. Writer builds the whole frame and patches the length in finish; Decode takes the bytes
 * after the length, whose value ReadLength reads, and fills a Message. Which types Decode accepts
 * depends on the direction. ForwardMedia turns a client's media frame into the relay's by
 * inserting the publisher's uid.
 */
#include "ovrtc/MirovaWire.h"

#include <cstring>

namespace ovrtc::wire {

namespace {

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    template <class T>
    bool num(T& v) {
        // m_pos never passes m_n, so the subtraction cannot wrap; a short read consumes nothing
        // and leaves v unchanged.
        if (m_n - m_pos < sizeof(T)) return fail();
        using U = std::make_unsigned_t<T>;
        U u = 0;
        // Least significant byte first: bytes 34 12 read as uint16 give 0x1234. Signed types are
        // assembled unsigned, then cast.
        for (size_t i = 0; i < sizeof(T); ++i) u |= U(U(m_p[m_pos + i]) << (8 * i));
        v = static_cast<T>(u);
        m_pos += sizeof(T);
        return true;
    }
    bool str(std::string& s) {
        uint16_t n = 0;
        if (!num(n)) return false;
        // A declared length over kMaxString fails even when that many bytes follow.
        if (n > kMaxString) return fail("string too long");
        if (m_n - m_pos < n) return fail();
        s.assign(reinterpret_cast<const char*>(m_p + m_pos), n);
        m_pos += n;
        return true;
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_n; }
    size_t pos() const { return m_pos; }
    const char* why() const { return m_why; }
    // The first reason is kept and the failure sticks, so Decode can run a whole chain and check
    // ok() once.
    bool fail(const char* why = "body too short") {
        if (m_ok) m_why = why;
        m_ok = false;
        return false;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
    const char* m_why = "";
};

class Writer {
public:
    template <class T>
    Writer& num(T v) {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(v);
        for (size_t i = 0; i < sizeof(T); ++i) m_s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        return *this;
    }
    Writer& str(const std::string& s) {
        // Longer strings are cut to kMaxString, so Reader::str never rejects what this writes.
        size_t n = s.size() > kMaxString ? kMaxString : s.size();
        num<uint16_t>(static_cast<uint16_t>(n));
        m_s.append(s.data(), n);
        return *this;
    }
    Writer& raw(const void* p, size_t n) {
        m_s.append(static_cast<const char*>(p), n);
        return *this;
    }
    // Starts a frame: room for the length, version, type.
    Writer& begin(uint8_t type) {
        // assign also discards whatever was there, so begin starts a fresh frame; finish
        // overwrites the zero bytes.
        m_s.assign(kLengthBytes, '\0');
        m_s.push_back(static_cast<char>(kVersion));
        m_s.push_back(static_cast<char>(type));
        return *this;
    }
    std::string finish() {
        // The length counts everything after itself: a kLeave frame, with no body, gets 2 (version
        // and type).
        uint32_t len = static_cast<uint32_t>(m_s.size() - kLengthBytes);
        for (size_t i = 0; i < 4; ++i) m_s[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
        // The buffer is moved out; call begin before writing again.
        return std::move(m_s);
    }
    void reserve(size_t n) { m_s.reserve(n); }

private:
    std::string m_s;
};

bool readStream(Reader& r, Message& m) { return r.num(m.kind) && r.str(m.source); }

bool readMediaHeader(Reader& r, MediaHeader& h) {
    if (!(r.num(h.kind) && r.str(h.source) && r.num(h.codec) && r.num(h.flags) && r.num(h.sequence) &&
          r.num(h.timestampNs)))
        return false;
    // The kind is checked before the rest is read, since it picks the layout: kind 0 carries
    // sample rate, channels and peak; kinds 1 and 2 carry the picture fields.
    if (h.kind > 2) return r.fail("bad stream kind");
    if (h.kind == 0) return r.num(h.sampleRate) && r.num(h.channels) && r.num(h.peak);
    return r.num(h.width) && r.num(h.height) && r.num(h.rotation) && r.num(h.frameNumber);
}

void writeMediaHeader(Writer& w, const MediaHeader& h) {
    // Mirrors readMediaHeader field for field, without its kind check.
    w.num(h.kind).str(h.source).num(h.codec).num(h.flags).num(h.sequence).num(h.timestampNs);
    if (h.kind == 0) w.num(h.sampleRate).num(h.channels).num(h.peak);
    else w.num(h.width).num(h.height).num(h.rotation).num(h.frameNumber);
}

}  // namespace

uint32_t ReadLength(const uint8_t* four) {
    // Bytes 10 00 00 00 give 16.
    return uint32_t(four[0]) | uint32_t(four[1]) << 8 | uint32_t(four[2]) << 16 | uint32_t(four[3]) << 24;
}

bool Decode(const uint8_t* data, size_t size, bool fromClient, Message& m, std::string* why) {
    auto bad = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    // data begins at the version byte, after the length field.
    if (size < kMinFrameLength || size > kMaxFrameLength) return bad("frame length out of bounds");
    if (data[0] != kVersion) return bad("unknown version");
    // Reset so that fields a type does not carry keep a fresh Message's values for the range
    // checks below.
    m = Message{};
    m.type = data[1];
    Reader r(data + 2, size - 2);
    bool media = false;
    // Types of the other direction fall to unknown message type. Each && chain stops at its first
    // failed read; the results are dropped because r.ok() is checked once below.
    if (fromClient) {
        switch (m.type) {
            case kJoin:
                r.num(m.roomId) && r.num(m.uid) && r.num(m.flags) && r.str(m.roomName) && r.str(m.name) &&
                    r.str(m.ticket);
                break;
            case kLeave: break;
            case kPublish: readStream(r, m) && r.num(m.profile); break;
            case kUnpublish: readStream(r, m); break;
            case kMute: readStream(r, m) && r.num(m.muted); break;
            case kSubscribe: r.num(m.uid) && readStream(r, m) && r.num(m.profile); break;
            case kUnsubscribe: r.num(m.uid) && readStream(r, m); break;
            case kMedia: media = readMediaHeader(r, m.media); break;
            case kPing: r.num(m.pingId) && r.num(m.timeUs); break;
            case kKeyFrameRequest: r.num(m.uid) && readStream(r, m); break;
            default: return bad("unknown message type");
        }
    } else {
        switch (m.type) {
            case kJoined: r.num(m.code) && r.num(m.uid); break;
            case kPeerJoined: r.num(m.uid) && r.str(m.name); break;
            case kPeerLeft: r.num(m.uid) && r.num(m.code); break;
            case kStreamStarted: r.num(m.uid) && readStream(r, m) && r.num(m.profile) && r.num(m.muted); break;
            case kStreamProfile: r.num(m.uid) && readStream(r, m) && r.num(m.profile); break;
            case kStreamStopped: r.num(m.uid) && readStream(r, m); break;
            case kStreamMuted: r.num(m.uid) && readStream(r, m) && r.num(m.muted); break;
            case kMediaOut: media = r.num(m.uid) && readMediaHeader(r, m.media); break;
            case kPong: r.num(m.pingId) && r.num(m.timeUs) && r.num(m.dropped); break;
            case kKeyFrameRequestOut: r.num(m.uid) && readStream(r, m); break;
            case kError: r.num(m.code) && r.str(m.text); break;
            case kLayers: readStream(r, m) && r.num(m.flags); break;
            default: return bad("unknown message type");
        }
    }
    if (!r.ok()) return bad(r.why());
    // A media frame skips the leftover and range checks: what follows the header is the payload,
    // which may be empty.
    if (media) {
        // Room for the publisher's uid the relay puts in front when forwarding.
        if (fromClient && size > kMaxFrameLength - 8) return bad("media frame too large");
        // A relay's MEDIA frame names its publisher, who is never uid 0.
        if (!fromClient && m.uid == 0) return bad("uid 0");
        m.kind = m.media.kind;
        m.source = m.media.source;
        // The payload points into data, so it is valid only while the caller's buffer is.
        m.payload = data + 2 + r.pos();
        m.payloadSize = size - 2 - r.pos();
        return true;
    }
    // Every other frame must be consumed exactly.
    if (!r.atEnd()) return bad("bytes left over");
    // Kinds, profiles, flags and uids within their ranges.
    switch (m.type) {
        case kPublish: case kUnpublish: case kMute: case kSubscribe: case kUnsubscribe: case kKeyFrameRequest:
        case kStreamStarted: case kStreamProfile: case kStreamStopped: case kStreamMuted: case kKeyFrameRequestOut:
        case kLayers:
            if (m.kind > 2) return bad("bad stream kind");
            if (m.type == kLayers && m.flags > kLayerSmallWanted) return bad("bad layers");
            // Profiles 0 to 4, mute flags 0 or 1.
            if (m.profile < 0 || m.profile > 4) return bad("bad profile");
            if (m.muted > 1) return bad("bad mute flag");
            break;
        default: break;
    }
    switch (m.type) {
        case kJoin: case kSubscribe: case kUnsubscribe: case kKeyFrameRequest: case kPeerJoined: case kPeerLeft:
        case kStreamStarted: case kStreamProfile: case kStreamStopped: case kStreamMuted:
            // Other types, such as kJoined, may carry uid 0.
            if (m.uid == 0) return bad("uid 0");
            break;
        default: break;
    }
    return true;
}

std::string Encode(const Message& m) {
    // No range checks here; Encode writes whatever the message holds.
    Writer w;
    w.begin(m.type);
    switch (m.type) {
        case kJoin: w.num(m.roomId).num(m.uid).num(m.flags).str(m.roomName).str(m.name).str(m.ticket); break;
        case kLeave: break;
        case kPublish: w.num(m.kind).str(m.source).num(m.profile); break;
        case kUnpublish: w.num(m.kind).str(m.source); break;
        case kMute: w.num(m.kind).str(m.source).num(m.muted); break;
        case kSubscribe: w.num(m.uid).num(m.kind).str(m.source).num(m.profile); break;
        case kUnsubscribe: w.num(m.uid).num(m.kind).str(m.source); break;
        case kPing: w.num(m.pingId).num(m.timeUs); break;
        case kKeyFrameRequest: w.num(m.uid).num(m.kind).str(m.source); break;
        case kJoined: w.num(m.code).num(m.uid); break;
        case kPeerJoined: w.num(m.uid).str(m.name); break;
        case kPeerLeft: w.num(m.uid).num(m.code); break;
        case kStreamStarted: w.num(m.uid).num(m.kind).str(m.source).num(m.profile).num(m.muted); break;
        case kStreamProfile: w.num(m.uid).num(m.kind).str(m.source).num(m.profile); break;
        case kStreamStopped: w.num(m.uid).num(m.kind).str(m.source); break;
        case kStreamMuted: w.num(m.uid).num(m.kind).str(m.source).num(m.muted); break;
        case kPong: w.num(m.pingId).num(m.timeUs).num(m.dropped); break;
        case kKeyFrameRequestOut: w.num(m.uid).num(m.kind).str(m.source); break;
        case kError: w.num(m.code).str(m.text); break;
        case kLayers: w.num(m.kind).str(m.source).num(m.flags); break;
        case kMedia:
        // EncodeMedia picks kMediaOut only for a nonzero uid, so a kMediaOut message with uid 0
        // comes out as kMedia.
        case kMediaOut: return EncodeMedia(m.media, m.payload, m.payloadSize, m.type == kMediaOut ? m.uid : 0);
        default: break;
    }
    // An unknown type yields a frame of version and type only.
    return w.finish();
}

std::string EncodeMedia(const MediaHeader& h, const void* payload, size_t size, uint64_t publisherUid) {
    Writer w;
    w.reserve(64 + h.source.size() + size);
    w.begin(publisherUid ? kMediaOut : kMedia);
    if (publisherUid) w.num(publisherUid);
    writeMediaHeader(w, h);
    if (size) w.raw(payload, size);
    return w.finish();
}

std::string ForwardMedia(const uint8_t* data, size_t size, uint64_t publisherUid) {
    Writer w;
    w.reserve(size + 16);
    w.begin(kMediaOut);
    w.num(publisherUid);
    // data starts at the version byte, as in Decode; everything after version and type is copied
    // unchanged, so the result holds size + 8 bytes after its length field.
    if (size > 2) w.raw(data + 2, size - 2);
    return w.finish();
}

}  // namespace ovrtc::wire
