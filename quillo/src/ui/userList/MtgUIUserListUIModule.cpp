/*
 * Runs the meeting's participant list window. A list model mirrors the shared row array, a Qt list
 * view shows one row view per row in view, and clicks on those row views become permission, audio
 * and video calls. Changes to the shared array arrive as insert, remove, move and reload calls.
 * Each goes to the model, which applies it as one Qt row operation when it fits and otherwise
 * reconciles with sync(); then a zero-delay pass builds, reconfigures or drops row views for the
 * rows in view. A generation counter tells that pass which row views are stale, and engine calls
 * go through a process-wide hook that can replace them.
 */
#include "MtgUIUserListUIModule.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgKitKeys.h"
#include "MtgLogClasses.h"
#include "PlainText.h"
#include "QuilloKitCalls.h"
#include "ui/userList/MtgUIPermissionSetModule.h"
#include "ui/userList/MtgUIUserListSortWC.h"
#include "ui/userList/PermissionRules.h"
#include "userList/MtgUIUserListKitImpl.h"

namespace {

// One hook for the whole process, shared by every module. It is empty until setEngineCallHook
// stores one.
MtgUIUserListUIModule::EngineCallHook& engineHook() {
    static MtgUIUserListUIModule::EngineCallHook hook;
    return hook;
}

// Paints nothing (the row views do) and gives each row its height.
class UserListItemDelegate : public QStyledItemDelegate {
public:
    // Holds a raw pointer to the module, which also owns the window that holds the view, and asks
    // it for each row's height.
    UserListItemDelegate(MtgUIUserListUIModule* module, QObject* parent)
        : QStyledItemDelegate(parent), module_(module) {}
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The height comes from the row as the model shows it, not from the shared array. This
        // keeps Qt's layout matching the rows it has been told about even while the two differ.
        return QSize(option.rect.width(), module_->heightOfShownRow(index.row()));
    }
    // The row view covers its row (the base class would lay out the row's text for nothing).
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }
    // Lets the module ask the view to measure one row again without sending a data change.
    void emitSizeHintChanged(const QModelIndex& index) { emit sizeHintChanged(index); }

private:
    MtgUIUserListUIModule* module_;
};

}  // namespace

// ---------------------------------------------------------------- model

int MtgUserListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

// An out-of-range row gives nullptr, which data() and the row-view builders treat as no row.
MtgUIUserPtr MtgUserListModel::userAt(int row) const {
    if (row < 0 || row >= int(shown_.size())) return nullptr;
    return shown_[size_t(row)];
}

// Serves only the display name, and the uid under Qt::UserRole. Row views read the user object
// directly.
QVariant MtgUserListModel::data(const QModelIndex& index, int role) const {
    auto user = userAt(index.row());
    if (!user) return {};
    if (role == Qt::DisplayRole) return user->displayName;
    if (role == Qt::UserRole) return user->uid;
    return {};
}

Qt::ItemFlags MtgUserListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// True when the shown rows are the shared array, pointer for pointer. With no shared state, being
// in step means being empty.
bool MtgUserListModel::inStep() const {
    static const std::vector<MtgUIUserPtr> none;
    return shown_ == (shared_ ? shared_->userListArr : none);
}

// Fast path for a single join. It applies only when the shared array has exactly one more row than
// shown and the index fits both. Example: 3 shown, 4 shared, index 1 → shared[1] is inserted at
// row 1. Any other case falls through to sync().
void MtgUserListModel::rowInserted(int index) {
    const auto* rows = shared_ ? &shared_->userListArr : nullptr;
    if (rows && index >= 0 && index <= int(shown_.size()) && index < int(rows->size()) &&
        shown_.size() + 1 == rows->size()) {
        beginInsertRows(QModelIndex(), index, index);
        shown_.insert(shown_.begin() + index, (*rows)[size_t(index)]);
        endInsertRows();
        // Checked with the next pass over the rows in view: a burst of joins is checked once.
        if (index + 1 == int(shown_.size())) return;
    }
    // Reached for a join in the middle, where it serves as a check that returns at once when in
    // step, and whenever the fast path did not apply.
    sync();
}

// Single leave: removes the shown row only when the shared array is exactly one shorter. The
// sync() that follows settles any remaining difference.
void MtgUserListModel::rowRemoved(int index) {
    if (shared_ && index >= 0 && index < int(shown_.size()) && shown_.size() == shared_->userListArr.size() + 1) {
        beginRemoveRows(QModelIndex(), index, index);
        shown_.erase(shown_.begin() + index);
        endRemoveRows();
    }
    sync();
}

void MtgUserListModel::rowMoved(int from, int to) {
    // Single move: applies only when both ends are valid rows, they differ and the sizes match.
    // Here `to` is the row the user ends up at.
    const int n = int(shown_.size());
    if (shared_ && from >= 0 && to >= 0 && from < n && to < n && from != to &&
        size_t(n) == shared_->userListArr.size()) {
        // Qt names the row the moved one goes before.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
        // Example: from 1 to 3 is given to Qt as 4, meaning before old row 4, so it lands at row
        // 3; from 3 to 1 stays 1. The vector then repeats the same move by erase and insert.
        auto user = shown_[size_t(from)];
        shown_.erase(shown_.begin() + from);
        shown_.insert(shown_.begin() + to, std::move(user));
        endMoveRows();
    }
    sync();
}

// Full reset: every persistent index is invalidated, and so is each row view placed on one. Used
// on attach and as the fallback of sync.
void MtgUserListModel::reloadAll() {
    beginResetModel();
    if (shared_) shown_ = shared_->userListArr;
    else shown_.clear();
    endResetModel();
}

// Empty layout change: the view asks every row for its size hint again, since roles can change
// heights, and no row moves.
void MtgUserListModel::relayout() {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// Brings shown_ to the shared array in three steps: remove departed rows, reorder the remaining
// ones, then insert new ones. Rows are matched by object pointer, so a row view keeps following
// its participant across moves. A null entry, or the same object twice in the shared array, falls
// back to a full reset.
void MtgUserListModel::sync() {
    if (inStep()) return;
    if (!shared_) return reloadAll();
    const auto& target = shared_->userListArr;
    std::unordered_map<const MtgUIUser*, int> targetAt;
    targetAt.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (!target[i] || !targetAt.emplace(target[i].get(), int(i)).second) return reloadAll();  // not one row each
    }
    // 1. Rows that left, in runs from the end.
    for (int i = int(shown_.size()) - 1; i >= 0;) {
        // Walks from the end so that erasing a run never shifts rows still to be checked.
        if (targetAt.count(shown_[size_t(i)].get())) {
            --i;
            continue;
        }
        // Extends the run of departed rows upward. Example: shown A B C D, target A D → at i=2,
        // first moves to 1 and rows 1..2 go in one call.
        int first = i;
        while (first > 0 && !targetAt.count(shown_[size_t(first - 1)].get())) --first;
        beginRemoveRows(QModelIndex(), first, i);
        shown_.erase(shown_.begin() + first, shown_.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }
    // 2. The rows that stay, into the shared order; persistent indexes (and the row views on them) follow.
    std::vector<MtgUIUserPtr> order;
    // order holds the remaining rows in target order. After step 1 it has exactly as many rows as
    // shown_.
    order.reserve(shown_.size());
    {
        std::unordered_map<const MtgUIUser*, int> shownAt;
        shownAt.reserve(shown_.size());
        for (size_t i = 0; i < shown_.size(); ++i) shownAt.emplace(shown_[i].get(), int(i));
        for (const auto& u : target) {
            if (shownAt.count(u.get())) order.push_back(u);
        }
        if (order != shown_) {
            std::vector<int> newRow(shown_.size());
            // newRow maps each old row to its new row. Example: shown A B C, target C A B → A goes
            // to 1, B to 2 and C to 0.
            for (size_t i = 0; i < order.size(); ++i) newRow[size_t(shownAt[order[i].get()])] = int(i);
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const auto& idx : from) {
                // A persistent index outside the old rows becomes invalid rather than pointing at
                // a wrong row.
                to << (idx.row() >= 0 && idx.row() < int(newRow.size()) ? index(newRow[size_t(idx.row())])
                                                                        : QModelIndex());
            }
            changePersistentIndexList(from, to);
            shown_ = std::move(order);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }
    // 3. New rows where they stand, in runs (the shown rows are now in the shared order: a row that differs
    // is a new one).
    std::unordered_set<const MtgUIUser*> shown;
    shown.reserve(shown_.size());
    for (const auto& u : shown_) shown.insert(u.get());
    // Walks the target. Where shown_ agrees the row is kept; otherwise the run of rows missing
    // from shown_ that starts there is inserted. Example: shown A C, target A B C → at i=1, B is
    // not shown, end becomes 2 and B is inserted at row 1.
    for (int i = 0; i < int(target.size());) {
        if (i < int(shown_.size()) && shown_[size_t(i)] == target[size_t(i)]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < int(target.size()) && !shown.count(target[size_t(end)].get())) ++end;
        // A mismatch that is not a new row ends the loop, and the final check below resets the
        // model.
        if (end == i) break;
        beginInsertRows(QModelIndex(), i, end - 1);
        shown_.insert(shown_.begin() + i, target.begin() + i, target.begin() + end);
        endInsertRows();
        i = end;
    }
    if (!inStep()) reloadAll();  // cannot happen; never show rows out of step
}

// Qt's own press handling runs first; then the module is told, so it can close the self-request
// window.
void MtgUserListTableView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    if (mouseDelegate) mouseDelegate();
}

// ---------------------------------------------------------------- construction

MtgUIUserListUIModule::MtgUIUserListUIModule(std::shared_ptr<MtgControlKit> controlKit)
    : _mtgControlKit(std::move(controlKit)), _userListWC(std::make_unique<MtgUIUserListWC>()) {
    // The view and the button are children of the window's content widget. They are placed by hand
    // in p_layoutContent, not by a layout.
    QWidget* content = _userListWC->contentView();
    model_ = new MtgUserListModel(this);
    _userListView = new MtgUserListTableView(content);
    _userListView->setObjectName(QStringLiteral("userListTable"));
    _userListView->setModel(model_);
    // The delegate paints nothing; each row's look comes from a row view placed with
    // setIndexWidget.
    _userListView->setItemDelegate(new UserListItemDelegate(this, _userListView));
    // Rows differ in height (bars, host or presenter, everyone else), so uniform sizes would
    // misplace them.
    _userListView->setUniformItemSizes(false);
    _userListView->setSelectionMode(QAbstractItemView::NoSelection);
    _userListView->setFrameShape(QFrame::NoFrame);
    _userListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _userListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _userListView->setFocusPolicy(Qt::NoFocus);
    _userListView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _userListView->viewport()->setAutoFillBackground(false);
    _userListView->mouseDelegate = [this] { userListMouseDown(); };
    // Scrolling schedules a pass that builds row views for rows coming into view and drops those
    // leaving it.
    connect(_userListView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { p_scheduleCells(); });
    // Viewport resizes schedule the same pass; see eventFilter.
    _userListView->viewport()->installEventFilter(this);

    _applyPermissionBtn = new MtgUIUserListCustomButton(content);
    _applyPermissionBtn->setObjectName(QStringLiteral("userListApplyPermission"));
    _applyPermissionBtn->setText(localizedString(QStringLiteral("userList_btn_requstPermission")));
    _applyPermissionBtn->setProperty("background", QColor(91, 94, 102));
    _applyPermissionBtn->setProperty("cornerRadius", 14.0);
    QPalette pal = _applyPermissionBtn->palette();
    pal.setColor(QPalette::ButtonText, Qt::white);
    _applyPermissionBtn->setPalette(pal);
    connect(_applyPermissionBtn, &QPushButton::clicked, this, [this] { p_apply(); });

    // Resizes of the content widget place the table and the button again.
    content->installEventFilter(this);
    p_layoutContent();

    // The permission panels call back through refuseUserReq and use the list window as their
    // parent window.
    auto permission = std::make_unique<MtgUIPermissionSetModule>();
    permission->_mtgControlKit = _mtgControlKit;
    permission->refuseUserReq = [this](qint64 uid) { refuseUserReq(uid); };
    permission->parentWindow = _userListWC.get();
    _permissionSetModule = std::move(permission);
    _userListSortWC = std::make_unique<MtgUIUserListSortWC>(_mtgControlKit);
}

MtgUIUserListUIModule::~MtgUIUserListUIModule() {
    _permissionSetModule.reset();  // its panels call back into this module
    if (_userListWC) _userListWC->closeWindow();
    if (_userListSortWC) _userListSortWC->close();
    MtgLogLocal::debug(QStringLiteral("[app],src/ui/userList/MtgUIUserListUIModule,deinit"));
}

// Watches two objects: the content widget, for layout, and the list viewport, for row views. The
// event is passed on to the base handler.
bool MtgUIUserListUIModule::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == _userListWC->contentView()) p_layoutContent();
        else p_scheduleCells();
    }
    return QObject::eventFilter(watched, event);
}

// Swaps in the new shared state and resets the model. Row views built from the old state go with
// the reset.
void MtgUIUserListUIModule::attach(std::shared_ptr<MtgUIUserListShared> shared) {
    shared_ = std::move(shared);
    model_->setShared(shared_);
    model_->reloadAll();
}

// The hook applies to all modules; an empty hook restores the real calls.
void MtgUIUserListUIModule::setEngineCallHook(EngineCallHook hook) { engineHook() = std::move(hook); }

void MtgUIUserListUIModule::p_engineCall(const QString& call, const std::function<void()>& real) {
    runEngineCall(call, real);
}

// With a hook set, only the call's name reaches it and the real engine call is not made.
void MtgUIUserListUIModule::runEngineCall(const QString& call, const std::function<void()>& real) {
    if (engineHook()) engineHook()(call);
    else real();
}

// Example: content 400×600 with the request button shown → the table is 400×530 and the button is
// 320×40 at (40, 548).
void MtgUIUserListUIModule::p_layoutContent() {
    QWidget* content = _userListWC->contentView();
    const int w = content->width();
    const int h = content->height();
    // The table from the title strip down, above the request button when it shows.
    _userListView->setGeometry(0, 0, w, std::max(0, h - (requestButtonShown_ ? 70 : 0)));
    _applyPermissionBtn->setGeometry((w - 320) / 2, h - 12 - 40, 320, 40);
    _applyPermissionBtn->setVisible(requestButtonShown_);
}

// ---------------------------------------------------------------- table

void MtgUIUserListUIModule::insertRow(int index) {
    // Each table call updates the model at once and leaves row views to the zero-delay pass, so
    // several calls in one event cost one pass.
    model_->rowInserted(index);
    p_scheduleCells();
}

void MtgUIUserListUIModule::removeRow(int index) {
    model_->rowRemoved(index);
    p_scheduleCells();
}

void MtgUIUserListUIModule::moveRow(int from, int to) {
    model_->rowMoved(from, to);
    p_scheduleCells();
}

void MtgUIUserListUIModule::reloadRow(int index) {
    model_->sync();
    // After sync the index is a model row; an index the model lacks is ignored.
    if (index < 0 || index >= model_->rowCount()) return;
    const QModelIndex idx = model_->index(index);
    // A new height lays the table out again; the same height (a name, a mark) only rebuilds the row view.
    const QRect shownRect = _userListView->visualRect(idx);
    // visualRect still holds the height from the last layout, so a difference means the height
    // rules now give another value.
    if (shownRect.height() != heightOfShownRow(index)) {
        static_cast<UserListItemDelegate*>(_userListView->itemDelegate())->emitSizeHintChanged(idx);
    }
    // (No dataChanged: the delegate paints nothing, and the list view would lay every row out again.)
    if (auto* cell = qobject_cast<MtgUIUserListCellView*>(_userListView->indexWidget(idx))) {
        // Only an existing row view is updated in place. A row without one gets one from a later
        // pass if it is in view.
        p_configureCell(cell, index);
    }
    p_scheduleCells();
}

void MtgUIUserListUIModule::reloadData() {
    // The table follows the rows (row views stay with their participants), lays out again (roles change
    // heights) and each row view in view is configured anew on the next pass.
    model_->sync();
    model_->relayout();
    // Bumping the generation marks every row view stale. The pass reconfigures those in view;
    // those out of view are dropped anyway.
    ++generation_;
    p_scheduleCells();
}

void MtgUIUserListUIModule::orderChanged() {
    // No relayout and no generation bump: row views keep their configuration and move with their
    // rows.
    model_->sync();
    p_scheduleCells();
}

void MtgUIUserListUIModule::p_scheduleCells() {
    // cellsPending_ merges requests, so while a pass is queued further requests add nothing. The
    // flag is cleared before the pass runs, so a request made during it queues another.
    if (cellsPending_) return;
    cellsPending_ = true;
    // The timer is bound to this object, so a queued pass does not run once the module is gone.
    QTimer::singleShot(0, this, [this] {
        cellsPending_ = false;
        p_updateVisibleCells();
    });
}

// Synchronous form for callers that need row views now. It forces the pending item layout so
// visualRect is current.
void MtgUIUserListUIModule::layoutCellsNow() {
    _userListView->doItemsLayout();
    p_updateVisibleCells();
}

void MtgUIUserListUIModule::p_updateVisibleCells() {
    model_->sync();
    // A hidden window builds no row views; showUserList runs a pass after showing it.
    if (!_userListView || !_userListWC->isVisible()) return;
    const int count = model_->rowCount();
    const QRect viewport = _userListView->viewport()->rect();
    std::vector<QPersistentModelIndex> keep;
    if (count > 0) {
        // Starts at the row under the viewport's top edge (x=1 falls inside the row) and walks
        // down until a row starts below the bottom edge.
        QModelIndex first = _userListView->indexAt(QPoint(1, viewport.top()));
        int row = first.isValid() ? first.row() : 0;
        for (; row < count; ++row) {
            const QModelIndex idx = model_->index(row);
            const QRect r = _userListView->visualRect(idx);
            if (r.top() > viewport.bottom()) break;
            if (r.bottom() < viewport.top()) continue;
            auto* cell = qobject_cast<MtgUIUserListCellView*>(_userListView->indexWidget(idx));
            if (!cell) _userListView->setIndexWidget(idx, p_buildCell(row));
            else if (cell->property("generation").toULongLong() != generation_) p_configureCell(cell, row);
            keep.emplace_back(idx);
        }
    }
    // Row views scrolled out of view go.
    for (const auto& old : liveCells_) {
        if (!old.isValid()) continue;
        if (std::find(keep.begin(), keep.end(), old) != keep.end()) continue;
        // Takes the row view off a row that has left the view.
        _userListView->setIndexWidget(old, nullptr);
    }
    liveCells_ = std::move(keep);
}

// Returns only an existing row view, and nullptr for rows out of view or not yet built.
MtgUIUserListCellView* MtgUIUserListUIModule::cellForRow(int row) const {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    return qobject_cast<MtgUIUserListCellView*>(_userListView->indexWidget(model_->index(row)));
}

// Scrolls the row into view and builds its row view at once, so the caller can use it immediately.
MtgUIUserListCellView* MtgUIUserListUIModule::revealRow(int row) {
    model_->sync();
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    _userListView->doItemsLayout();
    _userListView->scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
    layoutCellsNow();
    return cellForRow(row);
}

// ---------------------------------------------------------------- rows

const char* MtgUIUserListUIModule::rowKindName(RowKind kind) {
    switch (kind) {
        case RowKind::host: return "host";
        case RowKind::presenter: return "presenter";
        case RowKind::assistBar: return "assistBar";
        case RowKind::assistant: return "assistant";
        case RowKind::participantBar: return "participantBar";
        case RowKind::participant: return "participant";
    }
    // Reached only for a value outside the enum.
    return "participant";
}

// The order of checks sets precedence: a user who is both host and presenter gets a host row. A
// uid of 0 in shared state matches nobody. Example: hostUid 7 and presenterUid 7 → host.
MtgUIUserListUIModule::RowKind MtgUIUserListUIModule::rowKind(const MtgUIUser& user) const {
    const qint64 host = shared_ ? shared_->hostUid : 0;
    const qint64 presenter = shared_ ? shared_->presenterUid : 0;
    if (host != 0 && user.uid == host) return RowKind::host;
    if (presenter != 0 && user.uid == presenter) return RowKind::presenter;
    if (user.isAssistBar) return RowKind::assistBar;
    if (user.isAssist()) return RowKind::assistant;
    if (user.isParticipantBar) return RowKind::participantBar;
    return RowKind::participant;
}

// Reads the shared array, which can differ from the shown rows until sync runs; heightOfShownRow
// reads the model instead.
MtgUIUserPtr MtgUIUserListUIModule::userAtRow(int row) const {
    if (!shared_ || row < 0 || row >= int(shared_->userListArr.size())) return nullptr;
    return shared_->userListArr[size_t(row)];
}

int MtgUIUserListUIModule::heightOfRow(int row) const { return heightOf(userAtRow(row).get()); }

int MtgUIUserListUIModule::heightOfShownRow(int row) const { return heightOf(model_->userAt(row).get()); }

// Bars are 32, the host or presenter 72, and any other row or no user 42. The host check asks the
// engine manager rather than shared_.
int MtgUIUserListUIModule::heightOf(const MtgUIUser* user) const {
    if (!user) return 42;
    if (user->isParticipantBar || user->isAssistBar) return 32;
    const qint64 presenter = shared_ ? shared_->presenterUid : 0;
    if (MtgEngineMgr::shared().isHost(user->uid) || (presenter != 0 && user->uid == presenter)) return 72;
    return 42;
}

// With no self user known, no row counts as the own row.
bool MtgUIUserListUIModule::p_isSelf(const MtgUIUser& user) const {
    const auto& self = MtgEngineMgr::shared()._selfUser;
    return self && user.uid == self->uid;
}

// Public entry point: syncs first so that `row` refers to the current shared order.
MtgUIUserListCellView* MtgUIUserListUIModule::buildCell(int row) {
    model_->sync();
    return p_buildCell(row);
}

MtgUIUserListCellView* MtgUIUserListUIModule::p_buildCell(int row) {
    if (!model_->userAt(row)) return nullptr;
    // Counts row views built; a reused or reconfigured row view does not count.
    ++cellsBuilt_;
    auto* cell = new MtgUIUserListCellView();
    p_configureCell(cell, row);
    return cell;
}

// Sets each part it handles from the row's user, so a reconfigured row view keeps nothing from
// before in those parts. It also stamps the current generation, which the visible-rows pass
// compares.
void MtgUIUserListUIModule::p_configureCell(MtgUIUserListCellView* cell, int row) {
    auto user = model_->userAt(row);
    if (!user) return;
    cell->setProperty("generation", QVariant::fromValue<qulonglong>(generation_));
    cell->userInfo = user;
    auto& store = MtgEngineMgr::shared();
    const bool controller = store.isSelfHostOrAssist();
    // Looks up a localized string by a Latin-1 key.
    const auto text = [](const char* key) { return localizedString(QString::fromLatin1(key)); };

    // 1. Client.
    switch (user->clientType) {
        case 0: case 1: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_pc")); break;
        case 2: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_mac")); break;
        case 3: case 4: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_mobile")); break;
        case 5: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_tv")); break;
        // Unknown client types fall back to the PC image.
        default: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_pc")); break;
    }
    // 2. Folding: the host, the bars and the assistants stay.
    const bool folded = _isFoldList && !user->isAssistBar && user->userType != 2 && !user->isParticipantBar &&
                        !store.isHost(user->uid);
    // 3. Everyone's audio and video.
    const quint64 global = shared_ ? shared_->globalPermission : 0;
    // Bit 0 of the global permission drives the all-audio button and bit 1 the all-video one.
    // Example: global 3 → both show as active.
    const bool allAudio = global & 1;
    const bool allVideo = global & 2;
    setNamedImage(cell->audioAllBtn, allAudio ? QStringLiteral("ovui_userlist_btn_microphone_grounp_active_normal")
                                              : QStringLiteral("ovui_userlist_btn_microphone_grounp_unable_normal"));
    cell->audioAllBtn->setChecked(allAudio);
    cell->audioAllBtn->setToolTip(text(allAudio ? "userList_toolTip_closeAllAudio" : "userList_toolTip_openAllAudio"));
    setNamedImage(cell->videoAllBtn, allVideo ? QStringLiteral("ovui_userlist_btn_camera_grounp_active_normal")
                                              : QStringLiteral("ovui_userlist_btn_camera_grounp_unable_normal"));
    cell->videoAllBtn->setChecked(allVideo);
    cell->videoAllBtn->setToolTip(text(allVideo ? "userList_toolTip_closeAllVideo" : "userList_toolTip_openAllVideo"));
    // 4. Defaults.
    cell->videoAllBtn->hide();
    cell->audioAllBtn->hide();
    cell->userListSortBtn->hide();
    cell->foldBtn->hide();
    cell->numberLabel->show();
    cell->numberLabel->clear();
    cell->identityLabel->clear();
    setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_participant"));
    // Both flags go to the row view as properties: bars show only the header, member rows only the
    // content, and host and presenter rows show both.
    bool headerShown = true;
    bool contentShown = true;
    // 5. Role.
    switch (rowKind(*user)) {
        case RowKind::host:
            setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_host"));
            cell->identityLabel->setText(text("userList_label_host"));
            cell->numberLabel->hide();
            break;
        case RowKind::presenter:
            setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_presenter"));
            cell->identityLabel->setText(text("userList_label_presenter"));
            cell->numberLabel->hide();
            break;
        case RowKind::assistBar:
            cell->identityLabel->setText(text("userList_label_assist"));
            // The count comes from shared state, not from counting rows.
            cell->numberLabel->setText(QStringLiteral("(%1)").arg(shared_ ? shared_->assistCount : 0));
            contentShown = false;
            break;
        case RowKind::assistant:
            setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_presenter"));
            headerShown = false;
            break;
        case RowKind::participantBar:
            cell->identityLabel->setText(text("userList_label_participator"));
            // Counts the rows below the bar. Example: 10 rows with the bar at row 4 → (5).
            cell->numberLabel->setText(QStringLiteral("(%1)").arg(model_->rowCount() - row - 1));
            contentShown = false;
            cell->videoAllBtn->setVisible(controller);
            cell->audioAllBtn->setVisible(controller);
            cell->userListSortBtn->setVisible(controller);
            cell->foldBtn->show();
            setNamedImage(cell->foldBtn, _isFoldList ? QStringLiteral("ovui_userlist_btn_fold")
                                                     : QStringLiteral("ovui_userlist_btn_unfold"));
            break;
        case RowKind::participant:
            setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_participant"));
            headerShown = false;
            break;
    }
    cell->setProperty("headerHidden", !headerShown);
    cell->setProperty("contentHidden", !contentShown);
    // heightOf ignores folding, so a folded row keeps its height in the list.
    cell->setRowHidden(folded);
    // 6. Name: plain text in the label, escaped in the tooltip (names come from other participants).
    quillo::setPlainText(cell->userNameLabel, user->displayName);
    quillo::setPlainToolTip(cell, user->displayName);
    cell->setUserListBtnDelegate(this, this);
    // 7, 8. Microphone and camera.
    setNamedImage(cell->audioPermissionBtn, MtgUIUserListCellView::microphoneImage(*user, false));
    // Checked only when the user both holds the right and has the device enabled.
    cell->audioPermissionBtn->setChecked(user->hasAudioPermission() && user->isAudioEnable());
    setNamedImage(cell->videoPermissionBtn, MtgUIUserListCellView::cameraImage(*user, false));
    cell->videoPermissionBtn->setChecked(user->hasVideoPermission() && user->isVideoEnable());
    // 9. Devices.
    cell->videoPermissionBtn->setVisible(user->hasVideoDevice());
    cell->audioPermissionBtn->setVisible(user->hasAudioDevice());
    // 10. Marks.
    cell->reqMarkBtn->setVisible(user->isReqAudioPermission() || user->isReqVideoPermission() ||
                                 user->isReqPermission4());
    cell->handUpTag->setVisible(user->isHandUp);
    // 11. Rights.
    cell->isSelfMeetingController = controller;
    // A controller gets tag 1 on all three buttons. Anyone else gets 1 only on their own
    // microphone or camera button for a right they hold, and -1 otherwise, the request mark
    // included.
    if (controller) {
        cell->audioPermissionBtn->setProperty("tag", 1);
        cell->videoPermissionBtn->setProperty("tag", 1);
        cell->reqMarkBtn->setProperty("tag", 1);
    } else {
        cell->reqMarkBtn->setProperty("tag", -1);
        const bool own = p_isSelf(*user);
        cell->videoPermissionBtn->setProperty("tag", own && user->hasVideoPermission() ? 1 : -1);
        cell->audioPermissionBtn->setProperty("tag", own && user->hasAudioPermission() ? 1 : -1);
    }
    // The name and the count may have changed their widths; a row view stays with its participant, so
    // nothing else would lay them out again.
    cell->layoutStrips();
}

// ---------------------------------------------------------------- the window

void MtgUIUserListUIModule::showUserList() {
    if (!_userListWC) return;
    // Acts as a toggle: a window that is shown or attached is closed instead.
    if (_userListWC->isAttached() || _userListWC->isVisible()) {
        _userListWC->closeWindow();
        return;
    }
    auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid;
    const bool sharing = store._screenShareInfo.uid != 0 && self != 0 && store._screenShareInfo.uid == self;
    QWidget* meeting = store.meetingWindow();
    // The window is detached when the meeting window is full screen, when this user is the one
    // sharing the screen, or when there is no meeting window.
    if (store.meetingWindowIsFullScreen || sharing || !meeting) _userListWC->detach();
    else _userListWC->attachTo(meeting);
    _userListWC->resize(MtgUIUserListWC::kWidth, MtgUIUserListWC::kHeight);
    // Without a meeting window the primary screen is used for centring.
    QScreen* screen = meeting ? meeting->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        _userListWC->move(MtgUIUserListWC::centredOrigin(screen->availableGeometry(), _userListWC->size()));
    }
    _userListWC->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {  // no stacking there
        _userListWC->raise();
        _userListWC->activateWindow();
    }
    // Order matters: the window is already visible here, which the final synchronous pass needs;
    // rows reload before the role layout and the pass.
    p_layoutContent();
    reloadData();
    updateRoleLayout();
    layoutCellsNow();
    // The library's own windows stay out of a shared screen.
    p_engineCall(QStringLiteral("updateExcludeShareFilter"),
                 [&] { quillokit::updateExcludeShareFilter(store.mtgScreenShareKit()); });
}

void MtgUIUserListUIModule::closeUserListWindow() {
    if (_userListWC) _userListWC->closeWindow();
}

// The request button shows only for a viewer who is neither host nor assistant; the table shrinks
// to make room for it.
void MtgUIUserListUIModule::updateRoleLayout() {
    requestButtonShown_ = !MtgEngineMgr::shared().isSelfHostOrAssist();
    p_layoutContent();
}

// Records the new host in shared state before laying the window out again. A viewer who is no
// longer a controller loses the sort window.
void MtgUIUserListUIModule::onModifyHost(qint64 uid, bool closePopovers) {
    if (shared_) shared_->hostUid = uid;
    if (closePopovers && _permissionSetModule) {
        _permissionSetModule->closeSelfReqWindow();
        _permissionSetModule->closeUserReqPopover();
        _permissionSetModule->closePermissionPopover();
    }
    updateRoleLayout();
    if (!MtgEngineMgr::shared().isSelfHostOrAssist()) closeSortWindow();
}

// ---------------------------------------------------------------- sort window and panels

void MtgUIUserListUIModule::showUserListSort() {
    // Opens only once, and does nothing before attach.
    if (!_userListSortWC || _userListSortWC->isVisible() || !shared_) return;
    auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid;
    const bool sharing = store._screenShareInfo.uid != 0 && self != 0 && store._screenShareInfo.uid == self;
    // The sort window is shown unattached for a full-screen meeting window or the viewer's own
    // screen share, and in that case it too is kept out of the shared screen.
    const bool free = store.meetingWindowIsFullScreen || sharing;
    _userListSortWC->show(free);
    if (free) {
        p_engineCall(QStringLiteral("updateExcludeShareFilter"),
                     [&] { quillokit::updateExcludeShareFilter(store.mtgScreenShareKit()); });
    }
    // Loaded after showing, from the shared rows and the shared sort order.
    _userListSortWC->loadUsers(shared_->userListArr, shared_->userListSortArr);
}

void MtgUIUserListUIModule::reloadSortWindow() {
    if (_userListSortWC && _userListSortWC->isVisible() && shared_) {
        _userListSortWC->loadUsers(shared_->userListArr, shared_->userListSortArr);
    }
}

// Passes the last row of the shared array as the user who joined.
void MtgUIUserListUIModule::sortWindowUserJoin() {
    if (_userListSortWC && _userListSortWC->isVisible() && shared_ && !shared_->userListArr.empty()) {
        _userListSortWC->userJoin(shared_->userListArr.back());
    }
}

void MtgUIUserListUIModule::sortWindowUserLeave(const MtgUIUserPtr& user) {
    // Unlike a join, a leave is passed on whether or not the sort window is visible.
    if (_userListSortWC) _userListSortWC->userLeave(user);
}

void MtgUIUserListUIModule::closeSortWindow() {
    if (_userListSortWC) _userListSortWC->close();
}

void MtgUIUserListUIModule::onModifyDisplayName(qint64 uid, const QString& newName) {
    if (_permissionSetModule) _permissionSetModule->onModifyDisplayName();
    if (_userListSortWC) _userListSortWC->renameUser(uid, newName);
}

void MtgUIUserListUIModule::updateUserReqSet() {
    if (_permissionSetModule) _permissionSetModule->updateUserReqSet();
}

void MtgUIUserListUIModule::updateSelfReqAudio() {
    if (_permissionSetModule && shared_ && shared_->selfUser) {
        _permissionSetModule->updateSelfReqAudio(shared_->selfUser);
    }
}

void MtgUIUserListUIModule::updateSelfReqVideo() {
    if (_permissionSetModule && shared_ && shared_->selfUser) {
        _permissionSetModule->updateSelfReqVideo(shared_->selfUser);
    }
}

void MtgUIUserListUIModule::permissionOnUserLeave(qint64 uid) {
    if (_permissionSetModule) _permissionSetModule->onUserLeave(uid);
}

void MtgUIUserListUIModule::updatePopover() {
    if (_permissionSetModule) _permissionSetModule->updatePopover();
}

void MtgUIUserListUIModule::updateSelfReqWindow() {
    if (_permissionSetModule) _permissionSetModule->updateSelfReqWindow();
}

void MtgUIUserListUIModule::p_apply() {
    // Toggles the self-request window over the list window for the own user.
    if (_permissionSetModule && shared_) _permissionSetModule->toggleSelfReqWindow(_userListWC.get(), shared_->selfUser);
}

void MtgUIUserListUIModule::userListMouseDown() {
    if (_permissionSetModule) _permissionSetModule->closeSelfReqWindow();
}

// ---------------------------------------------------------------- clicks of the rows

void MtgUIUserListUIModule::reqMarkClicked(const MtgUIUserPtr& user) {
    if (_permissionSetModule && user) _permissionSetModule->showUserReqSet(user);
}

void MtgUIUserListUIModule::moreClicked(const MtgUIUserPtr& user) {
    if (_permissionSetModule && user) _permissionSetModule->showUserPermissionSet(user);
}

void MtgUIUserListUIModule::audioPermissionClicked(const MtgUIUserPtr& user, bool isOn) {
    if (user) changeAudioPermission(user, isOn);
}

void MtgUIUserListUIModule::videoPermissionClicked(const MtgUIUserPtr& user, bool isOn) {
    if (user) changeVideoPermission(user, isOn);
}

void MtgUIUserListUIModule::foldClicked() {
    // Folding changes every member row view, so the whole list is configured again.
    _isFoldList = !_isFoldList;
    reloadData();
}

void MtgUIUserListUIModule::allVideoClicked(bool isOn) {
    // Silently refused without a control kit or when permrules does not allow it.
    if (!_mtgControlKit || !permrules::mayManage("everyone's video")) return;
    if (isOn) _mtgControlKit->addGlobalPermission(kMtgUIPermissionVideo, true);
    else _mtgControlKit->removeGlobalPermission(kMtgUIPermissionVideo, true);
}

void MtgUIUserListUIModule::allAudioClicked(bool isOn) {
    if (!_mtgControlKit || !permrules::mayManage("everyone's audio")) return;
    if (isOn) _mtgControlKit->addGlobalPermission(kMtgUIPermissionAudio, true);
    else _mtgControlKit->removeGlobalPermission(kMtgUIPermissionAudio, true);
}

void MtgUIUserListUIModule::userListSortClicked() { showUserListSort(); }

// The own row with the right already held opens or closes the microphone locally. For any other
// row a controller removes a held right regardless of isOn, or grants one while under the token's
// audioNumber limit. At the limit, with audio replace on and a holder present, the last holder
// loses audio and this user is recorded as waiting; otherwise the right is granted anyway.
void MtgUIUserListUIModule::changeAudioPermission(const MtgUIUserPtr& user, bool isOn) {
    if (!user || !shared_) return;
    const qint64 uid = user->uid;
    if (p_isSelf(*user) && user->hasAudioPermission()) {
        // The own microphone, with the right already held.
        if (isOn) p_engineCall(QStringLiteral("openAudio"), [] { MtgEngineKit::shareInstance()->openAudio(); });
        else p_engineCall(QStringLiteral("closeAudio"), [] { MtgEngineKit::shareInstance()->closeAudio(); });
        return;
    }
    if (!_mtgControlKit || !permrules::mayManage("audio permission")) return;
    if (user->hasAudioPermission()) {
        _mtgControlKit->removePermission(uid, kMtgUIPermissionAudio);
        return;
    }
    auto& holders = shared_->lastAudioUidList;
    const qint64 n = qint64(holders.size());
    // Read again on each grant, so a config change applies to the next one.
    _isAudioReplace = _mtgControlKit->findParamBool(kMtgConfigKeyAudioReplace, false);
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    if (token) {
        // Example: audioNumber 4 with 3 holders → granted at once; with 4 holders it goes on to
        // the replace branch. A missing key gives 0, so nobody is under it.
        const qint64 limit = token->paramInt(QStringLiteral("audioNumber"), 0);
        if (n < limit) {
            _mtgControlKit->addPermission(uid, kMtgUIPermissionAudio);
            return;
        }
    }
    if (*_isAudioReplace && !holders.empty()) {
        // Audio goes to this user once the most recent holder's loss is reported.
        _mtgControlKit->removePermission(holders.back(), kMtgUIPermissionAudio);
        shared_->lastNeedAudioUid = uid;
    } else {
        _mtgControlKit->addPermission(uid, kMtgUIPermissionAudio);
    }
}

void MtgUIUserListUIModule::changeVideoPermission(const MtgUIUserPtr& user, bool isOn) {
    if (!user) return;
    auto& store = MtgEngineMgr::shared();
    const bool localWithRight = p_isSelf(*user) && user->hasVideoPermission();
    // Finds the engine's local video item for a source ID, or nullptr when there is no list or no
    // match.
    auto localItem = [&store](const QString& sourceID) -> VideoItemPtr {
        if (!store._localVideoItemArr) return nullptr;
        for (const auto& item : *store._localVideoItemArr) {
            if (item && item->sourceID == sourceID) return item;
        }
        return nullptr;
    };
    const auto sources = user->vctVideoInfo;  // a copy: the calls may change the list
    // Off: the own row with the right closes each local source that has an item. Otherwise a
    // controller removes the right of every source.
    if (!isOn) {
        if (localWithRight) {
            for (const auto& v : sources) {
                if (auto item = localItem(v->sourceID)) {
                    p_engineCall(QStringLiteral("closeLocalVideo %1 0").arg(v->sourceID),
                                 [&] { store.closeLocalVideo(item, 0); });
                }
            }
            return;
        }
        if (!_mtgControlKit || !permrules::mayManage("video permission")) return;
        for (const auto& v : sources) _mtgControlKit->removeVideoPermission(user->uid, v->sourceID);
        return;
    }
    if (localWithRight) {
        for (const auto& v : sources) {
            const bool enabled = v->status & qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable);
            // Opens only sources whose right is held and which are not already enabled.
            if (!(v->permission & kMtgUIPermissionVideo) || enabled) continue;
            if (auto item = localItem(v->sourceID)) {
                p_engineCall(QStringLiteral("openLocalVideo %1").arg(v->sourceID), [&] { store.openLocalVideo(item); });
            }
        }
        return;
    }
    if (!_mtgControlKit || !permrules::mayManage("video permission")) return;
    // Pending requests are granted; with none, every source's right is toggled.
    int granted = 0;
    // Example: two sources, one requesting → only that one is granted. With none requesting, one
    // held and one not → the held right is removed and the other added.
    for (const auto& v : sources) {
        if (v->reqPermission & kMtgUIPermissionVideo) {
            _mtgControlKit->addVideoPermission(user->uid, v->sourceID);
            ++granted;
        }
    }
    if (granted > 0) return;
    for (const auto& v : sources) {
        if (v->permission & kMtgUIPermissionVideo) _mtgControlKit->removeVideoPermission(user->uid, v->sourceID);
        else _mtgControlKit->addVideoPermission(user->uid, v->sourceID);
    }
}

// Only a host or assistant can refuse, and the uid must be in the shared rows. The user's request
// flags go back in one call, then each video source's request is refused.
void MtgUIUserListUIModule::refuseUserReq(qint64 uid) {
    if (!MtgEngineMgr::shared().isSelfHostOrAssist() || !shared_ || !_mtgControlKit) return;
    MtgUIUserPtr row;
    for (const auto& u : shared_->userListArr) {
        if (u->uid == uid) {
            row = u;
            break;
        }
    }
    if (!row) return;
    _mtgControlKit->refuseReqPermission(uid, row->reqPermission);
    for (const auto& v : row->vctVideoInfo) _mtgControlKit->refuseReqVideoPermission(uid, v->sourceID);
}

// ---------------------------------------------------------------- the kit the main module makes

std::unique_ptr<MtgUIUserListKit> makeUserListUIKit(std::shared_ptr<MtgControlKit> controlKit) {
    // The module is built first and handed to the kit, which takes ownership of it; both hold the
    // control kit.
    auto module = std::make_unique<MtgUIUserListUIModule>(controlKit);
    return std::make_unique<MtgUIUserListKitImpl>(std::move(controlKit), std::move(module));
}
