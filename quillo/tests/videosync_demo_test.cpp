// Three quillo_demos follow one layout: under one Xvfb, through a devserver, a host quillo_demo and two guest
// quillo_demos see three dravon_peer cameras and each other's. The host chooses the nine layout and exchanges two tiles; it
// becomes the syncer and publishes, and both guests show the host's layout and order, the peers' numbers
// readable in the tiles where the host put them. A peer with its microphone on is named in the guests'
// now-speaking text. An assistant peer makes itself syncer and publishes hostile layouts: the guests stay up
// with a valid layout and every tile.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "video_demo_support.h"

using nlohmann::json;
using quillodemotest::answer;
using quillodemotest::DemoProcess;
using quillodemotest::numberInTile;
using quillodemotest::waitFor;

namespace {

// The tiles' order as "uid/source" texts, from a "tiles" or "exchange" answer.
std::vector<std::string> orderOf(const json& a) {
    std::vector<std::string> out;
    for (const auto& t : a["tiles"]) out.push_back(std::to_string(t.value("uid", 0u)) + "/" + t.value("source", ""));
    return out;
}

TEST(QuilloVideoSyncDemo, GuestsFollowTheHostsLayoutAndOrder) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    setenv("OVRTC_TRANSPORT", "network", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-videosync-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    auto env = [&](const std::string& who) {
        const std::string home = dir + "/" + who;
        (void)system(("mkdir -p " + home + " && chmod 700 " + home).c_str());
        // Info lines on standard error: the guests' received layouts are counted there.
        return std::vector<std::string>{"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                        "OVRTC_TRANSPORT=network", "BRELIN_RT_LOG_LEVEL=2", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/config"};
    };
    // The demos share one screen without a window manager: no now-speaking strip may lie over the tiles read.
    // The first peer is an assistant of the meeting.
    DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--create", "Sync", "--user", "host", "--name", "Hana Host",
                      "--no-now-speaking", "--option", R"(userTypes={"peer0":2})"},
                     env("host"), dir + "/host.out", true);
    ASSERT_TRUE(waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    uint64_t meetingId = 0;
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << host.output();

    // The meeting's camera permission passes over the assistant (peer0), who grants its own.
    std::vector<quillodemotest::CameraPeer> peers(3);
    for (size_t i = 0; i < peers.size(); ++i)
        ASSERT_TRUE(quillodemotest::startCameraPeer(peers[i], dir, service, meetingId, "peer" + std::to_string(i),
                                                    int64_t(i + 1) * 100000, i == 0));
    std::vector<std::unique_ptr<DemoProcess>> guests;
    for (int g = 0; g < 2; ++g) {
        const std::string who = "guest" + std::to_string(g);
        guests.push_back(std::make_unique<DemoProcess>(
            std::vector<std::string>{QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                                     "--user", who, "--name", "Guest " + std::to_string(g), "--no-now-speaking"},
            env(who), dir + "/" + who + ".out", true));
    }
    for (auto& g : guests) ASSERT_TRUE(waitFor([&] { return g->count("onMeetingReady") == 1; }, 60)) << g->output();

    // Every demo has the six cameras (the peers' and the demos' own) before the host arranges them.
    auto cameras = [&](DemoProcess& demo) {
        demo.send("tiles");
        auto a = answer(demo, "tiles", 5, [](const json& j) { return j["tiles"].is_array() && j["tiles"].size() >= 6; });
        return a.has_value();
    };
    ASSERT_TRUE(waitFor([&] { return cameras(host); }, 60)) << host.output();
    for (auto& g : guests) ASSERT_TRUE(waitFor([&] { return cameras(*g); }, 60)) << g->output();

    // Layout and order followed (a new meeting follows the order only).
    host.send("synctype 0");
    ASSERT_TRUE(answer(host, "synctype", 10)) << host.output();
    host.send("layout 9");
    ASSERT_TRUE(answer(host, "layout", 10, [](const json& j) { return j.value("layout", -1) == 9; })) << host.output();
    host.send("exchange 0 2");
    const auto exchanged = answer(host, "exchange", 10);
    ASSERT_TRUE(exchanged && exchanged->value("ok", false)) << host.output();
    const std::vector<std::string> hostOrder = orderOf(*exchanged);
    ASSERT_EQ(hostOrder.size(), 6u);

    std::vector<json> guestTiles(guests.size());
    for (size_t g = 0; g < guests.size(); ++g) {
        EXPECT_TRUE(waitFor([&] {
            guests[g]->send("tiles");
            auto a = answer(*guests[g], "tiles", 3, [&](const json& j) {
                return j.value("layout", -1) == 9 && orderOf(j) == hostOrder;
            });
            if (a) guestTiles[g] = *a;
            return a.has_value();
        }, 15)) << "guest " << g << " does not follow: " << guests[g]->output();
    }
    ASSERT_FALSE(guestTiles[0].is_null());

    // The first guest's screen: each peer's number in the tile at the host's place for it.
    std::map<uint32_t, int64_t> base;
    for (const auto& p : peers) base[p.uid] = p.base;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the new tiles draw
    EXPECT_TRUE(waitFor([&] {
        guests[0]->send("tips");
        return answer(*guests[0], "tips", 5, [](const json& j) { return j["rows"].is_array() && j["rows"].empty(); }).has_value();
    }, 60)) << "tips stay over the tiles";
    guests[0]->send("tiles");
    const auto placed = answer(*guests[0], "tiles", 10, [&](const json& j) { return orderOf(j) == hostOrder; });
    ASSERT_TRUE(placed);
    // A now-speaking strip would lie over the top of the tiles under it.
    guests[0]->send("speakers");
    const auto speakers = answer(*guests[0], "speakers", 10);
    ASSERT_TRUE(speakers);
    QRect strip;
    if ((*speakers)["rect"].is_array())
        strip = QRect((*speakers)["rect"][0], (*speakers)["rect"][1], (*speakers)["rect"][2], (*speakers)["rect"][3]);
    const std::string file = dir + "/guest0.png";
    guests[0]->send("shot " + file);
    ASSERT_TRUE(answer(*guests[0], "shot", 15, [&](const json& j) { return j.dump().find(file) != std::string::npos; }));
    const QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    int k = 0, read = 0;
    for (const auto& t : (*placed)["tiles"]) {
        ASSERT_TRUE(t["rect"].is_array()) << t.dump();
        const QRect rect(t["rect"][0], t["rect"][1], t["rect"][2], t["rect"][3]);
        // The nine grid of a 1280-wide area: the k-th tile in row k / 3, column k % 3.
        EXPECT_EQ(rect.x() / std::max(1, rect.width()), k % 3) << t.dump();
        const uint32_t uid = t.value("uid", 0u);
        // A demo's own camera draws no number; a tile whose number lies under the strip cannot be read.
        if (!base.count(uid) || strip.intersects(QRect(rect.x(), rect.y(), rect.width(), rect.height() / 3))) {
            ++k;
            continue;
        }
        const int64_t n = numberInTile(image, rect, base[uid], base[uid] + 20000, 2);
        EXPECT_GE(n, base[uid]) << "peer " << uid << " not in its tile " << t.dump() << " " << file;
        ++read;
        ++k;
    }
    EXPECT_EQ(read, 3) << "every peer's tile read in " << file;

    // The second peer turns its microphone on: the guests, their now-speaking windows opened now that the
    // screen has been read, name it from the levels their media engines measure.
    mtgtest::DravonPeerProcess& talker = *peers[1].process;
    talker.Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
    ASSERT_TRUE(talker.WaitFor([](const json& j) { return j.value("op", "") == "selectRecord"; }, 10000));
    peers[0].process->Send({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", peers[1].uid}, {"bits", 1}});
    ASSERT_TRUE(talker.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == peers[1].uid && (j.value("new", 0u) & 1);
    }, 15000));
    talker.Send({{"op", "media"}, {"call", "openAudio"}});
    const auto mic = talker.WaitFor([](const json& j) { return j.value("call", "") == "openAudio"; }, 10000);
    ASSERT_TRUE(mic && mic->value("ret", -1) == 0) << (mic ? mic->dump() : "no answer");
    for (auto& guest : guests) {
        guest->send("speakers show");
        ASSERT_TRUE(answer(*guest, "speakers", 10)) << guest->output();
    }
    // Both guests are asked in turn until each names the talker: its audio has to be subscribed and measured
    // first, which on a loaded machine takes a good while.
    std::vector<std::string> texts(guests.size());
    const bool named = waitFor([&] {
        bool all = true;
        for (size_t g = 0; g < guests.size(); ++g) {
            if (texts[g].find("peer1") != std::string::npos) continue;
            guests[g]->send("speakers");
            auto a = answer(*guests[g], "speakers", 5, [](const json& j) { return j.value("shown", false); });
            if (a) texts[g] = a->value("text", "");
            all = all && texts[g].find("peer1") != std::string::npos;
        }
        return all;
    }, 120);
    for (size_t g = 0; g < guests.size(); ++g)
        EXPECT_TRUE(named || texts[g].find("peer1") != std::string::npos)
            << "guest " << g << " shows \"" << texts[g] << "\"";

    // The assistant makes itself syncer and publishes layouts no honest syncer sends: a layout value outside
    // the table, sources nobody has, a position below the sources skipped before it, one far past the tiles,
    // more sub-items than a position can address. The guests stay up with a valid layout and every tile.
    peers[0].process->Send({{"op", "ctrl"}, {"call", "setSyncer"}, {"uid", peers[0].uid}});
    const auto syncer = peers[0].process->WaitFor([](const json& j) { return j.value("call", "") == "setSyncer"; }, 10000);
    ASSERT_TRUE(syncer && syncer->value("ret", -1) == 0) << (syncer ? syncer->dump() : "no answer");
    ASSERT_TRUE(peers[0].process->WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifySyncer" && j.value("new", 0u) == peers[0].uid;
    }, 15000));
    auto readFile = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string fromPeer = "onModifyMeetingSyncLayout from uid = " + std::to_string(peers[0].uid);
    auto item = [](uint32_t uid, const char* source, int type, int pos) {
        return json{{"uid", uid}, {"sourceId", source}, {"dataType", type}, {"fullScreen", type == 1}, {"pos", pos}};
    };
    const json few = json::array({item(424242, "cam", 0, 0), item(424243, "x", 0, 0), item(peers[2].uid, "cam", 0, 1),
                                  item(peers[1].uid, "cam", 0, 250), item(peers[1].uid, "", 1, 3)});
    // 300 sub-items: strangers on every position, then the peers named past the 256th.
    json many = json::array();
    for (int k = 0; k < 297; ++k) many.push_back(item(500000 + uint32_t(k), "cam", 0, k % 256));
    for (const auto& p : peers) many.push_back(item(p.uid, "cam", 0, 0));
    const std::vector<json> hostile = {
        {{"layout", 99}, {"fixed", true}, {"items", few}},
        {{"layout", 4294967291u}, {"fixed", false}, {"items", few}},
        {{"layout", 9}, {"fixed", true}, {"items", many}},
    };
    for (size_t h = 0; h < hostile.size(); ++h) {
        json cmd = {{"op", "ctrl"}, {"call", "setMeetingSyncInfo"}};
        cmd.update(hostile[h]);
        const size_t from = peers[0].process->Lines().size();
        peers[0].process->Send(cmd);
        const auto sent = peers[0].process->WaitFor([](const json& j) { return j.value("call", "") == "setMeetingSyncInfo"; },
                                                    10000, from);
        ASSERT_TRUE(sent && sent->value("ret", -1) == 0) << h << " " << (sent ? sent->dump() : "no answer");
    }
    for (size_t g = 0; g < guests.size(); ++g) {
        const std::string err = dir + "/guest" + std::to_string(g) + ".out.err";
        // Every one of them arrives (each differs from the one before).
        auto received = [&] {
            const std::string text = readFile(err);
            size_t n = 0;
            for (size_t at = text.find(fromPeer); at != std::string::npos; at = text.find(fromPeer, at + 1)) ++n;
            return n;
        };
        EXPECT_TRUE(waitFor([&] { return received() == hostile.size(); }, 15))
            << "guest " << g << " got " << received() << " of the peer's layouts";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        guests[g]->send("tiles");
        const auto after = answer(*guests[g], "tiles", 10, [&](const json& j) { return j.value("layout", -1) == 9; });
        ASSERT_TRUE(after) << "guest " << g << " " << guests[g]->output();
        EXPECT_EQ((*after)["tiles"].size(), 6u);
        std::vector<std::string> sorted = orderOf(*after), expected = hostOrder;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }

    for (auto& p : peers) {
        p.process->Send({{"op", "quit"}});
        p.process->WaitExit();
    }
}

}  // namespace
