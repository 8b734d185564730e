// The live manager's layout document, the more module over the information and become-host windows, and the
// classroom module's notifications.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cmath>
#include <limits>

#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloJson.h"
#include "QuilloKit.h"
#include "toolbar_test_support.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"
#include "ui/live/AliveRoomWIndowController.h"
#include "ui/more/MtgEduModuleImpl.h"
#include "ui/more/MtgUIMoreModule.h"

using Json = nlohmann::ordered_json;

namespace {

// Works on the process-wide MtgLiveMgr and MtgEngineMgr singletons. SetUp clears the token and the
// screen share, sets the self uid to 7 and redirects sendLayoutInfo into sent. TearDown undoes all
// of it so later tests see a clean engine.
class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& mgr = MtgEngineMgr::shared();
        mgr._mtgToken->reset();
        mgr._selfUid = 7;
        mgr._screenShareInfo = {};
        live.reset();
        // The lambda captures this. TearDown must restore the saved callback, or the singleton
        // would keep calling into a destroyed fixture.
        live.sendLayoutInfo = [this](const QString& json) { sent.push_back(json); };
    }
    void TearDown() override {
        live.reset();
        live.sendLayoutInfo = saved;
        auto& mgr = MtgEngineMgr::shared();
        mgr._mtgToken->reset();
        mgr._selfUid = 0;
        mgr._screenShareInfo = {};
    }
    // Yields a null Json when parseJsonLimited refuses the text, so field checks fail instead of
    // throwing.
    static Json parse(const QString& text) {
        const auto doc = quillo::parseJsonLimited(text.toUtf8());
        return doc ? *doc : Json();
    }
    // The second tile's values are the ones checked in the layout entry below. The first tile's
    // uid 7 equals the fixture's self uid.
    static std::vector<SrvRecordItem> twoTiles() {
        return {{0, 0, 1, 0, 1, 0.5, 0.5, 7, "cam-1"}, {0.5, 0.25, 2, 1, 0, 0.5, 0.5, 9, "screen"}};
    }

    MtgLiveMgr& live = MtgLiveMgr::shared();
    // Member initializers run before SetUp, so this captures the callback the manager had before
    // the test replaced it.
    std::function<void(const QString&)> saved = MtgLiveMgr::shared().sendLayoutInfo;
    std::vector<QString> sent;
};

}  // namespace

// With no broadcast streams the document is single-line, with defaults autoCount 6, liveType 0,
// syncType 0 and an empty director. Once cdnConfig ids 1 and 2 are parsed, each stream gets its
// own entry with profileId set to its id and the same tile list.
TEST_F(LiveTest, DocumentWithoutAndWithBroadcastStreams) {
    live.updateLiveLayout(twoTiles());
    ASSERT_EQ(sent.size(), 1u);
    const Json none = parse(sent[0]);
    EXPECT_EQ(none["layouts"], Json::array());
    EXPECT_EQ(none["autoCount"], 6);
    EXPECT_EQ(none["director"], (Json{{"layout", Json::array()}}));
    EXPECT_EQ(none["liveType"], 0);
    EXPECT_EQ(none["syncType"], 0);
    EXPECT_EQ(sent[0].count('\n'), 0);

    MtgEngineMgr::shared()._mtgToken->parseMeetingData(
        R"({"meetingToken": {"cdnConfig": [{"id": 1}, {"id": 2}]}})");
    ASSERT_EQ(MtgEngineMgr::shared()._mtgToken->broadcastStreamArr(), (std::vector<qint64>{1, 2}));
    const Json two = parse(live.layoutInfoJSON());
    ASSERT_EQ(two["layouts"].size(), 2u);
    EXPECT_EQ(two["layouts"][0]["profileId"], 1);
    EXPECT_EQ(two["layouts"][1]["profileId"], 2);
    EXPECT_EQ(two["layouts"][0]["layout"], two["layouts"][1]["layout"]);
    EXPECT_EQ(two["layouts"][0]["layoutMode"], 0);
    const Json& item = two["layouts"][0]["layout"][1];
    EXPECT_EQ(item["x"], 0.5);
    EXPECT_EQ(item["y"], 0.25);
    EXPECT_EQ(item["z"], 2);
    EXPECT_EQ(item["content"], 1);
    EXPECT_EQ(item["renderMode"], 0);
    EXPECT_EQ(item["uid"], 9);
    EXPECT_EQ(item["sourceId"], "screen");

    // The local user sharing, or live type 1, gives layout mode 1 in every entry.
    MtgEngineMgr::shared()._screenShareInfo.uid = 7;
    const Json sharing = parse(live.layoutInfoJSON());
    for (const auto& e : sharing["layouts"]) EXPECT_EQ(e["layoutMode"], 1);
    MtgEngineMgr::shared()._screenShareInfo.uid = 9;
    EXPECT_EQ(parse(live.layoutInfoJSON())["layouts"][1]["layoutMode"], 0);
    live._liveBroadcastLayoutType = 1;
    EXPECT_EQ(parse(live.layoutInfoJSON())["layouts"][1]["layoutMode"], 1);

    // A coordinate with no JSON form writes "" (and throws nothing).
    auto bad = twoTiles();
    // NaN and infinity cannot be written as JSON numbers, so the whole document is sent as an
    // empty string.
    bad[0].width = std::numeric_limits<double>::quiet_NaN();
    live.updateLiveLayout(bad);
    EXPECT_EQ(sent.back(), QString(""));
    bad[0].width = INFINITY;
    live.updateLiveLayout(bad);
    EXPECT_EQ(sent.back(), QString(""));
}

TEST_F(LiveTest, ReadingRoundTripDefaultsAndBadText) {
    MtgEngineMgr::shared()._mtgToken->parseMeetingData(R"({"meetingToken": {"cdnConfig": [{"id": 4}]}})");
    // Of the three director entries only the object survives, giving size 1. Writing and then
    // reading back reproduces the identical string.
    live.onLiveLayoutInfo(R"({"autoCount": 9, "liveType": 1, "syncType": 2,
        "director": {"layout": [{"uid": 1, "sourceId": "d"}, 5, "x"]}, "layouts": []})");
    EXPECT_EQ(live._autoBroadcastChannelCount, 9);
    EXPECT_EQ(live._liveBroascastDirectorLayoutArr.size(), 1u);
    live.updateLiveLayout(twoTiles());
    const QString written = sent.back();
    live.reset();
    live.onLiveLayoutInfo(written);
    EXPECT_EQ(live._autoBroadcastChannelCount, 9);
    EXPECT_EQ(live._liveBroadcastLayoutType, 1);
    EXPECT_EQ(live._liveBroadcastSyncLayoutType, 2);
    ASSERT_EQ(live._liveBroascastLayoutArr.size(), 2u);
    EXPECT_EQ(live._liveBroascastLayoutArr[0]["sourceId"], "cam-1");
    EXPECT_EQ(live._liveBroascastDirectorLayoutArr.size(), 1u);
    EXPECT_EQ(live.layoutInfoJSON(), written) << "read back, the same document";

    // Missing and mistyped keys take the defaults; the first entry with a layout array is read.
    live.onLiveLayoutInfo(R"({"autoCount": "9", "liveType": true, "layouts": [3, {"profileId": 0},
        {"layout": [{"uid": 2}, [1]]}, {"layout": [{"uid": 3}]}], "director": []})");
    EXPECT_EQ(live._autoBroadcastChannelCount, 6);
    EXPECT_EQ(live._liveBroadcastLayoutType, 0);
    EXPECT_EQ(live._liveBroadcastSyncLayoutType, 0);
    ASSERT_EQ(live._liveBroascastLayoutArr.size(), 1u);
    EXPECT_EQ(live._liveBroascastLayoutArr[0]["uid"], 2);
    EXPECT_TRUE(live._liveBroascastDirectorLayoutArr.empty());

    // Empty text and text that is no object empty the lists and keep the numbers; so does broken or too
    // deep text; a null text changes nothing.
    live._autoBroadcastChannelCount = 3;
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const QString& text : {QString(""), QString("[1,2]"), QString("{\"autoCount\": 4"),
                                QString::fromStdString(deep), QString("\"text\"")}) {
        live._liveBroascastLayoutArr.push_back(MtgLiveMgr::Item::object());
        live.onLiveLayoutInfo(text);
        EXPECT_TRUE(live._liveBroascastLayoutArr.empty()) << text.toStdString().substr(0, 20);
        EXPECT_EQ(live._autoBroadcastChannelCount, 3);
    }
    live._liveBroascastLayoutArr.push_back(MtgLiveMgr::Item::object());
    // A null QString differs from the empty one above: it leaves the list untouched.
    live.onLiveLayoutInfo(QString());
    EXPECT_EQ(live._liveBroascastLayoutArr.size(), 1u);
    // Bad UTF-8 in a received document is refused, not kept.
    live.onLiveLayoutInfo(QString::fromLatin1("{\"layouts\": [{\"layout\": [{\"sourceId\": \"\xff\"}]}]}"));
    EXPECT_NE(live.layoutInfoJSON(), QString(""));
}

// A source counts as live only between onLiveStart and onLiveStop. It must have a numeric uid
// equal to the self uid 7 and a matching sourceId, so the string uid "7" and the entry without a
// uid do not count. Each start posts status 2, even when repeated, and stop posts 3. The observer
// captures locals, hence the unregister at the end.
TEST_F(LiveTest, LocalSourceOnlyWhileLiveAndStatusEvents) {
    std::vector<qint64> statuses;
    NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(MtgUIEvent::onLiveStatus),
                                                [&](const MtgNotification& n) { statuses.push_back(n.object.toLongLong()); });
    live.onLiveLayoutInfo(R"({"layouts": [{"layout": [{"uid": 7, "sourceId": "cam-1"}, {"uid": "7", "sourceId": "cam-2"},
        {"uid": 7}, {"sourceId": "cam-3"}]}]})");
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam-1")) << "before the live start";
    live.onLiveStart();
    EXPECT_TRUE(live.isLocalSourceInLiveLayout("cam-1"));
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam-2"));
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam-3"));
    live.onLiveStart();
    live.onLiveStop();
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam-1"));
    EXPECT_EQ(statuses, (std::vector<qint64>{2, 2, 3}));
    EXPECT_EQ(MtgLiveMgr::sharedPtr().get(), &live);
    NotificationCenter::defaultCenter().unregister(this);
}

// ----- classroom -----

namespace {
// Keeps the handler the module registers so the test can fire its callbacks directly. Every other
// call is a no-op returning 0.
class FakeEduKit : public EduControlKit {
public:
    std::weak_ptr<EduControlEvHandlerDelegate> handler;
    int64_t setEduControlHandler(std::weak_ptr<EduControlEvHandlerDelegate> d) override {
        handler = d;
        return 0;
    }
    int64_t openCallRoll(const QString&) override { return 0; }
    int64_t startCallRoll(const QString&, const QString&) override { return 0; }
    int64_t stopCallRoll() override { return 0; }
    int64_t openExamination(const QString&) override { return 0; }
    int64_t startExamination(const QString&, const QString&) override { return 0; }
    int64_t stopExamination() override { return 0; }
    int64_t setMeetingState(int64_t) override { return 0; }
    int64_t lockScreen(bool) override { return 0; }
};
}  // namespace

// The module registers its handler on construction; events before _callBack is set are lost.
// Call-roll and examination open, start and stop map to keys 8 through 13. Each carries a JSON
// string with exactly fromUid, hostUrl and attendeeUrl, absent URLs empty. The address's quotes,
// ampersand and slash must survive encoding. Chat permission gives key 7 with the raw number.
// Lock-screen and meeting-state produce no notification, hence 7 entries from 9 calls.
TEST(ClassroomModule, KeysAndShareInfo) {
    auto kit = std::make_shared<FakeEduKit>();
    auto module = std::make_unique<MtgEduModuleImpl>(kit);
    auto h = kit->handler.lock();
    ASSERT_TRUE(h);
    h->onCallRollStop(1);  // before the join installed the callback: dropped
    std::vector<std::pair<int, QVariant>> got;
    module->_callBack = [&](ENOTIFICATION key, const QVariant& v) { got.emplace_back(int(key), v); };
    const QString addr = "https://example.test/roll?a=1&b=\"x\"/";
    h->onCallRollHostOpen(1001, addr);
    h->onCallRollStart(2, "h", "a");
    h->onCallRollStop(3);
    h->onExaminationHostOpen(4, "h4");
    h->onExaminationStart(5, "h5", "a5");
    h->onExaminationStop(7);
    h->onChatPermission(3);
    h->onLockScreen(true);
    h->onMeetingState(1, 99);
    ASSERT_EQ(got.size(), 7u);
    const std::tuple<int, qint64, const char*, const char*> expected[] = {
        {8, 1001, "", ""}, {9, 2, "h", "a"}, {10, 3, "", ""}, {11, 4, "h4", ""}, {12, 5, "h5", "a5"}, {13, 7, "", ""}};
    for (size_t i = 0; i < 6; ++i) {
        const auto& [key, uid, host, attendee] = expected[i];
        EXPECT_EQ(got[i].first, key);
        ASSERT_EQ(got[i].second.typeId(), QMetaType::QString);
        const auto doc = quillo::parseJsonLimited(got[i].second.toString().toUtf8());
        ASSERT_TRUE(doc && doc->is_object());
        EXPECT_EQ(doc->size(), 3u);
        EXPECT_EQ((*doc)["fromUid"], uid);
        EXPECT_EQ((*doc)["hostUrl"], i == 0 ? addr.toStdString() : std::string(host));
        EXPECT_EQ((*doc)["attendeeUrl"], attendee);
    }
    EXPECT_EQ(got[6].first, 7);
    EXPECT_EQ(got[6].second.toLongLong(), 3);
    // The kit holds the handler weakly: it goes with the module.
    h.reset();
    module.reset();
    EXPECT_TRUE(kit->handler.expired());
}

// ----- more module -----

TEST(MoreModule, WrapsTheWindowStepsAndCutsPasswordsByCharacter) {
    toolbartest::app();
    auto& store = MtgEngineMgr::shared();
    // Self uid 7 and host uid 9 make the local user a non-host, the case where become-host
    // applies.
    store._selfUid = 7;
    store._hostUid = 9;
    MtgUIMoreModule more;
    more.showMeetingInfoWindow();
    ASSERT_TRUE(more.windows().meetingInfoWindowController());
    EXPECT_TRUE(more.windows().meetingInfoWindowController()->isWindowVisible());
    more.p_beHost();
    BehostWindowController* wc = more.windows().behostWindowController();
    EXPECT_TRUE(wc->isWindowVisible());
    // Twenty user-perceived characters, not twenty code units.
    BehostViewController* dialog = wc->behostViewController();
    dialog->_hostPWDTextField->setText(QString("e\u0301").repeated(25));
    dialog->controlTextDidChange();
    EXPECT_EQ(dialog->_hostPWDTextField->text(), QString("e\u0301").repeated(20));
    EXPECT_EQ(dialog->_hostPWDTextField->echoMode(), QLineEdit::Password);
    more.onModifyHost();
    EXPECT_FALSE(wc->isWindowVisible());
    more.clearData();
    EXPECT_FALSE(more.windows().meetingInfoWindowController()->isWindowVisible());
    store._selfUid = store._hostUid = 0;
}

// ----- live-room panel -----

TEST(LiveRoomPanel, ChoicesExcludeEachOtherAndTheWindowFollowsItsParent) {
    // The two choices behave as an exclusive group: clicking the checked one keeps it checked. The
    // video view's height is 76% of the panel height, truncated to int.
    toolbartest::app();
    QWidget meeting;
    meeting.resize(800, 600);
    meeting.show();
    AliveRoomWIndowController wc;
    AliveRoomViewController* panel = wc.aliveRoomViewController();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->autoAliveBtn->isChecked());
    EXPECT_FALSE(panel->DIYALive->isChecked());
    panel->autoAliveBtn->click();
    panel->autoAliveBtn->click();  // the selected one stays selected
    EXPECT_TRUE(panel->autoAliveBtn->isChecked());
    panel->DIYALive->click();
    EXPECT_FALSE(panel->autoAliveBtn->isChecked());
    EXPECT_TRUE(panel->DIYALive->isChecked());
    panel->autoAliveBtn->click();
    EXPECT_FALSE(panel->DIYALive->isChecked());
    // Fixed size, the close button only.
    EXPECT_EQ(wc.window()->minimumSize(), wc.window()->maximumSize());
    EXPECT_FALSE(wc.window()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(wc.window()->windowFlags() & Qt::WindowMaximizeButtonHint);
    wc.window()->resize(AliveRoomWIndowController::kWidth, AliveRoomWIndowController::kHeight);
    EXPECT_EQ(panel->aliveVideoView->geometry().height(), int(panel->height() * 0.76));

    // The window stays attached to its parent when it becomes main, but detaches and stays visible
    // while the meeting window is full screen. Closing it also detaches it. The global full-screen
    // flag is reset so later tests are unaffected.
    wc.showAbove(&meeting);
    EXPECT_EQ(wc.window()->attachedParent(), &meeting);
    wc.windowDidBecomeMain();
    EXPECT_EQ(wc.window()->attachedParent(), &meeting);
    MtgEngineMgr::shared().meetingWindowIsFullScreen = true;
    wc.windowDidBecomeMain();
    EXPECT_EQ(wc.window()->attachedParent(), nullptr);
    EXPECT_TRUE(wc.window()->isVisible());
    MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
    wc.showAbove(&meeting);
    wc.window()->close();
    EXPECT_EQ(wc.window()->attachedParent(), nullptr);
}
