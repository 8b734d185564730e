// Classroom controls, chat permission, sorted user list and the live layout of the control object, with
// changes handed to its registered callback as the shared data tree would and its writes kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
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

namespace {

// User ids of the meeting that Meeting builds. kSelf is the own client. kHost is named by the host
// record and has vouched role 8. kPresenter is named only by the presenter record. kAssistant has
// user type 2 and vouched role 2. kVouchedHost has only vouched role 8. kOrdinary has none of
// these.
constexpr uint32_t kSelf = 10;
constexpr uint32_t kHost = 1;
constexpr uint32_t kPresenter = 2;
constexpr uint32_t kAssistant = 4;
constexpr uint32_t kOrdinary = 5;
constexpr uint32_t kVouchedHost = 6;

// Sizes the block to the record's Length(), encodes into it and expects 0, then flattens the chain
// to a string. The encoded bytes can then be stored in a row and delivered again as a payload.
std::string Bytes(CMtgPduJson& record) {
    CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
    EXPECT_EQ(record.Encode(block), 0);
    return block.FlattenChained();
}

// Default-constructs an R, lets the lambda set its fields and returns the encoding, so each table
// row builds its payload in a single expression.
template <class R, class F>
std::string Encoded(F fill) {
    R record;
    fill(record);
    return Bytes(record);
}

// Overrides the control's hooks into the data tree, the role lookup and the video unsubscribe. The
// tests then inspect what the control would have sent instead of sending it.
class EduControl : public MtgControlImpl {
public:
    using MtgControlImpl::MtgControlImpl;
    // One accepted call to _updateOxemData. The ops test parses text as JSON to check the record's
    // members.
    struct Write {
        uint8_t action;
        std::string path;
        std::string text;  // the record's JSON text
        std::string bytes;
    };
    std::vector<Write> writes;
    // Answers _vouchedRole by uid; a uid with no entry gets role 0.
    std::map<uint64_t, uint8_t> roles;
    // Paths that _pathExists reports as present, matched by exact string.
    std::vector<std::string> existing;
    std::vector<std::string> unsubscribed;
    // When not 0, _updateOxemData returns this code and records nothing; the "write fails" row
    // sets 203 and expects the operation to return 10001.
    int writeResult = 0;
    // The ops test sets 0 here to stand for a client that has not joined, which every operation
    // refuses with 6.
    void setConference(uint64_t c) { m_conference = c; }

protected:
    bool _pathExists(const char* path) override {
        return std::find(existing.begin(), existing.end(), path) != existing.end();
    }
    uint8_t _vouchedRole(uint64_t uid) override {
        auto it = roles.find(uid);
        return it == roles.end() ? 0 : it->second;
    }
    // The payload chain is flattened and then destroyed before the failure check, so a failed
    // write still releases it. A payload of five bytes or fewer gives an empty text.
    int _updateOxemData(uint8_t, uint8_t action, uint8_t, const char* path, CRtMessageBlock* payload, uint32_t,
                        uint32_t, uint32_t) override {
        std::string bytes = payload ? payload->FlattenChained() : std::string();
        if (payload) payload->DestroyChained();
        if (writeResult != 0) return writeResult;
        writes.push_back({action, path, bytes.size() > 5 ? bytes.substr(5) : std::string(), bytes});
        return 0;
    }
    // Records "uid,sourceId", for example "5,cam5", so the live-layout test can compare the list
    // exactly.
    void unsubscribeVideo(uint32_t uid, const std::string& sourceId) override {
        unsubscribed.push_back(std::to_string(uid) + "," + sourceId);
    }
};

// Each callback appends one comma-joined line. N also formats enums and bool, so
// onLockScreen(true) gives "lockScreen,1" and a chat permission of 2 gives "chat,2".
class EduEvents : public IEduControlEvHandler {
public:
    std::vector<std::string> seen;
    static std::string N(uint64_t v) { return std::to_string(v); }
    void onCallRollHostOpen(uint32_t uid, const char* h) override { seen.push_back("callRollOpen," + N(uid) + "," + h); }
    void onCallRollStart(uint32_t uid, const char* h, const char* a) override {
        seen.push_back("callRollStart," + N(uid) + "," + h + "," + a);
    }
    void onCallRollStop(uint32_t uid) override { seen.push_back("callRollStop," + N(uid)); }
    void onExaminationHostOpen(uint32_t uid, const char* h) override { seen.push_back("examOpen," + N(uid) + "," + h); }
    void onExaminationStart(uint32_t uid, const char* h, const char* a) override {
        seen.push_back("examStart," + N(uid) + "," + h + "," + a);
    }
    void onExaminationStop(uint32_t uid) override { seen.push_back("examStop," + N(uid)); }
    void onMeetingState(MtgState s, uint64_t t) override { seen.push_back("state," + N(s) + "," + N(t)); }
    void onLockScreen(bool l) override { seen.push_back("lockScreen," + N(l)); }
    void onChatPermission(MtgChatPermission p) override { seen.push_back("chat," + N(p)); }
};

// A meeting in progress: the own client (of the user type given) and five others, the host kHost.
class Meeting {
public:
    // The own uid and type are set before onJoinRoom, so the join sees them. The assistant's user
    // type 2 is set before onAfterUserJoin. Type 3 is the live user in the live-layout tests.
    explicit Meeting(uint8_t selfType = 0, bool ready = true) {
        users.getSelfUserInfo()->uid = kSelf;
        users.getSelfUserInfo()->userType = selfType;
        users.onJoinRoom(kSelf);
        for (uint32_t uid : {kHost, kPresenter, kAssistant, kOrdinary, kVouchedHost}) {
            MtgUser* u = users.onUserJoin(uid, "u");
            if (uid == kAssistant) u->userType = 2;
            users.onAfterUserJoin(u);
        }
        // These vouched roles separate kVouchedHost from kPresenter: both are named by no host
        // record, but only kVouchedHost has role 8.
        control.roles = {{kAssistant, 2}, {kVouchedHost, 8}, {kHost, 8}};
        control.setConference(1);
        control.setMtgControlHandler(&recorder);
        control.setEduControlHandler(&edu);
        // The host and presenter records are written by kHost before the meeting is ready, the
        // same way a join would receive them.
        Deliver(kServerPathHost, OXEM_ACTION_CREATE, Encoded<CMtgPduMtgRole>([](auto& r) { r.uid = kHost; }), kHost);
        Deliver(kServerPathPresenter, OXEM_ACTION_CREATE,
                Encoded<CMtgPduMtgRole>([](auto& r) { r.uid = kPresenter; }), kHost);
        // With ready false the meeting stays unready, so the snapshot test can hold records and
        // release them itself.
        if (ready) {
            users.onMeetingReady();
            control.onRoomReady();
        }
        // Clears everything the setup produced, so each test sees only the writes, events and
        // recorder lines of its own steps.
        Forget();
    }
    // Builds the update as the data tree would and hands it to the control's registered callback
    // with the control as its context. uid and writer both carry the writer. An empty payload
    // leaves param_bs unset, as in the destroy rows.
    void Deliver(const std::string& path, uint8_t action, const std::string& payload, uint64_t writer) {
        OxemUpdate u;
        u.data_type = OXEM_DATA_TYPE_BINARY;
        u.action = action;
        u.path = path;
        u.uid = writer;
        u.writer = writer;
        if (!payload.empty()) u.param_bs = CRtMessageBlock::FromString(payload);
        pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u);
    }
    void Forget() {
        control.writes.clear();
        control.unsubscribed.clear();
        edu.seen.clear();
        recorder.clear();
    }
    // Dereferences the lookup directly, so uid must be one of the users joined in the constructor.
    MtgUser& user(uint32_t uid) { return *users.getUserInfo(uid); }

    FakeTyxEngine engine;
    MtgConfig config;
    MtgUserManagerImpl users;
    mtgtest::MtgEventRecorder recorder;
    // Declared after config, engine, users and recorder, so members are initialised in declaration
    // order and those objects exist before the control receives their addresses.
    EduControl control{&config, &engine, &recorder, &users};
    EduEvents edu;
};

// A call roll record sent by kHost. The writers test uses state 1 with create for open, 2 with
// update for start and 0 with destroy for stop.
std::string Page(uint32_t state) {
    return Encoded<CMtgPduCallRoll>([&](auto& r) {
        r.state = state;
        r.hostUrl = "https://h";
        r.attendeeUrl = "https://a";
        r.sendUid = kHost;
    });
}

}  // namespace

// Every classroom, lock-screen, chat-permission and sorted-list record by every kind of writer: taken
// from the host, an assistant and a participant the servers vouch for as host, dropped from anybody else.
TEST(MtgClassroomWriters, EachRecordTakesEffectOnlyFromTheHostOrAnAssistant) {
    struct Row {
        const char* what;
        const char* path;
        uint8_t action;
        std::string payload;
        std::string event;  // in the edu events, or "sorted" for the control handler's
    };
    // A destroyed meeting state record arrives with no payload, and the control still reports
    // state 3 with timestamp 0.
    const std::vector<Row> rows = {
        {"call roll open", kServerPathCallRoll, OXEM_ACTION_CREATE, Page(1), "callRollOpen,1,https://h"},
        {"call roll start", kServerPathCallRoll, OXEM_ACTION_UPDATE, Page(2), "callRollStart,1,https://h,https://a"},
        {"call roll stop", kServerPathCallRoll, OXEM_ACTION_DESTROY, Page(0), "callRollStop,1"},
        {"examination start", kServerPathExamination, OXEM_ACTION_UPDATE,
         Encoded<CMtgPduExamination>([](auto& r) {
             r.state = 2;
             r.hostUrl = "https://h";
             r.attendeeUrl = "https://a";
             r.sendUid = kHost;
         }),
         "examStart,1,https://h,https://a"},
        {"meeting state", kServerPathMtgState, OXEM_ACTION_UPDATE, Encoded<CMtgPduMtgState>([](auto& r) {
             r.state = static_cast<MtgState>(1);
             r.timestamp = 77;
         }),
         "state,1,77"},
        {"meeting state removed", kServerPathMtgState, OXEM_ACTION_DESTROY, "", "state,3,0"},
        {"lock screen", kServerPathLockScreen, OXEM_ACTION_UPDATE,
         Encoded<CMtgPduLockScreen>([](auto& r) { r.lock = true; }), "lockScreen,1"},
        {"chat permission", kServerPathChatPermission, OXEM_ACTION_CREATE,
         Encoded<CMtgPduChatPermission>([](auto& r) { r.permission = static_cast<MtgChatPermission>(2); }), "chat,2"},
        {"sorted list", kServerPathSortedUserList, OXEM_ACTION_UPDATE,
         Encoded<CMtgPduMtgSortedUserList>([](auto& r) {
             r.fromUid = 1;
             r.list = "[{\"userName\":\"a\"}]";
         }),
         "sorted"},
    };
    // A fresh Meeting for every row and writer, so an accepted record from one writer cannot
    // change what the next writer's delivery does.
    for (const auto& row : rows) {
        for (uint32_t writer : {kHost, kAssistant, kVouchedHost, kPresenter, kOrdinary}) {
            SCOPED_TRACE(std::string(row.what) + " by " + std::to_string(writer));
            Meeting m;
            m.Deliver(row.path, row.action, row.payload, writer);
            // The presenter and the ordinary participant are refused. Being named by the presenter
            // record does not grant these controls; a host record or vouched role 8 or 2 does.
            const bool accepted = writer == kHost || writer == kAssistant || writer == kVouchedHost;
            // The sorted list reaches the control handler as a querySortedUserList request, not as
            // an edu event, so it is counted in the recorder.
            if (row.event == "sorted") {
                EXPECT_EQ(m.recorder.with("querySortedUserList").size(), accepted ? 1u : 0u);
            } else {
                EXPECT_EQ(m.edu.seen, accepted ? std::vector<std::string>{row.event} : std::vector<std::string>{});
            }
        }
    }
    // The join's snapshot: its classroom records wait for the first ready and then meet the same rule, so a
    // record an ordinary participant forged reaches no late joiner; the host's and an assistant's do.
    for (uint32_t writer : {kHost, kAssistant, kOrdinary, kPresenter}) {
        SCOPED_TRACE(writer);
        Meeting snapshot(0, false);
        // Must be called before the deliveries so that the two records are queued rather than
        // applied on arrival.
        snapshot.control.holdClassroomRecordsUntilReady();
        snapshot.Deliver(kServerPathLockScreen, OXEM_ACTION_CREATE,
                         Encoded<CMtgPduLockScreen>([](auto& r) { r.lock = true; }), writer);
        snapshot.Deliver(kServerPathSortedUserList, OXEM_ACTION_CREATE, Encoded<CMtgPduMtgSortedUserList>([](auto& r) {
                             r.fromUid = 1;
                             r.list = "[{\"userName\":\"a\"}]";
                         }),
                         writer);
        EXPECT_TRUE(snapshot.edu.seen.empty()) << "nothing before the meeting is ready";
        // Ready on the user manager first, then on the control; the held records are judged and
        // applied at that point.
        snapshot.users.onMeetingReady();
        snapshot.control.onRoomReady();
        const bool accepted = writer == kHost || writer == kAssistant;
        EXPECT_EQ(snapshot.edu.seen, accepted ? std::vector<std::string>{"lockScreen,1"} : std::vector<std::string>{});
        EXPECT_EQ(snapshot.recorder.with("querySortedUserList").size(), accepted ? 1u : 0u);
    }
}

// What each operation writes, and when it refuses: not joined 6, an empty address 3, neither host nor
// assistant 10000, a failed write 10001.
TEST(MtgClassroomOps, WritesAndRefusals) {
    struct Row {
        const char* what;
        uint8_t selfType;
        // When set, a host record naming kSelf is delivered before the operation, making the own
        // client the host.
        bool host;  // the own client is the meeting's host
        bool joined;
        int writeResult;
        std::function<int32_t(EduControl&)> op;
        int32_t result;
        std::string path;    // written, when the result is 0
        uint8_t action;
        nlohmann::json text;  // members the record must hold
    };
    // Shared by the open rows, which differ only in role, join state and write result.
    auto open = [](EduControl& c) { return c.openCallRoll("https://h"); };
    const std::vector<Row> rows = {
        {"open call roll as host", 0, true, true, 0, open, 0, kServerPathCallRoll, OXEM_ACTION_CREATE,
         {{"state", 1}, {"hu", "https://h"}, {"au", ""}, {"suid", kSelf}}},
        {"open call roll as assistant", 2, false, true, 0, open, 0, kServerPathCallRoll, OXEM_ACTION_CREATE,
         {{"state", 1}}},
        {"open call roll as an ordinary participant", 0, false, true, 0, open, 10000, "", 0, {}},
        {"open call roll not joined", 0, true, false, 0, open, 6, "", 0, {}},
        {"open call roll, write fails", 0, true, true, 203, open, 10001, "", 0, {}},
        {"open call roll, empty address", 0, true, true, 0, [](EduControl& c) { return c.openCallRoll(""); }, 3, "",
         0, {}},
        {"open call roll, null address", 0, true, true, 0, [](EduControl& c) { return c.openCallRoll(nullptr); }, 3,
         "", 0, {}},
        {"start call roll, empty attendee", 0, true, true, 0,
         [](EduControl& c) { return c.startCallRoll("https://h", ""); }, 3, "", 0, {}},
        {"start examination", 0, true, true, 0,
         [](EduControl& c) { return c.startExamination("https://h", "https://a"); }, 0, kServerPathExamination,
         OXEM_ACTION_CREATE, {{"state", 2}, {"hu", "https://h"}, {"au", "https://a"}}},
        {"stop examination", 0, true, true, 0, [](EduControl& c) { return c.stopExamination(); }, 0,
         kServerPathExamination, OXEM_ACTION_DESTROY, {{"state", 0}, {"suid", kSelf}}},
        {"stop call roll as an ordinary participant", 0, false, true, 0,
         [](EduControl& c) { return c.stopCallRoll(); }, 10000, "", 0, {}},
        {"meeting state", 0, true, true, 0,
         [](EduControl& c) { return c.setMeetingState(static_cast<MtgState>(2)); }, 0, kServerPathMtgState,
         OXEM_ACTION_CREATE, {{"state", 2}}},
        {"lock screen", 0, true, true, 0, [](EduControl& c) { return c.lockScreen(true); }, 0, kServerPathLockScreen,
         OXEM_ACTION_CREATE, {{"lock", true}}},
        {"lock screen as an ordinary participant", 0, false, true, 0, [](EduControl& c) { return c.lockScreen(true); },
         10000, "", 0, {}},
        {"chat permission", 2, false, true, 0,
         [](EduControl& c) { return c.setChatPermission(static_cast<MtgChatPermission>(1)); }, 0,
         kServerPathChatPermission, OXEM_ACTION_CREATE, {{"p", 1}}},
        {"chat permission as an ordinary participant", 0, false, true, 0,
         [](EduControl& c) { return c.setChatPermission(static_cast<MtgChatPermission>(1)); }, 10000, "", 0, {}},
        {"lock the meeting as an ordinary participant", 0, false, true, 0,
         [](EduControl& c) { return c.lockMeeting(); }, 10000, "", 0, {}},
        // No web client here: the request cannot start, the record is still written.
        {"sorted list", 0, true, true, 0, [](EduControl& c) { return c.sendSortedUserList("[1,2]"); }, 0,
         kServerPathSortedUserList, OXEM_ACTION_CREATE, {{"fuid", kSelf}, {"list", "[1,2]"}}},
        {"sorted list too long", 0, true, true, 0,
         [](EduControl& c) { return c.sendSortedUserList(std::string(kMtgSortedListMax + 1, 'x').c_str()); }, 104,
         "", 0, {}},
        {"sorted list as an ordinary participant", 0, false, true, 0,
         [](EduControl& c) { return c.sendSortedUserList("[1]"); }, 10000, "", 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Meeting m(row.selfType);
        // An update of the host record by kHost that moves the host role to the own client.
        if (row.host)
            m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Encoded<CMtgPduMtgRole>([](auto& r) { r.uid = kSelf; }),
                      kHost);
        // Runs after the host record, so that record's effects do not count as the operation's
        // write.
        m.Forget();
        if (!row.joined) m.control.setConference(0);
        m.control.writeResult = row.writeResult;
        EXPECT_EQ(row.op(m.control), row.result);
        // Every refusal, including a failed write, must leave no recorded write.
        if (row.result != 0) {
            EXPECT_TRUE(m.control.writes.empty());
            continue;
        }
        ASSERT_EQ(m.control.writes.size(), 1u);
        EXPECT_EQ(m.control.writes[0].path, row.path);
        EXPECT_EQ(m.control.writes[0].action, row.action);
        const nlohmann::json written = nlohmann::json::parse(m.control.writes[0].text);
        // Only the members the row lists are compared; written.at throws if one is missing, which
        // fails the case.
        for (auto it = row.text.begin(); it != row.text.end(); ++it) EXPECT_EQ(written.at(it.key()), *it) << it.key();
    }
}

// The sorted list as the meeting service hands it back.
TEST(MtgClassroomSortedList, DecodingTheServiceList) {
    struct Row {
        const char* what;
        std::string list;
        int result;
        std::string out;
    };
    const std::vector<Row> rows = {
        {"names kept in order, form-decoded", R"([{"userName":"b%20c","w":1},{"userName":"a"}])", 0,
         R"([{"userName":"b c","w":1},{"userName":"a"}])"},
        {"elements without a name left out", R"([{"userName":""},{"x":1},{"userName":"a"}])", 0,
         R"([{"userName":"a"}])"},
        {"no element with a name", R"([{"x":1}])", 0, "null"},
        {"an element that is not an object", R"([{"userName":"a"},3])", 205, ""},
        {"not an array", R"({"userName":"a"})", 205, ""},
        {"not JSON", "[", 205, ""},
        {"empty", "", 205, ""},
        {"too long", "[" + std::string(3 * kMtgSortedListMax, ' ') + "]", 104, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts from a non-empty value, so the failing rows show that out is set to empty rather
        // than left as it was.
        std::string out = "unchanged";
        // A list whose elements all lack a name returns 0 with the text "null". A name such as
        // "b%20c" is form-decoded to "b c" while the element's other members are kept.
        EXPECT_EQ(MtgDecodeSortedUserList(row.list, out), row.result);
        EXPECT_EQ(out, row.out);
    }
}

// The live layout text as the meeting core reads it.
TEST(MtgLiveLayout, Decoding) {
    struct Row {
        const char* what;
        const char* json;
        int result;
        std::vector<std::string> regions;  // "uid,sourceId,dataType"
    };
    const std::vector<Row> rows = {
        {"regions in order", R"({"layouts":[{"layout":[{"uid":5,"sourceId":"cam5","content":0,"x":1},
            {"uid":1,"sourceId":"s","content":1}]}],"director":1})",
         0, {"5,cam5,0", "1,s,1"}},
        {"only the first layout", R"({"layouts":[{"layout":[{"uid":5,"sourceId":"a"}]},{"layout":[{"uid":6,
            "sourceId":"b"}]}]})",
         0, {"5,a,0"}},
        {"missing, empty or non-text sourceId skipped", R"({"layouts":[{"layout":[{"uid":5},{"uid":5,"sourceId":""},
            {"uid":5,"sourceId":7},{"uid":6,"sourceId":"ok"},3]}]})",
         0, {"6,ok,0"}},
        {"uid and content other than unsigned integers read as 0", R"({"layouts":[{"layout":[{"uid":-1,
            "sourceId":"a","content":"1"},{"uid":1.5,"sourceId":"b","content":-2}]}]})",
         0, {"0,a,0", "0,b,0"}},
        {"no layout member", R"({"layouts":[{"x":1}]})", 0, {}},
        {"null layout member", R"({"layouts":[{"layout":null}]})", 0, {}},
        {"layout not an array", R"({"layouts":[{"layout":{}}]})", 3, {}},
        {"empty layouts", R"({"layouts":[]})", 3, {}},
        {"layouts not an array", R"({"layouts":{}})", 3, {}},
        {"first layout not an object", R"({"layouts":[1,{"layout":[]}]})", 3, {}},
        {"not an object", "[1]", 3, {}},
        {"not JSON", "{", 3, {}},
        {"empty", "", 3, {}},
    };
    // One meeting with a live user serves every row; each row decodes into a fresh MtgSyncLayout.
    Meeting m(3);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MtgSyncLayout layout;
        EXPECT_EQ(m.control._decodeLiveLayoutData(&layout, row.json), row.result);
        std::vector<std::string> regions;
        for (const auto& item : layout.vctSyncSubItem) {
            regions.push_back(std::to_string(item.uid) + "," + item.sourceID + "," +
                              std::to_string(static_cast<int>(item.dataType)));
            // Each decoded region has fullScreen false and pos 0, and the layout number stays 0,
            // whatever the text holds.
            EXPECT_FALSE(item.fullScreen);
            EXPECT_EQ(item.pos, 0);
        }
        EXPECT_EQ(regions, row.regions);
        EXPECT_EQ(layout.layout, 0u);
    }
    // Valid text with a null layout gives 6, but null text with a null layout gives 3, so the text
    // is rejected before the layout pointer is checked.
    EXPECT_EQ(m.control._decodeLiveLayoutData(nullptr, R"({"layouts":[{}]})"), 6);
    EXPECT_EQ(m.control._decodeLiveLayoutData(nullptr, nullptr), 3);
}

namespace {

// Builds {"layouts":[{"layout":[...]}]} with one region per pair, all with the same content.
std::string LiveLayout(const std::vector<std::pair<uint32_t, std::string>>& regions, int content = 0) {
    nlohmann::json layout = nlohmann::json::array();
    for (const auto& [uid, id] : regions) layout.push_back({{"uid", uid}, {"sourceId", id}, {"content", content}});
    return nlohmann::json{{"layouts", nlohmann::json::array({{{"layout", layout}}})}}.dump();
}

// Appends a copy to the user's videos and returns the stored element. The reference goes stale if
// that vector grows again.
MtgUserVideo& AddVideo(MtgUser& user, const std::string& id, uint32_t status, uint32_t permission,
                       const std::string& name) {
    MtgUserVideo v;
    v.uid = user.uid;
    v.sourceId = id;
    v.status = status;
    v.permission = permission;
    v.sourceName = name;
    user.videos.push_back(v);
    return user.videos.back();
}

}  // namespace

// The live user follows the live layout: videos enter and leave its live list with their status reported,
// and the layout becomes its synchronised layout. Everybody else ignores the text.
TEST(MtgLiveLayout, TheLiveUserFollowsIt) {
    {
        // The own client has type 0, so neither the valid layout nor the invalid text reaches the
        // live list or the recorder.
        SCOPED_TRACE("an ordinary client");
        Meeting m(0);
        // Status 8|32 with permission 2. The later steps treat 8 as the device being present and
        // 32 as the camera being open.
        AddVideo(m.user(kOrdinary), "cam5", 8 | 32, 2, "Cam");
        m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}}).c_str());
        m.control.onLiveLayoutInfo("not json");
        EXPECT_TRUE(m.control.liveVideos().empty());
        EXPECT_TRUE(m.recorder.lines().empty());
    }
    Meeting m(3);
    AddVideo(m.user(kOrdinary), "cam5", 8 | 32, 2, "Cam");
    AddVideo(m.user(kHost), "camH", 8, 0, "");

    // A broadcast video enters: device present (1), then broadcast (3); a user not in the meeting is skipped
    // but stays in the synchronised layout.
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}, {99, "x"}}).c_str());
    // The region for uid 99 adds nothing to the live list because that user is not in the meeting,
    // yet one synchronised layout is still applied.
    ASSERT_EQ(m.control.liveVideos().size(), 1u);
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"),
              (std::vector<std::string>{"remoteVideoStatus 5,cam5,1,0", "remoteVideoStatus 5,cam5,3,0"}));
    EXPECT_EQ(m.recorder.with("modifyVideoSourceName"),
              std::vector<std::string>{"modifyVideoSourceName 5,cam5,,Cam"});
    EXPECT_EQ(m.recorder.with("modifyMeetingSyncLayout").size(), 1u);

    // The same layout again changes nothing.
    m.Forget();
    // Delivering an identical layout reports no status, name or layout change.
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}, {99, "x"}}).c_str());
    EXPECT_TRUE(m.recorder.lines().empty());

    // A failed decode leaves the list and the layout.
    m.control.onLiveLayoutInfo(R"({"layouts":[]})");
    EXPECT_EQ(m.control.liveVideos().size(), 1u);
    EXPECT_TRUE(m.recorder.lines().empty());

    // Its device goes while it stays in the layout: status 0 and unsubscribed.
    m.user(kOrdinary).videos[0].status = 32;
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}}).c_str());
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"), std::vector<std::string>{"remoteVideoStatus 5,cam5,0,0"});
    EXPECT_EQ(m.control.unsubscribed, std::vector<std::string>{"5,cam5"});

    // The layout swaps it for the host's camera: removed (permission bit 2 cleared), the other added.
    m.user(kOrdinary).videos[0].status = 8 | 32;
    // Restores the device and applies the layout again; Forget then drops those lines so the next
    // step starts clean.
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}}).c_str());
    m.Forget();

    // The camera closed while in the layout: ready (1) and unsubscribed; opened again: broadcast (3).
    m.user(kOrdinary).videos[0].status = 8;
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}}).c_str());
    m.user(kOrdinary).videos[0].status = 8 | 32;
    m.control.onLiveLayoutInfo(LiveLayout({{kOrdinary, "cam5"}}).c_str());
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"),
              (std::vector<std::string>{"remoteVideoStatus 5,cam5,1,0", "remoteVideoStatus 5,cam5,3,0"}));
    EXPECT_EQ(m.control.unsubscribed, std::vector<std::string>{"5,cam5"});
    m.Forget();
    // cam5 leaves with status 0 and its permission 2 is modified. The host's camera enters with 1,
    // because its status 8 lacks the bit 32 a broadcast needs.
    m.control.onLiveLayoutInfo(LiveLayout({{kHost, "camH"}}).c_str());
    ASSERT_EQ(m.control.liveVideos().size(), 1u);
    EXPECT_EQ(m.control.liveVideos().front()->sourceId, "camH");
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"),
              (std::vector<std::string>{"remoteVideoStatus 5,cam5,0,0", "remoteVideoStatus 1,camH,1,0"}));
    EXPECT_EQ(m.recorder.with("modifyVideoPermission"),
              std::vector<std::string>{"modifyVideoPermission 5,cam5,2,0,1"});

    // A region of content 1 does not keep a video record: removed, then added anew.
    m.Forget();
    // Content 1 here against content 0 before: the region is not kept as the same video record, so
    // camH is reported removed and then added.
    m.control.onLiveLayoutInfo(LiveLayout({{kHost, "camH"}}, 1).c_str());
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"),
              (std::vector<std::string>{"remoteVideoStatus 1,camH,0,0", "remoteVideoStatus 1,camH,1,0"}));

    // No layout: everything leaves and an empty synchronised layout is applied.
    m.Forget();
    // A layout entry with no layout member decodes to 0 with no regions, which empties the live
    // list and applies an empty synchronised layout.
    m.control.onLiveLayoutInfo(R"({"layouts":[{}]})");
    EXPECT_TRUE(m.control.liveVideos().empty());
    EXPECT_EQ(m.recorder.with("remoteVideoStatus"), std::vector<std::string>{"remoteVideoStatus 1,camH,0,0"});
    EXPECT_EQ(m.recorder.with("modifyMeetingSyncLayout").size(), 1u);

    // A syncer's layout record is no business of the live user's.
    m.Forget();
    // A synchronised layout record written by the host does not reach modifyMeetingSyncLayout for
    // the live user.
    m.Deliver(kServerPathMtgSyncLayout, OXEM_ACTION_UPDATE, Encoded<CMtgPduSyncLayout>([](auto& r) {
                  r.layout.layout = 4;
                  r.layout.vctSyncSubItem.push_back({kHost, "camH", kMtgDataVideo, false, 1});
              }),
              kHost);
    EXPECT_TRUE(m.recorder.with("modifyMeetingSyncLayout").empty());
}
