// Fuzz target: the relay's frame decoding. The input is a byte stream cut into length-prefixed frames as
// the relay reads them; every frame is decoded in both directions, and what decodes must encode back to
// the same bytes. Media a participant would receive also goes through the VP8 and Opus decoders, and the
// ticket of a JOIN (and the input itself, taken as a ticket) through the relay's ticket check.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "../../mirova/src/codec/MediaCodecs.h"
#include "media/MediaTicket.h"
#include "ovrtc/MirovaWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrtc::wire;
    static const devserver::CMediaTicketKey key(std::string(32, 'f'));
    {
        // Any text as a ticket: checked without harm, never admitted (nobody here knows the key), and carried
        // by a JOIN unchanged up to the string limit.
        const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300));
        if (key.Verify(text, 1, 2, 0) == devserver::TicketCheck::Ok) __builtin_trap();
        Message j;
        j.type = kJoin;
        j.roomId = 1;
        j.uid = 2;
        j.ticket = text;
        const std::string frame = Encode(j);
        Message back;
        if (!Decode(reinterpret_cast<const uint8_t*>(frame.data()) + kLengthBytes, frame.size() - kLengthBytes, true,
                    back) ||
            back.ticket != text.substr(0, kMaxString))
            __builtin_trap();
    }
    size_t pos = 0;
    while (size - pos >= kLengthBytes) {
        uint32_t len = ReadLength(data + pos);
        pos += kLengthBytes;
        if (!LengthOk(len) || size - pos < len) return 0;  // the relay closes the connection here
        const uint8_t* frame = data + pos;
        pos += len;
        for (bool fromClient : {true, false}) {
            Message m;
            if (!Decode(frame, len, fromClient, m)) continue;
            std::string again = Encode(m);
            if (again.size() != size_t(len) + kLengthBytes ||
                again.compare(kLengthBytes, std::string::npos, reinterpret_cast<const char*>(frame), len) != 0)
                __builtin_trap();
            if (fromClient && m.type == kJoin &&
                key.Verify(m.ticket, m.roomId, m.uid, 0) == devserver::TicketCheck::Ok)
                __builtin_trap();
            if (!fromClient && m.type == kMediaOut) {
                if (m.media.codec == kCodecVp8) {
                    ovrtc::detail::Vp8Decoder dec;
                    dec.decode(m.payload, m.payloadSize, true);
                } else if (m.media.codec == kCodecOpus) {
                    ovrtc::detail::OpusFrameDecoder dec;
                    dec.decode(m.payload, m.payloadSize, int(m.media.sampleRate), m.media.channels);
                }
            }
            if (fromClient && m.type == kMedia) {
                std::string out = ForwardMedia(frame, len, 7);
                Message f;
                if (!Decode(reinterpret_cast<const uint8_t*>(out.data()) + kLengthBytes, out.size() - kLengthBytes,
                            false, f) ||
                    f.uid != 7 || f.payloadSize != m.payloadSize || f.media.source != m.media.source)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
