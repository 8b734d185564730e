// The base of the application-modal windows: a window at a fixed size with a transparent, untitled title
// bar and only the close button; closing it ends the application's modal run (AlertRunner::stopModal), so
// the caller waiting in AlertRunner::runModalForWindow(window()) returns. Main thread only.
//
//     auto wc = std::make_unique<BaseModelWindowController>();
//     auto* prompt = new ReqPermissionViewController();
//     prompt->setMessageStringValue(localizedString("toolbar_audio_alert_msg_request"));
//     prompt->sureAction = [...] { ... };
//     wc->setContentViewController(prompt);             // the window owns the prompt from here
//     AlertRunner::current().runModalForWindow(wc->window());
//     ...
//     wc->close();                                      // e.g. at leave: ends the run when it is up
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class BaseModelWindowController : public QObject {
    Q_OBJECT
public:
    BaseModelWindowController();
    // Closes the window when it is shown (which ends its modal run) and deletes it with its content.
    ~BaseModelWindowController() override;

    // The window (null once something else deleted it).
    QWidget* window() const { return m_window; }
    // Makes `content` the window's content: the window takes it over and takes on its size.
    void setContentViewController(QWidget* content);
    QWidget* contentViewController() const { return m_content; }

    // Closes the window; a window that is not shown is left alone (it runs no modal loop to end).
    void close();

    // The chrome checks of the window (fixed size, no minimise or zoom button, close button).
    bool isResizable() const;

signals:
    // The window closes (after the modal run was asked to end).
    void windowWillClose();

private:
    class Window;
    friend class Window;
    void p_windowDidLoad();
    void p_windowWillClose();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
};
