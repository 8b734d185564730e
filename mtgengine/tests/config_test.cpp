// Meeting configuration: flattening of a meeting token into key to text, and the typed reads.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RtLogCapture.h"
#include "config/MtgConfig.h"

namespace {

using mtg::MtgConfig;

// One token and what decoding it must leave: the result, keys present with their exact text or
// absent, and a log substring that must appear.
struct TokenCase {
    const char* name;
    std::string token;
    int result;
    std::map<std::string, std::optional<std::string>> expect;  // nullopt: key absent
    const char* logLine;                                       // must appear, or null
};

// Lets gtest print only the case name when a parameterised case fails.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigTokenTest : public ::testing::TestWithParam<TokenCase> {};

// Each case decodes into a fresh config while the log is captured, so the expected log line comes
// from that decode alone.
TEST_P(ConfigTokenTest, Decodes) {
    const TokenCase& c = GetParam();
    CRtLogCapture log(5);
    MtgConfig config;
    EXPECT_EQ(config.decodeMeetingTokenData(c.token), c.result);
    for (const auto& [key, value] : c.expect) {
        auto it = config.params().find(key);
        if (!value) {
            EXPECT_TRUE(it == config.params().end()) << key;
        } else {
            ASSERT_TRUE(it != config.params().end()) << key;
            EXPECT_EQ(it->second, *value) << key;
        }
    }
    if (c.logLine) {
        EXPECT_TRUE(log.has(c.logLine)) << log.text();
    }
}

// One hundred nested arrays, used as a value deeper than the decoder accepts.
const std::string kDeep = std::string(100, '[') + std::string(100, ']');

INSTANTIATE_TEST_SUITE_P(
    Tokens, ConfigTokenTest,
    ::testing::Values(
        // "permissions" sorts before "videoNumber" and wins; it sorts after "audioNumber" and loses.
        TokenCase{"PermissionsBeforeTopLevel",
                  R"({"videoNumber":9,"audioNumber":9,"permissions":{"videoNumber":25,"audioNumber":25}})",
                  0,
                  {{"videoNumber", "25"}, {"audioNumber", "9"}, {"permissions", std::nullopt}},
                  nullptr},
        TokenCase{"VideoModeTranscoding", R"({"videoMode":"transcoding"})", 0, {{"videoMode", "1"}}, nullptr},
        TokenCase{"VideoModeSimulcast", R"({"videoMode":"simulcast"})", 0, {{"videoMode", "0"}}, nullptr},
        TokenCase{"VideoModeOtherCase", R"({"videoMode":"Transcoding"})", 0, {{"videoMode", "0"}}, nullptr},
        TokenCase{"VideoModeInteger", R"({"videoMode":1})", 0, {{"videoMode", "1"}}, nullptr},
        // A JSON literal reads like its number, so a server's "isHost":true makes the participant host.
        TokenCase{"BooleanTrue", R"({"isHost":true})", 0, {{"isHost", "1"}}, nullptr},
        TokenCase{"BooleanFalse", R"({"isHost":false})", 0, {{"isHost", "0"}}, nullptr},
        TokenCase{"NullSkipped",
                  R"({"isHost":null,"a":"b"})",
                  0,
                  {{"isHost", std::nullopt}, {"a", "b"}},
                  "key =isHost"},
        TokenCase{"Float", R"({"clarity":1.5})", 0, {{"clarity", "1.500000"}}, nullptr},
        TokenCase{"IntegerLow32Bits",
                  R"({"a":4294967297,"b":-1,"c":2147483648})",
                  0,
                  {{"a", "1"}, {"b", "-1"}, {"c", "-2147483648"}},
                  nullptr},
        TokenCase{"OptionMerged",
                  R"({"option":{"mcWb":1}})",
                  0,
                  {{"mcWb", "1"}, {"option", std::nullopt}},
                  nullptr},
        TokenCase{"OptionString", R"({"option":"plain"})", 0, {{"option", "plain"}}, nullptr},
        TokenCase{"DeepPermissionsMerged",
                  R"({"permissions":{"option":{"permissions":{"x":3}}}})",
                  0,
                  {{"x", "3"}},
                  nullptr},
        TokenCase{"ArrayCompact", R"({"list":[1, 2]})", 0, {{"list", "[1,2]"}}, nullptr},
        TokenCase{"ObjectCompact",
                  R"({"cdnConfig":{ "b" : 2, "a" : [ ] }})",
                  0,
                  {{"cdnConfig", R"({"a":[],"b":2})"}},
                  nullptr},
        TokenCase{"TokenArray", R"([1,2])", 3, {}, "not json object"},
        TokenCase{"TokenString", R"("text")", 3, {}, "not json object"},
        TokenCase{"LoneBrace", "{", 3, {}, "json exception = "},
        TokenCase{"TrailingText", R"({"a":1} x)", 3, {{"a", std::nullopt}}, "json exception = "},
        TokenCase{"Empty", "", 3, {}, "meetingToken empty"},
        // Nesting beyond what the meeting core accepts is refused before parsing.
        TokenCase{"TooDeep", "{\"a\":" + kDeep + "}", 3, {{"a", std::nullopt}}, "json exception = "}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

// The token is cut off, so decoding fails with 3. The log names the JSON but must not contain the
// token's text.
TEST(ConfigTest, TokenTextNeverLogged) {
    CRtLogCapture log(5);
    MtgConfig config;
    EXPECT_EQ(config.decodeMeetingTokenData(R"({"meetingKey":"room-secret-key",)"), 3);
    EXPECT_TRUE(log.has("json = "));
    EXPECT_FALSE(log.has("room-secret-key")) << log.text();
}

// Keys from a second decode are added, but an existing key keeps its first value: a stays "1".
TEST(ConfigTest, SecondDecodeAddsOnlyNewKeys) {
    MtgConfig config;
    ASSERT_EQ(config.decodeMeetingTokenData(R"({"a":"1","meetingToken":"x"})"), 0);
    ASSERT_EQ(config.decodeMeetingTokenData(R"({"a":"2","b":"3"})"), 0);
    std::string out;
    // findParamString returns the out argument after filling it, so its result is compared
    // directly.
    EXPECT_EQ(config.findParamString("a", out), "1");
    EXPECT_EQ(config.findParamString("b", out), "3");
}

struct ReadCase {
    const char* text;
    bool asBool;  // with default false
    int asInt;    // with default -7
};

// Each text is placed inside a JSON string, so these rows test only the typed reads of stored
// text.
TEST(ConfigTest, TypedReads) {
    // The integer read parses a leading number: "  12abc" gives 12, "2.500000" gives 2, values out
    // of range clamp to the int limits, and non-numeric text gives 0. In every row the bool read
    // is true exactly when that integer is nonzero.
    const std::vector<ReadCase> cases{
        {"1", true, 1},
        {"7", true, 7},
        {"0", false, 0},
        {"true", false, 0},
        {"  12abc", true, 12},
        {"-3", true, -3},
        {"+4", true, 4},
        {"abc", false, 0},
        {"2.500000", true, 2},
        {"99999999999", true, 2147483647},
        {"-99999999999", true, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        MtgConfig config;
        std::string token = std::string(R"({"k":")") + c.text + "\"}";
        ASSERT_EQ(config.decodeMeetingTokenData(token), 0) << c.text;
        EXPECT_EQ(config.findParamBool("k", false), c.asBool) << c.text;
        EXPECT_EQ(config.findParamInt("k", -7), c.asInt) << c.text;
    }
}

// A missing key, an empty stored value or a null key name leaves the caller's default or out
// unchanged. findParamString alone turns a stored empty value into "".
TEST(ConfigTest, ReadsOfMissingEmptyAndNullKeys) {
    MtgConfig config;
    ASSERT_EQ(config.decodeMeetingTokenData(R"({"empty":"","isHost":1,"name":"n"})"), 0);
    EXPECT_TRUE(config.findParamBool("missing", true));
    EXPECT_TRUE(config.findParamBool("empty", true));
    EXPECT_EQ(config.findParamInt("empty", 16), 16);
    EXPECT_EQ(config.findParamInt(nullptr, 5), 5);
    EXPECT_FALSE(config.findParamBool("", false));
    EXPECT_TRUE(config.findParamBool("isHost", false));
    std::string out = "keep";
    EXPECT_EQ(config.findParamString("missing", out), "keep");
    EXPECT_EQ(config.findParamString(nullptr, out), "keep");
    EXPECT_EQ(config.findParamString("empty", out), "");
    EXPECT_EQ(&config.findParamString("name", out), &out);
    EXPECT_EQ(out, "n");
}

// clear(false) drops the token's params but keeps the site key and server address. clear(true)
// empties both rather than restoring the default server address.
TEST(ConfigTest, ClearKeepsOrDropsServiceValues) {
    MtgConfig config;
    EXPECT_EQ(config.getServerURI(), mtg::kMtgDefaultServerURI);
    config.setSiteKey("site");
    config.setServerURI("http://127.0.0.1:1");
    ASSERT_EQ(config.decodeMeetingTokenData(R"({"a":1})"), 0);
    config.clear(false);
    EXPECT_TRUE(config.params().empty());
    EXPECT_EQ(config.getSiteKey(), "site");
    EXPECT_EQ(config.getServerURI(), "http://127.0.0.1:1");
    config.clear(true);
    EXPECT_EQ(config.getSiteKey(), "");
    EXPECT_EQ(config.getServerURI(), "");
}

}  // namespace
