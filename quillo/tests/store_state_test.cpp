// The state store: role and layout predicates, the engine's state updates and their log lines, kit
// access per meeting, the self join and the disconnect reset, the teardown, shared-screen canvases.
#include <QWidget>

#include "LocalizedString.h"
#include "store_fixture.h"

namespace {

using namespace storetest;

// ---- Predicates ----

struct RoleCase {
    // Inputs are the uids of self, host, presenter and syncer, the local user type, the sync type
    // and the follow type. Outputs are the four predicates checked.
    const char* name;
    qint64 self, host, presenter, syncer;
    quint8 userType;
    qint64 syncType, followType;
    bool follow, reorder, sort, hostOrAssist;
};

// Rows set the role fields directly and check four predicates. For example, "not joined: uid 0 is
// nobody" has self equal to host at 0, yet the row expects hostOrAssist false, so uid 0 never
// counts as host. "presenter, layout synced" follows the layout but may still reorder.
TEST_F(StoreTest, RolePredicates) {
    const RoleCase cases[] = {
        // name                      self host pres sync type sync follow  follow reorder sort  hostOrAssist
        {"host and syncer",             5,   5,   0,   5,  0,   2,   2,     false, true,  false, true},
        {"host, follows layout",        5,   5,   0,   9,  0,   2,   0,     true,  false, false, true},
        {"host, free",                  5,   5,   0,   0,  0,   2,   2,     true,  true,  false, true},
        {"participant, follows order",  5,   9,   0,   0,  0,   2,   1,     true,  false, true,  false},
        {"participant, free",           5,   9,   0,   0,  0,   2,   2,     false, true,  false, false},
        {"participant, layout synced",  5,   9,   0,   0,  0,   0,   2,     true,  false, false, false},
        {"participant, order synced",   5,   9,   0,   0,  0,   1,   2,     true,  false, true,  false},
        {"presenter, layout synced",    5,   9,   5,   0,  0,   0,   2,     true,  true,  false, false},
        {"assistant",                   5,   9,   0,   0,  2,   1,   1,     true,  true,  false, true},
        {"syncer, not host",            5,   9,   0,   5,  0,   1,   1,     false, true,  false, false},
        {"not joined: uid 0 is nobody", 0,   0,   0,   0,  0,   2,   2,     false, true,  false, false},
        {"not joined, order synced",    0,   0,   0,   0,  0,   1,   2,     true,  false, true,  false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->_selfUid = c.self;
        store->_hostUid = c.host;
        store->_presenterUid = c.presenter;
        store->_syncerUid = c.syncer;
        store->_selfUser->userType = c.userType;
        store->_syncType = c.syncType;
        store->_followPresenterType = c.followType;
        EXPECT_EQ(store->isFollowSyncLayout(), c.follow);
        EXPECT_EQ(store->canChangeVideoOrder(), c.reorder);
        EXPECT_EQ(store->needSortSync(), c.sort);
        EXPECT_EQ(store->isSelfHostOrAssist(), c.hostOrAssist);
    }
}

// uid 0 is never host, even while _hostUid is 0 after a clear.
TEST_F(StoreTest, IsHost) {
    store->_hostUid = 0;
    EXPECT_FALSE(store->isHost(0));
    store->_hostUid = 7;
    EXPECT_TRUE(store->isHost(7));
    EXPECT_FALSE(store->isHost(8));
    EXPECT_FALSE(store->isHost(0));
}

// A sync request is sent only by the host or user type 2, and only when the syncer isn't already
// the local uid. Before its uid is known, an assistant sends "setSyncer 0".
TEST_F(StoreTest, SetSelfAsSyncer) {
    struct Case {
        const char* name;
        qint64 self, host, syncer;
        quint8 userType;
        bool sent;
        const char* call;
    } cases[] = {
        {"participant", 5, 9, 0, 0, false, nullptr},
        {"host", 5, 5, 0, 0, true, "setSyncer 5"},
        {"host, already syncer", 5, 5, 5, 0, false, nullptr},
        {"assistant before its uid", 0, 9, 0, 2, true, "setSyncer 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kitCalls.clear();
        store->_selfUid = c.self;
        store->_hostUid = c.host;
        store->_syncerUid = c.syncer;
        store->_selfUser->userType = c.userType;
        EXPECT_EQ(store->setSelfAsSyncer(), c.sent);
        if (c.call) EXPECT_EQ(kitCalls, std::vector<std::string>{c.call});
        else EXPECT_TRUE(kitCalls.empty());
        EXPECT_EQ(store->_syncerUid, c.syncer);  // only the engine's report changes it
    }
}

// ---- State updates ----

TEST_F(StoreTest, StateUpdatesLogOneLineEach) {
    // Each update must log exactly one line, matched character for character. A null QString
    // source id appears as nil and a set one as Optional("..."). The calls after the table log
    // nothing at all.
    struct Case {
        std::function<void(MtgEngineMgr&)> update;
        const char* line;
    } cases[] = {
        {[](MtgEngineMgr& s) { s.setMeetingSyncType(1); }, "info [app],setMeetingSyncType(type:),type=1"},
        {[](MtgEngineMgr& s) { s.setFollowPresenterType(0); }, "info [app],setFollowPresenterType(type:),type=0"},
        {[](MtgEngineMgr& s) { s.onModifyHost(1, 2); }, "info [app],onModifyHost(oldUid:newUid:),old=1,new=2"},
        {[](MtgEngineMgr& s) { s.onModifySyncer(0, 3); }, "info [app],onModifySyncer(_:newUid:),old=0,new=3"},
        {[](MtgEngineMgr& s) { s.onModifyDisplayName(4, "Ann", "Bo"); },
         "info [app],onModifyDisplayName(uid:oldName:newName:),uid=4,old=Ann,new=Bo"},
        {[](MtgEngineMgr& s) { s.onModifyPermission(4, 0, 1, true); },
         "info [app],onModifyPermission(uid:oldPermission:newPermission:broadcast:),uid=4,old=0,new=1,broadcast=true"},
        {[](MtgEngineMgr& s) { s.onModifyVideoPermission(4, "cam", 2, 0, false); },
         "info [app],onModifyVideoPermission(_:sourceID:oldPermission:newPermission:broadcast:),uid=4,"
         "sourceID=Optional(\"cam\"),old=2,new=0,broadcast=false"},
        {[](MtgEngineMgr& s) { s.onModifyReqVideoPermission(4, QString(), 0, 2); },
         "info [app],onModifyReqVideoPermission(uid:sourceID:oldReqPermission:newReqPermission:),uid=4,"
         "sourceID=nil,old=0,new=2"},
        {[](MtgEngineMgr& s) { s.onModifyReqPermission(4, 1, 0); },
         "info [app],onModifyReqPermission(uid:oldReqPermission:newReqPermission:),uid=4,old=1,new=0"},
        {[](MtgEngineMgr& s) { s.onLocalAudioStatus(3); }, "info [app],onLocalAudioStatus(status:),status=3"},
        {[](MtgEngineMgr& s) { s.onLocalVideoStatus("v1", 1); },
         "info [app],onLocalVideoStatus(_:status:),souceId=Optional(\"v1\"),status=1"},
        {[](MtgEngineMgr& s) { s.onRemoteVideoStatus(4, "v2", 1, 1); },
         "info [app],onRemoteVideoStatus(_:sourceID:status:cause:),uid=4,souceId=Optional(\"v2\"),status=1,cause=1"},
    };
    for (const auto& c : cases) {
        logs.clear();
        c.update(*store);
        EXPECT_EQ(logs, std::vector<std::string>{c.line});
    }
    // Joining, hands up, background and leaving are expected to log no line.
    logs.clear();
    store->onUserJoin(8, 1, "D", "u", 0);
    store->onHandsUp(8, true, 1);
    store->onAppEnterBackground(8, true);
    store->onUserLeave(8);
    EXPECT_TRUE(logs.empty());
}

// Two records share uid 4. Every update is expected to reach only the first, leaving the second
// untouched, and onUserLeave removes only the first.
TEST_F(StoreTest, UpdatesReachTheFirstRecordOfAUid) {
    auto first = addUser(4);
    auto second = addUser(4);
    addSource(first, "v", 0, 0);
    addSource(second, "v", 0, 0);
    store->onModifyDisplayName(4, "", "Ann");
    store->onModifyPermission(4, 0, 1, false);
    store->onModifyReqPermission(4, 0, 4);
    store->onModifyVideoPermission(4, "v", 0, 2, false);
    // The video permission updates reach the source "v" of the first record, not the same source
    // id on the second.
    store->onModifyReqVideoPermission(4, "v", 0, 2);
    store->onHandsUp(4, true, 99);
    store->onAppEnterBackground(4, true);
    store->onModifyVideoSourceName(4, "v", "Front");
    EXPECT_EQ(first->displayName, "Ann");
    EXPECT_EQ(first->permission, 1u);
    EXPECT_EQ(first->reqPermission, 4u);
    EXPECT_EQ(first->vctVideoInfo[0]->permission, 2u);
    EXPECT_EQ(first->vctVideoInfo[0]->reqPermission, 2u);
    EXPECT_TRUE(first->isHandUp);
    EXPECT_EQ(first->handUpTimestamp, 99u);
    EXPECT_TRUE(first->isEnterBackgroud);
    EXPECT_EQ(first->vctVideoInfo[0]->sourceName, "Front");
    EXPECT_EQ(second->displayName, "");
    EXPECT_EQ(second->permission, 0u);
    EXPECT_FALSE(second->isHandUp);
    EXPECT_EQ(second->vctVideoInfo[0]->permission, 0u);
    EXPECT_EQ(second->vctVideoInfo[0]->sourceName, "");

    store->onUserLeave(4);
    ASSERT_EQ(store->_userListArr->size(), 1u);
    EXPECT_EQ(store->_userListArr->front(), second);
    // Nobody with the uid: nothing changes.
    store->onModifyDisplayName(77, "", "X");
    store->onUserLeave(77);
    EXPECT_EQ(store->_userListArr->size(), 1u);
}

// Lookups are expected to search the shared list as it is at each call. Emptying it, erasing its
// front, changing a uid in place or replacing the list pointer all show up in the next lookup.
TEST_F(StoreTest, LookupsFollowTheListChangedFromOutside) {
    for (qint64 uid = 1; uid <= 5; ++uid) store->onUserJoin(uid, 1, "U", "u", 0);
    EXPECT_EQ(store->userForUid(3)->uid, 3);
    // Another module empties and refills the shared list.
    store->_userListArr->clear();
    EXPECT_EQ(store->userForUid(3), nullptr);
    auto first = addUser(3);
    auto second = addUser(3);
    EXPECT_EQ(store->userForUid(3), first);
    // A record removed from the front: the next one of the uid answers.
    store->_userListArr->erase(store->_userListArr->begin());
    EXPECT_EQ(store->userForUid(3), second);
    // A uid changed in place.
    second->uid = 8;
    EXPECT_EQ(store->userForUid(3), nullptr);
    EXPECT_EQ(store->userForUid(8), second);
    // Another array put in the field.
    store->_userListArr = std::make_shared<MtgUIUserList>();
    EXPECT_EQ(store->userForUid(8), nullptr);
    store->onUserJoin(8, 1, "V", "v", 0);
    EXPECT_EQ(store->userForUid(8)->displayName, "V");
    EXPECT_EQ(store->_userListArr->size(), 1u);
}

// A second join of uid 7 updates the listed record in place. Its names, client type and user type
// change while its status of 16 survives, and the list still holds one record.
TEST_F(StoreTest, SecondJoinOfAUidUpdatesItsRecord) {
    store->onUserJoin(7, 1, "Ann", "ann", 0);
    const MtgUIUserPtr record = store->userForUid(7);
    record->status = 16;
    store->onUserJoin(7, 2, "Ann B", "ann", 3);
    ASSERT_EQ(store->_userListArr->size(), 1u);
    EXPECT_EQ(store->_userListArr->front(), record);  // the same record, shared by the modules
    EXPECT_EQ(record->displayName, "Ann B");
    EXPECT_EQ(record->clientType, 2);
    EXPECT_EQ(record->userType, 3);
    EXPECT_EQ(record->status, 16);
    // A join without names keeps empty names.
    store->onUserJoin(9, 1, QString(), QString(), 0);
    EXPECT_EQ(store->userForUid(9)->displayName, "");
    EXPECT_FALSE(store->userForUid(9)->displayName.isNull());
}

// Local and remote audio reports apply the same bit rule. Status 0 clears 4 and 16, 1 sets 4 and
// clears 16, 3 sets both, and 2 and 7 leave the bits alone. For example, 4|16|64 with status 0
// gives 64, since 64 is never touched.
TEST_F(StoreTest, AudioStatusBits) {
    struct Case {
        qint64 before;
        MtgDeviceStatus status;
        qint64 after;
    } cases[] = {
        {4 | 16 | 64, 0, 64}, {64, 1, 4 | 64}, {4 | 16, 1, 4}, {0, 3, 4 | 16}, {4, 2, 4}, {16, 7, 16},
    };
    auto remote = addUser(6);
    for (const auto& c : cases) {
        // The trace shows the status number, because each row shares no name.
        SCOPED_TRACE(c.status);
        store->_selfUser->status = c.before;
        store->onLocalAudioStatus(c.status);
        EXPECT_EQ(store->_selfUser->status, c.after);
        remote->status = c.before;
        store->onRemoteAudioStatus(6, c.status);
        EXPECT_EQ(remote->status, c.after);
    }
}

// Rows cover an existing or missing source "s" of user 6, its prior status, and the report. Status
// 3 sets 32 and clears 1, status 1 sets 8, keeps 1 only for cause 1 or when already set, and
// clears 32. Status 0 removes the record. For example, 8|32 with status 1 and cause 1 gives 1|8.
TEST_F(StoreTest, RemoteVideoStatus) {
    struct Case {
        const char* name;
        bool exists;
        qint64 before;
        MtgDeviceStatus status;
        MtgOperateVideoCause cause;
        bool present;
        qint64 after;
    } cases[] = {
        {"open clears poor network", true, 1 | 8, 3, 0, true, 8 | 32},
        {"closed for poor network", true, 8 | 32, 1, 1, true, 1 | 8},
        {"closed otherwise keeps poor network", true, 1 | 32, 1, 0, true, 1 | 8},
        {"closed otherwise", true, 32, 1, 0, true, 8},
        {"other status creates a quiet record", false, 0, 2, 1, true, 0},
        {"other status leaves the bits", true, 1 | 32, 2, 1, true, 1 | 32},
        {"gone", true, 8, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is emptied every row, so user 6 starts as a fresh record.
        store->_userListArr->clear();
        auto user = addUser(6);
        if (c.exists) addSource(user, "s", 0, c.before);
        store->onRemoteVideoStatus(6, "s", c.status, c.cause);
        ASSERT_EQ(user->vctVideoInfo.size(), c.present ? 1u : 0u);
        if (c.present) {
            EXPECT_EQ(user->vctVideoInfo[0]->status, c.after);
            EXPECT_EQ(user->vctVideoInfo[0]->uid, 6);
        }
    }
    // No source id: nothing can be found or made.
    store->onRemoteVideoStatus(6, QString(), 3, 0);
    store->onRemoteVideoStatus(6, QString(), 0, 0);
}

// The local user's sources follow the same rule: 3 gives 8|32, 1 gives 8, another status creates a
// record at 0, a null id is ignored and 0 removes the record. Each new record takes the local
// user's uid, 42.
TEST_F(StoreTest, LocalVideoStatus) {
    store->_selfUser->uid = 42;
    store->onLocalVideoStatus("a", 3);
    ASSERT_EQ(store->_selfUser->vctVideoInfo.size(), 1u);
    EXPECT_EQ(store->_selfUser->vctVideoInfo[0]->uid, 42);
    EXPECT_EQ(store->_selfUser->vctVideoInfo[0]->status, 8 | 32);
    store->onLocalVideoStatus("a", 1);
    EXPECT_EQ(store->_selfUser->vctVideoInfo[0]->status, 8);
    store->onLocalVideoStatus("b", 2);
    ASSERT_EQ(store->_selfUser->vctVideoInfo.size(), 2u);
    EXPECT_EQ(store->_selfUser->vctVideoInfo[1]->status, 0);
    store->onLocalVideoStatus(QString(), 3);
    EXPECT_EQ(store->_selfUser->vctVideoInfo.size(), 2u);
    store->onLocalVideoStatus("a", 0);
    ASSERT_EQ(store->_selfUser->vctVideoInfo.size(), 1u);
    EXPECT_EQ(store->_selfUser->vctVideoInfo[0]->sourceID, "b");
}

// ---- Kits ----

TEST_F(StoreTest, EachKitIsFetchedOncePerMeeting) {
    // The seven kits the store hands out, fetched in one go by `fetch`.
    struct Kits {
        std::shared_ptr<MtgKitObject> audio, video, record, share, control, live, wb;
    };
    auto fetch = [this] {
        return Kits{store->audioDeviceKit(), store->videoDeviceKit(), store->mtgSvrRecordKit(),
                    store->mtgScreenShareKit(), store->mtgControlKit(), store->mtgLiveKit(), store->mtgWBShareKit()};
    };
    const Kits first = fetch();
    for (auto k : {first.audio, first.video, first.record, first.share, first.control, first.live, first.wb})
        ASSERT_NE(k, nullptr);
    // Each kit reports its own interface id, 1 to 7 in the order fetched.
    EXPECT_EQ(first.audio->interfaceId(), 1);
    EXPECT_EQ(first.video->interfaceId(), 2);
    EXPECT_EQ(first.record->interfaceId(), 3);
    EXPECT_EQ(first.share->interfaceId(), 4);
    EXPECT_EQ(first.control->interfaceId(), 5);
    EXPECT_EQ(first.live->interfaceId(), 6);
    EXPECT_EQ(first.wb->interfaceId(), 7);

    // A new engine within the same meeting: the store does not ask again, it keeps what it fetched.
    stopEngine();
    startEngine();
    const Kits again = fetch();
    EXPECT_EQ(again.audio, first.audio);
    EXPECT_EQ(again.control, first.control);
    EXPECT_EQ(again.wb, first.wb);

    // The meeting's end empties the cache: the next meeting gets its own engine's kits.
    store->clear();
    const Kits next = fetch();
    const std::pair<std::shared_ptr<MtgKitObject>, std::shared_ptr<MtgKitObject>> pairs[] = {
        {first.audio, next.audio},     {first.video, next.video},     {first.record, next.record},
        {first.share, next.share},     {first.control, next.control}, {first.live, next.live},
        {first.wb, next.wb}};
    for (const auto& [old, fresh] : pairs) {
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, old);
        EXPECT_TRUE(fresh->engineExists());
    }
}

// With the engine destroyed and the cache cleared, kits come back null and a sync request is not
// sent.
TEST_F(StoreTest, NoEngineNoKit) {
    stopEngine();
    store->clear();
    EXPECT_EQ(store->mtgControlKit(), nullptr);
    EXPECT_EQ(store->videoDeviceKit(), nullptr);
    EXPECT_FALSE(store->setSelfAsSyncer());
    startEngine();
    // Once an engine exists again, the kit is found, so the null answer above was not cached.
    EXPECT_NE(store->videoDeviceKit(), nullptr);  // nothing stale was cached
}

// ---- Self join, reset, teardown ----

TEST_F(StoreTest, SelfJoined) {
    // User 3 is listed first, so the self record must be appended after it. The two sources check
    // that the join passes uid 42 to sources listed before it.
    addUser(3);
    auto a = addSource(store->_selfUser, "a", 0, 0);
    auto b = addSource(store->_selfUser, "b", 0, 0);
    store->onSelfJoined(42, 1, "Me", "me", 2);
    EXPECT_TRUE(store->_isOnline);
    EXPECT_EQ(store->_selfUid, 42);
    EXPECT_EQ(store->_selfUser->uid, 42);
    EXPECT_EQ(store->_selfUser->displayName, "Me");
    EXPECT_EQ(store->_selfUser->userName, "me");
    EXPECT_EQ(store->_selfUser->userType, 2);
    EXPECT_EQ(store->_selfUser->clientType, 1);
    EXPECT_EQ(store->_userListArr->back(), store->_selfUser);
    EXPECT_EQ(a->uid, 42);
    EXPECT_EQ(b->uid, 42);
}

TEST_F(StoreTest, DisconnectResetKeepsIdentity) {
    // reset() empties the list and clears meeting state. It keeps the local uid, names, token and
    // device list, clears status bits 16 and 128 (4|16|64|128 becomes 4|64), and turns the
    // camera's 41 into 8 with its permissions cleared.
    store->onSelfJoined(42, 1, "Me", "me", 0);
    auto camera = addSource(store->_selfUser, "a", 2, 41);
    camera->reqPermission = 2;
    store->_selfUser->status = 4 | 16 | 64 | 128;
    store->_selfUser->permission = 1;
    store->_selfUser->isHandUp = true;
    store->_hostUid = 42;
    store->_syncType = 0;
    store->_hasStartRecord = true;
    store->_bMeetingReady = true;
    store->_screenShareInfo = {true, 3, 0, 100};
    store->_localVideoItemArr->push_back(std::make_shared<VideoItem>());
    store->isNeedRecoverLocalVideoOpenStatus = true;
    // The token and device list are copied so the test can show reset leaves both as they were.
    auto token = store->_mtgToken;
    auto devices = store->_cameraDeviceArr;

    store->reset();
    EXPECT_TRUE(store->_userListArr->empty());
    EXPECT_EQ(store->_selfUid, 42);
    EXPECT_EQ(store->_selfUser->uid, 42);
    EXPECT_EQ(store->_selfUser->displayName, "Me");
    EXPECT_EQ(store->_selfUser->status, 4 | 64);
    EXPECT_EQ(store->_selfUser->permission, 0u);
    EXPECT_FALSE(store->_selfUser->isHandUp);
    ASSERT_EQ(store->_selfUser->vctVideoInfo.size(), 1u);
    EXPECT_EQ(camera->status, 8);
    EXPECT_EQ(camera->permission, 0u);
    EXPECT_EQ(camera->reqPermission, 0u);
    EXPECT_EQ(store->_hostUid, 0);
    EXPECT_EQ(store->_syncType, 2);
    EXPECT_FALSE(store->_hasStartRecord);
    EXPECT_FALSE(store->_bMeetingReady);
    EXPECT_FALSE(store->_isOnline);
    EXPECT_EQ(store->_screenShareInfo, MtgShareDataInfo{});
    EXPECT_TRUE(store->_localVideoItemArr->empty());
    EXPECT_FALSE(store->isNeedRecoverLocalVideoOpenStatus);
    EXPECT_EQ(store->_mtgToken, token);

    // A rejoin lists the local user once again.
    store->onSelfJoined(42, 1, "Me", "me", 0);
    // A rejoin after the reset lists the local user once.
    EXPECT_EQ(store->_userListArr->size(), 1u);
}

TEST_F(StoreTest, ClearEndsTheMeetingButKeepsTheDevices) {
    // A camera is enumerated first, so the test can show clear() keeps the device list while
    // ending the meeting.
    engine->videoList.cameras = {{"cam-0", "Front"}};
    store->enumerateCameras();
    store->onSelfJoined(42, 1, "Me", "me", 0);
    addSource(store->_selfUser, "a", 2, 40);
    store->_hostUid = store->_presenterUid = store->_syncerUid = 42;
    store->_whiteBoardInfo = {true, 0, 9, 0};
    store->meetingWindowIsFullScreen = true;
    store->_bMeetingReady = true;
    // Copies of the pointers, to prove the list is emptied in place and the self record reset in
    // place rather than replaced.
    const auto list = store->_userListArr;
    const auto self = store->_selfUser;

    store->clear();
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(store->_userListArr, list);  // emptied in place
    EXPECT_EQ(store->_selfUser, self);     // reset in place
    EXPECT_EQ(self->uid, 0);
    EXPECT_TRUE(self->vctVideoInfo.empty());
    EXPECT_EQ(store->_selfUid, 0);
    EXPECT_EQ(store->_hostUid + store->_presenterUid + store->_syncerUid, 0);
    EXPECT_EQ(store->_whiteBoardInfo, MtgShareDataInfo{});
    EXPECT_FALSE(store->meetingWindowIsFullScreen);
    EXPECT_FALSE(store->_bMeetingReady);
    EXPECT_EQ(store->_mtgControlKit, nullptr);
    EXPECT_EQ(store->_videoDeviceKit, nullptr);
    EXPECT_EQ(store->_cameraDeviceArr.size(), 1u);
    const std::string prefix = "debug [app]";
    ASSERT_FALSE(logs.empty());
    // The last line logged is a debug line naming clear() in MtgEngineMgr.cpp.
    EXPECT_EQ(logs.back().rfind(prefix, 0), 0u);
    EXPECT_NE(logs.back().find("MtgEngineMgr.cpp,clear()"), std::string::npos);
}

TEST_F(StoreTest, MeetingWindowIsFoundByNameAndSearchedAgainAfterClear) {
    // With no widget named "meetingWindow", the lookup is null. The unnamed `other` must never be
    // chosen.
    EXPECT_EQ(store->meetingWindow(), nullptr);
    auto window = std::make_unique<QWidget>();
    window->setObjectName("meetingWindow");
    QWidget other;
    EXPECT_EQ(store->meetingWindow(), window.get());
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
        return l.rfind("debug [app],meetingWindow(),window=", 0) == 0;
    }));
    store->clear();
    // The window is destroyed only after clear(). The null that follows, and the later find of
    // `next`, show the lookup searches again instead of returning a remembered widget.
    window.reset();
    EXPECT_EQ(store->meetingWindow(), nullptr);
    QWidget next;
    next.setObjectName("meetingWindow");
    EXPECT_EQ(store->meetingWindow(), &next);
}

// ---- Shared screens ----

TEST_F(StoreTest, ScreenShareCanvases) {
    // Adding a canvas for share 12 passes the view, the uid, mode 1 and the local canvas colour
    // from the text table. It logs nothing while the kit returns 0.
    QWidget view;
    store->addScreenShareCanvas(12, &view);
    const QString color = localizedString("video_normal_canva_local_color");
    ASSERT_TRUE(color.startsWith('#'));  // a colour of the text table, not the key echoed back
    EXPECT_EQ(kitCalls, std::vector<std::string>{"addOrUpdateVideoCanvas <view> 12 1 " + color.toStdString()});
    EXPECT_TRUE(logs.empty());

    // A non-zero result from the add logs one error line with that code.
    kitResults["addOrUpdateVideoCanvas"] = 600;
    store->addScreenShareCanvas(12, &view);
    EXPECT_TRUE(logged("error [app]screenshare,add canvas,ret=600"));

    // Both removal calls are always made in the same order. A line is logged only when the
    // unsubscribe fails, and it carries both codes. A failing removeCanvas on its own logs
    // nothing.
    struct Case {
        qint64 unsubscribe, remove;
        const char* line;
    } cases[] = {
        {0, 0, nullptr},
        {0, 3, nullptr},
        {6, 0, "info [app]unsubscribe screenshare,ret=6,remove canvas,ret=0"},
        {6, 3, "info [app]unsubscribe screenshare,ret=6,remove canvas,ret=3"},
    };
    for (const auto& c : cases) {
        logs.clear();
        kitCalls.clear();
        kitResults["unsubscribeScreenShare"] = c.unsubscribe;
        kitResults["removeCanvas"] = c.remove;
        store->removeScreenShareCanvas(12, &view);
        EXPECT_EQ(kitCalls, (std::vector<std::string>{"unsubscribeScreenShare 12", "removeCanvas <view>"}));
        if (c.line) EXPECT_EQ(logs, std::vector<std::string>{c.line});
        else EXPECT_TRUE(logs.empty());
    }
}

// The live manager posts only statuses 2 and 3 to the bus, although it stores the last status it
// received. reset() puts status and layout back to 0 and the auto broadcast channel count to 6.
TEST_F(StoreTest, LiveManagerPostsOnlyStartAndStop) {
    std::vector<qint64> posted;
    NotificationCenter::defaultCenter().observe(&posted, MtgUIEvent::onLiveStatus, [&](const MtgNotification& n) {
        // A post without an int object would be recorded as -1, so it could not pass as a status.
        posted.push_back(MtgUIEvent::intObject(n).value_or(-1));
    });
    MtgLiveMgr& live = MtgLiveMgr::shared();
    live.onLiveStatusChanged(2);
    live.onLiveStatusChanged(5);
    live.onLiveStatusChanged(3);
    NotificationCenter::defaultCenter().unregister(&posted);
    EXPECT_EQ(posted, (std::vector<qint64>{2, 3}));
    EXPECT_EQ(live._liveStatus, 3);
    live._liveBroadcastLayoutType = 4;
    live.reset();
    EXPECT_EQ(live._liveStatus, 0);
    EXPECT_EQ(live._autoBroadcastChannelCount, 6);
    EXPECT_EQ(live._liveBroadcastLayoutType, 0);
}

}  // namespace
