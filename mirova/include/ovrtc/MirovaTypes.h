// Value types of the ovrtc media engine: result codes, enumerations, frame formats, statistics records.
//
// Every enumeration is a plain 32-bit integer on the interface; callers convert by plain casts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrtc {

// Result codes. 0 is success; failures are negative. Callers map them to their own codes.
enum RTCResult : int32_t {
    kRtcOk = 0,
    kRtcErrFailure = -1,              // a failure without its own code
    kRtcErrNoResource = -2,           // out of memory, threads or sockets
    kRtcErrInvalidArgument = -3,      // null or out-of-range argument, wrong option size
    kRtcErrNotInitialized = -4,       // initialize has not succeeded
    kRtcErrNotSupported = -5,         // the operation is not offered
    kRtcErrInvalidState = -6,         // not allowed in the engine's current state
    kRtcErrJoinTimeout = -7,          // join result: the media server did not answer in time
    kRtcErrInvalidAppKey = -100,      // join refused: application key
    kRtcErrInvalidServerUri = -101,   // no or unusable media server address
    kRtcErrJoinRefused = -102,        // the media server refused the join
    kRtcErrRoomNotFound = -103,       // no such room on the media server
    kRtcErrServerUnreachable = -104,  // the media server cannot be reached
    kRtcErrConnectionUnrecoverable = -204,  // a media connection is lost for good
    kRtcErrRoomFull = -214,           // join result: the room takes nobody more
    kRtcErrDeviceOpenFailed = -216,   // the device exists but cannot be opened
    kRtcErrDeviceBusy = -217,         // the device is held by someone else
    kRtcErrConnectionFailover = -218, // a media connection is lost and being restored
    kRtcErrDeviceNotFound = -500,     // no such device, or no device of that kind
    kRtcErrDeviceNotStarted = -501,   // the device is not running
    kRtcErrIndexOutOfRange = -502,    // device list index beyond the list
    kRtcErrSourceNotFound = -503,     // no device or capturer bound to the video source
    kRtcErrCaptureStartFailed = -504, // the capture could not start
    kRtcErrEncoderFailed = -505,      // the encoder could not start
    kRtcErrSourceInUse = -506,        // the source is bound to something that cannot be replaced now
    kRtcErrStreamNotFound = -507,     // no such published or subscribed stream
    kRtcErrDeviceFallback = -508,     // device selected, but the previous one stays in use until it can open
    kRtcErrAudioDumpFailed = -509,    // the audio dump file cannot be written
    kRtcErrNoRender = -800,           // no render given where one is needed
    kRtcErrInvalidRender = -801,      // the render is destroyed or of the wrong kind
};

enum RTCVideoProfileType : int32_t {
    kVideoProfileMinimum = 0,  // 160 x 90, 15 fps
    kVideoProfile240P = 1,     // 320 x 180, 15 fps
    kVideoProfile480P = 2,     // 640 x 360, 24 fps
    kVideoProfileHD720P = 3,   // 1280 x 720, 30 fps
    kVideoProfileHD1080P = 4,  // 1920 x 1080, 30 fps
};

// Stream mode of a published video; 0 is the camera default. Other values are carried unchanged.
enum RTCVideoStreamMode : int32_t {
    kVideoStreamModeDefault = 0,
    kVideoStreamModeSmooth = 1,
    kVideoStreamModeSharp = 2,
};

// Audio mode; carried unchanged, stored per engine.
enum RTCAudioMode : int32_t {
    kAudioModeDefault = 0,
    kAudioModeSpeech = 1,
    kAudioModeMusic = 2,
};

enum RTCVideoRotation : int32_t {
    kVideoRotation0 = 0,
    kVideoRotation90 = 90,
    kVideoRotation180 = 180,
    kVideoRotation270 = 270,
};

enum RTCAudioDeviceType : int32_t {
    kAudioDeviceRecording = 1,
    kAudioDevicePlayback = 2,
};

enum RTCAudioDeviceState : int32_t {
    kAudioDeviceAdded = 0,
    kAudioDeviceRemoved = 1,
};

enum RTCVideoDeviceType : int32_t {
    kVideoDeviceCapture = 1,
};

enum RTCVideoDeviceState : int32_t {
    kVideoDeviceAdded = 0,
    kVideoDeviceRemoved = 1,
};

// Why a participant left the media room.
enum RTCUserLeaveCause : int32_t {
    kUserLeaveUnknown = 0,
    kUserLeaveDropped = 1,  // connection lost or timed out
    kUserLeaveQuit = 2,     // left the room normally; its streams ended with it
};

enum RTCMediaType : uint32_t {
    kMediaTypeAudio = 0,
    kMediaTypeVideo = 1,
};

// Pixel layouts. Frames handed to renders are always kVideoTypeI420.
enum RTCVideoType : uint32_t {
    kVideoTypeUnknown = 0,
    kVideoTypeRGBA = 1,  // not accepted by capturers
    kVideoTypeBGRA = 2,  // not accepted by capturers
    kVideoTypeYV12 = 3,  // planar Y, V, U; capturers swap it into I420
    kVideoTypeI420 = 4,  // planar Y, U, V, 4:2:0
};

// Audio part of a media format (PCM, interleaved, little-endian).
struct RTCAudioFormat {
    uint32_t channels;
    uint32_t sampleRate;          // samples per second
    uint32_t bytesPerSample;      // 2: signed 16-bit
    uint32_t samplesPerChannel;   // samples of one channel in this block
};

// The format record travelling with every frame handed to a render sink or pushed into a capturer.
// Video frames from the engine are tightly packed I420: count 4, offsets 0, w*h, w*h + w*h/4, 0,
// strides w, w/2, w/2, 0 (odd sizes round the chroma planes up: (w+1)/2 x (h+1)/2).
// For audio blocks the video fields are 0 and `audio` describes the PCM.
struct RTCMediaFormat {
    uint32_t mediaType;   // RTCMediaType
    uint32_t reserved;    // 0
    uint32_t width;
    uint32_t height;
    uint32_t count;       // plane count and layout word; 4 (I420 / Y, U, V, alpha) for video
    uint32_t offset[4];   // byte offsets of the Y, U, V and alpha planes
    uint32_t stride[4];   // row strides of the Y, U, V and alpha planes
    uint32_t rotation;    // RTCVideoRotation
    uint64_t timestamp;   // capture time, nanoseconds of the steady clock (milliseconds for pushed frames)
    RTCAudioFormat audio; // audio blocks only
};
static_assert(offsetof(RTCMediaFormat, width) == 8);
static_assert(offsetof(RTCMediaFormat, timestamp) == 56);

// Configuration handed to initialize: two texts and four flag bytes (2052 bytes).
struct MirovaConfig {
    char appKey[1024];
    char serverUri[1024];
    uint8_t flag1;  // reserved
    uint8_t flag2;  // 1: report statistics (the default callers pass)
    uint8_t flag3;  // reserved
    uint8_t flag4;  // reserved
};
static_assert(sizeof(MirovaConfig) == 2052);

// setOption numbers and the sizes they take (a wrong size gives kRtcErrInvalidArgument).
enum MirovaOptionType : int32_t {
    kMirovaOptionServerUri = 0,          // text, size = length (no terminator needed), at most 1023
    kMirovaOptionEchoCancellation = 1,   // int32 mode, 4 bytes
    kMirovaOptionHardwareVideo = 3,      // 16-byte block, stored only
    kMirovaOptionSimulcast = 5,          // 1 byte, 0 or not 0
    kMirovaOptionServerTranscoding = 6,  // 1 byte
    kMirovaOptionProxy = 8,              // 1540-byte proxy record (int32 type, address[1024], user[256], password[256])
    kMirovaOptionClusterDomain = 9,      // 20480 bytes: area text (0..10239), domains text (10240..20479)
    kMirovaOptionResolutionRefine = 10,  // 8 bytes: int32 type, int32 operation
    kMirovaOptionStatsInterval = 100,    // uint32 milliseconds between statistics reports, 4 bytes, 100..60000
    kMirovaOptionMediaTicket = 101,      // text, size = length, at most 255 (0 clears): the room join's media
                                         // ticket, sent with the next joinRoom; kept secret, never logged
};

// Statistics records. Counters are running totals since the stream began; bit rates in bits per second.
struct MirovaVideoSendStats {
    uint32_t uid;
    char sourceID[256];
    uint64_t bytesSent;
    int32_t packetsSent;
    int32_t packetsLost;
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t plisReceived;
};

struct MirovaVideoRecvStats {
    uint32_t uid;
    char sourceID[256];
    uint64_t bytesReceived;
    int32_t packetsReceived;
    int32_t packetsLost;
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t plisSent;
};

struct MirovaAudioSendStats {
    uint32_t uid;
    uint64_t bytesSent;
    int32_t packetsSent;
    int32_t packetsLost;
    int16_t inputLevel;  // highest captured amplitude of the period, 0..32767
};

struct MirovaAudioRecvStats {
    uint32_t uid;
    uint64_t bytesReceived;
    int32_t packetsReceived;
    int32_t packetsLost;
    int16_t outputLevel;  // highest received amplitude of the period, 0..32767
    int32_t decodingNormal;
    int32_t decodingPLC;
    int32_t decodingPLCCNG;
};

struct MirovaVideoSendBweStats {
    uint32_t uid;
    int32_t availableSendBandwidth;
    int32_t targetSendBandwidth;
    int32_t targetEncBitrate;
    int32_t actualEncBitrate;
    int32_t transmitBitrate;
    int32_t retransmitBitrate;
    int64_t bucketDelay;
};

struct MirovaVideoRecvBweStats {
    uint32_t uid;
    char sourceID[256];
    int32_t availableReceiveBandwidth;
    int32_t targetReceiveBandwidth;
};

struct MirovaSystemStats {
    uint32_t totalCpuUsage;  // percent of all cores, 0..100
    uint32_t idleCpuUsage;   // percent, 0..100
    uint64_t totalPhys;      // physical memory, kilobytes (what the meeting UI reports as GB after / 1048576)
    uint64_t workingSetSize; // resident memory of this process, kilobytes
    uint32_t memoryLoad;     // percent of physical memory in use
};

struct MirovaNetworkStats {
    char activeLocalIP[46];
    char localCandidateIP[46];
    char remoteCandidateIP[46];
};

// Frame geometry of a profile.
struct RTCProfileGeometry {
    int width;
    int height;
    int fps;
};
RTCProfileGeometry profileGeometry(RTCVideoProfileType profile);

}  // namespace ovrtc
