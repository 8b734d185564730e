/*
 * Provides the real clock behind QuilloClock::current(), a test clock moved by hand, and
 * QuilloTimer, which holds one armed timer at a time. Real timers are QTimers parented to the
 * application object and tracked by id in a map of guarded pointers. Cancelling erases the id and
 * defers the QTimer's deletion. current() returns an installed clock when there is one, and
 * otherwise a function-local RealClock made on first use.
 */
#include "QuilloClock.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <limits>
#include <unordered_map>

namespace {

class RealClock : public QuilloClock {
public:
    RealClock() { m_elapsed.start(); }

    qint64 nowMs() const override { return m_elapsed.elapsed(); }
    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

    TimerId schedule(qint64 delayMs, std::function<void()> fn, bool repeat) override {
        const TimerId id = m_next++;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(!repeat);
        timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int interval, so delays are clamped to 0..INT_MAX ms (about 24.8 days).
        // A negative delay fires on the next pass of the event loop.
        const qint64 clamped = std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max());
        timer->setInterval(int(clamped));
        // Using `timer` as the context object ends the connection when that QTimer is deleted.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, fn = std::move(fn)] {
            if (!repeat) cancel(id);  // finished before the callback, which may arm the next one
            fn();
        });
        m_timers.emplace(id, timer);
        timer->start();
        return id;
    }

    void cancel(TimerId id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        if (it->second) {
            it->second->stop();
            it->second->deleteLater();  // may be running its own callback now
        }
        m_timers.erase(it);
    }

    bool isScheduled(TimerId id) const override { return m_timers.count(id) != 0; }

private:
    QElapsedTimer m_elapsed;
    // Ids start at 1 and only grow, so 0 never names a timer, and QuilloTimer uses 0 for "none".
    TimerId m_next = 1;
    std::unordered_map<TimerId, QPointer<QTimer>> m_timers;
};

QuilloClock* g_installed = nullptr;

}  // namespace

QuilloClock& QuilloClock::current() {
    if (g_installed) return *g_installed;
    static RealClock real;
    return real;
}

void QuilloClock::install(QuilloClock* clock) { g_installed = clock; }

void QuilloTimer::start(qint64 delayMs, std::function<void()> fn) {
    stop();
    // The clock is captured at arming, so stop() cancels on the clock that issued the id even if
    // another clock is installed later.
    m_clock = &QuilloClock::current();
    m_id = m_clock->schedule(delayMs, std::move(fn), false);
}

void QuilloTimer::startRepeating(qint64 intervalMs, std::function<void()> fn) {
    stop();
    m_clock = &QuilloClock::current();
    m_id = m_clock->schedule(intervalMs, std::move(fn), true);
}

void QuilloTimer::stop() {
    if (m_clock && m_id) m_clock->cancel(m_id);
    m_clock = nullptr;
    m_id = 0;
}

bool QuilloTimer::isActive() const { return m_clock && m_id && m_clock->isScheduled(m_id); }

ManualQuilloClock::ManualQuilloClock(qint64 startMs, qint64 wallStartMs)
    : m_now(startMs), m_wallBase(wallStartMs - startMs) {}

QuilloClock::TimerId ManualQuilloClock::schedule(qint64 delayMs, std::function<void()> fn, bool repeat) {
    const TimerId id = m_next++;
    const qint64 delay = std::max<qint64>(0, delayMs);
    m_timers.emplace(id, Timer{m_now + delay, delay, repeat, std::make_shared<std::function<void()>>(std::move(fn))});
    return id;
}

void ManualQuilloClock::cancel(TimerId id) { m_timers.erase(id); }

bool ManualQuilloClock::isScheduled(TimerId id) const { return m_timers.count(id) != 0; }

void ManualQuilloClock::advance(qint64 ms) {
    const qint64 end = m_now + std::max<qint64>(0, ms);
    for (;;) {
        // The earliest due timer within the step; ties in order of arming (ids grow).
        auto best = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= end && (best == m_timers.end() || it->second.due < best->second.due)) best = it;
        if (best == m_timers.end()) break;
        // nowMs() reads the timer's own due time while its callback runs.
        m_now = std::max(m_now, best->second.due);
        // The callback is held through a copied shared_ptr before the entry can be erased, so it
        // stays alive even if it cancels itself or re-arms.
        auto fn = best->second.fn;
        if (best->second.repeat)
            best->second.due += std::max<qint64>(1, best->second.interval);
        else
            m_timers.erase(best);
        (*fn)();
    }
    // Time ends at the end of the step even when the last timer fell due earlier.
    m_now = end;
}
