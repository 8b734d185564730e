// A tile's clicks, double and triple clicks, drag start rules, drops and right clicks, offscreen with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QStyleHints>

#include "QuilloClock.h"
#include "VideoItem.h"

namespace {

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
            auto* t = tile(i);
            t->attach(cell, false);
            t->identifierOwn = {items[size_t(i)]->uid(), items[size_t(i)]->sourceID, i};
            for (auto& it : items) t->_itemArr.push_back(it);
            t->canChangeVideoOrder = [this] { return mayOrder; };
            t->dragRunner = [this, i](QDrag* d) { drags.push_back({i, d->mimeData()->text()}); };
            t->DoubleClickedClosure = [this](qint64 idx) { doubles.push_back(idx); };
            t->SelectedRightClickedClosure = [this](qint64 idx, QPoint) { rights.push_back(idx); };
            t->SelectedItemClosure = [this](qint64 a, qint64 b) { swaps.push_back({a, b}); };
        }
        host.show();
    }
    void TearDown() override {
        detachTileViews(&host);
    }
    MtgUIVideoNormalView* tile(int i) { return static_cast<MtgUIVideoNormalView*>(items[size_t(i)]->view.widget()); }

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
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    clock.clock.advance(50);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    clock.clock.advance(50);
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doubles, (std::vector<qint64>{2, 2}));  // at counts 2 and 3
    EXPECT_EQ(t->clickCount(), 3);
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
        clock.clock.advance(5000);
        QTest::mousePress(v, Qt::LeftButton, {}, QPoint(20, 20));
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), v->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(60, 60));
    };
    pressAndMove(t);
    ASSERT_EQ(drags.size(), 1u);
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
    pressAndMove(t);
    mayOrder = true;
    t->_itemArr.resize(1);
    pressAndMove(t);
    EXPECT_EQ(drags.size(), 1u);
}

TEST_F(TileMouse, DropsOnlyFromAnotherTile) {
    // The drag's source is what the drop event reports (set only while a real drag runs): the drop itself is
    // driven with it here.
    EXPECT_TRUE(tile(1)->p_performDrop(tile(4)));
    EXPECT_FALSE(tile(4)->p_performDrop(tile(4)));  // on itself
    EXPECT_FALSE(tile(1)->p_performDrop(&host));    // not a tile
    auto outsider = std::make_unique<MtgUIVideoNormalView>(0);
    EXPECT_FALSE(tile(1)->p_performDrop(outsider.get()));  // a tile of another list
    EXPECT_EQ(swaps, (std::vector<std::pair<qint64, qint64>>{{1, 4}}));

    // Text from elsewhere: entered with the move action, but not taken.
    QMimeData mime;
    mime.setText("2");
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
    QTest::mouseClick(tile(4), Qt::RightButton, {}, QPoint(10, 10));  // the whiteboard: the menu decides
    tile(2)->_itemArr.clear();
    QTest::mouseClick(tile(2), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(rights, (std::vector<qint64>{1, 4}));
}

}  // namespace
