// A meeting engine for the object interface's tests: it runs every operation on the real engine thread
// (the utility layer's default network thread, as the engine does), records what it was asked, raises any
// event from that thread, and keeps the render targets of its canvases, pushing a render-mode change into
// each of them on request (so a view freed while the engine still holds it shows up under ASan).
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeMtgModules.h"
#include "mtg/IMtgEngine.h"
#include "mtg/IMtgStats.h"
#include "mtg/IMtgModules.h"
#include "rtutil/RtThread.h"
#include "tyx/ITyxVideoRender.h"

namespace kittest {

// The engine thread and the module cores' thread are the same default network thread, so all the
// fakes' work runs in one order.
inline CRtThread* engineThread() {
    return CRtThreadManager::Instance()->GetDefaultNetworkThread();
}

// Runs fn on the engine thread and waits.
inline void onEngineThread(std::function<void()> fn) {
    // fn is captured by reference, which holds because the call waits until the task has run.
    RtRunOnThreadSyn(engineThread(), [&fn] {
        fn();
        return 0;
    });
}

// Needs a live QCoreApplication; it compares the current thread with the thread that owns the
// application object.
inline bool onQtMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Audio device manager whose lists and selections a test may change directly; each counted call
// goes through note.
class FakeAudioDevices : public mtg::IMtgAudioDeviceManager {
public:
    // Two record devices by default; a test may edit this list to change what the count and info
    // calls answer.
    std::vector<std::pair<std::string, std::string>> record{{"mic-0", "Synthetic microphone"},
                                                            {"mic-1", "USB"}};
    std::string selectedRecord = "mic-0";
    std::string selectedPlayback;
    // One value serves both the record and the playback volume, so setting one changes what the
    // other reads.
    unsigned volume = 42;
    bool mute = false;
    std::atomic<int> calls{0};
    std::atomic<bool> offEngineThread{false};

    // Counts the call and flags any call that does not come on the engine thread; the flag is
    // never reset.
    void note() {
        ++calls;
        if (CRtThreadManager::GetCurrentThread() != engineThread()) offEngineThread = true;
    }
    // The comma operator runs note first, then yields the count.
    uint16_t getRecordDevicesCount() override { return note(), uint16_t(record.size()); }
    int getRecordDeviceInfo(uint16_t i, char* id, char* name) override {
        note();
        // With the default list, indexes 0 and 1 answer; any index at or past the list size
        // answers 502 without touching the buffers.
        if (i >= record.size()) return 502;
        std::strncpy(id, record[i].first.c_str(), 255);
        std::strncpy(name, record[i].second.c_str(), 255);
        return 0;
    }
    // A null id selects the empty string.
    int setRecordDevice(const char* id) override { return note(), selectedRecord = id ? id : "", 0; }
    int getRecordDevice(char* id) override {
        note();
        std::strncpy(id, selectedRecord.c_str(), 255);
        return 0;
    }
    // No playback devices are listed, and the info call answers 502 for every index.
    uint16_t getPlaybackDevicesCount() override { return note(), 0; }
    int getPlaybackDeviceInfo(uint16_t, char*, char*) override { return note(), 502; }
    int setPlaybackDevice(const char* id) override { return note(), selectedPlayback = id ? id : "", 0; }
    int getPlaybackDevice(char* id) override {
        note();
        std::strncpy(id, selectedPlayback.c_str(), 255);
        return 0;
    }
    int setRecordDeviceVolume(uint32_t v) override { return note(), volume = v, 0; }
    int getRecordDeviceVolume(unsigned int* v) override { return note(), *v = volume, 0; }
    int setPlaybackDeviceVolume(uint32_t v) override { return note(), volume = v, 0; }
    int getPlaybackDeviceVolume(unsigned int* v) override { return note(), *v = volume, 0; }
    int setPlaybackDeviceMute(bool m) override {
        note();
        // Setting the state it already has answers 6: with mute false,
        // setPlaybackDeviceMute(false) returns 6 and only true changes the state.
        if (m == mute) return 6;
        mute = m;
        return 0;
    }
    bool getPlaybackDeviceMute() override { return note(), mute; }
    int setLoudspeakerStatus(bool) override { return note(), 0; }
    int getLoudspeakerStatus(bool*) override { return note(), 0; }
    int startRecordDeviceTest() override { return note(), 0; }
    int stopRecordDeviceTest() override { return note(), 0; }
    // The playback device test always answers 5.
    int startPlaybackDeviceTest(const char*, bool) override { return note(), 5; }
    int stopPlaybackDeviceTest() override { return note(), 0; }
    // The audio processing switches skip note, so they are neither counted nor checked for their
    // thread.
    int setAGC(bool) override { return 0; }
    int setAEC(bool) override { return 0; }
    int setNS(bool) override { return 0; }
    int setHPF(bool) override { return 0; }
    int setLocalAudioShare(bool) override { return 0; }
};

// Video device manager with one fixed camera; unlike FakeAudioDevices it neither counts calls nor
// checks their thread.
class FakeVideoDevices : public mtg::IMtgVideoDeviceManager {
public:
    int position = 0;
    // A set, so adding the same view twice holds it once and a single removePreviewCanvas releases
    // it.
    std::set<void*> previews;
    std::vector<std::string> calls;

    uint16_t getDevicesCount() override { return 1; }
    int getDeviceInfo(uint16_t i, char* id, char* name) override {
        // Only index 0 exists.
        if (i >= 1) return 502;
        std::strcpy(id, "cam-0");
        std::strcpy(name, "Synthetic camera");
        return 0;
    }
    int setDevice(const char* id, const char* source, const char*) override {
        calls.push_back(std::string("setDevice ") + (id ? id : "null") + " " + (source ? source : "null"));
        return 0;
    }
    int getDevice(char* id, const char*) override {
        std::strcpy(id, "cam-0");
        return 0;
    }
    int startPreview(const char*, mtg::MtgVideoProfileType) override { return 0; }
    int stopPreview(const char*) override { return 0; }
    int addOrUpdatePreviewCanvas(void* view, const char* id, mtg::MtgVideoRenderMode, const char*) override {
        calls.push_back(std::string("addPreview ") + (id ? id : "null"));
        previews.insert(view);
        return 0;
    }
    // Answers 3 for a view it does not hold.
    int removePreviewCanvas(void* view) override { return previews.erase(view) ? 0 : 3; }
    // Every preview the manager holds gets a render-mode change.
    void touchPreviews() {
        // Runs on the calling thread, unlike FakeMtgEngine::touchCanvases, and each preview must
        // still be a live tyx::TyxVideoRenderer.
        for (void* c : previews) static_cast<tyx::TyxVideoRenderer*>(c)->setRenderMode(1);
    }
    int switchDevice(const char*) override { return 0; }
    int getDevicePosition(mtg::MtgVideoDevicePosition* p, const char*) override {
        *p = static_cast<mtg::MtgVideoDevicePosition>(position);
        return 0;
    }
};

// Calls are recorded on the engine thread and always answer 0, while the device managers and
// module cores are plain members that getInterface hands out by address.
class FakeMtgEngine : public mtg::IMtgEngine {
public:
    // The engine make built last, cleared by destroy; tests and FakeControlEngine reach the live
    // engine through it.
    static inline FakeMtgEngine* current = nullptr;
    static mtg::IMtgEngine* make() { return current = new FakeMtgEngine; }
    // A null engine answers 3; otherwise it is deleted and current is cleared, even when e was not
    // the current engine.
    static int destroy(mtg::IMtgEngine* e) {
        if (!e) return 3;
        delete e;
        current = nullptr;
        return 0;
    }

    ~FakeMtgEngine() override {
        // The engine lets go of every canvas before it is gone.
        onEngineThread([this] {
            std::lock_guard<std::mutex> g(m_mutex);
            m_canvases.clear();
        });
    }

    // Written on the engine thread by initialize and read there by raise and leaveMeeting.
    mtg::IMtgEngineEvHandler* handler = nullptr;
    mtg::IMtgEngineMediaStatsObserver* statsObserver = nullptr;
    FakeAudioDevices audio;
    FakeVideoDevices video;
    FakeScreenShare share;
    FakeSvrRecord svrRecord;
    FakeLive live;
    FakeWhiteboard whiteboard;
    char moduleShell[8] = {};  // stands for the modules the kit only holds
    // Starts true and turns false on the first recorded call from another thread; it is never set
    // back.
    std::atomic<bool> callsFromMainOnly{true};

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    size_t canvasCount() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_canvases.size();
    }
    // The canvases the engine holds (each a tyx::TyxVideoRenderer*), for code that feeds them frames.
    std::vector<void*> canvases() {
        // Returns a copy, so a later add or remove does not change a vector already handed out.
        std::lock_guard<std::mutex> g(m_mutex);
        return {m_canvases.begin(), m_canvases.end()};
    }
    // Every canvas the engine holds gets a render-mode change, on the engine thread.
    void touchCanvases() {
        onEngineThread([this] {
            std::lock_guard<std::mutex> g(m_mutex);
            for (void* c : m_canvases) static_cast<tyx::TyxVideoRenderer*>(c)->setRenderMode(1);
        });
    }
    // Raises events on the engine thread (the caller waits until they are raised, not delivered).
    void raise(std::function<void(mtg::IMtgEngineEvHandler*)> fn) {
        // fn gets the handler as initialize stored it, which is null before initialize has run.
        onEngineThread([this, &fn] { fn(handler); });
    }

    int32_t initialize(const char*, mtg::IMtgEngineEvHandler* h) override {
        onEngineThread([this, h] { handler = h; });
        return 0;
    }
    // A null out answers 3 before the switch; an id the switch does not know sets *out to null.
    int32_t getInterface(mtg::MtgInterfaceIdType iid, void** out) override {
        if (!out) return 3;
        switch (iid) {
            case mtg::kMtgIidAudioDeviceManager:
                *out = static_cast<mtg::IMtgAudioDeviceManager*>(&audio);
                return 0;
            case mtg::kMtgIidVideoDeviceManager:
                *out = static_cast<mtg::IMtgVideoDeviceManager*>(&video);
                return 0;
            case mtg::kMtgIidSvrRecord:
                *out = static_cast<mtg::IMtgSvrRecord*>(&svrRecord);
                return 0;
            case mtg::kMtgIidScreenShare:
                *out = static_cast<mtg::IMtgScreenShare*>(&share);
                return 0;
            case mtg::kMtgIidLive:
                *out = static_cast<mtg::IMtgLive*>(&live);
                return 0;
            case mtg::kMtgIidWhiteboard:
                *out = static_cast<mtg::IMtgWhiteboard*>(&whiteboard);
                return 0;
            default:
                *out = nullptr;
                return 3;  // no control object in this engine
        }
    }
    int32_t createMeeting(const char* t, const char*, const char*, const char*) override {
        // Only the title is recorded; the other arguments are dropped.
        return call(std::string("createMeeting ") + (t ? t : "null"));
    }
    int32_t closeMeeting() override { return call("closeMeeting"); }
    int32_t joinMeeting(const char* token, uint64_t id, uint32_t uid, const char*, const char*,
                        const char*) override {
        // The id is recorded in full as an unsigned 64-bit number.
        return call("joinMeeting " + std::string(token ? token : "null") + " " + std::to_string(id) + " " +
                    std::to_string(uid));
    }
    // Like the engine: the canvases go first, then the event.
    int32_t leaveMeeting() override {
        // The call is recorded before the canvases are dropped and the event is raised, and
        // handler must be set by then.
        int r = call("leaveMeeting");
        onEngineThread([this] {
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_canvases.clear();
            }
            handler->onLeaveMeeting(0);
        });
        // call always returns 0, so the test sees leaveResult when it is nonzero, else 0.
        return leaveResult ? leaveResult : r;
    }
    int leaveResult = 0;
    // The engine's side of a meeting's end: it lets go of every canvas (engine thread).
    void removeVideoCanvasAll() {
        // Takes the lock on the calling thread only; it does not move to the engine thread itself.
        std::lock_guard<std::mutex> g(m_mutex);
        m_canvases.clear();
    }
    int32_t rejoinMeeting() override { return call("rejoinMeeting"); }
    int32_t openAudio() override { return call("openAudio"); }
    int32_t closeAudio() override { return call("closeAudio"); }
    int32_t setRecordMute(bool) override { return call("setRecordMute"); }
    int32_t openVideo(mtg::MtgVideoProfileType p, const char* s, mtg::MtgVideoStreamMode m) override {
        return call("openVideo " + std::to_string(p) + " " + (s ? s : "null") + " " + std::to_string(m));
    }
    int32_t closeVideo(const char*) override { return call("closeVideo"); }
    int32_t closeVideoWithReason(const char* s, mtg::MtgOperateVideoCause c) override {
        return call("closeVideoWithReason " + std::string(s ? s : "null") + " " + std::to_string(c));
    }
    int32_t openRemoteAudio(uint32_t uid, bool f) override {
        return call("openRemoteAudio " + std::to_string(uid) + " " + std::to_string(f));
    }
    int32_t closeRemoteAudio(uint32_t uid, bool f) override {
        return call("closeRemoteAudio " + std::to_string(uid) + " " + std::to_string(f));
    }
    int32_t openRemoteVideo(uint32_t uid, const char* s, mtg::MtgVideoProfileType p) override {
        return call("openRemoteVideo " + std::to_string(uid) + " " + (s ? s : "null") + " " +
                    std::to_string(p));
    }
    int32_t closeRemoteVideo(uint32_t uid, const char*) override {
        return call("closeRemoteVideo " + std::to_string(uid));
    }
    int32_t subscribeAudio(uint32_t uid) override { return call("subscribeAudio " + std::to_string(uid)); }
    int32_t unsubscribeAudio(uint32_t uid) override {
        return call("unsubscribeAudio " + std::to_string(uid));
    }
    int32_t subscribeVideo(uint32_t uid, mtg::MtgVideoProfileType, const char*) override {
        return call("subscribeVideo " + std::to_string(uid));
    }
    int32_t unsubscribeVideo(uint32_t uid, const char*) override {
        return call("unsubscribeVideo " + std::to_string(uid));
    }
    // The view is held before the call is recorded; as m_canvases is a set, updating a view
    // already held keeps one entry.
    int32_t addOrUpdateVideoCanvas(void* view, uint32_t uid, mtg::MtgVideoRenderMode, const char*,
                                   const char* s) override {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_canvases.insert(view);
        }
        return call("addOrUpdateVideoCanvas " + std::to_string(uid) + " " + (s ? s : "null"));
    }
    // Erasing a view that is not held changes nothing, and the call still answers 0.
    int32_t removeVideoCanvas(void* view) override {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_canvases.erase(view);
        }
        return call("removeVideoCanvas");
    }
    int32_t sendMessage(uint32_t uid, const char* t) override {
        return call("sendMessage " + std::to_string(uid) + " " + (t ? t : "null"));
    }
    int32_t sendMessage(uint32_t uid, const uint8_t*, uint32_t len) override {
        // This overload is recorded as sendBytes with the length only, not the content.
        return call("sendBytes " + std::to_string(uid) + " " + std::to_string(len));
    }
    int32_t sendChat(uint32_t uid, const char*, const char* t) override {
        return call("sendChat " + std::to_string(uid) + " " + (t ? t : "null"));
    }
    int32_t setStatsObserver(mtg::IMtgEngineMediaStatsObserver* o) override {
        onEngineThread([this, o] { statsObserver = o; });
        return 0;
    }
    int32_t setOption(mtg::MtgOptionType t, void* data, uint32_t size) override {
        // The option's data is recorded as size raw bytes of text, so a test passes a character
        // buffer and its length.
        return call("setOption " + std::to_string(t) + " " +
                    std::string(static_cast<const char*>(data), size));
    }
    // The audio dump and mode calls answer 0 without being recorded.
    int32_t startAudioDump(const char*, int64_t) override { return 0; }
    int32_t stopAudioDump() override { return 0; }
    int32_t setAudioMode(mtg::MtgAudioMode) override { return 0; }

private:
    // what is captured by reference, which holds because onEngineThread waits for the task.
    int32_t call(const std::string& what) {
        if (!onQtMainThread()) callsFromMainOnly = false;
        onEngineThread([&] {
            std::lock_guard<std::mutex> g(m_mutex);
            m_calls.push_back(what);
        });
        return 0;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    // Raw view pointers: the engine never owns or frees them and only calls setRenderMode on them
    // in touchCanvases.
    std::set<void*> m_canvases;
};

}  // namespace kittest
