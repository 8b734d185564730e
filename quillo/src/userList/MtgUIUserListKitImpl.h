// MtgUIUserListKitImpl: the participant list's model and controller, without widgets.
//
// The main module forwards every participant event to it (after the state store took it). The kit keeps one
// row per listed participant plus the participant bar (uid -1) and, while a non-host assistant is counted,
// the assistant bar (uid -10); it keeps them in the participant order, folds bursts of joins and leaves into
// one re-sort (and the renames of 200 ms into another), arms the local user's request and raised-hand
// time-outs, and tells its list module which table rows to insert, remove, move or reload. Timers run on the
// main thread through QuilloClock and die with the kit. Main thread only.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "MtgUIUser.h"
#include "QuilloClock.h"
#include "QuilloModules.h"
#include "userList/MtgUIUserListShared.h"

class MtgControlKit;

class MtgUIUserListKitImpl : public MtgUIUserListKit {
public:
    // `controlKit` may be null (every engine call is then skipped); `module` may be null (nothing shown).
    MtgUIUserListKitImpl(std::shared_ptr<MtgControlKit> controlKit,
                         std::unique_ptr<MtgUIUserListUIModuleSink> module);
    ~MtgUIUserListKitImpl() override;

    // The kit the main module uses: the engine's control kit (interface 5) and the participant list window.
    static std::unique_ptr<MtgUIUserListKit> makeDefault();
    // The kit alive most recently made (tools and tests find the list through it); null when none.
    static MtgUIUserListKitImpl* current();

    // ---- MtgUIUserListKit ----
    void setDelegate(std::weak_ptr<MtgUIUserListDeleagte> delegate) override { delegate_ = std::move(delegate); }
    void setIsReady(bool ready) override { _isReaday = ready; }
    void onJoinMeeting(qint64 uid, qint64 clientType, const QString& displayName, const QString& userName,
                       qint64 userType) override;
    void onUserJoin(qint64 uid, qint64 clientType, const QString& displayName, const QString& userName,
                    qint64 userType) override;
    void onUserLeave(qint64 uid) override;
    void onModifyHost(qint64 oldUid, qint64 newUid) override;
    void onModifyPresenter(qint64 newUid) override;
    void onModifyDisplayName(qint64 uid, const QString& newName) override;
    void onLeaveMeeting() override;
    void onCloseMeeting() override;
    void onDisconnect() override;
    void showUserList() override;
    void reloadUserList() override;

    void onModifyPermission(qint64 uid, qint64 oldPermission, qint64 newPermission) override;
    void onModifyGlobalPermission(qint64 permission) override;
    void onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 newPermission) override;
    void onModifyReqPermission(qint64 uid, qint64 newReqPermission) override;
    void onModifyReqVideoPermission(qint64 uid, const QString& sourceID, qint64 newReqPermission) override;
    void onHandsUp(qint64 uid, qint64 status, qint64 timestamp) override;
    void onLocalAudioStatus(qint64 status) override;
    void onRemoteAudioStatus(qint64 uid, qint64 status) override;
    void onLocalVideoStatus(const QString& sourceID, qint64 status) override;
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) override;
    void onAppEnterBackground(qint64 uid, qint64 status) override;
    void onModifyVideoSourceName(qint64 uid, const QString& sourceID, const QString& newSourceName) override;
    void onLocalModifyVideoSourceName(const QString& sourceID, const QString& newSourceName) override;
    void onQuerySortedUserList(const QString& json) override;

    // ---- order ----
    // -1 the first row goes first, +1 the second does; a strict weak order (0 only for the same row).
    int compareUsers(const MtgUIUser& first, const MtgUIUser& second) const;
    void p_sortUserList();
    // Position of the first row with the uid; 0 when none.
    int indexOfUser(qint64 uid) const;
    void startSortTimer();
    void sortTimerTick();
    void finishJoinSort();
    void startLeftTimer();
    void leftTimerTick();
    void finishLeftSort();
    // The re-sort that places the rows renamed since the first rename of the batch.
    void finishRenameSort();
    bool renameSortPending() const { return _renameTimer.isActive(); }

    // ---- own time-outs (120 s) ----
    void startReqTimer(quint64 reqPermission);
    void startReqVideoTimer(const QString& sourceID, quint64 reqPermission);
    void startHandUpTimer();
    void handUpTimeout();
    // Cancels the request, video request and raised-hand time-outs.
    void cancelOwnTimeouts();
    bool reqTimerArmed() const { return _reqTimer.isActive(); }
    bool reqVideoTimerArmed(const QString& sourceID) const;
    bool handUpTimerArmed() const { return _handUpTimer.isActive(); }

    // ---- read access (views, tools, tests) ----
    const std::vector<MtgUIUserPtr>& userListMarr() const { return shared_->userListArr; }
    const std::vector<SortedUserListEntry>& vipUserList() const { return shared_->userListSortArr; }
    const std::shared_ptr<MtgUIUserListShared>& shared() const { return shared_; }
    MtgUIUserListUIModuleSink* uiModule() const { return module_.get(); }
    const MtgUIUserPtr& selfUser() const { return _selfUser; }
    const MtgUIUserPtr& participantBar() const { return _participantBar; }
    const MtgUIUserPtr& assistBar() const { return _assistBar; }
    bool isTimerStop() const { return _isTimerStop; }
    bool isOpenUserList() const { return _isOpenUserList; }
    bool isSortForVIP() const { return _isSortForVIP; }
    bool isReady() const { return _isReaday; }
    qint64 hostUid() const { return _hostUid; }
    qint64 presenterUid() const { return _presenterUid; }
    bool sortTimerRunning() const { return _sortTimer.isActive(); }
    bool leftTimerRunning() const { return _leftTimer.isActive(); }

    static constexpr qint64 kJoinTickMs = 100;
    static constexpr qint64 kJoinQuietMs = 300;
    static constexpr qint64 kLeftTickMs = 400;
    static constexpr qint64 kLeftQuietMs = 500;
    static constexpr qint64 kOwnTimeoutMs = 120'000;
    static constexpr qint64 kRenameBatchMs = 200;

private:
    std::vector<MtgUIUserPtr>& rows() { return shared_->userListArr; }
    MtgUIUserPtr findRow(qint64 uid, int* index = nullptr) const;
    bool isHostByStore(qint64 uid) const;
    void markAssistBar();
    void removeAssistBarAt(int index);
    // The row refresh after a change that can move the row `uid` from `oldIndex`. `whilePending`: what the
    // table gets while a join or leave sort is pending (0 nothing, 1 reload all, 2 the display-name rule).
    enum class Pending { nothing, reloadAll, displayName };
    void refreshRow(qint64 uid, int oldIndex, Pending whilePending);
    // Reloads the row (or everything while a sort is pending, when `reloadAllWhilePending`).
    void reloadOnly(int index, bool reloadAllWhilePending);
    void applyDeviceStatus(MtgUIUser& user, qint64 status);
    static void applyVideoStatus(MtgUIUserVideo& video, qint64 status);
    static MtgUIUserVideoPtr findVideo(const MtgUIUser& user, const QString& sourceID);

    std::weak_ptr<MtgUIUserListDeleagte> delegate_;
    std::unordered_set<qint64> remoteUids_;  // uids of the remote participants' rows (a repeated join)
    std::shared_ptr<MtgUIUserListShared> shared_;
    std::unique_ptr<MtgUIUserListUIModuleSink> module_;
    MtgUIUserPtr _selfUser;
    std::shared_ptr<MtgControlKit> _mtgControlKit;
    QuilloTimer _reqTimer;
    std::map<QString, std::unique_ptr<QuilloTimer>> _reqVideoTimers;  // one per own video source
    QuilloTimer _handUpTimer;
    MtgUIUserPtr _participantBar;
    MtgUIUserPtr _assistBar;
    QuilloTimer _sortTimer;
    QuilloTimer _leftTimer;
    QuilloTimer _renameTimer;
    std::optional<qint64> _userJoinTime;  // QuilloClock::nowMs()
    std::optional<qint64> _userLeftTime;
    bool _needActivateTimer = true;
    bool _isTimerStop = true;
    bool _needActivateLeftTimer = true;
    bool _isOpenUserList = false;
    bool _isSortForVIP = false;
    bool _isReaday = false;
    qint64 _hostUid = 0;
    qint64 _presenterUid = 0;
};

// The sort key of a display name: its GB 18030 bytes, each as "%" and upper-case hex without leading zero.
QString gbkName(const QString& name);
