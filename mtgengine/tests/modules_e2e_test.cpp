// The module cores across processes: two dravon_peer processes in one room of a devserver, reaching the
// collaboration engine's features through the meeting core only: one shares the screen while the other sees
// it, a whiteboard opened and drawn on by one is seen by the other, a recording started through the meeting
// core produces its file on the devserver, a live broadcast started through the meeting core can be watched
// (and one the live server turns down is a warning), and the devices are listed and selected.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "WebmReader.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtUtil.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Serves as the peers' --site-key and as the appKey of every joinRoom request, so the room tokens
// the test fetches and the peers it starts belong to one site.
constexpr const char* kSiteKey = "site-modules";

// GET path on 127.0.0.1:port: the whole answer (head and body) until the server closes or `ms` pass (a live
// broadcast never ends by itself).
std::string HttpGet(int port, const std::string& path, int ms) {
    // SOCK_CLOEXEC keeps this socket from being inherited by any process exec'd while it is open.
    // A failed socket() leaves fd negative, and the function then returns an empty string.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    // No "Connection: close" is sent, so the read loop below ends either when the server closes or
    // when the deadline passes. A short or failed send skips the read, and the caller gets an
    // empty answer that fails its "HTTP/1.1 200" prefix check.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // The deadline is absolute, so the whole read is bounded by `ms` however many chunks
        // arrive. For example, with ms = 3000 and a chunk every 100 ms, the loop still stops after
        // about 3 s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        for (;;) {
            // The remaining time is recomputed on each pass, so every poll waits only for what is
            // left of the budget.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A poll timeout (0) or error (-1) ends the read. Against a live stream that never
            // closes, this is the normal way out, and everything received so far is kept.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // recv returning 0 means the server closed the connection, and a negative value means
            // an error; either way the loop stops with the bytes gathered so far.
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) close(fd);
    return out;
}

// A dravon_peer process started with this site key and devserver URL. It writes its JSON lines to
// <name>.jsonl and its stderr to <name>.err in the test directory. `uid` stays 0 until
// StartMeeting copies it from the joinMeeting event.
struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;
    Peer(const fs::path& dir, const std::string& name, const std::string& service) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    // Forwards to the process, which is why the fixture writes (*peer)->WaitForOp(...) for process
    // calls and peer->Run(...) for Peer's own helpers.
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    // Sends a command and returns its answer (null when none came).
    json Call(const json& cmd, int timeoutMs = 15000) {
        // The answer search starts after the lines that existed before sending. Without this, a
        // second command with the same op (such as the repeated shareStop or liveStart) would
        // match the first command's answer.
        const size_t from = process->Lines().size();
        if (!process->Send(cmd)) return nullptr;
        auto line = process->WaitFor(
            [&](const json& j) { return j.value("op", "") == cmd.value("op", "") && (j.contains("ret") || j.contains("error")); },
            timeoutMs, from);
        // A timeout yields a null json, and so does a failed Send; callers test is_object() or
        // contains() on the result.
        return line ? *line : json();
    }
    int Run(const json& cmd, int timeoutMs = 15000) {
        json answer = Call(cmd, timeoutMs);
        // Returns -999 both when no answer came and when the answer has "error" but no "ret".
        // Tests that need to tell these apart use Call and check contains("error").
        return answer.is_object() ? answer.value("ret", -999) : -999;
    }
    // The first event of that name matching `match`.
    std::optional<json> Event(const std::string& ev, const std::function<bool(const json&)>& match,
                              int timeoutMs = 20000) {
        // Wraps `match` so that non-object lines and other event names never reach it. Unlike
        // Call, no starting index is passed.
        return process->WaitFor(
            [&](const json& j) { return j.is_object() && j.value("ev", "") == ev && match(j); }, timeoutMs);
    }
};

// A collaboration-engine participant (tyx_demo) in another process: its JSON lines go to a file read back.
class DemoParticipant {
public:
    // Starts TYX_DEMO_BINARY with `args`, stdin from /dev/null, and stdout and stderr truncated
    // into `out` and `err`. WaitFor later reads the JSON lines back from `out`.
    DemoParticipant(const std::vector<std::string>& args, const std::string& out, const std::string& err)
        : m_out(out) {
        std::vector<std::string> all{TYX_DEMO_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // posix_spawn needs non-const char*. The strings in `all` stay alive until the spawn
        // returns, and the argv array ends with the required null pointer.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes argv[0] as a path without a PATH search. A spawn failure sets m_pid to
        // -1, so Started() is false and the destructor does nothing.
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // Sends SIGTERM, then polls waitpid with WNOHANG for up to 1000 × 10 ms = 10 s, then sends
    // SIGKILL and waits blocking so the child is reaped before the object goes.
    ~DemoParticipant() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 1000 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    DemoParticipant(const DemoParticipant&) = delete;
    DemoParticipant& operator=(const DemoParticipant&) = delete;
    bool Started() const { return m_pid > 0; }
    // Rereads the whole output file from the start every 20 ms, so the first matching line in the
    // file wins, even one written before the call. Lines that do not parse, such as a half-written
    // last line, are skipped because parse is called without exceptions. The do/while reads the
    // file at least once even when timeoutMs is 0.
    std::optional<json> WaitFor(const std::function<bool(const json&)>& match, int timeoutMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            std::ifstream in(m_out);
            std::string line;
            while (std::getline(in, line)) {
                json j = json::parse(line, nullptr, false);
                if (j.is_object() && match(j)) return j;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

class ModulesAcrossProcesses : public ::testing::Test {
protected:
    // Each test process gets its own directory named after its pid, and the directory is wiped
    // first so files left by an earlier run with the same pid cannot be read back. HOME and the
    // two variables are set before any peer is started.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("mtg_modules_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
        setenv("OVRTC_REAL_DEVICES", "0", 1);
        // If this fails fatally, gtest skips the test body; TearDown still runs and keeps the
        // directory.
        StartMeeting({});
    }
    void TearDown() override {
        StopMeeting();
        std::error_code ec;
        // On failure the directory, with the peers' .jsonl and .err files and the server data, is
        // left in place.
        if (!HasFailure()) fs::remove_all(dir, ec);  // kept for a look when something failed
    }
    // A devserver (with `serverArgs`) and Ann and Bob in meeting 4712 on it.
    void StartMeeting(const std::vector<std::string>& serverArgs) {
        // The recording test looks for files under dir/data/recordings, which follows from this
        // --data-dir.
        std::vector<std::string> args{"--data-dir", (dir / "data").string()};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        ASSERT_TRUE(server.Start(args)) << server.Error();
        // Every peer and every REST call in the test reaches the devserver through this URL.
        service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        ann = std::make_unique<Peer>(dir, "ann", service);
        bob = std::make_unique<Peer>(dir, "bob", service);
        // Ann joins fully (joinMeeting result 0, then meetingReady) before Bob starts. Because an
        // ASSERT inside this void helper returns only from the helper, callers check
        // HasFatalFailure.
        for (auto [peer, name] : {std::pair{ann.get(), "Ann"}, std::pair{bob.get(), "Bob"}}) {
            ASSERT_TRUE((*peer)->WaitForOp("init", 30000));
            const std::string token = MeetingToken(name);
            ASSERT_FALSE(token.empty());
            // A ret of 0 only means the join command was accepted; whether the join itself worked
            // comes from the joinMeeting event's "result" below.
            ASSERT_EQ(peer->Run({{"op", "join"}, {"token", token}, {"meetingId", 4712}, {"displayName", name},
                                 {"userName", name}}),
                      0);
            auto joined = (*peer)->WaitForEvent("joinMeeting", 20000);
            ASSERT_TRUE(joined);
            ASSERT_EQ(joined->value("result", -1), 0) << joined->dump();
            // Tests match events by this uid, for example a shareStart whose "uid" equals Ann's.
            peer->uid = joined->value("uid", 0u);
            ASSERT_TRUE((*peer)->WaitForEvent("meetingReady", 20000));
        }
        // Ann has to see a user join after her own meetingReady. Since Bob joins after her, tests
        // can count on both being in the room.
        ASSERT_TRUE((*ann)->WaitForEvent("userJoin", 20000));
    }
    // Null-safe, so it can run after a StartMeeting that failed halfway and can run twice (the
    // turn-down test stops SetUp's meeting, and TearDown stops again). The peers quit and exit
    // before the server stops.
    void StopMeeting() {
        for (auto* p : {ann.get(), bob.get()}) {
            if (!p) continue;
            p->Run({{"op", "quit"}});
            (*p)->WaitExit();
        }
        ann.reset();
        bob.reset();
        server.Stop();
    }
    // The collaboration service's room token for the meeting's room (empty when the join is refused).
    std::string RoomToken(const std::string& name) {
        json body{{"appKey", kSiteKey}, {"displayName", name}, {"roomName", "4712"}, {"userId", 0}};
        RestClient::Response r = RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
        json reply = json::parse(r.body, nullptr, false);
        // Any non-200 reply, unparsable body or missing string token gives an empty string and
        // leaves roomId unchanged.
        if (r.code != 200 || !reply.is_object() || !reply.contains("token") || !reply["token"].is_string())
            return std::string();
        // The collaboration room the meeting is held in (its broadcast is read by this id).
        const json room = json::parse(RtBase64Decode(reply["token"].get<std::string>()), nullptr, false);
        if (room.is_object()) roomId = room.value("roomId", uint64_t{0});
        return reply["token"].get<std::string>();
    }
    // Wraps the room token with the service URL and userType 0 into the JSON string the peer's
    // join expects. An empty room token passes through, so the caller's
    // ASSERT_FALSE(token.empty()) catches a refused join.
    std::string MeetingToken(const std::string& name) {
        const std::string token = RoomToken(name);
        if (token.empty()) return token;
        return json{{"meetingKey", token}, {"tyxUrl", service}, {"userType", 0}}.dump();
    }
    fs::path dir;
    std::string service;
    // 0 until a room token has been decoded; the broadcast test asserts it is set before using it
    // in /live/<roomId>.
    uint64_t roomId = 0;
    // Ports are looked up by name: "http" for the REST API and peers, and "record" for recording
    // listings and live streams.
    devserver::testing::DevServerProcess server;
    std::unique_ptr<Peer> ann, bob;
};

TEST_F(ModulesAcrossProcesses, OneSharesTheScreenWhileTheOtherSeesIt) {
    // Frame rate 15 and profile 3 are the same values the cross-engine test uses for Ann's share.
    ASSERT_EQ(ann->Run({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 3}}), 0);
    auto started = bob->Event("shareStart", [&](const json& j) { return j.value("uid", 0u) == ann->uid; });
    ASSERT_TRUE(started) << "Bob never saw Ann's share";
    // Bob has to subscribe to Ann's share before any picture of it is delivered; shareFirstFrame
    // is awaited only after this.
    ASSERT_EQ(bob->Run({{"op", "shareSubscribe"}, {"uid", ann->uid}}), 0);
    // Gets 30 s rather than Event's default 20 s, since the first frame comes after subscribing,
    // encoding and transport.
    auto frame = bob->Event("shareFirstFrame", [&](const json& j) { return j.value("uid", 0u) == ann->uid; }, 30000);
    ASSERT_TRUE(frame) << "no picture of Ann's screen reached Bob";
    EXPECT_GT(frame->value("width", 0), 0);
    EXPECT_EQ(ann->Run({{"op", "shareStop"}}), 0);
    EXPECT_TRUE(bob->Event("shareStop", [&](const json& j) { return j.value("uid", 0u) == ann->uid; }));
    // A second shareStop must get a non-zero ret. Call reads only answers after this send, so the
    // first stop's 0 is not taken for it.
    EXPECT_NE(ann->Run({{"op", "shareStop"}}), 0) << "stopping a share that is not running is refused";
}

// A collaboration-engine participant of its own (tyx_demo, sharing its synthetic screen as it joins) in the
// meeting's room: the meeting core sees its share, and it sees the meeting core's.
TEST_F(ModulesAcrossProcesses, ACollaborationEngineParticipantAndTheMeetingCoreSeeEachOthersShares) {
    // Cy gets its own room token for room "4712", the room the meeting is held in, so the demo
    // lands among Ann and Bob.
    const std::string token = RoomToken("Cy");
    ASSERT_FALSE(token.empty());
    const std::string out = (dir / "cy.jsonl").string();
    DemoParticipant cy({"--service", service, "--token", token, "--room-name", "4712", "--name", "Cy", "--share",
                        "synthetic"},
                       out, (dir / "cy.err").string());
    ASSERT_TRUE(cy.Started());
    // The demo's events use their own names ("joinRoom", "screenShareStart", "shareFrame"), which
    // differ from the peer's.
    auto joined = cy.WaitFor([](const json& j) { return j.value("ev", "") == "joinRoom"; }, 30000);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->value("result", -1), 0) << joined->dump();
    // Cy's uid is what Bob's shareStart and shareFirstFrame events are matched against.
    const unsigned cyUid = joined->value("uid", 0u);
    ASSERT_NE(cyUid, 0u);
    auto shared = cy.WaitFor([](const json& j) { return j.value("ev", "") == "shareStart"; }, 20000);
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->value("ret", -1), 0);

    // Bob has to see the share started by a process that is not a meeting core, identified by the
    // uid the demo reported.
    ASSERT_TRUE(bob->Event("shareStart", [&](const json& j) { return j.value("uid", 0u) == cyUid; }))
        << "the meeting core never saw the collaboration engine's share";
    ASSERT_EQ(bob->Run({{"op", "shareSubscribe"}, {"uid", cyUid}}), 0);
    EXPECT_TRUE(bob->Event("shareFirstFrame", [&](const json& j) { return j.value("uid", 0u) == cyUid; }, 30000));

    ASSERT_EQ(ann->Run({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 3}}), 0);
    // The uid is copied out because the WaitFor lambdas capture by reference.
    const unsigned annUid = ann->uid;
    EXPECT_TRUE(cy.WaitFor(
        [&](const json& j) { return j.value("ev", "") == "screenShareStart" && j.value("uid", 0u) == annUid; }, 20000))
        << "the collaboration engine never saw the meeting core's share";
    EXPECT_TRUE(cy.WaitFor(
        [&](const json& j) { return j.value("ev", "") == "shareFrame" && j.value("uid", 0u) == annUid; }, 30000))
        << "no picture of Ann's screen reached the collaboration engine";
}

TEST_F(ModulesAcrossProcesses, AWhiteboardOpenedAndDrawnOnByOneIsSeenByTheOther) {
    json opened = ann->Call({{"op", "wbOpen"}, {"name", "plan"}});
    ASSERT_EQ(opened.value("ret", -1), 0) << opened.dump();
    // The answer to wbOpen carries the new board's id. A non-zero id is required because later
    // events are matched by it.
    const uint64_t id = opened.value("id", uint64_t{0});
    ASSERT_NE(id, 0u);
    auto added = bob->Event("whiteboardAdd", [&](const json& j) { return j.value("id", uint64_t{0}) == id; });
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value("uid", 0u), ann->uid);
    EXPECT_EQ(added->value("name", ""), "plan");
    // Bob shows the board before Ann draws, so the stroke Ann adds can reach him as a strokeAdd on
    // that document.
    ASSERT_EQ(bob->Run({{"op", "wbShow"}, {"id", id}}), 0);
    // Points go as [x, y] pairs, three here, forming one stroke.
    ASSERT_EQ(ann->Run({{"op", "wbDraw"}, {"uid", ann->uid}, {"points", {{10, 10}, {20, 30}, {40, 35}}}}), 0);
    auto stroke = bob->Event("strokeAdd", [&](const json& j) {
        return j.value("doc", uint64_t{0}) == id && j.value("uid", 0u) == ann->uid;
    });
    ASSERT_TRUE(stroke) << "Bob never saw Ann's stroke";
    json list = bob->Call({{"op", "wbList"}});
    EXPECT_EQ(list.value("ret", -1), 0);
    // Bob's list has to hold exactly the one board Ann opened, no more.
    EXPECT_EQ(list["ids"], json::array({id}));
    // Bad arguments are refused with an error, nothing drawn.
    EXPECT_EQ(ann->Run({{"op", "wbDraw"}, {"uid", ann->uid}, {"points", {{1, "x"}}}}), 3);
    // A non-numeric board id gets an answer with an "error" field instead of a ret.
    EXPECT_TRUE(ann->Call({{"op", "wbShow"}, {"id", "seven"}}).contains("error"));
}

TEST_F(ModulesAcrossProcesses, ARecordingStartedThroughTheMeetingCoreProducesItsFile) {
    // An empty profile and layout 1 are accepted for a recording; both peers have to see
    // svrRecordStart.
    ASSERT_EQ(ann->Run({{"op", "recordStart"}, {"profile", ""}, {"layout", 1}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) ASSERT_TRUE(p->Event("svrRecordStart", [](const json&) { return true; }));
    // A second start while recording must get a non-zero ret.
    EXPECT_NE(ann->Run({{"op", "recordStart"}, {"profile", ""}, {"layout", 1}}), 0) << "already recording";
    // Lets some time pass between start and stop so the recording has content before it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Bob stops the recording Ann started, and the stop is accepted.
    ASSERT_EQ(bob->Run({{"op", "recordStop"}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) ASSERT_TRUE(p->Event("svrRecordStop", [](const json&) { return true; }));
    // The room's recordings, listed to one of its participants (a room key of the room's).
    const json room = json::parse(RtBase64Decode(RoomToken("lister")), nullptr, false);
    ASSERT_TRUE(room.is_object());
    const std::string query = "/recordings?room=" + std::to_string(room.value("roomId", uint64_t{0})) +
                              "&uid=" + std::to_string(room.value("userId", uint64_t{0})) +
                              "&roomKey=" + mtg::urlencode(room.value("roomKey", ""));
    json list;
    // Polls up to 50 × 100 ms = 5 s until the listing's first entry reports a size above 0,
    // because the recording can be listed after the stop before its file has content.
    for (int i = 0; i < 50; ++i) {
        RestClient::Response r =
            RestClient::get("http://127.0.0.1:" + std::to_string(server.Port("record")) + query);
        list = json::parse(r.body, nullptr, false);
        if (list.is_array() && !list.empty() && list[0].value("size", 0) > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Exactly one recording is expected for the room; the listing is printed when this fails.
    ASSERT_TRUE(list.is_array() && list.size() == 1u) << list;
    // The listed name is resolved under the server's --data-dir, so the file is checked on disk
    // and not only in the listing.
    const fs::path file = dir / "data" / "recordings" / list[0].value("name", "");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_GT(fs::file_size(file), 0u);
}

TEST_F(ModulesAcrossProcesses, DevicesAreListedAndSelectedThroughTheCores) {
    json devices = ann->Call({{"op", "devices"}});
    ASSERT_EQ(devices.value("ret", -1), 0) << devices.dump();
    // All three lists have to be arrays even when empty.
    ASSERT_TRUE(devices["record"].is_array());
    ASSERT_TRUE(devices["playback"].is_array());
    ASSERT_TRUE(devices["cameras"].is_array());
    // Selection is checked only when a microphone is listed. Otherwise only the refusals below are
    // checked.
    if (!devices["record"].empty()) {
        const std::string mic = devices["record"][0].value("id", "");
        EXPECT_EQ(ann->Run({{"op", "selectRecord"}, {"deviceId", mic}}), 0);
        // The devices answer also reports the current selection, so a fresh call shows whether
        // selectRecord took effect.
        EXPECT_EQ(ann->Call({{"op", "devices"}}).value("selectedRecord", ""), mic);
    }
    EXPECT_NE(ann->Run({{"op", "selectRecord"}, {"deviceId", "no-such-microphone"}}), 0);
    if (!devices["cameras"].empty()) {
        const std::string cam = devices["cameras"][0].value("id", "");
        // A camera is selected once with a source id and once without, and both are accepted.
        EXPECT_EQ(ann->Run({{"op", "selectCamera"}, {"deviceId", cam}, {"sourceId", "cam0"}, {"name", "Front"}}), 0);
        EXPECT_EQ(ann->Run({{"op", "selectCamera"}, {"deviceId", cam}, {"name", "Front"}}), 0);
    }
    // A numeric deviceId is a wrong argument type and gets an "error" answer instead of a ret.
    EXPECT_TRUE(ann->Call({{"op", "selectRecord"}, {"deviceId", 7}}).contains("error"));
}

TEST_F(ModulesAcrossProcesses, ABroadcastStartedThroughTheMeetingCoreCanBeWatched) {
    // roomId comes from the tokens fetched in SetUp; the live stream is read at /live/<roomId>.
    ASSERT_NE(roomId, 0u);
    // The layout type is set before the start, and Bob later has to see liveLayoutType 1.
    EXPECT_EQ(ann->Run({{"op", "liveLayoutType"}, {"type", 1}}), 0);
    ASSERT_EQ(ann->Run({{"op", "liveStart"}, {"profile", "360p"}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) {
        // liveConnecting is only expected, while liveStart is asserted for both peers before going
        // on.
        EXPECT_TRUE(p->Event("liveConnecting", [](const json&) { return true; }));
        ASSERT_TRUE(p->Event("liveStart", [](const json&) { return true; }));
    }
    EXPECT_TRUE(bob->Event("liveProfile", [](const json& j) { return j.value("profile", "") == "360p"; }));
    EXPECT_TRUE(bob->Event("liveLayoutType", [](const json& j) { return j.value("type", -1) == 1; }));
    // A second start while live must get a non-zero ret.
    EXPECT_NE(ann->Run({{"op", "liveStart"}, {"profile", "360p"}}), 0) << "a second start while live is refused";

    // The broadcast is read from the live server while it runs: its header and whole clusters of pictures.
    const int port = server.Port("record");
    devserver::testing::WebmContent content;
    std::string answer, error;
    // Up to 5 reads of 3 s each, repeated while no media block has been parsed, since a read can
    // end before a whole cluster has arrived. The HTTP status and content type are checked on
    // every attempt.
    for (int attempt = 0; attempt < 5 && content.blocks.empty(); ++attempt) {
        answer = HttpGet(port, "/live/" + std::to_string(roomId), 3000);
        // rfind(…, 0) == 0 checks that the answer starts with the 200 status line.
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
        const size_t head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_NE(answer.substr(0, head).find("video/webm"), std::string::npos);
        // Each attempt starts from an empty content, so blocks from an earlier attempt are not
        // counted.
        content = devserver::testing::WebmContent();
        ASSERT_TRUE(devserver::testing::WebmReader::Read(answer.substr(head + 4), content, error)) << error;
    }
    // Track 1 is taken as the video track, and blocks are counted against its number.
    const auto* video = content.Track(1);
    ASSERT_NE(video, nullptr);
    size_t pictures = 0;
    for (const auto& b : content.blocks) pictures += b.track == video->number ? 1 : 0;
    EXPECT_GT(pictures, 0u);

    ASSERT_EQ(bob->Run({{"op", "liveStop"}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) EXPECT_TRUE(p->Event("liveStop", [](const json&) { return true; }));
    // Once stopped, the same path has to answer 404 within 2 s.
    EXPECT_EQ(HttpGet(port, "/live/" + std::to_string(roomId), 2000).rfind("HTTP/1.1 404", 0), 0u);
    // After the stop, a second liveStop must get a non-zero ret.
    EXPECT_NE(bob->Run({{"op", "liveStop"}}), 0) << "stopping a broadcast that is not running is refused";
}

// A live server that cannot be had is reported to the meeting as a warning, never as a started broadcast:
// 700 when the server is not invited at all, 701 when the live server turns the broadcast down.
TEST_F(ModulesAcrossProcesses, ABroadcastTheServerTurnsDownIsAWarning) {
    // Each case gives the devserver arguments and the liveWarning code Ann must receive.
    struct Case {
        std::vector<std::string> serverArgs;
        int warning;
    } cases[] = {
        {{"--refuse-invite"}, 700},
        {{"--live-server", "refuse"}, 701},
    };
    for (const Case& c : cases) {
        // The last server argument labels any failure with the case it came from.
        SCOPED_TRACE(c.serverArgs.back());
        // Tears down SetUp's meeting, then restarts server and peers with this case's arguments.
        StopMeeting();
        StartMeeting(c.serverArgs);
        // StartMeeting's ASSERTs only leave the helper, so the test checks here and stops instead
        // of driving peers that never joined.
        if (HasFatalFailure()) return;
        // The start command itself is accepted (ret 0). The failure comes later as a liveWarning
        // event.
        ASSERT_EQ(ann->Run({{"op", "liveStart"}, {"profile", "360p"}}), 0);
        EXPECT_TRUE(ann->Event("liveWarning", [&](const json& j) { return j.value("code", 0) == c.warning; }));
        // A short 500 ms window is enough to check that no liveStart came after the warning, for
        // Ann or for Bob.
        EXPECT_FALSE(ann->Event("liveStart", [](const json&) { return true; }, 500));
        EXPECT_FALSE(bob->Event("liveStart", [](const json&) { return true; }, 500));
    }
}

}  // namespace
