/*
 * The rename content builds its field, confirm and cancel buttons once in the constructor and lays
 * them out again on each resize. setUser fills the field, and user edits are cut to the name
 * limit. Confirming either shows a warning label, made on first use, or sends the trimmed name
 * through the control kit and closes the enclosing window. The window controller owns a dialog
 * window with a margin-free vertical layout and places the content it is given into it, deleting
 * any content set before.
 */
#include "ModifyDNWindowController.h"
#include "QuilloViewExtensions.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DisplayNameRules.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgDialogWindow.h"
#include "MtgMeetingInfoButton.h"
#include "QuilloKitCalls.h"

using namespace meetinginfo;

ModifyDNViewController::ModifyDNViewController() {
    p_setupUI();
}

ModifyDNViewController::~ModifyDNViewController() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void ModifyDNViewController::p_setupUI() {
    setObjectName(QStringLiteral("ModifyDNViewController"));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("displayNameTextField"));
    // m_user is still empty while the constructor runs, so the field starts blank until setUser
    // fills it.
    m_field->setText(m_user ? m_user->displayName : QString());
    // textEdited fires only for user edits, not for setText, so the cut made in
    // controlTextDidChange does not trigger itself again.
    QObject::connect(m_field, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    // Return in the field confirms, as the confirm button does.
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { sureToModifyDisplayName(); });
    m_confirm = new MtgMeetingInfoButton(localizedString("confirm"), this);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_confirm->addTrackArea();
    QObject::connect(m_confirm, &QPushButton::clicked, this, [this] { sureToModifyDisplayName(); });
    m_cancel = new MtgMeetingInfoButton(localizedString("cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->addTrackArea();
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    setMinimumSize(320, 130);
    p_layout();
}

void ModifyDNViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void ModifyDNViewController::p_layout() {
    layoutOneFieldDialog(size(), m_field, m_confirm, m_cancel);
    // The label sits 5 px under the field: bottom() is the field's last row, so +1 is the first
    // row below it. For a 130 high view the field is at 53, its bottom is 75 and the label is at
    // 81.
    if (m_errorLabel) m_errorLabel->setGeometry(m_field->x(), m_field->geometry().bottom() + 1 + 5, 180, 20);
}

void ModifyDNViewController::setUser(const MtgUIUserPtr& user) {
    m_user = user;
    if (m_field) m_field->setText(user ? user->displayName : QString());
}

void ModifyDNViewController::controlTextDidChange() {
    const QString text = m_field->text();
    // When the count exceeds kDisplayNameMaxLength the field keeps only that many from the start;
    // a text at or under the limit is left untouched.
    if (graphemeCount(text) > kDisplayNameMaxLength) m_field->setText(firstGraphemes(text, kDisplayNameMaxLength));
}

void ModifyDNViewController::sureToModifyDisplayName() {
    const QString name = trimSpacesAndTabs(m_field ? m_field->text() : QString());
    // A refused name keeps the dialog open with the warning shown, and nothing is sent.
    if (!isAcceptableDisplayName(name)) {
        p_showWarning();
        return;
    }
    MtgEngineMgr& store = MtgEngineMgr::shared();
    // Checked here only to spare a request: the participants refuse a rename by anybody else themselves.
    if (!store.isSelfHostOrAssist() || !m_user) return;
    quillokit::modifyDisplayName(store.mtgControlKit(), m_user->uid, name);
    // window() is the top-level widget; when the content has no window of its own, the check keeps
    // it from closing itself.
    if (QWidget* w = window(); w && w != this) w->close();
}

void ModifyDNViewController::cancel() {
    if (QWidget* w = window(); w && w != this) w->close();
}

void ModifyDNViewController::p_showWarning() {
    // The label is made on the first refusal only and kept; later refusals just show it again.
    if (!m_errorLabel) {
        m_errorLabel = new QLabel(localizedString("modifydn_warning"), this);
        m_errorLabel->setObjectName(QStringLiteral("errorLable"));
        m_errorLabel->setTextFormat(Qt::PlainText);
        QFont f = m_errorLabel->font();
        f.setPixelSize(systemFontPixels(12));
        m_errorLabel->setFont(f);
        QPalette pal = m_errorLabel->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        m_errorLabel->setPalette(pal);
    }
    m_errorLabel->show();
    // Laying out again places the newly shown label under the field.
    p_layout();
}

void ModifyDNViewController::disMissErrorTip() {
    if (m_errorLabel) m_errorLabel->hide();
}

bool ModifyDNViewController::isWarningShown() const {
    return m_errorLabel && !m_errorLabel->isHidden();
}

// ----- the window -----

ModifyDNWindowController::ModifyDNWindowController() {
    m_window = new MtgDialogWindow(QStringLiteral("modifyDNWindow"));
    m_window->setLayout(new QVBoxLayout);
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_window->setWindowTitle(localizedString("modifydn_title"));
    m_window->setFixedSize(340, 140);
}

ModifyDNWindowController::~ModifyDNWindowController() {
    delete m_window.data();
}

QWidget* ModifyDNWindowController::window() const {
    return m_window;
}

void ModifyDNWindowController::setContentViewController(ModifyDNViewController* content) {
    // Any earlier content is deleted before the new one goes into the window's layout, which
    // reparents it into the window.
    if (m_content) delete m_content.data();
    m_content = content;
    if (content && m_window) m_window->layout()->addWidget(content);
}

void ModifyDNWindowController::showWindow() {
    if (m_window) m_window->show();
}

void ModifyDNWindowController::close() {
    if (m_window) m_window->closeAndDetach();
}
