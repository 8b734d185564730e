// dravon_kit_demo's control commands across two processes of one meeting of the devserver's meeting
// service: the creator is host, may take the other's audio right where the other may not, asks for the lock
// and the chat permission, hands the host role on; each sees the control events through the kit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"

namespace fs = std::filesystem;

namespace {

using Match = std::function<bool(const std::string&)>;

Match exact(const std::string& text) {
    return [text](const std::string& line) { return line == text; };
}
Match prefix(const std::string& text) {
    return [text](const std::string& line) { return line.rfind(text, 0) == 0; };
}
// A line of these words, "*" standing for any one word.
Match words(const std::vector<std::string>& expected) {
    return [expected](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> got{std::istream_iterator<std::string>(in),
                                     std::istream_iterator<std::string>()};
        if (got.size() != expected.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (expected[i] != "*" && expected[i] != got[i]) return false;
        return true;
    };
}
std::string word(const std::string& line, size_t index) {
    std::istringstream in(line);
    std::string w;
    for (size_t i = 0; i <= index && (in >> w); ++i) {
    }
    return w;
}

// One demo; its lines as they come (none of them JSON).
class Demo {
public:
    Demo(const fs::path& out, const std::vector<std::string>& args) : m_process(out.string(), args) {}
    // The first line that matches, waiting up to `ms`.
    std::optional<std::string> waitFor(const Match& match, int ms = 30000) {
        auto found =
            m_process.WaitFor([&](const nlohmann::json& j) { return match(j.value("raw", "")); }, ms);
        if (!found) return std::nullopt;
        return found->value("raw", "");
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
};

TEST(KitDemoControlTest, OnlyTheHostMutesAsksForTheLockAndHandsTheHostRoleOn) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("kit_demo_control_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    Demo ann(dir / "ann.out", {"--server", service, "--create", "Weekly", "--name", "Ann", "--user", "ann"});
    auto created = ann.waitFor(words({"onCreateMeeting", "*", "0"}));
    ASSERT_TRUE(created) << ann.output();
    const std::string meetingId = word(*created, 1);
    auto annJoined = ann.waitFor(words({"onJoinMeeting", "*", "2", "Ann", "ann", "0", "0"}));
    ASSERT_TRUE(annJoined) << ann.output();
    const std::string annUid = word(*annJoined, 1);
    EXPECT_TRUE(ann.waitFor(exact("setMtgControlHandler -> 0")));
    EXPECT_TRUE(ann.waitFor(exact("setEduControlHandler -> 0")));
    // The creator takes the host role once the meeting is ready.
    ASSERT_TRUE(ann.waitFor(exact("onModifyHost 0 " + annUid))) << ann.output();

    Demo bob(dir / "bob.out",
             {"--server", service, "--meeting", meetingId, "--name", "Bob", "--user", "bob"});
    auto bobJoined = bob.waitFor(words({"onJoinMeeting", "*", "2", "Bob", "bob", "0", "0"}));
    ASSERT_TRUE(bobJoined) << bob.output();
    const std::string bobUid = word(*bobJoined, 1);
    ASSERT_TRUE(ann.waitFor(prefix("onUserJoin " + bobUid + " "))) << ann.output();
    ASSERT_TRUE(bob.waitFor(words({"onModifyHost", "*", annUid}))) << bob.output();

    ann.send("state");
    EXPECT_TRUE(ann.waitFor(words({"state", "host=" + annUid, "*", "*", "self=host", "*"}))) << ann.output();
    bob.send("state");
    EXPECT_TRUE(bob.waitFor(words({"state", "host=" + annUid, "*", "*", "self=guest", "*"}))) << bob.output();

    // Taking a participant's audio right is the host's: a guest is refused, the host's request is answered
    // (10002 while the participant has no audio right to take).
    bob.send("mute " + annUid);
    EXPECT_TRUE(bob.waitFor(exact("mute " + annUid + " -> 10000"))) << bob.output();
    ann.send("mute " + bobUid);
    EXPECT_TRUE(ann.waitFor([&](const std::string& l) {
        return l == "mute " + bobUid + " -> 0" || l == "mute " + bobUid + " -> 10002";
    })) << ann.output();

    // The lock and the chat permission answer through the kit (their results are the control object's).
    ann.send("lock");
    EXPECT_TRUE(ann.waitFor(words({"lock", "->", "*"}))) << ann.output();
    ann.send("chat 1");
    EXPECT_TRUE(ann.waitFor(words({"chat", "1", "->", "*"}))) << ann.output();
    ann.send("nonsense 1");
    EXPECT_TRUE(ann.waitFor(exact("unknown command: nonsense 1"))) << ann.output();

    // The host role handed over: both hear of it.
    ann.send("host " + bobUid);
    EXPECT_TRUE(ann.waitFor(exact("host " + bobUid + " -> 0"))) << ann.output();
    EXPECT_TRUE(ann.waitFor(exact("onModifyHost " + annUid + " " + bobUid))) << ann.output();
    EXPECT_TRUE(bob.waitFor(exact("onModifyHost " + annUid + " " + bobUid))) << bob.output();

    bob.send("state");
    EXPECT_TRUE(bob.waitFor(words({"state", "host=" + bobUid, "*", "*", "self=host", "*"}))) << bob.output();
    ann.send("mute " + bobUid);
    EXPECT_TRUE(ann.waitFor(exact("mute " + bobUid + " -> 10000"))) << ann.output();

    bob.send("quit");
    EXPECT_EQ(bob.waitExit(), 0) << bob.output();
    EXPECT_TRUE(bob.waitFor(exact("destroy -> 0"), 1000));
    ann.send("quit");
    EXPECT_EQ(ann.waitExit(), 0) << ann.output();
    EXPECT_TRUE(ann.waitFor(exact("destroy -> 0"), 1000));
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
