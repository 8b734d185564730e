// The network-quality computations and the active-speaker choice over prepared bookkeeping.
#include <gtest/gtest.h>

#include "media/MediaServerConn.h"

using namespace tyx;

namespace {

// ----- bit rate against target -------------------------------------------------------------------------

struct RateCase {
    uint32_t actual;
    uint32_t target;
    uint32_t quality;
};

// Each RateCase row is one run of the test below, and the streamed message names the actual and
// target rates so a failing row can be told apart.
class CalcQuality : public ::testing::TestWithParam<RateCase> {};

// Rows are grouped by the target band they fall in, and each band lists both sides of every step.
// For example, with a target of 64000, 60000 gives 4 and 59999 gives 3, which pins the step to
// exactly 60000.
TEST_P(CalcQuality, RowThresholds) {
    const RateCase c = GetParam();
    EXPECT_EQ(c.quality, TyxCalcQuality(c.actual, c.target)) << c.actual << " of " << c.target;
}

// Below the smallest target, only the target itself reaches 5 (63999 of 64000 is already 4). From
// the 800000 band up, 5 is reached below the target: 650000 of 800000 gives 5 and 649999 gives 4.
INSTANTIATE_TEST_SUITE_P(Table, CalcQuality,
                         ::testing::Values(
                             // At or above the target: best, whatever the row.
                             RateCase{64000, 64000, 5}, RateCase{3000000, 2500000, 5}, RateCase{0, 0, 5},
                             // Up to 64000: thresholds in bits per second like the values compared.
                             RateCase{63999, 64000, 4}, RateCase{60000, 64000, 4}, RateCase{59999, 64000, 3},
                             RateCase{55000, 64000, 3}, RateCase{50000, 64000, 2}, RateCase{45000, 64000, 1},
                             RateCase{44999, 64000, 0}, RateCase{30000, 64000, 0}, RateCase{64, 64000, 0},
                             // Up to 256000.
                             RateCase{200000, 256000, 4}, RateCase{150000, 256000, 3}, RateCase{128000, 256000, 2},
                             RateCase{100000, 256000, 1}, RateCase{99999, 256000, 0}, RateCase{90000, 256000, 0},
                             // Up to 800000.
                             RateCase{650000, 800000, 5}, RateCase{649999, 800000, 4}, RateCase{500000, 800000, 4},
                             RateCase{300000, 800000, 3}, RateCase{200000, 800000, 2}, RateCase{100000, 800000, 1},
                             RateCase{99999, 800000, 0},
                             // Up to 1800000.
                             RateCase{1500000, 1800000, 5}, RateCase{1200000, 1800000, 4},
                             RateCase{400000, 1800000, 3}, RateCase{399999, 1800000, 2},
                             RateCase{100000, 1800000, 1}, RateCase{0, 1800000, 0},
                             // Above.
                             RateCase{2200000, 2500000, 5}, RateCase{1900000, 2500000, 4},
                             RateCase{500000, 2500000, 3}, RateCase{200000, 2500000, 2},
                             RateCase{100000, 2500000, 1}, RateCase{99999, 2500000, 0}));

// ----- losses ------------------------------------------------------------------------------------------

struct LossCase {
    uint32_t good;
    uint32_t lost;
    uint32_t quality;
};

class CalcLoss : public ::testing::TestWithParam<LossCase> {};

// The bands go by lost over good plus lost. For example, 4 of 100 gives 5, 5 of 100 gives 4 and 20
// of 100 gives 1, while 30 lost against 100 good is 30 of 130 (23 percent), still 1. An empty
// count of 0 and 0 is best and all lost is 0.
TEST_P(CalcLoss, PercentBands) {
    const LossCase c = GetParam();
    EXPECT_EQ(c.quality, TyxCalcQualityByPacketLost(c.good, c.lost)) << c.good << " good, " << c.lost << " lost";
}

// 100000000 of 4100000000 is about 2.4 percent, so 5; scaling either count by 100 in 32 bits would
// wrap.
INSTANTIATE_TEST_SUITE_P(Table, CalcLoss,
                         ::testing::Values(LossCase{0, 0, 5}, LossCase{100, 0, 5}, LossCase{96, 4, 5},
                                           LossCase{95, 5, 4}, LossCase{94, 6, 4}, LossCase{90, 10, 3},
                                           LossCase{85, 15, 2}, LossCase{80, 20, 1}, LossCase{100, 30, 1},
                                           LossCase{70, 30, 0}, LossCase{0, 7, 0},
                                           // Large counts do not overflow the percentage.
                                           LossCase{4000000000u, 100000000u, 5}));

// TyxMeanQuality takes a sum and a count and rounds the quotient to the nearest whole, halves
// upward; a count of 0 gives 5 rather than a division.
TEST(MeanQuality, RoundsHalvesUpAndAnEmptySetIsBest) {
    EXPECT_EQ(5u, TyxMeanQuality(0, 0));
    EXPECT_EQ(3u, TyxMeanQuality(9, 3));
    EXPECT_EQ(3u, TyxMeanQuality(5, 2));   // 2.5
    EXPECT_EQ(2u, TyxMeanQuality(7, 3));   // 2.33
    EXPECT_EQ(3u, TyxMeanQuality(8, 3));   // 2.67
}

// ----- send quality ------------------------------------------------------------------------------------

struct SendFixture {
    bool audioStarted = false;
    std::vector<SendVideoInfo> videos;
    bool warmup = false;
    TyxEngineVideoSendBweStats bwe{};
    TyxEngineAudioSendStats audioPrevious{};
    TyxEngineAudioSendStats audioLatest{};
    bool sharing = false;
    uint32_t shareQuality = 5;

    // Every added video has uid 10, profile 480P and stream mode 0; only sendEnabled differs, and
    // a video with it false counts as not sent.
    void addVideo(const char* source, bool sending) {
        videos.emplace_back(10u, source, kVideoProfile480P, TyxVideoStreamMode(0));
        videos.back().sendEnabled = sending;
    }
    // Sets both snapshots at once; the judged values are the differences between previous and
    // latest, not the totals.
    void audio(int32_t sent0, int32_t lost0, int32_t sent1, int32_t lost1) {
        audioStarted = true;
        audioPrevious.packetsSent = sent0;
        audioPrevious.packetsLost = lost0;
        audioLatest.packetsSent = sent1;
        audioLatest.packetsLost = lost1;
    }
    // Passes every field in the argument order of TyxCalcSendQuality, so a test can change one
    // field and call again.
    uint32_t quality() const {
        return TyxCalcSendQuality(audioStarted, videos, warmup, bwe, audioPrevious, audioLatest, sharing,
                                  shareQuality);
    }
};

TEST(SendQuality, NothingSentIsBest) {
    SendFixture f;
    EXPECT_EQ(5u, f.quality());
    f.addVideo("cam", false);  // published but not sending
    EXPECT_EQ(5u, f.quality());
}

// The middle case is judged like LossCase: 100 sent and 6 lost in the interval is 6 of 106, which
// falls in the 5 percent band.
TEST(SendQuality, AudioOnlyJudgesTheLossesOfTheLastInterval) {
    SendFixture f;
    f.audio(1000, 0, 1100, 6);  // a previous count of 0 leaves nothing to judge
    EXPECT_EQ(5u, f.quality());
    f.audio(1000, 10, 1100, 16);  // 100 sent, 6 lost: 5 percent
    EXPECT_EQ(4u, f.quality());
    f.audio(1000, 10, 1100, 40);  // 100 sent, 30 lost: 23 percent
    EXPECT_EQ(1u, f.quality());
}

// Without warmup, 10000 of 800000 is below the lowest step of that band (100000), hence 0.
TEST(SendQuality, WarmupCountsEveryVideoAsBest) {
    SendFixture f;
    f.addVideo("cam", true);
    f.warmup = true;
    f.bwe.availableSendBandwidth = 10000;
    f.bwe.targetSendBandwidth = 800000;
    EXPECT_EQ(5u, f.quality());
    f.warmup = false;
    EXPECT_EQ(0u, f.quality());
}

// 300000 of 800000 is 3 by the rate table. A known encoder rate raises the result to 5 only when
// the estimate divided by it is above 4, and 0 means no rate is known.
TEST(SendQuality, HeadroomOverTheEncoderRaisesToBest) {
    SendFixture f;
    f.audioStarted = true;
    f.addVideo("cam", true);
    f.bwe.availableSendBandwidth = 300000;
    f.bwe.targetSendBandwidth = 800000;
    EXPECT_EQ(3u, f.quality());  // no encoder rate known
    f.bwe.actualEncBitrate = 75000;  // 300000 / 75000 = 4: not above 4
    EXPECT_EQ(3u, f.quality());
    f.bwe.actualEncBitrate = 50000;  // 6
    EXPECT_EQ(5u, f.quality());
}

// Each sending video gets 2 (200000 of 800000), and the shared screen's quality joins the same
// average with TyxMeanQuality rounding. With no video, shareQuality alone decides the result.
TEST(SendQuality, VideosAndTheSharedScreenAreAveraged) {
    SendFixture f;
    f.addVideo("cam", true);
    f.addVideo("cam2", true);
    f.bwe.availableSendBandwidth = 200000;  // 2 against 800000
    f.bwe.targetSendBandwidth = 800000;
    f.sharing = true;
    f.shareQuality = 5;
    EXPECT_EQ(3u, f.quality());  // (2 + 2 + 5) / 3

    SendFixture shareOnly;
    shareOnly.sharing = true;
    shareOnly.shareQuality = 1;
    EXPECT_EQ(1u, shareOnly.quality());
}

// ----- receive quality ---------------------------------------------------------------------------------

constexpr uint32_t kNow = 100000;

// kNow stands in for the current tick in milliseconds, and each subscription's age is measured
// against it.
struct RecvFixture {
    std::vector<RecvVideoInfo> videos;
    std::vector<VideoItem> remote;
    std::map<uint32_t, RemoteAudio> audios;
    uint32_t shareCount = 0;
    uint32_t shareSum = 0;

    // Sets subscribeTick ageMs before kNow. The returned reference points into the vector, so the
    // next addVideo may reallocate and leave it dangling.
    RecvVideoInfo& addVideo(uint32_t uid, const char* source, TyxVideoProfileType profile, uint32_t ageMs) {
        videos.emplace_back(uid, source, nullptr, nullptr, profile);
        videos.back().subscribeTick = kNow - ageMs;
        return videos.back();
    }
    // Not const, because the computation writes targetReceiveBandwidth back into each judged
    // video, which the tests read afterwards.
    uint32_t quality() { return TyxCalcRecvQuality(videos, remote, audios, shareCount, shareSum, kNow); }
};

TEST(RecvQuality, NothingReceivedIsBest) {
    RecvFixture f;
    EXPECT_EQ(5u, f.quality());
}

// A subscription 9999 ms old is skipped and its target stays 0; at exactly 10000 ms it is judged,
// and 0 bits received gives 0.
TEST(RecvQuality, YoungSubscriptionIsNotJudged) {
    RecvFixture f;
    RecvVideoInfo& v = f.addVideo(20, "cam", kVideoProfile480P, 9999);
    v.recvBits = 0;
    EXPECT_EQ(5u, f.quality());
    EXPECT_EQ(0u, f.videos[0].targetReceiveBandwidth);  // not judged, not refreshed
    f.videos[0].subscribeTick = kNow - 10000;
    EXPECT_EQ(0u, f.quality());
}

// Width 640 alone maps to 800000. A remote item with the same uid and source at HD720P does not
// raise this 240P subscription above 256000, and a remote item with another source is not matched
// at all.
TEST(RecvQuality, TargetTakesTheLowerProfileOverTheWidth) {
    RecvFixture f;
    RecvVideoInfo& v = f.addVideo(20, "cam", kVideoProfile240P, 20000);
    v.latest.width = 640;
    EXPECT_EQ(800000u, TyxTargetReceiveBitrate(v, f.remote));
    f.remote.emplace_back(20u, "cam", kVideoProfileHD720P);
    EXPECT_EQ(256000u, TyxTargetReceiveBitrate(v, f.remote));
    f.remote.back().sourceId = "other";
    EXPECT_EQ(800000u, TyxTargetReceiveBitrate(v, f.remote));
}

// The width chooses the target band, available is the receive estimate (0 for none), and recvBits
// and framerate are what arrived; name labels the generated test.
struct RecvCase {
    const char* name;
    int32_t width;
    uint32_t available;
    uint32_t recvBits;
    int32_t framerate;
    uint32_t quality;
    uint32_t target;
};

class RecvVideoQuality : public ::testing::TestWithParam<RecvCase> {};

// The subscription is HD720P and 20000 ms old, so it is always judged and the width alone sets the
// target.
TEST_P(RecvVideoQuality, OneOldSubscription) {
    const RecvCase c = GetParam();
    RecvFixture f;
    RecvVideoInfo& v = f.addVideo(20, "cam", kVideoProfileHD720P, 20000);
    v.latest.width = c.width;
    v.latest.framerate = c.framerate;
    v.availableReceiveBandwidth = c.available;
    v.recvBits = c.recvBits;
    EXPECT_EQ(c.quality, f.quality()) << c.name;
    EXPECT_EQ(c.target, f.videos[0].targetReceiveBandwidth) << c.name;
}

// Widths 160, 320 and 640 give targets 64000, 256000 and 800000. The framerate changes the score:
// 30000 of 64000 is 0 at 5 fps but 2 at 15 fps. An estimate of 500000 against 100000 received
// gives 5, but against 200000 received it stays at the rate table's 4.
INSTANTIATE_TEST_SUITE_P(
    Table, RecvVideoQuality,
    ::testing::Values(
        // Without an estimate the bits received count; the smallest row compares bits with bits.
        RecvCase{"bits30000of64000", 160, 0, 30000, 5, 0, 64000},
        RecvCase{"bits30000of64000fps15", 160, 0, 30000, 15, 2, 64000},
        RecvCase{"bits64000of64000", 160, 0, 64000, 5, 5, 64000},
        RecvCase{"bits90000of256000", 320, 0, 90000, 9, 0, 256000},
        RecvCase{"bits90000of256000fps10", 320, 0, 90000, 10, 2, 256000},
        RecvCase{"bits150000of256000fps30", 320, 0, 150000, 30, 3, 256000},
        // With an estimate the estimate counts, raised when it is far above what arrives.
        RecvCase{"estimate500000of800000", 640, 500000, 200000, 30, 4, 800000},
        RecvCase{"estimateHeadroom", 640, 500000, 100000, 30, 5, 800000},
        RecvCase{"estimateNoBits", 640, 100000, 0, 30, 1, 800000}),
    [](const ::testing::TestParamInfo<RecvCase>& info) { return std::string(info.param.name); });

// shareSum is the summed quality of shareCount shared screens, averaged together with every
// subscription, so a young subscription adds a 5 to the mean.
TEST(RecvQuality, SubscriptionsAndSharedScreensAreAveraged) {
    RecvFixture f;
    f.addVideo(20, "cam", kVideoProfile480P, 20000).recvBits = 0;  // 0
    f.addVideo(21, "cam", kVideoProfile480P, 100);                  // young: 5
    f.shareCount = 1;
    f.shareSum = 4;
    EXPECT_EQ(3u, f.quality());  // (0 + 5 + 4) / 3

    RecvFixture shareOnly;
    shareOnly.shareCount = 2;
    shareOnly.shareSum = 3;
    EXPECT_EQ(2u, shareOnly.quality());  // 1.5 rounds up
}

// The concealment share comes from the deltas: 92 normal plus 8 concealed frames is 8 of 100,
// which gives 4. TyxCalcAudioRecvQuality returns the same value because no video is present.
TEST(RecvQuality, AudioOnlyJudgesConcealedFramesOfSubscribedUsers) {
    RecvFixture f;
    f.audios[30].subscribed = false;
    f.audios[30].previous.decodingNormal = 100;
    f.audios[30].previous.decodingPLC = 1;
    f.audios[30].latest.decodingNormal = 110;
    f.audios[30].latest.decodingPLC = 91;  // would be 0, but not subscribed
    EXPECT_EQ(5u, f.quality());

    RemoteAudio& a = f.audios[31];
    a.subscribed = true;
    a.previous.decodingNormal = 1000;
    a.previous.decodingPLC = 10;
    a.latest.decodingNormal = 1092;
    a.latest.decodingPLC = 18;  // 8 of 100 concealed
    EXPECT_EQ(4u, f.quality());
    EXPECT_EQ(4u, TyxCalcAudioRecvQuality(f.audios));

    RemoteAudio& b = f.audios[32];  // no concealment counted yet: 5
    b.subscribed = true;
    b.latest.decodingNormal = 50;
    EXPECT_EQ(5u, f.quality());  // (4 + 5) / 2 = 4.5
}

// ----- active speakers ---------------------------------------------------------------------------------

TEST(ActiveSpeakers, LoudestThreeOfBothSecondsHighestFirst) {
    // Each argument maps a uid to a level, previous second first. The result keeps at most three
    // uids, highest level first, so uid 1 at 55 is dropped. A uid present in both seconds is
    // ranked by its larger level: 5 ranks by 97 and 2 by 99.
    EXPECT_TRUE(TyxActiveSpeakers({}, {}).empty());
    const std::map<uint32_t, int16_t> now{{1, 55}, {2, 90}, {3, 60}, {4, 70}};
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 3}), TyxActiveSpeakers({}, now));
    // A user of the previous second stays, with the higher of its two levels.
    EXPECT_EQ((std::vector<uint32_t>{2, 5}), TyxActiveSpeakers({{5, 95}, {2, 99}}, {{2, 80}, {5, 97}}));
    EXPECT_EQ((std::vector<uint32_t>{7}), TyxActiveSpeakers({{7, 60}}, {}));
}

}  // namespace

namespace {

// TyxRatePerSecond divides the counter difference by the interval in seconds, rounding to nearest,
// and a 0 ms interval gives 0. TyxKbitsPerSecond turns bytes into bits first and truncates: 11999
// bytes is 95992 bits, 63.99 kbit/s over 1.5 s, so 63.
TEST(UploadRates, CountersBecomeRatesPerSecondAndBytesWholeKilobits) {
    EXPECT_EQ(100, TyxRatePerSecond(250, 100, 1500));   // 150 over 1.5 s
    EXPECT_EQ(67, TyxRatePerSecond(100, 0, 1500));      // 66.67 rounds up
    EXPECT_EQ(-10, TyxRatePerSecond(90, 100, 1000));    // a counter that went back: negative, not uploaded
    EXPECT_EQ(0, TyxRatePerSecond(5, 0, 0));
    EXPECT_EQ(64, TyxKbitsPerSecond(12000, 0, 1500));   // 96000 bits over 1.5 s
    EXPECT_EQ(63, TyxKbitsPerSecond(11999, 0, 1500));   // whole kilobits, truncated
    EXPECT_EQ(0, TyxKbitsPerSecond(100, 0, 0));
}

}  // namespace
