// The become-host dialog: a participant enters the meeting's host password, which goes to the meeting
// engine's check (the server decides; the outcome comes back as "onCheckHostPwdResult"). Its window
// controller (the window "beHostWindow", made once and kept by its opener) empties the password and
// disables confirm at every close, so each opening starts clean. The password is never kept, logged or
// shown: the field masks it. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "MtgDialogWindow.h"
#include "QuilloClock.h"

class MtgMeetingInfoButton;
class QLabel;
class QLineEdit;

class BehostViewController : public QWidget {
public:
    static constexpr int kPwdCountMaxLen = 20;

    BehostViewController();
    ~BehostViewController() override;

    // Confirm: during a live broadcast a tip and the window closes; as host already, or with an empty field,
    // nothing; otherwise the password goes to the check.
    void sureToBehost();
    void cancel();
    // Typing: the error goes, confirm follows the field, the text is cut to 20 characters.
    void controlTextDidChange();
    // The check's outcome: 0 empties the field and disables confirm; anything else shows the error.
    void onCheckHostPwdResult(qint64 code);
    void pwdError();
    void disMissErrorTip();
    void startTimer();
    void errorTimerDisMiss();
    // The window closes: observations end, the field empties, the error goes.
    void windowWillClose();
    // The window is about to show: the check's outcome is observed again.
    void viewWillAppear();

    QPointer<QLineEdit> _hostPWDTextField;
    QPointer<MtgMeetingInfoButton> _sureBtn;
    QLabel* errorLabel() const { return m_pwdErrorLabel; }
    bool isErrorShown() const;
    MtgMeetingInfoButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void p_layout();

    QPointer<QLabel> m_pwdErrorLabel;
    MtgMeetingInfoButton* m_cancel = nullptr;
    QuilloTimer _errorTimer;
};

class BehostWindowController {
public:
    BehostWindowController();
    ~BehostWindowController();

    MtgDialogWindow* window() const { return m_window; }
    BehostViewController* behostViewController() const { return _behostViewController; }
    bool isWindowVisible() const;
    // Shown alone in full screen, else above the meeting window; then active and centred.
    void showWindow();
    void close();

private:
    QPointer<MtgDialogWindow> m_window;
    QPointer<BehostViewController> _behostViewController;
};
