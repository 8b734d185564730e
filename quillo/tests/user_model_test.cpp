// Participants, their video sources and the bits the modules test on them.
#include <gtest/gtest.h>

#include "MtgUIUser.h"

namespace {

// Builds a shared video source with the given id and status bits; the permission and request bits
// default to 0.
MtgUIUserVideoPtr source(const char* id, qint64 status, quint64 permission = 0, quint64 req = 0) {
    auto v = std::make_shared<MtgUIUserVideo>();
    v->sourceID = QString::fromLatin1(id);
    v->status = status;
    v->permission = permission;
    v->reqPermission = req;
    return v;
}

// Gathers all ten predicate answers so that one defaulted equality compares every bit test of a
// row at once.
struct Predicates {
    bool hasAudioPermission, hasVideoPermission, isReqAudioPermission, isReqVideoPermission, isReqPermission4,
        hasAudioDevice, hasVideoDevice, isAudioEnable, isVideoEnable, isAssist;
    bool operator==(const Predicates&) const = default;
};

// The arguments follow the field order of Predicates, which the aggregate initialisation depends
// on.
Predicates of(const MtgUIUser& u) {
    return {u.hasAudioPermission(), u.hasVideoPermission(), u.isReqAudioPermission(), u.isReqVideoPermission(),
            u.isReqPermission4(),  u.hasAudioDevice(),      u.hasVideoDevice(),       u.isAudioEnable(),
            u.isVideoEnable(),     u.isAssist()};
}

// Each row sets the user's status, permission, request bits, user type and sources, then compares
// all ten predicates.
TEST(MtgUIUser, PredicatesReadTheRightBits) {
    struct Case {
        const char* name;
        qint64 status;
        quint64 permission, reqPermission;
        quint8 userType;
        std::vector<MtgUIUserVideoPtr> sources;
        Predicates expected;
    };
    // From these rows: user status 4 gives the audio device and 16 audio enabled; request bits 1
    // and 4 give the audio and kind-4 requests; permission bit 1 gives audio permission; video
    // device, enable, permission and request come only from the sources (status 8 and 32,
    // permission 2, request 2); user type 2 is assist.
    const Case cases[] = {
        {"nothing at all", 0, 0, 0, 0, {}, {false, false, false, false, false, false, false, false, false, false}},
        {"device and audio on", 4 | 16, 0, 0, 0, {}, {false, false, false, false, false, true, false, true, false, false}},
        {"audio on without device bit", 16, 0, 0, 0, {}, {false, false, false, false, false, false, false, true, false, false}},
        {"bits 8 and 32 of the user are not video", 8 | 32 | 1 | 2 | 64 | 128 | 256, 0, 0, 0, {},
         {false, false, false, false, false, false, false, false, false, false}},
        {"requests 5: audio and kind 4; own bit 2 is not video", 0, 0, 5 | 2, 0, {},
         {false, false, true, false, true, false, false, false, false, false}},
        {"audio permission bit only", 0, 1 | 2, 0, 0, {}, {true, false, false, false, false, false, false, false, false, false}},
        {"second of two sources enabled", 0, 0, 0, 0, {source("a", 8), source("b", 8 | 32)},
         {false, false, false, false, false, false, true, false, true, false}},
        {"video permission and request live on the sources", 0, 0, 0, 0,
         {source("a", 0, 1, 1), source("b", 0, 2, 0), source("c", 0, 0, 2)},
         {false, true, false, true, false, false, true, false, false, false}},
        {"source status other bits", 0, 0, 0, 0, {source("a", 1 | 8)},
         {false, false, false, false, false, false, true, false, false, false}},
        {"assistant", 0, 0, 0, 2, {}, {false, false, false, false, false, false, false, false, false, true}},
        {"user type 3", 0, 0, 0, 3, {}, {false, false, false, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        // A new user for each row, so no field carries over from an earlier row.
        MtgUIUser u;
        u.status = c.status;
        u.permission = c.permission;
        u.reqPermission = c.reqPermission;
        u.userType = c.userType;
        u.vctVideoInfo = c.sources;
        EXPECT_EQ(of(u), c.expected) << c.name;
    }
}

// reset must clear every field back to its default-built value while emptying the source vector in
// place.
TEST(MtgUIUser, ResetKeepsTheSourceListObjectAndEmptiesEverything) {
    MtgUIUser u;
    u.uid = 7;
    u.weight = 3;
    u.displayName = QStringLiteral("Ann");
    u.userName = QStringLiteral("ann");
    u.status = 16;
    u.volume = 4;
    u.reqPermission = 1;
    u.permission = 1;
    u.clientType = 2;
    u.userType = 2;
    u.vctVideoInfo = {source("a", 32), source("b", 8), source("c", 8)};
    u.GBKName = QStringLiteral("%41");
    u.isParticipantBar = u.isAssistBar = u.isHandUp = u.isEnterBackgroud = u.isReloadingForUpdateDisplayName = true;
    u.handUpTimestamp = 99;
    // The vector's address is taken before reset, to show reset clears it in place and does not
    // replace it.
    const auto* list = &u.vctVideoInfo;
    // A shared_ptr copy keeps source "a" alive after the list is cleared, as a tile holding it
    // would.
    const auto shared = u.vctVideoInfo[0];  // a tile still holding a source keeps it

    u.reset();
    EXPECT_EQ(&u.vctVideoInfo, list);
    EXPECT_TRUE(u.vctVideoInfo.empty());
    EXPECT_EQ(shared->sourceID, QStringLiteral("a"));
    // A default-built user is the reference for every field that reset must restore.
    const MtgUIUser fresh;
    EXPECT_EQ(u.uid, fresh.uid);
    EXPECT_EQ(u.weight, fresh.weight);
    EXPECT_EQ(u.displayName, fresh.displayName);
    EXPECT_EQ(u.userName, fresh.userName);
    EXPECT_EQ(u.status, fresh.status);
    EXPECT_EQ(u.volume, fresh.volume);
    EXPECT_EQ(u.reqPermission, fresh.reqPermission);
    EXPECT_EQ(u.permission, fresh.permission);
    EXPECT_EQ(u.clientType, fresh.clientType);
    EXPECT_EQ(u.userType, fresh.userType);
    EXPECT_EQ(u.GBKName, fresh.GBKName);
    EXPECT_FALSE(u.isParticipantBar || u.isAssistBar || u.isHandUp || u.isEnterBackgroud ||
                 u.isReloadingForUpdateDisplayName);
    EXPECT_EQ(u.handUpTimestamp, 0u);
}

TEST(MtgUIUser, EnumerationsFromRawValues) {
    // Status conversion accepts the single bits 1, 2, 4, 16, 64, 128 and 256; 8, 32, 0, combined
    // bits such as 3 and 5, 512 and -1 give none.
    for (qint64 bit : {1, 2, 4, 16, 64, 128, 256}) {
        ASSERT_TRUE(MtgUIUserStatusFromRawValue(bit).has_value()) << bit;
        EXPECT_EQ(static_cast<qint64>(*MtgUIUserStatusFromRawValue(bit)), bit);
    }
    // 256 maps to the app-enter-background status.
    EXPECT_EQ(MtgUIUserStatusFromRawValue(256), MtgUIUserStatus::meetingUserStatusAppEnterBackGround);
    for (qint64 other : {0, 3, 8, 32, 5, 512, -1}) EXPECT_FALSE(MtgUIUserStatusFromRawValue(other).has_value()) << other;

    // Video status conversion accepts 1, 8 and 32, but not 0, 2, 4, or combined bits such as 9 and
    // 40.
    for (qint64 bit : {1, 8, 32}) EXPECT_TRUE(MtgUIUserVideoStatusFromRawValue(bit).has_value()) << bit;
    for (qint64 other : {0, 2, 4, 9, 40}) EXPECT_FALSE(MtgUIUserVideoStatusFromRawValue(other).has_value()) << other;

    // Menu ids 0, 14 and 18 map to items, while 19 and -1 give none.
    EXPECT_EQ(MtgUIVideoMenuItemIdFromRawValue(0), MtgUIVideoMenuItemId::openVideo);
    EXPECT_EQ(MtgUIVideoMenuItemIdFromRawValue(14), MtgUIVideoMenuItemId::modifyDisplayName);
    EXPECT_EQ(MtgUIVideoMenuItemIdFromRawValue(18), MtgUIVideoMenuItemId::exchangeUsers);
    EXPECT_FALSE(MtgUIVideoMenuItemIdFromRawValue(19).has_value());
    EXPECT_FALSE(MtgUIVideoMenuItemIdFromRawValue(-1).has_value());
}

}  // namespace
