// The roster data (encoding, decoding, differences turned into events), the own roster operations and the
// peer messages between participants, on the control object with a fake collaboration engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "RtLogCapture.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgBase64.h"

using namespace mtg;
using mtgtest::FakeTyxEngine;
using mtgtest::MtgEventRecorder;
using Lines = std::vector<std::string>;

namespace {

// The role lookup in SetUp gives uids 20, 30 and 40 a role and returns false for 50 and for this
// uid 10. The tests depend on that map, not on roster data, to decide who may command.
constexpr uint32_t kSelf = 10;
constexpr uint32_t kHost = 20;        // vouched host claim
constexpr uint32_t kAssistant = 30;   // vouched assistant
constexpr uint32_t kOrdinary = 40;    // nothing vouched, whatever its roster says
constexpr uint32_t kStranger = 50;    // not in the meeting

// The control with the steps of the requests and media code recorded instead of run.
class TestControl : public MtgControlImpl {
public:
    using MtgControlImpl::MtgControlImpl;
    // Each overridden hook appends one line, its name and then its arguments, and runs nothing
    // else. Tests compare the whole ordered list, so both extra steps and missing steps fail.
    Lines steps;
    // Writes m_host directly, so a test can make any participant the meeting's current host
    // without a join or a message.
    void setHostUid(uint32_t uid) { m_host = uid; }
    // These three accessors hand out references to the control's own lists. After onUserLeave a
    // test reads the live lists, not a snapshot.
    std::vector<uint32_t>& audioOn() { return m_audioOnUids; }
    std::vector<uint32_t>& audioStarted() { return m_audioStartedUids; }
    std::list<MtgUserItem>& audioQueue() { return m_autoReqAudioQueue; }
    void setReady() { m_bMeetingReady = true; }
    // Recorded, not run. Host message kind 15 with p 1 has to end up here as "giveupReqPermission
    // 1".
    int32_t giveupReqPermission(uint32_t p) override { return step("giveupReqPermission " + std::to_string(p)); }
    int32_t giveupReqVideoPermission(const char* id) override {
        return step(std::string("giveupReqVideoPermission ") + id);
    }

protected:
    // std::to_string turns each bool into 0 or 1. So "checkAudioPermission 0,0,20" means both
    // flags are false and the command came from uid 20.
    int _checkAudioPermission(bool a, bool f, uint32_t from) override {
        return step("checkAudioPermission " + std::to_string(a) + "," + std::to_string(f) + "," + std::to_string(from));
    }
    int _checkVideoPermission(const std::string& id, bool a, bool f, bool rf, uint32_t from) override {
        return step("checkVideoPermission " + id + "," + std::to_string(a) + "," + std::to_string(f) + "," +
                    std::to_string(rf) + "," + std::to_string(from));
    }
    int openAudio() override { return step("openAudio"); }
    int closeAudio() override { return step("closeAudio"); }
    int modifyPermission(uint32_t r, uint32_t a) override {
        return step("modifyPermission " + std::to_string(r) + "," + std::to_string(a));
    }
    int modifyVideoPermission(uint32_t r, uint32_t a, const std::string& id) override {
        return step("modifyVideoPermission " + std::to_string(r) + "," + std::to_string(a) + "," + id);
    }

private:
    // Always returns 0, so the control sees every recorded operation as successful and goes on to
    // its next step.
    int step(std::string s) {
        steps.push_back(std::move(s));
        return 0;
    }
};

// Uses the real user manager and config, the fake collaboration engine and the event recorder,
// driven through the control's own entry points.
class RosterTest : public ::testing::Test {
protected:
    // The order matters. The control is initialised and given its handler, then the local user
    // joins, then the role lookup is installed, and only then do the three participants join, so
    // their joins already see the lookup.
    void SetUp() override {
        control.init(nullptr, nullptr);
        control.setMtgControlHandler(&events);
        users.onJoinRoom(kSelf);
        users.getSelfUserInfo()->uid = kSelf;
        users.getSelfUserInfo()->displayName = "Me";
        // Returns false and leaves role untouched for any uid not in the map. The handling of a
        // stranger's and the local user's commands rests on this.
        control.setRoleLookup([](uint32_t uid, uint8_t& role) {
            static const std::map<uint32_t, uint8_t> roles{{kHost, 8}, {kAssistant, 2}, {kOrdinary, 0}};
            auto it = roles.find(uid);
            if (it == roles.end()) return false;
            role = it->second;
            return true;
        });
        for (auto [uid, name] : {std::pair{kHost, "Host"}, {kAssistant, "Assistant"}, {kOrdinary, "Ordinary"}})
            join(uid, name, R"({"s":1})");  // the roster's host bit is a claim and counts for nothing
        // The setup joins emit userJoin events and engine calls. Clearing them means each test's
        // expectations start empty.
        events.clear();
        fake.clearCalls();
    }
    // Follows the room's order: the manager adds the user, the control reads the roster with the
    // last flag true for a join, and then the manager finishes the join. Only this first reading
    // takes names and types.
    MtgUser* join(uint32_t uid, const char* name, const char* roster) {
        MtgUser* user = users.onUserJoin(uid, name);
        control.onUserExtendedData(user, name, roster, true);
        users.onAfterUserJoin(user);
        return user;
    }
    // Passes false, so this is an update rather than a join. Without a name the current display
    // name is passed, so only an explicit name can count as a rename.
    void update(uint32_t uid, const char* roster, const char* name = nullptr) {
        MtgUser* user = users.getUserInfo(uid);
        ASSERT_NE(user, nullptr);
        control.onUserExtendedData(user, name ? name : user->displayName.c_str(), roster, false);
    }
    // Sends size() + 1 bytes, so the string's terminating NUL is part of the frame. A frame
    // without it is dropped, as MalformedFramesAreDroppedWithALogLine shows.
    void receive(uint32_t from, const std::string& json) {
        control.onMessage(from, reinterpret_cast<const uint8_t*>(json.c_str()), static_cast<uint32_t>(json.size() + 1));
    }
    // The argument text of the last sendExtendedUserData call, which is the own roster as last
    // published.
    std::string sentRoster() const { return fake.lastArgs("sendExtendedUserData"); }

    FakeTyxEngine fake;
    MtgConfig config;
    MtgUserManagerImpl users;
    MtgEventRecorder events;
    // Declared last because members are built in declaration order. The pointers it takes to
    // config, fake, events and users therefore point at objects already constructed.
    TestControl control{&config, &fake, &events, &users};
};

// ----- encoding -----

TEST_F(RosterTest, EncodesTheOwnRecordCompactlyWithSortedKeys) {
    // Each case sets fields on a freshly cleared own record and expects the exact encoded text,
    // byte for byte.
    struct Case {
        const char* name;
        void (*set)(MtgUser&);
        const char* expected;
    } cases[] = {
        {"no videos, no user name",
         [](MtgUser& u) {
             // The expected text lists every numeric key even when it is 0, with keys sorted and
             // no spaces. "un" and "v" are left out when the user name is empty and there are no
             // videos.
             u.status = 20;
             u.permission = 1;
         },
         R"({"art":0,"c":0,"ht":0,"p":1,"rp":0,"s":20,"ut":0,"w":0})"},
        {"user name, types, times and a video",
         [](MtgUser& u) {
             u.userName = "ann";
             u.weight = 5;
             u.clientType = 1;
             u.userType = 2;
             // More than 32 bits are needed, and the expected text carries the full 1700000000123.
             u.handsUpTime = 1700000000123ull;
             u.autoRequestTime = 7;
             MtgUserVideo v;
             // The quote inside the id must come out escaped as \" in the encoded text.
             v.sourceId = "cam\"1";
             v.sourceName = "Cam";
             v.status = 40;
             v.permission = 2;
             v.requestPermission = 2;
             // Encoded as "varf":true. "vart" stays 0 because it is never set.
             v.firstAutoRequest = true;
             v.profile = 3;      // never sent
             v.operated = 0x12;  // never sent
             u.videos.push_back(v);
         },
         R"({"art":7,"c":1,"ht":1700000000123,"p":0,"rp":0,"s":0,"un":"ann","ut":2,"v":[{"vId":"cam\"1","vRp":2,)"
         R"("varf":true,"vart":0,"vn":"Cam","vp":2,"vs":40}],"w":5})"},
    };
    for (const auto& c : cases) {
        MtgUser& self = *users.getSelfUserInfo();
        // Clearing first keeps the "Me" display name from SetUp and the values of one case from
        // leaking into the next.
        self.clear();
        self.uid = kSelf;
        c.set(self);
        std::string out;
        control.encodeMyRosterData(out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// ----- decoding -----

TEST_F(RosterTest, DecodesTakingOnlyMembersOfTheRightKind) {
    // The fields string packs every decoded field into one comparison. 9 and "keep" are markers
    // meaning the decoder did not touch that field.
    struct Case {
        const char* text;
        int result;
        std::string fields;  // status,permission,reqPermission,weight,client,type,ht,art,userName|videos
    } cases[] = {
        {"", 3, "9,9,9,9,9,9,9,9,keep|"},
        {"not json", 3, "9,9,9,9,9,9,9,9,keep|"},
        {"[1,2]", 3, "9,9,9,9,9,9,9,9,keep|"},
        {R"({"s":20,"p":3,"rp":2,"w":300,"c":1,"ut":2,"ht":5,"art":6,"un":"bob"})", 0, "20,3,2,44,1,2,5,6,bob|"},
        // wrong kinds and negative or too large numbers leave the field as it was
        {R"({"s":"1","p":-1,"rp":4294967296,"w":1.5,"c":null,"ut":true,"ht":-3,"art":"x","un":7})", 0,
         "9,9,9,9,9,9,9,9,keep|"},
        // videos: no id skipped, a repeated id updates the first, no name takes the id, wrong kinds ignored
        {R"({"v":[{"vn":"x"},{"vId":""},{"vId":"a","vs":8,"vp":2},{"vId":"b","vn":"Bee","varf":true},)"
         R"({"vId":"a","vs":40,"vRp":"2"},5]})",
         0, "9,9,9,9,9,9,9,9,keep|a:a:40:2:0:0;b:Bee:0:0:0:1;"},
        {R"({"v":{"vId":"a"}})", 0, "9,9,9,9,9,9,9,9,keep|"},
    };
    for (const auto& c : cases) {
        MtgUser user;
        user.uid = 7;
        // Every field starts at 9 and the user name at "keep". A member that is missing or
        // rejected leaves its marker visible in the expected string.
        user.status = user.permission = user.requestPermission = 9;
        user.weight = user.clientType = user.userType = 9;
        user.handsUpTime = user.autoRequestTime = 9;
        user.userName = "keep";
        // Text that is not a JSON object gives 3 and changes nothing. Any object gives 0, even one
        // whose members are all of the wrong kind.
        EXPECT_EQ(control._decodeRosterData(&user, c.text), c.result) << c.text;
        std::string fields = std::to_string(user.status) + "," + std::to_string(user.permission) + "," +
                             std::to_string(user.requestPermission) + "," + std::to_string(user.weight) + "," +
                             std::to_string(user.clientType) + "," + std::to_string(user.userType) + "," +
                             std::to_string(user.handsUpTime) + "," + std::to_string(user.autoRequestTime) + "," +
                             user.userName + "|";
        // Videos print as id:name:status:permission:requestPermission:firstAutoRequest. In the
        // video case "a" appears once: vs 40 comes from its repeat, vp 2 is kept from the first
        // entry, and requestPermission stays 0 because "2" is a string.
        for (const auto& v : user.videos)
            fields += v.sourceId + ":" + v.sourceName + ":" + std::to_string(v.status) + ":" +
                      std::to_string(v.permission) + ":" + std::to_string(v.requestPermission) + ":" +
                      std::to_string(v.firstAutoRequest) + ";";
        EXPECT_EQ(fields, c.fields) << c.text;
        // Every decoded video takes the uid of the user it belongs to.
        for (const auto& v : user.videos) EXPECT_EQ(v.uid, 7u);
    }
    // A null user is refused with 6 before the text is parsed.
    EXPECT_EQ(control._decodeRosterData(nullptr, "{}"), 6);
}

// ----- differences to events -----

TEST_F(RosterTest, JoinTakesNamesAndTypesFromTheRosterEvenWhenItIsUnreadable) {
    // The first roster sets both the user name and the types.
    join(61, "Bob", R"({"un":"bob","c":1,"ut":3,"s":4})");
    join(62, "Eve", "garbage");
    // Fields are uid, client type, display name, user name and user type. Eve's garbage roster
    // still gives a join, with an empty user name and zero types.
    EXPECT_EQ(events.with("userJoin"), (Lines{"userJoin 61,1,Bob,bob,3", "userJoin 62,0,Eve,,0"}));
    EXPECT_EQ(users.getUserInfo(61)->status, 4u);
    // An unreadable roster leaves status at 0, so no audio or hand events follow from it.
    EXPECT_EQ(users.getUserInfo(62)->status, 0u);
    // Later updates change neither names nor types.
    update(61, R"({"un":"mallory","ut":2})");
    EXPECT_EQ(users.getUserInfo(61)->userName, "bob");
    EXPECT_EQ(users.getUserInfo(61)->userType, 3u);
}

TEST_F(RosterTest, StatusChangesBecomeAudioHandAndBackgroundEvents) {
    join(7, "Bob", R"({"p":1})");
    events.clear();
    update(7, R"({"p":1,"s":4})");  // microphone plugged in
    // Audio on in the roster before the stream started: nothing yet.
    update(7, R"({"p":1,"s":20})");
    // The audio-on bit from the roster is not stored until the stream has started.
    EXPECT_EQ(users.getUserInfo(7)->status & kMtgStatusAudioOn, 0u);
    control.onUserAudioStart(7);  // the stream: now broadcasting
    update(7, R"({"p":1,"s":2068})");  // record muted
    update(7, R"({"p":1,"s":2452,"ht":99})");  // hand up and background
    update(7, R"({"p":1,"s":2048})");  // device gone while audio on: ready, then removed; hand and background down
    // Each roster update and stream start turns the difference into events in this order. The last
    // update alone produces the two audio lines followed by the hand and background lines.
    EXPECT_EQ(events.lines(),
              (Lines{"remoteAudioStatus 7,1", "remoteAudioStatus 7,3", "remoteRecordMuteStatus 7,1",
                     "handsUpStatus 7,1,99", "appEnterBackgroundStatus 7,1", "remoteAudioStatus 7,1",
                     "remoteAudioStatus 7,0", "handsUpStatus 7,0,0", "appEnterBackgroundStatus 7,0"}));
}

TEST_F(RosterTest, AudioAutoRequestQueueFollowsTheRoster) {
    join(7, "Bob", R"({"s":4})");
    events.clear();
    // With "art" set, this update puts the user into the control's audio auto-request queue.
    update(7, R"({"s":516,"art":3})");
    ASSERT_EQ(control.audioQueue().size(), 1u);
    EXPECT_EQ(control.audioQueue().front().uid, 7u);
    // Once the roster no longer carries it, the queue entry is removed again.
    update(7, R"({"s":4})");
    EXPECT_TRUE(control.audioQueue().empty());
    // Entering the queue is reported as audio status 4. Leaving it goes back to 1, ready.
    EXPECT_EQ(events.lines(), (Lines{"remoteAudioStatus 7,4", "remoteAudioStatus 7,1"}));
}

TEST_F(RosterTest, VideoSourcesAddedChangedAndRemovedBecomeEvents) {
    join(7, "Bob", "{}");
    events.clear();
    fake.clearCalls();
    update(7, R"({"v":[{"vId":"cam","vn":"Cam","vs":8,"vp":2}]})");
    // The first appearance of a source gives three events: status 1, a permission change from 0 to
    // 2, and a name change from empty to Cam.
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,1,0", "modifyVideoPermission 7,cam,0,2,1",
                                     "modifyVideoSourceName 7,cam,,Cam"}));
    events.clear();
    // On in the roster before the stream: held back until the stream starts.
    update(7, R"({"v":[{"vId":"cam","vn":"Cam","vs":40,"vp":2}]})");
    EXPECT_TRUE(events.lines().empty());
    // The held-back open is reported only now, once the stream and the roster agree.
    control.onUserVideoStart(7, "cam");
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,3,0"}));
    events.clear();
    // Renamed, then gone.
    update(7, R"({"v":[{"vId":"cam","vn":"Front","vs":40,"vp":2}]})");
    // A source missing from the list counts as removed: status 0, and it is taken out of videos.
    update(7, "{}");
    EXPECT_EQ(events.lines(), (Lines{"modifyVideoSourceName 7,cam,Cam,Front", "remoteVideoStatus 7,cam,0,0"}));
    EXPECT_TRUE(users.getUserInfo(7)->videos.empty());
    EXPECT_EQ(fake.count("unsubscribeVideo"), 1);  // the removal: the stream had started by then
}

// A camera closed and opened again, the roster first or the stream first: each close reports the camera
// ready, and one the roster tells while the stream still runs also ends the subscription to it; each open
// reports it broadcast once both sides agree, and whoever wants it subscribes again then.
TEST_F(RosterTest, ACameraClosedIsUnsubscribedAndReportedReadyAndOpenedAgainIsReportedBroadcast) {
    join(7, "Bob", R"({"v":[{"vId":"cam","vs":40,"vp":2}]})");
    control.onUserVideoStart(7, "cam");
    events.clear();
    fake.clearCalls();

    // The roster tells the close first: ready, and the stream still listed as started is unsubscribed.
    update(7, R"({"v":[{"vId":"cam","vs":8,"vp":2}]})");
    // The stream was listed as started, so the roster's close both reports ready and unsubscribes.
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,1,0"}));
    ASSERT_EQ(fake.count("unsubscribeVideo"), 1);
    EXPECT_EQ(fake.lastArgs("unsubscribeVideo"), "7,cam");
    control.onUserVideoStop(7, "cam");  // the stream's stop follows: nothing more
    // Opened again, the roster first: broadcast only once the stream has started.
    update(7, R"({"v":[{"vId":"cam","vs":40,"vp":2}]})");
    // Events were not cleared. The only line is still the close's, because the roster's open alone
    // reports nothing.
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,1,0"}));
    control.onUserVideoStart(7, "cam");
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,1,0", "remoteVideoStatus 7,cam,3,0"}));

    // Closed again, the stream first (its stop ended the subscription already): ready once, and the roster's
    // close that follows changes nothing more; opened again the same way.
    events.clear();
    fake.clearCalls();
    // This time the stream stops first. The roster's close that follows finds nothing left to
    // change.
    control.onUserVideoStop(7, "cam");
    update(7, R"({"v":[{"vId":"cam","vs":8,"vp":2}]})");
    control.onUserVideoStart(7, "cam");
    update(7, R"({"v":[{"vId":"cam","vs":40,"vp":2}]})");
    EXPECT_EQ(events.lines(), (Lines{"remoteVideoStatus 7,cam,1,0", "remoteVideoStatus 7,cam,3,0"}));
    // No unsubscribe here: the stream's own stop had already ended the subscription.
    EXPECT_EQ(fake.count("unsubscribeVideo"), 0);
}

TEST_F(RosterTest, RenameByUpdateAndWeightAreTaken) {
    // The name given differs from the stored "Ordinary", so the update counts as a rename.
    update(kOrdinary, R"({"w":300})", "Renamed");
    EXPECT_EQ(events.lines(), (Lines{"modifyDisplayName 40,Ordinary,Renamed"}));
    // 300 is stored as 44, which is 300 minus 256.
    EXPECT_EQ(users.getUserInfo(kOrdinary)->weight, 44u);
}

// ----- own roster operations -----

TEST_F(RosterTest, HandsUpDownAndBackgroundSendOnlyRealChanges) {
    // Lowering a hand that is already down is refused and sends nothing. The three accepted calls
    // are the only ones that publish, which is where the count of 3 comes from.
    EXPECT_EQ(control.handsDown(), kMtgErrAlreadyInPlace);
    EXPECT_EQ(control.handsUp(), 0);
    EXPECT_EQ(control.handsUp(), kMtgErrAlreadyInPlace);
    // After handsUp the published roster contains "s":128. After handsDown and then background it
    // shows "s":256 instead.
    EXPECT_NE(sentRoster().find(R"("s":128)"), std::string::npos) << sentRoster();
    EXPECT_EQ(control.handsDown(), 0);
    EXPECT_EQ(control.setAppEnterBackground(false), kMtgErrAlreadyInPlace);
    EXPECT_EQ(control.setAppEnterBackground(true), 0);
    EXPECT_NE(sentRoster().find(R"("s":256)"), std::string::npos) << sentRoster();
    EXPECT_EQ(fake.count("sendExtendedUserData"), 3);
    // These events carry the local uid 10, and the hand time is 0.
    EXPECT_EQ(events.lines(), (Lines{"handsUpStatus 10,1,0", "handsUpStatus 10,0,0", "appEnterBackgroundStatus 10,1"}));
}

TEST_F(RosterTest, ModifyDisplayName) {
    // Own name: the collaboration engine's refusal is passed back and the name stays.
    fake.setResult("modifyDisplayName", 104);
    EXPECT_EQ(control.modifyDisplayName(kSelf, "New"), 104);
    EXPECT_EQ(users.getSelfUserInfo()->displayName, "Me");
    fake.setResult("modifyDisplayName", 0);
    EXPECT_EQ(control.modifyDisplayName(kSelf, "New"), 0);
    EXPECT_EQ(users.getSelfUserInfo()->displayName, "New");
    EXPECT_EQ(events.lines(), (Lines{"modifyDisplayName 10,Me,New"}));
    // Somebody else's: unknown 6; without the right 10000 and nothing sent; as host a message 10.
    EXPECT_EQ(control.modifyDisplayName(kStranger, "X"), 6);
    // No message is sent when the right is missing, as the next check confirms.
    EXPECT_EQ(control.modifyDisplayName(kOrdinary, "X"), kMtgErrNoRight);
    EXPECT_EQ(fake.count("sendMessage"), 0);
    // Token data marking the local user as host gives the right to rename someone else.
    ASSERT_EQ(config.decodeMeetingTokenData(R"({"isHost":true})"), 0);
    EXPECT_EQ(control.modifyDisplayName(kOrdinary, "X\"y"), 0);
    // The quote is escaped in the payload. The middle argument 25 is the payload's 24 characters
    // plus the terminating NUL, which is sent too.
    EXPECT_EQ(fake.lastArgs("sendMessage"), std::string("40,25,{\"dn\":\"X\\\"y\",\"msgId\":10}") + '\0');
}

TEST_F(RosterTest, KickOutNeedsTheRightBeforeSending) {
    EXPECT_EQ(control.kickOut(kOrdinary), kMtgErrNoRight);
    EXPECT_EQ(fake.count("sendMessage"), 0);
    // The assistant user type is enough for the right to kick out.
    users.getSelfUserInfo()->userType = kMtgUserAssistant;
    fake.setResult("sendMessage", 101);
    EXPECT_EQ(control.kickOut(kOrdinary), 101);  // the channel's answer is passed back
    // {"msgId":1} has 11 characters, so 12 bytes are sent including the NUL.
    EXPECT_EQ(fake.lastArgs("sendMessage"), std::string("40,12,{\"msgId\":1}") + '\0');
}

// ----- receiving peer messages -----

TEST_F(RosterTest, EachMessageFromTheHostHasItsEffect) {
    // Each case is a raw text from the host, the steps it must record and the events it must emit.
    // msgId selects the kind of message, and the other members carry its arguments.
    struct Case {
        std::string json;
        Lines steps;
        Lines events;
    } cases[] = {
        {R"({"af":true,"msgId":2})", {"openAudio"}, {"localAudioToOpenByHost 20,1"}},
        {R"({"af":false,"msgId":3})", {"closeAudio"}, {"localAudioToCloseByHost 20,0"}},
        {R"({"msgId":4})", {"checkAudioPermission 0,0,20"}, {}},
        {R"({"af":true,"msgId":5})", {"modifyPermission 1,0"}, {}},
        {R"({"msgId":6,"vId":"cam","vp":4})", {}, {"localVideoToOpenByHost 20,cam"}},
        {R"({"msgId":7,"vId":"cam"})", {}, {"localVideoToOpenByHost 20,cam"}},
        {R"({"msgId":8,"vId":"cam","vp":4})", {"checkVideoPermission cam,0,0,0,20"}, {}},
        {R"({"msgId":9,"vId":"cam"})", {"modifyVideoPermission 2,0,cam"}, {}},
        {R"({"dn":"Renamed","msgId":10})", {}, {"modifyDisplayName 10,Me,Renamed"}},
        {R"({"msgId":11,"p":25})", {"checkAudioPermission 0,0,20", "modifyPermission 0,24"}, {}},
        {R"({"msgId":11,"p":8})", {"modifyPermission 0,8"}, {}},
        {R"({"msgId":12,"p":9})", {"modifyPermission 9,0"}, {}},
        {R"({"msgId":13,"p":2,"rpf":true,"vId":"cam"})", {"checkVideoPermission cam,0,0,1,20"}, {}},
        {R"({"msgId":14,"p":2,"vId":"cam"})", {"modifyVideoPermission 2,0,cam"}, {}},
        {R"({"msgId":15,"p":1})", {"giveupReqPermission 1"}, {}},
        {R"({"msgId":16,"p":2,"vId":"cam"})", {"giveupReqVideoPermission cam"}, {}},
        {R"({"msgId":17})", {}, {"remoteOpenAudioResult 20,1"}},
        {R"({"msgId":18,"vId":"cam"})", {}, {"remoteOpenVideoResult 20,cam,1"}},
        // keys missing or of the wrong kind end the handling before anything is done
        {R"({"msgId":2})", {}, {}},
        {R"({"af":1,"msgId":2})", {}, {}},
        {R"({"msgId":11,"p":-1})", {}, {}},
        {R"({"msgId":6,"vId":3})", {}, {}},
        {R"({"msgId":13,"p":2,"vId":"cam"})", {}, {}},
        // not a message kind this system knows, or not a msgId at all
        {R"({"msgId":20})", {}, {}},
        {R"({"msgId":"2","af":true})", {}, {}},
        {R"({"msgId":-2,"af":true})", {}, {}},
        {R"({"msgId":2.0,"af":true})", {}, {}},
        {R"([2])", {}, {}},
        {R"({"msgId":2,"af":true)", {}, {}},
    };
    // The display name is reset in each round because the msgId 10 case renames the local user to
    // "Renamed".
    for (const auto& c : cases) {
        control.steps.clear();
        events.clear();
        users.getSelfUserInfo()->displayName = "Me";
        // Every case comes from kHost, which the role lookup vouches for, so only the payload
        // decides the outcome.
        receive(kHost, c.json);
        EXPECT_EQ(control.steps, c.steps) << c.json;
        EXPECT_EQ(events.lines(), c.events) << c.json;
    }
}

TEST_F(RosterTest, HostCommandsTakeEffectOnlyFromVouchedHostOrAssistant) {
    const std::string command = R"({"msgId":12,"p":1})";
    struct Case {
        const char* who;
        uint32_t sender;
        bool effect;
    } cases[] = {
        {"vouched host", kHost, true},
        {"vouched assistant", kAssistant, true},
        {"ordinary participant whose roster claims the host bit", kOrdinary, false},
        {"uid not in the meeting", kStranger, false},
        {"the local user itself", kSelf, false},
    };
    for (const auto& c : cases) {
        control.steps.clear();
        // Captures log output at level 5. A refused command must name its sender as "fromUid =
        // <uid>".
        CRtLogCapture log(5);
        receive(c.sender, command);
        // Exactly one step counts as an effect, here "modifyPermission 1,0" from msgId 12 with p
        // 1.
        EXPECT_EQ(control.steps.size(), c.effect ? 1u : 0u) << c.who;
        if (!c.effect) {
            // The log line is required only for refusals. Accepted commands are checked by their
            // step alone.
            EXPECT_TRUE(log.has("fromUid = " + std::to_string(c.sender))) << c.who << "\n" << log.text();
        }
    }
    // The current host of the meeting state commands too, whatever the servers say of its claim.
    control.setHostUid(kOrdinary);
    control.steps.clear();
    receive(kOrdinary, command);
    EXPECT_EQ(control.steps, (Lines{"modifyPermission 1,0"}));
    // A role the servers vouch for is not taken from the payload.
    control.setHostUid(0);
    control.steps.clear();
    // The payload names uid 20, but the uid the channel reports is 40, and that one decides.
    receive(kOrdinary, R"({"msgId":12,"p":1,"sid":20,"fromUid":20})");
    EXPECT_TRUE(control.steps.empty());
    // Broadcast-limit answers come from any participant present, not from strangers.
    events.clear();
    // msgId 17 is accepted from a participant without a role. The same message from a uid not in
    // the meeting is dropped.
    receive(kOrdinary, R"({"msgId":17})");
    receive(kStranger, R"({"msgId":17})");
    EXPECT_EQ(events.lines(), (Lines{"remoteOpenAudioResult 40,1"}));
}

TEST_F(RosterTest, ChatReportsTheChannelsSender) {
    // The event's sender and name are 40 and "Ordinary", taken from the channel and the user
    // manager, not from the payload's sid and sn.
    receive(kOrdinary, R"({"msg":"hi","msgId":19,"rid":10,"rn":"Me","sid":20,"sn":"Host","t":1700})");
    // For a uid with no record, the payload's "sn" supplies the name. The string "rid" and the
    // negative "t" both become 0.
    receive(kStranger, R"({"msg":"yo","msgId":19,"rid":"10","sid":"x","sn":"Who","t":-1})");
    receive(kOrdinary, R"({"msgId":19})");
    // A chat with no members at all is still reported, with empty text and time 0.
    EXPECT_EQ(events.lines(), (Lines{"chat 40,Ordinary,10,Me,hi,1700", "chat 50,Who,0,,yo,0", "chat 40,Ordinary,0,,,0"}));
}

// Without "adet" 1, the text of "ad" is delivered with its NUL, so "hi" is 3 bytes. With "adet" 1
// the decoded bytes are delivered, 2 for "hi".
TEST_F(RosterTest, ApplicationDataInTextAndBase64) {
    struct Case {
        std::string json;
        Lines events;
    } cases[] = {
        {R"({"ad":"hi","msgId":0})", {std::string("message 40,3,hi") + '\0'}},
        {R"({"ad":"aGk=","adet":1,"msgId":0})", {"message 40,2,hi"}},
        {R"({"ad":"aGk+","adet":1,"msgId":0})", {"message 40,3,hi>"}},
        {R"({"ad":"AP8=","adet":1,"msgId":0})", {std::string("message 40,2,") + '\0' + "\xff"}},
        // bad Base64 is dropped, never delivered as undefined bytes
        {R"({"ad":"====","adet":1,"msgId":0})", {}},
        {R"({"ad":"a*k=","adet":1,"msgId":0})", {}},
        // unpadded Base64 is Base64 all the same
        {R"({"ad":"aGk","adet":1,"msgId":0})", {"message 40,2,hi"}},
        {R"({"ad":"AQIDBA","adet":1,"msgId":0})", {std::string("message 40,4,\x01\x02\x03\x04")}},
        {R"({"ad":"aGk*","adet":1,"msgId":0})", {}},
        {R"({"ad":"aGkha","adet":1,"msgId":0})", {}},
        {R"({"ad":"aGl=","adet":1,"msgId":0})", {}},
        {R"({"ad":"","adet":1,"msgId":0})", {}},
        // "ad" not a text: ignored; "adet" other than 1: the text form
        {R"({"ad":5,"msgId":0})", {}},
        {R"({"ad":"aGk=","adet":2,"msgId":0})", {std::string("message 40,5,aGk=") + '\0'}},
    };
    // Every case comes from kOrdinary: application data needs no host role.
    for (const auto& c : cases) {
        events.clear();
        receive(kOrdinary, c.json);
        EXPECT_EQ(events.lines(), c.events) << c.json;
    }
}

// Three faulty frames: no terminating NUL, null data with a length of 5, and arrays nested 100
// deep. Each is dropped with its own log line.
TEST_F(RosterTest, MalformedFramesAreDroppedWithALogLine) {
    CRtLogCapture log(5);
    const std::string noNul = R"({"af":true,"msgId":2})";
    control.onMessage(kHost, reinterpret_cast<const uint8_t*>(noNul.data()), static_cast<uint32_t>(noNul.size()));
    control.onMessage(kHost, nullptr, 5);
    // receive adds the NUL, so only the nesting depth stops this frame.
    receive(kHost, std::string(100, '[') + std::string(100, ']'));
    EXPECT_TRUE(control.steps.empty());
    EXPECT_TRUE(log.has("terminating NUL")) << log.text();
    EXPECT_TRUE(log.has("message data error")) << log.text();
    EXPECT_TRUE(log.has("nested too deep")) << log.text();
}

// ----- Base64 -----

TEST(MtgBase64, EncodesAndDecodesStrictly) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {{"h", "aA=="}, {"hi", "aGk="}, {"hi!", "aGkh"}, {std::string("\0\xff\x10\x80", 4), "AP8QgA=="}};
    // Without padding: the same bytes.
    const std::pair<const char*, std::string> unpadded[] = {
        {"aA", "h"}, {"aGk", "hi"}, {"AQI", "\x01\x02"}, {"AQIDBA", "\x01\x02\x03\x04"}, {"AP8QgA", std::string("\0\xff\x10\x80", 4)}};
    // Unpadded text is only decoded here. Encoding always pads, as the cases below show.
    for (const auto& [text, bytes] : unpadded) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(Base64::Decode(text, out)) << text;
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes) << text;
    }
    for (const auto& c : cases) {
        // Each case must encode to its text and decode back to the same bytes.
        EXPECT_EQ(Base64::Encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
        std::vector<uint8_t> out;
        ASSERT_TRUE(Base64::Decode(c.text, out)) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
    // Refused inputs include padding in the wrong place, trailing data, and newlines or non-ASCII
    // bytes. "aB==" and "aGl" differ from the valid "aA==" and "aGk" only in bits a decoder
    // discards, and they are refused as well.
    for (const char* bad : {"", "a", "aGkha", "aG=k", "a===", "====", "aGk=aGk=", "aGk.", "aA=\n", "aB==", "aB", "aGl",
                            "aGk==", "aA=", "aG\xc3\xa9", "aGk\n"}) {
        // out starts with one byte, so the check below proves that a failed decode empties it.
        std::vector<uint8_t> out{1};
        EXPECT_FALSE(Base64::Decode(bad, out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

// ----- media room events and the rejoin -----

TEST_F(RosterTest, LeavingParticipantIsTakenOutOfEveryList) {
    // Joining with audio, starting the stream and then updating the roster puts uid 7 into the
    // control's audio lists.
    join(7, "Bob", R"({"s":532,"p":1})");
    control.onUserAudioStart(7);
    update(7, R"({"s":20,"p":1})");
    ASSERT_FALSE(control.audioOn().empty());
    // Leaving has to remove the uid from the audio-on, started and queue lists alike.
    control.onUserLeave(7, kMtgUserLeaveQuit);
    EXPECT_TRUE(control.audioOn().empty());
    EXPECT_TRUE(control.audioStarted().empty());
    EXPECT_TRUE(control.audioQueue().empty());
}

TEST_F(RosterTest, DisconnectKeepsWhatTheRejoinRestores) {
    MtgUser& self = *users.getSelfUserInfo();
    self.permission = kMtgPermissionAudio;
    self.status = kMtgStatusAudioDevice | kMtgStatusAudioOn | kMtgStatusHandUp;
    MtgUserVideo v;
    v.sourceId = "cam";
    v.sourceName = "Cam";
    v.status = kMtgVideoDevice | kMtgVideoOn | kMtgVideoPoorNetwork;
    v.permission = kMtgPermissionVideo;
    self.videos.push_back(v);
    // Before the disconnect, the local user has audio on with a raised hand and a camera that is
    // on with a poor-network flag.
    control.onDisconnect(0);
    // The disconnect stores 9 in the own record's operated field and 0x12 in the video's. The
    // rejoin reads these to restore audio and camera.
    EXPECT_EQ(self.operated, 9u);
    // Status keeps only the device bits, and permission drops to 0, for the audio record and the
    // video alike.
    EXPECT_EQ(self.status, uint32_t(kMtgStatusAudioDevice));
    EXPECT_EQ(self.permission, 0u);
    EXPECT_EQ(self.videos[0].operated, 0x12u);
    EXPECT_EQ(self.videos[0].status, uint32_t(kMtgVideoDevice));
    events.clear();
    control.onRoomReady();
    // On ready, the rejoin asks for both permissions again: audio first, then the camera by its
    // id.
    EXPECT_EQ(control.steps, (Lines{"checkAudioPermission 0,0,0", "checkVideoPermission cam,0,0,0,0"}));
    EXPECT_EQ(events.lines(),
              (Lines{"localAudioStatus 1", "localVideoStatus cam,1", "localModifyVideoSourceName cam,null,Cam"}));
    // The restored state is published in a single roster send.
    EXPECT_EQ(fake.count("sendExtendedUserData"), 1);
    // A second ready in the same meeting restores nothing again.
    control.steps.clear();
    // Operated was used up by the first ready, so a second one in the same meeting records no
    // steps.
    control.onRoomReady();
    EXPECT_TRUE(control.steps.empty());
}

}  // namespace
