// The request prompt: one line of message and the "confirm" and "cancel" buttons. A button runs its
// closure (when set) and then closes the window the prompt is in (a BaseModelWindowController's window),
// which ends the modal run. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
#include "ui/meetinginfo/MtgMeetingInfoButton.h"

class ReqPermissionViewController : public QWidget {
    Q_OBJECT
public:
    explicit ReqPermissionViewController(QWidget* parent = nullptr);
    ~ReqPermissionViewController() override;

    // Run when "confirm" (sureAction) or "cancel" (cancelAction) is pressed; either may stay unset.
    std::function<void()> sureAction;
    std::function<void()> cancelAction;

    // The message, already localised; shown at once when the view is built already. Unset: empty text.
    void setMessageStringValue(const QString& message);
    QString messageStringValue() const { return _messageStringValue; }

    // The buttons' actions: the closure (at most once per prompt), then the prompt's window closes.
    void p_btnSure();
    void cancel();

    // The prompt's parts (built with the prompt).
    QLabel* messageTextField() const { return _messageTextField; }
    MtgMeetingInfoButton* sureButton() const { return m_sureButton; }
    MtgMeetingInfoButton* cancelButton() const { return m_cancelButton; }

    // The prompt's own size, which its window takes on.
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 140;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void p_layout();
    void p_answer(const std::function<void()>& action);

    QPointer<QLabel> _messageTextField;
    QString _messageStringValue;
    QPointer<QWidget> m_background;
    QPointer<MtgMeetingInfoButton> m_sureButton;
    QPointer<MtgMeetingInfoButton> m_cancelButton;
    bool m_answered = false;
};
