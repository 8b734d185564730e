// Fuzz target: the meeting service's requests with any parameters. The first byte picks the request; the rest
// is its query or form text, or its JSON body. The harness signs every request properly (so the fuzzer gets
// past the signature to the request itself): a form or query gets the signing members appended, a JSON object
// gets them set. Every answer must be JSON with a "code" the service documents, and a join's token must hold
// the members the engines read. The meetings go into a store in a fresh temporary folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "meeting/MeetingService.h"

namespace {

using json = nlohmann::json;
using namespace devserver;

constexpr const char* kSecret = "fuzzfuzzfuzzfuzzfuzzfuzzfuzzfuzz";
constexpr int64_t kNow = 1800000000;
// Every request gets a signature of its own (the service takes each once); the clock moves on a second every
// thousand requests, so the service's memory of signatures stays within its bound.
int64_t g_requests = 0;
int64_t Now() { return kNow + g_requests / 1000; }
int64_t NextNonce() { return ++g_requests % 0x7FFFFFFF; }

struct Harness {
    Harness() {
        char tmpl[] = "/tmp/meeting-fuzz-XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "";
        rooms = std::make_shared<CRoomBook>();
        service = std::make_unique<CMeetingService>(std::make_shared<CMeetingStore>(folder + "/data"), rooms, nullptr,
                                                    kSecret);
        service->SetClock([] { return Now(); });
        targets.sessionPort = 4000;
        targets.httpPort = 4001;
        // One meeting the inputs can name (its id is random: "meetingId=0" in an input is replaced by it).
        json body = Signed();
        body.update(json{{"userName", "host"}, {"userDisplayName", "H"}, {"meetingTopic", "fuzz"},
                         {"userTypes", {{"ann", 2}}}});
        const HttpReply r = service->Handle(MeetingRequest{"POST", "createMeeting", "", body.dump(), ""}, targets);
        meetingId = json::parse(r.body).value("meetingId", uint64_t{0});
        if (meetingId == 0) std::abort();
    }
    ~Harness() { std::filesystem::remove_all(folder); }
    static json Signed() {
        const int64_t nonce = NextNonce(), now = Now();
        return json{{"siteKey", "k"}, {"nonce", nonce}, {"curTime", now}, {"siteToken", MeetingSiteToken(kSecret, nonce, now)},
                    {"site", 1}};
    }
    std::string folder;
    std::shared_ptr<CRoomBook> rooms;
    std::unique_ptr<CMeetingService> service;
    JoinTargets targets;
    uint64_t meetingId = 0;
};

struct Pick {
    const char* name;
    const char* method;
    bool json;
    bool query;
};
constexpr Pick kPicks[] = {
    {"createMeeting", "POST", true, false},     {"joinMeeting", "POST", true, false},
    {"meetingControl", "DELETE", false, true},  {"checkHostPwd", "GET", false, true},
    {"lockMeeting", "POST", false, false},      {"getMeetingInfo", "GET", false, true},
    {"getSortedUserList", "GET", false, true},  {"setSortedUserList", "POST", false, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness h;
    if (size < 1) return 0;
    const Pick& pick = kPicks[data[0] % (sizeof kPicks / sizeof kPicks[0])];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string alias = "meetingId=0";
    if (size_t at = text.find(alias); at != std::string::npos)
        text.replace(at, alias.size(), "meetingId=" + std::to_string(h.meetingId));
    MeetingRequest request{pick.method, pick.name, "", "", ""};
    if (pick.json) {
        json body = json::parse(text, nullptr, false);
        if (body.is_object()) {
            body.update(Harness::Signed());
            if (body.contains("meetingId") && body["meetingId"] == 0) body["meetingId"] = h.meetingId;
            request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
            request.body = text;
        }
    } else {
        const int64_t nonce = NextNonce(), now = Now();
        const std::string sig = "siteKey=k&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(now) +
                                "&siteToken=" + MeetingSiteToken(kSecret, nonce, now) + "&site=1";
        (pick.query ? request.query : request.body) = text.empty() ? sig : text + "&" + sig;
    }
    const HttpReply r = h.service->Handle(request, h.targets);
    if (r.status != 200) std::abort();
    const json answer = json::parse(r.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_number_integer()) std::abort();
    const int code = answer["code"];
    if (code != 200 && code != 400 && code != 401 && code != 403 && code != 404 && code != 429 && code != 500 &&
        code != 503)
        std::abort();
    if (code == 200 && std::string(pick.name) == "joinMeeting") {
        const json& token = answer["permissionsInfo"]["meetingToken"];
        if (!token["tyxUrl"].is_string() || !token["meetingKey"].is_string() || !token["isHost"].is_number_integer() ||
            !token["userType"].is_number_integer())
            std::abort();
    }
    return 0;
}
