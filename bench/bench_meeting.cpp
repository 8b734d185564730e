// The meeting service's request handling in-process, on a store in a fresh folder: a signed joinMeeting
// (check, SQLite insert, room key and token) and a signed getMeetingInfo (check, SQLite select).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "meeting/MeetingService.h"

namespace {

using json = nlohmann::json;
using namespace devserver;

constexpr const char* kSecret = "0123456789abcdef0123456789ABCDEF";

struct Service {
    Service() {
        char tmpl[] = "/tmp/bench-meeting-XXXXXX";
        folder = mkdtemp(tmpl);
        service = std::make_unique<CMeetingService>(std::make_shared<CMeetingStore>(folder + "/data"),
                                                    std::make_shared<CRoomBook>(), nullptr, kSecret);
        targets.sessionPort = 4000;
        targets.httpPort = 4001;
        // Every request comes from one caller here: what is timed is a request's handling, so that caller may
        // make as many participants and requests as the whole service.
        CMeetingService::PlaceLimits places;
        places.perAddress = places.perMeeting = SIZE_MAX;
        service->SetPlaceLimits(places);
        CMeetingService::RequestRecordLimits record;
        record.perAddress = record.all;
        record.timelessPerAddress = record.timeless;
        service->SetRequestRecordLimits(record);
        const int64_t now = NowUnixSeconds();
        json body = Signed(now);
        body.update(json{{"userName", "host"}, {"userDisplayName", "Host"}, {"meetingTopic", "bench"}});
        const HttpReply r = service->Handle(MeetingRequest{"POST", "createMeeting", "", body.dump(), ""}, targets);
        meetingId = json::parse(r.body).value("meetingId", uint64_t{0});
    }
    ~Service() {
        service.reset();
        std::filesystem::remove_all(folder);
    }
    // The service takes a signature once: every request gets a nonce of its own.
    static int64_t NextNonce() {
        static int64_t nonce = 0;
        return ++nonce % 0x7FFFFFFF;
    }
    static json Signed(int64_t now) {
        const int64_t nonce = NextNonce();
        return json{{"siteKey", "k"}, {"nonce", nonce}, {"curTime", now},
                    {"siteToken", MeetingSiteToken(kSecret, nonce, now)}, {"site", 1}};
    }
    std::string folder;
    std::unique_ptr<CMeetingService> service;
    JoinTargets targets;
    uint64_t meetingId = 0;
};

void BM_JoinMeeting(benchmark::State& state) {
    Service s;
    for (auto _ : state) {
        json body = Service::Signed(NowUnixSeconds());
        body.update(json{{"meetingId", s.meetingId}, {"userName", "guest"}, {"userDisplayName", "Guest"}});
        const HttpReply r = s.service->Handle(MeetingRequest{"POST", "joinMeeting", "", body.dump(), ""}, s.targets);
        if (r.body.find("\"code\":200") == std::string::npos) state.SkipWithError("join refused");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JoinMeeting)->Unit(benchmark::kMicrosecond);

void BM_GetMeetingInfo(benchmark::State& state) {
    Service s;
    for (auto _ : state) {
        const int64_t now = NowUnixSeconds(), nonce = Service::NextNonce();
        const std::string query = "siteKey=k&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(now) +
                                  "&siteToken=" + MeetingSiteToken(kSecret, nonce, now) +
                                  "&meetingId=" + std::to_string(s.meetingId) + "&site=1";
        const HttpReply r = s.service->Handle(MeetingRequest{"GET", "getMeetingInfo", query, "", ""}, s.targets);
        if (r.body.find("\"code\":200") == std::string::npos) state.SkipWithError("refused");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GetMeetingInfo)->Unit(benchmark::kMicrosecond);

}  // namespace
