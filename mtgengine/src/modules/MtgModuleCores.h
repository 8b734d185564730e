// The module cores the engine object owns and hands out: devices, screen share, server recording, live
// streaming and whiteboard. Each keeps the collaboration engine's interface it drives and is told of the
// room events; their operations for the user interface are built on top of these.
#pragma once

#include <cstdint>
#include <string>

#include "mtg/IMtgModules.h"
#include "mtg/MtgTypes.h"
#include "rtutil/RtThread.h"
#include "util/MtgLog.h"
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

// Runs `fn` on the engine thread and returns its result: directly there, else waiting for it.
template <class R, class F>
R mtgRunOnEngineThread(CRtThread* thread, R fallback, F&& fn) {
    if (!thread || CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return fn();
    R result = fallback;
    RtRunOnThreadSyn(thread, [&] {
        result = fn();
        return 0;
    });
    return result;
}

class CMtgAudioDeviceManagerImpl : public IMtgAudioDeviceManager {
public:
    CMtgAudioDeviceManagerImpl(tyx::ITyxEngine* engine, tyx::IAudioDeviceManager* manager,
                               IMtgAudioDeviceManagerHandler* handler)
        : m_engine(engine), m_manager(manager), m_handler(handler) {
        MTG_INFO("tyxAudioDeviceManager = " << static_cast<const void*>(manager));
    }
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IAudioDeviceManager* tyxManager() const { return m_manager; }

    uint16_t getRecordDevicesCount() override {
        return _run<uint16_t>(0, [this] { return m_manager->getRecordDevicesCount(); });
    }
    int getRecordDeviceInfo(uint16_t index, char* id, char* name) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getRecordDeviceInfo(index, id, name); });
    }
    int setRecordDevice(const char* id) override {
        return _run<int>(kMtgErrState, [=, this] {
            int r = m_manager->setRecordDevice(id);
            if (r == 0 && m_handler) m_handler->onRecordDeviceSelect(id);
            return r;
        });
    }
    int getRecordDevice(char* id) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getRecordDevice(id); });
    }
    uint16_t getPlaybackDevicesCount() override {
        return _run<uint16_t>(0, [this] { return m_manager->getPlaybackDevicesCount(); });
    }
    int getPlaybackDeviceInfo(uint16_t index, char* id, char* name) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getPlaybackDeviceInfo(index, id, name); });
    }
    int setPlaybackDevice(const char* id) override {
        return _run<int>(kMtgErrState, [=, this] {
            int r = m_manager->setPlaybackDevice(id);
            if (r == 0 && m_handler) m_handler->onPlaybackDeviceSelect(id);
            return r;
        });
    }
    int getPlaybackDevice(char* id) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getPlaybackDevice(id); });
    }
    int setRecordDeviceVolume(uint32_t v) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->setRecordDeviceVolume(v); });
    }
    int getRecordDeviceVolume(unsigned int* v) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getRecordDeviceVolume(v); });
    }
    int setPlaybackDeviceVolume(uint32_t v) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->setPlaybackDeviceVolume(v); });
    }
    int getPlaybackDeviceVolume(unsigned int* v) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getPlaybackDeviceVolume(v); });
    }
    int setPlaybackDeviceMute(bool mute) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->setPlaybackDeviceMute(mute); });
    }
    bool getPlaybackDeviceMute() override {
        return _run<bool>(false, [this] { return m_manager->getPlaybackDeviceMute(); });
    }
    int setLoudspeakerStatus(bool on) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->setLoudspeakerStatus(on); });
    }
    int getLoudspeakerStatus(bool* on) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getLoudspeakerStatus(on); });
    }
    int startRecordDeviceTest() override {
        return _run<int>(kMtgErrState, [this] { return m_manager->startRecordDeviceTest(); });
    }
    int stopRecordDeviceTest() override {
        return _run<int>(kMtgErrState, [this] { return m_manager->stopRecordDeviceTest(); });
    }
    int startPlaybackDeviceTest(const char* path, bool loop) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->startPlaybackDeviceTest(path, loop); });
    }
    int stopPlaybackDeviceTest() override {
        return _run<int>(kMtgErrState, [this] { return m_manager->stopPlaybackDeviceTest(); });
    }
    int setAGC(bool on) override { return _run<int>(kMtgErrState, [=, this] { return m_manager->setAGC(on); }); }
    int setAEC(bool on) override { return _run<int>(kMtgErrState, [=, this] { return m_manager->setAEC(on); }); }
    int setNS(bool on) override { return _run<int>(kMtgErrState, [=, this] { return m_manager->setNS(on); }); }
    int setHPF(bool on) override { return _run<int>(kMtgErrState, [=, this] { return m_manager->setHPF(on); }); }
    int setLocalAudioShare(bool on) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->setLocalAudioShare(on); });
    }

private:
    // Without the collaboration manager every operation answers its fallback.
    template <class R, class F>
    R _run(R fallback, F&& fn) {
        return mtgRunOnEngineThread<R>(m_thread, fallback, [&]() -> R { return m_manager ? fn() : fallback; });
    }

    tyx::ITyxEngine* m_engine;
    tyx::IAudioDeviceManager* m_manager;
    IMtgAudioDeviceManagerHandler* m_handler;
    CRtThread* m_thread = nullptr;
};

class CMtgVideoDeviceManagerImpl : public IMtgVideoDeviceManager {
public:
    CMtgVideoDeviceManagerImpl(tyx::IVideoDeviceManager* manager, IMtgVideoDeviceManagerHandler* handler)
        : m_manager(manager), m_handler(handler) {
        MTG_INFO("tyxVideoDeviceManager = " << static_cast<const void*>(manager));
    }
    ~CMtgVideoDeviceManagerImpl() override { MTG_INFO("~CMtgVideoDeviceManagerImpl"); }
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IVideoDeviceManager* tyxManager() const { return m_manager; }

    uint16_t getDevicesCount() override {
        return _run<uint16_t>(0, [this] { return m_manager->getDevicesCount(); });
    }
    int getDeviceInfo(uint16_t index, char* id, char* name) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->getDeviceInfo(index, id, name); });
    }
    int setDevice(const char* id, const char* sourceId, const char* name) override {
        return _run<int>(kMtgErrState, [=, this] {
            MTG_INFO("deviceID=" << (id ? id : "") << ",sourceID=" << (sourceId ? sourceId : ""));
            if (!sourceId) {
                if (m_handler) m_handler->onVideoDeviceSelect(id, nullptr, name);
                return 0;
            }
            int r = m_manager->setDevice(id, sourceId);
            if (r != 0) {
                MTG_ERROR("result=" << r);
                return r;
            }
            if (m_handler) m_handler->onVideoDeviceSelect(id, sourceId, name);
            return 0;
        });
    }
    int getDevice(char* id, const char* sourceId) override {
        return _run<int>(kMtgErrState, [=, this] {
            if (!sourceId) return static_cast<int>(kMtgErrInvalidArg);
            return m_manager->getDevice(id, sourceId);
        });
    }
    int startPreview(const char* id, MtgVideoProfileType profile) override {
        return _run<int>(kMtgErrState, [=, this] {
            return m_manager->startPreview(id, static_cast<tyx::TyxVideoProfileType>(profile));
        });
    }
    int stopPreview(const char* id) override {
        return _run<int>(kMtgErrState, [=, this] {
            MTG_INFO("deviceID=" << (id ? id : ""));
            return m_manager->stopPreview(id);
        });
    }
    int addOrUpdatePreviewCanvas(void* view, const char* id, MtgVideoRenderMode mode, const char* color) override {
        return _run<int>(kMtgErrState, [=, this] {
            if (!id) return static_cast<int>(kMtgErrInvalidArg);
            return m_manager->addOrUpdatePreviewCanvas(view, id, static_cast<tyx::TyxVideoRenderMode>(mode), color);
        });
    }
    int removePreviewCanvas(void* view) override {
        return _run<int>(kMtgErrState, [=, this] {
            MTG_INFO("canvas=" << view);
            return m_manager->removePreviewCanvas(view);
        });
    }
    int switchDevice(const char* id) override {
        return _run<int>(kMtgErrState, [=, this] { return m_manager->switchDevice(id); });
    }
    int getDevicePosition(MtgVideoDevicePosition* position, const char* sourceId) override {
        return _run<int>(kMtgErrState, [=, this] {
            tyx::TyxVideoDevicePosition p{};
            int r = m_manager->getDevicePosition(&p, sourceId);
            if (position) *position = static_cast<MtgVideoDevicePosition>(p);
            return r;
        });
    }

private:
    template <class R, class F>
    R _run(R fallback, F&& fn) {
        return mtgRunOnEngineThread<R>(m_thread, fallback, [&]() -> R { return m_manager ? fn() : fallback; });
    }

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
