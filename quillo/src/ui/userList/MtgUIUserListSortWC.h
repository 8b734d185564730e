// The host's participant sort window ("userListSortWindow", 620 × 466): the pool on the left (searchable,
// sorted by GB 18030 key), the sorted list on the right; drag from the pool or within the sorted list, remove
// one or all, apply to publish the order (host or assistant only, only when it changed). Drags carry one
// 8-byte uid under a private MIME type and are taken only from this window's own lists. Closing with
// unpublished changes asks first. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <memory>

#include "QuilloClock.h"
#include "ui/FloatingWindow.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/userList/MtgUIInputTextField.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "ui/userList/UserListSortRules.h"

class MtgControlKit;
class QMimeData;

// The drag data: one uid, 8 bytes big-endian, under this type.
inline constexpr char kSortUidMimeType[] = "application/x-quillo-sort-uid";
QByteArray encodeSortUid(qint64 uid);
std::optional<qint64> decodeSortUid(const QMimeData* data);

class MtgUIUserListSortWC;

// The font of the window's rows.
QFont sortRowFont(QFont base);

// One of the two lists' models: the entries as shown, drags out and (sorted list) drops at gaps.
class MtgSortEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    MtgSortEntryModel(MtgUIUserListSortWC* owner, bool sorted);
    void setEntries(const std::vector<usersort::Entry>& entries);
    const std::vector<usersort::Entry>& entries() const { return m_entries; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return m_sorted ? Qt::CopyAction : Qt::IgnoreAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int column, const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

private:
    MtgUIUserListSortWC* m_owner;
    bool m_sorted;
    std::vector<usersort::Entry> m_entries;
};

// A list of the window: drags from the window's own lists only.
class MtgSortListView : public QListView {
    Q_OBJECT
public:
    MtgSortListView(MtgUIUserListSortWC* owner, QWidget* parent);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool p_ownSource(const QDropEvent* event) const;
    MtgUIUserListSortWC* m_owner;
};

class MtgUIUserListSortWC : public FloatingWindow, public MtgUIUserListSortWCBase {
    Q_OBJECT
public:
    explicit MtgUIUserListSortWC(std::shared_ptr<MtgControlKit> controlKit);
    ~MtgUIUserListSortWC() override;

    // ---- as the participant list uses it ----
    bool isVisible() const override { return QWidget::isVisible(); }
    void show(bool free) override;
    // Closes without the question (the list's own closing at leave and the like).
    void close() override;
    // Closes as the window's close button does: asks first when the order changed.
    void performClose();
    void loadUsers(const std::vector<MtgUIUserPtr>& onlineUsers, const std::vector<SortedUserListEntry>& sortedList) override;
    void userJoin(const MtgUIUserPtr& user) override;
    void userLeave(const MtgUIUserPtr& user) override;
    void renameUser(qint64 uid, const QString& displayName) override;

    bool isSortChanged() const { return m_lists.isSortChanged(); }
    void searchAction();
    // A drop of drag data at gap `row` (-1: below the last row) of the sorted list; false when refused.
    bool acceptDrop(const QMimeData* data, int row);
    void removeUser(int row);
    // Takes the participant `uid` out of the sorted list, wherever his row is (nothing when not there).
    void removeUserWithUid(qint64 uid);
    void applyBtnAction();
    void clearBtnAction();
    void searchClearBtnAction();
    // The close question: true to close.
    bool windowShouldClose();

    const usersort::SortLists& lists() const { return m_lists; }
    MtgUIInputTextField* searchField() const { return m_searchField; }
    MtgSortListView* leftTableView() const { return m_left; }
    MtgSortListView* rightTableView() const { return m_right; }
    QWidget* emptyTipView() const { return m_emptyTip; }
    QWidget* searchClearBtn() const { return m_searchClearBtn; }
    MtgUIButton* applyBtn() const { return m_applyBtn; }
    int searchRefreshes() const { return m_refreshes; }

    // Where the drag in progress started.
    bool isDragFromLeft = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_reloadSorted();
    void p_reloadPool();
    void p_layout();
    void p_layoutEmptyTip();
    void p_poolChanged();

    std::shared_ptr<MtgControlKit> m_control;
    usersort::SortLists m_lists;
    QuilloTimer m_refreshTimer;
    int m_refreshes = 0;
    MtgSortEntryModel* m_leftModel = nullptr;
    MtgSortEntryModel* m_rightModel = nullptr;
    QPointer<MtgSortListView> m_left, m_right;
    QPointer<MtgUIInputTextField> m_searchField;
    QPointer<QWidget> m_searchBox, m_emptyTip, m_background;
    QPointer<QLabel> m_sortTip, m_tipText, m_emptyImage;
    QPointer<MtgUIButton> m_searchClearBtn, m_searchBtn, m_applyBtn, m_clearBtn;
    bool m_closeWithoutAsking = false;
};
