#include "MtgUIUserListUIModule.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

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

MtgUIUserListUIModule::EngineCallHook& engineHook() {
    static MtgUIUserListUIModule::EngineCallHook hook;
    return hook;
}

// Paints nothing (the row views do) and gives each row its height.
class UserListItemDelegate : public QStyledItemDelegate {
public:
    UserListItemDelegate(MtgUIUserListUIModule* module, QObject* parent)
        : QStyledItemDelegate(parent), module_(module) {}
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(option.rect.width(), module_->heightOfRow(index.row()));
    }
    void emitSizeHintChanged(const QModelIndex& index) { emit sizeHintChanged(index); }

private:
    MtgUIUserListUIModule* module_;
};

}  // namespace

// ---------------------------------------------------------------- model

int MtgUserListModel::available() const { return shared_ ? int(shared_->userListArr.size()) : 0; }

int MtgUserListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

MtgUIUserPtr MtgUserListModel::userAt(int row) const {
    if (!shared_ || row < 0 || row >= count_ || row >= available()) return nullptr;
    return shared_->userListArr[size_t(row)];
}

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

void MtgUserListModel::rowInserted(int index) {
    if (index < 0 || index > count_ || count_ + 1 > available()) return reloadAll();
    beginInsertRows(QModelIndex(), index, index);
    ++count_;
    endInsertRows();
}

void MtgUserListModel::rowRemoved(int index) {
    if (index < 0 || index >= count_) return reloadAll();
    beginRemoveRows(QModelIndex(), index, index);
    --count_;
    endRemoveRows();
}

void MtgUserListModel::rowMoved(int from, int to) {
    if (from < 0 || to < 0 || from >= count_ || to >= count_ || count_ != available()) return reloadAll();
    if (from == to) return;
    // Qt names the row the moved one goes before.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    endMoveRows();
}

void MtgUserListModel::reloadAll() {
    beginResetModel();
    count_ = available();
    endResetModel();
}

void MtgUserListTableView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    if (mouseDelegate) mouseDelegate();
}

// ---------------------------------------------------------------- construction

MtgUIUserListUIModule::MtgUIUserListUIModule(std::shared_ptr<MtgControlKit> controlKit)
    : _mtgControlKit(std::move(controlKit)), _userListWC(std::make_unique<MtgUIUserListWC>()) {
    QWidget* content = _userListWC->contentView();
    model_ = new MtgUserListModel(this);
    _userListView = new MtgUserListTableView(content);
    _userListView->setObjectName(QStringLiteral("userListTable"));
    _userListView->setModel(model_);
    _userListView->setItemDelegate(new UserListItemDelegate(this, _userListView));
    _userListView->setUniformItemSizes(false);
    _userListView->setSelectionMode(QAbstractItemView::NoSelection);
    _userListView->setFrameShape(QFrame::NoFrame);
    _userListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _userListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _userListView->setFocusPolicy(Qt::NoFocus);
    _userListView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _userListView->viewport()->setAutoFillBackground(false);
    _userListView->mouseDelegate = [this] { userListMouseDown(); };
    connect(_userListView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { p_scheduleCells(); });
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

    content->installEventFilter(this);
    p_layoutContent();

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

bool MtgUIUserListUIModule::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == _userListWC->contentView()) p_layoutContent();
        else p_scheduleCells();
    }
    return QObject::eventFilter(watched, event);
}

void MtgUIUserListUIModule::attach(std::shared_ptr<MtgUIUserListShared> shared) {
    shared_ = std::move(shared);
    model_->setShared(shared_);
    model_->reloadAll();
}

void MtgUIUserListUIModule::setEngineCallHook(EngineCallHook hook) { engineHook() = std::move(hook); }

void MtgUIUserListUIModule::p_engineCall(const QString& call, const std::function<void()>& real) {
    runEngineCall(call, real);
}

void MtgUIUserListUIModule::runEngineCall(const QString& call, const std::function<void()>& real) {
    if (engineHook()) engineHook()(call);
    else real();
}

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
    if (index < 0 || index >= model_->rowCount()) return;
    const QModelIndex idx = model_->index(index);
    static_cast<UserListItemDelegate*>(_userListView->itemDelegate())->emitSizeHintChanged(idx);
    emit model_->dataChanged(idx, idx);
    if (_userListView->indexWidget(idx)) {
        auto* cell = buildCell(index);
        _userListView->setIndexWidget(idx, cell);
    }
    p_scheduleCells();
}

void MtgUIUserListUIModule::reloadData() {
    model_->reloadAll();
    liveCells_.clear();
    p_scheduleCells();
}

void MtgUIUserListUIModule::p_scheduleCells() {
    if (cellsPending_) return;
    cellsPending_ = true;
    QTimer::singleShot(0, this, [this] {
        cellsPending_ = false;
        p_updateVisibleCells();
    });
}

void MtgUIUserListUIModule::layoutCellsNow() {
    _userListView->doItemsLayout();
    p_updateVisibleCells();
}

void MtgUIUserListUIModule::p_updateVisibleCells() {
    if (!_userListView || !_userListWC->isVisible()) return;
    const int count = model_->rowCount();
    const QRect viewport = _userListView->viewport()->rect();
    std::vector<QPersistentModelIndex> keep;
    if (count > 0) {
        QModelIndex first = _userListView->indexAt(QPoint(1, viewport.top()));
        int row = first.isValid() ? first.row() : 0;
        for (; row < count; ++row) {
            const QModelIndex idx = model_->index(row);
            const QRect r = _userListView->visualRect(idx);
            if (r.top() > viewport.bottom()) break;
            if (r.bottom() < viewport.top()) continue;
            if (!_userListView->indexWidget(idx)) _userListView->setIndexWidget(idx, buildCell(row));
            keep.emplace_back(idx);
        }
    }
    // Row views scrolled out of view go.
    for (const auto& old : liveCells_) {
        if (!old.isValid()) continue;
        if (std::find(keep.begin(), keep.end(), old) != keep.end()) continue;
        _userListView->setIndexWidget(old, nullptr);
    }
    liveCells_ = std::move(keep);
}

MtgUIUserListCellView* MtgUIUserListUIModule::cellForRow(int row) const {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    return qobject_cast<MtgUIUserListCellView*>(_userListView->indexWidget(model_->index(row)));
}

MtgUIUserListCellView* MtgUIUserListUIModule::revealRow(int row) {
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
    return "participant";
}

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

MtgUIUserPtr MtgUIUserListUIModule::userAtRow(int row) const {
    if (!shared_ || row < 0 || row >= int(shared_->userListArr.size())) return nullptr;
    return shared_->userListArr[size_t(row)];
}

int MtgUIUserListUIModule::heightOfRow(int row) const {
    auto user = userAtRow(row);
    if (!user) return 42;
    if (user->isParticipantBar || user->isAssistBar) return 32;
    const qint64 presenter = shared_ ? shared_->presenterUid : 0;
    if (MtgEngineMgr::shared().isHost(user->uid) || (presenter != 0 && user->uid == presenter)) return 72;
    return 42;
}

bool MtgUIUserListUIModule::p_isSelf(const MtgUIUser& user) const {
    const auto& self = MtgEngineMgr::shared()._selfUser;
    return self && user.uid == self->uid;
}

MtgUIUserListCellView* MtgUIUserListUIModule::buildCell(int row) {
    auto user = userAtRow(row);
    if (!user) return nullptr;
    ++cellsBuilt_;
    auto* cell = new MtgUIUserListCellView();
    cell->userInfo = user;
    auto& store = MtgEngineMgr::shared();
    const bool controller = store.isSelfHostOrAssist();
    const auto text = [](const char* key) { return localizedString(QString::fromLatin1(key)); };

    // 1. Client.
    switch (user->clientType) {
        case 0: case 1: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_pc")); break;
        case 2: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_mac")); break;
        case 3: case 4: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_mobile")); break;
        case 5: setNamedImage(cell->clientTypeImageView, QStringLiteral("ovui_userlist_ic_tv")); break;
        default: break;
    }
    // 2. Folding: the host, the bars and the assistants stay.
    const bool folded = _isFoldList && !user->isAssistBar && user->userType != 2 && !user->isParticipantBar &&
                        !store.isHost(user->uid);
    // 3. Everyone's audio and video.
    const quint64 global = shared_ ? shared_->globalPermission : 0;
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
            cell->numberLabel->setText(QStringLiteral("(%1)").arg(shared_ ? shared_->assistCount : 0));
            contentShown = false;
            break;
        case RowKind::assistant:
            setNamedImage(cell->identityImageView, QStringLiteral("ovui_userlist_ic_presenter"));
            headerShown = false;
            break;
        case RowKind::participantBar:
            cell->identityLabel->setText(text("userList_label_participator"));
            cell->numberLabel->setText(QStringLiteral("(%1)").arg(int(shared_->userListArr.size()) - row - 1));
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
    cell->setRowHidden(folded);
    // 6. Name: plain text in the label, escaped in the tooltip (names come from other participants).
    cell->userNameLabel->setText(user->displayName);
    quillo::setPlainToolTip(cell, user->displayName);
    cell->setUserListBtnDelegate(this, this);
    // 7, 8. Microphone and camera.
    setNamedImage(cell->audioPermissionBtn, MtgUIUserListCellView::microphoneImage(*user, false));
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
    return cell;
}

// ---------------------------------------------------------------- the window

void MtgUIUserListUIModule::showUserList() {
    if (!_userListWC) return;
    if (_userListWC->isAttached() || _userListWC->isVisible()) {
        _userListWC->closeWindow();
        return;
    }
    auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid;
    const bool sharing = store._screenShareInfo.uid != 0 && self != 0 && store._screenShareInfo.uid == self;
    QWidget* meeting = store.meetingWindow();
    if (store.meetingWindowIsFullScreen || sharing || !meeting) _userListWC->detach();
    else _userListWC->attachTo(meeting);
    _userListWC->resize(MtgUIUserListWC::kWidth, MtgUIUserListWC::kHeight);
    QScreen* screen = meeting ? meeting->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        _userListWC->move(MtgUIUserListWC::centredOrigin(screen->availableGeometry(), _userListWC->size()));
    }
    _userListWC->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {  // no stacking there
        _userListWC->raise();
        _userListWC->activateWindow();
    }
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

void MtgUIUserListUIModule::updateRoleLayout() {
    requestButtonShown_ = !MtgEngineMgr::shared().isSelfHostOrAssist();
    p_layoutContent();
}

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
    if (!_userListSortWC || _userListSortWC->isVisible() || !shared_) return;
    auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid;
    const bool sharing = store._screenShareInfo.uid != 0 && self != 0 && store._screenShareInfo.uid == self;
    const bool free = store.meetingWindowIsFullScreen || sharing;
    _userListSortWC->show(free);
    if (free) {
        p_engineCall(QStringLiteral("updateExcludeShareFilter"),
                     [&] { quillokit::updateExcludeShareFilter(store.mtgScreenShareKit()); });
    }
    _userListSortWC->loadUsers(shared_->userListArr, shared_->userListSortArr);
}

void MtgUIUserListUIModule::reloadSortWindow() {
    if (_userListSortWC && _userListSortWC->isVisible() && shared_) {
        _userListSortWC->loadUsers(shared_->userListArr, shared_->userListSortArr);
    }
}

void MtgUIUserListUIModule::sortWindowUserJoin() {
    if (_userListSortWC && _userListSortWC->isVisible() && shared_ && !shared_->userListArr.empty()) {
        _userListSortWC->userJoin(shared_->userListArr.back());
    }
}

void MtgUIUserListUIModule::sortWindowUserLeave(const MtgUIUserPtr& user) {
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
    _isFoldList = !_isFoldList;
    reloadData();
}

void MtgUIUserListUIModule::allVideoClicked(bool isOn) {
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
    _isAudioReplace = _mtgControlKit->findParamBool(kMtgConfigKeyAudioReplace, false);
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    if (token) {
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
    auto localItem = [&store](const QString& sourceID) -> VideoItemPtr {
        if (!store._localVideoItemArr) return nullptr;
        for (const auto& item : *store._localVideoItemArr) {
            if (item && item->sourceID == sourceID) return item;
        }
        return nullptr;
    };
    const auto sources = user->vctVideoInfo;  // a copy: the calls may change the list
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
    auto module = std::make_unique<MtgUIUserListUIModule>(controlKit);
    return std::make_unique<MtgUIUserListKitImpl>(std::move(controlKit), std::move(module));
}
