// Whiteboards and annotation across processes through the devserver: tyx_demo participants (whole engines,
// no media) driven on stdin, and a raw writer (oxem_peer) for what no engine of this system writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "AntDemoProcess.h"
#include "DevServerProcess.h"
#include "OxemTestSupport.h"
#include "annotation/AntStroke.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"

extern char** environ;

namespace {

using nlohmann::json;
using tyxtest::Demo;
using tyxtest::Pred;
namespace fs = std::filesystem;

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string StrokeBytes(tyx::AntStroke s) {
    CRtMessageBlockPtr b(new CRtMessageBlock(s.encodedLength()));
    s.encode(*b);
    return b->FlattenChained();
}

template <class Pdu>
std::string PduBytes(const Pdu& pdu) {
    CRtMessageBlockPtr b(new CRtMessageBlock(pdu.Length()));
    pdu.Encode(*b);
    return b->FlattenChained();
}

class AnnotationCross : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tyx-ant-cross-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
        ASSERT_TRUE(server.Start()) << server.Error();
        service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    }
    void TearDown() override {
        server.Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A raw participant in the conference of a room of the web join.
    std::unique_ptr<oxemtest::Peer> RawWriter(const std::string& room, uint64_t uid) {
        json token = server.JoinRoom(room, uid);
        EXPECT_TRUE(token.is_object());
        auto peer = std::make_unique<oxemtest::Peer>();
        int rc = peer->Call({{"op", "join"},
                             {"servers", "127.0.0.1:" + std::to_string(server.Port("session"))},
                             {"conf", token.value("roomId", uint64_t{0})},
                             {"uid", uid},
                             {"key", token.value("roomKey", "")}});
        EXPECT_EQ(0, rc);
        json joined = peer->lines.WaitFor(oxemtest::Msg(1));
        EXPECT_EQ(0, joined.value("p1", -1));
        return peer;
    }
    int Write(oxemtest::Peer& peer, int type, int action, const std::string& path, const std::string& bytes,
              uint32_t dw = 0, uint32_t dw2 = 0xFFFFFFFF) {
        json cmd{{"op", "modify"}, {"type", type}, {"action", action},
                 {"path", path},   {"dw", dw},     {"dw2", dw2}};
        if (!bytes.empty()) cmd["hex"] = Hex(bytes);
        return peer.Call(cmd);
    }
    devserver::testing::DevServerProcess server;
    std::string service;
    fs::path root;
};

Pred Stroke(const std::string& ev, unsigned uid, unsigned index) {
    return Demo::Ev(
        ev, [=](const json& l) { return l.value("uid", 0u) == uid && l.value("index", 0u) == index; });
}

TEST_F(AnnotationCross, TwoDrawTogetherALateJoinerCatchesUpAndUndoClearAndCloseReachEveryone) {
    Demo a(service, "board", 7, root / "a");
    Demo b(service, "board", 8, root / "b");
    ASSERT_TRUE(a.Joined());
    ASSERT_TRUE(b.Joined());
    ASSERT_FALSE(a.Wait(Demo::Ev("userJoin")).is_null());

    json opened = a.Call({{"op", "wbOpen"}, {"name", "plan"}});
    ASSERT_EQ(0, opened.value("ret", -1));
    uint64_t id = opened.value("id", uint64_t{0});
    EXPECT_EQ(7u, id >> 32);
    json added = b.Wait(Demo::Ev("whiteboardAdd"));
    ASSERT_FALSE(added.is_null());
    EXPECT_EQ(id, added.value("id", uint64_t{0}));
    EXPECT_EQ("plan", added.value("name", ""));
    EXPECT_EQ(7u, added.value("uid", 0u));
    EXPECT_TRUE(a.All(Demo::Ev("whiteboardAdd")).empty());  // opening raises no event of its own

    // A draws point by point; B sees the first point with the add and every later point alone.
    ASSERT_EQ(
        0,
        a.Call({{"op", "wbDraw"}, {"points", {{1, 2}, {3, 4}, {5, 6}}}, {"step_ms", 50}}).value("ret", -1));
    ASSERT_FALSE(b.Wait(Stroke("strokeAdd", 7, 1)).is_null());
    EXPECT_EQ(json({{1, 2}}), b.Wait(Stroke("strokeAdd", 7, 1))["points"]);
    ASSERT_FALSE(b.Wait([](const json& l) {
                      return Stroke("strokeAppend", 7, 1)(l) && l["points"] == json({{5, 6}});
                  }).is_null());
    auto appends = b.All(Stroke("strokeAppend", 7, 1));
    ASSERT_EQ(2u, appends.size());
    EXPECT_EQ(json({{3, 4}}), appends[0]["points"]);

    ASSERT_EQ(0, b.Call({{"op", "wbDraw"}, {"points", {{10, 20}, {30, 40}}}}).value("ret", -1));
    ASSERT_FALSE(a.Wait(Stroke("strokeAppend", 8, 1)).is_null());
    EXPECT_TRUE(a.All(Stroke("strokeAdd", 7, 1)).empty());  // nobody is told of their own stroke

    // A second stroke of A, then undone: B and the late joiner do not keep it.
    ASSERT_EQ(0, a.Call({{"op", "wbDraw"}, {"points", {{7, 7}, {8, 8}}}}).value("ret", -1));
    ASSERT_FALSE(b.Wait(Stroke("strokeAppend", 7, 2)).is_null());
    ASSERT_EQ(0, a.Call({{"op", "wbUndo"}}).value("ret", -1));
    ASSERT_FALSE(b.Wait(Stroke("strokeRemove", 7, 2)).is_null());
    ASSERT_FALSE(a.Wait(Demo::Ev("strokeCount", [](const json& l) {
                      return l.value("undo", 9) == 1 && l.value("redo", 9) == 1;
                  })).is_null());

    Demo c(service, "board", 9, root / "c");
    ASSERT_TRUE(c.Joined());
    json late = c.Wait(Stroke("strokeAdd", 7, 1));
    ASSERT_FALSE(late.is_null());
    EXPECT_EQ(json({{1, 2}, {3, 4}, {5, 6}}), late["points"]);
    json lateB = c.Wait(Stroke("strokeAdd", 8, 1));
    ASSERT_FALSE(lateB.is_null());
    EXPECT_EQ(json({{10, 20}, {30, 40}}), lateB["points"]);
    ASSERT_FALSE(c.Wait(Demo::Ev("whiteboardAdd")).is_null());
    EXPECT_TRUE(c.All(Stroke("strokeAdd", 7, 2)).empty());
    json list = c.Call({{"op", "wbList"}});
    EXPECT_EQ(json::array({id}), list["ids"]);

    // Redo brings the stroke back to everyone.
    ASSERT_EQ(0, a.Call({{"op", "wbRedo"}}).value("ret", -1));
    ASSERT_FALSE(c.Wait(Stroke("strokeAdd", 7, 2)).is_null());

    // A clears the page: one remove-all, no single removals.
    ASSERT_EQ(0, a.Call({{"op", "wbClear"}, {"uid", 0}}).value("ret", -1));
    ASSERT_FALSE(b.Wait(Demo::Ev("removeAllStroke")).is_null());
    ASSERT_FALSE(c.Wait(Demo::Ev("removeAllStroke")).is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(b.All(Stroke("strokeRemove", 8, 1)).empty());
    EXPECT_TRUE(c.All(Stroke("strokeRemove", 7, 1)).empty());

    // A second whiteboard in the room: B's, numbered after the room's counter.
    json second = b.Call({{"op", "wbOpen"}, {"name", "notes"}});
    ASSERT_EQ(0, second.value("ret", -1));
    uint64_t id2 = second.value("id", uint64_t{0});
    EXPECT_EQ((uint64_t{8} << 32) | 2, id2);
    ASSERT_FALSE(c.Wait(Demo::Ev("whiteboardAdd", [&](const json& l) {
                      return l.value("id", uint64_t{0}) == id2;
                  })).is_null());

    // B may not close A's whiteboard (only its creator, the host or an assistant): A and C keep it.
    ASSERT_EQ(0, b.Call({{"op", "wbClose"}, {"id", id}}).value("ret", -1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(a.All(Demo::Ev("whiteboardRemove")).empty());
    EXPECT_TRUE(c.All(Demo::Ev("whiteboardRemove")).empty());
    EXPECT_EQ(json::array({id, id2}), c.Call({{"op", "wbList"}})["ids"]);
    // A closes it: closed for all.
    ASSERT_EQ(0, a.Call({{"op", "wbClose"}, {"id", id}}).value("ret", -1));
    ASSERT_FALSE(c.Wait(Demo::Ev("whiteboardRemove")).is_null());
    EXPECT_EQ(json::array({id2}), a.Call({{"op", "wbList"}})["ids"]);
    EXPECT_EQ(json::array({id2}), c.Call({{"op", "wbList"}})["ids"]);
    EXPECT_EQ(3, a.Call({{"op", "wbClose"}, {"id", id}}).value("ret", -1));
}

TEST_F(AnnotationCross, AnnotationOverASharedScreenWithItsBackgroundImage) {
    Demo a(service, "share", 7, root / "a");
    ASSERT_TRUE(a.Joined());
    auto sharer = RawWriter("share", 9);
    const uint64_t antId = (uint64_t{9} << 32) | 1;
    const std::string picture = "\xff\xd8 not really a jpeg \x00\x01\x02";

    EXPECT_EQ(0, Write(*sharer, 3, 1, "/antimg/as/count", PduBytes(tyx::CTyxPduScreenShareCount(1))));
    EXPECT_EQ(3, a.Call({{"op", "asCanvas"}, {"antId", antId}}).value("ret", -1));  // no annotation yet
    tyx::CTyxPduScreenShareAntBKImg bg(9, antId, 1, 0, 640, 480, static_cast<int>(picture.size()),
                                       reinterpret_cast<const uint8_t*>(picture.data()));
    std::string path = "/antimg/as/" + std::to_string(antId) + "/bg";
    ASSERT_EQ(0, Write(*sharer, 10, 1, path, PduBytes(bg), static_cast<uint32_t>(bg.Length())));

    json started = a.Wait(Demo::Ev("startAnnotation"));
    ASSERT_FALSE(started.is_null());
    EXPECT_EQ(antId, started.value("antId", uint64_t{0}));
    EXPECT_EQ(640u, started.value("width", 0u));
    json pic = a.Wait(Demo::Ev("antBgPicAdd"));
    ASSERT_FALSE(pic.is_null());
    std::string file = pic.value("path", "");
    EXPECT_EQ(static_cast<int64_t>(picture.size()), pic.value("size", int64_t{-1}));
    EXPECT_EQ(0u, file.rfind((root / "a").string(), 0)) << file;  // inside the engine's own folder
    EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(fs::path(file).parent_path()).permissions()) & 0777u);

    ASSERT_EQ(0, a.Call({{"op", "asCanvas"}, {"antId", antId}}).value("ret", -1));
    EXPECT_EQ(3, a.Call({{"op", "asCanvas"}, {"antId", antId}}).value("ret", -1));  // already bound

    // The sharer draws; a stroke written in another participant's name is dropped.
    tyx::AntStroke s;
    s.strokeType = 1;
    s.strokeOwnerId = 9;
    s.strokeIndex = 1;
    s.points = {tyx::PointTrack{1, 1, 0, 0}, tyx::PointTrack{2, 2, 0, 0}};
    std::string strokes = "/ant/as/" + std::to_string(antId) + "/1/";
    ASSERT_EQ(0, Write(*sharer, 3, 1, strokes + "7/5", StrokeBytes(s)));
    ASSERT_EQ(0, Write(*sharer, 3, 1, strokes + "9/1", StrokeBytes(s)));
    json got = a.Wait(Stroke("strokeAdd", 9, 1));
    ASSERT_FALSE(got.is_null());
    EXPECT_EQ(antId, got.value("doc", uint64_t{0}));
    EXPECT_TRUE(a.All(Stroke("strokeAdd", 7, 5)).empty());

    // The viewer draws on the sharer's screen; the sharer sees it under "/ant/as".
    sharer->Call({{"op", "register"}, {"prefix", "/ant/as"}});
    ASSERT_EQ(0, a.Call({{"op", "asDraw"}, {"points", {{3, 3}, {4, 4}}}}).value("ret", -1));
    EXPECT_FALSE(sharer->lines.WaitFor(oxemtest::Update(strokes + "7/1", 1)).is_null());

    // The annotation ends: the page and its background picture go.
    ASSERT_EQ(0, Write(*sharer, 10, 2, path, ""));
    json stopped = a.Wait(Demo::Ev("stopAnnotation"));
    ASSERT_FALSE(stopped.is_null());
    EXPECT_EQ(9u, stopped.value("uid", 0u));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AnnotationCross, APeersStrokeNamingAFileOutsideTheFolderDeletesNothing) {
    Demo a(service, "evil", 7, root / "a");
    ASSERT_TRUE(a.Joined());
    json opened = a.Call({{"op", "wbOpen"}, {"name", "plan"}});
    uint64_t id = opened.value("id", uint64_t{0});
    ASSERT_NE(0u, id);
    fs::path victim = root / "victim.txt";
    std::ofstream(victim) << "keep me";
    const fs::path scratch = root / "a" / ".cache" / "brelin" / "bg";
    fs::create_directories(scratch);
    std::ofstream(scratch / "x") << "keep me too";

    auto peer = RawWriter("evil", 9);
    const std::string base = "/ant/wb/" + std::to_string(id) + "/1/9/";
    // Image strokes whose text names files outside the folder (an image stroke's text is never sent, but a
    // raw writer may put one there anyway), and a picture for one of them.
    int index = 1;
    for (std::string target : {victim.string(), std::string("../x"), std::string("/etc/passwd")}) {
        tyx::AntStroke s;
        s.strokeType = 1;
        s.strokeOwnerId = 9;
        s.points = {tyx::PointTrack{1, 1, 0, 0}};
        s.content = target;
        std::string bytes = StrokeBytes(s);
        bytes[1] = 6;  // an image stroke carrying a text after all
        ASSERT_EQ(0, Write(*peer, 3, 1, base + std::to_string(index), bytes));
        ++index;
    }
    const std::string picture = "picture";
    tyx::CTyxPduScreenShareAntBKImg img(9, id, 1, 1, 0, 0, static_cast<int>(picture.size()),
                                        reinterpret_cast<const uint8_t*>(picture.data()));
    ASSERT_EQ(0, Write(*peer, 10, 1, base + "img/1", PduBytes(img), static_cast<uint32_t>(img.Length())));
    json pic = a.Wait(Stroke("strokeAdd", 9, 1));
    ASSERT_FALSE(pic.is_null());
    std::string file = pic.value("content", "");
    EXPECT_EQ(0u, file.rfind((root / "a").string(), 0)) << file;
    EXPECT_TRUE(fs::exists(file));

    // The peer removes its strokes, A closes the whiteboard and leaves: only the received picture goes.
    for (int i = 2; i <= 3; ++i) ASSERT_EQ(0, Write(*peer, 3, 2, base + std::to_string(i), ""));
    ASSERT_FALSE(a.Wait(Stroke("strokeRemove", 9, 3)).is_null());
    ASSERT_EQ(0, a.Call({{"op", "wbClose"}, {"id", id}}).value("ret", -1));
    a.Stop();
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(scratch / "x"));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
