/*
 * Tests the PDU codec against hand-written bytes, round trips, JSON value handling, log output and
 * size limits. Every encode goes through Length, then a block of exactly that size, then Encode,
 * and every decode reads from a block built out of a byte string. The golden payloads share one
 * layout: a three-byte header starting with the type byte, little-endian integers, strings as a
 * u16 length followed by bytes, and JSON bodies with keys in sorted order. Each test runs with a
 * log capture, so it can assert that decoding logged nothing or exactly what it logged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtLogCapture.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"

using namespace tyx;

namespace {

// Encodes the way a writer does: Length, a block of exactly that size, Encode.
std::string Encode(const CTyxPduBase& pdu, int* result = nullptr) {
    // Length must come first, because Encode writes the text rendered by the last Length call (see
    // EncodeFailures).
    const uint32_t len = pdu.Length();
    CRtMessageBlock block(len);
    const int r = pdu.Encode(block);
    if (result) *result = r;
    return block.FlattenChained();
}

// Returns Decode's own result: 0 on success, kTyxPduCodecError on a failed read.
int Decode(CTyxPduBase& pdu, const std::string& bytes) {
    CRtMessageBlockPtr block(CRtMessageBlock::FromString(bytes));
    return pdu.Decode(*block);
}

// Values are taken as ints and narrowed to char, so byte values such as 0xFF can be written
// directly.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// The length goes low byte first; a 300-byte string is prefixed by 44 and 1.
std::string Str(const std::string& s) {  // a wire string: u16 length, bytes
    return Bytes({static_cast<int>(s.size() & 0xFF), static_cast<int>(s.size() >> 8)}) + s;
}

// Every golden payload uses the same two bytes, 0 and 1, after the type byte.
std::string Header(int type) { return Bytes({type, 0, 1}); }

// A JSON-bodied payload of the given type.
std::string JsonPayload(int type, const std::string& text) { return Header(type) + Str(text); }

class PduTest : public ::testing::Test {
protected:
    // A member, so it captures for the whole lifetime of each test; lines() returns what was
    // logged so far.
    CRtLogCapture log;  // at the log's own level, for the whole test
};

}  // namespace

// ---- golden bytes, written by hand from the layouts ----

TEST_F(PduTest, GoldenRosterJsonBody) {
    // The "ed" key appears only after SetExtendedData. The length is 3 header bytes plus 2 length
    // bytes plus the JSON text, hence 5 plus strlen.
    CTyxPduRoster p(7, "Al");
    EXPECT_EQ(Encode(p), Header(1) + Str(R"({"name":"Al","uid":7})"));
    p.SetExtendedData("x");
    EXPECT_EQ(Encode(p), Header(1) + Str(R"({"ed":"x","name":"Al","uid":7})"));
    EXPECT_EQ(p.Length(), 5u + std::strlen(R"({"ed":"x","name":"Al","uid":7})"));
}

// Layout is header, msgID u32, sender u32, data size u32, then the data. An empty message is 3 + 4
// + 4 + 4 = 15 bytes with a size of 0.
TEST_F(PduTest, GoldenMessageBinaryBody) {
    const uint8_t data[] = {0xAA, 0xBB};
    CTyxPduMessage p(1, 0x01020304, data, 2);
    EXPECT_EQ(Encode(p), Bytes({2, 0, 1, 1, 0, 0, 0, 4, 3, 2, 1, 2, 0, 0, 0, 0xAA, 0xBB}));
    CTyxPduMessage empty(0, 9, nullptr, 0);
    EXPECT_EQ(empty.Length(), 15u);
    EXPECT_EQ(Encode(empty), Bytes({2, 0, 1, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
}

// The JSON comes before the profile string here, while a layout PDU puts its string first.
TEST_F(PduTest, GoldenSvrRecReqJsonThenString) {
    CTyxPduSvrRecReq p(kRecordStateStart, kSvrRecordLayoutDefault, "720p");
    EXPECT_EQ(Encode(p), Header(3) + Str(R"({"layoutType":1,"state":1})") + Str("720p"));
}

TEST_F(PduTest, GoldenLayoutStringThenJson) {
    CTyxPduLayout p("L", -2);
    EXPECT_EQ(Encode(p), Header(4) + Str("L") + Str(R"({"layoutType":-2})"));
}

// An empty profile is still written as a zero-length string.
TEST_F(PduTest, GoldenLiveReqAndWhiteboardDefaults) {
    CTyxPduLiveReq live(kLiveReqStart, "", true);
    EXPECT_EQ(Encode(live), Header(8) + Str(R"({"intranet":true,"state":1})") + Str(""));
    CTyxPduWhiteboardInfo wb;
    EXPECT_EQ(Encode(wb),
              Header(10) + Str(R"({"height":1080,"wbName":"whiteboard-default","wbShare":true,"width":1920})"));
}

// Layout is header, user u32, id u64, width u32, height u32, image length i32, the image bytes,
// page u64, then stroke u32: 3 + 4 + 8 + 4 + 4 + 4 + 3 + 8 + 4 = 42.
TEST_F(PduTest, GoldenAnnotationImage) {
    const uint8_t img[] = {1, 2, 3};
    CTyxPduScreenShareAntBKImg p(5, 0x1122334455667788ULL, 9, 3, 4, 2, 3, img);
    EXPECT_EQ(p.Length(), 42u);
    EXPECT_EQ(Encode(p), Bytes({12, 0, 1, 5, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 4, 0, 0, 0,
                                2, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 9, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
    // No image: page and stroke follow the length field directly.
    CTyxPduScreenShareAntBKImg none(5, 1, 2, 7, 0, 0, -4, nullptr);
    // With no image the PDU is 3 bytes shorter. The length -4 sits at offset 3 + 4 + 8 + 4 + 4 =
    // 23, the page at 27 and the stroke at 35.
    const std::string b = Encode(none);
    ASSERT_EQ(b.size(), 39u);
    EXPECT_EQ(b.substr(23, 4), Bytes({0xFC, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b.substr(27, 8), Bytes({2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b.substr(35, 4), Bytes({7, 0, 0, 0}));
}

TEST_F(PduTest, GoldenCursor) {
    // A share count of -1 is written as four 0xFF bytes, and a cursor length of 0 ends the PDU
    // after 15 bytes.
    CTyxPduScreenShareCursor p(6, -1, 0, nullptr);
    EXPECT_EQ(Encode(p), Bytes({13, 0, 1, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// ---- round trips of every type ----

TEST_F(PduTest, RoundTripEveryType) {
    {
        // Each block encodes a writer and decodes it into a default-constructed reader. A
        // non-ASCII name and a JSON text inside a JSON string must both come back unchanged.
        CTyxPduRoster a(42, "Zoë");
        a.SetExtendedData(R"({"role":1})");
        CTyxPduRoster b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetUid(), 42u);
        EXPECT_EQ(b.GetName(), "Zoë");
        EXPECT_EQ(b.GetExtendedData(), R"({"role":1})");
    }
    {
        const uint8_t d[] = {0, 1, 2, 255};
        CTyxPduMessage a(1, 77, d, 4), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetMsgID(), 1u);
        EXPECT_EQ(b.GetSender(), 77u);
        ASSERT_EQ(b.GetDataSize(), 4u);
        EXPECT_EQ(std::memcmp(b.GetData(), d, 4), 0);
    }
    {
        CTyxPduSvrRecReq a(kRecordStateStop, kSvrRecordLayoutDefault, "hd"), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetState(), kRecordStateStop);
        EXPECT_EQ(b.GetLayoutType(), kSvrRecordLayoutDefault);
        EXPECT_EQ(b.GetVideoProfile(), "hd");
    }
    {
        CTyxPduLayout a(R"({"users":[1,2]})", 3), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetLayout(), R"({"users":[1,2]})");
        EXPECT_EQ(b.GetLayoutType(), 3);
    }
    {
        CTyxPduSvrRecResp a(kRecordStatePause), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetState(), kRecordStatePause);
    }
    {
        // 4000000000 lies above the signed 32-bit range, so the count must travel as unsigned.
        CTyxPduScreenShareCount a(4000000000u), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetCount(), 4000000000u);
    }
    {
        // The timestamp needs more than 32 bits, so a narrower field would lose its high part.
        CTyxPduScreenShareInfo a(0x123456789ABCULL), b;
        a.setScreenWidth(2560);
        a.setScreenHeight(1440);
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetStartTimestamp(), 0x123456789ABCULL);
        EXPECT_EQ(b.getScreenWidth(), 2560u);
        EXPECT_EQ(b.getScreenHeight(), 1440u);
    }
    {
        CTyxPduLiveReq a(kLiveReqStop, "sd", true), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetState(), kLiveReqStop);
        EXPECT_EQ(b.GetVideoProfile(), "sd");
        EXPECT_TRUE(b.GetIntranet());
    }
    {
        CTyxPduLiveResp a(kLiveReqStart), b;
        a.SetCurLiveState(CTyxPduLiveResp::kConnecting);
        a.SetResult(-7);
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.GetRequestState(), kLiveReqStart);
        EXPECT_EQ(b.GetCurLiveState(), CTyxPduLiveResp::kConnecting);
        EXPECT_EQ(b.GetResult(), -7);
    }
    {
        // The quotes in the name must be escaped in the JSON body and restored on decode.
        CTyxPduWhiteboardInfo a(800, 600, "board \"1\"", false), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.getWhiteboardWidth(), 800u);
        EXPECT_EQ(b.getWhiteboardHeight(), 600u);
        EXPECT_EQ(b.getWhiteboardName(), "board \"1\"");
        EXPECT_FALSE(b.getWhiteboardShare());
    }
    {
        CTyxPduWhiteboardID a(99), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.getWhiteboardID(), 99u);
    }
    {
        const uint8_t img[] = {9, 8, 7, 6, 5};
        CTyxPduScreenShareAntBKImg a(3, 4, 5, 6, 7, 8, 5, img), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.getUserId(), 3u);
        EXPECT_EQ(b.getSSAntId(), 4u);
        EXPECT_EQ(b.getPageId(), 5u);
        EXPECT_EQ(b.getStrokeId(), 6u);
        EXPECT_EQ(b.getImgWidth(), 7);
        EXPECT_EQ(b.getImgHeight(), 8);
        ASSERT_EQ(b.getImgLenght(), 5);
        EXPECT_EQ(std::memcmp(b.getImageData(), img, 5), 0);
    }
    {
        const uint8_t cur[] = {1, 2};
        CTyxPduScreenShareCursor a(8, 2, 2, cur), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.getUserId(), 8u);
        EXPECT_EQ(b.getShareCount(), 2);
        ASSERT_EQ(b.getCursorLength(), 2);
        EXPECT_EQ(std::memcmp(b.getCursorData(), cur, 2), 0);
    }
    {
        CTyxPduScreenShareMouse a(11, 1, 640, 480), b;
        ASSERT_EQ(Decode(b, Encode(a)), 0);
        EXPECT_EQ(b.getUserId(), 11u);
        EXPECT_EQ(b.getMouseIdx(), 1);
        EXPECT_EQ(b.getXPos(), 640);
        EXPECT_EQ(b.getYPos(), 480);
    }
    // A successful round trip of every type leaves the log empty.
    EXPECT_TRUE(log.lines().empty());
}

// ---- decoding tolerances ----

TEST_F(PduTest, JsonValueTypesAcceptedPerKey) {
    // type selects the reader class in the switch below, json is the body fed to it, and check
    // inspects the decoded reader.
    struct Case {
        const char* what;
        int type;
        std::string json;
        std::function<void(CTyxPduBase&)> check;
    };
    auto mouse = [](int x) {
        return [x](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduScreenShareMouse&>(p).getXPos(), x); };
    };
    // Across these cases, unsigned keys reject negative and fractional numbers, leaving 0. Signed
    // keys truncate fractions toward zero but leave 0 for values out of range such as 1e30. The
    // state key keeps only its low byte, so 258 becomes 2, and keys of the wrong JSON type or
    // absent keep the constructor defaults. The reader's class, not the header's type byte,
    // decides which keys are read.
    const std::vector<Case> cases = {
        {"mouse x negative not taken", 14, R"({"mouseX":-5})", mouse(0)},
        {"mouse x positive taken", 14, R"({"mouseX":5})", mouse(5)},
        {"mouse x fraction not taken", 14, R"({"mouseX":5.5})", mouse(0)},
        {"layout type fraction truncated", 4, R"({"layoutType":2.7})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduLayout&>(p).GetLayoutType(), 2); }},
        {"layout type negative fraction", 4, R"({"layoutType":-2.7})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduLayout&>(p).GetLayoutType(), -2); }},
        {"layout type huge fraction not taken", 4, R"({"layoutType":1e30})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduLayout&>(p).GetLayoutType(), 0); }},
        {"live result fraction truncated, reqState fraction not", 9, R"({"reqState":1.5,"result":1.5})",
         [](CTyxPduBase& p) {
             auto& r = static_cast<CTyxPduLiveResp&>(p);
             EXPECT_EQ(r.GetResult(), 1);
             EXPECT_EQ(r.GetRequestState(), kLiveReqNone);
         }},
        {"live state signed integer", 9, R"({"state":-1,"reqState":4})",
         [](CTyxPduBase& p) {
             auto& r = static_cast<CTyxPduLiveResp&>(p);
             EXPECT_EQ(r.GetCurLiveState(), -1);
             EXPECT_EQ(r.GetRequestState(), kLiveReqStop);
         }},
        {"rec state takes the low byte", 5, R"({"state":258})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduSvrRecResp&>(p).GetState(), 2); }},
        {"rec state as text not taken", 5, R"({"state":"1"})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduSvrRecResp&>(p).GetState(), 0); }},
        {"share info without width and height", 7, R"({"time":5})",
         [](CTyxPduBase& p) {
             auto& r = static_cast<CTyxPduScreenShareInfo&>(p);
             EXPECT_EQ(r.GetStartTimestamp(), 5u);
             EXPECT_EQ(r.getScreenWidth(), 0u);
             EXPECT_EQ(r.getScreenHeight(), 0u);
         }},
        {"whiteboard missing keys keep defaults", 10, R"({"wbShare":0,"wbName":7})",
         [](CTyxPduBase& p) {
             auto& r = static_cast<CTyxPduWhiteboardInfo&>(p);
             EXPECT_EQ(r.getWhiteboardWidth(), 1920u);
             EXPECT_EQ(r.getWhiteboardName(), "whiteboard-default");
             EXPECT_TRUE(r.getWhiteboardShare());
         }},
        {"header type not checked: share count read as whiteboard id", 6, R"({"wbID":12,"count":3})",
         [](CTyxPduBase& p) { EXPECT_EQ(static_cast<CTyxPduWhiteboardID&>(p).getWhiteboardID(), 12u); }},
        {"roster uid negative not taken, name number not taken", 1, R"({"uid":-3,"name":5})",
         [](CTyxPduBase& p) {
             auto& r = static_cast<CTyxPduRoster&>(p);
             EXPECT_EQ(r.GetUid(), 0u);
             EXPECT_EQ(r.GetName(), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CTyxPduBase> p;
        switch (c.type) {
        case 1: p = std::make_unique<CTyxPduRoster>(); break;
        case 4: p = std::make_unique<CTyxPduLayout>(); break;
        case 5: p = std::make_unique<CTyxPduSvrRecResp>(); break;
        case 6: p = std::make_unique<CTyxPduWhiteboardID>(); break;
        case 7: p = std::make_unique<CTyxPduScreenShareInfo>(); break;
        case 9: p = std::make_unique<CTyxPduLiveResp>(); break;
        case 10: p = std::make_unique<CTyxPduWhiteboardInfo>(); break;
        case 14: p = std::make_unique<CTyxPduScreenShareMouse>(); break;
        }
        ASSERT_TRUE(p);
        // A layout PDU expects its string before the JSON, so an empty one is put in front.
        const std::string payload =
            c.type == 4 ? Header(4) + Str("") + Str(c.json) : JsonPayload(c.type, c.json);
        // Each case decodes with 0, even when values are rejected.
        EXPECT_EQ(Decode(*p, payload), 0);
        c.check(*p);
    }
    EXPECT_TRUE(log.lines().empty());
}

// For malformed JSON Decode still returns 0 and the fields stay at their defaults. Two lines are
// logged: the first holds the tag, the method and the text, the second the exception.
TEST_F(PduTest, BadJsonLogsTwoLinesAndKeepsFields) {
    for (const char* text : {"[1,2]", "not json", "{\"uid\":"}) {
        SCOPED_TRACE(text);
        log.clear();
        CTyxPduRoster p;
        EXPECT_EQ(Decode(p, JsonPayload(1, text)), 0);
        EXPECT_EQ(p.GetUid(), 0u);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("[tyx]("), std::string::npos);
        EXPECT_NE(lines[0].find(",Decode) json = "), std::string::npos);
        EXPECT_NE(lines[0].find(text), std::string::npos);
        EXPECT_NE(lines[1].find("json exception = "), std::string::npos);
    }
    // null reads as an empty object, silently.
    log.clear();
    // The constructor values survive, showing that null changes no field.
    CTyxPduRoster p(5, "keep");
    EXPECT_EQ(Decode(p, JsonPayload(1, "null")), 0);
    EXPECT_EQ(p.GetUid(), 5u);
    EXPECT_TRUE(log.lines().empty());
}

// Every prefix of a valid encoding must fail, and the same reader must then decode the full bytes,
// so a failed read does not spoil later decodes.
TEST_F(PduTest, ShortAndOversizedPayloadsFail) {
    // Cut anywhere, every type fails with 10001 and never reads past the block.
    std::vector<std::pair<std::unique_ptr<CTyxPduBase>, std::unique_ptr<CTyxPduBase>>> all;
    const uint8_t d[] = {1, 2, 3};
    all.emplace_back(std::make_unique<CTyxPduRoster>(1, "a"), std::make_unique<CTyxPduRoster>());
    all.emplace_back(std::make_unique<CTyxPduMessage>(1, 2, d, 3), std::make_unique<CTyxPduMessage>());
    all.emplace_back(std::make_unique<CTyxPduSvrRecReq>(kRecordStateStart, kSvrRecordLayoutCustom, "p"),
                     std::make_unique<CTyxPduSvrRecReq>());
    all.emplace_back(std::make_unique<CTyxPduLayout>("l", 1), std::make_unique<CTyxPduLayout>());
    all.emplace_back(std::make_unique<CTyxPduLiveReq>(kLiveReqStart, "p", false),
                     std::make_unique<CTyxPduLiveReq>());
    all.emplace_back(std::make_unique<CTyxPduScreenShareAntBKImg>(1, 2, 3, 4, 5, 6, 3, d),
                     std::make_unique<CTyxPduScreenShareAntBKImg>());
    all.emplace_back(std::make_unique<CTyxPduScreenShareCursor>(1, 2, 3, d),
                     std::make_unique<CTyxPduScreenShareCursor>());
    all.emplace_back(std::make_unique<CTyxPduScreenShareMouse>(1, 2, 3, 4),
                     std::make_unique<CTyxPduScreenShareMouse>());
    for (auto& [writer, reader] : all) {
        const std::string full = Encode(*writer);
        SCOPED_TRACE(writer->GetType());
        for (size_t cut = 0; cut < full.size(); ++cut) {
            EXPECT_EQ(Decode(*reader, full.substr(0, cut)), kTyxPduCodecError) << "cut at " << cut;
        }
        EXPECT_EQ(Decode(*reader, full), 0);
    }

    // A declared data size beyond the block fails without taking bytes.
    CTyxPduMessage m;
    // The declared size 0x7FFFFFFF exceeds the two bytes present, so the read fails and no data is
    // kept.
    EXPECT_EQ(Decode(m, Bytes({2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2})), kTyxPduCodecError);
    EXPECT_EQ(m.GetDataSize(), 0u);

    // A string length above 32766 is a failed read, even when the bytes are there.
    CTyxPduRoster r;
    // The prefix 0xFF, 0x7F is 32767 little-endian, one above the largest accepted string length.
    EXPECT_EQ(Decode(r, Header(1) + Bytes({0xFF, 0x7F}) + std::string(32767, ' ')), kTyxPduCodecError);
}

// The profile declares 5 bytes but only 2 follow. The JSON fields decoded before the failure stay
// set, and the profile stays empty.
TEST_F(PduTest, RecReqWithCutProfileKeepsJsonFields) {
    const std::string payload = JsonPayload(3, R"({"state":1,"layoutType":1})") + Bytes({5, 0}) + "ab";
    CTyxPduSvrRecReq p;
    EXPECT_EQ(Decode(p, payload), kTyxPduCodecError);
    EXPECT_EQ(p.GetState(), kRecordStateStart);
    EXPECT_EQ(p.GetLayoutType(), kSvrRecordLayoutDefault);
    EXPECT_EQ(p.GetVideoProfile(), "");
}

// Decoding a message with no data drops the bytes held before, so the old pointer is not kept.
TEST_F(PduTest, DecodeReplacesHeldBytes) {
    const uint8_t big[] = {1, 2, 3, 4};
    CTyxPduMessage m(0, 0, big, 4);
    CTyxPduMessage empty(3, 4, nullptr, 0);
    ASSERT_EQ(Decode(m, Encode(empty)), 0);
    EXPECT_EQ(m.GetDataSize(), 0u);
    EXPECT_EQ(m.GetData(), nullptr);
    // An image length of 0 or below carries no bytes; the ids follow at offset 27.
    CTyxPduScreenShareAntBKImg img(1, 2, 3, 4, 5, 6, 4, big);
    // Length -1 means no image bytes, so page and stroke are read straight after the length field.
    ASSERT_EQ(Decode(img, Encode(CTyxPduScreenShareAntBKImg(7, 8, 9, 10, 1, 1, -1, nullptr))), 0);
    EXPECT_EQ(img.getImgLenght(), -1);
    EXPECT_EQ(img.getImageData(), nullptr);
    EXPECT_EQ(img.getPageId(), 9u);
    EXPECT_EQ(img.getStrokeId(), 10u);
}

// Encoding keeps the same 32766-byte string limit as decoding.
TEST_F(PduTest, EncodeFailures) {
    // A layout text of 32767 bytes cannot travel.
    CTyxPduLayout big(std::string(32767, 'x').c_str(), 1);
    int r = 0;
    Encode(big, &r);
    EXPECT_EQ(r, kTyxPduCodecError);
    CTyxPduLayout fits(std::string(32766, 'x').c_str(), 1);
    Encode(fits, &r);
    EXPECT_EQ(r, 0);

    // A block smaller than the PDU.
    CTyxPduWhiteboardID id(3);
    // A block one byte short of Length is enough to make Encode fail.
    CRtMessageBlock small(id.Length() - 1);
    EXPECT_EQ(id.Encode(small), kTyxPduCodecError);

    // Encode writes the text rendered by the last Length().
    CTyxPduScreenShareCount c(1);
    CRtMessageBlock block(c.Length());
    c.SetCount(2);
    ASSERT_EQ(c.Encode(block), 0);
    EXPECT_EQ(block.FlattenChained(), Header(6) + Str(R"({"count":1})"));
}
