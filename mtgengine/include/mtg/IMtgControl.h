// The meeting control object's two faces, handed out through getInterface ids 5 and 8, and their events.
//
// Every operation may be called from any thread: it runs on the engine thread, the caller waiting for its
// result (getHostUid, getPresenterUid and getSyncerUid read the held value on the calling thread).
// Events are raised on the engine thread and must not block.
#pragma once

#include <cstdint>

#include "mtg/MtgTypes.h"

namespace mtg {

// Events of the meeting control: roles, permissions, requests, layout, lock and the host's user order.
class IMeetingControlEvHandler {
public:
    virtual void onModifyHost(uint32_t oldUid, uint32_t newUid) = 0;
    virtual void onModifyPresenter(uint32_t oldUid, uint32_t newUid) = 0;
    virtual void onModifySyncer(uint32_t oldUid, uint32_t newUid) = 0;
    virtual void onModifyGlobalPermission(uint32_t oldPermission, uint32_t newPermission) = 0;
    virtual void onModifyGlobalPresenterPermission(uint32_t oldPermission, uint32_t newPermission) = 0;
    virtual void onModifyPermission(uint32_t uid, uint32_t oldPermission, uint32_t newPermission,
                                    bool broadcast) = 0;
    virtual void onModifyVideoPermission(uint32_t uid, const char* sourceId, uint32_t oldPermission,
                                         uint32_t newPermission, bool broadcast) = 0;
    virtual void onModifyDisplayName(uint32_t uid, const char* oldName, const char* newName) = 0;
    virtual void onModifyReqVideoPermission(uint32_t uid, const char* sourceId, uint32_t oldRequest,
                                            uint32_t newRequest) = 0;
    virtual void onModifyReqPermission(uint32_t uid, uint32_t oldRequest, uint32_t newRequest) = 0;
    virtual void onModifyMeetingStatus(MtgMeetingStatus oldStatus, MtgMeetingStatus newStatus,
                                       int64_t timestamp) = 0;
    virtual void onModifyGlobalControl(uint32_t oldControl, uint32_t newControl) = 0;
    virtual void onModifyMeetingSyncType(MtgMeetingSyncType type) = 0;
    virtual void onModifyFollowPresenterType(MtgMeetingSyncType type) = 0;
    // The layout is borrowed: valid during the call only.
    virtual void onModifyMeetingSyncLayout(MtgSyncLayout* layout) = 0;
    virtual void onKickOut(uint32_t uid) = 0;
    virtual void onCheckHostPwdResult(int result) = 0;
    virtual void onLocalVideoToOpenByHost(uint32_t uid, const char* sourceId) = 0;
    virtual void onLocalVideoToCloseByHost(uint32_t uid, const char* sourceId) = 0;
    virtual void onLocalAudioToOpenByHost(uint32_t uid, bool force) = 0;
    virtual void onLocalAudioToCloseByHost(uint32_t uid, bool force) = 0;
    virtual void onHandsUpStatus(uint32_t uid, bool handsUp, uint64_t timestamp) = 0;
    virtual void onAppEnterBackgroundStatus(uint32_t uid, bool background) = 0;
    virtual void onModifyMeetingAntPermission(MtgDataType dataType, bool allowed) = 0;
    virtual void onModifyMeetingShareDataPermission(MtgDataType dataType, bool allowed) = 0;
    virtual void onLockMeetingStatus(bool locked) = 0;
    virtual void onLockMeeting(int result) = 0;
    virtual void onUnlockMeeting(int result) = 0;
    virtual void onSendSortedUserList(int result) = 0;
    virtual void onQuerySortedUserList(const char* list) = 0;
    virtual ~IMeetingControlEvHandler() = default;
};

// Events of the classroom controls.
class IEduControlEvHandler {
public:
    virtual void onCallRollHostOpen(uint32_t uid, const char* hostUrl) = 0;
    virtual void onCallRollStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) = 0;
    virtual void onCallRollStop(uint32_t uid) = 0;
    virtual void onExaminationHostOpen(uint32_t uid, const char* hostUrl) = 0;
    virtual void onExaminationStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) = 0;
    virtual void onExaminationStop(uint32_t uid) = 0;
    virtual void onMeetingState(MtgState state, uint64_t timestamp) = 0;
    virtual void onLockScreen(bool lock) = 0;
    virtual void onChatPermission(MtgChatPermission permission) = 0;
    virtual ~IEduControlEvHandler() = default;
};

// Meeting control: roles, permissions, requests, synchronised layout, meeting lock.
class IMtgControl {
public:
    virtual int32_t setMtgControlHandler(IMeetingControlEvHandler* handler) = 0;
    virtual int32_t modifyMeetingStatus(MtgMeetingStatus status) = 0;
    virtual int32_t setMeetingProfile(MtgMeetingProfile profile) = 0;
    virtual int32_t modifyMeetingControl(uint32_t control, uint32_t mask) = 0;
    virtual int32_t setMeetingSyncType(MtgMeetingSyncType type) = 0;
    virtual MtgMeetingSyncType getMeetingSyncType() = 0;
    virtual int32_t setFollowPresenterType(MtgMeetingSyncType type) = 0;
    virtual MtgMeetingSyncType getFollowPresenterType() = 0;
    virtual int32_t setMeetingSyncInfo(MtgSyncLayout* layout) = 0;
    virtual int32_t kickOut(uint32_t uid) = 0;
    virtual int32_t handsUp() = 0;
    virtual int32_t handsDown() = 0;
    virtual int32_t setAppEnterBackground(bool background) = 0;
    virtual int32_t reqPermission(uint32_t permission) = 0;
    virtual int32_t giveupReqPermission(uint32_t permission) = 0;
    virtual int32_t refuseReqPermission(uint32_t uid, uint32_t permission) = 0;
    virtual int32_t reqVideoPermission(const char* sourceId, bool bAuto) = 0;
    virtual int32_t giveupReqVideoPermission(const char* sourceId) = 0;
    virtual int32_t refuseReqVideoPermission(uint32_t uid, const char* sourceId) = 0;
    virtual int32_t addGlobalPermission(uint32_t permission, bool force) = 0;
    virtual int32_t removeGlobalPermission(uint32_t permission, bool force) = 0;
    virtual int32_t addGlobalPresenterPermission(uint32_t permission) = 0;
    virtual int32_t removeGlobalPresenterPermission(uint32_t permission) = 0;
    virtual int32_t addVideoPermission(uint32_t uid, const char* sourceId, bool force) = 0;
    virtual int32_t removeVideoPermission(uint32_t uid, const char* sourceId) = 0;
    virtual int32_t addPermission(uint32_t uid, uint32_t permission) = 0;
    virtual int32_t removePermission(uint32_t uid, uint32_t permission) = 0;
    virtual int32_t modifyDisplayName(uint32_t uid, const char* displayName) = 0;
    virtual bool isHost(uint32_t uid) = 0;
    virtual bool isPresenter(uint32_t uid) = 0;
    virtual bool isSyncer(uint32_t uid) = 0;
    virtual uint32_t getHostUid() = 0;
    virtual uint32_t getPresenterUid() = 0;
    virtual uint32_t getSyncerUid() = 0;
    virtual bool isSelfHost() = 0;
    virtual bool isSelfPresenter() = 0;
    virtual bool isSelfSyncer() = 0;
    virtual int32_t setHost(uint32_t uid) = 0;
    virtual int32_t setPresenter(uint32_t uid) = 0;
    virtual int32_t setSyncer(uint32_t uid) = 0;
    virtual int32_t checkHostPwd(const char* password) = 0;
    // The conference server's time in seconds; 0 while there is no conference.
    virtual uint64_t getCurServerTimestamp() = 0;
    // Seconds until the meeting's repeating time window opens next; -1 while it is open or without one.
    virtual int32_t getCountDown() = 0;
    // When the meeting opened, in server seconds; 0 until known.
    virtual uint64_t getMtgOpenTimestamp() = 0;
    virtual bool findParamBool(const char* key, bool defaultValue) = 0;
    virtual int32_t findParamInt(const char* key, int32_t defaultValue) = 0;
    // Copies the key's text into the buffer, cut to end with a zero byte; false for an absent or empty value.
    virtual bool findParamString(const char* key, char* buffer, int32_t size) = 0;
    virtual int32_t setAnnotationPermission(MtgDataType dataType, bool allowed) = 0;
    virtual int32_t getAnnotationPermission(MtgDataType dataType, bool* allowed) = 0;
    virtual int32_t setShareDataPermission(MtgDataType dataType, bool allowed) = 0;
    virtual int32_t getShareDataPermission(MtgDataType dataType, bool* allowed) = 0;
    virtual int32_t lockMeeting() = 0;
    virtual int32_t unlockMeeting() = 0;
    virtual int32_t setChatPermission(MtgChatPermission permission) = 0;
    virtual int32_t sendSortedUserList(const char* list) = 0;
    virtual ~IMtgControl() = default;
};

// Classroom controls of the same object.
class IEduControl {
public:
    virtual int32_t setEduControlHandler(IEduControlEvHandler* handler) = 0;
    virtual int32_t openCallRoll(const char* hostUrl) = 0;
    virtual int32_t startCallRoll(const char* hostUrl, const char* attendeeUrl) = 0;
    virtual int32_t stopCallRoll() = 0;
    virtual int32_t openExamination(const char* hostUrl) = 0;
    virtual int32_t startExamination(const char* hostUrl, const char* attendeeUrl) = 0;
    virtual int32_t stopExamination() = 0;
    virtual int32_t setMeetingState(MtgState state) = 0;
    virtual int32_t lockScreen(bool lock) = 0;
    virtual ~IEduControl() = default;
};

}  // namespace mtg
