// Alerts and application-modal windows of the meeting UI, on the main thread.
//
// Every alert goes through one AlertRunner (AlertRunner::current()): the standard one shows a QMessageBox
// and runs a nested event loop until a button is pressed, so engine events and timers keep being delivered
// while it is up; tests install a runner of their own that answers without a real loop. The runner also
// keeps the stack of modal loops (alerts and modal windows such as the reconnect window):
// stopModal()/abortModal() end the innermost one, as a handler that runs inside the loop may do.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;

// One alert: its message, its buttons in order (the first answers 1000, the second 1001, ...).
class MtgAlert {
public:
    QString messageText;
    std::vector<QString> buttons;
    // The window the question belongs to: it opens centred over that window (over the screen without one).
    QPointer<QWidget> window;

    void addButtonWithTitle(const QString& title) { buttons.push_back(title); }
    // The alert is on screen (between the start of its run and its end or close).
    bool windowVisible() const { return m_visible; }
    // Takes the alert off screen; a loop still running for it ends as aborted.
    void closeWindow();

private:
    friend class AlertRunner;
    bool m_visible = false;
    std::function<void()> m_close;
};
using MtgAlertPtr = std::shared_ptr<MtgAlert>;

class AlertRunner {
public:
    // Answers of a modal loop that a button did not end (as the platform numbers them).
    static constexpr int kModalResponseStop = -1000;
    static constexpr int kModalResponseAbort = -1001;
    // First button's answer.
    static constexpr int kFirstButton = 1000;

    virtual ~AlertRunner() = default;

    // The runner every alert of the library goes through (the standard one unless a test set its own).
    static AlertRunner& current();
    // Installs `runner` (null: the standard one again). The caller keeps it alive while installed.
    static void setCurrent(AlertRunner* runner);

    // Shows the alert modally and returns the answer: 1000 + button index, or the stop/abort answer when
    // stopModal()/abortModal() ended its loop or it was closed meanwhile.
    int runModal(MtgAlert& alert);
    // Shows `window` application-modal and runs a loop until stopModal()/abortModal() (the window's own
    // close should call stopModal()). Returns the stop or abort answer.
    int runModalForWindow(QWidget* window);
    // Shows the alert as a sheet on `window` (window-modal, without a loop of its own) and returns at once;
    // `completion` runs once with the answer (1000 + button index, or the abort answer when the sheet was
    // closed some other way). Without a window the alert is answered with the abort answer at once.
    void beginSheet(const MtgAlertPtr& alert, QWidget* window, std::function<void(int)> completion);
    // Ends the innermost modal loop (nothing when none runs).
    void stopModal();
    void abortModal();
    int modalDepth() const { return static_cast<int>(m_frames.size()); }

protected:
    struct Frame {
        QEventLoop* loop = nullptr;  // null for an alert answered without a loop
        int result = 0;
        bool ended = false;
    };
    // Puts the alert up and returns its answer; the standard form runs a QMessageBox in `frame`'s loop.
    virtual int p_present(MtgAlert& alert, Frame& frame);
    void p_end(Frame& frame, int result);
    // Puts the sheet up; the standard form opens a window-modal QMessageBox on `window`.
    virtual void p_beginSheet(const MtgAlertPtr& alert, QWidget* window, std::function<void(int)> completion);

private:
    std::vector<Frame*> m_frames;
};

// Where an alert of `size` opens: centred over `owner` when it is a window on the screen, else over `screen` (the
// available area of the screen it opens on), and whole on that screen.
QPoint alertOrigin(const QSize& size, const QRect& owner, const QRect& screen);

// Text of an alert as tests and logs show it: the message and the buttons, e.g. "Leave? [OK|Cancel]".
QString describeAlert(const MtgAlert& alert);
