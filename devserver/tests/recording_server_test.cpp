// The pieces of the devserver's recording and live servers in this process: the messages they read and
// write, layouts from participants, the composer's regions and render modes, the audio mix, the WebM muxer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WebmReader.h"
#include "record/Composer.h"
#include "record/ServerPdu.h"
#include "record/WebmMuxer.h"

namespace {

using namespace devserver::media;
namespace fs = std::filesystem;

TEST(ServerPdu, RequestsAndAnswers) {
    auto req = DecodeRecordRequest(EncodeRecordRequest(2, 1, "720p"));
    ASSERT_TRUE(req);
    EXPECT_EQ(2, req->state);
    EXPECT_EQ(1, req->layoutType);
    EXPECT_EQ("720p", req->profile);
    auto layout = DecodeLayout(EncodeLayout("{\"layout\":[]}", 1));
    ASSERT_TRUE(layout);
    EXPECT_EQ("{\"layout\":[]}", *layout);
    // The answers as the clients read them: header, then the JSON text.
    const std::string rec = EncodeRecordAnswer(3);
    EXPECT_EQ(std::string("\x05\x00\x01", 3), rec.substr(0, 3));
    EXPECT_EQ("{\"state\":3}", rec.substr(5));
    EXPECT_EQ("{\"reqState\":1,\"result\":5,\"state\":2}", EncodeLiveAnswer(1, 2, 5).substr(5));

    // What participants may send that is not a request: nothing is taken from it.
    const std::string cut = EncodeRecordRequest(1, 0, "profile");
    EXPECT_FALSE(DecodeRecordRequest(cut.substr(0, cut.size() - 2)));
    EXPECT_FALSE(DecodeRecordRequest(""));
    std::string notJson = EncodeRecordRequest(1, 0, "");
    notJson[5] = '[';
    EXPECT_FALSE(DecodeRecordRequest(notJson));
    std::string huge("\x03\x00\x01\xff\xff", 5);
    EXPECT_FALSE(DecodeRecordRequest(huge));
    auto live = DecodeLiveRequest(EncodeRecordRequest(1, 1, "p"));  // no intranet member: false
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->intranet);
}

TEST(ServerPdu, LayoutsFromParticipants) {
    auto regions = ParseLayout(
        R"({"default":1,"layout":[{"uid":2,"sourceId":"b","x":0.5,"y":0,"width":0.5,"height":1,"z":1},)"
        R"({"uid":1,"sourceId":"a","x":0,"y":0,"width":0.75,"height":2,"renderMode":3,"z":0},)"
        R"({"uid":0,"x":0,"y":0,"width":1,"height":1},{"uid":3,"x":0.2,"y":0.2,"width":0,"height":0.5},)"
        R"({"uid":-4,"x":0,"y":0,"width":1,"height":1},"junk",{"uid":5,"x":"0","y":0,"width":1,"height":1}]})");
    ASSERT_EQ(3u, regions.size());
    EXPECT_EQ(1u, regions[0].uid);  // drawn by z
    EXPECT_EQ(3, regions[0].renderMode);
    EXPECT_DOUBLE_EQ(1.0, regions[0].height);  // clipped to the picture
    EXPECT_EQ(5u, regions[1].uid);  // a coordinate that is no number reads as 0
    EXPECT_EQ(2u, regions[2].uid);  // z 1: drawn last
    EXPECT_EQ(2, regions[2].renderMode);  // stretch when not given
    auto live = ParseLayout(R"({"layouts":[{"layout":[{"uid":9,"sourceId":"s","x":0,"y":0,"width":1,"height":1}],"profileId":0}]})");
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ("s", live[0].sourceId);
    for (const char* bad : {"", "null", "[1]", "{\"layout\":{}}", "{\"layouts\":[1]}"}) EXPECT_TRUE(ParseLayout(bad).empty()) << bad;
    std::string many = "{\"layout\":[";
    for (int i = 0; i < 100; ++i) many += std::string(i ? "," : "") + "{\"uid\":1,\"x\":0,\"y\":0,\"width\":1,\"height\":1}";
    EXPECT_EQ(64u, ParseLayout(many + "]}").size());
}

// A frame of one grey level, I420.
ovrtc::VideoFramePtr Flat(int w, int h, uint8_t y) {
    auto f = std::make_shared<ovrtc::VideoFrame>();
    f->width = w;
    f->height = h;
    f->data.assign(ovrtc::VideoFrame::bufferSize(w, h), 128);
    std::fill(f->data.begin(), f->data.begin() + w * h, y);
    return f;
}

uint8_t Luma(const ovrtc::VideoFrame& f, int x, int y) { return f.data[size_t(y) * f.width + x]; }

TEST(Composer, RegionsAndRenderModes) {
    CComposer composer(640, 360);
    ovrtc::VideoFrame canvas;
    composer.Compose(canvas);
    EXPECT_EQ(16, Luma(canvas, 320, 180));  // nothing yet: black
    composer.PutVideo(1, "a", Flat(640, 360, 200));  // wide
    composer.PutVideo(2, "b", Flat(360, 640, 100));  // tall
    // Left half: the wide picture fitted (bars above and below); right half: the tall one fitted (bars left and
    // right of it).
    composer.SetLayout(ParseLayout(R"({"layout":[{"uid":1,"sourceId":"a","x":0,"y":0,"width":0.5,"height":1,"renderMode":1},)"
                                   R"({"uid":2,"sourceId":"b","x":0.5,"y":0,"width":0.5,"height":1,"renderMode":1}]})"));
    composer.Compose(canvas);
    EXPECT_EQ(16, Luma(canvas, 160, 10));    // bar
    EXPECT_EQ(200, Luma(canvas, 160, 180));  // picture
    EXPECT_EQ(16, Luma(canvas, 330, 180));   // bar
    EXPECT_EQ(100, Luma(canvas, 480, 180));
    // A new layout shows in the next canvas: fill covers its whole region (cropped), a stretch (the default
    // layout's mode 2, also when no mode is given) keeps the picture's shape as fit does.
    for (const char* stretch : {"", R"(,"renderMode":2)", R"(,"renderMode":7)"}) {
        SCOPED_TRACE(stretch);
        composer.SetLayout(ParseLayout(
            std::string(R"({"layout":[{"uid":1,"sourceId":"a","x":0,"y":0,"width":0.5,"height":1,"renderMode":3},)") +
            R"({"uid":2,"sourceId":"b","x":0.5,"y":0,"width":0.5,"height":1)" + stretch + "}]}"));
        composer.Compose(canvas);
        EXPECT_EQ(200, Luma(canvas, 160, 2));
        EXPECT_EQ(200, Luma(canvas, 2, 358));
        EXPECT_EQ(16, Luma(canvas, 330, 180));  // bar beside the tall picture
        EXPECT_EQ(100, Luma(canvas, 480, 2));   // the picture from top to bottom
        EXPECT_EQ(100, Luma(canvas, 480, 358));
        EXPECT_EQ(16, Luma(canvas, 632, 180));
    }
    // The default layout's two halves: each 16:9 camera keeps its shape in its half.
    composer.PutVideo(2, "b", Flat(640, 360, 100));
    composer.SetLayout(ParseLayout(R"({"default":1,"layout":[)"
                                   R"({"content":0,"height":1,"renderMode":2,"sourceId":"a","uid":1,"width":0.5,"x":0,"y":0,"z":0},)"
                                   R"({"content":0,"height":1,"renderMode":2,"sourceId":"b","uid":2,"width":0.5,"x":0.5,"y":0,"z":0}]})"));
    composer.Compose(canvas);
    for (int x : {160, 480}) {
        EXPECT_EQ(16, Luma(canvas, x, 40));  // 320 wide gives 180 high: bars of 90 above and below
        EXPECT_NE(16, Luma(canvas, x, 100));
        EXPECT_NE(16, Luma(canvas, x, 260));
        EXPECT_EQ(16, Luma(canvas, x, 320));
    }
    composer.SetLayout(ParseLayout(R"({"layout":[{"uid":1,"sourceId":"a","x":0,"y":0,"width":0.5,"height":1,"renderMode":3},)"
                                   R"({"uid":2,"sourceId":"b","x":0.5,"y":0,"width":0.5,"height":1}]})"));
    composer.PutVideo(2, "b", Flat(360, 640, 100));
    composer.Compose(canvas);
    // A user who left leaves a black region.
    composer.ForgetUser(2);
    composer.Compose(canvas);
    EXPECT_EQ(16, Luma(canvas, 480, 180));
    // Frames that do not hold what they claim are not taken.
    auto bad = Flat(64, 64, 50);
    std::const_pointer_cast<ovrtc::VideoFrame>(bad)->data.resize(10);
    composer.PutVideo(1, "a", bad);
    composer.Compose(canvas);
    EXPECT_EQ(200, Luma(canvas, 160, 2));
}

TEST(Composer, MixSumsAndClips) {
    CComposer composer(64, 36);
    auto block = [](int rate, int channels, int16_t v, size_t frames) {
        auto a = std::make_shared<ovrtc::AudioFrame>();
        a->sampleRate = rate;
        a->channels = channels;
        a->pcm.assign(frames * channels, v);
        return a;
    };
    composer.PutAudio(1, block(48000, 1, 20000, 960));
    composer.PutAudio(2, block(48000, 2, 20000, 480));  // stereo, half as long
    composer.PutAudio(3, block(16000, 1, -100, 320));   // another rate: 960 samples at 48 kHz
    auto mix = composer.Mix(960);
    EXPECT_EQ(32767, mix[0]);     // clipped
    EXPECT_EQ(19900, mix[500]);   // user 2 ran out
    EXPECT_EQ(0, composer.Mix(960)[0]);  // nothing queued: silence
    composer.PutAudio(1, block(48000, 1, 1, 48000 * 3));  // far more than waits: the oldest go
    size_t left = 0;
    for (int i = 0; i < 100; ++i)
        for (int16_t s : composer.Mix(960)) left += s;
    EXPECT_LE(left, 48000u / 2);
}

fs::path TempFile(const std::string& name) {
    return fs::temp_directory_path() / ("webm-" + std::to_string(::getpid()) + "-" + name);
}

TEST(WebmMuxer, FileReadsBackWithClustersAtKeyFrames) {
    const fs::path path = TempFile("file.webm");
    fs::remove(path);
    std::string error;
    {
        CWebmFile file;
        ASSERT_TRUE(file.Open(path.string(), CWebmMuxer::Tracks{}, error)) << error;
        CWebmMuxer* m = file.Muxer();
        for (int i = 0; i < 50; ++i) {
            m->AddAudio("a" + std::to_string(i), static_cast<uint64_t>(i) * 20);
            if (i % 3 == 0) m->AddVideo("v" + std::to_string(i), static_cast<uint64_t>(i) * 20, i % 15 == 0);
        }
        m->AddAudio("late", 40000);  // past a cluster's reach: a new cluster
        EXPECT_GT(file.Close(), 0);
        CWebmFile again;
        EXPECT_FALSE(again.Open(path.string(), CWebmMuxer::Tracks{}, error));  // never over a file
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    devserver::testing::WebmContent c;
    ASSERT_TRUE(devserver::testing::WebmReader::Read(bytes, c, error)) << error;
    EXPECT_EQ(2u, c.tracks.size());
    EXPECT_DOUBLE_EQ(40000, c.durationMs);
    EXPECT_EQ(5u, c.clusters);  // key frames at 0, 300, 600, 900 ms, then the late packet
    ASSERT_EQ(51u + 17u, c.blocks.size());
    EXPECT_EQ(40000, c.blocks.back().ms);
    int64_t last = -1;
    for (const auto& b : c.blocks) {
        if (b.track != 1) continue;
        EXPECT_GE(b.ms, last);
        last = b.ms;
    }
    fs::remove(path);
}

TEST(WebmMuxer, LiveStreamJoinedAtAnyCluster) {
    std::string header;
    std::vector<std::string> clusters;
    CWebmMuxer::Tracks tracks;
    tracks.withDuration = false;
    CWebmMuxer m(tracks, [&](const std::string& b, bool h) { (h ? header : clusters.emplace_back()) = b; });
    for (int i = 0; i < 40; ++i) m.AddVideo("v", static_cast<uint64_t>(i) * 66, i % 10 == 0);
    m.Flush();
    ASSERT_EQ(4u, clusters.size());
    // A reader that came in late: the header and the last two clusters.
    devserver::testing::WebmContent c;
    std::string error;
    ASSERT_TRUE(devserver::testing::WebmReader::Read(header + clusters[2] + clusters[3].substr(0, 20), c, error))
        << error;
    EXPECT_LT(c.durationMs, 0);  // a live stream has no duration
    ASSERT_EQ(10u, c.blocks.size());  // the cut-off cluster is left out
    EXPECT_TRUE(c.blocks[0].key);
    EXPECT_EQ(20 * 66, c.blocks[0].ms);
}

}  // namespace
