// The notification centre: delivery on the main thread, ordering, and observers coming and going.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "quillo_test_support.h"

namespace {

class Bus : public ::testing::Test {
protected:
    // The fixture's setup calls quillotest::app() before every test, ahead of any event-loop use
    // further down.
    void SetUp() override { quillotest::app(); }
    // gtest calls TearDown before the fixture is destroyed, so queued posts are drained while
    // `center` and the captured locals of the test still exist.
    void TearDown() override {
        // Nothing posted by a test may reach the next one (or a centre already gone).
        QCoreApplication::processEvents();
    }
    // A member, so each test gets a fresh centre with no observers left over from another test.
    NotificationCenter center;
    // These are used only by address, as observer identities; their values are never read.
    int a = 0, b = 0, c = 0;  // targets
};

// Observers of the posted name run in the order they were registered, before post returns; an
// observer of another name, or a name nobody observes, adds nothing.
TEST_F(Bus, PostOnTheMainThreadIsSynchronousAndInOrder) {
    std::vector<std::string> seen;
    // The posted object "1" reaches the observer as n.object, so this entry reads "a1".
    center.observe(&a, QStringLiteral("x"), [&](const MtgNotification& n) { seen.push_back("a" + n.object.toString().toStdString()); });
    center.observe(&b, QStringLiteral("x"), [&](const MtgNotification&) { seen.push_back("b"); });
    center.observe(&c, QStringLiteral("y"), [&](const MtgNotification&) { seen.push_back("c"); });
    center.post(QStringLiteral("x"), QStringLiteral("1"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b"}));  // before post returned, only "x" observers
    center.post(QStringLiteral("nobody"));
    EXPECT_EQ(seen.size(), 2u);
}

// postToMain does not call observers itself: `got` stays 0 until the event loop turns.
TEST_F(Bus, PostToMainRunsOneTurnLater) {
    int got = 0;
    center.observe(&a, QStringLiteral("closeRightMenu"), [&](const MtgNotification&) { ++got; });
    center.postToMain(QStringLiteral("closeRightMenu"));
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(quillotest::spinUntil([&] { return got == 1; }));
}

// The worker alternates post (odd i) and postToMain (even i); both kinds are expected to reach
// observers on the main thread only, in the order 0..99 they were posted.
TEST_F(Bus, PostFromAnotherThreadIsQueuedToMainInOrder) {
    const QThread* mainThread = QThread::currentThread();
    std::vector<qint64> order;
    std::atomic<int> offMain{0};
    // `order` is a plain vector; this is sound only while every call runs on the main thread,
    // which offMain checks.
    center.observe(&a, QStringLiteral("n"), [&](const MtgNotification& n) {
        if (QThread::currentThread() != mainThread) ++offMain;
        order.push_back(n.object.toLongLong());
    });
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (qint64 i = 0; i < 100; ++i) {
            if (i % 2) {
                center.post(QStringLiteral("n"), QVariant::fromValue(i));
            } else {
                center.postToMain(QStringLiteral("n"), QVariant::fromValue(i));
            }
        }
        posted = true;
    });
    worker.join();
    // The worker has finished, yet no observer has run, because the main thread has not turned its
    // event loop yet.
    EXPECT_TRUE(order.empty());  // nothing ran on the worker
    // An ASSERT, so the loop below never indexes past a vector shorter than 100.
    ASSERT_TRUE(quillotest::spinUntil([&] { return order.size() == 100; }));
    EXPECT_EQ(offMain.load(), 0);
    for (qint64 i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// First post: c is gone before its turn and the newcomer c2 is not reached, while b finishes its
// own call after removing itself.
TEST_F(Bus, UnregisterDuringAPost) {
    std::vector<std::string> seen;
    // The first observer removes the third; the second removes itself; a newcomer waits for the next post.
    center.observe(&a, QStringLiteral("x"), [&](const MtgNotification&) {
        seen.push_back("a");
        // With no name given, every observer registered for &c is removed, including a c2 added by
        // an earlier post.
        center.unregister(&c);
        center.observe(&c, QStringLiteral("x"), [&](const MtgNotification&) { seen.push_back("c2"); });
    });
    center.observe(&b, QStringLiteral("x"), [&](const MtgNotification&) {
        seen.push_back("b");
        // The test expects the rest of this lambda to keep running after its own registration is
        // removed.
        center.unregister(&b, QStringLiteral("x"));
        seen.push_back("b still running");
    });
    center.observe(&c, QStringLiteral("x"), [&](const MtgNotification&) { seen.push_back("c"); });
    center.post(QStringLiteral("x"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b still running"}));
    seen.clear();
    // Second post: "a" removes the "c2" added last time and adds another one, which this post doesn't reach.
    center.post(QStringLiteral("x"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

TEST_F(Bus, UnregisterByTargetAndByName) {
    int x = 0, y = 0;
    center.observe(&a, QStringLiteral("x"), [&](const MtgNotification&) { ++x; });
    center.observe(&a, QStringLiteral("y"), [&](const MtgNotification&) { ++y; });
    center.observe(&b, QStringLiteral("x"), [&](const MtgNotification&) { ++x; });
    // Only the pair (&a, "x") goes: &a still hears "y", and &b still hears "x", so x and y each
    // end at 1.
    center.unregister(&a, QStringLiteral("x"));
    center.post(QStringLiteral("x"));
    center.post(QStringLiteral("y"));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    center.unregister(&a);
    center.unregister(&b);
    EXPECT_EQ(center.observerCount(QStringLiteral("x")) + center.observerCount(QStringLiteral("y")), 0);
    // A queued post whose observers left meanwhile reaches nobody.
    center.observe(&a, QStringLiteral("x"), [&](const MtgNotification&) { ++x; });
    // The post is queued first and its observer removed before the loop turns, so x stays 1.
    center.postToMain(QStringLiteral("x"));
    center.unregister(&a);
    QCoreApplication::processEvents();
    EXPECT_EQ(x, 1);
}

TEST_F(Bus, EventPayloadsTravelAsTheObserversReadThem) {
    NotificationCenter& def = NotificationCenter::defaultCenter();
    MtgNotification last;
    for (const QString& name : MtgUIEvent::allNames()) {
        def.observe(&a, name, [&](const MtgNotification& n) { last = n; });
    }
    EXPECT_EQ(MtgUIEvent::allNames().size(), 30);

    // These helpers deliver at once through the default centre, so `last` is already set when the
    // next line reads it.
    MtgUIEvent::postJoinMeeting(207);
    EXPECT_EQ(last.name, QStringLiteral("onJoinMeeting"));
    EXPECT_EQ(MtgUIEvent::intObject(last), 207);

    MtgUIEvent::postModifyHost(5, 9);
    EXPECT_FALSE(last.object.isValid());
    EXPECT_EQ(MtgUIEvent::intInfo(last, MtgUIEvent::kOldUid), 5);
    EXPECT_EQ(MtgUIEvent::intInfo(last, MtgUIEvent::kNewUid), 9);

    // A participant record travels by identity, not as a copy.
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 42;
    MtgUIEvent::postUserAction(MtgUIEvent::kickout, user);
    EXPECT_EQ(last.name, QStringLiteral("kickout"));
    // The shared_ptr compares equal to `user`, meaning the observer holds the same record, not a
    // copy.
    EXPECT_EQ(MtgUIEvent::userObject(last), user);
    EXPECT_FALSE(MtgUIEvent::intObject(last).has_value());

    MtgUIEvent::postToolbarHiddenOrShow(true);
    EXPECT_EQ(MtgUIEvent::boolObject(last), true);
    EXPECT_FALSE(MtgUIEvent::userObject(last));

    MtgUIEvent::postScreenShareStart(std::nullopt, 1234567890123ull);
    EXPECT_FALSE(last.userInfo.contains(QStringLiteral("uid")));  // the sharer may be absent
    EXPECT_EQ(last.userInfo.value(QStringLiteral("timestampStart")).toULongLong(), 1234567890123ull);

    MtgUIEvent::postVideoFirstFrame(QString(), 640, 360);
    EXPECT_FALSE(last.userInfo.contains(QStringLiteral("deviceID")));
    EXPECT_EQ(MtgUIEvent::intInfo(last, MtgUIEvent::kWidth), 640);

    MtgUIEvent::postVideoCaptureDevice(MtgUIEvent::addVideoCaptureDevice, QStringLiteral("cam-2"));
    EXPECT_EQ(last.object.toString(), QStringLiteral("cam-2"));

    MtgUIEvent::postVideoDisplayShowConfig(DISPLAYNAMEPOSITION::RIGHTBOTTOM, 14.5f, DISPLAYNAMECOLOR::GREEN);
    EXPECT_EQ(MtgUIEvent::intInfo(last, MtgUIEvent::kPosition), 3);
    EXPECT_EQ(MtgUIEvent::intInfo(last, MtgUIEvent::kFontColor), 4);
    EXPECT_EQ(last.userInfo.value(QStringLiteral("fontSize")).toFloat(), 14.5f);

    MtgUIEvent::postSelfStartScreenShare(false);
    // The flag arrives as a bool QVariant, not as an int.
    EXPECT_EQ(last.userInfo.value(QStringLiteral("isStart")).metaType().id(), QMetaType::Bool);

    // Clearing `last` makes an empty name proof that the queued close-right-menu event has not
    // arrived yet.
    last = {};
    MtgUIEvent::postCloseRightMenu();
    EXPECT_TRUE(last.name.isEmpty());  // one turn later
    EXPECT_TRUE(quillotest::spinUntil([&] { return last.name == QStringLiteral("closeRightMenu"); }));
    // Without this, the default centre would keep a lambda that refers to `last` after this test
    // returns.
    def.unregister(&a);
}

}  // namespace
