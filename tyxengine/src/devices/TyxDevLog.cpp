#include "devices/TyxDevLog.h"

#include <atomic>

namespace tyx {

namespace {
std::atomic<TyxTraceUploadFn> g_uploader{nullptr};
}

void SetTyxDevTraceUploader(TyxTraceUploadFn fn) { g_uploader.store(fn); }

void TyxDevTrace(int level, const char* text) {
    if (!text) text = "";
    if (CRtLogCenter::GetLog()->IsEnabled(level)) {
        std::string line = "[tyx]";
        line += text;
        CRtLogCenter::GetLog()->TraceString(level, 0, line.c_str());
    }
    if (TyxTraceUploadFn fn = g_uploader.load()) fn("tyxtrace", text);
}

}  // namespace tyx
