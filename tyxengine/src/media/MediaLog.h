// Log lines of the media-server connection.
//
// Line form: "[tyx](" file ":" line "," function ") " text (TYX_INFO and friends).
// Head form: "[tyx]" text.
// Either form may also go to the server log under a tag ("tyxtrace" for milestones).
#pragma once

#include <string>

#include "log/TyxLog.h"
#include "rtutil/RtLog.h"

namespace tyx {

// Hands one text to the server log under `tag`.
void MediaServerLogZip(const char* tag, const char* text);
// Writes "[tyx]" text at `level`; with a tag also hands the text to the server log.
void MediaHeadLine(int level, const char* text, const char* tag);

}  // namespace tyx

// Head form at info level, also to the server log under the tag.
#define MSC_TRACE_TAG(tag, expr)                                                   \
    do {                                                                           \
        char msc_tbuf_[4096];                                                      \
        CRtLog::CRtLogRecorder msc_trec_(msc_tbuf_, sizeof(msc_tbuf_));            \
        msc_trec_ << expr;                                                         \
        ::tyx::MediaHeadLine(RT_LOG_INFO, msc_trec_, tag);                         \
    } while (0)
#define MSC_TRACE(expr) MSC_TRACE_TAG("tyxtrace", expr)

// Line form at `level`, also to the server log under the tag.
#define MSC_LOG_ZIP(level, tag, expr)                                                              \
    do {                                                                                           \
        char msc_zbuf_[4096];                                                                      \
        CRtLog::CRtLogRecorder msc_zrec_(msc_zbuf_, sizeof(msc_zbuf_));                            \
        msc_zrec_ << expr;                                                                         \
        TYX_LOG(level, static_cast<const char*>(msc_zrec_));                                       \
        ::tyx::MediaServerLogZip(tag, msc_zrec_);                                                  \
    } while (0)
