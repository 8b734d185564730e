// Log lines of the engine object that also go to the server log.
#pragma once

#include "log/ServerLog.h"
#include "log/TyxLog.h"

namespace tyx {

// A line that also goes to the server log, as a trace record ("tyxtrace") or under its level's tag.
inline void _logUp(int rtLevel, const char* tag, const char* text) {
    CRtLogCenter::GetLog()->TraceString(rtLevel, 0, text);
    CServerLogImpl::instance()->logZip(tag, text);
}

}  // namespace tyx

#define ENGINE_LOG_UP(rtLevel, tag, expr)                                                                 \
    do {                                                                                                  \
        char eng_buf_[4096];                                                                              \
        CRtLog::CRtLogRecorder eng_rec_(eng_buf_, sizeof(eng_buf_));                                      \
        eng_rec_ << "[tyx](" << ::tyx::TyxLogFileName(__FILE__) << ":" << __LINE__ << "," << __func__ << ") " \
                 << expr;                                                                                 \
        ::tyx::_logUp(rtLevel, tag, eng_rec_.c_str());                                                    \
    } while (0)

#define ENGINE_MILESTONE(expr)                                        \
    do {                                                              \
        char eng_buf_[4096];                                          \
        CRtLog::CRtLogRecorder eng_rec_(eng_buf_, sizeof(eng_buf_));  \
        eng_rec_ << "[tyx]" << expr;                                  \
        ::tyx::_logUp(RT_LOG_INFO, ::tyx::kTraceTag, eng_rec_.c_str()); \
    } while (0)
