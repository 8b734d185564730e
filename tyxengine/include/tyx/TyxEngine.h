// The collaboration engine library's C entry points.
#pragma once

#include "tyx/ITyxEngine.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/TyxExport.h"

namespace ovrtc {
enum OVRtcLogLevel : int32_t;
}

namespace tyx {
inline constexpr const char* kVersion = "2.9.11";
inline constexpr const char* kBuildDate = "20200911.9e9d3f52";
}  // namespace tyx

extern "C" {
// A new engine object; the caller owns it and frees it with destroyTyxEngine.
TYX_API tyx::ITyxEngine* createTyxEngine();
// 3 for null; otherwise destroys the engine (its teardown runs on the engine thread) and returns 0.
TYX_API int destroyTyxEngine(tyx::ITyxEngine* engine);
// {"date":"...","ver":"..."}, built once, never freed.
TYX_API const char* getVersion();
// Passes the level to the media engine's log; 0.
TYX_API int setLogLevel(ovrtc::OVRtcLogLevel level);
// Has no effect; 0.
TYX_API int setLogFilePath(const char* path);
// The folder for annotation background images (the caller gives the trailing '/'): 3 when null, empty or
// missing, else 0.
TYX_API int setLocalTempDirPath(const char* path);
}
