// The module cores the engine object owns and hands out: devices, screen share, server recording, live
// streaming and whiteboard. Each keeps the collaboration engine's interface it drives and is told of the
// room events; their operations for the user interface are built on top of these.
#pragma once

#include <cstdint>
#include <string>

#include "mtg/IMtgModules.h"
#include "mtg/MtgTypes.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/ITyxAnnotation.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/ITyxWhiteboard.h"
#include "tyx/IVideoDeviceManager.h"

namespace mtg {

class CMtgAudioDeviceManagerImpl : public IMtgAudioDeviceManager {
public:
    CMtgAudioDeviceManagerImpl(tyx::ITyxEngine* engine, tyx::IAudioDeviceManager* manager,
                               IMtgAudioDeviceManagerHandler* handler)
        : m_engine(engine), m_manager(manager), m_handler(handler) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IAudioDeviceManager* tyxManager() const { return m_manager; }

private:
    tyx::ITyxEngine* m_engine;
    tyx::IAudioDeviceManager* m_manager;
    IMtgAudioDeviceManagerHandler* m_handler;
    CRtThread* m_thread = nullptr;
};

class CMtgVideoDeviceManagerImpl : public IMtgVideoDeviceManager {
public:
    CMtgVideoDeviceManagerImpl(tyx::IVideoDeviceManager* manager, IMtgVideoDeviceManagerHandler* handler)
        : m_manager(manager), m_handler(handler) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IVideoDeviceManager* tyxManager() const { return m_manager; }

private:
    tyx::IVideoDeviceManager* m_manager;
    IMtgVideoDeviceManagerHandler* m_handler;
    CRtThread* m_thread = nullptr;
};

class CScreenShareImpl : public IMtgScreenShare {
public:
    explicit CScreenShareImpl(tyx::ITyxScreenShare* share) : m_share(share) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    void clearData() {}
    void onJoinRoom(uint64_t /*meetingId*/, uint32_t /*uid*/, int /*result*/) {}
    void onLeaveRoom(int /*reason*/) {}
    void onDisconnect(int /*reason*/) {}
    void onCloseMeeting(int /*reason*/) {}
    tyx::ITyxScreenShare* tyxShare() const { return m_share; }

private:
    tyx::ITyxScreenShare* m_share;
    CRtThread* m_thread = nullptr;
};

class MtgSvrRecordImpl : public IMtgSvrRecord {
public:
    explicit MtgSvrRecordImpl(tyx::ITyxSvrRecord* record) : m_record(record) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::ITyxSvrRecord* tyxRecord() const { return m_record; }

private:
    tyx::ITyxSvrRecord* m_record;
    CRtThread* m_thread = nullptr;
};

class CMtgLiveImpl : public IMtgLive {
public:
    explicit CMtgLiveImpl(tyx::ITyxLive* live) : m_live(live) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    void setLayoutHandler(IMtgLiveLayoutHandler* handler) { m_layoutHandler = handler; }
    IMtgLiveLayoutHandler* layoutHandler() const { return m_layoutHandler; }
    // The collaboration engine's live layout: first to the layout handler (the engine object).
    void onLiveLayoutInfo(const char* json) {
        if (m_layoutHandler) m_layoutHandler->onLiveLayoutInfo(json);
    }
    tyx::ITyxLive* tyxLive() const { return m_live; }

private:
    tyx::ITyxLive* m_live;
    IMtgLiveLayoutHandler* m_layoutHandler = nullptr;
    CRtThread* m_thread = nullptr;
};

class CMtgWhiteboardImpl : public IMtgWhiteboard, public sigslot::has_slots<sigslot::single_threaded> {
public:
    explicit CMtgWhiteboardImpl(tyx::ITyxWhiteboard* whiteboard) : m_whiteboard(whiteboard) {}
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    void registPath(uint64_t conference) { m_conference = conference; }
    void clearData() {
        m_presenter = 0;
        m_syncType = kMtgSyncFree;
        m_followPresenterType = kMtgSyncFree;
    }
    void onJoinRoom(uint64_t /*meetingId*/, uint32_t /*uid*/, int /*result*/) {}
    void onRoomReady() {}
    void onLeaveRoom(int /*reason*/) {}
    void onDisconnect(int /*reason*/) {}
    void onCloseMeeting(int /*reason*/) {}

    // Slots of the control object's signals.
    void onModifyMeetingSyncInfo(MtgSyncInfo* info) {
        if (info) m_lastSyncInfo = *info;
    }
    void onModifyPresenter(uint32_t /*oldPresenter*/, uint32_t newPresenter) { m_presenter = newPresenter; }
    void onModifyMeetingSyncType(MtgMeetingSyncType type) { m_syncType = type; }
    void onModifyFollowPresenterType(MtgMeetingSyncType type) { m_followPresenterType = type; }

    tyx::ITyxWhiteboard* tyxWhiteboard() const { return m_whiteboard; }
    uint32_t presenter() const { return m_presenter; }
    MtgMeetingSyncType syncType() const { return m_syncType; }
    MtgMeetingSyncType followPresenterType() const { return m_followPresenterType; }
    const MtgSyncInfo& lastSyncInfo() const { return m_lastSyncInfo; }

private:
    tyx::ITyxWhiteboard* m_whiteboard;
    CRtThread* m_thread = nullptr;
    uint64_t m_conference = 0;
    uint32_t m_presenter = 0;
    MtgMeetingSyncType m_syncType = kMtgSyncFree;
    MtgMeetingSyncType m_followPresenterType = kMtgSyncFree;
    MtgSyncInfo m_lastSyncInfo;
};

}  // namespace mtg
