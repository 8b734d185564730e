// Enumerations and plain records passed through the collaboration engine's interfaces.
//
// Every enumeration is a plain 32-bit integer on the interface. Where the media engine has a matching
// type the numbers are the same, and values are converted by plain casts in both directions, so a value
// the engine does not know travels on unchanged. The enumerations therefore have a fixed underlying type:
// any 32-bit value is a valid value of the type.
#pragma once

#include <cstdint>

namespace tyx {

// Quality class of a published or subscribed video. Valid values are 0 to 4.
enum TyxVideoProfileType : int32_t {
    kVideoProfileMinimum = 0,  // smallest picture
    kVideoProfile240P = 1,     // 240p/180p
    kVideoProfile480P = 2,     // 480p/360p
    kVideoProfileHD720P = 3,   // 720p
    kVideoProfileHD1080P = 4,  // 1080p
};

// Stream mode stored with every published video and handed unchanged to the media engine. The engine
// only compares it for equality; camera video is published with mode 0.
enum TyxVideoStreamMode : int32_t {};

// How a view draws a frame whose shape differs from the view's. 0 and every unknown value draw as
// kVideoRenderModeStretch.
enum TyxVideoRenderMode : int32_t {
    kVideoRenderModeFit = 1,      // whole picture visible, aspect ratio kept, bars on two sides
    kVideoRenderModeStretch = 2,  // picture covers the view, aspect ratio not kept
    kVideoRenderModeHidden = 3,   // view filled, aspect ratio kept, picture cropped on its longer axis
};

// Rotation of a decoded frame in degrees.
enum TyxVideoRotation : int32_t {
    kVideoRotation0 = 0,
    kVideoRotation90 = 90,
    kVideoRotation180 = 180,
    kVideoRotation270 = 270,
};

// Audio mode handed unchanged to the media engine; the engine gives no value a meaning of its own.
enum TyxAudioMode : int32_t {};

enum TyxAudioDeviceType : int32_t {
    kAudioDeviceRecording = 1,  // microphone
    kAudioDevicePlayback = 2,   // speaker
};

enum TyxAudioDeviceState : int32_t {
    kAudioDeviceAdded = 0,    // present (plugged in or found)
    kAudioDeviceRemoved = 1,  // removed
};

enum TyxVideoDeviceType : int32_t {
    kVideoDeviceCapture = 1,  // camera
};

enum TyxVideoDeviceState : int32_t {
    kVideoDeviceAdded = 0,
    kVideoDeviceRemoved = 1,
};

// Camera position asked for by the video device manager's getDevicePosition. That operation is not
// supported on this platform, so no value is ever produced.
enum TyxVideoDevicePosition : int32_t {};

// Why a participant left: kUserLeaveQuit for a normal removal of its roster entry, kUserLeaveDropped for
// any other removal (a lost connection, for example).
enum TyxUserLeaveCause : int32_t {
    kUserLeaveQuit = 0,
    kUserLeaveDropped = 1,
};

// State of a media connection as reported by onRoomFailover.
enum TyxFailoverState : int32_t {
    kFailoverConnectionLost = 0,       // lost; the media engine is failing over
    kFailoverConnectionRecovered = 1,  // up again
};

// Engine options set by number through setOption.
enum TyxEngineOptionType : int32_t {
    serverURI = 0,                // text: collaboration-service address
    hardwareVideoParam = 1,       // 16-byte block
    localVideoMirrorPreview = 2,  // one byte
    logServerURI = 3,             // text: log-server address
    serverTranscoding = 4,        // one byte
    onlyTwoParticipants = 5,      // one byte
    evaluate = 6,                 // one byte
    clientTag = 7,                // text
    renderHardware = 8,           // one byte
    proxy = 9,                    // proxy record
    area = 11,                    // text: preferred server area
    resolutionRefine = 12,        // resolution-refine record
};

// Media type of a frame record.
enum TyxMediaType : int32_t {
    kMediaTypeAudio = 0,
    kMediaTypeVideo = 1,
};

// Pixel layout of a video frame. The engine itself produces only kVideoTypeI420.
enum TyxVideoType : int32_t {
    kVideoTypeYV12 = 3,  // planar Y, V, U, 4:2:0
    kVideoTypeI420 = 4,  // planar Y, U, V, 4:2:0
};

// A rectangle in pixels.
struct TyxRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One decoded or captured video frame, handed to renderers and event handlers together with the frame's
// bytes and their length. A frame built by the engine itself is packed tightly (see TyxPackedI420Format).
struct TyxVideoFormat {
    int32_t reserved = 0;  // always 0
    int32_t width = 0;
    int32_t height = 0;
    int32_t type = 0;  // a TyxVideoType
    int32_t planeOffset[4] = {0, 0, 0, 0};  // Y, U, V, alpha
    int32_t planeStride[4] = {0, 0, 0, 0};  // Y, U, V, alpha
    int32_t rotation = 0;                   // a TyxVideoRotation
    int32_t reserved2 = 0;                  // always 0
    int64_t timeStampNs = 0;                // capture or render time in nanoseconds
};

// A block of PCM audio handed to the media-data events.
struct TyxAudioFormat {
    int32_t reserved = 0;  // always 0
    int32_t channels = 0;
    int32_t sampleRate = 0;      // samples per second
    int32_t bytesPerSample = 0;  // bits per sample = 8 x value
    int64_t timeStamp = 0;
};

// The format record an application passes with each frame it pushes into an external video source.
// It has the media engine's frame-format layout; the external source reads mediaType, type, width,
// height, rotation and timeStamp.
struct TyxMediaFormat {
    int32_t mediaType = 0;  // a TyxMediaType; only video is accepted
    int32_t type = 0;       // a TyxVideoType
    int32_t width = 0;
    int32_t height = 0;
    int32_t planeCount = 0;
    int32_t planeOffset[4] = {0, 0, 0, 0};
    int32_t planeStride[4] = {0, 0, 0, 0};
    int32_t rotation = 0;  // a TyxVideoRotation
    int64_t timeStamp = 0;
};

static_assert(sizeof(TyxRect) == 16);
static_assert(sizeof(TyxVideoFormat) == 64);
static_assert(sizeof(TyxAudioFormat) == 24);
static_assert(sizeof(TyxMediaFormat) == 64);

// Format of a tightly packed I420 frame of the given size, as the engine builds it for its own frames
// (screen capture, external capture): offsets 0, w*h, w*h + w*h/4; strides w, w/2, w/2; rotation 0.
constexpr TyxVideoFormat TyxPackedI420Format(int32_t width, int32_t height, int64_t timeStampNs) {
    TyxVideoFormat f;
    const int32_t luma = width * height;
    f.width = width;
    f.height = height;
    f.type = kVideoTypeI420;
    f.planeOffset[0] = 0;
    f.planeOffset[1] = luma;
    f.planeOffset[2] = luma + luma / 4;
    f.planeOffset[3] = 0;
    f.planeStride[0] = width;
    f.planeStride[1] = width / 2;
    f.planeStride[2] = width / 2;
    f.planeStride[3] = 0;
    f.rotation = kVideoRotation0;
    f.timeStampNs = timeStampNs;
    return f;
}

// Target bitrate in bits per second of a video of the given profile: 64000, 256000, 800000, 1800000 for
// profiles 0 to 3 and 2500000 for any other value (negative ones included).
constexpr uint32_t TyxTargetBitrateOfProfile(int32_t profile) {
    switch (profile) {
    case kVideoProfileMinimum: return 64000;
    case kVideoProfile240P: return 256000;
    case kVideoProfile480P: return 800000;
    case kVideoProfileHD720P: return 1800000;
    default: return 2500000;
    }
}

// Target bitrate in bits per second of a video of the given picture width (the height does not count).
constexpr uint32_t TyxTargetBitrateOfWidth(int64_t width) {
    if (width <= 160) return 64000;
    if (width <= 320) return 256000;
    if (width <= 640) return 800000;
    if (width <= 1280) return 1800000;
    return 2500000;
}

}  // namespace tyx
