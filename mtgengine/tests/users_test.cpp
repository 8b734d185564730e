// Participants: join order, assistants and the smallest assistant uid, record resets.
#include <gtest/gtest.h>

#include <vector>

#include "user/MtgUserManagerImpl.h"

namespace {

using mtg::MtgUser;
using mtg::MtgUserManagerImpl;

// Adds a participant in the engine's order: onUserJoin creates or finds the record, userType is
// set, then onAfterUserJoin applies it; returns nullptr when onUserJoin refuses the uid, as it
// does for 0.
MtgUser* Join(MtgUserManagerImpl& users, uint32_t uid, uint8_t userType = 0) {
    MtgUser* u = users.onUserJoin(uid, "name");
    if (!u) return nullptr;
    u->userType = userType;  // as the roster data would set it
    users.onAfterUserJoin(u);
    return u;
}

// Uids in the manager's list order.
std::vector<uint32_t> Uids(const MtgUserManagerImpl& users) {
    std::vector<uint32_t> out;
    for (auto* u : users.users()) out.push_back(u->uid);
    return out;
}

TEST(UsersTest, JoinOrderWithSelfFirst) {
    MtgUserManagerImpl users;
    // onJoinRoom(0) adds no self entry; after onJoinRoom(5) self leads the list.
    users.onJoinRoom(0);
    EXPECT_TRUE(users.users().empty());
    users.onJoinRoom(5);
    Join(users, 9);
    Join(users, 3);
    // Self first, then the others in join order (9 before 3), not sorted by uid.
    EXPECT_EQ(Uids(users), (std::vector<uint32_t>{5, 9, 3}));
    EXPECT_EQ(users.getUserInfo(5), users.getSelfUserInfo());
    EXPECT_EQ(users.getUserInfo(3)->uid, 3u);
    EXPECT_EQ(users.getUserInfo(4), nullptr);
    EXPECT_EQ(users.onUserJoin(0, "x"), nullptr);
    users.onUserLeave(9, mtg::kMtgUserLeaveQuit);
    EXPECT_EQ(Uids(users), (std::vector<uint32_t>{5, 3}));
    users.onUserLeave(42, mtg::kMtgUserLeaveQuit);  // unknown: nothing
    EXPECT_EQ(Uids(users), (std::vector<uint32_t>{5, 3}));
}

TEST(UsersTest, RepeatedJoinUpdatesTheOneRecord) {
    MtgUserManagerImpl users;
    users.onMeetingReady();
    // userType 2 is what these tests count as an assistant.
    MtgUser* first = Join(users, 7, 2);
    // A second join of uid 7 returns the same record with the new name, so the list and the
    // assistant count stay at one.
    MtgUser* again = users.onUserJoin(7, "renamed");
    EXPECT_EQ(first, again);
    users.onAfterUserJoin(again);
    EXPECT_EQ(users.users().size(), 1u);
    EXPECT_EQ(users.getAssistCount(), 1u);
    EXPECT_EQ(users.getUserInfo(7)->displayName, "renamed");
    users.onUserLeave(7, mtg::kMtgUserLeaveDropped);
    EXPECT_EQ(users.getUserInfo(7), nullptr);  // no ghost left behind
    EXPECT_EQ(users.getAssistCount(), 0u);
    EXPECT_EQ(users.getUidAssistMinimum(), 0u);
}

TEST(UsersTest, SmallestAssistantUidFollowsJoinsAndLeaves) {
    MtgUserManagerImpl users;
    // These assistants join before onMeetingReady.
    Join(users, 9, 2);
    Join(users, 4, 2);
    Join(users, 7, 2);
    Join(users, 2, 0);  // not an assistant
    // Not ready yet: none counted.
    EXPECT_EQ(users.getUidAssistMinimum(), 0u);
    EXPECT_EQ(users.getAssistCount(), 3u);
    users.onMeetingReady();
    // Of assistants 9, 4 and 7 the smallest is 4; uid 2 is type 0 and not considered.
    EXPECT_EQ(users.getUidAssistMinimum(), 4u);
    users.onUserLeave(4, mtg::kMtgUserLeaveQuit);
    EXPECT_EQ(users.getUidAssistMinimum(), 7u);
    // 5 is below the remaining 7 and 9, so it becomes the smallest.
    Join(users, 5, 2);
    EXPECT_EQ(users.getUidAssistMinimum(), 5u);
    users.onUserLeave(9, mtg::kMtgUserLeaveQuit);
    users.onUserLeave(5, mtg::kMtgUserLeaveQuit);
    // With 9 and 5 gone only 7 remains.
    EXPECT_EQ(users.getUidAssistMinimum(), 7u);
    users.onUserLeave(7, mtg::kMtgUserLeaveQuit);
    EXPECT_EQ(users.getUidAssistMinimum(), 0u);
    EXPECT_EQ(users.getAssistCount(), 0u);
}

TEST(UsersTest, AssistantLookups) {
    MtgUserManagerImpl users;
    // Self is made an assistant before onJoinRoom, so self uid 8 counts alongside 3.
    users.getSelfUserInfo()->userType = 2;
    users.onJoinRoom(8);
    Join(users, 3, 2);
    EXPECT_EQ(users.getAssistCount(), 2u);
    // Assistants are indexed in list order, self first.
    EXPECT_EQ(users.getAssistInfoByIndex(0)->uid, 8u);
    EXPECT_EQ(users.getAssistInfoByIndex(1)->uid, 3u);
    EXPECT_EQ(users.getAssistInfoByIndex(2), nullptr);  // index equal to the count
    EXPECT_EQ(users.getAssistInfo(3)->uid, 3u);
    EXPECT_EQ(users.getAssistInfo(4), nullptr);
    // A participant whose roster now says it is no assistant leaves the list.
    MtgUser* u = users.getUserInfo(3);
    u->userType = 0;
    // Calling onAfterUserJoin again re-reads userType, which drops uid 3 from the assistants.
    users.onAfterUserJoin(u);
    EXPECT_EQ(users.getAssistCount(), 1u);
}

TEST(UsersTest, ClearDataKeepsOrClearsSelf) {
    MtgUserManagerImpl users;
    MtgUser* self = users.getSelfUserInfo();
    self->displayName = "Me";
    self->clientType = 2;
    users.onJoinRoom(1);
    Join(users, 2);
    users.onMeetingReady();
    users.clearData(false);  // a disconnect
    EXPECT_TRUE(users.users().empty());
    // Clearing also resets the meeting-ready flag.
    EXPECT_FALSE(users.meetingReady());
    EXPECT_EQ(self->displayName, "Me");
    EXPECT_EQ(self->clientType, 2);
    users.clearData(true);  // a leave
    EXPECT_EQ(self->displayName, "");
    EXPECT_EQ(self->uid, 0u);
    // The self record is the same object after a leave; only its fields are reset.
    EXPECT_EQ(users.getSelfUserInfo(), self);
}

TEST(UsersTest, RecordResets) {
    MtgUser u;
    u.uid = 3;
    u.userName = "u";
    u.status = mtg::kMtgStatusHost | mtg::kMtgStatusAudioDevice | mtg::kMtgStatusHandUp;
    u.permission = 3;
    u.handsUpTime = 99;
    mtg::MtgUserVideo v;
    v.uid = 3;
    v.sourceId = "cam-1";
    v.sourceName = "Camera";
    v.status = mtg::kMtgVideoDevice | mtg::kMtgVideoOn;
    v.permission = 2;
    v.profile = 2;
    v.firstAutoRequest = true;
    u.videos.push_back(v);
    // "cam-10" starts with "cam-1", so the lookups below show that source ids are matched whole.
    v.sourceId = "cam-10";
    u.videos.push_back(v);

    EXPECT_EQ(u.getVideoInfoBySourceId("cam-1"), &u.videos[0]);
    EXPECT_EQ(u.getVideoInfoBySourceId("cam-10"), &u.videos[1]);
    EXPECT_EQ(u.getVideoInfoBySourceId("cam"), nullptr);

    // A copy, so u keeps its data for the clear() test below.
    MtgUser kept = u;
    kept.clearWithOutDeviceStatus();
    EXPECT_EQ(kept.uid, 0u);
    EXPECT_EQ(kept.userName, "");
    // Of host, audio-device and hand-up bits only the audio-device bit survives.
    EXPECT_EQ(kept.status, mtg::kMtgStatusAudioDevice);
    EXPECT_EQ(kept.handsUpTime, 0u);
    ASSERT_EQ(kept.videos.size(), 2u);
    EXPECT_EQ(kept.videos[0].sourceId, "cam-1");
    EXPECT_EQ(kept.videos[0].sourceName, "Camera");
    // Only the device bit of the video status survives, kMtgVideoOn is dropped, while source id
    // and name are kept.
    EXPECT_EQ(kept.videos[0].status, mtg::kMtgVideoDevice);
    EXPECT_EQ(kept.videos[0].uid, 0u);
    EXPECT_EQ(kept.videos[0].permission, 0u);
    EXPECT_EQ(kept.videos[0].profile, mtg::kMtgDefaultVideoProfile);
    EXPECT_FALSE(kept.videos[0].firstAutoRequest);

    // A full clear removes the status and the videos too.
    u.clear();
    EXPECT_EQ(u.status, 0u);
    EXPECT_TRUE(u.videos.empty());
    mtg::MtgUserVideo fresh;
    fresh.sourceId = "x";
    fresh.profile = 1;
    fresh.clear();
    EXPECT_EQ(fresh.sourceId, "");
    EXPECT_EQ(fresh.profile, 4u);
}

}  // namespace
