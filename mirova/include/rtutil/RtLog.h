// One process-wide log with a pluggable sink, and a fixed-size line builder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Levels: 0 error, 1 warning, 2 info, 3 state, 5 detail. A line is written when its level is at most the
// log's level.
enum RtLogLevel : int {
    RT_LOG_ERROR = 0,
    RT_LOG_WARNING = 1,
    RT_LOG_INFO = 2,
    RT_LOG_STATE = 3,
    RT_LOG_DETAIL = 5,
};

class IRtLogSink {
public:
    virtual ~IRtLogSink() = default;
    // Called on the writer's thread, one finished line at a time.
    virtual void OnLog(int level, const char* text) = 0;
};

class CRtLogCenter {
public:
    static CRtLogCenter* GetLog();

    void TraceString(int level, int module, const char* text);
    // null restores the default sink (standard error).
    void SetSink(IRtLogSink* sink);
    // The sink last set (null: the default).
    IRtLogSink* GetSink();
    void SetLevel(int level) { m_level.store(level); }
    int GetLevel() const { return m_level.load(); }
    bool IsEnabled(int level) const { return level <= m_level.load(); }

private:
    CRtLogCenter();
    std::mutex m_mutex;
    IRtLogSink* m_sink = nullptr;
    std::atomic<int> m_level;
};

class CRtLog {
public:
    // Builds one line in the caller's buffer; what does not fit is cut (the text stays terminated).
    class CRtLogRecorder {
    public:
        CRtLogRecorder(char* buffer, size_t size);
        CRtLogRecorder& operator<<(const char* text);
        CRtLogRecorder& operator<<(std::string_view text);
        CRtLogRecorder& operator<<(const std::string& text) { return *this << std::string_view(text); }
        CRtLogRecorder& operator<<(char c);
        CRtLogRecorder& operator<<(bool b) { return *this << (b ? "true" : "false"); }
        CRtLogRecorder& operator<<(int v) { return _int(v); }
        CRtLogRecorder& operator<<(long v) { return _int(v); }
        CRtLogRecorder& operator<<(long long v) { return _int(v); }
        CRtLogRecorder& operator<<(short v) { return _int(v); }
        CRtLogRecorder& operator<<(signed char v) { return _int(v); }
        CRtLogRecorder& operator<<(unsigned v) { return _uint(v); }
        CRtLogRecorder& operator<<(unsigned long v) { return _uint(v); }
        CRtLogRecorder& operator<<(unsigned long long v) { return _uint(v); }
        CRtLogRecorder& operator<<(unsigned short v) { return _uint(v); }
        CRtLogRecorder& operator<<(unsigned char v) { return _uint(v); }
        CRtLogRecorder& operator<<(double v);
        CRtLogRecorder& operator<<(const void* p);
        operator const char*() const { return m_buffer; }  // NOLINT
        const char* c_str() const { return m_buffer; }
        size_t size() const { return m_used; }

    private:
        CRtLogRecorder& _int(long long v);
        CRtLogRecorder& _uint(unsigned long long v);
        char* m_buffer;
        size_t m_size;
        size_t m_used = 0;
    };
};

// Writes one line built with << to the process log, e.g. RT_LOG(RT_LOG_INFO, "joined, id=" << id).
#define RT_LOG(level, expr)                                          \
    do {                                                             \
        if (CRtLogCenter::GetLog()->IsEnabled(level)) {              \
            char rt_log_buf_[4096];                                  \
            CRtLog::CRtLogRecorder rt_log_rec_(rt_log_buf_, 4096);   \
            rt_log_rec_ << expr;                                     \
            CRtLogCenter::GetLog()->TraceString(level, 0, rt_log_rec_); \
        }                                                            \
    } while (0)
