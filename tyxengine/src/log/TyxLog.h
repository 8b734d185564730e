// Line heads of the engine's local log.
//
// Long form: "[tyx](" file ":" line "," function ") " text, written at a utility-layer level.
// Short form: "[tyx]" text, for milestones.
#pragma once

#include <cstring>

#include "rtutil/RtLog.h"

namespace tyx {

// The file's base name, so log lines do not carry the build machine's folders.
constexpr const char* TyxLogFileName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}

}  // namespace tyx

#define TYX_LOG_AT(level, func, expr)                                                             \
    do {                                                                                          \
        if (CRtLogCenter::GetLog()->IsEnabled(level)) {                                           \
            char tyx_log_buf_[4096];                                                              \
            CRtLog::CRtLogRecorder tyx_log_rec_(tyx_log_buf_, sizeof(tyx_log_buf_));              \
            tyx_log_rec_ << "[tyx](" << ::tyx::TyxLogFileName(__FILE__) << ":" << __LINE__ << "," \
                         << func << ") " << expr;                                                 \
            CRtLogCenter::GetLog()->TraceString(level, 0, tyx_log_rec_);                          \
        }                                                                                         \
    } while (0)

#define TYX_LOG(level, expr) TYX_LOG_AT(level, __func__, expr)
#define TYX_ERROR(expr) TYX_LOG(RT_LOG_ERROR, expr)
#define TYX_WARN(expr) TYX_LOG(RT_LOG_WARNING, expr)
#define TYX_INFO(expr) TYX_LOG(RT_LOG_INFO, expr)
#define TYX_DETAIL(expr) TYX_LOG(RT_LOG_DETAIL, expr)
