// Helpers shared by the device tests: the server log kept out of the way, and a view that records what it gets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devices/TyxDevLog.h"
#include "rtutil/RtLog.h"
#include "tyx/ITyxVideoRender.h"

namespace tyxtest {

// Keeps the device tests' short-form lines out of the process's server-log folder.
inline void dropServerRecord(const char*, const char*) {}
inline const bool kServerLogReplaced = [] {
    tyx::SetTyxDevTraceUploader(&dropServerRecord);
    return true;
}();

// A view that records render modes and frames.
class RecordingView : public tyx::TyxVideoRenderer {
public:
    void setRenderMode(int32_t mode) override {
        std::lock_guard<std::mutex> g(m_mutex);
        modes.push_back(mode);
    }
    void setSize(double, double) override {}
    void setBuffer(const void* data, uint64_t length, const tyx::TyxVideoFormat* format) override {
        std::lock_guard<std::mutex> g(m_mutex);
        const auto* p = static_cast<const uint8_t*>(data);
        frames.push_back(std::vector<uint8_t>(p, p + length));
        formats.push_back(*format);
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> g(m_mutex);
        return frames.size();
    }
    void* asView() { return static_cast<tyx::TyxVideoRenderer*>(this); }

    std::mutex m_mutex;
    std::vector<int32_t> modes;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<tyx::TyxVideoFormat> formats;
};

}  // namespace tyxtest
