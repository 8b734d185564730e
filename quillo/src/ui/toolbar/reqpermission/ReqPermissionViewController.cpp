/*
 * A prompt widget with a background, one plain-text message line and confirm and cancel buttons,
 * all placed by p_layout from the current size on every resize. Both buttons go through p_answer,
 * which runs the matching closure at most once per prompt and then closes the top-level window
 * that holds the prompt. The message from setMessageStringValue is stored and also shown in the
 * label once the label exists.
 */
#include "ui/toolbar/reqpermission/ReqPermissionViewController.h"
#include "QuilloViewExtensions.h"

#include <QLabel>
#include <QResizeEvent>

#include "LocalizedString.h"
#include "MtgLogClasses.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"

ReqPermissionViewController::ReqPermissionViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ReqPermissionViewController"));
    // The resize comes before setupUI, so the first p_layout places the parts for 600x140.
    resize(kWidth, kHeight);
    setupUI();
}

ReqPermissionViewController::~ReqPermissionViewController() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/toolbar/reqpermission/ReqPermissionViewController,deinit"));
}

void ReqPermissionViewController::setupUI() {
    // Background below everything else.
    m_background = new QWidget(this);
    m_background->setObjectName(QStringLiteral("reqPermissionBackground"));
    // Created first, so the widgets made after it stack above it.
    m_background->setAutoFillBackground(true);
    m_background->setBackgroundRole(QPalette::Window);

    _messageTextField = new QLabel(this);
    _messageTextField->setObjectName(QStringLiteral("reqPermissionMessage"));
    _messageTextField->setTextFormat(Qt::PlainText);
    QFont font = _messageTextField->font();
    font.setPixelSize(systemFontPixels(15));
    _messageTextField->setFont(font);
    // A null message becomes empty text.
    _messageTextField->setText(_messageStringValue.isNull() ? QString("") : _messageStringValue);

    m_sureButton = new MtgMeetingInfoButton(localizedString(QStringLiteral("confirm")), this);
    m_sureButton->setObjectName(QStringLiteral("reqPermissionConfirm"));
    // Connected with this as context, so the connection ends when the prompt is deleted.
    connect(m_sureButton, &QPushButton::clicked, this, [this] { p_btnSure(); });
    m_cancelButton = new MtgMeetingInfoButton(localizedString(QStringLiteral("cancel")), this);
    m_cancelButton->setObjectName(QStringLiteral("reqPermissionCancel"));
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    p_layout();
    m_sureButton->addTrackArea();
    m_cancelButton->addTrackArea();
}

void ReqPermissionViewController::setMessageStringValue(const QString& message) {
    _messageStringValue = message;
    if (_messageTextField) _messageTextField->setText(message);
}

void ReqPermissionViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void ReqPermissionViewController::p_layout() {
    const int w = width();
    const int h = height();
    if (m_background) m_background->setGeometry(0, 0, w, h);
    if (_messageTextField) {
        const int fieldW = int(w * 0.8);
        // The message band is 80% of the width and 23 high, centred horizontally, with its top at
        // h/2 - 15 - 11 (integer 23/2). For 600x140 that is 480 wide at x = 60, y = 44.
        _messageTextField->setGeometry(w / 2 - fieldW / 2, h / 2 - 15 - 23 / 2, fieldW, 23);
    }
    for (auto [button, dx] : {std::pair{m_sureButton.data(), -45}, std::pair{m_cancelButton.data(), 45}}) {
        // A deleted button reads as null through its QPointer and is skipped.
        if (!button) continue;
        const int bh = button->sizeHint().height();
        // Each button is 80 wide, centred 45 left or right of the middle, with its bottom 15 above
        // the prompt's bottom; the height comes from sizeHint. For w = 600, confirm sits at x =
        // 215 and cancel at x = 305.
        button->setGeometry(w / 2 + dx - 40, h - 15 - bh, 80, bh);
    }
}

void ReqPermissionViewController::p_btnSure() {
    p_answer(sureAction);
}

void ReqPermissionViewController::cancel() {
    p_answer(cancelAction);
}

void ReqPermissionViewController::p_answer(const std::function<void()>& action) {
    // One answer per prompt: a second press while the window goes away sends nothing more.
    if (m_answered) return;
    m_answered = true;
    // Notices whether the closure deleted the prompt, so nothing after it touches a destroyed
    // object.
    QPointer<ReqPermissionViewController> self(this);
    if (action) {
        auto run = action;  // the closure may replace the prompt's closures
        run();
    }
    if (!self) return;
    // Closed only when the prompt is inside a window of its own.
    if (parentWidget()) window()->close();
}
