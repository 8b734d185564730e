// The rename dialog: the host or an assistant changes a participant's display name. Its window controller
// (the window "modifyDNWindow", whose content the meeting view controller sets at each opening of the hidden
// window) and its content, the name field with confirm and cancel. A name is accepted when, trimmed of
// spaces and tabs at both ends, it has 1 to 50 user-perceived characters; typing or pasting never leaves
// more than 50 in the field. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "MtgDialogWindow.h"
#include "MtgUIUser.h"

class MtgMeetingInfoButton;
class QLabel;
class QLineEdit;

class ModifyDNViewController : public QWidget {
public:
    ModifyDNViewController();
    ~ModifyDNViewController() override;

    // The participant to rename; the field shows the current name whole (empty without a user).
    void setUser(const MtgUIUserPtr& user);
    const MtgUIUserPtr& user() const { return m_user; }

    // Confirm: a refused name shows the warning; a host or assistant sends the trimmed name and closes the
    // window; anybody else changes nothing.
    void sureToModifyDisplayName();
    void cancel();
    void p_showWarning();
    void disMissErrorTip();
    // Typing and pasting: the text is cut to 50 characters.
    void controlTextDidChange();

    QLineEdit* textField() const { return m_field; }
    QLabel* errorLabel() const { return m_errorLabel; }
    bool isWarningShown() const;
    MtgMeetingInfoButton* confirmButton() const { return m_confirm; }
    MtgMeetingInfoButton* cancelButton() const { return m_cancel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_setupUI();
    void p_layout();

    MtgUIUserPtr m_user;
    QLineEdit* m_field = nullptr;
    QPointer<QLabel> m_errorLabel;
    MtgMeetingInfoButton* m_confirm = nullptr;
    MtgMeetingInfoButton* m_cancel = nullptr;
};

class ModifyDNWindowController {
public:
    ModifyDNWindowController();
    ~ModifyDNWindowController();
    // The window (made with the controller); its content is a ModifyDNViewController once set.
    QWidget* window() const;
    MtgDialogWindow* dialogWindow() const { return m_window; }
    ModifyDNViewController* contentViewController() const { return m_content; }
    // Replaces the content (the window takes it).
    void setContentViewController(ModifyDNViewController* content);
    void showWindow();
    void close();

private:
    QPointer<MtgDialogWindow> m_window;
    QPointer<ModifyDNViewController> m_content;
};
