/*
 * Checks TyxRoom's defaults, validity rule and clear(), and TyxUser's video list, which is keyed
 * by an exact, case-sensitive source id.
 */
#include <gtest/gtest.h>

#include "tyx/TyxRoom.h"

using namespace tyx;

TEST(TyxRoom, ClearedValuesAndValidity) {
    TyxRoom room;
    EXPECT_EQ(10u, room.siteId);
    EXPECT_EQ("localhost", room.host);
    EXPECT_FALSE(room.isValid());
    // Setting uid, roomId, roomKey, roomName and serverIp makes the room valid, and emptying
    // roomName alone undoes it.
    room.uid = 7;
    room.roomId = 99;
    room.roomKey = "k";
    room.roomName = "n";
    room.serverIp = "127.0.0.1:1";
    EXPECT_TRUE(room.isValid());
    room.roomName.clear();
    EXPECT_FALSE(room.isValid());
    // clear() zeroes uid and empties roomKey but puts siteId back to 10.
    room.clear();
    EXPECT_EQ(0u, room.uid);
    EXPECT_EQ(10u, room.siteId);
    EXPECT_TRUE(room.roomKey.empty());
}

TEST(TyxUser, VideoEntriesMatchExactly) {
    TyxUser user;
    // Null or empty source ids are refused.
    EXPECT_FALSE(user.addVideo(nullptr, 1));
    EXPECT_FALSE(user.addVideo("", 1));
    EXPECT_TRUE(user.addVideo("cam", TyxUser::kVideoStatusStarted));
    EXPECT_TRUE(user.addVideo("cam", 1));  // existing entry gets the new status
    ASSERT_EQ(1u, user.videos.size());
    EXPECT_EQ(1u, user.getVideoStatusBySourceId("cam"));
    EXPECT_EQ(0u, user.getVideoStatusBySourceId("CAM"));  // case-sensitive
    EXPECT_EQ(0u, user.getVideoStatusBySourceId(nullptr));

    // modifyVideoStatus returns false for an unknown source id or when the status would stay as it
    // was.
    EXPECT_TRUE(user.modifyVideoStatus("cam", 1, 16));
    EXPECT_EQ(16u, user.getVideoStatusBySourceId("cam"));
    EXPECT_FALSE(user.modifyVideoStatus("cam", 0, 16));  // unchanged
    EXPECT_FALSE(user.modifyVideoStatus("other", 0, 16));

    // Entries start at 480P, and setting the same profile again or using an empty id returns
    // false.
    EXPECT_EQ(kVideoProfile480P, user.videos[0].profile);
    EXPECT_TRUE(user.modifyVideoProfile("cam", kVideoProfileHD720P));
    EXPECT_FALSE(user.modifyVideoProfile("cam", kVideoProfileHD720P));
    EXPECT_FALSE(user.modifyVideoProfile("", kVideoProfileHD720P));
}
