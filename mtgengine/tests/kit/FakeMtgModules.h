// The module cores of the fake meeting engine: screen share, server recording, live and whiteboard. Each
// runs its operations on the real engine thread (as the cores do), records them as text lines, answers
// what a test sets, and raises events on the engine thread through the handlers the kit registered.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mtg/IMtgModules.h"
#include "rtutil/RtThread.h"
#include "tyx/ITyxVideoRender.h"

namespace kittest {

// The same thread as engineThread in FakeMtgEngine.h, so the cores and the engine run their work
// in one order.
inline CRtThread* moduleThread() {
    return CRtThreadManager::Instance()->GetDefaultNetworkThread();
}

// The calls one fake core was asked, in order, and the results it answers.
class FakeModuleBase {
public:
    // Returns a copy taken under the mutex.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.clear();
    }
    // The next answers of an operation by name (else 0).
    void answer(const std::string& op, int32_t result) {
        // An answer stays until it is replaced and is keyed on the operation name alone, so
        // answer("start", 4) makes every later start return 4 whatever its arguments; each fake
        // core has its own table.
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers[op] = result;
    }
    // Cleared by the first record call from a thread other than the Qt main thread; clearCalls
    // does not reset it.
    std::atomic<bool> callsFromMainOnly{true};

protected:
    // The line is the op alone when args is empty, else the op, a space and args;
    // record("setLayoutType", "2") logs "setLayoutType 2".
    int32_t record(const std::string& op, const std::string& args = {}) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) callsFromMainOnly = false;
        int32_t result = 0;
        // The line is stored and the answer looked up in one engine-thread task, so the order in
        // calls is the order the engine thread ran them.
        RtRunOnThreadSyn(moduleThread(), [&] {
            std::lock_guard<std::mutex> g(m_mutex);
            m_calls.push_back(args.empty() ? op : op + " " + args);
            auto it = m_answers.find(op);
            result = it == m_answers.end() ? 0 : it->second;
            return 0;
        });
        return result;
    }
    // Runs on the engine thread and waits.
    static void onEngine(const std::function<void()>& fn) {
        // fn is held by reference; the wait keeps it alive until it has run.
        RtRunOnThreadSyn(moduleThread(), [&fn] {
            fn();
            return 0;
        });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, int32_t> m_answers;
};

// Quotes non-null text so null and an empty string differ: str("red") gives red in double quotes,
// and str(nullptr) gives null without quotes.
inline std::string str(const char* s) {
    return s ? std::string("\"") + s + "\"" : std::string("null");
}

// Screen share and annotation core; its handler pointers, canvas list and excluded list are
// touched only inside engine-thread tasks.
class FakeScreenShare : public mtg::IMtgScreenShare, public FakeModuleBase {
public:
    mtg::IMtgScreenShareEvHandler* handler = nullptr;
    mtg::IMtgAnnotationEvHandler* antHandler = nullptr;
    std::vector<uintptr_t> excluded;  // the window list of the last setExcludeShareFilter
    // A vector, so a canvas added twice is listed twice and one removeCanvas takes out one entry.
    std::vector<void*> canvases;

    // Every canvas the core holds gets a render-mode change, on the engine thread.
    void touchCanvases() {
        onEngine([this] {
            // Each canvas must still be a live tyx::TyxVideoRenderer when this runs.
            for (void* c : canvases) static_cast<tyx::TyxVideoRenderer*>(c)->setRenderMode(1);
        });
    }
    size_t canvasCount() {
        size_t n = 0;
        // The size is read on the engine thread too, since the list is written only there.
        onEngine([&] { n = canvases.size(); });
        return n;
    }

    void raise(const std::function<void(mtg::IMtgScreenShareEvHandler*, mtg::IMtgAnnotationEvHandler*)>& fn) {
        onEngine([&] { fn(handler, antHandler); });
    }

    int32_t setEventHandler(mtg::IMtgScreenShareEvHandler* h) override {
        onEngine([&] { handler = h; });
        return 0;
    }
    int32_t setAnnotationEventHandler(mtg::IMtgAnnotationEvHandler* h) override {
        onEngine([&] { antHandler = h; });
        return 0;
    }
    int32_t startScreenShare(uint32_t fps, const mtg::MtgRect* r, mtg::MtgVideoProfileType p,
                             mtg::MtgVideoStreamMode m) override {
        // r must not be null; fps 15, the rect 0,0,640,480, profile 1 and mode 0 record
        // "startScreenShare 15 {0,0,640,480} 1 0".
        return record("startScreenShare", std::to_string(fps) + " {" + std::to_string(r->left) + "," +
                                              std::to_string(r->top) + "," + std::to_string(r->right) + "," +
                                              std::to_string(r->bottom) + "} " + std::to_string(p) + " " +
                                              std::to_string(m));
    }
    int32_t startScreenShareByScreenRect(const mtg::MtgRect*, uint32_t, mtg::MtgVideoProfileType,
                                         mtg::MtgVideoStreamMode) override {
        return record("startScreenShareByScreenRect");
    }
    int32_t startScreenShareByCanvas(void*, uint32_t, mtg::MtgVideoProfileType, mtg::MtgVideoStreamMode) override {
        return record("startScreenShareByCanvas");
    }
    int32_t stopScreenShare() override { return record("stopScreenShare"); }
    int32_t setExcludeShareFilter(int count, void** windows) override {
        std::vector<uintptr_t> copy;
        // The window pointers are copied on the caller's thread before the hop, and only count
        // entries of windows are read.
        for (int i = 0; i < count; ++i) copy.push_back(reinterpret_cast<uintptr_t>(windows[i]));
        onEngine([&] { excluded = copy; });
        return record("setExcludeShareFilter", std::to_string(count));
    }
    int32_t updateScreenShareRect(const mtg::MtgRect*) override { return record("updateScreenShareRect"); }
    int32_t enableSpeakerCapture(bool) override { return record("enableSpeakerCapture"); }
    int32_t startWindowShare(void*) override { return record("startWindowShare"); }
    int32_t stopWindowShare(void*) override { return record("stopWindowShare"); }
    int32_t addOrUpdateCanvas(void* c, uint32_t uid, mtg::MtgVideoRenderMode m, const char* color) override {
        onEngine([&] { canvases.push_back(c); });
        // The canvas joins the list before the call is recorded, and its color is quoted by str.
        return record("addOrUpdateCanvas", std::to_string(uid) + " " + std::to_string(m) + " " + str(color));
    }
    int32_t removeCanvas(void* c) override {
        bool known = false;
        onEngine([&] {
            // Only the first matching entry is erased.
            for (auto it = canvases.begin(); it != canvases.end(); ++it)
                if (*it == c) {
                    canvases.erase(it);
                    known = true;
                    break;
                }
        });
        // The recorded line says whether the canvas was held, e.g. "removeCanvas unknown" for a
        // canvas never added.
        return record("removeCanvas", known ? "known" : "unknown");
    }
    int32_t subscribeScreenShare(uint32_t uid, mtg::MtgVideoProfileType p) override {
        return record("subscribeScreenShare", std::to_string(uid) + " " + std::to_string(p));
    }
    int32_t unsubscribeScreenShare(uint32_t uid) override {
        return record("unsubscribeScreenShare", std::to_string(uid));
    }
    // Always 5, and not recorded.
    int32_t enableMediaDataCallback(bool) override { return 5; }
    int32_t addAnnotationCanvas(void*, uint64_t) override { return record("addAnnotationCanvas"); }
    int32_t removeAnnotationCanvas(void*) override { return record("removeAnnotationCanvas"); }
    int32_t setCanvasRect(void*, mtg::MtgRect) override { return record("setCanvasRect"); }
    int32_t setCanvasViewOrgin(void*, mtg::PointTrack) override { return record("setCanvasViewOrgin"); }
    int32_t startAnnotation(unsigned long long*) override { return record("startAnnotation"); }
    int32_t stopAnnotation(uint64_t) override { return record("stopAnnotation"); }
    // Always answers 3 and leaves *out untouched; annotation objects are kept only by
    // FakeWhiteboard.
    int32_t getAnnotation(void*, mtg::IMtgAnnotation**) override { return 3; }
    int32_t setScreenShareCanvasRect(void*, mtg::MtgRect) override { return 0; }
    int32_t setScreenShareCanvasViewOrgin(void*, mtg::PointTrack) override { return 0; }
    int32_t startScreenControl(uint32_t) override { return 0; }
    int32_t stopScreenControl(uint32_t) override { return 0; }
    mtg::IMtgVideoExtCapturer* createVideoExternalCapturer() override { return nullptr; }
    // External capturers are not supported: create gives null and these two answer 3.
    int32_t destroyVideoExternalCapturer(mtg::IMtgVideoExtCapturer*) override { return 3; }
    int32_t setDevice(mtg::IMtgVideoExtCapturer*) override { return 3; }
};

class FakeSvrRecord : public mtg::IMtgSvrRecord, public FakeModuleBase {
public:
    // Set on the engine thread by setEventHandler and used there by raise.
    mtg::IMtgSvrRecordEvHandler* handler = nullptr;
    void raise(const std::function<void(mtg::IMtgSvrRecordEvHandler*)>& fn) {
        onEngine([&] { fn(handler); });
    }
    int32_t setEventHandler(mtg::IMtgSvrRecordEvHandler* h) override {
        onEngine([&] { handler = h; });
        return 0;
    }
    int32_t start(const char* profile, mtg::MtgSvrRecordLayoutType t) override {
        // start("hd", t) records start, the profile in quotes and the layout type as a number.
        return record("start", str(profile) + " " + std::to_string(t));
    }
    int32_t pause() override { return record("pause"); }
    int32_t resume() override { return record("resume"); }
    int32_t stop() override { return record("stop"); }
    int32_t setLayout(const char* json) override { return record("setLayout", str(json)); }
};

class FakeLive : public mtg::IMtgLive, public FakeModuleBase {
public:
    mtg::IMtgLiveEvHandler* handler = nullptr;
    void raise(const std::function<void(mtg::IMtgLiveEvHandler*)>& fn) {
        onEngine([&] { fn(handler); });
    }
    int32_t setEventHandler(mtg::IMtgLiveEvHandler* h) override {
        onEngine([&] { handler = h; });
        return 0;
    }
    int32_t start(const char* profile, bool intranet) override {
        // The intranet flag is recorded as the word intranet or internet.
        return record("start", str(profile) + " " + (intranet ? "intranet" : "internet"));
    }
    int32_t stop() override { return record("stop"); }
    int32_t setLayoutType(mtg::MtgLiveLayoutType t) override { return record("setLayoutType", std::to_string(t)); }
    int32_t setLayoutInfo(const char* json) override { return record("setLayoutInfo", str(json)); }
};

// An annotation object of a canvas: answers 0 and counts its calls.
class FakeAnnotation : public mtg::IMtgAnnotationEx {
public:
    // Every operation adds one, addStroke and appendStroke included.
    std::atomic<int> calls{0};
    int32_t setCurType(mtg::MtgAnnotationType) override { return ++calls, 0; }
    int32_t getCurType(mtg::MtgAnnotationType*) override { return ++calls, 0; }
    int32_t setBrushWidth(uint32_t) override { return ++calls, 0; }
    int32_t getBrushWidth(uint32_t*) override { return ++calls, 0; }
    int32_t setBrushColor(const char*) override { return ++calls, 0; }
    int32_t getBrushColor(char*) override { return ++calls, 0; }
    int32_t setZoom(uint32_t) override { return ++calls, 0; }
    int32_t getZoom(uint32_t*) override { return ++calls, 0; }
    int32_t undo() override { return ++calls, 0; }
    int32_t redo() override { return ++calls, 0; }
    int32_t clear(uint32_t) override { return ++calls, 0; }
    // Strokes the user drew: the engine numbers them as it takes them.
    std::atomic<int> strokesAdded{0}, pointsAppended{0};
    int32_t addStroke(mtg::MtgStroke* s) override {
        // Strokes are numbered 1, 2, 3 in the order added, and the number is written back into the
        // caller's stroke.
        s->strokeIndex = uint32_t(++strokesAdded);
        return ++calls, 0;
    }
    int32_t removeStroke(uint32_t, uint32_t) override { return ++calls, 0; }
    int32_t saveAnnotation(const char*) override { return ++calls, 0; }
    int32_t modifyStroke(mtg::MtgStroke*) override { return ++calls, 0; }
    // pointsAppended counts calls, not the points a stroke carries.
    int32_t appendStroke(mtg::MtgStroke*) override { return ++pointsAppended, ++calls, 0; }
};

class FakeWhiteboard : public mtg::IMtgWhiteboard, public FakeModuleBase {
public:
    mtg::IMtgWhiteboardEvHandler* handler = nullptr;
    mtg::IMtgAnnotationEvHandler* antHandler = nullptr;
    // One board at the start; each successful addWhiteboard appends one.
    std::vector<uint64_t> boards{0x700000001ull};
    // The id the next successful addWhiteboard hands out; it only grows.
    uint64_t nextId = 0x900000001ull;
    // Copy of the last setMtgSyncInfo argument.
    mtg::MtgSyncInfo lastSync{};
    // One annotation per added canvas; std::map keeps each element's address until it is erased,
    // so a pointer from getAnnotation stays valid until removeCanvas drops that canvas.
    std::map<void*, FakeAnnotation> annotations;

    void raise(const std::function<void(mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler*)>& fn) {
        onEngine([&] { fn(handler, antHandler); });
    }

    int32_t setEventHandler(mtg::IMtgWhiteboardEvHandler* h) override {
        onEngine([&] { handler = h; });
        return 0;
    }
    int32_t setAnnotationEventHandler(mtg::IMtgAnnotationEvHandler* h) override {
        onEngine([&] { antHandler = h; });
        return 0;
    }
    int32_t getWhiteboardCount(uint32_t* count) override {
        // The count is written even when the recorded answer is nonzero.
        int32_t r = record("getWhiteboardCount");
        onEngine([&] { *count = uint32_t(boards.size()); });
        return r;
    }
    int32_t getWhiteboardIdByIdx(uint64_t* id, uint32_t index) override {
        int32_t r = record("getWhiteboardIdByIdx", std::to_string(index));
        // A nonzero answer returns before the index is checked and leaves *id untouched.
        if (r != 0) return r;
        // An index past the list answers 3; with one board, index 1 gives 3.
        onEngine([&] { r = index < boards.size() ? (*id = boards[index], 0) : 3; });
        return r;
    }
    int32_t addWhiteboard(uint64_t* id, const char* name, bool shared) override {
        int32_t r = record("addWhiteboard", str(name) + " " + (shared ? "shared" : "private"));
        // Only a zero answer takes an id: the first add gives 0x900000001 and the second
        // 0x900000002, while a failed add leaves nextId and *id alone.
        if (r == 0)
            onEngine([&] {
                *id = nextId++;
                boards.push_back(*id);
            });
        return r;
    }
    // Only recorded: boards keeps the id.
    int32_t removeWhiteboard(uint64_t id) override { return record("removeWhiteboard", std::to_string(id)); }
    int32_t addCanvas(void* canvas) override {
        // operator[] builds a fresh FakeAnnotation in place for a new canvas and keeps the
        // existing one for a canvas added again.
        onEngine([&] { annotations[canvas]; });
        return record("addCanvas");
    }
    int32_t setCanvasWhiteboard(void*, uint64_t id, const char* color) override {
        return record("setCanvasWhiteboard", std::to_string(id) + " " + str(color));
    }
    int32_t setCanvasRect(void*, mtg::MtgRect) override { return record("setCanvasRect"); }
    int32_t setCanvasViewOrgin(void*, mtg::PointTrack) override { return record("setCanvasViewOrgin"); }
    int32_t removeCanvas(void* canvas) override {
        onEngine([&] { annotations.erase(canvas); });
        return record("removeCanvas");
    }
    int32_t getAnnotation(void* canvas, mtg::IMtgAnnotation** out) override {
        // An unknown canvas answers 3 and leaves *out untouched.
        int32_t r = 3;
        onEngine([&] {
            auto it = annotations.find(canvas);
            if (it != annotations.end()) *out = &it->second, r = 0;
        });
        return r;
    }
    int32_t setMtgSyncInfo(mtg::MtgSyncInfo* info) override {
        // info must not be null; it is copied on the engine thread before the call is recorded.
        onEngine([&] { lastSync = *info; });
        // The line holds the module as a number, the document and page ids, and the rect as
        // {left,top,right,bottom}.
        return record("setMtgSyncInfo", std::to_string(int(info->module)) + " " + std::to_string(info->documentId) +
                                            " " + std::to_string(info->pageId) + " {" + std::to_string(info->left) +
                                            "," + std::to_string(info->top) + "," + std::to_string(info->right) +
                                            "," + std::to_string(info->bottom) + "}");
    }
    int32_t setWatermarkWhiteboard(uint64_t, const char*, const char*, int, mtg::MtgWatermarkPos) override {
        return record("setWatermarkWhiteboard");
    }
};

}  // namespace kittest
