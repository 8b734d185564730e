// The participant sort window offscreen over the participant list module: loading and the pool view
// (markers, row names, case-sensitive search, GB 18030 order), drops up and down and below the end, the 36
// cap, remove and clear of present and absent entries, apply only when changed (and never an unsendable
// document), the close question, one pool refresh after a burst of joins, the drag data, the row view and
// the text fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgToken.h"
#include "QuilloClock.h"
#include "ui/tools/MtgUITipManager.h"
#include "ui/userList/MtgUIUserListSortCellView.h"
#include "ui/userList/MtgUIUserListSortWC.h"
#include "../userlist_support.h"

using namespace userlisttest;

namespace {

class AnsweringRunner : public AlertRunner {
public:
    std::vector<int> answers;
    QStringList shown;

protected:
    int p_present(MtgAlert& alert, Frame&) override {
        shown << describeAlert(alert);
        if (answers.empty()) return kModalResponseAbort;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

MtgUIUserPtr user(qint64 uid, const QString& name, const QString& userName = QString()) {
    auto u = std::make_shared<MtgUIUser>();
    u->uid = uid;
    u->displayName = name;
    u->userName = userName;
    return u;
}

SortedUserListEntry stored(std::optional<qint64> uid, const QString& name, const QString& userName = QString()) {
    return {uid, name, userName, 1};
}

QMimeData* drag(qint64 uid) {
    auto* d = new QMimeData();
    d->setData(kSortUidMimeType, encodeSortUid(uid));
    return d;
}

std::vector<qint64> uids(const std::vector<usersort::Entry>& entries) {
    std::vector<qint64> out;
    for (const auto& e : entries) out.push_back(e.uid);
    return out;
}

class SortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_uiperm_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        setStore(100, 100);
        AlertRunner::setCurrent(&runner);
        MtgUITipManager::shared().presenter = [this](const MessageItem& m) { tips << m.text; };
        control = std::make_shared<RecordingControlKit>();
        wc = std::make_unique<MtgUIUserListSortWC>(control);
        auto bar = user(-1, "Participants");
        bar->isParticipantBar = true;
        online = {bar, user(1, "bob"), user(2, "Ann", "ann01"), user(3, "Carl"), user(4, "中文")};
    }
    void TearDown() override {
        wc.reset();
        MtgUITipManager::shared().presenter = nullptr;
        AlertRunner::setCurrent(nullptr);
        setStore(0, 0);
    }
    // Drags `uid` from the pool (or within the sorted list) to gap `row`.
    bool dropFromPool(qint64 uid, int row) {
        wc->isDragFromLeft = true;
        std::unique_ptr<QMimeData> d(drag(uid));
        return wc->acceptDrop(d.get(), row);
    }
    void dropWithin(qint64 uid, int row) {
        wc->isDragFromLeft = false;
        std::unique_ptr<QMimeData> d(drag(uid));
        wc->acceptDrop(d.get(), row);
    }

    ScopedManualClock clock;
    AnsweringRunner runner;
    QStringList tips;
    std::shared_ptr<RecordingControlKit> control;
    std::unique_ptr<MtgUIUserListSortWC> wc;
    std::vector<MtgUIUserPtr> online;
};

TEST_F(SortTest, LoadSearchAndOrder) {
    EXPECT_EQ(usersort::sortKey("abc"), "%61%62%63");
    EXPECT_EQ(usersort::sortKey("\t"), "%9");
    EXPECT_EQ(usersort::sortKey("中"), "%D6%D0");
    EXPECT_EQ(usersort::sortKey(""), "");
    wc->loadUsers(online, {});
    EXPECT_TRUE(wc->emptyTipView()->isVisibleTo(wc.get()));
    // Markers skipped; upper-case ASCII before lower-case, GB 18030 bytes after ASCII.
    EXPECT_EQ(uids(wc->lists().searchUserArr()), (std::vector<qint64>{2, 3, 1, 4}));
    EXPECT_EQ(wc->lists().searchUserArr()[0].displayName, "Ann(ann01)");
    wc->searchField()->setText("ann01");
    EXPECT_EQ(uids(wc->lists().searchUserArr()), (std::vector<qint64>{2}));
    EXPECT_TRUE(wc->searchClearBtn()->isVisibleTo(wc.get()));
    wc->searchField()->setText("ann(");  // case-sensitive: "Ann(" does not match
    EXPECT_TRUE(wc->lists().searchUserArr().empty());
    wc->searchClearBtnAction();
    EXPECT_EQ(wc->lists().searchUserArr().size(), 4u);
    EXPECT_FALSE(wc->searchClearBtn()->isVisibleTo(wc.get()));

    // A stored list: present entries take current names, absent ones their stored text; bad entries skipped.
    wc->loadUsers(online, {stored(9, "Gone(g)", "g"), stored(std::nullopt, "no uid"), stored(3, "Old name")});
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{9, 3}));
    EXPECT_EQ(wc->lists().sortArr()[0].displayName, "Gone(g)");
    EXPECT_EQ(wc->lists().sortArr()[1].displayName, "Carl");
    EXPECT_FALSE(wc->emptyTipView()->isVisibleTo(wc.get()));
    EXPECT_FALSE(wc->isSortChanged());
}

TEST_F(SortTest, DropsRemoveAndClear) {
    wc->loadUsers(online, {stored(9, "Gone")});
    EXPECT_TRUE(dropFromPool(1, 0));
    EXPECT_TRUE(dropFromPool(2, 2));
    EXPECT_TRUE(dropFromPool(3, -1));  // below the last row
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{1, 9, 2, 3}));
    EXPECT_EQ(uids(wc->lists().userListArr()), (std::vector<qint64>{4}));
    // Within the list: downward to the gap between 2 and 3 lands there; upward lands at the gap; below the end.
    dropWithin(1, 3);
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{9, 2, 1, 3}));
    dropWithin(3, 0);
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{3, 9, 2, 1}));
    dropWithin(3, -1);
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{9, 2, 1, 3}));
    // Unknown uid, foreign data, a row out of range: nothing moves.
    EXPECT_TRUE(dropFromPool(77, 0));
    QMimeData text;
    text.setText("1");
    wc->isDragFromLeft = true;
    EXPECT_TRUE(wc->acceptDrop(&text, 0));
    EXPECT_TRUE(dropFromPool(4, 99));
    EXPECT_EQ(wc->lists().sortArr().size(), 4u);
    // The sorted table's row view numbers its rows.
    auto* cell = qobject_cast<MtgUIUserListSortCellView*>(wc->rightTableView()->indexWidget(wc->rightTableView()->model()->index(1, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->shownText(), "2 Ann(ann01)");
    // Remove: the absent entry disappears, a present one goes back to the pool (through the row's button).
    wc->removeUser(0);
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{2, 1, 3}));
    cell = qobject_cast<MtgUIUserListSortCellView*>(wc->rightTableView()->indexWidget(wc->rightTableView()->model()->index(0, 0)));
    cell->removeUserClick();
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(uids(wc->lists().searchUserArr()), (std::vector<qint64>{2, 4}));
    // Clear moves everything, an absent entry too, into the pool.
    wc->loadUsers(online, {stored(9, "Gone"), stored(1, "b")});
    wc->clearBtnAction();
    EXPECT_TRUE(wc->lists().sortArr().empty());
    EXPECT_EQ(wc->lists().userListArr().size(), 5u);
    EXPECT_TRUE(wc->emptyTipView()->isVisibleTo(wc.get()));
}

TEST_F(SortTest, CapOfThirtySix) {
    std::vector<SortedUserListEntry> full;
    for (int i = 0; i < 36; ++i) full.push_back(stored(1000 + i, QString("p%1").arg(i)));
    wc->loadUsers(online, full);
    EXPECT_FALSE(dropFromPool(1, 0));
    EXPECT_EQ(wc->lists().sortArr().size(), 36u);
    EXPECT_EQ(tips, QStringList{localizedString("userListSort_label_sortOutofmax")});
    dropWithin(1000, 36);  // reordering still works
    EXPECT_EQ(wc->lists().sortArr().back().uid, 1000);
}

TEST_F(SortTest, ApplyOnlyWhenChangedAndSendable) {
    wc->loadUsers(online, {stored(3, "Carl")});
    wc->applyBtnAction();
    EXPECT_TRUE(control->calls.isEmpty());
    dropFromPool(2, 0);
    wc->applyBtnAction();
    ASSERT_EQ(control->calls.size(), 1);
    const auto sent = SortedUserList::read(control->calls[0].mid(QString("sendSortedUserList ").size()));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].uid, 2);
    EXPECT_EQ(sent[0].displayName, "Ann(ann01)");
    EXPECT_EQ(sent[1].weight, 2);
    wc->applyBtnAction();  // nothing changed since
    EXPECT_EQ(control->calls.size(), 1);
    // Emptied: an empty array is sent.
    wc->clearBtnAction();
    wc->applyBtnAction();
    ASSERT_EQ(control->calls.size(), 2);
    EXPECT_TRUE(SortedUserList::read(control->calls[1].mid(QString("sendSortedUserList ").size())).empty());
    EXPECT_TRUE(control->calls[1].contains("[]"));
    // A document over the engine's buffer once URL-encoded is not sent, and stays unapplied.
    for (int i = 0; i < 30; ++i) online.push_back(user(2000 + i, QString(1200, QChar(0x4E2D))));
    wc->loadUsers(online, {});
    for (int i = 0; i < 30; ++i) dropFromPool(2000 + i, 0);
    wc->applyBtnAction();
    EXPECT_EQ(control->calls.size(), 2);
    EXPECT_TRUE(wc->isSortChanged());
    EXPECT_EQ(tips.last(), localizedString("userListSort_label_sortTooLong"));
    // A plain participant applies nothing.
    setStore(100, 5);
    wc->loadUsers(online, {});
    dropFromPool(1, 0);
    wc->applyBtnAction();
    EXPECT_EQ(control->calls.size(), 2);
}

TEST_F(SortTest, CloseQuestion) {
    wc->show(false);
    wc->loadUsers(online, {});
    wc->performClose();  // unchanged: no question
    EXPECT_FALSE(wc->isVisible());
    EXPECT_TRUE(runner.shown.isEmpty());
    wc->show(false);
    wc->loadUsers(online, {});
    dropFromPool(1, 0);
    runner.answers = {AlertRunner::kFirstButton + 1};  // keep it open with the changes
    wc->performClose();
    EXPECT_TRUE(wc->isVisible());
    EXPECT_EQ(wc->lists().sortArr().size(), 1u);
    runner.answers = {AlertRunner::kFirstButton};
    wc->performClose();
    EXPECT_FALSE(wc->isVisible());
    EXPECT_EQ(runner.shown.size(), 2);
    EXPECT_TRUE(control->calls.isEmpty());
    // The list's own closing never asks.
    wc->show(false);
    wc->loadUsers(online, {});
    dropFromPool(1, 0);
    wc->close();
    EXPECT_FALSE(wc->isVisible());
    EXPECT_EQ(runner.shown.size(), 2);
}

TEST_F(SortTest, OneRefreshAfterABurstOfJoins) {
    wc->loadUsers(online, {stored(3, "Carl")});
    const int before = wc->searchRefreshes();
    for (qint64 uid : {10, 11, 12}) {
        wc->userJoin(user(uid, QString("New %1").arg(uid)));
        clock.clock.advance(100);
    }
    EXPECT_EQ(wc->searchRefreshes(), before);
    clock.clock.advance(250);
    EXPECT_EQ(wc->searchRefreshes(), before + 1);
    EXPECT_EQ(wc->lists().searchUserArr().size(), 6u);
    clock.clock.advance(1000);
    EXPECT_EQ(wc->searchRefreshes(), before + 1);
    // A rename of a sorted participant shows at once; a leave keeps sorted entries.
    wc->renameUser(3, "Carlo");
    EXPECT_EQ(wc->lists().sortArr()[0].displayName, "Carlo");
    wc->userLeave(user(3, "Carlo"));
    EXPECT_EQ(wc->lists().sortArr().size(), 1u);
    wc->removeUser(0);  // he left: gone from both lists
    EXPECT_FALSE(std::any_of(wc->lists().userListArr().begin(), wc->lists().userListArr().end(),
                             [](const usersort::Entry& e) { return e.uid == 3; }));
}

// With the window open while others join and leave, a sorted row's remove button takes out the participant it
// shows, and the pool (painted rows, no row views) drags the participant it shows.
TEST_F(SortTest, RowsActOnTheirParticipantWhileOthersComeAndGo) {
    wc->loadUsers(online, {stored(1, "bob"), stored(3, "Carl")});
    for (qint64 uid = 10; uid < 40; ++uid) wc->userJoin(user(uid, QString("New %1").arg(uid)));
    wc->userLeave(user(2, "Ann"));
    wc->userLeave(user(1, "bob"));
    wc->userJoin(user(1, "bob"));  // a placed participant back: the sorted rows are shown again
    clock.clock.advance(400);
    EXPECT_EQ(wc->leftTableView()->indexWidget(wc->leftTableView()->model()->index(0, 0)), nullptr);
    auto* pool = wc->leftTableView()->model();
    ASSERT_EQ(pool->rowCount(), 31);  // Carl placed, Ann gone: 4 - 2 + 30
    const qint64 shownFirst = pool->index(0, 0).data(Qt::UserRole).toLongLong();
    EXPECT_EQ(pool->index(0, 0).data(Qt::DisplayRole).toString(), wc->lists().searchUserArr()[0].displayName);
    EXPECT_TRUE(dropFromPool(shownFirst, 0));
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{shownFirst, 1, 3}));
    auto* carl = qobject_cast<MtgUIUserListSortCellView*>(
        wc->rightTableView()->indexWidget(wc->rightTableView()->model()->index(2, 0)));
    ASSERT_TRUE(carl);
    EXPECT_EQ(carl->shownText(), "3 Carl");
    wc->userLeave(user(20, "New 20"));
    wc->userJoin(user(41, "Late"));
    clock.clock.advance(400);
    carl->removeUserClick();
    EXPECT_EQ(uids(wc->lists().sortArr()), (std::vector<qint64>{shownFirst, 1}));
}

TEST_F(SortTest, DragDataAndFields) {
    // The drag data: the first dragged row's uid, 8 bytes, under the private type.
    wc->loadUsers(online, {});
    auto* model = wc->leftTableView()->model();
    std::unique_ptr<QMimeData> d(model->mimeData({model->index(1, 0), model->index(0, 0)}));
    EXPECT_EQ(decodeSortUid(d.get()), 3);
    EXPECT_TRUE(wc->isDragFromLeft);
    EXPECT_EQ(d->data(kSortUidMimeType).size(), 8);
    QMimeData shortData;
    shortData.setData(kSortUidMimeType, QByteArray(4, 'x'));
    EXPECT_FALSE(decodeSortUid(&shortData));
    // Drops only between rows of the sorted list.
    EXPECT_FALSE(model->canDropMimeData(d.get(), Qt::CopyAction, 0, 0, QModelIndex()));
    auto* sorted = wc->rightTableView()->model();
    EXPECT_TRUE(sorted->canDropMimeData(d.get(), Qt::CopyAction, 0, 0, QModelIndex()));

    // Centring: 30 high with a 16.2 font gives 6; a taller font gives a negative inset.
    EXPECT_EQ(textCentringInset(30, 16.2), 6);
    EXPECT_EQ(textCentringInset(10, 16.2), -4);
    // A press without the closure edits (focus, cursor); with it, only the closure runs.
    MtgUIInputTextField field;
    field.setText("hello");
    field.resize(200, 28);
    field.show();
    field.setCursorPosition(5);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 10), field.mapToGlobal(QPointF(2, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &press);
    EXPECT_EQ(field.cursorPosition(), 0);
    int pressed = 0;
    field.textFieldMouseDown = [&pressed] { ++pressed; };
    field.setCursorPosition(5);
    QApplication::sendEvent(&field, &press);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(field.cursorPosition(), 5);

    // The row view: pool rows show the name alone and never the remove button.
    MtgUIUserListSortCellView row;
    row.resize(300, 36);
    row.configure("Ann", 2);
    EXPECT_EQ(row.shownText(), "Ann");
    row.isSortedList = true;
    row.configure("Ann", 2);
    EXPECT_EQ(row.shownText(), "3 Ann");
    EXPECT_LE(row.nameTextField->geometry().right(), row.removeBtn->x());
    row.removeUserClick();  // no window: nothing
}

TEST_F(SortTest, OverTheMeetingWindowWithItsImagesAndHint) {
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.setGeometry(200, 150, 1000, 700);
    meeting.show();
    wc->show(false);
    EXPECT_EQ(wc->attachedParent(), &meeting) << "the sort window falls behind the meeting window";
    EXPECT_LE((wc->frameGeometry().center() - meeting.frameGeometry().center()).manhattanLength(), 6);
    wc->loadUsers(online, {});
    QApplication::processEvents();
    // The empty sorted list shows its image and hint over the whole visible list.
    QWidget* hint = wc->emptyTipView();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->geometry(), wc->rightTableView()->viewport()->rect());
    auto* image = hint->findChild<QLabel*>("sortEmptyImage");
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->pixmap().isNull());
    EXPECT_TRUE(hint->rect().contains(image->geometry()));
    // Image buttons, not text signs.
    for (const char* name : {"sortSearchClear", "sortClear", "sortSearch"}) {
        auto* b = wc->findChild<MtgUIButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_TRUE(b->text().isEmpty()) << name;
        EXPECT_FALSE(resourceBundle().image(b->imageName()).isNull()) << name;
    }
    wc->close();
    // Full screen or sharing: on its own.
    wc->show(true);
    EXPECT_FALSE(wc->isAttached());
    wc->close();
}

}  // namespace

// The sorted list's rows are drawn by their row views: under a row view the list draws its background and
// nothing else, so each name shows once; the row view itself draws the name.
TEST_F(SortTest, SortedRowsShowEachNameOnceByTheirPixels) {
    wc->loadUsers(online, {stored(3, "Carl"), stored(2, "Ann")});
    wc->QWidget::show();
    QCoreApplication::processEvents();
    QAbstractItemView* view = wc->rightTableView();
    view->clearSelection();
    const auto differing = [](const QImage& image) {
        // Pixels unlike the row's left edge (the list's background there): text, lines, marks.
        const QColor ground = image.pixelColor(1, image.height() / 2);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                        std::abs(c.blue() - ground.blue()) >
                    60)
                    ++n;
            }
        return n;
    };
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex index = view->model()->index(row, 0);
        QWidget* cell = view->indexWidget(index);
        ASSERT_NE(cell, nullptr);
        const QRect rect = view->visualRect(index);
        ASSERT_FALSE(rect.isEmpty());
        cell->hide();
        EXPECT_EQ(differing(view->viewport()->grab(rect).toImage()), 0)
            << "the list draws under the row view";
        cell->show();
        EXPECT_GT(differing(view->viewport()->grab(rect).toImage()), 20) << "the row view draws the name";
    }
}
