// The engine object's message, chat, subscription and canvas operations and its relay of the collaboration
// engine's events and statistics, on the in-process collaboration engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "RtLogCapture.h"
#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "user/MtgUserManagerImpl.h"

namespace {

using mtgtest::FakeTyxEngine;
using Lines = std::vector<std::string>;

// Builds the text that fake->lastArgs("sendMessage") is compared with: the receiver uid and the
// byte length joined by a comma, then the JSON, then a NUL. The length the caller passes counts
// that NUL, so a 21-character object gives "7,22".
std::string Sent(const std::string& uidAndLength, const std::string& json) {
    return uidAndLength + "," + json + '\0';
}

// Each test gets a fresh engine over a new FakeTyxEngine, initialized with the recorder as its
// event handler. The self user is set to uid 10 named "Me", which the chat JSON later shows as
// "sid" and "sn".
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = new FakeTyxEngine();
        engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
        // If initialize does not return 0, the ASSERT in SetUp ends the test before any test body
        // runs.
        ASSERT_EQ(engine->initialize("site-key", &events), 0);
        // The self user is written through OnEngine, so the write happens inside a fake->raise
        // call, where the fake delivers its events, rather than straight from the test body.
        OnEngine([&] {
            engine->users()->getSelfUserInfo()->uid = 10;
            engine->users()->getSelfUserInfo()->displayName = "Me";
            return 0;
        });
    }
    template <class F>
    int OnEngine(F&& fn) {
        // Runs fn through fake->raise and carries fn's int result out in a captured local. The
        // handler pointer the fake passes is ignored, and the result stays 0 if raise never calls
        // the lambda.
        int result = 0;
        fake->raise([&](tyx::ITyxEngineEvHandler*) { result = fn(); });
        return result;
    }
    mtgtest::MtgEventRecorder events;
    FakeTyxEngine* fake = nullptr;  // owned by the engine
    std::unique_ptr<mtg::MtgEngineImpl> engine;
};

// Text is sent as the "ad" field unchanged. Byte form is Base64 with "adet":1 added, so {'h','i'}
// becomes "aGk=" and {1,2,3} becomes "AQID". Both make a 32-character object, and with the NUL the
// length is 33.
TEST_F(RelayTest, ApplicationMessagesInTextAndByteForm) {
    EXPECT_EQ(engine->sendMessage(7, "hi"), 0);
    // The 21 characters of the object and its NUL.
    EXPECT_EQ(fake->lastArgs("sendMessage"), Sent("7,22", R"({"ad":"hi","msgId":0})"));
    const uint8_t two[] = {'h', 'i'}, three[] = {1, 2, 3};
    EXPECT_EQ(engine->sendMessage(7, two, 2), 0);
    EXPECT_EQ(fake->lastArgs("sendMessage"), Sent("7,33", R"({"ad":"aGk=","adet":1,"msgId":0})"));
    EXPECT_EQ(engine->sendMessage(7, three, 3), 0);
    EXPECT_EQ(fake->lastArgs("sendMessage"), Sent("7,33", R"({"ad":"AQID","adet":1,"msgId":0})"));
    // The quote and the newline are escaped in the JSON, so these three input characters take five
    // bytes: 24 characters plus the NUL gives 25.
    EXPECT_EQ(engine->sendMessage(7, "q\"\n"), 0);
    EXPECT_EQ(fake->lastArgs("sendMessage"), Sent("7,25", R"({"ad":"q\"\n","msgId":0})"));
    // Clearing the recorded calls here lets the count at the end cover only the refused and
    // oversized sends.
    fake->clearCalls();
    // An empty string, a null text, a zero byte length and null bytes are each refused with 3
    // before anything is sent.
    EXPECT_EQ(engine->sendMessage(7, ""), 3);
    EXPECT_EQ(engine->sendMessage(7, static_cast<const char*>(nullptr)), 3);
    EXPECT_EQ(engine->sendMessage(7, two, 0), 3);
    EXPECT_EQ(engine->sendMessage(7, static_cast<const uint8_t*>(nullptr), 2), 3);
    // Beyond what the channel carries: 104, nothing sent.
    EXPECT_EQ(engine->sendMessage(7, std::string(10240, 'x').c_str()), 104);
    // A count of 0 shows that none of the four refused calls and not the oversized text reached
    // the fake.
    EXPECT_EQ(fake->count("sendMessage"), 0);
}

// The chat object carries "msgId":19, the receiver as "rid", the SetUp self user as "sid"/"sn",
// and "t":0. A null receiver name leaves out "rn" (60 bytes). An empty name still adds "rn":"" (8
// more characters, 68).
TEST_F(RelayTest, ChatMessage) {
    EXPECT_EQ(engine->sendChat(7, nullptr, "hello"), 0);
    EXPECT_EQ(fake->lastArgs("sendMessage"), Sent("7,60", R"({"msg":"hello","msgId":19,"rid":7,"sid":10,"sn":"Me","t":0})"));
    EXPECT_EQ(engine->sendChat(7, "", "hello"), 0);
    EXPECT_EQ(fake->lastArgs("sendMessage"),
              Sent("7,68", R"({"msg":"hello","msgId":19,"rid":7,"rn":"","sid":10,"sn":"Me","t":0})"));
    // An empty message is refused with 3 even when a receiver name is given.
    EXPECT_EQ(engine->sendChat(7, "Bob", ""), 3);
}

// Bob (uid 7) joins with sources "Cam" and "b", then starts audio and only the "Cam" video.
// Subscribing returns 3 for an unknown uid or a source id that does not match exactly, and 6 for a
// known source that is not broadcasting.
TEST_F(RelayTest, SubscriptionChecks) {
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(1, 10, 0); });
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onUserJoin(7, "Bob", R"({"s":20,"p":1,"v":[{"vId":"Cam","vs":40,"vp":2},{"vId":"b","vs":8}]})");
        h->onUserAudioStart(7);
        h->onUserVideoStart(7, "Cam");
    });
    // Clearing here keeps the join-time calls out of the counts checked below.
    fake->clearCalls();
    EXPECT_EQ(engine->subscribeAudio(8), 3);
    EXPECT_EQ(engine->subscribeAudio(7), 0);
    EXPECT_EQ(engine->subscribeVideo(8, mtg::MtgVideoProfileType(4), "Cam"), 3);
    EXPECT_EQ(engine->subscribeVideo(7, mtg::MtgVideoProfileType(4), "cam"), 3);  // case matters
    EXPECT_EQ(engine->subscribeVideo(7, mtg::MtgVideoProfileType(4), "b"), 6);    // not broadcasting
    EXPECT_EQ(engine->subscribeVideo(7, mtg::MtgVideoProfileType(4), "Cam"), 0);
    EXPECT_EQ(engine->unsubscribeAudio(99), 0);  // never checked
    EXPECT_EQ(engine->unsubscribeVideo(99, "x"), 0);
    // Only the one accepted audio subscription and the one accepted video subscription reached the
    // fake, while both unknown-uid unsubscribes did.
    EXPECT_EQ(fake->count("subscribeAudio"), 1);
    EXPECT_EQ(fake->count("subscribeVideo"), 1);
    EXPECT_EQ(fake->count("unsubscribeAudio") + fake->count("unsubscribeVideo"), 2);
    // Once Bob's audio stops, subscribing to it returns 6, the same result as the non-broadcasting
    // video source.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserAudioStop(7); });
    EXPECT_EQ(engine->subscribeAudio(7), 6);
    // Canvases, dump and audio mode are passed on with their results.
    fake->setResult("removeVideoCanvas", 9);
    EXPECT_EQ(engine->removeVideoCanvas(reinterpret_cast<void*>(0x10)), 9);
    EXPECT_EQ(engine->addOrUpdateVideoCanvas(reinterpret_cast<void*>(0x10), 7, mtg::MtgVideoRenderMode(1), nullptr, "Cam"),
              0);
    EXPECT_EQ(engine->startAudioDump("/tmp/x", 5), 0);
    EXPECT_EQ(engine->stopAudioDump(), 0);
    EXPECT_EQ(engine->setAudioMode(mtg::MtgAudioMode(2)), 0);
    // The four calls above reached the fake four times in total.
    EXPECT_EQ(fake->count("addOrUpdateVideoCanvas") + fake->count("startAudioDump") + fake->count("stopAudioDump") +
                  fake->count("setAudioMode"),
              4);
}

TEST_F(RelayTest, ParticipantsAndPlainEventsReachTheHandler) {
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(1, 10, 0); });
    // The recorder is also registered as the control handler. The clear afterwards drops whatever
    // the join and the registration recorded, so only the batch below is compared.
    ASSERT_EQ(engine->control()->setMtgControlHandler(&events), 0);
    events.clear();
    CRtLogCapture log(5);
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onUserJoin(7, "Bob", R"({"un":"bob","ut":2,"c":1})");
        h->onUserInfo(7, "Robert", "{}");
        h->onUserInfo(8, "Nobody", "{}");
        h->onFirstVideoFrame("cam", 640, 480, tyx::TyxVideoRotation(1));
        h->onRecordVolumeIndication(3);
        h->onUserAudioVolumeIndication(7, 4);
        const unsigned speakers[] = {7, 10};
        h->onActiveSpeaker(speakers, 2);
        h->onNetworkQuality(1, 2);
        h->onRoomFailover(tyx::TyxFailoverState(1));
        h->onUserLeave(7, tyx::TyxUserLeaveCause(1));
    });
    // Lines follow the raise order. The rename reports the old name then the new one. The active
    // speaker list is joined with ':' and includes the self uid 10.
    EXPECT_EQ(events.lines(),
              (Lines{"userJoin 7,1,Bob,bob,2", "modifyDisplayName 7,Bob,Robert", "firstVideoFrame cam,640,480,1",
                     "recordVolume 3", "userAudioVolume 7,4", "activeSpeaker 7:10", "networkQuality 1,2",
                     "meetingFailover 1", "userLeave 7,1"}));
    EXPECT_TRUE(log.has("not find user, uid = 8")) << log.text();
    // getUserInfo(8) still returns null after the info event for that uid.
    EXPECT_EQ(OnEngine([&] { return engine->users()->getUserInfo(8) ? 1 : 0; }), 0);
}

// Only the first payload becomes an event: it ends in NUL, fits the bound and parses. The others
// are dropped: one lacks the NUL, one carries 10300 characters, one is not JSON and one has msgId
// -1. The first three each leave the log line checked at the end.
TEST_F(RelayTest, PeerMessagesNeedTheirNulAndStayWithinTheChannelBound) {
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onJoinRoom(1, 10, 0);
        h->onUserJoin(7, "Bob", "{}");
    });
    events.clear();
    CRtLogCapture log(5);
    // The string's size is passed as the length, so a NUL appended with + '\0' is counted and
    // delivered.
    auto deliver = [&](const std::string& bytes) {
        fake->raise([&](tyx::ITyxEngineEvHandler* h) {
            h->onMessage(7, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
        });
    };
    deliver(std::string(R"({"ad":"hi","msgId":0})") + '\0');
    // This literal has no trailing NUL in the delivered bytes, unlike the others, which append
    // '\0' explicitly.
    deliver(R"({"ad":"no nul","msgId":0})");
    deliver(std::string(R"({"ad":")") + std::string(10300, 'x') + R"(","msgId":0})" + '\0');
    deliver(std::string("not json") + '\0');
    deliver(std::string(R"({"msgId":-1})") + '\0');
    // The recorded text keeps the payload's NUL at its end.
    EXPECT_EQ(events.lines(), (Lines{std::string("message 7,3,hi") + '\0'}));
    EXPECT_TRUE(log.has("terminating NUL")) << log.text();
    EXPECT_TRUE(log.has("message too long")) << log.text();
    EXPECT_TRUE(log.has("json exception = ")) << log.text();
}

TEST_F(RelayTest, StatisticsAreCopiedIntoOurRecords) {
    fake->raiseStats([](tyx::ITyxEngineMediaStatsObserver* o) {
        tyx::TyxEngineSystemStats s;
        // Stats raised before setStatsObserver is called produce no lines.
        o->onSystemStats(s);  // no observer yet: nothing
    });
    ASSERT_EQ(engine->setStatsObserver(&events), 0);
    // The fake records "set" for a non-null observer and "null" for a null one, as checked at the
    // end.
    EXPECT_EQ(fake->lastArgs("setStatsObserver"), "set");
    fake->raiseStats([](tyx::ITyxEngineMediaStatsObserver* o) {
        tyx::TyxEngineVideoSendStats vs;
        vs.uid = 1;
        std::memset(vs.sourceID, 'a', sizeof vs.sourceID);  // no terminator: cut to 255 bytes
        // 1 << 40 is 1099511627776, which checks that the 64-bit byte count is copied without
        // truncation.
        vs.bytesSent = 1ll << 40;
        vs.packetsSent = 2;
        vs.packetsLost = 3;
        vs.width = 4;
        vs.height = 5;
        vs.framerate = 6;
        vs.plisReceived = 7;
        o->onVideoSendStats(vs);
        tyx::TyxEngineAudioRecvStats ar;
        ar.uid = 2;
        ar.bytesReceived = 9;
        ar.packetsReceived = 8;
        ar.packetsLost = 7;
        ar.outputLevel = 60;
        ar.decodingNormal = 5;
        ar.decodingPLC = 4;
        ar.decodingPLCCNG = 3;
        o->onAudioRecvStats(ar);
        tyx::TyxEngineVideoRecvBweStats rb;
        rb.uid = 3;
        std::strcpy(rb.sourceID, "cam");
        rb.availableReceiveBandwidth = 1000;
        rb.targetReceiveBandwidth = 2000;
        o->onVideoRecvBweStats(rb);
        // The same bandwidth record goes to both callbacks and gives two lines that differ only in
        // their prefix.
        o->onScreenShareRecvBweStats(rb);
        tyx::TyxEngineOtherDataSendStats od{11, 12};
        o->onOtherDataSendStats(od);
        tyx::TyxEngineSystemStats s{1, 2, 3, 4, 5};
        o->onSystemStats(s);
    });
    // One line per callback in raise order. targetReceiveBandwidth (2000) is not among the copied
    // bandwidth fields.
    EXPECT_EQ(events.lines(), (Lines{"videoSendStats 1," + std::string(255, 'a') + ",1099511627776,2,3,4,5,6,7",
                                     "audioRecvStats 2,9,8,7,60,5,4,3", "videoRecvBweStats 3,cam,1000",
                                     "screenShareRecvBweStats 3,cam,1000", "otherDataSendStats 11,12",
                                     "systemStats 1,2,3,4,5"}));
    ASSERT_EQ(engine->setStatsObserver(nullptr), 0);
    EXPECT_EQ(fake->lastArgs("setStatsObserver"), "null");
}

TEST_F(RelayTest, SelectedAudioDevicesAndCameraBindings) {
    CRtLogCapture log(5);
    // Reads the self status through OnEngine on each call, so each check sees the value at that
    // moment.
    auto status = [&] { return OnEngine([&] { return int(engine->users()->getSelfUserInfo()->status); }); };
    OnEngine([&] {
        engine->onRecordDeviceSelect("mic1");
        // Selecting mic1 again logs "device id equal". Selecting mic2 then rebinds to it and logs
        // the new id.
        engine->onRecordDeviceSelect("mic1");
        engine->onRecordDeviceSelect("mic2");
        return 0;
    });
    EXPECT_TRUE(log.has("device id equal")) << log.text();
    EXPECT_TRUE(log.has("device has bind, new deviceid = mic2")) << log.text();
    EXPECT_EQ(status() & mtg::kMtgStatusAudioDevice, mtg::kMtgStatusAudioDevice);
    events.clear();
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onAudioDeviceStateChanged("mic1", tyx::TyxAudioDeviceType(1), tyx::TyxAudioDeviceState(1));  // not selected
    });
    // A state change on mic1, which is no longer selected, leaves the audio device bit set.
    EXPECT_NE(status() & mtg::kMtgStatusAudioDevice, 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onAudioDeviceStateChanged("mic2", tyx::TyxAudioDeviceType(1), tyx::TyxAudioDeviceState(1));
    });
    // The same change on the selected mic2 clears the bit. The engine reports localAudioStatus 0
    // before it relays the device event.
    EXPECT_EQ(status() & mtg::kMtgStatusAudioDevice, 0);
    EXPECT_EQ(events.lines(), (Lines{"audioDeviceStateChanged mic1,1,1", "localAudioStatus 0",
                                     "audioDeviceStateChanged mic2,1,1"}));
    // Cameras: bound to a source, renamed, unplugged.
    events.clear();
    OnEngine([&] {
        // dev0 has no source, so it is not bound and only the log line appears. dev1 is bound to
        // "cam" and then renamed to "Front". Both rename events report the old name as null.
        engine->onVideoDeviceSelect("dev0", nullptr, "Nothing");
        engine->onVideoDeviceSelect("dev1", "cam", nullptr);
        engine->onVideoDeviceSelect("dev1", "cam", "Front");
        return 0;
    });
    EXPECT_TRUE(log.has("not bind this deviceID = dev0")) << log.text();
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onVideoDeviceStateChanged("dev2", tyx::TyxVideoDeviceType(1), tyx::TyxVideoDeviceState(1));
        h->onVideoDeviceStateChanged("dev1", tyx::TyxVideoDeviceType(1), tyx::TyxVideoDeviceState(1));
    });
    // The unbound dev2 gives only its state event. The bound dev1 gives the "Before" event with
    // its source, then localVideoStatus cam,0, then the state event.
    EXPECT_EQ(events.lines(),
              (Lines{"localVideoStatus cam,1", "localModifyVideoSourceName cam,null,cam",
                     "localModifyVideoSourceName cam,null,Front", "videoDeviceStateChanged dev2,1,1",
                     "videoDeviceStateChangedBefore dev1,cam,1,1", "localVideoStatus cam,0",
                     "videoDeviceStateChanged dev1,1,1"}));
    // Unplugging the bound camera leaves the self user with no video sources.
    EXPECT_EQ(OnEngine([&] { return int(engine->users()->getSelfUserInfo()->videos.size()); }), 0);
}

}  // namespace
