// The machine's devices beside the synthetic ones: listing without cameras or a sound server, selection of
// absent ids, and the conversion of camera frames (YUYV, MJPEG) to I420.
// Runs with PULSE_SERVER pointing at a socket nobody listens on.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../src/devices/PulseDevices.h"
#include "../src/devices/V4l2Camera.h"
#include "media_test_util.h"

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

using namespace ovrtc;
using namespace ovrtc::detail;
using mt::Engine;

namespace {

// Keeps the id of each index whose getDevice returns 0 and skips the others; the collection is
// released here, so the caller must not use it afterwards.
std::vector<std::string> listIds(IRTCDeviceCollection* c) {
    std::vector<std::string> out;
    char id[256], name[256];
    for (uint16_t i = 0; i < c->getCount(); ++i)
        if (c->getDevice(i, id, name) == 0) out.push_back(id);
    c->release();
    return out;
}

// rfind starting at position 0 can only match at the front, so this is a prefix test; an empty
// prefix always matches.
bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The mutex lets writeLog and any run on different threads.
class LogCollector : public IRTCLogSink {
public:
    // Level, flags and length are ignored; the text is copied up to its first NUL.
    void writeLog(int, int, const char* text, int) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(text);
    }
    // Matches substrings, so "V4L2 camera" also finds any line containing "V4L2 camera(s)".
    bool any(const char* part) {
        std::lock_guard<std::mutex> lock(m);
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// ----- listing --------------------------------------------------------------------------------------

TEST(RealDevices, CameraScanSkipsWhatIsNotACamera) {
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(scanV4l2Cameras("/nonexistent-dir").cameras.empty());
    // A folder with a plain file and a character device that is no V4L2 device, both named like cameras.
    auto dir = std::filesystem::temp_directory_path() / ("ovrtc-v4l2-" + std::to_string(::getpid()));
    // The folder name carries the process id, so concurrent runs do not share it.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "video0") << "not a device";
    // The scan follows the link and finds a character device, yet opening it as a camera fails.
    std::filesystem::create_symlink("/dev/null", dir / "video1");
    std::ofstream(dir / "videoX") << "not a node name";
    V4l2ScanResult r = scanV4l2Cameras(dir.string());
    EXPECT_TRUE(r.cameras.empty());
    EXPECT_EQ(1, r.nodes);  // only the character device counts as a node
    // /dev/null can be opened, so it is not counted as lacking permission.
    EXPECT_EQ(0, r.noPermission);
    // Every check above is EXPECT, not ASSERT, so this cleanup is reached even when one fails.
    std::filesystem::remove_all(dir);
}

TEST(RealDevices, NoSoundServerMeansNoRealAudioDevicesAndNoError) {
    // The check below only means something while this variable steers the library away from a real
    // server.
    ASSERT_NE(nullptr, std::getenv("PULSE_SERVER"));
    // The list starts with one entry, so the emptiness check proves a failed listing clears it
    // rather than leaving it untouched.
    std::vector<PulseDeviceInfo> list{PulseDeviceInfo{}};
    auto start = std::chrono::steady_clock::now();
    // 2000 bounds the wait; the elapsed-time check below allows 3 s, so the call must give up
    // within that bound and not hang.
    EXPECT_FALSE(listPulseDevices(list, 2000));
    EXPECT_TRUE(list.empty());
    // steady_clock is used so wall-clock changes cannot distort the measured time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(RealDevices, ListsHoldTheSyntheticDevicesAndSayWhyTheRealOnesAreAbsent) {
    LogCollector log;
    setRTCLogSink(&log);  // before the first engine: the device lists are made with it
    {
        Engine en;
        // Each enumerate call returns a new collection that listIds releases.
        auto mics = listIds(en->getAudioDeviceManager()->enumerateRecordDevices());
        auto spks = listIds(en->getAudioDeviceManager()->enumeratePlayoutDevices());
        auto cams = listIds(en->getVideoDeviceManager()->enumerateVideoDevices());
        // Only the synthetic microphone and speaker are listed, since no sound server answers.
        EXPECT_EQ(std::vector<std::string>{"synthetic-mic-0"}, mics);
        EXPECT_EQ(std::vector<std::string>{"synthetic-speaker-0"}, spks);
        // Cameras of this machine, if any, come first; the synthetic ones follow.
        size_t real = scanV4l2Cameras().cameras.size();
        // A fresh scan must find the same cameras the engine listed, with exactly one synthetic
        // camera after them.
        ASSERT_EQ(real + 1, cams.size());
        for (size_t i = 0; i < cams.size(); ++i)
            EXPECT_TRUE(i < real ? startsWith(cams[i], "v4l2:") : startsWith(cams[i], "synthetic-camera-")) << cams[i];
        EXPECT_TRUE(log.any("no PulseAudio sound server"));
        // With cameras present the plural form must appear; without any, any line mentioning a
        // V4L2 camera will do.
        EXPECT_TRUE(real > 0 ? log.any("V4L2 camera(s)") : log.any("V4L2 camera"));
    }
    // The engine's block has closed, so no engine can still be writing to log when the sink is
    // detached.
    setRTCLogSink(nullptr);
}

TEST(RealDevices, SelectingAnAbsentRealDeviceFailsAndKeepsTheSelection) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    auto* vdm = en->getVideoDeviceManager();
    char id[256] = {};
    // Ids shaped like real PulseAudio ones that name no device present are refused as not found.
    EXPECT_EQ(kRtcErrDeviceNotFound, adm->setRecordDevice("pulse-source:alsa_input.usb-Mic-00.mono-fallback"));
    EXPECT_EQ(kRtcErrDeviceNotFound, adm->setPlayoutDevice("pulse-sink:alsa_output.pci-0000_00_1f.3.analog-stereo"));
    // The same 256-byte buffer is reused for each query, since each answer overwrites it.
    ASSERT_EQ(0, adm->getRecordDevice(id));
    EXPECT_STREQ("synthetic-mic-0", id);
    ASSERT_EQ(0, adm->getPlayoutDevice(id));
    EXPECT_STREQ("synthetic-speaker-0", id);
    EXPECT_EQ(kRtcErrDeviceNotFound, vdm->setDevice("v4l2:usb-0000:00:14.0-9", "video-default"));
    ASSERT_EQ(0, vdm->getDevice(id, "video-default"));
    // The default camera may be a real one or the synthetic one, depending on the machine.
    EXPECT_TRUE(startsWith(id, "synthetic-camera-") || startsWith(id, "v4l2:")) << id;
    mt::FrameSink view;
    IRTCRender* render = createVideoExternalRender(&view);
    // A preview on a camera that is absent is refused, and the stop below shows the failed start
    // left no preview behind.
    EXPECT_EQ(kRtcErrDeviceNotFound, vdm->startPreview("v4l2:usb-0000:00:14.0-9", render, kVideoProfile240P));
    EXPECT_EQ(kRtcErrDeviceNotStarted, vdm->stopPreview("v4l2:usb-0000:00:14.0-9"));
    destroyRender(render);
}

// ----- YUYV -----------------------------------------------------------------------------------------

struct Planes {
    // Size of the packed I420 picture being read.
    int w, h;
    // A reference, so a Planes value must not outlive the buffer it reads.
    const std::vector<uint8_t>& d;
    uint8_t y(int x, int r) const { return d[size_t(r) * w + x]; }
    // U starts after the w*h luma bytes, with (w + 1) / 2 bytes per row; for 64x48 that is offset
    // 3072, 32 per row.
    uint8_t u(int x, int r) const { return d[size_t(w) * h + size_t(r) * ((w + 1) / 2) + x]; }
    uint8_t v(int x, int r) const {
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // V follows the cw*ch bytes of U; for 64x48 that is 3072 + 32*24 = 3840, and the whole
        // picture ends at 4608 = 64*48*3/2.
        return d[size_t(w) * h + size_t(cw) * ch + size_t(r) * cw + x];
    }
};

// A YUYV picture; `luma(x, y)`, chroma per pixel pair constant down the columns.
std::vector<uint8_t> makeYuyv(int w, int h, int stride, const std::function<uint8_t(int, int)>& luma,
                              const std::function<uint8_t(int)>& u, const std::function<uint8_t(int)>& v) {
    // Bytes past 2*w in each row keep 0xEE, so a converter that took padding for pixels would fail
    // the comparisons.
    std::vector<uint8_t> buf(size_t(stride) * h, 0xEE);  // padding filled with junk
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; x += 2) {
            // Each pixel pair takes four bytes, Y0 U Y1 V, at offset r*stride + 2x.
            uint8_t* p = &buf[size_t(r) * stride + size_t(x) * 2];
            p[0] = luma(x, r);
            // Chroma depends only on the pair index, never on the row, so any merging of rows for
            // 4:2:0 must give back u(cx) and v(cx) exactly.
            p[1] = u(x / 2);
            p[2] = luma(x + 1, r);
            p[3] = v(x / 2);
        }
    return buf;
}

TEST(CameraConversion, YuyvToI420KeepsEveryPixelAtTheSameSize) {
    const int w = 64, h = 48;
    // The luma depends on both x and r, giving values 16..215; for example x = 1, r = 0 gives 19,
    // so a shifted or swapped pixel is caught.
    auto luma = [](int x, int r) { return uint8_t(16 + (x * 3 + r) % 200); };
    // U rises from 60 to 184 and V falls from 200 to 107 across the 32 pixel pairs, so each chroma
    // column differs.
    auto u = [](int cx) { return uint8_t(60 + cx * 4); };
    auto v = [](int cx) { return uint8_t(200 - cx * 3); };
    // Tight rows of 128 bytes and padded rows of 152 bytes.
    for (int stride : {w * 2, w * 2 + 24}) {
        auto yuyv = makeYuyv(w, h, stride, luma, u, v);
        std::vector<uint8_t> out;
        ASSERT_TRUE(convertCameraFrame(yuyv.data(), yuyv.size(), v4l2FourccYuyv(), w, h,
                                       stride == w * 2 ? 0 : stride, w, h, out));
        // 64*48*3/2 = 4608 bytes: the output is tightly packed whatever the source stride.
        ASSERT_EQ(size_t(w * h * 3 / 2), out.size());
        Planes p{w, h, out};
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) ASSERT_EQ(luma(x, r), p.y(x, r)) << x << "," << r << " stride " << stride;
        // Chroma is checked over the 32x24 planes of 4:2:0.
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                ASSERT_EQ(u(x), p.u(x, r));
                ASSERT_EQ(v(x), p.v(x, r));
            }
    }
}

TEST(CameraConversion, AFourByThreePictureIsCroppedToSixteenByNine) {
    // 64x48 -> 32x18: rows 6..41 are kept; bands above and below are cut away, the left half stays dark.
    const int w = 64, h = 48;
    // At 16:9 a 64-wide picture is 36 rows tall, so (48 - 36) / 2 = 6 rows go from each end; what
    // remains is scaled to 32x18, putting the left/right boundary at column 16.
    auto luma = [](int x, int r) { return uint8_t(r < 6 || r >= 42 ? 30 : x < 32 ? 60 : 200); };
    auto yuyv = makeYuyv(w, h, w * 2, luma, [](int) { return uint8_t(90); }, [](int) { return uint8_t(170); });
    std::vector<uint8_t> out;
    ASSERT_TRUE(convertCameraFrame(yuyv.data(), yuyv.size(), v4l2FourccYuyv(), w, h, 0, 32, 18, out));
    Planes p{32, 18, out};
    for (int r = 0; r < 18; ++r) {
        // Columns 3 and 28 lie well away from column 16, so filtering across the edge cannot reach
        // them, and every output row must hold no value from the cut bands.
        EXPECT_EQ(60, p.y(3, r)) << r;
        EXPECT_EQ(200, p.y(28, r)) << r;
    }
    // Constant chroma passes cropping and scaling unchanged.
    EXPECT_EQ(90, p.u(4, 4));
    EXPECT_EQ(170, p.v(4, 4));
    // And the other way: a wide picture into a narrower one cuts the sides.
    auto wide = makeYuyv(64, 18, 128, [](int x, int) { return uint8_t(x < 16 || x >= 48 ? 30 : 120); },
                         [](int) { return uint8_t(128); }, [](int) { return uint8_t(128); });
    // 24x18 is 4:3, so 18 rows keep 24 of the 64 columns, cutting 20 from each side; columns
    // 20..43 all lie in the 16..47 band of 120.
    ASSERT_TRUE(convertCameraFrame(wide.data(), wide.size(), v4l2FourccYuyv(), 64, 18, 0, 24, 18, out));
    Planes q{24, 18, out};
    // Row 9 is checked across the whole output width.
    for (int x = 0; x < 24; ++x) EXPECT_EQ(120, q.y(x, 9)) << x;
}

TEST(CameraConversion, ShortOrMisdescribedFramesAreRefused) {
    const int w = 32, h = 16;
    auto yuyv = makeYuyv(w, h, w * 2, [](int, int) { return uint8_t(100); }, [](int) { return uint8_t(128); },
                         [](int) { return uint8_t(128); });
    // out holds three bytes beforehand, so a refusal that touched it would show.
    std::vector<uint8_t> out{1, 2, 3};
    struct Case {
        const char* what;
        size_t length;
        int srcW, srcH, stride, dstW, dstH;
    } cases[] = {
        {"one byte short", yuyv.size() - 1, w, h, 0, w, h},
        {"stride below a row", yuyv.size(), w, h, w, w, h},
        {"zero source width", yuyv.size(), 0, h, 0, w, h},
        {"negative destination", yuyv.size(), w, h, 0, -2, h},
        {"absurd size", yuyv.size(), 100000, h, 0, w, h},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(convertCameraFrame(yuyv.data(), c.length, v4l2FourccYuyv(), c.srcW, c.srcH, c.stride, c.dstW,
                                        c.dstH, out))
            << c.what;
        // out still holds its three bytes, so a refused frame leaves it untouched.
        EXPECT_EQ(3u, out.size()) << c.what;
    }
    // A null buffer is refused.
    EXPECT_FALSE(convertCameraFrame(nullptr, 0, v4l2FourccYuyv(), w, h, 0, w, h, out));
    EXPECT_FALSE(convertCameraFrame(yuyv.data(), yuyv.size(), 0x34325659 /* YV12 */, w, h, 0, w, h, out));
}

// ----- MJPEG ----------------------------------------------------------------------------------------

// Encodes a Y'CbCr picture (4:2:0) whose four quadrants have the given colours.
std::vector<uint8_t> encodeQuadrants(int w, int h, const uint8_t colours[4][3]) {
    // Both structs start zeroed before libjpeg fills them.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // libjpeg allocates the output buffer itself and sets mem and memSize when compression
    // finishes, so the buffer is released with std::free.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    // The samples are given as Y, Cb, Cr and the file stays in YCbCr, so each colour triple is
    // stored as given, without any RGB conversion.
    cinfo.in_color_space = JCS_YCbCr;
    // jpeg_set_defaults reads in_color_space, so that must be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // Quality 95 keeps the decoded values within the 4-unit tolerance the test allows.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    // One scanline is written per pass; next_scanline advances with each call.
    while (cinfo.next_scanline < cinfo.image_height) {
        int r = int(cinfo.next_scanline);
        for (int x = 0; x < w; ++x) {
            // The index is 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; for 64x48, row
            // 30 and column 40 give 2 + 1 = 3.
            const uint8_t* c = colours[(r >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            std::memcpy(&row[size_t(x) * 3], c, 3);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the compressor and its buffer are freed.
    std::vector<uint8_t> out(mem, mem + memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

TEST(CameraConversion, MjpegToI420GivesTheEncodedColours) {
    // Each triple is Y, Cb, Cr for one quadrant.
    const uint8_t colours[4][3] = {{40, 100, 160}, {200, 150, 90}, {120, 128, 128}, {80, 60, 200}};
    const int w = 64, h = 48;
    auto jpeg = encodeQuadrants(w, h, colours);
    // Four units cover the JPEG quantisation and the scaling.
    auto near = [](int a, int b) { return std::abs(a - b) <= 4; };
    // Same size, then cropped and scaled to 16:9.
    for (auto [dw, dh] : {std::pair{64, 48}, std::pair{32, 18}}) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(convertCameraFrame(jpeg.data(), jpeg.size(), v4l2FourccMjpeg(), w, h, 0, dw, dh, out)) << dw;
        Planes p{dw, dh, out};
        for (int q = 0; q < 4; ++q) {
            // Samples fall at the quarter points, inside each quadrant; for 32x18 that is columns
            // 8 or 24 and rows 4 or 13.
            int x = (q & 1) ? dw * 3 / 4 : dw / 4, r = (q & 2) ? dh * 3 / 4 : dh / 4;
            EXPECT_PRED2(near, colours[q][0], p.y(x, r)) << "quadrant " << q << " at " << dw;
            // Chroma is read at half the luma coordinates, as 4:2:0 lays it out.
            EXPECT_PRED2(near, colours[q][1], p.u(x / 2, r / 2)) << "quadrant " << q << " at " << dw;
            EXPECT_PRED2(near, colours[q][2], p.v(x / 2, r / 2)) << "quadrant " << q << " at " << dw;
        }
    }
}

TEST(CameraConversion, BrokenMjpegIsRefusedWithoutHarm) {
    const uint8_t colours[4][3] = {{40, 100, 160}, {200, 150, 90}, {120, 128, 128}, {80, 60, 200}};
    auto jpeg = encodeQuadrants(64, 48, colours);
    std::vector<uint8_t> out;
    // Another size than the camera announced.
    EXPECT_FALSE(convertCameraFrame(jpeg.data(), jpeg.size(), v4l2FourccMjpeg(), 640, 480, 0, 64, 48, out));
    // Not a JPEG at all, and nearly nothing.
    std::vector<uint8_t> junk(500, 0x5A);
    // Bytes without any JPEG markers are refused.
    EXPECT_FALSE(convertCameraFrame(junk.data(), junk.size(), v4l2FourccMjpeg(), 64, 48, 0, 64, 48, out));
    // Three bytes of a real JPEG are refused too.
    EXPECT_FALSE(convertCameraFrame(jpeg.data(), 3, v4l2FourccMjpeg(), 64, 48, 0, 64, 48, out));
    // out started empty and all three refusals left it so.
    EXPECT_TRUE(out.empty());
    // Damaged scan data: a picture comes out or the frame is refused, and nothing breaks.
    for (size_t at = jpeg.size() / 3; at < jpeg.size(); at += jpeg.size() / 7) {
        // Each pass damages a fresh copy, so only one 40-byte run is corrupt at a time.
        auto bad = jpeg;
        // Runs start from a third of the way in and step by a seventh of the size, so several
        // places are hit.
        for (size_t i = at; i < std::min(bad.size(), at + 40); ++i) bad[i] ^= 0xA5;
        std::vector<uint8_t> o;
        // Accepting or refusing are both fine; an accepted frame must be exactly 32*18*3/2 = 864
        // bytes.
        if (convertCameraFrame(bad.data(), bad.size(), v4l2FourccMjpeg(), 64, 48, 0, 32, 18, o)) {
            EXPECT_EQ(size_t(32 * 18 * 3 / 2), o.size());
        }
    }
}

}  // namespace
