/*
 * Builds the site card from the recent sites stored under "siteList" and the address stored under
 * "siteKey", then keeps it laid out as the panel or its drop-down changes size. Clicking or typing
 * in the address field fills the drop-down (the whole list first, then the matches from
 * appshell::searchSites); showRows caps the rows to the room below the card and p_layout grows the
 * card and moves its buttons under the list. Confirm normalises the typed address, puts it in
 * SiteManager::shared()._mySite and asks HttpManager to validate it behind a spinner. A reply with
 * code 200 stores the site, records it as recent and tells the delegate; any other reply or a
 * failure shows the error panel, whose links retry or dismiss it.
 */
#include "SetSite.h"
#include "QuilloViewExtensions.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "AppSettings.h"
#include "AppShellRules.h"
#include "HttpManager.h"
#include "LogRedact.h"
#include "SiteManager.h"
#include "ui/LoadingCircleView.h"

using Json = nlohmann::json;

namespace {
// The card is 343 by 166; the buttons sit 20 from its right and bottom edges, and each drop-down
// row is kRow high.
constexpr int kCardW = 343;
constexpr int kCardH = 166;
constexpr int kRow = 36;
constexpr int kListTop = 96;  // under the address field
constexpr int kMargin = 8;    // kept free above and below a card grown for its list
}  // namespace

SetSite::SetSite(QWidget* parent) : QWidget(parent) {
    setObjectName("siteView");
    setAutoFillBackground(true);
    loadSiteList();
}

SetSite::~SetSite() {
    if (activeIndicator) activeIndicator->deleteLater();
}

// A list with any element that is not a string is dropped whole, leaving no recent sites. The
// views are built here, so this runs once, from the constructor.
void SetSite::loadSiteList() {
    m_listArray.clear();
    const auto list = AppSettings::defaults().object("siteList");
    if (list && list->is_array()) {
        QStringList texts;
        bool allText = true;
        for (const auto& v : *list) {
            if (!v.is_string()) {
                allText = false;
                break;
            }
            texts << QString::fromStdString(v.get<std::string>());
        }
        if (allText) m_listArray = texts;
    }
    // The count at load time; it sets the height asked for when the field is clicked, and showRows
    // caps that height anyway.
    _listCont = static_cast<int>(m_listArray.size());
    setupViews();
}

void SetSite::setupViews() {
    mainView = new SiteMainView(this);
    mainView->setObjectName("siteCard");
    mainView->setFixedSize(kCardW, kCardH);

    m_title = new SetBaseTextField(mainView);
    m_title->setText(windowTitleOfMenuItem(appString("siteSet")));
    QFont f = m_title->font();
    f.setPixelSize(systemFontPixels(16));
    m_title->setFont(f);
    m_title->setTextColor(palette().color(QPalette::WindowText));
    m_title->setGeometry(20, 22, kCardW - 40, static_cast<int>(kCardH * 0.25));

    _siteTextField = new SetInputTextField(mainView);
    _siteTextField->setObjectName("siteInput");
    const QString stored = AppSettings::text("siteKey");
    _siteTextField->setText(stored.isNull() ? QString() : stored);
    // The title is 166 * 0.25 = 41 high from y 22, so the field starts at 63 and is 33 high,
    // ending at 96, which is kListTop.
    _siteTextField->setGeometry(20, 22 + static_cast<int>(kCardH * 0.25), kCardW - 40,
                                static_cast<int>(kCardH * 0.2));
    // The field's mouse-down callback is a plain function, so it checks that the panel still
    // exists.
    QPointer<SetSite> self(this);
    _siteTextField->textFieldMouseDown = [self] {
        if (self) self->showRows(self->m_listArray, self->_listCont * kRow);
    };
    connect(_siteTextField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The first edit of an editing session shows the whole list before it is narrowed; an
        // emptied field closes the list.
        if (!m_editingStarted) {
            m_editingStarted = true;
            showRows(m_listArray, _listCont * kRow);
        }
        if (text.isEmpty()) {
            closeDropDown();
            return;
        }
        QStringList rows;
        for (const auto& s : appshell::searchSites(
                 [&] {
                     std::vector<std::string> v;
                     for (const auto& t : m_listArray) v.push_back(t.toStdString());
                     return v;
                 }(),
                 text.toStdString()))
            rows << QString::fromStdString(s);
        showRows(rows, static_cast<int>(rows.size()) * kRow);
    });
    // Ends the session, so the next edit shows the whole list first again.
    connect(_siteTextField, &QLineEdit::editingFinished, this, [this] { m_editingStarted = false; });

    _configBtn = new ExtenButton(appString("confirm"), mainView);
    _configBtn->setObjectName("siteConfirm");
    // Confirm is 55 by 25 at x 268, y 121; cancel sits 15 to its left, at x 198.
    _configBtn->setGeometry(kCardW - 20 - 55, kCardH - 20 - 25, 55, 25);
    _configBtn->setDefault(true);
    _configBtn->setupTrackingArea();
    connect(_configBtn, &QPushButton::clicked, this, &SetSite::p_sureToSet);
    connect(_siteTextField, &QLineEdit::returnPressed, this, &SetSite::p_sureToSet);

    _cancleBtn = new ExtenButton(appString("cancel"), mainView);
    _cancleBtn->setObjectName("siteCancel");
    _cancleBtn->setGeometry(kCardW - 20 - 55 - 15 - 55, kCardH - 20 - 25, 55, 25);
    _cancleBtn->setupTrackingArea();
    connect(_cancleBtn, &QPushButton::clicked, this, &SetSite::p_cancle);

    // The drop-down lies inside the card under the address; the card grows to hold it and the buttons move
    // below it, so an open list never covers them.
    _listBackGroudView = new SiteMainView(mainView);
    _listBackGroudView->setObjectName("siteDropDown");
    auto* rows = new QVBoxLayout(_listBackGroudView);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // A plain widget draws a style sheet's border only with a styled background.
    _listBackGroudView->setAttribute(Qt::WA_StyledBackground);
    _listBackGroudView->setStyleSheet(
        "#siteDropDown { background: palette(base); border: 1px solid rgba(0,0,0,0.26); border-radius: 3px; }");
    _listBackGroudView->hide();

    // Owned by the panel until the error panel takes it, so a panel that never showed an error frees it too.
    errorTextField = new SiteTextField(this);
    errorTextField->hide();
    errorTextField->setObjectName("siteErrorText");
    errorTextField->setPieces(appString("checkNetworkConnection"), appString("Retry"), appString("or"),
                              appString("checkSiteSettings"));
    p_layout();
}

int SetSite::listRoom() const {
    // Room under the card with kMargin above and below, but never less than one row: in a panel
    // 500 high that is 500 - 166 - 16 = 318, so 8 rows.
    return std::max(kRow, height() - kCardH - 2 * kMargin);
}

void SetSite::p_layout() {
    const bool listOpen = _listBackGroudView && !_listBackGroudView->isHidden();
    const int listHeight = listOpen ? _listBackGroudView->height() : 0;
    const int cardH = kCardH + listHeight;
    // The card stays where it was when the list opens; it moves up only as far as the list needs.
    const int top = std::max(0, std::min((height() - kCardH) / 2, height() - kMargin - cardH));
    const QPoint cardPos((width() - kCardW) / 2, top);
    mainView->setFixedSize(kCardW, cardH);
    mainView->move(cardPos);
    if (_listBackGroudView) _listBackGroudView->move(20, kListTop);
    _configBtn->move(kCardW - 20 - 55, cardH - 20 - 25);
    _cancleBtn->move(kCardW - 20 - 55 - 15 - 55, cardH - 20 - 25);
    // The error panel covers only the card's unexpanded size, not an open list.
    if (errorMainView) errorMainView->setGeometry(QRect(cardPos, QSize(kCardW, kCardH)));
    if (activeIndicator) activeIndicator->setGeometry(width() / 2, height() / 2, 30, 30);
}

void SetSite::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void SetSite::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor("#2F80ED"));
    g.setColorAt(1, QColor("#56CCF2"));
    p.fillRect(rect(), g);
}

void SetSite::showRows(const QStringList& rows, int height) {
    auto* layout = static_cast<QVBoxLayout*>(_listBackGroudView->layout());
    // The old rows are deleted with their layout items before the new rows are made.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // As many rows as the panel has room for under the card (typing narrows the list).
    const int shown = std::min(static_cast<int>(rows.size()), listRoom() / kRow);
    // A height of zero, from no rows or no room, closes the list instead of showing an empty box.
    height = std::min(height, shown * kRow);
    if (height <= 0) {
        closeDropDown();
        return;
    }
    for (const QString& text : rows.mid(0, shown)) {
        auto* row = new SetTableRowView(text, _listBackGroudView);
        connect(row, &SetTableRowView::clicked, this, [this](const QString& t) {
            // setText does not emit textEdited, so picking a row does not refilter the list.
            _siteTextField->setText(t);
            // The closing is queued, so it runs after the row's clicked signal has returned.
            QMetaObject::invokeMethod(
                this, [this] { closeDropDown(); }, Qt::QueuedConnection);
        });
        layout->addWidget(row);
    }
    _listBackGroudView->setFixedSize(kCardW - 40, height);
    _listBackGroudView->setVisible(true);
    _listBackGroudView->raise();
    p_layout();
}

void SetSite::closeDropDown() {
    // An already closed list needs no relayout.
    if (_listBackGroudView->isHidden()) return;
    _listBackGroudView->hide();
    p_layout();
}

QStringList SetSite::dropDownRows() const {
    QStringList out;
    // isVisible is also false while the panel itself is hidden, so no rows are reported then.
    if (!_listBackGroudView->isVisible()) return out;
    for (auto* row : _listBackGroudView->findChildren<SetTableRowView*>(Qt::FindDirectChildrenOnly))
        out << row->textLable->text();
    return out;
}

int SetSite::dropDownHeight() const {
    return _listBackGroudView->isVisible() ? _listBackGroudView->height() : 0;
}

void SetSite::mousePressEvent(QMouseEvent* event) {
    // A click on the panel outside the card's controls closes the list and goes no further up.
    closeDropDown();
    event->accept();
}

bool SetSite::validating() const {
    return activeIndicator && activeIndicator->isVisible();
}

void SetSite::p_sureToSet() {
    // Taking focus away from the field ends its editing session.
    setFocus();
    const auto site = appshell::normaliseTypedSite(_siteTextField->text().toStdString());
    // An address that cannot be normalised only marks the field; nothing is stored or checked.
    if (!site) {
        _siteTextField->showErrorBorder();
        return;
    }
    // The site is held here before it is checked; "siteKey" changes only in saveSite after a
    // successful check.
    SiteManager::shared()._mySite = QString::fromStdString(*site);
    validateSite();
}

void SetSite::p_cancle() {
    closeDropDown();
    hide();
    if (switchSiteDelegate) switchSiteDelegate->switchSiteDidCancel();
}

void SetSite::validateSite() {
    // The spinner is made on the first check and reused after.
    if (!activeIndicator) {
        activeIndicator = new LoadingCircleView(this);
        activeIndicator->setObjectName("siteSpinner");
    }
    p_layout();
    activeIndicator->show();
    activeIndicator->raise();
    activeIndicator->setStartAnimate(true);
    QPointer<SetSite> self(this);
    const auto stop = [self] {
        if (self && self->activeIndicator) {
            self->activeIndicator->setStartAnimate(false);
            self->activeIndicator->hide();
        }
    };
    HttpManager::shared().siteValidation(
        SiteManager::shared()._mySite,
        [self, stop](const Json& reply) {
            // A reply that comes after the panel is gone is ignored.
            if (!self) return;
            stop();
            const auto code = reply.find("code");
            // Only an integer "code" of 200 counts as success; a missing code, a string "200" or
            // any other number shows the error panel.
            if (code != reply.end() && code->is_number_integer() && code->get<std::int64_t>() == 200)
                self->saveSite();
            else
                self->showNetError();
        },
        [self, stop](const QString&) {
            // The failure's message is not shown; every failure looks the same to the user.
            if (!self) return;
            stop();
            self->showNetError();
        });
}

void SetSite::saveSite() {
    const QString site = SiteManager::shared()._mySite;
    AppSettings::defaults().setString("siteKey", site);
    std::vector<std::string> list;
    for (const auto& t : m_listArray) list.push_back(t.toStdString());
    // addRecentSite returns the new list, which replaces both the kept copy and the stored
    // "siteList".
    list = appshell::addRecentSite(std::move(list), site.toStdString());
    m_listArray.clear();
    Json out = Json::array();
    for (const auto& s : list) {
        m_listArray << QString::fromStdString(s);
        out.push_back(s);
    }
    AppSettings::defaults().setObject("siteList", out);
    // Settings are written out before the delegate hears of the finished switch.
    AppSettings::defaults().synchronize();
    finishSwitch();
}

void SetSite::finishSwitch() {
    closeDropDown();
    hide();
    if (switchSiteDelegate) switchSiteDelegate->switchSiteDidFinish();
}

void SetSite::showNetError() {
    // The error panel and its close button are made on the first error and shown again after.
    if (!errorMainView) {
        errorMainView = new SetErrorBackView(this);
        errorMainView->setObjectName("siteErrorPanel");
        exitBtn = new ExtenButton(errorMainView);
        exitBtn->setObjectName("siteErrorClose");
        exitBtn->setText(QString::fromUtf8("\u2715"));
        exitBtn->setFlat(true);
        exitBtn->setGeometry(kCardW - 10 - 15, 10, 15, 15);
        connect(exitBtn, &QPushButton::clicked, this, &SetSite::exitError);
    }
    // The text moves into the error panel, 273 by 65, 35 in from the left and 65 down.
    errorTextField->setParent(errorMainView);
    errorTextField->setGeometry(35, 65, kCardW - 70, 100 - 35);
    errorTextField->siteDelegate = this;
    errorTextField->show();
    p_layout();
    errorMainView->show();
    errorMainView->raise();
    // Keeps the spinner above the error panel, for a retry started from it.
    if (activeIndicator) activeIndicator->raise();
}

void SetSite::removeNetError() {
    if (errorMainView) errorMainView->hide();
}

void SetSite::siteTextFieldDidClick(const QString& link) {
    // "retryStr" checks the site already held in SiteManager again; "checkSiteStr" hides the error
    // panel to show the card; any other link does nothing.
    if (link == "retryStr")
        validateSite();
    else if (link == "checkSiteStr")
        removeNetError();
}
