// Server recording and live streaming through the devserver: two tyx_demo participants with synthetic cameras
// and microphones; the recording server's WebM file and the live server's HTTP stream are read back, their
// VP8 pictures decoded and the cameras' frame numbers read in their layout regions, their Opus sound decoded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AntDemoProcess.h"
#include "DevServerProcess.h"
#include "WebmReader.h"
#include "codec/MediaCodecs.h"
#include "ovrtc/MirovaTesting.h"

namespace {

using tyxtest::Demo;
using tyxtest::json;
namespace fs = std::filesystem;

fs::path TempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() /
                   ("tyx-rec-" + name + "-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    return dir;
}

// GET path on 127.0.0.1:port; the whole answer (head and body) until the server closes or `ms` pass.
std::string HttpGet(int port, const std::string& path, int ms) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, req.data(), req.size());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return out;
}

std::string Body(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// What the pictures of a recording show: per decoded frame its time and the frame numbers in the left and
// right halves of the canvas (-1 where none is readable).
struct Picture {
    int64_t ms;
    int64_t left, right;
};

// The frame number of the camera picture in one half of the canvas: the picture keeps its shape, with black
// bars above and below it (or beside it); its rows are those brighter than the bars somewhere.
// The rows of the picture in one half: [top, bottom].
std::pair<int, int> PictureRows(const uint8_t* y, int width, int height, int stride) {
    auto lit = [&](int row) {
        for (int x = 0; x < width; x += 2)
            if (y[size_t(row) * stride + x] > 48) return true;
        return false;
    };
    int top = 0, bottom = height - 1;
    while (top < height && !lit(top)) ++top;
    while (bottom > top && !lit(bottom)) --bottom;
    return {top, bottom};
}

int64_t ReadHalf(const uint8_t* y, int width, int height, int stride) {
    const auto [top, bottom] = PictureRows(y, width, height, stride);
    if (bottom - top < 8) return -1;
    return ovrtc::testctl::readFrameNumber(y + size_t(top) * stride, width, bottom - top + 1, stride);
}

// Decodes the pictures of a recording that grows while it is written: each call decodes only the video blocks
// the calls before have not seen (a file read again from the start keeps its earlier blocks as they were).
class PictureReader {
public:
    const std::vector<Picture>& Add(const devserver::testing::WebmContent& c) {
        const auto* video = c.Track(1);
        if (!video) return m_pictures;
        size_t index = 0;
        for (const auto& b : c.blocks) {
            if (b.track != video->number || index++ < m_seen) continue;
            ++m_seen;
            auto frame = m_decoder.decode(reinterpret_cast<const uint8_t*>(b.data.data()), b.data.size(), b.key);
            if (!frame) continue;
            const int half = frame->width / 2;
            const uint8_t* y = frame->data.data();
            m_pictures.push_back({b.ms, ReadHalf(y, half, frame->height, frame->width),
                                  ReadHalf(y + half, half, frame->height, frame->width)});
            if (m_pictures.back().left >= 0) {
                const auto [top, bottom] = PictureRows(y, half, frame->height, frame->width);
                m_leftShape = double(half) / double(bottom - top + 1);
            }
        }
        return m_pictures;
    }

    // Width by height of the left camera's picture in the last picture that showed it (0 before).
    double LeftShape() const { return m_leftShape; }

private:
    ovrtc::detail::Vp8Decoder m_decoder;
    double m_leftShape = 0;
    size_t m_seen = 0;
    std::vector<Picture> m_pictures;
};

std::vector<Picture> DecodePictures(const devserver::testing::WebmContent& c) {
    PictureReader reader;
    return reader.Add(c);
}

std::vector<int16_t> DecodeSound(const devserver::testing::WebmContent& c) {
    std::vector<int16_t> pcm;
    const auto* audio = c.Track(2);
    if (!audio) return pcm;
    ovrtc::detail::OpusFrameDecoder decoder;
    for (const auto& b : c.blocks) {
        if (b.track != audio->number) continue;
        auto frame = decoder.decode(reinterpret_cast<const uint8_t*>(b.data.data()), b.data.size(), 48000, 1);
        if (frame) pcm.insert(pcm.end(), frame->pcm.begin(), frame->pcm.end());
    }
    return pcm;
}

// The frame numbers of one half: how many are readable, and whether they rise (a misread now and then aside).
struct Numbers {
    size_t readable = 0;
    size_t falls = 0;
    int64_t first = -1, last = -1;
    int64_t firstMs = 0, lastMs = 0;
    // Frames the camera made per millisecond of the recording, as these numbers tell.
    double Rate() const { return lastMs > firstMs ? double(last - first) / double(lastMs - firstMs) : 0; }
};
Numbers Read(const std::vector<Picture>& pictures, bool left, int64_t fromMs, int64_t toMs) {
    Numbers n;
    for (const auto& p : pictures) {
        if (p.ms < fromMs || p.ms > toMs) continue;
        const int64_t v = left ? p.left : p.right;
        if (v < 0) continue;
        ++n.readable;
        if (n.last >= 0 && v < n.last) ++n.falls;
        if (n.first < 0) {
            n.first = v;
            n.firstMs = p.ms;
        }
        n.last = v;
        n.lastMs = p.ms;
    }
    return n;
}

// Pictures in which both halves show a readable frame number.
size_t BothReadable(const std::vector<Picture>& pictures) {
    size_t n = 0;
    for (const auto& p : pictures)
        if (p.left >= 0 && p.right >= 0) ++n;
    return n;
}

// The time of the first picture in which both cameras are readable (INT64_MAX when none).
int64_t FirstBoth(const std::vector<Picture>& pictures) {
    for (const auto& p : pictures)
        if (p.left >= 0 && p.right >= 0) return p.ms;
    return INT64_MAX;
}

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Zero crossings per second where the sound is loud (5 ms windows, two periods of the tone, loud from start
// to end), about 880 for the microphones' 440 Hz tone; `windows` tells how many loud windows there were.
double CrossingsPerSecond(const std::vector<int16_t>& pcm, size_t& windows) {
    size_t crossings = 0, samples = 0;
    windows = 0;
    constexpr size_t kWindow = 240, kQuarter = kWindow / 4;
    for (size_t at = 0; at + kWindow <= pcm.size(); at += kWindow) {
        bool loud = true;
        for (size_t q = at; q < at + kWindow && loud; q += kQuarter) {
            int peak = 0;
            for (size_t i = q; i < q + kQuarter; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
            loud = peak >= 1000;
        }
        if (!loud) continue;
        ++windows;
        samples += kWindow - 1;
        for (size_t i = at + 1; i < at + kWindow; ++i)
            if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    }
    return samples ? crossings * 48000.0 / samples : 0;
}

// Whether ffmpeg, when installed, decodes the whole file without a complaint: "" when it does (or is not
// there), else what it said.
std::string FfmpegComplaints(const fs::path& file) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return "";
    const fs::path log = file.string() + ".ffmpeg.txt";
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - >'" + log.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(log);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rc == 0 && said.empty() ? "" : "exit " + std::to_string(rc) + ": " + said;
}

class RecordingCross : public ::testing::Test {
protected:
    // `dataDirOption`: the devserver is told its data folder (dir/data); else it takes its default one.
    void Start(const std::vector<std::string>& args, bool media, bool dataDirOption = true) {
        if (dir.empty()) dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::vector<std::string> all;
        if (dataDirOption) all = {"--data-dir", (dir / "data").string()};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(server.Start(all)) << server.Error();
        const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        ann = std::make_unique<Demo>(service, "rec", 1, dir / "ann", media);
        ASSERT_TRUE(ann->Joined());
        // Bob's camera starts a second after Ann's: its frame numbers stay behind hers, which tells the two
        // pictures apart.
        if (media) std::this_thread::sleep_for(std::chrono::seconds(1));
        bob = std::make_unique<Demo>(service, "rec", 2, dir / "bob", media);
        ASSERT_TRUE(bob->Joined()) << bob->Lines().size() << " lines from bob, the last: "
                                   << (bob->Lines().empty() ? std::string() : bob->Lines().back().dump());
        if (!media) return;
        // Both cameras are through the relay before anything is recorded.
        ASSERT_FALSE(ann->Wait(Demo::Ev("videoFrame", [](const json& l) { return l.value("uid", 0) == 2; })).is_null());
        ASSERT_FALSE(bob->Wait(Demo::Ev("videoFrame", [](const json& l) { return l.value("uid", 0) == 1; })).is_null());
    }
    void TearDown() override {
        ann.reset();
        bob.reset();
        server.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
        dir.clear();
    }
    // Waits for the n-th (from 1) event `ev` of both participants.
    void BothSee(const std::string& ev, size_t n = 1) {
        for (Demo* d : {ann.get(), bob.get()}) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (d->All(Demo::Ev(ev)).size() < n && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_GE(d->All(Demo::Ev(ev)).size(), n) << ev;
        }
    }
    fs::path dir;
    devserver::testing::DevServerProcess server;
    std::unique_ptr<Demo> ann, bob;
};

TEST_F(RecordingCross, TwoCamerasRecordedWithAPauseIntoOneFile) {
    Start({}, true);
    EXPECT_EQ(0, ann->Call({{"op", "recStart"}, {"profile", ""}, {"layout", 1}}).value("ret", -1));
    BothSee("svrRecordStart");
    // The file grows as it is written: once both cameras show in it (the recording server subscribed to them,
    // which takes its time on a slow machine), a little more, then the pause.
    const fs::path recordings = dir / "data" / "recordings";
    // Each look decodes only what was added since the last one: the wait stays short however long it takes.
    bool both = false;
    std::map<fs::path, PictureReader> growing;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
         !both && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::error_code ec;
        for (fs::directory_iterator it(recordings, ec), last; !ec && it != last; it.increment(ec)) {
            devserver::testing::WebmContent partial;
            std::string error;
            if (devserver::testing::WebmReader::Read(FileBytes(it->path()), partial, error))
                both = BothReadable(growing[it->path()].Add(partial)) >= 5;
        }
    }
    ASSERT_TRUE(both) << "the cameras never showed in the recording";
    // The default layout puts each camera in half of the canvas: it keeps its shape (the synthetic camera's
    // is wider than high), with bars above and below, not squeezed to the half's shape.
    for (const auto& [path, reader] : growing) {
        if (reader.LeftShape() == 0) continue;
        EXPECT_GT(reader.LeftShape(), 1.2) << path;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0, bob->Call({{"op", "recPause"}}).value("ret", -1));  // anyone may pause
    BothSee("svrRecordPause");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0, ann->Call({{"op", "recResume"}}).value("ret", -1));
    BothSee("svrRecordResume");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(0, ann->Call({{"op", "recStop"}}).value("ret", -1));
    BothSee("svrRecordStop");
    EXPECT_EQ(6, ann->Call({{"op", "recStop"}}).value("ret", -1));  // stopped already

    // The file is listed by the devserver.
    // Listed to a participant of the room (with a room key of its own), and to nobody without one.
    EXPECT_EQ(Body(HttpGet(server.Port("record"), "/recordings", 5000)).find('['), std::string::npos);
    const json room = server.JoinRoom("rec", 3);
    ASSERT_FALSE(room.is_discarded());
    std::string key;
    for (char ch : room.value("roomKey", std::string())) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_') key += ch;
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
            key += hex;
        }
    }
    json list = json::parse(Body(HttpGet(server.Port("record"),
                                         "/recordings?room=" + std::to_string(room.value("roomId", uint64_t{0})) +
                                             "&uid=3&roomKey=" + key,
                                         5000)),
                            nullptr, false);
    ASSERT_TRUE(list.is_array()) << list;
    ASSERT_EQ(1u, list.size()) << list;
    const fs::path file = dir / "data" / "recordings" / list[0].value("name", "");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(static_cast<uintmax_t>(list[0].value("size", 0)), fs::file_size(file));
    const std::string bytes = FileBytes(file);

    devserver::testing::WebmContent c;
    std::string error;
    ASSERT_TRUE(devserver::testing::WebmReader::Read(bytes, c, error)) << error;
    ASSERT_NE(nullptr, c.Track(1));
    ASSERT_NE(nullptr, c.Track(2));
    EXPECT_EQ("V_VP8", c.Track(1)->codec);
    EXPECT_EQ(640u, c.Track(1)->width);
    EXPECT_EQ(360u, c.Track(1)->height);
    EXPECT_EQ("A_OPUS", c.Track(2)->codec);
    EXPECT_GT(c.durationMs, 3000);
    EXPECT_EQ("", FfmpegComplaints(file));

    const auto pictures = DecodePictures(c);
    ASSERT_GT(pictures.size(), 40u);  // more than 3.5 s at 15 frames a second
    const int64_t shown = FirstBoth(pictures);  // from here on both cameras are in the picture
    // The pause: the one gap in the pictures' times.
    int64_t gapFrom = 0, gapTo = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (pictures[i].ms - pictures[i - 1].ms > gapTo - gapFrom) {
            gapFrom = pictures[i - 1].ms;
            gapTo = pictures[i].ms;
        }
    }
    EXPECT_GE(gapTo - gapFrom, 1000) << "no pause in the pictures";
    EXPECT_LE(gapTo - gapFrom, 4000);
    // Ann (the lowest uid) laid out the default layout: her camera on the left, Bob's on the right; both
    // cameras' frame numbers rise in their halves, before and after the pause, and jump over it.
#if defined(BRELIN_SANITIZED)
    // A sanitised build on a busy machine keeps a slower and less even pace.
    constexpr double kPaceShare = 0.25, kLeastRate = 0.002;
#else
    constexpr double kPaceShare = 0.5, kLeastRate = 0.005;  // half the pace for jitter; 5 frames a second
#endif
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const Numbers before = Read(pictures, left, shown, gapFrom), after = Read(pictures, left, gapTo, INT64_MAX);
        const Numbers all = Read(pictures, left, shown, INT64_MAX);
        size_t since = 0;
        for (const auto& p : pictures) since += p.ms >= shown ? 1 : 0;
        EXPECT_GT(all.readable, since * 7 / 10);
        EXPECT_LE(all.falls, 2u);
        EXPECT_GT(before.last, before.first);
        EXPECT_GT(after.last, after.first);
        // Over the pause the camera went on counting at its own pace.
        EXPECT_GE(double(after.first - before.last), before.Rate() * double(gapTo - gapFrom) * kPaceShare)
            << "the pause shows no jump";
        EXPECT_GT(before.Rate(), kLeastRate);
    }
    // Each half shows its own camera: Ann's (started first) ahead of Bob's.
    size_t annAhead = 0;
    for (const auto& p : pictures)
        if (p.left >= 0 && p.right >= 0 && p.left > p.right + 5) ++annAhead;
    EXPECT_GT(annAhead, BothReadable(pictures) * 9 / 10);

    // The sound: the microphones' 440 Hz tone, loud.
    const auto pcm = DecodeSound(c);
    ASSERT_GT(pcm.size(), 48000u * 4);
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 4000);
    size_t loud = 0;
    const double rate = CrossingsPerSecond(pcm, loud);
    EXPECT_GT(loud, 200u);  // a second of it at least
    EXPECT_GT(rate, 700);
    EXPECT_LT(rate, 1100);
}

TEST_F(RecordingCross, LiveBroadcastOverHttp) {
    Start({}, true);
    const json joined = ann->Wait(Demo::Ev("joinRoom"));
    const uint64_t room = joined.value("room", uint64_t{0});
    ASSERT_NE(0u, room);
    EXPECT_EQ(0, ann->Call({{"op", "liveLayoutType"}, {"type", 1}}).value("ret", -1));
    EXPECT_EQ(0, ann->Call({{"op", "liveStart"}, {"profile", "360p"}}).value("ret", -1));
    BothSee("liveConnecting");
    BothSee("liveStart");
    EXPECT_FALSE(bob->Wait(Demo::Ev("liveProfile", [](const json& l) { return l.value("profile", "") == "360p"; }))
                     .is_null());

    // A reader of the stream sees both cameras once the live server has subscribed to them (a slow machine
    // takes its time): read 3 s at a time until it does.
    std::string answer;
    devserver::testing::WebmContent c;
    std::vector<Picture> pictures;
    for (int attempt = 0; attempt < 10 && BothReadable(pictures) < 10; ++attempt) {
        answer = HttpGet(server.Port("record"), "/live/" + std::to_string(room), 3000);
        ASSERT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer.substr(0, 200);
        EXPECT_NE(std::string::npos, answer.find("video/webm"));
        c = devserver::testing::WebmContent();
        std::string error;
        ASSERT_TRUE(devserver::testing::WebmReader::Read(Body(answer), c, error)) << error;
        ASSERT_NE(nullptr, c.Track(1));
        pictures = DecodePictures(c);
    }
    ASSERT_GE(BothReadable(pictures), 10u);
    const int64_t shown = FirstBoth(pictures);
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const Numbers n = Read(pictures, left, shown, INT64_MAX);
        EXPECT_GE(n.readable, 10u);
        EXPECT_GT(n.last, n.first);
        EXPECT_LE(n.falls, 2u);
    }
    EXPECT_FALSE(DecodeSound(c).empty());
    const fs::path saved = dir / "live.webm";
    std::ofstream(saved, std::ios::binary) << Body(answer);
    // The reader hung up at a moment of its own, maybe inside a frame: a stream cut short is no fault, any
    // other complaint is.
    std::string complaints = FfmpegComplaints(saved);
    if (complaints.rfind("exit 0: ", 0) == 0 && complaints.find("File ended prematurely") != std::string::npos &&
        std::count(complaints.begin(), complaints.end(), '\n') <= 1)
        complaints.clear();
    EXPECT_EQ("", complaints);
    EXPECT_EQ(0u, HttpGet(server.Port("record"), "/live/1", 2000).rfind("HTTP/1.1 404", 0));  // no such broadcast

    EXPECT_EQ(0, bob->Call({{"op", "liveStop"}}).value("ret", -1));
    BothSee("liveStop");
    EXPECT_EQ(0u, HttpGet(server.Port("record"), "/live/" + std::to_string(room), 2000).rfind("HTTP/1.1 404", 0));
}

// Warnings 700 and 701 by the way the live server fails; recording raises none.
TEST_F(RecordingCross, LiveWarnings) {
    struct Case {
        std::vector<std::string> args;
        int warning;
    } cases[] = {
        {{"--refuse-invite"}, 700},
        {{"--live-server", "refuse"}, 701},
        {{"--live-server", "fail"}, 701},
        {{"--live-server", "vanish"}, 701},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Start(c.args, false);
        EXPECT_EQ(0, ann->Call({{"op", "liveStart"}}).value("ret", -1));
        EXPECT_FALSE(ann->Wait(Demo::Ev("liveWarning", [&](const json& l) { return l.value("code", 0) == c.warning; }))
                         .is_null());
        EXPECT_TRUE(ann->All(Demo::Ev("liveStart")).empty());
        TearDown();
    }
}

// Sets an environment variable (unsets it for nullptr) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name.c_str(), m_old.c_str(), 1) : unsetenv(m_name.c_str()); }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

mode_t Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A devserver started without --data-dir keeps its recordings where it keeps its meetings: the default data
// folder of its user (~/.local/share/brelin/devserver), or DEVSERVER_DATA_DIR when set. A recording is meeting
// content: the file is the user's alone, in a folder that is the user's alone.
TEST_F(RecordingCross, WithoutDataDirOptionRecordingsGoToTheDefaultFolderPrivately) {
    for (bool byVariable : {false, true}) {
        SCOPED_TRACE(byVariable ? "DEVSERVER_DATA_DIR" : "HOME");
        dir = TempDir("default-folder");
        const fs::path home = dir / "home";
        const fs::path data = byVariable ? dir / "elsewhere" / "data" : home / ".local" / "share" / "brelin" / "devserver";
        fs::create_directories(home);
        ScopedEnv setHome("HOME", home.c_str());
        ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
        ScopedEnv variable("DEVSERVER_DATA_DIR", byVariable ? data.c_str() : nullptr);
        Start({"--ready-meeting", "Default folder"}, false, false);
        EXPECT_EQ(0, ann->Call({{"op", "recStart"}, {"profile", ""}, {"layout", 1}}).value("ret", -1));
        BothSee("svrRecordStart");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(0, ann->Call({{"op", "recStop"}}).value("ret", -1));
        BothSee("svrRecordStop");

        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data / "recordings", ec))
            if (e.path().extension() == ".webm") files.push_back(e.path());
        ASSERT_EQ(1u, files.size()) << ec.message();
        const fs::path file = files[0];
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(0600u, Mode(file));
        EXPECT_EQ(0700u, Mode(data / "recordings"));
        EXPECT_EQ(0700u, Mode(data));
        // The meetings are in the same folder.
        EXPECT_TRUE(fs::is_regular_file(data / "meetings.db"));
        EXPECT_EQ(0600u, Mode(data / "meetings.db"));
        TearDown();
    }
}

}  // namespace
