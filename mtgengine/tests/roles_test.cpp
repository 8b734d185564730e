// Roles, the synchronised layout and the permissions of the control object, with changes handed to its
// registered callback as the shared data tree would and peer messages going to the in-process engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "RtLogCapture.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"

using namespace mtg;
using mtgtest::FakeTyxEngine;

namespace {

// The participants of every test: the own client and five others with one role each.
constexpr uint32_t kSelf = 10;
// Each uid is a plain number with no meaning beyond the role given here. kHost holds the host
// record from the join's snapshot and is also vouched with role 8 in Meeting, so its writes pass
// as both the record holder and a vouched host.
constexpr uint32_t kHost = 1;
constexpr uint32_t kPresenter = 2;
constexpr uint32_t kSyncer = 3;
// The assistant is marked twice: its user type is set to 2 when it joins, and the servers vouch
// for role 2 through RolesControl::roles.
constexpr uint32_t kAssistant = 4;
// The only other participant with a video ("cam5"), added by Meeting::u5Video; it is the target of
// every per-user grant and the usual writer without the right.
constexpr uint32_t kOrdinary = 5;
// It never holds the host record. In the writer table it is accepted for the three role records
// but not for the global option, which the host and the assistant may write.
constexpr uint32_t kVouchedHost = 6;  // the meeting's creator, stamped with the host claim

// Encodes the record into a block sized by its own Length() and returns the flattened bytes. These
// are the wire form that Deliver feeds to the control and that RolesControl keeps in Write::bytes.
// An encode result other than 0 fails the current test but still returns whatever the block holds.
std::string Bytes(CMtgPduJson& record) {
    CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
    EXPECT_EQ(record.Encode(block), 0);
    return block.FlattenChained();
}

// R is default-constructed and handed to fill, which sets only the fields a test cares about;
// every other field keeps its default. R must bind to CMtgPduJson& for Bytes.
template <class R, class F>
std::string Encoded(F fill) {
    R record;
    fill(record);
    return Bytes(record);
}

// The tests use range 0 for snapshot creates, 1 for an ordinary global change, 2 with ctrl 1 to
// carry the global control, and 3 for the presenter permission; the "ur" key checked in written
// records is this range.
std::string Option(uint32_t gp, uint32_t pc, uint32_t range, uint32_t pp = 0, uint32_t ctrl = 0) {
    return Encoded<CMtgPduGlobalOption>([&](auto& r) {
        r.globalPermission = gp;
        r.permissionChange = pc;
        r.updateRange = range;
        r.presenterPermission = pp;
        r.globalControl = ctrl;
    });
}
// The path it is delivered to decides which role the uid takes; the record's JSON names it under
// "rId".
std::string Role(uint32_t uid) {
    return Encoded<CMtgPduMtgRole>([&](auto& r) { r.uid = uid; });
}
// One switch record is shared by annotation and share; the path it is delivered to decides which
// switch it sets, and the type must match that path.
std::string Switch(MtgDataType type, bool allowed) {
    return Encoded<CMtgPduMtgPermission>([&](auto& r) {
        r.dataType = type;
        r.allowed = allowed;
    });
}
// Layout 4 with a single item, kHost's cam0 at pos. Only pos varies, so two of these layouts
// differ exactly when pos differs, and Events reports the change as "layout,<pos>".
MtgSyncLayout Layout(uint8_t pos) {
    MtgSyncLayout layout;
    layout.layout = 4;
    layout.vctSyncSubItem.push_back({kHost, "cam0", kMtgDataVideo, false, pos});
    return layout;
}
// The same layout wrapped in a record, for delivery as if the syncer had written it.
std::string LayoutRecord(uint8_t pos) {
    return Encoded<CMtgPduSyncLayout>([&](auto& r) { r.layout = Layout(pos); });
}

// The control with the roles the servers vouch for set by the test, its writes kept, and the
// count-limited checks recorded.
class RolesControl : public MtgControlImpl {
public:
    using MtgControlImpl::MtgControlImpl;
    // One captured call to _updateOxemData. bytes keeps the whole payload so Meeting::Echo can
    // replay it, and text keeps only what the tests parse as JSON.
    struct Write {
        uint8_t action;
        std::string path;
        std::string text;  // the record's JSON text
        std::string bytes;
        uint8_t attrib = 0;
    };
    // Grows on each successful write; a failing write (writeResult not 0) leaves it untouched.
    std::vector<Write> writes;
    // The vouched role per uid, returned by _vouchedRole. Meeting fills it with 2 for the
    // assistant and 8 for kHost and kVouchedHost; a test may add kSelf with 8 to make the own
    // client a vouched host.
    std::map<uint64_t, uint8_t> roles;
    // One entry per audio or video check in call order, so tests can compare the whole sequence,
    // such as {"audio,global", "video,cam0,0,1"}.
    std::vector<std::string> checks;
    // A value other than 0 makes every write fail before it is recorded; the control then reports
    // kMtgErrEncode in each test that sets 7 here.
    int writeResult = 0;
    // Consulted through _pathExists: a listed path is updated instead of created, and at the first
    // ready a listed switch is not created again.
    std::vector<std::string> existing;  // paths the shared data tree holds

    // PerUserGrantsAndTheirMessages sets it to 1 before any peer message is sent.
    void setConference(uint64_t c) { m_conference = c; }
    uint32_t globalPermission() const { return m_globalPermission; }
    uint32_t presenterPermission() const { return m_presenterPermission; }
    const std::vector<uint32_t>& audioBroadcasters() const { return m_audioBroadcasters; }
    bool rejoin(bool v) { return m_bRejoin = v; }
    using MtgControlImpl::modifyAllPermission;
    using MtgControlImpl::onRecvAddPermission;
    using MtgControlImpl::onRecvRemovePermission;
    using MtgControlImpl::onRecvRemoveVideoPermission;

protected:
    // Matches paths exactly, by string comparison against each entry in existing.
    bool _pathExists(const char* path) override {
        return std::find(existing.begin(), existing.end(), path) != existing.end();
    }
    // A uid absent from roles is reported with role 0, which is how writers 77 and 78 in the
    // snapshot test carry no vouched role.
    uint8_t _vouchedRole(uint64_t uid) override {
        auto it = roles.find(uid);
        return it == roles.end() ? 0 : it->second;
    }
    // The payload block is released here whether or not the write succeeds. The text drops the
    // first five bytes and keeps the rest, which the tests parse as JSON; a payload of five bytes
    // or fewer gives empty text.
    int _updateOxemData(uint8_t, uint8_t action, uint8_t attrib, const char* path, CRtMessageBlock* payload,
                        uint32_t, uint32_t, uint32_t) override {
        std::string bytes = payload ? payload->FlattenChained() : std::string();
        if (payload) payload->DestroyChained();
        if (writeResult != 0) return writeResult;
        // The own write is only recorded; it does not reach the control's callback until
        // Meeting::Echo replays it, which is why role and switch changes wait for the echo.
        writes.push_back({action, path, bytes.size() > 5 ? bytes.substr(5) : std::string(), bytes, attrib});
        return 0;
    }
    // Always succeeds without setting any permission bit, so audio granted through this check
    // never shows up in the own permission word.
    int _checkAudioPermission(bool global, bool, uint32_t) override {
        checks.push_back(global ? "audio,global" : "audio");
        return 0;
    }
    // Writes firstly and global as 0 or 1; for example "video,cam0,0,1" is cam0 checked with
    // firstly false and global true. Like the audio check, it grants no bit.
    int _checkVideoPermission(const std::string& sourceId, bool global, bool, bool firstly, uint32_t) override {
        checks.push_back("video," + sourceId + "," + std::to_string(firstly) + "," + std::to_string(global));
        return 0;
    }
    // Both give-up calls succeed and record nothing.
    int _giveupReqPermission(uint32_t) override { return 0; }
    int _giveupReqVideoPermission(const std::string&) override { return 0; }
};

// Events as text lines.
class Events : public IMeetingControlEvHandler, public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Every event the control raised since the last Meeting::Forget, in order.
    std::vector<std::string> seen;
    void add(std::string s) { seen.push_back(std::move(s)); }
    // Writes the value in decimal; bools and enum values arrive here converted, so true prints as
    // 1.
    static std::string N(uint64_t v) { return std::to_string(v); }

    // Old and new holders follow the event name, e.g. "host,1,5" when kOrdinary takes the role
    // from kHost.
    void onModifyHost(uint32_t o, uint32_t n) override { add("host," + N(o) + "," + N(n)); }
    void onModifyPresenter(uint32_t o, uint32_t n) override { add("presenter," + N(o) + "," + N(n)); }
    void onModifySyncer(uint32_t o, uint32_t n) override { add("syncer," + N(o) + "," + N(n)); }
    void onModifyGlobalPermission(uint32_t o, uint32_t n) override { add("gp," + N(o) + "," + N(n)); }
    void onModifyGlobalPresenterPermission(uint32_t o, uint32_t n) override { add("pp," + N(o) + "," + N(n)); }
    void onModifyPermission(uint32_t uid, uint32_t o, uint32_t n, bool) override {
        add("permission," + N(uid) + "," + N(o) + "," + N(n));
    }
    void onModifyVideoPermission(uint32_t uid, const char* s, uint32_t o, uint32_t n, bool) override {
        add("videoPermission," + N(uid) + "," + s + "," + N(o) + "," + N(n));
    }
    void onModifyDisplayName(uint32_t, const char*, const char*) override {}
    void onModifyReqVideoPermission(uint32_t, const char*, uint32_t, uint32_t) override {}
    void onModifyReqPermission(uint32_t, uint32_t, uint32_t) override {}
    void onModifyMeetingStatus(MtgMeetingStatus, MtgMeetingStatus, int64_t) override {}
    void onModifyGlobalControl(uint32_t, uint32_t) override {}
    void onModifyMeetingSyncType(MtgMeetingSyncType t) override { add("syncType," + N(t)); }
    void onModifyFollowPresenterType(MtgMeetingSyncType t) override { add("follow," + N(t)); }
    void onModifyMeetingSyncLayout(MtgSyncLayout* l) override {
        // 999 marks a layout with no items; otherwise the first item's pos is reported.
        add("layout," + N(l->vctSyncSubItem.empty() ? 999 : l->vctSyncSubItem[0].pos));
    }
    void onKickOut(uint32_t) override {}
    void onCheckHostPwdResult(int) override {}
    void onLocalVideoToOpenByHost(uint32_t, const char*) override {}
    void onLocalVideoToCloseByHost(uint32_t, const char*) override {}
    void onLocalAudioToOpenByHost(uint32_t, bool) override {}
    void onLocalAudioToCloseByHost(uint32_t, bool) override {}
    void onHandsUpStatus(uint32_t, bool, uint64_t) override {}
    void onAppEnterBackgroundStatus(uint32_t, bool) override {}
    // The data type and flag print as numbers: the tables expect screen share as 1 and whiteboard
    // as 2, e.g. "ant,1,1".
    void onModifyMeetingAntPermission(MtgDataType t, bool a) override { add("ant," + N(t) + "," + N(a)); }
    void onModifyMeetingShareDataPermission(MtgDataType t, bool a) override { add("share," + N(t) + "," + N(a)); }
    void onLockMeetingStatus(bool l) override { add("lock," + N(l)); }
    void onLockMeeting(int) override {}
    void onUnlockMeeting(int) override {}
    void onSendSortedUserList(int) override {}
    void onQuerySortedUserList(const char*) override {}
    // Not an override: Meeting connects it to the control's sigModifyMeetingSyncInfo signal, and
    // it reports the received page id.
    void onSyncInfo(MtgSyncInfo* info) { add("syncInfo," + N(info->pageId)); }
};

// A meeting in progress: the own client (an ordinary participant unless a test says otherwise) and the
// five others, the roles taken from the join's snapshot, the meeting ready, the global permission 7.
class Meeting {
public:
    // selfType becomes the own user type (0 ordinary, 2 assistant, 3 live user in these tests).
    // withRoles false leaves the meeting without any host, presenter, syncer or global option,
    // which the no-host tests need.
    explicit Meeting(uint8_t selfType = 0, bool withRoles = true) {
        users.getSelfUserInfo()->uid = kSelf;
        users.getSelfUserInfo()->userType = selfType;
        // The own client gets one video, cam0, so checks and video grants have a source to name.
        users.getSelfUserInfo()->videos.push_back(MtgUserVideo{});
        users.getSelfUserInfo()->videos.back().uid = kSelf;
        users.getSelfUserInfo()->videos.back().sourceId = "cam0";
        users.onJoinRoom(kSelf);
        // Joins every other participant through the user manager, so the control can find them as
        // known users.
        for (uint32_t uid : {kHost, kPresenter, kSyncer, kAssistant, kOrdinary, kVouchedHost}) {
            MtgUser* u = users.onUserJoin(uid, "u");
            if (uid == kAssistant) u->userType = 2;
            users.onAfterUserJoin(u);
        }
        u5Video();
        // kSelf is not vouched here; tests that need a vouched own client add roles[kSelf] = 8
        // themselves.
        control.roles = {{kAssistant, 2}, {kVouchedHost, 8}, {kHost, 8}};
        control.setMtgControlHandler(&events);
        control.sigModifyMeetingSyncInfo.connect(&events, &Events::onSyncInfo);
        // The snapshot arrives as creates written by kHost before the ready, the way a joining
        // client receives the server's records.
        if (withRoles) {
            Deliver(kServerPathHost, OXEM_ACTION_CREATE, Role(kHost), kHost);
            Deliver(kServerPathPresenter, OXEM_ACTION_CREATE, Role(kPresenter), kHost);
            Deliver(kServerPathSyncer, OXEM_ACTION_CREATE, Role(kSyncer), kHost);
            Deliver(kServerPathGlobalOption, OXEM_ACTION_CREATE, Option(7, 0, 0), kHost);
        }
        // The users are made ready first, then the control, whose first-ready pass may write
        // records; Forget then empties those writes and all other logs so each test starts clean.
        users.onMeetingReady();
        control.onRoomReady();
        Forget();
    }
    void u5Video() {
        MtgUserVideo v;
        v.uid = kOrdinary;
        v.sourceId = "cam5";
        users.getUserInfo(kOrdinary)->videos.push_back(v);
    }
    // Builds the update as the shared data tree hands it over, with uid and writer both set to the
    // writer, and calls the control's registered callback directly. An empty payload leaves
    // param_bs unset.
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
    // The own writes come back from the server, as they do for everyone.
    void Echo() {
        // The writes are taken out first so any write made while an echo is handled lands in a
        // fresh vector instead of the one being iterated.
        auto writes = std::move(control.writes);
        // A moved-from vector is valid but unspecified, so it is cleared before new writes arrive.
        control.writes.clear();
        // Each write is replayed with its original action and bytes, attributed to kSelf.
        for (const auto& w : writes) Deliver(w.path, w.action, w.bytes, kSelf);
    }
    void Forget() {
        control.writes.clear();
        control.checks.clear();
        events.seen.clear();
        // Clears the fake engine's call log so peer-message assertions see only later calls.
        engine.clearCalls();
    }
    MtgUser& self() { return *users.getSelfUserInfo(); }

    FakeTyxEngine engine;
    MtgConfig config;
    MtgUserManagerImpl users;
    // Declared after engine, config and users, so those members already exist when the control is
    // constructed with pointers to them.
    RolesControl control{&config, &engine, nullptr, &users};
    Events events;
};

// Throws if the text is not valid JSON, which fails the test that parsed it.
nlohmann::json Text(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

// Each "/Mtg" record written by each kind of participant: applied, or dropped with the local copy kept.
TEST(MtgRolesWriters, EachRecordTakesEffectOnlyFromAWriterWithTheRight) {
    // Page 9 is echoed by Events::onSyncInfo as "syncInfo,9".
    const std::string syncInfo = Encoded<CMtgPduSyncInfo>([](auto& r) { r.info.pageId = 9; });
    struct Row {
        const char* what;
        std::string path;
        uint8_t action;
        std::string payload;
        // A writer named here must raise the row's event; any other writer must leave every local
        // value as Meeting set it.
        std::vector<uint32_t> accepted;  // of host, presenter, syncer, assistant, ordinary, vouched host
        std::string event;               // the event an accepted record raises
    };
    // For example, the "host" row moves the host from kHost to kOrdinary, so only the host, the
    // assistant and the vouched host may raise "host,1,5".
    const std::vector<Row> rows = {
        {"host", kServerPathHost, OXEM_ACTION_UPDATE, Role(kOrdinary), {kHost, kAssistant, kVouchedHost},
         "host,1,5"},
        {"presenter", kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kOrdinary), {kHost, kAssistant, kVouchedHost},
         "presenter,2,5"},
        {"syncer", kServerPathSyncer, OXEM_ACTION_UPDATE, Role(kOrdinary), {kHost, kAssistant, kVouchedHost},
         "syncer,3,5"},
        {"global permission", kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(0, 0, 1), {kHost, kAssistant},
         "gp,7,0"},
        {"global control", kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(7, 0, 2, 0, 1), {kHost, kAssistant},
         "lock,1"},
        {"sync layout", kServerPathMtgSyncLayout, OXEM_ACTION_UPDATE, LayoutRecord(1), {kHost, kAssistant, kSyncer},
         "layout,1"},
        {"sync type", kServerPathMtgSynchr, OXEM_ACTION_UPDATE,
         Encoded<CMtgPduMtgSynchr>([](auto& r) { r.syncType = 0; }), {kHost, kAssistant, kPresenter}, "syncType,0"},
        {"annotation", kServerPathAntPermissionSS, OXEM_ACTION_UPDATE, Switch(kMtgDataScreenShare, true),
         {kHost, kAssistant, kPresenter}, "ant,1,1"},
        {"share", kServerPathShareWBPermission, OXEM_ACTION_UPDATE, Switch(kMtgDataWhiteboard, true),
         {kHost, kAssistant, kPresenter}, "share,2,1"},
        {"sync info", kServerPathMtgSyncInfo, OXEM_ACTION_UPDATE, syncInfo, {kHost, kAssistant, kPresenter},
         "syncInfo,9"},
        // A create while the host is present is no different from an update.
        {"switch create", kServerPathShareSSPermission, OXEM_ACTION_CREATE, Switch(kMtgDataScreenShare, true),
         {kHost, kAssistant, kPresenter}, "share,1,1"},
    };
    for (const auto& row : rows) {
        // A fresh Meeting for each writer, so one accepted record cannot change the state the next
        // writer is judged against.
        for (uint32_t writer : {kHost, kPresenter, kSyncer, kAssistant, kOrdinary, kVouchedHost}) {
            SCOPED_TRACE(std::string(row.what) + " by " + std::to_string(writer));
            Meeting m;
            // The role holders are taken before the delivery so a refused record can be shown to
            // change none of them.
            const uint32_t host = m.control.getHostUid(), presenter = m.control.getPresenterUid(),
                           syncer = m.control.getSyncerUid();
            m.Deliver(row.path, row.action, row.payload, writer);
            const bool accepted = std::find(row.accepted.begin(), row.accepted.end(), writer) != row.accepted.end();
            const bool raised =
                std::find(m.events.seen.begin(), m.events.seen.end(), row.event) != m.events.seen.end();
            // Checks both directions: an accepted writer raises the event, and a refused one does
            // not.
            EXPECT_EQ(raised, accepted);
            if (!accepted) {
                EXPECT_EQ(m.control.getHostUid(), host);
                EXPECT_EQ(m.control.getPresenterUid(), presenter);
                EXPECT_EQ(m.control.getSyncerUid(), syncer);
                // 7 is the global permission from the snapshot; the free default sync type and a
                // whiteboard share of false are the untouched starting values.
                EXPECT_EQ(m.control.globalPermission(), 7u);
                EXPECT_EQ(m.control.getMeetingSyncType(), kMtgSyncFreeDefault);
                bool allowed = true;
                m.control.getShareDataPermission(kMtgDataWhiteboard, &allowed);
                EXPECT_FALSE(allowed);
                // A refused record raises no event at all, not only the row's event.
                EXPECT_TRUE(m.events.seen.empty());
            }
        }
    }
}

// The flows the meeting relies on: first-ready creates before any host, the snapshot of a newcomer whose
// writers left, and a host taking the host, presenter and syncer roles in a row.
TEST(MtgRolesWriters, CreatesWithoutAHostTheSnapshotAndAHostSettingItselfInARow) {
    {
        SCOPED_TRACE("no host yet: every client's first-ready creates are taken, updates are not");
        // Without roles no host is present, so the first-ready rule lets an ordinary participant's
        // creates through.
        Meeting m(0, false);
        m.Deliver(kServerPathGlobalOption, OXEM_ACTION_CREATE, Option(3, 0, 0), kOrdinary);
        m.Deliver(kServerPathMtgSynchr, OXEM_ACTION_CREATE,
                  Encoded<CMtgPduMtgSynchr>([](auto& r) { r.syncType = 1; }), kOrdinary);
        m.Deliver(kServerPathAntPermissionWB, OXEM_ACTION_CREATE, Switch(kMtgDataWhiteboard, false), kOrdinary);
        EXPECT_EQ(m.control.globalPermission(), 3u);
        // The create carried syncType 1, which the control applies as kMtgSyncFollow.
        EXPECT_EQ(m.control.getMeetingSyncType(), kMtgSyncFollow);
        bool allowed = true;
        m.control.getAnnotationPermission(kMtgDataWhiteboard, &allowed);
        EXPECT_FALSE(allowed);
        // An update from the same participant is still refused while no host exists: only creates
        // pass in that state.
        m.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(0, 0, 1), kOrdinary);
        EXPECT_EQ(m.control.globalPermission(), 3u);
        // Anyone may take the host role while there is none; then the host's word counts.
        m.Deliver(kServerPathHost, OXEM_ACTION_CREATE, Role(kOrdinary), kOrdinary);
        // The create is accepted, so kOrdinary is now the host and the host's word decides the
        // next record.
        EXPECT_EQ(m.control.getHostUid(), kOrdinary);
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSyncer), kSyncer);
        EXPECT_EQ(m.control.getHostUid(), kOrdinary);
        // The host leaves: the role is free again.
        m.users.onUserLeave(kOrdinary, static_cast<MtgUserLeaveCause>(0));
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSyncer), kSyncer);
        EXPECT_EQ(m.control.getHostUid(), kSyncer);
    }
    {
        SCOPED_TRACE("a newcomer's snapshot: records as the server kept them, their writers gone");
        MtgConfig config;
        MtgUserManagerImpl users;
        users.getSelfUserInfo()->uid = kSelf;
        // A bare control with no engine and no other users: 77 and 78 are unknown to the user
        // manager and have no vouched role.
        RolesControl control(&config, nullptr, nullptr, &users);
        auto deliver = [&](const char* path, const std::string& payload, uint64_t writer) {
            OxemUpdate u;
            u.data_type = OXEM_DATA_TYPE_BINARY;
            u.action = OXEM_ACTION_CREATE;
            u.path = path;
            u.uid = writer;
            u.writer = writer;
            u.param_bs = CRtMessageBlock::FromString(payload);
            pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u);
        };
        deliver(kServerPathHost, Role(77), 77);
        deliver(kServerPathPresenter, Role(77), 77);
        // The snapshot values are taken as the server kept them, even though their writers are not
        // in the meeting.
        deliver(kServerPathGlobalOption, Option(15, 0, 1), 77);
        deliver(kServerPathMtgSyncLayout, LayoutRecord(3), 78);
        EXPECT_EQ(control.getHostUid(), 77u);
        EXPECT_EQ(control.getPresenterUid(), 77u);
        EXPECT_EQ(control.globalPermission(), 15u);
        // The ready pass keeps host 77 although that user is not present.
        control.onRoomReady();
        EXPECT_EQ(control.getHostUid(), 77u);
    }
    {
        SCOPED_TRACE("the creator sets itself host, then presenter and syncer");
        Meeting m(0, false);
        // Vouched as host, so the own writes pass the writer check once they come back.
        m.control.roles[kSelf] = 8;
        EXPECT_EQ(m.control.setHost(kSelf), 0);
        EXPECT_EQ(m.control.setPresenter(kSelf), 0);
        EXPECT_EQ(m.control.setSyncer(kSelf), 0);
        // Each setter only writes a record; the holder stays 0 until the echo delivers it.
        EXPECT_EQ(m.control.getHostUid(), 0u);  // only the echo changes the holder
        m.Echo();
        EXPECT_EQ(m.control.getHostUid(), kSelf);
        EXPECT_EQ(m.control.getPresenterUid(), kSelf);
        EXPECT_EQ(m.control.getSyncerUid(), kSelf);
    }
}

TEST(MtgRoles, SetRoleChecksAndReceivedRecordsThatChangeNothing) {
    Meeting m;
    // 0 and 999 are both rejected: 999 is not a participant.
    EXPECT_EQ(m.control.setHost(0), kMtgErrInvalidArg);
    EXPECT_EQ(m.control.setHost(999), kMtgErrInvalidArg);
    // Asking for the current holder writes nothing and returns kMtgErrAlreadyInPlace.
    EXPECT_EQ(m.control.setHost(kHost), kMtgErrAlreadyInPlace);
    EXPECT_EQ(m.control.setPresenter(kPresenter), kMtgErrAlreadyInPlace);
    EXPECT_EQ(m.control.setSyncer(kSyncer), kMtgErrAlreadyInPlace);
    EXPECT_TRUE(m.control.writes.empty());
    // Even the ordinary client may request the write here; the other clients' writer checks decide
    // whether it counts.
    EXPECT_EQ(m.control.setPresenter(kOrdinary), 0);
    ASSERT_EQ(m.control.writes.size(), 1u);
    EXPECT_EQ(m.control.writes[0].path, kServerPathPresenter);
    EXPECT_EQ(Text(m.control.writes[0].text), nlohmann::json({{"rId", kOrdinary}}));
    // The local presenter changes only when the record comes back.
    EXPECT_EQ(m.control.getPresenterUid(), kPresenter);
    m.control.writeResult = 7;
    // The failing write is reported as kMtgErrEncode, and nothing is recorded.
    EXPECT_EQ(m.control.setSyncer(kOrdinary), kMtgErrEncode);
    // uid 0 or the current holder, even from the host: nothing.
    m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(0), kHost);
    m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kHost), kHost);
    EXPECT_TRUE(m.events.seen.empty());
    EXPECT_EQ(m.control.getHostUid(), kHost);
}

// Taking and losing the host role changes the own whiteboard and share bits.
TEST(MtgRoles, BecomingAndLosingHostAdjustTheOwnBits) {
    {
        // The own client is vouched as host and creates the host record for itself while no host
        // exists.
        SCOPED_TRACE("first host of the meeting: every bit in line with a global value of all bits");
        Meeting m(0, false);
        m.control.roles[kSelf] = 8;
        m.self().permission = 0;
        m.Deliver(kServerPathHost, OXEM_ACTION_CREATE, Role(kSelf), kSelf);
        // Every bit except audio (1) and video (2) is set directly; those two go through the
        // checks below, which grant nothing in RolesControl.
        EXPECT_EQ(m.self().permission, 0xFFFFFFFFu & ~3u);
        EXPECT_EQ(m.control.checks, (std::vector<std::string>{"audio,global", "video,cam0,0,1"}));
    }
    {
        SCOPED_TRACE("a later host gets whiteboard and share; the old host loses them");
        Meeting m;
        m.self().permission = 1;
        // Becoming host adds whiteboard (8) and share (16): 1 becomes 1 | 24 = 25.
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
        EXPECT_EQ(m.self().permission, 1u | 24u);
        // The own client, now host, hands the role back to kHost, and the two bits go again.
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kHost), kSelf);
        EXPECT_EQ(m.self().permission, 1u);
        EXPECT_EQ(m.events.seen.back(), "host,10,1");
    }
    {
        SCOPED_TRACE("the old host keeps what the global permission grants; an assistant keeps all");
        Meeting m;
        // The global permission 15 includes whiteboard (8) but not share (16), so the old host
        // keeps 8 and loses 16.
        m.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(7 | 8, 0, 1), kHost);
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
        m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kHost), kSelf);
        EXPECT_EQ(m.self().permission & 24u, 8u);
        // An assistant keeps both bits after losing the host role.
        Meeting a(2);
        a.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
        a.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kHost), kSelf);
        EXPECT_EQ(a.self().permission & 24u, 24u);
    }
}

TEST(MtgRoles, SyncTypeFollowPresenterAndLayout) {
    Meeting m;
    // Only the presenter may write the sync type.
    EXPECT_EQ(m.control.setMeetingSyncType(kMtgSyncFollow), kMtgErrNoRight);
    m.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    // The meeting starts in the free default, so asking for it changes nothing.
    EXPECT_EQ(m.control.setMeetingSyncType(kMtgSyncFreeDefault), kMtgErrAlreadyInPlace);
    m.Deliver(kServerPathMtgSynchr, OXEM_ACTION_UPDATE, Encoded<CMtgPduMtgSynchr>([](auto& r) { r.syncType = 0; }),
              kHost);
    // Neither type equals the one just received, so each call writes one record: synct holds the
    // type, and sync is 1 for the free default and 0 for follow.
    for (auto [type, sync] : {std::pair{kMtgSyncFreeDefault, 1}, std::pair{kMtgSyncFollow, 0}}) {
        m.control.writes.clear();
        EXPECT_EQ(m.control.setMeetingSyncType(type), 0);
        ASSERT_EQ(m.control.writes.size(), 1u);
        EXPECT_EQ(Text(m.control.writes[0].text), nlohmann::json({{"sync", sync}, {"synct", type}}));
    }
    m.Forget();
    // An update carrying the current type raises nothing; a create carrying it does.
    const std::string zero = Encoded<CMtgPduMtgSynchr>([](auto& r) { r.syncType = 0; });
    m.Deliver(kServerPathMtgSynchr, OXEM_ACTION_UPDATE, zero, kHost);
    m.Deliver(kServerPathMtgSynchr, OXEM_ACTION_CREATE, zero, kHost);
    EXPECT_EQ(m.events.seen, (std::vector<std::string>{"syncType,0"}));

    // The follow-presenter type is changed locally only: the call succeeds without writing any
    // record.
    EXPECT_EQ(m.control.setFollowPresenterType(kMtgSyncFreeDefault), kMtgErrAlreadyInPlace);
    EXPECT_EQ(m.control.setFollowPresenterType(kMtgSyncFollow), 0);
    EXPECT_TRUE(m.control.writes.empty());

    // The layout: only the syncer writes; equal is 10002; one position differs is written; no own event.
    MtgSyncLayout layout = Layout(0);
    // Before the own client is syncer, a real layout is refused.
    EXPECT_EQ(m.control.setMeetingSyncInfo(&layout), kMtgErrNoRight);
    // A null layout returns 0 even without the syncer role, and writes nothing.
    EXPECT_EQ(m.control.setMeetingSyncInfo(nullptr), 0);
    m.Deliver(kServerPathSyncer, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    EXPECT_EQ(m.control.setMeetingSyncInfo(&layout), 0);
    // The written layout is kept locally at once, so the same layout again is already in place
    // without waiting for any echo.
    EXPECT_EQ(m.control.setMeetingSyncInfo(&layout), kMtgErrAlreadyInPlace);
    MtgSyncLayout moved = Layout(1);
    EXPECT_EQ(m.control.setMeetingSyncInfo(&moved), 0);
    // The record names its writer under "fuid".
    EXPECT_EQ(Text(m.control.writes.back().text)["fuid"], kSelf);
    m.Forget();
    // Its own record delivered back: the layout is already in place.
    m.Deliver(kServerPathMtgSyncLayout, OXEM_ACTION_UPDATE, LayoutRecord(1), kSelf);
    EXPECT_TRUE(m.events.seen.empty());

    // The live user never applies the syncer's layout.
    Meeting live(3);
    live.Deliver(kServerPathMtgSyncLayout, OXEM_ACTION_UPDATE, LayoutRecord(2), kSyncer);
    EXPECT_TRUE(live.events.seen.empty());
}

// The global permission as an ordinary participant's client applies it.
TEST(MtgPermissions, GlobalChangesBringTheOwnBitsIntoLine) {
    // own is the starting permission word, gpNew the new global value, pc the permissionChange
    // field, and ownAfter the expected result.
    struct Case {
        const char* what;
        uint8_t selfType;
        bool selfPresenter;
        uint32_t own;
        uint32_t gpNew;
        uint32_t pc;
        uint32_t ownAfter;
        std::vector<std::string> checks;
    };
    const std::vector<Case> cases = {
        {"add whiteboard, only current: granted share stays", 0, false, 16 | 4, 15, 8, 16 | 4 | 8, {}},
        {"add whiteboard, full value: share taken, audio and video checked", 0, false, 16 | 4, 15, 0, 4 | 8,
         {"audio,global", "video,cam0,0,1"}},
        {"remove audio, only current", 0, false, 1 | 4, 6, 1, 4, {}},
        {"full value 0 takes individually granted bits", 0, false, 8 | 16 | 4, 0, 0, 0, {}},
        {"video, only current: checked for each video", 0, false, 4, 7, 2, 4, {"video,cam0,0,1"}},
        {"an assistant is not bound", 2, false, 16, 0, 0, 16, {}},
        {"a live user is not bound", 3, false, 16, 0, 0, 16, {}},
        {"the presenter is not bound", 0, true, 16, 0, 0, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Meeting m(c.selfType);
        if (c.selfPresenter) m.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
        // Set after Meeting's own ready so the case starts from exactly this word.
        m.self().permission = c.own;
        m.Forget();
        // Written by kHost with range 1, as an ordinary global change.
        m.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(c.gpNew, c.pc, 1), kHost);
        EXPECT_EQ(m.self().permission, c.ownAfter);
        EXPECT_EQ(m.control.checks, c.checks);
        EXPECT_EQ(m.control.globalPermission(), c.gpNew);
        const bool raised =
            std::find(m.events.seen.begin(), m.events.seen.end(), "gp,7," + std::to_string(c.gpNew)) !=
            m.events.seen.end();
        // A live user's client still stores the new value but raises no global permission event.
        EXPECT_EQ(raised, c.selfType != 3);
    }
}

TEST(MtgPermissions, HostAndAssistantChangeTheGlobalValues) {
    Meeting ordinary;
    // An ordinary participant may change neither global value, and nothing is written.
    EXPECT_EQ(ordinary.control.addGlobalPermission(8, true), kMtgErrNoRight);
    EXPECT_EQ(ordinary.control.addGlobalPresenterPermission(8), kMtgErrNoRight);
    EXPECT_TRUE(ordinary.control.writes.empty());

    Meeting m;
    m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    m.Forget();
    EXPECT_EQ(m.control.addGlobalPermission(8, true), 0);
    ASSERT_EQ(m.control.writes.size(), 1u);
    // gp is 7 | 8 = 15; pc names the changed bit 8; ur 1 is the ordinary global range.
    EXPECT_EQ(Text(m.control.writes[0].text),
              nlohmann::json({{"ctrl", 0}, {"gf", 0}, {"gp", 15}, {"pc", 8}, {"pp", 0}, {"ur", 1}}));
    // Unlike the role setters, the change is applied and its event raised at once, before any
    // echo.
    EXPECT_EQ(m.events.seen, (std::vector<std::string>{"gp,7,15"}));
    m.events.seen.clear();
    m.Echo();  // applied again on its echo, old equal to new
    // The echo is applied again, so the event repeats with old and new both 15.
    EXPECT_EQ(m.events.seen, (std::vector<std::string>{"gp,15,15"}));

    // A write that fails is reported and puts the old value back.
    m.control.writeResult = 7;
    EXPECT_EQ(m.control.removeGlobalPermission(8, false), kMtgErrEncode);
    // The failed removal leaves the value at 15.
    EXPECT_EQ(m.control.globalPermission(), 15u);
    m.control.writeResult = 0;

    // An assistant may change the global permission, not the presenter permission.
    Meeting a(2);
    // The assistant's removal is written, but the presenter permission stays with the host.
    EXPECT_EQ(a.control.removeGlobalPermission(1, false), 0);
    EXPECT_EQ(a.control.addGlobalPresenterPermission(8), kMtgErrNoRight);
}

// The presenter permission goes out on its own range: the presenter follows it, and nobody's individually
// granted bits are taken by it.
TEST(MtgPermissions, PresenterPermissionChangeKeepsIndividualGrants) {
    Meeting host;
    host.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    host.Forget();
    // Adds whiteboard and share to the presenter permission, which starts at 0.
    EXPECT_EQ(host.control.addGlobalPresenterPermission(8 | 16), 0);
    ASSERT_EQ(host.control.writes.size(), 1u);
    // The written bytes are replayed to other meetings below as if the host's record arrived
    // there.
    const std::string record = host.control.writes[0].bytes;
    EXPECT_EQ(Text(host.control.writes[0].text)["ur"], 3);

    Meeting ordinary;
    // 4 | 8 | 16 = 28; none of it may be taken by a presenter-range record.
    ordinary.self().permission = 4 | 8 | 16;  // whiteboard and share granted individually
    ordinary.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, record, kHost);
    EXPECT_EQ(ordinary.self().permission, 4u | 8u | 16u);
    // 0 | 8 | 16 = 24, while the own word stays 28.
    EXPECT_EQ(ordinary.control.presenterPermission(), 24u);

    Meeting presenter;
    presenter.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    presenter.self().permission = 4;
    presenter.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, record, kHost);
    // The presenter's own word becomes exactly the presenter permission: 4 is dropped and 24
    // remains.
    EXPECT_EQ(presenter.self().permission, 24u);
}

// One participant's bits: the checks, the partial grant and the exact peer messages.
TEST(MtgPermissions, PerUserGrantsAndTheirMessages) {
    Meeting m;
    // Set before any grant is sent to a peer.
    m.control.setConference(1);
    EXPECT_EQ(m.control.addPermission(kOrdinary, 8), kMtgErrNoRight);
    m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    // kOrdinary holds audio (1), so only whiteboard (8) is new in the partial-grant row.
    m.users.getUserInfo(kOrdinary)->permission = 1;
    m.Forget();
    struct Row {
        const char* what;
        std::function<int32_t()> call;
        int32_t result;
        std::string sent;  // "" for nothing sent
    };
    // The rows run in order on one meeting. A send does not change the target's local bits, so
    // after 8 is sent the target still lacks it and removing 8 is already in place.
    const std::vector<Row> rows = {
        {"unknown user", [&] { return m.control.addPermission(999, 8); }, kMtgErrInvalidArg, ""},
        {"holds audio, asked audio and whiteboard: whiteboard is sent",
         [&] { return m.control.addPermission(kOrdinary, 1 | 8); }, 0, R"({"msgId":11,"p":8})"},
        {"holds all", [&] { return m.control.addPermission(kOrdinary, 1); }, kMtgErrAlreadyInPlace, ""},
        {"remove what it lacks", [&] { return m.control.removePermission(kOrdinary, 8); }, kMtgErrAlreadyInPlace,
         ""},
        {"remove audio", [&] { return m.control.removePermission(kOrdinary, 1); }, 0, R"({"msgId":12,"p":1})"},
        {"video of no source", [&] { return m.control.addVideoPermission(kOrdinary, nullptr, true); },
         kMtgErrInvalidArg, ""},
        {"video of an unknown source", [&] { return m.control.addVideoPermission(kOrdinary, "x", true); },
         kMtgErrInvalidArg, ""},
        {"video", [&] { return m.control.addVideoPermission(kOrdinary, "cam5", true); }, 0,
         R"({"msgId":13,"p":2,"rpf":true,"vId":"cam5"})"},
        {"remove video it lacks", [&] { return m.control.removeVideoPermission(kOrdinary, "cam5"); },
         kMtgErrAlreadyInPlace, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m.engine.clearCalls();
        EXPECT_EQ(row.call(), row.result);
        if (row.sent.empty()) {
            EXPECT_EQ(m.engine.count("sendMessage"), 0);
        } else {
            // The engine sees uid, length and text, and the length counts the closing NUL:
            // {"msgId":11,"p":8} has 18 characters, so it arrives as "5,19," followed by the text
            // and the NUL.
            EXPECT_EQ(m.engine.lastArgs("sendMessage"),
                      std::to_string(kOrdinary) + "," + std::to_string(row.sent.size() + 1) + "," + row.sent +
                          std::string(1, '\0'));
        }
    }
    // Giving cam5 video bit 2 locally makes the removal below a real change.
    m.users.getUserInfo(kOrdinary)->videos[0].permission = 2;
    m.engine.clearCalls();
    EXPECT_EQ(m.control.removeVideoPermission(kOrdinary, "cam5"), 0);
    // Only the message body is searched for, so the uid and length prefix are not checked here.
    EXPECT_NE(m.engine.lastArgs("sendMessage").find(R"({"msgId":14,"p":2,"vId":"cam5"})"), std::string::npos);

    // The host to itself: audio through the check, the rest at once; audio alone has nothing else to add.
    m.self().permission = 0;
    m.control.checks.clear();
    // Audio goes only through the check, which grants nothing in RolesControl; whiteboard is set
    // directly, so 0 becomes 8.
    EXPECT_EQ(m.control.addPermission(kSelf, 1 | 8), 0);
    EXPECT_EQ(m.self().permission, 8u);
    EXPECT_EQ(m.control.addPermission(kSelf, 1), kMtgErrAlreadyInPlace);
    // The repeated audio request still runs the check before reporting it is already in place; the
    // check is the non-global form.
    EXPECT_EQ(m.control.checks, (std::vector<std::string>{"audio", "audio"}));

    // A failed send is reported.
    m.engine.setResult("sendMessage", 5);
    // The engine's result 5 is returned unchanged.
    EXPECT_EQ(m.control.addPermission(kOrdinary, 16), 5);
}

// Messages 11-14 as they reach the own client.
TEST(MtgPermissions, ReceivedGrantMessagesChangeTheOwnBits) {
    Meeting m;
    m.self().permission = 0;
    // Audio goes through the check, and 8 is set directly, as the host's own grant does.
    EXPECT_EQ(m.control.onRecvAddPermission(1 | 8), 0);
    EXPECT_EQ(m.self().permission, 8u);
    EXPECT_EQ(m.control.checks, (std::vector<std::string>{"audio"}));
    // Removing share, which is not held, changes nothing.
    EXPECT_EQ(m.control.onRecvRemovePermission(16), kMtgErrAlreadyInPlace);
    EXPECT_EQ(m.control.onRecvRemovePermission(8), 0);
    EXPECT_EQ(m.self().permission, 0u);
    m.self().videos[0].permission = 2;
    EXPECT_EQ(m.control.onRecvRemoveVideoPermission("cam0"), 0);
    EXPECT_EQ(m.self().videos[0].permission, 0u);
    // An unknown source is kMtgErrState here, unlike the sender's kMtgErrInvalidArg.
    EXPECT_EQ(m.control.onRecvRemoveVideoPermission("nope"), kMtgErrState);
    // Only the changes raise events, each with the own uid 10.
    EXPECT_EQ(m.events.seen, (std::vector<std::string>{"permission,10,0,8", "permission,10,8,0",
                                                       "videoPermission,10,cam0,2,0"}));
}

TEST(MtgPermissions, AnnotationAndShareSwitches) {
    Meeting m;
    // Only the presenter or a writer with the right may set the switches.
    EXPECT_EQ(m.control.setAnnotationPermission(kMtgDataWhiteboard, false), kMtgErrNoRight);
    m.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    // 3 is not a type these switches accept.
    EXPECT_EQ(m.control.setAnnotationPermission(static_cast<MtgDataType>(3), false), kMtgErrInvalidArg);
    // Whiteboard annotation already starts allowed, so asking for it changes nothing.
    EXPECT_EQ(m.control.setAnnotationPermission(kMtgDataWhiteboard, true), kMtgErrAlreadyInPlace);
    m.Forget();
    EXPECT_EQ(m.control.setShareDataPermission(kMtgDataScreenShare, true), 0);
    ASSERT_EQ(m.control.writes.size(), 1u);
    EXPECT_EQ(m.control.writes[0].path, kServerPathShareSSPermission);
    // apdt is the data type (screen share is 1), and aphp is the allowed flag.
    EXPECT_EQ(Text(m.control.writes[0].text), nlohmann::json({{"apdt", 1}, {"aphp", 1}}));
    bool allowed = false;
    m.control.getShareDataPermission(kMtgDataScreenShare, &allowed);
    EXPECT_FALSE(allowed);  // until the echo
    m.Echo();
    m.control.getShareDataPermission(kMtgDataScreenShare, &allowed);
    EXPECT_TRUE(allowed);
    m.Forget();
    // An update carrying the current value raises nothing, a create does.
    m.Deliver(kServerPathAntPermissionWB, OXEM_ACTION_UPDATE, Switch(kMtgDataWhiteboard, true), kHost);
    m.Deliver(kServerPathAntPermissionWB, OXEM_ACTION_CREATE, Switch(kMtgDataWhiteboard, true), kHost);
    EXPECT_EQ(m.events.seen, (std::vector<std::string>{"ant,2,1"}));
    allowed = true;
    // An invalid type leaves the output value untouched.
    EXPECT_EQ(m.control.getShareDataPermission(static_cast<MtgDataType>(3), &allowed), kMtgErrInvalidArg);
    EXPECT_TRUE(allowed);
    m.control.writeResult = 7;
    // The failing write is reported as kMtgErrEncode.
    EXPECT_EQ(m.control.setShareDataPermission(kMtgDataWhiteboard, true), kMtgErrEncode);
}

// A newcomer's first-ready creates leave records in place alone (a create would overwrite the meeting's
// value on the server); the records it does not find are created, the others are updated.
// At the first ready only a participant who may write the records creates them (the host or an assistant,
// anyone while no host is present), and only those not in place; an ordinary participant in a meeting with a
// host present leaves them to the host.
TEST(MtgPermissions, FirstReadyCreatesOnlyWhatIsMissingAndOnlyWhoMayWriteIt) {
    // The two switch paths left out of existing below, so only they can be created.
    const std::vector<std::string> missing = {kServerPathAntPermissionSS, kServerPathShareWBPermission};
    struct Case {
        const char* who;
        uint8_t selfType;
        bool hostPresent;
        bool creates;
    } cases[] = {
        {"ordinary, host present", 0, true, false},
        {"assistant, host present", 2, true, true},
        {"ordinary, no host", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // hostPresent decides whether the snapshot with its host record is delivered.
        Meeting m(c.selfType, c.hostPresent);
        // Any error logged during the ready pass fails the check at the end of the loop.
        CRtLogCapture log(RT_LOG_ERROR);
        m.control.existing = {kServerPathGlobalOption, kServerPathMtgSynchr, kServerPathAntPermissionWB,
                              kServerPathShareSSPermission};
        // A second ready, after Forget, with the existing paths now known to the control.
        m.control.onRoomReady();
        std::vector<std::string> paths;
        for (const auto& w : m.control.writes) {
            // Every write of the first ready is a create.
            EXPECT_EQ(w.action, OXEM_ACTION_CREATE);
            paths.push_back(w.path);
            // The meeting information is the creator's record (attribute 0); the permissions the server's.
            if (w.path == kServerPathMtgInfo) {
                EXPECT_EQ(w.attrib, 0) << w.path;
            } else if (w.path == kServerPathAntPermissionSS) {
                EXPECT_EQ(w.attrib, OXEM_ATTRIB_SERVER_DECIDES) << w.path;
            }
        }
        // The two count limiters are set at every ready, the meeting information when missing.
        std::vector<std::string> expected = {kServerPathAudioLimiter, kServerPathVideoLimiter};
        if (c.creates) expected.insert(expected.end(), missing.begin(), missing.end());
        expected.push_back(kServerPathMtgInfo);
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(log.text(), "");
    }
    Meeting m;
    m.control.existing = {kServerPathGlobalOption};
    EXPECT_EQ(m.control.globalPermission(), 7u);
    // The path already exists, so the create is refused with 104 and the value stays 7.
    EXPECT_EQ(m.control.createGlobalPermission(0, 8), 104);
    EXPECT_EQ(m.control.globalPermission(), 7u);
    m.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    m.control.writes.clear();
    // The own client is now host, and the screen-share path exists, so the setter must update it.
    m.control.existing.push_back(kServerPathShareSSPermission);
    EXPECT_EQ(m.control.setShareDataPermission(kMtgDataScreenShare, true), 0);
    ASSERT_EQ(m.control.writes.size(), 1u);
    EXPECT_EQ(m.control.writes[0].action, OXEM_ACTION_UPDATE);
}

// The meeting token's host commands before its own host record has come back from the server (the meeting
// information's answer sets the control and flag words): a record written without the server deciding comes
// back at once, and is its own, not a writer without the right. Another participant's same change is dropped.
TEST(MtgRolesWriters, TheTokensHostKeepsItsOwnChangeMadeBeforeItsHostRecordCameBack) {
    Meeting m(0, false);
    // The token marks the own client as host, while no host record exists because the snapshot was
    // left out.
    ASSERT_EQ(m.config.decodeMeetingTokenData("{\"isHost\":true}"), 0);
    m.Forget();
    // The global option exists, so the change goes out as an update.
    m.control.existing = {kServerPathGlobalOption};
    CRtLogCapture log(RT_LOG_ERROR);
    ASSERT_EQ(m.control.modifyGlobalFlag(0, 1), 0);
    ASSERT_EQ(m.control.writes.size(), 1u);
    EXPECT_EQ(m.control.writes[0].path, kServerPathGlobalOption);
    EXPECT_EQ(m.control.writes[0].action, OXEM_ACTION_UPDATE);
    // The echo, written by kSelf, is taken as its own change: nothing is dropped, and no
    // correcting write follows.
    m.Echo();
    EXPECT_EQ(log.count("dropped"), 0) << log.text();
    EXPECT_TRUE(m.control.writes.empty());
    // The same kind of update from kOrdinary is dropped and logged once, and the value stays 7.
    m.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(0, 0, 1), kOrdinary);
    EXPECT_EQ(log.count("dropped"), 1) << log.text();
    EXPECT_EQ(m.control.globalPermission(), 7u);
}

// The host writes its own copy back over a record it refused, so a newcomer's snapshot is right again; the
// others see nothing change from it.
TEST(MtgRolesWriters, TheHostRestoresWhatItRefused) {
    Meeting host;
    host.Deliver(kServerPathHost, OXEM_ACTION_UPDATE, Role(kSelf), kHost);
    host.Forget();
    // Three refused writes by kOrdinary; the host answers each with its own copy, in delivery
    // order.
    host.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kOrdinary), kOrdinary);
    host.Deliver(kServerPathGlobalOption, OXEM_ACTION_UPDATE, Option(0, 0, 1), kOrdinary);
    host.Deliver(kServerPathShareSSPermission, OXEM_ACTION_UPDATE, Switch(kMtgDataScreenShare, true), kOrdinary);
    ASSERT_EQ(host.control.writes.size(), 3u);
    EXPECT_EQ(host.control.writes[0].path, kServerPathPresenter);
    // The restored presenter record names the real presenter, not the refused one.
    EXPECT_EQ(Text(host.control.writes[0].text), nlohmann::json({{"rId", kPresenter}}));
    EXPECT_EQ(Text(host.control.writes[1].text)["gp"], 7);
    EXPECT_EQ(Text(host.control.writes[1].text)["ur"], 5);
    // The screen-share switch is written back as off.
    EXPECT_EQ(Text(host.control.writes[2].text)["aphp"], 0);
    // What the others make of the host's copies: nothing changes, no event.
    Meeting other;
    // The copies carry the values the others already hold, so applying them changes nothing.
    for (const auto& w : host.control.writes) other.Deliver(w.path, OXEM_ACTION_UPDATE, w.bytes, kHost);
    EXPECT_TRUE(other.events.seen.empty());
    EXPECT_EQ(other.control.globalPermission(), 7u);
    // Only the host restores.
    Meeting ordinary;
    ordinary.Deliver(kServerPathPresenter, OXEM_ACTION_UPDATE, Role(kOrdinary), kOrdinary);
    // A refused record at an ordinary client writes nothing back.
    EXPECT_TRUE(ordinary.control.writes.empty());
}
