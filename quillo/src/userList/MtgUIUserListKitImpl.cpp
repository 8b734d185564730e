// The participant list kit: construction, membership and role events, showing and reloading, own time-outs.
#include "MtgUIUserListKitImpl.h"

#include <algorithm>

#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"

namespace {
// Set by each constructor, so current() returns the kit made most recently; the destructor nulls
// it only while it still names that kit, so an older kit dying leaves a newer kit's entry in
// place.
MtgUIUserListKitImpl* g_current = nullptr;
}

// Makes the shared model first. The participant bar and assistant bar objects are made once here
// and reused for the kit's whole life: they are flagged, added to the rows, reset and added again
// as needed.
MtgUIUserListKitImpl::MtgUIUserListKitImpl(std::shared_ptr<MtgControlKit> controlKit,
                                           std::unique_ptr<MtgUIUserListUIModuleSink> module)
    : shared_(std::make_shared<MtgUIUserListShared>()),
      module_(std::move(module)),
      _selfUser(std::make_shared<MtgUIUser>()),
      _mtgControlKit(std::move(controlKit)),
      _participantBar(std::make_shared<MtgUIUser>()),
      _assistBar(std::make_shared<MtgUIUser>()) {
    shared_->selfUser = _selfUser;
    // The module attaches only after selfUser is stored, so the shared state it receives already
    // holds the self row.
    if (module_) module_->attach(shared_);
    g_current = this;
}

MtgUIUserListKitImpl::~MtgUIUserListKitImpl() {
    // Compared first, so destroying an older kit does not clear the entry of a newer one.
    if (g_current == this) g_current = nullptr;
    // The module goes before the timers and rows it shows.
    module_.reset();
    MtgLogLocal::debug(QStringLiteral("[app],src/MtgUIUserListKitImpl,deinit"));
}

MtgUIUserListKitImpl* MtgUIUserListKitImpl::current() { return g_current; }

// Scans linearly and returns the first row with the uid. On no match it returns null and leaves
// *index untouched, which is why callers start index at 0.
MtgUIUserPtr MtgUIUserListKitImpl::findRow(qint64 uid, int* index) const {
    const auto& arr = shared_->userListArr;
    for (size_t i = 0; i < arr.size(); ++i) {
        if (arr[i]->uid == uid) {
            if (index) *index = int(i);
            return arr[i];
        }
    }
    return nullptr;
}

// Asks the engine's store, not the _hostUid kept here.
bool MtgUIUserListKitImpl::isHostByStore(qint64 uid) const { return MtgEngineMgr::shared().isHost(uid); }

// The flag also marks the bar as present in the rows: handlers test it before pushing the bar. The
// uid -10 keeps the bar apart from the real participants.
void MtgUIUserListKitImpl::markAssistBar() {
    _assistBar->isAssistBar = true;
    _assistBar->uid = -10;
}

// index must be the bar's current position. reset() clears the flag, so the next assistant adds
// the bar again. The table row goes only while the list is open.
void MtgUIUserListKitImpl::removeAssistBarAt(int index) {
    _assistBar->reset();
    rows().erase(rows().begin() + index);
    if (_isOpenUserList && module_) module_->removeRow(index);
}

// ---------------------------------------------------------------- joins and leaves

void MtgUIUserListKitImpl::onJoinMeeting(qint64 uid, qint64 clientType, const QString& displayName,
                                         const QString& userName, qint64 userType) {
    // Writes into the shared self row in place, so every holder of _selfUser sees the new values.
    _selfUser->uid = uid;
    _selfUser->displayName = displayName;
    _selfUser->clientType = quint8(clientType);
    _selfUser->userName = userName;
    _selfUser->userType = quint8(userType);
    if (userType == 2) ++shared_->assistCount;
    _selfUser->GBKName = gbkName(displayName);
    // A userType 3 user gets its fields set, but no rows, no bars and no sort timer.
    if (userType == 3) return;

    // Each join restamps _userJoinTime. The repeating timer sorts once kJoinQuietMs has passed
    // since the latest join. For example, with joins at 0, 150 and 250 ms and ticks every 100 ms,
    // the tick at 500 sees 250 < 300, and the tick at 600 sees 350 and sorts.
    _userJoinTime = QuilloClock::current().nowMs();
    // _needActivateTimer blocks a second start while a sort is pending; sortTimerTick sets it
    // again. A false _isTimerStop tells the other handlers that a re-sort is pending.
    if (!_sortTimer.isActive() && _needActivateTimer) {
        _needActivateTimer = false;
        startSortTimer();
        _isTimerStop = false;
    }

    // The self row and the participant bar are inserted between beginUpdates and endUpdates, so
    // the table takes them as one batch. They are inserted even while the list is closed.
    auto& arr = rows();
    if (module_) module_->beginUpdates();
    arr.push_back(_selfUser);
    if (module_) module_->insertRow(int(arr.size()) - 1);
    _participantBar->isParticipantBar = true;
    _participantBar->uid = -1;
    arr.push_back(_participantBar);
    if (module_) module_->insertRow(int(arr.size()) - 1);
    if (userType == 2 && !_assistBar->isAssistBar) {
        markAssistBar();
        arr.push_back(_assistBar);
        if (module_) module_->insertRow(int(arr.size()) - 1);
    }
    if (module_) module_->endUpdates();

    // The audio holders this list already knows of start the hand-over list.
    auto& holders = shared_->lastAudioUidList;
    for (const auto& row : arr) {
        if (row->isParticipantBar || row->isAssistBar || !(row->permission & kMtgUIPermissionAudio)) continue;
        if (std::find(holders.begin(), holders.end(), row->uid) == holders.end()) holders.push_back(row->uid);
    }
}

void MtgUIUserListKitImpl::onUserJoin(qint64 uid, qint64 clientType, const QString& displayName,
                                      const QString& userName, qint64 userType) {
    if (userType != 3 && remoteUids_.count(uid)) {
        // A participant listed already (a join repeated by the engine) keeps its one row: a second row
        // would never hear of the events that all find the first.
        int index = 0;
        // If remoteUids_ names the uid but no row has it, the join falls through and a new row is
        // made.
        if (auto row = findRow(uid, &index)) {
            row->displayName = displayName;
            row->userName = userName;
            row->clientType = quint8(clientType);
            row->GBKName = gbkName(displayName);
            // Re-sorts at once when no join or leave sort is pending; otherwise the table follows
            // the display-name rule.
            refreshRow(uid, index, Pending::displayName);
            return;
        }
    }

    auto user = std::make_shared<MtgUIUser>();
    user->uid = uid;
    user->userName = userName;
    user->displayName = displayName;
    user->userType = quint8(userType);
    auto& arr = rows();
    // An assistant who is host in the store is not counted and does not bring the bar. The bar
    // always joins the rows, but its table row is inserted only while the list is open.
    if (userType == 2 && !isHostByStore(uid)) {
        ++shared_->assistCount;
        if (!_assistBar->isAssistBar) {
            markAssistBar();
            arr.push_back(_assistBar);
            if (_isOpenUserList && module_) module_->insertRow(int(arr.size()) - 1);
        }
    }
    user->GBKName = gbkName(displayName);
    user->clientType = quint8(clientType);
    if (userType == 3) return;

    _userJoinTime = QuilloClock::current().nowMs();
    if (!_sortTimer.isActive() && _needActivateTimer) {
        startSortTimer();
        _isTimerStop = false;
        _needActivateTimer = false;
    }
    // After setIsReady(true), the row takes its weight from the host's order; before that it keeps
    // the weight it was made with.
    if (_isReaday) user->weight = SortedUserList::weightOf(shared_->userListSortArr, uid);
    // Appended at the end; the join sort gives it its place later.
    arr.push_back(user);
    remoteUids_.insert(uid);
    if (_isOpenUserList && module_) module_->insertRow(int(arr.size()) - 1);
    if (module_) module_->sortWindowUserJoin();
}

void MtgUIUserListKitImpl::onUserLeave(qint64 uid) {
    // The uid leaves the audio list even when it has no row.
    auto& audio = shared_->lastAudioUidList;
    if (auto it = std::find(audio.begin(), audio.end(), uid); it != audio.end()) audio.erase(it);
    // Each leave restamps _userLeftTime. leftTimerTick polls every kLeftTickMs and sorts once
    // kLeftQuietMs has passed. For example, with a leave at 0, the tick at 400 waits and the tick
    // at 800 sorts.
    _userLeftTime = QuilloClock::current().nowMs();
    int index = 0;
    // The bars are never removed here, even though they carry uids (-1 and -10).
    if (auto row = findRow(uid, &index); row && !row->isAssistBar && !row->isParticipantBar) {
        if (!_leftTimer.isActive() && _needActivateLeftTimer) {
            startLeftTimer();
            _isTimerStop = false;
            _needActivateLeftTimer = false;
        }
        // Uses the same rule as the join, so assistCount stays balanced for non-host assistants.
        if (row->userType == 2 && !isHostByStore(uid)) --shared_->assistCount;
        rows().erase(rows().begin() + index);
        // remoteUids_ drops the uid only when no other row with it remains.
        if (findRow(uid) == nullptr) remoteUids_.erase(uid);
        if (_isOpenUserList && module_) module_->removeRow(index);
        // The local shared pointer keeps the removed row alive for the sort window.
        if (module_) module_->sortWindowUserLeave(row);
    }
    // The permission handling hears of every leave, listed or not.
    if (module_) module_->permissionOnUserLeave(uid);
}

// ---------------------------------------------------------------- roles and names

void MtgUIUserListKitImpl::onModifyHost(qint64 oldUid, qint64 newUid) {
    // _hostUid feeds the first step of compareUsers.
    _hostUid = newUid;
    auto& arr = rows();
    // With no bar present, a former host who is an assistant brings the bar back and is counted
    // again.
    if (!_assistBar->isAssistBar) {
        if (auto old = findRow(oldUid); old && oldUid != 0 && old->userType == 2) {
            markAssistBar();
            arr.push_back(_assistBar);
            if (_isOpenUserList && module_) module_->insertRow(int(arr.size()) - 1);
            ++shared_->assistCount;
        }
    } else {
        // The former host counts as an assistant again, the new one no longer.
        if (auto old = findRow(oldUid); old && oldUid != 0 && old->userType == 2 && oldUid != newUid) {
            ++shared_->assistCount;
        }
        // The new host stops counting. The bar leaves the rows and then the sort window once no
        // non-host assistant remains in the store's view.
        if (auto fresh = findRow(newUid); fresh && newUid != 0 && fresh->userType == 2 && oldUid != newUid) {
            --shared_->assistCount;
            const auto& store = MtgEngineMgr::shared();
            const bool anyAssistant = std::any_of(arr.begin(), arr.end(), [&](const MtgUIUserPtr& u) {
                return u->userType == 2 && !store.isHost(u->uid);
            });
            if (!anyAssistant) {
                for (size_t j = 0; j < arr.size(); ++j) {
                    if (arr[j]->isAssistBar) {
                        auto bar = arr[j];
                        removeAssistBarAt(int(j));
                        if (module_) module_->sortWindowUserLeave(bar);
                        break;
                    }
                }
            }
        }
    }
    // Sorts at once only when no join or leave sort is pending; a pending sort places the new
    // roles itself.
    if (_isTimerStop) p_sortUserList();

    const qint64 selfUid = _selfUser->uid;
    // A selfUid of 0 means the user has not yet joined, so it matches no role.
    if (selfUid != 0 && selfUid == newUid) {
        // A local user who becomes host lowers a raised hand and cancels the hand-up time-out.
        if (_selfUser->isHandUp) {
            if (_mtgControlKit) _mtgControlKit->handsDown();
            _handUpTimer.stop();
        }
        if (module_) module_->onModifyHost(newUid, true);
    } else if (selfUid != 0 && selfUid == oldUid) {
        if (module_) module_->onModifyHost(newUid, true);
    } else {
        // For a change that does not involve the local user, the module redraws the role layout
        // and closes the sort window unless the local user is host or assistant.
        shared_->hostUid = newUid;
        if (module_) {
            module_->updateRoleLayout();
            if (!MtgEngineMgr::shared().isSelfHostOrAssist()) module_->closeSortWindow();
        }
    }
    if (_isOpenUserList && module_) module_->reloadData();
}

void MtgUIUserListKitImpl::onModifyPresenter(qint64 newUid) {
    // Both the kit's copy, used by compareUsers, and the shared copy are updated.
    _presenterUid = newUid;
    shared_->presenterUid = newUid;
    if (_isTimerStop) p_sortUserList();
    if (_isOpenUserList && module_) module_->reloadData();
}

void MtgUIUserListKitImpl::onModifyDisplayName(qint64 uid, const QString& newName) {
    int index = 0;
    auto row = findRow(uid, &index);
    if (!row) return;
    row->displayName = newName;
    row->isReloadingForUpdateDisplayName = false;
    row->GBKName = gbkName(newName);
    // The new name shows at once where the row stands; its new place comes with the next re-sort: the one
    // of a pending join or leave, else one for every rename within kRenameBatchMs.
    if (_isOpenUserList && module_) module_->reloadRow(index);
    // The timer starts only when no join or leave sort is pending and no batch is running. For
    // example, renames at 0 and 150 ms sort together at 200 ms, and a rename at 250 ms starts a
    // new batch.
    if (_isTimerStop && !_renameTimer.isActive()) _renameTimer.start(kRenameBatchMs, [this] { finishRenameSort(); });
    if (module_) module_->onModifyDisplayName(uid, newName);
}

void MtgUIUserListKitImpl::finishRenameSort() {
    if (!_isTimerStop) return;  // the pending join or leave sort places the renamed rows
    p_sortUserList();
    // Tells the module that only the order changed, instead of reloading.
    if (_isOpenUserList && module_) module_->orderChanged();
}

// With no sort pending, the rows are sorted now, and the table moves the row from oldIndex to its
// new place and reloads it.
void MtgUIUserListKitImpl::refreshRow(qint64 uid, int oldIndex, Pending whilePending) {
    if (_isTimerStop) p_sortUserList();
    if (!_isOpenUserList || !module_) return;
    const int newIndex = indexOfUser(uid);
    if (_isTimerStop) {
        if (newIndex != oldIndex) module_->moveRow(oldIndex, newIndex);
        module_->reloadRow(newIndex);
        return;
    }
    switch (whilePending) {
        case Pending::nothing:
            break;
        case Pending::reloadAll:
            module_->reloadData();
            break;
        // Reloads the row if it kept its place, else the whole table.
        case Pending::displayName:
            if (newIndex == oldIndex) module_->reloadRow(newIndex);
            else module_->reloadData();
            break;
    }
}

// Never sorts; it only picks how much of the table to reload.
void MtgUIUserListKitImpl::reloadOnly(int index, bool reloadAllWhilePending) {
    if (!_isOpenUserList || !module_) return;
    if (_isTimerStop) module_->reloadRow(index);
    else if (reloadAllWhilePending) module_->reloadData();
}

// ---------------------------------------------------------------- meeting end

void MtgUIUserListKitImpl::cancelOwnTimeouts() {
    _reqTimer.stop();
    // Empties the per-source video request timers.
    _reqVideoTimers.clear();
    _handUpTimer.stop();
}

// Leaving clears the rows, the uids and the audio list, but keeps host, presenter, assistCount,
// the self row and the bar flag; onDisconnect resets those as well.
void MtgUIUserListKitImpl::onLeaveMeeting() {
    _isReaday = false;
    _isSortForVIP = false;
    cancelOwnTimeouts();
    rows().clear();
    remoteUids_.clear();
    shared_->lastAudioUidList.clear();
    if (module_) {
        module_->closeUserListWindow();
        module_->closeSortWindow();
    }
}

// Keeps every row and counter; it only stops the local user's time-outs and closes the windows.
void MtgUIUserListKitImpl::onCloseMeeting() {
    _isReaday = false;
    _isSortForVIP = false;
    cancelOwnTimeouts();
    if (module_) {
        module_->closeUserListWindow();
        module_->closeSortWindow();
    }
}

void MtgUIUserListKitImpl::onDisconnect() {
    _isReaday = false;
    _isSortForVIP = false;
    cancelOwnTimeouts();
    _hostUid = 0;
    _presenterUid = 0;
    rows().clear();
    remoteUids_.clear();
    shared_->lastAudioUidList.clear();
    shared_->assistCount = 0;
    _selfUser->reset();
    _assistBar->reset();
    if (module_) {
        module_->closeUserListWindow();
        module_->closeSortWindow();
    }
    shared_->hostUid = 0;
    shared_->presenterUid = 0;
    // Reloads even with the list closed, so the table shows the emptied rows.
    if (module_) module_->reloadData();
}

void MtgUIUserListKitImpl::showUserList() {
    // The flag is set first; from then on the handlers forward row inserts and removes to the
    // table.
    _isOpenUserList = true;
    if (module_) module_->showUserList();
}

// Unlike the handlers, this ignores _isOpenUserList.
void MtgUIUserListKitImpl::reloadUserList() {
    if (!module_) return;
    module_->reloadData();
    module_->updatePopover();
    module_->updateUserReqSet();
}

// ---------------------------------------------------------------- own time-outs

void MtgUIUserListKitImpl::startReqTimer(quint64 reqPermission) {
    // Each change of the own request bits replaces the time-out; bits 0 (nothing pending) only cancel it.
    _reqTimer.stop();
    if (reqPermission == 0) return;
    // Captures reqPermission, so on expiry exactly the armed bits are given up.
    _reqTimer.start(kOwnTimeoutMs, [this, reqPermission] {
        if (_mtgControlKit) _mtgControlKit->giveupReqPermission(reqPermission);
    });
}

// One timer per source: re-arming replaces it, and a value without the video bit only cancels it.
void MtgUIUserListKitImpl::startReqVideoTimer(const QString& sourceID, quint64 reqPermission) {
    _reqVideoTimers.erase(sourceID);
    if ((reqPermission & kMtgUIPermissionVideo) == 0) return;
    auto timer = std::make_unique<QuilloTimer>();
    timer->start(kOwnTimeoutMs, [this, sourceID] {
        if (_mtgControlKit) _mtgControlKit->giveupReqVideoPermission(sourceID);
    });
    _reqVideoTimers[sourceID] = std::move(timer);
}

bool MtgUIUserListKitImpl::reqVideoTimerArmed(const QString& sourceID) const {
    auto it = _reqVideoTimers.find(sourceID);
    return it != _reqVideoTimers.end() && it->second->isActive();
}

void MtgUIUserListKitImpl::startHandUpTimer() {
    // After kOwnTimeoutMs (120 s), handUpTimeout lowers the local user's hand.
    _handUpTimer.start(kOwnTimeoutMs, [this] { handUpTimeout(); });
}

void MtgUIUserListKitImpl::handUpTimeout() {
    if (_mtgControlKit) _mtgControlKit->handsDown();
    // The hand goes down regardless; the tip shows only while a delegate is still alive.
    if (delegate_.lock()) {
        MtgUITipManager::shared().showTip(localizedString(QStringLiteral("handsUpEnd")), TipImageType::obtain,
                                          TipOrigin::top, 5.0);
    }
}

// ---------------------------------------------------------------- the kit the main module makes

std::unique_ptr<MtgUIUserListKit> makeUserListUIKit(std::shared_ptr<MtgControlKit> controlKit);

// Asks the engine for interface 5 and casts the result. With no engine, a nonzero result or an
// object that is not a control kit, the kit gets a null control kit and skips every engine call.
std::unique_ptr<MtgUIUserListKit> MtgUIUserListKitImpl::makeDefault() {
    std::shared_ptr<MtgControlKit> control;
    if (auto* engine = MtgEngineKit::shareInstance()) {
        std::shared_ptr<MtgKitObject> obj;
        if (engine->interface(5, &obj) == 0) control = std::dynamic_pointer_cast<MtgControlKit>(obj);
    }
    return makeUserListUIKit(std::move(control));
}
