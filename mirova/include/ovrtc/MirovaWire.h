// The media transport's frames (mirova/MEDIA_PROTOCOL.md): encoding and decoding, shared by the engine's
// network transport and the devserver's media relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovrtc::wire {

constexpr uint8_t kVersion = 2;  // 1: JOIN without the ticket
constexpr size_t kLengthBytes = 4;
constexpr uint32_t kMinFrameLength = 2;                      // version + type
constexpr uint32_t kMaxFrameLength = 4u * 1024 * 1024 + 2;  // the rest of a frame, at most
constexpr size_t kMaxString = 255;

enum Type : uint8_t {
    // client to relay
    kJoin = 0x01,
    kLeave = 0x02,
    kPublish = 0x03,
    kUnpublish = 0x04,
    kMute = 0x05,
    kSubscribe = 0x06,
    kUnsubscribe = 0x07,
    kMedia = 0x08,
    kPing = 0x09,
    kKeyFrameRequest = 0x0A,
    // relay to client
    kJoined = 0x81,
    kPeerJoined = 0x82,
    kPeerLeft = 0x83,
    kStreamStarted = 0x84,
    kStreamProfile = 0x85,
    kStreamStopped = 0x86,
    kStreamMuted = 0x87,
    kMediaOut = 0x88,
    kPong = 0x89,
    kKeyFrameRequestOut = 0x8A,
    kError = 0x8B,
    kLayers = 0x8C,
};

enum Codec : uint8_t { kCodecRawI420 = 0, kCodecVp8 = 1, kCodecPcm16 = 2, kCodecOpus = 3 };
constexpr uint8_t kFlagKeyFrame = 1;
// A camera's small simulcast layer (320 x 180 at up to 15 fps), sent beside the full picture.
constexpr uint8_t kFlagSmallLayer = 2;
// Subscriptions at this profile or below get a publisher's small layer when it sends one.
constexpr int32_t kSmallLayerProfile = 1;
// LAYERS: bit 0 of its flags says whether some subscriber wants the small layer of the stream.
constexpr uint8_t kLayerSmallWanted = 1;
constexpr uint8_t kJoinFlagTwoOnly = 1;

struct MediaHeader {
    uint8_t kind = 0;  // 0 audio, 1 video, 2 screen share
    std::string source;
    uint8_t codec = 0;
    uint8_t flags = 0;
    uint32_t sequence = 0;
    uint64_t timestampNs = 0;
    // video
    uint16_t width = 0, height = 0;
    uint8_t rotation = 0;  // quarter turns
    uint32_t frameNumber = 0;
    // audio
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    int16_t peak = 0;
};

// One decoded frame. Fields not used by its type keep their defaults. For media the payload points into
// the decoded buffer (valid while that buffer lives).
struct Message {
    uint8_t type = 0;
    uint64_t roomId = 0;
    uint64_t uid = 0;
    uint8_t flags = 0;  // JOIN's flags, LAYERS' layers
    std::string roomName;
    std::string name;  // display name
    std::string ticket;  // JOIN: the media ticket of the web side's join; never logged
    uint8_t kind = 0;
    std::string source;
    int32_t profile = 0;
    uint8_t muted = 0;
    int32_t code = 0;  // JOINED result, PEER_LEFT cause, ERROR code
    std::string text;
    uint32_t pingId = 0;
    uint64_t timeUs = 0;
    uint64_t dropped = 0;
    MediaHeader media;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// The value of a length prefix, and whether it is within bounds.
uint32_t ReadLength(const uint8_t* four);
inline bool LengthOk(uint32_t length) { return length >= kMinFrameLength && length <= kMaxFrameLength; }

// Decodes the bytes after the length prefix (version, type, body). `fromClient` selects the direction whose
// types are accepted. false when the frame is malformed (`why` says how).
bool Decode(const uint8_t* data, size_t size, bool fromClient, Message& m, std::string* why = nullptr);

// Encodes a whole frame, length prefix included, from the fields its type uses. Strings longer than
// kMaxString are cut. Media: use EncodeMedia.
std::string Encode(const Message& m);
// A MEDIA frame (client to relay), or with publisherUid != 0 a relay's MEDIA frame.
std::string EncodeMedia(const MediaHeader& h, const void* payload, size_t size, uint64_t publisherUid = 0);
// The relay's MEDIA frame made from a client's MEDIA frame (bytes after the length prefix).
std::string ForwardMedia(const uint8_t* data, size_t size, uint64_t publisherUid);

}  // namespace ovrtc::wire
