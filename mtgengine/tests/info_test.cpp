// Meeting information decoded from the meeting service's "meetingInfo" member.
#include <gtest/gtest.h>

#include <string>

#include "RtLogCapture.h"
#include "info/MtgMeetingInfo.h"

namespace {

using mtg::MtgMeetingInfo;

// The service text is an array whose first element alone is read: the second element's topic
// "Second" must not replace "Weekly", and the unknown key "other" is passed over with a result of
// 0.
TEST(MeetingInfoTest, DecodesTheFirstElement) {
    MtgMeetingInfo info;
    ASSERT_EQ(info.decodeMeetingInfoData(
                  R"([{"meetingTopic":"Weekly","meetingId":18446744073709551615,"meetingPwd":"p1",)"
                  R"("hostName":"ann","hostDisplayName":"Ann","hostPwd":"h1","meetingType":2,"isLock":1,)"
                  R"("meetingDuration":-30,"meetingStartTime":"09:00","meetingStatus":1,"other":5},)"
                  R"({"meetingTopic":"Second"}])"),
              0);
    EXPECT_EQ(info.meetingTopic, "Weekly");
    // 18446744073709551615 is the largest uint64_t value, so the id must be read as an unsigned
    // 64-bit number without loss.
    EXPECT_EQ(info.meetingId, 18446744073709551615ull);
    EXPECT_EQ(info.meetingPwd, "p1");
    EXPECT_EQ(info.hostUserName, "ann");
    EXPECT_EQ(info.hostDisplayName, "Ann");
    EXPECT_EQ(info.hostPwd, "h1");
    EXPECT_EQ(info.meetingType, 2);
    EXPECT_TRUE(info.locked);
    // A negative duration is kept as given.
    EXPECT_EQ(info.meetingDuration, -30);
    // A start time given as the text "09:00" leaves the numeric field at 0.
    EXPECT_EQ(info.meetingStartTime, 0u);
}

// One refused input: the test name suffix, the text to decode, the result expected and a piece of
// text that must appear in the captured log.
struct InfoCase {
    const char* name;
    std::string text;
    int result;
    const char* logLine;
};

// Lets gtest print a failing case by its name rather than by the raw bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class MeetingInfoRefusedTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(MeetingInfoRefusedTest, Refused) {
    const InfoCase& c = GetParam();
    CRtLogCapture log(5);
    MtgMeetingInfo info;
    // Set to true first, so a refusal that reset the fields would show up as false.
    info.locked = true;
    EXPECT_EQ(info.decodeMeetingInfoData(c.text), c.result);
    EXPECT_TRUE(info.locked);  // lock state untouched
    EXPECT_TRUE(log.has(c.logLine)) << log.text();
    // The ObjectNotArray and NotJson inputs carry the text "secret-pwd", so no log line may echo
    // the input back.
    EXPECT_FALSE(log.has("secret-pwd")) << log.text();
}

// TooDeep nests 200 arrays inside the first object's value; the name generator turns each case
// name into the test's suffix, so names must stay letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeetingInfoRefusedTest,
    ::testing::Values(InfoCase{"Empty", "", 3, "meetingInfo empty"},
                      InfoCase{"ObjectNotArray", R"({"isLock":0,"hostPwd":"secret-pwd"})", 3,
                               "_decodeJsonObject fail, not array"},
                      InfoCase{"EmptyArray", "[]", 3, "_decodeJsonObject fail, array empty"},
                      InfoCase{"FirstNotObject", R"([1,{"isLock":0}])", 3, "not json object"},
                      InfoCase{"NotJson", R"([{"hostPwd":"secret-pwd",)", 3, "json exception = "},
                      InfoCase{"TooDeep", "[{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}]",
                               3, "json exception = "}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

// Every field but meetingPwd gets a value of the wrong kind or out of range, and the preset values
// must survive: meetingType 300, meetingDuration 4294967296 (2^32) and meetingId -1 are all
// refused.
TEST(MeetingInfoTest, WrongKindsAndRangesAreSkipped) {
    CRtLogCapture log(5);
    MtgMeetingInfo info;
    info.meetingTopic = "kept";
    info.meetingType = 1;
    info.meetingDuration = 60;
    info.meetingId = 5;
    ASSERT_EQ(info.decodeMeetingInfoData(
                  R"([{"meetingTopic":7,"isLock":"1","hostName":null,"hostPwd":true,"meetingType":300,)"
                  R"("meetingDuration":4294967296,"meetingId":-1,"meetingPwd":"ok"}])"),
              0);
    EXPECT_EQ(info.meetingTopic, "kept");  // a number for a text is ignored
    EXPECT_FALSE(info.locked);             // a text for "isLock" is ignored
    EXPECT_EQ(info.meetingType, 1);
    EXPECT_EQ(info.meetingDuration, 60);
    EXPECT_EQ(info.meetingId, 5u);
    EXPECT_EQ(info.meetingPwd, "ok");
    // A null and a boolean are logged with their key, while the text given for "isLock" is dropped
    // without a log line.
    EXPECT_TRUE(log.has("key =hostName"));
    EXPECT_TRUE(log.has("key =hostPwd"));
    EXPECT_FALSE(log.has("key =isLock"));
}

TEST(MeetingInfoTest, LockOnlyForOne) {
    // Only 1 locks the meeting; 2 and 0 both leave it unlocked.
    for (auto [text, locked] : {std::pair{"1", true}, {"2", false}, {"0", false}}) {
        MtgMeetingInfo info;
        ASSERT_EQ(info.decodeMeetingInfoData(std::string(R"([{"isLock":)") + text + "}]"), 0);
        EXPECT_EQ(info.locked, locked) << text;
    }
    MtgMeetingInfo info;
    info.meetingTopic = "t";
    info.locked = true;
    // clear empties the text fields and drops the lock.
    info.clear();
    EXPECT_EQ(info.meetingTopic, "");
    EXPECT_FALSE(info.locked);
}

}  // namespace
