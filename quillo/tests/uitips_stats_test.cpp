// The statistics records and report without widgets: the delta rule, the remote lookups, statuses, leave
// and disconnect, the report's text, the toolbar summary and the two tips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MtgEngineMediaStats.h"
#include "MtgUIStatsCore.h"

namespace {

// Builds a core whose hooks read selfUid and selfStatus through this at call time, so a test can
// change them between reports, and whose showTip and logInfo hooks append to tips and logs.
// Members are constructed in declaration order, and core is declared after everything its hooks
// touch, so all of that exists before the core does.
struct StatsFixture : ::testing::Test {
    std::vector<std::string> tips, logs;
    qint64 selfUid = 7;
    // 16 is a status the poor-upload check treats as microphone on; the test later sets 0 and
    // nullopt, and both count as off.
    std::optional<qint64> selfStatus = 16;
    MtgUIStatsCore core{hooks()};

    MtgUIStatsCore::Hooks hooks() {
        MtgUIStatsCore::Hooks h;
        h.selfUid = [this] { return selfUid; };
        h.selfStatus = [this] { return selfStatus; };
        // Records each tip as its key plus its seconds cut to an int, so key stats_tip_poor_upload
        // with 5.0 s becomes "stats_tip_poor_upload 5".
        h.showTip = [this](const char* key, double s) { tips.push_back(std::string(key) + " " + std::to_string(int(s))); };
        h.logInfo = [this](const QString& l) { logs.push_back(l.toStdString()); };
        return h;
    }
    // Joins as uid 7, the value selfUid returns, so local send reports with uid 7 are taken and
    // reports from other uids are dropped.
    void join() { core.onJoinMeeting(7, "Ann", 0); }
    // Idle is the complement of cpu. The fixed memory figures print as totalPhys = 16GB (16777216
    // ÷ 1024 ÷ 1024) and workingSetSize = 200MB (204800 ÷ 1024) in the report tests.
    static MtgEngineSystemStats system(qint64 cpu) {
        MtgEngineSystemStats s;
        s.totalCpuUsage = cpu;
        s.idleCpuUsage = 100 - cpu;
        s.totalPhys = 16777216;
        s.workingSetSize = 204800;
        s.memoryLoad = 40;
        return s;
    }
    // Sets only uid and packetsLost; the default uid 7 makes it a report of the local user once
    // joined.
    void audioSend(qint64 lost, qint64 uid = 7) {
        MtgEngineAudioSendStats s;
        s.uid = uid;
        s.packetsLost = lost;
        core.onAudioSendStats(s);
    }
};

// Each step returns counter minus base, or 0 when the counter fell below base, and rebases to the
// counter: 1000−0=1000, 1500−1000=500, 400 is below 1500 so 0 with base now 400, 700−400=300,
// 700−700=0, leaving base 700. From min to max the true difference does not fit in qint64, so the
// result is capped at max.
TEST(StatsNumbers, DeltaRuleNeverGoesBelowZeroAndRebases) {
    qint64 base = 0;
    const std::vector<std::pair<qint64, qint64>> steps = {{1000, 1000}, {1500, 500}, {400, 0}, {700, 300}, {700, 0}};
    for (const auto& [counter, expected] : steps) EXPECT_EQ(mtgstats::delta(counter, base), expected) << counter;
    EXPECT_EQ(base, 700);
    qint64 low = std::numeric_limits<qint64>::min();
    EXPECT_EQ(mtgstats::delta(std::numeric_limits<qint64>::max(), low), std::numeric_limits<qint64>::max());
}

TEST(StatsNumbers, RatesAndSummaryTexts) {
    // rate truncates: 12345 bytes × 8 ÷ 1000 = 98.76, shown as 98kbps.
    EXPECT_EQ(mtgstats::rate(12345), "98kbps");
    EXPECT_EQ(mtgstats::rate(0), "0kbps");
    // The expected max ÷ 125 equals bytes × 8 ÷ 1000 without the multiplication, so the largest
    // counter prints without overflow.
    EXPECT_EQ(mtgstats::rate(std::numeric_limits<qint64>::max()), QString::number(std::numeric_limits<qint64>::max() / 125) + "kbps");
    const std::vector<std::pair<qint64, const char*>> doubles = {
        {12345, "98.76kbps"}, {0, "0.0kbps"}, {12500000, "100000.0kbps"}, {125, "1.0kbps"}, {1, "0.008kbps"}};
    // doubleRate keeps the fraction, so 12345 gives 98.76 and 1 gives 0.008, while whole values
    // keep one decimal: 125 gives 1.0 and 0 gives 0.0.
    for (const auto& [bytes, text] : doubles) EXPECT_EQ(mtgstats::doubleRate(bytes), text) << bytes;
    // k = bytes × 8 ÷ 1000: 999.4, 999.6 (formatted after the comparison), 1000.0, 0.
    const std::vector<std::pair<qint64, const char*>> summaries = {
        {124925, "999kb"}, {124950, "1000kb"}, {125000, "1.0mb"}, {0, "0kb"}, {12639845, "101.1mb"}};
    // From 1000 kb on, the text switches to mb, which is kb ÷ 1000 with one decimal: 12639845
    // bytes is 101118.76 kb, so 101.1mb. The same total is the sent summary in the full report
    // test.
    for (const auto& [bytes, text] : summaries) EXPECT_EQ(mtgstats::summaryText(bytes), text) << bytes;
}

// remoteStatsArr keeps one entry per uid and source, in arrival order. findRemote matches both,
// sends "screen-default" and an empty source to the uid's first entry, and returns nullptr for an
// unknown source or uid.
TEST_F(StatsFixture, RemoteLookupsTakeTheFirstFit) {
    core.onUserJoin(9, "Bob");
    core.onUserJoin(9, "Bob again");
    core.onRemoteVideoStatus(9, "cam", 1);
    core.onRemoteVideoStatus(9, "scr", 1);
    core.onRemoteVideoStatus(5, "cam", 1);
    // Each status 1 for a new uid and source adds an entry, including uid 5, which never joined;
    // the repeated onUserJoin adds none.
    ASSERT_EQ(core.remoteStatsArr.size(), 3u);
    StatsRecvStats* cam = core.remoteStatsArr[0].get();
    StatsRecvStats* scr = core.remoteStatsArr[1].get();
    EXPECT_EQ(cam->recvDisplayName, "Bob");  // the first userArr entry of the uid
    struct Case {
        qint64 uid;
        const char* source;
        StatsRecvStats* found;
    };
    for (const Case& c : std::vector<Case>{{9, "screen-default", cam}, {9, "", cam}, {9, "scr", scr}, {9, "cam", cam},
                                           {9, "other", nullptr}, {6, "", nullptr}, {5, "cam", core.remoteStatsArr[2].get()}})
        EXPECT_EQ(core.findRemote(c.uid, c.source), c.found) << c.uid << " " << c.source;

    // Audio reports land on the user's first entry; a user without entry is dropped.
    MtgEngineAudioRecvStats a;
    a.uid = 9;
    a.bytesReceived = 1000;
    core.onAudioRecvStats(a);
    a.uid = 6;
    core.onAudioRecvStats(a);
    EXPECT_EQ(cam->audioBytesReceived, 1000);
    EXPECT_EQ(scr->audioBytesReceived, 0);
}

// Status codes as this test shows them: 0 removes an entry and adds nothing when it is absent, 3
// leaves an existing entry alone, and 2 zeroes its video bytes. Subscribing sets isVideo for type
// 0 and isScreenShare for type 1, and unsubscribing clears only the flag of its own type.
TEST_F(StatsFixture, RemoteVideoStatusesAndSubscriptions) {
    core.onRemoteVideoStatus(9, "cam", 0);  // gone before ever listed: nothing is added
    EXPECT_TRUE(core.remoteStatsArr.empty());
    core.onRemoteVideoStatus(9, "cam", 1);
    StatsRecvStats* e = core.findRemote(9, "cam");
    ASSERT_NE(e, nullptr);
    // A listed entry has no video flag until its stream is subscribed.
    EXPECT_FALSE(e->isVideo);
    core.onSubscribeStream(9, "cam", 0);
    // screen-default resolves to the uid's first entry, so the cam entry gets the share flag.
    core.onSubscribeStream(9, "screen-default", 1);
    EXPECT_TRUE(e->isVideo && e->isScreenShare);
    MtgEngineVideoRecvStats v;
    v.uid = 9;
    v.sourceID = "cam";
    v.bytesReceived = 5000;
    core.onVideoRecvStats(v);
    core.onRemoteVideoStatus(9, "cam", 3);
    EXPECT_EQ(e->videoBytesReceived, 5000);  // 3 changes nothing
    core.onRemoteVideoStatus(9, "cam", 2);
    EXPECT_EQ(e->videoBytesReceived, 0);
    core.onUnsubscribeStream(9, "cam", 0);
    EXPECT_FALSE(e->isVideo);
    EXPECT_TRUE(e->isScreenShare);
    core.onRemoteVideoStatus(9, "cam", 0);
    EXPECT_TRUE(core.remoteStatsArr.empty());

    // The local user's share switches the local flag, before the join nothing.
    core.onSubscribeStream(7, "screen-default", 1);
    join();
    // The identical call before the join had no local record to change.
    core.onSubscribeStream(7, "screen-default", 1);
    EXPECT_TRUE(core.localSendStats->isScreenShare);
    // An empty source clears the local share flag as well.
    core.onUnsubscribeStream(7, "", 1);
    EXPECT_FALSE(core.localSendStats->isScreenShare);
}

// onUserLeave removes every remoteStatsArr entry of the uid, even when entries of another user sit
// between them, and removes the uid's userArr entry too; the entry of uid 5 keeps its place.
TEST_F(StatsFixture, ALeaverTakesAllItsEntries) {
    core.onUserJoin(9, "Bob");
    core.onUserJoin(5, "Eve");
    core.onRemoteVideoStatus(9, "cam", 1);
    core.onRemoteVideoStatus(5, "cam", 1);
    core.onRemoteVideoStatus(9, "scr", 1);
    core.onUserLeave(9);
    ASSERT_EQ(core.remoteStatsArr.size(), 1u);
    EXPECT_EQ(core.remoteStatsArr[0]->uid, 5);
    EXPECT_EQ(core.findRemote(9), nullptr);
    ASSERT_EQ(core.userArr.size(), 1u);
    core.onUserLeave(42);  // never joined: nothing
    EXPECT_EQ(core.remoteStatsArr.size(), 1u);
}

// Until onJoinMeeting creates localSendStats, local status calls find no record and are ignored.
TEST_F(StatsFixture, LocalStatusesNeedTheJoin) {
    core.onLocalAudioStatus(3);
    core.onLocalVideoStatus("cam", 3);
    EXPECT_EQ(core.localSendStats, nullptr);
    join();
    // Status 3 switches the audio flag on.
    core.onLocalAudioStatus(3);
    EXPECT_TRUE(core.localSendStats->isAudio);
    core.onLocalVideoStatus("cam", 3);
    // A source already in videoSendsArr is not added a second time.
    core.onLocalVideoStatus("cam", 3);
    EXPECT_EQ(core.localSendStats->videoSendsArr.size(), 1u);
    EXPECT_TRUE(core.localSendStats->isVideo);
    core.onLocalVideoStatus("other", 1);  // not listed, the list not empty: stays on
    EXPECT_TRUE(core.localSendStats->isVideo);
    // Switching off the one listed source empties the list, and that clears isVideo.
    core.onLocalVideoStatus("cam", 1);
    EXPECT_FALSE(core.localSendStats->isVideo);
    core.localSendStats->isVideo = true;
    core.onLocalVideoStatus("other", 0);  // not listed, the list empty: cleared
    EXPECT_FALSE(core.localSendStats->isVideo);
    // A report of another uid is dropped; a later join keeps the first uid.
    audioSend(3, 8);
    EXPECT_EQ(core.localSendStats->audioPacketsLost, 0);
    core.onJoinMeeting(99, "Ann 2", 0);
    EXPECT_EQ(core.localSendStats->uid, 7);
    EXPECT_EQ(core.localSendStats->sendDisplayName, "Ann 2");
}

// onLeaveMeeting(5) returns false and keeps everything. onLeaveMeeting(0) returns true and empties
// the remote and user lists but keeps the local record. onDisconnect zeroes counters and share
// flags but keeps entries and isVideo flags.
TEST_F(StatsFixture, LeaveAndDisconnect) {
    join();
    core.onUserJoin(9, "Bob");
    core.onRemoteVideoStatus(9, "cam", 1);
    core.onLocalVideoStatus("cam", 3);
    EXPECT_FALSE(core.onLeaveMeeting(5));
    EXPECT_EQ(core.remoteStatsArr.size(), 1u);

    StatsRecvStats* e = core.remoteStatsArr[0].get();
    e->audioBytesReceived = e->videoBytesReceived = 10;
    e->isScreenShare = e->isVideo = true;
    core.systemStats->otherBytesSent = core.systemStats->otherBytesReceived = 10;
    core.localSendStats->audioBytesSent = 10;
    // These are nonzero values, so the resets after onDisconnect can be seen.
    core.audioPkgLostChickTime = 3;
    core._firstCpuTip = true;
    core._hightCpuCount = 2;
    core.onDisconnect();
    EXPECT_EQ(e->audioBytesReceived + e->videoBytesReceived, 0);
    EXPECT_FALSE(e->isScreenShare);
    EXPECT_TRUE(e->isVideo);
    EXPECT_TRUE(core.localSendStats->videoSendsArr.empty());
    EXPECT_TRUE(core.localSendStats->isVideo);  // the flag stays over an empty list
    EXPECT_EQ(core.systemStats->otherBytesSent + core.systemStats->otherBytesReceived, 0);
    EXPECT_EQ(core.audioPkgLostChickTime + core._hightCpuCount, 0);
    EXPECT_FALSE(core._firstCpuTip);
    EXPECT_EQ(core.remoteStatsArr.size(), 1u);

    EXPECT_TRUE(core.onLeaveMeeting(0));
    EXPECT_TRUE(core.remoteStatsArr.empty());
    EXPECT_TRUE(core.userArr.empty());
    EXPECT_NE(core.localSendStats, nullptr);
    // A disconnect before any join resets what does not need the local record.
    MtgUIStatsCore fresh;
    // A default-built core with no hooks and no local record gets through the disconnect.
    fresh.onDisconnect();
    EXPECT_EQ(fresh.localSendStats, nullptr);
}

// Sections print in a fixed order, and each header is followed by a blank line. With no remote
// entries, the report goes straight from the local block to [system payload].
TEST_F(StatsFixture, ReportWithoutRemotesAndWithFlagsOff) {
    join();
    core.onLocalVideoStatus("cam", 3);
    MtgEngineVideoSendStats v;
    v.uid = 7;
    v.sourceID = "cam";
    // 1250 bytes × 8 ÷ 1000 = 10, so video up and totalSent both read 10.
    v.bytesSent = 1250;
    core.onVideoSendStats(v);
    core.localSendStats->isVideo = false;  // not shown, still counted
    // The system report is what rebuilds lagerText, so it has to come after the send report.
    core.onSystemStats(system(12));
    const char* expected =
        "[stats report]\n\n[network quality]\nnetworkSendQuality = 0\nnetworkRecvQuality = 0\n\n"
        "[localUser info]\nuid = 7\nsendDisplayName = Ann\n\n[video sent]\n"
        "\n[system payload]\ntotalCpuUsage = 12%\nidleCpuUsage = 88%\ntotalPhys = 16GB\nworkingSetSize = 200MB\n"
        "memoryLoad= 40%\n\n"
        "[other bytes info]\notherBytesSent = 0.0kbps\notherBytesSentLost = 0.0kbps\notherBytesReceived = 0.0kbps\n"
        "otherBytesReceivedLost = 0.0kbps\n\n"
        "[others]\naudio up = 0kbps\naudio down =  0kbps\nvideo up = 10kbps\nvideo down = 0kbps\n\n"
        " [total reports]\n totalSent = 10\n totalRecv = 0";
    EXPECT_EQ(core.lagerText.toStdString(), expected);

    // A remote entry with every flag clear prints its three heading lines only; isVideo over an empty
    // source list prints the heading only.
    core.onUserJoin(9, "Bob");
    core.onRemoteVideoStatus(9, "cam", 1);
    core.localSendStats->videoSendsArr.clear();
    core.localSendStats->isVideo = true;
    // buildStatsReport returns the text directly, without waiting for a system report.
    const std::string report = core.buildStatsReport().toStdString();
    EXPECT_NE(report.find("[video sent]\n\n[remoteUser info]\nuid = 9\nrecvDisplayName = Bob\n\n[system payload]"),
              std::string::npos)
        << report;
}

// The counters are chosen so each rate comes out exact: 2500 audio bytes give 20kbps, 125000 share
// bytes 1000kbps, 250000 video bytes 2000kbps and 6250 audio bytes 50kbps. totalSent adds the sent
// rates, 98.76 + 20 + 1000 + 100000 = 101118.76, printed as 101118. totalRecv adds 2000 + 50 + 100
// + 98.76 = 2248.
TEST_F(StatsFixture, ReportWithEverything) {
    join();
    core.systemStats->networkSendQuality = 2;
    core.systemStats->networkRecvQuality = 3;
    core.onLocalVideoStatus("cam1", 3);
    core.onLocalAudioStatus(3);
    core.onSubscribeStream(7, "screen-default", 1);
    core.onUserJoin(9, "Bob <b>");
    // Status 3 also lists an entry that is not there yet, here v9.
    core.onRemoteVideoStatus(9, "v9", 3);
    core.onSubscribeStream(9, "v9", 0);
    // screen-default goes to uid 9's first entry, v9, so the share receive block prints under it.
    core.onSubscribeStream(9, "screen-default", 1);
    core.onRemoteAudioStatus(9, 3);

    MtgEngineVideoSendStats vs{7, "cam1", 12345, 10, 1, 640, 360, 15, 2};
    core.onVideoSendStats(vs);
    MtgEngineAudioSendStats as;
    as.uid = 7, as.bytesSent = 2500, as.packetsSent = 50, as.inputLevel = -3;
    core.onAudioSendStats(as);
    MtgEngineVideoSendStats ss{7, "screen", 125000, 100, 3, 1920, 1080, 5, 1};
    core.onScreenShareSendStats(ss);
    MtgEngineVideoSendBweStats bwe;
    bwe.uid = 7, bwe.availableSendBandwidth = 1500, bwe.targetEncBitrate = 1200, bwe.transmitBitrate = 1100;
    bwe.actualEncBitrate = 1000, bwe.retransmitBitrate = 50, bwe.bucketDelay = 9;
    core.onVideoSendBweStats(bwe);
    core.onVideoRecvStats(MtgEngineVideoRecvStats{9, "v9", 250000, 200, 4, 1280, 720, 30, 1});
    core.onVideoRecvBweStats(MtgEngineVideoRecvBweStats{9, "v9", 3000});
    MtgEngineAudioRecvStats ar;
    ar.uid = 9, ar.bytesReceived = 6250, ar.packetsReceived = 300, ar.packetsLost = 2, ar.outputLevel = 100;
    ar.decodingNormal = 290, ar.decodingPLC = 8, ar.decodingPLCCNG = 2;
    core.onAudioRecvStats(ar);
    core.onScreenShareRecvStats(MtgEngineVideoRecvStats{9, "screen-default", 12500, 40, 0, 1920, 1080, 10, 0});
    core.onScreenShareRecvBweStats(MtgEngineVideoRecvBweStats{9, "screen-default", 4000});
    // The second field is printed as otherBytesSentLost: 10 × 8 ÷ 1000 = 0.08kbps.
    core.onOtherDataSendStats(MtgEngineOtherDataSendStats{12500000, 10});
    core.onOtherDataRecvStats(MtgEngineOtherDataRecvStats{12345, 0});
    core.onSystemStats(system(12));

    const char* expected = R"([stats report]

[network quality]
networkSendQuality = 2
networkRecvQuality = 3

[localUser info]
uid = 7
sendDisplayName = Ann

[video sent]
videoSourceID = cam1
videoBytesSent = 98kbps
videoPacketsSent = 10
videoPacketsLost = 1
videoWidth = 640
videoHeight = 360
videoFramerate = 15
videoPlisReceived = 2

[audio sent]
audioBytesSent = 20kbps
audioPacketsSent = 50
audioPacketsLost = 0
audioInputLevel = -3

[screenShare sent]
screenShareBytesSent = 1000kbps
screenSharePacketsSent = 100
screenSharePacketsLost = 3
screenShareWidth = 1920
screenShareHeight = 1080
screenShareFramerate = 5
screenSharePlisReceived = 1

[video sent BW estimate]
availableSendBandwidth = 1500
targetEncBitrate = 1200
transmitBitrate = 1100
actualEncBitrate = 1000
retransmitBitrate = 50
bucketDelay = 9


[remoteUser info]
uid = 9
recvDisplayName = Bob <b>
videoSourceID = v9

[video recv]
videoBytesReceived = 2000kbps
videoPacketsReceived = 200
videoPacketsLost = 4
videoWidth = 1280
videoHeight = 720
videoFramerate = 30
videoPlisSent = 1

[video recv BW estimate]
availableReceiveBandwidth = 3000

[audio recv]
audioBytesReceived = 50kbps
audioPacketsReceived = 300
audioPacketsLost = 2
audioOutputLevel = 100
audioDecodingNormal = 290
audioDecodingPLC = 8
audioDecodingPLCCNG = 2

[screenShare recv]
screenShareBytesReceived = 100kbps
screenSharePacketsReceived = 40
screenSharePacketsLost = 0
screenShareWidth = 1920
screenShareHeight = 1080
screenShareFramerate = 10
screenSharePlisSent = 0

[screenShare recv BW estimate]
screenShareAvailableReceiveBandwidth = 4000


[system payload]
totalCpuUsage = 12%
idleCpuUsage = 88%
totalPhys = 16GB
workingSetSize = 200MB
memoryLoad= 40%

[other bytes info]
otherBytesSent = 100000.0kbps
otherBytesSentLost = 0.08kbps
otherBytesReceived = 98.76kbps
otherBytesReceivedLost = 0.0kbps

[others]
audio up = 20kbps
audio down =  50kbps
video up = 98kbps
video down = 2000kbps

 [total reports]
 totalSent = 101118
 totalRecv = 2248)";
    EXPECT_EQ(core.lagerText.toStdString(), expected);
    // The summaries work on bytes. Sent is 12345 + 2500 + 125000 + 12500000 = 12639845, giving
    // 101.1mb. Received is 250000 + 6250 + 12500 + 12345 = 281095, which is 2248.76 kb and so
    // 2.2mb.
    EXPECT_EQ(core.sentSummary(), "101.1mb");
    EXPECT_EQ(core.recvSummary(), "2.2mb");
}

// A tip needs three reports in a row above 80, and 80 breaks a run. After a tip, a steady run tips
// again only 180 reports later, and a dip followed by a new run of three inside that span shows
// nothing. Each tip is stats_tip_high_cpu_used for 3 s.
TEST_F(StatsFixture, HighCpuTipRuns) {
    struct Case {
        const char* name;
        std::vector<int> cpu;
        std::vector<int> tipsAt;  // 1-based report numbers
    };
    // 363 reports is 3 + 180 + 180, so tips come at reports 3, 183 and 363.
    std::vector<int> steady(363, 81);
    const std::vector<Case> cases = {
        {"three in a row", {81, 81, 81}, {3}},
        {"broken run", {81, 80, 81, 81}, {}},
        {"quiet for 179 reports, again on the 180th", steady, {3, 183, 363}},
        {"below after a tip", {90, 90, 90, 10, 90, 90, 90}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new core, so run and interval counters do not carry over; hooks() binds
        // it to the fixture's tips.
        MtgUIStatsCore fresh(hooks());
        tips.clear();
        std::vector<int> at;
        for (size_t i = 0; i < c.cpu.size(); ++i) {
            const size_t before = tips.size();
            fresh.onSystemStats(system(c.cpu[i]));
            if (tips.size() > before) at.push_back(int(i) + 1);
        }
        EXPECT_EQ(at, c.tipsAt);
        for (const auto& t : tips) EXPECT_EQ(t, "stats_tip_high_cpu_used 3");
    }
}

// Every 15th local audio report compares packetsLost with the baseline audioPkgLossTotal. A loss
// of 50 shows stats_tip_poor_upload for 5 s and logs it, a loss of 49 does not, and in both cases
// the baseline moves to the counter.
TEST_F(StatsFixture, PoorUploadEveryFifteenAudioReports) {
    // With no local record yet, these reports are not counted, so audioPkgLostChickTime stays 0.
    for (int i = 0; i < 20; ++i) audioSend(100);  // before the join: not counted
    join();
    EXPECT_EQ(core.audioPkgLostChickTime, 0);
    for (int i = 0; i < 14; ++i) audioSend(49);
    // This uid 8 report is not counted, so the uid 7 report that follows is the 15th.
    audioSend(100, 8);  // another uid: not counted
    EXPECT_TRUE(tips.empty());
    audioSend(49);  // the 15th: 49 lost since 0
    EXPECT_TRUE(tips.empty());
    // The second check sees 99 − 49 = 50.
    for (int i = 0; i < 15; ++i) audioSend(99);  // 50 more
    EXPECT_EQ(tips, std::vector<std::string>{"stats_tip_poor_upload 5"});
    EXPECT_EQ(logs, std::vector<std::string>{"[app],MtgUIStatsImpl,audioPkgLostRate lossOnce = 50,poor up load"});
    EXPECT_EQ(core.localSendStats->audioPkgLossTotal, 99);

    // Microphone off: no tip, the baseline goes back to 0, so the next check counts the whole loss.
    selfStatus = 0;
    for (int i = 0; i < 15; ++i) audioSend(120);
    EXPECT_EQ(core.localSendStats->audioPkgLossTotal, 0);
    selfStatus = std::nullopt;  // no local user counts as off
    for (int i = 0; i < 15; ++i) audioSend(120);
    selfStatus = 16;
    // With the microphone back on, the check sees 120 − 0 = 120 and tips.
    for (int i = 0; i < 15; ++i) audioSend(120);
    EXPECT_EQ(tips.size(), 2u);
    // The engine restarted its counter: a negative loss shows nothing and re-bases.
    for (int i = 0; i < 15; ++i) audioSend(5);
    EXPECT_EQ(tips.size(), 2u);
    EXPECT_EQ(core.localSendStats->audioPkgLossTotal, 5);
    // Counters at the ends of their range neither overflow nor show a tip for a negative loss.
    for (int i = 0; i < 15; ++i) audioSend(std::numeric_limits<qint64>::min());
    EXPECT_EQ(tips.size(), 2u);
    // After the min round the baseline is min, so max − min would overflow; delta caps it at max
    // and this round tips.
    for (int i = 0; i < 15; ++i) audioSend(std::numeric_limits<qint64>::max());
    EXPECT_EQ(tips.size(), 3u);
    // 5 after max is a negative loss, so there is no tip.
    for (int i = 0; i < 15; ++i) audioSend(5);
    EXPECT_EQ(tips.size(), 3u);
    // A disconnect starts the count again.
    for (int i = 0; i < 10; ++i) audioSend(5);
    // Ten reports into the count, the disconnect zeroes audioPkgLostChickTime, so 15 more reports
    // are needed before the next check.
    core.onDisconnect();
    for (int i = 0; i < 14; ++i) audioSend(100);
    EXPECT_EQ(tips.size(), 3u);
    audioSend(100);
    EXPECT_EQ(tips.size(), 4u);
}

}  // namespace
