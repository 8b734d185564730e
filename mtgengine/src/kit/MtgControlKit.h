// The meeting control kit (interface id 5): roles, permissions and requests, hands up, kick-out, display
// names, the synchronised layout and sync types, the meeting lock, the host password, the sorted
// participant list and the meeting configuration's values. MtgControlObj forwards each method to the
// engine's mtg::IMtgControl and owns the event bridge that carries the control events to the delegate.
//
// Every method runs on the Qt main thread (from another thread it waits for the main thread; never call it
// from the engine thread). Values pass as the engine takes them: uids and permission masks as their low 32
// bits, enumerated values as 32-bit values, a null string as a null text. After notifyDestroyMtgEngine every
// operation answers 6 and every query its fixed default, without touching the engine.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "TyxKitMain.h"
#include "MtgControlEvHandlerImpl.h"
#include "MtgKitObjects.h"
#include "MtgSyncLayout.h"
#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/MtgExport.h"

// What the user interface holds of the control kit.
class MTG_API MtgControlKit {
public:
    virtual ~MtgControlKit() = default;
    // Stores the delegate weakly and hands it to the bridge: 0; 6 once the engine is gone (nothing stored).
    virtual int64_t setMtgControlHandler(std::weak_ptr<MtgControlEvHandlerDelegate> delegate) = 0;
    virtual int64_t modifyMeetingStatus(int64_t status) = 0;
    virtual int64_t setMeetingProfile(int64_t profile) = 0;
    virtual int64_t modifyMeetingControl(quint64 control, quint64 add) = 0;
    virtual int64_t setMeetingSyncType(int64_t type) = 0;
    virtual int64_t meetingSyncType() = 0;  // 2 once the engine is gone
    virtual int64_t setFollowPresenterType(int64_t type) = 0;
    virtual int64_t followPresenterType() = 0;  // 2 once the engine is gone
    // Sends the synchronised layout (null: an empty layout, layout 0). A region without a source id goes
    // with an empty one; a null region refuses the call with 3.
    virtual int64_t setMeetingSyncInfo(const MtgSyncLayout* layout) = 0;
    virtual int64_t kickOut(int64_t uid) = 0;
    virtual int64_t handsUp() = 0;
    virtual int64_t handsDown() = 0;
    virtual int64_t setAppEnterBackground(bool background) = 0;
    virtual int64_t reqPermission(quint64 permission) = 0;
    virtual int64_t giveupReqPermission(quint64 permission) = 0;
    virtual int64_t refuseReqPermission(int64_t uid, quint64 permission) = 0;
    // A request of the user: never an automatic one (those are the engine's own).
    virtual int64_t reqVideoPermission(const QString& sourceID) = 0;
    virtual int64_t giveupReqVideoPermission(const QString& sourceID) = 0;
    virtual int64_t refuseReqVideoPermission(int64_t uid, const QString& sourceID) = 0;
    virtual int64_t addGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) = 0;
    virtual int64_t removeGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) = 0;
    virtual int64_t addGlobalPresenterPermission(quint64 permission) = 0;
    virtual int64_t removeGlobalPresenterPermission(quint64 permission) = 0;
    virtual int64_t addPermission(int64_t uid, quint64 permission) = 0;
    virtual int64_t removePermission(int64_t uid, quint64 permission) = 0;
    virtual int64_t addVideoPermission(int64_t uid, const QString& sourceID) = 0;
    virtual int64_t removeVideoPermission(int64_t uid, const QString& sourceID) = 0;
    virtual int64_t modifyDisplayName(int64_t uid, const QString& name) = 0;
    virtual bool isHost(int64_t uid) = 0;
    virtual bool isPresenter(int64_t uid) = 0;
    virtual bool isSyncer(int64_t uid) = 0;
    virtual int64_t hostUid() = 0;
    virtual int64_t presenterUid() = 0;
    virtual int64_t syncerUid() = 0;
    virtual bool isSelfHost() = 0;
    virtual bool isSelfPresenter() = 0;
    virtual bool isSelfSyncer() = 0;
    virtual int64_t setHost(int64_t uid) = 0;
    virtual int64_t setPresenter(int64_t uid) = 0;
    virtual int64_t setSyncer(int64_t uid) = 0;
    // The request's code; the verdict arrives as onCheckHostPwdResult.
    virtual int64_t checkHostPwd(const QString& password) = 0;
    virtual quint64 curServerTimestamp() = 0;
    virtual int64_t countDown() = 0;
    virtual quint64 mtgOpenTimestamp() = 0;
    // The meeting configuration's value of `key`, or `defaultValue` (also once the engine is gone).
    virtual bool findParamBool(const QString& key, bool defaultValue) = 0;
    // The engine reads 32-bit values: the default goes cut to 32 bits; once the engine is gone it comes
    // back whole.
    virtual int64_t findParamInt(const QString& key, int64_t defaultValue) = 0;
    // The whole text of the value; the default when the key has none (a null default gives "" then, and
    // is returned as it is once the engine is gone).
    virtual QString findParamString(const QString& key, const QString& defaultValue) = 0;
    virtual int64_t setAnnotationPermission(bool allowed, int64_t dataType) = 0;
    // The engine writes the flag through `allowed` (untouched on 6).
    virtual int64_t annotationPermission(bool* allowed, int64_t dataType) = 0;
    virtual int64_t setShareDataPermission(bool allowed, int64_t dataType) = 0;
    virtual int64_t shareDataPermission(bool* allowed, int64_t dataType) = 0;
    // The request's code; the answer arrives as onLockMeeting / onUnlockMeeting.
    virtual int64_t lockMeeting() = 0;
    virtual int64_t unlockMeeting() = 0;
    // The sorted participant list as JSON; the service's answer arrives as onSendSortedUserList.
    virtual int64_t sendSortedUserList(const QString& json) = 0;
};

class MTG_API MtgControlObj : public MtgLifeCycleObj, public MtgControlKit {
public:
    // Null when the engine hands out no control interface.
    static std::shared_ptr<MtgControlObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgControlObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidMtgControl; }
    void notifyDestroyMtgEngine() override;
    void destroy() override;
    // The bridge (null after destroy), for the kit's own use and tests.
    MtgControlEvHandlerImpl* bridge() const { return _mtgContrlEvHanlderImpl; }

    int64_t setMtgControlHandler(std::weak_ptr<MtgControlEvHandlerDelegate> delegate) override;
    int64_t modifyMeetingStatus(int64_t status) override;
    int64_t setMeetingProfile(int64_t profile) override;
    int64_t modifyMeetingControl(quint64 control, quint64 add) override;
    int64_t setMeetingSyncType(int64_t type) override;
    int64_t meetingSyncType() override;
    int64_t setFollowPresenterType(int64_t type) override;
    int64_t followPresenterType() override;
    int64_t setMeetingSyncInfo(const MtgSyncLayout* layout) override;
    int64_t kickOut(int64_t uid) override;
    int64_t handsUp() override;
    int64_t handsDown() override;
    int64_t setAppEnterBackground(bool background) override;
    int64_t reqPermission(quint64 permission) override;
    int64_t giveupReqPermission(quint64 permission) override;
    int64_t refuseReqPermission(int64_t uid, quint64 permission) override;
    int64_t reqVideoPermission(const QString& sourceID) override;
    int64_t giveupReqVideoPermission(const QString& sourceID) override;
    int64_t refuseReqVideoPermission(int64_t uid, const QString& sourceID) override;
    int64_t addGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) override;
    int64_t removeGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) override;
    int64_t addGlobalPresenterPermission(quint64 permission) override;
    int64_t removeGlobalPresenterPermission(quint64 permission) override;
    int64_t addPermission(int64_t uid, quint64 permission) override;
    int64_t removePermission(int64_t uid, quint64 permission) override;
    int64_t addVideoPermission(int64_t uid, const QString& sourceID) override;
    int64_t removeVideoPermission(int64_t uid, const QString& sourceID) override;
    int64_t modifyDisplayName(int64_t uid, const QString& name) override;
    bool isHost(int64_t uid) override;
    bool isPresenter(int64_t uid) override;
    bool isSyncer(int64_t uid) override;
    int64_t hostUid() override;
    int64_t presenterUid() override;
    int64_t syncerUid() override;
    bool isSelfHost() override;
    bool isSelfPresenter() override;
    bool isSelfSyncer() override;
    int64_t setHost(int64_t uid) override;
    int64_t setPresenter(int64_t uid) override;
    int64_t setSyncer(int64_t uid) override;
    int64_t checkHostPwd(const QString& password) override;
    quint64 curServerTimestamp() override;
    int64_t countDown() override;
    quint64 mtgOpenTimestamp() override;
    bool findParamBool(const QString& key, bool defaultValue) override;
    int64_t findParamInt(const QString& key, int64_t defaultValue) override;
    QString findParamString(const QString& key, const QString& defaultValue) override;
    int64_t setAnnotationPermission(bool allowed, int64_t dataType) override;
    int64_t annotationPermission(bool* allowed, int64_t dataType) override;
    int64_t setShareDataPermission(bool allowed, int64_t dataType) override;
    int64_t shareDataPermission(bool* allowed, int64_t dataType) override;
    int64_t lockMeeting() override;
    int64_t unlockMeeting() override;
    int64_t sendSortedUserList(const QString& json) override;

private:
    // On the main thread: `detached` once the engine is gone, else fn(control).
    template <class R, class Fn>
    R _call(R detached, Fn&& fn, const tyxkit::KitCallSite& where = tyxkit::KitCallSite::current());

    mtg::IMtgControl* _mtgControl = nullptr;
    MtgControlEvHandlerImpl* _mtgContrlEvHanlderImpl = nullptr;
    std::weak_ptr<MtgControlEvHandlerDelegate> _mtgControlEvHanlderDelegate;
};
