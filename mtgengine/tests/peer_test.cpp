// dravon_peer as a process: it starts, initialises, answers bad lines with an error line and goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"

namespace {

using nlohmann::json;

// Puts the output file in gtest's temp directory and adds the process id, so concurrent runs never
// share a file; the name keeps the two tests' files apart.
std::string OutPath(const char* name) {
    return ::testing::TempDir() + "dravon_peer_" + name + "_" + std::to_string(getpid()) + ".jsonl";
}

TEST(DravonPeerTest, StartsInitialisesAndSurvivesBadLines) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // The peer is pointed at the local dev server's "http" port, so init reaches a live server.
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    mtgtest::DravonPeerProcess peer(OutPath("bad"));
    ASSERT_TRUE(peer.Started());
    auto started = peer.WaitForEvent("started");
    ASSERT_TRUE(started);
    // value() falls back to "" when "ver" is missing, so a started event without a version fails
    // the comparison instead of throwing.
    EXPECT_EQ((*started)["version"].value("ver", ""), "5.9.10");

    ASSERT_TRUE(peer.Send({{"op", "init"}, {"siteKey", "site-1"}, {"server", service}}));
    // Init is given the longer 30000 wait of the helper, unlike the later waits, which use its
    // default.
    auto init = peer.WaitForOp("init", 30000);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->value("ret", -1), 0) << init->dump();

    // Bad lines, each answered with an error line; the peer goes on.
    const std::vector<std::string> bad{
        "not json at all",
        "[1,2,3]",
        R"({"no":"op"})",
        R"({"op":"fly"})",
        R"({"op":"join","meetingId":"twelve"})",
        R"({"op":"join","uid":4294967296})",
        R"({"op":"option","type":1,"byte":300})",
        std::string(70000, 'x'),
    };
    // SendRaw writes each line unchanged, so malformed JSON, a non-object, a missing or unknown
    // op, a text meeting id, a uid one past the u32 range, a byte of 300 and a 70000-character
    // line all reach the peer as they are.
    for (const auto& line : bad) ASSERT_TRUE(peer.SendRaw(line));
    // A valid option after the bad lines shows the peer still works; its reply is told apart from
    // the error replies by carrying "ret".
    ASSERT_TRUE(peer.Send({{"op", "option"}, {"type", 1}, {"byte", 1}}));
    auto option =
        peer.WaitFor([](const json& j) { return j.value("op", "") == "option" && j.contains("ret"); });
    ASSERT_TRUE(option);
    // Errors are counted only after the version reply arrives, so the replies to every earlier
    // line are expected to be in Lines() by then.
    ASSERT_TRUE(peer.Send({{"op", "version"}}));
    ASSERT_TRUE(peer.WaitForOp("version"));
    size_t errors = 0;
    // contains() yields a bool, so each line adds at most one; exactly one error per bad line is
    // expected and none for the valid requests.
    for (const auto& l : peer.Lines()) errors += l.contains("error");
    EXPECT_EQ(errors, bad.size());
    EXPECT_EQ(option->value("ret", -1), 0) << option->dump();

    // A second init is refused with the engine's code, and the peer still answers.
    ASSERT_TRUE(peer.Send({{"op", "init"}, {"siteKey", "again"}}));
    ASSERT_TRUE(
        peer.WaitFor([](const json& j) { return j.value("op", "") == "init" && j.value("ret", 0) == 8; }));

    ASSERT_TRUE(peer.Send({{"op", "quit"}}));
    EXPECT_EQ(peer.WaitExit(), 0);
    // Nothing the peer printed is other than JSON.
    for (const auto& l : peer.Lines()) EXPECT_FALSE(l.contains("raw")) << l.dump();
}

// Passing the site key and server on the command line makes the peer initialise by itself, and
// init is expected to return 0 with this loopback address.
TEST(DravonPeerTest, InitialisesFromTheCommandLineAndEndsWithItsInput) {
    mtgtest::DravonPeerProcess peer(OutPath("args"),
                                    {"--site-key", "site-2", "--server", "http://127.0.0.1:9"});
    ASSERT_TRUE(peer.Started());
    auto init = peer.WaitForOp("init", 30000);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->value("ret", -1), 0);
    // Closing stdin instead of sending quit must still end the peer with exit code 0.
    peer.CloseInput();
    EXPECT_EQ(peer.WaitExit(), 0);
}

}  // namespace
