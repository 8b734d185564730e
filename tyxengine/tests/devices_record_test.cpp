/*
 * Tests the audio file writers and the recorder that feeds them. CFmortWAV and CFmortPCM are
 * driven directly to check the 44-byte WAV header, the points at which its size fields are
 * patched, and the behaviour on a path that cannot be opened. CFormatAudioFactory is checked for
 * choosing a writer from the file name. TyxAudioRecord is taken through run, receiveData and stop
 * with buffers from another thread, a recorder thread held up with a bounded queue, state errors,
 * and destruction while running. Each test reads its file back as bytes and compares them with the
 * expected layout through little-endian helpers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "RtLogCapture.h"
#include "devices_test_support.h"
#include "record/TyxAudioRecord.h"

using namespace tyx;

namespace {

// Makes a fresh directory under /tmp and, on destruction, removes it with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tyxrecXXXXXX";
        // mkdtemp fills in the X characters of tmpl in place and returns it; the result is copied
        // into the member before tmpl goes out of scope.
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian 32-bit read at off; the top byte is widened to uint32_t before the 24-bit shift so
// the shift is not done in signed int.
uint32_t u32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

// A CD-style format: 2 channels, 44100 Hz and 2 bytes per sample, which is 44100 * 2 * 2 = 176400
// bytes per second.
TyxRecordAudioFormat cdFormat() {
    TyxRecordAudioFormat f;
    f.reserved = 0xABCD;
    f.channels = 2;
    f.sampleRate = 44100;
    f.bytesPerSample = 2;
    return f;
}

// Bytes are seed, seed+1 and so on, wrapping at 256, so buffers with different seeds differ and
// byte order shows in the output.
std::vector<uint8_t> buffer(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

}  // namespace

TEST(TyxWavWriter, HeaderAndSizePatchingEveryHundredBuffers) {
    TempDir dir;
    const std::string path = dir.file("a.wav");
    auto fmt = cdFormat();
    auto* w = new CFmortWAV(path.c_str());
    auto buf = buffer(10, 1);
    for (int i = 0; i < 99; ++i) {
        // Only the first addHeader call on a writer returns 0; each later call returns 3.
        if (i == 0) ASSERT_EQ(w->addHeader(fmt), 0);
        else EXPECT_EQ(w->addHeader(fmt), 3);
        ASSERT_EQ(w->addData(buf.data(), 10), 0);
    }
    auto bytes = readAll(path);
    ASSERT_GE(bytes.size(), 44u);  // samples may still sit in the stdio buffer
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    // The fmt chunk holds size 16, format 1 (PCM), 2 channels and 44100 Hz.
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1u);
    EXPECT_EQ(u16(bytes, 22), 2u);
    EXPECT_EQ(u32(bytes, 24), 44100u);
    // Byte rate 176400 = 44100 * 2 channels * 2 bytes, block align 4 = 2 * 2, and 16 bits per
    // sample.
    EXPECT_EQ(u32(bytes, 28), 176400u);
    EXPECT_EQ(u16(bytes, 32), 4u);
    EXPECT_EQ(u16(bytes, 34), 16u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(bytes, 4), 0u);  // not patched before the 100th buffer
    EXPECT_EQ(u32(bytes, 40), 0u);

    // The hundredth buffer triggers the patch: for 100 buffers of 10 bytes, the RIFF size becomes
    // 36 + 1000 and the data size 1000.
    ASSERT_EQ(w->addData(buf.data(), 10), 0);
    bytes = readAll(path);
    EXPECT_EQ(u32(bytes, 4), 36u + 1000u);
    EXPECT_EQ(u32(bytes, 40), 1000u);

    // Five bytes are added after the last patch, so deleting the writer must flush the data and
    // patch both sizes to cover 1005.
    ASSERT_EQ(w->addData(buf.data(), 5), 0);
    delete w;
    bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u + 1005u);
    EXPECT_EQ(u32(bytes, 4), 36u + 1005u);
    EXPECT_EQ(u32(bytes, 40), 1005u);
    // The first sample bytes after the header must be the first buffer.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 54), buf);
}

TEST(TyxWavWriter, WithoutBuffersLeavesAValidEmptyWave) {
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    // A writer created and destroyed without any header or data call still leaves a complete
    // 44-byte header, built from the kEmpty channel and rate constants.
    delete new CFmortWAV(path.c_str());
    auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(u16(bytes, 20), 1u);
    EXPECT_EQ(u16(bytes, 22), CFmortWAV::kEmptyChannels);
    EXPECT_EQ(u32(bytes, 24), CFmortWAV::kEmptySampleRate);
    EXPECT_EQ(u16(bytes, 32), 2u);
    EXPECT_EQ(u16(bytes, 34), 16u);
    EXPECT_EQ(u32(bytes, 40), 0u);
}

TEST(TyxWavWriter, UnopenablePathLogsAndRefuses) {
    // Captures log lines from the detail level upward so the messages can be checked.
    CRtLogCapture log(RT_LOG_DETAIL);
    auto fmt = cdFormat();
    auto buf = buffer(4, 0);
    {
        CFmortWAV w("/nonexistent-dir/x.wav");
        EXPECT_TRUE(log.has("open fail /nonexistent-dir/x.wav"));
        // After the open has failed, both addHeader and addData return 3.
        EXPECT_EQ(w.addHeader(fmt), 3);
        EXPECT_EQ(w.addData(buf.data(), 4), 3);
        CFmortPCM p("/nonexistent-dir/x.pcm");
        EXPECT_EQ(p.addData(buf.data(), 4), 3);
    }
    // This line is checked after the block has closed, so it comes from destroying the writers.
    EXPECT_TRUE(log.has("pacekageCount =1"));
}

TEST(TyxAudioFactory, ChoosesTheWriterByName) {
    TempDir dir;
    CFormatAudioFactory f;
    // Expected writer for each name: a.pcm.wav is also expected as PCM, and because the match is
    // case-sensitive, a.WAV gets no writer, just like a.mp3.
    struct Case {
        std::string name;
        bool pcm, wav;
    } cases[] = {{"a.pcm", true, false}, {"a.wav", false, true}, {"a.wav.pcm", true, false},
                 {"a.pcm.wav", true, false}, {"a.WAV", false, false}, {"a.mp3", false, false}};
    for (const auto& c : cases) {
        CAbstractFormtAudio* w = f.createAudioFormat(dir.file(c.name).c_str());
        EXPECT_EQ(dynamic_cast<CFmortPCM*>(w) != nullptr, c.pcm) << c.name;
        EXPECT_EQ(dynamic_cast<CFmortWAV*>(w) != nullptr, c.wav) << c.name;
        // destroyAudioFormat must also return 0 for the null writer that the a.WAV and a.mp3 cases
        // pass to it.
        EXPECT_EQ(f.destroyAudioFormat(w), 0);
    }
    EXPECT_EQ(f.createAudioFormat("a.w"), nullptr);  // fewer than 4 characters
    EXPECT_EQ(f.createAudioFormat(nullptr), nullptr);
}

TEST(TyxAudioRecord, StopWritesEveryReceivedBufferOfAPcmFile) {
    TempDir dir;
    const std::string path = dir.file("all.pcm");
    TyxAudioRecord rec(path.c_str());
    EXPECT_TRUE(std::filesystem::exists(path));  // created at construction
    ASSERT_TRUE(rec.run());
    auto fmt = cdFormat();
    std::vector<uint8_t> expected;
    // 3000 buffers of 1024 bytes each; stop must not return before every buffer is written, since
    // the file is compared straight after it.
    for (int i = 0; i < 3000; ++i) {
        auto b = buffer(1024, static_cast<uint8_t>(i));
        expected.insert(expected.end(), b.begin(), b.end());
        // For a .pcm path only the sample bytes are written, so the file must equal the buffers
        // joined in order.
        rec.receiveData(b.data(), static_cast<int>(b.size()), fmt);
    }
    ASSERT_TRUE(rec.stop());
    EXPECT_EQ(readAll(path), expected);
}

// A stuck disk must not hold the engine thread: stop returns within its bound, the recorder thread
// completes the file once the writer moves again, and the queue stays bounded meanwhile.
TEST(TyxAudioRecord, StopDoesNotWaitForAStuckWriterAndTheQueueIsBounded) {
    CRtLogCapture log(RT_LOG_DETAIL);
    TempDir dir;
    const std::string path = dir.file("slow.wav");
    auto rec = std::make_unique<TyxAudioRecord>(path.c_str());
    ASSERT_TRUE(rec->run());
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Posts a task that blocks the recorder thread until release is set, the way a stuck disk
    // would, so every buffer sent meanwhile has to wait in the queue.
    RtPostToThread(rec->recorderThread(), [released] { released.wait(); });
    auto fmt = cdFormat();
    auto b = buffer(100, 7);
    const uint32_t extra = 50;
    // kMaxPendingBuffers + 50 buffers are sent while nothing drains, so at least 50 of them must
    // be dropped.
    for (uint32_t i = 0; i < TyxAudioRecord::kMaxPendingBuffers + extra; ++i) rec->receiveData(b.data(), 100, fmt);
    // The held event may still count as pending: then one more buffer did not fit.
    const uint64_t dropped = rec->droppedBuffers();
    EXPECT_GE(dropped, extra);
    EXPECT_LE(dropped, extra + 1);
    // The full-queue warning is logged once, not once for each dropped buffer.
    EXPECT_EQ(log.count("record queue full"), 1);

    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec->stop());
    const auto waited = std::chrono::steady_clock::now() - before;
    // stop is bounded by kStopWaitMs; the extra second leaves room for scheduling delays.
    EXPECT_LT(waited, std::chrono::milliseconds(TyxAudioRecord::kStopWaitMs + 1000));
    // stop logs the total number of buffers dropped.
    EXPECT_TRUE(log.has("record buffers dropped, count = " + std::to_string(dropped)));
    rec.reset();  // the recorder object may go while its thread still writes

    // The expected data size is the buffers accepted into the queue times 100 bytes.
    const uint64_t data = (TyxAudioRecord::kMaxPendingBuffers + extra - dropped) * 100ull;
    // Releasing the blocked task lets the recorder thread drain the queue and finish the file.
    release->set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<uint8_t> bytes;
    // Polls for up to 20 seconds until the header's data size matches, since the writing goes on
    // on another thread after stop has returned.
    while (std::chrono::steady_clock::now() < deadline) {
        bytes = readAll(path);
        if (bytes.size() >= 44 && u32(bytes, 40) == data) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(bytes.size(), 44u + data);
    EXPECT_EQ(u32(bytes, 40), data);
}

// Checks that buffers handed in from another thread are all written and that the WAV header takes
// its sizes and sample rate from them.
TEST(TyxAudioRecord, WavRecordingOfBuffersFromAnotherThread) {
    TempDir dir;
    const std::string path = dir.file("t.wav");
    auto rec = std::make_unique<TyxAudioRecord>(path.c_str());
    ASSERT_TRUE(rec->run());
    // The recorder accepts the media engine's own format type as well as TyxRecordAudioFormat.
    ovrtc::RTCAudioFormat fmt{};  // as the media engine's audio render gives it
    fmt.channels = 2;
    fmt.sampleRate = 44100;
    fmt.bytesPerSample = 2;
    fmt.samplesPerChannel = 240;
    std::thread producer([&] {
        auto b = buffer(960, 3);
        for (int i = 0; i < 250; ++i) rec->receiveData(b.data(), 960, fmt);
    });
    // The producer is joined before stop, so all 250 buffers have been handed in.
    producer.join();
    ASSERT_TRUE(rec->stop());
    rec.reset();
    auto bytes = readAll(path);
    // 250 * 960 = 240000 data bytes follow the 44-byte header, and the RIFF size is 36 more than
    // that.
    ASSERT_EQ(bytes.size(), 44u + 250u * 960u);
    EXPECT_EQ(u32(bytes, 40), 250u * 960u);
    EXPECT_EQ(u32(bytes, 4), 36u + 250u * 960u);
    // The sample rate comes from the received format, not from the empty-writer default.
    EXPECT_EQ(u32(bytes, 24), 44100u);
}

TEST(TyxAudioRecord, StateErrorsAndDroppedBuffers) {
    CRtLogCapture log(RT_LOG_DETAIL);
    TempDir dir;
    const std::string path = dir.file("s.wav");
    TyxAudioRecord rec(path.c_str());
    auto fmt = cdFormat();
    auto b = buffer(8, 0);
    // Before run, data is refused with a log line, and stop fails with a log line of its own.
    rec.receiveData(b.data(), 8, fmt);
    EXPECT_TRUE(log.has("not start"));
    EXPECT_FALSE(rec.stop());
    EXPECT_TRUE(log.has("not run,status error"));
    ASSERT_TRUE(rec.run());
    // A second run fails and logs its own line.
    EXPECT_FALSE(rec.run());
    EXPECT_TRUE(log.has("has run,status error"));
    rec.receiveData(b.data(), 0, fmt);       // dropped silently: no header either
    // A null buffer is also dropped without writing anything.
    rec.receiveData(nullptr, 8, fmt);
    auto big = buffer(2000, 0);
    rec.receiveData(big.data(), 2000, fmt);  // logged, written all the same
    EXPECT_TRUE(log.has("out of max buffer length = 2000"));
    ASSERT_TRUE(rec.stop());
    // stop on a stopped recorder fails, and data after stop is refused again, which makes two "not
    // start" lines in all.
    EXPECT_FALSE(rec.stop());
    rec.receiveData(b.data(), 8, fmt);
    EXPECT_EQ(log.count("not start"), 2);
    auto bytes = readAll(path);
    // Only the 2000-byte buffer reached the file.
    ASSERT_EQ(bytes.size(), 44u + 2000u);
    EXPECT_EQ(u32(bytes, 40), 2000u);
}

TEST(TyxAudioRecord, ZeroLengthBuffersOnlyGiveAnEmptyWave) {
    TempDir dir;
    const std::string path = dir.file("z.wav");
    TyxAudioRecord rec(path.c_str());
    ASSERT_TRUE(rec.run());
    auto fmt = cdFormat();
    uint8_t b[4] = {};
    // Buffers of length zero write nothing, so the file is only the empty-writer header.
    for (int i = 0; i < 5; ++i) rec.receiveData(b, 0, fmt);
    ASSERT_TRUE(rec.stop());
    auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32(bytes, 24), CFmortWAV::kEmptySampleRate);  // the first buffer's format never came
    EXPECT_EQ(u32(bytes, 40), 0u);
}

TEST(TyxAudioRecord, UnknownExtensionRecordsNothingAndDoesNotFail) {
    TempDir dir;
    const std::string path = dir.file("x.mp3");
    TyxAudioRecord rec(path.c_str());
    ASSERT_TRUE(rec.run());
    auto fmt = cdFormat();
    auto b = buffer(100, 0);
    rec.receiveData(b.data(), 100, fmt);
    ASSERT_TRUE(rec.stop());
    EXPECT_TRUE(std::filesystem::exists(path));
    // An unknown suffix gives no writer, so the file created at construction stays empty while run
    // and stop still succeed.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(TyxAudioRecord, DestroyingARunningRecorderCompletesTheFile) {
    TempDir dir;
    const std::string path = dir.file("d.pcm");
    {
        TyxAudioRecord rec(path.c_str());
        ASSERT_TRUE(rec.run());
        auto fmt = cdFormat();
        auto b = buffer(64, 9);
        rec.receiveData(b.data(), 64, fmt);
    }
    // Leaving the scope without calling stop must still write all 64 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 64u);
}
