// Time for the meeting UI: the present instant and timers that fire on the main thread.
//
// Every window and core of the meeting UI reads the time and arms its timers through QuilloClock::current(),
// so a test can install a ManualQuilloClock and step time by hand. The real clock's timers are QTimers of the
// main thread: they also fire inside nested event loops (menus, alerts, drags).
#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>

class QuilloClock {
public:
    using TimerId = quint64;  // 0 is never a timer

    virtual ~QuilloClock() = default;

    // A monotonic reading in milliseconds (only differences mean something).
    virtual qint64 nowMs() const = 0;
    // Wall time in milliseconds since the Unix epoch.
    virtual qint64 wallMs() const = 0;
    double now() const { return double(nowMs()) / 1000.0; }

    // Runs `fn` on the main thread after `delayMs` (every `delayMs` with `repeat`) until cancelled.
    // Main thread only. A negative delay counts as 0.
    virtual TimerId schedule(qint64 delayMs, std::function<void()> fn, bool repeat = false) = 0;
    // Cancels a timer; an unknown or finished one is ignored. A timer may cancel itself from its callback.
    virtual void cancel(TimerId id) = 0;
    virtual bool isScheduled(TimerId id) const = 0;

    // The clock in use: the real one unless a test installed another.
    static QuilloClock& current();
    // Installs `clock` (not owned); nullptr restores the real clock.
    static void install(QuilloClock* clock);
};

// One timer owned by an object: re-arming cancels the earlier one, and the destructor cancels it, so a timer
// never outlives its owner. Reads the clock in use when armed.
class QuilloTimer {
public:
    QuilloTimer() = default;
    ~QuilloTimer() { stop(); }
    QuilloTimer(const QuilloTimer&) = delete;
    QuilloTimer& operator=(const QuilloTimer&) = delete;

    void start(qint64 delayMs, std::function<void()> fn);           // one shot
    void startRepeating(qint64 intervalMs, std::function<void()> fn);
    void stop();
    bool isActive() const;

private:
    QuilloClock* m_clock = nullptr;
    QuilloClock::TimerId m_id = 0;
};

// A clock that moves only when told: for tests. advance() runs every timer that falls due, in order of its
// due time (then of arming), with nowMs() at that timer's due time; timers armed meanwhile run too when they
// fall within the step.
class ManualQuilloClock : public QuilloClock {
public:
    explicit ManualQuilloClock(qint64 startMs = 1'000'000, qint64 wallStartMs = 1'700'000'000'000);

    qint64 nowMs() const override { return m_now; }
    qint64 wallMs() const override { return m_wallBase + m_now; }
    TimerId schedule(qint64 delayMs, std::function<void()> fn, bool repeat = false) override;
    void cancel(TimerId id) override;
    bool isScheduled(TimerId id) const override;

    void advance(qint64 ms);
    void setWallMs(qint64 wallMs) { m_wallBase = wallMs - m_now; }
    int pendingCount() const { return int(m_timers.size()); }

private:
    struct Timer {
        qint64 due = 0;
        qint64 interval = 0;
        bool repeat = false;
        std::shared_ptr<std::function<void()>> fn;
    };
    qint64 m_now;
    qint64 m_wallBase;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};

// Installs a manual clock for one scope (a test's body or fixture).
class ScopedManualClock {
public:
    ScopedManualClock() { QuilloClock::install(&clock); }
    ~ScopedManualClock() { QuilloClock::install(nullptr); }
    ManualQuilloClock clock;
};
