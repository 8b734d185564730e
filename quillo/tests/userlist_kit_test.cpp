// The participant list kit without widgets: name key, order, membership and role events, permission,
// request and status events, the host's sorted list, and the own time-outs on a manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <random>

#include "LocalizedString.h"
#include "QuilloClock.h"
#include "quillo_test_support.h"
#include "userlist_support.h"
#include "userList/SortedUserList.h"

using namespace userlisttest;

namespace {

// The kit shows tips, which the tip manager draws in a window: a widget application.
void guiApp() {
    static int argc = 1;
    static char name[] = "quillo_userlist_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

class ListDelegate : public MtgUIUserListDeleagte {};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApp();
        setStore(100, 0);
        tipsShown().clear();
        MtgUITipManager::shared().presenter = [](const MessageItem& item) { tipsShown().push_back(item); };
        control = std::make_shared<RecordingControlKit>();
        auto module = std::make_unique<RecordingModule>(&log);
        kit = std::make_unique<MtgUIUserListKitImpl>(control, std::move(module));
    }
    void TearDown() override {
        kit.reset();
        setStore(0, 0);
        MtgUITipManager::shared().presenter = nullptr;
    }
    // The tips the tip manager showed since the test began.
    static std::vector<MessageItem>& tipsShown() {
        static std::vector<MessageItem> shown;
        return shown;
    }

    // Own join (100, "Me"), then the list shown once, every timer run out and the log emptied.
    void joinedAndShown(quint8 selfType = 0) {
        kit->onJoinMeeting(100, 1, "Me", "me", selfType);
        kit->showUserList();
        settle();
    }
    void settle() {
        clock.clock.advance(1000);
        log.clear();
        control->calls.clear();
    }
    MtgUIUserPtr row(qint64 uid) const {
        for (const auto& u : kit->userListMarr())
            if (u->uid == uid) return u;
        return nullptr;
    }
    QList<qint64> uids() const {
        QList<qint64> out;
        for (const auto& u : kit->userListMarr()) out << u->uid;
        return out;
    }
    void join(qint64 uid, const QString& name, quint8 type = 0) { kit->onUserJoin(uid, 1, name, "u", type); }

    ScopedManualClock clock;
    QStringList log;
    std::shared_ptr<RecordingControlKit> control;
    std::unique_ptr<MtgUIUserListKitImpl> kit;
};

MtgUIUser user(qint64 uid, const QString& name) {
    MtgUIUser u;
    u.uid = uid;
    u.displayName = name;
    u.GBKName = gbkName(name);
    return u;
}

}  // namespace

TEST(UserListName, GbkKeyIsGb18030BytesInUpperHex) {
    EXPECT_EQ(gbkName(""), "");
    EXPECT_EQ(gbkName("abc"), "%61%62%63");
    EXPECT_EQ(gbkName(QString(QChar(0x09)) + "A"), "%9%41");  // no leading zero
    EXPECT_EQ(gbkName(QString::fromUtf8("中")), "%D6%D0");
    // A character outside GB 2312 still has its four-byte GB 18030 form.
    EXPECT_EQ(gbkName(QString::fromUtf8("€")), "%A2%E3");
    // Pinyin order for common characters: li before zhang.
    EXPECT_LT(gbkName(QString::fromUtf8("李四")), gbkName(QString::fromUtf8("张三")));
    // A lone surrogate (not Unicode) gives a key, no crash.
    EXPECT_FALSE(gbkName(QString(QChar(0xD800)) + "a").isEmpty());
}

// Each step of the order, both ways round: `first` goes above `second`.
TEST_F(KitTest, OrderStepsDecideBothWays) {
    joinedAndShown();
    kit->onModifyHost(0, 5);
    kit->onModifyPresenter(6);
    struct Case {
        const char* what;
        std::function<void(MtgUIUser&, MtgUIUser&)> make;
    };
    const std::vector<Case> cases = {
        {"host", [](MtgUIUser& a, MtgUIUser& b) { a.uid = 5, b.uid = 6; }},
        {"presenter", [](MtgUIUser& a, MtgUIUser&) { a.uid = 6; }},
        {"assistant bar", [](MtgUIUser& a, MtgUIUser& b) { a.isAssistBar = true, b.userType = 2; }},
        {"assistant", [](MtgUIUser& a, MtgUIUser& b) { a.userType = 2, b.isParticipantBar = true; }},
        {"self among assistants", [](MtgUIUser& a, MtgUIUser& b) { a.userType = 2, b.userType = 2, a.uid = 100; }},
        {"assistants by name", [](MtgUIUser& a, MtgUIUser& b) { a.userType = 2, b.userType = 2, b.GBKName = "%7A"; }},
        {"participant bar", [](MtgUIUser& a, MtgUIUser& b) { a.isParticipantBar = true, b.uid = 100; }},
        {"self", [](MtgUIUser& a, MtgUIUser& b) { a.uid = 100, b.isHandUp = true; }},
        {"hand", [](MtgUIUser& a, MtgUIUser& b) { a.isHandUp = true, b.reqPermission = 1; }},
        {"later hand", [](MtgUIUser& a, MtgUIUser& b) {
             a.isHandUp = b.isHandUp = true, a.handUpTimestamp = 20, b.handUpTimestamp = 10;
         }},
        {"request", [](MtgUIUser& a, MtgUIUser& b) { a.reqPermission = 4, b.weight = 9; }},
        {"video request", [](MtgUIUser& a, MtgUIUser&) {
             auto v = std::make_shared<MtgUIUserVideo>();
             v->reqPermission = 2;
             a.vctVideoInfo.push_back(v);
         }},
        {"requests by name", [](MtgUIUser& a, MtgUIUser& b) { a.reqPermission = b.reqPermission = 1, b.GBKName = "%7A"; }},
        {"weight", [](MtgUIUser& a, MtgUIUser& b) { a.weight = 3, b.weight = 1, b.permission = 1; }},
        {"full media", [](MtgUIUser& a, MtgUIUser& b) {
             auto v = std::make_shared<MtgUIUserVideo>();
             v->permission = 2;
             a.vctVideoInfo.push_back(v);
             a.permission = 1, b.permission = 1;
         }},
        {"audio over video", [](MtgUIUser& a, MtgUIUser& b) {
             auto v = std::make_shared<MtgUIUserVideo>();
             v->permission = 2;
             b.vctVideoInfo.push_back(v);
             a.permission = 1;
         }},
        {"video over nothing", [](MtgUIUser& a, MtgUIUser&) {
             auto v = std::make_shared<MtgUIUserVideo>();
             v->permission = 2;
             a.vctVideoInfo.push_back(v);
         }},
        {"tier by name", [](MtgUIUser& a, MtgUIUser& b) { a.permission = b.permission = 1, b.GBKName = "%7A"; }},
        {"names", [](MtgUIUser&, MtgUIUser& b) { b.GBKName = "%7A"; }},
        {"equal names by uid", [](MtgUIUser& a, MtgUIUser& b) { a.uid = 30, b.uid = 31; }},
        {"equal hand stamps fall through", [](MtgUIUser& a, MtgUIUser& b) {
             a.isHandUp = b.isHandUp = true, a.handUpTimestamp = b.handUpTimestamp = 7, a.weight = 2;
         }},
    };
    for (const auto& c : cases) {
        MtgUIUser a = user(30, "a");
        MtgUIUser b = user(31, "a");
        c.make(a, b);
        EXPECT_EQ(kit->compareUsers(a, b), -1) << c.what;
        EXPECT_EQ(kit->compareUsers(b, a), 1) << c.what;
    }
}

TEST_F(KitTest, HostOrderPutsSelfByHandsRequestsAndWeight) {
    joinedAndShown();
    kit->onQuerySortedUserList(R"([{"uid": 9}])");
    MtgUIUser self = user(100, "a");
    MtgUIUser listed = user(9, "z");
    listed.weight = 1;
    EXPECT_EQ(kit->compareUsers(listed, self), -1);  // the local user is no longer pinned
    MtgUIUser a1 = user(40, "b"), a2 = user(41, "a");
    a1.userType = a2.userType = 2;
    MtgUIUser selfAssist = user(100, "z");
    selfAssist.userType = 2;
    EXPECT_EQ(kit->compareUsers(selfAssist, a2), -1);  // still first among assistants
    EXPECT_EQ(kit->compareUsers(a2, a1), -1);
}

// Any two different rows are ordered one way, and the order is transitive: a sort of shuffled rows gives
// one result whatever the starting order.
TEST_F(KitTest, OrderIsStrictAndSortIsDeterministic) {
    joinedAndShown();
    kit->onModifyHost(0, 3);
    std::vector<MtgUIUserPtr> rows;
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
        auto u = std::make_shared<MtgUIUser>(user(i + 1, QString(QChar('a' + i % 3))));
        u->isHandUp = i % 5 == 0;
        u->handUpTimestamp = quint64(i % 10 == 0 ? 4 : 5);
        u->reqPermission = i % 7 == 0 ? 1 : 0;
        u->permission = i % 2;
        u->userType = i % 11 == 0 ? 2 : 0;
        rows.push_back(u);
    }
    for (const auto& a : rows)
        for (const auto& b : rows)
            if (a != b) {
                ASSERT_EQ(kit->compareUsers(*a, *b), -kit->compareUsers(*b, *a));
            }
    auto sorted = [&](std::vector<MtgUIUserPtr> v) {
        std::shuffle(v.begin(), v.end(), rng);
        std::stable_sort(v.begin(), v.end(), [&](auto& x, auto& y) { return kit->compareUsers(*x, *y) < 0; });
        QList<qint64> out;
        for (auto& u : v) out << u->uid;
        return out;
    };
    const auto once = sorted(rows);
    EXPECT_EQ(once, sorted(rows));
    EXPECT_EQ(once.first(), 3);  // the host
}

TEST_F(KitTest, OwnJoinAsAssistantBuildsSelfAndBothBars) {
    kit->onJoinMeeting(100, 1, "Me", "me", 2);
    EXPECT_EQ(uids(), (QList<qint64>{100, -1, -10}));
    EXPECT_EQ(kit->shared()->assistCount, 1);
    // Made whether or not the list was shown.
    EXPECT_EQ(log, (QStringList{"begin", "insert 0", "insert 1", "insert 2", "end"}));
    EXPECT_TRUE(kit->sortTimerRunning());
}

TEST_F(KitTest, JoinsCountAssistantsAndSkipHiddenUsers) {
    setStore(100, 50);
    joinedAndShown();
    join(7, "hidden", 3);
    EXPECT_EQ(row(7), nullptr);
    EXPECT_FALSE(kit->sortTimerRunning());
    join(50, "host assistant", 2);  // the host: neither counted nor a bar
    EXPECT_EQ(kit->shared()->assistCount, 0);
    EXPECT_EQ(row(-10), nullptr);
    join(8, "assistant one", 2);
    join(9, "assistant two", 2);
    EXPECT_EQ(kit->shared()->assistCount, 2);
    EXPECT_EQ(std::count_if(kit->userListMarr().begin(), kit->userListMarr().end(),
                            [](auto& u) { return u->isAssistBar; }),
              1);
    // The same uid joining again keeps one row, renamed.
    join(9, "assistant renamed", 2);
    EXPECT_EQ(row(9)->displayName, "assistant renamed");
    EXPECT_EQ(std::count_if(kit->userListMarr().begin(), kit->userListMarr().end(),
                            [](auto& u) { return u->uid == 9; }),
              1);
}

TEST_F(KitTest, BeforeShowingJoinsAndLeavesMakeNoTableCalls) {
    kit->onJoinMeeting(100, 1, "Me", "me", 0);
    clock.clock.advance(1000);
    log.clear();
    join(7, "Ann");
    kit->onUserLeave(7);
    clock.clock.advance(2000);
    EXPECT_EQ(log, (QStringList{"sortWindowUserJoin", "sortWindowUserLeave 7", "permissionOnUserLeave 7"}));
}

// Ten joins 50 ms apart: one sort and one reload, 300 to 400 ms after the last; nothing sorts meanwhile.
TEST_F(KitTest, JoinBurstIsSortedOnce) {
    joinedAndShown();
    for (int i = 0; i < 10; ++i) {
        join(200 + i, QString("p%1").arg(9 - i));
        if (i == 4) kit->onModifyPermission(200, 0, 1);  // no sort while pending, no table call
        clock.clock.advance(50);
    }
    EXPECT_FALSE(kit->isTimerStop());
    EXPECT_EQ(log.count("reloadAll"), 0);
    clock.clock.advance(250 - 50);  // 250 ms after the last join
    EXPECT_EQ(log.count("reloadAll"), 0);
    clock.clock.advance(150);       // 400 ms
    EXPECT_EQ(log.count("reloadAll"), 1);
    EXPECT_TRUE(kit->isTimerStop());
    EXPECT_EQ(uids().mid(0, 3), (QList<qint64>{-1, 100, 200}));  // audio holder first among the rest
    EXPECT_EQ(uids().last(), 201);  // "p8" after "p0".."p7"
}

TEST_F(KitTest, LeavesAndTheLastAssistantsBar) {
    joinedAndShown();
    join(8, "assistant", 2);
    settle();
    kit->shared()->lastAudioUidList = {8, 77, 8};
    kit->onUserLeave(77);  // no row: the audio list and the panels still hear of it
    EXPECT_EQ(kit->shared()->lastAudioUidList, (std::vector<qint64>{8, 8}));
    EXPECT_EQ(log, QStringList{"permissionOnUserLeave 77"});
    EXPECT_FALSE(kit->leftTimerRunning());
    log.clear();
    const int index = kit->indexOfUser(8);
    kit->onUserLeave(8);
    EXPECT_EQ(kit->shared()->assistCount, 0);
    EXPECT_EQ(log.first(), QString("remove %1").arg(index));
    EXPECT_NE(row(-10), nullptr);  // until the leave sort completes
    clock.clock.advance(900);
    EXPECT_EQ(row(-10), nullptr);
    EXPECT_FALSE(kit->assistBar()->isAssistBar);
    EXPECT_TRUE(log.contains("reloadAll"));
}

TEST_F(KitTest, HostChanges) {
    joinedAndShown();
    join(8, "assistant A", 2);
    join(9, "assistant B", 2);
    settle();
    // The last assistant becomes host: counted out, the bar goes.
    setStore(100, 8);
    kit->onModifyHost(0, 8);
    setStore(100, 9);
    kit->onModifyHost(8, 9);
    EXPECT_EQ(kit->shared()->assistCount, 1);  // A counts again, B no longer
    ASSERT_NE(row(-10), nullptr);
    kit->onUserLeave(8);
    clock.clock.advance(1000);
    EXPECT_EQ(row(-10), nullptr);  // nobody left to head
    // Host passes from assistant B to the local user, no bar shown: the bar comes back for B.
    setStore(100, 100);
    log.clear();
    kit->onModifyHost(9, 100);
    EXPECT_EQ(kit->shared()->assistCount, 1);
    EXPECT_NE(row(-10), nullptr);
    EXPECT_TRUE(log.contains("onModifyHost 100 1"));
    EXPECT_EQ(log.last(), "reloadAll");
    EXPECT_EQ(control->calls, QStringList{});  // hand down: nothing to lower
}

TEST_F(KitTest, BecomingHostWithRaisedHandLowersItOnce) {
    joinedAndShown();
    kit->onHandsUp(100, 1, 5);
    EXPECT_TRUE(kit->handUpTimerArmed());
    setStore(100, 100);
    kit->onModifyHost(0, 100);
    EXPECT_EQ(control->calls, QStringList{"handsDown"});
    EXPECT_FALSE(kit->handUpTimerArmed());
    // Another participant becoming host while the local user is neither: role layout, sort window closed.
    setStore(100, 7);
    log.clear();
    kit->onModifyHost(100, 7);
    EXPECT_TRUE(log.contains("onModifyHost 7 1"));  // the local user was the old host
    log.clear();
    kit->onModifyHost(7, 8);
    EXPECT_TRUE(log.contains("updateRoleLayout"));
    EXPECT_TRUE(log.contains("closeSort"));
    EXPECT_EQ(kit->shared()->hostUid, 8);
}

// A rename shows at once where the row stands; the renames of one batch share one re-sort, after which the
// table follows the new order.
TEST_F(KitTest, DisplayNameRefresh) {
    joinedAndShown();
    join(7, "b");
    join(8, "c");
    settle();
    const int i7 = kit->indexOfUser(7);
    kit->onModifyDisplayName(7, "d");  // belongs below 8, shown in place for now
    EXPECT_EQ(log, (QStringList{QString("reload %1").arg(i7), "onModifyDisplayName 7 d"}));
    EXPECT_EQ(kit->indexOfUser(7), i7);
    clock.clock.advance(MtgUIUserListKitImpl::kRenameBatchMs / 2);
    kit->onModifyDisplayName(8, "a");  // same batch
    log.clear();
    clock.clock.advance(MtgUIUserListKitImpl::kRenameBatchMs / 2);
    EXPECT_EQ(log, QStringList{"order"});  // one re-sort for the batch
    EXPECT_EQ(kit->indexOfUser(8), i7);
    EXPECT_EQ(kit->indexOfUser(7), i7 + 1);
    log.clear();
    clock.clock.advance(1000);
    EXPECT_TRUE(log.isEmpty());

    // While a join sort is pending: the row reloads in place, the join's re-sort places it.
    join(9, "e");
    log.clear();
    kit->onModifyDisplayName(8, "z");
    EXPECT_EQ(log.first(), QString("reload %1").arg(i7));
    clock.clock.advance(1000);
    EXPECT_EQ(uids().mid(uids().size() - 3), (QList<qint64>{7, 9, 8}));
    log.clear();
    kit->onModifyDisplayName(77, "x");  // no row: nothing
    EXPECT_TRUE(log.isEmpty());
}

// Each event while no sort is pending, while one is, and before the list was shown.
TEST_F(KitTest, EventsTableCallsBySortStateAndShownList) {
    struct Case {
        const char* what;
        std::function<void(MtgUIUserListKitImpl&)> event;
        QStringList idle;     // no sort pending (row 7 sits at index 3, moves to index 2 when it moves)
        QStringList pending;  // join sort pending
    };
    const std::vector<Case> cases = {
        {"permission", [](auto& k) { k.onModifyPermission(7, 0, 1); },
         {"move 3 2", "reload 2", "updateSelfReqAudio", "updatePopover"}, {"updateSelfReqAudio", "updatePopover"}},
        {"request", [](auto& k) { k.onModifyReqPermission(7, 1); },
         {"move 3 2", "reload 2", "updateUserReqSet", "updateSelfReqAudio"},
         {"reloadAll", "updateUserReqSet", "updateSelfReqAudio"}},
        {"hand", [](auto& k) { k.onHandsUp(7, 1, 3); }, {"move 3 2", "reload 2"}, {"reloadAll"}},
        {"remote audio", [](auto& k) { k.onRemoteAudioStatus(7, 3); }, {"reload 3", "updatePopover"},
         {"updatePopover"}},
        {"remote video", [](auto& k) { k.onRemoteVideoStatus(7, "cam", 3); },
         {"reload 3", "updatePopover", "updateUserReqSet"}, {"updatePopover", "updateUserReqSet"}},
        {"own audio", [](auto& k) { k.onLocalAudioStatus(1); },
         {"reload 1", "updateSelfReqWindow", "updateSelfReqAudio", "updatePopover"},
         {"reloadAll", "updateSelfReqWindow", "updateSelfReqAudio", "updatePopover"}},
        {"global", [](auto& k) { k.onModifyGlobalPermission(1); }, {"reload 0"}, {"reload 0"}},
    };
    for (const auto& c : cases) {
        for (const bool pending : {false, true}) {
            for (const bool shown : {true, false}) {
                SetUp();
                kit->onJoinMeeting(100, 1, "Me", "me", 0);
                if (shown) kit->showUserList();
                join(6, "a");
                join(7, "b");
                clock.clock.advance(1000);  // rows: bar, self, a, b
                if (pending) join(8, "c");
                log.clear();
                c.event(*kit);
                QStringList expected = pending ? c.pending : c.idle;
                if (!shown) {
                    expected.erase(std::remove_if(expected.begin(), expected.end(), [](const QString& s) {
                                       return s.startsWith("move") || s.startsWith("reload");
                                   }),
                                   expected.end());
                }
                EXPECT_EQ(log, expected) << c.what << " pending=" << pending << " shown=" << shown;
                TearDown();
            }
        }
    }
}

TEST_F(KitTest, DeviceStatusBits) {
    joinedAndShown();
    join(7, "a");
    settle();
    struct Case { qint64 status; qint64 before; qint64 after; };
    for (const Case& c : {Case{3, 0, 20}, Case{1, 20, 4}, Case{0, 20, 0}, Case{2, 4, 4}, Case{2, 0, 0}}) {
        row(7)->status = c.before;
        kit->onRemoteAudioStatus(7, c.status);
        EXPECT_EQ(row(7)->status, c.after) << c.status;
        kit->selfUser()->status = c.before;
        log.clear();
        kit->onLocalAudioStatus(c.status);
        EXPECT_EQ(kit->selfUser()->status, c.after) << c.status;
        EXPECT_EQ(log.first(), QString("reload %1").arg(kit->indexOfUser(100)));  // reloaded even for 2
    }
}

TEST_F(KitTest, OwnVideoSources) {
    joinedAndShown();
    kit->onLocalVideoStatus("cam1", 3);
    ASSERT_EQ(kit->selfUser()->vctVideoInfo.size(), 1u);
    EXPECT_EQ(kit->selfUser()->vctVideoInfo[0]->status, 8 | 0x20);
    EXPECT_EQ(kit->selfUser()->vctVideoInfo[0]->uid, 100);
    kit->onLocalVideoStatus("cam1", 1);
    EXPECT_EQ(kit->selfUser()->vctVideoInfo[0]->status, 8);
    kit->onLocalVideoStatus("cam1", 0);
    EXPECT_TRUE(kit->selfUser()->vctVideoInfo.empty());
    log.clear();
    kit->onLocalVideoStatus("cam9", 0);  // no such source: no table call, the panels still refresh
    EXPECT_EQ(log, (QStringList{"updateSelfReqWindow", "updateSelfReqVideo", "updatePopover"}));
}

TEST_F(KitTest, AudioHandOver) {
    joinedAndShown();
    join(7, "A");
    join(8, "B");
    settle();
    auto& s = *kit->shared();
    kit->onModifyPermission(7, 0, 1);
    kit->onModifyPermission(7, 1, 9);  // whiteboard added: A stays listed once
    kit->onModifyPermission(55, 0, 1);  // no row: listed all the same
    EXPECT_EQ(s.lastAudioUidList, (std::vector<qint64>{7, 55}));
    // A rejoin after a lost connection starts from the holders the rows show (the local user here).
    kit->onDisconnect();
    kit->selfUser()->permission = 1;
    kit->onJoinMeeting(100, 1, "Me", "me", 0);
    EXPECT_EQ(s.lastAudioUidList, (std::vector<qint64>{100}));
    for (const bool selfIsHost : {true, false}) {
        control->hostUid_ = selfIsHost ? 100 : 1;
        control->calls.clear();
        s.lastAudioUidList = {7};
        s.lastNeedAudioUid = 8;
        kit->onModifyPermission(7, 1, 0);
        EXPECT_EQ(control->calls, selfIsHost ? QStringList{"addPermission 8 1"} : QStringList{}) << selfIsHost;
        EXPECT_EQ(s.lastNeedAudioUid, -1);
        EXPECT_TRUE(s.lastAudioUidList.empty());
    }
}

TEST_F(KitTest, SortedListWeights) {
    joinedAndShown();
    for (qint64 uid : {3, 7, 9, 11}) join(uid, QString("n%1").arg(uid));
    settle();
    struct Case {
        const char* text;
        std::map<qint64, qint64> weights;
        bool vip;
    };
    const std::vector<Case> cases = {
        {R"([{"uid":7},{"uid":9},{"uid":3}])", {{7, 3}, {9, 2}, {3, 1}, {11, 0}}, true},
        {"[]", {{7, 0}, {9, 0}, {3, 0}}, false},
        {R"({"uid":7})", {{7, 0}}, false},
        {"not json", {{7, 0}}, false},
        {R"([{"uid":"7"},{"uid":9.0},{"uid":true}, 5, null, {"uid":3}])", {{7, 0}, {9, 5}, {3, 1}}, true},
        {R"([{"uid":9},{"uid":9}])", {{9, 2}}, true},
    };
    for (const auto& c : cases) {
        log.clear();
        kit->onQuerySortedUserList(QString::fromUtf8(c.text));
        for (const auto& [uid, weight] : c.weights) EXPECT_EQ(row(uid)->weight, weight) << c.text << " " << uid;
        EXPECT_EQ(kit->isSortForVIP(), c.vip) << c.text;
        EXPECT_EQ(log, (QStringList{"reloadAll", "reloadSortWindow"})) << c.text;
    }
    // Joins take their weight once the meeting is ready.
    kit->onQuerySortedUserList(R"([{"uid":1},{"uid":2},{"uid":20},{"uid":4},{"uid":5}])");
    join(20, "early");
    EXPECT_EQ(row(20)->weight, 0);
    kit->onUserLeave(20);
    kit->setIsReady(true);
    join(20, "late");
    EXPECT_EQ(row(20)->weight, 3);
    kit->onLeaveMeeting();
    EXPECT_FALSE(kit->isSortForVIP());
    EXPECT_EQ(kit->vipUserList().size(), 5u);  // kept
}

TEST(SortedUserListText, WriterAndReader) {
    const QString text = SortedUserList::write(
        {{7, "Ann", "ann01", false}, {9, "Bob", "", false}, {3, "Gone(gone1)", "gone1", true}});
    EXPECT_TRUE(text.contains('\n'));  // pretty-printed
    const auto entries = SortedUserList::read(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].displayName, "Ann(ann01)");
    EXPECT_EQ(entries[0].userName, "ann01");
    EXPECT_EQ(entries[1].displayName, "Bob");
    EXPECT_EQ(entries[1].userName, "");
    EXPECT_EQ(entries[2].displayName, "Gone(gone1)");  // a stored row name as it was
    EXPECT_EQ(*entries[2].weight, 3);
    EXPECT_EQ(SortedUserList::weightOf(entries, 7), 3);
    EXPECT_EQ(SortedUserList::write({}), "[]");
    // Any member order, compact or not; a hostile nesting is refused.
    EXPECT_EQ(*SortedUserList::read(R"([{"weight":1,"userName":"u","uid":4,"displayName":"d"}])")[0].uid, 4);
    QString error;
    EXPECT_TRUE(SortedUserList::read(QString(100, '[') + QString(100, ']'), &error).empty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(KitTest, LeaveCloseAndDisconnect) {
    joinedAndShown(2);
    join(7, "a");
    kit->onLeaveMeeting();
    EXPECT_TRUE(kit->userListMarr().empty());
    EXPECT_EQ(kit->selfUser()->uid, 100);
    EXPECT_TRUE(log.contains("closeList"));
    SetUp();
    joinedAndShown(2);
    join(7, "a");
    kit->onCloseMeeting();
    EXPECT_EQ(kit->userListMarr().size(), 4u);  // rows stay
    kit->onDisconnect();
    EXPECT_TRUE(kit->userListMarr().empty());
    EXPECT_EQ(kit->selfUser()->uid, 0);
    EXPECT_EQ(kit->shared()->assistCount, 0);
    EXPECT_FALSE(kit->assistBar()->isAssistBar);
    EXPECT_EQ(log.last(), "reloadAll");
    kit->onJoinMeeting(100, 1, "Me", "me", 2);  // the rejoin rebuilds
    EXPECT_EQ(uids(), (QList<qint64>{100, -1, -10}));
}

// ---------------------------------------------------------------- own time-outs

TEST_F(KitTest, AudioRequestTimeout) {
    joinedAndShown();
    kit->onModifyReqPermission(100, 1);
    clock.clock.advance(119'999);
    EXPECT_TRUE(control->calls.isEmpty());
    clock.clock.advance(1);
    EXPECT_EQ(control->calls, QStringList{"giveupReqPermission 1"});
    // Answered after 30 s (bits back to 0): nothing is given up later.
    control->calls.clear();
    kit->onModifyReqPermission(100, 1);
    clock.clock.advance(30'000);
    kit->onModifyReqPermission(100, 0);
    EXPECT_FALSE(kit->reqTimerArmed());
    clock.clock.advance(200'000);
    EXPECT_TRUE(control->calls.isEmpty());
    // Requested, withdrawn, requested again: the time-out counts from the last request.
    kit->onModifyReqPermission(100, 1);
    clock.clock.advance(10'000);
    kit->onModifyReqPermission(100, 0);
    clock.clock.advance(10'000);
    kit->onModifyReqPermission(100, 1);
    clock.clock.advance(110'000);
    EXPECT_TRUE(control->calls.isEmpty());
    clock.clock.advance(10'000);
    EXPECT_EQ(control->calls, QStringList{"giveupReqPermission 1"});
    // Another participant's request arms nothing.
    control->calls.clear();
    join(7, "a");
    kit->onModifyReqPermission(7, 1);
    clock.clock.advance(200'000);
    EXPECT_TRUE(control->calls.isEmpty());
}

TEST_F(KitTest, VideoRequestTimeoutPerSource) {
    joinedAndShown();
    kit->onLocalVideoStatus("cam1", 1);
    kit->onLocalVideoStatus("cam2", 1);
    kit->onModifyReqVideoPermission(100, "cam1", 2);
    clock.clock.advance(60'000);
    kit->onModifyReqVideoPermission(100, "cam2", 2);  // its own time-out; cam1's goes on
    clock.clock.advance(60'000);
    EXPECT_EQ(control->calls, QStringList{"giveupReqVideoPermission cam1"});
    // The grant of cam2 answers its request.
    kit->onModifyVideoPermission(100, "cam2", 2);
    EXPECT_FALSE(kit->reqVideoTimerArmed("cam2"));
    clock.clock.advance(200'000);
    EXPECT_EQ(control->calls, QStringList{"giveupReqVideoPermission cam1"});
}

TEST_F(KitTest, HandTimeout) {
    auto delegate = std::make_shared<ListDelegate>();
    kit->setDelegate(delegate);
    joinedAndShown();
    setStore(100, 0);
    // Lowered by the user after 60 s: nothing more.
    kit->onHandsUp(100, 1, 1);
    clock.clock.advance(60'000);
    kit->onHandsUp(100, 0, 0);
    clock.clock.advance(120'000);
    EXPECT_TRUE(control->calls.isEmpty());
    // Left up: lowered at 120 s with the tip.
    kit->onHandsUp(100, 1, 2);
    clock.clock.advance(120'000);
    EXPECT_EQ(control->calls, QStringList{"handsDown"});
    ASSERT_EQ(tipsShown().size(), 1u);
    const auto& tip = tipsShown().back();
    EXPECT_EQ(tip.text, localizedString("handsUpEnd"));
    EXPECT_EQ(tip.imageTag, TipImageType::obtain);
    EXPECT_EQ(tip.local, TipOrigin::top);
    EXPECT_EQ(tip.time, 5.0);
    // Without the main module: the hand goes down, no tip.
    control->calls.clear();
    delegate.reset();
    kit->onHandsUp(100, 1, 3);
    clock.clock.advance(120'000);
    EXPECT_EQ(control->calls, QStringList{"handsDown"});
    EXPECT_EQ(tipsShown().size(), 1u);
    // A lowered hand cancels the time-out even without a row.
    kit->onHandsUp(100, 1, 4);
    kit->onLeaveMeeting();
    kit->onHandsUp(100, 0, 0);
    EXPECT_FALSE(kit->handUpTimerArmed());
}

TEST_F(KitTest, MeetingEndAndKitEndCancelTimeouts) {
    for (int end = 0; end < 4; ++end) {
        SetUp();
        joinedAndShown();
        kit->onLocalVideoStatus("cam1", 1);
        kit->onModifyReqPermission(100, 1);
        kit->onModifyReqVideoPermission(100, "cam1", 2);
        kit->onHandsUp(100, 1, 1);
        if (end == 0) kit->onLeaveMeeting();
        if (end == 1) kit->onCloseMeeting();
        if (end == 2) kit->onDisconnect();
        if (end == 3) kit.reset();
        clock.clock.advance(300'000);
        EXPECT_TRUE(control->calls.isEmpty()) << end;
        EXPECT_EQ(clock.clock.pendingCount(), 0) << end;
    }
}
