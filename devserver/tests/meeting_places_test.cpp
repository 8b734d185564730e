// A meeting's places for its own people, against one outsider: what one address holds of a meeting (its
// participants and join links), the record of signed requests shared out by address, a link's follow that
// lacks a name, and the media relay counting a meeting's room by the participants its meeting let in. The
// bounds are made small on in-process services with a clock of their own; two cases run a devserver, one of
// them a meeting of 150 held on one machine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "InProcessMeetings.h"
#include "RawSession.h"
#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "meeting/MeetingService.h"
#include "ovrtc/MirovaWire.h"
#include "rtutil/RtUtil.h"
#include "site/SiteSecret.h"

namespace {

using json = nlohmann::json;
using devserver::CMeetingService;

// A meeting service in a folder of its own on its own clock; the callers' addresses are what the web side
// hands it.
struct Meetings : devserver::testing::InProcessMeetings {
    Meetings() : InProcessMeetings("meeting-places") {}
};

}  // namespace

// One address makes at most its share of a meeting's participants; a conference holds its places (who is in
// it, and who joined lately). Whatever the outsiders did, the host joining by its user name and a participant
// proving itself (the same uid back) always get in; a guest gets in unless the meeting is full of others.
TEST(MeetingPlaces, OneAddressMakesItsShareAndTheMeetingsOwnKeepTheirPlaces) {
    struct Shape {
        const char* name;
        int addresses, joinsEach;  // outsiders' page joins, all in one second
        bool present;              // the outsiders enter the conference
        int64_t later;             // seconds passing before the honest ones come
        int taken;                 // outsiders' joins let in
        int guest;                 // what a guest from another address gets then
    };
    const CMeetingService::PlaceLimits limits{6, 10, 120};
    const std::vector<Shape> shapes{
        {"one address, a burst of 20", 1, 20, false, 0, 6, 200},
        {"one address, a burst of 20, all present", 1, 20, true, 0, 6, 200},
        {"ten addresses, one join each", 10, 1, false, 0, 10, 403},
        {"ten addresses, none comes in within the wait", 10, 1, false, 121, 10, 200},
        {"ten addresses, all present past the wait", 10, 1, true, 121, 10, 403},
        {"twelve addresses, one join each", 12, 1, false, 0, 10, 403},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Meetings s;
        s.service->SetPlaceLimits(limits);
        const uint64_t id = s.Meeting();
        std::vector<json> minted;
        int taken = 0;
        for (int a = 0; a < shape.addresses; ++a)
            for (int j = 0; j < shape.joinsEach; ++j) {
                const json answer = s.SiteJoin(id, "out" + std::to_string(a) + "-" + std::to_string(j),
                                               "127.0.6." + std::to_string(a + 1));
                const int code = answer.value("code", 0);
                if (code == 200) {
                    ++taken;
                    minted.push_back(Meetings::Token(answer));
                    if (shape.present) s.Present(minted.back());
                } else {
                    EXPECT_EQ(code, shape.addresses == 1 ? 429 : 403) << answer.dump();
                }
            }
        EXPECT_EQ(taken, shape.taken);
        s.now += shape.later;

        const json host = s.SiteJoin(id, "host", "127.0.0.1", json{{"userName", "host"}});
        EXPECT_EQ(host.value("code", 0), 200) << host.dump();
        EXPECT_EQ(Meetings::Token(host).value("isHost", 0), 1);
        const json guest = s.SiteJoin(id, "guest", "127.0.0.2");
        EXPECT_EQ(guest.value("code", 0), shape.guest) << guest.dump();
        // One of the meeting's own, back from the outsiders' own address: its place, its uid.
        ASSERT_FALSE(minted.empty());
        const json back = s.SiteJoin(id, "again", "127.0.6.1", Meetings::ProofOf(minted[0]));
        EXPECT_EQ(back.value("code", 0), 200) << back.dump();
        EXPECT_EQ(Meetings::Token(back).value("uid", uint64_t{0}), minted[0].value("uid", uint64_t{1}));
    }

    // An address's share is what it holds now, not what it made over the day its keys live: places of
    // participants that never came in are free again once the wait is over.
    Meetings s;
    s.service->SetPlaceLimits(CMeetingService::PlaceLimits{6, 13, 120});
    const uint64_t id = s.Meeting();
    for (int j = 0; j < 6; ++j) ASSERT_EQ(s.SiteJoin(id, "a", "127.0.6.1").value("code", 0), 200);
    EXPECT_EQ(s.SiteJoin(id, "a", "127.0.6.1").value("code", 0), 429);
    // Addresses of one IPv6 /64 are one address.
    for (int j = 0; j < 6; ++j) ASSERT_EQ(s.SiteJoin(id, "v", "2001:db8::" + std::to_string(j + 1)).value("code", 0), 200);
    EXPECT_EQ(s.SiteJoin(id, "v", "2001:db8::ff").value("code", 0), 429);
    EXPECT_EQ(s.SiteJoin(id, "w", "2001:db8:0:1::1").value("code", 0), 200) << "another /64";
    EXPECT_EQ(s.SiteJoin(id, "x", "2001:db8:0:2::1").value("code", 0), 403) << "the meeting is full by now";
    s.now += 121;
    EXPECT_EQ(s.SiteJoin(id, "a", "127.0.6.1").value("code", 0), 200);
}

// Everyone on one machine comes from one address (scripts/run.sh --peers N, the tests): what an address holds
// of a meeting is its participants in the conference and those on their way in, never the ones that came and
// went. So a meeting of one machine takes everybody, each restarted (a new process, a new participant) as often
// as it likes, and the host after them; one address that joins and never comes in still holds only its share,
// and never keeps the host out. The service's own bounds.
TEST(MeetingPlaces, AMeetingOfOneMachineTakesEveryoneAndTheHost) {
    struct Shape {
        const char* name;
        int people;     // page joins of different people from the host's address, 127.0.0.1
        int joinsEach;  // 1: joined once; 2: restarted once (the old one left, a new one joins); ...
        bool comeIn;    // each joiner enters the conference (else: page joins that never come in)
        bool stay;      // the last joiner of each person stays in the conference
        int taken;      // joins let in
        int more;       // what one more newcomer from the host's address gets after the host
    };
    const int perAddress = static_cast<int>(devserver::kMaxPlacesPerAddress);
    const std::vector<Shape> shapes{
        {"150 fresh", 150, 1, true, true, 150, 200},
        {"150, each restarted once", 150, 2, true, true, 300, 200},
        {"150, each restarted six times within the wait", 150, 7, true, true, 1050, 200},
        {"the address's bound of people in the conference", perAddress, 1, true, true, perAddress, 429},
        {"250 page joins that came in and went", 250, 1, true, false, 250, 200},
        {"250 page joins that never came in", 250, 1, false, false, perAddress, 429},
    };
    std::printf("%-50s %8s %8s %6s %6s %6s\n", "shape", "joins", "taken", "host", "more", "guest");
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Meetings s;
        const uint64_t id = s.Meeting();
        int joins = 0, taken = 0;
        std::vector<json> in(static_cast<size_t>(shape.people));
        for (int round = 0; round < shape.joinsEach; ++round)
            for (int i = 0; i < shape.people; ++i) {
                json& old = in[static_cast<size_t>(i)];
                // A restart: the old process is gone from the conference, the new one joins afresh.
                if (old.is_object()) s.rooms->SetPresent(old["room"]["roomId"].get<uint64_t>(), old["uid"].get<uint64_t>(), false);
                const json answer = s.SiteJoin(id, "Peer " + std::to_string(i + 1), "127.0.0.1",
                                               json{{"userName", "peer" + std::to_string(i + 1)}});
                ++joins;
                old = Meetings::Token(answer);
                if (!old.is_object()) {
                    EXPECT_EQ(answer.value("code", 0), 429) << answer.dump();
                    continue;
                }
                ++taken;
                if (shape.comeIn) s.Present(old);
                if (shape.comeIn && !shape.stay && round + 1 == shape.joinsEach)
                    s.rooms->SetPresent(old["room"]["roomId"].get<uint64_t>(), old["uid"].get<uint64_t>(), false);
            }
        EXPECT_EQ(taken, shape.taken);
        if (taken != shape.taken) continue;
        // The host's own joinMeeting, from the same address.
        const json host = s.Signed("POST", "joinMeeting",
                                   json{{"meetingId", id}, {"userName", "host"}, {"userDisplayName", "Host"}}.dump(),
                                   ++s.nonce, s.now, "127.0.0.1");
        EXPECT_EQ(host.value("code", 0), 200) << host.dump();
        EXPECT_EQ(Meetings::Token(host).value("isHost", 0), 1);
        const int more = s.SiteJoin(id, "More", "127.0.0.1").value("code", 0);
        EXPECT_EQ(more, shape.more);
        const int guest = s.SiteJoin(id, "Guest", "127.0.0.2").value("code", 0);
        EXPECT_EQ(guest, 200) << "another address";
        std::printf("%-50s %8d %8d %6d %6d %6d\n", shape.name, joins, taken, host.value("code", 0), more, guest);
        if (shape.more != 200 && !shape.comeIn) {
            // Who never came in holds no place once the wait is over.
            s.now += devserver::kPlaceWaitSeconds + 1;
            EXPECT_EQ(s.SiteJoin(id, "Later", "127.0.0.1").value("code", 0), 200);
        } else if (shape.more != 200) {
            // Who leaves frees its place at once (the host holds one of the address's too).
            for (int i = 0; i < 2; ++i)
                s.rooms->SetPresent(in[static_cast<size_t>(i)]["room"]["roomId"].get<uint64_t>(),
                                    in[static_cast<size_t>(i)]["uid"].get<uint64_t>(), false);
            EXPECT_EQ(s.SiteJoin(id, "Later", "127.0.0.1").value("code", 0), 200);
        }
    }
}

// Participants minted by one address ask join links until refused: that address takes its share of the
// meeting's links. The meeting's own participants at other addresses still get theirs unless many addresses
// took all the meeting's links; the host password's caller always gets its own.
TEST(MeetingPlaces, OneAddressTakesItsShareOfAMeetingsLinks) {
    struct Shape {
        const char* name;
        int addresses, uidsEach;  // outsiders, each asking links until refused
        int taken;                // links they got
        int participant;          // what an honest participant at another address gets then
    };
    const devserver::CMeetingStore::AccessCodeLimits limits{50, 30, 10000, 0, 10, 0};
    const std::vector<Shape> shapes{
        {"21 uids of one address", 1, 21, 10, 200},
        {"two addresses of 21 uids", 2, 21, 20, 200},
        {"three addresses of 21 uids", 3, 21, 30, 429},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Meetings s;
        s.service->SetAccessCodeLimits(limits);
        const uint64_t id = s.Meeting();
        int taken = 0;
        for (int a = 0; a < shape.addresses; ++a) {
            const std::string peer = "127.0.6." + std::to_string(a + 1);
            for (int u = 0; u < shape.uidsEach; ++u) {
                const json minted = Meetings::Token(s.SiteJoin(id, "m", peer));
                ASSERT_TRUE(minted.is_object());
                for (;;) {
                    const int code = s.Link(id, Meetings::ProofOf(minted), peer).first;
                    if (code != 200) {
                        EXPECT_EQ(code, 429);
                        break;
                    }
                    ++taken;
                }
            }
        }
        EXPECT_EQ(taken, shape.taken);
        const json ann = Meetings::Token(s.SiteJoin(id, "ann", "127.0.0.2"));
        EXPECT_EQ(s.Link(id, Meetings::ProofOf(ann), "127.0.0.2").first, shape.participant);
        // The host, from an outsider's address even: its links up to its own bound.
        for (size_t i = 0; i < limits.perCaller; ++i)
            ASSERT_EQ(s.Link(id, json{{"hostPwd", "12345678"}}, "127.0.6.1").first, 200) << i;
        EXPECT_EQ(s.Link(id, json{{"hostPwd", "12345678"}}, "127.0.6.1").first, 429);
    }
}

// One signing pair asks many different things: the record of requests taken holds only its address's share of
// them, and past it only that address is refused. The honest host and guest at other addresses create, join
// and follow links as before. A curTime 0 request is kept until its life is over, never forgotten to make room:
// its replay is refused however full the record is.
TEST(MeetingPlaces, EachAddressFillsOnlyItsShareOfTheRequestRecord) {
    struct Shape {
        const char* name;
        std::vector<std::string> from;  // the flooding addresses, used in turn
        bool timeless;                  // the flood's curTime is 0
        int taken;                      // flood requests taken before the first 429
    };
    const std::vector<Shape> shapes{
        {"one address", {"127.0.6.1"}, false, 8},
        {"one address, curTime 0", {"127.0.6.1"}, true, 8},
        {"addresses of one IPv6 /64", {"2001:db8::1", "2001:db8::2", "2001:db8::3"}, false, 8},
        {"two addresses", {"127.0.6.1", "127.0.6.2"}, false, 16},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Meetings s;
        s.service->SetRequestRecordLimits(CMeetingService::RequestRecordLimits{40, 8, 40, 8});
        const uint64_t id = s.Meeting();
        const int64_t curTime = shape.timeless ? 0 : s.now;
        int taken = 0, i = 0;
        for (; i < 60; ++i) {
            // One signing pair, a meeting asked about that differs each time.
            const json r = s.Signed("GET", "getMeetingInfo", "meetingId=" + std::to_string(1000 + i), 77, curTime,
                                    shape.from[static_cast<size_t>(i) % shape.from.size()]);
            if (r.value("code", 0) == 429) break;
            EXPECT_EQ(r.value("code", 0), 404) << r.dump();
            ++taken;
        }
        EXPECT_EQ(taken, shape.taken);
        // Its first request again: still remembered.
        EXPECT_EQ(s.Signed("GET", "getMeetingInfo", "meetingId=1000", 77, curTime, "127.0.9.9").value("code", 0), 401);

        // The honest ones, at other addresses.
        const json made = s.Signed("POST", "createMeeting",
                                   R"({"userName":"host","userDisplayName":"Host","meetingTopic":"t"})", 5, s.now,
                                   "127.0.0.1");
        EXPECT_EQ(made.value("code", 0), 200) << made.dump();
        const json joined = s.Signed("POST", "joinMeeting",
                                     json{{"meetingId", id}, {"userName", "guest"}, {"userDisplayName", "Guest"}}.dump(), 5,
                                     s.now, "127.0.0.2");
        EXPECT_EQ(joined.value("code", 0), 200) << joined.dump();
        const auto [linkCode, accessCode] = s.Link(id, json{{"hostPwd", "12345678"}}, "127.0.0.1");
        ASSERT_EQ(linkCode, 200);
        const json followed = s.Signed("GET", "getPermissions", "accessCode=" + accessCode + "&userName=bo", 5, s.now,
                                       "127.0.0.3");
        EXPECT_EQ(followed.value("code", 0), 200) << followed.dump();
        const json info = s.Signed("GET", "getMeetingInfo", "meetingId=" + std::to_string(id), 6, 0, "127.0.0.4");
        EXPECT_EQ(info.value("code", 0), 200) << info.dump();

        // The flood's addresses get their share back once their requests are forgotten, never earlier.
        s.now += shape.timeless ? devserver::kTimelessRequestLife - 1 : 0;
        EXPECT_EQ(s.Signed("GET", "getMeetingInfo", "meetingId=1", 78, curTime, shape.from[0]).value("code", 0), 429);
        s.now += shape.timeless ? 2 : 2 * devserver::kMaxClockSkew + 1;
        const int64_t later = shape.timeless ? 0 : s.now;
        EXPECT_EQ(s.Signed("GET", "getMeetingInfo", "meetingId=1", 79, later, shape.from[0]).value("code", 0), 404);
    }
}

// Many people follow one shared link made without names, all with the same signing values in the same second
// (the application's nonce takes 101 values): each is told a name is needed, none is told its signature was
// used, and nothing is taken from the record: the same follows with names then join, one participant each. A
// follow of no link says so even from an address whose share of the record is spent.
TEST(MeetingPlaces, AFollowThatJoinsNobodyIsToldWhatItLacksBeforeTheRecord) {
    Meetings s;
    s.service->SetRequestRecordLimits(CMeetingService::RequestRecordLimits{1000, 200, 1000, 200});
    const uint64_t id = s.Meeting();
    const auto made = s.Link(id, json{{"hostPwd", "12345678"}}, "127.0.0.1");
    ASSERT_EQ(made.first, 200);
    const std::string accessCode = made.second;
    constexpr int kFollowers = 150;
    struct Round {
        const char* name;
        std::function<std::string(int)> names;
        int code;
        const char* msg;
    };
    const std::vector<Round> rounds{
        {"without names", [](int) { return std::string("&userDisplayName=&userName="); }, 400, "a name is needed"},
        {"with names", [](int i) { return "&userName=guest" + std::to_string(i); }, 200, "ok"},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        std::vector<json> answers(kFollowers);
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::thread> people;
        for (int i = 0; i < kFollowers; ++i)
            people.emplace_back([&, i] {
                start.wait();
                answers[static_cast<size_t>(i)] =
                    s.Signed("GET", "getPermissions", "accessCode=" + accessCode + round.names(i), 42, s.now,
                             "127.0.7." + std::to_string(i + 1));
            });
        go.set_value();
        for (auto& t : people) t.join();
        std::set<uint64_t> uids;
        for (int i = 0; i < kFollowers; ++i) {
            const json& a = answers[static_cast<size_t>(i)];
            EXPECT_EQ(a.value("code", 0), round.code) << i << ": " << a.dump();
            EXPECT_EQ(a.value("msg", ""), round.msg) << i;
            if (round.code == 200 && a.value("code", 0) == 200)
                uids.insert(a["permissionsInfo"]["meetingToken"].value("uid", uint64_t{0}));
        }
        if (round.code == 200) {
            EXPECT_EQ(uids.size(), static_cast<size_t>(kFollowers));
        }
    }

    // An address that spent its share: a follow of no link is told so, a link it follows is refused.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(s.Signed("GET", "getMeetingInfo", "meetingId=" + std::to_string(1000 + i), 9, s.now, "127.0.6.1")
                      .value("code", 0),
                  404);
    EXPECT_EQ(s.Signed("GET", "getPermissions", "accessCode=00&userName=x", 9, s.now, "127.0.6.1").value("code", 0), 404);
    EXPECT_EQ(s.Signed("GET", "getPermissions", "accessCode=" + accessCode + "&userDisplayName=&userName=", 9, s.now,
                       "127.0.6.1")
                  .value("msg", ""),
              "a name is needed");
    EXPECT_EQ(s.Signed("GET", "getPermissions", "accessCode=" + accessCode + "&userName=x", 9, s.now, "127.0.6.1")
                  .value("code", 0),
              429);
}

// The relay's room bound against the joiners a room's admission let in: a meeting's room counts its places by
// the participants its meeting admitted, so outsiders holding the room's every place at the relay never keep
// the meeting's host or guest out, nor does the relay's bound of one address (its meeting bounds what an address
// holds of it: a meeting of one machine comes from one address); an open room stays bounded by the relay itself.
TEST(MeetingPlaces, TheRelayNeverRefusesAMeetingsOwnAsRoomFull) {
    using namespace ovrtc::wire;
    constexpr uint64_t kMeetingRoom = 7, kOpenRoom = 8;
    const auto key = std::make_shared<const devserver::CMediaTicketKey>(std::string(32, 'k'));
    struct Shape {
        const char* name;
        uint64_t room;
        int outsiders;
        int32_t honest;  // JOINED code of the host and the guest joining after them (0: admitted)
        size_t perAddress = devserver::RelayOptions{}.maxAddressParticipants;  // everyone here has one address
    };
    const std::vector<Shape> shapes{
        {"a meeting's room, full of outsiders", kMeetingRoom, 3, 0},
        {"a meeting's room, outsiders past its bound", kMeetingRoom, 5, 0},
        {"a meeting's room, its address past the bound of one", kMeetingRoom, 2, 0, 2},
        {"an open room, full", kOpenRoom, 3, -214},
        {"an open room, not full", kOpenRoom, 1, 0},
        {"an open room, its address at the bound of one", kOpenRoom, 2, -214, 2},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        asio::io_context io;
        devserver::RelayOptions options;
        options.maxRoomParticipants = 3;
        options.maxAddressParticipants = shape.perAddress;
        devserver::CMediaRelay relay(io, key, options);
        relay.SetPlaces([](uint64_t roomId, uint64_t) { return roomId == kMeetingRoom; });
        std::vector<std::shared_ptr<devserver::CMediaRelay::Connection>> held;
        auto join = [&](uint64_t uid) -> std::optional<int32_t> {
            auto c = relay.AttachDetached();
            held.push_back(c);
            Message j;
            j.type = kJoin;
            j.roomId = shape.room;
            j.uid = uid;
            j.name = "p" + std::to_string(uid);
            j.ticket = key->Issue(shape.room, uid, devserver::NowUnixSeconds() + 3600);
            const std::string frame = Encode(j);
            relay.Receive(c, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
            io.poll();
            io.restart();
            const std::string out = relay.TakeOutput(c);
            const auto* p = reinterpret_cast<const uint8_t*>(out.data());
            for (size_t pos = 0; pos + kLengthBytes <= out.size();) {
                const uint32_t len = ReadLength(p + pos);
                pos += kLengthBytes;
                if (!LengthOk(len) || out.size() - pos < len) break;
                Message m;
                if (Decode(p + pos, len, false, m) && m.type == kJoined) return m.code;
                pos += len;
            }
            return std::nullopt;
        };
        for (int i = 0; i < shape.outsiders; ++i) EXPECT_EQ(join(100 + static_cast<uint64_t>(i)), 0) << i;
        EXPECT_EQ(join(1), shape.honest) << "the host";
        EXPECT_EQ(join(2), shape.honest) << "the guest";
        relay.Close();
        io.poll();
    }
}

namespace {

// A POST of JSON from the loopback address `from`: the answer's body.
json PostFrom(int port, const std::string& target, const std::string& body, const std::string& from) {
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const int fd = rawclient::ConnectFrom(from, port);
    std::string answer;
    if (fd >= 0 && rawclient::SendAll(fd, request)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && rawclient::ReadSome(fd, answer, 1000)) {
        }
    }
    if (fd >= 0) close(fd);
    const size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? json() : json::parse(answer.substr(head + 4), nullptr, false);
}

// The JOINED code of a media relay join with a meeting token's ticket (nullopt: none came). With `peers`, an
// admitted join goes on reading until the relay named `want` others present (PEER_JOINED), or 20 s passed.
std::optional<int32_t> RelayJoin(int port, const json& token, int& fd, std::set<uint64_t>* peers = nullptr,
                                 size_t want = 0) {
    using namespace ovrtc::wire;
    fd = rawclient::Connect(port);
    Message m;
    m.type = kJoin;
    m.roomId = token["room"]["roomId"].get<uint64_t>();
    m.uid = token["uid"].get<uint64_t>();
    m.name = "p";
    m.ticket = token["room"].value("mediaTicket", "");
    if (fd < 0 || !rawclient::SendAll(fd, Encode(m))) return std::nullopt;
    std::string buf;
    std::optional<int32_t> joined;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        while (buf.size() >= kLengthBytes) {
            const uint32_t len = ReadLength(reinterpret_cast<const uint8_t*>(buf.data()));
            if (!LengthOk(len) || buf.size() < kLengthBytes + len) break;
            Message in;
            const bool ok = Decode(reinterpret_cast<const uint8_t*>(buf.data()) + kLengthBytes, len, false, in);
            buf.erase(0, kLengthBytes + len);
            if (ok && in.type == kJoined) joined = in.code;
            if (ok && in.type == kPeerJoined && peers) peers->insert(in.uid);
        }
        if (joined && (*joined != 0 || !peers || peers->size() >= want)) return joined;
        if (!rawclient::ReadSome(fd, buf, 200)) return joined;
    }
    return joined;
}

// Pings the relay connections given to it every second from a thread of its own, as engines do (the relay
// closes a connection silent for 10 s) while the test is busy joining the others.
class RelayPinger {
public:
    ~RelayPinger() {
        m_on = false;
        m_thread.join();
    }
    void Add(int fd) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_fds.insert(fd);
    }
    // Before the fd is closed.
    void Remove(int fd) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_fds.erase(fd);
    }

private:
    std::mutex m_mutex;
    std::set<int> m_fds;
    std::atomic<bool> m_on{true};
    std::thread m_thread{[this] {
        using namespace ovrtc::wire;
        for (uint32_t id = 1; m_on; ++id) {
            Message ping;
            ping.type = kPing;
            ping.pingId = id;
            const std::string frame = Encode(ping);
            {
                std::lock_guard<std::mutex> g(m_mutex);
                for (int fd : m_fds) rawclient::SendAll(fd, frame);
            }
            for (int i = 0; i < 10 && m_on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }};
};

}  // namespace

// What a user meets: one address sends page joins to a meeting without a password as fast as it can; past its
// share it is refused (429). The meeting's host and a guest, at addresses of their own, join from the page,
// enter the conference and are let into the media relay.
TEST(MeetingPlacesProcess, OneAddressCannotTakeAMeetingsPlaces) {
    char tmpl[] = "/tmp/meeting-places-process-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", folder + "/data", "--ready-meeting", "Places"})) << server.Error();
    const json ready = server.NextLine();
    const uint64_t id = ready.is_object() ? ready.value("meetingId", uint64_t{0}) : 0;
    ASSERT_NE(id, 0u) << ready.dump();
    const int http = server.Port("http");
    auto join = [&](const std::string& name, const std::string& from, const json& extra = json::object()) {
        json body{{"meetingId", std::to_string(id)}, {"displayName", name}};
        body.update(extra);
        return PostFrom(http, "/site/join", body.dump(), from);
    };
    int taken = 0, refused = 0;
    for (size_t i = 0; i < devserver::kMaxPlacesPerAddress + 10; ++i) {
        const int code = join("out" + std::to_string(i), "127.0.6.1").value("code", 0);
        taken += code == 200;
        refused += code == 429;
    }
    EXPECT_EQ(taken, static_cast<int>(devserver::kMaxPlacesPerAddress));
    EXPECT_EQ(refused, 10);

    struct Honest {
        const char* name;
        const char* from;
        json extra;
    };
    for (const Honest& who : {Honest{"Host", "127.0.0.1", json{{"userName", "host"}}}, Honest{"Guest", "127.0.0.2", json::object()}}) {
        SCOPED_TRACE(who.name);
        const json answer = join(who.name, who.from, who.extra);
        ASSERT_EQ(answer.value("code", 0), 200) << answer.dump();
        auto session = rawclient::EnterMeeting(server.Port("session"), answer["permissionsInfo"]);
        ASSERT_NE(session, nullptr);
        int fd = -1;
        EXPECT_EQ(RelayJoin(server.Port("media"), Meetings::Token(answer), fd), 0);
        if (fd >= 0) close(fd);
    }
    server.Stop();
    std::filesystem::remove_all(folder);
}

// A meeting held on one machine, as scripts/run.sh --peers starts it: 150 participants from 127.0.0.1 join from
// the page, enter the conference and join the media relay; each is restarted once (the old one leaves, a new
// participant joins as a fresh process would), then the host joins by the creator's user name. Every one is
// let in, in the conference and at the relay, and the host sees the 150 there.
TEST(MeetingPlacesProcess, AMeetingOfOneMachineTakesEveryoneWithMedia) {
    constexpr int kPeople = 150;
    char tmpl[] = "/tmp/meeting-one-machine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", folder + "/data", "--ready-meeting", "One machine"})) << server.Error();
    const json ready = server.NextLine();
    const uint64_t id = ready.is_object() ? ready.value("meetingId", uint64_t{0}) : 0;
    ASSERT_NE(id, 0u) << ready.dump();
    const int http = server.Port("http"), sessionPort = server.Port("session"), media = server.Port("media");

    struct Person {
        std::unique_ptr<rawclient::Session> session;
        int relay = -1;
        uint64_t uid = 0;
    };
    RelayPinger pinger;
    // One join of the page from 127.0.0.1, into the conference and the relay; what it got to.
    struct Tally {
        int joined = 0, entered = 0, atRelay = 0;
    };
    auto come = [&](Person& p, const std::string& name, const std::string& user, Tally& t,
                    std::set<uint64_t>* peers = nullptr, size_t want = 0) {
        const json answer = PostFrom(http, "/site/join",
                                     json{{"meetingId", std::to_string(id)}, {"displayName", name}, {"userName", user}}.dump(),
                                     "127.0.0.1");
        if (answer.value("code", 0) != 200) {
            ADD_FAILURE() << name << ": " << answer.dump();
            return answer;
        }
        ++t.joined;
        p.uid = Meetings::Token(answer).value("uid", uint64_t{0});
        p.session = rawclient::EnterMeeting(sessionPort, answer["permissionsInfo"]);
        if (!p.session) {
            ADD_FAILURE() << name << " did not enter the conference";
            return answer;
        }
        ++t.entered;
        const auto code = RelayJoin(media, Meetings::Token(answer), p.relay, peers, want);
        if (code == 0) {
            ++t.atRelay;
            pinger.Add(p.relay);
        } else {
            ADD_FAILURE() << name << " at the relay: " << (code ? std::to_string(*code) : "no answer");
        }
        return answer;
    };
    auto leave = [&](Person& p) {
        pinger.Remove(p.relay);
        if (p.relay >= 0) close(p.relay);
        p.relay = -1;
        p.session.reset();
    };

    std::vector<Person> people(kPeople);
    Tally fresh, again, host;
    for (int i = 0; i < kPeople; ++i)
        come(people[static_cast<size_t>(i)], "Peer " + std::to_string(i + 1), "peer" + std::to_string(i + 1), fresh);
    std::set<uint64_t> second;
    for (int i = 0; i < kPeople; ++i) {
        Person& p = people[static_cast<size_t>(i)];
        leave(p);
        come(p, "Peer " + std::to_string(i + 1), "peer" + std::to_string(i + 1), again);
        second.insert(p.uid);
    }
    Person hostPerson;
    std::set<uint64_t> seen;
    const json answer = come(hostPerson, "Host", "host", host, &seen, kPeople);
    const json hostToken = Meetings::Token(answer);
    EXPECT_EQ(hostToken.is_object() ? hostToken.value("isHost", 0) : 0, 1);
    std::printf("%-24s %7s %8s %9s\n", "who", "joined", "entered", "at relay");
    std::printf("%-24s %7d %8d %9d\n", "150 fresh", fresh.joined, fresh.entered, fresh.atRelay);
    std::printf("%-24s %7d %8d %9d\n", "150 each restarted", again.joined, again.entered, again.atRelay);
    std::printf("%-24s %7d %8d %9d (sees %zu others there)\n", "the host", host.joined, host.entered, host.atRelay,
                seen.size());
    EXPECT_EQ(fresh.atRelay, kPeople);
    EXPECT_EQ(again.atRelay, kPeople);
    EXPECT_EQ(host.atRelay, 1);
    EXPECT_EQ(seen, second) << "the host sees every restarted one at the relay, none of those that left";
    leave(hostPerson);
    for (Person& p : people) leave(p);
    server.Stop();
    std::filesystem::remove_all(folder);
}
