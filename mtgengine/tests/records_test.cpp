// The meeting-state records: exact bytes of every type, round trips, and the reading rules on odd texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RtLogCapture.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"

using namespace mtg;

namespace {

// A record's bytes: head (u16 type, u8 version 1, u16 length) and the text.
std::string Golden(uint16_t type, const std::string& text, uint8_t version = 1) {
    // The two u16 fields go low byte first. For type 13 with the 13-byte text {"lock":true}, the
    // head is 0D 00 01 0D 00, giving 18 bytes in all.
    std::string out;
    out += static_cast<char>(type & 0xFF);
    out += static_cast<char>(type >> 8);
    out += static_cast<char>(version);
    // Only the low 16 bits of the text size are written, split into low and high byte.
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>(text.size() >> 8);
    return out + text;
}

// Encodes into a block of exactly Length() bytes.
std::string Bytes(CMtgPduJson& record) {
    // The block is sized to exactly Length() bytes. An Encode that writes past it fails, and the
    // chained-length check catches one that writes less, so Length() and Encode must agree.
    const int length = record.Length();
    CRtMessageBlock block(static_cast<uint32_t>(length));
    EXPECT_EQ(record.Encode(block), 0);
    EXPECT_EQ(block.GetChainedLength(), static_cast<uint32_t>(length));
    return block.FlattenChained();
}

int DecodeInto(CMtgPduJson& record, const std::string& bytes) {
    // Returns Decode's own result code, 0 on success and kMtgErrEncode for a bad head elsewhere in
    // this file, so callers can tell a rejected head from a text that parsed badly.
    CRtMessageBlockPtr block(CRtMessageBlock::FromBytes(bytes.data(), bytes.size()));
    return record.Decode(*block);
}

}  // namespace

TEST(MtgRecords, LockScreenIsTheEighteenBytesOfItsExample) {
    CMtgPduLockScreen lock;
    lock.lock = true;
    // Type 13 and the text length 13 are both 0x0D; the 5-byte head plus 13 bytes of text gives
    // 18.
    const std::string expected("\x0D\x00\x01\x0D\x00{\"lock\":true}", 18);
    EXPECT_EQ(lock.Length(), 18);
    EXPECT_EQ(Bytes(lock), expected);
}

// One record of every type, compared byte for byte and read back.
TEST(MtgRecords, EveryTypeEncodesToItsBytesAndReadsBack) {
    CMtgPduGlobalOption option;
    option.globalPermission = 7;
    option.globalControl = 1;
    option.presenterPermission = 24;
    option.permissionChange = 3;
    option.updateRange = kGlobalOptionRangePermission;
    // Keys are written in sorted order. The unset field gf still appears as 0, and
    // kGlobalOptionRangePermission is written as ur 1.
    EXPECT_EQ(Bytes(option), Golden(3, R"({"ctrl":1,"gf":0,"gp":7,"pc":3,"pp":24,"ur":1})"));
    CMtgPduGlobalOption optionBack;
    ASSERT_EQ(DecodeInto(optionBack, Bytes(option)), 0);
    EXPECT_EQ(optionBack.globalPermission, 7u);
    EXPECT_EQ(optionBack.globalControl, 1u);
    EXPECT_EQ(optionBack.presenterPermission, 24u);
    EXPECT_EQ(optionBack.permissionChange, 3u);
    EXPECT_EQ(optionBack.updateRange, 1u);

    // The legacy flag is 1 exactly for sync type 2.
    for (uint32_t type : {0u, 1u, 2u}) {
        CMtgPduMtgSynchr synchr;
        synchr.syncType = type;
        // For example, type 0 gives {"sync":0,"synct":0} and type 2 gives {"sync":1,"synct":2};
        // synct alone carries the type back.
        EXPECT_EQ(Bytes(synchr), Golden(4, "{\"sync\":" + std::string(type == 2 ? "1" : "0") +
                                               ",\"synct\":" + std::to_string(type) + "}"));
        CMtgPduMtgSynchr back;
        ASSERT_EQ(DecodeInto(back, Bytes(synchr)), 0);
        EXPECT_EQ(back.syncType, type);
    }

    CMtgPduMtgRole role;
    role.uid = 42;
    EXPECT_EQ(Bytes(role), Golden(5, R"({"rId":42})"));

    CMtgPduSyncLayout layout;
    layout.fromUid = 7;
    layout.layout.layout = 4;
    layout.layout.bLayoutFixed = true;
    // Each region is written with sorted keys: suid from the uid and ssid from the source id. sd
    // is 0 for kMtgDataVideo and 2 for kMtgDataWhiteboard, and the empty source id is still
    // written as "".
    layout.layout.vctSyncSubItem = {{7, "cam-1", kMtgDataVideo, false, 0}, {9, "", kMtgDataWhiteboard, true, 3}};
    EXPECT_EQ(Bytes(layout), Golden(6, R"({"fuid":7,"sl":4,"slf":true,"sr":[{"sd":0,"sf":false,"sp":0,)"
                                       R"("ssid":"cam-1","suid":7},{"sd":2,"sf":true,"sp":3,"ssid":"","suid":9}]})"));
    CMtgPduSyncLayout layoutBack;
    ASSERT_EQ(DecodeInto(layoutBack, Bytes(layout)), 0);
    EXPECT_EQ(layoutBack.layout, layout.layout);
    EXPECT_EQ(layoutBack.fromUid, 7u);

    CMtgPduMtgInfo info;
    // 0x1'0000'0005 is 4294967301, above 32 bits, so the round trip shows the open time is neither
    // written nor read truncated.
    info.openTime = 0x1'0000'0005ull;
    EXPECT_EQ(Bytes(info), Golden(7, R"({"tsOpen":4294967301})"));
    CMtgPduMtgInfo infoBack;
    ASSERT_EQ(DecodeInto(infoBack, Bytes(info)), 0);
    EXPECT_EQ(infoBack.openTime, info.openTime);

    CMtgPduMtgPermission permission;
    permission.allowed = true;
    permission.dataType = kMtgDataScreenShare;
    // Both values are written as integers: allowed true as aphp 1 and kMtgDataScreenShare as apdt
    // 1.
    EXPECT_EQ(Bytes(permission), Golden(8, R"({"apdt":1,"aphp":1})"));
    CMtgPduMtgPermission permissionBack;
    ASSERT_EQ(DecodeInto(permissionBack, Bytes(permission)), 0);
    EXPECT_TRUE(permissionBack.allowed);
    EXPECT_EQ(permissionBack.dataType, kMtgDataScreenShare);

    CMtgPduSyncInfo sync;
    // Filled in the order module 2, document 5, page 6, left -20, top 0, right 800, bottom 600,
    // which the expected text pairs with sim, sid, sip, sircl, sirct, sircr and sircb.
    sync.info = {2, 5, 6, -20, 0, 800, 600};
    EXPECT_EQ(Bytes(sync), Golden(9, R"({"sid":5,"sim":2,"sip":6,"sircb":600,"sircl":-20,"sircr":800,"sirct":0})"));
    CMtgPduSyncInfo syncBack;
    ASSERT_EQ(DecodeInto(syncBack, Bytes(sync)), 0);
    EXPECT_EQ(syncBack.info.module, 2);
    EXPECT_EQ(syncBack.info.documentId, 5u);
    EXPECT_EQ(syncBack.info.pageId, 6u);
    EXPECT_EQ(syncBack.info.left, 0) << "a negative edge is written but not read back";
    EXPECT_EQ(syncBack.info.right, 800);
    EXPECT_EQ(syncBack.info.bottom, 600);

    CMtgPduCallRoll callRoll;
    callRoll.state = 2;
    callRoll.hostUrl = "https://h";
    callRoll.attendeeUrl = "https://a";
    callRoll.sendUid = 3;
    // Call roll (type 10) and examination (type 11) use the same four keys, and an unset attendee
    // URL is written as an empty string.
    EXPECT_EQ(Bytes(callRoll), Golden(10, R"({"au":"https://a","hu":"https://h","state":2,"suid":3})"));
    CMtgPduExamination exam;
    exam.state = 1;
    exam.hostUrl = "http://e";
    exam.sendUid = 4;
    EXPECT_EQ(Bytes(exam), Golden(11, R"({"au":"","hu":"http://e","state":1,"suid":4})"));
    CMtgPduCallRoll callRollBack;
    ASSERT_EQ(DecodeInto(callRollBack, Bytes(callRoll)), 0);
    EXPECT_EQ(callRollBack.state, 2u);
    EXPECT_EQ(callRollBack.hostUrl, "https://h");
    EXPECT_EQ(callRollBack.attendeeUrl, "https://a");
    EXPECT_EQ(callRollBack.sendUid, 3u);

    CMtgPduMtgState state;
    state.state = static_cast<MtgState>(1);
    state.timestamp = 99;
    EXPECT_EQ(Bytes(state), Golden(12, R"({"state":1,"ts":99})"));

    CMtgPduChatPermission chat;
    chat.permission = static_cast<MtgChatPermission>(2);
    // Type 13 is the lock-screen record, so chat permission is type 14.
    EXPECT_EQ(Bytes(chat), Golden(14, R"({"p":2})"));
    CMtgPduChatPermission chatBack;
    ASSERT_EQ(DecodeInto(chatBack, Bytes(chat)), 0);
    EXPECT_EQ(chatBack.permission, 2);

    CMtgPduMtgSortedUserList sorted;
    sorted.fromUid = 1;
    sorted.list = "[3,1,\"\xC3\xA9\"]";
    EXPECT_EQ(Bytes(sorted), Golden(15, "{\"fuid\":1,\"list\":\"[3,1,\\\"\xC3\xA9\\\"]\"}"))
        << "UTF-8 is written as it is";
    CMtgPduMtgSortedUserList sortedBack;
    ASSERT_EQ(DecodeInto(sortedBack, Bytes(sorted)), 0);
    EXPECT_EQ(sortedBack.list, sorted.list);
}

TEST(MtgRecords, EncodeFailsForTooLongTextsAndTooSmallBlocks) {
    CMtgPduMtgSortedUserList sorted;
    // The 50000-byte block has room, so the failure comes from the 40000-byte text itself. The
    // 10-byte block below fails because it is shorter than the lock record's 18 bytes.
    sorted.list = std::string(40000, 'x');
    CRtMessageBlock big(50000);
    EXPECT_EQ(sorted.Encode(big), kMtgErrEncode);

    CMtgPduLockScreen lock;
    CRtMessageBlock small(10);
    EXPECT_EQ(lock.Encode(small), kMtgErrEncode);
}

// The reading rules on the texts and heads that matter, one table.
TEST(MtgRecords, ReadingRulesOnOddTexts) {
    // Each case is a label and a closure, run in a loop under SCOPED_TRACE so a failure names its
    // case.
    struct Case {
        const char* what;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"an empty text fails to parse, keeps the defaults, result 0",
         [] {
             // The capture counts logged lines containing a given substring while it is alive. An
             // empty text logs both the json line and the exception line once, yet Decode still
             // returns 0.
             CRtLogCapture log;
             CMtgPduLockScreen r;
             EXPECT_EQ(DecodeInto(r, Golden(13, "")), 0);
             EXPECT_FALSE(r.lock);
             EXPECT_EQ(log.count("json = "), 1);
             EXPECT_EQ(log.count("json exception = "), 1);
         }},
        {"sync true without synct reads as type 1",
         [] {
             CMtgPduMtgSynchr r;
             // When synct is missing, sync true maps to type 1 and sync false to type 2; a numeric
             // sync of 1 with a null synct also maps to 1.
             EXPECT_EQ(DecodeInto(r, Golden(4, R"({"sync":true})")), 0);
             EXPECT_EQ(r.syncType, 1u);
         }},
        {"sync false reads as type 2",
         [] {
             CMtgPduMtgSynchr r;
             EXPECT_EQ(DecodeInto(r, Golden(4, R"({"sync":false})")), 0);
             EXPECT_EQ(r.syncType, 2u);
         }},
        {"sync 1 with a null synct reads as type 1",
         [] {
             CMtgPduMtgSynchr r;
             EXPECT_EQ(DecodeInto(r, Golden(4, R"({"sync":1,"synct":null})")), 0);
             EXPECT_EQ(r.syncType, 1u);
         }},
        {"synct as text keeps 2",
         [] {
             CMtgPduMtgSynchr r;
             // A synct given as text is not converted, and with no sync key the record ends up as
             // type 2.
             EXPECT_EQ(DecodeInto(r, Golden(4, R"({"synct":"1"})")), 0);
             EXPECT_EQ(r.syncType, 2u);
         }},
        {"a negative role id keeps its bits",
         [] {
             CMtgPduMtgRole r;
             EXPECT_EQ(DecodeInto(r, Golden(5, R"({"rId":-5})")), 0);
             // -5 keeps its two's-complement bits as a u32: 4294967296 - 5 = 4294967291.
             EXPECT_EQ(r.uid, 4294967291u);
         }},
        {"a role id as text leaves 0",
         [] {
             CMtgPduMtgRole r;
             EXPECT_EQ(DecodeInto(r, Golden(5, R"({"rId":"5"})")), 0);
             EXPECT_EQ(r.uid, 0u);
         }},
        {"sircl -20 leaves the left edge at 0; sim 2 reads as 2",
         [] {
             CMtgPduSyncInfo r;
             // A negative sircl is skipped, leaving left at 0, while a non-negative sim and sircr
             // are read.
             EXPECT_EQ(DecodeInto(r, Golden(9, R"({"sim":2,"sircl":-20,"sircr":5})")), 0);
             EXPECT_EQ(r.info.left, 0);
             EXPECT_EQ(r.info.right, 5);
             EXPECT_EQ(r.info.module, 2);
         }},
        {"sim -1 leaves the default -1",
         [] {
             CMtgPduSyncInfo r;
             // A module of -1 in the text is indistinguishable from the default -1.
             EXPECT_EQ(DecodeInto(r, Golden(9, R"({"sim":-1})")), 0);
             EXPECT_EQ(r.info.module, -1);
         }},
        {"an sr list with a bad element keeps the regions before it and logs",
         [] {
             CRtLogCapture log;
             CMtgPduSyncLayout r;
             // Reading stops at the number 3, which is not an object. The first region is kept,
             // the valid third one is lost, and exactly one exception is logged.
             EXPECT_EQ(DecodeInto(r, Golden(6, R"({"sr":[{"suid":7,"ssid":"a"},3,{"suid":8}]})")), 0);
             ASSERT_EQ(r.layout.vctSyncSubItem.size(), 1u);
             EXPECT_EQ(r.layout.vctSyncSubItem[0].uid, 7u);
             EXPECT_EQ(r.layout.vctSyncSubItem[0].sourceID, "a");
             EXPECT_EQ(log.count("json exception = "), 1);
         }},
        {"a layout without regions is written without sr and reads back empty",
         [] {
             CMtgPduSyncLayout w;
             w.fromUid = 3;
             // An empty region list omits the sr key entirely, and a missing sr reads back as an
             // empty list.
             EXPECT_EQ(Bytes(w), Golden(6, R"({"fuid":3,"sl":0,"slf":false})"));
             CMtgPduSyncLayout r;
             EXPECT_EQ(DecodeInto(r, Bytes(w)), 0);
             EXPECT_TRUE(r.layout.vctSyncSubItem.empty());
         }},
        {"aphp 256 reads as not allowed",
         [] {
             CMtgPduMtgPermission r;
             // aphp 256 reads as not allowed while apdt is still read, so one key failing does not
             // stop the next.
             EXPECT_EQ(DecodeInto(r, Golden(8, R"({"aphp":256,"apdt":1})")), 0);
             EXPECT_FALSE(r.allowed);
             EXPECT_EQ(r.dataType, kMtgDataScreenShare);
         }},
        {"version 2 in the head is read like version 1",
         [] {
             CMtgPduLockScreen r;
             // A head version of 2 is accepted, and version() reports the byte from the head.
             EXPECT_EQ(DecodeInto(r, Golden(13, R"({"lock":true})", 2)), 0);
             EXPECT_TRUE(r.lock);
             EXPECT_EQ(r.version(), 2);
         }},
        {"a declared length past the data is 10001 and changes nothing",
         [] {
             CMtgPduLockScreen r;
             std::string bytes = Golden(13, R"({"lock":true})");
             // Dropping one byte leaves 12 bytes against a declared 13, so the head is refused and
             // the record keeps lock false.
             bytes.pop_back();
             EXPECT_EQ(DecodeInto(r, bytes), kMtgErrEncode);
             EXPECT_FALSE(r.lock);
         }},
        {"a declared length above 32766 is 10001",
         [] {
             CMtgPduLockScreen r;
             // FF 7F read low byte first is 0x7FFF, which is 32767. All 32767 bytes follow, so the
             // refusal comes from the bound alone, not from missing data.
             std::string bytes("\x0D\x00\x01\xFF\x7F", 5);
             bytes += std::string(32767, ' ');
             EXPECT_EQ(DecodeInto(r, bytes), kMtgErrEncode);
         }},
        {"a short head is 10001",
         [] {
             CMtgPduLockScreen r;
             // Two bytes are shorter than the five-byte head.
             EXPECT_EQ(DecodeInto(r, std::string("\x0D\x00", 2)), kMtgErrEncode);
         }},
        {"a text that is not an object is logged, the defaults stay",
         [] {
             CRtLogCapture log;
             CMtgPduMtgRole r;
             // [1,2] is valid JSON but not an object, so one exception is logged and uid keeps 0
             // while the result is still 0.
             EXPECT_EQ(DecodeInto(r, Golden(5, "[1,2]")), 0);
             EXPECT_EQ(r.uid, 0u);
             EXPECT_EQ(log.count("json exception = "), 1);
         }},
        {"a text nested past the bound is refused before parsing",
         [] {
             CMtgPduMtgRole r;
             // 5000 balanced brackets make a 10000-byte text, well under the length bound, so the
             // refusal must come from nesting depth; it still returns 0 with the default uid.
             EXPECT_EQ(DecodeInto(r, Golden(5, std::string(5000, '[') + std::string(5000, ']'))), 0);
             EXPECT_EQ(r.uid, 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

TEST(MtgRecords, SourceIdTagIsTheHashWithZeroSentAsAllOnes) {
    // h = h * 131 + c over signed bytes, top bit cleared.
    EXPECT_EQ(MtgSourceIdHash("a"), 97u);
    // 97 * 131 + 98 = 12707 + 98 = 12805.
    EXPECT_EQ(MtgSourceIdHash("ab"), 97u * 131 + 98);
    // 0xFF as a signed byte is -1, so h becomes 0xFFFFFFFF, and clearing the top bit gives
    // 0x7FFFFFFF.
    EXPECT_EQ(MtgSourceIdHash("\xFF"), 0x7FFFFFFFu) << "a byte above 127 counts as negative";
    uint32_t h = 0;
    // The reference computes in u32, wrapping mod 2^32, and masks the top bit only at the end.
    for (char c : std::string("camera-0123456789")) h = h * 131 + static_cast<uint32_t>(static_cast<int8_t>(c));
    EXPECT_EQ(MtgSourceIdHash("camera-0123456789"), h & 0x7FFFFFFF);
    // Only a hash of 0 is replaced by all ones; any other hash, such as 97 for "a", is used
    // unchanged.
    EXPECT_EQ(MtgLimiterTag(""), 0xFFFFFFFFu);
    EXPECT_EQ(MtgLimiterTag("a"), 97u);
}
