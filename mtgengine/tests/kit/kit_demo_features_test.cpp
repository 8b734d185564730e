// dravon_kit_demo's feature commands as two processes through a devserver: Ann opens a whiteboard, shares
// her screen, starts a recording and a live broadcast; Bob, joining later, learns of the whiteboard, the
// view to follow, the recording and the broadcast. Both end cleanly, stopping what they started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DevServerProcess.h"
#include "KitDemoProcess.h"

namespace fs = std::filesystem;
using kitdemo::Demo;

namespace {

// Each run gets its own temp directory named with the process id, so parallel runs do not share
// the server's data. An ASSERT that fails returns early, so the server stop and the directory
// removal at the end are skipped in that case.
TEST(KitDemoFeaturesTest, WhiteboardShareRecordingAndLiveFromTheCommandLine) {
    const fs::path dir = fs::temp_directory_path() / ("kit_demo_features_" + std::to_string(getpid()));
    fs::create_directories(dir);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // Ann's flags script her whole session: create the meeting, open the whiteboard "Plan", share
    // her screen, start the recording and the live broadcast with these JSON texts, then quit
    // after 20 seconds. That outlasts Bob's 10 seconds, so he joins and leaves while all of it
    // runs.
    Demo ann("--server " + service +
             " --create Weekly --name Ann --user ann --quit-after 20000 --whiteboard Plan --share"
             " --record '{\"name\":\"weekly\"}' --live '{\"url\":\"rtmp://127.0.0.1/live/weekly\"}'");
    // The first capture group is the new meeting's id, which Bob joins by below.
    auto created = ann.waitFor("^onCreateMeeting ([0-9]+) 0$");
    ASSERT_FALSE(created.empty()) << ann.output();
    auto board = ann.waitFor("^whiteboard addWhiteboard -> 0 ([0-9]+)$");
    ASSERT_FALSE(board.empty()) << ann.output();
    const std::string boardId = board[1];
    // Each step of Ann's setup must report result 0, and the server's start events for the
    // recording and the live broadcast must come back to her.
    for (const char* line : {"^whiteboard addCanvas -> 0$", "^whiteboard setCanvasWhiteboard -> 0$",
                             "^annotation setCurType -> 0$", "^whiteboard setMtgSyncInfo -> 0$",
                             "^share updateExcludeShareFilter -> 0$", "^share startScreenShare -> 0$",
                             "^record start -> 0$", "^live start -> 0$", "^onSvrRecordStart$", "^onLiveStart$"})
        EXPECT_FALSE(ann.waitFor(line).empty()) << line << "\n" << ann.output();

    Demo bob("--server " + service + " --meeting " + std::string(created[1]) +
             " --name Bob --user bob --quit-after 10000");
    EXPECT_FALSE(bob.waitFor("^onWhiteboardAdd [0-9]+ " + boardId + " Plan 1$").empty()) << bob.output();
    // Bob is told the view to follow: module 2, Ann's board, page 1, and the area 0 0 1920 1080.
    EXPECT_FALSE(bob.waitFor("^onMtgSyncInfo 2 " + boardId + " 1 0 0 1920 1080$").empty()) << bob.output();
    EXPECT_FALSE(bob.waitFor("^onSvrRecordStart$").empty()) << bob.output();
    EXPECT_FALSE(bob.waitFor("^onLiveStart$").empty()) << bob.output();
    EXPECT_EQ(bob.wait(), 0) << bob.output();

    EXPECT_EQ(ann.wait(), 0) << ann.output();
    // After Ann exits, her output must show her stopping the share, the recording and the live
    // broadcast, removing her canvas, leaving and destroying the kit.
    for (const char* line : {"^share stopScreenShare -> 0$", "^record stop -> 0$", "^live stop -> 0$",
                             "^whiteboard removeCanvas -> 0$", "^leaveMeeting -> 0$", "^destroy -> 0$"})
        EXPECT_FALSE(ann.waitFor(line).empty()) << line << "\n" << ann.output();
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
