/*
 * Routes the views' log and console lines and provides two singletons that stay until the process
 * ends: a timer paced to the screen that calls registered ticks, and a listener for logind's sleep
 * signal. The console hook is shared under a mutex. The display link keeps its entries in the
 * order they were added, starts its timer with the first receiver and stops it when none is left.
 */
#include "render/TyxViewSupport.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "tyx/TyxTrace.h"

namespace tyx {

namespace {
std::mutex s_consoleMutex;
TyxRenderConsoleHook s_consoleHook;
}  // namespace

void TyxRenderLog(const std::string& text) {
    // The prefix is joined to the text with no separator.
    const std::string line = "[render]" + text;
    trace(kTyxLogDebug, line.c_str(), false);
}

void TyxRenderConsole(const std::string& text) {
    // The lock is held while the hook runs, so a hook that calls TyxRenderConsole or
    // SetTyxRenderConsoleHook blocks forever on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(s_consoleMutex);
    if (s_consoleHook) {
        s_consoleHook(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void SetTyxRenderConsoleHook(TyxRenderConsoleHook hook) {
    std::lock_guard<std::mutex> lock(s_consoleMutex);
    s_consoleHook = std::move(hook);
}

std::string TyxPtrText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

TyxDisplayLink& TyxDisplayLink::instance() {
    static TyxDisplayLink* link = new TyxDisplayLink();  // lives as long as the application's main thread
    return *link;
}

TyxDisplayLink::TyxDisplayLink() {
    double hz = 60;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const double rate = screen->refreshRate();
        // No screen, or a rate outside 1..1000 Hz, keeps 60 Hz.
        if (std::isfinite(rate) && rate >= 1 && rate <= 1000) hz = rate;
    }
    m_timer.setTimerType(Qt::PreciseTimer);
    // Example: 60 Hz gives lround(16.67) = 17 ms; the interval is never below 1 ms.
    m_timer.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / hz))));
    connect(&m_timer, &QTimer::timeout, this, [this] { _fire(); });
}

int TyxDisplayLink::add(QObject* owner, std::function<void()> tick) {
    // Tokens count up from 1 and are not handed out twice.
    const int token = m_next++;
    m_entries.push_back({token, QPointer<QObject>(owner), std::move(tick)});
    if (!m_timer.isActive()) m_timer.start();
    return token;
}

void TyxDisplayLink::remove(int token) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->token == token) {
            m_entries.erase(it);
            break;
        }
    }
    // Removing an unknown token changes nothing, but an empty list still stops the timer.
    if (m_entries.empty()) m_timer.stop();
}

bool TyxDisplayLink::contains(int token) const {
    for (const auto& e : m_entries)
        if (e.token == token) return true;
    return false;
}

void TyxDisplayLink::_fire() {
    // A tick may add or remove receivers: walk a copy of the tokens and look each one up again.
    std::vector<int> tokens;
    tokens.reserve(m_entries.size());
    for (const auto& e : m_entries) tokens.push_back(e.token);
    for (int token : tokens) {
        for (const auto& e : m_entries) {
            if (e.token != token) continue;
            // An entry whose owner was destroyed is skipped but stays until removed.
            if (e.owner) {
                // The tick is copied and the inner loop left right after it runs, because the tick
                // may erase this entry and leave e dangling.
                auto tick = e.tick;
                tick();
            }
            break;
        }
    }
}

TyxSleepWatcher& TyxSleepWatcher::instance() {
    static TyxSleepWatcher* watcher = new TyxSleepWatcher();
    return *watcher;
}

TyxSleepWatcher::TyxSleepWatcher() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // m_listening stays false when there is no system bus or the connection fails.
    m_listening = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                              this, SLOT(_onPrepareForSleep(bool)));
}

// The signal's flag is passed on as it came.
void TyxSleepWatcher::_onPrepareForSleep(bool sleeping) { emit sleepChanged(sleeping); }

}  // namespace tyx
