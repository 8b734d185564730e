// Two people meet for real: two applications (each with its own HOME, XDG folders and X display with a window
// manager) join one meeting of the devserver from the site's page and see, hear, share, draw and chat with
// each other, turn their cameras off and on again, through a restart of the devserver; the devserver's
// recording of the meeting has moving pictures and sound. One scenario: the steps run in order from the table below, and a failure names its step.
//
// Ann's display has a white root window, Bob's a black one: a share of Ann's screen shows as white on Bob's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "WindowManager.h"
#include "XPointer.h"
#include "XvfbServer.h"

using Json = nlohmann::json;
using brelintest::AppProcess;
using brelintest::appEnv;
using tyxtest::WindowManager;

namespace {

// Calls `done` until it answers true (once: the checks below compare each reading with the one before) or
// `seconds` have passed.
bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}


// A first port of five free consecutive loopback ports below the ephemeral range, so that the devserver can
// be started again on the same ports.
int freePortBase() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + int(random() % 10000);
        bool free = true;
        std::vector<int> held;
        for (int i = 0; i < 5 && free; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(base + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) held.push_back(fd);
        }
        for (int fd : held) close(fd);
        if (free) return base;
    }
    return -1;
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// How much two pictures of the same view differ: the mean absolute difference of their grids' cells.
double gridChange(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object() || a["grid"].size() != b["grid"].size() || a["grid"].empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a["grid"].size(); ++i) sum += std::abs(a["grid"][i].get<double>() - b["grid"][i].get<double>());
    return sum / double(a["grid"].size());
}

// One person: an X display of their own with a window manager, a home, and the application on it.
struct Person {
    explicit Person(const std::string& who) : name(who) {}
    std::string name;
    std::string home;
    std::unique_ptr<tyxtest::XvfbServer> display;
    std::unique_ptr<WindowManager> wm;
    std::unique_ptr<AppProcess> app;
    uint64_t uid = 0;
    int starts = 0;

    std::vector<std::string> env() const { return appEnv(home, display->Name()); }
    void start(const std::string& site, const std::string& dir) {
        app.reset();
        app = std::make_unique<AppProcess>(std::vector<std::string>{BRELINMAC_BINARY, "--site", site, "--automation"},
                                           env(), dir + "/" + name + "-" + std::to_string(++starts) + ".out");
    }
    // The answer to a command (the event of its name with its id), or null.
    Json ask(Json cmd) {
        const int id = ++asked;
        cmd["id"] = id;
        const std::string ev = cmd["cmd"].get<std::string>();
        if (!app->send(cmd)) return nullptr;
        auto r = app->waitFor([&](const Json& j) { return j.value("ev", "") == ev && j.value("id", -1) == id; }, 60);
        return r ? *r : Json();
    }
    int asked = 0;
    // The same for the chat's commands, whose answers carry no id (short lines).
    Json askChat(const Json& cmd) {
        auto r = app->ask(cmd, cmd["cmd"].get<std::string>(), 60);
        return r ? *r : Json();
    }
    // The tile of a participant's camera (kind 0) or shared screen (1), or null.
    Json tile(uint64_t of, int kind = 0) {
        const Json tiles = ask({{"cmd", "tiles"}});
        if (tiles.is_object())
            for (const auto& t : tiles["tiles"])
                if (t.value("uid", uint64_t(0)) == of && t.value("kind", -1) == kind) return t;
        return nullptr;
    }
    std::string log() const { return app ? app->why() : ""; }
};

class Meeting {
public:
    std::string dir;
    Person ann{"ann"}, bob{"bob"};
    std::unique_ptr<devserver::testing::DevServerProcess> server;
    std::unique_ptr<mtgtest::DravonPeerProcess> pat;
    int portBase = -1;
    uint64_t meetingId = 0;
    std::string hostName;
    std::string site;

    bool startServer(bool first, std::string& error) {
        server = std::make_unique<devserver::testing::DevServerProcess>();
        std::vector<std::string> args{"--port", std::to_string(portBase), "--data-dir", dir + "/data",
                                      "--media-key-file", dir + "/media.key"};
        if (first)
            for (const char* a : {"--ready-meeting", "Meeting", "--ready-meeting-option", "desktopSharing=1",
                                  "--ready-meeting-option", "mcChat=1", "--ready-meeting-option", "serverRecord=1"})
                args.push_back(a);
        // The ports may still be held for a moment by the server that went.
        bool started = false;
        for (int i = 0; i < 30 && !started; ++i) {
            started = server->Start(args);
            if (!started) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (!started) return error = "the devserver did not start: " + server->Error(), false;
        site = "http://127.0.0.1:" + std::to_string(server->Port("http"));
        if (first) {
            const Json ready = server->NextLine();
            if (!ready.is_object() || !ready.contains("meetingId")) return error = "no ready meeting", false;
            meetingId = ready["meetingId"].get<uint64_t>();
            hostName = ready.value("hostName", "host");
        }
        return true;
    }

    // The application of `p` joins the meeting from the site's page; its uid.
    std::string join(Person& p, const std::string& displayName, const std::string& userName) {
        p.start(site, dir);
        if (!p.app->waitEv("pageLoaded", 120)) return displayName + ": the site's page did not load\n" + p.log();
        const size_t from = p.app->events().size();
        p.app->send({{"cmd", "pageJoin"}, {"meetingId", meetingId}, {"displayName", displayName}, {"userName", userName}});
        const auto joined = p.app->waitEv("meetingJoined", 90, from);
        if (!joined || (*joined)["errorCode"] != 0) return displayName + ": the join failed\n" + p.log();
        p.uid = (*joined)["uid"].get<uint64_t>();
        if (!p.app->waitEv("meetingReady", 60, from)) return displayName + ": the meeting was not ready\n" + p.log();
        return "";
    }

    // Waits until `viewer` shows the camera of `of` moving: a tile that is not black, and differs between reads.
    std::string seesCamera(Person& viewer, Person& of, int seconds) {
        return seesCamera(viewer, of.uid, of.name, seconds);
    }
    std::string seesCamera(Person& viewer, uint64_t uid, const std::string& name, int seconds) {
        std::string last = "no tile";
        Json before;
        const bool ok = waitUntil(
            [&] {
                const Json t = viewer.tile(uid);
                if (t.is_null()) return last = "no camera tile of " + name, false;
                const Json& p = t["picture"];
                if (!p.is_object()) return last = "the tile is not on the screen: " + t.dump(), false;
                if (p["lit"].get<double>() < 0.3) return last = "the tile is black: " + p.dump(), false;
                const double change = gridChange(before, p);
                before = p;
                if (change < 1.0)
                    return last = "the picture does not move (" + std::to_string(change) + "): " + t.dump(), false;
                return true;
            },
            seconds);
        return ok ? "" : viewer.name + " does not see " + name + "'s camera: " + last;
    }

    // `who` turns the camera off with the toolbar's button, waits `pauseMs` and turns it on again: `viewer`
    // shows the camera-off picture meanwhile (a tile without its video; not looked for when turned on at
    // once), then the camera moving, its tile's video view drawing new frames.
    std::string cameraOffAndOn(Person& who, Person& viewer, int pauseMs) {
        const auto click = [&](const char* what) -> std::string {
            Json clicked;
            // The button may be held for a moment while the last press is carried out.
            if (waitUntil([&] { return (clicked = who.ask({{"cmd", "toolbarClick"}, {"tag", 118}}))["clicked"] == true; }, 10))
                return "";
            return who.name + "'s camera button (" + what + "): " + clicked.dump();
        };
        std::string error = click("off");
        if (!error.empty()) return error;
        std::string last;
        if (pauseMs > 0) {
            if (!waitUntil(
                    [&] {
                        const Json t = viewer.tile(who.uid);
                        last = t.dump().substr(0, 300);
                        return t.is_object() && t["canvas"] == false && t["subscribed"] == false;
                    },
                    60))
                return viewer.name + " does not show " + who.name + "'s camera off: " + last;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        error = click("on");
        if (error.empty()) error = seesCamera(viewer, who, 90);
        if (!error.empty()) return error;
        // Counted from the first reading on (a new view starts again from 0).
        uint64_t base = UINT64_MAX;
        const bool counted = waitUntil(
            [&] {
                const Json t = viewer.tile(who.uid);
                last = t.dump().substr(0, 300);
                const uint64_t shown = t.is_object() ? t.value("frames", uint64_t(0)) : 0;
                if (shown < base) return base = shown, false;
                return shown >= base + 24;
            },
            60);
        return counted ? "" : viewer.name + "'s view of " + who.name + "'s camera draws no new frames: " + last;
    }

    // Waits until `viewer` shows the microphone of `uid` open with sound on it.
    std::string hearsMicrophone(Person& viewer, uint64_t uid, const std::string& name, int seconds) {
        std::string last;
        const bool ok = waitUntil(
            [&] {
                const Json t = viewer.tile(uid);
                last = t.dump().substr(0, 300);
                return t.value("micImage", "") == "ovui_main_video_ic_audioSpeak" &&
                       t.value("level", 0.0) > 0.05;
            },
            seconds);
        return ok ? "" : viewer.name + " shows no sound level of " + name + ": " + last;
    }

    // Whether a window of that object name is shown in `p`'s application.
    static bool windowShown(Person& p, const std::string& name) {
        const Json w = p.askChat({{"cmd", "windows"}});
        for (const auto& each : w["windows"])
            if (each.value("name", "") == name && each.value("visible", false)) return true;
        return false;
    }

    // The time the meeting clock of `p`'s toolbar shows, in seconds; -1 when it shows none.
    static int64_t clockSeconds(Person& p) {
        const Json c = p.ask({{"cmd", "clock"}});
        return c.is_object() && c["seconds"].is_number_integer() ? c["seconds"].get<int64_t>() : -1;
    }

    // Waits until `viewer` shows a share of Ann's (white) screen: in the tile or full screen as asked (either
    // when not asked).
    std::string seesShare(Person& viewer, uint64_t sharer, std::optional<bool> fullScreen, int seconds) {
        std::string last;
        const bool ok = waitUntil(
            [&] {
                const Json s = viewer.ask({{"cmd", "shareState"}});
                last = s.dump().substr(0, 600);
                if (!s.is_object() || s["sharing"] != sharer || s["viewing"] != sharer) return false;
                if (fullScreen && s["fullScreen"] != *fullScreen) return false;
                const Json& p = s["picture"];
                return p.is_object() && p["white"].get<double>() > 0.2;
            },
            seconds);
        const std::string mode = !fullScreen ? "" : *fullScreen ? " full screen" : " in its tile";
        return ok ? "" : viewer.name + " does not show the share" + mode + ": " + last;
    }

    std::string shareMode(Person& viewer, uint64_t sharer, bool fullScreen) {
        viewer.ask({{"cmd", "shareTool"}, {"tag", fullScreen ? 4 : 5}});
        return seesShare(viewer, sharer, fullScreen, 60);
    }

    std::string share(Person& sharer, Person& viewer) {
        const Json clicked = sharer.ask({{"cmd", "toolbarClick"}, {"tag", 108}});
        if (clicked["clicked"] != true) return "the share button: " + clicked.dump();
        // Shown as it arrives (full screen or in the tile), then the other way; it ends shown in the tile.
        std::string error = seesShare(viewer, sharer.uid, true, 90);
        if (!error.empty()) error = seesShare(viewer, sharer.uid, false, 5);
        if (!error.empty()) return error;
        const bool full = viewer.ask({{"cmd", "shareState"}})["fullScreen"] == true;
        error = shareMode(viewer, sharer.uid, !full);
        if (error.empty() && !full) error = shareMode(viewer, sharer.uid, false);
        return error;
    }

    // `viewer`, with the pointer: "Full screen" on the share bar, the chat opened from the share bar and closed
    // with the × of its title bar; the share bar stays above the full-screen meeting window (the window
    // manager's stacking, and the pointer at "Exit full screen" meets the button), and one click on it leaves
    // full screen. The share ends shown in its tile.
    std::string chatInFullScreen(Person& viewer, uint64_t sharer) {
        tyxtest::XPointer hand(viewer.display->Name());
        if (!hand.ok()) return "the X server's test extension cannot be used";
        auto place = [&](const char* name) { return viewer.ask({{"cmd", "place"}, {"name", name}}); };
        auto glideTo = [&](const Json& p) { hand.glide(p["at"][0].get<int>(), p["at"][1].get<int>()); };
        auto clickOn = [&](const char* name) {
            const Json p = place(name);
            if (!p["at"].is_array()) return false;
            glideTo(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            hand.click();
            return true;
        };
        auto shot = [&](const std::string& what) {
            const std::string file = dir + "/" + viewer.name + "-" + what + ".png";
            viewer.askChat({{"cmd", "shot"}, {"path", file}});
            return " (" + file + ")";
        };
        if (!clickOn("ssFullScreenButton")) return "no \"Full screen\" on the share bar";
        std::string error = seesShare(viewer, sharer, true, 30);
        if (!error.empty()) return error;
        // The bar's white strip with the chat button shows while the pointer is over the bar.
        Json chat;
        const bool reached = waitUntil(
            [&] {
                const Json strip = place("ssTimeLabel");
                if (!strip["at"].is_array()) return false;
                glideTo(strip);
                chat = place("ssChatButton");
                return chat["at"].is_array() && chat["inFront"] == true;
            },
            20);
        if (!reached) return "the share bar's chat button cannot be reached: " + chat.dump() + shot("no-chat-button");
        glideTo(chat);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hand.click();
        if (!waitUntil([&] { return windowShown(viewer, "chatWindow"); }, 30)) return "the chat button opened no chat";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The × at the right end of the window manager's title bar.
        const Json panel = place("chatWindow");
        if (!panel["frame"].is_array()) return "the chat panel is not on the screen: " + panel.dump();
        const int right = panel["frame"][0].get<int>() + panel["frame"][2].get<int>() - 1;
        const int top = panel["frame"][1].get<int>(), titleBar = panel["geometry"][1].get<int>() - top;
        hand.glide(right - titleBar / 2, top + titleBar / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hand.click();
        if (!waitUntil([&] { return !windowShown(viewer, "chatWindow"); }, 20))
            return "the chat's × did not close it: " + panel.dump() + shot("chat-open");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Json order, exit;
        const bool onTop = waitUntil(
            [&] {
                order = viewer.ask({{"cmd", "stacking"}})["order"];
                exit = place("ssFullScreenButton");
                int meeting = -1, bar = -1;
                for (size_t i = 0; i < order.size(); ++i) {
                    if (order[i] == "meetingWindow") meeting = int(i);
                    if (order[i] == "screenShareToolBarWindow") bar = int(i);
                }
                return meeting >= 0 && bar > meeting && exit["inFront"] == true;
            },
            10);
        if (!onTop)
            return "after the chat closed the share bar is not above the full-screen window: " + order.dump() + " " +
                   exit.dump() + shot("bar-under");
        glideTo(exit);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hand.click();
        const bool left = waitUntil(
            [&] {
                return viewer.ask({{"cmd", "shareState"}})["fullScreen"] == false &&
                       viewer.ask({{"cmd", "stacking"}})["meetingFullScreen"] == false;
            },
            20);
        return left ? seesShare(viewer, sharer, false, 30) : "\"Exit full screen\" left no full screen" + shot("still-full");
    }

    std::string stopShare(Person& sharer, Person& viewer) {
        sharer.ask({{"cmd", "shareTool"}, {"tag", 6}});
        std::string last;
        const bool ok = waitUntil(
            [&] {
                const Json s = viewer.ask({{"cmd", "shareState"}});
                last = s.dump().substr(0, 300);
                return s["sharing"].is_null();
            },
            60);
        return ok ? "" : viewer.name + " still shows a share: " + last;
    }

    // In the Automatic layout `sharer` presses the share button with the pointer and stops sharing a few
    // seconds later; then her pointer goes to the participant button, as a hand looking for the toolbar does,
    // and clicks it: the participant list opens. The layout goes back to the float strip the later steps show.
    std::string toolbarAfterShare(Person& sharer, Person& viewer) {
        const std::string error = reachToolbarAfterShare(sharer, viewer);
        sharer.ask({{"cmd", "layout"}, {"layout", 0}});
        return error;
    }
    std::string reachToolbarAfterShare(Person& sharer, Person& viewer) {
        tyxtest::XPointer hand(sharer.display->Name());
        if (!hand.ok()) return "the X server's test extension cannot be used";
        auto control = [&](int tag) { return sharer.ask({{"cmd", "toolbarControl"}, {"tag", tag}}); };
        auto moveTo = [&](const Json& c) { hand.glide(c["at"][0].get<int>(), c["at"][1].get<int>()); };
        if (sharer.ask({{"cmd", "layout"}, {"layout", 16}})["done"] != true) return "the Automatic layout";
        const Json share = control(108);
        if (!share["at"].is_array()) return "the share button: " + share.dump();
        moveTo(share);
        hand.click();
        std::string error = seesShare(viewer, sharer.uid, std::nullopt, 90);
        if (error.empty()) error = stopShare(sharer, viewer);
        if (!error.empty()) return error;
        Json list;
        const bool reached = waitUntil(
            [&] {
                list = control(105);
                if (!list["at"].is_array()) return false;
                hand.glide(list["at"][0].get<int>() - 200, list["at"][1].get<int>() - 300);
                moveTo(list);
                list = control(105);
                return list["inFront"] == true;
            },
            20);
        if (!reached) return sharer.name + " cannot reach the participant button: " + list.dump();
        hand.click();
        if (!waitUntil([&] { return windowShown(sharer, "userListWindow"); }, 20))
            return sharer.name + "'s click on the participant button opened no list";
        sharer.ask({{"cmd", "toolbarClick"}, {"tag", 105}});  // and closes it again
        if (!waitUntil([&] { return !windowShown(sharer, "userListWindow"); }, 20))
            return sharer.name + "'s participant list stayed open";
        return "";
    }

    // Waits until `viewer` shows the whiteboard with Pat's stroke: its tile (kind 2) shows the light board, not
    // the dark placeholder of a whiteboard without its canvas, with pixels of the stroke's colour ("red" or
    // "blue") and none of `gone`'s (the stroke of a whiteboard closed before).
    std::string showsBoard(Person& viewer, const char* color, const char* gone, int seconds) {
        std::string last;
        const bool ok = waitUntil(
            [&] {
                const Json tiles = viewer.ask({{"cmd", "tiles"}});
                last = "no whiteboard tile";
                for (const auto& t : tiles["tiles"]) {
                    if (t.value("kind", -1) != 2) continue;
                    last = t.dump().substr(0, 500);
                    const Json& p = t["picture"];
                    if (p.is_object() && p["luma"].get<int>() > 180 && p[color].get<double>() > 0.002 &&
                        p[gone].get<double>() < 0.0005)
                        return true;
                }
                return false;
            },
            seconds);
        return ok ? "" : viewer.name + " does not show the whiteboard with its " + color + " stroke: " + last;
    }

    // Pat opens a whiteboard and draws a red stroke on it; both show it. Then Pat closes it (both list no page
    // any more) and opens another with a blue stroke, which both show again (without the red one); Ann draws
    // on it with the mouse.
    std::string whiteboard() {
        for (int round = 1; round <= 2; ++round) {
            const std::string tag = "round " + std::to_string(round) + ": ";
            const auto opened = pat->Answer({{"op", "wbOpen"}, {"name", "plan " + std::to_string(round)}});
            if (!opened || opened->value("ret", -1) != 0) return tag + "wbOpen " + (opened ? opened->dump() : "");
            Json points = Json::array();
            for (int i = 0; i <= 40; ++i) points.push_back({100 + i * 40, 200 + i * 15});
            const auto drawn = pat->Answer({{"op", "wbDraw"},
                                            {"uid", patUid},
                                            {"color", round == 1 ? 0xff0000 : 0x0000ff},
                                            {"width", 24},
                                            {"points", points}});
            if (!drawn || drawn->value("ret", -1) != 0) return tag + "wbDraw " + (drawn ? drawn->dump() : "");
            for (Person* p : {&ann, &bob}) {
                const std::string error = showsBoard(*p, round == 1 ? "red" : "blue", round == 1 ? "blue" : "red", 60);
                if (!error.empty()) return tag + error;
                const Json w = p->ask({{"cmd", "whiteboard"}});
                if (w["pages"].size() != 1) return tag + p->name + " lists the pages " + w["pages"].dump();
            }
            if (round == 1) {
                const auto closed = pat->Answer({{"op", "wbClose"}});
                if (!closed || closed->value("ret", -1) != 0) return "wbClose " + (closed ? closed->dump() : "");
                for (Person* p : {&ann, &bob})
                    if (!waitUntil([&] { return p->ask({{"cmd", "whiteboard"}})["pages"].empty(); }, 60))
                        return p->name + " still lists the closed whiteboard";
            }
        }
        // Ann draws on it with the mouse (the pen, red): her stroke shows on her board and on Bob's, and it
        // reaches Pat as a stroke of hers.
        Json zigzag = Json::array();
        for (int y : {700, 800, 900}) zigzag.push_back({100, y}), zigzag.push_back({1800, y});
        const size_t patFrom = pat->Lines().size();
        const Json drawn = ann.ask({{"cmd", "wbDraw"}, {"points", zigzag}});
        if (drawn["drawn"] != true) return "Ann could not draw: " + drawn.dump();
        for (Person* p : {&ann, &bob}) {
            std::string last;
            if (!waitUntil(
                    [&] {
                        const Json tiles = p->ask({{"cmd", "tiles"}});
                        for (const auto& t : tiles["tiles"]) {
                            if (t.value("kind", -1) != 2) continue;
                            last = t.dump().substr(0, 500);
                            if (t["picture"].is_object() && t["picture"]["red"].get<double>() > 0.0005) return true;
                        }
                        return false;
                    },
                    60))
                return p->name + " does not show Ann's stroke: " + last;
        }
        const auto theirs = pat->WaitFor(
            [&](const Json& j) { return j.value("ev", "") == "strokeAdd" && j.value("uid", uint64_t(0)) == ann.uid; },
            30000, patFrom);
        return theirs ? "" : "Ann's stroke did not reach Pat";
    }

    static bool chatLogHas(Person& p, const std::string& text) {
        const auto r = p.app->ask({{"cmd", "chatJs"}, {"js", "JSON.stringify(window.chatLog || [])"}}, "chatJs", 30);
        return r && (*r)["result"].is_string() && (*r)["result"].get<std::string>().find(text) != std::string::npos;
    }

    // Closes the chat panels that are open: a chat step ends with them closed, failed or not, as the next one
    // expects. The first that stays open is named.
    std::string closeChatPanels() {
        std::string error;
        for (Person* p : {&ann, &bob})
            if (windowShown(*p, "chatWindow"))
                if (const Json closed = p->askChat({{"cmd", "toggleChat"}});
                    closed["open"] != false && error.empty())
                    error = p->name + "'s chat panel did not close: " + closed.dump();
        return error;
    }

    // `from` sends `text` to everybody with the chat panel open; it reaches `to`.
    std::string chat(Person& from, Person& to, const std::string& text) {
        const Json opened = from.askChat({{"cmd", "toggleChat"}});
        if (opened["open"] != true) return from.name + "'s chat panel did not open: " + opened.dump();
        std::string error;
        const Json sent = from.askChat({{"cmd", "chatSend"}, {"text", text}});
        if (sent["sent"] != true)
            error = from.name + "'s message was not sent: " + sent.dump();
        else if (!waitUntil([&] { return chatLogHas(to, text); }, 60))
            error = to.name + " did not get \"" + text + "\"";
        const std::string closing = closeChatPanels();
        return error.empty() ? closing : error;
    }

    // What `p`'s chat page shows of its sending and polling, for a failure's message.
    static std::string chatPageState(Person& p) {
        const auto r =
            p.app->ask({{"cmd", "chatJs"},
                        {"js",
                         "JSON.stringify({page: location.href.split('?')[0], polledAfter: "
                         "typeof after === 'undefined' ? null : after, notSent: window.sendFailures})"}},
                       "chatJs", 30);
        return p.name + "'s chat page: " + (r ? (*r)["result"].dump() : "no answer");
    }

    // After the restart both panels are still open, and a message from each reaches the other. The panels
    // stay open: the caller closes them.
    std::string chatKeptOpen() {
        for (Person* p : {&ann, &bob})
            if (!windowShown(*p, "chatWindow"))
                return p->name + "'s chat panel is gone: " + p->askChat({{"cmd", "windows"}}).dump();
        for (const auto& each : {std::pair{&ann, &bob}, std::pair{&bob, &ann}}) {
            auto from = each.first;
            auto to = each.second;
            const std::string text = "kept open from " + from->name;
            Json sent;
            // Sent once the chat page of the rejoin has loaded (the answer tells whether the message went
            // out).
            const auto send = [&] {
                sent = from->askChat({{"cmd", "chatSend"}, {"text", text}});
                return sent["sent"] == true;
            };
            if (!waitUntil(send, 60)) return from->name + "'s message was not sent: " + sent.dump();
            if (!waitUntil([&] { return chatLogHas(*to, text); }, 60))
                return to->name + " did not get \"" + text + "\"; " + chatPageState(*from) + "; " +
                       chatPageState(*to);
        }
        return "";
    }

    std::string chatWithPanels(const std::string& tag) {
        for (const auto& each : {std::pair{&ann, &bob}, std::pair{&bob, &ann}, std::pair{&ann, &bob}}) {
            auto from = each.first;
            auto to = each.second;
            const std::string error = chat(*from, *to, tag + " from " + from->name + " " + std::to_string(++messages));
            if (!error.empty()) return error;
        }
        return "";
    }

    uint64_t patUid = 0;
    int messages = 0;
    // The restart: where each one's lines went on from, and the meeting clock before it (seconds).
    size_t annFrom = 0, bobFrom = 0, patFrom = 0;
    int64_t clockBefore = -1;
};

// The recording's pictures as 32x18 grey frames, two a second, and its sound as 8 kHz mono samples.
struct Recording {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int16_t> samples;
};

Recording decode(const std::string& file) {
    Recording r;
    const std::string pictures =
        commandOutput("ffmpeg -v error -i '" + file + "' -an -vf fps=2,scale=32:18 -f rawvideo -pix_fmt gray - 2>/dev/null");
    for (size_t at = 0; at + 32 * 18 <= pictures.size(); at += 32 * 18)
        r.frames.emplace_back(pictures.begin() + long(at), pictures.begin() + long(at + 32 * 18));
    const std::string sound =
        commandOutput("ffmpeg -v error -i '" + file + "' -vn -ac 1 -ar 8000 -f s16le - 2>/dev/null");
    r.samples.resize(sound.size() / 2);
    std::memcpy(r.samples.data(), sound.data(), r.samples.size() * 2);
    return r;
}

}  // namespace

TEST(TwoPeopleMeet, EveryStepOfAMeetingReachesTheOtherSide) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    Meeting m;
    m.dir = QDir::homePath().toStdString() + "/e2e";
    m.ann.home = m.dir + "/ann";
    m.bob.home = m.dir + "/bob";
    ASSERT_EQ(system(("mkdir -p " + m.ann.home + "/run " + m.bob.home + "/run " + m.dir + "/data && chmod 700 " +
                      m.dir + " " + m.ann.home + "/run " + m.bob.home + "/run")
                         .c_str()),
              0);
    m.ann.display = std::make_unique<tyxtest::XvfbServer>("1280x800x24", std::vector<std::string>{"-wr"});
    m.bob.display = std::make_unique<tyxtest::XvfbServer>("1280x800x24");
    if (!m.ann.display->Started() || !m.bob.display->Started()) GTEST_SKIP() << "Xvfb is not installed";
    m.ann.wm = std::make_unique<WindowManager>(m.ann.display->Name());
    m.bob.wm = std::make_unique<WindowManager>(m.bob.display->Name());
    m.portBase = freePortBase();
    ASSERT_GT(m.portBase, 0) << "no five free ports";

    // A step the later ones need ends the scenario when it fails; the others are reported and it goes on.
    struct Step {
        const char* name;
        std::function<std::string()> run;
        bool needed = true;
    };
    const std::vector<Step> steps = {
        {"the devserver starts with a ready meeting",
         [&] {
             std::string error;
             return m.startServer(true, error) ? "" : error;
         }},
        {"Ann joins as host and Bob as a guest from the site's page",
         [&] {
             std::string error = m.join(m.ann, "Ann", m.hostName);
             if (error.empty()) error = m.join(m.bob, "Bob", "bob");
             return error;
         }},
        {"each sees the other's camera",
         [&] {
             std::string error = m.seesCamera(m.ann, m.bob, 90);
             if (error.empty()) error = m.seesCamera(m.bob, m.ann, 90);
             return error;
         }},
        {"each hears the other's microphone",
         [&]() -> std::string {
             for (Person* p : {&m.ann, &m.bob}) {
                 const Json clicked = p->ask({{"cmd", "toolbarClick"}, {"tag", 121}});
                 if (clicked["clicked"] != true) return p->name + "'s microphone button: " + clicked.dump();
             }
             for (const auto& each : {std::pair{&m.ann, &m.bob}, std::pair{&m.bob, &m.ann}}) {
                 auto viewer = each.first;
                 auto of = each.second;
                 std::string last;
                 if (!waitUntil(
                         [&] {
                             const Json t = viewer->tile(of->uid);
                             last = t.dump().substr(0, 300);
                             return t.value("micImage", "") == "ovui_main_video_ic_audioSpeak" &&
                                    t.value("level", 0.0) > 0.05;
                         },
                         60))
                     return viewer->name + " shows no sound level of " + of->name + ": " + last;
             }
             return "";
         }},
        {"each participant list shows the other's camera and microphone on",
         [&]() -> std::string {
             for (const auto& each : {std::pair{&m.ann, &m.bob}, std::pair{&m.bob, &m.ann}}) {
                 auto viewer = each.first;
                 auto of = each.second;
                 std::string last;
                 if (!waitUntil(
                         [&] {
                             const Json rows = viewer->ask({{"cmd", "userRows"}})["rows"];
                             last = rows.dump();
                             for (const auto& r : rows)
                                 if (r.value("uid", uint64_t(0)) == of->uid)
                                     return r["mic"].is_string() && r["camera"].is_string() &&
                                            r["mic"].get<std::string>().find("closed") == std::string::npos &&
                                            r["camera"].get<std::string>().find("closed") == std::string::npos;
                             return false;
                         },
                         30))
                     return viewer->name + "'s list shows " + of->name + " off: " + last;
             }
             return "";
         }},
        {"Bob turns his camera off and on again, and Ann's view of it draws new frames",
         [&] { return m.cameraOffAndOn(m.bob, m.ann, 4000); }, false},
        {"Ann turns her camera off and on again, and Bob's view of it draws new frames",
         [&] { return m.cameraOffAndOn(m.ann, m.bob, 4000); }, false},
        {"Bob turns his camera off and at once on again, and Ann's view of it draws new frames",
         [&] { return m.cameraOffAndOn(m.bob, m.ann, 0); }, false},
        {"Ann shares her screen and Bob sees it in the tile and full screen",
         [&] { return m.share(m.ann, m.bob); }, false},
        {"Bob, in full screen, opens and closes the chat and leaves full screen with \"Exit full screen\"",
         [&] { return m.chatInFullScreen(m.bob, m.ann.uid); }, false},
        {"Ann stops sharing and Bob's share view goes", [&] { return m.stopShare(m.ann, m.bob); }, false},
        {"Ann shares again and Bob sees it again in the tile and full screen",
         [&] { return m.share(m.ann, m.bob); }, false},
        {"Ann stops sharing again", [&] { return m.stopShare(m.ann, m.bob); }, false},
        {"in the Automatic layout Ann shares and stops, and then reaches the toolbar and opens the participant "
         "list from it",
         [&] { return m.toolbarAfterShare(m.ann, m.bob); }, false},
        {"a participant opens a whiteboard and draws, closes it, opens another and draws, both show each "
         "with its stroke, and Ann draws on it",
         [&]() -> std::string {
             m.pat = std::make_unique<mtgtest::DravonPeerProcess>(
                 m.dir + "/pat.jsonl", std::vector<std::string>{"--site-key", "e2e", "--server", m.site},
                 m.dir + "/pat.err");
             if (!m.pat->WaitForOp("init", 30000)) return "the peer did not start";
             m.pat->Send({{"op", "join"}, {"meetingId", m.meetingId}, {"displayName", "Pat"}, {"userName", "pat"}});
             const auto joined = m.pat->WaitForEvent("joinMeeting", 60000);
             if (!joined || !m.pat->WaitForEvent("meetingReady", 60000)) return "the peer did not join";
             m.patUid = joined->value("uid", uint64_t(0));
             return m.whiteboard();
         },
         false},
        {"chat both ways, each panel closed and reopened between messages",
         [&] { return m.chatWithPanels("before"); }, false},
        {"the host leaves and joins again and is host",
         [&]() -> std::string {
             const size_t from = m.bob.app->events().size();
             m.ann.app->send({{"cmd", "quit"}});
             if (m.ann.app->waitExit(60) != 0) return "Ann's application did not end well";
             if (!m.bob.app->waitFor(
                     [&](const Json& j) { return j.value("ev", "") == "userLeft" && j.value("uid", uint64_t(0)) == m.ann.uid; },
                     60, from))
                 return "Bob did not see Ann leave";
             std::string error = m.join(m.ann, "Ann", m.hostName);
             if (!error.empty()) return error;
             const bool host = m.bob.app->waitFor(
                 [&](const Json& j) {
                     return j.value("ev", "") == "hostChanged" && j.value("newHostUid", uint64_t(0)) == m.ann.uid;
                 },
                 60, from).has_value();
             return host ? "" : "Ann came back as an ordinary participant:\n" + m.bob.app->text().substr(0, 20000);
         },
         false},
        {"before the restart Pat opens his camera and microphone, Ann shares her screen and both open their "
         "chat panels",
         [&]() -> std::string {
             // Pat closes the board first: a board on show takes the main view and folds the strip away.
             const auto closed = m.pat->Answer({{"op", "wbClose"}});
             if (!closed || closed->value("ret", -1) != 0) return "wbClose " + (closed ? closed->dump() : "");
             for (Person* p : {&m.ann, &m.bob})
                 if (!waitUntil([&] { return p->ask({{"cmd", "whiteboard"}})["pages"].empty(); }, 60))
                     return p->name + " still lists the closed whiteboard";
             m.pat->Answer({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
             m.pat->Answer({{"op", "selectCamera"},
                            {"deviceId", "synthetic-camera-0"},
                            {"sourceId", "cam"},
                            {"name", "Camera"}});
             // The permissions may reach the peer a little after its join: asked again until they are open.
             for (const char* call : {"openAudio", "openVideo"}) {
                 Json answer;
                 const bool opened = waitUntil(
                     [&] {
                         const auto r = m.pat->Answer(
                             {{"op", "media"}, {"call", call}, {"sourceId", "cam"}, {"profile", 4}});
                         answer = r ? *r : Json();
                         return r && (r->value("ret", -1) == 0 || r->value("ret", -1) == 10002);
                     },
                     60);
                 if (!opened) return std::string("Pat's ") + call + ": " + answer.dump();
             }
             std::string error = m.seesCamera(m.ann, m.patUid, "Pat", 90);
             if (error.empty()) error = m.hearsMicrophone(m.ann, m.patUid, "Pat", 60);
             if (error.empty()) {
                 // Shown in the tile or full screen, as it arrives: the modes were walked through before.
                 const Json clicked = m.ann.ask({{"cmd", "toolbarClick"}, {"tag", 108}});
                 if (clicked["clicked"] != true) return "the share button: " + clicked.dump();
                 error = m.seesShare(m.bob, m.ann.uid, std::nullopt, 90);
             }
             if (!error.empty()) return error;
             for (Person* p : {&m.ann, &m.bob})
                 if (const Json opened = p->askChat({{"cmd", "toggleChat"}}); opened["open"] != true)
                     return p->name + "'s chat panel did not open: " + opened.dump();
             m.clockBefore = Meeting::clockSeconds(m.ann);
             return m.clockBefore > 0 ? "" : "Ann's toolbar shows no meeting clock";
         }},
        {"the devserver restarts on the same ports and both rejoin",
         [&]() -> std::string {
             m.annFrom = m.ann.app->events().size();
             m.bobFrom = m.bob.app->events().size();
             m.patFrom = m.pat->Lines().size();
             m.server->Stop();
             // Back a few seconds later, as a restarted service is: the first attempts to join again fail.
             std::this_thread::sleep_for(std::chrono::seconds(3));
             std::string error;
             if (!m.startServer(false, error)) return error;
             for (const auto& each : {std::pair{&m.ann, m.annFrom}, std::pair{&m.bob, m.bobFrom}}) {
                 auto p = each.first;
                 auto from = each.second;
                 const auto back = p->app->waitFor(
                     [](const Json& j) { return j.value("ev", "") == "meetingJoined" && j.value("errorCode", -1) == 0; },
                     120, from);
                 if (!back) return p->name + " did not rejoin:\n" + p->log();
                 if (!p->app->waitEv("meetingReady", 60, from))
                     return p->name + "'s meeting was not ready again";
             }
             return "";
         }},
        {"after the restart both chat panels are still open and a message from each arrives",
         [&]() -> std::string {
             const std::string error = m.chatKeptOpen();
             const std::string closing = m.closeChatPanels();
             return error.empty() ? closing : error;
         },
         false},
        {"after the restart Bob shows Ann's share again, and Ann's stop of it reaches him",
         [&]() -> std::string {
             std::string error = m.seesShare(m.bob, m.ann.uid, std::nullopt, 120);
             if (error.empty()) error = m.stopShare(m.ann, m.bob);
             return error;
         },
         false},
        {"after the restart both see each other's camera, and the media banner goes",
         [&]() -> std::string {
             std::string error = m.seesCamera(m.ann, m.bob, 120);
             if (error.empty()) error = m.seesCamera(m.bob, m.ann, 120);
             if (!error.empty()) return error;
             for (Person* p : {&m.ann, &m.bob})
                 if (!waitUntil([&] { return !Meeting::windowShown(*p, "failoverViewWindow"); }, 30))
                     return p->name + " still shows \"Reconnecting the media\" while the cameras move";
             return "";
         }},
        {"after the restart Pat's camera and microphone are back",
         [&]() -> std::string {
             if (!m.pat->WaitForEvent("meetingReady", 60000, m.patFrom)) return "Pat did not rejoin";
             std::string error = m.seesCamera(m.ann, m.patUid, "Pat", 90);
             if (error.empty()) error = m.hearsMicrophone(m.ann, m.patUid, "Pat", 60);
             return error;
         },
         false},
        {"after the restart the meeting clock goes on",
         [&]() -> std::string {
             for (Person* p : {&m.ann, &m.bob}) {
                 const int64_t shown = Meeting::clockSeconds(*p);
                 if (shown < m.clockBefore)
                     return p->name + "'s clock shows " + std::to_string(shown) + " s; it showed " +
                            std::to_string(m.clockBefore) + " s before the restart";
             }
             return "";
         },
         false},
        {"chat after the restart, with the history from before it",
         [&]() -> std::string {
             for (Person* p : {&m.ann, &m.bob}) {
                 if (p->askChat({{"cmd", "toggleChat"}})["open"] != true)
                     return p->name + "'s chat panel did not open";
                 const bool kept = waitUntil([&] { return Meeting::chatLogHas(*p, "before from"); }, 60);
                 if (const std::string error = m.closeChatPanels(); !error.empty()) return error;
                 if (!kept) return p->name + "'s chat has lost the history";
             }
             return m.chatWithPanels("after");
         },
         false},
        {"the recording has moving pictures and sound",
         [&]() -> std::string {
             // The applications leave; the recording ends with the meeting's last participant.
             for (Person* p : {&m.ann, &m.bob}) {
                 p->app->send({{"cmd", "quit"}});
                 p->app->waitExit(60);
             }
             if (m.pat) m.pat->CloseInput(), m.pat->WaitExit(30000);
             std::string best;
             std::uintmax_t size = 0;
             std::error_code ec;
             const bool found = waitUntil(
                 [&] {
                     for (const auto& e : std::filesystem::directory_iterator(m.dir + "/data/recordings", ec))
                         if (e.path().extension() == ".webm" && e.file_size(ec) > size) size = e.file_size(ec), best = e.path();
                     return !best.empty();
                 },
                 60);
             if (!found) return "no recording in " + m.dir + "/data/recordings";
             std::this_thread::sleep_for(std::chrono::seconds(3));  // the writer closes the file
             const Recording r = decode(best);
             if (r.frames.size() < 4) return best + ": " + std::to_string(r.frames.size()) + " frames";
             // Moving: consecutive frames differ pixel by pixel (a mean over the frame hides a pattern that
             // slides); not black: some frame has light in it.
             double brightest = 0, moved = 0;
             for (size_t i = 0; i < r.frames.size(); ++i) {
                 double sum = 0, change = 0;
                 for (size_t k = 0; k < r.frames[i].size(); ++k) {
                     sum += r.frames[i][k];
                     if (i > 0) change += std::abs(int(r.frames[i][k]) - int(r.frames[i - 1][k]));
                 }
                 brightest = std::max(brightest, sum / double(r.frames[i].size()));
                 moved = std::max(moved, change / double(r.frames[i].size()));
             }
             if (brightest < 16) return best + ": the pictures are black";
             if (moved < 1) return best + ": the pictures do not move (" + std::to_string(moved) + ")";
             double squares = 0;
             for (int16_t v : r.samples) squares += double(v) * v;
             const double rms = r.samples.empty() ? 0 : std::sqrt(squares / double(r.samples.size()));
             if (rms < 100) return best + ": silent (RMS " + std::to_string(rms) + ")";
             return "";
         }},
    };

    for (const Step& step : steps) {
        const std::string error = step.run();
        if (!error.empty()) {
            ADD_FAILURE() << "step \"" << step.name << "\": " << error;
            if (step.needed) break;
        } else {
            std::printf("step done: %s\n", step.name);
        }
        std::fflush(stdout);
    }
}
