// The control object's dispatcher, limiter answers, countdown and plain operations, with changes handed to
// its registered callback as the shared data tree would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "RtLogCapture.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"
#include "user/MtgUserManagerImpl.h"

using namespace mtg;

namespace {

// The local user's uid: the fixture gives it to the self user, so the presenter checks and the
// default-open queue entries can name the control's own user.
constexpr uint32_t kSelf = 10;

// Encodes a record into a block sized by its own Length() and returns the bytes flat, so a payload
// can be built from a string. A failing Encode is reported by the EXPECT, and the test goes on
// with whatever bytes came out.
std::string Bytes(CMtgPduJson& record) {
    CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
    EXPECT_EQ(record.Encode(block), 0);
    return block.FlattenChained();
}

// One call the control made: what, the values it carried, and who wrote the change behind it.
struct Call {
    // The name of the handler or step that fired, e.g. "host" or "modifyPermission".
    std::string what;
    // The arguments joined with commas into one string, so rows of different handlers compare as
    // one type.
    std::string value;
    // The writer of the change: passed in by the remote-modify handlers, read from
    // dispatchWriter() for the classroom events, and 0 for the permission steps.
    uint64_t writer = 0;
    // All three fields must match, so a right value with a wrong writer still fails the row.
    bool operator==(const Call& o) const { return what == o.what && value == o.value && writer == o.writer; }
};
// Lets gtest print a Call when a vector comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.what << ", " << c.value << ", " << c.writer << "}";
}

// The control with its theme handlers and permission steps recorded, and its writes kept instead of sent.
class TestControl : public MtgControlImpl {
public:
    using MtgControlImpl::MtgControlImpl;
    // Each handler and permission step the control ran, in order; All() puts these first.
    std::vector<Call> calls;
    // One write the control asked for, with the same fields the real write takes but no payload.
    struct Write {
        uint8_t dataType, action, attrib;
        std::string path;
        uint32_t dw, dw2;
    };
    // Filled by the _updateOxemData override below, so no write leaves the process and a release
    // can be checked by its path and tag.
    std::vector<Write> writes;

    // Test access to the state the limiter answers work on.
    bool& acquiringAudio() { return m_bAcquiringAudioLimiter; }
    // The source ids still waiting for a video limiter answer; a grant for a source not in this
    // list is given back.
    std::list<std::string>& acquiringVideo() { return m_acquiringVideoSources; }
    // Request entries; a granted answer removes the entry of its medium.
    std::list<MtgMessageItem>& reqQueue() { return m_reqQueue; }
    // Default-open entries; an answer for audio or a local source removes its entry, whether
    // granted or refused.
    std::list<MtgMessageItem>& defaultQueue() { return m_defaultBroadcastQueue; }
    // Sets the presenter directly, with no record delivered, so the self-presenter paths can be
    // reached.
    void holdPresenter(uint32_t uid) { m_presenter = uid; }
    // Sets the conference handle directly: 0 means no conference, and any other value is passed to
    // the tree as it stands.
    void setConference(uint64_t conference) { m_conference = conference; }
    int realWrite(const char* path) {
        // Calls the base class write, skipping the recording override, so the test reaches the
        // real path that checks the conference and frees the payload.
        return MtgControlImpl::_updateOxemData(3, 1, 0, path, CRtMessageBlock::FromString("x"), 0, 0, 0);
    }

protected:
    // The remote-modify handlers receive the writer as an argument and record it, without reading
    // dispatchWriter().
    void onRemoteModifyHost(uint32_t uid, uint64_t writer) override { add("host", std::to_string(uid), writer); }
    void onRemoteModifyPresenter(uint32_t uid, uint64_t writer) override {
        add("presenter", std::to_string(uid), writer);
    }
    void onRemoteModifySyncer(uint32_t uid, uint64_t writer) override {
        add("syncer", std::to_string(uid), writer);
    }
    // The payload is flattened into a fresh block before decoding, so the block the control passed
    // in is not read through. Without a payload the record keeps its defaults, and the default
    // permission is what gets recorded.
    void onRemoteModifyGlobalOption(CRtMessageBlock* payload, uint8_t action, bool local, uint64_t writer) override {
        CMtgPduGlobalOption record;
        if (payload) {
            CRtMessageBlockPtr copy(CRtMessageBlock::FromString(payload->FlattenChained()));
            record.Decode(*copy);
        }
        add("globalOption",
            std::to_string(action) + "," + std::to_string(local) + "," + std::to_string(record.globalPermission),
            writer);
    }
    // Only the action and the number of sync sub-items are recorded, so a row can check that the
    // layout was decoded, as in "0,2".
    void onRemoteModifyMeetingSyncLayout(uint8_t action, MtgSyncLayout& layout, uint64_t writer) override {
        add("layout", std::to_string(action) + "," + std::to_string(layout.vctSyncSubItem.size()), writer);
    }
    void onRemoteModifyMeetingSynchr(uint8_t action, uint32_t type, uint64_t writer) override {
        add("synchr", std::to_string(action) + "," + std::to_string(type), writer);
    }
    // The data type is printed as a number: the rows show screen share as 1 and whiteboard as 2.
    void onRemoteModifyMeetingAntPermission(uint8_t action, MtgDataType type, bool allowed,
                                            uint64_t writer) override {
        add("ant", std::to_string(action) + "," + std::to_string(type) + "," + std::to_string(allowed), writer);
    }
    void onRemoteModifyMeetingShareDataPermission(uint8_t action, MtgDataType type, bool allowed,
                                                  uint64_t writer) override {
        add("share", std::to_string(action) + "," + std::to_string(type) + "," + std::to_string(allowed), writer);
    }
    // The failure notices carry no writer, so they are recorded with 0.
    void _notifyAppOpenLocalAudioResult() override { add("notifyAudio", "", 0); }
    void _notifyAppOpenLocalVideoResult(const std::string& sourceId) override { add("notifyVideo", sourceId, 0); }
    // The permission steps only record their arguments and report success, so a limiter answer can
    // be checked without changing the user's state.
    int modifyPermission(uint32_t remove, uint32_t addBits) override {
        add("modifyPermission", std::to_string(remove) + "," + std::to_string(addBits), 0);
        return 0;
    }
    int modifyVideoPermission(uint32_t remove, uint32_t addBits, const std::string& sourceId) override {
        add("modifyVideoPermission", std::to_string(remove) + "," + std::to_string(addBits) + "," + sourceId, 0);
        return 0;
    }
    int _giveupReqPermission(uint32_t permission) override {
        add("giveup", std::to_string(permission), 0);
        return 0;
    }
    int _giveupReqVideoPermission(const std::string& sourceId) override {
        add("giveupVideo", sourceId, 0);
        return 0;
    }
    // Stands in for every write the control makes, for the limiter releases among them. It takes
    // the payload and destroys it, as the real write does with its payload.
    int _updateOxemData(uint8_t dataType, uint8_t action, uint8_t attrib, const char* path, CRtMessageBlock* payload,
                        uint32_t, uint32_t dw, uint32_t dw2) override {
        if (payload) payload->DestroyChained();
        // A zero tag is stored as 0xFFFFFFFF, matching what reaches the other participants, so a
        // release for a source whose hash is 0 is seen under that tag.
        writes.push_back({dataType, action, attrib, path ? path : "", dw, dw2 == 0 ? 0xFFFFFFFFu : dw2});
        return 0;
    }

private:
    // Arguments are taken by value and moved into the list, so the temporary strings built at each
    // call site are not copied again.
    void add(std::string what, std::string value, uint64_t writer) {
        calls.push_back({std::move(what), std::move(value), writer});
    }
};

// Records the classroom and control events with the writer the control shows while it raises them.
class Events : public IEduControlEvHandler, public IMeetingControlEvHandler {
public:
    // Keeps the control so each event can read the writer the control shows while it raises the
    // event.
    explicit Events(MtgControlImpl& control) : m_control(control) {}
    std::vector<Call> calls;

    void onCallRollHostOpen(uint32_t uid, const char* hostUrl) override {
        add("callRollOpen", std::to_string(uid) + "," + hostUrl);
    }
    void onCallRollStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) override {
        add("callRollStart", std::to_string(uid) + "," + hostUrl + "," + attendeeUrl);
    }
    void onCallRollStop(uint32_t uid) override { add("callRollStop", std::to_string(uid)); }
    void onExaminationHostOpen(uint32_t uid, const char* hostUrl) override {
        add("examOpen", std::to_string(uid) + "," + hostUrl);
    }
    void onExaminationStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) override {
        add("examStart", std::to_string(uid) + "," + hostUrl + "," + attendeeUrl);
    }
    void onExaminationStop(uint32_t uid) override { add("examStop", std::to_string(uid)); }
    void onMeetingState(MtgState state, uint64_t ts) override {
        add("meetingState", std::to_string(state) + "," + std::to_string(ts));
    }
    void onLockScreen(bool lock) override { add("lockScreen", std::to_string(lock)); }
    void onChatPermission(MtgChatPermission p) override { add("chatPermission", std::to_string(p)); }
    void onQuerySortedUserList(const char* list) override { add("sortedList", list); }

    // The meeting control events are left empty; no test here looks at them.
    void onModifyHost(uint32_t, uint32_t) override {}
    void onModifyPresenter(uint32_t, uint32_t) override {}
    void onModifySyncer(uint32_t, uint32_t) override {}
    void onModifyGlobalPermission(uint32_t, uint32_t) override {}
    void onModifyGlobalPresenterPermission(uint32_t, uint32_t) override {}
    void onModifyPermission(uint32_t, uint32_t, uint32_t, bool) override {}
    void onModifyVideoPermission(uint32_t, const char*, uint32_t, uint32_t, bool) override {}
    void onModifyDisplayName(uint32_t, const char*, const char*) override {}
    void onModifyReqVideoPermission(uint32_t, const char*, uint32_t, uint32_t) override {}
    void onModifyReqPermission(uint32_t, uint32_t, uint32_t) override {}
    void onModifyMeetingStatus(MtgMeetingStatus, MtgMeetingStatus, int64_t) override {}
    void onModifyGlobalControl(uint32_t, uint32_t) override {}
    void onModifyMeetingSyncType(MtgMeetingSyncType) override {}
    void onModifyFollowPresenterType(MtgMeetingSyncType) override {}
    void onModifyMeetingSyncLayout(MtgSyncLayout*) override {}
    void onKickOut(uint32_t) override {}
    void onCheckHostPwdResult(int) override {}
    void onLocalVideoToOpenByHost(uint32_t, const char*) override {}
    void onLocalVideoToCloseByHost(uint32_t, const char*) override {}
    void onLocalAudioToOpenByHost(uint32_t, bool) override {}
    void onLocalAudioToCloseByHost(uint32_t, bool) override {}
    void onHandsUpStatus(uint32_t, bool, uint64_t) override {}
    void onAppEnterBackgroundStatus(uint32_t, bool) override {}
    void onModifyMeetingAntPermission(MtgDataType, bool) override {}
    void onModifyMeetingShareDataPermission(MtgDataType, bool) override {}
    void onLockMeetingStatus(bool) override {}
    void onLockMeeting(int) override {}
    void onUnlockMeeting(int) override {}
    void onSendSortedUserList(int) override {}

private:
    void add(std::string what, std::string value) {
        // The classroom events carry no writer, so it is read from the control at the moment of
        // the call. This is how the rows check that dispatchWriter() is set during handling.
        calls.push_back({std::move(what), std::move(value), m_control.dispatchWriter()});
    }
    MtgControlImpl& m_control;
};

// The whiteboard core's side of the sync-info signal.
class SyncInfoSlot : public sigslot::has_slots<sigslot::single_threaded> {
public:
    explicit SyncInfoSlot(MtgControlImpl& control) : m_control(control) {}
    // The sync-info signal also has no writer argument, so the slot reads dispatchWriter() while
    // the signal is being emitted.
    void onSyncInfo(MtgSyncInfo* info) { seen.push_back({"syncInfo", std::to_string(info->pageId), m_control.dispatchWriter()}); }
    std::vector<Call> seen;

private:
    MtgControlImpl& m_control;
};

class MtgControlTest : public ::testing::Test {
protected:
    // The self uid is set before any change is delivered, and both handler interfaces point at the
    // same Events object, so every event lands in one list.
    MtgControlTest() {
        users.getSelfUserInfo()->uid = kSelf;
        control.setEduControlHandler(&events);
        control.setMtgControlHandler(&events);
        control.sigModifyMeetingSyncInfo.connect(&slot, &SyncInfoSlot::onSyncInfo);
    }
    // Hands one change to the registered callback as the shared data tree does.
    void Deliver(const std::string& path, uint8_t action, const std::string& payload, uint64_t writer,
                 uint8_t dataType = OXEM_DATA_TYPE_BINARY) {
        // Both uid and writer get the writer value, so a handler that read the wrong field would
        // still pass here; only the writer is checked.
        OxemUpdate u;
        u.data_type = dataType;
        u.action = action;
        u.path = path;
        u.uid = writer;
        u.writer = writer;
        // An empty string means no payload at all (param_bs stays unset), which is how the rows
        // reach the "without payload" cases.
        if (!payload.empty()) u.param_bs = CRtMessageBlock::FromString(payload);
        // Calls the function the control registers with the tree, with the control as the context,
        // exactly as the tree would call it; it must return 0.
        EXPECT_EQ(pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u), 0);
    }
    // Builds a limiter answer: the tag goes in param_dw2 and the result both in param_dw3 and in
    // the message argument, 0 meaning granted. The return value is not checked.
    void LimiterAnswer(const char* path, uint32_t result, uint32_t tag) {
        OxemUpdate u;
        u.data_type = OXEM_DATA_TYPE_LIMITER;
        u.action = OXEM_ACTION_UPDATE;
        u.path = path;
        u.param_dw2 = tag;
        u.param_dw3 = result;
        pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_LIMITER_RESULT, result, 0, &u);
    }
    // Order matters for the comparisons: control calls first, then the events, then the sync-info
    // slot. Since each row triggers one source, the order within a row is the order of the calls.
    std::vector<Call> All() {
        std::vector<Call> all = control.calls;
        all.insert(all.end(), events.calls.begin(), events.calls.end());
        all.insert(all.end(), slot.seen.begin(), slot.seen.end());
        return all;
    }
    // Clears the writes too, so a release from an earlier row cannot show up in a later one.
    void Forget() {
        control.calls.clear();
        events.calls.clear();
        slot.seen.clear();
        control.writes.clear();
    }

    MtgConfig config;
    MtgUserManagerImpl users;
    // Declared before events and slot, which hold references to it, so it is built first.
    TestControl control{&config, nullptr, nullptr, &users};
    Events events{control};
    SyncInfoSlot slot{control};
};

// R must be given explicitly, because a generic lambda cannot be deduced into
// std::function<void(R&)>.
template <class R>
std::string Encoded(std::function<void(R&)> fill) {
    R record;
    fill(record);
    return Bytes(record);
}

}  // namespace

// Every path of the meeting state reaches its handler, which sees who wrote the change.
TEST_F(MtgControlTest, EveryPathReachesItsHandlerWithTheWriter) {
    // One encoded record serves host, presenter and syncer alike, since all three paths read the
    // same role record.
    const std::string role = Encoded<CMtgPduMtgRole>([](auto& r) { r.uid = 42; });
    const std::string option = Encoded<CMtgPduGlobalOption>([](auto& r) { r.globalPermission = 7; });
    const std::string layout = Encoded<CMtgPduSyncLayout>([](auto& r) {
        r.fromUid = 5;
        r.layout.vctSyncSubItem.resize(2);
    });
    const std::string synchr = Encoded<CMtgPduMtgSynchr>([](auto& r) { r.syncType = 1; });
    const std::string ssPermission = Encoded<CMtgPduMtgPermission>([](auto& r) {
        r.allowed = true;
        r.dataType = kMtgDataScreenShare;
    });
    const std::string wbPermission = Encoded<CMtgPduMtgPermission>([](auto& r) { r.dataType = kMtgDataWhiteboard; });
    const std::string syncInfo = Encoded<CMtgPduSyncInfo>([](auto& r) { r.info.pageId = 12; });
    const std::string callRoll = Encoded<CMtgPduCallRoll>([](auto& r) {
        r.state = 1;
        r.hostUrl = "https://host";
        r.sendUid = 5;
    });
    const std::string exam = Encoded<CMtgPduExamination>([](auto& r) {
        r.state = 2;
        r.hostUrl = "https://h";
        r.attendeeUrl = "http://a";
        r.sendUid = 5;
    });
    const std::string state = Encoded<CMtgPduMtgState>([](auto& r) {
        r.state = static_cast<MtgState>(1);
        r.timestamp = 77;
    });
    const std::string lock = Encoded<CMtgPduLockScreen>([](auto& r) { r.lock = true; });
    const std::string chat = Encoded<CMtgPduChatPermission>([](auto& r) { r.permission = static_cast<MtgChatPermission>(4); });
    const std::string sorted = Encoded<CMtgPduMtgSortedUserList>([](auto& r) {
        r.fromUid = 5;
        r.list = "[5,10]";
    });
    // Each row delivers one update and expects exactly one call back, with the same writer it was
    // delivered with.
    struct Row {
        const char* path;
        std::string payload;
        uint64_t writer;
        Call expected;
    };
    const Row rows[] = {
        {"/Mtg/Host", role, 101, {"host", "42", 101}},
        {"/Mtg/Presenter", role, 102, {"presenter", "42", 102}},
        {"/Mtg/Syncer", role, 103, {"syncer", "42", 103}},
        {"/Mtg/GlobalOption", option, 104, {"globalOption", "3,0,7", 104}},
        {"/Mtg/MtgSyncLayout", layout, 105, {"layout", "0,2", 105}},
        {"/Mtg/MtgSynchr", synchr, 106, {"synchr", "3,1", 106}},
        {"/Mtg/MtgAntPermission/ss", ssPermission, 107, {"ant", "3,1,1", 107}},
        {"/Mtg/MtgAntPermission/wb", wbPermission, 108, {"ant", "3,2,0", 108}},
        {"/Mtg/MtgShareSSPermission", ssPermission, 109, {"share", "3,1,1", 109}},
        {"/Mtg/MtgShareWBPermission", wbPermission, 110, {"share", "3,2,0", 110}},
        {"/Mtg/MtgSyncInfo", syncInfo, 111, {"syncInfo", "12", 111}},
        {"/Mtg/CallRoll", callRoll, 112, {"callRollOpen", "5,https://host", 112}},
        {"/Mtg/Examination", exam, 113, {"examStart", "5,https://h,http://a", 113}},
        {"/Mtg/MtgState", state, 114, {"meetingState", "1,77", 114}},
        {"/Mtg/LockScreen", lock, 115, {"lockScreen", "1", 115}},
        {"/Mtg/ChatPermission", chat, 116, {"chatPermission", "4", 116}},
        {"/Mtg/MtgSortedUserlist", sorted, 117, {"sortedList", "[5,10]", 117}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Clearing before each row makes the expected vector the whole output of that one
        // delivery.
        Forget();
        Deliver(row.path, OXEM_ACTION_UPDATE, row.payload, row.writer);
        EXPECT_EQ(All(), std::vector<Call>{row.expected});
        // The writer is cleared after each dispatch, so a handler called later outside a change
        // would see 0, not the last writer.
        EXPECT_EQ(control.dispatchWriter(), 0u) << "the writer is shown only while the change is handled";
    }
    Forget();
    // /Mtg/Info only stores the open time and raises no handler, so All() stays empty.
    Deliver("/Mtg/Info", OXEM_ACTION_CREATE, Encoded<CMtgPduMtgInfo>([](auto& r) { r.openTime = 1700000000; }), 9);
    EXPECT_EQ(control.getMtgOpenTimestamp(), 1700000000u);
    EXPECT_TRUE(All().empty());
}

// Which actions each entry takes, leading-characters matching, and what is ignored.
TEST_F(MtgControlTest, ActionsPrefixesAndIgnoredChanges) {
    const std::string role = Encoded<CMtgPduMtgRole>([](auto& r) { r.uid = 8; });
    struct Row {
        const char* what;
        std::function<void()> deliver;
        std::vector<Call> expected;
    };
    const Row rows[] = {
        {"a path going on past /Mtg/Host is the host's", [&] { Deliver("/Mtg/HostX/y", 1, role, 3); },
         {{"host", "8", 3}}},
        {"a destroy of /Mtg/Host without payload is ignored", [&] { Deliver("/Mtg/Host", 2, "", 3); }, {}},
        {"a destroy of /Mtg/Host with a payload is handled", [&] { Deliver("/Mtg/Host", 2, role, 3); },
         {{"host", "8", 3}}},
        {"a create without payload gets the record's defaults", [&] { Deliver("/Mtg/Syncer", 1, "", 3); },
         {{"syncer", "0", 3}}},
        {"another data type is skipped", [&] { Deliver("/Mtg/Host", 1, role, 3, OXEM_DATA_TYPE_LIMITER); }, {}},
        {"unknown paths are ignored",
         [&] {
             Deliver("/Mtg/Unknown", 1, role, 3);
             // "/Mtg" alone and paths outside "/Mtg" match no entry.
             Deliver("/Mtg", 1, "", 3);
             Deliver("/Other/Host", 1, role, 3);
         },
         {}},
        {"an update of /Mtg/LockScreen without payload locks nothing", [&] { Deliver("/Mtg/LockScreen", 3, "", 4); },
         {{"lockScreen", "0", 4}}},
        {"a destroy of /Mtg/LockScreen is ignored", [&] { Deliver("/Mtg/LockScreen", 2, "", 4); }, {}},
        {"a destroy of /Mtg/CallRoll stops it, the sender from the payload",
         [&] { Deliver("/Mtg/CallRoll", 2, Encoded<CMtgPduCallRoll>([](auto& r) { r.sendUid = 5; r.state = 2; }), 4); },
         {{"callRollStop", "5", 4}}},
        {"a destroy of /Mtg/Examination without payload stops it from 0",
         [&] { Deliver("/Mtg/Examination", 2, "", 4); }, {{"examStop", "0", 4}}},
        {"a destroy of /Mtg/MtgState reads as state 3",
         [&] { Deliver("/Mtg/MtgState", 2, Encoded<CMtgPduMtgState>([](auto& r) { r.timestamp = 6; }), 4); },
         {{"meetingState", "3,6", 4}}},
        {"a call-roll state other than 1 to 3 raises nothing",
         [&] { Deliver("/Mtg/CallRoll", 3, Encoded<CMtgPduCallRoll>([](auto& r) { r.state = 9; }), 4); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Forget();
        row.deliver();
        EXPECT_EQ(All(), row.expected);
    }
    Forget();
    // An update of /Mtg/Info without payload leaves the open time.
    Deliver("/Mtg/Info", 1, Encoded<CMtgPduMtgInfo>([](auto& r) { r.openTime = 50; }), 1);
    // Without a payload the open time is left as it was, not reset to 0.
    Deliver("/Mtg/Info", 3, "", 1);
    EXPECT_EQ(control.getMtgOpenTimestamp(), 50u);
    // Null records and other messages are left alone.
    EXPECT_EQ(pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, nullptr), 0);
    EXPECT_EQ(pfn_callback_mtg_res(nullptr, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, nullptr), 0);
    EXPECT_EQ(pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_PEER_MESSAGE, 0, 0, nullptr), 0);
    EXPECT_TRUE(All().empty());
}

// A record that cannot be read is logged and dropped: the state it would have overwritten stays.
TEST_F(MtgControlTest, UndecodableRecordsAreDroppedNotApplied) {
    // Sets a known open time first, so a dropped record can be seen by the fact that the value
    // stays 1234.
    Deliver("/Mtg/Info", 1, Encoded<CMtgPduMtgInfo>([](auto& r) { r.openTime = 1234; }), 1);
    std::string info = Encoded<CMtgPduMtgInfo>([](auto& r) { r.openTime = 99; });
    std::string lock = Encoded<CMtgPduLockScreen>([](auto& r) { r.lock = true; });
    Forget();
    CRtLogCapture log;
    // Each of the four broken payloads must be logged once and reach no handler, so the log count
    // is 4 and All() is empty.
    Deliver("/Mtg/Info", 3, info.substr(0, info.size() - 2), 1);                     // length past the data
    Deliver("/Mtg/LockScreen", 3, lock.substr(0, 3), 1);                             // short head
    // A header whose length is out of range is refused even though a JSON body follows.
    Deliver("/Mtg/Host", 3, std::string("\x05\x00\x01\xFF\xFF", 5) + "{}", 1);       // length above 32766
    // A destroy with a payload that cannot be decoded is dropped too, so no stop event is raised.
    Deliver("/Mtg/CallRoll", 2, std::string("\x0A\x00", 2), 1);                      // even for a destroy
    EXPECT_EQ(control.getMtgOpenTimestamp(), 1234u);
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(log.count("dropped: it cannot be decoded"), 4);
}

TEST_F(MtgControlTest, OnlyWebAddressesFromPeersAreHandedOn) {
    struct Row {
        std::string hostUrl, attendeeUrl;
        std::string expected;
    };
    const Row rows[] = {
        {"https://h/x", "http://a", "7,https://h/x,http://a"},
        {"HTTPS://h", "Http://a", "7,HTTPS://h,Http://a"},
        {"javascript:alert(1)", "https://a", "7,,https://a"},
        {"file:///etc/passwd", "smb://share", "7,,"},
        {"https://", "http:/a", "7,,"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hostUrl);
        Forget();
        auto callRoll = Encoded<CMtgPduCallRoll>([&](auto& r) {
            r.state = 2;
            r.sendUid = 7;
            r.hostUrl = row.hostUrl;
            r.attendeeUrl = row.attendeeUrl;
        });
        Deliver("/Mtg/CallRoll", 3, callRoll, 7);
        auto exam = callRoll;
        // The examination copy differs from the call-roll record only in its first byte, so both
        // paths are checked against the same addresses and the same expected string.
        exam[0] = 11;
        Deliver("/Mtg/Examination", 3, exam, 7);
        EXPECT_EQ(All(), (std::vector<Call>{{"callRollStart", row.expected, 7}, {"examStart", row.expected, 7}}));
    }
}

// What a limiter answer leads to, for audio and for each video source.
TEST_F(MtgControlTest, LimiterAnswers) {
    // Two local sources: "cam" with a normal tag, and "" whose hash is 0. Together they reach the
    // branch where a zero tag is sent as 0xFFFFFFFF.
    MtgUser* self = users.getSelfUserInfo();
    self->videos.resize(2);
    self->videos[0].sourceId = "cam";
    self->videos[1].sourceId = "";  // its hash is 0: the tag went out as 0xFFFFFFFF
    // The tag the answer carries for the cam source; answers for other tags are matched to no
    // local source.
    const uint32_t cam = MtgLimiterTag("cam");
    using Item = MtgControlImpl::MtgMessageItem;
    struct Row {
        const char* what;
        std::function<void()> setup;
        const char* path;
        uint32_t result, tag;
        std::vector<Call> expected;
        std::vector<std::string> released;  // path:tag of each release written
    };
    // A nonzero result such as 10001 counts as refused. Both outcomes while asking end with a
    // giveup of the request, and only a grant changes the permission.
    const Row rows[] = {
        {"audio granted while asked", [&] { control.acquiringAudio() = true; }, "/Mtg/ALimiter", 0, 0xFFFFFFFF,
         {{"modifyPermission", "0,1", 0}, {"giveup", "1", 0}}, {}},
        {"audio refused while asked", [&] { control.acquiringAudio() = true; }, "/Mtg/ALimiter", 10001, 0xFFFFFFFF,
         {{"notifyAudio", "", 0}, {"giveup", "1", 0}}, {}},
        {"audio granted when no longer asked is given back", [] {}, "/Mtg/ALimiter", 0, 0xFFFFFFFF, {},
         {"/Mtg/ALimiter:4294967295"}},
        {"audio refused when no longer asked", [] {}, "/Mtg/ALimiter", 10001, 0xFFFFFFFF, {}, {}},
        {"audio granted while audio is held already",
         [&] {
             control.acquiringAudio() = true;
             self->permission = 1;
         },
         "/Mtg/ALimiter", 0, 0xFFFFFFFF, {}, {}},
        {"video granted while asked", [&] { control.acquiringVideo() = {"cam"}; }, "/Mtg/VLimiter", 0, cam,
         {{"modifyVideoPermission", "0,2,cam", 0}, {"giveupVideo", "cam", 0}}, {}},
        {"video refused while asked", [&] { control.acquiringVideo() = {"cam"}; }, "/Mtg/VLimiter", 10001, cam,
         {{"notifyVideo", "cam", 0}, {"giveupVideo", "cam", 0}}, {}},
        {"video granted when no longer asked is given back", [] {}, "/Mtg/VLimiter", 0, cam, {},
         {"/Mtg/VLimiter:" + std::to_string(cam)}},
        {"video granted while the source holds video",
         [&] {
             control.acquiringVideo() = {"cam"};
             self->videos[0].permission = 2;
         },
         "/Mtg/VLimiter", 0, cam, {}, {}},
        {"video granted for a source whose hash is 0", [&] { control.acquiringVideo() = {""}; }, "/Mtg/VLimiter", 0,
         0xFFFFFFFF, {{"giveupVideo", "", 0}}, {}},
        {"video granted for no local source is given back under its tag", [] {}, "/Mtg/VLimiter", 0, 12345, {},
         {"/Mtg/VLimiter:12345"}},
        {"video refused for no local source", [] {}, "/Mtg/VLimiter", 10001, 12345, {}, {}},
        {"another limiter is ignored", [&] { control.acquiringAudio() = true; }, "/Mtg/XLimiter", 0, 1, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Forget();
        // The acquire state and permissions are reset before each row, so a row's setup is the
        // only state that differs.
        control.acquiringAudio() = false;
        control.acquiringVideo().clear();
        self->permission = 0;
        self->videos[0].permission = 0;
        // Each queue holds one audio entry and one cam entry, so a size going from 2 to 1 shows
        // which medium's entry the answer took.
        control.reqQueue() = {Item{0, 0, "", false}, Item{0, 1, "cam", false}};
        control.defaultQueue() = {Item{kSelf, 0, "", true}, Item{kSelf, 1, "cam", true}};
        row.setup();
        const bool audio = std::string(row.path) == "/Mtg/ALimiter";
        const bool video = std::string(row.path) == "/Mtg/VLimiter";
        LimiterAnswer(row.path, row.result, row.tag);
        EXPECT_EQ(All(), row.expected);
        std::vector<std::string> released;
        // Every write here must be a release of the limiter with attrib 0x20, which is how a late
        // grant is given back.
        for (const auto& w : control.writes) {
            EXPECT_EQ(w.dataType, OXEM_DATA_TYPE_LIMITER);
            EXPECT_EQ(w.action, OXEM_ACTION_RELEASE);
            EXPECT_EQ(w.attrib, 0x20);
            released.push_back(w.path + ":" + std::to_string(w.dw2));
        }
        EXPECT_EQ(released, row.released);
        // After an audio answer the acquiring flag must be false, whatever the result.
        EXPECT_FALSE(control.acquiringAudio() && audio) << "an audio answer settles the acquire";
        // A grant takes the request entry of that medium; every answer takes its default-open entry.
        const bool camAnswer = video && row.tag == cam;
        // A granted audio or cam answer leaves 1 request entry and a refused one 2. The 12345 or
        // 0xFFFFFFFF tags match neither queue entry, so both queues stay at 2.
        size_t req = 2 - ((audio || camAnswer) && row.result == 0 ? 1 : 0);
        EXPECT_EQ(control.reqQueue().size(), req);
        EXPECT_EQ(control.defaultQueue().size(), 2u - (audio || camAnswer ? 1 : 0));
    }
    // The answer for a source that is gone only empties that source's default-open entry.
    Forget();
    // A refusal first removes cam's default-open entry. With the local sources then cleared, a
    // grant for cam is only released, with no handler calls.
    LimiterAnswer("/Mtg/VLimiter", 10001, cam);
    self->videos.clear();
    LimiterAnswer("/Mtg/VLimiter", 0, cam);
    EXPECT_TRUE(All().empty());
    ASSERT_EQ(control.writes.size(), 1u);
    EXPECT_EQ(control.writes[0].dw2, cam);
    LimiterAnswer("/Mtg/VLimiter", 0, cam);
    OxemUpdate other;
    other.data_type = OXEM_DATA_TYPE_BINARY;
    other.path = "/Mtg/ALimiter";
    // A non-limiter update and a null update are passed straight to the answer handler; neither
    // has an expectation after it.
    control.onMtgLimiterAcquireResuilt(0, &other);
    control.onMtgLimiterAcquireResuilt(0, nullptr);
}

// Seconds until the repeating window opens, in UTC, by the calendar.
TEST_F(MtgControlTest, CountDownByTheCalendar) {
    // The countdown works on calendar fields, so TZ is set to UTC for fixed results and restored
    // afterwards, to its old value or unset.
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Row {
        const char* when;
        int type, condition, start, duration;
        time_t now;
        int32_t expected;
    };
    // Type 1 is daily, 2 weekly on a weekday (1 is Monday, 7 is invalid), 3 monthly on a day, and
    // 4 yearly on a day of the year. The result is -1 while the window is open or when the input
    // is invalid.
    const Row rows[] = {
        {"daily, 00:30 before a 01:00 window", 1, 0, 3600, 1800, 1797121800, 1800},
        {"daily, 01:10 inside it", 1, 0, 3600, 1800, 1797124200, -1},
        {"daily, 02:00 after it", 1, 0, 3600, 1800, 1797127200, 82800},
        {"daily, at its very start", 1, 0, 3600, 1800, 1797123600, 0},
        {"daily, at its last second", 1, 0, 3600, 1800, 1797125400, -1},
        {"daily, one second after", 1, 0, 3600, 1800, 1797125401, 84599},
        {"daily, a window over midnight still open", 1, 0, 82800, 7200, 1797121800, -1},
        {"weekly Monday, on Sunday", 2, 1, 3600, 1800, 1797121800, 88200},
        {"weekly Monday, Monday after it", 2, 1, 3600, 1800, 1797213600, 601200},
        {"weekly Monday, on Wednesday", 2, 1, 3600, 1800, 1797422400, 392400},
        {"monthly on the 31st, in April: May 31", 3, 31, 0, 3600, 1807747200, 3974400},
        {"monthly on the 1st, from 15 February: 14 days", 3, 1, 0, 3600, 1802649600, 1209600},
        {"monthly on the 28th at 23:00 for 2 h, 1 March 00:30: still open", 3, 28, 82800, 7200, 1803861000, -1},
        {"yearly day 60, from 1 January of a leap year: 29 February", 4, 60, 0, 3600, 1830297600, 5097600},
        {"yearly day 1, from 31 December", 4, 1, 0, 3600, 1830211200, 86400},
        {"yearly day 1, from 31 December of a leap year", 4, 1, 0, 3600, 1861833600, 86400},
        {"yearly day 366 in a common year: the next leap year", 4, 366, 0, 3600, 1811808000, 50025600},
        {"repeat type 0", 0, 0, 3600, 1800, 1797121800, -1},
        {"repeat type 5", 5, 0, 3600, 1800, 1797121800, -1},
        {"a negative start time", 1, 0, -1, 1800, 1797121800, -1},
        {"a weekday past Saturday", 2, 7, 0, 1800, 1797121800, -1},
        {"day 0 of a month", 3, 0, 0, 1800, 1797121800, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        // Every row gets the same call and compares the whole result, 0 and -1 included.
        EXPECT_EQ(MtgRepeatCountDown(row.type, row.condition, row.start, row.duration, row.now), row.expected);
    }
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Without a conference the server time reads 0, and without a repeat type there is no countdown.
    EXPECT_EQ(control.getCurServerTimestamp(), 0u);
    EXPECT_EQ(control.getCountDown(), -1);
}

TEST_F(MtgControlTest, PlainOperations) {
    // Status 0 is the current status; changing to 1 needs the presenter role, and even the
    // presenter gets kMtgErrNotSupported.
    EXPECT_EQ(control.modifyMeetingStatus(static_cast<MtgMeetingStatus>(0)), kMtgErrAlreadyInPlace);
    EXPECT_EQ(control.modifyMeetingStatus(static_cast<MtgMeetingStatus>(1)), kMtgErrNoRight);
    control.holdPresenter(kSelf);
    EXPECT_EQ(control.modifyMeetingStatus(static_cast<MtgMeetingStatus>(1)), kMtgErrNotSupported);
    EXPECT_TRUE(control.isSelfPresenter());
    EXPECT_TRUE(control.isPresenter(kSelf));
    EXPECT_EQ(control.getPresenterUid(), kSelf);
    // With no host set, uid 0 must not count as the host.
    EXPECT_FALSE(control.isHost(0)) << "no holder is nobody's role";
    EXPECT_EQ(control.setMeetingProfile(static_cast<MtgMeetingProfile>(3)), kMtgErrNotSupported);
    EXPECT_EQ(control.modifyMeetingControl(1, 2), kMtgErrNotSupported);
    EXPECT_EQ(control.getMeetingSyncType(), kMtgSyncFreeDefault);
    EXPECT_EQ(control.getFollowPresenterType(), kMtgSyncFreeDefault);
    bool allowed = false;
    // Whiteboard annotation defaults to allowed and screen-share sharing to not allowed; video is
    // not a type the share permission knows.
    EXPECT_EQ(control.getAnnotationPermission(kMtgDataWhiteboard, &allowed), 0);
    EXPECT_TRUE(allowed);
    EXPECT_EQ(control.getShareDataPermission(kMtgDataScreenShare, &allowed), 0);
    EXPECT_FALSE(allowed);
    EXPECT_EQ(control.getShareDataPermission(kMtgDataVideo, &allowed), kMtgErrInvalidArg);

    ASSERT_EQ(config.decodeMeetingTokenData(R"({"k":"value","n":"5","b":true})"), 0);
    // Filled with 'z' so that any byte written past size would show.
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    // With size 1 only the terminator fits: the value is cut to fit, and true is still returned.
    EXPECT_TRUE(control.findParamString("k", buffer, 1));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'z') << "only size bytes are touched";
    EXPECT_TRUE(control.findParamString("k", buffer, 4));
    EXPECT_STREQ(buffer, "val");
    // A null buffer still reports whether the key exists.
    EXPECT_TRUE(control.findParamString("k", nullptr, 4));
    EXPECT_FALSE(control.findParamString("missing", buffer, 8));
    // A missing key leaves the buffer as the previous call left it.
    EXPECT_STREQ(buffer, "val");
    EXPECT_FALSE(control.findParamString(nullptr, buffer, 8));
    // "5" is stored as a string in the token and still read as the integer 5.
    EXPECT_EQ(control.findParamInt("n", 0), 5);
    EXPECT_TRUE(control.findParamBool("b", false));
    // A missing key returns the default passed in.
    EXPECT_TRUE(control.findParamBool("missing", true));

    // A write without a conference is 203 and frees its payload; nothing reaches the tree.
    EXPECT_EQ(control.realWrite("/Mtg/Host"), kMtgErrNotInMeeting);
    // A conference the shared data tree does not know refuses the write, which is logged.
    CRtLogCapture log;
    // A conference handle the tree does not know makes the real write fail with a nonzero result
    // and one log line; the handle is then set back to 0.
    control.setConference(0xDEAD);
    EXPECT_NE(control.realWrite("/Mtg/Host"), 0);
    EXPECT_EQ(log.count("udpate oxem failed,nRet="), 1);
    control.setConference(0);

    // Reset: the roles go, the open time stays.
    Deliver("/Mtg/Info", 1, Encoded<CMtgPduMtgInfo>([](auto& r) { r.openTime = 5; }), 1);
    // Leaving the room clears the roles but keeps the open time read from /Mtg/Info.
    control.onLeaveRoom();
    EXPECT_EQ(control.getPresenterUid(), 0u);
    EXPECT_EQ(control.getMtgOpenTimestamp(), 5u);
}

// From another thread, operations run on the engine thread and 64-bit values come back whole.
TEST(MtgControlThreads, CallsFromOtherThreadsRunOnTheEngineThreadWithWholeResults) {
    // The control is bound to a separate engine thread, so the calls below from the test thread
    // take the marshalling path.
    CRtThread* engine = nullptr;
    ASSERT_EQ(CRtThreadManager::Instance()->CreateUserTaskThread(engine, 0, "engine"), 0);
    MtgConfig config;
    MtgUserManagerImpl users;
    {
        // Scoped so the control is destroyed before the engine thread is stopped and joined.
        MtgControlImpl control(&config, nullptr, nullptr, &users);
        control.init(nullptr, engine);
        // The update is delivered on the engine thread, as the tree would deliver it.
        RtRunOnThreadSyn(engine, [&] {
            OxemUpdate u;
            u.data_type = OXEM_DATA_TYPE_BINARY;
            u.action = OXEM_ACTION_CREATE;
            u.path = "/Mtg/Info";
            CMtgPduMtgInfo info;
            // The value needs more than 32 bits, so a result cut to 32 bits on its way back would
            // not compare equal.
            info.openTime = 0x1'8000'0005ull;
            u.param_bs = CRtMessageBlock::FromString(Bytes(info));
            return pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u);
        });
        EXPECT_EQ(control.getMtgOpenTimestamp(), 0x1'8000'0005ull);
        EXPECT_EQ(control.getMeetingSyncType(), kMtgSyncFreeDefault);
        bool allowed = false;
        EXPECT_EQ(control.getAnnotationPermission(kMtgDataWhiteboard, &allowed), 0);
        EXPECT_TRUE(allowed);
        EXPECT_EQ(control.handsUp(), 0);
        // A second hands-up while the first is still in place returns kMtgErrAlreadyInPlace.
        EXPECT_EQ(control.handsUp(), kMtgErrAlreadyInPlace);
    }
    // Stops, joins with a 5000 ms limit, and then destroys the engine thread, in that order.
    engine->Stop();
    engine->Join(5000);
    engine->Destory(0);
}
