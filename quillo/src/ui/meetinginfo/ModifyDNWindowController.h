// The change-display-name window: its controller and its content (the participant whose display name is
// edited, in a text field). The rename itself belongs to the meeting-information feature; this is the
// window the meeting view controller opens, fills and closes. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "MtgUIUser.h"

class QLineEdit;

class ModifyDNViewController : public QWidget {
public:
    ModifyDNViewController();
    void setUser(const MtgUIUserPtr& user);
    const MtgUIUserPtr& user() const { return m_user; }
    QLineEdit* textField() const { return m_field; }

private:
    MtgUIUserPtr m_user;
    QLineEdit* m_field = nullptr;
};

class ModifyDNWindowController {
public:
    ModifyDNWindowController();
    ~ModifyDNWindowController();
    // The window (made with the controller); its content is a ModifyDNViewController once set.
    QWidget* window() const { return m_window; }
    ModifyDNViewController* contentViewController() const { return m_content; }
    // Replaces the content (the window takes it).
    void setContentViewController(ModifyDNViewController* content);
    void showWindow();
    void close();

private:
    QPointer<QWidget> m_window;
    QPointer<ModifyDNViewController> m_content;
};
