// A floating window of the meeting UI (tips, lists, panels): a frameless-or-not Qt::Tool top-level window that
// can be attached to another window, kept above it and moved with it by hand, or detached to stand free
// (full screen, own share). Its lifetime stays with its owner: attaching never makes it a QObject child, so
// closing or destroying the window it follows frees nothing of it. Main thread only.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class FloatingWindow : public QWidget {
    Q_OBJECT
public:
    // `extraFlags` are added to Qt::Tool (Qt::FramelessWindowHint, Qt::WindowDoesNotAcceptFocus, ...).
    explicit FloatingWindow(const QString& objectName, Qt::WindowFlags extraFlags = {});
    ~FloatingWindow() override;

    // Follows `parentWindow` (its top-level window): ordered above it (transient for it) and moved by the same
    // offset whenever it moves. Attaching to nullptr detaches.
    void attachTo(QWidget* parentWindow);
    // Stands free: no longer follows nor stays above any window.
    void detach();
    QWidget* attachedParent() const { return m_parent; }
    bool isAttached() const { return !m_parent.isNull(); }

    // A dialog's window closes on Escape, as the dialogs of the desktop do (when no control in it takes the key).
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

    // The floating level: above every other window (Qt::WindowStaysOnTopHint). Keeps visibility.
    void setFloatingLevel(bool onTop);
    bool isFloatingLevel() const;

    // Kept above the application's full-screen window while it stands free (not attached): a full-screen window
    // covers the windows of the floating level, and an X11 window manager stacks a window above it only when
    // the window is transient for it.
    void setKeptAboveFullScreen(bool kept);
    bool isKeptAboveFullScreen() const { return m_keptAboveFullScreen; }
    // The application's window in full screen now (nullptr: none); the windows kept above it follow.
    static void setFullScreenWindow(QWidget* window);
    // The window this one is transient for on the screen: the one it is attached to, else the full-screen
    // window when it is kept above that, else none.
    QWidget* transientFor() const;

    // Windows alive, in order of creation; the first with this object name; those attached to `parent`.
    static QList<FloatingWindow*> windows();
    static FloatingWindow* find(const QString& objectName);
    static QList<FloatingWindow*> attachedTo(const QWidget* parent);

signals:
    // The window is about to close (its close event was accepted).
    void willClose();
    // The window became the active window.
    void becameActive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyTransientParent();

    QPointer<QWidget> m_parent;
    // Where the parent's content area stood at the last move followed. Not its frame: Qt learns the window
    // manager's frame extents some time after the window is shown, and with them the frame's position changes
    // without any move, so that a frame-based delta is off by the extents at the next real move.
    QPoint m_parentPos;
    bool m_closesOnEscape = false;
    bool m_keptAboveFullScreen = false;
};
