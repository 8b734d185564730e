/*
 * Log output goes through one process-wide CRtLogCenter, which filters by level and hands each
 * line to a sink or to stderr, while CRtLogRecorder builds a line in a caller-owned fixed buffer.
 * Each recorder overload formats its value into a small stack buffer and funnels it through the
 * string_view overload, the only place that copies bytes, cuts what does not fit and keeps the
 * buffer NUL-terminated.
 */
#include "rtutil/RtLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CRtLogCenter::CRtLogCenter() {
    int level = RT_LOG_WARNING;
    // The level starts at RT_LOG_WARNING unless the environment variable is set; atoi makes a
    // non-numeric value 0.
    if (const char* env = std::getenv("BRELIN_RT_LOG_LEVEL")) level = std::atoi(env);
    m_level.store(level);
}

CRtLogCenter* CRtLogCenter::GetLog() {
    static CRtLogCenter* log = new CRtLogCenter();  // lives for the whole process
    return log;
}

void CRtLogCenter::TraceString(int level, int /*module*/, const char* text) {
    // Null text and disabled levels return before the lock is taken, so filtered lines cost no
    // locking.
    if (!text || !IsEnabled(level)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sink is called under the same mutex SetSink takes, so a sink cannot be swapped or
    // cleared while a line is being handed to it.
    if (m_sink) {
        m_sink->OnLog(level, text);
    } else {
        std::fprintf(stderr, "[%d] %s\n", level, text);
    }
}

void CRtLogCenter::SetSink(IRtLogSink* sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = sink;
}

IRtLogSink* CRtLogCenter::GetSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sink;
}

CRtLog::CRtLogRecorder::CRtLogRecorder(char* buffer, size_t size) : m_buffer(buffer), m_size(size) {
    // A zero-size buffer is never written, not even its terminator; every operator<< then returns
    // at once.
    if (m_size) m_buffer[0] = '\0';
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::operator<<(std::string_view text) {
    if (m_size == 0) return *this;
    // Room keeps one byte for the NUL, so m_used stays at most m_size - 1. Example: size 8 with 5
    // used leaves room 2, so "abc" adds only "ab".
    size_t room = m_size - 1 - m_used;
    size_t n = text.size() < room ? text.size() : room;
    std::memcpy(m_buffer + m_used, text.data(), n);
    m_used += n;
    m_buffer[m_used] = '\0';
    return *this;
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::operator<<(const char* text) {
    return *this << std::string_view(text ? text : "(null)");
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::operator<<(char c) { return *this << std::string_view(&c, 1); }

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::_int(long long v) {
    char tmp[32];
    // 32 bytes hold any long long in decimal (at most 20 characters plus sign); n is the printed
    // length.
    int n = std::snprintf(tmp, sizeof tmp, "%lld", v);
    return *this << std::string_view(tmp, static_cast<size_t>(n));
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::_uint(unsigned long long v) {
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "%llu", v);
    return *this << std::string_view(tmp, static_cast<size_t>(n));
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::operator<<(double v) {
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%g", v);
    return *this << std::string_view(tmp, static_cast<size_t>(n));
}

CRtLog::CRtLogRecorder& CRtLog::CRtLogRecorder::operator<<(const void* p) {
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return *this << std::string_view(tmp, static_cast<size_t>(n));
}
