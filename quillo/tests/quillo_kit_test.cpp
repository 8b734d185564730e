// QuilloKit and the main module over the meeting engine's stand-in: the kit's states, refused joins, the
// meeting number in the title, the construction and the life-cycle fan-out against recording modules, and
// the teardown.
#include <QMenu>

#include "quillo_main_support.h"

using namespace quillomain;

namespace {

// Each KitTest runs on MainFixture: the fake engine behind MtgEngineKit, recording modules and a
// RecordingApp as delegate.
class KitTest : public MainFixture {};

// Walks QuilloKit through its three states, idle, ready after createUISDK and shown after
// joinMeeting, checking which calls each state refuses.
TEST_F(KitTest, StateTable) {
    auto& kit = QuilloKit::shared();
    // Idle.
    EXPECT_EQ(kit.destroyUISDK(), ERETURNCODE::failure);
    EXPECT_EQ(kit.setOption(QuilloOptionType::serverUri, QString("http://x")), ERETURNCODE::failure);
    EXPECT_EQ(kit.joinMeeting(nullptr, meetingData(123456), "", "", 0, "", ""), ERETURNCODE::failure);
    EXPECT_EQ(kit.roomWindowController(), nullptr);
    EXPECT_EQ(kit.leaveMeeting(), ERETURNCODE::success);
    EXPECT_EQ(kit.closeMeeting(), ERETURNCODE::success);
    EXPECT_EQ(kit.getErrorMsg(ERRORCODE::noError), QString(""));
    // Ready; a second createUISDK replaces the main module (the store's observers stay, once).
    ASSERT_EQ(kit.createUISDK("key"), ERETURNCODE::success);
    // A second createUISDK in Ready also succeeds; the observer counts of 1 show that the store's
    // observers are not added a second time.
    ASSERT_EQ(kit.createUISDK("key"), ERETURNCODE::success);
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(MtgUIEvent::onLiveStatus), 1);
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(MtgUIEvent::showSetView), 1);
    // After destroyUISDK in Ready, the kit still takes setOption and a join without another
    // createUISDK.
    EXPECT_EQ(kit.destroyUISDK(), ERETURNCODE::success);
    EXPECT_EQ(kit.setOption(QuilloOptionType::serverUri, QString("http://svc")), ERETURNCODE::success);
    // An option type outside QuilloOptionType (7) is refused; the accepted serverUri shows up in
    // the engine log as option 0.
    EXPECT_EQ(kit.setOption(qint64(7), QString("x")), ERETURNCODE::failure);
    EXPECT_EQ(engineCount("setOption 0 http://svc"), 1u);
    // Shown.
    ASSERT_EQ(kit.joinMeeting(nullptr, meetingData(123456), "", "", 0, "", ""), ERETURNCODE::success);
    EXPECT_TRUE(kit.hasShowUI());
    QuilloMainModule* module = kit.mainModule();
    // While shown, createUISDK, a second join and setOption are all refused, and the main module
    // is not replaced.
    EXPECT_EQ(kit.createUISDK("key"), ERETURNCODE::failure);
    EXPECT_EQ(kit.joinMeeting(nullptr, meetingData(654321), "", "", 0, "", ""), ERETURNCODE::failure);
    EXPECT_EQ(kit.setOption(QuilloOptionType::serverUri, QString("http://y")), ERETURNCODE::failure);
    EXPECT_EQ(kit.mainModule(), module);
    // Only the accepted join reached the engine, with the token JSON, the meeting id and 0; the
    // refused 654321 left no call.
    EXPECT_EQ(engineCount("joinMeeting {\"tyxUrl\":\"http://127.0.0.1:1\",\"meetingKey\":\"k\"} 123456 0"), 1u);
    EXPECT_EQ(engineCount("joinMeeting {\"tyxUrl\":\"http://127.0.0.1:1\",\"meetingKey\":\"k\"} 654321 0"), 0u);
    // closeMeeting while shown is passed to the engine exactly once.
    EXPECT_EQ(kit.closeMeeting(), ERETURNCODE::success);
    EXPECT_EQ(engineCount("closeMeeting"), 1u);
    // The left report goes back to Ready while the window is still up (its controller kept out here).
    NotificationCenter::defaultCenter().unregister(viewController());
    module->onLeaveMeeting(3);
    EXPECT_FALSE(kit.hasShowUI());
    EXPECT_NE(kit.mainModule(), nullptr);
    EXPECT_NE(kit.roomWindowController(), nullptr);
}

// Each bad meeting payload must fail the join and be fully torn down before joinMeeting returns:
// one uiDestroyed report, no module, no controller, and no joinMeeting call at the engine.
TEST_F(KitTest, RefusedJoinsTearDownBeforeReturning) {
    struct Case {
        const char* name;
        QString data;
    } cases[] = {
        {"not JSON", "{nope"},
        {"meeting id 0", meetingData(0)},
        {"negative meeting id", meetingData(-5)},
        {"no meeting token", meetingData(123456, QString())},
        {"meeting token not an object", meetingData(123456, "\"text\"")},
        // A meeting id that is not a whole number would join meeting 1 or 7: bad meeting data.
        {"meeting id true", R"({"meetingId":true,"meetingToken":{"meetingKey":"k"}})"},
        {"meeting id a text", R"({"meetingId":"7","meetingToken":{"meetingKey":"k"}})"},
        {"meeting id fractional", R"({"meetingId":7.5,"meetingToken":{"meetingKey":"k"}})"},
        {"top-level meeting id a text, a nested one fine",
         R"({"meetingId":"7","info":{"meetingId":7},"meetingToken":{"meetingKey":"k"}})"},
    };
    auto& kit = QuilloKit::shared();
    for (const auto& c : cases) {
        // Cleared for each case so that the uiDestroyed count belongs to this case alone.
        journal().clear();
        ASSERT_EQ(kit.createUISDK("key"), ERETURNCODE::success) << c.name;
        EXPECT_EQ(kit.joinMeeting(nullptr, c.data, "", "", 0, "", ""), ERETURNCODE::failure) << c.name;
        EXPECT_EQ(linesWith("app uiDestroyed").size(), 1u) << c.name;
        EXPECT_FALSE(kit.hasShowUI()) << c.name;
        EXPECT_EQ(kit.mainModule(), nullptr) << c.name;
        EXPECT_EQ(kit.roomWindowController(), nullptr) << c.name;
        // rfind(..., 0) tests for a prefix: no engine call may begin with joinMeeting.
        for (const auto& call : engineCalls()) EXPECT_EQ(call.rfind("joinMeeting", 0), std::string::npos) << c.name;
        // Runs the posted second half of the teardown before the next case calls createUISDK.
        settle();
    }
    // A later join is accepted.
    startMeeting();
    EXPECT_TRUE(kit.hasShowUI());
}

// The meeting joined is the top-level "meetingId" whatever a nested one says; a whole number sent as a
// double is that number.
TEST_F(KitTest, TheTopLevelMeetingIdIsTheMeetingJoined) {
    // Each case gives the exact engine line. Without a top-level id, the nested info.meetingId is
    // used (5550005), and 5550006.0 is joined as 5550006. The token passed here has no tyxUrl, so
    // the line carries only meetingKey.
    struct Case {
        const char* name;
        QString data;
        const char* join;
    } cases[] = {
        {"nested after", R"({"meetingId":5550003,"info":{"meetingId":42},"meetingToken":{"meetingKey":"k"}})",
         "joinMeeting {\"meetingKey\":\"k\"} 5550003 0"},
        {"nested before", R"({"info":{"meetingId":42},"meetingId":5550004,"meetingToken":{"meetingKey":"k"}})",
         "joinMeeting {\"meetingKey\":\"k\"} 5550004 0"},
        {"only nested", R"({"info":{"meetingId":5550005},"meetingToken":{"meetingKey":"k"}})",
         "joinMeeting {\"meetingKey\":\"k\"} 5550005 0"},
        {"integral double", R"({"meetingId":5550006.0,"meetingToken":{"meetingKey":"k"}})",
         "joinMeeting {\"meetingKey\":\"k\"} 5550006 0"},
    };
    auto& kit = QuilloKit::shared();
    for (const auto& c : cases) {
        ASSERT_EQ(kit.createUISDK("key"), ERETURNCODE::success) << c.name;
        ASSERT_EQ(kit.joinMeeting(nullptr, c.data, "", "", 0, "", ""), ERETURNCODE::success) << c.name;
        EXPECT_EQ(engineCount(c.join), 1u) << c.name;
        // destroyUI plus settle takes the kit back to idle, so the next case's createUISDK and
        // join are accepted.
        kit.destroyUI();
        settle();
    }
}

// All the expected texts fit one rule: a run of five or fewer digits stays whole, and a longer run
// puts its first three digits in a group and groups the rest the same way. So 12345678 gives 123
// and 45678, and 1234567890123 gives 123, 456, 789 and 0123.
TEST_F(KitTest, MeetingNumberGrouping) {
    const std::pair<qint64, const char*> cases[] = {
        {12, "12"},
        {12345, "12345"},
        {123456, "123 456"},
        {1234567, "123 4567"},
        {12345678, "123 45678"},
        {123456789, "123 456 789"},
        {1234567890, "123 456 7890"},
        {1234567890123, "123 456 789 0123"},
    };
    // The id goes into the failure message so a failing case can be told apart.
    for (const auto& [id, text] : cases) EXPECT_EQ(QuilloMainModule::meetingNumberText(id), QString(text)) << id;
}

// The title is login_title, seven spaces, the meeting-ID label, " : " and the grouped number.
TEST_F(KitTest, TitleSuffixAndJoinWiring) {
    startMeeting(123456789);
    EXPECT_EQ(meetingWindow()->windowTitle(), localizedString("login_title") + "       " +
                                                  localizedString("login_title_meetingID") +
                                                  " : 123 456 789");
    EXPECT_EQ(meetingWindow()->objectName(), "meetingWindow");
    EXPECT_TRUE(meetingWindow()->isVisible());
    // While the join is pending, the window shows its joining indicator.
    auto* ui = static_cast<MtgUIMainUIImpl*>(viewController()->mainUIModule());
    EXPECT_TRUE(ui->indicator()->isVisible());  // the joining indicator spins in the window
    // The suffix goes after whatever title the window has.
    QuilloKit::shared().destroyUI();
    settle();
    // A fresh kit and window after the teardown; 12345 has five digits, so it appears ungrouped
    // after the label.
    ASSERT_EQ(QuilloKit::shared().createUISDK("key"), ERETURNCODE::success);
    ASSERT_EQ(QuilloKit::shared().joinMeeting(nullptr, meetingData(12345), "", "", 0, "", ""), ERETURNCODE::success);
    EXPECT_TRUE(meetingWindow()->windowTitle().endsWith("       Meeting ID : 12345"));
    // A join result of 0 hides the indicator.
    mainModule()->onJoinMeeting(7, 1, "Ann", "ann", 0, 0);
    // The check also passes when mainUIModule is null; all it requires is that no indicator is
    // visible.
    EXPECT_FALSE(viewController()->mainUIModule() &&
                 static_cast<MtgUIMainUIImpl*>(viewController()->mainUIModule())->indicator()->isVisible());
}

// Checks the order in which createUISDK builds the modules and the first wiring steps that
// joinMeeting does.
TEST_F(KitTest, ConstructionAndJoinOrder) {
    ASSERT_EQ(QuilloKit::shared().createUISDK("key"), ERETURNCODE::success);
    // Each factory's constructor notes "make <name>". The user list, setting and video modules get
    // their delegate right after they are built, and "set" shows that each one could be locked.
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "make userList", "userList.setDelegate set", "make toolbar", "make ant", "make setting",
                             "setting.setModuleDeleagte set", "make more", "make preview", "make video",
                             "video.setDelegate set", "make stats", "make edu"}));
    journal().clear();
    ASSERT_EQ(QuilloKit::shared().joinMeeting(nullptr, meetingData(123456), "", "", 0, "", ""), ERETURNCODE::success);
    const auto wiring = journal();
    // Only the first six wiring steps are fixed; more may follow them.
    ASSERT_GE(wiring.size(), 6u);
    // The expected render mode is read from the store's meeting token, so the line matches
    // whatever value the token holds.
    EXPECT_EQ(std::vector<std::string>(wiring.begin(), wiring.begin() + 6),
              (std::vector<std::string>{"edu.updateIndustryWording", "video.setParent", "sort.setParent",
                                        "toolbar.setParentView", "ant.setParentView",
                                        "video.setRenderMode " + std::to_string(MtgEngineMgr::shared()._mtgToken->videoRenderMode())}));
    // The closures reach their modules.
    journal().clear();
    // The toolbar's stats-view closure ends in the stats module's setStatsView.
    mainModule()->toolbarModule()->_statsViewClosure(nullptr);
    EXPECT_EQ(journal(), std::vector<std::string>{"stats.setStatsView"});
    // The bus: "showSetView" opens the settings window.
    journal().clear();
    // A showSetView post on the bus opens the settings window with false.
    MtgUIEvent::postShowSetView();
    EXPECT_EQ(journal(), std::vector<std::string>{"setting.showSetWindow false"});
}

// Every event in the order the modules, the bus and the application hear it.
TEST_F(KitTest, LifeCycleFanOut) {
    // startMeeting leaves the journal empty, so every line below comes from these events.
    startMeeting();
    for (const char* name : {MtgUIEvent::onJoinMeeting, MtgUIEvent::onLeaveMeeting, MtgUIEvent::onCloseMeeting,
                             MtgUIEvent::onDisconnectMeeting}) {
        // The test observes the four bus events and notes each one with its object as a number,
        // which places the bus post among the module calls and the application report.
        NotificationCenter::defaultCenter().observe(this, name, [name](const MtgNotification& n) {
            note(std::string("event ") + name + " " + std::to_string(n.object.toLongLong()));
        });
    }
    // The view controller's own answers are kept out: these events go to the modules only.
    NotificationCenter::defaultCenter().unregister(viewController());
    // Routes the module's reports past the view controller; store is the process-wide singleton
    // these handlers write into.
    QuilloMainModule* m = mainModule();
    auto& store = MtgEngineMgr::shared();

    // Join result 0: the self uid is stored, then the modules hear it in journal order, then the
    // bus, then the application. The " started" suffix shows that stats already had isStart set.
    m->onJoinMeeting(42, 1, "Ann", "ann", 0, 0);
    EXPECT_EQ(store._selfUid, 42);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "userList.onJoinMeeting 42 1 Ann ann 0", "toolbar.createToolbar",
                             "toolbar.setupMeetingSyncContainer", "video.onJoinMeetingSuccess", "ant.onJoinMeeting",
                             "stats.onJoinMeeting 42 Ann 0 started", "event onJoinMeeting 0", "app joined 42 0"}));
    journal().clear();
    // The stats stream closure passes its four strings to toolbar.showNetworkInfo, joined with
    // commas.
    m->statsModule()->_statsStreamsMacClosure("1", "2", "3", "4");
    EXPECT_EQ(journal(), std::vector<std::string>{"toolbar.showNetworkInfo 1,2,3,4"});

    journal().clear();
    // The own share started again after a rejoin comes once the video area is ready: it takes the first
    // place, as a share started in the meeting does, instead of waiting behind the cameras for the first sort.
    m->onMeetingReady();
    // The ready flag is set in the store, the toolbar refreshes its buttons, whiteboard, video and
    // screen share follow in that order, the user list is marked ready, and the application hears
    // of it last.
    EXPECT_TRUE(store._bMeetingReady);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "toolbar.p_initMeetingTimeStamp", "toolbar.updateScreenShareButton",
                             "toolbar.updateHandsUpButton", "toolbar.updateVideoButton", "toolbar.updateAudioButton",
                             "toolbar.updateLoudSpeakerButton", "wb.onMeetingReady", "video.onMeetingReady",
                             "ss.onMeetingReady", "userList._isReaday true", "app ready"}));

    journal().clear();
    // The bus event carries the raw 300 while the application gets 0; a disconnect leaves the UI
    // shown.
    m->onDisconnect(300);
    const std::vector<std::string> disconnect{
        "ant.onDisconnect", "userList.onDisconnect", "toolbar.clearData", "video.p_clearData", "stats.onDisconnect",
        "setting.clearData", "more.clearData", "preview.closePreviewWindow", "event onDisconnectMeeting 300",
        "app disconnected 0"};
    EXPECT_EQ(journal(), disconnect);
    EXPECT_TRUE(QuilloKit::shared().hasShowUI());
    // A second disconnect runs every step again.
    journal().clear();
    m->onDisconnect(300);
    EXPECT_EQ(journal(), disconnect);

    journal().clear();
    // A failover reaches the sort module only, with its number; nothing else shows in the journal.
    m->onMeetingFailover(2);
    EXPECT_EQ(journal(), std::vector<std::string>{"sort.onMeetingFailover 2"});

    journal().clear();
    // A non-zero join result (207) reaches no module; only the bus and the application get it.
    m->onJoinMeeting(42, 1, "Ann", "ann", 0, 207);
    EXPECT_EQ(journal(), (std::vector<std::string>{"event onJoinMeeting 207", "app joined 42 207"}));

    journal().clear();
    // On close, the application report comes before the bus event, the other way round from leave
    // and disconnect, and the kit stops showing UI.
    m->onCloseMeeting(9);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "video.p_clearData", "ant.onCloseMeeting", "setting.clearData", "userList.onCloseMeeting",
                             "toolbar.clearData", "more.clearData", "preview.closePreviewWindow", "app closed 0",
                             "event onCloseMeeting 9"}));
    EXPECT_FALSE(QuilloKit::shared().hasShowUI());

    journal().clear();
    // A user is placed in the store's list so the leave can be seen to empty it.
    store._userListArr->push_back(std::make_shared<MtgUIUser>());
    // The leave reason 5 reaches stats and the bus, while the application gets 0.
    m->onLeaveMeeting(5);
    EXPECT_TRUE(store._userListArr->empty());
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "setting.clearData", "userList.onLeaveMeeting", "toolbar.clearData", "more.clearData",
                             "video.p_clearData", "ant.onLeaveMeeting", "stats.onLeaveMeeting 5",
                             "preview.closePreviewWindow", "event onLeaveMeeting 5", "app left 0"}));
    // Drops the test's own observers so their lambdas cannot run after this test.
    NotificationCenter::defaultCenter().unregister(this);
}

// With no delegate, every teardown step still runs but no report goes to the application.
TEST_F(KitTest, WithoutOwnerEveryStepButTheReportsRuns) {
    startMeeting();
    QuilloMainModule* m = mainModule();
    m->delegate = nullptr;
    NotificationCenter::defaultCenter().unregister(viewController());
    m->onLeaveMeeting(0);
    EXPECT_TRUE(linesWith("app").empty());
    EXPECT_EQ(linesWith("preview.closePreviewWindow").size(), 1u);
    EXPECT_TRUE(QuilloKit::shared().hasShowUI());  // nobody told the kit
    // Puts the kit back as delegate before the fixture's TearDown runs destroyUI.
    m->delegate = &QuilloKit::shared();
}

// destroyUI takes down the window, the tip window, the live status, the main module and its
// observers, and the engine, and it does so before returning.
TEST_F(KitTest, TeardownOrderAndNotifications) {
    startMeeting();
    MtgUITipManager::shared().tipWindow = std::make_unique<TipsWindow>();
    MtgLiveMgr::shared()._liveStatus = 2;
    QPointer<QWidget> window = meetingWindow();
    NotificationCenter::defaultCenter().observe(this, "probe", [](const MtgNotification&) {});
    // The engine is there until the teardown, gone when the application hears of it.
    bool engineAtUiDestroy = true;
    // Probe notes at onUiDestory time whether the engine still exists; false shows that the engine
    // is destroyed before the application is told.
    struct Probe : RecordingApp {
        bool* engine;
        void onUiDestory() override { *engine = MtgEngineKit::shareInstance()->engineCreated(); RecordingApp::onUiDestory(); }
    };
    auto probe = std::make_shared<Probe>();
    probe->engine = &engineAtUiDestroy;
    QuilloKit::shared().setMeetingDelegate(probe);
    QuilloKit::shared().destroyUI();
    EXPECT_FALSE(engineAtUiDestroy);
    EXPECT_EQ(linesWith("app uiDestroyed").size(), 1u);
    // The QPointer turns null once the window widget is deleted, so the window is gone by the time
    // destroyUI returns.
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(MtgUITipManager::shared().tipWindow, nullptr);
    // The live status is reset to 0, from the 2 set above.
    EXPECT_EQ(MtgLiveMgr::shared()._liveStatus, 0);
    EXPECT_EQ(QuilloKit::shared().mainModule(), nullptr);
    EXPECT_FALSE(QuilloKit::shared().hasShowUI());
    // The main module's observers went with it.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(MtgUIEvent::showSetView), 0);
    NotificationCenter::defaultCenter().unregister(this);
}

TEST_F(KitTest, NotificationsReachTheApplication) {
    startMeeting();
    // The application gets the notification's number as its key and the value as it was sent;
    // showChat arrives as 5.
    QuilloKit::shared().onNotification(ENOTIFICATION::showChat, QVariant::fromValue(meetingWindow()));
    EXPECT_EQ(linesWith("app notification 5").size(), 1u);
    EXPECT_EQ(app->lastValue.value<QWidget*>(), meetingWindow());
    // The classroom's callback goes the same way.
    mainModule()->eduModule()->_callBack(ENOTIFICATION::chatPermission, qint64(1));
    EXPECT_EQ(linesWith("app notification 7").size(), 1u);
    ENOTIFICATION key;
    // Raw 13 maps to examinationStop; 14 and -1 are refused.
    EXPECT_TRUE(enotificationFromRaw(13, &key));
    EXPECT_EQ(key, ENOTIFICATION::examinationStop);
    EXPECT_FALSE(enotificationFromRaw(14, &key));
    EXPECT_FALSE(enotificationFromRaw(-1, &key));
    // Without a delegate nothing is sent, and nothing breaks.
    QuilloKit::shared().setMeetingDelegate({});
    // Cleared after the delegate is removed, so any "app" line below would come from these two
    // calls.
    journal().clear();
    QuilloKit::shared().onNotification(ENOTIFICATION::aboutUs, QString(""));
    // The join report also goes nowhere once no delegate is set.
    mainModule()->onJoinMeeting(1, 1, "", "", 0, 0);
    EXPECT_TRUE(linesWith("app").empty());
}

// The settings item is put into the application menu only once and is taken out by pointer, not by
// position.
TEST_F(KitTest, SettingsItemIsInsertedOnceAndRemovedByItself) {
    QMenu menu;
    for (int i = 0; i < 8; ++i) menu.addAction(QString("item %1").arg(i));
    setQuilloApplicationMenu(&menu);
    {
        MtgUIMainUIImpl ui;
        ui.addSetMenu();
        // A second addSetMenu adds nothing: 8 items plus one. The item lands at index 6.
        ui.addSetMenu();
        ASSERT_EQ(menu.actions().size(), 9);
        EXPECT_EQ(menu.actions().at(6), ui.setMenuItem());
        // The application puts an item in front of it meanwhile: removal still takes the settings item only.
        menu.insertAction(menu.actions().at(0), new QAction("new first", &menu));
        // The second remove finds nothing left to take: 9 is the 8 items plus the one inserted in
        // front.
        ui.removeSetMenu();
        ui.removeSetMenu();
        EXPECT_EQ(menu.actions().size(), 9);
        for (QAction* a : menu.actions()) EXPECT_NE(a->text(), localizedString("toolbar_Set"));
    }
    // A short menu gets the item at its end instead of failing.
    QMenu shortMenu;
    shortMenu.addAction("only");
    setQuilloApplicationMenu(&shortMenu);
    {
        MtgUIMainUIImpl ui;
        // A menu with a single item takes the settings item at index 1.
        ui.addSetMenu();
        EXPECT_EQ(shortMenu.actions().size(), 2);
        EXPECT_EQ(shortMenu.actions().at(1)->text(), localizedString("toolbar_Set"));
    }
    EXPECT_EQ(shortMenu.actions().size(), 1);  // taken away when the object goes
    // Clears the global menu pointer, since both menus are local and are destroyed when the test
    // returns.
    setQuilloApplicationMenu(nullptr);
}

}  // namespace
