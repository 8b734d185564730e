// The participant list's tests: a control kit that records every call, a list module that records what
// the kit tells it, and the state store set to a known local user.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "MtgControlKit.h"
#include "MtgEngineMgr.h"
#include "QuilloModules.h"
#include "userList/MtgUIUserListKitImpl.h"

#include <ostream>

// Readable QString and QStringList in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Googletest calls these overloads instead of dumping raw bytes when a check on a QString or
// QStringList fails. The list is joined with ", ", so an entry that itself holds a comma reads
// like two entries.
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace userlisttest {

// The meeting control kit, answering every call with 0 and writing it down ("addPermission 7 1", ...).
class RecordingControlKit : public MtgControlKit {
public:
    // Each recording override appends exactly one line here, in call order. Tests clear the list
    // before a step and then compare the whole list, so an extra, missing or reordered call fails
    // the check.
    QStringList calls;
    // isHost is true only for a nonzero uid equal to this value, so the default 0 makes nobody
    // host. hostUid returns the value unchanged.
    qint64 hostUid_ = 0;          // isHost answers for this uid
    // Read only for the key "audioReplace"; every other key falls through to the caller's default.
    bool audioReplace = false;    // findParamBool("audioReplace")

    // Returns 0 so that every recorded call reports success to the code under test.
    int64_t rec(const QString& line) {
        calls << line;
        return 0;
    }
    // bool arguments widen to 1 or 0, so "addGlobalPermission 2 1" means the flag was true.
    // quint64 permissions are cast to qint64 before formatting.
    static QString n(qint64 v) { return QString::number(v); }

    // These setters answer 0 and record nothing, so calls to them never appear in calls and cannot
    // fail a comparison.
    int64_t setMtgControlHandler(std::weak_ptr<MtgControlEvHandlerDelegate>) override { return 0; }
    int64_t modifyMeetingStatus(int64_t) override { return 0; }
    int64_t setMeetingProfile(int64_t) override { return 0; }
    int64_t modifyMeetingControl(quint64, quint64) override { return 0; }
    int64_t setMeetingSyncType(int64_t) override { return 0; }
    // Fixed at 2 regardless of any earlier setMeetingSyncType call, because the setter stores
    // nothing.
    int64_t meetingSyncType() override { return 2; }
    int64_t setFollowPresenterType(int64_t) override { return 0; }
    int64_t followPresenterType() override { return 2; }
    int64_t setMeetingSyncInfo(const MtgSyncLayout*) override { return 0; }
    int64_t kickOut(int64_t uid) override { return rec("kickOut " + n(uid)); }
    int64_t handsUp() override { return rec("handsUp"); }
    int64_t handsDown() override { return rec("handsDown"); }
    int64_t setAppEnterBackground(bool) override { return 0; }
    int64_t reqPermission(quint64 p) override { return rec("reqPermission " + n(qint64(p))); }
    int64_t giveupReqPermission(quint64 p) override { return rec("giveupReqPermission " + n(qint64(p))); }
    int64_t refuseReqPermission(int64_t uid, quint64 p) override {
        return rec("refuseReqPermission " + n(uid) + " " + n(qint64(p)));
    }
    int64_t reqVideoPermission(const QString& s) override { return rec("reqVideoPermission " + s); }
    int64_t giveupReqVideoPermission(const QString& s) override { return rec("giveupReqVideoPermission " + s); }
    int64_t refuseReqVideoPermission(int64_t uid, const QString& s) override {
        return rec("refuseReqVideoPermission " + n(uid) + " " + s);
    }
    int64_t addGlobalPermission(quint64 p, bool only) override {
        return rec("addGlobalPermission " + n(qint64(p)) + " " + n(only));
    }
    int64_t removeGlobalPermission(quint64 p, bool only) override {
        return rec("removeGlobalPermission " + n(qint64(p)) + " " + n(only));
    }
    int64_t addGlobalPresenterPermission(quint64) override { return 0; }
    int64_t removeGlobalPresenterPermission(quint64) override { return 0; }
    int64_t addPermission(int64_t uid, quint64 p) override {
        return rec("addPermission " + n(uid) + " " + n(qint64(p)));
    }
    int64_t removePermission(int64_t uid, quint64 p) override {
        return rec("removePermission " + n(uid) + " " + n(qint64(p)));
    }
    int64_t addVideoPermission(int64_t uid, const QString& s) override {
        return rec("addVideoPermission " + n(uid) + " " + s);
    }
    int64_t removeVideoPermission(int64_t uid, const QString& s) override {
        return rec("removeVideoPermission " + n(uid) + " " + s);
    }
    int64_t modifyDisplayName(int64_t, const QString&) override { return 0; }
    // Requiring a nonzero uid keeps uid 0 from matching the default hostUid_ of 0.
    bool isHost(int64_t uid) override { return uid != 0 && uid == hostUid_; }
    bool isPresenter(int64_t) override { return false; }
    bool isSyncer(int64_t) override { return false; }
    int64_t hostUid() override { return hostUid_; }
    int64_t presenterUid() override { return 0; }
    int64_t syncerUid() override { return 0; }
    // Always false whatever hostUid_ holds. The tests make the local user host through setStore,
    // e.g. setStore(100, 100), and onModifyHost instead.
    bool isSelfHost() override { return false; }
    bool isSelfPresenter() override { return false; }
    bool isSelfSyncer() override { return false; }
    int64_t setHost(int64_t uid) override { return rec("setHost " + n(uid)); }
    int64_t setPresenter(int64_t uid) override { return rec("setPresenter " + n(uid)); }
    int64_t setSyncer(int64_t) override { return 0; }
    int64_t checkHostPwd(const QString&) override { return 0; }
    quint64 curServerTimestamp() override { return 0; }
    int64_t countDown() override { return 0; }
    quint64 mtgOpenTimestamp() override { return 0; }
    // For example, with audioReplace set to true, findParamBool("audioReplace", false) returns
    // true, while findParamBool("other", true) returns true from the default.
    bool findParamBool(const QString& key, bool def) override {
        return key == QLatin1String("audioReplace") ? audioReplace : def;
    }
    // The int and string lookups always return the caller's default, so parameters such as
    // "audioNumber" must come from the token's parameter dictionary, not from this kit.
    int64_t findParamInt(const QString&, int64_t def) override { return def; }
    QString findParamString(const QString&, const QString& def) override { return def; }
    int64_t setAnnotationPermission(bool, int64_t) override { return 0; }
    int64_t annotationPermission(bool*, int64_t) override { return 0; }
    int64_t setShareDataPermission(bool, int64_t) override { return 0; }
    int64_t shareDataPermission(bool*, int64_t) override { return 0; }
    int64_t lockMeeting() override { return 0; }
    int64_t unlockMeeting() override { return 0; }
    // The JSON is appended verbatim after a single space, so a test must match its exact text.
    int64_t sendSortedUserList(const QString& json) override { return rec("sendSortedUserList " + json); }
};

// The list module, writing down what the kit tells it ("insert 2", "reloadAll", "updatePopover", ...).
class RecordingModule : public MtgUIUserListUIModuleSink {
public:
    // The log is not owned. The list it points to must outlive this module, because every override
    // writes into it.
    explicit RecordingModule(QStringList* log) : log_(log) {}
    // The shared state is kept in the public shared_ so tests can read it after the kit has
    // attached it.
    void attach(std::shared_ptr<MtgUIUserListShared> shared) override { shared_ = shared; }
    void beginUpdates() override { *log_ << "begin"; }
    void endUpdates() override { *log_ << "end"; }
    void insertRow(int i) override { *log_ << QStringLiteral("insert %1").arg(i); }
    void removeRow(int i) override { *log_ << QStringLiteral("remove %1").arg(i); }
    void moveRow(int from, int to) override { *log_ << QStringLiteral("move %1 %2").arg(from).arg(to); }
    void reloadRow(int i) override { *log_ << QStringLiteral("reload %1").arg(i); }
    // A whole-table reload is logged as "reloadAll", which tells it apart from a single-row
    // "reload i".
    void reloadData() override { *log_ << "reloadAll"; }
    void orderChanged() override { *log_ << "order"; }
    void showUserList() override { *log_ << "showUserList"; }
    void onModifyHost(qint64 uid, bool close) override {
        *log_ << QStringLiteral("onModifyHost %1 %2").arg(uid).arg(close);
    }
    void updateRoleLayout() override { *log_ << "updateRoleLayout"; }
    void sortWindowUserJoin() override { *log_ << "sortWindowUserJoin"; }
    void onModifyDisplayName(qint64 uid, const QString& name) override {
        *log_ << QStringLiteral("onModifyDisplayName %1 %2").arg(uid).arg(name);
    }
    void updateUserReqSet() override { *log_ << "updateUserReqSet"; }
    void updateSelfReqAudio() override { *log_ << "updateSelfReqAudio"; }
    void updateSelfReqVideo() override { *log_ << "updateSelfReqVideo"; }
    void reloadSortWindow() override { *log_ << "reloadSortWindow"; }
    // Both close calls log short words ("closeList", "closeSort") rather than the method names, so
    // expectations must use these words.
    void closeUserListWindow() override { *log_ << "closeList"; }
    void closeSortWindow() override { *log_ << "closeSort"; }
    // A null user is logged as uid 0 instead of being dereferenced.
    void sortWindowUserLeave(const MtgUIUserPtr& u) override {
        *log_ << QStringLiteral("sortWindowUserLeave %1").arg(u ? u->uid : 0);
    }
    void permissionOnUserLeave(qint64 uid) override { *log_ << QStringLiteral("permissionOnUserLeave %1").arg(uid); }
    void updatePopover() override { *log_ << "updatePopover"; }
    void updateSelfReqWindow() override { *log_ << "updateSelfReqWindow"; }

    std::shared_ptr<MtgUIUserListShared> shared_;

private:
    QStringList* log_;
};

// The state store with the local user `selfUid` (user type `selfType`) and host `hostUid`.
inline void setStore(qint64 selfUid, qint64 hostUid, quint8 selfType = 0) {
    // Writes into the process-wide singleton, so the state outlives any single test. TearDown
    // calls setStore(0, 0) so the next test starts from the same known fields.
    auto& store = MtgEngineMgr::shared();
    store._selfUid = selfUid;
    store._hostUid = hostUid;
    // Clearing the presenter, the screen-share info and full-screen mode is needed because window
    // placement and row kinds read them. A value left over from an earlier test would change the
    // results.
    store._presenterUid = 0;
    // Dereferences _selfUser, so the store must already hold a self user. Its uid is kept equal to
    // _selfUid.
    store._selfUser->uid = selfUid;
    // selfType defaults to 0. Tests pass another value to set the local user's type, such as 2
    // when joining as an assistant.
    store._selfUser->userType = selfType;
    store._screenShareInfo = {};
    store.meetingWindowIsFullScreen = false;
}

}  // namespace userlisttest
