// Log lines of the device, recording and rendering components.
//
// Long form: the engine's "[tyx](" file ":" line "," function ") " text.
// Short form: "[tyx]" text, written at info level and also sent to the server log under the tag
// "tyxtrace" (or, when one is installed, handed to a replacement uploader instead).
#pragma once

#include <string>

#include "log/TyxLog.h"
#include "rtutil/RtLog.h"

namespace tyx {

// Receives the short-form lines for the server log: tag "tyxtrace" and the text without the "[tyx]" head.
using TyxTraceUploadFn = void (*)(const char* tag, const char* text);

// Installs a replacement of the server log for the short-form lines (null: the server log again).
void SetTyxDevTraceUploader(TyxTraceUploadFn fn);

// Writes "[tyx]" text at the given level and sends it to the server log (or the replacement).
void TyxDevTrace(int level, const char* text);

}  // namespace tyx

#define TYXDEV_LOG(level, expr) TYX_LOG(level, expr)

#define TYXDEV_ERROR(expr) TYXDEV_LOG(RT_LOG_ERROR, expr)
#define TYXDEV_WARN(expr) TYXDEV_LOG(RT_LOG_WARNING, expr)
#define TYXDEV_INFO(expr) TYXDEV_LOG(RT_LOG_INFO, expr)
#define TYXDEV_DETAIL(expr) TYXDEV_LOG(RT_LOG_DETAIL, expr)

// Short-form info line, also sent to the server log.
#define TYXDEV_TRACE(expr)                                                 \
    do {                                                                   \
        char tyxdev_tbuf_[4096];                                           \
        CRtLog::CRtLogRecorder tyxdev_trec_(tyxdev_tbuf_, sizeof(tyxdev_tbuf_)); \
        tyxdev_trec_ << expr;                                              \
        ::tyx::TyxDevTrace(RT_LOG_INFO, tyxdev_trec_);                     \
    } while (0)
