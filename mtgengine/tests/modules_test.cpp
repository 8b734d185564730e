// The module cores over FakeTyxEngine's module fakes: calls from the test thread run on the engine thread
// with their arguments and results passed through (a table per module), the cores' own rules, and the
// collaboration engine's events reaching the meeting handlers in order.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "modules/MtgModuleCores.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"
#include "user/MtgUserManagerImpl.h"

using namespace mtg;
using mtgtest::FakeTyxEngine;

namespace {

// Formats a pointer the way an ostream does. The expected argument strings for views and canvases
// are built with it, so they match how the fake records pointer arguments.
std::string P(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// One pass-through operation: the fake's name for it, the call through the core and the arguments the
// collaboration engine must see.
struct PassCase {
    // The key the fake records calls and sets results under, such as "audio.setRecordDevice".
    std::string name;
    std::function<int()> call;
    // The fake's comma-joined rendering of the arguments; "" for calls that pass none through.
    std::string args;
};

// Everything one test sees, in order.
struct Seen {
    // Lines recorded by the handlers, in the order they were called. Tests compare the whole
    // vector, so a missing, extra or reordered event fails.
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

class ModulesTest : public ::testing::Test {
protected:
    // Each test gets its own user task thread named "engine". The cores are bound to it with
    // init(thread).
    ModulesTest() { CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "engine"); }
    // The thread is stopped and joined in the destructor body, before `fake` and `seen` are
    // destroyed, so no queued engine-thread task can touch them afterwards.
    ~ModulesTest() override {
        thread->Stop();
        thread->Join(5000);
        thread->Destory(0);
    }
    // Runs fn on the engine thread, as the collaboration engine raises its events.
    void OnEngine(std::function<void()> fn) {
        // Runs fn on the engine thread and waits for it, so lines the handlers add are in `seen`
        // when OnEngine returns. This is also why capturing locals by reference is allowed here.
        RtRunOnThreadSyn(thread, [&] {
            fn();
            return 0;
        });
    }
    // Each case from the test thread: reaches the fake once, on the engine thread, with its arguments; the
    // fake's result (0, then a refusal) comes back unchanged.
    void CheckPassThrough(const std::vector<PassCase>& cases) {
        // Each case runs twice, accepted and then refused. Its result is reset to 0 afterwards, so
        // later cases and the handler checks see accepted calls.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fake.clearCalls();
            fake.setResult(c.name, 0);
            EXPECT_EQ(c.call(), 0);
            auto calls = fake.calls(c.name);
            // Exactly one recorded call: the core neither skips the engine nor calls it twice.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].args, c.args);
            // The call was recorded on the engine thread, not the test thread, so the core handed
            // it over instead of calling directly.
            EXPECT_EQ(calls[0].threadId, static_cast<unsigned long long>(thread->GetThreadId()));
            fake.setResult(c.name, 3);
            // The fake's refusal code, 3 here, has to come back unchanged.
            EXPECT_EQ(c.call(), 3) << "a refusal stays a refusal";
            fake.setResult(c.name, 0);
        }
    }
    CRtThread* thread = nullptr;
    FakeTyxEngine fake;
    Seen seen;
};

// ----- audio devices -----

class AudioSelect : public IMtgAudioDeviceManagerHandler {
public:
    explicit AudioSelect(Seen& seen) : m_seen(seen) {}
    // Reports each record selection as "record:<id>", so tests can tell which selections reached
    // the meeting core and in what order.
    void onRecordDeviceSelect(const char* id) override { m_seen.add(std::string("record:") + id); }
    void onPlaybackDeviceSelect(const char* id) override { m_seen.add(std::string("playback:") + id); }

private:
    Seen& m_seen;
};

TEST_F(ModulesTest, AudioDeviceOperationsPassThroughOnTheEngineThread) {
    AudioSelect select(seen);
    // The core is given the fake twice: as the engine and as its audio interface. Selections are
    // reported to `select`.
    CMtgAudioDeviceManagerImpl core(&fake, &fake.audio, &select);
    core.init(thread);
    // Output buffers for the getters. The fake is not expected to fill them, since only the call
    // and its arguments are checked.
    char id[256], name[256];
    unsigned volume = 0;
    bool on = false;
    CheckPassThrough({
        {"audio.getRecordDeviceInfo", [&] { return core.getRecordDeviceInfo(2, id, name); }, "2"},
        {"audio.setRecordDevice", [&] { return core.setRecordDevice("mic-1"); }, "mic-1"},
        {"audio.getRecordDevice", [&] { return core.getRecordDevice(id); }, ""},
        {"audio.getPlaybackDeviceInfo", [&] { return core.getPlaybackDeviceInfo(1, id, name); }, "1"},
        {"audio.setPlaybackDevice", [&] { return core.setPlaybackDevice("spk-2"); }, "spk-2"},
        {"audio.getPlaybackDevice", [&] { return core.getPlaybackDevice(id); }, ""},
        {"audio.setRecordDeviceVolume", [&] { return core.setRecordDeviceVolume(80); }, "80"},
        {"audio.getRecordDeviceVolume", [&] { return core.getRecordDeviceVolume(&volume); }, ""},
        {"audio.setPlaybackDeviceVolume", [&] { return core.setPlaybackDeviceVolume(70); }, "70"},
        {"audio.getPlaybackDeviceVolume", [&] { return core.getPlaybackDeviceVolume(&volume); }, ""},
        {"audio.setPlaybackDeviceMute", [&] { return core.setPlaybackDeviceMute(true); }, "true"},
        {"audio.setLoudspeakerStatus", [&] { return core.setLoudspeakerStatus(false); }, "false"},
        {"audio.getLoudspeakerStatus", [&] { return core.getLoudspeakerStatus(&on); }, ""},
        {"audio.startRecordDeviceTest", [&] { return core.startRecordDeviceTest(); }, ""},
        {"audio.stopRecordDeviceTest", [&] { return core.stopRecordDeviceTest(); }, ""},
        {"audio.startPlaybackDeviceTest", [&] { return core.startPlaybackDeviceTest("/tmp/ring.wav", false); },
         "/tmp/ring.wav,false"},
        {"audio.stopPlaybackDeviceTest", [&] { return core.stopPlaybackDeviceTest(); }, ""},
        {"audio.setAGC", [&] { return core.setAGC(true); }, "true"},
        {"audio.setAEC", [&] { return core.setAEC(false); }, "false"},
        {"audio.setNS", [&] { return core.setNS(true); }, "true"},
        {"audio.setHPF", [&] { return core.setHPF(true); }, "true"},
        {"audio.setLocalAudioShare", [&] { return core.setLocalAudioShare(true); }, "true"},
    });
    // Counts and the mute flag come back as return values rather than through the ret path, so
    // they are checked with values other than 0 and 3.
    fake.setResult("audio.getRecordDevicesCount", 4);
    fake.setResult("audio.getPlaybackDevicesCount", 2);
    fake.setResult("audio.getPlaybackDeviceMute", 1);
    EXPECT_EQ(core.getRecordDevicesCount(), 4);
    EXPECT_EQ(core.getPlaybackDevicesCount(), 2);
    EXPECT_TRUE(core.getPlaybackDeviceMute());
    // Only the accepted selections reached the meeting core (each case ran once accepted, once refused).
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"record:mic-1", "playback:spk-2"}));
}

// Selecting the same device again is not filtered out: both calls reach the engine, and the
// handler sees each one.
TEST_F(ModulesTest, AudioSelectionOfTheSameDeviceStillTellsTheEngine) {
    AudioSelect select(seen);
    CMtgAudioDeviceManagerImpl core(&fake, &fake.audio, &select);
    core.init(thread);
    EXPECT_EQ(core.setRecordDevice("mic"), 0);
    EXPECT_EQ(core.setRecordDevice("mic"), 0);
    EXPECT_EQ(core.setRecordDevice(""), 0) << "an empty identifier is the collaboration engine's to judge";
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"record:mic", "record:mic", "record:"}));
}

// Every core here lacks its collaboration interface. Ops with an int result answer 6, counts
// answer 0, mute answers false and the capturer is null.
TEST_F(ModulesTest, CoresWithoutTheCollaborationInterfaceAnswer6) {
    // The audio core gets the fake as its first argument but no audio interface, and the check at
    // the end shows nothing reached the fake.
    CMtgAudioDeviceManagerImpl audio(&fake, nullptr, nullptr);
    CMtgVideoDeviceManagerImpl video(nullptr, nullptr);
    CScreenShareImpl share(nullptr);
    MtgSvrRecordImpl record(nullptr);
    CMtgLiveImpl live(nullptr);
    CMtgWhiteboardImpl whiteboard(nullptr);
    audio.init(thread);
    video.init(thread);
    share.init(thread);
    record.init(thread);
    live.init(thread);
    whiteboard.init(thread);
    char id[256] = "x";
    uint32_t count = 0;
    EXPECT_EQ(audio.getRecordDevicesCount(), 0);
    EXPECT_EQ(audio.getPlaybackDevicesCount(), 0);
    EXPECT_FALSE(audio.getPlaybackDeviceMute());
    EXPECT_EQ(audio.getRecordDevice(id), 6);
    EXPECT_EQ(video.getDevicesCount(), 0);
    EXPECT_EQ(video.setDevice("cam", "s", "Cam"), 6);
    EXPECT_EQ(share.stopScreenShare(), 6);
    EXPECT_EQ(share.enableMediaDataCallback(true), 6);
    EXPECT_EQ(share.removeAnnotationCanvas(id), 6);
    EXPECT_EQ(share.createVideoExternalCapturer(), nullptr);
    EXPECT_EQ(share.setDevice(nullptr), 6);
    EXPECT_EQ(record.start("{}", static_cast<MtgSvrRecordLayoutType>(1)), 6);
    // Setting an event handler needs no engine interface, so it still succeeds.
    EXPECT_EQ(record.setEventHandler(nullptr), 0);
    EXPECT_EQ(live.start("{}", false), 6);
    EXPECT_EQ(whiteboard.getWhiteboardCount(&count), 6);
    EXPECT_EQ(whiteboard.addCanvas(id), 6);
    EXPECT_TRUE(fake.calls().empty());
}

// ----- video devices -----

class VideoSelect : public IMtgVideoDeviceManagerHandler {
public:
    explicit VideoSelect(Seen& seen) : m_seen(seen) {}
    void onVideoDeviceSelect(const char* deviceId, const char* sourceId, const char* name) override {
        // Prints a missing source or name as "null", so a release (null source) can be told apart
        // from a binding.
        m_seen.add(std::string(deviceId) + "," + (sourceId ? sourceId : "null") + "," + (name ? name : "null"));
    }

private:
    Seen& m_seen;
};

TEST_F(ModulesTest, VideoDeviceOperationsPassThroughAndBindingsReachTheEngine) {
    VideoSelect select(seen);
    CMtgVideoDeviceManagerImpl core(&fake.video, &select);
    core.init(thread);
    char id[256], name[256];
    int view = 0;
    MtgVideoDevicePosition position{};
    // The cases run in order, and core.setDevice's accepted run adds "cam-1,src-1,Front" to
    // `seen`.
    CheckPassThrough({
        {"video.getDeviceInfo", [&] { return core.getDeviceInfo(3, id, name); }, "3"},
        {"video.setDevice", [&] { return core.setDevice("cam-1", "src-1", "Front"); }, "cam-1,src-1"},
        {"video.getDevice", [&] { return core.getDevice(id, "src-1"); }, "src-1"},
        {"video.startPreview", [&] { return core.startPreview("cam-1", static_cast<MtgVideoProfileType>(2)); },
         "cam-1,2"},
        {"video.stopPreview", [&] { return core.stopPreview("cam-1"); }, "cam-1"},
        {"video.addOrUpdatePreviewCanvas",
         [&] { return core.addOrUpdatePreviewCanvas(&view, "cam-1", static_cast<MtgVideoRenderMode>(1), "#000"); },
         P(&view) + ",cam-1,1,#000"},
        {"video.removePreviewCanvas", [&] { return core.removePreviewCanvas(&view); }, P(&view)},
        {"video.switchDevice", [&] { return core.switchDevice("cam-2"); }, "cam-2"},
        {"video.getDevicePosition", [&] { return core.getDevicePosition(&position, "src-1"); }, "src-1"},
    });
    // The accepted binding reached the engine; the refused one did not. A release needs no camera manager.
    fake.clearCalls();
    // A null source is a release. It succeeds without any video.setDevice call, and the handler
    // still sees it with "null".
    EXPECT_EQ(core.setDevice("cam-1", nullptr, "Front"), 0);
    EXPECT_EQ(fake.count("video.setDevice"), 0);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"cam-1,src-1,Front", "cam-1,null,Front"}));
}

// ----- screen share -----

class ShareEvents : public IMtgScreenShareEvHandler, public IMtgAnnotationEvHandler {
public:
    explicit ShareEvents(Seen& seen) : m_seen(seen) {}
    void onScreenShareStart(uint32_t uid, uint64_t t) override { add("start", uid, t); }
    void onScreenShareStop(uint32_t uid) override { add("stop", uid); }
    void onScreenSharePause(uint32_t uid) override { add("pause", uid); }
    void onScreenShareResume(uint32_t uid) override { add("resume", uid); }
    void onFirstVideoFrame(uint32_t uid, int32_t w, int32_t h) override { add("first", uid, w, h); }
    // The rotation is printed as its number; the test raises 90 and expects ",90".
    void onScreenSizeChanged(uint32_t uid, uint32_t w, uint32_t h, MtgVideoRotation r) override {
        add("size", uid, w, h, r);
    }
    void onScreenVideoData(uint32_t uid, void*, uint32_t length, MtgVideoFormat&) override {
        add("data", uid, length);
    }
    void onStartAnnotation(uint32_t uid, uint64_t antId, uint32_t w, uint32_t h) override {
        add("startAnt", uid, antId, w, h);
    }
    void onStopAnnotation(uint32_t uid, uint64_t antId) override { add("stopAnt", uid, antId); }
    void onStartScreenControl(uint32_t uid, uint32_t c) override { add("startCtl", uid, c); }
    void onStopScreenControl(uint32_t uid, uint32_t c) override { add("stopCtl", uid, c); }
    // Only the count is recorded; the window array is not read.
    void onUnfilterWindowChanged(int count, void* const*) override { add("unfilter", count); }
    // Records the stroke's owner, so the test can check that the stroke itself came through and
    // not only its ids.
    void onStrokeAdd(uint64_t d, uint64_t p, const MtgStroke* s) override { add("strokeAdd", d, p, s->strokeOwnerId); }
    void onStrokeAppend(uint64_t d, uint64_t p, const MtgStroke*) override { add("strokeAppend", d, p); }
    void onStrokeModify(uint64_t d, uint64_t p, const MtgStroke*) override { add("strokeModify", d, p); }
    void onStrokeRemove(uint64_t d, uint64_t p, uint32_t uid, uint32_t id) override {
        add("strokeRemove", d, p, uid, id);
    }
    void onRemoveAllStroke(uint64_t d, uint64_t p) override { add("removeAll", d, p); }
    // Built by hand because the path is a string, which the numeric helper below cannot format.
    void onAntBgPicAdd(uint32_t uid, uint64_t d, uint64_t p, const char* path) override {
        m_seen.add("bgPic:" + std::to_string(uid) + "," + std::to_string(d) + "," + std::to_string(p) + "," + path);
    }
    void onStrokeCountChange(uint64_t d, uint64_t p, uint32_t u, uint32_t r) override { add("count", d, p, u, r); }

private:
    template <class... A>
    void add(const char* what, A... values) {
        std::string line = what;
        const char* sep = ":";
        ((line += sep + std::to_string(values), sep = ","), ...);
        m_seen.add(line);
    }
    Seen& m_seen;
};

TEST_F(ModulesTest, ScreenShareOperationsPassThroughOnTheEngineThread) {
    CScreenShareImpl core(&fake.share);
    core.init(thread);
    MtgRect rect{1, 2, 3, 4};
    int canvas = 0, window = 0;
    unsigned long long antId = 0;
    void* windows[2] = {&window, &canvas};
    auto profile = static_cast<MtgVideoProfileType>(3);
    auto mode = static_cast<MtgVideoStreamMode>(1);
    CheckPassThrough({
        {"share.startScreenShare", [&] { return core.startScreenShare(15, &rect, profile, mode); }, "15,1,2,3,4,3,1"},
        {"share.startScreenShareByScreenRect", [&] { return core.startScreenShareByScreenRect(nullptr, 10, profile, mode); },
         "null,10,3,1"},
        {"share.startScreenShareByCanvas", [&] { return core.startScreenShareByCanvas(&canvas, 5, profile, mode); },
         P(&canvas) + ",5,3,1"},
        {"share.stopScreenShare", [&] { return core.stopScreenShare(); }, ""},
        {"share.setExcludeShareFilter", [&] { return core.setExcludeShareFilter(2, windows); }, "2"},
        {"share.updateScreenShareRect", [&] { return core.updateScreenShareRect(&rect); }, "1,2,3,4"},
        {"share.enableSpeakerCapture", [&] { return core.enableSpeakerCapture(true); }, "true"},
        {"share.startWindowShare", [&] { return core.startWindowShare(&window); }, P(&window)},
        {"share.stopWindowShare", [&] { return core.stopWindowShare(&window); }, P(&window)},
        {"share.addOrUpdateCanvas",
         [&] { return core.addOrUpdateCanvas(&canvas, 7, static_cast<MtgVideoRenderMode>(2), "#fff"); },
         P(&canvas) + ",7,2,#fff"},
        {"share.removeCanvas", [&] { return core.removeCanvas(&canvas); }, P(&canvas)},
        {"share.subscribeScreenShare", [&] { return core.subscribeScreenShare(7, profile); }, "7,3"},
        {"share.unsubscribeScreenShare", [&] { return core.unsubscribeScreenShare(7); }, "7"},
        {"share.setCanvasRect", [&] { return core.setCanvasRect(&canvas, rect); }, P(&canvas) + ",1,2,3,4"},
        {"share.setCanvasViewOrgin", [&] { return core.setCanvasViewOrgin(&canvas, PointTrack{5, 6}); },
         P(&canvas) + ",5,6"},
        {"share.startAnnotation", [&] { return core.startAnnotation(&antId); }, ""},
        {"share.stopAnnotation", [&] { return core.stopAnnotation(99); }, "99"},
        {"share.setScreenShareCanvasRect", [&] { return core.setScreenShareCanvasRect(&canvas, rect); },
         P(&canvas) + ",1,2,3,4"},
        {"share.setScreenShareCanvasViewOrgin",
         [&] { return core.setScreenShareCanvasViewOrgin(&canvas, PointTrack{7, 8}); }, P(&canvas) + ",7,8"},
        {"share.startScreenControl", [&] { return core.startScreenControl(4); }, "4"},
        {"share.stopScreenControl", [&] { return core.stopScreenControl(4); }, "4"},
    });
}

TEST_F(ModulesTest, ScreenShareEventsReachTheHandlersInOrderAndVideoDataOnlyWhenAsked) {
    ShareEvents events(seen);
    {
        CScreenShareImpl core(&fake.share);
        core.init(thread);
        // init alone has already registered the core as the share interface's handler, before any
        // meeting handler is set.
        ASSERT_EQ(fake.lastArgs("share.setEventHandler"), "set");
        EXPECT_EQ(core.setEventHandler(&events), 0);
        EXPECT_EQ(core.setAnnotationEventHandler(&events), 0);
        tyx::TyxVideoFormat format{};
        tyx::TyxStroke stroke;
        stroke.strokeOwnerId = 5;
        OnEngine([&] {
            auto* h = fake.share.handler;
            auto* a = fake.share.annotationHandler;
            h->onScreenShareStart(5, 1000);
            // 0x80000000u passed as a signed width arrives as -2147483648, unchanged and
            // unclamped, as the expected "first:" line shows.
            h->onFirstVideoFrame(5, 0x80000000u, 720);
            h->onScreenSizeChanged(5, 1920, 1080, static_cast<tyx::TyxVideoRotation>(90));
            // No "data:" line follows from this: video data is dropped until
            // enableMediaDataCallback(true).
            h->onScreenVideoData(5, nullptr, 10, format);  // dropped: not asked for
            h->onStartAnnotation(5, 77, 800, 600);
            a->onStrokeAdd(77, 1, &stroke);
            a->onStrokeAppend(77, 1, &stroke);
            a->onStrokeModify(77, 1, &stroke);
            a->onStrokeRemove(77, 1, 5, 2);
            a->onRemoveAllStroke(77, 1);
            a->onAntBgPicAdd(5, 77, 1, "/tmp/bg.png");
            a->onStrokeCountChange(77, 1, 3, 0);
            h->onStopAnnotation(5, 77);
            h->onScreenSharePause(5);
            h->onScreenShareResume(5);
            h->onStartScreenControl(5, 6);
            h->onStopScreenControl(5, 6);
            h->onUnfilterWindowChanged(2, nullptr);
        });
        // The engine's answer, 5, is returned, yet the next video data (length 12) is delivered,
        // so the flag is kept whatever the engine answers.
        EXPECT_EQ(core.enableMediaDataCallback(true), 5) << "not offered, yet the flag is taken";
        EXPECT_EQ(fake.lastArgs("share.enableMediaDataCallback"), "true");
        OnEngine([&] {
            fake.share.handler->onScreenVideoData(5, nullptr, 12, format);
            fake.share.handler->onScreenShareStop(5);
        });
    }
    // Share and annotation events come through the two handlers in the order raised, interleaved.
    // The only video data line is the one raised after the flag was set.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{
                              "start:5,1000", "first:5,-2147483648,720", "size:5,1920,1080,90", "startAnt:5,77,800,600",
                              "strokeAdd:77,1,5", "strokeAppend:77,1", "strokeModify:77,1", "strokeRemove:77,1,5,2",
                              "removeAll:77,1", "bgPic:5,77,1,/tmp/bg.png", "count:77,1,3,0", "stopAnt:5,77",
                              "pause:5", "resume:5", "startCtl:5,6", "stopCtl:5,6", "unfilter:2", "data:5,12",
                              "stop:5"}));
    // Deleted, the core took itself back from the collaboration engine's share.
    EXPECT_EQ(fake.share.handler, nullptr);
    EXPECT_EQ(fake.share.annotationHandler, nullptr);
}

TEST_F(ModulesTest, ScreenShareAnnotationCanvasesFollowTheCollaborationEngine) {
    CScreenShareImpl core(&fake.share);
    core.init(thread);
    int canvas = 0, other = 0;
    IMtgAnnotation* ant = nullptr;
    // 3 before any annotation canvas was added for this canvas.
    EXPECT_EQ(core.getAnnotation(&canvas, &ant), 3);
    ASSERT_EQ(core.addAnnotationCanvas(&canvas, 77), 0);
    EXPECT_EQ(fake.lastArgs("share.addAnnotationCanvas"), P(&canvas) + ",77");
    ASSERT_EQ(core.getAnnotation(&canvas, &ant), 0);
    ASSERT_NE(ant, nullptr);
    // The annotation object's calls reach the fake under "ant." names.
    EXPECT_EQ(ant->setBrushWidth(4), 0);
    EXPECT_EQ(fake.lastArgs("ant.setBrushWidth"), "4");

    // A second add the collaboration engine refuses keeps the first object.
    fake.setResult("share.addAnnotationCanvas", 3);
    // The refused re-add returns 3, and getAnnotation then hands back the same object pointer.
    EXPECT_EQ(core.addAnnotationCanvas(&canvas, 77), 3);
    IMtgAnnotation* again = nullptr;
    ASSERT_EQ(core.getAnnotation(&canvas, &again), 0);
    EXPECT_EQ(again, ant);
    // Removing a canvas it does not know: its refusal, nothing changes.
    fake.setResult("share.removeAnnotationCanvas", 3);
    // For a canvas it never added, the core still forwards the removal and returns the engine's 3.
    EXPECT_EQ(core.removeAnnotationCanvas(&other), 3);
    // A refused removal clears the object (the canvas is going) but keeps it.
    EXPECT_EQ(core.removeAnnotationCanvas(&canvas), 3);
    ASSERT_EQ(core.getAnnotation(&canvas, &again), 0);
    EXPECT_EQ(again->setBrushWidth(4), 6);
    fake.setResult("share.removeAnnotationCanvas", 0);
    EXPECT_EQ(core.removeAnnotationCanvas(&canvas), 0);
    // An accepted removal forgets the canvas, so getAnnotation answers 3 again.
    EXPECT_EQ(core.getAnnotation(&canvas, &again), 3);

    // Joining a room drops every annotation object; leaving clears them.
    fake.setResult("share.addAnnotationCanvas", 0);
    ASSERT_EQ(core.addAnnotationCanvas(&other, 78), 0);
    // onLeaveRoom keeps the objects but clears them (undo answers 6); onJoinRoom then drops them
    // entirely, so getAnnotation answers 3.
    OnEngine([&] { core.onLeaveRoom(0); });
    ASSERT_EQ(core.getAnnotation(&other, &ant), 0);
    EXPECT_EQ(ant->undo(), 6);
    OnEngine([&] { core.onJoinRoom(1, 2, 0); });
    EXPECT_EQ(core.getAnnotation(&other, &ant), 3);
}

// ----- annotation -----

TEST_F(ModulesTest, AnnotationOperationsPassThroughAndOnlyImageStrokesAreModified) {
    // Bound to the thread in its constructor instead of through init().
    CMtgAnnotationImpl core(&fake.annotation, thread);
    MtgStroke stroke;
    // Type 2 and owner 9 lead the rendered stroke "2,9,…"; the other fields keep their defaults.
    stroke.strokeType = 2;
    stroke.strokeOwnerId = 9;
    uint32_t value = 0;
    char color[32];
    CheckPassThrough({
        {"ant.setCurType", [&] { return core.setCurType(static_cast<MtgAnnotationType>(3)); }, "3"},
        {"ant.setBrushWidth", [&] { return core.setBrushWidth(6); }, "6"},
        {"ant.getBrushWidth", [&] { return core.getBrushWidth(&value); }, ""},
        {"ant.setBrushColor", [&] { return core.setBrushColor("#ff0000"); }, "#ff0000"},
        {"ant.getBrushColor", [&] { return core.getBrushColor(color); }, ""},
        {"ant.setZoom", [&] { return core.setZoom(150); }, "150"},
        {"ant.getZoom", [&] { return core.getZoom(&value); }, ""},
        {"ant.undo", [&] { return core.undo(); }, ""},
        {"ant.redo", [&] { return core.redo(); }, ""},
        {"ant.clear", [&] { return core.clear(9); }, "9"},
        {"ant.addStroke", [&] { return core.addStroke(&stroke); }, "2,9,0,0,0,0,0,,0"},
        {"ant.removeStroke", [&] { return core.removeStroke(9, 1); }, "9,1"},
        {"ant.saveAnnotation", [&] { return core.saveAnnotation("/tmp/a.png"); }, "/tmp/a.png"},
        {"ant.appendStroke", [&] { return core.appendStroke(&stroke); }, "2,9,0,0,0,0,0,,0"},
    });
    // modifyStroke: type 0 is refused (3), other types than the image are not supported (5), without a call.
    struct TypeCase {
        uint16_t type;
        int expected;
        int calls;
    };
    // modifyStroke refuses type 0 with 3 and answers 5 for type 1, both without reaching the
    // engine. Type 6 reaches the engine once and gets its 0.
    for (const TypeCase& c : {TypeCase{0, 3, 0}, TypeCase{1, 5, 0}, TypeCase{6, 0, 1}}) {
        fake.clearCalls();
        stroke.strokeType = c.type;
        EXPECT_EQ(core.modifyStroke(&stroke), c.expected) << c.type;
        EXPECT_EQ(fake.count("ant.modifyStroke"), c.calls) << c.type;
    }
    MtgAnnotationType type = static_cast<MtgAnnotationType>(7);
    EXPECT_EQ(core.getCurType(&type), 0);
    EXPECT_EQ(static_cast<int>(type), 0) << "the fake reports 0";
    // After clearData every call answers 6, and no call reaches the fake.
    core.clearData();
    fake.clearCalls();
    EXPECT_EQ(core.getCurType(&type), 6);
    EXPECT_EQ(core.setZoom(1), 6);
    EXPECT_EQ(core.modifyStroke(&stroke), 6);
    EXPECT_TRUE(fake.calls().empty());
}

// ----- server recording and live -----

class RecordLiveEvents : public IMtgSvrRecordEvHandler, public IMtgLiveEvHandler, public IMtgLiveLayoutHandler {
public:
    explicit RecordLiveEvents(Seen& seen) : m_seen(seen) {}
    void onSvrRecordStart() override { m_seen.add("recStart"); }
    void onSvrRecordPause() override { m_seen.add("recPause"); }
    void onSvrRecordResume() override { m_seen.add("recResume"); }
    void onSvrRecordStop() override { m_seen.add("recStop"); }
    void onLiveConnecting() override { m_seen.add("liveConnecting"); }
    void onLiveStart() override { m_seen.add("liveStart"); }
    void onLiveStop() override { m_seen.add("liveStop"); }
    void onLiveProfile(const char* p) override { m_seen.add(std::string("profile:") + p); }
    // The layout type is printed as its number; the test raises 2.
    void onLiveLayoutType(MtgLiveLayoutType t) override { m_seen.add("layoutType:" + std::to_string(t)); }
    void onLiveLayoutInfo(const char* json) override { m_seen.add(std::string("layout:") + json); }
    void onLiveWarning(int code) override { m_seen.add("warning:" + std::to_string(code)); }

private:
    Seen& m_seen;
};

// The engine object's side of the live layout.
class LayoutFirst : public IMtgLiveLayoutHandler {
public:
    explicit LayoutFirst(Seen& seen) : m_seen(seen) {}
    // Prefixed "engine:", so the expected order shows this handler is called before the event
    // handler's "layout:" line.
    void onLiveLayoutInfo(const char* json) override { m_seen.add(std::string("engine:") + json); }

private:
    Seen& m_seen;
};

TEST_F(ModulesTest, RecordingAndLiveOperationsPassThroughAndEventsKeepTheirOrder) {
    RecordLiveEvents events(seen);
    LayoutFirst engine(seen);
    {
        MtgSvrRecordImpl record(&fake.record);
        CMtgLiveImpl live(&fake.live);
        record.init(thread);
        live.init(thread);
        // Set after init, so layout info goes to this handler as well as to the event handler set
        // later.
        live.setLayoutHandler(&engine);
        // init alone registered the cores as the record and live interfaces' handlers.
        EXPECT_EQ(fake.lastArgs("record.setEventHandler"), "set");
        EXPECT_EQ(fake.lastArgs("live.setEventHandler"), "set");
        CheckPassThrough({
            {"record.start", [&] { return record.start("{\"w\":640}", static_cast<MtgSvrRecordLayoutType>(2)); },
             "{\"w\":640},2"},
            {"record.pause", [&] { return record.pause(); }, ""},
            {"record.resume", [&] { return record.resume(); }, ""},
            {"record.stop", [&] { return record.stop(); }, ""},
            {"record.setLayout", [&] { return record.setLayout("[{\"uid\":1}]"); }, "[{\"uid\":1}]"},
            {"live.start", [&] { return live.start("rtmp-profile", true); }, "rtmp-profile,true"},
            {"live.stop", [&] { return live.stop(); }, ""},
            {"live.setLayoutType", [&] { return live.setLayoutType(static_cast<MtgLiveLayoutType>(1)); }, "1"},
            {"live.setLayoutInfo", [&] { return live.setLayoutInfo("{\"layouts\":[]}"); }, "{\"layouts\":[]}"},
        });
        // The meeting handlers are set after the pass-through cases, so those cases produce no
        // lines.
        EXPECT_EQ(record.setEventHandler(&events), 0);
        EXPECT_EQ(live.setEventHandler(&events), 0);
        OnEngine([&] {
            fake.record.handler->onSvrRecordStart();
            fake.live.handler->onLiveConnecting();
            fake.live.handler->onLiveProfile("p");
            fake.live.handler->onLiveStart();
            fake.live.handler->onLiveLayoutType(static_cast<tyx::TyxLiveLayoutType>(2));
            fake.live.handler->onLiveLayoutInfo("{\"layout\":1}");
            fake.record.handler->onSvrRecordPause();
            fake.record.handler->onSvrRecordResume();
            fake.live.handler->onLiveWarning(701);
            fake.live.handler->onLiveStop();
            fake.record.handler->onSvrRecordStop();
        });
        // Cleared before `engine` could be left pointing nowhere; the core itself is destroyed at
        // the end of this scope.
        live.setLayoutHandler(nullptr);
    }
    // Record and live events keep the order they were raised on the engine thread across both
    // cores. One layout info event yields two lines, the engine object's first.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"recStart", "liveConnecting", "profile:p", "liveStart",
                                                    "layoutType:2", "engine:{\"layout\":1}", "layout:{\"layout\":1}",
                                                    "recPause", "recResume", "warning:701", "liveStop", "recStop"}));
    // Checked after the cores' scope ended, so their destructors are what cleared the handlers.
    EXPECT_EQ(fake.record.handler, nullptr) << "taken back when deleted";
    EXPECT_EQ(fake.live.handler, nullptr);
}

// ----- whiteboard -----

class WhiteboardEvents : public IMtgWhiteboardEvHandler, public IMtgAnnotationEvHandler {
public:
    explicit WhiteboardEvents(Seen& seen) : m_seen(seen) {}
    // Prints "shared" or "own" from the flag; the later test raises a shared board named "plan".
    void onWhiteboardAdd(uint32_t uid, uint64_t id, uint32_t w, uint32_t h, const char* name, bool shared) override {
        m_seen.add("add:" + std::to_string(uid) + "," + std::to_string(id) + "," + std::to_string(w) + "," +
                   std::to_string(h) + "," + name + "," + (shared ? "shared" : "own"));
    }
    void onWhiteboardRemove(uint64_t id) override { m_seen.add("remove:" + std::to_string(id)); }
    // Records module, document, page and right edge, enough to tell which view was announced and
    // from which page.
    void onMtgSyncInfo(MtgSyncInfo* info) override {
        m_seen.add("sync:" + std::to_string(info->module) + "," + std::to_string(info->documentId) + "," +
                   std::to_string(info->pageId) + "," + std::to_string(info->right));
    }
    void onStrokeAdd(uint64_t, uint64_t, const MtgStroke* s) override {
        m_seen.add("strokeAdd:" + std::to_string(s->strokeOwnerId));
    }
    void onStrokeAppend(uint64_t, uint64_t, const MtgStroke*) override { m_seen.add("strokeAppend"); }
    void onStrokeModify(uint64_t, uint64_t, const MtgStroke*) override { m_seen.add("strokeModify"); }
    void onStrokeRemove(uint64_t, uint64_t, uint32_t uid, uint32_t) override {
        m_seen.add("strokeRemove:" + std::to_string(uid));
    }
    void onRemoveAllStroke(uint64_t, uint64_t) override { m_seen.add("removeAll"); }
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t u, uint32_t r) override {
        m_seen.add("count:" + std::to_string(u) + "," + std::to_string(r));
    }

private:
    Seen& m_seen;
};

// A sync record for module 2 with a fixed bottom of 1080 and right of 1920 unless given. For
// example, Info(5, 3) prints as "sync:2,5,3,1920".
MtgSyncInfo Info(uint64_t doc, uint64_t page, int32_t right = 1920) {
    MtgSyncInfo info;
    info.module = 2;
    info.documentId = doc;
    info.pageId = page;
    info.right = right;
    info.bottom = 1080;
    return info;
}

TEST_F(ModulesTest, WhiteboardOperationsPassThroughAndCanvasesGetAnnotations) {
    CMtgWhiteboardImpl core(&fake.whiteboard);
    core.init(thread);
    int canvas = 0;
    uint32_t count = 0;
    uint64_t id = 0;
    MtgRect rect{0, 0, 640, 480};
    CheckPassThrough({
        {"wb.getWhiteboardCount", [&] { return core.getWhiteboardCount(&count); }, ""},
        {"wb.getWhiteboardIdByIdx", [&] { return core.getWhiteboardIdByIdx(&id, 2); }, "2"},
        {"wb.addWhiteboard", [&] { return core.addWhiteboard(&id, "plan", true); }, "plan,true"},
        {"wb.removeWhiteboard", [&] { return core.removeWhiteboard(5); }, "5"},
        {"wb.setCanvasWhiteboard", [&] { return core.setCanvasWhiteboard(&canvas, 5, "#ffffff"); },
         P(&canvas) + ",5,#ffffff"},
        {"wb.setCanvasRect", [&] { return core.setCanvasRect(&canvas, rect); }, P(&canvas) + ",0,0,640,480"},
        {"wb.setCanvasViewOrgin", [&] { return core.setCanvasViewOrgin(&canvas, PointTrack{3, 4}); },
         P(&canvas) + ",3,4"},
        {"wb.setWatermarkWhiteboard",
         [&] { return core.setWatermarkWhiteboard(5, "mark", "#000", 12, static_cast<MtgWatermarkPos>(1)); },
         "5,mark,#000,12,1"},
    });
    IMtgAnnotation* ant = nullptr;
    // 3 before the canvas was added.
    EXPECT_EQ(core.getAnnotation(&canvas, &ant), 3);
    // A refused addCanvas leaves no annotation object for the canvas.
    fake.setResult("wb.addCanvas", 3);
    EXPECT_EQ(core.addCanvas(&canvas), 3);
    EXPECT_EQ(core.getAnnotation(&canvas, &ant), 3);
    fake.setResult("wb.addCanvas", 0);
    ASSERT_EQ(core.addCanvas(&canvas), 0);
    ASSERT_EQ(core.getAnnotation(&canvas, &ant), 0);
    EXPECT_EQ(ant->setZoom(2), 0);
    fake.setResult("wb.removeCanvas", 3);
    // The removal is refused (3), yet the object is already cleared, so setZoom through the
    // pointer still held answers 6.
    EXPECT_EQ(core.removeCanvas(&canvas), 3);
    EXPECT_EQ(ant->setZoom(2), 6) << "cleared before the canvas goes";
    fake.setResult("wb.removeCanvas", 0);
    EXPECT_EQ(core.removeCanvas(&canvas), 0);
    // After the accepted removal the canvas has no annotation object at all.
    EXPECT_EQ(core.getAnnotation(&canvas, &ant), 3);
}

// The control object and the whiteboard core as the engine object wires them; changes reach the control's
// dispatcher as the shared data tree delivers them.
class WhiteboardSyncTest : public ModulesTest {
protected:
    static constexpr uint32_t kSelf = 10;
    // config and users are declared before control, so they exist when the control takes their
    // addresses. core is declared before events, and the handlers are set in the body, after all
    // members are built.
    WhiteboardSyncTest() : control(&config, nullptr, nullptr, &users), core(&fake.whiteboard) {
        // The local user is uid 10. Sync info written by this uid is the local user's own write.
        users.getSelfUserInfo()->uid = kSelf;
        control.init(nullptr, thread);
        core.init(thread);
        core.setControl(&control);
        // These connections are how presenter changes and delivered sync records reach the
        // whiteboard core.
        control.sigModifyMeetingSyncInfo.connect(&core, &CMtgWhiteboardImpl::onModifyMeetingSyncInfo);
        control.sigModifyPresenter.connect(&core, &CMtgWhiteboardImpl::onModifyPresenter);
        core.setEventHandler(&events);
        core.setAnnotationEventHandler(&events);
        // The core is in room 1 as kSelf before any test step runs, and onJoinRoom runs on the
        // engine thread like the engine's own events.
        OnEngine([&] { core.onJoinRoom(1, kSelf, 0); });
    }
    // The signals are disconnected first because members are destroyed in reverse order, so core
    // goes before control.
    ~WhiteboardSyncTest() override {
        control.sigModifyMeetingSyncInfo.disconnect_all();
        control.sigModifyPresenter.disconnect_all();
    }
    // Encodes the record into a message block sized by the PDU's Length(). On the engine thread it
    // is delivered as a binary update on the meeting sync-info path with `writer` as its writer,
    // as the shared data tree would deliver it.
    void DeliverSyncInfo(const MtgSyncInfo& info, uint64_t writer) {
        CMtgPduSyncInfo pdu;
        pdu.info = info;
        CRtMessageBlock block(static_cast<uint32_t>(pdu.Length()));
        ASSERT_EQ(pdu.Encode(block), 0);
        OnEngine([&] {
            OxemUpdate u;
            u.data_type = OXEM_DATA_TYPE_BINARY;
            u.action = OXEM_ACTION_UPDATE;
            u.path = kServerPathMtgSyncInfo;
            u.uid = static_cast<uint32_t>(writer);
            u.writer = writer;
            // The control gets its own chained copy of the block.
            u.param_bs = block.DuplicateChained();
            control.onMtgResourceUpdate_MeetingMgr(1, &u);
        });
    }
    void Presenter(uint32_t uid) {
        // Raised on the engine thread straight from the control's signal, as the presenter
        // record's arrival would raise it.
        OnEngine([&] { control.sigModifyPresenter(0, uid); });
    }
    MtgConfig config;
    MtgUserManagerImpl users;
    MtgControlImpl control;
    CMtgWhiteboardImpl core;
    WhiteboardEvents events{seen};
};

TEST_F(WhiteboardSyncTest, OnlyThePresentersSyncInfoIsFollowed) {
    Presenter(7);
    // A record from writer 8 while 7 presents gives no event, and neither does one with writer 0.
    DeliverSyncInfo(Info(5, 1), 8);  // not the presenter: ignored
    DeliverSyncInfo(Info(5, 2), 0);  // no writer: ignored
    DeliverSyncInfo(Info(5, 3), 7);  // the presenter
    // The same page from the same presenter again adds no second line.
    DeliverSyncInfo(Info(5, 3), 7);  // unchanged: nothing new
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"sync:2,5,3,1920"}));
    EXPECT_EQ(core.presenterSyncInfo().pageId, 3u);

    // Ann (8) wrote page 4 before the record naming her presenter reached us: followed once she is.
    seen.lines.clear();
    // Writer 8's record is kept though not followed, and it is announced once Presenter(8) comes.
    DeliverSyncInfo(Info(5, 4), 8);
    EXPECT_TRUE(seen.lines.empty());
    Presenter(8);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"sync:2,5,4,1920"}));
    // The former presenter's later sync info is no longer followed.
    DeliverSyncInfo(Info(6, 1), 7);
    EXPECT_EQ(seen.lines.size(), 1u);

    // Our own writes come back from the server, possibly after a later one of ours: never followed.
    Presenter(kSelf);
    seen.lines.clear();
    // The local user's own write echoed back is not followed, even while presenting, and the
    // followed presenter view stays at page 4.
    DeliverSyncInfo(Info(5, 1), kSelf);
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_EQ(core.presenterSyncInfo().pageId, 4u);
}

TEST_F(WhiteboardSyncTest, OnlyThePresenterPublishesAndAFailedWriteIsNoSuccess) {
    MtgSyncInfo info = Info(5, 1);
    // A null pointer is accepted and does nothing.
    EXPECT_EQ(core.setMtgSyncInfo(nullptr), 0);
    EXPECT_EQ(core.setMtgSyncInfo(&info), 0) << "not the presenter: kept, not published";
    // Setting the same info a second time answers 10002.
    EXPECT_EQ(core.setMtgSyncInfo(&info), 10002);
    EXPECT_EQ(core.currentSyncInfo().pageId, 1u);
    // -1 means no presenter view has been taken.
    EXPECT_EQ(core.presenterSyncInfo().module, -1);
    // Calling the send step directly while not presenting answers 10000.
    EXPECT_EQ(core._sendMtgSyncInfo(info), 10000);
    // Presenter without a conference: the write fails and says so.
    Presenter(kSelf);
    MtgSyncInfo next = Info(5, 2);
    // The write fails with 10001, and the presenter view stays empty.
    EXPECT_EQ(core.setMtgSyncInfo(&next), 10001);
    EXPECT_EQ(core.presenterSyncInfo().module, -1) << "nothing was published";
}

TEST_F(WhiteboardSyncTest, ThePresentersStrokesPointOthersBackToItsView) {
    Presenter(7);
    DeliverSyncInfo(Info(5, 3), 7);
    MtgSyncInfo mine = Info(5, 1);
    // The local view is page 1 while the presenter, 7, is on page 3.
    ASSERT_EQ(core.setMtgSyncInfo(&mine), 0);
    seen.lines.clear();
    tyx::TyxStroke stroke;
    OnEngine([&] {
        stroke.strokeOwnerId = 7;
        // Before onRoomReady the presenter's stroke is only relayed: "strokeAdd:7" with no sync
        // line after it.
        fake.whiteboard.annotationHandler->onStrokeAdd(5, 3, &stroke);  // room not ready yet: relayed only
        core.onRoomReady();
        stroke.strokeOwnerId = 8;
        // A stroke from 8, who is not the presenter, is relayed without a sync line.
        fake.whiteboard.annotationHandler->onStrokeAdd(5, 3, &stroke);  // not the presenter
        stroke.strokeOwnerId = 7;
        // After room ready, each presenter stroke add or remove is relayed and then followed by
        // the presenter's view ("sync:2,5,3,1920"), bringing the local view back from page 1.
        fake.whiteboard.annotationHandler->onStrokeAdd(5, 3, &stroke);
        fake.whiteboard.annotationHandler->onStrokeRemove(5, 3, 7, 1);
        // A stroke count change is only relayed, as are the board add and remove that follow.
        fake.whiteboard.annotationHandler->onStrokeCountChange(5, 3, 1, 0);
        fake.whiteboard.handler->onWhiteboardAdd(7, 5, 1920, 1080, "plan", true);
        fake.whiteboard.handler->onWhiteboardRemove(5);
    });
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"strokeAdd:7", "strokeAdd:8", "strokeAdd:7", "sync:2,5,3,1920",
                                                    "strokeRemove:7", "sync:2,5,3,1920", "count:1,0",
                                                    "add:7,5,1920,1080,plan,shared", "remove:5"}));
}

}  // namespace

namespace {

// The engine object creates the cores, hands them out by id and keeps what they report.
TEST(ModulesOnTheEngine, SelectionsAndCameraBindingsReachTheEngineObject) {
    // Handed to the factory as a raw pointer; the test never deletes it itself.
    auto* fake = new FakeTyxEngine();
    auto engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
    ASSERT_EQ(engine->initialize("site", nullptr), 0);
    void* audioOut = nullptr;
    void* videoOut = nullptr;
    // Interfaces are fetched by id through an untyped out-pointer and cast to the matching
    // interface.
    ASSERT_EQ(engine->getInterface(kMtgIidAudioDeviceManager, &audioOut), 0);
    ASSERT_EQ(engine->getInterface(kMtgIidVideoDeviceManager, &videoOut), 0);
    auto* audio = static_cast<IMtgAudioDeviceManager*>(audioOut);
    auto* video = static_cast<IMtgVideoDeviceManager*>(videoOut);

    EXPECT_EQ(audio->setRecordDevice("mic-1"), 0);
    EXPECT_EQ(audio->setPlaybackDevice("spk-1"), 0);
    // A refused selection (502) is returned unchanged and leaves the engine's selected record
    // device at "mic-1".
    fake->setResult("audio.setRecordDevice", 502);
    EXPECT_EQ(audio->setRecordDevice("mic-2"), 502);
    EXPECT_EQ(video->setDevice("cam-1", "src-1", "Front"), 0);
    EXPECT_EQ(video->setDevice("cam-2", "src-2", "Back"), 0);
    // Binding src-1 to cam-2 takes it from cam-1: cam-1's binding goes, and cam-2 now holds src-1
    // under the name "Back".
    EXPECT_EQ(video->setDevice("cam-2", "src-1", "Back"), 0);  // takes src-1 over from cam-1
    // A release for a camera that was never bound is accepted and leaves the bindings as they
    // were.
    EXPECT_EQ(video->setDevice("cam-9", nullptr, "None"), 0);  // never bound: only logged
    std::string record, playback;
    std::map<std::string, std::string> bindings;
    // The engine object's state is read on the default network thread, with the call waiting for
    // the result.
    RtRunOnThreadSyn(CRtThreadManager::Instance()->GetDefaultNetworkThread(), [&] {
        record = engine->selectedRecordDevice();
        playback = engine->selectedPlaybackDevice();
        for (const auto& [device, info] : engine->cameraBindings()) bindings[device] = info.sourceId + "," + info.deviceName;
        return 0;
    });
    EXPECT_EQ(record, "mic-1") << "a refused selection changes nothing";
    EXPECT_EQ(playback, "spk-1");
    // One binding is left after the takeover: cam-2 with src-1 and "Back".
    EXPECT_EQ(bindings, (std::map<std::string, std::string>{{"cam-2", "src-1,Back"}}));
    // Releasing cam-2 with a null source removes its binding, so the map becomes empty.
    EXPECT_EQ(video->setDevice("cam-2", nullptr, "Back"), 0);
    RtRunOnThreadSyn(CRtThreadManager::Instance()->GetDefaultNetworkThread(), [&] {
        bindings.clear();
        for (const auto& [device, info] : engine->cameraBindings()) bindings[device] = info.sourceId;
        return 0;
    });
    EXPECT_TRUE(bindings.empty());
}

}  // namespace
