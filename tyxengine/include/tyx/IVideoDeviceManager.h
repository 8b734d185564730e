// Cameras, camera preview and external video sources of the collaboration engine (interface id 2).
//
// A view handed in as a canvas is a tyx::TyxVideoRenderer* converted to void* (see ITyxVideoRender.h).
// Device ids and names are written into caller buffers of 256 bytes. Once the engine has started, an
// operation called on another thread runs on the engine thread while the caller waits.
#pragma once

#include <cstdint>

#include "tyx/TyxTypes.h"

namespace tyx {

// The source id of the default camera video.
inline constexpr const char* kDefaultVideoSource = "video-default";

// A video source fed by the program itself. Both operations run on the caller's thread; the format must
// not change while another thread pushes frames.
class ITyxVideoExtCapturer {
public:
    // Announces the frame size; 3 for a zero or negative size. Without a bound media capturer it accepts
    // nothing and gives 0.
    virtual int SetExternalFormat(int width, int height, int format) = 0;
    // One frame of the announced size: pixel type 3 (planar Y, V, U) or a planar Y, U, V type; at least
    // width x height x 3 / 2 bytes. 3 for anything else.
    virtual int PutVideoData(void* data, int len, TyxMediaFormat& format) = 0;
    virtual ~ITyxVideoExtCapturer() = default;
};

class IVideoDeviceManager {
public:
    virtual uint16_t getDevicesCount() = 0;
    virtual int getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    // Binds a camera to a video source id.
    virtual int setDevice(const char* deviceId, const char* sourceId) = 0;
    virtual int getDevice(char* deviceId, const char* sourceId) = 0;
    virtual int startPreview(const char* deviceId, TyxVideoProfileType profile) = 0;
    virtual int stopPreview(const char* deviceId) = 0;
    virtual int addOrUpdatePreviewCanvas(void* view, const char* deviceId, TyxVideoRenderMode mode,
                                         const char* bkColor) = 0;
    virtual int removePreviewCanvas(void* view) = 0;
    // Not supported: 5.
    virtual int switchDevice(const char* deviceId) = 0;
    virtual int getDevicePosition(TyxVideoDevicePosition* position, const char* deviceId) = 0;
    virtual ITyxVideoExtCapturer* createVideoExternalCapturer() = 0;
    virtual int destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) = 0;
    // Binds an external capturer to a video source id.
    virtual int setDevice(ITyxVideoExtCapturer* capturer, const char* sourceId) = 0;
    virtual int addOrUpdateExternalVideoCanvas(void* view, ITyxVideoExtCapturer* capturer, TyxVideoRenderMode mode,
                                               const char* bkColor) = 0;
    virtual int removeExternalVideoCanvas(void* view) = 0;
    virtual ~IVideoDeviceManager() = default;
};

}  // namespace tyx
