// Helpers shared by the device tests: a log sink that keeps lines, and a view that records what it gets.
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

// Captures every log line while alive (level raised to detail).
class LogCapture : public IRtLogSink {
public:
    LogCapture() {
        m_level = CRtLogCenter::GetLog()->GetLevel();
        CRtLogCenter::GetLog()->SetLevel(RT_LOG_DETAIL);
        CRtLogCenter::GetLog()->SetSink(this);
    }
    ~LogCapture() override {
        CRtLogCenter::GetLog()->SetSink(nullptr);
        CRtLogCenter::GetLog()->SetLevel(m_level);
    }
    void OnLog(int, const char* text) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.emplace_back(text);
    }
    int count(const std::string& part) {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (auto& l : m_lines) n += l.find(part) != std::string::npos;
        return n;
    }
    bool has(const std::string& part) { return count(part) > 0; }
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }

private:
    int m_level;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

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
