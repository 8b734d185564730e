// A log sink for tests: while it is installed it keeps every line of the process log with its level, and
// when it goes (or on stop()) it puts back the sink and the level it found.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtutil/RtLog.h"

class CRtLogCapture : public IRtLogSink {
public:
    // Captures at the log's current level.
    CRtLogCapture() { install(false, 0); }
    // Captures at `level` (a line is kept when its level is at most this).
    explicit CRtLogCapture(int level) { install(true, level); }
    ~CRtLogCapture() override { stop(); }
    CRtLogCapture(const CRtLogCapture&) = delete;
    CRtLogCapture& operator=(const CRtLogCapture&) = delete;

    // Uninstalls now; what was kept stays readable. Once the call returns no further line arrives.
    void stop() {
        if (!m_installed) return;
        m_installed = false;
        CRtLogCenter::GetLog()->SetSink(m_oldSink);
        if (m_setLevel) CRtLogCenter::GetLog()->SetLevel(m_oldLevel);
    }

    void OnLog(int level, const char* text) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.emplace_back(level, text);
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<std::string> out;
        out.reserve(m_lines.size());
        for (const auto& l : m_lines) out.push_back(l.second);
        return out;
    }
    std::vector<std::pair<int, std::string>> linesWithLevels() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    // All lines joined with '\n'.
    std::string text() const {
        std::lock_guard<std::mutex> g(m_mutex);
        std::string out;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (i) out += '\n';
            out += m_lines[i].second;
        }
        return out;
    }
    // How many lines contain `part`.
    int count(const std::string& part) const {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (const auto& l : m_lines) n += l.second.find(part) != std::string::npos;
        return n;
    }
    bool has(const std::string& part) const { return count(part) > 0; }
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }

private:
    void install(bool setLevel, int level) {
        CRtLogCenter* log = CRtLogCenter::GetLog();
        m_setLevel = setLevel;
        m_oldLevel = log->GetLevel();
        if (setLevel) log->SetLevel(level);
        m_oldSink = log->GetSink();
        log->SetSink(this);
        m_installed = true;
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
    IRtLogSink* m_oldSink = nullptr;
    int m_oldLevel = 0;
    bool m_setLevel = false;
    bool m_installed = false;
};
