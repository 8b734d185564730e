// What the participant list kit and its list module share: the rows in display order, the host's sorted
// list, and the module's fields the kit writes (assistant count, roles, global permission, audio
// hand-over). Only the kit changes the rows; it then tells the module which table rows changed through
// MtgUIUserListUIModuleSink. Main thread only.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "MtgUIUser.h"
#include "userList/SortedUserList.h"

struct MtgUIUserListShared {
    std::vector<MtgUIUserPtr> userListArr;         // the rows, in display order (bars included)
    std::vector<SortedUserListEntry> userListSortArr;  // the last sorted list received
    MtgUIUserPtr selfUser;                         // the local user's row object
    qint64 assistCount = 0;                        // listed assistants who are not host
    qint64 hostUid = 0;
    qint64 presenterUid = 0;
    quint64 globalPermission = 0;                  // 1 audio, 2 video, as last reported
    std::vector<qint64> lastAudioUidList;          // one entry per permission event carrying audio
    qint64 lastNeedAudioUid = -1;                  // waits for the audio of a replaced holder; -1 none
};

// The list module as the kit drives it: the table's row changes, the windows and the panels. Every
// operation has an empty default so a partial module (or a test's recorder) overrides what it shows.
class MtgUIUserListUIModuleSink {
public:
    virtual ~MtgUIUserListUIModuleSink() = default;

    // Called once, right after construction.
    virtual void attach(std::shared_ptr<MtgUIUserListShared> shared) { (void)shared; }

    // ---- the table: the kit has already changed the rows ----
    virtual void beginUpdates() {}
    virtual void endUpdates() {}
    virtual void insertRow(int index) { (void)index; }
    virtual void removeRow(int index) { (void)index; }
    virtual void moveRow(int from, int to) { (void)from, (void)to; }
    virtual void reloadRow(int index) { (void)index; }
    virtual void reloadData() {}
    // Rows moved (any number of them, the set unchanged); the table follows them without rebuilding.
    virtual void orderChanged() { reloadData(); }

    // ---- the module ----
    virtual void showUserList() {}
    virtual void onModifyHost(qint64 uid, bool closePopovers) { (void)uid, (void)closePopovers; }
    virtual void updateRoleLayout() {}
    virtual void sortWindowUserJoin() {}
    virtual void onModifyDisplayName(qint64 uid, const QString& newName) { (void)uid, (void)newName; }
    virtual void updateUserReqSet() {}
    virtual void updateSelfReqAudio() {}
    virtual void updateSelfReqVideo() {}
    virtual void reloadSortWindow() {}
    virtual void closeUserListWindow() {}
    virtual void closeSortWindow() {}
    // The sort window learns of a row leaving (only while it exists).
    virtual void sortWindowUserLeave(const MtgUIUserPtr& user) { (void)user; }

    // ---- the permission set module (popovers and the own request window) ----
    virtual void permissionOnUserLeave(qint64 uid) { (void)uid; }
    virtual void updatePopover() {}
    virtual void updateSelfReqWindow() {}
};
