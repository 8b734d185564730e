// The engine's exported trace entry: one finished line into the local log and, on request, the server log.
#pragma once

#include <cstdint>

#include "tyx/TyxExport.h"

namespace tyx {

enum TyxLogLevel : int32_t {
    kTyxLogFatal = 0,
    kTyxLogError = 1,
    kTyxLogWarning = 2,
    kTyxLogInfo = 3,
    kTyxLogVerbose = 4,
    kTyxLogDebug = 5,
};

// Writes `text` (the caller builds the line head) as a local log line; with toServer also as a server-log
// record tagged "tyxtrace". Sent to the server, levels map 0,1->0 2->1 3,4->2 5->5 (others 2); kept local,
// 4 maps to 3 and a level above 5 writes nothing.
TYX_API void trace(TyxLogLevel level, const char* text, bool toServer);

// The utility layer's level of a TyxLogLevel: 0,1->0 2->1 3,4->2 5->5, any other value 2.
TYX_API int TyxLogLevel2RTLogLevel(TyxLogLevel level);

}  // namespace tyx
