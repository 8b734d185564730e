// A meeting service in a folder of its own, driven in-process on a clock of the test's; the callers'
// addresses are what the web side hands it. Meetings are made straight in its store; joins, join links and
// signed requests go through the service as the web side's would.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "meeting/MeetingService.h"
#include "rtutil/RtUtil.h"

namespace devserver::testing {

struct InProcessMeetings {
    using json = nlohmann::json;
    static constexpr const char* kSecret = "secret";

    std::string folder;
    std::shared_ptr<devserver::CMeetingStore> store;
    std::shared_ptr<devserver::CRoomBook> rooms = std::make_shared<devserver::CRoomBook>();
    std::unique_ptr<devserver::CMeetingService> service;
    int64_t now = 1800000000;  // the start of a minute
    int64_t nonce = 1;
    devserver::JoinTargets targets;

    // The folder is /tmp/`name`-XXXXXX.
    explicit InProcessMeetings(const std::string& name) {
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        if (mkdtemp(tmpl.data())) folder = tmpl;
        store = std::make_shared<devserver::CMeetingStore>(folder + "/data");
        service = std::make_unique<devserver::CMeetingService>(store, rooms, nullptr, kSecret);
        service->SetClock([this] { return now; });
        targets.sessionPort = 4000;
        targets.httpPort = 4001;
    }
    ~InProcessMeetings() {
        service.reset();
        store.reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    InProcessMeetings(const InProcessMeetings&) = delete;
    InProcessMeetings& operator=(const InProcessMeetings&) = delete;

    // A meeting of host "host" (host password "12345678"), with this meeting password.
    uint64_t Meeting(const std::string& meetingPwd = "") {
        devserver::MeetingRecord m;
        m.topic = "t";
        m.hostName = "host";
        m.hostDisplayName = "Host";
        m.hostPwd = "12345678";
        m.meetingPwd = meetingPwd;
        std::string error;
        EXPECT_EQ(store->Create(m, error), devserver::CMeetingStore::Result::Ok) << error;
        return m.id;
    }
    // The page's join from `peer` (with `extra` members: a proof, a password); the answer.
    json SiteJoin(uint64_t id, const std::string& name, const std::string& peer, const json& extra = json::object()) {
        json body{{"meetingId", std::to_string(id)}, {"displayName", name}};
        body.update(extra);
        return json::parse(service->SiteJoin(body.dump(), targets, peer).body, nullptr, false);
    }
    // The page's join from `peer`, expected to be let in: its meeting token (see Token).
    json Join(uint64_t id, const std::string& name, const std::string& peer) {
        const json r = SiteJoin(id, name, peer);
        EXPECT_EQ(r.value("code", 0), 200) << r.dump();
        return Token(r);
    }
    // The meeting token of a join that was let in (its room token decoded under "room"), else null.
    static json Token(const json& answer) {
        if (answer.value("code", 0) != 200) return json();
        json token = answer["permissionsInfo"]["meetingToken"];
        if (!token.is_object() || !token.contains("meetingKey")) return json();
        token["room"] = json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false);
        return token;
    }
    // What a participant adds to a request that acts as it.
    static json ProofOf(const json& token) { return json{{"uid", token["uid"]}, {"roomKey", token["room"]["roomKey"]}}; }
    void Present(const json& token) {
        rooms->SetPresent(token["room"]["roomId"].get<uint64_t>(), token["uid"].get<uint64_t>(), true);
    }
    // A join link asked by a participant (its proof) or with the host password: the answer's code and access code.
    std::pair<int, std::string> Link(uint64_t id, const json& who, const std::string& peer) {
        json body{{"meetingId", std::to_string(id)}};
        body.update(who);
        const json r = json::parse(service->SiteLink(body.dump(), "http://127.0.0.1:4001", peer).body, nullptr, false);
        const std::string link = r.value("link", "");
        const size_t at = link.find("accessCode=");
        return {r.value("code", 0), at == std::string::npos ? std::string() : link.substr(at + 11)};
    }
    // A signed request with these signing values and parameters, from `peer`: the answer.
    json Signed(const std::string& method, const std::string& name, const std::string& params, int64_t nonce,
                int64_t curTime, const std::string& peer) {
        const std::string sig = "siteKey=s&nonce=" + std::to_string(nonce) + "&curTime=" + std::to_string(curTime) +
                                "&siteToken=" + devserver::MeetingSiteToken(kSecret, nonce, static_cast<uint64_t>(curTime)) +
                                "&site=1";
        devserver::MeetingRequest request{method, name, sig + "&" + params, "", peer};
        if (method == "POST") {
            json body{{"siteKey", "s"},
                      {"nonce", nonce},
                      {"curTime", curTime},
                      {"siteToken", devserver::MeetingSiteToken(kSecret, nonce, static_cast<uint64_t>(curTime))},
                      {"site", 1}};
            body.update(json::parse(params));
            request = devserver::MeetingRequest{method, name, "", body.dump(), peer};
        }
        return json::parse(service->Handle(request, targets).body, nullptr, false);
    }
    // Follows a link with a fresh signature from 127.0.0.1: the answer's code.
    int Follow(const std::string& code, const std::string& name) {
        const int64_t n = ++nonce;
        devserver::MeetingRequest request{
            "GET", "getPermissions",
            "siteKey=s&nonce=" + std::to_string(n) + "&curTime=" + std::to_string(now) +
                "&siteToken=" + devserver::MeetingSiteToken(kSecret, n, static_cast<uint64_t>(now)) +
                "&accessCode=" + code + "&userName=" + name + "&site=1",
            "", "127.0.0.1"};
        return json::parse(service->Handle(request, targets).body, nullptr, false).value("code", 0);
    }
};

}  // namespace devserver::testing
