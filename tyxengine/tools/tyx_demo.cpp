// tyx_demo: one participant of a room, printing every event as a JSON line.
//
//   tyx_demo --service http://127.0.0.1:HTTP --room-name demo --uid 7 --name Alice
//     The whole engine: joins through the collaboration service, publishes its camera and microphone,
//     subscribes to everyone's audio and video, prints received frame numbers and audio levels. Every line
//     carries the participant's name ("who"). After a disconnect it rejoins the room by itself, again every
//     2 s until a join succeeds (a devserver restarted on the same ports and key file takes it back).
//     With --no-media it publishes and subscribes nothing (whiteboards and annotation only).
//     Whiteboard and annotation commands on stdin: see TyxDemoAnnotation.h ({"op":"wbOpen"}, "wbDraw", ...).
//     With --share [auto|x11|synthetic] it also shares its screen once joined (auto: the X display when
//     there is one, else the synthetic screen); every participant subscribes to the shares of others and
//     prints their frames ("shareFrame", with the synthetic screen's frame number, -1 for a real screen).
//     Share commands on stdin: {"op":"share"}, {"op":"unshare"}, {"op":"leave"}, {"op":"quit"};
//     {"op":"extShare","width":W,"height":H} shares frames the demo makes itself (the synthetic pattern with
//     its frame number, 15 a second) through an external capturer instead of the screen ("unshare" ends it).
//   tyx_demo --service TYXURL --token MEETINGKEY --room-name MEETINGID --name Alice
//     The same, joining with a room token the meeting service minted (a meeting token's "tyxUrl" and
//     "meetingKey"): the token names the room and the user id. Every "userJoin" then also carries the role
//     the server vouches for that participant ("role": bit 3 host, bits 0-2 user type).
//     Server recording and live streaming: see TyxDemoRecord.h ({"op":"recStart"}, "recPause", "liveStart", ...).
//   tyx_demo --server 127.0.0.1:PORT --room 42 --uid 7 --name Alice [--key KEY] [--site 10]
//     The data-server connection alone (roster, messages, invitations).
//
// Commands on stdin, one JSON object per line (each answers {"op":..,"ret":..}):
//   {"op":"send","uid":2,"data":"hello"}   {"op":"name","name":"Bob"}   {"op":"ed","data":"{...}"}
//   {"op":"invite","type":7}   {"op":"users"}   {"op":"leave"}   {"op":"rejoin"}   {"op":"quit"}
// Ctrl-C (SIGINT) or SIGTERM leaves the room and ends the program.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxem/oxem.h"
#include "ovrtc/MirovaTesting.h"
#include "rtutil/RtThread.h"
#include "signal/SignalServerConn.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/RestClient.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxEngine.h"
#include "TyxDemoAnnotation.h"
#include "TyxDemoRecord.h"

using nlohmann::json;

namespace {

std::mutex g_out;
std::atomic<bool> g_stop{false};
std::string g_who;  // set once before any engine runs

void Print(const json& j) {
    std::lock_guard<std::mutex> lock(g_out);
    json tagged = j;
    if (!g_who.empty() && tagged.is_object()) tagged["who"] = g_who;
    std::string line = tagged.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Printer : public tyx::ITyxEngineEvHandler,
                public tyx::ITyxEngineMediaStatsObserver,
                public sigslot::has_slots<sigslot::single_threaded> {
public:
    std::atomic<unsigned long long> m_conf{0};  // the conference handle of the joined room
    void onRoomInfo(unsigned long long handle) override {
        m_conf = handle;
        Print({{"ev", "roomInfo"}, {"handle", handle}});
    }
    void onJoinRoom(unsigned long long roomId, unsigned uid, int result) override {
        Print({{"ev", "joinRoom"}, {"room", roomId}, {"uid", uid}, {"result", result}});
        if (result == 0) {
            m_rejoinAtMs = 0;
        } else if (m_rejoinAtMs != 0) {
            m_rejoinAtMs = NowMs() + kRejoinEveryMs;  // the servers are not back yet: try again later
        }
        if (m_engine && result == 0 && m_media) {
            int a = m_engine->startAudio();
            int v = m_engine->startVideo(tyx::kVideoProfile480P, tyx::kDefaultVideoSource,
                                         static_cast<tyx::TyxVideoStreamMode>(0));
            Print({{"ev", "publish"}, {"audio", a}, {"video", v}});
            if (m_shareOnJoin) StartShare();
        }
    }
    void onRoomReady() override { Print({{"ev", "roomReady"}}); }
    void onLeaveRoom(int reason) override { Print({{"ev", "leaveRoom"}, {"reason", reason}}); }
    void onUserJoin(unsigned uid, const char* name, const char* ed) override {
        // The role the conference server vouches for (what the meeting service minted into the room key).
        uint8_t role = 0;
        const int r = m_conf != 0 ? oxem_conf_get_user_role(m_conf, uid, &role) : -1;
        Print({{"ev", "userJoin"}, {"uid", uid}, {"name", name}, {"ed", ed}, {"role", r == 0 ? role : -1}});
    }
    void onUserInfo(unsigned uid, const char* name, const char* ed) override {
        Print({{"ev", "userInfo"}, {"uid", uid}, {"name", name}, {"ed", ed}});
    }
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) override {
        Print({{"ev", "userLeave"}, {"uid", uid}, {"cause", static_cast<int>(cause)}});
    }
    void onUserAudioStart(unsigned uid) override {
        Print({{"ev", "userAudioStart"}, {"uid", uid}});
        if (m_engine && m_media) Print({{"ev", "subscribeAudio"}, {"uid", uid}, {"ret", m_engine->subscribeAudio(uid)}});
    }
    void onUserAudioStop(unsigned uid) override { Print({{"ev", "userAudioStop"}, {"uid", uid}}); }
    void onUserVideoStart(unsigned uid, const char* s) override {
        Print({{"ev", "userVideoStart"}, {"uid", uid}, {"source", s}});
        if (!m_engine || !m_media) return;
        int r = m_engine->subscribeVideo(uid, tyx::kVideoProfile480P, s);
        auto view = std::make_unique<CountingView>(uid);
        int c = m_engine->addOrUpdateVideoCanvas(static_cast<tyx::TyxVideoRenderer*>(view.get()), uid,
                                                 static_cast<tyx::TyxVideoRenderMode>(1), "#000000ff", s);
        m_views.push_back(std::move(view));
        Print({{"ev", "subscribeVideo"}, {"uid", uid}, {"ret", r}, {"canvas", c}});
    }
    void onUserVideoStop(unsigned uid, const char* s) override {
        Print({{"ev", "userVideoStop"}, {"uid", uid}, {"source", s}});
    }
    void onFirstVideoFrame(const char*, int, int, tyx::TyxVideoRotation) override {}
    void onVideoSizeChanged(const char*, unsigned, unsigned, tyx::TyxVideoRotation) override {}
    void onAudioDeviceStateChanged(const char*, tyx::TyxAudioDeviceType, tyx::TyxAudioDeviceState) override {}
    void onVideoDeviceStateChanged(const char*, tyx::TyxVideoDeviceType, tyx::TyxVideoDeviceState) override {}
    void onRecordVolumeIndication(unsigned) override {}
    void onPlaybackVolumeIndication(unsigned) override {}
    void onUserFirstVideoFrame(unsigned uid, const char* s, int w, int h, tyx::TyxVideoRotation) override {
        Print({{"ev", "firstVideoFrame"}, {"uid", uid}, {"source", s}, {"width", w}, {"height", h}});
    }
    void onUserVideoSizeChanged(unsigned, const char*, unsigned, unsigned, tyx::TyxVideoRotation) override {}
    void onUserAudioVolumeIndication(unsigned uid, unsigned volume) override {
        if (m_engine) Print({{"ev", "audioLevel"}, {"uid", uid}, {"level", volume}});
    }
    void onNetworkQuality(unsigned, unsigned) override {}
    void onMessage(unsigned sender, const unsigned char* data, unsigned length) override {
        Print({{"ev", "message"},
               {"sender", sender},
               {"data", std::string(reinterpret_cast<const char*>(data), length)}});
    }
    void onDisconnect(int reason) override {
        Print({{"ev", "disconnect"}, {"reason", reason}});
        if (m_engine) m_rejoinAtMs = NowMs() + kRejoinEveryMs;
    }

    static int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static constexpr int64_t kRejoinEveryMs = 2000;
    // When the next rejoin is due (steady ms); 0 while none is wanted.
    std::atomic<int64_t> m_rejoinAtMs{0};

    // Statistics.
    void onVideoSendStats(tyx::TyxEngineVideoSendStats&) override {}
    void onVideoRecvStats(tyx::TyxEngineVideoRecvStats&) override {}
    void onAudioSendStats(tyx::TyxEngineAudioSendStats&) override {}
    void onAudioRecvStats(tyx::TyxEngineAudioRecvStats&) override {}
    void onVideoSendBweStats(tyx::TyxEngineVideoSendBweStats&) override {}
    void onVideoRecvBweStats(tyx::TyxEngineVideoRecvBweStats&) override {}
    void onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats& s) override {
        Print({{"ev", "otherDataSend"}, {"bytes", s.bytesSent}, {"lost", s.bytesLost}});
    }
    void onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats& s) override {
        Print({{"ev", "otherDataRecv"}, {"bytes", s.bytesReceived}, {"lost", s.bytesLost}});
    }
    void onScreenShareSendStats(tyx::TyxEngineVideoSendStats&) override {}
    void onScreenShareRecvStats(tyx::TyxEngineVideoRecvStats&) override {}
    void onScreenShareSendBweStats(tyx::TyxEngineVideoSendBweStats&) override {}
    void onScreenShareRecvBweStats(tyx::TyxEngineVideoRecvBweStats&) override {}
    void onSystemStats(tyx::TyxEngineSystemStats&) override {}

    // Connection signals.
    void OnJoin(uint32_t uid, int result) { Print({{"ev", "dataJoin"}, {"uid", uid}, {"result", result}}); }
    void OnLeave(int cause) { Print({{"ev", "dataLeave"}, {"cause", cause}}); }
    void OnDisconnect(int cause, int64_t reason) {
        Print({{"ev", "dataDisconnect"}, {"cause", cause}, {"reason", reason}});
    }
    void OnInviteResult(uint8_t type, uint64_t result) {
        Print({{"ev", "inviteResult"}, {"type", type}, {"result", result}});
    }
    void OnRoomReadySignal() { m_conn->sendCreateMyRosterData(); }

    tyx::CSignalServerConn* m_conn = nullptr;
    tyx::ITyxEngine* m_engine = nullptr;
    bool m_media = true;
    tyx::ITyxScreenShare* m_share = nullptr;
    bool m_shareOnJoin = false;

    int StartShare() {
        if (!m_share) return -1;
        int r = m_share->startScreenShare(15, nullptr, tyx::kVideoProfileHD720P, static_cast<tyx::TyxVideoStreamMode>(0));
        Print({{"ev", "shareStart"}, {"ret", r}});
        return r;
    }

    // A view that counts the frames it gets and reads the synthetic camera's frame number.
    class CountingView : public tyx::TyxVideoRenderer {
    public:
        explicit CountingView(unsigned uid) : m_uid(uid) {}
        void setRenderMode(int32_t) override {}
        void setSize(double, double) override {}
        void setBuffer(const void* data, uint64_t, const tyx::TyxVideoFormat* f) override {
            if (!data || !f) return;
            if (++m_frames % 30 != 1) return;
            int64_t n = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), f->width, f->height,
                                                        f->width);
            Print({{"ev", "videoFrame"}, {"uid", m_uid}, {"frames", m_frames.load()}, {"frameNumber", n},
                   {"width", f->width}, {"height", f->height}});
        }

    private:
        unsigned m_uid;
        std::atomic<uint64_t> m_frames{0};
    };
    std::vector<std::unique_ptr<CountingView>> m_views;
};

// Screen-share events: subscribes to every share that starts and prints its frames.
class SharePrinter : public tyx::ITyxScreenShareEvHandler {
public:
    SharePrinter(tyx::ITyxScreenShare* share, tyxdemo::AnnotationDemo* annotation)
        : m_share(share), m_annotation(annotation) {}
    void onScreenShareStart(unsigned uid, unsigned long long startTime) override {
        Print({{"ev", "screenShareStart"}, {"uid", uid}, {"startTime", startTime}});
        int r = m_share->subscribeScreenShare(uid, tyx::kVideoProfileHD720P);
        auto view = std::make_unique<ShareView>(uid);
        int c = m_share->addOrUpdateCanvas(static_cast<tyx::TyxVideoRenderer*>(view.get()), uid,
                                           tyx::kVideoRenderModeFit, "#000000ff");
        m_views.push_back(std::move(view));
        Print({{"ev", "subscribeScreenShare"}, {"uid", uid}, {"ret", r}, {"canvas", c}});
    }
    void onScreenShareStop(unsigned uid) override { Print({{"ev", "screenShareStop"}, {"uid", uid}}); }
    void onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) override {
        Print({{"ev", "shareFirstFrame"}, {"uid", uid}, {"width", width}, {"height", height}});
    }
    void onScreenSizeChanged(unsigned uid, unsigned width, unsigned height, tyx::TyxVideoRotation) override {
        Print({{"ev", "shareSize"}, {"uid", uid}, {"width", width}, {"height", height}});
    }
    void onStartAnnotation(unsigned uid, unsigned long long antId, unsigned width, unsigned height) override {
        m_annotation->OnStartAnnotation(uid, antId, width, height);
    }
    void onStopAnnotation(unsigned uid, unsigned long long antId) override {
        m_annotation->OnStopAnnotation(uid, antId);
    }

private:
    // Prints the first three frames of a share, then every 15th, with the synthetic screen's frame number.
    class ShareView : public tyx::TyxVideoRenderer {
    public:
        explicit ShareView(unsigned uid) : m_uid(uid) {}
        void setRenderMode(int32_t) override {}
        void setSize(double, double) override {}
        void setBuffer(const void* data, uint64_t, const tyx::TyxVideoFormat* f) override {
            if (!data || !f) return;
            const uint64_t count = ++m_frames;
            if (count > 3 && count % 15 != 1) return;
            int64_t n = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), f->width, f->height,
                                                        f->width);
            Print({{"ev", "shareFrame"}, {"uid", m_uid}, {"frames", m_frames.load()}, {"frameNumber", n},
                   {"width", f->width}, {"height", f->height}});
        }

    private:
        unsigned m_uid;
        std::atomic<uint64_t> m_frames{0};
    };
    tyx::ITyxScreenShare* m_share;
    tyxdemo::AnnotationDemo* m_annotation;
    std::vector<std::unique_ptr<ShareView>> m_views;
};

void OnSignal(int) { g_stop = true; }

// A frame source of the program's own, shared through an external capturer of the share module: pattern
// frames with rising frame numbers from a thread of its own.
class ExtShareSource {
public:
    explicit ExtShareSource(tyx::ITyxScreenShare* share) : m_share(share) {}
    ~ExtShareSource() { Stop(); }
    int Start(int width, int height) {
        if (!m_share || m_capturer) return -1;
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return 3;
        m_capturer = m_share->createVideoExternalCapturer();
        int r = m_share->setDevice(m_capturer);
        if (r == 0) r = m_capturer->SetExternalFormat(width, height, tyx::kVideoTypeI420);
        if (r != 0) {
            Stop();
            return r;
        }
        m_running = true;
        m_thread = std::thread([this, width, height] {
            std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
            uint32_t number = 1;
            while (m_running) {
                ovrtc::testctl::drawTestPattern(frame.data(), width, height, number++);
                tyx::TyxMediaFormat f;
                f.mediaType = tyx::kMediaTypeVideo;
                f.type = tyx::kVideoTypeI420;
                f.width = width;
                f.height = height;
                m_capturer->PutVideoData(frame.data(), static_cast<int>(frame.size()), f);
                std::this_thread::sleep_for(std::chrono::milliseconds(66));
            }
        });
        return 0;
    }
    // No frame is pushed once this returns.
    void StopFrames() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    void Stop() {
        StopFrames();
        if (!m_capturer) return;
        m_share->setDevice(nullptr);
        m_share->destroyVideoExternalCapturer(m_capturer);
        m_capturer = nullptr;
    }

private:
    tyx::ITyxScreenShare* m_share;
    tyx::ITyxVideoExtCapturer* m_capturer = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// The whole engine: web join, publish, subscribe; runs until SIGINT/SIGTERM or "quit" on stdin.
int RunEngine(const std::string& service, const std::string& roomName, unsigned uid, const std::string& name,
              bool media, const std::string& share, const std::string& token) {
    const char* roomToken = token.empty() ? nullptr : token.c_str();
    if (share == "x11" || share == "synthetic") setenv("BRELIN_SCREEN_CAPTURER", share.c_str(), 1);
    g_who = name;
    Printer printer;
    printer.m_media = media;
    tyxdemo::AnnotationDemo annotation(Print);
    tyxdemo::RecordDemo recording(Print);
    std::unique_ptr<SharePrinter> sharePrinter;
    tyx::ITyxEngine* engine = createTyxEngine();
    int ret = engine->initialize("tyx-demo", &printer);
    if (ret == 0) {
        void* out = nullptr;
        if (engine->getInterface(tyx::TYX_IID_SCREEN_SHARE, &out) == 0 && out) {
            printer.m_share = static_cast<tyx::ITyxScreenShare*>(out);
            sharePrinter = std::make_unique<SharePrinter>(printer.m_share, &annotation);
            printer.m_share->setEventHandler(sharePrinter.get());
        }
        printer.m_shareOnJoin = !share.empty();
    }
    if (ret == 0) {
        printer.m_engine = engine;
        annotation.Attach(engine);
        recording.Attach(engine);
        ret = engine->setOption(static_cast<tyx::TyxEngineOptionType>(0), const_cast<char*>(service.data()),
                                static_cast<unsigned>(service.size()));
    }
    if (ret == 0) ret = engine->joinRoom(roomToken, roomName.c_str(), uid, name.c_str(), nullptr);
    Print({{"op", "join"}, {"ret", ret}});
    ExtShareSource extShare(printer.m_share);
    bool stdinOpen = true;  // a closed standard input (a background job) does not end the demo
    std::string buffer;
    while (ret == 0 && !g_stop) {
        const int64_t due = printer.m_rejoinAtMs.load();
        if (due != 0 && Printer::NowMs() >= due) {
            // The engine keeps the room it was in: rejoin it. Without that record (a join that failed
            // before it had one) the demo joins through the service again.
            printer.m_rejoinAtMs = Printer::NowMs() + 3 * Printer::kRejoinEveryMs;  // the answer resets it
            int r = engine->rejoinRoom();
            Print({{"op", "rejoin"}, {"ret", r}});
            if (r == 6) {
                r = engine->joinRoom(roomToken, roomName.c_str(), uid, name.c_str(), nullptr);
                Print({{"op", "join"}, {"ret", r}});
            }
            if (r != 0 && r != 202) printer.m_rejoinAtMs = Printer::NowMs() + Printer::kRejoinEveryMs;
        }
        pollfd p{0, POLLIN, 0};
        if (!stdinOpen || poll(&p, 1, 100) <= 0) {
            if (!stdinOpen) usleep(100 * 1000);
            continue;
        }
        char chunk[4096];
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) {
            stdinOpen = false;
            continue;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos && !g_stop) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.find("quit") != std::string::npos) g_stop = true;
            json cmd = json::parse(line, nullptr, false);
            if (g_stop || !cmd.is_object()) continue;
            const std::string op = cmd.contains("op") && cmd["op"].is_string() ? cmd["op"].get<std::string>() : "";
            if (op == "unshare") {
                extShare.StopFrames();
                Print({{"op", "unshare"}, {"ret", printer.m_share ? printer.m_share->stopScreenShare() : -1}});
                extShare.Stop();
            } else if (op == "extShare") {
                auto number = [&cmd](const char* key, int def) {
                    return cmd.contains(key) && cmd[key].is_number_integer() ? cmd[key].get<int>() : def;
                };
                const int w = number("width", 640), h = number("height", 360);
                Print({{"op", "extShare"}, {"ret", extShare.Start(w, h)}});
            } else if (op == "share") {
                printer.StartShare();
            } else if (op == "leave") {
                Print({{"op", "leave"}, {"ret", engine->leaveRoom()}});
            } else if (!annotation.Handle(cmd) && !recording.Handle(cmd)) {
                Print({{"error", "unknown op"}});
            }
        }
    }
    extShare.Stop();
    annotation.Detach();
    recording.Detach();
    engine->leaveRoom();
    destroyTyxEngine(engine);
    return ret == 0 ? 0 : 1;
}

std::string Arg(int argc, char** argv, const char* name, const char* def) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return def;
}

}  // namespace

const char kUsage[] =
    "usage: tyx_demo --service http://HOST:PORT --room-name NAME --uid N --name NAME [--no-media] [--share [SOURCE]]\n"
    "       tyx_demo --service TYXURL --token MEETINGKEY --room-name MEETINGID --name NAME\n"
    "       tyx_demo --server HOST:PORT --room N --uid N --name NAME [--key K] [--site N]\n"
    "       tyx_demo --help | -h | --version\n"
    "One collaboration engine driven by JSON lines on standard input; its events are printed as JSON lines.\n"
    "  --service URL    the collaboration service (the devserver's http address): a whole engine joins the room\n"
    "  --room-name NAME the room to join through the service\n"
    "  --token KEY      a meeting's room key instead of a uid\n"
    "  --server H:P     only a room's data server (the devserver's session port), no media\n"
    "  --room N, --key K, --site N  the room, its key and the site of --server\n"
    "  --uid N, --name NAME  the participant's id and display name\n"
    "  --no-media       publish no camera and microphone\n"
    "  --share [auto|x11|synthetic] share the screen once joined (auto: the X display, else synthetic)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "Example:\n"
    "  tyx_demo --service http://127.0.0.1:17801 --room-name wb --uid 7 --name Ann --no-media\n"
    "  then type {\"op\":\"wbOpen\",\"name\":\"plan\"} (commands: the README's \"Trying the pieces\")\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tyx_demo %s\n", BRELIN_VERSION_CODE);
            return 0;
        }
    }
    std::string service = Arg(argc, argv, "--service", "");
    std::string server = Arg(argc, argv, "--server", "");
    uint64_t room = std::strtoull(Arg(argc, argv, "--room", "1").c_str(), nullptr, 10);
    uint64_t uid = std::strtoull(Arg(argc, argv, "--uid", "1").c_str(), nullptr, 10);
    std::string name = Arg(argc, argv, "--name", "demo");
    std::string key = Arg(argc, argv, "--key", "demo-key");
    uint64_t site = std::strtoull(Arg(argc, argv, "--site", "10").c_str(), nullptr, 10);
    if (server.empty() && service.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    // libcurl (and the TLS library under it) is set up here, before any thread runs: set up by the log
    // uploader's thread as the demo leaves, it raced with the TLS library's clean-up at exit (a crash).
    RestClient::init();
    bool media = true;
    std::string share;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-media") == 0) media = false;
        if (std::strcmp(argv[i], "--share") != 0) continue;
        share = (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) ? argv[i + 1] : "auto";
    }
    if (!service.empty()) return RunEngine(service, Arg(argc, argv, "--room-name", "demo-room"),
                                           static_cast<unsigned>(uid), name, media, share,
                                           Arg(argc, argv, "--token", ""));

    CRtThread* engine = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    Printer printer;
    tyx::CSignalServerConn* conn = nullptr;
    int ret = RtRunOnThreadSyn(engine, [&] {
        conn = new tyx::CSignalServerConn();
        printer.m_conn = conn;
        conn->m_sigJoinRoom.connect(&printer, &Printer::OnJoin);
        conn->m_sigLeaveRoom.connect(&printer, &Printer::OnLeave);
        conn->m_sigDisconnect.connect(&printer, &Printer::OnDisconnect);
        conn->m_sigInviteServerResult.connect(&printer, &Printer::OnInviteResult);
        conn->m_sigRoomReady.connect(&printer, &Printer::OnRoomReadySignal);
        conn->setStatsObserver(&printer);
        int r = conn->init(&printer);
        if (r != 0) return r;
        return conn->joinRoom(key.c_str(), server.c_str(), room, "demo", site, "localhost", uid, name.c_str());
    });
    Print({{"op", "join"}, {"ret", ret}});

    std::string buffer;
    while (!g_stop) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            json cmd = json::parse(line, nullptr, false);
            if (!cmd.is_object()) {
                Print({{"error", "not a JSON object"}});
                continue;
            }
            std::string op = cmd.value("op", "");
            int r = -1;
            if (op == "send") {
                std::string data = cmd.value("data", "");
                uint32_t to = cmd.value("uid", 0u);
                int count = cmd.value("count", 1);
                r = RtRunOnThreadSyn(engine, [&] {
                    int last = 0;
                    for (int i = 0; i < count; ++i) {
                        last = conn->sendMessage(to, reinterpret_cast<const uint8_t*>(data.data()),
                                                 static_cast<uint32_t>(data.size()));
                        if (last != 0) break;
                    }
                    return last;
                });
            } else if (op == "name") {
                std::string nm = cmd.value("name", "");
                r = RtRunOnThreadSyn(engine, [&] { return conn->modifyDisplayName(nm.c_str()); });
            } else if (op == "ed") {
                std::string ed = cmd.value("data", "");
                r = RtRunOnThreadSyn(engine, [&] { return conn->sendExtendedUserData(ed.c_str()); });
            } else if (op == "invite") {
                int type = cmd.value("type", 7);
                r = RtRunOnThreadSyn(engine, [&] { return conn->inviteServer(type); });
            } else if (op == "users") {
                json users = json::array();
                uint32_t minimum = 0;
                r = RtRunOnThreadSyn(engine, [&] {
                    for (uint32_t u : conn->getUsers()) users.push_back(u);
                    minimum = conn->getMinimumUid();
                    return 0;
                });
                Print({{"op", op}, {"ret", r}, {"users", users}, {"min", minimum}});
                continue;
            } else if (op == "leave") {
                r = RtRunOnThreadSyn(engine, [&] { return conn->leaveRoom(0); });
            } else if (op == "rejoin") {
                r = RtRunOnThreadSyn(engine, [&] { return conn->rejoinRoom(); });
            } else if (op == "quit") {
                g_stop = true;
                r = 0;
            } else {
                Print({{"error", "unknown op"}, {"op", op}});
                continue;
            }
            Print({{"op", op}, {"ret", r}});
        }
    }
    RtRunOnThreadSyn(engine, [&] {
        conn->leaveRoom(0);
        delete conn;
        return 0;
    });
    return 0;
}
