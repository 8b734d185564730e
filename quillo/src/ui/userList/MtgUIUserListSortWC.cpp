/*
 * The sort window and its parts: two list views over two MtgSortEntryModel copies of the entries
 * held in m_lists, a search field that filters the pool, and buttons to clear, remove and apply.
 * Each user action changes m_lists first and then resets the models it affected; the sorted list's
 * rows get fresh MtgUIUserListSortCellView widgets after every reset. A drag starts in a model's
 * mimeData, which records on the window whether it came from the pool, and ends in acceptDrop,
 * which moves the uid carried in the MIME data. Joins, leaves and renames refresh the pool through
 * a 300 ms timer. Closing asks first unless close() is used.
 */
#include "ui/userList/MtgUIUserListSortWC.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QDropEvent>
#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QtEndian>

#include "AlertRunner.h"
#include "QuilloViewExtensions.h"
#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "PlainText.h"
#include "QuilloModules.h"
#include "ui/tools/MtgUITipManager.h"
#include "ui/userList/MtgUIUserListSortCellView.h"
#include "ui/userList/PermissionRules.h"

// A uid of 1 encodes as seven zero bytes followed by 0x01.
QByteArray encodeSortUid(qint64 uid) {
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(uid, bytes.data());
    return bytes;
}

// Null data, a missing format or a payload that is not exactly 8 bytes all give nullopt, so drags
// carrying other data are refused by canDropMimeData.
std::optional<qint64> decodeSortUid(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(kSortUidMimeType))) return std::nullopt;
    const QByteArray bytes = data->data(QString::fromLatin1(kSortUidMimeType));
    if (bytes.size() != 8) return std::nullopt;
    return qFromBigEndian<qint64>(bytes.constData());
}

// ---------------------------------------------------------------- model

MtgSortEntryModel::MtgSortEntryModel(MtgUIUserListSortWC* owner, bool sorted)
    : QAbstractListModel(owner), m_owner(owner), m_sorted(sorted) {}

// A full reset: views drop their selection and their index widgets, which is why p_reloadSorted
// sets new row views after each call.
void MtgSortEntryModel::setEntries(const std::vector<usersort::Entry>& entries) {
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

// A flat list: a valid parent has no children.
int MtgSortEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant MtgSortEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size())) return {};
    const auto& entry = m_entries[size_t(index.row())];
    // Every row is 36 high; together with uniform item sizes on the pool, the view need not ask
    // row by row.
    if (role == Qt::SizeHintRole) return QSize(100, 36);
    // The uid is exposed under UserRole for code that needs a row's participant.
    if (role == Qt::UserRole) return entry.uid;
    if (role == Qt::DisplayRole) return entry.displayName;  // painted as plain text (the pool's rows only)
    if (role == Qt::ToolTipRole) return quillo::plainToolTip(entry.displayName);
    return {};
}

// ---------------------------------------------------------------- pool rows

namespace {

// A pool row: the row name, elided, as plain text (names come from other participants), over the view's
// own background and selection. Painting the rows keeps a keystroke or a join at thousands of participants
// to the rows in view.
class PoolRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The style draws the background and selection with the text removed, and the name is then
    // drawn here, elided to the row's width after a 13 px inset that matches the sorted rows'
    // label.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString name = opt.text;
        opt.text.clear();
        // Without a widget in the option, the application style is used.
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        // save and restore keep the row font and pen from carrying over to the next row painted.
        painter->save();
        painter->setFont(sortRowFont(opt.font));
        const QRect r = opt.rect.adjusted(13, 0, 0, 0);
        const QString shown = painter->fontMetrics().elidedText(name, Qt::ElideRight, r.width());
        painter->setPen(opt.palette.color(QPalette::Text));
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        painter->restore();
    }
};

// A sorted row: its row view (number, name and remove button) lies over it and draws the name; the list only
// draws the row's background and selection under it.
class SortedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text is cleared so the style does not draw the name under the row view laid over the
    // row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }
};

}  // namespace

// The same 14-based pixel size the sorted rows' label uses, so both lists show names at one size.
QFont sortRowFont(QFont base) {
    base.setPixelSize(systemFontPixels(14));
    return base;
}

Qt::ItemFlags MtgSortEntryModel::flags(const QModelIndex& index) const {
    // Drops only between rows of the sorted list.
    if (!index.isValid()) return m_sorted ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList MtgSortEntryModel::mimeTypes() const { return {QString::fromLatin1(kSortUidMimeType)}; }

QMimeData* MtgSortEntryModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData();
    // mimeData runs when a drag starts, so the drag's source is recorded on the window here for
    // acceptDrop to read.
    m_owner->isDragFromLeft = !m_sorted;
    // Only the first row dragged moves.
    if (!indexes.isEmpty() && indexes.first().row() < int(m_entries.size())) {
        // An empty selection or an out-of-range row leaves the MIME data without a uid; acceptDrop
        // then accepts the drop without moving anything.
        data->setData(QString::fromLatin1(kSortUidMimeType), encodeSortUid(m_entries[size_t(indexes.first().row())].uid));
    }
    return data;
}

bool MtgSortEntryModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const {
    // A drop is allowed only on the sorted list, only between rows, and only with a well-formed
    // uid.
    return m_sorted && !parent.isValid() && decodeSortUid(data).has_value();
}

bool MtgSortEntryModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
    if (!m_sorted || action == Qt::IgnoreAction || parent.isValid()) return false;
    // row is -1 when the drop is below the last row or on an empty list.
    return m_owner->acceptDrop(data, row);
}

// ---------------------------------------------------------------- view

MtgSortListView::MtgSortListView(MtgUIUserListSortWC* owner, QWidget* parent) : QListView(parent), m_owner(owner) {}

// Drags from other windows or applications carry another source or none, so they are ignored
// before the list view sees them.
bool MtgSortListView::p_ownSource(const QDropEvent* event) const {
    const QObject* source = event->source();
    return source && (source == m_owner->leftTableView() || source == m_owner->rightTableView());
}

void MtgSortListView::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring here also keeps the drop indicator from appearing for foreign drags.
    if (!p_ownSource(event)) return event->ignore();
    QListView::dragEnterEvent(event);
}

void MtgSortListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!p_ownSource(event)) return event->ignore();
    QListView::dragMoveEvent(event);
}

void MtgSortListView::dropEvent(QDropEvent* event) {
    if (!p_ownSource(event)) return event->ignore();
    QListView::dropEvent(event);
}

// ---------------------------------------------------------------- window

MtgUIUserListSortWC::MtgUIUserListSortWC(std::shared_ptr<MtgControlKit> controlKit)
    : FloatingWindow(QStringLiteral("userListSortWindow")), m_control(std::move(controlKit)) {
    setWindowTitle(localizedString(QStringLiteral("userListSort_label_sort_title"), QString()));
    resize(620, 466);
    m_background = new QWidget(this);
    m_background->setAutoFillBackground(true);

    m_searchBox = new QWidget(this);
    m_searchBox->setObjectName(QStringLiteral("sortSearchBox"));
    m_searchBox->setStyleSheet(QStringLiteral("#sortSearchBox { background: rgba(255,255,255,25); border: 1px solid gray; }"));
    m_searchField = new MtgUIInputTextField(m_searchBox);
    m_searchField->setObjectName(QStringLiteral("sortSearchField"));
    m_searchField->setPlaceholderText(localizedString(QStringLiteral("userListSort_label_inputName"), QString()));
    // Each keystroke shows or hides the clear button and filters the pool at once, without the
    // timer.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchClearBtn->setVisible(!text.isEmpty());
        searchAction();
    });
    m_searchClearBtn = new MtgUIButton(m_searchBox);
    m_searchClearBtn->setObjectName(QStringLiteral("sortSearchClear"));
    m_searchClearBtn->setImageNamed(QStringLiteral("ovui_userlist_btn_search_clear"));
    m_searchClearBtn->hide();
    connect(m_searchClearBtn, &QPushButton::clicked, this, [this] { searchClearBtnAction(); });
    m_searchBtn = new MtgUIButton(m_searchBox);
    m_searchBtn->setObjectName(QStringLiteral("sortSearch"));
    m_searchBtn->setImageNamed(QStringLiteral("ovui_userlist_btn_sort_search"));
    m_searchBtn->setLayerBackground(QColor(61, 160, 255), 0);
    // Stays disabled: filtering already follows the typing.
    m_searchBtn->setEnabled(false);

    m_sortTip = new QLabel(localizedString(QStringLiteral("userListSort_label_rightSorted"), QString()), this);
    m_clearBtn = new MtgUIButton(this);
    m_clearBtn->setObjectName(QStringLiteral("sortClear"));
    m_clearBtn->setImageNamed(QStringLiteral("ovui_userlist_btn_sort_clear"));
    connect(m_clearBtn, &QPushButton::clicked, this, [this] { clearBtnAction(); });

    m_leftModel = new MtgSortEntryModel(this, false);
    m_rightModel = new MtgSortEntryModel(this, true);
    m_left = new MtgSortListView(this, this);
    m_left->setObjectName(QStringLiteral("sortPool"));
    m_right = new MtgSortListView(this, this);
    m_right->setObjectName(QStringLiteral("sortSorted"));
    // Both lists share these settings; the models are parented to the window, the views to the
    // window as well.
    for (auto [view, model] : {std::pair{m_left.data(), m_leftModel}, std::pair{m_right.data(), m_rightModel}}) {
        view->setModel(model);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setDragEnabled(true);
        // CopyAction keeps the view from removing the source row itself after a drop, as it would
        // after a MoveAction; the move is done in m_lists.
        view->setDefaultDropAction(Qt::CopyAction);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_left->setDragDropMode(QAbstractItemView::DragOnly);
    // With thousands of participants, uniform sizes let the pool skip measuring each row.
    m_left->setUniformItemSizes(true);
    m_left->setItemDelegate(new PoolRowDelegate(m_left));
    m_right->setItemDelegate(new SortedRowDelegate(m_right));
    m_right->setDragDropMode(QAbstractItemView::DragDrop);
    m_right->setAcceptDrops(true);
    m_right->setDropIndicatorShown(true);

    // The empty-list hint lives inside the sorted list's viewport and lets mouse events through,
    // so drops on an empty list still reach the view.
    m_emptyTip = new QWidget(m_right->viewport());
    m_emptyImage = new QLabel(m_emptyTip);
    m_emptyImage->setObjectName(QStringLiteral("sortEmptyImage"));
    m_emptyImage->setPixmap(resourceBundle().image(QStringLiteral("ovui_userlist_btn_empty")));
    m_emptyImage->setScaledContents(true);
    m_emptyImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tipText = new QLabel(localizedString(QStringLiteral("userListSort_label_dragUserTip"), QString()), m_emptyTip);
    m_tipText->setAlignment(Qt::AlignCenter);
    m_tipText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyTip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyTip->hide();
    // The hint fills the sorted list's visible part, which the list sizes after the window lays it out.
    m_right->viewport()->installEventFilter(this);

    m_applyBtn = new MtgUIButton(this);
    m_applyBtn->setObjectName(QStringLiteral("sortApply"));
    m_applyBtn->setText(localizedString(QStringLiteral("userListSort_label_apply"), QString()));
    m_applyBtn->setLayerBackground(QColor(46, 113, 240), 4);
    connect(m_applyBtn, &QPushButton::clicked, this, [this] { applyBtnAction(); });
    p_layout();
}

MtgUIUserListSortWC::~MtgUIUserListSortWC() {
    // Stopping the timer keeps a pending pool refresh from firing after the window is gone; the
    // callback also checks a QPointer.
    m_refreshTimer.stop();
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/userList/MtgUIUserListSortWC,deinit"));
}

void MtgUIUserListSortWC::resizeEvent(QResizeEvent* event) {
    FloatingWindow::resizeEvent(event);
    p_layout();
}

void MtgUIUserListSortWC::p_layout() {
    // At 620 × 466, c is 310; the examples below use that size.
    const int w = width(), h = height(), c = w / 2;
    m_background->setGeometry(0, 0, w, h);
    // The apply button sits at (266, 418, 88, 32), 16 above the bottom edge.
    m_applyBtn->setGeometry(c - 44, h - 16 - 32, 88, 32);
    m_searchBox->setGeometry(12, 40, c - 12, 28);
    m_searchBtn->setGeometry(m_searchBox->width() - 28, 0, 28, m_searchBox->height());
    // With the search box 298 wide, the search button starts at 270, the clear button at 245, and
    // the field is 227 wide.
    m_searchClearBtn->setGeometry(m_searchBtn->x() - 5 - 20, 4, 20, 20);
    m_searchField->setGeometry(13, 0, m_searchClearBtn->x() - 5 - 13, 28);
    // The sort hint starts at 323 and is 245 wide; the clear-all button sits at x 570.
    m_sortTip->setGeometry(c + 13, 40, w - 12 - c - 13 - 40, 28);
    m_clearBtn->setGeometry(w - 12 - 10 - 28, 40, 28, 28);
    // The pool spans x 12 to 311 and the sorted list x 309 to 608, so the two lists overlap by 2
    // px at the centre; both stop 56 above the bottom.
    m_left->setGeometry(12, 68, c + 1 - 12, h - 56 - 68);
    m_right->setGeometry(c - 1, 67, w - 12 - (c - 1), h - 56 - 67);
    p_layoutEmptyTip();
}

void MtgUIUserListSortWC::p_layoutEmptyTip() {
    // For a 300 × 340 viewport the text sits at y 180, and the 118 × 80 image at (91, 80), 20
    // above the text.
    m_emptyTip->setGeometry(m_right->viewport()->rect());
    m_tipText->setGeometry(0, m_emptyTip->height() / 2 + 10, m_emptyTip->width(), 24);
    m_emptyImage->setGeometry(m_emptyTip->width() / 2 - 59, m_tipText->y() - 20 - 80, 118, 80);
}

bool MtgUIUserListSortWC::eventFilter(QObject* watched, QEvent* event) {
    // The viewport can change size after the window's layout, for example when a scroll bar
    // appears, so the hint is re-fitted here; the event itself is passed on, not consumed.
    if (m_right && watched == m_right->viewport() && event->type() == QEvent::Resize && m_emptyTip) p_layoutEmptyTip();
    return FloatingWindow::eventFilter(watched, event);
}

void MtgUIUserListSortWC::show(bool free) {
    // Over the meeting window and kept above it, unless the meeting window is out of the way (full screen
    // or sharing): then on its own in the middle of the screen.
    QWidget* meeting = free ? nullptr : MtgEngineMgr::shared().meetingWindow();
    // With free set, or with no meeting window, the window is detached and centred on the primary
    // screen.
    if (meeting)
        attachTo(meeting);
    else
        detach();
    // Resized before moving, so rect().center() uses the final size: (309, 232) for 620 × 466.
    resize(620, 466);
    if (meeting)
        move(meeting->frameGeometry().center() - rect().center());
    else if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // QWidget::show is named because this class's show(bool) hides it.
    QWidget::show();
    raise();
    activateWindow();
}

void MtgUIUserListSortWC::loadUsers(const std::vector<MtgUIUserPtr>& onlineUsers,
                                    const std::vector<SortedUserListEntry>& sortedList) {
    // A pending refresh would search against the old lists, so it is dropped before loading the
    // new ones.
    m_refreshTimer.stop();
    m_searchField->clearFocus();
    m_lists.load(onlineUsers, sortedList);
    {
        // Blocked so that clearing does not run the textChanged handler; the clear button is
        // hidden by hand and the single search runs after the sorted list is rebuilt.
        QSignalBlocker block(m_searchField);
        m_searchField->clear();
    }
    m_searchClearBtn->hide();
    p_reloadSorted();
    searchAction();
}

void MtgUIUserListSortWC::searchAction() {
    m_lists.search(m_searchField->text());
    p_reloadPool();
}

void MtgUIUserListSortWC::p_reloadPool() {
    // Counts pool reloads; searchRefreshes() reports the count.
    ++m_refreshes;
    m_leftModel->setEntries(m_lists.searchUserArr());
}

void MtgUIUserListSortWC::p_reloadSorted() {
    m_rightModel->setEntries(m_lists.sortArr());
    const auto& entries = m_lists.sortArr();
    // Row views may call back after the window is gone; the QPointer turns those calls into
    // no-ops.
    QPointer<MtgUIUserListSortWC> self(this);
    for (int i = 0; i < int(entries.size()); ++i) {
        auto* cell = new MtgUIUserListSortCellView();
        cell->isSortedList = true;
        cell->configure(entries[size_t(i)].displayName, i);
        // The button removes the participant the row shows, wherever the row is by then.
        cell->removeUser = [self, uid = entries[size_t(i)].uid](int) {
            if (self) self->removeUserWithUid(uid);
        };
        m_right->setIndexWidget(m_rightModel->index(i), cell);
    }
    // The hint shows only while the sorted list has no rows.
    m_emptyTip->setVisible(entries.empty());
}

bool MtgUIUserListSortWC::acceptDrop(const QMimeData* data, int row) {
    // The limit applies only to drags from the pool; reordering inside the sorted list never adds
    // rows, and a refused drop returns false after the tip is shown.
    if (isDragFromLeft && int(m_lists.sortArr().size()) >= usersort::kMaxSorted) {
        MtgUITipManager::shared().showTip(localizedString(QStringLiteral("userListSort_label_sortOutofmax"), QString()),
                                          TipImageType::lose, TipOrigin::top, 5);
        return false;
    }
    const auto uid = decodeSortUid(data);
    // A drop without a uid is accepted but changes nothing.
    if (!uid) return true;  // nothing to move
    // A row of -1 appends: with 4 sorted rows the gap is 4.
    const int gap = row < 0 ? int(m_lists.sortArr().size()) : row;
    if (isDragFromLeft) {
        // A drag from the pool changes both lists, so both are reloaded; reordering changes only
        // the sorted list.
        m_lists.dropFromPool(*uid, gap);
        p_reloadSorted();
        p_reloadPool();
    } else {
        m_lists.dropWithinSorted(*uid, gap);
        p_reloadSorted();
    }
    return true;
}

void MtgUIUserListSortWC::removeUser(int row) {
    const auto before = m_lists.userListArr().size();
    m_lists.removeSorted(row);
    p_reloadSorted();
    // The pool is reloaded only when the removal changed the number of entries in userListArr.
    if (m_lists.userListArr().size() != before) p_reloadPool();
}

void MtgUIUserListSortWC::removeUserWithUid(qint64 uid) {
    const auto& sorted = m_lists.sortArr();
    // Looks up the participant's current row by uid; a uid that is not in the sorted list does
    // nothing.
    auto it = std::find_if(sorted.begin(), sorted.end(), [uid](const usersort::Entry& e) { return e.uid == uid; });
    if (it != sorted.end()) removeUser(int(it - sorted.begin()));
}

void MtgUIUserListSortWC::clearBtnAction() {
    // Both lists change, so both models are reset.
    m_lists.clear();
    p_reloadSorted();
    p_reloadPool();
}

void MtgUIUserListSortWC::searchClearBtnAction() {
    m_searchClearBtn->hide();
    {
        // Signals are blocked so the search below runs only once; focus is also dropped, which
        // typing an empty field would not do.
        QSignalBlocker block(m_searchField);
        m_searchField->clear();
    }
    m_searchField->clearFocus();
    searchAction();
}

void MtgUIUserListSortWC::applyBtnAction() {
    // Nothing is sent when the order is unchanged or when mayManage refuses.
    if (!m_lists.isSortChanged()) return;
    if (!permrules::mayManage("sort apply")) return;
    QString why;
    // apply returns no document on failure and fills why, which is logged.
    const auto doc = m_lists.apply(&why);
    if (!doc) {
        // Not sent: an empty or cut document would replace the published order.
        MtgLogLocal::info(QStringLiteral("[app],applyBtnAction(),%1").arg(why));
        MtgUITipManager::shared().showTip(localizedString(QStringLiteral("userListSort_label_sortTooLong"), QString()),
                                          TipImageType::lose, TipOrigin::top, 5);
        return;
    }
    // Without a control kit the document is built but not sent.
    if (m_control) m_control->sendSortedUserList(*doc);
}

void MtgUIUserListSortWC::p_poolChanged() {
    // One refresh of the pool view 300 ms after the last of a burst of changes.
    QPointer<MtgUIUserListSortWC> self(this);
    // Each call restarts the wait, so a burst of joins or leaves ends in one search; the QPointer
    // guards a callback that fires after the window is destroyed.
    m_refreshTimer.start(300, [self] {
        if (self) self->searchAction();
    });
}

void MtgUIUserListSortWC::userJoin(const MtgUIUserPtr& user) {
    if (!user) return;
    // Checked before m_lists.userJoin so it reflects whether the joining participant already had a
    // sorted row, which is then rebuilt.
    const bool placed = std::any_of(m_lists.sortArr().begin(), m_lists.sortArr().end(),
                                    [&user](const usersort::Entry& e) { return e.uid == user->uid; });
    const bool poolChanged = m_lists.userJoin(*user);
    if (placed) p_reloadSorted();
    if (poolChanged) p_poolChanged();
}

void MtgUIUserListSortWC::userLeave(const MtgUIUserPtr& user) {
    // A null user is ignored, and the pool is refreshed only when userLeave reports a change;
    // sorted rows are not rebuilt on leave.
    if (user && m_lists.userLeave(user->uid)) p_poolChanged();
}

void MtgUIUserListSortWC::renameUser(qint64 uid, const QString& displayName) {
    // As with a join, sorted rows are rebuilt only when the renamed participant has one, and the
    // pool refresh waits for the timer.
    const bool placed = std::any_of(m_lists.sortArr().begin(), m_lists.sortArr().end(),
                                    [uid](const usersort::Entry& e) { return e.uid == uid; });
    if (m_lists.renameUser(uid, displayName)) p_poolChanged();
    if (placed) p_reloadSorted();
}

bool MtgUIUserListSortWC::windowShouldClose() {
    // An unchanged order closes at once; otherwise a modal alert asks, and only its first button
    // lets the window close.
    if (!m_lists.isSortChanged()) return true;
    MtgLogLocal::info(QStringLiteral("[app]windowShouldClose(_:),alert for userList has no Sort"));
    MtgAlert alert;
    alert.messageText = localizedString(QStringLiteral("userListSort_label_changedClose"), industryTypeWording());
    alert.addButtonWithTitle(localizedString(QStringLiteral("toolbar_alert_ok"), industryTypeWording()));
    alert.addButtonWithTitle(localizedString(QStringLiteral("toolbar_alert_cancel"), industryTypeWording()));
    return AlertRunner::current().runModal(alert) == AlertRunner::kFirstButton;
}

void MtgUIUserListSortWC::close() {
    // The flag is set only for the length of this call, because QWidget::close delivers closeEvent
    // before it returns.
    m_closeWithoutAsking = true;
    QWidget::close();
    m_closeWithoutAsking = false;
}

// Goes through closeEvent with the flag off, so unpublished changes bring up the question.
void MtgUIUserListSortWC::performClose() { QWidget::close(); }

void MtgUIUserListSortWC::closeEvent(QCloseEvent* event) {
    // A hidden window closes without asking; an ignored event leaves the window open.
    if (!m_closeWithoutAsking && isVisible() && !windowShouldClose()) {
        event->ignore();
        return;
    }
    // The pending refresh is stopped and the window detached from the meeting window after the
    // base handler has run.
    m_refreshTimer.stop();
    FloatingWindow::closeEvent(event);
    detach();
}
