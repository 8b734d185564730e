// The tile menu in place, offscreen: tiles placed by the real video area and collection answer a right click
// with the real menu, its choices reach the engine calls and the sorter's exchange, a drop of one tile on
// another exchanges them, and a tile whose owner leaves while its menu is open outlives the menu.
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "video/MtgVideoLayout.h"
#include "video/MtgVideoTileGuard.h"
#include "video_test_support.h"

namespace videotest {
namespace {

using Id = MtgUIVideoMenuItemId;

struct RecordedActions : MtgVideoMenuActionCalls {
    void openAudio() override { note("menu openAudio"); }
    void closeAudio() override { note("menu closeAudio"); }
    void openRemoteAudio(qint64 uid, bool) override { note("menu openRemoteAudio " + n(uid)); }
    void closeRemoteAudio(qint64 uid, bool) override { note("menu closeRemoteAudio " + n(uid)); }
    void openRemoteVideo(qint64 uid, const QString& s, qint64) override {
        note("menu openRemoteVideo " + n(uid) + " " + s.toStdString());
    }
    void addPermission(qint64 uid, qint64 p) override { note("menu addPermission " + n(uid) + " " + n(p)); }
    void removePermission(qint64 uid, qint64 p) override { note("menu removePermission " + n(uid) + " " + n(p)); }
    void removeVideoPermission(qint64 uid, const QString&) override { note("menu removeVideoPermission " + n(uid)); }
    void setHost(qint64 uid) override { note("menu setHost " + n(uid)); }
    void setPresenter(qint64 uid) override { note("menu setPresenter " + n(uid)); }
    void openLocalVideo(const VideoItemPtr&) override { note("menu openLocalVideo"); }
    void closeLocalVideo(const VideoItemPtr&, qint64) override { note("menu closeLocalVideo"); }
    void post(const QString& name, const MtgUIUserPtr& u) override {
        note("menu post " + name.toStdString() + " " + n(u ? u->uid : -1));
    }
};

class MenuWiring : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<MtgUIVideoNormalView>(kind); });
        MtgEngineMgr::shared()._hostUid = kSelf;  // the local user is the host
        content.resize(1280, 776);
        content.show();
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls);
        video->menuActionCalls = &actions;
        video->sorter().setParent(&content);
        video->setParent(&content);
        for (qint64 uid : {10, 11, 12}) {
            auto u = user(uid, "P" + QString::number(uid), true);
            u->status = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable) |
                        qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice);
            video->onModifyVideoPermission(uid, "cam", 0, 2, false);
        }
        video->onMeetingReady();
        video->sorter().setVideoLayoutType(mtgvideo::fourLayout, true);
        journal().clear();
    }
    void TearDown() override {
        video.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        VideoFixture::TearDown();
    }
    MtgUIVideoNormalView* tileOfUid(qint64 uid) {
        for (const auto& item : std::as_const(video->sorter()._videoItemArr))
            if (item && !item->isEmpetyItem && item->uid() == uid)
                return dynamic_cast<MtgUIVideoNormalView*>(item->view.widget());
        return nullptr;
    }
    std::string order() { return shape(video->sorter()._videoItemArr); }
    // Right-clicks `tile`; inside the menu's own loop `choose` runs with the open menu, which closes after it.
    std::vector<qint64> rightClick(MtgUIVideoNormalView* tile, const std::function<void(QMenu*)>& choose) {
        std::vector<qint64> ids;
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            opened = true;
            for (QAction* a : menu->actions()) {
                if (a->menu()) ids.push_back(qint64(Id::exchangeUsers));
                else if (!a->isSeparator()) ids.push_back(a->data().toLongLong());
            }
            choose(menu);
            menu->close();
        });
        // The press opens the menu and returns once it closed (the tile may be gone by then: no release).
        QTest::mousePress(tile, Qt::RightButton, {}, QPoint(30, 30));
        EXPECT_TRUE(opened) << "no menu opened";
        return ids;
    }
    static QAction* entry(QMenu* menu, Id id) {
        for (QAction* a : menu->actions())
            if (!a->menu() && !a->isSeparator() && a->data().toLongLong() == qint64(id)) return a;
        return nullptr;
    }
    static QMenu* exchangeMenu(QMenu* menu) {
        for (QAction* a : menu->actions())
            if (a->menu()) return a->menu();
        return nullptr;
    }

    QWidget content;
    FakeCalls calls;
    RecordedActions actions;
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
};

TEST_F(MenuWiring, RightClickOnAPlacedTileOpensItsMenuAndTheChoicesAct) {
    ASSERT_EQ(order(), "10 11 12 _");  // the four layout, one place free
    MtgUIVideoNormalView* t11 = tileOfUid(11);
    ASSERT_TRUE(t11 && t11->isVisible());
    auto* area = static_cast<MtgUIAudioAndVideoView*>(video->sorter().area());
    EXPECT_TRUE(area->collection()->isAncestorOf(t11));  // placed by the collection

    // The host's menu on a participant with the microphone on and no video: mute first, the exchange last.
    const auto ids = rightClick(t11, [](QMenu* m) { ASSERT_TRUE(entry(m, Id::mute)); entry(m, Id::mute)->trigger(); });
    EXPECT_EQ(ids, (std::vector<qint64>{1, 0, 8, 9, 10, 12, 14, 17, 16, 18}));
    EXPECT_EQ(journal(), (std::vector<std::string>{"menu closeRemoteAudio 11"}));

    // The exchange submenu: the tile of 12 takes 11's place.
    journal().clear();
    rightClick(t11, [](QMenu* m) {
        QMenu* sub = exchangeMenu(m);
        ASSERT_TRUE(sub);
        ASSERT_EQ(sub->actions().size(), 3);  // no entry for the placeholder
        EXPECT_TRUE(sub->actions()[1]->isChecked());  // its own tile
        sub->actions()[2]->trigger();
    });
    EXPECT_EQ(order(), "10 12 11 _");

    // Setting host reaches the control calls, host then presenter; the name entry toggles the tile's name.
    journal().clear();
    rightClick(tileOfUid(10), [](QMenu* m) { entry(m, Id::setHost)->trigger(); });
    const bool hidden = tileOfUid(10)->_isHideDisplayName;
    rightClick(tileOfUid(10), [](QMenu* m) { entry(m, Id::hideDisplayName)->trigger(); });
    EXPECT_NE(tileOfUid(10)->_isHideDisplayName, hidden);
    EXPECT_EQ(journal(), (std::vector<std::string>{"menu setHost 10", "menu setPresenter 10"}));

    // A drop of one placed tile on another exchanges them through the area and the sorter.
    ASSERT_TRUE(tileOfUid(12)->p_performDrop(tileOfUid(10)));
    EXPECT_EQ(order(), "12 10 11 _");
}

TEST_F(MenuWiring, APlainParticipantsChoiceOnAnotherIsRefused) {
    MtgEngineMgr::shared()._hostUid = 10;
    MtgEngineMgr::shared()._syncType = 2;
    // Free order (sync type 2): the name entry and the exchange, nothing that acts on the participant.
    EXPECT_EQ(rightClick(tileOfUid(11), [](QMenu*) {}), (std::vector<qint64>{12, 18}));
    journal().clear();
    // The menu trusted a role the user no longer has: the dispatcher drops the choice.
    video->sorter().videoItemRightClickedClosure(Id::kickOut, video->sorter()._videoItemArr.items()[2]);
    video->sorter().videoItemRightClickedClosure(Id::mute, video->sorter()._videoItemArr.items()[2]);
    EXPECT_TRUE(journal().empty());
}

TEST_F(MenuWiring, ATileWhoseOwnerLeavesWhileItsMenuIsOpenOutlivesTheMenu) {
    QPointer<QWidget> t12 = tileOfUid(12);
    ASSERT_TRUE(t12);
    bool aliveDuring = false;
    rightClick(tileOfUid(12), [&](QMenu* m) {
        video->onModifyVideoPermission(12, "cam", 2, 0, false);  // the owner's camera goes: its tile with it
        aliveDuring = !t12.isNull() && !t12->isVisible();
        entry(m, Id::kickOut)->trigger();  // the menu still acts on the record it was opened for
    });
    EXPECT_TRUE(aliveDuring);
    EXPECT_EQ(order(), "10 11 _ _");
    EXPECT_EQ(journal().back(), "menu post kickout 12");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(t12.isNull());
    EXPECT_EQ(MtgVideoTileGuard::pending(), 0u);
}

// The exchange chosen in a tile's menu is resolved by participant when it is chosen: someone leaving while the
// menu is open moves the places it was opened with, and an entry whose participant left does nothing.
TEST_F(MenuWiring, AnExchangeChosenAfterSomeoneLeftExchangesTheTilesItNames) {
    struct Case {
        const char* name;
        qint64 menuOf, leaves, chosen;
        const char* after;
    };
    const Case cases[] = {
        {"a participant before both left", 12, 10, 11, "12 11"},
        {"the chosen participant left", 11, 12, 12, "10 11"},
        {"the menu's own participant left", 11, 11, 12, "10 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        video->sorter().setVideoLayoutType(mtgvideo::floatLayout, false);  // a leave closes the gap
        ASSERT_EQ(order(), "10 11 12");
        const qint64 chosenAtOpen = video->sorter().indexOf(video->sorter()._videoItemArr.tilesOf(c.chosen).front());
        rightClick(tileOfUid(c.menuOf), [&](QMenu* m) {
            video->onModifyVideoPermission(c.leaves, "cam", 2, 0, false);
            QMenu* sub = exchangeMenu(m);
            ASSERT_TRUE(sub);
            for (QAction* a : sub->actions())
                if (a->data().toLongLong() == chosenAtOpen) a->trigger();
        });
        EXPECT_EQ(order(), c.after);
    }
}

// A name with "&" reads as written in the exchange submenu and is no keyboard mnemonic there: typing its
// letter in the open submenu exchanges nothing.
TEST_F(MenuWiring, NamesInTheExchangeSubmenuAreShownAsWrittenWithoutMnemonics) {
    MtgEngineMgr::shared().userForUid(11)->displayName = QStringLiteral("Tom &Jerry");
    MtgEngineMgr::shared().userForUid(12)->displayName = QStringLiteral("R&&D");
    for (qint64 uid : {11, 12})
        video->sorter().area()->updateTileTitle(video->sorter()._videoItemArr.tilesOf(uid).front());
    rightClick(tileOfUid(10), [&](QMenu* m) {
        QMenu* sub = exchangeMenu(m);
        ASSERT_TRUE(sub);
        ASSERT_EQ(sub->actions().size(), 3);
        EXPECT_EQ(sub->actions()[1]->iconText(), "Tom &Jerry");  // the text the menu shows
        EXPECT_EQ(sub->actions()[2]->iconText(), "R&&D");
        for (QAction* a : sub->actions()) EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();
        sub->popup(QPoint(0, 0));
        QTest::keyClick(sub, Qt::Key_J);
        QTest::keyClick(sub, Qt::Key_D);
        sub->close();
    });
    EXPECT_EQ(order(), "10 11 12 _");
}

TEST_F(MenuWiring, TheMeetingEndingWhileAMenuIsOpenFreesEverythingAfterIt) {
    QPointer<QWidget> t11 = tileOfUid(11);
    auto* area = static_cast<MtgUIAudioAndVideoView*>(video->sorter().area());
    QPointer<QWidget> collection = area->collection();
    rightClick(tileOfUid(11), [&](QMenu* m) {
        QAction* mute = entry(m, Id::mute);
        video.reset();  // the video module goes with its sorter, view module and collection
        ASSERT_TRUE(mute);
        mute->trigger();  // a choice after that reaches nobody
    });
    EXPECT_TRUE(collection.isNull());
    EXPECT_TRUE(journal().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(t11.isNull());
}

}  // namespace
}  // namespace videotest
