// The meeting data: flattening, the option readers and what the token derives from them.
#include <gtest/gtest.h>

#include "MtgToken.h"
#include "QuilloJson.h"
#include "MtgUserDefaultUtils.h"
#include "UserDefaults.h"

namespace {

using Json = MtgToken::Json;

// The token and the utils read and write one shared settings object, so a value the token stores
// can be read back through utils. settings is declared first because members are built in
// declaration order, and the other two take it at construction.
class TokenTest : public ::testing::Test {
protected:
    UserDefaults settings{QString()};
    MtgToken token{settings};
    MtgUserDefaultUtils utils{settings};

    // Serializes the JSON to text and feeds it through parseMeetingData, the same path real text
    // takes. Returns whether the parse succeeded.
    bool parse(const Json& data) { return token.parseMeetingData(QString::fromStdString(data.dump())); }
};

TEST_F(TokenTest, FreshTokenHasTheInitialValues) {
    EXPECT_FALSE(token.meetingDataDic().has_value());
    EXPECT_TRUE(token.mtgParmDic().empty());
    EXPECT_EQ(token.syncModeShowControl(), MtgUISyncModeShowControl::syncModeShowControlUnknow);
    EXPECT_FALSE(token.mtgInfo()->meetingId.has_value());
    EXPECT_FALSE(token.mtgInfo()->userName.has_value());
    // A fresh token starts with notify on and chat off.
    EXPECT_TRUE(token.msgInfo()->hasNotify);
    EXPECT_FALSE(token.msgInfo()->hasChat);
    // Until data names a readable size, the record size is 1280 x 720.
    EXPECT_EQ(token.recordResoluteWidth(), 1280.0);
    EXPECT_EQ(token.recordResoluteHeight(), 720.0);
}

TEST_F(TokenTest, FlattensNestedObjectsAndFillsTheDescription) {
    ASSERT_TRUE(parse({{"meetingToken", {{"tyxUrl", "http://x"}, {"cdnConfig", Json::array()}}},
                       {"info", {{"meetingId", 123456789}, {"deeper", {{"meetingTopic", "Plan"}}}}},
                       {"userName", "ann"},
                       {"hostPwd", "h0st"},
                       {"duration", "90"},
                       {"list", Json::array({1, 2})},
                       {"mcChat", 1},
                       {"liveChatAsk", "yes"}}));
    const MtgUIMeetingInfo& info = *token.mtgInfo();
    EXPECT_EQ(info.meetingId, 123456789);  // nested two levels down: still found
    EXPECT_EQ(info.meetingTopic, QStringLiteral("Plan"));
    EXPECT_EQ(info.userName, QStringLiteral("ann"));
    EXPECT_EQ(info.meetingHostPwd, QStringLiteral("h0st"));
    EXPECT_EQ(info.duration, 90);
    EXPECT_EQ(info.meetingType, 0);           // absent keys: present with the default
    EXPECT_EQ(info.liveUrl, QString(""));
    EXPECT_TRUE(token.msgInfo()->hasChat);
    EXPECT_TRUE(token.msgInfo()->hasLiveChatAsk);
    EXPECT_FALSE(token.msgInfo()->hasNotify);  // "chatSystem" absent reads as false
    // Objects are walked, not stored; arrays and values are stored as they are.
    EXPECT_FALSE(token.mtgParmDic().contains("info"));
    EXPECT_FALSE(token.mtgParmDic().contains("meetingToken"));
    EXPECT_EQ(token.mtgParmDic()["list"], Json::array({1, 2}));
    EXPECT_EQ(token.mtgParmDic()["tyxUrl"], "http://x");
    // The token string is the compact dump of the meetingToken object, with its keys in the order
    // they were written.
    EXPECT_EQ(token.meetingTokenString(), QStringLiteral(R"({"tyxUrl":"http://x","cdnConfig":[]})"));
}

// Each key's type and spelling picks a reader rule. Only the readers' results are checked, not the
// table's contents.
TEST_F(TokenTest, ParamRules) {
    ASSERT_TRUE(parse({{"tText", "abc"},  {"tZero", "0"},      {"tOne", "1"},     {"tNum2", 2},     {"tEmpty", ""},
                       {"tFalse", false}, {"tFrac", 1.5},      {"tWhole", 2.0},   {"tMinus0", "-0"}, {"tNull", nullptr},
                       {"iDigits", "42"}, {"iSigned", "-7"},   {"iPlus", "+7"},   {"iTrail", "42a"}, {"iFrac", 2.5},
                       {"iTrue", true},   {"iArr", Json::array({1})}, {"iBlank", " 4"}, {"iHuge", "99999999999999999999"},
                       {"sNum", 15},      {"sFloat", 14.5},   {"sWholeF", 3.0},  {"sBool", true}}));
    // def is the default passed in. "tEmpty" returns the default either way. 1.5 and null also
    // return the default. The texts "0" and "-0" read as false. "abc", "1", 2 and 2.0 read as
    // true.
    struct BoolCase { const char* key; bool def; bool expected; } const bools[] = {
        {"tText", false, true},  {"tZero", true, false}, {"tOne", false, true},  {"tNum2", false, true},
        {"tEmpty", true, true},  {"tEmpty", false, false}, {"tFalse", true, false}, {"tFrac", true, true},
        {"tFrac", false, false}, {"tWhole", false, true}, {"tMinus0", true, false}, {"tNull", true, true},
        {"absent", true, true},  {"", true, true},
    };
    for (const auto& c : bools) {
        EXPECT_EQ(token.paramBool(QString::fromLatin1(c.key), c.def), c.expected) << c.key << " default " << c.def;
    }
    // Only a clean whole number counts. "+7" gives 7 and true gives 1. Anything else gives the
    // default of -1: "42a", 2.5, a leading space, an array, or "99999999999999999999", which does
    // not fit in 64 bits.
    struct IntCase { const char* key; qint64 expected; } const ints[] = {
        {"iDigits", 42}, {"iSigned", -7}, {"iPlus", 7},  {"iTrail", -1}, {"iFrac", -1},  {"iTrue", 1},
        {"tFalse", 0},   {"iArr", -1},    {"iBlank", -1}, {"iHuge", -1}, {"tWhole", 2},  {"absent", -1},
    };
    for (const auto& c : ints) EXPECT_EQ(token.paramInt(QString::fromLatin1(c.key), -1), c.expected) << c.key;
    // Numbers and booleans become text, so 3.0 gives "3" and true gives "1". An array becomes its
    // JSON text. An empty text, null or a missing key gives the default.
    struct StrCase { const char* key; const char* expected; } const strs[] = {
        {"tText", "abc"}, {"sNum", "15"}, {"sFloat", "14.5"}, {"sWholeF", "3"}, {"sBool", "1"},
        {"tEmpty", "dflt"}, {"tNull", "dflt"}, {"absent", "dflt"}, {"iArr", "[1]"},
    };
    for (const auto& c : strs) {
        EXPECT_EQ(token.paramString(QString::fromLatin1(c.key), QStringLiteral("dflt")), QString::fromUtf8(c.expected))
            << c.key;
    }
}

TEST_F(TokenTest, SyncMode) {
    // "0" gives layout, "1" gives sort, and both comma-separated forms shown give All. "2" leaves
    // the fresh value, and a missing key gives layout.
    struct Case { std::optional<const char*> syncMode; MtgUISyncModeShowControl expected; } const cases[] = {
        {"0", MtgUISyncModeShowControl::syncModeShowControlByLayout},
        {"1", MtgUISyncModeShowControl::syncModeShowControlBySort},
        {"0,1", MtgUISyncModeShowControl::syncModeShowControlAll},
        {"a,b", MtgUISyncModeShowControl::syncModeShowControlAll},
        {"2", MtgUISyncModeShowControl::syncModeShowControlUnknow},  // unchanged from the fresh token
        {std::nullopt, MtgUISyncModeShowControl::syncModeShowControlByLayout},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh token, so no case inherits an earlier setMode.
        MtgToken t(settings);
        Json data = Json::object();
        if (c.syncMode) data["syncMode"] = *c.syncMode;
        t.parseMeetingData(QString::fromStdString(data.dump()));
        EXPECT_EQ(t.syncModeShowControl(), c.expected) << (c.syncMode ? *c.syncMode : "absent");
    }
    // A single other value keeps what an earlier meeting data set.
    MtgToken t(settings);
    t.parseMeetingData(QStringLiteral(R"({"syncMode": "1"})"));
    t.parseMeetingData(QStringLiteral(R"({"syncMode": "7"})"));
    EXPECT_EQ(t.syncModeShowControl(), MtgUISyncModeShowControl::syncModeShowControlBySort);
    // 3 has no matching enumerator, while -1 maps to the unknown control.
    EXPECT_EQ(MtgUISyncModeShowControlFromRawValue(3), std::nullopt);
    EXPECT_EQ(MtgUISyncModeShowControlFromRawValue(-1), MtgUISyncModeShowControl::syncModeShowControlUnknow);
}

TEST_F(TokenTest, ClarityBecomesTheCameraProfileCap) {
    // For example, "1920*1080" gives cap 4 and "640*480" gives 2. Sizes not listed and the 'x'
    // separator give 0, and a missing clarity gives 4.
    struct Case { std::optional<const char*> clarity; qint64 cap; } const cases[] = {
        {"1920*1080", 4}, {"1280*720", 3}, {"640*360", 2}, {"640*480", 2}, {"320*180", 1},
        {"320*240", 1},   {"800*600", 0},  {"1920x1080", 0}, {std::nullopt, 4},
    };
    for (const Case& c : cases) {
        // Each case has its own store, because the cap is written into the settings and read back
        // through a new MtgUserDefaultUtils.
        UserDefaults store{QString()};
        MtgToken t(store);
        Json data = Json::object();
        if (c.clarity) data["clarity"] = *c.clarity;
        t.parseMeetingData(QString::fromStdString(data.dump()));
        EXPECT_EQ(MtgUserDefaultUtils(store).videoProfileFromServer(), c.cap) << (c.clarity ? *c.clarity : "absent");
    }
}

TEST_F(TokenTest, RecordResolution) {
    // Each side is read on its own. A side that is not a positive finite number falls back to its
    // own default, 1280 for width and 720 for height. So "-640*480" gives 1280 x 480. Text without
    // exactly one '*' leaves the size unchanged.
    struct Case { std::optional<const char*> text; double w, h; } const cases[] = {
        {"1920*1080", 1920, 1080},
        {"abc*1080", 1280, 1080},     // a side that is not a number: the usual one
        {"1920*", 1920, 720},
        {"0*0", 1280, 720},           // no size of zero
        {"-640*480", 1280, 480},
        {"nan*inf", 1280, 720},
        {"1920x1080", 1280, 720},     // no '*': unchanged
        {"1*2*3", 1280, 720},
        {std::nullopt, 1280, 720},
    };
    for (const Case& c : cases) {
        MtgToken t(settings);
        Json data = Json::object();
        if (c.text) data["recordResolution"] = *c.text;
        t.parseMeetingData(QString::fromStdString(data.dump()));
        EXPECT_EQ(t.recordResoluteWidth(), c.w) << (c.text ? *c.text : "absent");
        EXPECT_EQ(t.recordResoluteHeight(), c.h) << (c.text ? *c.text : "absent");
    }
    // A malformed text keeps an earlier meeting's size.
    MtgToken t(settings);
    t.parseMeetingData(QStringLiteral(R"({"recordResolution": "640*360"})"));
    t.parseMeetingData(QStringLiteral(R"({"recordResolution": "640x360"})"));
    EXPECT_EQ(t.recordResoluteWidth(), 640);
    EXPECT_EQ(t.recordResoluteHeight(), 360);
}

TEST_F(TokenTest, CdnConfig) {
    const Json cdn = Json::array({
        {{"suffix", "sd"}, {"rtmpPullUrl", Json::array({"rtmp://a/sd1", "rtmp://b/sd1"})}, {"id", 11}},
        {{"suffix", "hd"}, {"rtmpPullUrl", Json::array({"rtmp://a/hd"})}},
        {{"suffix", "hd"}, {"rtmpPullUrl", Json::array({"rtmp://later"})}, {"id", 33}},
        "not an entry",
    });
    ASSERT_TRUE(parse({{"meetingToken", {{"cdnConfig", cdn}}}}));
    EXPECT_EQ(token.rtmpPullUrl(false), (QStringList{QStringLiteral("rtmp://a/sd1"), QStringLiteral("rtmp://b/sd1")}));
    EXPECT_EQ(token.rtmpPullUrl(true), QStringList{QStringLiteral("rtmp://a/hd")});
    // One stream id per array element, 0 where an entry has no id or is not an object. The four
    // elements give 11, 0, 33, 0.
    EXPECT_EQ(token.broadcastStreamArr(), (std::vector<qint64>{11, 0, 33, 0}));

    struct Case { const char* name; Json meetingData; std::optional<QStringList> hd; } const cases[] = {
        {"hd entry without addresses stops the search",
         {{"meetingToken", {{"cdnConfig", {{{"suffix", "hd"}}, {{"suffix", "hd"}, {"rtmpPullUrl", Json::array({"x"})}}}}}}},
         std::nullopt},
        {"addresses that are not all texts",
         {{"meetingToken", {{"cdnConfig", {{{"suffix", "hd"}, {"rtmpPullUrl", Json::array({"x", 3})}}}}}}}, std::nullopt},
        {"entries without a text suffix are passed over",
         {{"meetingToken", {{"cdnConfig", {{{"suffix", 1}}, {{"suffix", "hd"}, {"rtmpPullUrl", Json::array({"y"})}}}}}}},
         QStringList{QStringLiteral("y")}},
        {"cdnConfig not an array", {{"meetingToken", {{"cdnConfig", {{"suffix", "hd"}}}}}}, std::nullopt},
        {"meetingToken not an object", {{"meetingToken", "abc"}}, std::nullopt},
        {"no meetingToken", Json::object(), std::nullopt},
    };
    // In each failing case rtmpPullUrl(true) gives nullopt rather than an empty list.
    for (const Case& c : cases) {
        MtgToken t(settings);
        t.parseMeetingData(QString::fromStdString(c.meetingData.dump()));
        EXPECT_EQ(t.rtmpPullUrl(true), c.hd) << c.name;
    }
    // A second parse without a reset adds to the stream list.
    ASSERT_TRUE(parse({{"meetingToken", {{"cdnConfig", {{{"id", 5}}}}}}}));
    EXPECT_EQ(token.broadcastStreamArr(), (std::vector<qint64>{11, 0, 33, 0, 5}));
}

TEST_F(TokenTest, MeetingTokenString) {
    // The string stays null until meetingToken is an object. A plain text value does not set it.
    EXPECT_TRUE(token.meetingTokenString().isNull());
    parse({{"a", 1}});
    EXPECT_TRUE(token.meetingTokenString().isNull());
    parse({{"meetingToken", "plain text"}});
    EXPECT_TRUE(token.meetingTokenString().isNull());
    parse({{"meetingToken", {{"roomKey", "k"}, {"n", 1}}}});
    EXPECT_EQ(token.meetingTokenString(), QStringLiteral(R"({"roomKey":"k","n":1})"));
}

TEST_F(TokenTest, VideoRenderModeIsStoredOnceAndWinsAfterwards) {
    // An incoming 1 is stored as 3, and utils reads the same 3 back from the shared settings.
    parse({{"videoRenderMode", 1}});
    EXPECT_EQ(token.videoRenderMode(), 3);
    EXPECT_EQ(utils.videoRenderMode(), 3);
    // Once stored, the saved value wins over the 2 that arrives later.
    parse({{"videoRenderMode", 2}});
    EXPECT_EQ(token.videoRenderMode(), 3);

    UserDefaults other{QString()};
    MtgToken t(other);
    // With fresh settings, an incoming 2 gives 1.
    t.parseMeetingData(QStringLiteral(R"({"videoRenderMode": 2})"));
    EXPECT_EQ(t.videoRenderMode(), 1);
}

TEST_F(TokenTest, BadMeetingDataIsRefusedAndTheOldOptionsServe) {
    ASSERT_TRUE(parse({{"meetingId", 77}, {"syncMode", "1"}}));
    const QString bad[] = {
        QStringLiteral("not json"),
        QStringLiteral("[1,2,3]"),  // JSON, but not an object
        QStringLiteral("\"text\""),
        QString(),
        QString(100000, u'[') ,     // nested far too deeply
        QStringLiteral("{\"a\":") + QString(500, u'{'),
    };
    // Each refused text returns false and leaves no meeting data. The earlier option table still
    // fills the meeting id and the sync mode.
    for (const QString& text : bad) {
        EXPECT_FALSE(token.parseMeetingData(text)) << text.left(20).toStdString();
        EXPECT_FALSE(token.meetingDataDic().has_value());
        EXPECT_EQ(token.mtgInfo()->meetingId, 77);  // filled from the option table as it was
        EXPECT_EQ(token.syncModeShowControl(), MtgUISyncModeShowControl::syncModeShowControlBySort);
    }
    // Deep but acceptable data is flattened without trouble.
    Json deep = {{"meetingId", 5}};
    // 40 wrapping levels put meetingId 41 levels deep. This is accepted and flattened.
    for (int i = 0; i < 40; ++i) deep = Json{{"level", deep}};
    EXPECT_TRUE(parse(deep));
    EXPECT_EQ(token.mtgInfo()->meetingId, 5);
}

// The meeting id is a whole number at the top level, else nested; anything else gives 0 (no meeting).
TEST_F(TokenTest, MeetingIdIsAWholeNumberAndTheTopLevelOneWins) {
    struct Case {
        const char* name;
        Json data;
        qint64 id;
    } cases[] = {
        {"integer", {{"meetingId", 77}}, 77},
        {"integral double", {{"meetingId", 77.0}}, 77},
        {"true", {{"meetingId", true}}, 0},
        {"digits", {{"meetingId", "7"}}, 0},
        {"fractional", {{"meetingId", 7.5}}, 0},
        {"null", {{"meetingId", nullptr}}, 0},
        {"array", {{"meetingId", Json::array({7})}}, 0},
        {"too large", {{"meetingId", 18446744073709551615ull}}, 0},
        {"nested only", {{"a", {{"meetingId", 9}}}}, 9},
        {"top level after a nested one", {{"a", {{"meetingId", 9}}}, {"meetingId", 8}}, 8},
        {"top level before a nested one", {{"meetingId", 8}, {"z", {{"meetingId", 9}}}}, 8},
        {"top level bad, nested fine", {{"meetingId", "8"}, {"z", {{"meetingId", 9}}}}, 0},
    };
    // reset between cases, so each id comes from that case's data alone.
    for (const auto& c : cases) {
        token.reset();
        parse(c.data);
        EXPECT_EQ(token.mtgInfo()->meetingId, c.id) << c.name;
    }
}

// Text that is not UTF-8 is refused with its own reason.
TEST(QuilloJson, BytesThatAreNotUtf8AreRefusedAsSuch) {
    QString why;
    // The reason is written through why: a bad UTF-8 byte gets its own text, while text cut off
    // mid-object gets the general JSON one.
    EXPECT_FALSE(quillo::parseJsonLimited(QByteArray("{\"a\": \"\xff\"}"), &why).has_value());
    EXPECT_EQ(why, QStringLiteral("text is not UTF-8"));
    EXPECT_FALSE(quillo::parseJsonLimited(QByteArray("{\"a\": "), &why).has_value());
    EXPECT_EQ(why, QStringLiteral("not valid JSON"));
    EXPECT_TRUE(quillo::parseJsonLimited(QByteArray("{\"a\": \"\xc3\xa9\"}"), &why).has_value());
}

TEST_F(TokenTest, ResetForgetsTheMeetingButKeepsTheUserName) {
    ASSERT_TRUE(parse({{"userName", "ann"}, {"displayName", "Ann"}, {"hostPwd", "h"}, {"meetingPwd", "m"},
                       {"livePwd", "l"}, {"recordResolution", "1920*1080"}, {"chatSystem", true},
                       {"mcChat", true}, {"syncMode", "0,1"}, {"meetingToken", {{"cdnConfig", {{{"id", 9}}}}}}}));
    const auto infoBefore = token.mtgInfo();
    token.reset();
    const MtgUIMeetingInfo& info = *token.mtgInfo();
    // reset empties the existing record in place rather than replacing it, so the pointer held
    // before stays valid.
    EXPECT_EQ(token.mtgInfo(), infoBefore);  // the same record, emptied
    EXPECT_EQ(info.userName, QStringLiteral("ann"));
    EXPECT_EQ(info.displayName, QString(""));
    EXPECT_EQ(info.meetingHostPwd, QString(""));
    EXPECT_EQ(info.meetingPwd, QString(""));
    EXPECT_EQ(info.livePwd, QString(""));
    EXPECT_EQ(info.meetingId, 0);
    EXPECT_TRUE(token.msgInfo()->hasNotify);
    EXPECT_FALSE(token.msgInfo()->hasChat);
    EXPECT_EQ(token.syncModeShowControl(), MtgUISyncModeShowControl::syncModeShowControlUnknow);
    // After reset the meeting data is an empty object, not absent as on a fresh token.
    ASSERT_TRUE(token.meetingDataDic().has_value());
    EXPECT_TRUE(token.meetingDataDic()->empty());
    EXPECT_TRUE(token.mtgParmDic().empty());  // the passwords went with the option table
    EXPECT_TRUE(token.broadcastStreamArr().empty());
    EXPECT_EQ(token.paramString(QStringLiteral("hostPwd"), QString()), QString());
    // No 0x0 recording size is left for the next meeting, even when its data names none that can be read.
    EXPECT_EQ(token.recordResoluteWidth(), 1280.0);
    EXPECT_EQ(token.recordResoluteHeight(), 720.0);
    // With "x" as separator nothing is read, so the defaults restored by reset remain.
    token.parseMeetingData(QStringLiteral(R"({"recordResolution": "1920x1080"})"));
    EXPECT_EQ(token.recordResoluteWidth(), 1280.0);
    EXPECT_EQ(token.recordResoluteHeight(), 720.0);
}

}  // namespace
