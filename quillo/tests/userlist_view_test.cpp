// The participant list's views offscreen: the row builder (kinds, images, visibility, tags), heights and
// folding, the microphone and camera clicks through the rows, refusing requests, the list window's
// placement, row views only for rows in view, and the list's push button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <functional>
#include <random>
#include <set>

#include "MtgEngineMgr.h"
#include "MtgToken.h"
#include "QuilloClock.h"
#include "ui/ElidingLabel.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "userlist_support.h"

using namespace userlisttest;

namespace {

class ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_userlist_view_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        setStore(100, 0);
        MtgEngineMgr::shared()._mtgToken = std::make_shared<MtgToken>();
        MtgUIUserListUIModule::setEngineCallHook([this](const QString& call) { engine << call; });
        control = std::make_shared<RecordingControlKit>();
        auto m = std::make_unique<MtgUIUserListUIModule>(control);
        module = m.get();
        kit = std::make_unique<MtgUIUserListKitImpl>(control, std::move(m));
    }
    void TearDown() override {
        kit.reset();
        MtgUIUserListUIModule::setEngineCallHook(nullptr);
        setStore(0, 0);
        MtgEngineMgr::shared()._localVideoItemArr.reset();
        MtgEngineMgr::shared()._mtgToken = std::make_shared<MtgToken>();
    }
    // Own join, the rows settled by the join sort.
    void joined(quint8 selfType = 0) {
        kit->onJoinMeeting(100, 1, "Me", "me", selfType);
        clock.clock.advance(1000);
    }
    void join(qint64 uid, const QString& name, quint8 type = 0, quint8 client = 1) {
        kit->onUserJoin(uid, client, name, "u", type);
        clock.clock.advance(1000);
    }
    std::unique_ptr<MtgUIUserListCellView> cell(qint64 uid) {
        return std::unique_ptr<MtgUIUserListCellView>(module->buildCell(kit->indexOfUser(uid)));
    }

    ScopedManualClock clock;
    QStringList engine;
    std::shared_ptr<RecordingControlKit> control;
    MtgUIUserListUIModule* module = nullptr;
    std::unique_ptr<MtgUIUserListKitImpl> kit;
};

// The rightmost column of a widget's drawing that differs from its top-left pixel (-1: none).
int inkRight(QWidget* w) {
    const QImage image = w->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != background) return x;
        }
    }
    return -1;
}

void giveMedia(MtgUIUserListKitImpl& kit, qint64 uid, bool audio, bool video) {
    kit.onRemoteAudioStatus(uid, audio ? 3 : 1);
    kit.onRemoteVideoStatus(uid, "cam", 3);
    if (audio) kit.onModifyPermission(uid, 0, 1);
    if (video) kit.onModifyVideoPermission(uid, "cam", 2);
}

}  // namespace

// Row kinds as the host sees them and as a participant sees them.
TEST_F(ViewTest, RowBuilderByKindAndRights) {
    joined();
    join(5, "Host");
    join(6, "Presenter", 0, 2);
    join(8, "Assistant", 2, 4);
    join(9, "Guest <b>bold</b>", 0, 9);
    kit->onModifyPresenter(6);
    struct Expect {
        qint64 uid;
        const char* identityImage;
        const char* identityText;
        bool header, content, number;
        const char* client;
    };
    for (const bool selfIsHost : {true, false}) {
        setStore(100, selfIsHost ? 100 : 5);
        kit->onModifyHost(selfIsHost ? 5 : 100, selfIsHost ? 100 : 5);
        const qint64 hostRow = selfIsHost ? 100 : 5;
        const std::vector<Expect> table = {
            {hostRow, "ovui_userlist_ic_host", "Host", true, true, false, "ovui_userlist_ic_pc"},
            {6, "ovui_userlist_ic_presenter", "Presenter", true, true, false, "ovui_userlist_ic_mac"},
            {8, "ovui_userlist_ic_presenter", "", false, true, true, "ovui_userlist_ic_mobile"},
            {9, "ovui_userlist_ic_participant", "", false, true, true, "ovui_userlist_ic_pc"},  // client 9: default
            {-10, "ovui_userlist_ic_participant", "Assistants", true, false, true, "ovui_userlist_ic_pc"},
            {-1, "ovui_userlist_ic_participant", "Participants", true, false, true, "ovui_userlist_ic_pc"},
        };
        for (const auto& e : table) {
            auto c = cell(e.uid);
            ASSERT_TRUE(c) << e.uid;
            EXPECT_EQ(namedImage(c->identityImageView), e.identityImage) << e.uid;
            EXPECT_EQ(c->identityLabel->text(), e.identityText) << e.uid;
            EXPECT_EQ(c->header->isVisibleTo(c.get()), e.header) << e.uid;
            EXPECT_EQ(c->defContentView->isVisibleTo(c.get()), e.content) << e.uid;
            EXPECT_EQ(c->numberLabel->isVisibleTo(c->header), e.number) << e.uid;
            EXPECT_EQ(namedImage(c->clientTypeImageView), e.client) << e.uid;
            const bool bar = e.uid == -1;
            EXPECT_EQ(c->audioAllBtn->isVisibleTo(c->header), bar && selfIsHost) << e.uid;
            EXPECT_EQ(c->userListSortBtn->isVisibleTo(c->header), bar && selfIsHost) << e.uid;
            EXPECT_EQ(c->foldBtn->isVisibleTo(c->header), bar) << e.uid;
            EXPECT_EQ(c->isSelfMeetingController, selfIsHost);
            const int otherTag = selfIsHost ? 1 : -1;
            EXPECT_EQ(c->reqMarkBtn->property("tag").toInt(), otherTag) << e.uid;
            if (e.uid != 100) {
                EXPECT_EQ(c->audioPermissionBtn->property("tag").toInt(), otherTag) << e.uid;
            }
        }
    }
    EXPECT_EQ(cell(-10)->numberLabel->text(), "(1)");
    const int bar = kit->indexOfUser(-1);
    EXPECT_EQ(cell(-1)->numberLabel->text(), QString("(%1)").arg(int(kit->userListMarr().size()) - bar - 1));
    // A name from a peer stays text.
    auto guest = cell(9);
    EXPECT_EQ(guest->userNameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(guest->userNameLabel->text(), "Guest <b>bold</b>");
    EXPECT_TRUE(guest->toolTip().contains("&lt;b&gt;"));
}

TEST_F(ViewTest, MediaImagesMarksAndOwnRowTags) {
    joined();
    join(7, "A");
    auto c = cell(7);
    EXPECT_FALSE(c->audioPermissionBtn->isVisibleTo(c->defContentView));  // no microphone
    EXPECT_FALSE(c->videoPermissionBtn->isVisibleTo(c->defContentView));  // no camera
    giveMedia(*kit, 7, true, false);
    c = cell(7);
    EXPECT_EQ(namedImage(c->audioPermissionBtn), "ovui_userlist_btn_microphone_active_normal");
    EXPECT_TRUE(c->audioPermissionBtn->isChecked());
    EXPECT_EQ(namedImage(c->videoPermissionBtn), "ovui_userlist_btn_camera_unable_normal");
    EXPECT_FALSE(c->videoPermissionBtn->isChecked());
    kit->onRemoteAudioStatus(7, 1);
    kit->onModifyVideoPermission(7, "cam", 2);
    kit->onRemoteVideoStatus(7, "cam", 1);
    c = cell(7);
    EXPECT_EQ(namedImage(c->audioPermissionBtn), "ovui_userlist_btn_microphone_active_closed_normal");
    EXPECT_EQ(namedImage(c->videoPermissionBtn), "ovui_userlist_btn_camera_active_closed_noraml");
    EXPECT_FALSE(c->reqMarkBtn->isVisibleTo(c->defContentView));
    kit->onModifyReqPermission(7, 4);
    kit->onHandsUp(7, 1, 1);
    c = cell(7);
    EXPECT_TRUE(c->reqMarkBtn->isVisibleTo(c->defContentView));
    EXPECT_TRUE(c->handUpTag->isVisibleTo(c->defContentView));
    // Hover: two sources, one permitted but closed, one open but not permitted.
    auto second = std::make_shared<MtgUIUserVideo>();
    second->sourceID = "cam2";
    second->status = 8 | 0x20;
    c->userInfo->vctVideoInfo.push_back(second);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(c->videoPermissionBtn, &enter);
    EXPECT_EQ(namedImage(c->videoPermissionBtn), "ovui_userlist_btn_camera_active_hover");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c->videoPermissionBtn, &leave);
    EXPECT_EQ(namedImage(c->videoPermissionBtn), "ovui_userlist_btn_camera_active_normal");
    // A participant's own row: usable only with the right held.
    kit->onLocalAudioStatus(3);
    auto own = cell(100);
    EXPECT_EQ(own->audioPermissionBtn->property("tag").toInt(), -1);
    kit->onModifyPermission(100, 0, 1);
    own = cell(100);
    EXPECT_EQ(own->audioPermissionBtn->property("tag").toInt(), 1);
    EXPECT_EQ(own->videoPermissionBtn->property("tag").toInt(), -1);
}

// Hovering the participant strip highlights it; the more button shows only to the host and assistants.
TEST_F(ViewTest, RowHover) {
    joined();
    join(7, "A");
    for (const bool controller : {false, true}) {
        setStore(100, controller ? 100 : 0);
        auto c = cell(7);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(c->defContentView, &enter);
        EXPECT_TRUE(c->isHovered());
        EXPECT_EQ(c->moreBtn->isVisibleTo(c->defContentView), controller);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(c->defContentView, &leave);
        EXPECT_FALSE(c->isHovered());
        EXPECT_FALSE(c->moreBtn->isVisibleTo(c->defContentView));
        QApplication::sendEvent(c->header, &enter);  // the header strip of a 72-point row: no hover
        EXPECT_FALSE(c->isHovered());
    }
}

TEST_F(ViewTest, HeightsAndFolding) {
    EXPECT_EQ(module->heightOfRow(0), 42);  // no rows
    setStore(100, 5);
    joined();
    join(5, "Host");
    join(6, "P");
    join(8, "Assistant", 2);
    join(9, "Guest");
    kit->onModifyHost(0, 5);
    kit->onModifyPresenter(6);
    const std::map<qint64, int> heights = {{5, 72}, {6, 72}, {8, 42}, {9, 42}, {-1, 32}, {-10, 32}, {100, 42}};
    for (const auto& [uid, h] : heights) EXPECT_EQ(module->heightOfRow(kit->indexOfUser(uid)), h) << uid;
    module->foldClicked();
    EXPECT_TRUE(module->isFoldList());
    for (qint64 uid : {5, 8, -1, -10}) EXPECT_FALSE(cell(uid)->isRowHidden()) << uid;
    for (qint64 uid : {6, 9, 100}) EXPECT_TRUE(cell(uid)->isRowHidden()) << uid;
    EXPECT_EQ(module->heightOfRow(kit->indexOfUser(6)), 72);  // keeps its height
    EXPECT_EQ(namedImage(cell(-1)->foldBtn), "ovui_userlist_btn_fold");
}

TEST_F(ViewTest, MicrophoneClicks) {
    setStore(100, 100);
    joined();
    join(7, "A");
    join(8, "B");
    kit->onModifyHost(0, 100);
    giveMedia(*kit, 7, false, false);
    giveMedia(*kit, 8, true, false);
    kit->onLocalAudioStatus(1);
    kit->onModifyPermission(100, 0, 1);
    control->calls.clear();
    // Own microphone with the right: open and close, no permission call.
    auto own = cell(100);
    own->audioPermissionBtn->click();
    own->audioPermissionBtn->click();
    EXPECT_EQ(engine, (QStringList{"openAudio", "closeAudio"}));
    EXPECT_TRUE(control->calls.isEmpty());
    // A holder loses audio, whatever the button shows.
    cell(8)->audioPermissionBtn->click();
    EXPECT_EQ(control->calls, QStringList{"removePermission 8 1"});
    // Grants by the holder limit and the replacement rule; holders listed: 8, then 100.
    struct Case { const char* limit; bool replace; QStringList calls; qint64 waiting; };
    const std::vector<Case> cases = {
        {"3", false, {"addPermission 7 1"}, -1},
        {"2", false, {"addPermission 7 1"}, -1},
        {"2", true, {"removePermission 100 1"}, 7},
        {nullptr, true, {"removePermission 100 1"}, 7},
    };
    for (const auto& c : cases) {
        MtgToken::Json params = MtgToken::Json::object();
        if (c.limit) params["audioNumber"] = c.limit;
        MtgEngineMgr::shared()._mtgToken->setMtgParmDic(params);
        control->audioReplace = c.replace;
        control->calls.clear();
        kit->shared()->lastNeedAudioUid = -1;
        cell(7)->audioPermissionBtn->click();
        EXPECT_EQ(control->calls, c.calls) << (c.limit ? c.limit : "none") << c.replace;
        EXPECT_EQ(kit->shared()->lastNeedAudioUid, c.waiting);
    }
    // Nobody listed to replace: a plain grant.
    kit->shared()->lastAudioUidList.clear();
    control->calls.clear();
    cell(7)->audioPermissionBtn->click();
    EXPECT_EQ(control->calls, QStringList{"addPermission 7 1"});
    // A participant clicking someone else's microphone: ignored.
    setStore(100, 5);
    control->calls.clear();
    engine.clear();
    auto other = cell(8);
    const bool before = other->audioPermissionBtn->isChecked();
    other->audioPermissionBtn->click();
    EXPECT_TRUE(control->calls.isEmpty());
    EXPECT_EQ(other->audioPermissionBtn->isChecked(), before);
}

TEST_F(ViewTest, CameraClicks) {
    setStore(100, 100);
    joined();
    join(7, "A");
    for (const char* s : {"c1", "c2", "c3"}) kit->onRemoteVideoStatus(7, s, 1);
    auto clickOn = [&] {
        control->calls.clear();
        auto c = cell(7);
        ASSERT_FALSE(c->videoPermissionBtn->isChecked());
        c->videoPermissionBtn->click();
    };
    kit->onModifyReqVideoPermission(7, "c1", 2);
    kit->onModifyReqVideoPermission(7, "c3", 2);
    clickOn();
    EXPECT_EQ(control->calls, (QStringList{"addVideoPermission 7 c1", "addVideoPermission 7 c3"}));
    kit->onModifyReqVideoPermission(7, "c3", 0);
    clickOn();
    EXPECT_EQ(control->calls, QStringList{"addVideoPermission 7 c1"});  // that source only
    kit->onModifyReqVideoPermission(7, "c1", 0);
    kit->onModifyVideoPermission(7, "c2", 2);
    clickOn();
    EXPECT_EQ(control->calls,
              (QStringList{"addVideoPermission 7 c1", "removeVideoPermission 7 c2", "addVideoPermission 7 c3"}));
    // Off: every source's right goes.
    kit->onRemoteVideoStatus(7, "c2", 3);
    control->calls.clear();
    cell(7)->videoPermissionBtn->click();
    EXPECT_EQ(control->calls.size(), 3);
    // The own cameras with the right: the local tiles open and close.
    auto tile = std::make_shared<VideoItem>();
    tile->sourceID = "mine";
    MtgEngineMgr::shared()._localVideoItemArr = std::make_shared<VideoItemList>(VideoItemList{tile});
    kit->onLocalVideoStatus("mine", 1);
    kit->onModifyVideoPermission(100, "mine", 2);
    cell(100)->videoPermissionBtn->click();
    kit->onLocalVideoStatus("mine", 3);
    cell(100)->videoPermissionBtn->click();
    EXPECT_EQ(engine, (QStringList{"openLocalVideo mine", "closeLocalVideo mine 0"}));
}

TEST_F(ViewTest, RefuseRequestsAndEveryonesMedia) {
    joined();
    join(7, "A");
    kit->onRemoteVideoStatus(7, "c1", 1);
    kit->onModifyReqPermission(7, 5);
    module->refuseUserReq(7);  // a participant refuses nothing
    EXPECT_TRUE(control->calls.isEmpty());
    setStore(100, 100);
    control->calls.clear();
    module->refuseUserReq(7);
    module->refuseUserReq(77);
    EXPECT_EQ(control->calls, (QStringList{"refuseReqPermission 7 5", "refuseReqVideoPermission 7 c1"}));
    control->calls.clear();
    kit->onModifyGlobalPermission(1);
    auto bar = cell(-1);
    EXPECT_TRUE(bar->audioAllBtn->isChecked());
    bar->audioAllBtn->click();  // turns everyone's audio off
    bar->videoAllBtn->click();
    EXPECT_EQ(control->calls, (QStringList{"removeGlobalPermission 1 1", "addGlobalPermission 2 1"}));
}

TEST_F(ViewTest, ListWindowPlacement) {
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    MtgEngineMgr::shared()._meetingWindow = &meeting;
    joined();
    auto* wc = module->userListWC();
    EXPECT_EQ(wc->objectName(), "userListWindow");
    kit->showUserList();
    EXPECT_TRUE(wc->isVisible());
    EXPECT_EQ(engine, QStringList{"updateExcludeShareFilter"});  // kept out of a shared screen
    EXPECT_EQ(wc->attachedParent(), &meeting);
    EXPECT_EQ(wc->size(), QSize(384, 523));
    const QRect area = meeting.screen()->availableGeometry();
    EXPECT_EQ(wc->pos(), MtgUIUserListWC::centredOrigin(area, QSize(384, 523)));
    EXPECT_TRUE(module->applyPermissionButton()->isVisible());  // a participant may ask
    wc->move(10, 10);
    kit->showUserList();  // toggles closed, detached
    EXPECT_FALSE(wc->isVisible());
    EXPECT_FALSE(wc->isAttached());
    // Full screen, or sharing the own screen: free.
    MtgEngineMgr::shared().meetingWindowIsFullScreen = true;
    kit->showUserList();
    EXPECT_FALSE(wc->isAttached());
    EXPECT_EQ(wc->pos(), MtgUIUserListWC::centredOrigin(area, QSize(384, 523)));  // centred again
    kit->showUserList();
    MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
    MtgEngineMgr::shared()._screenShareInfo.uid = 100;
    kit->showUserList();
    EXPECT_FALSE(wc->isAttached());
    EXPECT_TRUE(wc->isVisible());
    // Becoming host hides the request button.
    setStore(100, 100);
    kit->onModifyHost(0, 100);
    EXPECT_FALSE(module->applyPermissionButton()->isVisible());
    wc->closeButton()->click();
    EXPECT_FALSE(wc->isVisible());
    // Attached, then the meeting goes full screen: becoming active frees the list.
    MtgEngineMgr::shared()._screenShareInfo.uid = 0;
    kit->showUserList();
    ASSERT_TRUE(wc->isAttached());
    MtgEngineMgr::shared().meetingWindowIsFullScreen = true;
    emit wc->becameActive();
    EXPECT_FALSE(wc->isAttached());
    EXPECT_TRUE(wc->isVisible());
    MtgEngineMgr::shared()._meetingWindow = nullptr;
}

// The kit changes rows before the list was ever shown without telling the table; the first report out of
// step brings the model back to the rows.
TEST_F(ViewTest, ModelCatchesUpWithRowsChangedUnseen) {
    join(7, "A");  // before the own join: no table call
    join(8, "B");
    EXPECT_EQ(module->model()->rowCount(), 0);
    kit->onJoinMeeting(100, 1, "Me", "me", 0);  // inserts at the end of four rows
    EXPECT_EQ(module->model()->rowCount(), 4);
    module->moveRow(0, 9);  // out of range: a reset, no crash
    module->removeRow(-1);
    EXPECT_EQ(module->model()->rowCount(), 4);
    EXPECT_FALSE(module->model()->userAt(4));
}

TEST_F(ViewTest, RowViewsOnlyForRowsInView) {
    joined();
    for (int i = 0; i < 200; ++i) kit->onUserJoin(1000 + i, 1, QString("p%1").arg(i, 3, 10, QChar('0')), "u", 0);
    clock.clock.advance(1000);
    kit->showUserList();
    const int first = module->cellsBuilt();
    EXPECT_GT(first, 5);
    EXPECT_LT(first, 30);
    EXPECT_TRUE(module->cellForRow(0));
    EXPECT_FALSE(module->cellForRow(150));
    auto* c = module->revealRow(150);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->userInfo->uid, module->model()->userAt(150)->uid);
    EXPECT_FALSE(module->cellForRow(0));  // scrolled away
    // Row changes reach the shown view: a new hand moves its row to the top of the participants.
    kit->onHandsUp(1150, 1, 9);
    module->layoutCellsNow();
    EXPECT_EQ(module->model()->rowCount(), int(kit->userListMarr().size()));
    EXPECT_EQ(module->model()->userAt(2)->uid, 1150);
    kit->onUserLeave(1000);
    EXPECT_EQ(module->model()->rowCount(), int(kit->userListMarr().size()));
}

// Whatever the events and their order, the table on screen is the list: each row in view has one row view,
// sitting on its row and showing that row's participant. The first steps are the known fault: a participant
// who asked for his camera unplugs it (his row stays where the request put it), and the next re-sort then
// moves two rows at once.
TEST_F(ViewTest, RowsOnScreenFollowTheListOrder) {
    setStore(100, 100);
    joined();
    kit->onModifyHost(0, 100);
    kit->showUserList();
    std::vector<qint64> present;
    qint64 nextUid = 10;
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    auto randomName = [&] { return QString(QChar('A' + pick(26))) + QString::number(pick(100)); };
    auto checkScreen = [&](const QString& step) {
        module->layoutCellsNow();
        const auto& rows = kit->userListMarr();
        ASSERT_EQ(module->model()->rowCount(), int(rows.size())) << step.toStdString();
        const QRect viewport = module->tableView()->viewport()->rect();
        std::set<qint64> seen;
        for (int r = 0; r < int(rows.size()); ++r) {
            const QRect rect = module->tableView()->visualRect(module->model()->index(r));
            if (!rect.intersects(viewport)) continue;
            auto* c = module->cellForRow(r);
            ASSERT_TRUE(c) << step.toStdString() << ", row " << r;
            EXPECT_EQ(c->userInfo->uid, rows[size_t(r)]->uid) << step.toStdString() << ", row " << r;
            EXPECT_EQ(c->userNameLabel->text(), rows[size_t(r)]->displayName) << step.toStdString() << ", row " << r;
            EXPECT_EQ(c->geometry().topLeft(), rect.topLeft()) << step.toStdString() << ", row " << r;
            EXPECT_TRUE(seen.insert(c->userInfo->uid).second) << step.toStdString() << ": shown twice";
        }
        EXPECT_GT(seen.size(), 3u) << step.toStdString();
    };

    for (const char* name : {"Ann", "Bob", "Cid", "Dan", "Eve"}) {
        kit->onUserJoin(nextUid, 1, name, "u", 0);
        present.push_back(nextUid++);
    }
    clock.clock.advance(1000);
    checkScreen("joined");
    kit->onRemoteVideoStatus(13, "cam", 3);
    kit->onModifyReqVideoPermission(13, "cam", 2);  // Dan's request puts him first
    checkScreen("camera request");
    kit->onRemoteVideoStatus(13, "cam", 0);  // unplugged: the request goes, the row stays
    checkScreen("camera unplugged");
    kit->onHandsUp(14, 1, 5);  // Eve's hand: the re-sort moves Eve and Dan
    checkScreen("raised hand after the unplug");

    struct Op {
        const char* name;
        std::function<void(qint64 uid)> run;
    };
    quint64 stamp = 10;
    const std::vector<Op> ops = {
        {"join", [&](qint64) { kit->onUserJoin(nextUid, 1, randomName(), "u", 0); present.push_back(nextUid++); }},
        {"leave", [&](qint64 uid) { kit->onUserLeave(uid); std::erase(present, uid); }},
        {"audio request", [&](qint64 uid) { kit->onModifyReqPermission(uid, 1); }},
        {"request withdrawn", [&](qint64 uid) { kit->onModifyReqPermission(uid, 0); }},
        {"camera request", [&](qint64 uid) {
             kit->onRemoteVideoStatus(uid, "cam", 3);
             kit->onModifyReqVideoPermission(uid, "cam", 2);
         }},
        {"camera unplugged", [&](qint64 uid) { kit->onRemoteVideoStatus(uid, "cam", 0); }},
        {"camera granted", [&](qint64 uid) { kit->onModifyVideoPermission(uid, "cam", 2); }},
        {"microphone plugged", [&](qint64 uid) { kit->onRemoteAudioStatus(uid, 3); }},
        {"microphone unplugged", [&](qint64 uid) { kit->onRemoteAudioStatus(uid, 0); }},
        {"audio granted", [&](qint64 uid) { kit->onModifyPermission(uid, 0, 1); }},
        {"audio taken", [&](qint64 uid) { kit->onModifyPermission(uid, 1, 0); }},
        {"hand up", [&](qint64 uid) { kit->onHandsUp(uid, 1, qint64(stamp++)); }},
        {"hand down", [&](qint64 uid) { kit->onHandsUp(uid, 0, 0); }},
        {"presenter", [&](qint64 uid) { kit->onModifyPresenter(uid); }},
        {"assistant joins", [&](qint64) { kit->onUserJoin(nextUid, 1, randomName(), "u", 2); present.push_back(nextUid++); }},
        {"rename", [&](qint64 uid) { kit->onModifyDisplayName(uid, randomName()); }},
        {"time passes", [&](qint64) { clock.clock.advance(50 + pick(600)); }},
    };
    for (int step = 0; step < 400; ++step) {
        const Op& op = ops[size_t(pick(int(ops.size())))];
        const qint64 uid = present.empty() ? 0 : present[size_t(pick(int(present.size())))];
        if (uid == 0 && std::string(op.name) != "join") continue;
        op.run(uid);
        checkScreen(QStringLiteral("step %1: %2 %3").arg(step).arg(op.name).arg(uid));
        if (HasFatalFailure()) return;
    }
    clock.clock.advance(2000);
    checkScreen("settled");
}

// A row view in the list lays its name and count out for the text it shows: a renamed participant's row
// shows the new name whole (not in the old name's width, "B\u2026"), the marks beside it move with it, and so
// it stays after the list is closed and opened again.
TEST_F(ViewTest, RenamedRowShowsTheNewNameAsAnyName) {
    setStore(100, 100);
    joined();
    kit->onModifyHost(0, 100);
    join(7, "Bob");
    kit->onHandsUp(7, 1, 1);
    kit->showUserList();
    module->layoutCellsNow();
    const auto shown = [&](qint64 uid) { return module->cellForRow(kit->indexOfUser(uid)); };
    const auto checkLikeAFreshRow = [&](qint64 uid, const QString& name, const char* step) {
        module->layoutCellsNow();
        MtgUIUserListCellView* c = shown(uid);
        ASSERT_TRUE(c) << step;
        auto* label = static_cast<ElidingLabel*>(c->userNameLabel);
        EXPECT_EQ(label->text(), name) << step;
        EXPECT_EQ(label->shownText(), name) << step << ": drawn as " << label->shownText().toStdString();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(name)) << step;
        // As drawn: the ink ends where the whole name's ink ends in a label with room to spare.
        QLabel whole(name);
        whole.setFont(label->font());
        whole.setPalette(label->palette());
        whole.setAlignment(label->alignment());
        whole.resize(label->width() + 200, label->height());
        EXPECT_EQ(inkRight(label), inkRight(&whole)) << step;
        // As wide as the name, at most a quarter of the row; the hand 28 points after it.
        EXPECT_EQ(label->width(), std::min(label->sizeHint().width(), int(c->width() * 0.25))) << step;
        EXPECT_EQ(c->handUpTag->x(), label->geometry().right() + 1 + 28) << step;
    };
    checkLikeAFreshRow(7, "Bob", "before");
    kit->onModifyDisplayName(7, "Bobby");
    QCoreApplication::processEvents();
    checkLikeAFreshRow(7, "Bobby", "renamed");
    kit->showUserList();  // closed
    ASSERT_FALSE(module->userListWC()->isVisible());
    kit->showUserList();  // and opened again
    checkLikeAFreshRow(7, "Bobby", "reopened");
    // Renamed while the list is closed; a shorter name gives the room back.
    kit->showUserList();
    kit->onModifyDisplayName(7, "Robert T.");
    kit->showUserList();
    checkLikeAFreshRow(7, "Robert T.", "renamed while closed");
    kit->onModifyDisplayName(7, "Bo");
    QCoreApplication::processEvents();
    checkLikeAFreshRow(7, "Bo", "shorter");
    // A name wider than a quarter of the row is cut in the renamed row as in any row.
    const QString longName = QString(60, QChar('W'));
    kit->onModifyDisplayName(7, longName);
    QCoreApplication::processEvents();
    module->layoutCellsNow();
    auto* label = static_cast<ElidingLabel*>(shown(7)->userNameLabel);
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(label->width(), int(shown(7)->width() * 0.25));
    // The participants' count in the bar grows from one digit to two.
    for (int i = 0; i < 10; ++i) join(200 + i, QString("P%1").arg(i));
    QCoreApplication::processEvents();
    module->layoutCellsNow();
    MtgUIUserListCellView* bar = shown(-1);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->numberLabel->text(),
              QString("(%1)").arg(int(kit->userListMarr().size()) - kit->indexOfUser(-1) - 1));
    EXPECT_GE(bar->numberLabel->width(),
              bar->numberLabel->fontMetrics().horizontalAdvance(bar->numberLabel->text()));
}

TEST(UserListButton, StatusesAndGeometry) {
    using B = MtgUIUserListCustomButton;
    EXPECT_EQ(B::statusFromRawValue(200), B::BUTTONSTATUS::ENTERED);
    EXPECT_EQ(B::statusFromRawValue(400), B::BUTTONSTATUS::EXITED);
    EXPECT_EQ(B::statusFromRawValue(401), B::BUTTONSTATUS::DOWN);
    EXPECT_FALSE(B::statusFromRawValue(402));
    EXPECT_EQ(B::imageRectForBounds(320, 40), QRectF(110, 12.5, 15, 15));
    EXPECT_EQ(B::titleRectForBounds(100, 40, QSizeF(140, 16)), QRectF(-20, 12, 140, 16));  // wider: negative x
}

TEST_F(ViewTest, ButtonReports) {
    MtgUIUserListCustomButton b;
    QList<int> seen;
    b.trackAreaBlock = [&](MtgUIUserListCustomButton::BUTTONSTATUS s) { seen << int(s); };
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(seen.isEmpty());  // no tracking installed
    b.tracArea = true;
    QApplication::sendEvent(&b, &enter);
    QApplication::sendEvent(&b, &leave);
    b.selected = true;
    QApplication::sendEvent(&b, &enter);
    b.resize(100, 40);
    b.show();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&b, &press);
    QApplication::sendEvent(&b, &release);
    EXPECT_EQ(seen, (QList<int>{200, 400, 401}));
    b.setEnabled(false);
    b.selected = false;
    QApplication::sendEvent(&b, &enter);
    QApplication::sendEvent(&b, &press);
    QApplication::sendEvent(&b, &release);
    EXPECT_EQ(seen.size(), 3);
}
