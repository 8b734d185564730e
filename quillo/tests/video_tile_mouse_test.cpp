// A tile's clicks, double and triple clicks, drag start rules, drops and right clicks, offscreen with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QStyleHints>

#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "ui/audioAndVideo/MtgUIVideoItemRightMenu.h"
#include "video/MtgVideoKitCalls.h"
#include "video/MtgVideoTileGuard.h"
#include "VideoItem.h"

namespace {

// Five records with uids 10 to 14, the last a whiteboard of type 2, each with a view placed in a
// 160x90 cell of an 800x200 host. Every tile holds all five records, and its callbacks append to
// the vectors below instead of acting.
struct TileMouse : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "video_tile_mouse_test";
        static char* argv[] = {arg0, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            auto u = std::make_shared<MtgUIUser>();
            u->uid = 10 + i;
            items.push_back(std::make_shared<VideoItem>(u, i == 4 ? "whiteboard-default" : "cam0", i == 4 ? 2 : 0));
        }
        host.resize(800, 200);
        for (int i = 0; i < 5; ++i) {
            auto* cell = new QWidget(&host);
            cell->setGeometry(160 * i, 0, 160, 90);
            // The tile is the widget of the view the record owns.
            auto* t = tile(i);
            t->attach(cell, false);
            // Tile i's identity is its record's uid, its source and its own index.
            t->identifierOwn = {items[size_t(i)]->uid(), items[size_t(i)]->sourceID, i};
            for (auto& it : items) t->_itemArr.push_back(it);
            t->canChangeVideoOrder = [this] { return mayOrder; };
            // Replaces running the drag: only the tile index and the drag's text are kept.
            t->dragRunner = [this, i](QDrag* d) { drags.push_back({i, d->mimeData()->text()}); };
            t->DoubleClickedClosure = [this](qint64 idx) { doubles.push_back(idx); };
            t->SelectedRightClickedClosure = [this](qint64 idx, QPoint) { rights.push_back(idx); };
            t->SelectedItemClosure = [this](qint64 a, qint64 b) { swaps.push_back({a, b}); };
        }
        host.show();
    }
    void TearDown() override {
        // Runs before the members are destroyed, while the host and the records still exist.
        detachTileViews(&host);
    }
    MtgUIVideoNormalView* tile(int i) {
        // Null once a test has reset the record.
        return items[size_t(i)] ? static_cast<MtgUIVideoNormalView*>(items[size_t(i)]->view.widget()) : nullptr;
    }

    ScopedManualClock clock;
    std::vector<VideoItemPtr> items;
    QWidget host;
    bool mayOrder = true;
    std::vector<std::pair<int, QString>> drags;
    std::vector<qint64> doubles, rights;
    std::vector<std::pair<qint64, qint64>> swaps;
};

TEST_F(TileMouse, DoubleAndTripleClicksFromTheOwnCounter) {
    auto* t = tile(2);
    // Clicks 50 ms apart on the manual clock, so they fall within one double-click interval.
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    clock.clock.advance(50);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    clock.clock.advance(50);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doubles, (std::vector<qint64>{2, 2}));  // at counts 2 and 3
    EXPECT_EQ(t->clickCount(), 3);
    // Waiting one past the double-click interval starts a new count at 1.
    clock.clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(t->clickCount(), 1);
    EXPECT_EQ(doubles.size(), 2u);
    // A tile whose record is not in the list reports nothing.
    t->_itemArr.clear();
    clock.clock.advance(50);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doubles.size(), 2u);
}

TEST_F(TileMouse, DragStartRules) {
    auto* t = tile(3);
    auto pressAndMove = [&](MtgUIVideoNormalView* v) {
        // The 5000 advance keeps this press from counting with earlier clicks; the move to (60,
        // 60) with the left button held starts the drag.
        clock.clock.advance(5000);
        QTest::mousePress(v, Qt::LeftButton, {}, QPoint(20, 20));
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), v->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(60, 60));
    };
    pressAndMove(t);
    ASSERT_EQ(drags.size(), 1u);
    // Tile 3's drag carries its own index as text.
    EXPECT_EQ(drags[0], (std::pair<int, QString>{3, "3"}));
    // After a double click (count 2): no drag.
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), t->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                     Qt::LeftButton, {});
    QTest::mousePress(t, Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::sendEvent(t, &move);
    QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(drags.size(), 1u);
    // Not allowed to order, or one tile only: no drag.
    mayOrder = false;
    // Neither a tile that may not reorder nor one whose list holds a single record starts a drag.
    pressAndMove(t);
    mayOrder = true;
    t->_itemArr.resize(1);
    pressAndMove(t);
    EXPECT_EQ(drags.size(), 1u);
}

TEST_F(TileMouse, ATileWhoseRecordGoesDuringItsDragIsFreedAfterIt) {
    // A QPointer turns null once the widget is deleted, which is how its end is observed.
    QPointer<QWidget> view = tile(3);
    bool hiddenDuring = false, aliveDuring = false;
    // Drops the record in the middle of the drag and checks that the view is still alive but
    // hidden.
    tile(3)->dragRunner = [&](QDrag*) {
        items[3].reset();  // the owner leaves while the drag runs
        aliveDuring = !view.isNull();
        hiddenDuring = view && !view->isVisible();
    };
    clock.clock.advance(5000);
    QTest::mousePress(tile(3), Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), view->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    EXPECT_TRUE(aliveDuring);
    EXPECT_TRUE(hiddenDuring);
    EXPECT_FALSE(view.isNull());  // still inside the tile's own event: freed by the loop after it
    // Runs the pending deleteLater requests, which frees the view.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    // No tile is left waiting to be freed.
    EXPECT_EQ(MtgVideoTileGuard::pending(), 0u);
}

TEST_F(TileMouse, DropsOnlyFromAnotherTile) {
    // The drag's source is what the drop event reports (set only while a real drag runs): the drop itself is
    // driven with it here.
    EXPECT_TRUE(tile(1)->p_performDrop(tile(4)));
    EXPECT_FALSE(tile(4)->p_performDrop(tile(4)));  // on itself
    EXPECT_FALSE(tile(1)->p_performDrop(&host));    // not a tile
    // A tile that belongs to no list.
    auto outsider = std::make_unique<MtgUIVideoNormalView>(0);
    EXPECT_FALSE(tile(1)->p_performDrop(outsider.get()));  // a tile of another list
    EXPECT_EQ(swaps, (std::vector<std::pair<qint64, qint64>>{{1, 4}}));

    // Text from elsewhere: entered with the move action, but not taken.
    QMimeData mime;
    mime.setText("2");
    // Plain text whose source is not a tile is entered with the move action but refused on drop,
    // so no swap is added.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(tile(1), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    QDropEvent ev(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(tile(1), &ev);
    EXPECT_FALSE(ev.isAccepted());
    EXPECT_EQ(swaps.size(), 1u);
}

TEST_F(TileMouse, RightClicksReportTheIndex) {
    QTest::mouseClick(tile(1), Qt::RightButton, {}, QPoint(10, 10));
    // The whiteboard tile is reported like any other; what to show is up to the menu.
    QTest::mouseClick(tile(4), Qt::RightButton, {}, QPoint(10, 10));  // the whiteboard: the menu decides
    tile(2)->_itemArr.clear();
    QTest::mouseClick(tile(2), Qt::RightButton, {}, QPoint(10, 10));
    // Tile 2, with its list cleared, reports nothing.
    EXPECT_EQ(rights, (std::vector<qint64>{1, 4}));
}

}  // namespace

namespace {

// Counts only the share filter updates the menu asks for; every other call keeps the base class
// behaviour.
struct NoCalls : MtgVideoKitCalls {
    int filters = 0;
    void updateExcludeShareFilter() override { ++filters; }
};

TEST_F(TileMouse, MenuClosesOnDisconnectAndItsTileOutlivesItsRecord) {
    MtgVideoItemList list;
    for (auto& it : items) list.push_back(it);
    NoCalls calls;
    MtgUIVideoItemRightMenu menu(&calls);
    std::vector<std::pair<MtgUIVideoMenuItemId, VideoItemPtr>> chosen;
    menu.SelectedRightMenuItemClosure = [&](MtgUIVideoMenuItemId id, const VideoItemPtr& it) { chosen.push_back({id, it}); };
    QPointer<QWidget> view = tile(2);
    VideoItemPtr record = items[2];
    bool aliveDuring = false;
    // Inside the menu's loop: the tile's owner leaves (its record goes), then the meeting connection drops.
    QTimer::singleShot(0, [&] {
        items[2].reset();
        list[2].reset();
        record.reset();
        aliveDuring = !view.isNull();  // the menu holds the record it acts on
        NotificationCenter::defaultCenter().post(MtgUIEvent::onDisconnectMeeting, QVariant::fromValue<qint64>(1));
    });
    const MtgVideoMenuContext host{10, 10, true, false, "meeting"};
    menu.popUpMenu(list, 2, true, true, QPoint(10, 10), 1, host);  // returns once closed
    // Closing the menu updated the share filter once.
    EXPECT_EQ(calls.filters, 1);
    EXPECT_TRUE(aliveDuring);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The view outlived its record while the menu was open and is freed only after it.
    EXPECT_TRUE(view.isNull());  // freed once the menu is over
    EXPECT_EQ(MtgVideoTileGuard::pending(), 0u);
    // The disconnect closes the menu without reporting a choice.
    EXPECT_TRUE(chosen.empty());
}

// Participants' names in the exchange submenu: every `&` shown, none taken as a mnemonic.
TEST_F(TileMouse, ExchangeSubmenuShowsNamesAsWritten) {
    // Names with a single &, a leading &, a doubled && and markup.
    const QString names[] = {QStringLiteral("R&D"), QStringLiteral("&Quit"), QStringLiteral("a && b"),
                             QStringLiteral("<b>Ann</b>")};
    for (int i = 0; i < 4; ++i) tile(i)->setName(names[i]);
    MtgVideoItemList list;
    for (auto& it : items) list.push_back(it);
    NoCalls calls;
    MtgUIVideoItemRightMenu menu(&calls);
    QStringList shown;
    menu.runner = [&](QMenu* m) {
        for (auto* a : m->actions())
            if (a->menu())
                for (auto* x : a->menu()->actions()) {
                    // No submenu entry may yield a keyboard mnemonic.
                    EXPECT_TRUE(QKeySequence::mnemonic(x->text()).isEmpty()) << x->text().toStdString();
                    // iconText is compared with each name as written.
                    shown << x->iconText();  // as the menu draws it
                }
    };
    const MtgVideoMenuContext host{10, 10, true, false, "meeting"};
    menu.popUpMenu(list, 1, true, true, QPoint(10, 10), 1, host);
    for (const QString& name : names) EXPECT_TRUE(shown.contains(name)) << name.toStdString();
}

TEST_F(TileMouse, MenuReportsTheChoiceWithTheTileRecord) {
    MtgVideoItemList list;
    for (auto& it : items) list.push_back(it);
    NoCalls calls;
    MtgUIVideoItemRightMenu menu(&calls);
    std::vector<std::pair<MtgUIVideoMenuItemId, VideoItemPtr>> chosen;
    std::vector<std::pair<qint64, qint64>> exchanged;
    menu.SelectedRightMenuItemClosure = [&](MtgUIVideoMenuItemId id, const VideoItemPtr& it) { chosen.push_back({id, it}); };
    menu.SelectedItemClosure = [&](qint64 a, qint64 b) { exchanged.push_back({a, b}); };
    // Replaces showing the menu: triggers "hide display name" and then submenu entries 1 and 3.
    menu.runner = [&](QMenu* m) {
        QAction* hide = nullptr;
        QMenu* sub = nullptr;
        for (auto* a : m->actions()) {
            if (a->data().toLongLong() == qint64(MtgUIVideoMenuItemId::hideDisplayName) && !a->isSeparator()) hide = a;
            if (a->menu()) sub = a->menu();
        }
        ASSERT_TRUE(hide);
        ASSERT_TRUE(sub);
        hide->trigger();
        sub->actions()[1]->trigger();  // the menu's own tile: nothing
        sub->actions()[3]->trigger();
    };
    const MtgVideoMenuContext host{10, 10, true, false, "meeting"};
    menu.popUpMenu(list, 1, true, true, QPoint(10, 10), 1, host);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, MtgUIVideoMenuItemId::hideDisplayName);
    EXPECT_EQ(chosen[0].second, items[1]);
    // Entry 1 is the menu's own tile and adds nothing; entry 3 reports the exchange {3, 1}.
    EXPECT_EQ(exchanged, (std::vector<std::pair<qint64, qint64>>{{3, 1}}));

    // No menu for a follower on the whiteboard (no entries), nor for a popped-out tile.
    bool ran = false;
    menu.runner = [&](QMenu*) { ran = true; };
    // Neither call runs the runner: index 4 with these flags yields no entries, and record 1 is
    // popped out.
    menu.popUpMenu(list, 4, false, false, QPoint(), 1, {10, 1, false, true, ""});
    items[1]->isPopUp = true;
    menu.popUpMenu(list, 1, false, false, QPoint(), 1, host);
    EXPECT_FALSE(ran);
}

}  // namespace
