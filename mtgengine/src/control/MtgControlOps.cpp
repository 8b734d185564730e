// The operations of IMtgControl and IEduControl. Each runs on the engine thread; the ones whose work comes
// with the roles, permissions, requests, roster and classroom code answer 6 until then.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "user/MtgUser.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

// Computes the countdown to a repeating daily, weekly, monthly or yearly time window, and
// implements the control interface's getters and setters by running each body on the engine thread
// through _onEngineThread and returning its result. The getters read role uids, sync types,
// permission switches and the open time from MtgControlImpl members, and config values through
// m_config; the setters store event handlers. getCountDown joins the two parts: it reads the
// repeat type, condition, start second and duration from the config and passes them to
// MtgRepeatCountDown, together with the value getCurServerTimestamp reads from the conference.
constexpr int kDay = 86400;

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month /* 0-11 */) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is 0-based, so 1 is February, which gets 29 days in a leap year.
    return month == 1 && IsLeap(year) ? 29 : kDays[month];
}

int DaysInYear(int year) { return IsLeap(year) ? 366 : 365; }

}  // namespace

// Returns the seconds until the next window opens, or -1 when now falls inside a window or any
// input is out of range. Now is broken down in local time. Type 1 repeats daily, 2 weekly
// (condition 0-6, matched against tm_wday), 3 monthly (day 1-31) and 4 yearly (day 1-366). The
// start is a second of the day and the duration is in seconds.
int32_t MtgRepeatCountDown(int repeatType, int repeatCondition, int repeatStartTime, int repeatDurationTime,
                           time_t now) {
    if (repeatType < 1 || repeatType > 4) return -1;
    // The start must fall within one day, because the day offset comes from repeatCondition.
    if (repeatStartTime < 0 || repeatStartTime >= kDay || repeatDurationTime < 0) {
        MTG_ERROR("countdown refused: repeatStartTime=" << repeatStartTime
                                                        << ", repeatDurationTime=" << repeatDurationTime);
        return -1;
    }
    struct tm t {};
    if (!localtime_r(&now, &t)) return -1;
    const int year = t.tm_year + 1900;
    // Seconds since local midnight, 0 to 86399 (a leap second can add one).
    const int64_t clock = int64_t(t.tm_hour) * 3600 + t.tm_min * 60 + t.tm_sec;

    // Positions are seconds since the start of the current period; a period's length is its own (months and
    // years follow the calendar). The window of a period starts at `start` when that day exists in it.
    int64_t position = clock;
    int64_t start = repeatStartTime;
    int64_t period = kDay;
    switch (repeatType) {
    case 1:
        break;
    case 2:
        if (repeatCondition < 0 || repeatCondition > 6) return -1;
        // Example: Tuesday 10:00 (tm_wday 2, clock 36000) gives position 2*86400+36000 = 208800
        // within the week.
        position += int64_t(t.tm_wday) * kDay;
        start += int64_t(repeatCondition) * kDay;
        period = 7 * kDay;
        break;
    case 3:
        if (repeatCondition < 1 || repeatCondition > 31) return -1;
        // tm_mday is 1-based, so day 1 adds nothing; the condition is shifted the same way at the
        // next line.
        position += int64_t(t.tm_mday - 1) * kDay;
        start += int64_t(repeatCondition - 1) * kDay;
        period = int64_t(DaysInMonth(year, t.tm_mon)) * kDay;
        break;
    case 4:
        if (repeatCondition < 1 || repeatCondition > 366) return -1;
        // tm_yday is 0-based, so yearly day 1 is January 1, and day 366 exists only in leap years.
        position += int64_t(t.tm_yday) * kDay;
        start += int64_t(repeatCondition - 1) * kDay;
        period = int64_t(DaysInYear(year)) * kDay;
        break;
    }
    // The length of the period `k` periods away (k = -1 the previous one, 1 the next).
    auto lengthAt = [&](int k) -> int64_t {
        if (repeatType == 3) {
            // Wraps the month across year boundaries; for example, January with k = -1 gives
            // December of the previous year.
            int month = t.tm_mon + k, y = year;
            while (month < 0) month += 12, --y;
            while (month > 11) month -= 12, ++y;
            return int64_t(DaysInMonth(y, month)) * kDay;
        }
        if (repeatType == 4) return int64_t(DaysInYear(year + k)) * kDay;
        return period;
    };
    // Does the window's day exist in the period `k` away?
    auto hasWindow = [&](int k) { return start < lengthAt(k); };

    // Caps the duration below one period of the current length; for example, a daily duration of
    // 100000 becomes 86399.
    const int64_t duration = std::min<int64_t>(repeatDurationTime, period - 1);
    // Inside this period's window: strictly after the start and at most duration past it. Example:
    // daily start 3600, duration 1800, clock 4200 gives 600 ≤ 1800, so -1.
    if (hasWindow(0) && position > start && position - start <= duration) return -1;
    // Inside a window that opened in the previous period and runs past the boundary. Example:
    // daily start 82800, duration 7200, clock 1800 gives 1800+86400-82800 = 5400 ≤ 7200, so -1.
    if (hasWindow(-1) && position < start && position + lengthAt(-1) - start <= duration) return -1;
    // The window is still ahead in this period. Example: start 3600 at clock 1800 returns 1800; a
    // position exactly at the start returns 0.
    if (hasWindow(0) && position <= start) return static_cast<int32_t>(start - position);
    // The next period that has the window's day (a monthly day 31 skips the shorter months).
    int64_t ahead = period - position;
    // Looks at most 12 periods ahead. Each period that lacks the window's day adds its full
    // length; for example, monthly day 31 checked in April skips nothing, because May already has
    // a 31st.
    for (int k = 1; k <= 12; ++k) {
        if (hasWindow(k)) return static_cast<int32_t>(std::min<int64_t>(ahead + start, INT32_MAX));
        ahead += lengthAt(k);
    }
    // Reached only when none of the next 12 periods contains the start day.
    return -1;
}

// Answers 6 after the switch to the engine thread: the operation comes with its own code.
#define MTG_NOT_YET() return _onEngineThread([] { return static_cast<int32_t>(kMtgErrState); })

int32_t MtgControlImpl::setMtgControlHandler(IMeetingControlEvHandler* handler) {
    return _onEngineThread([this, handler] {
        m_ctrlHandler = handler;
        return static_cast<int32_t>(kMtgOk);
    });
}

int32_t MtgControlImpl::modifyMeetingStatus(MtgMeetingStatus status) {
    return _onEngineThread([this, status] {
        // The status is never changed here. The same status answers already-in-place; a different
        // one answers not-supported for the presenter and no-right for anyone else.
        if (static_cast<uint32_t>(status) == m_meetingStatus) return static_cast<int32_t>(kMtgErrAlreadyInPlace);
        return static_cast<int32_t>(isSelfPresenter() ? kMtgErrNotSupported : kMtgErrNoRight);
    });
}

int32_t MtgControlImpl::setMeetingProfile(MtgMeetingProfile) {
    return _onEngineThread([] { return static_cast<int32_t>(kMtgErrNotSupported); });
}

int32_t MtgControlImpl::modifyMeetingControl(uint32_t, uint32_t) {
    return _onEngineThread([] { return static_cast<int32_t>(kMtgErrNotSupported); });
}


MtgMeetingSyncType MtgControlImpl::getMeetingSyncType() {
    return _onEngineThread([this] { return static_cast<MtgMeetingSyncType>(m_meetingSyncType); });
}


MtgMeetingSyncType MtgControlImpl::getFollowPresenterType() {
    return _onEngineThread([this] { return static_cast<MtgMeetingSyncType>(m_followPresenterType); });
}

bool MtgControlImpl::isHost(uint32_t uid) {
    // A zero m_host matches no uid, not even 0; the other role checks follow the same rule.
    return _onEngineThread([this, uid] { return m_host != 0 && m_host == uid; });
}
bool MtgControlImpl::isPresenter(uint32_t uid) {
    return _onEngineThread([this, uid] { return m_presenter != 0 && m_presenter == uid; });
}
bool MtgControlImpl::isSyncer(uint32_t uid) {
    return _onEngineThread([this, uid] { return m_syncer != 0 && m_syncer == uid; });
}
bool MtgControlImpl::isSelfHost() {
    // False while no own user is set.
    return _onEngineThread([this] { return m_selfUser && m_host != 0 && m_host == m_selfUser->uid; });
}
bool MtgControlImpl::isSelfPresenter() {
    return _onEngineThread([this] { return m_selfUser && m_presenter != 0 && m_presenter == m_selfUser->uid; });
}
bool MtgControlImpl::isSelfSyncer() {
    return _onEngineThread([this] { return m_selfUser && m_syncer != 0 && m_syncer == m_selfUser->uid; });
}

uint64_t MtgControlImpl::getCurServerTimestamp() {
    return _onEngineThread([this] {
        uint32_t seconds = 0;
        // Reads conference option 13 into seconds. Without a conference, or if the call leaves it
        // unwritten, the result is 0.
        if (m_conference) oxem_get_option(m_conference, 13, &seconds, nullptr);
        return static_cast<uint64_t>(seconds);
    });
}

int32_t MtgControlImpl::getCountDown() {
    return _onEngineThread([this] {
        // Answers -1 without a config or with a type outside 1-4, before the other keys are read.
        if (!m_config) return -1;
        const int type = m_config->findParamInt(kMtgConfigCountDownRepeatType, 0);
        if (type < 1 || type > 4) return -1;
        return MtgRepeatCountDown(type, m_config->findParamInt(kMtgConfigCountDownRepeatCondition, 0),
                                  m_config->findParamInt(kMtgConfigCountDownRepeatStartTime, 0),
                                  m_config->findParamInt(kMtgConfigCountDownRepeatDurationTime, 0),
                                  static_cast<time_t>(getCurServerTimestamp()));
    });
}

uint64_t MtgControlImpl::getMtgOpenTimestamp() {
    return _onEngineThread([this] { return m_openTime; });
}

bool MtgControlImpl::findParamBool(const char* key, bool defaultValue) {
    return _onEngineThread(
        [this, key, defaultValue] { return m_config && key ? m_config->findParamBool(key, defaultValue) : defaultValue; });
}

int32_t MtgControlImpl::findParamInt(const char* key, int32_t defaultValue) {
    return _onEngineThread([this, key, defaultValue] {
        return m_config && key ? static_cast<int32_t>(m_config->findParamInt(key, defaultValue)) : defaultValue;
    });
}

bool MtgControlImpl::findParamString(const char* key, char* buffer, int32_t size) {
    return _onEngineThread([this, key, buffer, size] {
        // False without a key or a config, and also when the value is empty, so an empty value
        // looks the same as a missing key.
        if (!key || !m_config) return false;
        std::string value;
        m_config->findParamString(key, value);
        if (value.empty()) return false;
        // The buffer is zero-filled, then at most size-1 bytes are copied, so the result is always
        // NUL-terminated. Example: a 10-byte value with size 5 yields its first 4 bytes and still
        // returns true. A null buffer or a size ≤ 0 only reports whether the value is present.
        if (buffer && size > 0) {
            std::memset(buffer, 0, static_cast<size_t>(size));
            std::memcpy(buffer, value.data(), std::min(value.size(), static_cast<size_t>(size - 1)));
        }
        return true;
    });
}


int32_t MtgControlImpl::getAnnotationPermission(MtgDataType dataType, bool* allowed) {
    return _onEngineThread([this, dataType, allowed] {
        if (!allowed) return static_cast<int32_t>(kMtgErrInvalidArg);
        // Only whiteboard and screen share have flags; any other type answers invalid-argument and
        // leaves *allowed untouched.
        if (dataType == kMtgDataWhiteboard)
            *allowed = m_bAntWBPermission;
        else if (dataType == kMtgDataScreenShare)
            *allowed = m_bAntSSPermission;
        else
            return static_cast<int32_t>(kMtgErrInvalidArg);
        return static_cast<int32_t>(kMtgOk);
    });
}


int32_t MtgControlImpl::getShareDataPermission(MtgDataType dataType, bool* allowed) {
    return _onEngineThread([this, dataType, allowed] {
        if (!allowed) return static_cast<int32_t>(kMtgErrInvalidArg);
        // The same two types as getAnnotationPermission, read from the sharing flags instead.
        if (dataType == kMtgDataWhiteboard)
            *allowed = m_bShareWBPermission;
        else if (dataType == kMtgDataScreenShare)
            *allowed = m_bShareSSPermission;
        else
            return static_cast<int32_t>(kMtgErrInvalidArg);
        return static_cast<int32_t>(kMtgOk);
    });
}


// Only the pointer is stored; it stays in use until the next call replaces it.
int32_t MtgControlImpl::setEduControlHandler(IEduControlEvHandler* handler) {
    return _onEngineThread([this, handler] {
        m_eduHandler = handler;
        return static_cast<int32_t>(kMtgOk);
    });
}


#undef MTG_NOT_YET

}  // namespace mtg
