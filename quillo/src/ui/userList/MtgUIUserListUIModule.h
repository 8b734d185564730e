// MtgUIUserListUIModule: the participant list's view side. The kit (MtgUIUserListKitImpl) makes one and
// drives it through MtgUIUserListUIModuleSink; the module owns the list window, shows the kit's rows in a
// list view (a model kept equal to the shared rows; row widgets only for the rows in view, each staying with
// its participant), builds each row by its
// kind and the local user's rights, and turns the rows' clicks into meeting-control calls (per-user audio
// and video, everyone's audio and video, the own microphone and cameras, the audio holder limit with its
// replacement rule). The permission panels and the sort window plug in through the two interfaces below.
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "QuilloModules.h"
#include "ui/userList/MtgUIUserListCellView.h"
#include "ui/userList/MtgUIUserListCustomButton.h"
#include "ui/userList/MtgUIUserListWC.h"
#include "userList/MtgUIUserListShared.h"

class MtgControlKit;
class MtgUIUserListUIModule;

// The permission set module (popovers, the own request window) as the list uses it.
class MtgUIPermissionSetModuleBase {
public:
    virtual ~MtgUIPermissionSetModuleBase() = default;
    virtual void showUserReqSet(const MtgUIUserPtr& user) { (void)user; }
    virtual void showUserPermissionSet(const MtgUIUserPtr& user) { (void)user; }
    virtual void toggleSelfReqWindow(QWidget* window, const MtgUIUserPtr& user) { (void)window, (void)user; }
    virtual void closeSelfReqWindow() {}
    virtual void closeUserReqPopover() {}
    virtual void closePermissionPopover() {}
    virtual void onUserLeave(qint64 uid) { (void)uid; }
    virtual void updatePopover() {}
    virtual void updateSelfReqWindow() {}
    virtual void updateUserReqSet() {}
    virtual void updateSelfReqAudio(const MtgUIUserPtr& user) { (void)user; }
    virtual void updateSelfReqVideo(const MtgUIUserPtr& user) { (void)user; }
    virtual void onModifyDisplayName() {}
};

// The sort window as the list uses it.
class MtgUIUserListSortWCBase {
public:
    virtual ~MtgUIUserListSortWCBase() = default;
    virtual bool isVisible() const { return false; }
    virtual void show(bool free) { (void)free; }
    virtual void close() {}
    virtual void loadUsers(const std::vector<MtgUIUserPtr>& onlineUsers,
                           const std::vector<SortedUserListEntry>& sortedList) {
        (void)onlineUsers, (void)sortedList;
    }
    virtual void userJoin(const MtgUIUserPtr& user) { (void)user; }
    virtual void userLeave(const MtgUIUserPtr& user) { (void)user; }
    virtual void renameUser(qint64 uid, const QString& displayName) { (void)uid, (void)displayName; }
};

// The table's model: the rows as the view shows them, kept equal to the shared rows by identity. Each report
// of the kit is checked against the shared rows; when they differ (several rows moved at once, a report out of
// step) the model brings itself in step row by row: rows that left are removed, the rest reordered with their
// persistent indexes (row views stay with their participant), new rows inserted where they stand.
class MtgUserListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit MtgUserListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setShared(std::shared_ptr<MtgUIUserListShared> shared) { shared_ = std::move(shared); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;  // never selectable
    MtgUIUserPtr userAt(int row) const;

    // The kit changed the rows; these bring the view in step.
    void rowInserted(int index);
    void rowRemoved(int index);
    void rowMoved(int from, int to);
    void reloadAll();
    // Brings the shown rows to the shared rows, moving, removing and inserting only what differs.
    void sync();
    // The rows' heights may have changed: the view lays out again (row views and indexes stay).
    void relayout();

private:
    bool inStep() const;
    std::shared_ptr<MtgUIUserListShared> shared_;
    std::vector<MtgUIUserPtr> shown_;
};

// The table: a list view that tells the module of every mouse press.
class MtgUserListTableView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    std::function<void()> mouseDelegate;  // after every press in the table

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class MtgUIUserListUIModule : public QObject,
                              public MtgUIUserListUIModuleSink,
                              public MtgUserListCellBtnDelegate {
    Q_OBJECT
public:
    explicit MtgUIUserListUIModule(std::shared_ptr<MtgControlKit> controlKit);
    ~MtgUIUserListUIModule() override;

    enum class RowKind { host, presenter, assistBar, assistant, participantBar, participant };
    static const char* rowKindName(RowKind kind);

    // ---- MtgUIUserListUIModuleSink ----
    void attach(std::shared_ptr<MtgUIUserListShared> shared) override;
    void insertRow(int index) override;
    void removeRow(int index) override;
    void moveRow(int from, int to) override;
    void reloadRow(int index) override;
    void reloadData() override;
    void orderChanged() override;
    void showUserList() override;
    void onModifyHost(qint64 uid, bool closePopovers) override;
    void updateRoleLayout() override;
    void sortWindowUserJoin() override;
    void onModifyDisplayName(qint64 uid, const QString& newName) override;
    void updateUserReqSet() override;
    void updateSelfReqAudio() override;
    void updateSelfReqVideo() override;
    void reloadSortWindow() override;
    void closeUserListWindow() override;
    void closeSortWindow() override;
    void sortWindowUserLeave(const MtgUIUserPtr& user) override;
    void permissionOnUserLeave(qint64 uid) override;
    void updatePopover() override;
    void updateSelfReqWindow() override;

    // ---- MtgUserListCellBtnDelegate ----
    void reqMarkClicked(const MtgUIUserPtr& user) override;
    void audioPermissionClicked(const MtgUIUserPtr& user, bool isOn) override;
    void videoPermissionClicked(const MtgUIUserPtr& user, bool isOn) override;
    void moreClicked(const MtgUIUserPtr& user) override;
    void foldClicked() override;
    void allVideoClicked(bool isOn) override;
    void allAudioClicked(bool isOn) override;
    void userListSortClicked() override;

    // ---- the module's own operations ----
    void changeAudioPermission(const MtgUIUserPtr& user, bool isOn);
    void changeVideoPermission(const MtgUIUserPtr& user, bool isOn);
    void showUserListSort();
    void refuseUserReq(qint64 uid);
    void userListMouseDown();
    void p_apply();

    RowKind rowKind(const MtgUIUser& user) const;
    int heightOfRow(int row) const;       // of the shared rows
    int heightOfShownRow(int row) const;  // of the table's rows
    int heightOf(const MtgUIUser* user) const;
    // Row `row` of the shared rows, or null.
    MtgUIUserPtr userAtRow(int row) const;
    // The row builder: a new row view for row `row` of the shared rows (the table brought in step first),
    // configured (null for a row that does not exist).
    MtgUIUserListCellView* buildCell(int row);

    // Lays the table out now and makes the row views of the rows in view (normally done on the next turn).
    void layoutCellsNow();
    // The row view shown for `row`, or null when the row is not in view.
    MtgUIUserListCellView* cellForRow(int row) const;
    // Scrolls `row` into view and lays out; its row view, or null.
    MtgUIUserListCellView* revealRow(int row);

    MtgUIUserListWC* userListWC() const { return _userListWC.get(); }
    MtgUserListTableView* tableView() const { return _userListView; }
    MtgUserListModel* model() const { return model_; }
    MtgUIUserListCustomButton* applyPermissionButton() const { return _applyPermissionBtn; }
    const std::shared_ptr<MtgUIUserListShared>& shared() const { return shared_; }
    bool isFoldList() const { return _isFoldList; }
    std::optional<bool> isAudioReplace() const { return _isAudioReplace; }
    int cellsBuilt() const { return cellsBuilt_; }

    std::unique_ptr<MtgUIPermissionSetModuleBase> _permissionSetModule;
    std::unique_ptr<MtgUIUserListSortWCBase> _userListSortWC;

    // Calls of the engine kit and the state store ("openAudio", "closeAudio", "openLocalVideo <source>",
    // "closeLocalVideo <source> 0", "updateExcludeShareFilter") go to the hook instead while one is set.
    using EngineCallHook = std::function<void(const QString& call)>;
    static void setEngineCallHook(EngineCallHook hook);
    // Runs `real`, or hands `call` to the hook while one is set (the permission panels use it too).
    static void runEngineCall(const QString& call, const std::function<void()>& real);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_scheduleCells();
    MtgUIUserListCellView* p_buildCell(int row);
    // Shows the table's row `row` in `cell` (a new row view or one shown before).
    void p_configureCell(MtgUIUserListCellView* cell, int row);
    void p_updateVisibleCells();
    void p_layoutContent();
    void p_engineCall(const QString& call, const std::function<void()>& real);
    bool p_isSelf(const MtgUIUser& user) const;

    std::shared_ptr<MtgUIUserListShared> shared_;
    std::shared_ptr<MtgControlKit> _mtgControlKit;
    std::unique_ptr<MtgUIUserListWC> _userListWC;
    QPointer<MtgUserListTableView> _userListView;
    QPointer<MtgUIUserListCustomButton> _applyPermissionBtn;
    MtgUserListModel* model_ = nullptr;
    std::optional<bool> _isAudioReplace;
    bool _isFoldList = false;
    bool cellsPending_ = false;
    bool requestButtonShown_ = true;
    int cellsBuilt_ = 0;
    quint64 generation_ = 0;  // bumped by reloadData: row views of an older one are configured anew
    std::vector<QPersistentModelIndex> liveCells_;
};

// The participant list kit with this module, as the main module makes it.
std::unique_ptr<MtgUIUserListKit> makeUserListUIKit(std::shared_ptr<MtgControlKit> controlKit);
