// The state store: fields, the roles and layout predicates, the engine's state updates, kit access, the
// self join, the disconnect reset and the shared-screen canvases.
#include "MtgEngineMgr.h"

#include <QApplication>
#include <QDebug>
#include <algorithm>
#include <cstring>

#include "LocalizedString.h"
#include "MtgEngineMgrPrivate.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"

namespace {

// A function-local static, so the hook exists before any line is logged, whatever order statics in
// other files are set up in.
MtgEngineMgr::LogHook& logHook() {
    static MtgEngineMgr::LogHook hook;
    return hook;
}

// kAudioBits combines device presence and enablement so one mask operation can set or clear both.
constexpr qint64 kAudioBits = qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice) |
                              qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
constexpr qint64 kHasAudioDevice = qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice);
constexpr qint64 kAudioEnable = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
constexpr qint64 kHandUp = qint64(MtgUIUserStatus::meetingUserStatusHandUp);
constexpr qint64 kPoorNetWork = qint64(MtgUIUserVideoStatus::meetingVideoStatusPoorNetWork);
constexpr qint64 kHasVideoDevice = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusHasVideoDevice);
constexpr qint64 kVideoEnable = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable);

QString num(qint64 v) {
    return QString::number(v);
}
QString unum(quint64 v) {
    return QString::number(v);
}
QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
// An optional source id as the log lines write it.
QString optionalText(const QString& text) {
    // A null id prints as nil, while an empty but non-null id prints as Optional(""), so the two
    // stay apart in logs.
    return text.isNull() ? QStringLiteral("nil") : QStringLiteral("Optional(\"%1\")").arg(text);
}

// The status bits of a microphone for an engine device status; false when the status changes nothing.
void applyAudioStatus(qint64& status, MtgDeviceStatus deviceStatus) {
    // Traced with both bits set: status 0 clears both, 1 keeps the device bit and clears enable, 3
    // sets both, and any other value leaves the bits untouched.
    switch (deviceStatus) {
        case 0:
            status &= ~kAudioBits;
            break;
        case 1:
            status = (status | kHasAudioDevice) & ~kAudioEnable;
            break;
        case 3:
            status |= kAudioBits;
            break;
        default:
            break;
    }
}

MtgUIUserVideoPtr sourceOf(const MtgUIUser& user, const QString& sourceID) {
    // A null id never matches, not even a source whose own id is null.
    if (sourceID.isNull()) return nullptr;
    for (const auto& video : user.vctVideoInfo)
        if (video && video->sourceID == sourceID) return video;
    return nullptr;
}

// The source with that id, made and appended (owned by `uid`) when the user has none.
MtgUIUserVideoPtr sourceOrNew(MtgUIUser& user, const QString& sourceID, qint64 uid) {
    // A null id returns nullptr without appending anything, so callers check the result.
    if (sourceID.isNull()) return nullptr;
    if (auto video = sourceOf(user, sourceID)) return video;
    auto video = std::make_shared<MtgUIUserVideo>();
    video->sourceID = sourceID;
    video->uid = uid;
    user.vctVideoInfo.push_back(video);
    return video;
}

void removeSource(MtgUIUser& user, const QString& sourceID) {
    if (sourceID.isNull()) return;
    auto& sources = user.vctVideoInfo;
    auto it = std::find_if(sources.begin(), sources.end(),
                           [&](const MtgUIUserVideoPtr& v) { return v && v->sourceID == sourceID; });
    // Only the first source with the id is erased; any later duplicate remains.
    if (it != sources.end()) sources.erase(it);
}

}  // namespace

// ---- Construction ----

MtgEngineMgr& MtgEngineMgr::shared() {
    return *sharedPtr();
}

std::shared_ptr<MtgEngineMgr> MtgEngineMgr::sharedPtr() {
    // Made once, never destroyed: modules read the store until the process ends.
    static auto* instance = new std::shared_ptr<MtgEngineMgr>(new MtgEngineMgr);
    return *instance;
}

// Every shared member is created here, which is why the methods below dereference _selfUser,
// _userListArr and _localVideoItemArr without null checks.
MtgEngineMgr::MtgEngineMgr()
    : _mtgToken(std::make_shared<MtgToken>()),
      _selfUser(std::make_shared<MtgUIUser>()),
      _userListArr(std::make_shared<MtgUIUserList>()),
      _localVideoItemArr(std::make_shared<VideoItemList>()) {}

MtgEngineMgr::~MtgEngineMgr() = default;

void MtgEngineMgr::setLogHook(LogHook hook) {
    logHook() = std::move(hook);
}

// Store messages go through the local log class; logServer is the separate entry point that writes
// through MtgLogServer.
void MtgEngineMgr::_log(const char* level, const QString& line) {
    mtgstore::logLocal(level, line);
}

namespace {
template <class Log>
void writeLine(const char* level, const QString& line) {
    // Any level other than error, warning or info, including a misspelt one, is written as debug.
    if (std::strcmp(level, "error") == 0) Log::error(line);
    else if (std::strcmp(level, "warning") == 0) Log::warning(line);
    else if (std::strcmp(level, "info") == 0) Log::info(line);
    else Log::debug(line);
    // The hook gets every line after the log class has written it, with the level string as passed
    // in, not the mapped one.
    if (logHook()) logHook()(QString::fromLatin1(level), line);
}
}  // namespace

// Both entry points share writeLine and differ only in the log class they write through.
void mtgstore::logServer(const char* level, const QString& line) {
    writeLine<MtgLogServer>(level, line);
}

void mtgstore::logLocal(const char* level, const QString& line) {
    writeLine<MtgLogLocal>(level, line);
}

// ---- Window and teardown ----

QWidget* MtgEngineMgr::meetingWindow() {
    // The window is cached after the first match, so another window with that object name is not
    // picked up until clear() empties the cache.
    if (_meetingWindow) return _meetingWindow;
    // Without a QApplication, for example in a core-only process, there are no widgets to search.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->objectName() != QLatin1String("meetingWindow")) continue;
        _meetingWindow = window;
        QString description;
        // Streaming the pointer through QDebug into a QString gives the widget's debug description
        // for the log line.
        QDebug(&description).nospace() << window;
        _log("debug", QStringLiteral("[app],meetingWindow(),window=") + description);
        return window;
    }
    return nullptr;
}

// Unlike reset(), this also forgets the self uid, the token, the preview canvases, the window
// cache and every kit.
void MtgEngineMgr::clear() {
    _userListArr->clear();
    _selfUser->reset();
    _selfUid = 0;
    if (_mtgToken) _mtgToken->reset();
    // Preview canvases are detached through the video kit before the kits are released below; if
    // no kit was cached, videoDeviceKit asks the engine for one here.
    if (!_cameraPreviewCanvasDictionary.isEmpty()) {
        if (auto kit = videoDeviceKit()) {
            const auto views = _cameraPreviewCanvasDictionary.keys();
            for (QWidget* view : views) kit->removePreviewCanvas(view);
        }
        _cameraPreviewCanvasDictionary.clear();
    }
    _meetingWindow = nullptr;
    meetingWindowIsFullScreen = false;
    // resetMeetingState runs before the kits are dropped and does not touch them.
    resetMeetingState();
    // The kits belong to this meeting's engine: the next meeting fetches its own.
    _mtgControlKit.reset();
    _mtgScreenShareKit.reset();
    _mtgWBShareKit.reset();
    _mtgSvrRecordKit.reset();
    _mtgLiveKit.reset();
    _audioDeviceKit.reset();
    _videoDeviceKit.reset();
    _log("debug", QStringLiteral("[app]") + QString::fromUtf8(__FILE__) + QStringLiteral(",clear()"));
}

void MtgEngineMgr::resetMeetingState() {
    // Both sync types return to 2, the value that isFollowSyncLayout, canChangeVideoOrder and
    // needSortSync compare against.
    _syncType = 2;
    _followPresenterType = 2;
    _isOnline = false;
    _hasStartRecord = false;
    _whiteBoardInfo = MtgShareDataInfo{};
    _screenShareInfo = MtgShareDataInfo{};
    _hostUid = 0;
    _presenterUid = 0;
    _syncerUid = 0;
    _localVideoItemArr->clear();
    isNeedRecoverLocalVideoOpenStatus = false;
    // With _bMeetingReady cleared, onModifyPresenter will not start a server recording until the
    // flag is set again.
    _bMeetingReady = false;
}

// ---- Roles ----

bool MtgEngineMgr::_selfIsSyncer() const {
    // A zero uid on either side means not yet known, so two unset uids never count as a match.
    return _selfUid != 0 && _syncerUid != 0 && _selfUid == _syncerUid;
}
bool MtgEngineMgr::_selfIsHost() const {
    return _selfUid != 0 && _hostUid != 0 && _selfUid == _hostUid;
}
bool MtgEngineMgr::_selfIsPresenter() const {
    return _selfUid != 0 && _presenterUid != 0 && _selfUid == _presenterUid;
}
bool MtgEngineMgr::_isAssist() const {
    return _selfUser->userType == 2;
}

// Checks run in priority order: syncer overrides host, host overrides assist, and only a plain
// participant depends on the two types. E.g. a plain participant with _syncType 2 and
// _followPresenterType 1 returns true.
bool MtgEngineMgr::isFollowSyncLayout() const {
    if (_selfIsSyncer()) return false;
    if (_selfIsHost()) return true;
    if (_isAssist()) return true;
    if (_syncType != 2) return true;
    return _followPresenterType != 2;
}

// E.g. a host with _followPresenterType 1 cannot reorder, while a plain participant needs both
// types at 2.
bool MtgEngineMgr::canChangeVideoOrder() const {
    if (_selfIsSyncer()) return true;
    if (_selfIsPresenter()) return true;
    if (_isAssist()) return true;
    if (_selfIsHost()) return _followPresenterType == 2;
    return _syncType == 2 && _followPresenterType == 2;
}

// Syncer, host and assist never sort. For others, _syncType 0 gives false, 1 gives true, and any
// other value defers to _followPresenterType being 1.
bool MtgEngineMgr::needSortSync() const {
    if (_selfIsSyncer()) return false;
    if (_selfIsHost()) return false;
    if (_isAssist()) return false;
    if (_syncType == 0) return false;
    if (_syncType == 1) return true;
    return _followPresenterType == 1;
}

bool MtgEngineMgr::isSelfHostOrAssist() const {
    return _selfIsHost() || _isAssist();
}

bool MtgEngineMgr::isHost(qint64 uid) const {
    return uid != 0 && _hostUid != 0 && uid == _hostUid;
}

// Returns false without calling the control when self is neither host nor assist, or is already
// the syncer. true only reports that _controlSetSyncer was called.
bool MtgEngineMgr::setSelfAsSyncer() {
    if (!_selfIsHost() && !_isAssist()) return false;
    if (_selfIsSyncer()) return false;
    _controlSetSyncer(_selfUid);
    return true;
}

// The index maps uid to list position and records the list address, data pointer, size and the
// global uid change count, which _indexIsCurrent compares later.
void MtgEngineMgr::_indexUsers() const {
    const MtgUIUserList& users = *_userListArr;
    _userIndex.clear();
    _userIndex.reserve(users.size());
    for (size_t i = 0; i < users.size(); ++i)
        if (users[i]) _userIndex.emplace(users[i]->uid, i);  // the first record of a uid wins
    _indexedList = &users;
    _indexedData = users.data();
    _indexedSize = users.size();
    _indexedUidChanges = MtgUIUser::uidChanges;
}

// The data pointer catches reallocation and the size catches appends or erases the index missed. A
// same-size in-place change is caught only by the record check in userForUid.
bool MtgEngineMgr::_indexIsCurrent() const {
    const MtgUIUserList& users = *_userListArr;
    return _indexedList == &users && _indexedData == users.data() && _indexedSize == users.size() &&
           _indexedUidChanges == MtgUIUser::uidChanges;
}

// A lookup is a hash find plus a check that the record at that position still carries the uid.
MtgUIUserPtr MtgEngineMgr::userForUid(qint64 uid) const {
    const MtgUIUserList& users = *_userListArr;
    if (!_indexIsCurrent()) _indexUsers();
    // A miss of a current index is the answer: walking the list for every new uid would make a join burst
    // quadratic. A hit whose record no longer carries the uid means records changed in place: the index is
    // rebuilt from the list and asked once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = _userIndex.find(uid);
        if (it == _userIndex.end()) return nullptr;
        // The stored position can be stale, e.g. after an erase followed by an append that
        // restores the size. The bounds and uid check catch this and trigger one rebuild.
        if (it->second < users.size()) {
            const MtgUIUserPtr& user = users[it->second];
            if (user && user->uid == uid) return user;
        }
        _indexUsers();
    }
    // If the rebuilt index still points at a mismatching record, the lookup gives up with nullptr
    // instead of looping.
    return nullptr;
}

void MtgEngineMgr::_appendUser(MtgUIUserPtr user) {
    MtgUIUserList& users = *_userListArr;
    // Checked before push_back, since the append changes the size and possibly the data pointer.
    const bool indexed = _indexIsCurrent();
    const qint64 uid = user ? user->uid : 0;
    const bool valid = user != nullptr;
    users.push_back(std::move(user));
    if (!indexed) return;  // the next lookup indexes the whole list
    // emplace does not overwrite, so a duplicate uid leaves the index on the first record, as
    // _indexUsers would.
    if (valid) _userIndex.emplace(uid, users.size() - 1);
    // Refreshing the pointer and size keeps the incrementally updated index counted as current.
    _indexedData = users.data();
    _indexedSize = users.size();
}

// ---- State updates ----

void MtgEngineMgr::setMeetingSyncType(MtgMeetingSyncType type) {
    // The type is stored without a range check.
    _log("info", QStringLiteral("[app],setMeetingSyncType(type:),type=") + num(type));
    _syncType = type;
}

void MtgEngineMgr::setFollowPresenterType(MtgMeetingSyncType type) {
    _log("info", QStringLiteral("[app],setFollowPresenterType(type:),type=") + num(type));
    _followPresenterType = type;
}

void MtgEngineMgr::onModifyHost(qint64 oldUid, qint64 newUid) {
    _log("info", QStringLiteral("[app],onModifyHost(oldUid:newUid:),old=%1,new=%2").arg(num(oldUid), num(newUid)));
    // Only the new uid is kept; oldUid serves the log line alone.
    _hostUid = newUid;
}

void MtgEngineMgr::onModifyPresenter(qint64 oldUid, qint64 newUid) {
    _log("info",
         QStringLiteral("[app],onModifyPresenter(oldUid:newUid:),old=%1,new=%2").arg(num(oldUid), num(newUid)));
    _presenterUid = newUid;
    // A server recording starts only when the presenter goes from nobody to self after the meeting
    // is ready; a handover from another user does not start one.
    if (oldUid == 0 && newUid != 0 && newUid == _selfUid && _bMeetingReady) startServerRecordIfEnabled();
}

void MtgEngineMgr::onModifySyncer(qint64 oldUid, qint64 newUid) {
    _log("info", QStringLiteral("[app],onModifySyncer(_:newUid:),old=%1,new=%2").arg(num(oldUid), num(newUid)));
    _syncerUid = newUid;
}

void MtgEngineMgr::onModifyDisplayName(qint64 uid, const QString& oldName, const QString& newName) {
    _log("info", QStringLiteral("[app],onModifyDisplayName(uid:oldName:newName:),uid=") + num(uid) +
                     QStringLiteral(",old=") + oldName + QStringLiteral(",new=") + newName);
    if (auto user = userForUid(uid)) user->displayName = newName;
}

void MtgEngineMgr::onModifyGlobalPermission(quint64 oldPermission, quint64 newPermission) {
    _log("info", QStringLiteral("[app],onModifyGlobalPermission(oldPermission:newPermission:),old=%1,new=%2")
                     .arg(unum(oldPermission), unum(newPermission)));
    _localVideoRecoveryRule(oldPermission, newPermission);
}

void MtgEngineMgr::onModifyPermission(qint64 uid, quint64 oldPermission, quint64 newPermission,
                                      bool broadcast) {
    _log("info",
         QStringLiteral("[app],onModifyPermission(uid:oldPermission:newPermission:broadcast:),uid=%1,old=%2,"
                        "new=%3,broadcast=%4")
             .arg(num(uid), unum(oldPermission), unum(newPermission), flag(broadcast)));
    // The record is updated before _localAudioRule runs, and the rule runs even when the uid is
    // not listed.
    if (auto user = userForUid(uid)) user->permission = newPermission;
    _localAudioRule(uid, oldPermission, newPermission, broadcast);
}

void MtgEngineMgr::onModifyVideoPermission(qint64 uid, const QString& sourceID, quint64 oldPermission,
                                           quint64 newPermission, bool broadcast) {
    _log("info", QStringLiteral("[app],onModifyVideoPermission(_:sourceID:oldPermission:newPermission:broadcast:)"
                                ",uid=%1,sourceID=%2,old=%3,new=%4,broadcast=%5")
                     .arg(num(uid), optionalText(sourceID), unum(oldPermission), unum(newPermission),
                          flag(broadcast)));
    // An unknown user or source id is ignored; no source is created for a permission change.
    if (auto user = userForUid(uid))
        if (auto video = sourceOf(*user, sourceID)) video->permission = newPermission;
}

void MtgEngineMgr::onModifyReqPermission(qint64 uid, quint64 oldReqPermission, quint64 newReqPermission) {
    _log("info",
         QStringLiteral("[app],onModifyReqPermission(uid:oldReqPermission:newReqPermission:),uid=%1,old=%2,new=%3")
             .arg(num(uid), unum(oldReqPermission), unum(newReqPermission)));
    if (auto user = userForUid(uid)) user->reqPermission = newReqPermission;
}

void MtgEngineMgr::onModifyReqVideoPermission(qint64 uid, const QString& sourceID, quint64 oldReqPermission,
                                              quint64 newReqPermission) {
    _log("info", QStringLiteral("[app],onModifyReqVideoPermission(uid:sourceID:oldReqPermission:newReqPermission:)"
                                ",uid=%1,sourceID=%2,old=%3,new=%4")
                     .arg(num(uid), optionalText(sourceID), unum(oldReqPermission), unum(newReqPermission)));
    if (auto user = userForUid(uid))
        if (auto video = sourceOf(*user, sourceID)) video->reqPermission = newReqPermission;
}

void MtgEngineMgr::onUserJoin(qint64 uid, quint8 clientType, const QString& userDisplayName,
                              const QString& userName, quint8 userType) {
    // A second report for a listed uid (a rejoin the engine saw before the leave) updates that record:
    // another record would be a ghost every later update misses.
    MtgUIUserPtr user = userForUid(uid);
    const bool known = user != nullptr;
    if (!known) user = std::make_shared<MtgUIUser>();
    user->uid = uid;
    // Null names become empty, non-null strings, so a stored name is never null.
    user->userName = userName.isNull() ? QStringLiteral("") : userName;
    user->displayName = userDisplayName.isNull() ? QStringLiteral("") : userDisplayName;
    user->userType = userType;
    user->clientType = clientType;
    // A known record was changed in place through the shared pointer, so only a new record is
    // appended.
    if (!known) _appendUser(std::move(user));
}

void MtgEngineMgr::onUserLeave(qint64 uid) {
    auto& users = *_userListArr;
    // Only the first record with the uid is erased. The size change makes the index stale, so the
    // next lookup rebuilds it.
    auto it = std::find_if(users.begin(), users.end(), [uid](const MtgUIUserPtr& u) { return u && u->uid == uid; });
    if (it != users.end()) users.erase(it);
}

void MtgEngineMgr::onHandsUp(qint64 uid, bool status, quint64 timestamp) {
    if (auto user = userForUid(uid)) {
        user->isHandUp = status;
        user->handUpTimestamp = timestamp;
    }
}

void MtgEngineMgr::onAppEnterBackground(qint64 uid, bool status) {
    if (auto user = userForUid(uid)) user->isEnterBackgroud = status;
}

void MtgEngineMgr::onLocalAudioStatus(MtgDeviceStatus status) {
    _log("info", QStringLiteral("[app],onLocalAudioStatus(status:),status=") + num(status));
    // The self record is updated directly, not through the user list, so this works before
    // onSelfJoined appends it.
    applyAudioStatus(_selfUser->status, status);
}

void MtgEngineMgr::onRemoteAudioStatus(qint64 uid, MtgDeviceStatus status) {
    _log("info", QStringLiteral("[app],onRemoteAudioStatus(uid:status:),uid=%1,status=%2").arg(num(uid), num(status)));
    if (auto user = userForUid(uid)) applyAudioStatus(user->status, status);
    // The rule runs whether or not the uid is listed.
    _remoteAudioRule(uid, status);
}

void MtgEngineMgr::onLocalVideoStatus(const QString& sourceID, MtgDeviceStatus status) {
    _log("info", QStringLiteral("[app],onLocalVideoStatus(_:status:),souceId=%1,status=%2")
                     .arg(optionalText(sourceID), num(status)));
    // Status 0 removes the source. Any other status creates the source if it is missing, but only
    // 1 and 3 change its bits.
    if (status == 0) {
        removeSource(*_selfUser, sourceID);
        return;
    }
    // A null source id ends here without changes.
    auto video = sourceOrNew(*_selfUser, sourceID, _selfUser->uid);
    if (!video) return;
    if (status == 3) video->status |= kHasVideoDevice | kVideoEnable;
    else if (status == 1) video->status = (video->status | kHasVideoDevice) & ~kVideoEnable;
}

void MtgEngineMgr::onRemoteVideoStatus(qint64 uid, const QString& sourceID, MtgDeviceStatus status,
                                       MtgOperateVideoCause cause) {
    _log("info", QStringLiteral("[app],onRemoteVideoStatus(_:sourceID:status:cause:),uid=%1,souceId=%2,status=%3,"
                                "cause=%4")
                     .arg(num(uid), optionalText(sourceID), num(status), num(cause)));
    auto user = userForUid(uid);
    if (!user) return;
    if (status == 0) {
        removeSource(*user, sourceID);
        return;
    }
    auto video = sourceOrNew(*user, sourceID, user->uid);
    if (!video) return;
    if (status == 3) {
        // Enabling clears the poor-network bit. Disabling with cause 1 sets it, and other causes
        // leave it as it was.
        video->status = (video->status | kHasVideoDevice | kVideoEnable) & ~kPoorNetWork;
    } else if (status == 1) {
        video->status = (video->status | kHasVideoDevice) & ~kVideoEnable;
        if (cause == 1) video->status |= kPoorNetWork;
    }
}

void MtgEngineMgr::onLiveStatus(MtgLiveState state) {
    // Only states 2 and 3 act, and only when self has userType 3. State 2 subscribes and 3
    // unsubscribes each listed user whose audio-enable bit is set.
    if (state != 2 && state != 3) return;
    if (_selfUser->userType != 3) return;
    // A copy: a subscription call must not see the list change under it.
    const MtgUIUserList users = *_userListArr;
    for (const auto& user : users) {
        if (!user || !(user->status & kAudioEnable)) continue;
        if (state == 2) MtgEngineKit::shareInstance()->subscribeAudio(user->uid);
        else MtgEngineKit::shareInstance()->unsubscribeAudio(user->uid);
    }
}

void MtgEngineMgr::registerLiveStatusObserver() {
    // The observer holds a weak pointer, so the callback does not keep the store alive, and it
    // filters to states 2 and 3 before calling in.
    std::weak_ptr<MtgEngineMgr> weak = sharedPtr();
    NotificationCenter::defaultCenter().observe(&shared(), QString::fromLatin1(MtgUIEvent::onLiveStatus),
                                                [weak](const MtgNotification& note) {
                                                    auto store = weak.lock();
                                                    if (!store) return;
                                                    const auto state = MtgUIEvent::intObject(note);
                                                    if (!state || (*state != 2 && *state != 3)) return;
                                                    store->onLiveStatus(*state);
                                                });
}

// ---- Kits ----

template <class Kit>
std::shared_ptr<Kit> MtgEngineMgr::_kit(std::shared_ptr<Kit>& field, int64_t type) {
    // A cached kit is returned without asking the engine. A failed cast leaves the field null, so
    // the next call asks again.
    if (field) return field;
    std::shared_ptr<MtgKitObject> object;
    MtgEngineKit::shareInstance()->interface(type, &object);
    field = std::dynamic_pointer_cast<Kit>(object);  // an object of another kind is dropped
    return field;
}

std::shared_ptr<MtgAudioDeviceManagerObj> MtgEngineMgr::audioDeviceKit() {
    return _kit(_audioDeviceKit, 1);
}
std::shared_ptr<MtgVideoDeviceManagerObj> MtgEngineMgr::videoDeviceKit() {
    return _kit(_videoDeviceKit, 2);
}
std::shared_ptr<MtgSvrRecordObj> MtgEngineMgr::mtgSvrRecordKit() {
    return _kit(_mtgSvrRecordKit, 3);
}
std::shared_ptr<MtgScreenShareObj> MtgEngineMgr::mtgScreenShareKit() {
    return _kit(_mtgScreenShareKit, 4);
}
std::shared_ptr<MtgControlObj> MtgEngineMgr::mtgControlKit() {
    return _kit(_mtgControlKit, 5);
}
std::shared_ptr<MtgLiveObj> MtgEngineMgr::mtgLiveKit() {
    return _kit(_mtgLiveKit, 6);
}
std::shared_ptr<MtgWhiteBoardObj> MtgEngineMgr::mtgWBShareKit() {
    return _kit(_mtgWBShareKit, 7);
}

// ---- Self join, disconnect, per-source updates ----

void MtgEngineMgr::onSelfJoined(qint64 uid, quint8 clientType, const QString& userDisplayName,
                                const QString& userName, quint8 userType) {
    _isOnline = true;
    _selfUid = uid;
    // uidChanges is bumped only on a real change; that makes every index built under the old self
    // uid count as stale.
    if (_selfUser->uid != uid) {
        _selfUser->uid = uid;
        ++MtgUIUser::uidChanges;
    }
    _selfUser->displayName = userDisplayName.isNull() ? QStringLiteral("") : userDisplayName;
    _selfUser->clientType = clientType;
    _selfUser->userName = userName.isNull() ? QStringLiteral("") : userName;
    _selfUser->userType = userType;
    // The list holds the same object as _selfUser, so updates through userForUid and through
    // _selfUser change one record.
    _appendUser(_selfUser);
    // Sources created before the join carry the uid self had then; they are moved to the new uid.
    _setSelfVideoSourcesUid(uid);
}

void MtgEngineMgr::_setSelfVideoSourcesUid(qint64 uid) {
    for (const auto& video : _selfUser->vctVideoInfo)
        if (video) video->uid = uid;
}

// Unlike clear(), this keeps the self uid, names, video sources and kits. It clears only
// permissions, enable bits and hand state, then resets the shared meeting state.
void MtgEngineMgr::reset() {
    if (_userListArr) _userListArr->clear();
    _selfUser->reqPermission = 0;
    _selfUser->permission = 0;
    // The device-presence bits stay set; only enablement and the hand bit are cleared.
    _selfUser->status &= ~(kAudioEnable | kHandUp);
    _selfUser->isHandUp = false;
    for (const auto& video : _selfUser->vctVideoInfo) {
        if (!video) continue;
        video->status &= ~(kPoorNetWork | kVideoEnable);
        video->permission = 0;
        video->reqPermission = 0;
    }
    resetMeetingState();
}

// An unknown user or source leaves names unchanged; no source is created.
void MtgEngineMgr::onModifyVideoSourceName(qint64 uid, const QString& sourceID, const QString& newSourceName) {
    auto user = userForUid(uid);
    if (!user) return;
    if (auto video = sourceOf(*user, sourceID)) video->sourceName = newSourceName;
}

MtgUIUserVideoPtr MtgEngineMgr::_selfSource(const QString& sourceID) const {
    return sourceOf(*_selfUser, sourceID);
}

void MtgEngineMgr::onLocalVideoToOpenByHost(const QString& sourceID) {
    auto video = _selfSource(sourceID);
    // Only a source that has video permission and is currently disabled is reopened; a missing
    // source does nothing.
    if (video && (video->permission & kMtgUIPermissionVideo) && !(video->status & kVideoEnable))
        recoverLocalVideo(sourceID);
}

void MtgEngineMgr::onLocalVideoToCloseByHost(const QString& sourceID) {
    auto video = _selfSource(sourceID);
    if (!video || !(video->permission & kMtgUIPermissionVideo) || !(video->status & kVideoEnable)) return;
    // The close goes through the matching local video item, not the source; without an item for
    // that id nothing is closed.
    for (const auto& item : *_localVideoItemArr) {
        if (item && item->sourceID == sourceID) {
            closeLocalVideo(item, 0);
            return;
        }
    }
}

// ---- Shared screens ----

void MtgEngineMgr::addScreenShareCanvas(qint64 uid, QWidget* view) {
    // The canvas colour comes from the text table. If the key is missing, localizedString returns
    // the key itself as the colour string.
    const QString color = localizedString(QStringLiteral("video_normal_canva_local_color"), QStringLiteral(""));
    const qint64 ret = _shareAddCanvas(view, uid, 1, color);
    // Only a failing add is logged, as an error in the server log.
    if (ret != 0) mtgstore::logServer("error", QStringLiteral("[app]screenshare,add canvas,ret=") + num(ret));
}

void MtgEngineMgr::removeScreenShareCanvas(qint64 uid, QWidget* view) {
    // Unsubscribe runs before the canvas is removed, and both run whatever the first returns. Only
    // the unsubscribe result decides whether anything is logged.
    const qint64 unsubscribed = _shareUnsubscribe(uid);
    const qint64 removed = _shareRemoveCanvas(view);
    if (unsubscribed != 0)
        mtgstore::logServer("info", QStringLiteral("[app]unsubscribe screenshare,ret=%1,remove canvas,ret=%2")
                                        .arg(num(unsubscribed), num(removed)));
}
