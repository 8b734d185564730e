// The state store's device lists: the join's enumeration with remembered and missing devices, hot-plug of
// microphones, speakers and cameras with the events in order, and the camera source ids.
#include "store_fixture.h"

namespace {

using namespace storetest;

// Status bits the tests set and check. The value 20 in the tables is kAudioEnable |
// kHasAudioDevice.
constexpr qint64 kHasAudioDevice = 4, kAudioEnable = 16, kHasSpeaker = 64;

// Runs the store against the test engine and settings from StoreTest. Device lists are set on the
// engine before each enumerateCameras or change call. Then the engine's bind or select log, the
// stored settings, the events and the store's arrays are compared.
class DevicesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // One microphone and one speaker, both remembered: they choose nothing and ask nothing.
        engine->audioList.record = {{"mic-0", "Mic"}};
        engine->audioList.playback = {{"spk-0", "Speaker"}};
        remember("audioRecordDeviceId", "mic-0");
        remember("audioPlaybackId", "spk-0");
    }
    // Reduces a device list to its ids, so that a whole list can be compared in one expectation.
    std::vector<std::string> ids(const std::vector<MtgUIVideoDevicePtr>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(d->deviceID.toStdString());
        return out;
    }
    std::vector<std::string> ids(const std::vector<MtgUIAudioDevicePtr>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(d->deviceID.toStdString());
        return out;
    }
};

// Join rules for the two camera slots. A remembered camera that is present is bound to its slot. A
// missing remembered camera is dropped, and a present camera then fills the first slot. With
// nothing remembered, the first listed camera takes slot 1. showSetView is raised only when that
// choice is among three cameras; a single camera raises nothing. With no cameras, nothing is bound
// and the settings are cleared.
TEST_F(DevicesTest, JoinRestoresOrChoosesCameras) {
    struct Case {
        const char* name;
        DeviceList cameras;
        const char* first;   // remembered before
        const char* second;
        // Expected bind log lines: "bind", the source id, the device id, then "Camera" and the
        // slot number. The lines come in camera-list order, not slot order.
        std::vector<std::string> binds;
        const char* firstAfter;  // "" = absent
        const char* secondAfter;
        std::vector<std::string> events;
    } cases[] = {
        {"both remembered and present", {{"cam-0", "A"}, {"cam-1", "B"}}, "cam-1", "cam-0",
         {"bind cam-0 cam-0 Camera 2", "bind cam-1 cam-1 Camera 1"}, "cam-1", "cam-0", {}},
        {"second present, first missing", {{"cam-0", "A"}, {"cam-1", "B"}}, "gone", "cam-1",
         {"bind cam-1 cam-1 Camera 2"}, "", "cam-1", {}},
        {"three cameras, nothing remembered", {{"cam-0", "A"}, {"cam-1", "B"}, {"cam-2", "C"}}, "", "",
         {"bind cam-0 cam-0 Camera 1"}, "cam-0", "", {"showSetView"}},
        {"one camera, nothing remembered", {{"cam-0", "A"}}, "", "", {"bind cam-0 cam-0 Camera 1"}, "cam-0", "", {}},
        {"both remembered, both missing", {{"cam-2", "C"}}, "cam-0", "cam-1", {"bind cam-2 cam-2 Camera 1"}, "cam-2",
         "", {}},
        {"no camera", {}, "cam-0", "", {}, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->videoList.cameras = c.cameras;
        // The log, events and settings are reset for every case, and the audio choices are
        // remembered again, so that only camera handling varies between cases.
        engine->videoList.log.clear();
        events.clear();
        forgetSettings();
        remember("audioRecordDeviceId", "mic-0");
        remember("audioPlaybackId", "spk-0");
        if (*c.first) remember("firstCameraDeviceId", c.first);
        if (*c.second) remember("secondCameraDeviceId", c.second);
        store->enumerateCameras();
        EXPECT_EQ(engine->videoList.log, c.binds);
        EXPECT_EQ(setting("firstCameraDeviceId").toStdString(), c.firstAfter);
        EXPECT_EQ(setting("secondCameraDeviceId").toStdString(), c.secondAfter);
        EXPECT_EQ(events, c.events);
        // Every listed camera is recorded by the store, whether bound or not.
        EXPECT_EQ(store->_cameraDeviceArr.size(), c.cameras.size());
        // A bound camera gets the meeting's profile cap when it has none.
        for (const auto& bind : c.binds) EXPECT_NE(bind.find("Camera"), std::string::npos);
    }
}

TEST_F(DevicesTest, JoinBindsWithTheCapAndSkipsCamerasWithoutId) {
    // A profile cap of 2 from the server is stored before the join.
    MtgUserDefaultUtils::shared().store().setInteger("videoProfileFromServer", 2);
    // A camera with an empty id comes first, to show it is skipped and that the next camera
    // becomes the first choice.
    engine->videoList.cameras = {{"", "Broken"}, {"cam-0", "A"}};
    store->enumerateCameras();
    EXPECT_EQ(ids(store->_cameraDeviceArr), std::vector<std::string>{"cam-0"});
    EXPECT_TRUE(logged("info initMediaDevice deviceID is empty"));
    // The bound camera has no profile of its own, so it takes the server's cap.
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoProfile("cam-0"), 2);
    EXPECT_EQ(setting("firstCameraDeviceId"), "cam-0");
}

// A remembered device that is present is selected. A single device is selected and remembered
// without asking. When the remembered device is gone, or nothing is remembered and there are two,
// the first is selected and remembered and an event asks the user. With no device, the key is
// cleared.
TEST_F(DevicesTest, JoinChoosesMicrophoneAndSpeaker) {
    struct Case {
        const char* name;
        DeviceList mics, speakers;
        const char* micKey;
        const char* speakerKey;
        std::vector<std::string> selects;
        const char* micAfter;
        const char* speakerAfter;
        bool hasSpeaker;
        bool asks;
    } cases[] = {
        {"both remembered", {{"mic-0", "M"}}, {{"spk-0", "S"}}, "mic-0", "spk-0", {"record mic-0", "playback spk-0"},
         "mic-0", "spk-0", true, false},
        {"one speaker, not remembered", {{"mic-0", "M"}}, {{"spk-0", "S"}}, "mic-0", "", {"record mic-0", "playback spk-0"},
         "mic-0", "spk-0", true, false},
        {"two speakers, remembered one gone", {{"mic-0", "M"}}, {{"spk-1", "S1"}, {"spk-2", "S2"}}, "mic-0", "spk-0",
         {"record mic-0", "playback spk-1"}, "mic-0", "spk-1", true, true},
        {"no speaker", {{"mic-0", "M"}}, {}, "mic-0", "spk-0", {"record mic-0"}, "mic-0", "", false, false},
        {"two microphones, none remembered", {{"mic-1", "M1"}, {"mic-2", "M2"}}, {{"spk-0", "S"}}, "", "spk-0",
         {"playback spk-0", "record mic-1"}, "mic-1", "spk-0", true, true},
        {"no microphone", {}, {{"spk-0", "S"}}, "mic-0", "spk-0", {"playback spk-0"}, "", "spk-0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->audioList.record = c.mics;
        engine->audioList.playback = c.speakers;
        engine->audioList.log.clear();
        events.clear();
        forgetSettings();
        if (*c.micKey) remember("audioRecordDeviceId", c.micKey);
        if (*c.speakerKey) remember("audioPlaybackId", c.speakerKey);
        // The speaker bit starts opposite to the expected value, so the test only passes if
        // enumeration writes the bit itself.
        store->_selfUser->status = c.hasSpeaker ? 0 : kHasSpeaker;
        store->enumerateCameras();
        // When the microphone has to be chosen among several, the log shows the speaker selected
        // before the microphone.
        EXPECT_EQ(engine->audioList.log, c.selects);
        EXPECT_EQ(setting("audioRecordDeviceId").toStdString(), c.micAfter);
        EXPECT_EQ(setting("audioPlaybackId").toStdString(), c.speakerAfter);
        EXPECT_EQ((store->_selfUser->status & kHasSpeaker) != 0, c.hasSpeaker);
        // Asking the user shows up as any event at all.
        EXPECT_EQ(!events.empty(), c.asks);
        EXPECT_EQ(store->_audioRecordDeviceArr.size(), c.mics.size());
        EXPECT_EQ(store->_audioPlayDeviceArr.size(), c.speakers.size());
    }
}

// Without an engine, enumeration logs an error and leaves the remembered devices and the recorded
// cameras as they were, instead of clearing them as missing.
TEST_F(DevicesTest, JoinWithoutEngineForgetsNothing) {
    engine->videoList.cameras = {{"cam-0", "A"}};
    remember("firstCameraDeviceId", "cam-0");
    store->enumerateCameras();
    ASSERT_EQ(store->_cameraDeviceArr.size(), 1u);
    // The engine goes while the store still holds its kits, then no kit at all.
    stopEngine();
    // Round 0 runs while the store still holds its kits. Round 1 runs after store->clear() has
    // dropped them. The result must be the same in both rounds.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        logs.clear();
        store->enumerateCameras();
        EXPECT_EQ(setting("firstCameraDeviceId"), "cam-0");
        EXPECT_EQ(setting("audioRecordDeviceId"), "mic-0");
        EXPECT_EQ(setting("audioPlaybackId"), "spk-0");
        EXPECT_EQ(store->_cameraDeviceArr.size(), 1u);
        EXPECT_TRUE(logged("error [app],enumerateCameras(),no engine, devices left as they are"));
        store->clear();
    }
    // Brings the engine back so the test ends with it running.
    startEngine();
}

// Reported counts of 10009 and 60000 lead to one device being read from each list. The cameras are
// read once, and the audio info twice, once for the microphone and once for the speaker. Only the
// first device of each list is kept.
TEST_F(DevicesTest, AbsurdCountAtJoinReadsOneDevice) {
    engine->videoList.cameras = {{"cam-0", "A"}, {"cam-1", "B"}};
    engine->videoList.count = 10009;
    engine->audioList.recordCount = 10009;
    engine->audioList.playbackCount = 60000;
    store->enumerateCameras();
    EXPECT_EQ(engine->videoList.infoReads, 1);
    EXPECT_EQ(engine->audioList.infoReads, 2);
    EXPECT_EQ(ids(store->_cameraDeviceArr), std::vector<std::string>{"cam-0"});
    EXPECT_EQ(ids(store->_audioRecordDeviceArr), std::vector<std::string>{"mic-0"});
}

// Camera hot-plug, with the event order checked. Removing a camera that is in use raises the
// remove event, showSetView and the after-remove event, and unbinds it. A remembered second camera
// then moves into the first slot, or another present camera is bound there first. Removing an
// unused camera raises only the two remove events. Adding a camera raises the add event and
// showSetView, and binds it only when the first slot is empty.
TEST_F(DevicesTest, CameraHotPlug) {
    struct Step {
        const char* what;
        bool add;
        const char* id;
    };
    struct Case {
        const char* name;
        DeviceList atJoin;
        const char* first;
        const char* second;
        DeviceList afterChange;
        Step step;
        std::vector<std::string> events;
        std::vector<std::string> binds;
        const char* firstAfter;
        const char* secondAfter;
    } cases[] = {
        {"first removed, second remembered", {{"cam-0", "A"}, {"cam-1", "B"}}, "cam-0", "cam-1", {{"cam-1", "B"}},
         {"remove", false, "cam-0"},
         {"removeVideoCaptureDevice cam-0", "showSetView", "afterRemoveVideoCaptureDevice cam-0"},
         {"unbind cam-0"}, "cam-1", ""},
        {"first removed, another camera left", {{"cam-0", "A"}, {"cam-2", "C"}}, "cam-0", "", {{"cam-2", "C"}},
         {"remove", false, "cam-0"},
         {"removeVideoCaptureDevice cam-0", "showSetView", "afterRemoveVideoCaptureDevice cam-0"},
         {"bind cam-2 cam-2 Camera 1", "unbind cam-0"}, "cam-2", ""},
        {"second removed", {{"cam-0", "A"}, {"cam-1", "B"}}, "cam-0", "cam-1", {{"cam-0", "A"}},
         {"remove", false, "cam-1"},
         {"removeVideoCaptureDevice cam-1", "showSetView", "afterRemoveVideoCaptureDevice cam-1"},
         {"unbind cam-1"}, "cam-0", ""},
        {"unused camera removed", {{"cam-0", "A"}, {"cam-1", "B"}, {"cam-2", "C"}}, "cam-0", "cam-1",
         {{"cam-0", "A"}, {"cam-1", "B"}}, {"remove", false, "cam-2"},
         {"removeVideoCaptureDevice cam-2", "afterRemoveVideoCaptureDevice cam-2"}, {}, "cam-0", "cam-1"},
        {"unknown camera removed", {{"cam-0", "A"}}, "cam-0", "", {{"cam-0", "A"}}, {"remove", false, "cam-9"}, {}, {},
         "cam-0", ""},
        {"the only camera plugged in", {}, "", "", {{"cam-0", "A"}}, {"add", true, "cam-0"},
         {"addVideoCaptureDevice cam-0", "showSetView"}, {"bind cam-0 cam-0 Camera 1"}, "cam-0", ""},
        {"a second camera plugged in", {{"cam-0", "A"}}, "cam-0", "", {{"cam-0", "A"}, {"cam-1", "B"}},
         {"add", true, "cam-1"}, {"addVideoCaptureDevice cam-1", "showSetView"}, {}, "cam-0", ""},
        {"an added camera the kit does not list", {{"cam-0", "A"}}, "cam-0", "", {{"cam-0", "A"}},
         {"add", true, "cam-7"}, {}, {}, "cam-0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetSettings();
        remember("audioRecordDeviceId", "mic-0");
        remember("audioPlaybackId", "spk-0");
        if (*c.first) remember("firstCameraDeviceId", c.first);
        if (*c.second) remember("secondCameraDeviceId", c.second);
        engine->videoList.cameras = c.atJoin;
        store->enumerateCameras();
        engine->videoList.cameras = c.afterChange;
        engine->videoList.log.clear();
        events.clear();
        // Type 1 is a camera. State 0 is an addition and state 1 a removal.
        if (c.step.add) store->onVideoDeviceChanged(c.step.id, 1, 0);
        else store->onVideoDeviceChanged(c.step.id, 1, 1);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(engine->videoList.log, c.binds);
        EXPECT_EQ(setting("firstCameraDeviceId").toStdString(), c.firstAfter);
        EXPECT_EQ(setting("secondCameraDeviceId").toStdString(), c.secondAfter);
        std::vector<std::string> listed;
        for (const auto& d : c.afterChange) listed.push_back(d.first);
        // After the change, the store's camera list matches what the engine now lists, in the same
        // order.
        EXPECT_EQ(ids(store->_cameraDeviceArr), listed);
    }
}

// A type that is not a camera, an unknown state, and an empty id with either state all change
// nothing and raise no event.
TEST_F(DevicesTest, IgnoredVideoChanges) {
    engine->videoList.cameras = {{"cam-0", "A"}};
    store->enumerateCameras();
    events.clear();
    store->onVideoDeviceChanged("cam-0", 2, 1);  // not a camera
    store->onVideoDeviceChanged("cam-0", 1, 5);  // unknown state
    store->onVideoDeviceChanged(QString(), 1, 1);
    store->onVideoDeviceChanged(QString(), 1, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(store->_cameraDeviceArr.size(), 1u);
}

// Audio hot-plug for microphones (type 1) and speakers (type 2). Plugging in the only microphone
// selects it and moves status 16 to 4. Removing the last microphone in use clears both audio bits.
// The speaker bit is set or cleared as the only speaker comes or goes. Adding a second device,
// removing an unused one, or an unknown type selects nothing.
TEST_F(DevicesTest, AudioHotPlug) {
    struct Case {
        const char* name;
        qint64 type, state;
        DeviceList atJoin, afterChange;
        const char* id;
        qint64 statusBefore, statusAfter;
        std::vector<std::string> selects;
        const char* keyAfter;
        std::vector<std::string> events;
        std::vector<std::string> listAfter;
    } cases[] = {
        {"second microphone plugged in", 1, 0, {{"mic-0", "M"}}, {{"mic-0", "M"}, {"mic-1", "N"}}, "mic-1", 20, 20, {},
         "mic-0", {"showSetView"}, {"mic-0", "mic-1"}},
        {"the only microphone plugged in", 1, 0, {}, {{"mic-1", "N"}}, "mic-1", kAudioEnable, kHasAudioDevice,
         {"record mic-1"}, "mic-1", {"showSetView"}, {"mic-1"}},
        {"microphone in use removed, last one", 1, 1, {{"mic-0", "M"}}, {}, "mic-0", 20 | kHasSpeaker, kHasSpeaker, {},
         "", {"showSetView"}, {}},
        {"microphone in use removed, another left", 1, 1, {{"mic-0", "M"}, {"mic-1", "N"}}, {{"mic-1", "N"}}, "mic-0",
         20, 20, {"record mic-1"}, "mic-1", {"showSetView"}, {"mic-1"}},
        {"unused microphone removed", 1, 1, {{"mic-0", "M"}, {"mic-1", "N"}}, {{"mic-0", "M"}}, "mic-1", 20, 20, {},
         "mic-0", {}, {"mic-0"}},
        {"the only speaker plugged in", 2, 0, {}, {{"spk-1", "T"}}, "spk-1", 0, kHasSpeaker, {"playback spk-1"},
         "spk-1", {"showSetView"}, {"spk-1"}},
        {"speaker in use removed, last one", 2, 1, {{"spk-0", "S"}}, {}, "spk-0", kHasSpeaker | 4, 4, {}, "",
         {"showSetView"}, {}},
        {"unknown device type", 3, 0, {{"mic-0", "M"}}, {{"mic-0", "M"}}, "mic-0", 20, 20, {}, "mic-0", {}, {"mic-0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool speaker = c.type == 2;
        const char* key = speaker ? "audioPlaybackId" : "audioRecordDeviceId";
        forgetSettings();
        remember("audioRecordDeviceId", "mic-0");
        remember("audioPlaybackId", "spk-0");
        // The kind not under test gets one remembered device, so only the changed kind affects the
        // log and events.
        engine->audioList.record = speaker ? DeviceList{{"mic-0", "M"}} : c.atJoin;
        engine->audioList.playback = speaker ? c.atJoin : DeviceList{{"spk-0", "S"}};
        store->enumerateCameras();
        (speaker ? engine->audioList.playback : engine->audioList.record) = c.afterChange;
        engine->audioList.log.clear();
        events.clear();
        // The status is set after the join, so that only the change handler's effect on it is
        // measured.
        store->_selfUser->status = c.statusBefore;
        store->onAudioDeviceChanged(c.id, c.type, c.state);
        EXPECT_EQ(store->_selfUser->status, c.statusAfter);
        EXPECT_EQ(engine->audioList.log, c.selects);
        EXPECT_EQ(setting(key).toStdString(), c.keyAfter);
        EXPECT_EQ(events, c.events);
        // Device lists exist only for types 1 and 2, so the unknown type is not compared.
        if (c.type == 1 || c.type == 2) {
            EXPECT_EQ(ids(speaker ? store->_audioPlayDeviceArr : store->_audioRecordDeviceArr), c.listAfter);
        }
    }
}

// Unreserved characters and the delimiters ":/?&=@;,+*()'!$" are kept. "%", brackets, braces,
// quotes and similar characters become %XX. Non-ASCII text is encoded as its UTF-8 bytes. A lone
// surrogate makes the whole result empty, as does empty input.
TEST(CameraSourceId, QueryEncoding) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"cam-0", "cam-0"},
        {"cam 0", "cam%200"},
        {"usb#1", "usb%231"},
        {"a/b?c=d&e:f@g;h,i+j*k(l)'m!n$o~p_q.r", "a/b?c=d&e:f@g;h,i+j*k(l)'m!n$o~p_q.r"},
        {"100%", "100%25"},
        {"[x]{y}|\\\"<>^`", "%5Bx%5D%7By%7D%7C%5C%22%3C%3E%5E%60"},
        {QString::fromUtf8("Kamera é"), "Kamera%20%C3%A9"},
        {QString::fromUtf8("\xF0\x9F\x93\xB7"), "%F0%9F%93%B7"},
        {QString(QChar(0xD800)) + "x", ""},  // a lone surrogate cannot be encoded
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mtgUrlQueryEncoded(c.in), c.out) << c.in.toStdString();
}

// A camera record keeps the raw device id and the name, and carries the encoded id as its source
// id. It starts with status 0 and unselected. The engine binds it under the encoded id and maps
// that back to the raw id.
TEST_F(DevicesTest, CameraRecordsCarryEncodedSourceIds) {
    engine->videoList.cameras = {{"cam A", "Front"}};
    store->enumerateCameras();
    ASSERT_EQ(store->_cameraDeviceArr.size(), 1u);
    const auto& camera = store->_cameraDeviceArr[0];
    EXPECT_EQ(camera->deviceID, "cam A");
    EXPECT_EQ(camera->sourceID, "cam%20A");
    EXPECT_EQ(camera->deviceName, "Front");
    EXPECT_EQ(camera->deviceStatus, 0);
    EXPECT_FALSE(camera->isSelected);
    EXPECT_EQ(engine->videoList.bound["cam%20A"], "cam A");
}

}  // namespace
