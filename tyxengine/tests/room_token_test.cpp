/*
 * Tests how a Base64-wrapped JSON room token is read into a TyxRoom and a uid, and the Base64
 * helpers it uses. Each case encodes JSON with TyxBase64Encode and passes it to TyxParseRoomToken,
 * which returns 0 or kRoomTokenInvalid. The room is reset first and then filled key by key, so a
 * failing token can keep the fields read before the failure. Captured log output shows that the
 * room key and media ticket never appear there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtLogCapture.h"
#include "room/RoomToken.h"
#include "rtutil/RtLog.h"

using namespace tyx;

namespace {

struct Parsed {
    int result;
    TyxRoom room;
    uint32_t uid;
};

// Fills domains and webServerAddress with "previous" first, so a case can tell a field the parser
// left alone from one it wrote.
Parsed Parse(const std::string& json, const std::string& defaultLog = "https://log.example") {
    Parsed p;
    p.room.domains = "previous";
    p.room.webServerAddress = "previous";
    p.result = TyxParseRoomToken(TyxBase64Encode(json), defaultLog, p.room, p.uid);
    return p;
}

}  // namespace

TEST(RoomToken, Base64) {
    struct Case {
        std::string text, bytes;
    };
    // Decoding accepts unpadded input and stops at the first '=', ignoring anything after it.
    for (const auto& c : std::vector<Case>{{"", ""},
                                           {"QQ==", "A"},
                                           {"QUI=", "AB"},
                                           {"QUJD", "ABC"},
                                           {"QUJDRA", "ABCD"},
                                           {"QQ==QUJD", "A"},  // stops at the first '='
                                           {"+/+/", "\xfb\xff\xbf"}}) {
        EXPECT_EQ(TyxBase64Decode(c.text), c.bytes) << c.text;
        // Only unpadded inputs whose length is a multiple of four are fed back to the encoder,
        // since the encoder pads, as the last check shows.
        if (c.text.find('=') == std::string::npos && c.text.size() % 4 == 0) {
            EXPECT_EQ(TyxBase64Encode(c.bytes), c.text);
        }
    }
    EXPECT_EQ(TyxBase64Encode("AB"), "QUI=");
}

// roomId holds the largest uint64 without loss, and appId becomes siteId. An object under domains
// is stored as compact JSON with its keys in ascending order.
TEST(RoomToken, FullToken) {
    auto p = Parse(R"({"serverIp":"127.0.0.1:7000;127.0.0.2:7000","userId":12,"roomId":18446744073709551615,)"
                   R"("roomKey":"k3y","webServerIp":"w","logUrl":"http://l","appId":77,"domains":{"b":2,"a":[1]}})");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.room.serverAddress, "127.0.0.1:7000;127.0.0.2:7000");
    EXPECT_EQ(p.uid, 12u);
    EXPECT_EQ(p.room.roomId, 18446744073709551615ULL);
    EXPECT_EQ(p.room.roomKey, "k3y");
    EXPECT_EQ(p.room.webServerAddress, "w");
    EXPECT_EQ(p.room.logServerAddress, "http://l");
    EXPECT_EQ(p.room.siteId, 77u);
    EXPECT_EQ(p.room.domains, R"({"a":[1],"b":2})");
}

// logUrl falls back to the default when it is missing or empty. appId given as text is ignored, so
// siteId stays 10, and domains is overwritten only by text.
TEST(RoomToken, OptionalKeysAndDefaults) {
    const std::string base = R"("serverIp":"s","userId":0,"roomId":5,"roomKey":"k")";
    struct Case {
        const char* what;
        std::string extra;
        std::string log;
        uint64_t site;
        std::string domains;
    };
    for (const auto& c : std::vector<Case>{
             {"none", "", "https://log.example", 10, "previous"},
             {"empty log url", R"(,"logUrl":"")", "https://log.example", 10, "previous"},
             {"app id as text", R"(,"appId":"5")", "https://log.example", 10, "previous"},
             {"domains as text", R"(,"domains":"cn;us")", "https://log.example", 10, "cn;us"},
             {"domains as number", R"(,"domains":3)", "https://log.example", 10, "previous"},
             {"domains as array", R"(,"domains":["x"])", "https://log.example", 10, "previous"},
         }) {
        SCOPED_TRACE(c.what);
        auto p = Parse("{" + base + c.extra + "}");
        EXPECT_EQ(p.result, 0);
        // A userId of 0 is accepted.
        EXPECT_EQ(p.uid, 0u);
        EXPECT_EQ(p.room.logServerAddress, c.log);
        EXPECT_EQ(p.room.siteId, c.site);
        EXPECT_EQ(p.room.domains, c.domains);
    }
}

TEST(RoomToken, InvalidTokens) {
    CRtLogCapture log;
    struct Case {
        const char* what;
        std::string json;
        std::string serverAddress;
    };
    // The expected serverAddress shows how far reading got. serverIp is stored before the other
    // keys are checked, so a bad roomKey or roomId, or a missing userId, still leaves it set.
    // Non-object or non-JSON input sets nothing.
    for (const auto& c : std::vector<Case>{
             {"missing roomKey", R"({"serverIp":"s","userId":1,"roomId":5})", "s"},
             {"empty roomKey", R"({"serverIp":"s","userId":1,"roomId":5,"roomKey":""})", "s"},
             {"roomId 0", R"({"serverIp":"s","userId":1,"roomId":0,"roomKey":"secret"})", "s"},
             {"roomId as text", R"({"serverIp":"s","userId":1,"roomId":"5","roomKey":"secret"})", "s"},
             {"missing serverIp", R"({"userId":1,"roomId":5,"roomKey":"secret"})", ""},
             {"serverIp empty", R"({"serverIp":"","userId":1,"roomId":5,"roomKey":"secret"})", ""},
             {"missing userId stops the reading", R"({"serverIp":"s","roomId":5,"roomKey":"secret"})", "s"},
             {"not an object", R"(["serverIp"])", ""},
             {"not JSON", "serverIp=s", ""},
         }) {
        SCOPED_TRACE(c.what);
        auto p = Parse(c.json);
        EXPECT_EQ(p.result, kRoomTokenInvalid);
        EXPECT_EQ(p.room.serverAddress, c.serverAddress);
    }
    // Bad Base64 and an empty token.
    TyxRoom room;
    uint32_t uid = 9;
    // Bad Base64 and an empty token both fail, and uid ends at 0 even though it held 9.
    EXPECT_EQ(TyxParseRoomToken("!!!!not*base64", "", room, uid), kRoomTokenInvalid);
    EXPECT_EQ(TyxParseRoomToken("", "", room, uid), kRoomTokenInvalid);
    EXPECT_EQ(uid, 0u);
    log.stop();
    // The room key never reaches the log.
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
    // Failing tokens are still logged after a "json =" prefix.
    EXPECT_NE(log.text().find("json ="), std::string::npos);
}

// Before reading, roomKey and roomId are cleared and siteId returns to 10, yet serverAddress is
// written from a token that then fails.
TEST(RoomToken, ResetsBeforeReading) {
    TyxRoom room;
    room.roomKey = "old";
    room.roomId = 3;
    room.siteId = 4;
    room.serverAddress = "old";
    uint32_t uid = 8;
    EXPECT_EQ(TyxParseRoomToken(TyxBase64Encode(R"({"serverIp":"s"})"), "", room, uid), kRoomTokenInvalid);
    EXPECT_EQ(room.roomKey, "");
    EXPECT_EQ(room.roomId, 0u);
    EXPECT_EQ(room.siteId, 10u);
    EXPECT_EQ(room.serverAddress, "s");
    EXPECT_EQ(uid, 0u);
}

TEST(RoomToken, MediaRelayAddress) {
    const std::string base = R"("serverIp":"127.0.0.1:1","userId":3,"roomId":5,"roomKey":"k")";
    EXPECT_EQ(Parse("{" + base + R"(,"mediaIp":"127.0.0.1:2"})").room.mediaServerAddress, "127.0.0.1:2");
    EXPECT_EQ(Parse("{" + base + "}").room.mediaServerAddress, "");
    // mediaIp is used only when it is text, and otherwise mediaServerAddress stays empty.
    EXPECT_EQ(Parse("{" + base + R"(,"mediaIp":7})").room.mediaServerAddress, "");  // not text: ignored
}

TEST(RoomToken, MediaTicketIsReadAndNeverLogged) {
    const std::string base = R"("serverIp":"127.0.0.1:1","userId":3,"roomId":5,"roomKey":"k")";
    EXPECT_EQ(Parse("{" + base + R"(,"mediaTicket":"1.5.3.9.ab"})").room.mediaTicket, "1.5.3.9.ab");
    EXPECT_EQ(Parse("{" + base + R"(,"mediaTicket":5})").room.mediaTicket, "");  // not text: ignored
    TyxRoom room;
    room.mediaTicket = "old";
    uint32_t uid = 0;
    // A token without mediaTicket clears a ticket left from an earlier parse.
    EXPECT_EQ(TyxParseRoomToken(TyxBase64Encode("{" + base + "}"), "", room, uid), 0);
    EXPECT_EQ(room.mediaTicket, "");

    // A token logged for a missing key shows "***" for the ticket.
    CRtLogCapture log;
    // Without userId the token is invalid and gets logged, with the ticket's value masked.
    Parse(R"({"serverIp":"s","roomId":5,"roomKey":"k","mediaTicket":"ticket-secret-text"})");
    log.stop();
    EXPECT_NE(log.text().find("json ="), std::string::npos);
    EXPECT_EQ(log.text().find("ticket-secret-text"), std::string::npos) << log.text();
}
