// A stand-in engine for the facade tests: it records what the facade asks, keeps the canvases' renderers
// the way the engine does (a frame pump draws into them under the lock that removal takes), and raises
// events from a thread of its own, as the engine raises them from its engine thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/TyxStats.h"

namespace facadetest {

// Canvases of one module: renderers fed by the pump while registered.
class CanvasSet {
public:
    // Registering the same pointer twice keeps a single entry, because the map is keyed by the
    // pointer; the bool value is never read by pump.
    void add(void* canvas) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_canvases[canvas] = true;
    }
    // Returns 0 when the canvas was registered and 600 when it was not. It takes the mutex that
    // pump holds while drawing, so once it returns the pump thread is not inside that canvas and
    // will not draw into it again.
    int remove(void* canvas) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_canvases.erase(canvas) ? 0 : 600;
    }
    // Drops every canvas at once under the pump's lock; leaveRoom and the disconnect tests use it
    // to copy the engine dropping its canvases.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_canvases.clear();
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_canvases.size();
    }
    bool has(void* canvas) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_canvases.count(canvas) != 0;
    }
    // One small I420 frame to every canvas.
    void pump() {
        // Built once, on the first call, and shared by every later pump: 32×18 I420 is 576 luma
        // bytes plus two 16×9 chroma planes of 144 bytes each, 864 bytes in all, every byte 128.
        static const int w = 32, h = 18;
        static std::vector<uint8_t> frame(size_t(w) * h * 3 / 2, 128);
        tyx::TyxVideoFormat f{};
        f.width = w;
        f.height = h;
        f.type = tyx::kVideoTypeI420;
        // Luma starts at 0 with stride 32, U at 576 with stride 16, and V at 576 + 144 = 720 with
        // stride 16, which matches the buffer size above.
        f.planeStride[0] = w;
        f.planeStride[1] = w / 2;
        f.planeStride[2] = w / 2;
        f.planeOffset[0] = 0;
        f.planeOffset[1] = w * h;
        f.planeOffset[2] = w * h + (w / 2) * (h / 2);
        // The lock is taken only after the format is filled, and it covers the whole loop, so no
        // canvas can be removed part way through a draw.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each key is cast to a TyxVideoRenderer, so add must be given only pointers to such
        // renderers; the bool is ignored.
        for (auto& [canvas, on] : m_canvases)
            static_cast<tyx::TyxVideoRenderer*>(canvas)->setBuffer(frame.data(), frame.size(), &f);
    }

private:
    // Guards m_canvases against the pump thread and the thread that adds or removes canvases.
    std::mutex m_mutex;
    std::map<void*, bool> m_canvases;
};

// Gives the method it follows a body that ignores the arguments, returns 5 and records nothing.
#define FAKE_UNUSED(...) \
    { return 5; }

class FakeShare : public tyx::ITyxScreenShare {
public:
    int setEventHandler(tyx::ITyxScreenShareEvHandler* h) override {
        handler = h;
        return 0;
    }
    int setAnnotationEventHandler(tyx::ITyxAnnotationEvHandler* h) override {
        annotationHandler = h;
        return 0;
    }
    // A null rectangle leaves the previously stored rect as it was.
    int startScreenShare(unsigned id, const tyx::TyxRect* r, tyx::TyxVideoProfileType,
                         tyx::TyxVideoStreamMode) override {
        screenId = id;
        if (r) rect = *r;
        return 0;
    }
    int startScreenShareByScreenRect(const tyx::TyxRect*, unsigned, tyx::TyxVideoProfileType,
                                     tyx::TyxVideoStreamMode) override
        FAKE_UNUSED() int startScreenShareByCanvas(void*, unsigned, tyx::TyxVideoProfileType,
                                                   tyx::TyxVideoStreamMode) override
        FAKE_UNUSED() int stopScreenShare() override {
        ++stops;
        return 0;
    }
    // Each call replaces the whole list; a count of 0 leaves it empty.
    int setExcludeShareFilter(int count, void** windows) override {
        excluded.assign(windows, windows + count);
        return 0;
    }
    int updateScreenShareRect(const tyx::TyxRect*) override
        FAKE_UNUSED() int enableSpeakerCapture(bool) override
        FAKE_UNUSED() int startWindowShare(void*) override FAKE_UNUSED() int stopWindowShare(void*) override
        FAKE_UNUSED() int addOrUpdateCanvas(void* view, unsigned, tyx::TyxVideoRenderMode,
                                            const char*) override {
        // Counts every call and registers the view even when addResult is not 0, so a refused add
        // still leaves a canvas that the pump draws into.
        ++adds;
        canvases.add(view);
        return addResult;
    }
    // Always answers 0, even for a view that was never added, and ignores the 600 that
    // CanvasSet::remove gives.
    int removeCanvas(void* view) override {
        canvases.remove(view);
        return 0;
    }
    int setScreenShareCanvasRect(void*, tyx::TyxRect) override
        FAKE_UNUSED() int setScreenShareCanvasViewOrgin(void*, tyx::PointTrack) override
        FAKE_UNUSED() int subscribeScreenShare(unsigned uid, tyx::TyxVideoProfileType) override {
        // Appended in call order, duplicates kept, so a test can check exactly which uids were
        // unsubscribed and how often.
        subscribed.push_back(uid);
        return 0;
    }
    int unsubscribeScreenShare(unsigned uid) override {
        unsubscribed.push_back(uid);
        return 0;
    }
    int addAnnotationCanvas(void*, unsigned long long) override
        FAKE_UNUSED() int removeAnnotationCanvas(void*) override
        FAKE_UNUSED() int setCanvasRect(void*, tyx::TyxRect) override
        FAKE_UNUSED() int setCanvasViewOrgin(void*, tyx::PointTrack) override
        FAKE_UNUSED() int startAnnotation(unsigned long long*) override
        FAKE_UNUSED() int stopAnnotation(unsigned long long) override
        FAKE_UNUSED() int getAnnotation(void*, tyx::ITyxAnnotation**) override
        FAKE_UNUSED() int startScreenControl(unsigned) override
        FAKE_UNUSED() int stopScreenControl(unsigned) override
        FAKE_UNUSED() int enableMediaDataCallback(bool) override
        FAKE_UNUSED() tyx::ITyxVideoExtCapturer* createVideoExternalCapturer() override {
        // There is no external capturer: callers always get null.
        return nullptr;
    }
    int destroyVideoExternalCapturer(tyx::ITyxVideoExtCapturer*) override
        FAKE_UNUSED() int setDevice(tyx::ITyxVideoExtCapturer*) override FAKE_UNUSED()

            tyx::ITyxScreenShareEvHandler* handler = nullptr;
    tyx::ITyxAnnotationEvHandler* annotationHandler = nullptr;
    unsigned screenId = 0;
    tyx::TyxRect rect{};
    // addResult is what addOrUpdateCanvas returns; tests set it to make the engine refuse a share
    // canvas.
    int stops = 0, adds = 0, addResult = 0;
    std::vector<void*> excluded;
    std::vector<unsigned> subscribed, unsubscribed;
    CanvasSet canvases;
};

class FakeLive : public tyx::ITyxLive {
public:
    int setEventHandler(tyx::ITyxLiveEvHandler* h) override {
        handler = h;
        return 0;
    }
    int start(const char* text, bool intranet) override {
        // A null text is stored as "(null)" so it can still be compared as a string.
        lastText = text ? text : "(null)";
        lastIntranet = intranet;
        return 0;
    }
    int stop() override { return 0; }
    int setLayoutType(tyx::TyxLiveLayoutType t) override { return int(t); }
    int setLayoutInfo(const char*) override { return 0; }
    tyx::ITyxLiveEvHandler* handler = nullptr;
    std::string lastText;
    bool lastIntranet = false;
};

class FakeRecord : public tyx::ITyxSvrRecord {
public:
    int setEventHandler(tyx::ITyxSvrRecordEvHandler* h) override {
        handler = h;
        return 0;
    }
    int start(const char*, tyx::TyxSvrRecordLayoutType t) override { return int(t); }
    int pause() override { return 0; }
    int resume() override { return 0; }
    int stop() override { return 0; }
    int setLayout(const char*) override { return 0; }
    tyx::ITyxSvrRecordEvHandler* handler = nullptr;
};

class FakeEngine : public tyx::ITyxEngine {
public:
    // Stops and joins the pump thread first, so it never draws into canvases that are being
    // destroyed along with the engine.
    ~FakeEngine() override { stopPump(); }

    // The key "refuse" makes initialization answer 101, yet the handler and key are kept all the
    // same.
    int initialize(const char* appKey, tyx::ITyxEngineEvHandler* h) override {
        handler = h;
        key = appKey ? appKey : "(null)";
        return key == "refuse" ? 101 : 0;
    }
    // The handler is taken from the config's eventHandler, so the facade's adapter must be set
    // there.
    int initialize(const tyx::TyxEngineConfig& c) override {
        config = c;
        configured = true;
        handler = c.eventHandler;
        return 0;
    }
    // A null out answers 3; an id other than the three modules answers 5 and leaves *out
    // untouched. Each static_cast yields the pointer of that module's interface, which the caller
    // gets as void*.
    int getInterface(tyx::TYX_INTERFACE_ID_TYPE id, void** out) override {
        if (!out) return 3;
        if (id == tyx::TYX_IID_SCREEN_SHARE)
            *out = static_cast<tyx::ITyxScreenShare*>(&share);
        else if (id == tyx::TYX_IID_LIVE)
            *out = static_cast<tyx::ITyxLive*>(&live);
        else if (id == tyx::TYX_IID_SVR_RECORD)
            *out = static_cast<tyx::ITyxSvrRecord*>(&record);
        else
            return 5;
        return 0;
    }
    // Records the calling thread, so a test can check which thread the facade used; joinArgs joins
    // the four texts with "|" and turns each null into "(null)".
    int joinRoom(const char* token, const char* name, unsigned uid, const char* display,
                 const char*) override {
        calls.push_back("joinRoom");
        callerThread = std::this_thread::get_id();
        joinArgs = std::string(token ? token : "(null)") + "|" + (name ? name : "(null)") + "|" +
                   std::to_string(uid) + "|" + (display ? display : "(null)");
        return 0;
    }
    // The canvases are cleared before the answer, so by the time the facade sees the result,
    // however it turns out, the engine already holds none of its views.
    int leaveRoom() override {
        calls.push_back("leaveRoom");
        // The engine leaves its media room, dropping every canvas, before it answers.
        canvases.clear();
        return leaveResult;
    }
    int rejoinRoom() override { return 0; }
    int modifyDisplayName(const char*) override { return 0; }
    int sendExtendedUserData(const char*) override { return 0; }
    int setAudioMode(tyx::TyxAudioMode) override { return 0; }
    int enableLocalAudio(bool) override { return 0; }
    // Answers 203 while every other audio call answers 0.
    int startAudio() override { return 203; }
    int stopAudio() override { return 0; }
    int muteAudio() override { return 0; }
    int unmuteAudio() override { return 0; }
    int startVideo(tyx::TyxVideoProfileType, const char*, tyx::TyxVideoStreamMode) override { return 0; }
    int stopVideo(const char*) override { return 0; }
    int muteVideo(const char*) override { return 0; }
    int unmuteVideo(const char*) override { return 0; }
    int subscribeAudio(unsigned) override { return 0; }
    int unsubscribeAudio(unsigned) override { return 0; }
    int startAudioRecording(unsigned, const char*, int) override { return 0; }
    int stopAudioRecording(unsigned) override { return 0; }
    int startAudioDump(const char*, long long) override { return 0; }
    int stopAudioDump() override { return 0; }
    int subscribeVideo(unsigned, tyx::TyxVideoProfileType, const char*) override { return 0; }
    int unsubscribeVideo(unsigned, const char*) override { return 0; }
    int addOrUpdateVideoCanvas(void* canvas, unsigned uid, tyx::TyxVideoRenderMode, const char*,
                               const char*) override {
        // The recorded entry carries the uid; the canvas is registered even when canvasResult is
        // set to refuse it.
        calls.push_back("addOrUpdateVideoCanvas:" + std::to_string(uid));
        canvases.add(canvas);
        return canvasResult;
    }
    int removeVideoCanvas(void* canvas) override {
        calls.push_back("removeVideoCanvas");
        // Passes on CanvasSet's answer: 600 for a canvas the engine does not hold.
        return canvases.remove(canvas);
    }
    int snapshot(unsigned, const char*) override { return 0; }
    // Answers with the length, so a caller can see how many bytes were handed over.
    int sendMessage(unsigned, const unsigned char*, unsigned length) override { return int(length); }
    int setStatsObserver(tyx::ITyxEngineMediaStatsObserver* o) override {
        observer = o;
        return 0;
    }
    int setOption(tyx::TyxEngineOptionType type, void* value, unsigned size) override {
        // Copies exactly size bytes from value, with no terminator added; value must point at size
        // readable bytes.
        options.push_back({int(type), std::string(static_cast<const char*>(value), size)});
        return 0;
    }

    // Draws into every canvas every millisecond from a thread of its own until stopped.
    void startPump() {
        // Must not be called again before stopPump, because assigning to a thread that is still
        // joinable terminates the program.
        m_pumping = true;
        // Each round draws into the engine's canvases and then the share canvases, each set under
        // its own lock, then sleeps about 1 ms.
        m_pump = std::thread([this] {
            while (m_pumping) {
                canvases.pump();
                share.canvases.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stopPump() {
        // Clearing the flag ends the loop after at most one more round; join then waits for it.
        // When no pump was started, join is skipped.
        m_pumping = false;
        if (m_pump.joinable()) m_pump.join();
    }
    // Runs `fn` on a thread of its own, as the engine thread would, and waits for it.
    static void onEngineThread(const std::function<void()>& fn) { std::thread(fn).join(); }

    tyx::ITyxEngineEvHandler* handler = nullptr;
    tyx::ITyxEngineMediaStatsObserver* observer = nullptr;
    std::string key;
    tyx::TyxEngineConfig config{};
    bool configured = false;
    // Returned by leaveRoom and addOrUpdateVideoCanvas; tests set them to make the engine answer
    // with an error.
    int leaveResult = 0, canvasResult = 0;
    std::vector<std::string> calls;
    std::thread::id callerThread;
    std::string joinArgs;
    // One setOption call: the option type and the raw bytes that were passed.
    struct Option {
        int type;
        std::string bytes;
    };
    std::vector<Option> options;
    CanvasSet canvases;
    FakeShare share;
    FakeLive live;
    FakeRecord record;

private:
    // Atomic because the pump thread reads it while the test thread clears it.
    std::atomic<bool> m_pumping{false};
    std::thread m_pump;
};

#undef FAKE_UNUSED

}  // namespace facadetest
