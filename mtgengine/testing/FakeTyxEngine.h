// A collaboration engine in-process for the meeting core's tests.
//
// FakeTyxEngine implements tyx::ITyxEngine and hands out fakes of its module interfaces (devices 1 and 2,
// the engine itself as 3, screen share 4, whiteboard 5, server recording 7, live 8; one annotation object
// for the canvases of 4 and 5). Every call to any of
// them is recorded with its arguments; each operation answers 0 unless the test set another result for its
// name. Tests raise any event to the handler the meeting core gave initialize, on the engine thread:
//
//   auto* fake = new mtgtest::FakeTyxEngine();        // handed to MtgEngineImpl through FakeTyxFactory
//   mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(fake));
//   engine.initialize("site", &handler);
//   fake->setResult("setOption", 3);                    // the next setOption calls answer 3
//   fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(7, "Ann", "{}"); });   // waits for it
//   fake->post(...);                                     // queued, returns at once
//   EXPECT_EQ(fake->count("joinRoom"), 1);
//
// The engine object owns the fake and destroys it through the factory; events still queued then are
// dropped, never run. `alive()` tells a test whether it has been destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/MtgEngineImpl.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/ITyxAnnotation.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/ITyxWhiteboard.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxStats.h"

namespace mtgtest {

// One recorded call: the operation's name (module calls are prefixed "audio.", "video.", "share.", "wb.",
// "ant.", "record.", "live.", "mediaEx.") and its arguments as text, comma-separated (a rectangle as
// left,top,right,bottom or "null", a point as x,y, a stroke as type,owner,index,attr1..attr4,content,point
// count or "null", a pointer as its address; out-parameters are not recorded and are zeroed).
struct FakeCall {
    std::string name;
    std::string args;
    unsigned long long threadId = 0;  // the utility layer's id of the calling thread, 0 for others
};

// Shared between the fake and the events it queued, so a queued event outlives the fake harmlessly.
struct FakeTyxState {
    std::mutex mutex;
    bool alive = true;
    std::vector<FakeCall> calls;
    std::map<std::string, int> results;
    tyx::ITyxEngineEvHandler* handler = nullptr;
    tyx::ITyxEngineMediaStatsObserver* statsObserver = nullptr;
    tyx::ITyxMediaExEvHandler* mediaExHandler = nullptr;
};

class FakeTyxEngine;

class FakeAudioDeviceManager : public tyx::IAudioDeviceManager {
public:
    explicit FakeAudioDeviceManager(FakeTyxEngine* owner) : m_owner(owner) {}
    uint16_t getRecordDevicesCount() override;
    int getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setRecordDevice(const char* deviceId) override;
    int getRecordDevice(char* deviceId) override;
    uint16_t getPlaybackDevicesCount() override;
    int getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setPlaybackDevice(const char* deviceId) override;
    int getPlaybackDevice(char* deviceId) override;
    int setRecordDeviceVolume(uint32_t volume) override;
    int getRecordDeviceVolume(uint32_t* volume) override;
    int setRecordDeviceMute(bool mute) override;
    bool getRecordDeviceMute() override;
    int setPlaybackDeviceVolume(uint32_t volume) override;
    int getPlaybackDeviceVolume(uint32_t* volume) override;
    int setPlaybackDeviceMute(bool mute) override;
    bool getPlaybackDeviceMute() override;
    int setLoudspeakerStatus(bool on) override;
    int getLoudspeakerStatus(bool* on) override;
    int startRecordDeviceTest() override;
    int stopRecordDeviceTest() override;
    int startPlaybackDeviceTest(const char* filePath, bool loop) override;
    int stopPlaybackDeviceTest() override;
    int setAGC(bool enable) override;
    int setAEC(bool enable) override;
    int setNS(bool enable) override;
    int setHPF(bool enable) override;
    int setLocalAudioShare(bool enable) override;

private:
    FakeTyxEngine* m_owner;
};

class FakeVideoDeviceManager : public tyx::IVideoDeviceManager {
public:
    explicit FakeVideoDeviceManager(FakeTyxEngine* owner) : m_owner(owner) {}
    uint16_t getDevicesCount() override;
    int getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setDevice(const char* deviceId, const char* sourceId) override;
    int getDevice(char* deviceId, const char* sourceId) override;
    int startPreview(const char* deviceId, tyx::TyxVideoProfileType profile) override;
    int stopPreview(const char* deviceId) override;
    int addOrUpdatePreviewCanvas(void* view, const char* deviceId, tyx::TyxVideoRenderMode mode,
                                 const char* bkColor) override;
    int removePreviewCanvas(void* view) override;
    int switchDevice(const char* deviceId) override;
    int getDevicePosition(tyx::TyxVideoDevicePosition* position, const char* deviceId) override;
    tyx::ITyxVideoExtCapturer* createVideoExternalCapturer() override;
    int destroyVideoExternalCapturer(tyx::ITyxVideoExtCapturer* capturer) override;
    int setDevice(tyx::ITyxVideoExtCapturer* capturer, const char* sourceId) override;
    int addOrUpdateExternalVideoCanvas(void* view, tyx::ITyxVideoExtCapturer* capturer,
                                       tyx::TyxVideoRenderMode mode, const char* bkColor) override;
    int removeExternalVideoCanvas(void* view) override;

private:
    FakeTyxEngine* m_owner;
};

// The annotation object every canvas of the share and of the whiteboards gets from getAnnotation (one for
// all canvases); its calls are recorded with the prefix "ant.".
class FakeAnnotation : public tyx::ITyxAnnotationEx {
public:
    explicit FakeAnnotation(FakeTyxEngine* owner) : m_owner(owner) {}
    int setCurType(tyx::TyxAnnotationType type) override;
    int getCurType(tyx::TyxAnnotationType* type) override;
    int setBrushWidth(uint32_t width) override;
    int getBrushWidth(uint32_t* width) override;
    int setBrushColor(const char* color) override;
    int getBrushColor(char* color) override;
    int setZoom(uint32_t zoom) override;
    int getZoom(uint32_t* zoom) override;
    int undo() override;
    int redo() override;
    int clear(uint32_t uid) override;
    int saveAnnotation(const char* path) override;
    int addStroke(tyx::TyxStroke* stroke) override;
    int removeStroke(uint32_t uid, uint32_t index) override;
    int modifyStroke(tyx::TyxStroke* stroke) override;
    int appendStroke(tyx::TyxStroke* stroke) override;
    int removeAllStroke() override;
    int addImage(const char* path, tyx::TyxRect rect, uint32_t* index) override;

private:
    FakeTyxEngine* m_owner;
};

// getAnnotation hands out the owner's FakeAnnotation when it answers 0, else null.
class FakeScreenShare : public tyx::ITyxScreenShare {
public:
    explicit FakeScreenShare(FakeTyxEngine* owner) : m_owner(owner) {}
    int setEventHandler(tyx::ITyxScreenShareEvHandler* handler) override;
    int setAnnotationEventHandler(tyx::ITyxAnnotationEvHandler* handler) override;
    int startScreenShare(unsigned frameRate, const tyx::TyxRect* rect, tyx::TyxVideoProfileType profile,
                         tyx::TyxVideoStreamMode mode) override;
    int startScreenShareByScreenRect(const tyx::TyxRect* rect, unsigned frameRate,
                                     tyx::TyxVideoProfileType profile, tyx::TyxVideoStreamMode mode) override;
    int startScreenShareByCanvas(void* canvas, unsigned frameRate, tyx::TyxVideoProfileType profile,
                                 tyx::TyxVideoStreamMode mode) override;
    int stopScreenShare() override;
    int setExcludeShareFilter(int count, void** windows) override;
    int updateScreenShareRect(const tyx::TyxRect* rect) override;
    int enableSpeakerCapture(bool enable) override;
    int startWindowShare(void* window) override;
    int stopWindowShare(void* window) override;
    int addOrUpdateCanvas(void* view, unsigned uid, tyx::TyxVideoRenderMode mode, const char* bkColor) override;
    int removeCanvas(void* view) override;
    int setScreenShareCanvasRect(void* view, tyx::TyxRect rect) override;
    int setScreenShareCanvasViewOrgin(void* view, tyx::PointTrack point) override;
    int subscribeScreenShare(unsigned uid, tyx::TyxVideoProfileType profile) override;
    int unsubscribeScreenShare(unsigned uid) override;
    int addAnnotationCanvas(void* view, unsigned long long antId) override;
    int removeAnnotationCanvas(void* view) override;
    int setCanvasRect(void* view, tyx::TyxRect rect) override;
    int setCanvasViewOrgin(void* view, tyx::PointTrack point) override;
    int startAnnotation(unsigned long long* antId) override;
    int stopAnnotation(unsigned long long antId) override;
    int getAnnotation(void* view, tyx::ITyxAnnotation** out) override;
    int startScreenControl(unsigned uid) override;
    int stopScreenControl(unsigned uid) override;
    int enableMediaDataCallback(bool enable) override;
    tyx::ITyxVideoExtCapturer* createVideoExternalCapturer() override;
    int destroyVideoExternalCapturer(tyx::ITyxVideoExtCapturer* capturer) override;
    int setDevice(tyx::ITyxVideoExtCapturer* capturer) override;
    tyx::ITyxScreenShareEvHandler* handler = nullptr;
    tyx::ITyxAnnotationEvHandler* annotationHandler = nullptr;

private:
    FakeTyxEngine* m_owner;
};

// getAnnotation hands out the owner's FakeAnnotation when it answers 0, else null.
class FakeWhiteboard : public tyx::ITyxWhiteboard {
public:
    explicit FakeWhiteboard(FakeTyxEngine* owner) : m_owner(owner) {}
    int setEventHandler(tyx::ITyxWhiteboardEvHandler* handler) override;
    int setAnnotationEventHandler(tyx::ITyxAnnotationEvHandler* handler) override;
    int getWhiteboardCount(uint32_t* count) override;
    int getWhiteboardIdByIdx(uint32_t index, uint64_t* id) override;
    int addWhiteboard(uint64_t* id, const char* name, bool share) override;
    int removeWhiteboard(uint64_t id) override;
    int addCanvas(void* canvas) override;
    int setCanvasWhiteboard(void* canvas, uint64_t id, const char* bkgColor) override;
    int setCanvasRect(void* canvas, tyx::TyxRect rect) override;
    int setCanvasViewOrgin(void* canvas, tyx::PointTrack origin) override;
    int removeCanvas(void* canvas) override;
    int getAnnotation(void* canvas, tyx::ITyxAnnotation** out) override;
    int setWatermarkWhiteboard(uint64_t id, const char* text, const char* color, int size,
                               tyx::WatermarkPos pos) override;
    tyx::ITyxWhiteboardEvHandler* handler = nullptr;
    tyx::ITyxAnnotationEvHandler* annotationHandler = nullptr;

private:
    FakeTyxEngine* m_owner;
};

class FakeSvrRecord : public tyx::ITyxSvrRecord {
public:
    explicit FakeSvrRecord(FakeTyxEngine* owner) : m_owner(owner) {}
    int setEventHandler(tyx::ITyxSvrRecordEvHandler* handler) override;
    int start(const char* text, tyx::TyxSvrRecordLayoutType layout) override;
    int pause() override;
    int resume() override;
    int stop() override;
    int setLayout(const char* layoutJson) override;
    tyx::ITyxSvrRecordEvHandler* handler = nullptr;

private:
    FakeTyxEngine* m_owner;
};

class FakeLive : public tyx::ITyxLive {
public:
    explicit FakeLive(FakeTyxEngine* owner) : m_owner(owner) {}
    int setEventHandler(tyx::ITyxLiveEvHandler* handler) override;
    int start(const char* text, bool intranet) override;
    int stop() override;
    int setLayoutType(tyx::TyxLiveLayoutType type) override;
    int setLayoutInfo(const char* layoutJson) override;
    tyx::ITyxLiveEvHandler* handler = nullptr;

private:
    FakeTyxEngine* m_owner;
};

class FakeTyxEngine : public tyx::ITyxEngine, public tyx::ITyxMediaEx {
public:
    FakeTyxEngine();
    ~FakeTyxEngine() override;
    FakeTyxEngine(const FakeTyxEngine&) = delete;
    FakeTyxEngine& operator=(const FakeTyxEngine&) = delete;

    // --- test side ---
    // The result the operation `name` (as recorded) answers from now on.
    void setResult(const std::string& name, int result);
    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(const std::string& name) const;
    int count(const std::string& name) const;
    // Arguments of the last call of `name`, or "" when there was none.
    std::string lastArgs(const std::string& name) const;
    void clearCalls();
    tyx::ITyxEngineEvHandler* handler() const;
    tyx::ITyxEngineMediaStatsObserver* statsObserver() const;
    // Runs fn with the event handler on the engine thread and waits for it (inline when already there).
    // Nothing runs before initialize gave a handler.
    void raise(std::function<void(tyx::ITyxEngineEvHandler*)> fn);
    // Queues fn for the engine thread and returns at once; dropped when the fake is gone by then.
    void post(std::function<void(tyx::ITyxEngineEvHandler*)> fn);
    // The same with the statistics observer.
    void raiseStats(std::function<void(tyx::ITyxEngineMediaStatsObserver*)> fn);
    // A flag that turns false when the fake is destroyed (it outlives the fake).
    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return m_aliveFlag; }
    // Interfaces by id, and the module fakes themselves.
    FakeAudioDeviceManager audio{this};
    FakeVideoDeviceManager video{this};
    FakeScreenShare share{this};
    FakeWhiteboard whiteboard{this};
    FakeAnnotation annotation{this};
    FakeSvrRecord record{this};
    FakeLive live{this};

    // Records a call and answers the result set for its name (0 by default).
    int record_(const std::string& name, const std::string& args);

    // --- tyx::ITyxEngine ---
    int initialize(const char* appKey, tyx::ITyxEngineEvHandler* handler) override;
    int initialize(const tyx::TyxEngineConfig& config) override;
    int getInterface(tyx::TYX_INTERFACE_ID_TYPE id, void** out) override;
    int joinRoom(const char* roomToken, const char* roomName, unsigned uid, const char* userDisplayName,
                 const char* userData) override;
    int leaveRoom() override;
    int rejoinRoom() override;
    int modifyDisplayName(const char* name) override;
    int sendExtendedUserData(const char* data) override;
    int setAudioMode(tyx::TyxAudioMode mode) override;
    int enableLocalAudio(bool enable) override;
    int startAudio() override;
    int stopAudio() override;
    int muteAudio() override;
    int unmuteAudio() override;
    int startVideo(tyx::TyxVideoProfileType profile, const char* sourceId,
                   tyx::TyxVideoStreamMode mode) override;
    int stopVideo(const char* sourceId) override;
    int muteVideo(const char* sourceId) override;
    int unmuteVideo(const char* sourceId) override;
    int subscribeAudio(unsigned uid) override;
    int unsubscribeAudio(unsigned uid) override;
    int startAudioRecording(unsigned uid, const char* path, int quality) override;
    int stopAudioRecording(unsigned uid) override;
    int startAudioDump(const char* path, long long maxFileSize) override;
    int stopAudioDump() override;
    int subscribeVideo(unsigned uid, tyx::TyxVideoProfileType profile, const char* sourceId) override;
    int unsubscribeVideo(unsigned uid, const char* sourceId) override;
    int addOrUpdateVideoCanvas(void* canvas, unsigned uid, tyx::TyxVideoRenderMode mode, const char* bkColor,
                               const char* sourceId) override;
    int removeVideoCanvas(void* canvas) override;
    int snapshot(unsigned uid, const char* sourceId) override;
    int sendMessage(unsigned uid, const unsigned char* data, unsigned length) override;
    int setStatsObserver(tyx::ITyxEngineMediaStatsObserver* observer) override;
    int setOption(tyx::TyxEngineOptionType type, void* value, unsigned size) override;

    // --- tyx::ITyxMediaEx ---
    int setEventHandler(tyx::ITyxMediaExEvHandler* handler) override;
    int enableMediaDataCallback(bool enable) override;

private:
    std::shared_ptr<FakeTyxState> m_state;
    std::shared_ptr<std::atomic<bool>> m_aliveFlag;
};

// A factory for MtgEngineImpl that hands over `fake` (made beforehand so the test keeps a pointer) and
// deletes it when the engine releases it (or with the factory, when the engine never took it). A null fake
// makes the engine's creation fail.
mtg::MtgTyxEngineFactory FakeTyxFactory(FakeTyxEngine* fake);

// The text of a call argument: "null" for a null text, else the text itself.
std::string Arg(const char* text);

}  // namespace mtgtest
