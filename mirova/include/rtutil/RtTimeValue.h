// Time values and the millisecond tick.
#pragma once

#include <cstdint>

class CRtTimeValue {
public:
    CRtTimeValue() = default;
    CRtTimeValue(int64_t seconds, int64_t microseconds = 0) { Set(seconds, microseconds); }  // NOLINT

    static CRtTimeValue GetTimeOfDay();  // wall clock
    static CRtTimeValue FromMsec(int64_t ms) { return CRtTimeValue(ms / 1000, (ms % 1000) * 1000); }

    void Set(int64_t seconds, int64_t microseconds);
    int64_t GetSec() const { return m_sec; }
    int64_t GetUsec() const { return m_usec; }
    int64_t GetTotalInMsec() const { return m_sec * 1000 + m_usec / 1000; }
    int64_t GetTotalInUsec() const { return m_sec * 1000000 + m_usec; }

    friend CRtTimeValue operator+(const CRtTimeValue& a, const CRtTimeValue& b) {
        return CRtTimeValue(a.m_sec + b.m_sec, a.m_usec + b.m_usec);
    }
    friend CRtTimeValue operator-(const CRtTimeValue& a, const CRtTimeValue& b) {
        return CRtTimeValue(a.m_sec - b.m_sec, a.m_usec - b.m_usec);
    }
    friend bool operator==(const CRtTimeValue& a, const CRtTimeValue& b) = default;
    friend bool operator<(const CRtTimeValue& a, const CRtTimeValue& b) {
        return a.GetTotalInUsec() < b.GetTotalInUsec();
    }

private:
    int64_t m_sec = 0;
    int64_t m_usec = 0;
};

// A 32-bit millisecond tick from a monotonic clock (wraps after about 49 days).
uint32_t GetTickCountEx();
// The same clock in 64 bits, for code that must not see the wrap.
uint64_t GetTickCount64Ex();
