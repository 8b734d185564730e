// Participants through the devserver: the in-process library plus oxem_peer processes.
#include <gtest/gtest.h>

#include "DevServerProcess.h"
#include "OxemTestSupport.h"
#include "RtLogCapture.h"
#include "oxem/OxemWire.h"

#include <cstring>

using namespace oxemtest;
using devserver::testing::DevServerProcess;

namespace {

class OxemConf : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own devserver, and the session port is read from it; lib is a member,
        // so the library is initialised before SetUp runs.
        ASSERT_TRUE(server.Start()) << server.Error();
        port = server.Port("session");
        ASSERT_EQ(lib.initResult, 0);
    }
    // Joins the in-process participant and waits for its join result.
    uint64_t JoinLib(uint64_t conf, uint64_t uid) {
        // A successful join returns the conference id as its handle, and its message 1 carries p1
        // 0.
        uint64_t h = lib.Join(port, conf, uid);
        EXPECT_EQ(h, conf);
        json r = lib.lines.WaitFor(Msg(1));
        EXPECT_EQ(r.value("p1", -1), 0);
        return h;
    }
    DevServerProcess server;
    int port = 0;
    InProcess lib;
};



}  // namespace

TEST_F(OxemConf, LateJoinerGetsJoinResultAloneThenSnapshotInOrder) {
    uint64_t h = JoinLib(7, 1);
    // The values written here (owner uid 1) form the snapshot the later joiner must receive.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/roster/1", "me"), 0);
    ASSERT_EQ(lib.Modify(h, 3, 1, "/wb/1/page", "p"), 0);
    ASSERT_EQ(lib.Modify(h, 3, 1, "/a", "first"), 0);
    // The in-process writer saw its own changes (no 0x20) at once.
    ASSERT_FALSE(lib.lines.WaitFor(Update("/a", 1)).is_null());

    Peer b;
    ASSERT_EQ(b.Join(port, 7, 2), 0);
    auto lines = b.lines.All();
    // ready, join op answer, join result; then the snapshot: parents before children, in tree order.
    std::vector<std::string> paths;
    bool sawJoin = false;
    for (auto& l : lines) {
        if (l.value("msg", 0) == 1) {
            sawJoin = true;
            EXPECT_TRUE(paths.empty()) << "the join result comes before any update";
        }
    }
    EXPECT_TRUE(sawJoin);
    // The five message 3 lines are expected to be the created "/a" followed by the intermediate
    // folders in tree order; "/wb/1/page" is waited for separately below.
    for (int i = 0; i < 5; ++i) {
        json u = b.lines.WaitFor(Msg(3));
        ASSERT_FALSE(u.is_null()) << i;
        paths.push_back(u["updates"][0]["path"]);
        EXPECT_EQ(u["updates"][0]["uid"], 1);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/roster", "/roster/1", "/wb", "/wb/1"}));
    json page = b.lines.WaitFor(Update("/wb/1/page", 1));
    EXPECT_EQ(Data(page), "p");
    EXPECT_EQ(b.Call({{"op", "check"}, {"path", "/wb/1/page"}}), 0);
    // Checking a path that was never written returns 10011.
    EXPECT_EQ(b.Call({{"op", "check"}, {"path", "/nothing"}}), 10011);
}

TEST_F(OxemConf, ChangesReachTheOthersAndApplyThere) {
    uint64_t h = JoinLib(8, 1);
    Peer b, c;
    ASSERT_EQ(b.Join(port, 8, 2), 0);
    ASSERT_EQ(c.Join(port, 8, 3), 0);

    ASSERT_EQ(lib.Modify(h, 3, 1, "/doc/x", "ab"), 0);
    ASSERT_EQ(lib.Modify(h, 3, 3, "/doc/x", "cd", 0, 0xFFFFFFFF, 0xFFFFFFFF), 0);  // append
    for (Peer* p : {&b, &c}) {
        // Both peers receive the creation and the append with the data and dw exactly as written.
        EXPECT_EQ(Data(p->lines.WaitFor(Update("/doc/x", 1))), "ab");
        json app = p->lines.WaitFor(Update("/doc/x", 3));
        EXPECT_EQ(Data(app), "cd") << "the change travels as written";
        EXPECT_EQ(app["updates"][0]["dw"], 0xFFFFFFFFu);
    }
    ASSERT_EQ(lib.Modify(h, 3, 3, "/doc/x", "R", 0, 0, 0xFFFFFFFF), 0);  // replace
    ASSERT_FALSE(c.lines.WaitFor(Update("/doc/x", 3)).is_null());
    // A late joiner sees the merged value.
    Peer d;
    ASSERT_EQ(d.Join(port, 8, 4), 0);
    // Joining after the replacement, d gets a single creation whose data is "R".
    EXPECT_EQ(Data(d.lines.WaitFor(Update("/doc/x", 1))), "R");

    // Destroy of one resource, then a folder with its subtree: only the folder's path is told.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/doc/y", "y"), 0);
    ASSERT_EQ(lib.Modify(h, 3, 2, "/doc/y"), 0);
    ASSERT_FALSE(b.lines.WaitFor(Update("/doc/y", 2)).is_null());
    ASSERT_EQ(lib.Modify(h, 1, 2, "/doc"), 0);
    ASSERT_FALSE(b.lines.WaitFor(Update("/doc", 2)).is_null());
    // Destroying the folder "/doc" sends no separate destroy for "/doc/x", yet both sides then
    // report 10011 for paths under it.
    EXPECT_EQ(b.lines.Count(Update("/doc/x", 2)), 0u);
    EXPECT_EQ(b.Call({{"op", "check"}, {"path", "/doc/x"}}), 10011);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/doc"); }), 10011);

    // A peer's change reaches the in-process participant with the writer's id.
    ASSERT_EQ(c.Call({{"op", "modify"}, {"path", "/c"}, {"data", "from c"}}), 0);
    json got = lib.lines.WaitFor(Update("/c", 1));
    // The in-process side sees the peer's uid, 3, as the writer of "/c".
    EXPECT_EQ(got["updates"][0]["uid"], 3);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/c"); }), 0);
}

TEST_F(OxemConf, WriterEchoWithAndWithoutServerDecision) {
    uint64_t h = JoinLib(9, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 9, 2), 0);
    // Without 0x20: applied here at once (path exists before any server answer), told to us once.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/plain", "v"), 0);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/plain"); }), 0);
    // With 0x20: not applied until the server returns it; then both sides get it.
    ASSERT_EQ(lib.Run([&] {
        OxemUpdate u;
        u.data_type = 3;
        u.action = 1;
        u.attrib = 0x20;
        u.path = "/decided";
        int rc = oxem_conf_modify(h, &u);
        return rc == 0 ? oxem_conf_check_path(h, "/decided") : rc;
    }), 10011);
    json mine = lib.lines.WaitFor(Update("/decided", 1));
    ASSERT_FALSE(mine.is_null());
    EXPECT_EQ(mine["updates"][0]["attrib"], 0x20);
    EXPECT_FALSE(b.lines.WaitFor(Update("/decided", 1)).is_null());
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/decided"); }), 0);
    // Each change is delivered to its writer exactly once, whether it was applied at once or only
    // after the server returned it.
    EXPECT_EQ(lib.lines.Count(Update("/plain", 1)), 1u);
    EXPECT_EQ(lib.lines.Count(Update("/decided", 1)), 1u);
}

// Who last wrote a shared resource reaches a newcomer: the snapshot item names the owner in "uid" and the
// last writer in "writer"; live changes name their writer in both, the writer's own echo included.
TEST_F(OxemConf, SnapshotCarriesTheLastWriterBesideTheOwner) {
    uint64_t h = JoinLib(21, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 21, 2), 0);
    ASSERT_EQ(lib.Modify(h, 3, 1, "/Mtg/Host", "1"), 0);
    json mine = lib.lines.WaitFor(Update("/Mtg/Host", 1));
    ASSERT_FALSE(mine.is_null());
    EXPECT_EQ(mine["updates"][0]["writer"], 1);
    ASSERT_FALSE(b.lines.WaitFor(Update("/Mtg/Host", 1)).is_null());
    // b overwrites the value with attrib 0x20, so the change reaches lib only through the server.
    ASSERT_EQ(b.Call({{"op", "modify"}, {"type", 3}, {"action", 3}, {"attrib", 0x20}, {"path", "/Mtg/Host"},
                      {"data", "2"}}),
              0);
    json live = lib.lines.WaitFor(Update("/Mtg/Host", 3));
    ASSERT_FALSE(live.is_null());
    EXPECT_EQ(live["updates"][0]["uid"], 2);
    EXPECT_EQ(live["updates"][0]["writer"], 2);

    Peer c;
    ASSERT_EQ(c.Join(port, 21, 3), 0);
    json item = c.lines.WaitFor(Update("/Mtg/Host", 1));
    ASSERT_FALSE(item.is_null());
    EXPECT_EQ(item["updates"][0]["uid"], 1) << "the owner";
    EXPECT_EQ(item["updates"][0]["writer"], 2) << "the last writer " << item.dump();
    EXPECT_EQ(Data(item), "2");
}

TEST_F(OxemConf, RegisteredPrefixesRoute) {
    uint64_t h = JoinLib(10, 1);
    void* wb = lib.User("/wb");
    void* wb2 = lib.User("/wb/1");
    auto reg = [&](const char* prefix, void* user, bool on) {
        // Passing on=false unregisters the prefix by handing a null callback.
        return lib.Run([&] { return oxem_conf_register(h, prefix, on ? InProcess::Callback : nullptr, user); });
    };
    EXPECT_EQ(reg("/wb", wb, true), 0);
    EXPECT_EQ(reg("/wb/1", wb2, true), -1) << "a registered prefix is a prefix of the new one";
    EXPECT_EQ(reg("/", wb, true), 101);
    EXPECT_EQ(reg("wb", wb, true), 101);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_register(999, "/x", InProcess::Callback, wb); }), 10008);

    Peer b;
    ASSERT_EQ(b.Join(port, 10, 2), 0);
    ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/wb/1/a"}, {"data", "1"}}), 0);
    ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/roster/2"}, {"data", "2"}}), 0);
    // "/wb/1/a" lands on the callback registered for "/wb", while the unregistered "/roster/2"
    // goes to the join callback.
    EXPECT_FALSE(lib.lines.WaitFor(Update("/wb/1/a", 1, "/wb")).is_null());
    EXPECT_FALSE(lib.lines.WaitFor(Update("/roster/2", 1, "join")).is_null());

    EXPECT_EQ(reg("/wb", nullptr, false), 0);
    // Unregistering a prefix that is already gone returns -2, and its paths fall back to the join
    // callback.
    EXPECT_EQ(reg("/wb", nullptr, false), -2);
    ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/wb/1/b"}, {"data", "1"}}), 0);
    EXPECT_FALSE(lib.lines.WaitFor(Update("/wb/1/b", 1, "join")).is_null());
}

TEST_F(OxemConf, PeerAndOwnerMessagesCarryTheTrueSender) {
    uint64_t h = JoinLib(11, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 11, 2), 0);
    CRtMessageBlockPtr block(CRtMessageBlock::FromString("hello b"));
    EXPECT_EQ(lib.Run([&] { return oxem_send_to_peer(h, 2, block.get()); }), 0);
    json got = b.lines.WaitFor(Msg(5));
    EXPECT_EQ(got.value("data", ""), "hello b");
    EXPECT_EQ(got.value("p1", 0), 1) << "the sender as the server knows it";
    // "hello b" is 7 bytes, so an unchanged length shows the send left the caller's block intact.
    EXPECT_EQ(block->GetChainedLength(), 7u) << "the caller keeps its block";

    // A null block, an empty block and an unknown conference id all return 10008.
    EXPECT_EQ(lib.Run([&] { return oxem_send_to_peer(h, 2, nullptr); }), 10008);
    CRtMessageBlockPtr empty(CRtMessageBlock::FromString(""));
    EXPECT_EQ(lib.Run([&] { return oxem_send_to_peer(h, 2, empty.get()); }), 10008);
    EXPECT_EQ(lib.Run([&] { return oxem_send_to_peer(12345, 2, block.get()); }), 10008);

    // Message 4 goes to the owner of a path, routed by its registered prefix.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/as/1", "share"), 0);
    void* as = lib.User("/as");
    // The prefix is registered after the resource exists, and the owner message from b is still
    // routed to it, with p1 2.
    ASSERT_EQ(lib.Run([&] { return oxem_conf_register(h, "/as", InProcess::Callback, as); }), 0);
    ASSERT_FALSE(b.lines.WaitFor(Update("/as/1", 1)).is_null());
    ASSERT_EQ(b.Call({{"op", "owner"}, {"path", "/as/1"}, {"data", "control"}}), 0);
    json owner = lib.lines.WaitFor(Msg(4, "/as"));
    EXPECT_EQ(owner.value("data", ""), "control");
    EXPECT_EQ(owner.value("p1", 0), 2);
}

TEST_F(OxemConf, LeaveBothTypesAndServerCloseReasons) {
    uint64_t h = JoinLib(12, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 12, 2), 0);
    // Type 0: the server answers, message 2 with reason 0.
    EXPECT_EQ(b.Call({{"op", "leave"}, {"type", 0}}), 0);
    json left = b.lines.WaitFor(Msg(2));
    EXPECT_EQ(left.value("p1", -1), 0);
    EXPECT_EQ(b.Call({{"op", "check"}, {"path", "/x"}}), 10008) << "the conference is gone after message 2";

    // The same user joining again elsewhere removes this session: 203.
    Peer c;
    // c joins with uid 1, the uid of the in-process participant, so the in-process session
    // receives message 2 with 203.
    ASSERT_EQ(c.Join(port, 12, 1), 0);
    json removed = lib.lines.WaitFor(Msg(2));
    EXPECT_EQ(removed.value("p1", -1), 203);

    // Type 2: destroyed at once, no callback.
    Peer d;
    ASSERT_EQ(d.Join(port, 12, 4), 0);
    EXPECT_EQ(d.Call({{"op", "leave"}, {"type", 2}}), 0);
    EXPECT_EQ(d.Call({{"op", "check"}, {"path", "/x"}}), 10008);
    EXPECT_EQ(d.Call({{"op", "leave"}, {"type", 0}}), 10008);
    // The echo is a round trip whose answer comes after any line printed earlier, so the count of
    // message 2 below sees everything d printed.
    EXPECT_EQ(d.Call({{"op", "echo"}}), 0);
    EXPECT_EQ(d.lines.Count(Msg(2)), 0u);
    (void)h;
}

TEST_F(OxemConf, ModifyRefusals) {
    uint64_t h = JoinLib(13, 1);
    struct Case {
        std::string path;
        size_t size;
        int expected;
    };
    std::string deep;
    // 33 segments of "/d" exceed the depth limit and return 115.
    for (int i = 0; i < 33; ++i) deep += "/d";
    const Case cases[] = {
        {"bad", 0, 105},
        {"/a//b", 0, 105},
        {"/", 0, 105},
        {deep, 0, 115},
        {"/big", oxemwire::kMaxPayload + 1, 114},
        {"/fits", oxemwire::kMaxPayload, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(lib.Modify(h, 3, 1, c.path, std::string(c.size, 'x')), c.expected) << c.path;
    EXPECT_EQ(lib.Modify(h, 3, 2, "/never"), 104);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_modify(h, nullptr); }), 101);
    EXPECT_EQ(lib.Modify(h, 11, 1, "/lim", "", 0, 65), 101);
    EXPECT_EQ(lib.Modify(999, 3, 1, "/a"), 10008);
    uint32_t v = 7;
    EXPECT_EQ(lib.Run([&] { return oxem_get_option(999, 13, &v, nullptr); }), 101);
    // The refused query leaves the output value untouched, so v still holds 7.
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(lib.Run([&] { return oxem_get_option(h, 13, &v, nullptr); }), 0);
    EXPECT_GT(v, 1700000000u);
    EXPECT_EQ(lib.Run([&] { return oxem_get_option(h, 99, &v, nullptr); }), 0);
    EXPECT_EQ(lib.Run([&] { return oxem_set_option(h, 9, nullptr, nullptr); }), 0);
    EXPECT_EQ(lib.Run([&] { return oxem_set_option(h, 5, nullptr, nullptr); }), 101);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_destroy(h); }), 0);
    // A second destroy of the same handle returns 109.
    EXPECT_EQ(lib.Run([&] { return oxem_conf_destroy(h); }), 109);
}

TEST_F(OxemConf, CallsFromAnotherThreadAreSwitched) {
    uint64_t h = JoinLib(14, 1);
    // This test thread is not the library thread: modify is posted, check path is switched synchronously.
    OxemUpdate u;
    u.data_type = 3;
    u.action = 1;
    u.path = "/from/other";
    // The test waits for the echo of the posted modify before checking, so the path exists by the
    // time check_path runs.
    EXPECT_EQ(oxem_conf_modify(h, &u), 0);
    json mine = lib.lines.WaitFor(Update("/from/other", 1));
    ASSERT_FALSE(mine.is_null());
    EXPECT_EQ(oxem_conf_check_path(h, "/from/other"), 0);
    EXPECT_EQ(oxem_conf_check_path(h, "/none"), 10011);
    EXPECT_EQ(oxem_conf_check_path(77, "/none"), 10008);
}

TEST(OxemJoin, FailuresAndBadArguments) {
    CRtLogCapture log(RT_LOG_INFO);
    // Not initialised.
    EXPECT_EQ(oxem_conf_join("127.0.0.1:1", InProcess::Callback, nullptr, 1, "s", 1, 1, "", "k"), 0u);
    InProcess lib;
    ASSERT_EQ(lib.initResult, 0);
    EXPECT_EQ(lib.Run([] { return oxem_init(0); }), 10003);
    EXPECT_TRUE(log.has("oxem_init, already initialized"));
    EXPECT_TRUE(log.has("oxem_init version [5-0-190715]"));
    void* u = lib.User("join");
    struct Case {
        const char* servers;
        uint64_t conf, uid;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, 1, 1, "server_ips can't be 0"},
        {"", 1, 1, "server_ips can't be 0"},
        {"127.0.0.1:1", 0, 1, "confid can't be 0"},
        {"127.0.0.1:1", 1, 0, "uid can't be 0"},
        {"127.0.0.1:1", 1, 1ull << 32, "oxem_conf_join failed, user_seq >= OxemUID_MAX"},
        {"no port here", 1, 1, "oxem_conf_join failed, ret=101"},
    };
    for (const auto& c : cases) {
        // h starts at 1, so a 0 result proves that the refused join really assigned it.
        uint64_t h = 1;
        lib.Run([&] {
            h = oxem_conf_join(c.servers, InProcess::Callback, u, 1, "s", c.conf, c.uid, "", "k");
            return 0;
        });
        EXPECT_EQ(h, 0u) << c.line;
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
    // Nothing listens there: the join starts, then fails with 201, and nothing else is delivered.
    uint64_t h = 0;
    lib.Run([&] {
        // Both addresses are unreachable, so the join is accepted, returning handle 5, and then
        // fails through message 1 with 201.
        h = oxem_conf_join("127.0.0.1:1;127.0.0.1:2", InProcess::Callback, u, 1, "s", 5, 5, "", "k");
        return 0;
    });
    ASSERT_EQ(h, 5u);
    json r = lib.lines.WaitFor(Msg(1));
    EXPECT_EQ(r.value("p1", -1), 201);
    // While unjoined, check and modify return 102; leave then destroys the conference at once, and
    // later calls return 10008.
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/a"); }), 102);
    EXPECT_EQ(lib.Modify(h, 3, 1, "/a"), 102);
    EXPECT_EQ(lib.Run([&] { return oxem_conf_leave(h, 0); }), 0) << "not joined: destroyed at once";
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/a"); }), 10008);
}

TEST(OxemOptions, ProxyRecordNeverLogsTheCredentials) {
    CRtLogCapture log(RT_LOG_INFO);
    InProcess lib;
    OxemProxyRecord rec{};
    rec.on = 1;
    std::strcpy(rec.host, "127.0.0.1:1080");
    std::strcpy(rec.user, "alice");
    std::strcpy(rec.password, "s3cr3t-pw");
    static_assert(sizeof(OxemProxyRecord) == 769);
    EXPECT_EQ(lib.Run([&] { return oxem_set_option(0, 12, nullptr, &rec); }), 0);
    // The proxy host is logged while the user name and password are masked, and neither credential
    // string appears in the log.
    EXPECT_TRUE(log.has("Use SOCK5(127.0.0.1:1080,***,***)"));
    EXPECT_FALSE(log.has("s3cr3t-pw"));
    EXPECT_FALSE(log.has("alice"));
    EXPECT_EQ(lib.Run([] { return oxem_set_option(0, 13, nullptr, const_cast<char*>("area1")); }), 0);
    // Option 13 accepts both a string and a null value.
    EXPECT_EQ(lib.Run([] { return oxem_set_option(0, 13, nullptr, nullptr); }), 0);
}
