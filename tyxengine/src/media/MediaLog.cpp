#include "media/MediaLog.h"

#if __has_include("log/ServerLog.h")
#include "log/ServerLog.h"
#define TYX_MEDIA_HAS_SERVER_LOG 1
#endif

namespace tyx {

void MediaServerLogZip(const char* tag, const char* text) {
#ifdef TYX_MEDIA_HAS_SERVER_LOG
    CServerLogImpl::instance()->logZip(tag ? tag : "tyxtrace", text ? text : "");
#else
    (void)tag;
    (void)text;
#endif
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
