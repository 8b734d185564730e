// Fuzz target: the relay's frame decoding. The input is a byte stream cut into length-prefixed frames as
// the relay reads them; every frame is decoded in both directions, and what decodes must encode back to
// the same bytes. Media a participant would receive also goes through the VP8 and Opus decoders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../mirova/src/codec/MediaCodecs.h"
#include "ovrtc/MirovaWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrtc::wire;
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
