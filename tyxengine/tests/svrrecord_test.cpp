// Server recording and live streaming in this process: the default layouts byte for byte, the request state
// machines against a recording tree, the answers of the servers, the retry timer and the live warnings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live/LiveImpl.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"
#include "svrrecord/SvrLayout.h"
#include "svrrecord/SvrRecordImpl.h"

namespace {

using tyx::VideoItem;

std::vector<VideoItem> Users(size_t n) {
    std::vector<VideoItem> users;
    for (size_t i = 0; i < n; ++i)
        users.emplace_back(static_cast<uint32_t>(i + 1), ("cam" + std::to_string(i + 1)).c_str(), tyx::kVideoProfile480P);
    return users;
}

// One item as the recording writes it, with the coordinates as their texts.
std::string Item(size_t i, const std::string& x, const std::string& y, const std::string& size, bool renderMode,
                 const std::string& height = "") {
    const std::string h = height.empty() ? size : height;
    // The keys come in alphabetical order, so the expected text matches the recorder's output byte
    // for byte; renderMode is added only for recording layouts, never for live ones.
    return "{\"content\":0,\"height\":" + h + (renderMode ? ",\"renderMode\":2" : "") + ",\"sourceId\":\"cam" +
           std::to_string(i + 1) + "\",\"uid\":" + std::to_string(i + 1) + ",\"width\":" + size + ",\"x\":" + x +
           ",\"y\":" + y + ",\"z\":0}";
}

// The expected items of a k-by-k grid for n users (n at most k*k).
std::string Grid(size_t n, const std::vector<std::string>& steps, const std::string& size, bool renderMode) {
    // k is both the column count and the row count: item i goes to column i % k and row i / k. For
    // example, with thirds and i = 4 the item gets x = steps[1] and y = steps[1], the center cell.
    const size_t k = steps.size();
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (!out.empty()) out += ",";
        out += Item(i, steps[i % k], steps[i / k], size, renderMode);
    }
    return out;
}

// Each user count picks the smallest square grid that holds it: 3 users use a 2x2 grid of halves,
// 5 a 3x3 grid of thirds, 10 a 4x4 grid of quarters. 17 users still get the 4x4 grid, so only the
// first 16 are placed.
TEST(SvrLayoutTest, DefaultRecordingLayoutByteForByte) {
    const std::vector<std::string> halves = {"0.0", "0.5"};
    const std::vector<std::string> thirds = {"0.0", "0.3333333333333333", "0.6666666666666666"};
    const std::vector<std::string> quarters = {"0.0", "0.25", "0.5", "0.75"};
    struct Case {
        size_t users;
        std::string items;
    } cases[] = {
        {0, ""},
        {1, Item(0, "0.0", "0.0", "1.0", true)},
        {2, Item(0, "0.0", "0.0", "0.5", true, "1.0") + "," + Item(1, "0.5", "0.0", "0.5", true, "1.0")},
        {3, Grid(3, halves, "0.5", true)},
        {5, Grid(5, thirds, "0.3333333333333333", true)},
        {10, Grid(10, quarters, "0.25", true)},
        {17, Grid(16, quarters, "0.25", true)},  // the 17th is left out
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure with the user count; layout type 1 is written into the
        // text as "default":1.
        SCOPED_TRACE(c.users);
        EXPECT_EQ("{\"default\":1,\"layout\":[" + c.items + "]}", tyx::SvrRecordDefaultLayout(1, Users(c.users)));
    }
}

TEST(SvrLayoutTest, DefaultLiveLayoutHasNoRenderModeAndOneProfile) {
    // Even with no users the live layout keeps one profile entry, id 0, holding an empty list.
    EXPECT_EQ("{\"layouts\":[{\"layout\":[],\"profileId\":0}]}", tyx::LiveDefaultLayout({}));
    const std::vector<std::string> halves = {"0.0", "0.5"};
    EXPECT_EQ("{\"layouts\":[{\"layout\":[" + Grid(4, halves, "0.5", false) + "],\"profileId\":0}]}",
              tyx::LiveDefaultLayout(Users(4)));
}

TEST(SvrLayoutTest, CellsCoverTheGridRowByRow) {
    // Zero users still get one cell, and counts round up to a square: 3 gives 4 cells, 9 gives 9,
    // and 40 is capped at 16.
    EXPECT_EQ(1u, tyx::SvrLayoutCells(0).size());
    EXPECT_EQ(4u, tyx::SvrLayoutCells(3).size());  // the last cell stays empty
    EXPECT_EQ(9u, tyx::SvrLayoutCells(9).size());
    EXPECT_EQ(16u, tyx::SvrLayoutCells(40).size());
    // Six users need a 3x3 grid, so cell 4 sits in column 1 of row 1, at 1/3 on both axes.
    auto cells = tyx::SvrLayoutCells(6);
    EXPECT_DOUBLE_EQ(1.0 / 3, cells[4].x);
    EXPECT_DOUBLE_EQ(1.0 / 3, cells[4].y);
}

// ---- the modules against a recording tree ----

struct Write {
    // One write the module made, with the payload bytes copied out. In these tests action 1 is a
    // create, 3 an update and 2 a destroy.
    std::string path;
    uint8_t action;
    std::string bytes;
};

// The shared data tree as the modules see it: what they write, which paths exist, the invitations.
struct FakeTree {
    std::vector<Write> writes;
    std::set<std::string> paths;
    std::vector<int> invites;
    // When not zero, every modify returns this code and records nothing, so the tests can check
    // that a failed write leaves the module unchanged.
    int modifyResult = 0;
    int registerResult = 0;
    // Goes up by one for each registration with a callback and down by one for each call with a
    // null callback, so 0 after leaving means every registration was undone.
    int registrations = 0;

    tyx::SvrTreeOps Ops() {
        tyx::SvrTreeOps ops;
        // A successful write records the copied payload and also marks its path as existing, so
        // later checkPath calls report it as present.
        ops.modify = [this](uint64_t, OxemUpdate* u) {
            if (modifyResult != 0) return modifyResult;
            std::string bytes;
            if (u->param_bs) {
                bytes.assign(u->param_bs->GetTopLevelReadPtr(), u->param_bs->GetTopLevelLength());
            }
            writes.push_back({u->path, u->action, bytes});
            paths.insert(u->path);
            return 0;
        };
        // Returns 0 only for a path that a successful write created; any other path gets 10011.
        ops.checkPath = [this](uint64_t, const char* path) { return paths.count(path) ? 0 : 10011; };
        ops.invite = [this](uint64_t, uint8_t type) {
            invites.push_back(type);
            return 0;
        };
        ops.registerPrefix = [this](uint64_t, const char*, oxem_conf_callback cb, void*) {
            registrations += cb ? 1 : -1;
            return cb ? registerResult : 0;
        };
        return ops;
    }
};

template <class Pdu>
Pdu Decoded(const Write& w) {
    Pdu pdu;
    CRtMessageBlock block(static_cast<uint32_t>(w.bytes.size()));
    block.Write(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    EXPECT_EQ(0, pdu.Decode(block));
    return pdu;
}

template <class Pdu>
OxemUpdate Update(const std::string& path, uint8_t action, const Pdu* pdu) {
    OxemUpdate u;
    u.data_type = 3;
    u.action = action;
    u.path = path;
    if (pdu) {
        u.param_bs = new CRtMessageBlock(pdu->Length());
        pdu->Encode(*u.param_bs);
    }
    return u;
}

OxemUpdate RecResp(uint8_t state) {
    // A recording server's answer, created at /rec/resp, carrying the given state.
    tyx::CTyxPduSvrRecResp pdu(static_cast<tyx::TyxRecordState>(state));
    return Update("/rec/resp", 1, &pdu);
}

OxemUpdate LiveResp(int live, int result = 0, int request = 1) {
    // A live server's answer, updated at /live/resp, with its live state, result code and the
    // request state it answers (1 unless given).
    tyx::CTyxPduLiveResp pdu(static_cast<tyx::TyxLiveReqState>(request));
    pdu.SetCurLiveState(static_cast<tyx::CTyxPduLiveResp::LiveState>(live));
    pdu.SetResult(result);
    return Update("/live/resp", 3, &pdu);
}

// Action 2 with no payload; the template argument only fixes the Pdu type.
OxemUpdate Destroy(const std::string& path) { return Update<tyx::CTyxPduLayout>(path, 2, nullptr); }

// Runs fn on the engine thread (the media engine's default network thread), as the engine would.
template <class F>
void OnEngine(F&& fn) {
    // The call is synchronous, so fn and everything it captures by reference stay alive until it
    // has run; the lambda returns 0 as the thread call expects.
    CRtThread* thread = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    RtRunOnThreadSyn(thread, [&] {
        fn();
        return 0;
    });
}

// Handed to onRoomJoin as the thread the module runs on, the same one OnEngine uses.
CRtThread* EngineThread() { return CRtThreadManager::Instance()->GetDefaultNetworkThread(); }

// Logs one word per event, in arrival order.
struct RecordEvents : tyx::ITyxSvrRecordEvHandler {
    void onSvrRecordStart() override { log.push_back("start"); }
    void onSvrRecordPause() override { log.push_back("pause"); }
    void onSvrRecordResume() override { log.push_back("resume"); }
    void onSvrRecordStop() override { log.push_back("stop"); }
    std::vector<std::string> log;
};

struct SignalCounter : sigslot::has_slots<sigslot::single_threaded> {
    void OnInvite(int type) {
        // Called on the engine thread when the module sends an invitation signal.
        invites.push_back(type);
    }
    void OnCheck() { ++checks; }
    // The invitations so far, read on the engine thread that sends them.
    std::vector<int> Invites() {
        // The copy is taken on the engine thread so it cannot overlap a retry timer pushing onto
        // invites.
        std::vector<int> copy;
        OnEngine([&] { copy = invites; });
        return copy;
    }
    // Waits (generously: the retry timer is late on a busy machine) until more than `than` invitations came.
    std::vector<int> InvitesPast(size_t than) {
        // If the deadline passes, whatever arrived is returned, so callers must still check the
        // size themselves.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto got = Invites();
        while (got.size() <= than && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            got = Invites();
        }
        return got;
    }
    std::vector<int> invites;
    int checks = 0;
};

class SvrRecordTest : public ::testing::Test {
protected:
    // The module is created, wired to the fake tree, the event log and both signals, and later
    // destroyed, all on the engine thread.
    void SetUp() override {
        OnEngine([&] {
            rec = std::make_unique<tyx::CSvrRecordImpl>();
            rec->setTreeOps(tree.Ops());
            rec->setEventHandler(&events);
            rec->m_sigInviteServer.connect(&signals, &SignalCounter::OnInvite);
            rec->m_sigCheckDefaultLayout.connect(&signals, &SignalCounter::OnCheck);
        });
    }
    void TearDown() override {
        OnEngine([&] { rec.reset(); });
    }
    void Join() {
        // Every test that sends requests joins first; the join must return 0.
        OnEngine([&] { EXPECT_EQ(0, rec->onRoomJoin(42, 1, EngineThread())); });
    }
    void Receive(const OxemUpdate& u) {
        OnEngine([&] { rec->OnRecvResourceUpdate(u); });
    }
    // Decodes the newest write as a recording request; valid only when that write was a request.
    uint8_t LastRequest() { return Decoded<tyx::CTyxPduSvrRecReq>(tree.writes.back()).GetState(); }

    FakeTree tree;
    RecordEvents events;
    SignalCounter signals;
    std::unique_ptr<tyx::CSvrRecordImpl> rec;
};

TEST_F(SvrRecordTest, RefusedBeforeTheFirstJoinAndAfterLeaving) {
    // Before any join, start and setLayout are refused with 6 and write nothing.
    EXPECT_EQ(6, rec->start("p", tyx::kSvrRecordLayoutDefault));
    EXPECT_EQ(6, rec->setLayout("{}"));
    Join();
    OnEngine([&] { rec->onRoomLeave(); });
    // Leaving undid the registration made at the join.
    EXPECT_EQ(0, tree.registrations);
    EXPECT_EQ(6, rec->start("p", tyx::kSvrRecordLayoutDefault));  // from another thread: hops, then refuses
    EXPECT_EQ(6, rec->stop());
    EXPECT_TRUE(tree.writes.empty());
}

TEST_F(SvrRecordTest, StartPauseResumeStopFollowTheServer) {
    Join();
    // The first start creates /rec/req with state 1 and the profile, and sends one invitation of
    // type 7.
    EXPECT_EQ(0, rec->start("720p", tyx::kSvrRecordLayoutCustom));
    ASSERT_EQ(1u, tree.writes.size());
    EXPECT_EQ("/rec/req", tree.writes[0].path);
    EXPECT_EQ(1, tree.writes[0].action);  // created
    auto req = Decoded<tyx::CTyxPduSvrRecReq>(tree.writes[0]);
    EXPECT_EQ(1, req.GetState());
    EXPECT_EQ("720p", req.GetVideoProfile());
    EXPECT_EQ(std::vector<int>{7}, tree.invites);

    // Both are refused because nothing has been answered yet: no pause to resume, and no started
    // recording to stop.
    EXPECT_EQ(6, rec->resume());  // nothing paused
    EXPECT_EQ(6, rec->stop());    // the server has not started
    // An answer with state 1 marks the recording as running and raises the start event.
    Receive(RecResp(1));
    EXPECT_EQ(6, rec->start("720p", tyx::kSvrRecordLayoutCustom));  // recording already
    EXPECT_EQ(0, rec->pause());
    EXPECT_EQ(2, LastRequest());
    // The request path exists by now, so the pause rewrites it as an update rather than a create.
    EXPECT_EQ(3, tree.writes.back().action);  // the request exists: updated
    Receive(RecResp(2));
    EXPECT_EQ(0, rec->resume());
    EXPECT_EQ(3, LastRequest());
    // A pause while the resume is still unanswered simply rewrites the request back to state 2.
    EXPECT_EQ(0, rec->pause());  // the resume not yet answered is withdrawn
    EXPECT_EQ(2, LastRequest());
    EXPECT_EQ(0, rec->resume());
    Receive(RecResp(3));
    EXPECT_EQ(0, rec->stop());
    EXPECT_EQ(4, LastRequest());
    EXPECT_EQ(3, tree.writes.back().action);
    Receive(RecResp(4));
    EXPECT_EQ(6, rec->stop());
    // Once the stop is answered a new start is accepted, and it invites a server again.
    EXPECT_EQ(0, rec->start("", tyx::kSvrRecordLayoutCustom));  // a new recording after the stop
    EXPECT_EQ((std::vector<int>{7, 7}), tree.invites);  // invited every time
    // Events follow the server's answers 1 to 4, not the requests written.
    EXPECT_EQ((std::vector<std::string>{"start", "pause", "resume", "stop"}), events.log);
}

TEST_F(SvrRecordTest, PauseBeforeTheAnswerWithdrawsTheStart) {
    Join();
    ASSERT_EQ(0, rec->start("", tyx::kSvrRecordLayoutCustom));
    // A pause before any answer withdraws the start by rewriting the request with state 0, after
    // which there is nothing left to pause.
    EXPECT_EQ(0, rec->pause());
    EXPECT_EQ(0, LastRequest());
    EXPECT_EQ(6, rec->pause());  // nothing left to pause
}

TEST_F(SvrRecordTest, AnswersRaiseEventsAndTheVanishedServerStops) {
    Join();
    Receive(RecResp(1));
    // Repeated answers are not merged; each raises its event, and an unknown state such as 9
    // raises stop.
    Receive(RecResp(1));  // every answer raises its event
    Receive(RecResp(9));  // an unknown state reads as stopped
    // Removing the answer path acts like a stop: state 4, no server connected, and another stop
    // event.
    Receive(Destroy("/rec/resp"));
    OnEngine([&] {
        EXPECT_EQ(4, rec->state());
        EXPECT_FALSE(rec->isConnected());
    });
    Receive(RecResp(1));
    OnEngine([&] { rec->onRoomLeave(); });
    // After leaving, a removal of the answer path raises no event, so the log ends with the start
    // from the answer received before the leave.
    Receive(Destroy("/rec/resp"));  // outside the room: nothing
    EXPECT_EQ((std::vector<std::string>{"start", "start", "stop", "stop", "start"}), events.log);
}

TEST_F(SvrRecordTest, DefaultLayoutTypeAndCustomLayouts) {
    Join();
    // Starting with the default layout sets the type to 1 and fires the check signal once.
    ASSERT_EQ(0, rec->start("", tyx::kSvrRecordLayoutDefault));
    EXPECT_EQ(1u, rec->getDefaultLayoutType());
    EXPECT_EQ(1, signals.checks);
    std::vector<VideoItem> users = Users(2);
    // With type 1, the users' layout is written to /rec/layout as SvrRecordDefaultLayout(1,
    // users), tagged with type 1.
    OnEngine([&] { rec->setDefaultLayoutInfo(users); });
    ASSERT_EQ(2u, tree.writes.size());
    EXPECT_EQ("/rec/layout", tree.writes[1].path);
    auto layout = Decoded<tyx::CTyxPduLayout>(tree.writes[1]);
    EXPECT_EQ(tyx::SvrRecordDefaultLayout(1, users), layout.GetLayout());
    EXPECT_EQ(1, layout.GetLayoutType());
    OnEngine([&] { rec->setDefaultLayoutInfo(users); });  // unchanged: not written again
    EXPECT_EQ(2u, tree.writes.size());

    // A custom layout switches the type to 0 and writes the text, but only when the text differs
    // from the last one written.
    EXPECT_EQ(0, rec->setLayout("{\"mine\":1}"));
    EXPECT_EQ(0u, rec->getDefaultLayoutType());
    EXPECT_EQ(3u, tree.writes.size());
    EXPECT_EQ(0, rec->setLayout("{\"mine\":1}"));  // the same text: written once
    EXPECT_EQ(3u, tree.writes.size());
    OnEngine([&] { rec->setDefaultLayoutInfo(users); });  // custom now: nothing
    EXPECT_EQ(3u, tree.writes.size());
    // Only types 0 and 1 are accepted; 2 is refused with 3.
    OnEngine([&] { EXPECT_EQ(3, rec->setDefaultLayoutType(2)); });
}

TEST_F(SvrRecordTest, ReceivedLayoutsAndRequests) {
    Join();
    // The type follows the received text: an object with default 1 gives 1, while "null" and
    // default -1 give 0. The unparsable and non-object texts leave the type at 1, and the check
    // signal fires twice, matching the two moves to type 1.
    const char* texts[] = {"{\"default\":1}", "not json", "[1,2]", "null", "{\"default\":-1}", "{\"default\":1}"};
    const uint32_t types[] = {1, 1, 1, 0, 0, 1};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(texts[i]);
        tyx::CTyxPduLayout pdu(texts[i], 0);
        Receive(Update("/rec/layout", 3, &pdu));
        OnEngine([&] { EXPECT_EQ(texts[i], rec->layout()); });
        EXPECT_EQ(types[i], rec->getDefaultLayoutType());
    }
    EXPECT_EQ(2, signals.checks);
    // Removing the layout clears the text, yet the type still reads 1.
    Receive(Destroy("/rec/layout"));
    OnEngine([&] { EXPECT_EQ("", rec->layout()); });
    EXPECT_EQ(1u, rec->getDefaultLayoutType());

    // A request received from the tree sets the requested state and profile, and its custom layout
    // puts the type at 0.
    tyx::CTyxPduSvrRecReq req(tyx::kRecordStatePause, tyx::kSvrRecordLayoutCustom, "hd");
    Receive(Update("/rec/req", 1, &req));
    OnEngine([&] {
        EXPECT_EQ(2, rec->stateReq());
        EXPECT_EQ("hd", rec->videoProfile());
    });
    EXPECT_EQ(0u, rec->getDefaultLayoutType());
    Receive(Destroy("/rec/req"));
    OnEngine([&] { EXPECT_EQ(0, rec->stateReq()); });
    // A damaged request changes nothing.
    OxemUpdate bad;
    bad.data_type = 3;
    bad.action = 3;
    bad.path = "/rec/req";
    bad.param_bs = new CRtMessageBlock(2);
    bad.param_bs->Write("\x03\x00", 2);
    Receive(bad);
    OnEngine([&] { EXPECT_EQ(0, rec->stateReq()); });
    // Received layouts and requests raise no recording events; only the server's answers do.
    EXPECT_TRUE(events.log.empty());
}

TEST_F(SvrRecordTest, AFailedWriteChangesNothing) {
    Join();
    // A failing write passes the tree's code back to the caller and leaves the requested state,
    // the profile and the layout type as they were.
    tree.modifyResult = 104;
    EXPECT_EQ(104, rec->start("p", tyx::kSvrRecordLayoutDefault));
    OnEngine([&] {
        EXPECT_EQ(0, rec->stateReq());
        EXPECT_EQ("", rec->videoProfile());
    });
    EXPECT_EQ(0u, rec->getDefaultLayoutType());
    tree.modifyResult = 0;
    ASSERT_EQ(0, rec->start("p", tyx::kSvrRecordLayoutCustom));
    Receive(RecResp(1));
    tree.modifyResult = 102;
    EXPECT_EQ(102, rec->pause());
    EXPECT_EQ(102, rec->setLayout("{}"));
    OnEngine([&] {
        EXPECT_EQ(1, rec->stateReq());
        EXPECT_EQ("", rec->layout());
    });
    tree.modifyResult = 0;
    // The pause that failed left the state at 1, so the same pause succeeds once writes work
    // again.
    EXPECT_EQ(0, rec->pause());  // nothing was lost: the pause goes through now
}

TEST_F(SvrRecordTest, RetryTimerInvitesWhileNoServerAnswers) {
    // A 40 ms interval is set before the join so that the timer's invitations arrive quickly.
    OnEngine([&] { rec->setRetryInterval(CRtTimeValue::FromMsec(40)); });
    Join();
    ASSERT_EQ(0, rec->start("", tyx::kSvrRecordLayoutCustom));
    // With the request pending and no answer, the timer keeps sending invitations of type 7; the
    // test waits for at least three.
    const std::vector<int> first = signals.InvitesPast(2);
    ASSERT_GE(first.size(), 3u);
    for (int type : first) EXPECT_EQ(7, type);
    tyx::CTyxPduSvrRecResp none(tyx::kRecordStateNone);
    // Any answer, even state none, means a server is present and stops the invitations; the 200 ms
    // pause shows that none arrive.
    Receive(Update("/rec/resp", 1, &none));  // a server answered
    const size_t waiting = signals.Invites().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waiting, signals.Invites().size());
    // Removing the answer while the request is still pending starts the invitations again.
    Receive(Destroy("/rec/resp"));  // gone again, the request pending: invitations resume
    EXPECT_GT(signals.InvitesPast(waiting).size(), waiting);
}

// ---- live ----

struct LiveEvents : tyx::ITyxLiveEvHandler {
    // Each event is logged as a word, followed by its argument for profile, layout type, layout
    // text and warning.
    void onLiveConnecting() override { log.push_back("connecting"); }
    void onLiveStart() override { log.push_back("start"); }
    void onLiveStop() override { log.push_back("stop"); }
    void onLiveProfile(const char* p) override { log.push_back(std::string("profile ") + p); }
    void onLiveLayoutType(tyx::TyxLiveLayoutType t) override { log.push_back("type " + std::to_string(t)); }
    void onLiveLayoutInfo(const char* j) override { log.push_back(std::string("layout ") + j); }
    void onLiveWarning(int code) override { log.push_back("warning " + std::to_string(code)); }
    std::vector<std::string> log;
};

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        OnEngine([&] {
            live = std::make_unique<tyx::CLiveImpl>();
            live->setTreeOps(tree.Ops());
            live->setEventHandler(&events);
            live->m_sigInviteServer.connect(&signals, &SignalCounter::OnInvite);
            live->m_sigCheckDefaultLayout.connect(&signals, &SignalCounter::OnCheck);
        });
    }
    void TearDown() override {
        OnEngine([&] { live.reset(); });
    }
    void Join() {
        OnEngine([&] { EXPECT_EQ(0, live->onRoomJoin(42, 1, EngineThread())); });
    }
    void Receive(const OxemUpdate& u) {
        OnEngine([&] { live->OnRecvResourceUpdate(u); });
    }
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        // Swapping the log out on the engine thread empties it, so each call returns only the
        // events since the previous call.
        OnEngine([&] { out.swap(events.log); });
        return out;
    }
    FakeTree tree;
    LiveEvents events;
    SignalCounter signals;
    std::unique_ptr<tyx::CLiveImpl> live;
};

TEST_F(LiveTest, StartAndStopRequests) {
    // Without a room, start is refused with 6.
    EXPECT_EQ(6, live->start("p", false));  // no room yet
    Join();
    EXPECT_EQ(6, live->stop());  // nothing started
    // The start writes a create at /live/req with state 1 and the intranet flag, and invites one
    // server of type 6.
    EXPECT_EQ(0, live->start("p", true));
    EXPECT_EQ(std::vector<int>{6}, tree.invites);
    auto req = Decoded<tyx::CTyxPduLiveReq>(tree.writes.back());
    EXPECT_EQ(1, req.GetState());
    EXPECT_TRUE(req.GetIntranet());
    EXPECT_EQ(1, tree.writes.back().action);
    EXPECT_EQ(6, live->start("p", true));  // twice
    EXPECT_EQ(0, live->stop());
    EXPECT_EQ(4, Decoded<tyx::CTyxPduLiveReq>(tree.writes.back()).GetState());
    EXPECT_EQ(3, tree.writes.back().action);
    // The start raised connecting; the stop came before any server answered, so stop is raised at
    // once.
    EXPECT_EQ((std::vector<std::string>{"connecting", "stop"}), Events());
    Receive(LiveResp(0, 0, 4));  // the server is there now
    // With an answer already received, a new start writes its request without another invitation.
    EXPECT_EQ(0, live->start("p", false));  // again after the stop, without inviting: a server is attached
    EXPECT_EQ(std::vector<int>{6}, tree.invites);
}

TEST_F(LiveTest, ServerStatesRaiseEventsOnlyWhenTheyChange) {
    Join();
    ASSERT_EQ(0, live->start("p", false));
    // Live state 2 raises connecting and state 1 raises start; an answer whose live state matches
    // the previous one raises nothing, even when it carries a result.
    Receive(LiveResp(2));
    Receive(LiveResp(2, 5));  // unchanged, even with a result: nothing
    Receive(LiveResp(1));
    EXPECT_EQ(6, live->start("p", false));
    // While live, the stop raises nothing until the server answers with live state 0 for request
    // 4.
    EXPECT_EQ(0, live->stop());  // while live: the stop waits for the server
    Receive(LiveResp(0, 0, 4));
    EXPECT_EQ((std::vector<std::string>{"connecting", "connecting", "start", "stop"}), Events());

    ASSERT_EQ(0, live->start("p", false));  // live state 0: connecting
    Receive(LiveResp(1));
    // Falling back to live state 0 with a result while the start is still requested gives warning
    // 701, then connecting again; a removed answer path does the same.
    Receive(LiveResp(0, 3));  // dropped while still asked for: a warning, then connecting again
    EXPECT_EQ((std::vector<std::string>{"connecting", "start", "warning 701", "connecting"}), Events());
    Receive(Destroy("/live/resp"));  // the server vanished while asked for
    EXPECT_EQ((std::vector<std::string>{"warning 701", "connecting"}), Events());
}

TEST_F(LiveTest, InvitationFailuresGiveWarnings) {
    Join();
    // With no request pending, an invitation failure raises no event.
    OnEngine([&] { live->onInviteServer(6, 119); });  // no request: only a log line
    ASSERT_EQ(0, live->start("p", false));
    Events();
    OnEngine([&] {
        // Result 119 gives warning 700, result 5 gives 701, result 0 gives nothing, and failures
        // for invitation type 7 are ignored.
        live->onInviteServer(6, 119);
        live->onInviteServer(6, 5);
        live->onInviteServer(6, 0);
        live->onInviteServer(7, 5);  // the recording server's: not ours
    });
    EXPECT_EQ((std::vector<std::string>{"warning 700", "warning 701"}), Events());
    Receive(LiveResp(2));
    Events();
    // Once a server has answered, invitation failures raise nothing.
    OnEngine([&] { live->onInviteServer(6, 119); });  // a server is attached
    EXPECT_TRUE(Events().empty());
}

TEST_F(LiveTest, LayoutsAndProfiles) {
    Join();
    // The live layout type starts as custom, so setting custom again writes nothing.
    EXPECT_EQ(0, live->setLayoutType(tyx::kLiveLayoutCustom));  // unchanged: nothing written
    EXPECT_TRUE(tree.writes.empty());
    EXPECT_EQ(0, live->setLayoutInfo("{\"a\":1}"));
    EXPECT_EQ(1u, tree.writes.size());
    EXPECT_EQ(0, live->setLayoutInfo("{\"a\":1}"));  // same text, same type
    EXPECT_EQ(1u, tree.writes.size());
    // Switching the type writes the last layout text again, now tagged with type 1.
    EXPECT_EQ(0, live->setLayoutType(tyx::kLiveLayoutDefault));
    ASSERT_EQ(2u, tree.writes.size());
    auto layout = Decoded<tyx::CTyxPduLayout>(tree.writes.back());
    EXPECT_EQ("{\"a\":1}", layout.GetLayout());
    EXPECT_EQ(1, layout.GetLayoutType());
    std::vector<VideoItem> users = Users(1);
    // With the default type, the users' layout is written as LiveDefaultLayout(users).
    OnEngine([&] { live->setDefaultLayoutInfo(users); });
    EXPECT_EQ(tyx::LiveDefaultLayout(users), Decoded<tyx::CTyxPduLayout>(tree.writes.back()).GetLayout());

    tyx::CTyxPduLayout received("{\"b\":2}", 1);
    Receive(Update("/live/layout", 3, &received));
    Receive(Destroy("/live/layout"));
    tyx::CTyxPduLiveReq req(tyx::kLiveReqStart, "hd", false);
    Receive(Update("/live/req", 1, &req));
    Receive(Destroy("/live/req"));
    // A received layout raises its text, then its type; removing it raises an empty text and type
    // 0; a received request raises connecting and its profile, and removing that request raises an
    // empty profile.
    EXPECT_EQ((std::vector<std::string>{"layout {\"b\":2}", "type 1", "layout ", "type 0", "connecting", "profile hd",
                                        "profile "}),
              Events());
    // Over the whole test the check signal fires once.
    EXPECT_EQ(1, signals.checks);
}

TEST_F(LiveTest, LeaveResetsAndAFailedWriteChangesNothing) {
    Join();
    tree.modifyResult = 104;
    // A failed start leaves no request and raises no connecting; a failed type change leaves the
    // type at 0.
    EXPECT_EQ(104, live->start("p", false));
    OnEngine([&] { EXPECT_EQ(0u, live->stateReq()); });
    EXPECT_EQ(104, live->setLayoutType(tyx::kLiveLayoutDefault));
    EXPECT_EQ(0u, live->getDefaultLayoutType());
    EXPECT_TRUE(Events().empty());  // no connecting for a request that was never written
    tree.modifyResult = 0;
    ASSERT_EQ(0, live->start("p", false));
    // After leaving, every call is refused with 6 and the requested state is back to 0.
    OnEngine([&] { live->onRoomLeave(); });
    EXPECT_EQ(6, live->start("p", false));
    EXPECT_EQ(6, live->stop());
    EXPECT_EQ(6, live->setLayoutType(tyx::kLiveLayoutDefault));
    EXPECT_EQ(6, live->setLayoutInfo("{}"));
    OnEngine([&] { EXPECT_EQ(0u, live->stateReq()); });
}

TEST_F(LiveTest, RetryTimerInvitesWhileARequestWaits) {
    OnEngine([&] { live->setRetryInterval(CRtTimeValue::FromMsec(40)); });
    Join();
    // Without a request, 150 ms at a 40 ms interval bring no invitations; after a start,
    // invitations of type 6 follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    OnEngine([&] { EXPECT_TRUE(signals.invites.empty()); });  // no request
    ASSERT_EQ(0, live->start("", false));
    const std::vector<int> invites = signals.InvitesPast(2);
    EXPECT_GE(invites.size(), 3u);
    for (int type : invites) EXPECT_EQ(6, type);
}

}  // namespace
