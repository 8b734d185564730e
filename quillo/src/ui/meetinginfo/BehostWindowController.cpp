/*
 * The become-host dialog: a content widget with a masked password field, confirm, cancel and an
 * error label, and a window controller that wraps it in a fixed-size dialog window. Typing
 * re-enables confirm and hides the error. Confirm passes the password to quillokit::checkHostPwd.
 * The result comes back through NotificationCenter as onCheckHostPwdResult, which is observed
 * again at every show and dropped at every close. The window's close hook runs windowWillClose and
 * disables confirm, so each opening starts with an empty field.
 */
#include "BehostWindowController.h"
#include "QuilloViewExtensions.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DisplayNameRules.h"
#include "LocalizedString.h"
#include "MtgDialogWindow.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgLogClasses.h"
#include "MtgMeetingInfoButton.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloKitCalls.h"
#include "QuilloModules.h"

using namespace meetinginfo;

BehostViewController::BehostViewController() {
    setupUI();
}

BehostViewController::~BehostViewController() {
    // Drops every observation this widget registered, so the bus keeps no entry for a destroyed
    // widget.
    NotificationCenter::defaultCenter().unregister(this);
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void BehostViewController::setupUI() {
    setObjectName(QStringLiteral("BehostViewController"));
    _hostPWDTextField = new QLineEdit(this);
    _hostPWDTextField->setObjectName(QStringLiteral("hostPWDTextField"));
    _hostPWDTextField->setPlaceholderText(localizedString("toolbar_behost_pleaseInputPws"));
    _hostPWDTextField->setEchoMode(QLineEdit::Password);
    // textEdited fires only for user edits, not for setText. The truncating setText in
    // controlTextDidChange therefore does not call it again.
    QObject::connect(_hostPWDTextField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    _sureBtn = new MtgMeetingInfoButton(localizedString("confirm"), this);
    _sureBtn->setObjectName(QStringLiteral("sureBtn"));
    _sureBtn->addTrackArea();
    // Confirm stays disabled until the field holds text; controlTextDidChange keeps it matching
    // the field after that.
    _sureBtn->setEnabled(false);
    QObject::connect(_sureBtn, &QPushButton::clicked, this, [this] { sureToBehost(); });
    m_cancel = new MtgMeetingInfoButton(localizedString("cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->addTrackArea();
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    setMinimumSize(320, 130);
    p_layout();
}

void BehostViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void BehostViewController::p_layout() {
    // The error label goes one pixel past the field's inclusive bottom edge plus 5 more, and is at
    // least 90 wide. It is placed only once pwdError has created it.
    layoutOneFieldDialog(size(), _hostPWDTextField, _sureBtn, m_cancel);
    if (m_pwdErrorLabel) {
        const int labelWidth = std::max(90, m_pwdErrorLabel->sizeHint().width());
        m_pwdErrorLabel->setGeometry(_hostPWDTextField->x(), _hostPWDTextField->geometry().bottom() + 1 + 5,
                                     labelWidth, 20);
    }
}

void BehostViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewWillAppear();
}

void BehostViewController::viewWillAppear() {
    QPointer<BehostViewController> self(this);
    auto& bus = NotificationCenter::defaultCenter();
    // Removing the earlier observation first keeps one observation per widget, however many times
    // it is shown.
    bus.unregister(this, MtgUIEvent::onCheckHostPwdResult);
    bus.observe(this, MtgUIEvent::onCheckHostPwdResult, [self](const MtgNotification& n) {
        // The QPointer skips results that arrive after the widget is destroyed, and a notification
        // without an integer code is ignored.
        if (auto code = MtgUIEvent::intObject(n); self && code) self->onCheckHostPwdResult(*code);
    });
}

void BehostViewController::controlTextDidChange() {
    disMissErrorTip();
    const QString text = _hostPWDTextField->text();
    _sureBtn->setEnabled(!text.isEmpty());
    // The limit counts grapheme clusters, so a pasted 21-cluster text keeps its first 20, and a
    // flag counts as one.
    if (graphemeCount(text) > kPwdCountMaxLen) _hostPWDTextField->setText(firstGraphemes(text, kPwdCountMaxLen));
}

void BehostViewController::sureToBehost() {
    // While the live manager's status is 2, no check is sent: a tip shows and the dialog's window
    // closes.
    if (MtgLiveMgr::shared()._liveStatus == 2) {
        MtgUITipManager::shared().showTip(localizedString("more_toast_onlive_can_not_be_host"), TipImageType::lose,
                                          TipOrigin::top, 5);
        // window() is the top-level widget. When this widget is itself top-level, nothing is
        // closed.
        if (QWidget* w = window(); w && w != this) w->close();
        return;
    }
    const MtgEngineMgr& store = MtgEngineMgr::shared();
    // A self uid of 0 is treated as unknown, so two zeros do not count as already being host.
    if (store._selfUid != 0 && store._selfUid == store._hostUid) return;
    // A destroyed field reads as empty and stops here, like an empty one.
    const QString password = _hostPWDTextField ? _hostPWDTextField->text() : QString();
    if (password.isEmpty()) return;
    quillokit::checkHostPwd(MtgEngineMgr::shared().mtgControlKit(), password);
}

void BehostViewController::cancel() {
    if (QWidget* w = window(); w && w != this) w->close();
}

void BehostViewController::onCheckHostPwdResult(qint64 code) {
    // Success empties the field and disables confirm. This method does not close the window.
    if (code == 0) {
        _hostPWDTextField->clear();
        _sureBtn->setEnabled(false);
    } else {
        pwdError();
    }
}

void BehostViewController::pwdError() {
    // The label is built at the first failure and reused after that: plain text, red, 12
    // system-scaled pixels.
    if (!m_pwdErrorLabel) {
        m_pwdErrorLabel = new QLabel(localizedString("toolbar_behost_pwdError"), this);
        m_pwdErrorLabel->setObjectName(QStringLiteral("pwdErrorLable"));
        m_pwdErrorLabel->setTextFormat(Qt::PlainText);
        QFont f = m_pwdErrorLabel->font();
        f.setPixelSize(systemFontPixels(12));
        m_pwdErrorLabel->setFont(f);
        QPalette pal = m_pwdErrorLabel->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        m_pwdErrorLabel->setPalette(pal);
    }
    m_pwdErrorLabel->show();
    // The layout runs again so the newly shown label gets its place under the field.
    p_layout();
}

void BehostViewController::disMissErrorTip() {
    if (m_pwdErrorLabel) m_pwdErrorLabel->hide();
    // Stopping the timer keeps a pending dismissal from firing after the tip is already gone.
    _errorTimer.stop();
}

bool BehostViewController::isErrorShown() const {
    return m_pwdErrorLabel && !m_pwdErrorLabel->isHidden();
}

void BehostViewController::startTimer() {
    QPointer<BehostViewController> self(this);
    // Hides the error every 3000 until stopped. The QPointer makes a tick after destruction do
    // nothing.
    _errorTimer.startRepeating(3000, [self] {
        if (self) self->disMissErrorTip();
    });
}

void BehostViewController::errorTimerDisMiss() {
    _errorTimer.stop();
}

void BehostViewController::windowWillClose() {
    // Results that arrive while the window is closed are ignored; viewWillAppear observes again at
    // the next show.
    NotificationCenter::defaultCenter().unregister(this);
    if (_hostPWDTextField) _hostPWDTextField->clear();
    if (m_pwdErrorLabel) m_pwdErrorLabel->hide();
    _errorTimer.stop();
}

// ----- the window -----

BehostWindowController::BehostWindowController() {
    // The controller owns this window and deletes it in its destructor. The content widget becomes
    // the window's child through the layout and goes with it.
    m_window = new MtgDialogWindow(QStringLiteral("beHostWindow"));
    m_window->setWindowTitle(localizedString("toolbar_behost_title"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    _behostViewController = new BehostViewController;
    layout->addWidget(_behostViewController);
    m_window->setFixedSize(340, 140);
    // The close hook holds only a QPointer, so it does nothing once the content widget is gone.
    QPointer<BehostViewController> content = _behostViewController;
    m_window->onWillClose = [content] {
        if (!content) return;
        content->windowWillClose();
        if (content->_sureBtn) content->_sureBtn->setEnabled(false);
    };
}

BehostWindowController::~BehostWindowController() {
    // data() is null once the window is already destroyed, and deleting null does nothing.
    delete m_window.data();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

bool BehostWindowController::isWindowVisible() const {
    return m_window && m_window->isVisible();
}

void BehostWindowController::showWindow() {
    if (m_window) m_window->showAboveMeetingWindow();
}

void BehostWindowController::close() {
    if (m_window) m_window->closeAndDetach();
}
