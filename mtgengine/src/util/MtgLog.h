// Log lines of the meeting core: "[mtg](file:line,function) text" through the collaboration engine's trace,
// locally or also to the server log. No line carries the site secret: every line is scrubbed of it.
#pragma once

#include <string>

#include "rtutil/RtLog.h"

namespace mtg {

enum MtgLogLevel : int {
    kMtgLogError = 1,
    kMtgLogWarning = 2,
    kMtgLogInfo = 3,
    kMtgLogDebug = 5,
};

inline constexpr const char* kMtgRedacted = "***";

// "***" for a non-empty secret, "" for an empty one (the log still tells whether one was set).
inline const char* MtgRedact(const std::string& secret) {
    return secret.empty() ? "" : kMtgRedacted;
}
inline const char* MtgRedact(const char* secret) {
    return (secret && *secret) ? kMtgRedacted : "";
}

// The base name of a source path.
const char* MtgLogFileName(const char* path);
// Writes one finished line (site secret replaced by "***") at `level`; with `upload` also to the server log.
void MtgTrace(int level, const char* text, bool upload);

}  // namespace mtg

#define MTG_LOG_LINE(level, upload, expr)                                                             \
    do {                                                                                              \
        char mtg_buf_[4096];                                                                          \
        CRtLog::CRtLogRecorder mtg_rec_(mtg_buf_, sizeof(mtg_buf_));                                  \
        mtg_rec_ << "[mtg](" << ::mtg::MtgLogFileName(__FILE__) << ":" << __LINE__ << "," << __func__ \
                 << ") " << expr;                                                                     \
        ::mtg::MtgTrace(level, mtg_rec_.c_str(), upload);                                             \
    } while (0)

#define MTG_ERROR(expr) MTG_LOG_LINE(::mtg::kMtgLogError, false, expr)
#define MTG_ERROR_UP(expr) MTG_LOG_LINE(::mtg::kMtgLogError, true, expr)
#define MTG_WARN(expr) MTG_LOG_LINE(::mtg::kMtgLogWarning, false, expr)
#define MTG_INFO(expr) MTG_LOG_LINE(::mtg::kMtgLogInfo, false, expr)
#define MTG_INFO_UP(expr) MTG_LOG_LINE(::mtg::kMtgLogInfo, true, expr)
#define MTG_DEBUG(expr) MTG_LOG_LINE(::mtg::kMtgLogDebug, false, expr)
