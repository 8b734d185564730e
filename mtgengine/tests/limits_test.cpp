// Permission requests, the broadcast queues and limits, and the local and remote media operations of the
// control object, on the in-process collaboration engine with the limiter writes kept by the test.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"

using namespace mtg;
using mtgtest::FakeTyxEngine;
using mtgtest::MtgEventRecorder;
using Lines = std::vector<std::string>;

namespace {

// Participant uids; the role lookup in Room gives kHost role 8, kAssistant role 2 and every other
// uid, kSelf and kOther included, role 0.
constexpr uint32_t kSelf = 10;
constexpr uint32_t kHost = 20;
constexpr uint32_t kAssistant = 30;
constexpr uint32_t kOther = 40;

// One limiter write as _updateOxemData records it; the defaulted == lets whole vectors of writes
// be compared in one EXPECT_EQ, with field-by-field output on a mismatch.
struct Write {
    uint8_t action;
    std::string path;
    // In the acquire writes dw is 0; in the rejoin test action 1 carries the configured count here
    // (2 for audio, 1 for video).
    uint32_t dw;
    uint32_t dw2;
    bool operator==(const Write&) const = default;
};

// Exposes the control object's protected state and checks to the tests and replaces the data-tree
// write, so no write reaches the engine and limiter writes can be inspected and refused.
class LimitsControl : public MtgControlImpl {
public:
    using MtgControlImpl::MtgControlImpl;
    // Limiter writes only, in call order; writes of other data types are dropped without a record.
    std::vector<Write> writes;
    // Any nonzero value is returned by every write before it is recorded, so a refused acquire
    // leaves writes empty, as the "limiter write refused" case expects (101 and no write).
    int writeResult = 0;

    void setHostUid(uint32_t uid) { m_host = uid; }
    // Both readiness flags move together; the "meeting not ready" case and the wait-for-ready test
    // turn both off.
    void setReady(bool ready) {
        m_bMeetingReady = ready;
        m_bLeaveMeetingReady = ready;
    }
    void setGlobal(uint32_t bits) { m_globalPermission = bits; }
    std::vector<uint32_t>& audioHolders() { return m_audioBroadcasters; }
    std::vector<MtgVideoBroadcaster>& videoHolders() { return m_videoBroadcasters; }
    std::list<MtgUserVideoItem>& videoQueue() { return m_autoReqVideoQueue; }
    std::list<MtgMessageItem>& reqQueue() { return m_reqQueue; }
    bool acquiringAudio() const { return m_bAcquiringAudioLimiter; }
    using MtgControlImpl::_checkAudioPermission;
    using MtgControlImpl::_checkVideoPermission;
    using MtgControlImpl::onMtgLimiterAcquireResuilt;
    using MtgControlImpl::onUserLeave;

    // A limiter answer as the shared data tree hands it over.
    void answer(const char* path, uint32_t result, uint32_t key = 0xFFFFFFFFu) {
        // Builds the update the limiter callback receives: the path picks the audio or video
        // limiter and param_dw2 carries the key, which is all-ones for audio and
        // MtgLimiterTag(sourceId) for a camera, matching dw2 of the acquire write.
        OxemUpdate u;
        u.data_type = OXEM_DATA_TYPE_LIMITER;
        u.path = path;
        u.param_dw2 = key;
        onMtgLimiterAcquireResuilt(result, &u);
    }

protected:
    // Stands in for the data-tree write: the payload chain is destroyed first, even when
    // writeResult refuses the write, so a refused call still releases it.
    int _updateOxemData(uint8_t dataType, uint8_t action, uint8_t, const char* path, CRtMessageBlock* payload,
                        uint32_t, uint32_t dw, uint32_t dw2) override {
        if (payload) payload->DestroyChained();
        if (writeResult != 0) return writeResult;
        // A null path is stored as an empty string, so the std::string construction never sees a
        // null pointer.
        if (dataType == OXEM_DATA_TYPE_LIMITER) writes.push_back({action, path ? path : "", dw, dw2});
        return 0;
    }
};

// The own client, an ordinary participant with a microphone, in a ready meeting with the host, an assistant
// and another participant; "audioNumber" 2, "videoNumber" 1.
struct Room {
    // Limits are decoded before init, the own user joins before the others and readiness is set
    // last; the recorder and the fake's call log are then cleared, so each test sees only what it
    // causes itself.
    Room() {
        setLimits("2", "1");
        control.init(nullptr, nullptr);
        control.setMtgControlHandler(&events);
        users.onJoinRoom(kSelf);
        self().uid = kSelf;
        self().status = kMtgStatusAudioDevice;
        // The lookup always reports success, so every uid has a role, even one that never joined.
        control.setRoleLookup([](uint32_t uid, uint8_t& role) {
            role = uid == kHost ? 8 : uid == kAssistant ? 2 : 0;
            return true;
        });
        for (uint32_t uid : {kHost, kAssistant, kOther}) {
            MtgUser* u = users.onUserJoin(uid, "u");
            // Only the assistant gets userType 2; the "assistant on a global change" case gives
            // the own client the same type and expects 10000.
            if (uid == kAssistant) u->userType = 2;
            users.onAfterUserJoin(u);
        }
        users.onMeetingReady();
        control.setHostUid(kHost);
        control.setReady(true);
        events.clear();
        fake.clearCalls();
    }
    // The values are spliced in unquoted, so "-1" decodes as a negative number; setLimits("2",
    // "1") decodes {"audioNumber":2,"videoNumber":1}. clear(false) drops the previous token first.
    void setLimits(const std::string& audio, const std::string& video) {
        config.clear(false);
        config.decodeMeetingTokenData("{\"audioNumber\":" + audio + ",\"videoNumber\":" + video + "}");
    }
    // Dereferenced without a check: the own user must have joined, which the constructor does
    // before anything calls this.
    MtgUser& self() { return *users.getSelfUserInfo(); }
    MtgUser& user(uint32_t uid) { return *users.getUserInfo(uid); }
    // The returned reference points into u.videos and stays valid only until the next push_back
    // into that same vector; the tests use it right away or add cameras to another user.
    MtgUserVideo& addCamera(MtgUser& u, const std::string& id, uint32_t status = kMtgVideoDevice) {
        MtgUserVideo v;
        v.uid = u.uid;
        v.sourceId = id;
        v.sourceName = id;
        v.status = status;
        u.videos.push_back(v);
        return u.videos.back();
    }
    // The peer messages sent, as "uid:text" (each went out with its NUL).
    Lines sent() const {
        Lines out;
        for (const auto& c : fake.calls("sendMessage")) {
            const size_t uidEnd = c.args.find(',');
            const size_t lenEnd = c.args.find(',', uidEnd + 1);
            std::string body = c.args.substr(lenEnd + 1);
            EXPECT_EQ(body.back(), '\0');
            // The declared length must count the NUL, so a message sent without it fails here.
            EXPECT_EQ(std::to_string(body.size()), c.args.substr(uidEnd + 1, lenEnd - uidEnd - 1));
            body.pop_back();
            out.push_back(c.args.substr(0, uidEnd) + ":" + body);
        }
        return out;
    }
    Lines seen(const std::string& prefix) const { return events.with(prefix); }

    // The members are declared in this order so that fake, config, users and events are
    // constructed before control takes their addresses, and destroyed after control.
    FakeTyxEngine fake;
    MtgConfig config;
    MtgUserManagerImpl users;
    MtgEventRecorder events;
    LimitsControl control{&config, &fake, &events, &users};
};

// Inherits Room, so each TEST_F body gets a fresh room and calls its helpers unqualified.
class LimitsTest : public ::testing::Test, public Room {};

// Action 3 acquires and action 4 releases; the all-ones dw2 is the same key answer() uses by
// default.
const Write kAcquireAudio{3, kServerPathAudioLimiter, 0, 0xFFFFFFFFu};
const Write kReleaseAudio{4, kServerPathAudioLimiter, 0, 0xFFFFFFFFu};

// ----- the queues -----

TEST(AutoRequestOrder, RequestingFirstThenFirstlyThenEarlier) {
    using V = MtgControlImpl::MtgUserVideoItem;
    // V's fields are uid, id, time, a requesting flag and a firstly flag. The cases show the
    // requesting flag deciding first, then firstly, then the smaller time, compared as an unsigned
    // 64-bit value.
    struct Case {
        const char* name;
        V a, b;
        bool aFirst;
    } cases[] = {
        {"requesting before firstly", {1, "a", 5, true, false}, {2, "b", 9, false, true}, true},
        {"both requesting: firstly wins over time", {1, "a", 5, true, false}, {2, "b", 9, true, true}, false},
        {"neither requesting: firstly still first",
         {1, "a", 1, false, false},
         {2, "b", 9, false, true},
         false},
        {"only the time differs", {1, "a", 7, false, false}, {2, "b", 3, false, false}, false},
        {"times compare unsigned",
         {1, "a", 1, false, false},
         {2, "b", 0xFFFFFFFFFFFFFFFFull, false, false},
         true},
    };
    // The second check passes the pair in the other order and must give false, so the comparison
    // is strict in both directions.
    for (const auto& c : cases) {
        EXPECT_EQ(compareAutoReqVideoDesc(c.a, c.b), c.aFirst) << c.name;
        EXPECT_FALSE(compareAutoReqVideoDesc(c.aFirst ? c.b : c.a, c.aFirst ? c.a : c.b)) << c.name;
    }
    using A = MtgControlImpl::MtgUserItem;
    // The fields are uid, time and a flag. Flagged items sort first and, within each group, the
    // earlier time wins: {4,7} before {2,9}, then {3,2} before {1,5}, giving 4, 2, 3, 1.
    std::list<A> audio{{1, 5, false}, {2, 9, true}, {3, 2, false}, {4, 7, true}};
    audio.sort(compareAutoReqAudioDesc);
    std::vector<uint32_t> order;
    for (const auto& a : audio) order.push_back(a.uid);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 3, 1}));
}

// ----- the audio check -----

TEST_F(LimitsTest, AudioCheckOutcomesInOrder) {
    // Each case changes one thing from the ready room and builds its own Room, so nothing set by
    // one case reaches the next.
    struct Case {
        const char* name;
        std::function<void(Room&)> set;
        bool byGlobal, autoReq;
        int result;
        size_t writes;
    } cases[] = {
        {"assistant on a global change", [](Room& t) { t.self().userType = 2; }, true, false, 10000, 0},
        {"no microphone", [](Room& t) { t.self().status = 0; }, false, false, 10004, 0},
        {"already holding", [](Room& t) { t.control.audioHolders().push_back(kSelf); }, false, false, 10002,
         0},
        {"meeting not ready", [](Room& t) { t.control.setReady(false); }, false, false, 0, 0},
        {"limit reached",
         [](Room& t) {
             // Two holders equal audioNumber 2, so the check refuses with 10003 and writes
             // nothing.
             t.control.audioHolders() = {kHost, kOther};
         },
         false, false, 10003, 0},
        {"limit reached on a retry",
         [](Room& t) {
             t.control.audioHolders() = {kHost, kOther};
         },
         false, true, 10003, 0},
        {"limiter write refused", [](Room& t) { t.control.writeResult = 101; }, false, false, 101, 0},
        {"acquired", [](Room&) {}, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        Room t;
        c.set(t);
        EXPECT_EQ(t.control._checkAudioPermission(c.byGlobal, c.autoReq, 0), c.result) << c.name;
        EXPECT_EQ(t.control.writes.size(), c.writes) << c.name;
        // Only a refusal that is not a retry is reported, to the host and the assistant, never to the own
        // client.
        const bool reported = c.result == 10003 && !c.autoReq;
        EXPECT_EQ(t.seen("localOpenAudioResult").size(), reported ? 1u : 0u) << c.name;
        EXPECT_EQ(t.sent(), reported ? (Lines{"20:{\"msgId\":17}", "30:{\"msgId\":17}"}) : Lines{}) << c.name;
    }
}

// Before readiness the check returns 0 without writing and sets bit 4 of operated.
TEST_F(LimitsTest, BeforeReadyTheRequestWaitsForTheReadyHandling) {
    control.setReady(false);
    EXPECT_EQ(control._checkAudioPermission(false, false, 0), 0);
    EXPECT_EQ(self().operated & 4, 4u);
    EXPECT_TRUE(control.writes.empty());
}

TEST_F(LimitsTest, GrantedAcquireGivesThePermissionAndARefusalTellsTheAsker) {
    EXPECT_EQ(control._checkAudioPermission(false, false, 0), 0);
    EXPECT_EQ(control.writes, (std::vector<Write>{kAcquireAudio}));
    // While the first acquire is still unanswered, a second check gives 10002 and writes nothing
    // more.
    EXPECT_EQ(control._checkAudioPermission(false, false, 0), 10002) << "an acquire is outstanding";
    control.answer(kServerPathAudioLimiter, 0);
    EXPECT_FALSE(control.acquiringAudio());
    EXPECT_EQ(self().permission & kMtgPermissionAudio, 1u);
    EXPECT_EQ(control.audioHolders(), (std::vector<uint32_t>{kSelf}));
    EXPECT_EQ(seen("modifyPermission"), (Lines{"modifyPermission 10,0,1,1"}));
    EXPECT_TRUE(control.reqQueue().empty());

    // The host asks another time, the server refuses: the host hears of it, nobody else.
    control.writes.clear();
    self().permission = 0;
    control.audioHolders().clear();
    // kHost is passed as the asker, so the refusal that follows is sent back to uid 20 alone.
    EXPECT_EQ(control._checkAudioPermission(false, false, kHost), 0);
    control.answer(kServerPathAudioLimiter, 10001);
    EXPECT_EQ(sent(), (Lines{"20:{\"msgId\":17}"}));
    EXPECT_EQ(seen("localOpenAudioResult"), (Lines{"localOpenAudioResult 1"}));
    EXPECT_EQ(self().permission, 0u);
}

// A limit of 0 refuses even with no holders; -1 admits a sixth holder after five.
TEST_F(LimitsTest, LimitOfZeroRefusesEveryCheckAndANegativeOneNone) {
    setLimits("0", "1");
    EXPECT_EQ(control._checkAudioPermission(false, true, 0), 10003);
    setLimits("-1", "1");
    control.audioHolders() = {1, 2, 3, 4, 5};
    EXPECT_EQ(control._checkAudioPermission(false, true, 0), 0);
}

// ----- the video check and queue -----

TEST_F(LimitsTest, AThirdOwnCameraIsRefusedWhileTwoHoldOrAcquire) {
    // Video limit 16, so only the own per-client count matters: "a" holds and "b" is acquiring, so
    // "c" gets 10003; an unknown id gets 3.
    setLimits("2", "16");
    addCamera(self(), "a").permission = kMtgPermissionVideo;
    control.videoHolders().push_back({kSelf, "a"});
    addCamera(self(), "b");
    addCamera(self(), "c");
    EXPECT_EQ(control._checkVideoPermission("b", false, false, false, 0), 0);
    EXPECT_EQ(control.writes.back(), (Write{3, kServerPathVideoLimiter, 0, MtgLimiterTag("b")}));
    EXPECT_EQ(control._checkVideoPermission("c", false, false, false, 0), 10003);
    EXPECT_EQ(control._checkVideoPermission("nope", false, false, false, 0), 3);
}

TEST_F(LimitsTest, AWaitingCameraTakesTheSlotWhenItsHolderLosesIt) {
    MtgUserVideo& held = addCamera(user(kOther), "o");
    held.permission = kMtgPermissionVideo;
    control.videoHolders().push_back({kOther, "o"});
    addCamera(self(), "cam");
    // A global grant while the one slot is taken: the camera waits, and says so.
    EXPECT_EQ(control._checkVideoPermission("cam", true, false, false, 0), 10003);
    EXPECT_EQ(self().videos[0].status & kMtgVideoAutoRequest, kMtgVideoAutoRequest);
    EXPECT_EQ(seen("localVideoStatus"), (Lines{"localVideoStatus cam,4"}));
    ASSERT_EQ(control.videoQueue().size(), 1u);
    EXPECT_TRUE(control.writes.empty());

    // The holder's roster drops its permission: this client is at the head of the queue and asks.
    const uint32_t old = held.permission;
    held.permission = 0;
    control.onRemoteVideoPermissionChanged(&held, old);
    EXPECT_EQ(control.writes, (std::vector<Write>{{3, kServerPathVideoLimiter, 0, MtgLimiterTag("cam")}}));
    // The answer's key is the camera's tag, so the grant reaches "cam"; the camera then loses its
    // waiting bit and leaves the queue.
    control.answer(kServerPathVideoLimiter, 0, MtgLimiterTag("cam"));
    EXPECT_EQ(self().videos[0].permission, kMtgPermissionVideo);
    EXPECT_EQ(self().videos[0].status & kMtgVideoAutoRequest, 0u) << "no longer waiting";
    EXPECT_TRUE(control.videoQueue().empty());
}

TEST_F(LimitsTest, AHolderThatLeavesFreesItsSlotForTheHeadOfTheQueue) {
    MtgUserVideo& held = addCamera(user(kOther), "o");
    held.permission = kMtgPermissionVideo;
    control.videoHolders().push_back({kOther, "o"});
    addCamera(self(), "cam");
    // The last flag asks to be served first; the return value is ignored and writes are cleared,
    // so only the write caused by the leave is compared.
    control._checkVideoPermission("cam", false, false, true, 0);  // asked to be served first
    control.writes.clear();
    control.onUserLeave(kOther, static_cast<MtgUserLeaveCause>(0));
    EXPECT_EQ(control.writes, (std::vector<Write>{{3, kServerPathVideoLimiter, 0, MtgLimiterTag("cam")}}));
}

// ----- the own requests and the host's refusal -----

TEST_F(LimitsTest, RaisingAndGivingUpAHand) {
    EXPECT_EQ(control.reqPermission(1), 0);
    // A hand that is already raised gives 10002; the raise is published through the extended user
    // data as "rp":1.
    EXPECT_EQ(control.reqPermission(1), 10002);
    EXPECT_EQ(self().requestPermission, 1u);
    EXPECT_NE(fake.lastArgs("sendExtendedUserData").find("\"rp\":1"), std::string::npos);
    EXPECT_EQ(control.giveupReqPermission(1), 0);
    EXPECT_EQ(control.giveupReqPermission(1), 10002);
    EXPECT_EQ(seen("modifyReqPermission"),
              (Lines{"modifyReqPermission 10,0,1", "modifyReqPermission 10,1,0"}));

    // A withdrawal that could not be published is reported as such.
    EXPECT_EQ(control.reqPermission(1), 0);
    // The publish fails with 104, and giveupReqPermission passes that code back.
    fake.setResult("sendExtendedUserData", 104);
    EXPECT_EQ(control.giveupReqPermission(1), 104);

    addCamera(self(), "cam");
    fake.setResult("sendExtendedUserData", 0);
    EXPECT_EQ(control.reqVideoPermission("cam", false), 0);
    EXPECT_EQ(control.reqVideoPermission("cam", false), 10002);
    // An unknown camera id gives 6, a null id gives 3.
    EXPECT_EQ(control.reqVideoPermission("nope", false), 6);
    EXPECT_EQ(control.reqVideoPermission(nullptr, false), 3);
    EXPECT_EQ(control.giveupReqVideoPermission("cam"), 0);
    EXPECT_EQ(control.giveupReqVideoPermission("cam"), 10002);
}

TEST_F(LimitsTest, OnlyTheHostOrAnAssistantRefusesARequest) {
    user(kOther).requestPermission = 1;
    addCamera(user(kOther), "cam").requestPermission = 2;
    // Neither host nor assistant yet, so both refusals give 10000; after setHostUid(kSelf),
    // refusing one's own request is also 10000.
    EXPECT_EQ(control.refuseReqPermission(kOther, 1), 10000);
    EXPECT_EQ(control.refuseReqVideoPermission(kOther, "cam"), 10000);
    control.setHostUid(kSelf);
    EXPECT_EQ(control.refuseReqPermission(kSelf, 1), 10000);
    EXPECT_EQ(control.refuseReqPermission(99, 1), 3);
    // kOther asked for kind 1, not 8, so refusing 8 gives 10002; the two accepted refusals send
    // msgId 15 and 16.
    EXPECT_EQ(control.refuseReqPermission(kOther, 8), 10002);
    EXPECT_EQ(control.refuseReqPermission(kOther, 1), 0);
    EXPECT_EQ(control.refuseReqVideoPermission(kOther, "cam"), 0);
    EXPECT_EQ(control.refuseReqVideoPermission(kOther, nullptr), 3);
    EXPECT_EQ(sent(), (Lines{"40:{\"msgId\":15,\"p\":1}", "40:{\"msgId\":16,\"p\":2,\"vId\":\"cam\"}"}));
}

// ----- a lost connection and the rejoin -----

// What was held comes back through the limiters; what was on is opened again (the broadcast flag of the
// permission events), what was off stays off.
TEST(LimitsRejoin, RestoresThePermissionsAndTellsWhatWasOpen) {
    // Both branches build a fresh Room, so the on and off runs share no state.
    for (bool wasOn : {true, false}) {
        Room t;
        t.self().permission = kMtgPermissionAudio;
        if (wasOn) t.self().status |= kMtgStatusAudioOn;
        MtgUserVideo& cam =
            t.addCamera(t.self(), "cam", kMtgVideoDevice | (wasOn ? uint32_t(kMtgVideoOn) : 0u));
        cam.permission = kMtgPermissionVideo;
        // The disconnect takes the audio permission away; the rejoin has to win it back through
        // the limiters.
        t.control.onDisconnect(0);
        EXPECT_EQ(t.self().permission, 0u);
        t.control.writes.clear();
        // Readiness writes both limits first (dw 2 and 1 from the token), then the audio acquire,
        // then the camera's tagged acquire.
        t.control.onRoomReady();
        const Write limit{1, kServerPathAudioLimiter, 2, 0xFFFFFFFFu};
        const Write videoLimit{1, kServerPathVideoLimiter, 1, 0xFFFFFFFFu};
        const Write videoAcquire{3, kServerPathVideoLimiter, 0, MtgLimiterTag("cam")};
        EXPECT_EQ(t.control.writes, (std::vector<Write>{limit, videoLimit, kAcquireAudio, videoAcquire}))
            << wasOn;
        // Cleared so that only the events caused by the two answers are compared.
        t.events.clear();
        t.control.answer(kServerPathAudioLimiter, 0);
        t.control.answer(kServerPathVideoLimiter, 0, MtgLimiterTag("cam"));
        // The last field of both permission events follows whether the media was on before the
        // disconnect.
        const std::string open = wasOn ? "1" : "0";
        // (4 came with the meeting's global permission at the ready.)
        EXPECT_EQ(t.seen("modifyPermission"), (Lines{"modifyPermission 10,4,5," + open})) << wasOn;
        EXPECT_EQ(t.seen("modifyVideoPermission"), (Lines{"modifyVideoPermission 10,cam,0,2," + open}))
            << wasOn;
    }
}

// ----- local media -----

TEST_F(LimitsTest, LocalAudioOpensOnlyWithMicrophoneAndPermission) {
    // With no permission the open gives 10000; once open, a second open gives 10002 and startAudio
    // runs only once.
    EXPECT_EQ(control.openAudio(), 10000);
    self().permission = kMtgPermissionAudio;
    EXPECT_EQ(control.openAudio(), 0);
    EXPECT_EQ(control.openAudio(), 10002);
    EXPECT_EQ(fake.count("startAudio"), 1);
    EXPECT_EQ(control.closeAudio(), 0);
    EXPECT_EQ(control.closeAudio(), 10002);
    // Opening reports status 3 and closing reports 1; the refused second close reports nothing.
    EXPECT_EQ(seen("localAudioStatus"), (Lines{"localAudioStatus 3", "localAudioStatus 1"}));
    fake.setResult("startAudio", 501);
    // The engine's failure code is returned and the on bit stays clear.
    EXPECT_EQ(control.openAudio(), 501);
    EXPECT_EQ(self().status & kMtgStatusAudioOn, 0u);
    self().status = 0;
    // Permission is still held, but with no microphone status the open gives 10004.
    EXPECT_EQ(control.openAudio(), 10004);
}

TEST_F(LimitsTest, MuteThatMutesNothingLeavesTheStatus) {
    EXPECT_EQ(control.setRecordMute(true), 0);
    // Muting twice gives 10002; only the first mute reaches the engine, with "true".
    EXPECT_EQ(control.setRecordMute(true), 10002);
    EXPECT_EQ(fake.lastArgs("audio.setRecordDeviceMute"), "true");
    EXPECT_EQ(control.setRecordMute(false), 0);
    fake.setResult("audio.setRecordDeviceMute", 7);
    // A failed mute returns the engine's 7, leaves the muted bit clear and adds no status event.
    EXPECT_EQ(control.setRecordMute(true), 7);
    EXPECT_EQ(self().status & kMtgStatusRecordMuted, 0u);
    EXPECT_EQ(seen("localRecordMuteStatus"), (Lines{"localRecordMuteStatus 1", "localRecordMuteStatus 0"}));
}

TEST_F(LimitsTest, RemovingTheMicrophoneWhileSendingDropsThePermissionAndAsksAgainLater) {
    self().permission = kMtgPermissionAudio;
    control.audioHolders().push_back(kSelf);
    ASSERT_EQ(control.openAudio(), 0);
    events.clear();
    // Taking the microphone away while sending reports 1 then 0, clears the permission and
    // releases the audio limiter; putting it back acquires it again.
    EXPECT_EQ(control.setRecordDevice(false), 0);
    EXPECT_EQ(seen("localAudioStatus"), (Lines{"localAudioStatus 1", "localAudioStatus 0"}));
    EXPECT_EQ(self().permission, 0u);
    EXPECT_EQ(control.writes, (std::vector<Write>{kReleaseAudio}));
    control.writes.clear();
    EXPECT_EQ(control.setRecordDevice(true), 0);
    EXPECT_EQ(control.writes, (std::vector<Write>{kAcquireAudio}));
}

TEST_F(LimitsTest, LocalVideoProfilesAndSources) {
    EXPECT_EQ(control.setVideoDevice(true, "cam", "Front"), 0);
    EXPECT_EQ(seen("localModifyVideoSourceName"), (Lines{"localModifyVideoSourceName cam,null,Front"}));
    // Profile 4 without video permission gives 10000; repeating the same profile gives 10002,
    // while switching to profile 2 starts video again with "2,cam,0".
    EXPECT_EQ(control.openVideo(static_cast<MtgVideoProfileType>(4), "cam", {}), 10000);
    self().videos[0].permission = kMtgPermissionVideo;
    EXPECT_EQ(control.openVideo(static_cast<MtgVideoProfileType>(4), "cam", {}), 0);
    EXPECT_EQ(control.openVideo(static_cast<MtgVideoProfileType>(4), "cam", {}), 10002);
    EXPECT_EQ(control.openVideo(static_cast<MtgVideoProfileType>(2), "cam", {}), 0);
    EXPECT_EQ(fake.count("startVideo"), 2);
    EXPECT_EQ(fake.lastArgs("startVideo"), "2,cam,0");
    // Cause 1 sets the poor-network bit; after that close the camera is off, so closeVideo gives
    // 10002.
    EXPECT_EQ(control.closeVideoWithReason("cam", static_cast<MtgOperateVideoCause>(1)), 0);
    EXPECT_EQ(self().videos[0].status & kMtgVideoPoorNetwork, kMtgVideoPoorNetwork);
    EXPECT_EQ(control.closeVideo("cam"), 10002);
    // Present again without a name: named after its id.
    EXPECT_EQ(control.setVideoDevice(true, "cam", nullptr), 0);
    EXPECT_EQ(self().videos[0].sourceName, "cam");
    EXPECT_EQ(control.setVideoDevice(false, "cam", nullptr), 0);
    EXPECT_TRUE(self().videos.empty());
    EXPECT_EQ(seen("localVideoStatus").back(), "localVideoStatus cam,0");
    // Removing a camera that is already gone still gives 0; a null id gives 3.
    EXPECT_EQ(control.setVideoDevice(false, "cam", nullptr), 0);
    EXPECT_EQ(control.setVideoDevice(true, nullptr, nullptr), 3);
}

// ----- another participant's media -----

TEST_F(LimitsTest, RemoteCommandsFromTheHost) {
    MtgUser& other = user(kOther);
    other.status = kMtgStatusAudioDevice;
    addCamera(other, "cam");
    // Until the own client is host, remote audio commands give 10000; even as host, one that does
    // not force it gives 10000 while the target lacks audio permission.
    EXPECT_EQ(control.openRemoteAudio(kOther, false), 10000) << "an ordinary participant";
    control.setHostUid(kSelf);
    EXPECT_EQ(control.openRemoteAudio(kOther, false), 10000) << "the target lacks audio permission";
    control.audioHolders() = {kHost, kAssistant};
    // With both slots held, a forced open gives 10003 and reports uid 40 with 1 instead of sending
    // a message.
    EXPECT_EQ(control.openRemoteAudio(kOther, true), 10003);
    EXPECT_EQ(seen("remoteOpenAudioResult"), (Lines{"remoteOpenAudioResult 40,1"}));
    control.audioHolders().clear();
    EXPECT_EQ(control.openRemoteAudio(kOther, true), 0);
    other.permission = kMtgPermissionAudio;
    other.status |= kMtgStatusAudioOn | kMtgStatusRecordMuted;
    EXPECT_EQ(control.openRemoteAudio(kOther, false), 0) << "on but muted";
    EXPECT_EQ(control.closeRemoteAudio(kOther, false), 0);
    EXPECT_EQ(control.closeRemoteAudio(kOther, true), 0);
    // Aiming a remote command at one's own uid gives 3.
    EXPECT_EQ(control.openRemoteAudio(kSelf, false), 3);
    EXPECT_EQ(control.openRemoteVideo(kOther, "cam", static_cast<MtgVideoProfileType>(4)), 0);
    other.videos[0].permission = kMtgPermissionVideo;
    EXPECT_EQ(control.openRemoteVideo(kOther, "cam", static_cast<MtgVideoProfileType>(4)), 0);
    EXPECT_EQ(control.closeRemoteVideo(kOther, "cam"), 10002) << "the camera is not on";
    other.videos[0].status |= kMtgVideoOn;
    EXPECT_EQ(control.closeRemoteVideo(kOther, "cam"), 0);
    EXPECT_EQ(control.closeRemoteVideo(kOther, nullptr), 3);
    // Seven calls return 0 and seven messages go out, in call order: 4 for the forced open, 2 and
    // 3 with "af":false, 5 with "af":true, then 8 and 6 for the two video opens (before and after
    // the permission) and 9 for the close.
    EXPECT_EQ(sent(),
              (Lines{"40:{\"msgId\":4}", "40:{\"af\":false,\"msgId\":2}", "40:{\"af\":false,\"msgId\":3}",
                     "40:{\"af\":true,\"msgId\":5}", "40:{\"msgId\":8,\"vId\":\"cam\",\"vp\":4}",
                     "40:{\"msgId\":6,\"vId\":\"cam\",\"vp\":4}", "40:{\"msgId\":9,\"vId\":\"cam\"}"}));
}

}  // namespace
