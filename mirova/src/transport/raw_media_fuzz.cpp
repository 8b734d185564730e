// Fuzz target: the receive paths of media. The input is a byte stream of relay frames as the network
// transport reads them; each MEDIA frame of raw PCM or raw I420 becomes a frame as the transport makes it,
// and a picture is scaled to the subscribed profile the way the transport does before handing it on. VP8
// frames go to one decoder, as one stream's do, with the sizes their headers say: a picture comes out only
// at that size, and within the largest a stream may carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../codec/MediaCodecs.h"
#include "../engine/Internal.h"
#include "NetworkTransport.h"
#include "ovrtc/MirovaWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrtc::wire;
    if (size < 1) return 0;
    const auto profile = static_cast<ovrtc::RTCVideoProfileType>(data[0] % 5);
    size_t pos = 1;
    ovrtc::detail::Vp8Decoder vp8;
    while (size - pos >= kLengthBytes) {
        const uint32_t len = ReadLength(data + pos);
        pos += kLengthBytes;
        if (!LengthOk(len) || size - pos < len) return 0;  // the transport drops the connection here
        const uint8_t* frame = data + pos;
        pos += len;
        Message m;
        if (!Decode(frame, len, false, m) || m.type != kMediaOut) continue;
        if (m.uid == 0) std::abort();
        if (auto audio = ovrtc::detail::ReceivedPcmFrame(m.media, m.payload, m.payloadSize)) {
            if (audio->pcm.size() * 2 != m.payloadSize || audio->channels < 1 || audio->channels > 2 ||
                audio->pcm.size() % size_t(audio->channels) != 0)
                std::abort();
        }
        if (m.media.kind != 0 && m.media.codec == kCodecVp8 && ovrtc::detail::ReceivedVideoSizeOk(m.media)) {
            if (auto video = vp8.decode(m.payload, m.payloadSize, (m.media.flags & kFlagKeyFrame) != 0, m.media.width,
                                        m.media.height)) {
                if (video->width != m.media.width || video->height != m.media.height ||
                    !ovrtc::detail::videoSizeOk(video->width, video->height) ||
                    video->data.size() != ovrtc::VideoFrame::bufferSize(video->width, video->height))
                    std::abort();
            }
        }
        if (auto video = ovrtc::detail::ReceivedI420Frame(m.media, m.payload, m.payloadSize)) {
            if (video->data.size() != ovrtc::VideoFrame::bufferSize(video->width, video->height)) std::abort();
            if (auto scaled = ovrtc::detail::scaledToProfile(*video, profile)) {
                if (scaled->data.size() != ovrtc::VideoFrame::bufferSize(scaled->width, scaled->height)) std::abort();
            }
        }
    }
    return 0;
}
