// mirova_participant: one media engine in a room of the media relay, for demos and cross-process tests.
//
//   mirova_participant --join http://HOST:PORT [--room-name NAME] --uid U [--publish] [--tone AMPLITUDE]
//                      [--subscribe] [--profile P] [--seconds S]
//   mirova_participant --server HOST:PORT --room N --uid U [--ticket TICKET] ...
//
// --join joins the room NAME (default "demo") through the devserver's web side (POST /api/v1/joinRoom) and
// takes the relay's address, the room id and the media ticket from the room token. --server and --room name
// the relay and the room directly; the relay then wants the media ticket of a join of that room and uid,
// given with --ticket or, kept out of the process list, in the environment variable MIROVA_MEDIA_TICKET.
//
// --publish starts the synthetic camera (profile P, default 1) and the synthetic microphone (a 440 Hz tone
// of the given amplitude); --subscribe subscribes to every video and audio stream that starts in the room.
// Prints one JSON line per event and, every 200 ms, one status line per subscribed video:
//   {"event":"joined","result":0}
//   {"event":"connection","uid":U,"state":"disconnected","reason":-218}
//   {"status":"video","uid":P,"frames":N,"lastFrame":F,"width":W,"height":H}
//   {"status":"audio","speakerPeak":X,"speakerSamples":S}
// Ends after S seconds (default: until SIGTERM or SIGINT) with exit code 0, 1 when the join failed.
// It works with the synthetic devices only (the machine's cameras and sound server are left out).
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "rtutil/RtUtil.h"

using namespace ovrtc;

namespace {

// Set by the SIGTERM and SIGINT handlers; the main loop checks it on each pass to end.
std::atomic<bool> g_stop{false};
// Serialises whole lines from sink callbacks and the main loop so JSON lines never interleave on
// stdout.
std::mutex g_printMutex;

// Flushes after each line so a process reading the pipe sees every event as it happens.
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Counts the frames of one remote video and reads the test pattern's frame number.
struct VideoView : IRTCRenderSink {
    // Written by the render callback and read by the main loop's status lines, hence atomic.
    std::atomic<uint64_t> frames{0};
    // Stays -1 until some frame carries a readable frame number.
    std::atomic<int64_t> lastFrame{-1};
    std::atomic<int> width{0}, height{0};
    void onRenderData(void* data, int length, RTCMediaFormat& f) override {
        // Frames without data or with no size are not counted.
        if (!data || length <= 0 || f.width <= 0 || f.height <= 0) return;
        ++frames;
        width = f.width;
        height = f.height;
        // The width is also passed as the row stride, so the frame is read as rows with no
        // padding.
        int64_t n = testctl::readFrameNumber(static_cast<const uint8_t*>(data), f.width, f.height, f.width);
        // A negative result means no number could be read; the last good one is kept.
        if (n >= 0) lastFrame = n;
    }
};

// Sink events become JSON lines; subscriptions are made on the main thread.
class Sink : public IMirovaSink {
public:
    std::mutex mutex;
    // Calls queued by sink callbacks and run by the main loop, which swaps the whole queue out
    // under mutex.
    std::deque<std::function<void()>> work;
    // 1 means no answer yet; onJoinRoom stores the engine's result, 0 for success, and the main
    // loop stops on any other value.
    std::atomic<int> joinResult{1};

    void post(std::function<void()> f) {
        std::lock_guard<std::mutex> lock(mutex);
        work.push_back(std::move(f));
    }
    void onJoinRoom(uint64_t, int result) override {
        joinResult = result;
        say("{\"event\":\"joined\",\"result\":" + std::to_string(result) + "}");
    }
    void onUserJoin(uint64_t uid, const char*) override {
        say("{\"event\":\"userJoin\",\"uid\":" + std::to_string(uid) + "}");
    }
    void onUserLeave(uint64_t uid, RTCUserLeaveCause cause) override {
        say("{\"event\":\"userLeave\",\"uid\":" + std::to_string(uid) + ",\"cause\":" + std::to_string(cause) + "}");
    }
    void onUserVideoStart(uint64_t uid, const char* src, RTCVideoProfileType profile) override {
        say("{\"event\":\"videoStart\",\"uid\":" + std::to_string(uid) + ",\"profile\":" + std::to_string(profile) +
            "}");
        std::string s = src ? src : "";
        // src is copied into a string so the queued call owns its text, a null src becoming empty;
        // the subscription itself is left to the main loop.
        if (onVideo) post([this, uid, s] { onVideo(uid, s); });
    }
    void onUserVideoStop(uint64_t uid, const char*) override {
        say("{\"event\":\"videoStop\",\"uid\":" + std::to_string(uid) + "}");
    }
    void onUserAudioStart(uint64_t uid) override {
        say("{\"event\":\"audioStart\",\"uid\":" + std::to_string(uid) + "}");
        if (onAudio) post([this, uid] { onAudio(uid); });
    }
    void onUserVideoMute(uint64_t uid, const char*) override {
        say("{\"event\":\"videoMute\",\"uid\":" + std::to_string(uid) + "}");
    }
    void onUserVideoUnmute(uint64_t uid, const char*) override {
        say("{\"event\":\"videoUnmute\",\"uid\":" + std::to_string(uid) + "}");
    }
    void onMediaConnectionConnected(uint64_t uid, bool) override {
        say("{\"event\":\"connection\",\"uid\":" + std::to_string(uid) + ",\"state\":\"connected\",\"reason\":0}");
    }
    void onMediaConnectionDisconnected(uint64_t uid, int reason, bool) override {
        say("{\"event\":\"connection\",\"uid\":" + std::to_string(uid) +
            ",\"state\":\"disconnected\",\"reason\":" + std::to_string(reason) + "}");
    }
    void onDisconnect(int reason) override {
        say("{\"event\":\"disconnect\",\"reason\":" + std::to_string(reason) + "}");
    }

    // Set by main only with --subscribe; while empty, the start callbacks queue nothing.
    std::function<void(uint64_t, const std::string&)> onVideo;
    std::function<void(uint64_t)> onAudio;
};

int usage() {
    std::fprintf(stderr,
                 "usage: mirova_participant (--join http://HOST:PORT [--room-name NAME] | --server HOST:PORT --room N "
                 "[--ticket T]) --uid U [--publish] [--tone A] [--subscribe] [--profile P] [--seconds S]\n");
    // Exit code 2 marks bad usage, apart from 1 for a failed join.
    return 2;
}

// libcurl write callback: appends each chunk to the reply string; returning 0 once the reply would
// pass 64 KiB makes libcurl end the transfer with an error.
size_t collect(char* data, size_t size, size_t n, void* out) {
    auto* s = static_cast<std::string*>(out);
    if (s->size() + size * n > 64 * 1024) return 0;
    s->append(data, size * n);
    return size * n;
}

// The web side's room join: the relay address, room id and media ticket from the token. false with `error`.
bool webJoin(const std::string& site, const std::string& roomName, long long uid, std::string& server,
             long long& room, std::string& ticket, std::string& error) {
    CURL* curl = curl_easy_init();
    // The comma operator stores the message and returns false in one statement, as the other
    // failure paths below do.
    if (!curl) return error = "no HTTP client", false;
    const std::string url = site + "/api/v1/joinRoom";
    const std::string body = nlohmann::json{{"appKey", "demo"}, {"roomName", roomName}, {"userId", uid}}.dump();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // NOSIGNAL stops libcurl from using signals, for instance for the 10 s timeout.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup; it stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return error = std::string("join request failed: ") + curl_easy_strerror(rc), false;
    // Parsing without exceptions yields a discarded value on bad JSON, which then fails the
    // is_object check.
    const auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (status != 200 || !answer.is_object() || !answer.contains("token") || !answer["token"].is_string())
        return error = "join refused (HTTP " + std::to_string(status) + ")", false;
    // The token is base64 of a JSON object; a bad decode or parse fails the checks below.
    const auto token = nlohmann::json::parse(RtBase64Decode(answer["token"].get<std::string>()), nullptr, false);
    if (!token.is_object() || !token.contains("mediaIp") || !token["mediaIp"].is_string() ||
        !token.contains("roomId") || !token["roomId"].is_number_unsigned())
        return error = "the room token names no media relay", false;
    server = token["mediaIp"].get<std::string>();
    room = static_cast<long long>(token["roomId"].get<uint64_t>());
    // A token without a media ticket leaves ticket empty, replacing any given by --ticket or the
    // environment.
    ticket = token.contains("mediaTicket") && token["mediaTicket"].is_string() ? token["mediaTicket"].get<std::string>()
                                                                               : std::string();
    return true;
}

// Accepts only a whole base-10 number: end must move past at least one character and land on the
// terminator, so "12x" and "" fail.
bool number(const char* s, long long& v) {
    char* end = nullptr;
    v = std::strtoll(s, &end, 10);
    return end && *end == '\0' && end != s;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("OVRTC_REAL_DEVICES", "0", 1);  // the tone and the speaker measure are the synthetic devices'
    std::string server, site, roomName = "demo", ticket;
    long long room = 0, uid = 0, tone = 8000, profile = 1, seconds = 0;
    if (const char* t = std::getenv("MIROVA_MEDIA_TICKET")) ticket = t;
    bool publish = false, subscribe = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // value consumes the next argument even when it is not a number; the failed parse then
        // falls through the chain to usage.
        auto value = [&](long long& v) { return i + 1 < argc && number(argv[++i], v); };
        if (a == "--server" && i + 1 < argc) server = argv[++i];
        else if (a == "--join" && i + 1 < argc) site = argv[++i];
        else if (a == "--room-name" && i + 1 < argc) roomName = argv[++i];
        else if (a == "--ticket" && i + 1 < argc) ticket = argv[++i];
        else if (a == "--room" && value(room)) {}
        else if (a == "--uid" && value(uid)) {}
        else if (a == "--tone" && value(tone)) {}
        else if (a == "--profile" && value(profile)) {}
        else if (a == "--seconds" && value(seconds)) {}
        else if (a == "--publish") publish = true;
        else if (a == "--subscribe") subscribe = true;
        else return usage();
    }
    // With --join, the web join overwrites any --server, --room or --ticket given.
    if (!site.empty()) {
        std::string error;
        if (uid <= 0) return usage();
        if (!webJoin(site, roomName, uid, server, room, ticket, error)) {
            std::fprintf(stderr, "mirova_participant: %s\n", error.c_str());
            return 1;
        }
    }
    // Checked after the web join, so the token's room id is checked too; profile lies in 0 to 4
    // and tone within the int16_t range.
    if (server.empty() || room <= 0 || uid <= 0 || profile < 0 || profile > 4 || tone < 0 || tone > 32767)
        return usage();
    // Captureless lambdas convert to plain function pointers, as std::signal needs; they only set
    // the atomic flag.
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    // With SIGPIPE ignored, a write to a closed socket or pipe returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    setTransportFactory(getNetworkTransportFactory());
    // The range check above keeps the value unchanged by the cast to int16_t.
    testctl::setMicrophoneAmplitude(nullptr, static_cast<int16_t>(tone));

    Sink sink;
    IMirova* engine = createMirova();
    MirovaConfig cfg{};
    std::snprintf(cfg.appKey, sizeof(cfg.appKey), "demo");
    if (!engine || engine->initialize(&cfg, &sink) != 0) {
        std::fprintf(stderr, "mirova_participant: engine initialisation failed\n");
        return 1;
    }
    // Keyed by uid and source, so one uid's several video sources get separate views; the render
    // is created once and reused when the same stream starts again.
    std::map<std::pair<uint64_t, std::string>, std::pair<std::unique_ptr<VideoView>, IRTCRender*>> views;
    if (subscribe) {
        sink.onVideo = [&](uint64_t from, const std::string& src) {
            auto& v = views[{from, src}];
            if (!v.first) {
                v.first = std::make_unique<VideoView>();
                v.second = createVideoExternalRender(v.first.get());
            }
            // Only a non-zero result is reported; a successful subscription prints nothing here.
            int r = engine->subscribeVideo(from, v.second, RTCVideoProfileType(profile), src.c_str());
            if (r) say("{\"event\":\"subscribeVideo\",\"uid\":" + std::to_string(from) + ",\"result\":" +
                       std::to_string(r) + "}");
        };
        sink.onAudio = [&](uint64_t from) {
            int r = engine->subscribeAudio(from);
            if (r) say("{\"event\":\"subscribeAudio\",\"uid\":" + std::to_string(from) + ",\"result\":" +
                       std::to_string(r) + "}");
        };
    }
    // Options are set before joinRoom; an empty ticket is passed with length 0.
    engine->setOption(kMirovaOptionServerUri, server.data(), static_cast<unsigned>(server.size()));
    engine->setOption(kMirovaOptionMediaTicket, ticket.data(), static_cast<unsigned>(ticket.size()));
    int r = engine->joinRoom(static_cast<uint64_t>(room), "demo", static_cast<uint64_t>(uid),
                             ("participant" + std::to_string(uid)).c_str(), false);
    // r covers only the call itself; the outcome of the join arrives later through onJoinRoom and
    // joinResult.
    if (r != 0) {
        say("{\"event\":\"joined\",\"result\":" + std::to_string(r) + "}");
        destroyMirova(engine);
        return 1;
    }
    IRTCRender* localRender = nullptr;
    VideoView localView;
    bool started = false;
    auto begin = std::chrono::steady_clock::now();
    auto lastStatus = begin;
    while (!g_stop) {
        if (seconds > 0 && std::chrono::steady_clock::now() - begin > std::chrono::seconds(seconds)) break;
        // Any join result other than pending (1) or success (0) ends the run, giving exit code 1.
        if (sink.joinResult != 1 && sink.joinResult != 0) break;
        // Publishing starts once, on the first pass after the join has succeeded.
        if (sink.joinResult == 0 && publish && !started) {
            started = true;
            localRender = createVideoExternalRender(&localView);
            int a = engine->startAudio();
            int v = engine->startVideo(localRender, RTCVideoProfileType(profile), "video-default",
                                       kVideoStreamModeDefault);
            say("{\"event\":\"published\",\"audio\":" + std::to_string(a) + ",\"video\":" + std::to_string(v) + "}");
        }
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            // Swapping under the lock and running outside it lets callbacks keep posting while
            // subscriptions run, and keeps the lock from being held across engine calls.
            work.swap(sink.work);
        }
        for (auto& w : work) w();
        auto now = std::chrono::steady_clock::now();
        if (now - lastStatus >= std::chrono::milliseconds(200)) {
            lastStatus = now;
            // The 10 ms sleep at the end of each pass bounds how late after 200 ms a status round
            // comes.
            for (auto& [key, v] : views)
                say("{\"status\":\"video\",\"uid\":" + std::to_string(key.first) +
                    ",\"frames\":" + std::to_string(v.first->frames.load()) +
                    ",\"lastFrame\":" + std::to_string(v.first->lastFrame.load()) +
                    ",\"width\":" + std::to_string(v.first->width.load()) +
                    ",\"height\":" + std::to_string(v.first->height.load()) + "}");
            if (subscribe) {
                auto m = testctl::speakerMeasure("synthetic-speaker-0");
                say("{\"status\":\"audio\",\"speakerPeak\":" + std::to_string(m.peak) +
                    ",\"speakerSamples\":" + std::to_string(m.samplesPlayed) + "}");
                // The measure is reset after each report, so each audio line covers only the last
                // interval.
                testctl::resetSpeakerMeasure("synthetic-speaker-0");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int joinResult = sink.joinResult;
    engine->leaveRoom();
    // The VideoView objects in views outlive these renders, being freed only when main returns.
    for (auto& [key, v] : views) destroyRender(v.second);
    if (localRender) destroyRender(localRender);
    destroyMirova(engine);
    // Exit 0 only when the join succeeded; a stop before any answer, with joinResult still 1, also
    // gives 1.
    return joinResult == 0 ? 0 : 1;
}
