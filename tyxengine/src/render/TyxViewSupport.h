// What the two video views share: their log lines, the display link that paces drawing and the watcher of
// the machine's sleep and wake. Main thread only, except the log functions.
#pragma once

#include <QObject>
#include <QTimer>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

namespace tyx {

// "[render]" lines through tyx::trace at debug level, kept local.
void TyxRenderLog(const std::string& text);
// Console lines of the views (stderr, or the hook while one is installed).
void TyxRenderConsole(const std::string& text);
using TyxRenderConsoleHook = std::function<void(const std::string&)>;
void SetTyxRenderConsoleHook(TyxRenderConsoleHook hook);

// Text of a pointer as the log lines write it.
std::string TyxPtrText(const void* p);

// One timer at the screen's refresh rate for every view: each tick calls the ticks of the views that
// are running, in the order they started.
class TyxDisplayLink : public QObject {
    Q_OBJECT
public:
    static TyxDisplayLink& instance();
    // Adds a receiver; returns its token. The link runs while it has receivers.
    int add(QObject* owner, std::function<void()> tick);
    void remove(int token);
    bool contains(int token) const;
    int intervalMs() const { return m_timer.interval(); }

private:
    TyxDisplayLink();
    void _fire();
    struct Entry {
        int token;
        QPointer<QObject> owner;
        std::function<void()> tick;
    };
    QTimer m_timer;
    std::vector<Entry> m_entries;
    int m_next = 1;
};

// The machine going to sleep and waking: logind's PrepareForSleep signal on the system bus. Where there is
// no system bus nothing is ever reported.
class TyxSleepWatcher : public QObject {
    Q_OBJECT
public:
    static TyxSleepWatcher& instance();
    bool listening() const { return m_listening; }

signals:
    void sleepChanged(bool sleeping);

private slots:
    void _onPrepareForSleep(bool sleeping);

private:
    TyxSleepWatcher();
    bool m_listening = false;
};

}  // namespace tyx
