/*
 * Unit tests of the rtutil helpers. They check that message blocks share bytes when duplicated,
 * read across chains, and fail short reads and writes without moving. They check that the byte
 * stream writes little-endian values with 16-bit length-prefixed strings and that its failures
 * stay set. They also check that the log recorder truncates at its buffer, that the log centre
 * drops lines below its level, and that the process name and home environment lookups work.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtutil/RtByteStream.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtUtil.h"

// A duplicate shares the buffer but has its own read position; reading two bytes from it leaves
// the original at 4, and releasing the original does not free the bytes.
TEST(RtMessageBlock, DuplicateSharesBytesWithOwnPositions) {
    CRtMessageBlockPtr mb(new CRtMessageBlock(8));
    ASSERT_EQ(0, mb->Write("abcd", 4));
    CRtMessageBlockPtr dup(mb->DuplicateChained());
    EXPECT_EQ(4u, dup->GetChainedLength());
    EXPECT_EQ(mb->GetTopLevelReadPtr(), dup->GetTopLevelReadPtr());  // same bytes, not a copy
    char two[2];
    ASSERT_EQ(0, dup->Read(two, 2));
    EXPECT_EQ(2u, dup->GetChainedLength());
    EXPECT_EQ(4u, mb->GetChainedLength());
    mb.reset();  // the duplicate keeps the bytes alive
    EXPECT_EQ("cd", dup->FlattenChained());
}

// A 4-byte block rejects a 5-byte write whole, and a 4-byte read of 3 stored bytes fails without
// consuming; passing false peeks without advancing.
TEST(RtMessageBlock, ShortReadsAndWritesFailWithoutMoving) {
    CRtMessageBlockPtr mb(new CRtMessageBlock(4));
    EXPECT_NE(0, mb->Write("abcde", 5));
    EXPECT_EQ(0u, mb->GetChainedLength());
    ASSERT_EQ(0, mb->Write("abc", 3));
    char buf[8];
    EXPECT_NE(0, mb->Read(buf, 4));
    EXPECT_EQ(3u, mb->GetChainedLength());
    EXPECT_EQ(0, mb->Read(buf, 3, false));  // peek
    EXPECT_EQ(3u, mb->GetChainedLength());
}

// An 8-byte read takes all 6 bytes of the first block and 2 of the second; duplicating afterwards
// copies only what is left unread.
TEST(RtMessageBlock, ChainReadsAcrossBlocksAndCopiesInitialData) {
    CRtMessageBlockPtr head(CRtMessageBlock::FromString("hello "));
    head->Append(CRtMessageBlock::FromString("world"));
    EXPECT_EQ(11u, head->GetChainedLength());
    char buf[9] = {};
    ASSERT_EQ(0, head->Read(buf, 8));
    EXPECT_STREQ("hello wo", buf);
    EXPECT_EQ("rld", head->FlattenChained());
    CRtMessageBlockPtr dup(head->DuplicateChained());
    EXPECT_EQ("rld", dup->FlattenChained());

    // Initial data is copied in, and a length larger than the capacity is capped at the capacity,
    // 3.
    CRtMessageBlock stack(3, "xyz", 0, 3);
    EXPECT_EQ("xyz", stack.FlattenChained());
    CRtMessageBlock over(3, "xyz", 0, 10);
    EXPECT_EQ(3u, over.GetChainedLength());
}

// Values are written low byte first: 0x3456 becomes 56 34, and -2 becomes fe ff ff ff. A string is
// a 16-bit length followed by its bytes, without a terminator.
TEST(RtByteStream, LittleEndianRoundTrip) {
    CRtMessageBlock mb(64);
    CRtByteStream out(mb);
    out << uint8_t(0x12) << uint16_t(0x3456) << uint32_t(0x789abcde) << uint64_t(0x0102030405060708ULL)
        << int32_t(-2) << std::string("hi");
    ASSERT_TRUE(out.IsGood());
    const unsigned char expect[] = {0x12, 0x56, 0x34, 0xde, 0xbc, 0x9a, 0x78, 8, 7, 6, 5, 4, 3, 2, 1,
                                    0xfe, 0xff, 0xff, 0xff, 2, 0, 'h', 'i'};
    ASSERT_EQ(sizeof expect, mb.GetChainedLength());
    EXPECT_EQ(0, std::memcmp(expect, mb.GetTopLevelReadPtr(), sizeof expect));

    CRtByteStream in(mb);
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    int32_t e = 0;
    std::string s;
    in >> a >> b >> c >> d >> e >> s;
    ASSERT_TRUE(in.IsGood());
    EXPECT_EQ(0x12, a);
    EXPECT_EQ(0x3456, b);
    EXPECT_EQ(0x789abcdeu, c);
    EXPECT_EQ(0x0102030405060708ULL, d);
    EXPECT_EQ(-2, e);
    EXPECT_EQ("hi", s);
}

// Only 2 bytes are stored, so reading 4 fails. Reading the single byte afterwards would fit, yet
// it also fails because the flag stays set.
TEST(RtByteStream, FailuresAreSticky) {
    // Short read: the flag stays failed even when later reads would fit, and outputs keep their values.
    CRtMessageBlock mb(16);
    CRtByteStream w(mb);
    w << uint16_t(7);
    CRtByteStream r(mb);
    uint32_t big = 99;
    uint8_t small = 5;
    r >> big >> small;
    EXPECT_FALSE(r.IsReadGood());
    EXPECT_EQ(99u, big);
    EXPECT_EQ(5, small);

    // A string longer than 32766 bytes fails the write and nothing after it is written.
    CRtMessageBlock large(70000);
    CRtByteStream ws(large);
    ws.WriteString(std::string(32766, 'a').c_str(), 32766);
    EXPECT_TRUE(ws.IsWriteGood());
    uint32_t before = large.GetChainedLength();
    ws.WriteString(std::string(32767, 'a').c_str(), 32767);
    ws << uint8_t(1);
    EXPECT_FALSE(ws.IsWriteGood());
    EXPECT_EQ(before, large.GetChainedLength());

    // A string whose length says more than the block holds.
    CRtMessageBlock lying(8);
    CRtByteStream wl(lying);
    // The length prefix claims 100 bytes, but only one byte follows it.
    wl << uint16_t(100) << uint8_t('x');
    CRtByteStream rl(lying);
    std::string s = "keep";
    rl >> s;
    EXPECT_FALSE(rl.IsGood());
    EXPECT_EQ("keep", s);

    // A write into a full block fails.
    CRtMessageBlock tiny(2);
    CRtByteStream wt(tiny);
    wt << uint32_t(1);
    EXPECT_FALSE(wt.IsWriteGood());
}

namespace {
// Stores each delivered line with its level, in order.
struct CaptureSink : IRtLogSink {
    std::vector<std::pair<int, std::string>> lines;
    void OnLog(int level, const char* text) override { lines.emplace_back(level, text); }
};
}  // namespace

TEST(RtLog, RecorderCutsAtBufferAndSinkGetsLines) {
    char buf[16];
    // A 16-byte buffer holds 15 characters and the terminator; "id=42,u=7,n=-3" uses 14, so only
    // "0" from the last text fits.
    CRtLog::CRtLogRecorder rec(buf, sizeof buf);
    rec << "id=" << 42 << ",u=" << 7u << ",n=" << -3LL << "0123456789";
    EXPECT_EQ(15u, std::strlen(buf));
    EXPECT_EQ(std::string("id=42,u=7,n=-30"), buf);
    char pbuf[64];
    CRtLog::CRtLogRecorder prec(pbuf, sizeof pbuf);
    // A pointer prints as 0x with hex digits, and a null char pointer prints as "(null)".
    prec << static_cast<const void*>(reinterpret_cast<void*>(0x1234)) << ' ' << (const char*)nullptr;
    EXPECT_EQ(std::string("0x1234 (null)"), pbuf);

    CaptureSink sink;
    auto* log = CRtLogCenter::GetLog();
    // The sink and level are restored before the assertions, so a failing ASSERT cannot leave the
    // global log pointing at this local sink.
    int oldLevel = log->GetLevel();
    log->SetSink(&sink);
    log->SetLevel(RT_LOG_INFO);
    RT_LOG(RT_LOG_INFO, "hello " << 1);
    // Below the INFO level set above, so it must not reach the sink.
    RT_LOG(RT_LOG_DETAIL, "hidden");
    log->SetSink(nullptr);
    log->SetLevel(oldLevel);
    ASSERT_EQ(1u, sink.lines.size());
    EXPECT_EQ(RT_LOG_INFO, sink.lines[0].first);
    EXPECT_EQ("hello 1", sink.lines[0].second);
}

// Expects the test binary to run under the name rtutil_tests.
TEST(RtUtil, HomeAndProcessName) {
    ASSERT_NE(nullptr, get_home_env());
    EXPECT_STREQ("rtutil_tests", RtGetProcessName());
}
