// The meeting control's event bridge: the control events the engine raises on its thread (roles,
// permissions and requests, names, sync types and the synchronised layout, kick-out, the host's requests
// for the local media, hands up, lock, the sorted participant list) reach the delegate on the Qt main
// thread, in the order they were raised. Raised on the main thread, an event is delivered at once.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "MtgDelegateSlot.h"
#include "MtgKitObjects.h"
#include "MtgSyncLayout.h"
#include "mtg/IMtgControl.h"
#include "mtg/MtgExport.h"

// The user interface's side. Every method is optional: the defaults do nothing. Texts of the engine arrive
// as strings (a missing text as "", bytes that are not UTF-8 as a null string).
class MTG_API MtgControlEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onModifyHost(qint64 oldUid, qint64 newUid) { (void)oldUid, (void)newUid; }
    virtual void onModifyPresenter(qint64 oldUid, qint64 newUid) { (void)oldUid, (void)newUid; }
    virtual void onModifySyncer(qint64 oldUid, qint64 newUid) { (void)oldUid, (void)newUid; }
    // Changes of the global permission and of the presenter's global permission alike.
    virtual void onModifyGlobalPermission(quint64 oldPermission, quint64 newPermission) {
        (void)oldPermission, (void)newPermission;
    }
    // Never sent: the presenter's global permission arrives as onModifyGlobalPermission.
    virtual void onModifyGlobalPresenterPermission(quint64 oldPermission, quint64 newPermission) {
        (void)oldPermission, (void)newPermission;
    }
    virtual void onModifyPermission(qint64 uid, quint64 oldPermission, quint64 newPermission,
                                    bool broadcast) {
        (void)uid, (void)oldPermission, (void)newPermission, (void)broadcast;
    }
    virtual void onModifyVideoPermission(qint64 uid, const QString& sourceID, quint64 oldPermission,
                                         quint64 newPermission, bool broadcast) {
        (void)uid, (void)sourceID, (void)oldPermission, (void)newPermission, (void)broadcast;
    }
    virtual void onModifyDisplayName(qint64 uid, const QString& oldDisplayName,
                                     const QString& newDisplayName) {
        (void)uid, (void)oldDisplayName, (void)newDisplayName;
    }
    virtual void onModifyReqVideoPermission(qint64 uid, const QString& sourceID, quint64 oldReqPermission,
                                            quint64 newReqPermission) {
        (void)uid, (void)sourceID, (void)oldReqPermission, (void)newReqPermission;
    }
    virtual void onModifyReqPermission(qint64 uid, quint64 oldReqPermission, quint64 newReqPermission) {
        (void)uid, (void)oldReqPermission, (void)newReqPermission;
    }
    virtual void onModifyMeetingStatus(qint64 oldStatus, qint64 newStatus) {
        (void)oldStatus, (void)newStatus;
    }
    virtual void onModifyGlobalControl(quint64 oldControl, quint64 newControl) {
        (void)oldControl, (void)newControl;
    }
    virtual void onModifyMeetingSyncType(qint64 type) { (void)type; }
    // A new layout object per event; never null, its list of regions may be empty.
    virtual void onModifyMeetingSyncLayout(std::shared_ptr<MtgSyncLayout> layout) { (void)layout; }
    virtual void onModifyFollowPresenterType(qint64 type) { (void)type; }
    virtual void onKickOut(qint64 uid) { (void)uid; }
    virtual void onCheckHostPwdResult(qint64 code) { (void)code; }
    virtual void onLocalVideoToOpenByHost(qint64 uid, const QString& sourceID) { (void)uid, (void)sourceID; }
    virtual void onLocalVideoToCloseByHost(qint64 uid, const QString& sourceID) { (void)uid, (void)sourceID; }
    virtual void onLocalAudioToOpenByHost(qint64 uid, bool force) { (void)uid, (void)force; }
    virtual void onLocalAudioToCloseByHost(qint64 uid, bool force) { (void)uid, (void)force; }
    virtual void onHandsUp(qint64 uid, bool status, quint64 timestamp) {
        (void)uid, (void)status, (void)timestamp;
    }
    virtual void onAppEnterBackground(qint64 uid, bool status) { (void)uid, (void)status; }
    // The flag first, the data type second.
    virtual void onModifyMeetingAntPermission(bool allowed, qint64 dataType) {
        (void)allowed, (void)dataType;
    }
    virtual void onModifyMeetingShareDataPermission(bool allowed, qint64 dataType) {
        (void)allowed, (void)dataType;
    }
    virtual void onLockMeetingStatus(bool locked) { (void)locked; }
    virtual void onLockMeeting(qint64 code) { (void)code; }
    virtual void onUnlockMeeting(qint64 code) { (void)code; }
    virtual void onSendSortedUserList(qint64 code) { (void)code; }
    virtual void onQuerySortedUserList(const QString& json) { (void)json; }
};

class MTG_API MtgControlEvHandlerImpl : public mtg::IMeetingControlEvHandler {
public:
    MtgControlEvHandlerImpl();
    ~MtgControlEvHandlerImpl() override;
    // Deletes the bridge (null is ignored).
    static void destroy(MtgControlEvHandlerImpl* impl);

    void setDelegate(std::weak_ptr<MtgControlEvHandlerDelegate> delegate) {
        m_slot->set(std::move(delegate));
    }
    std::shared_ptr<MtgControlEvHandlerDelegate> delegate() const { return m_slot->get(); }

    // mtg::IMeetingControlEvHandler
    void onModifyHost(uint32_t oldUid, uint32_t newUid) override;
    void onModifyPresenter(uint32_t oldUid, uint32_t newUid) override;
    void onModifySyncer(uint32_t oldUid, uint32_t newUid) override;
    void onModifyGlobalPermission(uint32_t oldPermission, uint32_t newPermission) override;
    void onModifyGlobalPresenterPermission(uint32_t oldPermission, uint32_t newPermission) override;
    void onModifyPermission(uint32_t uid, uint32_t oldPermission, uint32_t newPermission,
                            bool broadcast) override;
    void onModifyVideoPermission(uint32_t uid, const char* sourceId, uint32_t oldPermission,
                                 uint32_t newPermission, bool broadcast) override;
    void onModifyDisplayName(uint32_t uid, const char* oldName, const char* newName) override;
    void onModifyReqVideoPermission(uint32_t uid, const char* sourceId, uint32_t oldRequest,
                                    uint32_t newRequest) override;
    void onModifyReqPermission(uint32_t uid, uint32_t oldRequest, uint32_t newRequest) override;
    void onModifyMeetingStatus(mtg::MtgMeetingStatus oldStatus, mtg::MtgMeetingStatus newStatus,
                               int64_t value) override;
    void onModifyGlobalControl(uint32_t oldControl, uint32_t newControl) override;
    void onModifyMeetingSyncType(mtg::MtgMeetingSyncType type) override;
    void onModifyFollowPresenterType(mtg::MtgMeetingSyncType type) override;
    void onModifyMeetingSyncLayout(mtg::MtgSyncLayout* layout) override;
    void onKickOut(uint32_t uid) override;
    void onCheckHostPwdResult(int code) override;
    void onLocalVideoToOpenByHost(uint32_t uid, const char* sourceId) override;
    void onLocalVideoToCloseByHost(uint32_t uid, const char* sourceId) override;
    void onLocalAudioToOpenByHost(uint32_t uid, bool force) override;
    void onLocalAudioToCloseByHost(uint32_t uid, bool force) override;
    void onHandsUpStatus(uint32_t uid, bool status, uint64_t timestamp) override;
    void onAppEnterBackgroundStatus(uint32_t uid, bool status) override;
    void onModifyMeetingAntPermission(mtg::MtgDataType type, bool allowed) override;
    void onModifyMeetingShareDataPermission(mtg::MtgDataType type, bool allowed) override;
    void onLockMeetingStatus(bool locked) override;
    void onLockMeeting(int code) override;
    void onUnlockMeeting(int code) override;
    void onSendSortedUserList(int code) override;
    void onQuerySortedUserList(const char* json) override;

    // The engine's layout as a new value object (null: an empty layout).
    static void _convertMtgSyncLayoutC2Object(std::shared_ptr<MtgSyncLayout>* out,
                                              const mtg::MtgSyncLayout* layout);

private:
    // Calls `fn` with the delegate (if any) on the main thread: at once there, else posted.
    template <class Fn>
    void _deliver(Fn&& fn);

    std::shared_ptr<mtgkit::DelegateSlot<MtgControlEvHandlerDelegate>> m_slot;
};
