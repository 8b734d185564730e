// The tile menu's actions as the library carries them out: through MtgEngineKit, the meeting-control object
// and the state store, the three notifications on the default notification center. Results are not read.
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "NotificationCenter.h"
#include "video/MtgVideoMenuActions.h"

namespace {

// Every action is forwarded to a library object, and nothing the calls return is read, so a
// failure is not seen here. Audio and remote video go to the MtgEngineKit singleton, local video
// goes to the store, and the permission and role calls go to the store's meeting-control object.
class LibraryMenuCalls final : public MtgVideoMenuActionCalls {
public:
    void openAudio() override { MtgEngineKit::shareInstance()->openAudio(); }
    void closeAudio() override { MtgEngineKit::shareInstance()->closeAudio(); }
    void openRemoteAudio(qint64 uid, bool force) override { MtgEngineKit::shareInstance()->openRemoteAudio(uid, force); }
    void closeRemoteAudio(qint64 uid, bool force) override {
        MtgEngineKit::shareInstance()->closeRemoteAudio(uid, force);
    }
    void openRemoteVideo(qint64 uid, const QString& sourceID, qint64 profile) override {
        MtgEngineKit::shareInstance()->openRemoteVideo(uid, sourceID, profile);
    }
    void addPermission(qint64 uid, qint64 permission) override {
        // With no meeting-control object these calls do nothing. The signed permission is
        // converted to quint64, so a negative value such as -1 arrives with all bits set.
        if (auto kit = MtgEngineMgr::shared().mtgControlKit()) kit->addPermission(uid, quint64(permission));
    }
    void removePermission(qint64 uid, qint64 permission) override {
        if (auto kit = MtgEngineMgr::shared().mtgControlKit()) kit->removePermission(uid, quint64(permission));
    }
    void removeVideoPermission(qint64 uid, const QString& sourceID) override {
        if (auto kit = MtgEngineMgr::shared().mtgControlKit()) kit->removeVideoPermission(uid, sourceID);
    }
    void setHost(qint64 uid) override {
        if (auto kit = MtgEngineMgr::shared().mtgControlKit()) kit->setHost(uid);
    }
    void setPresenter(qint64 uid) override {
        if (auto kit = MtgEngineMgr::shared().mtgControlKit()) kit->setPresenter(uid);
    }
    void openLocalVideo(const VideoItemPtr& item) override { MtgEngineMgr::shared().openLocalVideo(item); }
    void closeLocalVideo(const VideoItemPtr& item, qint64 reason) override {
        MtgEngineMgr::shared().closeLocalVideo(item, reason);
    }
    void post(const QString& name, const MtgUIUserPtr& user) override {
        // A null user posts nothing, so observers only ever receive a non-null MtgUIUserPtr inside
        // the QVariant.
        if (user) NotificationCenter::defaultCenter().post(name, QVariant::fromValue(user));
    }
};

}  // namespace

MtgVideoMenuActionCalls& MtgVideoMenuActionCalls::library() {
    // A single instance is built on the first call and kept until program exit, and callers share
    // it by reference.
    static LibraryMenuCalls calls;
    return calls;
}
