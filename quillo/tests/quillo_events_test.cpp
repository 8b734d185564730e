// The main module's participant, media and role events and its dispatch of toolbar commands, module
// reports, peer messages and the become-host result, against recording modules, tips and kit calls.
#include "quillo_main_support.h"
#include "ui/ant/MtgUIScreenShareToolWC.h"

#include <algorithm>
#include <thread>

namespace quillomain {
namespace {

// Turns a flag into "1" or "0", the form every recorded line in this file uses for booleans, so
// expectations such as "tile setBackground 1" compare as plain strings.
std::string b(bool v) {
    return v ? "1" : "0";
}

// Records the two calls the main module makes on a participant's tile view. Each line is tagged
// with the uid of the user passed in, or -1 when none is passed, so a test can tell which
// participant's tile was reached.
class EvTileView : public MtgUIVideoNormalView {
public:
    void updateAudioIcon(const MtgUIUserPtr& user, bool open) override {
        note("tile " + std::to_string(user ? user->uid : -1) + " updateAudioIcon " + b(open));
    }
    void setBackground(bool bg) override { note("tile setBackground " + b(bg)); }
};

// Records only the request to show the video list window. The floating toolbar's tag 1 is expected
// to end here, reached through the sorter's _viewManager that EvVideo wires up.
class EvViewManager : public MtgUIAudioAndVideoViewModule {
public:
    void showVideoListWindow() override { note("viewManager.showVideoListWindow"); }
};

// Records every sorter notification under "sort." with its arguments, so the place of sorter calls
// within an event's fan-out can be asserted. onActiveSpeaker records only the number of uids: {1,
// 42} appears as "sort.onActiveSpeaker 2".
class EvSort : public RecSort {
public:
    void onUserLeave(qint64 uid) override { note("sort.onUserLeave " + std::to_string(uid)); }
    void onModifyPresenter(qint64 uid) override { note("sort.onModifyPresenter " + std::to_string(uid)); }
    void onModifyPermission(qint64 uid) override { note("sort.onModifyPermission " + std::to_string(uid)); }
    void onActiveSpeaker(const std::vector<quint32>& u) override { note("sort.onActiveSpeaker " + std::to_string(u.size())); }
    void updateAudioLevel(qint64 uid, qint64 l) override {
        note("sort.updateAudioLevel " + std::to_string(uid) + " " + std::to_string(l));
    }
    void onUserFirstVideoFrame(qint64 uid, const QString& s) override {
        note("sort.onUserFirstVideoFrame " + std::to_string(uid) + " " + s.toStdString());
    }
    void setVideoLayoutType(qint64 l, bool f) override {
        note("sort.setVideoLayoutType " + std::to_string(l) + " " + b(f));
    }
    // Records only whether a layout was passed. The sync-type and follow-presenter cases both
    // expect "none", so in those paths the main module hands over no layout object.
    void sortWhenReceiveSyncLayout(const std::shared_ptr<MtgSyncLayout>& l) override {
        note(std::string("sort.sortWhenReceiveSyncLayout ") + (l ? "layout" : "none"));
    }
};

// Records the video kit's calls under "video." and owns the sorter and view manager the main
// module reaches through it. The lifecycle overrides are left empty, so joining, readiness and
// clearing leave no lines in the journal.
class EvVideo : public MtgUIAudioAndVideoKit {
public:
    // Points the owned sorter at the owned view manager. The pointer is to a member of this same
    // object, so it is valid only while this EvVideo lives, and a copy would still point at the
    // original's views.
    EvVideo() { sort._viewManager = &views; }
    // Hands out the sorter that the fixture's addTile fills with tiles. The main module finds
    // participants' tile views through this same object.
    MtgVideoSort* videoSortModule() override { return &sort; }
    void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate>) override {}
    void setParent(QWidget*) override {}
    void onJoinMeetingSuccess() override {}
    void onMeetingReady() override {}
    void p_clearData() override {}
    void setRenderMode(qint64 m) override { note("video.setRenderMode " + std::to_string(m)); }
    void onLocalVideoStatus(const QString& s, qint64 st) override {
        note("video.onLocalVideoStatus " + s.toStdString() + " " + std::to_string(st));
    }
    void onRemoteVideoStatus(qint64 uid, const QString& s, qint64 st, qint64 c) override {
        note("video.onRemoteVideoStatus " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(st) +
             " " + std::to_string(c));
    }
    void onModifyVideoPermission(qint64 uid, const QString& s, qint64 o, qint64 n, bool bc) override {
        note("video.onModifyVideoPermission " + std::to_string(uid) + " " + s.toStdString() + " " +
             std::to_string(o) + " " + std::to_string(n) + " " + b(bc));
    }
    void updateTileNames(const MtgUIUserPtr& u) override {
        note("video.updateTileNames " + (u ? std::to_string(u->uid) : std::string("none")));
    }
    void showNowSpeakerWindow(bool s) override { note("video.showNowSpeakerWindow " + b(s)); }
    void onNetworkQualitySend(qint64 q) override { note("video.onNetworkQualitySend " + std::to_string(q)); }
    void onNetworkQualityRecv(qint64 q) override { note("video.onNetworkQualityRecv " + std::to_string(q)); }
    void onModifyHost() override { note("video.onModifyHost"); }
    // Runs the base kit's handling of the layout first and only then records the call, so the
    // kit's own behaviour is still exercised while the line shows that the call arrived.
    void onModifyMeeting(const std::shared_ptr<MtgSyncLayout>& l) override {
        MtgUIAudioAndVideoKit::onModifyMeeting(l);
        note("video.onModifyMeeting");
    }
    EvSort sort;
    EvViewManager views;
};

// Records each user-list notification under "list.". onUserJoin keeps only the uid and display
// name, and the name callbacks keep the source id and the new name only, which is why expectations
// show "Rob" or "b" but never the old value.
class EvUserList : public RecUserList {
public:
    void onUserJoin(qint64 uid, qint64, const QString& dn, const QString&, qint64) override {
        note("list.onUserJoin " + std::to_string(uid) + " " + dn.toStdString());
    }
    void onUserLeave(qint64 uid) override { note("list.onUserLeave " + std::to_string(uid)); }
    void onModifyDisplayName(qint64 uid, const QString& n) override {
        note("list.onModifyDisplayName " + std::to_string(uid) + " " + n.toStdString());
    }
    void onModifyVideoSourceName(qint64 uid, const QString& s, const QString& n) override {
        note("list.onModifyVideoSourceName " + std::to_string(uid) + " " + s.toStdString() + " " + n.toStdString());
    }
    void onLocalModifyVideoSourceName(const QString& s, const QString& n) override {
        note("list.onLocalModifyVideoSourceName " + s.toStdString() + " " + n.toStdString());
    }
    void onAppEnterBackground(qint64 uid, qint64 s) override {
        note("list.onAppEnterBackground " + std::to_string(uid) + " " + std::to_string(s));
    }
    void onHandsUp(qint64 uid, qint64 s, qint64 t) override {
        note("list.onHandsUp " + std::to_string(uid) + " " + std::to_string(s) + " " + std::to_string(t));
    }
    void onQuerySortedUserList(const QString& j) override { note("list.onQuerySortedUserList " + j.toStdString()); }
    void onModifyHost(qint64 o, qint64 n) override {
        note("list.onModifyHost " + std::to_string(o) + " " + std::to_string(n));
    }
    void onModifyPresenter(qint64 n) override { note("list.onModifyPresenter " + std::to_string(n)); }
    void onModifyGlobalPermission(qint64 p) override { note("list.onModifyGlobalPermission " + std::to_string(p)); }
    void onModifyPermission(qint64 uid, qint64 o, qint64 n) override {
        note("list.onModifyPermission " + std::to_string(uid) + " " + std::to_string(o) + " " + std::to_string(n));
    }
    void onModifyVideoPermission(qint64 uid, const QString& s, qint64 n) override {
        note("list.onModifyVideoPermission " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(n));
    }
    void onModifyReqPermission(qint64 uid, qint64 n) override {
        note("list.onModifyReqPermission " + std::to_string(uid) + " " + std::to_string(n));
    }
    void onModifyReqVideoPermission(qint64 uid, const QString& s, qint64 n) override {
        note("list.onModifyReqVideoPermission " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(n));
    }
    void onLocalAudioStatus(qint64 s) override { note("list.onLocalAudioStatus " + std::to_string(s)); }
    void onRemoteAudioStatus(qint64 uid, qint64 s) override {
        note("list.onRemoteAudioStatus " + std::to_string(uid) + " " + std::to_string(s));
    }
    void onLocalVideoStatus(const QString& s, qint64 st) override {
        note("list.onLocalVideoStatus " + s.toStdString() + " " + std::to_string(st));
    }
    void onRemoteVideoStatus(qint64 uid, const QString& s, qint64 st) override {
        note("list.onRemoteVideoStatus " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(st));
    }
    // Both list refresh requests are recorded. The audio-full and video-full cases expect
    // "list.reloadUserList" right after their tip.
    void reloadUserList() override { note("list.reloadUserList"); }
    void showUserList() override { note("list.showUserList"); }
};

// Records the toolbar refreshes that carry data or control menus. Lines such as
// "toolbar.updateScreenShareButton", "toolbar.updateAudioButton" or "toolbar.updateHandsUpButton"
// are not written by this class, so they reach the journal from elsewhere in the recording setup.
class EvToolbar : public RecToolbar {
public:
    void updateMeetingSyncType() override { note("toolbar.updateMeetingSyncType"); }
    void reloadCenterBottomButtons() override { note("toolbar.reloadCenterBottomButtons"); }
    void cancelMenuTracking() override { note("toolbar.cancelMenuTracking"); }
    // The follow-presenter case expects this call with the same value it passed to
    // onModifyFollowPresenterType, here 1.
    void updateVideoLayoutButton(qint64 t) override { note("toolbar.updateVideoLayoutButton " + std::to_string(t)); }
    void setLockMeetingStatus(bool l) override { note("toolbar.setLockMeetingStatus " + b(l)); }
    void updateNetworkQuality(qint64 s, qint64 r) override {
        note("toolbar.updateNetworkQuality " + std::to_string(s) + " " + std::to_string(r));
    }
    void showHandsUpToast(const QString& t) override { note("toolbar.showHandsUpToast " + t.toStdString()); }
    void p_dismissMeetingSyncTypeView() override { note("toolbar.p_dismissMeetingSyncTypeView"); }
};

// Records the screen-share toolbar's hands-up and video-button updates under "ssToolbar.".
// EvScreenShare hands this object out, which is the only way the main module reaches it.
class EvToolWC : public MtgUIScreenShareToolWC {
public:
    void onHandsUp(qint64 uid, bool h) override { note("ssToolbar.onHandsUp " + std::to_string(uid) + " " + b(h)); }
    void updateVideoBtn(bool s) override { note("ssToolbar.updateVideoBtn " + b(s)); }
};

// Records the screen-share kit's calls under "ss." and returns its owned tool window controller
// from toolBarWC, so hands-up and video-button updates routed through the kit land in EvToolWC.
class EvScreenShare : public MtgUIScreenShareKit {
public:
    void startScreenShare() override { note("ss.startScreenShare"); }
    void p_stopScreenShare() override { note("ss.p_stopScreenShare"); }
    void p_resetScreenShareView(bool f) override { note("ss.p_resetScreenShareView " + b(f)); }
    // The user-leave case expects this line right after the list's, showing that streams of a
    // leaving user are dropped before the sorter hears of the leave.
    void p_onUserLeaveForStream(qint64 uid) override { note("ss.p_onUserLeaveForStream " + std::to_string(uid)); }
    void onJoinOnlyAudio(bool a) override { note("ss.onJoinOnlyAudio " + b(a)); }
    MtgUIScreenShareToolWC* toolBarWC() override { return &toolWC; }
    EvToolWC toolWC;
};

// Records the whiteboard kit's calls under "wb.". p_notifyWhiteBoardState records the kit's
// _isHasSharePermission at the moment of the call. In the permission table, granting bit 8 records
// "1", which shows the flag is set before the state is announced.
class EvWhiteBoard : public MtgUIWhiteBoardKit {
public:
    void onModifyMeetingAntPermission(bool a) override { note("wb.onModifyMeetingAntPermission " + b(a)); }
    void p_notifyWhiteBoardState() override { note("wb.p_notifyWhiteBoardState " + b(_isHasSharePermission)); }
};

// Records the ant module's host, name and view-change calls under "ant.". It owns the whiteboard
// and screen-share kits and returns them from wbModule and ssModule, so everything routed through
// those accessors ends in the recorders above.
class EvAnt : public RecAnt {
public:
    void onModifyHost(qint64 n) override { note("ant.onModifyHost " + std::to_string(n)); }
    void onModifyDisplayName(qint64 uid) override { note("ant.onModifyDisplayName " + std::to_string(uid)); }
    void onReciveViewChanged(const VideoItemPtr& i, bool s) override {
        // Records the item's dataType and the flag, so the screen item (1) relayed on subscribe
        // can be told apart from the board (2) relayed on unsubscribe in SettingsAndModuleReports.
        note("ant.onReciveViewChanged " + std::to_string(i->dataType) + " " + b(s));
    }
    MtgUIWhiteBoardKit* wbModule() override { return &wb; }
    MtgUIScreenShareKit* ssModule() override { return &ss; }
    EvWhiteBoard wb;
    EvScreenShare ss;
};

// Records microphone level and audio device changes under "setVC.". The "setting.showSetWindow"
// lines in the toolbar and settings tests are not produced by this class.
class EvSetting : public RecSetting {
public:
    void onRecordVolumeIndication(qint64 v) override { note("setVC.onRecordVolumeIndication " + std::to_string(v)); }
    void onAudioDeviceStateChanged(const QString& d, qint64 t, qint64 s) override {
        note("setVC.onAudioDeviceStateChanged " + d.toStdString() + " " + std::to_string(t) + " " + std::to_string(s));
    }
};

// Records the meeting-info, become-host and host-change calls under "more.". The beHost toolbar
// tag is expected to produce only "more.p_beHost", both in the tag table and at the start of
// BecomeHostPath.
class EvMore : public RecMore {
public:
    void showMeetingInfoWindow() override { note("more.showMeetingInfoWindow"); }
    void p_beHost() override { note("more.p_beHost"); }
    void onModifyHost() override { note("more.onModifyHost"); }
};

// Records the preview window's calls under "preview.". Source-name and permission calls keep only
// the uid and source id or the new name, matching the expectation strings.
class EvPreview : public RecPreview {
public:
    void showPreviewWindow() override { note("preview.showPreviewWindow"); }
    void updateRenderMode(qint64 m) override { note("preview.updateRenderMode " + std::to_string(m)); }
    void updateCameraList(const QString& s, qint64 st) override {
        note("preview.updateCameraList " + s.toStdString() + " " + std::to_string(st));
    }
    void onLocalModifyVideoSourceName(const QString& s, const QString& n) override {
        note("preview.onLocalModifyVideoSourceName " + s.toStdString() + " " + n.toStdString());
    }
    void onModifyVideoPermission(qint64 uid, const QString& s) override {
        note("preview.onModifyVideoPermission " + std::to_string(uid) + " " + s.toStdString());
    }
    void onModifyReqVideoPermission(qint64 uid, const QString& s) override {
        note("preview.onModifyReqVideoPermission " + std::to_string(uid) + " " + s.toStdString());
    }
    void onFirstVideoFrame(const QString& d) override { note("preview.onFirstVideoFrame " + d.toStdString()); }
};

// Records the stats module's participant, status and stream-subscription calls under "stats.".
// p_subscribeVideo and p_unsubscribeVideo are expected to reach the two stream methods only when
// the tile has a participant.
class EvStats : public RecStats {
public:
    void onUserJoin(qint64 uid, const QString& dn) override {
        note("stats.onUserJoin " + std::to_string(uid) + " " + dn.toStdString());
    }
    void onUserLeave(qint64 uid) override { note("stats.onUserLeave " + std::to_string(uid)); }
    void onLocalAudioStatus(qint64 s) override { note("stats.onLocalAudioStatus " + std::to_string(s)); }
    void onRemoteAudioStatus(qint64 uid, qint64 s) override {
        note("stats.onRemoteAudioStatus " + std::to_string(uid) + " " + std::to_string(s));
    }
    void onLocalVideoStatus(const QString& s, qint64 st) override {
        note("stats.onLocalVideoStatus " + s.toStdString() + " " + std::to_string(st));
    }
    void onRemoteVideoStatus(qint64 uid, const QString& s, qint64 st) override {
        note("stats.onRemoteVideoStatus " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(st));
    }
    void onSubscribeStream(qint64 uid, const QString& s, qint64 d) override {
        note("stats.onSubscribeStream " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(d));
    }
    void onUnsubscribeStream(qint64 uid, const QString& s, qint64 d) override {
        note("stats.onUnsubscribeStream " + std::to_string(uid) + " " + s.toStdString() + " " + std::to_string(d));
    }
};

// Application delegate installed by SetUp as the meeting delegate. It records participant and host
// callbacks as "app ..." lines, and notifications as key plus string form.
class EvApp : public RecordingApp {
public:
    void onUserJoined(qint64 uid, const QString& dn, const QString& un) override {
        note("app userJoined " + std::to_string(uid) + " " + dn.toStdString() + " " + un.toStdString());
    }
    void onUserUpdate(qint64 uid, const QString& dn) override {
        note("app userUpdate " + std::to_string(uid) + " " + dn.toStdString());
    }
    void onUserLeft(qint64 uid, qint64 c) override {
        note("app userLeft " + std::to_string(uid) + " " + std::to_string(c));
    }
    void onModifiedHost(qint64 o, qint64 n) override {
        note("app modifiedHost " + std::to_string(o) + " " + std::to_string(n));
    }
    void onNotification(int key, const QVariant& value) override {
        // The raw value is kept before recording because the string form loses it. For the chat
        // tag the value holds a widget pointer, whose string form comes out empty (hence "app
        // notification 5 " with a trailing space), so the test reads the widget from lastValue.
        lastValue = value;
        note("app notification " + std::to_string(key) + " " + value.toString().toStdString());
    }
};

// Builds the line the fixture's tip presenter writes: the localized text for key followed by the
// image word ("obtain" or "lose"). Expectations can then name tips by key instead of by translated
// text.
std::string tip(const char* key, const char* image) {
    return "tip " + localizedString(key).toStdString() + " " + image;
}

// The local user's uid, written into the store by SetUp. It appears in recorded lines as 1.
constexpr qint64 kSelf = 1;
// The uid of "Bob", joined through the main module in every SetUp. It appears in recorded lines as
// 42.
constexpr qint64 kPeer = 42;

// Each test starts inside a started meeting where the store's only record is the local user (uid
// 1, "Me", userType 0), Bob (42) has joined through the main module, and the sorter holds one
// recording tile per user. The journal is cleared last, so a test sees only the lines it causes.
class EventsFixture : public MainFixture {
public:
    // Runs once per suite, after the base setup, so these factory hooks are the ones in force when
    // each test's main module is built. Every module the main module creates is then one of the
    // recorders above, which the static casts in video() and ant() rely on.
    static void SetUpTestSuite() {
        MainFixture::SetUpTestSuite();
        auto& f = QuilloModuleFactory::current();
        f.userList = [] { return std::make_unique<EvUserList>(); };
        f.toolbar = [] { return std::make_unique<EvToolbar>(); };
        f.ant = [] { return std::make_unique<EvAnt>(); };
        f.setting = [] { return std::make_unique<EvSetting>(); };
        f.more = [] { return std::make_unique<EvMore>(); };
        f.preview = [] { return std::make_unique<EvPreview>(); };
        f.video = [] { return std::make_unique<EvVideo>(); };
        f.stats = [] { return std::make_unique<EvStats>(); };
    }

protected:
    void SetUp() override {
        MainFixture::SetUp();
        // A fresh delegate for every test, so a lastValue kept by one test cannot be read by the
        // next.
        evApp = std::make_shared<EvApp>();
        QuilloKit::shared().setMeetingDelegate(evApp);
        // Replaces tip display with a recorder. It also asserts, for every tip any test causes,
        // that the tip is placed at the top and lasts 5, so a tip shown with other placement fails
        // whichever test shows it.
        MtgUITipManager::shared().presenter = [](const MessageItem& t) {
            note("tip " + t.text.toStdString() + " " + (t.imageTag == TipImageType::obtain ? "obtain" : "lose"));
            EXPECT_EQ(t.local, TipOrigin::top);
            EXPECT_EQ(t.time, 5);
        };
        // The kit calls answer `kitAnswer` (0 unless a test says otherwise).
        quillokit::setCallHook([this](const QString& call) {
            // Each kit call is recorded as "kit <call>" and answered with kitAnswer as it is when
            // the call is made, which lets BecomeHostPath change the answer between steps.
            note("kit " + call.toStdString());
            return kitAnswer;
        });
        // The meeting is started first and the store's self uid, record and list are written
        // afterwards, so these values are what the events below act on.
        startMeeting();
        auto& store = MtgEngineMgr::shared();
        store._selfUid = kSelf;
        store._selfUser->uid = kSelf;
        store._selfUser->displayName = "Me";
        store._selfUser->userType = 0;
        // Creates the list only when it is missing, then empties it, so the self record is its
        // first entry and, until Bob joins, its only one.
        if (!store._userListArr) store._userListArr = std::make_shared<MtgUIUserList>();
        store._userListArr->clear();
        store._userListArr->push_back(store._selfUser);
        // The toolbar is given the store's own self record, so changes made through the store,
        // such as permission or userType, are seen by the toolbar too.
        m()->toolbarModule()->_selfUserInfo = store._selfUser;
        // Bob joins through the main module rather than directly in the store, so his record comes
        // from the module's real join path. The lines this produces are cleared at the end of
        // SetUp.
        m()->onUserJoin(kPeer, 1, "Bob", "bob", 0);
        // The fixture owns both views and deletes them in TearDown. Tiles only point at them.
        peerView = new EvTileView;
        selfView = new EvTileView;
        // Tiles are added after both users exist, because addTile looks the record up by uid at
        // the time of the call.
        addTile(kPeer, peerView);
        addTile(kSelf, selfView);
        journal().clear();
    }
    void TearDown() override {
        // Removes the presenter so tips shown after this fixture are neither recorded nor checked
        // against its placement and duration rule.
        MtgUITipManager::shared().presenter = nullptr;
        auto& store = MtgEngineMgr::shared();
        // Emptied so self records pushed by rejoins or extra joins do not carry into the next
        // test. SetUp clears it again anyway.
        if (store._userListArr) store._userListArr->clear();
        // Returned to 0 so the next test starts with no syncer uid, whatever onModifySyncer did.
        store._syncerUid = 0;
        delete peerView;
        delete selfView;
        MainFixture::TearDown();
    }
    static QuilloMainModule* m() { return mainModule(); }
    // The static casts hold only because the suite's factory hooks build EvVideo and EvAnt. With
    // other modules these casts would be undefined.
    static EvVideo* video() { return static_cast<EvVideo*>(m()->videoModule()); }
    static EvAnt* ant() { return static_cast<EvAnt*>(m()->antModule()); }
    // Appends a tile to the recording sorter's list, tied to the record userForUid returns at this
    // moment. The main module finds the view to update through this tile.
    void addTile(qint64 uid, EvTileView* view) {
        auto item = std::make_shared<VideoItem>();
        item->userInfo = MtgEngineMgr::shared().userForUid(uid);
        item->view = view;
        video()->sort._videoItemArr.push_back(item);
    }
    // Writes the host and presenter uids into the store directly, bypassing the main module, so no
    // events, toolbar refreshes or tips result. It only sets up the roles a case starts from.
    static void setRoles(qint64 host, qint64 presenter) {
        MtgEngineMgr::shared()._hostUid = host;
        MtgEngineMgr::shared()._presenterUid = presenter;
    }

    std::shared_ptr<EvApp> evApp;
    EvTileView* peerView = nullptr;
    EvTileView* selfView = nullptr;
    // The answer every kit call returns. It stays 0 unless a test sets it, as BecomeHostPath does
    // with 4.
    int64_t kitAnswer = 0;
};

// One row of the fan-out table. The presenter is always 0, and expected is the whole journal the
// event must leave, in order, with tips written as tip(key, image).
struct EventCase {
    std::string name;
    qint64 host;  // the host uid before the event
    std::function<void(QuilloMainModule&)> event;
    std::vector<std::string> expected;
};

// Event -> calls on the modules, tips and application callbacks, in order.
TEST_F(EventsFixture, EventFanOutTable) {
    // Notable rows: a rename of unknown uid 99 still updates tile names, with "none". A
    // sorted-list result other than 0 shows no tip. Granting global permission 0x18 from 0
    // refreshes the screen-share button twice. The own audio request shows its tip only when self
    // is not host. Audio-full tips appear only when self is host. A forced unmute shows no tip.
    // "user leave" comes last because rows before it use Bob's record and tile.
    const std::vector<EventCase> cases = {
        {"user join", 0, [](QuilloMainModule& mm) { mm.onUserJoin(7, 1, "Cy", "cy", 0); },
         {"list.onUserJoin 7 Cy", "stats.onUserJoin 7 Cy", "app userJoined 7 Cy cy"}},
        {"display name", 0, [](QuilloMainModule& mm) { mm.onModifyDisplayName(kPeer, "Bob", "Rob"); },
         {"list.onModifyDisplayName 42 Rob", "video.updateTileNames 42", "ant.onModifyDisplayName 42",
          "app userUpdate 42 Rob"}},
        {"display name of a stranger", 0, [](QuilloMainModule& mm) { mm.onModifyDisplayName(99, "", "X"); },
         {"list.onModifyDisplayName 99 X", "video.updateTileNames none", "ant.onModifyDisplayName 99",
          "app userUpdate 99 X"}},
        {"source name", 0, [](QuilloMainModule& mm) { mm.onModifyVideoSourceName(kPeer, "s1", "a", "b"); },
         {"list.onModifyVideoSourceName 42 s1 b", "video.updateTileNames 42"}},
        {"local source name", 0, [](QuilloMainModule& mm) { mm.onLocalModifyVideoSourceName("s1", "a", "b"); },
         {"preview.onLocalModifyVideoSourceName s1 b", "list.onLocalModifyVideoSourceName s1 b",
          "video.updateTileNames 1"}},
        {"background", 0, [](QuilloMainModule& mm) { mm.onAppEnterBackground(kPeer, true); },
         {"list.onAppEnterBackground 42 1", "tile setBackground 1"}},
        {"sorted list sent", 0, [](QuilloMainModule& mm) { mm.onSendSortedUserList(0); },
         {tip("userListSort_label_applySuccess", "obtain")}},
        {"sorted list refused", 0, [](QuilloMainModule& mm) { mm.onSendSortedUserList(5); }, {}},
        {"sorted list query", 0, [](QuilloMainModule& mm) { mm.onQuerySortedUserList("{}"); },
         {"list.onQuerySortedUserList {}"}},
        {"syncer", 0, [](QuilloMainModule& mm) { mm.onModifySyncer(0, kPeer); }, {}},
        {"global permission wb+ss on", 0, [](QuilloMainModule& mm) { mm.onModifyGlobalPermission(0, 0x18); },
         {"list.onModifyGlobalPermission 24", "toolbar.updateScreenShareButton", "toolbar.updateScreenShareButton"}},
        {"global permission audio added", 0, [](QuilloMainModule& mm) { mm.onModifyGlobalPermission(0x18, 0x19); },
         {"list.onModifyGlobalPermission 25"}},
        {"presenter global permission dropped", 0,
         [](QuilloMainModule& mm) { mm.onModifyGlobalPresenterPermission(0, 0x18); }, {}},
        {"video permission of a peer", 0,
         [](QuilloMainModule& mm) { mm.onModifyVideoPermission(kPeer, "s", 0, 2, true); },
         {"list.onModifyVideoPermission 42 s 2", "video.onModifyVideoPermission 42 s 0 2 1",
          "preview.onModifyVideoPermission 42 s"}},
        {"own video permission unchanged still tips", 0,
         [](QuilloMainModule& mm) { mm.onModifyVideoPermission(kSelf, "s", 2, 2, false); },
         {"list.onModifyVideoPermission 1 s 2", "video.onModifyVideoPermission 1 s 2 2 0",
          "preview.onModifyVideoPermission 1 s", tip("toast_beVideoPremission", "obtain")}},
        {"own video permission revoked", 0,
         [](QuilloMainModule& mm) { mm.onModifyVideoPermission(kSelf, "s", 2, 0, false); },
         {"list.onModifyVideoPermission 1 s 0", "video.onModifyVideoPermission 1 s 2 0 0",
          "toolbar.updateVideoButton", "preview.onModifyVideoPermission 1 s", tip("cancleVideoPremission", "lose")}},
        {"own audio request", 0, [](QuilloMainModule& mm) { mm.onModifyReqPermission(kSelf, 0, 1); },
         {"list.onModifyReqPermission 1 1", "toolbar.updateAudioButton", tip("toolbar_audio_requesting", "obtain")}},
        {"own audio request as host", kSelf, [](QuilloMainModule& mm) { mm.onModifyReqPermission(kSelf, 0, 1); },
         {"list.onModifyReqPermission 1 1", "toolbar.updateAudioButton"}},
        {"own video request", 0, [](QuilloMainModule& mm) { mm.onModifyReqVideoPermission(kSelf, "s", 0, 2); },
         {"list.onModifyReqVideoPermission 1 s 2", "toolbar.updateVideoButton",
          "preview.onModifyReqVideoPermission 1 s", tip("toolbar_video_requesting", "obtain")}},
        {"ant permission whiteboard", 0, [](QuilloMainModule& mm) { mm.onModifyMeetingAntPermission(true, 2); },
         {"wb.onModifyMeetingAntPermission 1"}},
        {"ant permission other type", 0, [](QuilloMainModule& mm) { mm.onModifyMeetingAntPermission(true, 1); }, {}},
        {"local audio full as host", kSelf, [](QuilloMainModule& mm) { mm.onLocalOpenAudioResult(1); },
         {tip("toast_audioFull", "lose"), "list.reloadUserList"}},
        {"local audio full not host", kPeer, [](QuilloMainModule& mm) { mm.onLocalOpenAudioResult(1); }, {}},
        {"remote audio full as host", kSelf, [](QuilloMainModule& mm) { mm.onRemoteOpenAudioResult(kPeer, 1); },
         {tip("toast_audioFull", "lose"), "list.reloadUserList"}},
        {"remote audio other result", kSelf, [](QuilloMainModule& mm) { mm.onRemoteOpenAudioResult(kPeer, 2); }, {}},
        {"local video full, unknown source", kSelf,
         [](QuilloMainModule& mm) { mm.onLocalOpenVideoResult("nope", 1); }, {}},
        {"local audio status", 0, [](QuilloMainModule& mm) { mm.onLocalAudioStatus(3); },
         {"list.onLocalAudioStatus 3", "tile 1 updateAudioIcon 1", "toolbar.updateAudioButton",
          "stats.onLocalAudioStatus 3"}},
        {"remote audio status", 0, [](QuilloMainModule& mm) { mm.onRemoteAudioStatus(kPeer, 1); },
         {"list.onRemoteAudioStatus 42 1", "tile 42 updateAudioIcon 0", "stats.onRemoteAudioStatus 42 1"}},
        {"local video status", 0, [](QuilloMainModule& mm) { mm.onLocalVideoStatus("cam", 3); },
         {"list.onLocalVideoStatus cam 3", "preview.updateCameraList cam 3", "video.onLocalVideoStatus cam 3",
          "toolbar.updateVideoButton", "stats.onLocalVideoStatus cam 3"}},
        {"remote video status", 0, [](QuilloMainModule& mm) { mm.onRemoteVideoStatus(kPeer, "s", 3, 0); },
         {"list.onRemoteVideoStatus 42 s 3", "video.onRemoteVideoStatus 42 s 3 0", "stats.onRemoteVideoStatus 42 s 3"}},
        {"unmute asked", 0, [](QuilloMainModule& mm) { mm.onLocalAudioToOpenByHost(kSelf, false); },
         {tip("toast_relieveMute", "obtain")}},
        {"unmute forced", 0, [](QuilloMainModule& mm) { mm.onLocalAudioToOpenByHost(kSelf, true); }, {}},
        {"muted by host", 0, [](QuilloMainModule& mm) { mm.onLocalAudioToCloseByHost(kSelf, false); },
         {tip("muteByHost", "lose")}},
        {"first user frame", 0, [](QuilloMainModule& mm) { mm.onUserFirstVideoFrame(kPeer, "s", 1, 1, 0); },
         {"sort.onUserFirstVideoFrame 42 s"}},
        {"record volume", 0, [](QuilloMainModule& mm) { mm.onRecordVolumeIndication(9); },
         {"sort.updateAudioLevel 1 9", "setVC.onRecordVolumeIndication 9"}},
        {"user volume", 0, [](QuilloMainModule& mm) { mm.onUserAudioVolumeIndication(kPeer, 4); },
         {"sort.updateAudioLevel 42 4"}},
        {"active speaker", 0, [](QuilloMainModule& mm) { mm.onActiveSpeaker({1, 42}); }, {"sort.onActiveSpeaker 2"}},
        {"network", 0, [](QuilloMainModule& mm) { mm.onNetworkQuality(2, 5); },
         {"video.onNetworkQualitySend 2", "video.onNetworkQualityRecv 5", "toolbar.updateNetworkQuality 2 5"}},
        {"camera pulled out", 0, [](QuilloMainModule& mm) { mm.onVideoDeviceStateChanged("nocam", 1, 1); },
         {tip("cameraPullOut", "lose")}},
        {"sync type layout", 0, [](QuilloMainModule& mm) { mm.onModifyMeetingSyncType(0); },
         {"sort.sortWhenReceiveSyncLayout none", "toolbar.updateMeetingSyncType"}},
        {"sync type free", 0, [](QuilloMainModule& mm) { mm.onModifyMeetingSyncType(2); },
         {"toolbar.updateMeetingSyncType"}},
        {"follow presenter", 0, [](QuilloMainModule& mm) { mm.onModifyFollowPresenterType(1); },
         {"sort.sortWhenReceiveSyncLayout none", "toolbar.updateVideoLayoutButton 1"}},
        {"lock status", 0, [](QuilloMainModule& mm) { mm.onLockMeetingStatus(true); },
         {"toolbar.setLockMeetingStatus 1"}},
        {"lock ok", 0, [](QuilloMainModule& mm) { mm.onLockMeeting(0); }, {}},
        {"lock failed", 0, [](QuilloMainModule& mm) { mm.onLockMeeting(7); }, {"toolbar.setLockMeetingStatus 0"}},
        {"unlock failed", 0, [](QuilloMainModule& mm) { mm.onUnlockMeeting(-1); }, {"toolbar.setLockMeetingStatus 0"}},
        {"user leave", 0, [](QuilloMainModule& mm) { mm.onUserLeave(kPeer, 3); },
         {"list.onUserLeave 42", "ss.p_onUserLeaveForStream 42", "sort.onUserLeave 42", "stats.onUserLeave 42",
          "app userLeft 42 3"}},
    };
    // Roles and journal are reset for each row, but what an event leaves behind stays. For
    // example, after the rename row Bob's record is named "Rob", so the row order matters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRoles(c.host, 0);
        journal().clear();
        c.event(*m());
        // Whole vectors are compared, so an extra, missing or reordered line fails the row, and
        // the row's name shows through SCOPED_TRACE.
        EXPECT_EQ(journal(), c.expected);
    }
}

// The permission algorithm: tips only for the local user, the share flags from the bits.
TEST_F(EventsFixture, PermissionChangeTable) {
    // One call to onModifyPermission, with its uid and old and new bit sets, and the last argument
    // always false.
    struct Case {
        std::string name;
        qint64 uid;
        quint64 oldP, newP;
        std::vector<std::string> expected;
    };
    // Rows in brief: for a peer only the list, sorter and that peer's tile hear of it, with no
    // tip. Bit 1 changes the audio icon. For self, a lost audio bit also refreshes the audio
    // button and shows a tip. Bit 8 announces the whiteboard state after its flag is set. A
    // removed bit 0x10 shows its tip, with the "obtain" image, before the screen-share button
    // refresh. An unchanged value reaches only the list.
    const std::vector<Case> cases = {
        {"peer audio granted", kPeer, 0, 1,
         {"list.onModifyPermission 42 0 1", "sort.onModifyPermission 42", "tile 42 updateAudioIcon 0"}},
        {"peer all bits", kPeer, 0, 0x19,
         {"list.onModifyPermission 42 0 25", "sort.onModifyPermission 42", "tile 42 updateAudioIcon 0"}},
        {"own audio revoked", kSelf, 1, 0,
         {"list.onModifyPermission 1 1 0", "sort.onModifyPermission 1", "tile 1 updateAudioIcon 0",
          "toolbar.updateAudioButton", tip("cancelAudioPremission", "lose")}},
        {"own whiteboard only", kSelf, 0, 8,
         {"list.onModifyPermission 1 0 8", "wb.p_notifyWhiteBoardState 1", "toolbar.updateScreenShareButton"}},
        {"own screen share revoked", kSelf, 0x10, 0,
         {"list.onModifyPermission 1 16 0", tip("toast_cancelScreenSharePremission", "obtain"),
          "toolbar.updateScreenShareButton"}},
        {"own nothing changed", kSelf, 1, 1, {"list.onModifyPermission 1 1 1"}},
    };
    // Nothing is reset between rows. Each row passes its own old value, so rows do not depend on
    // one another's new values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal().clear();
        m()->onModifyPermission(c.uid, c.oldP, c.newP, false);
        EXPECT_EQ(journal(), c.expected);
    }
    // Grants the whiteboard bit 8 and the screen-share bit 0x10 to self as one per-user change.
    // Both toolbar share flags and the whiteboard kit's flag come on, while the global
    // screen-share flag stays false because no global permission changed.
    m()->onModifyPermission(kSelf, 0, 0x18, false);
    EXPECT_TRUE(m()->toolbarModule()->_hasScreenSharePermission);
    EXPECT_TRUE(m()->toolbarModule()->_hasWbSharePermission);
    EXPECT_TRUE(ant()->wb._isHasSharePermission);
    EXPECT_FALSE(m()->toolbarModule()->_hasScreenShareGloablPermission);
}

// The toolbar's share and whiteboard flags follow the engine's current global permission, also when its
// old value is not the last one seen: after the host-password takeover the engine starts again from 0
// unannounced and the new conference brings the meeting's value.
TEST_F(EventsFixture, GlobalShareFlagsFollowTheEngineAcrossTheHostPasswordTakeover) {
    // Changes enter through an MtgControlEvHandlerImpl with the main module as its delegate,
    // taking the same route as the engine's callbacks. shared_from_this works only because the
    // main module is held by a shared pointer.
    auto* toolbar = m()->toolbarModule();
    MtgControlEvHandlerImpl bridge;
    bridge.setDelegate(std::static_pointer_cast<MtgControlEvHandlerDelegate>(m()->shared_from_this()));
    // The old and new values the engine reports, and the whiteboard and global screen-share flags
    // expected after. The flags follow only newP: 0x08 gives whiteboard only, 0x10 screen share
    // only, 0x18 both, whether or not oldP matches the last value seen.
    struct Step {
        quint32 oldP, newP;
        bool wb, share;
    } steps[] = {
        {0, 0x18, true, true},     // the first conference
        {0, 0x08, true, false},    // after the takeover: from 0 again, screen share no longer allowed
        {0x08, 0x18, true, true},  // the host allows it again
        {0, 0x10, false, true},    // a second takeover, only screen share
        {0x10, 0x10, false, true},
    };
    for (const auto& st : steps) {
        bridge.onModifyGlobalPermission(st.oldP, st.newP);
        // Lets the main loop run so whatever the bridge hands on is handled before the flags are
        // read.
        settle(20);
        EXPECT_EQ(toolbar->_hasWbSharePermission, st.wb) << st.oldP << "->" << st.newP;
        EXPECT_EQ(toolbar->_hasScreenShareGloablPermission, st.share) << st.oldP << "->" << st.newP;
    }
    // The presenter's permission under its own name changes nothing.
    m()->onModifyGlobalPresenterPermission(0x18, 0);
    EXPECT_TRUE(toolbar->_hasScreenShareGloablPermission);
}

// After a lost connection the rejoin gives the local user's rights back from nothing (the engine reports
// 0 -> granted): a right held when the connection went and held again is no news; one granted only after
// it, taken after it, or one that could not come back and is granted later, is told. Each right, host and
// guest. Steps: g granted, t taken, x connection lost, r rejoined (its host record; a guest's meeting
// allowance), o rejoined with the role gone to another, n the answer that the right cannot come back.
TEST_F(EventsFixture, ARightHeldAcrossALostConnectionIsNotAnnouncedAgain) {
    auto& store = MtgEngineMgr::shared();
    // Gives self a camera source "cam", so the camera's permission changes and the video-full
    // answer find a source to act on. It is removed at the end of the test.
    auto cam = std::make_shared<MtgUIUserVideo>();
    cam->uid = kSelf;
    cam->sourceID = "cam";
    store._selfUser->vctVideoInfo.push_back(cam);
    enum Right { audio, camera, share };
    struct RightCase {
        Right right;
        const char* name;
        std::string given, taken;
    };
    // The grant and removal tips for each right, as the permission tables show them. The
    // screen-share removal tip also uses the "obtain" image.
    const RightCase rights[] = {
        {audio, "microphone", tip("toast_beAudioPremission", "obtain"), tip("cancelAudioPremission", "lose")},
        {camera, "camera", tip("toast_beVideoPremission", "obtain"), tip("cancleVideoPremission", "lose")},
        {share, "screen share", tip("toast_beScreenSharePremission", "obtain"),
         tip("toast_cancelScreenSharePremission", "obtain")},
    };
    struct Row {
        const char* name;
        std::string steps;
        std::string told;  // G given, T taken, in order
    };
    // Step strings, traced: in "gxrg" the right is held when the connection goes, so the grant
    // after the rejoin is not told, giving "G". In "gtxrg" it was taken before the loss, so the
    // later grant is news, giving "GTG". In "gxrng" the 'n' step makes the right one that cannot
    // come back, so the final grant is told again, giving "GG".
    const Row rows[] = {
        {"held before and after", "gxrg", "G"},
        {"not held before, held after", "xrg", "G"},
        {"held, taken after the rejoin", "gxrgt", "GT"},
        {"held, cannot come back, granted later", "gxrng", "GG"},
        {"held, taken before the loss", "gtxrg", "GTG"},
        {"held across two losses", "gxrgxrg", "G"},
    };
    // Every row runs for each right, once with self as host and once as guest, so 2 × 3 × 6 = 36
    // traced runs.
    for (const bool host : {true, false}) {
        for (const auto& right : rights) {
            // A guest gets screen sharing back only under the meeting's allowance.
            const quint64 allowance = right.right == share && !host ? 0x17 : 0x07;
            // Grants or takes the right on self with the last argument true. The camera uses video
            // permission 0→2 or 2→0 on "cam", audio uses bit 1, and screen share uses bit 0x10.
            const auto set = [&](bool held) {
                if (right.right == camera)
                    m()->onModifyVideoPermission(kSelf, "cam", held ? 0 : 2, held ? 2 : 0, true);
                else {
                    const quint64 bit = right.right == audio ? 1 : 0x10;
                    m()->onModifyPermission(kSelf, held ? 0 : bit, held ? bit : 0, true);
                }
            };
            // A rejoin as the engine reports it: self's record is listed again, the global
            // permission arrives starting from 0, and the host moves from 0 to hostUid. After
            // several rejoins the list can hold the self record more than once.
            const auto rejoin = [&](qint64 hostUid) {
                store._userListArr->push_back(store._selfUser);  // the rejoin's own record
                m()->onModifyGlobalPermission(0, allowance);
                m()->onModifyHost(0, hostUid);
            };
            for (const auto& row : rows) {
                SCOPED_TRACE(std::string(host ? "host, " : "guest, ") + right.name + ", " + row.name);
                // A meeting without the right held, nothing remembered.
                store._selfUser->permission = 0;
                cam->permission = 0;
                setRoles(0, 0);
                // The loss and rejoin that reset the row happen before the journal is cleared, so
                // tips they cause are not counted against the row.
                m()->onDisconnect(300);
                rejoin(host ? kSelf : kPeer);
                std::string steps = row.steps;
                // The host gets screen sharing back with the role: what cannot come back is the role.
                if (right.right == share && host && steps.find("rn") != std::string::npos)
                    steps.replace(steps.find("rn"), 2, "o");
                journal().clear();
                for (const char step : steps) {
                    switch (step) {
                    case 'g': set(true); break;
                    case 't': set(false); break;
                    case 'x': m()->onDisconnect(300); break;
                    case 'r': rejoin(host ? kSelf : kPeer); break;
                    case 'o': rejoin(kPeer); break;
                    // Makes the right one that cannot come back. For audio this is the audio-full
                    // result 1, for the camera the video-full result 1 on "cam", and for screen
                    // share an allowance without bit 0x10.
                    case 'n':
                        if (right.right == audio) m()->onLocalOpenAudioResult(1);
                        if (right.right == camera) m()->onLocalOpenVideoResult("cam", 1);
                        if (right.right == share) m()->onModifyGlobalPermission(0, 0x07);
                        break;
                    }
                }
                // Only this right's two tips are kept from the journal's tip lines. Host or other
                // tips caused by rejoins and role changes are left out of the count.
                std::vector<std::string> expected;
                for (const char t : row.told) expected.push_back(t == 'G' ? right.given : right.taken);
                std::vector<std::string> told;
                for (const auto& line : linesWith("tip"))
                    if (line == right.given || line == right.taken) told.push_back(line);
                EXPECT_EQ(told, expected);
            }
        }
    }
    // Removes the camera source so later tests start with no self video sources.
    store._selfUser->vctVideoInfo.clear();
}

// Host moving from Bob to self: the whole fan-out is checked in order, ending with the self-host
// tip and the application callback. Moving back shows only the cancel-host tip, and a change
// between others leaves no toolbar lines and no tips.
TEST_F(EventsFixture, HostChangeOrderAndTips) {
    setRoles(kPeer, 0);
    m()->onModifyHost(kPeer, kSelf);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "list.onModifyHost 42 1", "video.onModifyHost", "ant.onModifyHost 1",
                             "toolbar.p_dismissMeetingSyncTypeView", "toolbar.updateMeetingSyncType",
                             "toolbar.reloadCenterBottomButtons", "toolbar.cancelMenuTracking", "more.onModifyHost",
                             tip("selfbeHost", "obtain"), "app modifiedHost 42 1"}));
    // The module also writes the new host into the store, which is what later host checks in the
    // module read.
    EXPECT_EQ(MtgEngineMgr::shared()._hostUid, kSelf);
    journal().clear();
    m()->onModifyHost(kSelf, kPeer);
    EXPECT_EQ(linesWith("tip"), (std::vector<std::string>{tip("cancelHost", "lose")}));
    journal().clear();
    m()->onModifyHost(kPeer, 7);  // not involving the local user: no toolbar refresh, no tip
    EXPECT_TRUE(linesWith("toolbar").empty());
    EXPECT_TRUE(linesWith("tip").empty());
}

// A presenter change that involves self refreshes the same five toolbar items before and after
// telling the sorter and the list. One between others tells only those two.
TEST_F(EventsFixture, PresenterChangeRefreshesToolbarTwiceAroundSortAndList) {
    const std::vector<std::string> r = {"toolbar.updateScreenShareButton", "toolbar.updateHandsUpButton",
                                        "toolbar.p_dismissMeetingSyncTypeView", "toolbar.updateMeetingSyncType",
                                        "toolbar.reloadCenterBottomButtons"};
    m()->onModifyPresenter(0, kSelf);
    std::vector<std::string> expected = r;
    expected.push_back("sort.onModifyPresenter 1");
    expected.push_back("list.onModifyPresenter 1");
    expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(journal(), expected);
    journal().clear();
    m()->onModifyPresenter(kSelf, kPeer);
    // For self giving the role to Bob only the count is checked: 5 + 2 + 5 = 12 lines, the same
    // shape as becoming presenter.
    EXPECT_EQ(journal().size(), expected.size());
    journal().clear();
    m()->onModifyPresenter(kPeer, 7);
    EXPECT_EQ(journal(), (std::vector<std::string>{"sort.onModifyPresenter 7", "list.onModifyPresenter 7"}));
}

// The local userType is set per row. A peer's raised hand shows a toast only while the local type
// is not 3. A stranger's raised hand shows none, and only self sees a tip and a hands-up button
// refresh.
TEST_F(EventsFixture, HandsUpTable) {
    struct Case {
        std::string name;
        qint64 uid;
        bool raised;
        quint8 selfType;
        std::vector<std::string> expected;
    };
    // The toast text is the peer's display name followed directly by the localized "handsUp" text,
    // with no separator.
    const std::string bobToast = "toolbar.showHandsUpToast Bob" + localizedString("handsUp").toStdString();
    const std::vector<Case> cases = {
        {"own raised", kSelf, true, 0,
         {"list.onHandsUp 1 1 5", "toolbar.updateHandsUpButton", "ssToolbar.onHandsUp 1 1", tip("selfHandsUp", "obtain")}},
        {"own lowered", kSelf, false, 0,
         {"list.onHandsUp 1 0 5", "toolbar.updateHandsUpButton", "ssToolbar.onHandsUp 1 0", tip("handsDown", "lose")}},
        {"peer raised", kPeer, true, 0, {"list.onHandsUp 42 1 5", "ssToolbar.onHandsUp 42 1", bobToast}},
        {"peer raised, local type 3", kPeer, true, 3, {"list.onHandsUp 42 1 5", "ssToolbar.onHandsUp 42 1"}},
        {"peer lowered", kPeer, false, 0, {"list.onHandsUp 42 0 5", "ssToolbar.onHandsUp 42 0"}},
        {"stranger raised", 99, true, 0, {"list.onHandsUp 99 1 5", "ssToolbar.onHandsUp 99 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MtgEngineMgr::shared()._selfUser->userType = c.selfType;
        journal().clear();
        // The third argument, 5, is handed to the list as its last argument ("list.onHandsUp 42 1
        // 5").
        m()->onHandsUp(c.uid, c.raised, 5);
        EXPECT_EQ(journal(), c.expected);
    }
}

// The first frame goes to the preview first and is then posted as onVideoFirstFrame with deviceID,
// width and height in its userInfo.
TEST_F(EventsFixture, FirstFrameVolumeAndNetworkState) {
    MtgNotification seen;
    NotificationCenter::defaultCenter().observe(this, MtgUIEvent::onVideoFirstFrame,
                                                [&](const MtgNotification& n) { seen = n; });
    m()->onFirstVideoFrame("dev1", 640, 480, 0);
    // Unregistered right after the call, because the observer writes into the local seen through a
    // reference.
    NotificationCenter::defaultCenter().unregister(this);
    EXPECT_EQ(journal().front(), "preview.onFirstVideoFrame dev1");
    EXPECT_EQ(seen.userInfo.value("deviceID").toString(), "dev1");
    EXPECT_EQ(seen.userInfo.value("width").toLongLong(), 640);
    EXPECT_EQ(seen.userInfo.value("height").toLongLong(), 480);

    // The toolbar is given a local button for the volume check and cleared again before the button
    // goes out of scope. The level reaches the button unchanged: 17 in, 17 out.
    MtgUIButton button;
    m()->toolbarModule()->_audioBtn = &button;
    m()->onRecordVolumeIndication(17);
    EXPECT_EQ(button.volumnNum, 17);
    m()->toolbarModule()->_audioBtn = nullptr;

    // A stats object is set so the network case has somewhere to store send and receive quality: 3
    // and 4 in, 3 and 4 stored.
    m()->statsModule()->systemStats = std::make_shared<StatsSystemStats>();
    m()->onNetworkQuality(3, 4);
    EXPECT_EQ(m()->statsModule()->systemStats->networkSendQuality, 3);
    EXPECT_EQ(m()->statsModule()->systemStats->networkRecvQuality, 4);

    // Self gets a named source, so the rename updates that source record in place. As host, a
    // video-full result on a known source then tips and reloads the list, where the table's "nope"
    // source produced nothing.
    auto source = std::make_shared<MtgUIUserVideo>();
    source->sourceID = "s1";
    source->sourceName = "old";
    MtgEngineMgr::shared()._selfUser->vctVideoInfo.push_back(source);
    m()->onLocalModifyVideoSourceName("s1", "old", "new");
    EXPECT_EQ(source->sourceName, "new");
    setRoles(kSelf, 0);
    journal().clear();
    m()->onLocalOpenVideoResult("s1", 1);
    EXPECT_EQ(journal(), (std::vector<std::string>{tip("toast_videoFull", "lose"), "list.reloadUserList"}));
    MtgEngineMgr::shared()._selfUser->vctVideoInfo.clear();
}

// ----- dispatch -----

TEST_F(EventsFixture, ToolbarTagTable) {
    // Self is host for every tag. The meeting window is read beforehand so the chat notification's
    // widget value can be compared with it.
    setRoles(kSelf, 0);
    const QWidget* window = MtgEngineMgr::shared().meetingWindow();
    struct Case {
        EBtnTag tag;
        std::vector<std::string> expected;
    };
    // The layout tags hand the sorter the type numbers shown, with false. Several tags do nothing
    // in this setup. The four permission tags call the kit to remove or add bit 8 or 16, with a
    // final 1. Chat and about post notifications 5 and 0.
    const std::vector<Case> cases = {
        {EBtnTag::floatLayout, {"sort.setVideoLayoutType 0 0"}},
        {EBtnTag::autoLayout, {"sort.setVideoLayoutType 16 0"}},
        {EBtnTag::sixteenLayout, {"sort.setVideoLayoutType 11 0"}},
        {EBtnTag::pipLayout, {}},
        {EBtnTag::fixedLayout, {}},
        {EBtnTag::exit, {}},
        {EBtnTag::eVideo, {}},
        {EBtnTag::eHandsUp, {}},
        {EBtnTag::avset, {"setting.showSetWindow true"}},
        {EBtnTag::eMeetingInfo, {"more.showMeetingInfoWindow"}},
        {EBtnTag::eUserlist, {"list.showUserList"}},
        {EBtnTag::eScreenShare, {"ss.startScreenShare"}},
        {EBtnTag::canCreateWhiteboardOnlyHost, {"kit removeGlobalPermission 8 1"}},
        {EBtnTag::canCreateWhiteboardAll, {"kit addGlobalPermission 8 1"}},
        {EBtnTag::canShareScreenOnlyHost, {"kit removeGlobalPermission 16 1"}},
        {EBtnTag::canShareScreenAll, {"kit addGlobalPermission 16 1"}},
        {EBtnTag::eMeetingChat, {"app notification 5 "}},
        {EBtnTag::eShowVideoPreview, {"preview.showPreviewWindow"}},
        {EBtnTag::beHost, {"more.p_beHost"}},
        {EBtnTag::aboutUS, {"app notification 0 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tag));
        journal().clear();
        // Clicks are given with no sender widget, so no tag path may rely on one.
        m()->toolbarModule()->toolbarItemClick(static_cast<qint64>(c.tag), nullptr);
        EXPECT_EQ(journal(), c.expected);
        if (c.tag == EBtnTag::eMeetingChat) {
            EXPECT_EQ(evApp->lastValue.value<QWidget*>(), window);
        }
        if (c.tag == EBtnTag::aboutUS) {
            EXPECT_EQ(evApp->lastValue.typeId(), QMetaType::QString);
            EXPECT_TRUE(evApp->lastValue.toString().isEmpty());
        }
    }

    // A double tap toggles the stats view's visibility: the first tap shows the hidden view and
    // the second hides it again.
    QWidget statsView;
    m()->statsModule()->statsView = &statsView;
    statsView.hide();
    m()->onToolbarItemClick(static_cast<qint64>(EBtnTag::eDoubleTap), nullptr);
    EXPECT_FALSE(statsView.isHidden());
    m()->onToolbarItemClick(static_cast<qint64>(EBtnTag::eDoubleTap), nullptr);
    EXPECT_TRUE(statsView.isHidden());
}

// Screen-share toolbar clicks are posted as events. Every tag, even one with no action of its own,
// ends with "kit updateExcludeShareFilter", added after the tag's own lines. Tag 3 picks hands up
// or down from the self record's isHandUp.
TEST_F(EventsFixture, FloatingToolbarTagTable) {
    struct Case {
        qint64 tag;
        bool handUp;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {0, false, {"list.showUserList"}},
        {1, false, {"viewManager.showVideoListWindow"}},
        {2, false, {}},
        {3, false, {"kit handsUp"}},
        {3, true, {"kit handsDown"}},
        {4, false, {}},
        {7, false, {}},
        {8, false, {}},
        {9, false, {"app notification 5 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        MtgEngineMgr::shared()._selfUser->isHandUp = c.handUp;
        journal().clear();
        MtgUIEvent::postScreenShareToolbarClick(c.tag);
        auto expected = c.expected;
        expected.push_back("kit updateExcludeShareFilter");
        EXPECT_EQ(journal(), expected);
    }
    // Reset so the raised-hand state set by the last row does not reach later tests.
    MtgEngineMgr::shared()._selfUser->isHandUp = false;
}

// A run of settings changes and module reports checked as one journal. Showing the now-speaker
// window reaches both the video kit and the screen-share toolbar's video button, and a render mode
// change reaches the video kit and then the preview.
TEST_F(EventsFixture, SettingsAndModuleReports) {
    MtgUIEvent::postShowSetView();
    m()->setShowNowSpeaker(true);
    m()->onVideoRenderModeChanged(2);
    m()->onSpeakerSelectionChanged();
    m()->p_notifyJoinOnlyAuido(true);
    // Shared-content subscribe is relayed only for the screen item (dataType 1), even with no
    // participant. Unsubscribing the board relays 2 with false. Stream subscriptions reach stats
    // with uid 42, source "c" and a trailing 0 only for the camera tile that has a participant.
    auto screen = std::make_shared<VideoItem>();
    screen->dataType = 1;
    screen->userInfo = nullptr;  // a record without its participant
    auto camera = std::make_shared<VideoItem>();
    camera->dataType = 0;
    camera->sourceID = "c";
    camera->userInfo = MtgEngineMgr::shared().userForUid(kPeer);
    auto board = std::make_shared<VideoItem>();
    board->dataType = 2;
    m()->p_notifySubscribeAS(screen);
    m()->p_notifySubscribeAS(camera);  // not shared content: no relay
    m()->p_notifyUnsubscribeWb(board);
    m()->p_subscribeVideo(camera, 0, 0);
    m()->p_unsubscribeVideo(camera);
    m()->p_subscribeVideo(screen, 0, 0);  // no participant on the tile: nothing to count
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "setting.showSetWindow false", "video.showNowSpeakerWindow 1",
                             "ssToolbar.updateVideoBtn 1", "video.setRenderMode 2", "preview.updateRenderMode 2",
                             "toolbar.updateLoudSpeakerButton", "ss.onJoinOnlyAudio 1", "ant.onReciveViewChanged 1 1",
                             "ant.onReciveViewChanged 2 0", "stats.onSubscribeStream 42 c 0",
                             "stats.onUnsubscribeStream 42 c 0"}));
}

TEST_F(EventsFixture, EduNotificationsPassThrough) {
    // An edu notification goes through unchanged: the app gets key 9 with the payload text as its
    // value.
    m()->onEduNotification(ENOTIFICATION::callRollStart, QString("{}"));
    EXPECT_EQ(journal(), (std::vector<std::string>{"app notification 9 {}"}));
}

// ----- peer messages -----

class PeerMessages : public EventsFixture {
protected:
    // Delivers like the engine: from another thread, then lets the main loop run the handling.
    void deliver(qint64 uid, const QByteArray& bytes) {
        // The engine thread's lambda captures uid and bytes by reference. This holds only because
        // join waits before deliver returns.
        std::thread engine([&] { m()->onMessage(uid, bytes.constData(), bytes.size()); });
        engine.join();
        // Runs the main loop so handling queued by the engine thread happens before the journal is
        // read.
        settle(30);
    }
};

// Joins three extra senders: 77 with last join argument 2, 78 made presenter, and 79 with no role.
// Bob is made host.
TEST_F(PeerMessages, ActionsBySender) {
    const qint64 assistant = 77, presenter = 78, plain = 79;
    m()->onUserJoin(assistant, 1, "Asst", "a", 2);
    m()->onUserJoin(presenter, 1, "Pres", "p", 0);
    m()->onUserJoin(plain, 1, "Plain", "x", 0);
    setRoles(kPeer, presenter);
    // Stopping a share means stopping and then resetting the screen-share view, in that order.
    const std::vector<std::string> stops = {"ss.p_stopScreenShare", "ss.p_resetScreenShareView 1"};
    struct Case {
        std::string name;
        qint64 uid;
        QByteArray bytes;
        std::vector<std::string> expected;
    };
    // stopScreenShare acts for the host, the sender joined with type 2 and the presenter, but not
    // for others or unknown uid 555. callInterruptionLeft from any sender posts notification 6
    // with the sender's uid, even with extra fields. Anything other than a JSON object with a
    // non-empty string action is dropped. So are 200-deep nesting, a zero byte followed by more
    // text, and invalid UTF-8, while one trailing zero counted in the length is accepted.
    const std::vector<Case> cases = {
        {"stop from host", kPeer, R"({"action":"stopScreenShare"})", stops},
        {"stop from assistant", assistant, R"({"action":"stopScreenShare"})", stops},
        {"stop from presenter", presenter, R"({"action":"stopScreenShare"})", stops},
        {"stop from anyone else", plain, R"({"action":"stopScreenShare"})", {}},
        {"stop from a stranger", 555, R"({"action":"stopScreenShare"})", {}},
        {"leave from anyone", plain, R"({"action":"callInterruptionLeft"})", {"app notification 6 79"}},
        {"leave from 42", kPeer, R"({"action":"callInterruptionLeft","x":1})", {"app notification 6 42"}},
        {"not JSON", kPeer, "stopScreenShare", {}},
        {"no action", kPeer, R"({"act":"stopScreenShare"})", {}},
        {"empty action", kPeer, R"({"action":""})", {}},
        {"numeric action", kPeer, R"({"action":6})", {}},
        {"a fragment", kPeer, R"("stopScreenShare")", {}},
        {"array", kPeer, R"([{"action":"stopScreenShare"}])", {}},
        {"too deep", kPeer, QByteArray(200, '[') + QByteArray(200, ']'), {}},
        {"a zero inside the text", plain, QByteArray(R"({"action":"callInterruptionLeft"})") + '\0' + "junk", {}},
        {"the terminator counted in the length", plain, QByteArray(R"({"action":"callInterruptionLeft"})") + '\0',
         {"app notification 6 79"}},
        {"bad UTF-8", plain, QByteArray(R"({"action":"callInterruptionLeft","n":")") + "\xff\xfe\"}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal().clear();
        deliver(c.uid, c.bytes);
        EXPECT_EQ(journal(), c.expected);
    }
}

// The given length ends the text even though the buffer goes on, so only the first object is acted
// on. A null pointer with length 0 produces nothing.
TEST_F(PeerMessages, OnlyTheGivenLengthIsRead) {
    // The text without its terminator, followed in memory by more bytes that are no part of it.
    const QByteArray buffer = R"({"action":"callInterruptionLeft"}{"action":"stopScreenShare"})";
    // The length of the first object alone, so the stopScreenShare object right after it in memory
    // lies outside the message.
    const qint64 len = QByteArray(R"({"action":"callInterruptionLeft"})").size();
    std::thread engine([&] { m()->onMessage(kPeer, buffer.constData(), len); });
    engine.join();
    settle(30);
    EXPECT_EQ(journal(), (std::vector<std::string>{"app notification 6 42"}));
    journal().clear();
    std::thread empty([&] { m()->onMessage(kPeer, nullptr, 0); });
    empty.join();
    settle(30);
    EXPECT_TRUE(journal().empty());
}

TEST_F(PeerMessages, HandledOneTurnLaterInOrderAndDroppedWhenTheModuleIsGone) {
    // 33 is the length of the JSON text without its terminator. Called on the test thread, nothing
    // is handled until the loop runs, and then both messages are handled in call order.
    m()->onMessage(kPeer, R"({"action":"callInterruptionLeft"})", 33);
    m()->onMessage(7, R"({"action":"callInterruptionLeft"})", 33);
    EXPECT_TRUE(journal().empty());
    settle(30);
    EXPECT_EQ(journal(), (std::vector<std::string>{"app notification 6 42", "app notification 6 7"}));
    journal().clear();
    m()->onMessage(kPeer, R"({"action":"callInterruptionLeft"})", 33);
    // The UI is destroyed while a message is still pending, so after the loop runs no notification
    // may come out of it.
    QuilloKit::shared().destroyUI();
    settle(50);
    EXPECT_TRUE(linesWith("app notification").empty());
}

// ----- become host -----

// The tile list's and the store's lookups by uid agree with a walk of their lists after every step of a
// mixed sequence: joins with tiles, status events, leaves, a rename, a role change with the tiles re-sorted,
// a tile replaced and one re-pointed in place, the local user rejoining under another uid, and clears.
TEST_F(EventsFixture, UidLookupsFollowTheListsThroughAMixedSequence) {
    auto& store = MtgEngineMgr::shared();
    MtgVideoItemList& tiles = video()->sort._videoItemArr;
    tiles.clear();
    // Uid 0 and the never-joined 77 are checked too, so lookups of uids with no tiles or records
    // must agree with the walk as well. Uid 0 also covers the local record after the store clears.
    std::vector<qint64> uids = {0, kSelf, kPeer, 77};  // 77 never joins
    auto addTileOf = [&](qint64 uid, qint64 dataType) {
        auto item = std::make_shared<VideoItem>();
        item->userInfo = store.userForUid(uid);
        item->dataType = dataType;
        tiles.push_back(item);
    };
    // For each uid, tilesOf must equal a walk of the list that skips empty slots and tiles without
    // a participant, in list order. userForUid must equal the first matching record in the store's
    // list.
    auto check = [&](const std::string& step) {
        for (qint64 uid : uids) {
            std::vector<VideoItemPtr> walked;
            for (const auto& item : tiles.items())
                if (item && item->userInfo && item->userInfo->uid == uid) walked.push_back(item);
            EXPECT_EQ(tiles.tilesOf(uid), walked) << step << ", tiles of " << uid;
            MtgUIUserPtr first;
            for (const auto& user : *store._userListArr)
                if (user && user->uid == uid) {
                    first = user;
                    break;
                }
            EXPECT_EQ(store.userForUid(uid), first) << step << ", record of " << uid;
        }
    };

    addTileOf(kSelf, 0);
    addTileOf(kPeer, 0);
    tiles.push_back(nullptr);  // a tile slot without a tile belongs to nobody
    check("first tiles");
    // Forty joins, uids 100 to 139, each with a camera tile, plus a second tile of dataType 1 for
    // uids divisible by 3. 102 is one of these, which is why it has two tiles below. The status
    // and permission events interleave module lookups with the growing lists.
    for (qint64 uid = 100; uid < 140; ++uid) {
        uids.push_back(uid);
        m()->onUserJoin(uid, 1, "P", "p", 0);
        addTileOf(uid, 0);
        if (uid % 3 == 0) addTileOf(uid, 1);  // a shared screen next to the camera
        m()->onRemoteAudioStatus(uid, 3);
        m()->onModifyPermission(uid, 0, 1, false);
    }
    check("join burst");

    // The main module reaches every tile of the participant through the index.
    journal().clear();
    // Uid 102's tiles have no views yet, so no icon line appears. Once both point at peerView,
    // status 3 gives "updateAudioIcon 1" twice, matching the fan-out table's mapping of 3 to 1 and
    // 1 to 0.
    m()->onRemoteAudioStatus(102, 1);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "tile 102 updateAudioIcon 0"), 0);  // no views
    for (const auto& tile : tiles.tilesOf(102)) tile->view = peerView;
    journal().clear();
    m()->onRemoteAudioStatus(102, 3);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "tile 102 updateAudioIcon 1"), 2);
    // The views are removed again so later steps never reach peerView through these tiles.
    for (const auto& tile : tiles.tilesOf(102)) tile->view = nullptr;

    // Leaves: the store drops the record, the sorter the tiles.
    for (qint64 uid : {105, 111, 120}) {
        // The recording sorter only records the leave, so the test drops the leaving user's tiles
        // itself. erase returns the next position, and otherwise the loop moves on by one.
        m()->onUserLeave(uid, 0);
        for (auto it = tiles.begin(); it != tiles.end();)
            it = (*it && (*it)->userInfo && (*it)->userInfo->uid == uid) ? tiles.erase(it) : it + 1;
    }
    check("leaves");
    m()->onModifyDisplayName(108, "P", "Renamed");
    EXPECT_EQ(store.userForUid(108)->displayName, "Renamed");
    check("rename");

    // A role change: the presenter's tiles move to the front, the rest keep their order.
    m()->onModifyPresenter(0, 130);
    m()->onModifyHost(0, 117);
    std::stable_sort(tiles.begin(), tiles.end(), [](const VideoItemPtr& a, const VideoItemPtr& b) {
        auto rank = [](const VideoItemPtr& t) { return t && t->userInfo && t->userInfo->uid == 130 ? 0 : 1; };
        return rank(a) < rank(b);
    });
    ASSERT_EQ(tiles[0]->userInfo->uid, 130);
    check("re-sort");
    // A re-sort that reverses the list.
    std::reverse(tiles.begin(), tiles.end());
    check("reversed");

    // A tile replaced in its slot, and one given another participant in place.
    auto replacement = std::make_shared<VideoItem>();
    replacement->userInfo = store.userForUid(101);
    const auto slot = std::find(tiles.items().begin(), tiles.items().end(), tiles.tilesOf(104).front());
    tiles[size_t(slot - tiles.items().begin())] = replacement;
    EXPECT_TRUE(tiles.tilesOf(104).empty());
    check("tile replaced");
    // Uid 109's only tile is given 110's record by writing userInfo directly, not through the
    // list, so the index must notice the change in place.
    const VideoItemPtr moved = tiles.tilesOf(109).front();
    moved->userInfo = store.userForUid(110);
    check("tile re-pointed");

    // The local user comes back under another uid: its record (shown on its tiles) changes in place.
    store.onSelfJoined(5, 1, "Me", "me", 0);
    uids.push_back(5);
    check("self rejoined");
    // A rejoin of a listed uid updates its record; a join after the leave makes a new one.
    m()->onUserJoin(108, 1, "Again", "p", 0);
    m()->onUserJoin(105, 1, "Back", "p", 0);
    addTileOf(105, 0);
    check("rejoins");

    // The meeting ends: the store clears (the local record goes back to uid 0), the sorter keeps its tiles
    // until it clears them too.
    store.clear();
    // The sorter's tiles still point at records the store no longer lists, and the lookups must
    // still agree with the walk.
    check("store cleared");
    tiles.clear();
    check("tiles cleared");
    // The next meeting rebuilds the fixture's starting state: self as 1, Bob as 42, then Bob's
    // tile before self's.
    store.onSelfJoined(kSelf, 1, "Me", "me", 0);
    m()->onUserJoin(kPeer, 1, "Bob", "bob", 0);
    addTileOf(kPeer, 0);
    addTileOf(kSelf, 0);
    check("next meeting");
    // A whole new list assigned by the sorter.
    tiles = std::vector<VideoItemPtr>{tiles[1]};
    check("list assigned");
}

// The beHost tag only opens the become-host path in the more module. A password result other than
// 0 is only posted. Result 0 asks the kit for the host role for self's uid, 1. With a nonzero
// answer the path stops there, with no post and no presenter request. With 0 it posts 0 and then
// asks for the presenter role. With self's uid 0 nothing happens at all, not even the post.
TEST_F(EventsFixture, BecomeHostPath) {
    std::vector<qint64> posted;
    NotificationCenter::defaultCenter().observe(this, MtgUIEvent::onCheckHostPwdResult, [&](const MtgNotification& n) {
        // value_or(-99) puts -99 in posted when the notification carries no integer, so a missing
        // value shows up in the comparison.
        posted.push_back(MtgUIEvent::intObject(n).value_or(-99));
        note("posted onCheckHostPwdResult");
    });
    m()->toolbarModule()->toolbarItemClick(static_cast<qint64>(EBtnTag::beHost), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"more.p_beHost"}));

    journal().clear();
    m()->onCheckHostPwdResult(3);  // wrong password
    EXPECT_EQ(journal(), (std::vector<std::string>{"posted onCheckHostPwdResult"}));
    EXPECT_EQ(posted, (std::vector<qint64>{3}));

    journal().clear();
    // A nonzero kit answer to setHost: only the setHost call is recorded, without the post or the
    // presenter request.
    kitAnswer = 4;  // right password, but the servers refuse the role
    m()->onCheckHostPwdResult(0);
    EXPECT_EQ(journal(), (std::vector<std::string>{"kit setHost 1"}));

    journal().clear();
    kitAnswer = 0;
    m()->onCheckHostPwdResult(0);
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"kit setHost 1", "posted onCheckHostPwdResult", "kit setPresenter 1"}));
    EXPECT_EQ(posted, (std::vector<qint64>{3, 0}));

    journal().clear();
    // Self's uid is set to 0 to check that no role request goes out for uid 0 and that the result
    // is not posted.
    MtgEngineMgr::shared()._selfUid = 0;  // not joined: no role asked for uid 0
    m()->onCheckHostPwdResult(0);
    EXPECT_TRUE(journal().empty());
    // Unregistered before posted goes out of scope, because the observer writes into it through a
    // reference.
    NotificationCenter::defaultCenter().unregister(this);
}

}  // namespace
}  // namespace quillomain
