// Engines in separate processes (mirova_participant) meeting in a room of the devserver's media relay.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "DevServerProcess.h"
#include "media_participant_process.h"

namespace {

using namespace std::chrono_literals;
using mirovatest::Participant;
using nlohmann::json;

// Frames keep arriving at `p` from `uid`: the pattern's frame counter goes up.
void expectFramesFlowing(Participant& p, int uid) {
    // Polls up to 50 video reports from `p` about `uid` until one carries a lastFrame of 0 or
    // more, meaning a frame of the pattern has arrived. It then reads up to 10 more until the
    // counter has moved more than 2 past that one: a first lastFrame of 10 needs a later one of 13
    // or more. Each ASSERT returns from this helper only, so callers keep running after a failure
    // here.
    json first;
    for (int i = 0; i < 50 && (first.is_null() || first.value("lastFrame", -1) < 0); ++i) first = p.nextVideo(uid);
    ASSERT_FALSE(first.is_null()) << p.dump();
    ASSERT_GE(first.value("lastFrame", -1), 0) << first.dump();
    json later;
    for (int i = 0; i < 10; ++i) {
        later = p.nextVideo(uid);
        if (later.value("lastFrame", -1) > first.value("lastFrame", -1) + 2) break;
    }
    EXPECT_GT(later.value("lastFrame", -1), first.value("lastFrame", -1) + 2) << later.dump();
    EXPECT_GT(later.value("frames", 0), first.value("frames", 0));
    EXPECT_EQ(later.value("width", 0), 320);
    EXPECT_EQ(later.value("height", 0), 180);
}

// Each test gets its own devserver process. Its http port is what Participants are given to reach
// the room, so a failed start or a port of 0 ends the test in SetUp.
class MediaCrossProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
        m_port = m_server.Port("http");
        ASSERT_GT(m_port, 0);
    }
    devserver::testing::DevServerProcess m_server;
    int m_port = 0;
};

TEST_F(MediaCrossProcess, VideoAndToneReachTheSubscriber) {
    // The subscriber is only started once the publisher reports published, so its videoStart
    // refers to a stream that already exists.
    Participant a(m_port, 1, {"--publish", "--tone", "8000"});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart")) << b.dump();
    expectFramesFlowing(b, 1);
    // The tone's level arrives at the speaker (Opus keeps it within a few percent).
    bool heard = false;
    // The tone is sent at 8000, and the window of 6500 to 9500 leaves room for the codec. Up to 20
    // audio reports are read before the test gives up.
    for (int i = 0; i < 20 && !heard; ++i) {
        json s = b.nextAudio();
        int peak = s.value("speakerPeak", 0);
        heard = peak > 6500 && peak < 9500 && s.value("speakerSamples", 0) > 0;
    }
    EXPECT_TRUE(heard);
}

TEST_F(MediaCrossProcess, EngineWithoutAValidTicketFailsItsJoin) {
    // The room token is for uid 1. Its ticket is replayed under uid 2, and then an empty ticket is
    // tried; both joins are expected to end with result -102.
    const auto token = m_server.JoinRoom("cross", 1);
    ASSERT_TRUE(token.is_object());
    const std::string relay = token.value("mediaIp", ""), room = std::to_string(token.value("roomId", uint64_t{0}));
    // uid 1's ticket shown as uid 2, and no ticket at all: the relay refuses, the engine reports the join refused.
    for (const std::string& ticket : {token.value("mediaTicket", ""), std::string()}) {
        // The relay address, room, uid and ticket are passed directly on the command line, so the
        // ticket is exactly the one chosen in the loop.
        Participant p({"--server", relay, "--room", room, "--uid", "2", "--ticket", ticket}, {});
        EXPECT_TRUE(p.waitLine([](const json& j) {
            return j.value("event", "") == "joined" && j.value("result", 0) == -102;
        })) << p.dump();
    }
}

TEST_F(MediaCrossProcess, KilledSubscriberDoesNotDisturbTheOthers) {
    Participant a(m_port, 1, {"--publish"});
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    Participant c(m_port, 3, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart"));
    ASSERT_TRUE(c.waitEvent("videoStart"));
    expectFramesFlowing(b, 1);
    // SIGKILL gives the subscriber no chance to leave. The publisher must still see uid 2 leave
    // with cause 1, and the other subscriber's frames must keep coming.
    b.stop(SIGKILL);
    EXPECT_TRUE(a.waitLine([](const json& j) {
        return j.value("event", "") == "userLeave" && j.value("uid", 0) == 2 && j.value("cause", 0) == 1;
    })) << a.dump();
    expectFramesFlowing(c, 1);
}

TEST_F(MediaCrossProcess, RelayKilledGivesTheLostConnectionCodes) {
    Participant a(m_port, 1, {"--publish"});
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart"));
    // Killing the devserver takes its relay with it. Each engine should first report a disconnect
    // with reason -218 within 5 s, and then -204 within 15 s once reconnecting has given up.
    kill(m_server.Pid(), SIGKILL);
    // Builds a predicate matching a disconnected connection event with the given reason, so both
    // stages use the same check.
    auto lost = [](int reason) {
        return [reason](const json& j) {
            return j.value("event", "") == "connection" && j.value("state", "") == "disconnected" &&
                   j.value("reason", 0) == reason;
        };
    };
    EXPECT_TRUE(a.waitLine(lost(-218), 5s)) << a.dump();
    EXPECT_TRUE(b.waitLine(lost(-218), 5s)) << b.dump();
    // Nothing comes back within the reconnect window: lost for good.
    EXPECT_TRUE(a.waitLine(lost(-204), 15s)) << a.dump();
    EXPECT_TRUE(b.waitLine(lost(-204), 15s)) << b.dump();
}

}  // namespace
