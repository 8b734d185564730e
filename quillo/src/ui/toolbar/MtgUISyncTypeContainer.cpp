/*
 * Builds and lays out the meeting-style pop-over's three rows and routes the user's choices out
 * through closures. Each row builds its own labels, buttons, switch and list in its constructor,
 * from the offer passed in. Each row places its parts in relayout() using rectangles that
 * syncrules computes with a lower-left origin, which place() turns top-down. The container shows
 * either the sync and lock rows or the follow row, lays out whichever rows are visible, then
 * re-lays every row. It tracks whether the pointer entered and whether the follow list is open;
 * when the pointer leaves, it asks syncrules whether the pop-over should close and, if so, tells
 * trackAreaBlock with true.
 */
#include "ui/toolbar/MtgUISyncTypeContainer.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "PlainText.h"
#include "QuilloLanguage.h"
#include "QuilloModules.h"
#include "toolbar/SyncTypeRules.h"
#include "toolbar/ToolbarGeometry.h"

namespace {

void logDeinit() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/toolbar/MtgUISyncTypeContainer,deinit"));
}

// Plain text format keeps a localised string from being read as rich text.
QLabel* makeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* makeSplitLine(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Qt::lightGray);
    line->setPalette(pal);
    return line;
}

// A null pointer, such as a QPointer to a deleted child gives, is skipped; the rectangle is
// flipped against the parent's height and rounded to whole pixels.
void place(QWidget* w, const QRectF& bottomUp, double parentHeight) {
    if (w) w->setGeometry(toolbargeo::toTopDown(bottomUp, parentHeight).toRect());
}

}  // namespace

// ----- the follow-type list -----

void MtgUIFollowTypeCombo::showPopup() {
    // Opening is reported before the list shows and closing after it hides, so the flag stays true
    // for the whole time the list is open.
    if (popUpChanged) popUpChanged(true);
    QComboBox::showPopup();
}

void MtgUIFollowTypeCombo::hidePopup() {
    QComboBox::hidePopup();
    if (popUpChanged) popUpChanged(false);
}

// ----- sync-type row -----

MtgUISyncTypeView::MtgUISyncTypeView(std::optional<MtgUISyncModeShowControl> showControl, QWidget* parent)
    : QWidget(parent) {
    titleLabel =
        makeLabel(localizedString(QStringLiteral("toolbar_meetingStyle_title"), industryTypeWording()), this);
    // The offer decides which buttons exist and whether the last one keeps to the right edge.
    const auto row = syncrules::syncTypeRow(showControl);
    m_lastPinnedRight = row.lastPinnedRight;
    for (const auto& spec : row.buttons) {
        // All the buttons are children of this row, so Qt's auto-exclusive radio behaviour makes
        // them a single group.
        auto* button = new QRadioButton(localizedString(spec.titleKey), this);
        button->setProperty("tag", spec.tag);
        if (!spec.toolTipKey.isEmpty()) button->setToolTip(localizedString(spec.toolTipKey));
        connect(button, &QRadioButton::clicked, this, [this, button] { p_followMeetingWithBtn(button); });
        // Tags 100, 200 and 300 bind the buttons to their fields; a tag the row does not offer
        // leaves its field null, and the loops below skip it.
        if (spec.tag == 100) _sortSyncBtn = button;
        if (spec.tag == 200) _layouSyncBtn = button;
        if (spec.tag == 300) _freedomBtn = button;
    }
}

MtgUISyncTypeView::~MtgUISyncTypeView() {
    logDeinit();
}

void MtgUISyncTypeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUISyncTypeView::relayout() {
    const double h = height();
    // The title sits 15 in, is 90 wide and 20 high, and is centred vertically; in a 40-high row
    // its bottom edge is at 10.
    place(titleLabel, QRectF(15, (h - 20) / 2, 90, 20), h);
    double x = 15 + 90;
    QList<QRadioButton*> order;
    for (QRadioButton* b : {_sortSyncBtn.data(), _layouSyncBtn.data(), _freedomBtn.data()})
        if (b) order.append(b);
    for (int i = 0; i < order.size(); ++i) {
        QRadioButton* b = order[i];
        const QSize s = b->sizeHint();
        double left = x + 15;
        // The last button keeps to the right edge, never over the button before it.
        if (m_lastPinnedRight && i == order.size() - 1) left = std::max(left, width() - 15.0 - s.width());
        // For example, in a 500-wide row where the previous button ends at 300 and the last button
        // is 80 wide, left = max(315, 405) = 405; in a 350-wide row, left stays at 315.
        place(b, QRectF(left, (h - s.height()) / 2, s.width(), s.height()), h);
        x = left + s.width();
    }
}

int MtgUISyncTypeView::requiredWidth() const {
    // Uses the same spacing as relayout, without pinning: with buttons 60 and 70 wide, the width
    // is 105 + 75 + 85 + 15 = 280.
    int w = 15 + 90;
    for (QRadioButton* b : {_sortSyncBtn.data(), _layouSyncBtn.data(), _freedomBtn.data()})
        if (b) w += 15 + b->sizeHint().width();
    return w + 15;
}

void MtgUISyncTypeView::selectSyncType(MtgMeetingSyncTypeValue type) {
    const auto tag = syncrules::tagForSyncType(type);
    // A type with no tag leaves every button as it was.
    if (!tag) return;
    for (QRadioButton* b : {_sortSyncBtn.data(), _layouSyncBtn.data(), _freedomBtn.data()}) {
        if (!b) continue;
        // Auto-exclusive is off while the states are set, so each button takes its own state,
        // including all unchecked when no offered button has the tag. It goes back on so user
        // clicks stay exclusive.
        b->setAutoExclusive(false);
        b->setChecked(b->property("tag").toInt() == *tag);
        b->setAutoExclusive(true);
    }
}

void MtgUISyncTypeView::p_followMeetingWithBtn(QAbstractButton* button) {
    if (!button) return;
    // A tag with no sync type sends nothing.
    const auto type = syncrules::syncTypeForTag(button->property("tag").toInt());
    if (type && _meetingSyncTypeClosure) _meetingSyncTypeClosure(*type);
}

// ----- follow-presenter row -----

MtgUIFollowPreseterView::MtgUIFollowPreseterView(std::optional<MtgUISyncModeShowControl> showControl,
                                                 QWidget* parent)
    : QWidget(parent) {
    _splitLine = makeSplitLine(this);
    _tipsFollowPresenter =
        makeLabel(localizedString(QStringLiteral("toolbar_meetingStyle_freedom_follow_host_tips")), this);
    // The tips text is drawn in light grey.
    QPalette grey = _tipsFollowPresenter->palette();
    grey.setColor(QPalette::WindowText, Qt::lightGray);
    _tipsFollowPresenter->setPalette(grey);
    for (const QString& key : syncrules::followTypeKeys(showControl))
        _followTypeArray.append(localizedString(key));
    _meetingCombox = new MtgUIFollowTypeCombo(this);
    _meetingCombox->setEditable(false);
    _meetingCombox->addItems(_followTypeArray);
    // The open flag is read by the container's exit test in pointerExitedAt.
    _meetingCombox->popUpChanged = [this](bool open) { _popUpOrDismiss = open; };
    // activated fires only on a user choice, not on setCurrentIndex, so pushing state in sends
    // nothing.
    connect(_meetingCombox, &QComboBox::activated, this, [this] { comboBoxSelectionDidChange(); });
    _followSpeaker = makeLabel(localizedString(QStringLiteral("toolbar_meetingStyle_followSpaker")), this);
    _followPresenterSwitchBtn = new MtgUISWitch(this);
    _followPresenterSwitchBtn->setAction([this](MtgUISWitch* s) { p_followPresenter(s); });
    // setChecked never calls the action, so this starting state sends nothing; the list stays
    // hidden until the switch turns on.
    _followPresenterSwitchBtn->setChecked(false);
    _meetingCombox->setCurrentIndex(0);
    _meetingCombox->hide();
}

MtgUIFollowPreseterView::~MtgUIFollowPreseterView() {
    logDeinit();
}

QString MtgUIFollowPreseterView::comboBoxObjectValueForItemAtIndex(int index) const {
    // No selection (-1) reads as the first entry; any other index outside the list gives an empty
    // string.
    if (index == -1) index = 0;
    return index >= 0 && index < _followTypeArray.size() ? _followTypeArray[index] : QString();
}

void MtgUIFollowPreseterView::comboBoxSelectionDidChange() {
    const QString text = comboBoxObjectValueForItemAtIndex(_meetingCombox->currentIndex());
    quillo::setPlainToolTip(_meetingCombox, text);
    // The type comes from matching the shown text against the localised sort-follow and
    // layout-follow titles, so the match depends on the list entries being those same strings.
    const auto type =
        syncrules::followTypeForText(text, localizedString(QStringLiteral("toolbar_meetingStyle_sortFollow")),
                                     localizedString(QStringLiteral("toolbar_meetingStyle_layoutFollow")));
    if (type && _meetingSyncTypeClosure) _meetingSyncTypeClosure(*type);
}

void MtgUIFollowPreseterView::p_followPresenter(MtgUISWitch* sender) {
    // The list shows only while the switch is on; a null sender hides it.
    _meetingCombox->setVisible(sender && sender->checked());
    if (_followPresenterClosure) _followPresenterClosure(sender);
}

void MtgUIFollowPreseterView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUIFollowPreseterView::relayout() {
    const double w = width(), h = height();
    // The layout depends on the language and on whether the tips line is hidden; the split line
    // and the tips are placed only when the layout gives them a rectangle.
    const auto l = syncrules::followRowLayout(w, h, QuilloLanguage::isSimplifiedChinese(),
                                              _tipsFollowPresenter->isHidden());
    if (l.splitLine) place(_splitLine, *l.splitLine, h);
    if (l.tips) place(_tipsFollowPresenter, *l.tips, h);
    place(_followSpeaker, l.followLabel, h);
    place(_followPresenterSwitchBtn, l.followSwitch, h);
    place(_meetingCombox, l.combo, h);
}

// ----- lock row -----

MtgUILockMeetingView::MtgUILockMeetingView(QWidget* parent) : QWidget(parent) {
    _splitLine = makeSplitLine(this);
    _locMtgTextField = makeLabel(localizedString(QStringLiteral("toolbar_meetingStyle_lockMtg")), this);
    _lockMtgSwitchBtn = new MtgUISWitch(this);
    _lockMtgSwitchBtn->setAction([this](MtgUISWitch* s) { p_lockMtg(s); });
    _lockMtgSwitchBtn->setChecked(false);
}

MtgUILockMeetingView::~MtgUILockMeetingView() {
    logDeinit();
}

void MtgUILockMeetingView::p_lockMtg(MtgUISWitch* sender) {
    if (_lockMtgClosure) _lockMtgClosure(sender);
}

void MtgUILockMeetingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUILockMeetingView::relayout() {
    // The lock row's rectangles depend only on the row's own size.
    const auto l = syncrules::lockRowLayout(width(), height());
    place(_splitLine, l.splitLine, height());
    place(_locMtgTextField, l.label, height());
    place(_lockMtgSwitchBtn, l.lockSwitch, height());
}

// ----- container -----

MtgUISyncTypeContainer::MtgUISyncTypeContainer(std::optional<MtgUISyncModeShowControl> showControl,
                                               QWidget* parent)
    : QWidget(parent) {
    // WA_Hover makes Qt send the enter and leave events that the exit test relies on.
    setAttribute(Qt::WA_Hover, true);
    _syncTypeView = new MtgUISyncTypeView(showControl, this);
    _followPresenterView = new MtgUIFollowPreseterView(showControl, this);
    _lockMtgView = new MtgUILockMeetingView(this);
}

std::optional<MtgUISyncModeShowControl> MtgUISyncTypeContainer::currentShowControl() {
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    // With no meeting token there is no offer.
    if (!token) return std::nullopt;
    return token->syncModeShowControl();
}

MtgUISyncTypeContainer::~MtgUISyncTypeContainer() {
    logDeinit();
}

void MtgUISyncTypeContainer::showMeetingControlView() {
    _followPresenterView->hide();
    _syncTypeView->show();
    _lockMtgView->show();
    // The follow row's tips and split line are set even while the row is hidden, so its next
    // layout uses them.
    _followPresenterView->_tipsFollowPresenter->show();
    _followPresenterView->_splitLine->hide();
    relayout();
}

void MtgUISyncTypeContainer::showFollowPresenterView() {
    _followPresenterView->show();
    _syncTypeView->hide();
    _lockMtgView->hide();
    _followPresenterView->_tipsFollowPresenter->show();
    _followPresenterView->_splitLine->hide();
    relayout();
}

void MtgUISyncTypeContainer::setFollowPresenter(bool on, int followTypeIndex) {
    auto* f = _followPresenterView.data();
    f->_followPresenterSwitchBtn->setChecked(on);
    // setChecked on the switch calls no action, so the list's visibility is set here to match.
    f->_meetingCombox->setVisible(on);
    // setCurrentIndex does not emit activated, so no closure hears this change.
    if (followTypeIndex >= 0 && followTypeIndex < f->_followTypeArray.size())
        f->_meetingCombox->setCurrentIndex(followTypeIndex);
}

void MtgUISyncTypeContainer::removeFromSuperview() {
    // The flags are cleared before removal, so a later exit test starts from closed and not
    // entered.
    if (_followPresenterView) _followPresenterView->_popUpOrDismiss = false;
    _isMouseEnted = false;
    ::removeFromSuperview(this);
}

void MtgUISyncTypeContainer::relayout() {
    syncrules::RowVisibility v;
    v.syncShown = !_syncTypeView->isHidden();
    v.followShown = !_followPresenterView->isHidden();
    v.lockShown = !_lockMtgView->isHidden();
    const double w = width(), h = height();
    const auto l = syncrules::containerLayout(w, h, v);
    if (l.sync) place(_syncTypeView, *l.sync, h);
    if (l.follow) place(_followPresenterView, *l.follow, h);
    if (l.lock) place(_lockMtgView, *l.lock, h);
    // The rows are re-laid explicitly, because showing or hiding their own children does not
    // resize them, and a new geometry that keeps a row's size fires no resizeEvent.
    _syncTypeView->relayout();
    _followPresenterView->relayout();
    _lockMtgView->relayout();
}

void MtgUISyncTypeContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUISyncTypeContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    // The window colour fills a rounded rectangle of radius 5 over the whole container.
    p.drawRoundedRect(QRectF(rect()), 5, 5);
}

void MtgUISyncTypeContainer::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    _isMouseEnted = true;
}

void MtgUISyncTypeContainer::pointerExitedAt(const QPointF& localPos) {
    // The pointer and the rows' frames both in the container's own coordinates.
    std::vector<QRectF> frames;
    // Only rows that are shown take part in the exit test.
    for (QWidget* row :
         {static_cast<QWidget*>(_syncTypeView.data()), static_cast<QWidget*>(_followPresenterView.data()),
          static_cast<QWidget*>(_lockMtgView.data())})
        if (row && !row->isHidden()) frames.push_back(QRectF(row->geometry()));
    const bool open = _followPresenterView && _followPresenterView->_popUpOrDismiss;
    // A true result is passed on only when a callback is set.
    if (syncrules::exitClosesPopover(open, localPos, frames) && trackAreaBlock) trackAreaBlock(true);
}

void MtgUISyncTypeContainer::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The cursor's global position is mapped into the container's coordinates, as pointerExitedAt
    // expects.
    pointerExitedAt(QPointF(mapFromGlobal(QCursor::pos())));
}
