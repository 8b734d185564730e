// Controls of the synthetic devices, the loopback room and scripted failures, for tests and demos.
//
// Synthetic devices exist in every process:
// - cameras "synthetic-camera-<n>" (the count from environment variable OVRTC_SYNTHETIC_CAMERAS,
//   default 1, at most 16), producing a moving I420 test pattern with the frame number drawn as digits
//   and as a machine-readable bar code in the top rows;
// - microphones "synthetic-mic-<n>" (one at start) producing a 440 Hz tone of a scriptable amplitude;
// - speakers "synthetic-speaker-<n>" (one at start) consuming what the engines play and measuring it.
// The machine's own cameras ("v4l2:...") and PulseAudio devices ("pulse-source:...", "pulse-sink:...") are
// listed before them; environment variable OVRTC_REAL_DEVICES=0 leaves them out (the synthetic devices are
// then the defaults whatever the machine has).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovrtc/Mirova.h"

namespace ovrtc::testctl {

// ----- Devices -------------------------------------------------------------------------------------

// Adds a device; every live engine reports it (onAudioDeviceStateChange / onVideoDeviceStateChange,
// state added). Returns the new device id.
std::string addCamera(const char* name = nullptr);
std::string addMicrophone(const char* name = nullptr);
std::string addSpeaker(const char* name = nullptr);
// Removes a device (state removed is reported); a running capture of it stops delivering. false if unknown.
bool removeDevice(const char* deviceId);
// Back to the devices of process start (the engines are told of every change).
void resetDevices();

// Tone amplitude of a microphone before its volume, 0..32767 (default 8000). Null: every microphone.
void setMicrophoneAmplitude(const char* deviceId, int16_t amplitude);
// Tone frequency of a microphone, 0..20000 Hz (default 440); 0 gives a constant level of the amplitude,
// which sums exactly when several are mixed. Null: every microphone.
void setMicrophoneFrequency(const char* deviceId, int hz);

struct SpeakerMeasure {
    uint64_t samplesPlayed = 0;  // samples written to the speaker since the last reset
    int16_t peak = 0;            // highest absolute sample after the speaker volume
};
SpeakerMeasure speakerMeasure(const char* deviceId);
void resetSpeakerMeasure(const char* deviceId);

// Makes a synthetic camera produce frames of this size and rate for every consumer, whatever profile they
// asked for (a zero value: the consumers' own again). false for an id that is not a synthetic camera.
bool setCameraFormat(const char* deviceId, int width, int height, int fps);

// The frame number a synthetic camera draws on its next frame; it counts on from there. false for an id
// that is not a synthetic camera.
bool setCameraFrameNumber(const char* deviceId, uint32_t next);

// Number of frames a camera has produced since it was added (0 for an unknown id).
uint64_t cameraFramesProduced(const char* deviceId);

// ----- The test pattern ----------------------------------------------------------------------------

// Draws pattern frame `frameNumber` into a tightly packed I420 buffer of the given size.
void drawTestPattern(uint8_t* i420, int width, int height, uint32_t frameNumber);
// Reads the frame number back from the Y plane of a pattern frame; -1 when there is no readable code.
int64_t readFrameNumber(const uint8_t* y, int width, int height, int strideY);

// ----- Scripted failures ---------------------------------------------------------------------------

// Failure points. The next `times` calls of the point (on `engine`, or any engine when null) answer `code`.
enum class FaultPoint {
    JoinCall,           // joinRoom returns code at once (for example -102, -103, -104)
    JoinResult,         // joinRoom returns 0; onJoinRoom then carries code (-7, -214, ...)
    StartVideo,         // startVideo returns code (-500, -503, -504, -505)
    StartPreview,       // startPreview returns code
    BindCamera,         // IVideoDeviceManager::setDevice / setExternalCapturer return code (-506)
    SelectRecordDevice, // setRecordDevice returns code; -508 still selects the device
    SelectPlayoutDevice,
    SubscribeAudio,     // subscribeAudio returns code (-500: no playback device)
    SubscribeVideo,
    StartAudio,
};
void injectFault(FaultPoint point, int code, int times = 1, IMirova* engine = nullptr);
void clearFaults();

// ----- Room events ---------------------------------------------------------------------------------

// Makes the engine's media connection to `uid` (its own uid or 0: the sending connection) fail with
// `reason`: -218 reports the connection disconnected and being restored, -204 lost for good.
bool failConnection(IMirova* engine, uint64_t uid, int reason, bool screenShare);
// Restores a connection failed with -218 (reports it connected again).
bool restoreConnection(IMirova* engine, uint64_t uid, bool screenShare);
// Drops the engine's whole room connection: the others see it leave with kUserLeaveDropped, the engine
// reports onDisconnect(reason) and stays out of the room until leaveRoom.
bool disconnect(IMirova* engine, int reason);

// ----- Options ------------------------------------------------------------------------------------

// What an engine holds of the options it was given (setOption), for tests that check an option arrived.
struct OptionsHeld {
    uint8_t simulcast = 0;
    uint8_t transcoding = 0;
    std::vector<uint8_t> proxy;  // the proxy record as given; empty when none was set
    std::string clusterArea;
    int32_t refine[2] = {0, 0};
};
// false when `engine` is not a live engine.
bool optionsHeld(IMirova* engine, OptionsHeld& out);

// Number of participants of a loopback room.
int loopbackRoomSize(const char* serverUri, uint64_t roomId);

}  // namespace ovrtc::testctl
