#include "devices/TyxDevLog.h"

#include <atomic>

#include "tyx/TyxTrace.h"

namespace tyx {

namespace {
std::atomic<TyxTraceUploadFn> g_uploader{nullptr};
}

void SetTyxDevTraceUploader(TyxTraceUploadFn fn) { g_uploader.store(fn); }

void TyxDevTrace(int level, const char* text) {
    if (!text) text = "";
    std::string line = "[tyx]";
    line += text;
    TyxTraceUploadFn fn = g_uploader.load();
    if (!fn) {
        // The engine's trace writes the local line and the server-log record tagged "tyxtrace".
        trace(level == RT_LOG_ERROR ? kTyxLogError : level == RT_LOG_WARNING ? kTyxLogWarning : kTyxLogInfo,
              line.c_str(), true);
        return;
    }
    if (CRtLogCenter::GetLog()->IsEnabled(level)) CRtLogCenter::GetLog()->TraceString(level, 0, line.c_str());
    fn("tyxtrace", text);
}

}  // namespace tyx
