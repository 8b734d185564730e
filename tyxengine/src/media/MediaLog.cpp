/*
 * Sends media text to the trace log with a "[tyx]" prefix when its level is enabled and, given a
 * tag, also to the server log; null text is logged as empty.
 */
#include "media/MediaLog.h"

#include "log/ServerLog.h"

namespace tyx {

void MediaServerLogZip(const char* tag, const char* text) {
    CServerLogImpl::instance()->logZip(tag ? tag : "tyxtrace", text ? text : "");
}

void MediaHeadLine(int level, const char* text, const char* tag) {
    if (!text) text = "";
    if (CRtLogCenter::GetLog()->IsEnabled(level)) {
        std::string line = "[tyx]";
        line += text;
        CRtLogCenter::GetLog()->TraceString(level, 0, line.c_str());
    }
    if (tag) MediaServerLogZip(tag, text);
}

}  // namespace tyx
