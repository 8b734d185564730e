// dravon_kit_demo's control commands across two processes of one meeting of the devserver's meeting
// service: the creator is host, may take the other's audio right where the other may not, asks for the lock
// and the chat permission, hands the host role on; each sees the control events through the kit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <optional>
#include <regex>
#include <string>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"

namespace fs = std::filesystem;

namespace {

// One demo; its lines as they come (none of them JSON).
class Demo {
public:
    Demo(const fs::path& out, const std::vector<std::string>& args) : m_process(out.string(), args) {}
    // The first line from `from` on matching `pattern`, waiting up to `ms`; its groups.
    std::optional<std::smatch> waitFor(const std::string& pattern, int ms = 30000) {
        const std::regex re(pattern);
        auto found = m_process.WaitFor(
            [&](const nlohmann::json& j) {
                std::smatch m;
                const std::string text = j.value("raw", "");
                return std::regex_search(text, m, re);
            },
            ms);
        if (!found) return std::nullopt;
        m_kept.push_back(found->value("raw", ""));
        std::smatch m;
        std::regex_search(m_kept.back(), m, re);
        return m;
    }
    bool send(const std::string& line) { return m_process.SendRaw(line); }
    int waitExit() { return m_process.WaitExit(30000); }
    std::string output() const {
        std::string all;
        for (const auto& j : m_process.Lines()) all += j.value("raw", j.dump()) + "\n";
        return all;
    }

private:
    mtgtest::DravonPeerProcess m_process;
    std::list<std::string> m_kept;
};

TEST(KitDemoControlTest, OnlyTheHostMutesAsksForTheLockAndHandsTheHostRoleOn) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("kit_demo_control_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    Demo ann(dir / "ann.out", {"--server", service, "--create", "Weekly", "--name", "Ann", "--user", "ann"});
    auto created = ann.waitFor("^onCreateMeeting ([0-9]+) 0$");
    ASSERT_TRUE(created) << ann.output();
    const std::string meetingId = (*created)[1];
    auto annJoined = ann.waitFor("^onJoinMeeting ([0-9]+) .* 0$");
    ASSERT_TRUE(annJoined) << ann.output();
    const std::string annUid = (*annJoined)[1];
    EXPECT_TRUE(ann.waitFor("^setMtgControlHandler -> 0$"));
    EXPECT_TRUE(ann.waitFor("^setEduControlHandler -> 0$"));
    // The creator takes the host role once the meeting is ready.
    ASSERT_TRUE(ann.waitFor("^onModifyHost 0 " + annUid + "$")) << ann.output();

    Demo bob(dir / "bob.out", {"--server", service, "--meeting", meetingId, "--name", "Bob", "--user", "bob"});
    auto bobJoined = bob.waitFor("^onJoinMeeting ([0-9]+) .* 0$");
    ASSERT_TRUE(bobJoined) << bob.output();
    const std::string bobUid = (*bobJoined)[1];
    ASSERT_TRUE(ann.waitFor("^onUserJoin " + bobUid + " ")) << ann.output();
    ASSERT_TRUE(bob.waitFor("^onModifyHost [0-9]+ " + annUid + "$")) << bob.output();

    ann.send("state");
    EXPECT_TRUE(ann.waitFor("^state host=" + annUid + " .* self=host ")) << ann.output();
    bob.send("state");
    EXPECT_TRUE(bob.waitFor("^state host=" + annUid + " .* self=guest ")) << bob.output();

    // Taking a participant's audio right is the host's: a guest is refused, the host's request is answered
    // (10002 while the participant has no audio right to take).
    bob.send("mute " + annUid);
    EXPECT_TRUE(bob.waitFor("^mute " + annUid + " -> 10000$")) << bob.output();
    ann.send("mute " + bobUid);
    EXPECT_TRUE(ann.waitFor("^mute " + bobUid + " -> (0|10002)$")) << ann.output();

    // The lock and the chat permission answer through the kit (their results are the control object's).
    ann.send("lock");
    EXPECT_TRUE(ann.waitFor("^lock -> -?[0-9]+$")) << ann.output();
    ann.send("chat 1");
    EXPECT_TRUE(ann.waitFor("^chat 1 -> -?[0-9]+$")) << ann.output();
    ann.send("nonsense 1");
    EXPECT_TRUE(ann.waitFor("^unknown command: nonsense 1$")) << ann.output();

    // The host role handed over: both hear of it.
    ann.send("host " + bobUid);
    EXPECT_TRUE(ann.waitFor("^host " + bobUid + " -> 0$")) << ann.output();
    EXPECT_TRUE(ann.waitFor("^onModifyHost " + annUid + " " + bobUid + "$")) << ann.output();
    EXPECT_TRUE(bob.waitFor("^onModifyHost " + annUid + " " + bobUid + "$")) << bob.output();

    bob.send("state");
    EXPECT_TRUE(bob.waitFor("^state host=" + bobUid + " .* self=host ")) << bob.output();
    ann.send("mute " + bobUid);
    EXPECT_TRUE(ann.waitFor("^mute " + bobUid + " -> 10000$")) << ann.output();

    bob.send("quit");
    EXPECT_EQ(bob.waitExit(), 0) << bob.output();
    EXPECT_TRUE(bob.waitFor("^destroy -> 0$", 1000));
    ann.send("quit");
    EXPECT_EQ(ann.waitExit(), 0) << ann.output();
    EXPECT_TRUE(ann.waitFor("^destroy -> 0$", 1000));
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
