// The tile menu's entries by role and tile, the dispatcher's calls and refusals, and the recording layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <nlohmann/json.hpp>

#include "VideoItem.h"
#include "video/MtgVideoMenuActions.h"
#include "video/MtgVideoRecordLayout.h"
#include "video/MtgVideoTileMenu.h"

namespace {

using Id = MtgUIVideoMenuItemId;

// A tile sink that draws nothing: the view getters return null and the animation, background and
// audio hooks are no-ops. It only stores the name passed to setName and returns it from name(),
// which gives the exchange-submenu checks a known title for each tile.
class NamedTile : public MtgVideoTileSink {
public:
    QWidget* videoView() override { return nullptr; }
    QWidget* existingVideoView() const override { return nullptr; }
    void startLoadingAnimation(bool) override {}
    void stopLoadingAnimation() override {}
    void setBackground(bool) override {}
    void updateAudioIcon(const MtgUIUserPtr&, bool) override {}
    void setName(const QString& n) override { _name = n; }
    QString name() const override { return _name; }
    QString _name;
};

// SetUp saves the static tile factory and installs one that makes a NamedTile for any qint64
// argument. TearDown puts the saved factory back, so the replacement does not carry over into
// other tests that share the static.
class VideoActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The save must come before setTileFactory; saving afterwards would store the test factory
        // and TearDown could not restore the real one.
        _saved = VideoItem::tileFactory();
        VideoItem::setTileFactory([](qint64) { return std::make_unique<NamedTile>(); });
    }
    void TearDown() override { VideoItem::setTileFactory(_saved); }
    MtgVideoTileFactory _saved;

    // Defaults to permission 1 and a status with both the audio-enabled and has-audio-device bits.
    // The dispatcher cases show bit 1 as the audio permission: closing it logs "removePermission 2
    // 1" and granting it logs "addPermission 2 1". Passing 0 as perm makes a user without audio
    // permission.
    static MtgUIUserPtr user(qint64 uid, const QString& name, quint64 perm = 1,
                             qint64 status = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable) |
                                             qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice)) {
        auto u = std::make_shared<MtgUIUser>();
        u->uid = uid;
        u->displayName = name;
        u->permission = perm;
        u->status = status;
        return u;
    }
    // Appends a new video entry to the user's vctVideoInfo and returns it. The video-enable status
    // bit is set only when on is true, and kMtgUIPermissionVideo only when permitted is true.
    // Calling it twice with the same id appends two entries.
    static MtgUIUserVideoPtr source(const MtgUIUserPtr& u, const QString& id, bool on, bool permitted = true) {
        auto v = std::make_shared<MtgUIUserVideo>();
        v->uid = u->uid;
        v->sourceID = id;
        v->status = on ? qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable) : 0;
        v->permission = permitted ? kMtgUIPermissionVideo : 0;
        u->vctVideoInfo.push_back(v);
        return v;
    }
    // Makes a camera tile with 0 as the third constructor argument; shares use 1 and whiteboards 2
    // in this file. The view is named after the user here so the exchange entries have a
    // predictable title.
    static VideoItemPtr camera(const MtgUIUserPtr& u, const QString& src = "cam0") {
        auto it = std::make_shared<VideoItem>(u, src, 0);
        it->view->setName(u->displayName);
        return it;
    }
};

// The viewer's uid in both of the first two places, the host flag set and the fourth flag clear;
// the follower contexts set that fourth flag. The final string comes back as the kick-out entry's
// titleArg.
MtgVideoMenuContext host(qint64 self = 1) {
    return {self, self, true, false, "meeting"};
}

// ---- the menu ----

TEST_F(VideoActions, MenuEntriesByRoleAndTile) {
    auto hostUser = user(1, "Host");
    auto alice = user(2, "Alice");        // audio permission, microphone on, camera off
    auto assistant = user(3, "Assist");
    // userType 2 is what sets this tile apart: its expected menu has no kickOut.
    assistant->userType = 2;
    auto mute = user(4, "NoAudio", 0);    // no audio permission
    auto bob = user(5, "Bob");
    source(alice, "cam0", false);
    source(bob, "cam0", true);
    source(hostUser, "cam0", true);
    MtgVideoItemList list;
    list.push_back(camera(hostUser));
    list.push_back(camera(alice));
    list.push_back(camera(assistant));
    list.push_back(camera(mute));
    list.push_back(camera(bob));
    // Only the host's own tile (index 0) gets a canvas. That is why the host's own tile offers
    // pauseVideoSend, while Bob's own tile (index 4, no canvas) offers startVideoSend.
    list[0]->isAddCanvas = true;

    // The follower and the free participant differ only in the fourth flag. Both view as uid 5,
    // which is Bob, so index 4 counts as their own tile.
    const MtgVideoMenuContext follower{5, 1, false, true, "meeting"};
    const MtgVideoMenuContext free{5, 1, false, false, "meeting"};
    // index selects the tile in list. audioPerm and showName go straight to build. ids is the
    // exact ordered id list expected from ids(), with separators excluded.
    struct Case {
        const char* what;
        int index;
        bool audioPerm, showName;
        MtgVideoMenuContext ctx;
        std::vector<Id> ids;
    } cases[] = {
        {"host on a camera off, microphone on", 1, true, true, host(),
         {Id::mute, Id::openVideo, Id::closeVideoPermission, Id::closeAudioPermission, Id::closeAVPermission,
          Id::hideDisplayName, Id::modifyDisplayName, Id::setHost, Id::kickOut, Id::exchangeUsers}},
        {"host on an assistant", 2, true, false, host(),
         {Id::mute, Id::openVideo, Id::closeVideoPermission, Id::closeAudioPermission, Id::closeAVPermission,
          Id::showDisplayName, Id::modifyDisplayName, Id::setHost, Id::exchangeUsers}},
        {"host on its own tile", 0, true, true, host(),
         {Id::mute, Id::pauseVideoSend, Id::closeVideoPermission, Id::closeAudioPermission, Id::closeAVPermission,
          Id::hideDisplayName, Id::modifyDisplayName, Id::exchangeUsers}},
        {"host on a user without audio permission", 3, false, true, host(),
         {Id::openVideo, Id::closeVideoPermission, Id::openAudioPermission, Id::closeAVPermission,
          Id::hideDisplayName, Id::modifyDisplayName, Id::setHost, Id::kickOut, Id::exchangeUsers}},
        {"follower on a camera off", 1, true, true, follower, {Id::hideDisplayName}},
        {"participant on a camera on", 0, true, true, free,
         {Id::pauseVideoRecv, Id::hideDisplayName, Id::exchangeUsers}},
        {"participant on its own tile without canvas", 4, true, false, free,
         {Id::startVideoSend, Id::showDisplayName, Id::exchangeUsers}},
    };
    // The fifth build argument is the layout: 1 here and in the grid checks below, 13 for the
    // linear layout. Comparing against a whole vector checks presence, absence and order together.
    // For example, with audioPerm false the mute entry disappears and closeAudioPermission turns
    // into openAudioPermission.
    for (const auto& c : cases) {
        auto m = MtgVideoTileMenuModel::build(list, c.index, c.audioPerm, c.showName, 1, c.ctx);
        EXPECT_EQ(m.ids(), c.ids) << c.what;
    }

    // The first case's full shape: separators, the kick-out wording, every entry carrying the tile.
    auto m = MtgVideoTileMenuModel::build(list, 1, true, true, 1, host());
    // ids() drops separators, so the 10 ids of the first case sit among 13 entries. The entries
    // are five actions, a separator, two name actions, a separator, setHost and kickOut, a
    // separator, then the exchange entry.
    std::vector<MtgVideoMenuEntry::Kind> kinds;
    for (const auto& e : m.entries) kinds.push_back(e.kind);
    using K = MtgVideoMenuEntry::Kind;
    EXPECT_EQ(kinds, (std::vector<K>{K::action, K::action, K::action, K::action, K::action, K::separator, K::action,
                                     K::action, K::separator, K::action, K::action, K::separator, K::exchange}));
    // Counting from 0, entry 10 is kickOut (9 is setHost). Its titleArg is the string taken from
    // the context.
    EXPECT_EQ(m.entries[10].titleKey, "video_right_menu_get_out");
    EXPECT_EQ(m.entries[10].titleArg, "meeting");
    // The menu was opened on tile 1, so every non-separator entry must carry Alice's uid 2 and
    // that tile's source cam0.
    for (const auto& e : m.entries)
        if (e.kind != K::separator) {
            EXPECT_EQ(e.uid, 2);
            EXPECT_EQ(e.sourceId, "cam0");
        }
    // The exchange submenu: every tile by its shown name, the menu's own tile checked.
    ASSERT_EQ(m.exchange.size(), 5u);
    // Each exchange entry holds a list index, the name from the tile's sink and a checked flag.
    // Only index 1 is checked, because the menu belongs to tile 1.
    EXPECT_EQ(m.exchange[1], (MtgVideoExchangeEntry{1, "Alice", true}));
    EXPECT_EQ(m.exchange[4], (MtgVideoExchangeEntry{4, "Bob", false}));
}

TEST_F(VideoActions, MenuOnSharesWhiteboardsPlaceholdersAndPoppedOutTiles) {
    auto alice = user(2, "Alice");
    auto cam = camera(alice);
    // Share and whiteboard tiles are built directly with types 1 and 2. The whiteboard's owner is
    // uid 0 with an empty name, and the default-constructed item serves as the placeholder at
    // index 3.
    auto share = std::make_shared<VideoItem>(alice, "screen-default", 1);
    auto board = std::make_shared<VideoItem>(user(0, ""), "whiteboard-default", 2);
    auto empty = std::make_shared<VideoItem>();
    MtgVideoItemList list;
    for (auto& t : {cam, share, board, empty}) list.push_back(t);

    const MtgVideoMenuContext follower{5, 1, false, true, ""};
    const MtgVideoMenuContext free{5, 1, false, false, ""};
    // Whiteboard: a separator and the exchange entry for a host, nothing for a follower (no menu).
    auto wbHost = MtgVideoTileMenuModel::build(list, 2, false, false, 1, host());
    // ids() hides the separator, so the whiteboard menu shows as exchangeUsers alone, and opens()
    // is still true.
    EXPECT_EQ(wbHost.ids(), std::vector<Id>{Id::exchangeUsers});
    EXPECT_TRUE(wbHost.opens());
    EXPECT_FALSE(MtgVideoTileMenuModel::build(list, 2, false, false, 1, follower).opens());
    // Shared screen: a host always gets pause or start, a participant only while the source reports video on.
    auto shHost = MtgVideoTileMenuModel::build(list, 1, false, false, 1, host());
    ASSERT_EQ(shHost.ids(), (std::vector<Id>{Id::startVideoRecv, Id::exchangeUsers}));
    EXPECT_EQ(shHost.entries[0].titleKey, "video_right_menu_screen_sharing_start_recv");
    EXPECT_EQ(MtgVideoTileMenuModel::build(list, 1, false, false, 1, free).ids(), std::vector<Id>{Id::exchangeUsers});
    // Placeholder: no entries; index outside the list: none; popped out: no menu.
    EXPECT_FALSE(MtgVideoTileMenuModel::build(list, 3, false, false, 1, host()).opens());
    EXPECT_FALSE(MtgVideoTileMenuModel::build(list, 9, false, false, 1, host()).opens());
    // The popUp flag is copied into the model, and a popped-out tile opens no menu even for the
    // host.
    share->isPopUp = true;
    auto popped = MtgVideoTileMenuModel::build(list, 1, false, false, 1, host());
    EXPECT_TRUE(popped.popUp);
    EXPECT_FALSE(popped.opens());
    // Exchange submenu: placeholders never, shares not in the linear layout.
    auto grid = MtgVideoTileMenuModel::build(list, 0, false, false, 1, host());
    // In the grid the exchange list holds cam, share and board, with the placeholder dropped.
    // Indices stay positions in the full list, so the share is exchange[1] with index 1.
    ASSERT_EQ(grid.exchange.size(), 3u);
    EXPECT_EQ(grid.exchange[1].index, 1);
    // With layout 13 the share at list index 1 is skipped. The remaining entries keep their list
    // indices 0 and 2, so the indices are not renumbered.
    auto linear = MtgVideoTileMenuModel::build(list, 0, false, false, 13, host());
    ASSERT_EQ(linear.exchange.size(), 2u);
    EXPECT_EQ(linear.exchange[0].index, 0);
    EXPECT_EQ(linear.exchange[1].index, 2);
}

// ---- the dispatcher ----

struct Recorder : MtgVideoMenuActionCalls, MtgVideoMenuActionController {
    // Each call is logged as its name followed by its arguments, with booleans written as 1 or 0.
    // The tests compare the whole log, so both the order and the number of calls matter.
    std::vector<std::string> log;
    void add(std::string s) { log.push_back(std::move(s)); }
    void openAudio() override { add("openAudio"); }
    void closeAudio() override { add("closeAudio"); }
    void openRemoteAudio(qint64 u, bool f) override { add("openRemoteAudio " + std::to_string(u) + (f ? " 1" : " 0")); }
    void closeRemoteAudio(qint64 u, bool f) override { add("closeRemoteAudio " + std::to_string(u) + (f ? " 1" : " 0")); }
    void openRemoteVideo(qint64 u, const QString& s, qint64 p) override {
        add("openRemoteVideo " + std::to_string(u) + " " + s.toStdString() + " " + std::to_string(p));
    }
    void addPermission(qint64 u, qint64 p) override { add("addPermission " + std::to_string(u) + " " + std::to_string(p)); }
    void removePermission(qint64 u, qint64 p) override { add("removePermission " + std::to_string(u) + " " + std::to_string(p)); }
    void removeVideoPermission(qint64 u, const QString& s) override {
        add("removeVideoPermission " + std::to_string(u) + " " + s.toStdString());
    }
    void setHost(qint64 u) override { add("setHost " + std::to_string(u)); }
    void setPresenter(qint64 u) override { add("setPresenter " + std::to_string(u)); }
    void openLocalVideo(const VideoItemPtr&) override { add("openLocalVideo"); }
    void closeLocalVideo(const VideoItemPtr&, qint64 r) override { add("closeLocalVideo " + std::to_string(r)); }
    void post(const QString& n, const MtgUIUserPtr& u) override {
        // A null user is logged as uid -1.
        add("post " + n.toStdString() + " " + std::to_string(u ? u->uid : -1));
    }
    void p_subscribeStream(const VideoItemPtr&) override { add("subscribe"); }
    void p_unsubscribeStream(const VideoItemPtr&) override { add("unsubscribe"); }
    void p_notifySubscribeAS(const VideoItemPtr&) override { add("notifySubscribeAS"); }
    void p_notifyUnsubscribeAS(const VideoItemPtr&) override { add("notifyUnsubscribeAS"); }
    // Besides logging, the canvas hooks set or clear the tile's isAddCanvas flag, so the item
    // shows the same state the dispatcher would leave.
    void addRemoteVideoCanvas(const VideoItemPtr& it) override { it->isAddCanvas = true; add("addCanvas"); }
    void removeRemoteVideoCanvas(const VideoItemPtr& it) override { it->isAddCanvas = false; add("removeCanvas"); }
};

TEST_F(VideoActions, DispatcherCallsByAction) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        Id id;
        // local decides whether the role's uid matches Alice's uid 2. entry decides whether a
        // video source exists at all, and videoOn and videoPerm describe that source. share builds
        // a type-1 share tile instead of a camera.
        bool local, audioOn, audioPerm, hasDevice, entry, videoOn, videoPerm, share;
        V calls;
    } cases[] = {
        {"mute local, audio off: nothing", Id::mute, true, false, true, true, true, true, true, false, {}},
        {"mute local", Id::mute, true, true, true, true, true, true, true, false, {"closeAudio"}},
        {"mute remote", Id::mute, false, true, true, true, true, true, true, false, {"closeRemoteAudio 2 0"}},
        {"unmute remote, audio on: nothing", Id::unmute, false, true, true, true, true, true, true, false, {}},
        {"unmute local", Id::unmute, true, false, true, true, true, true, true, false, {"openAudio"}},
        {"openVideo, entry off", Id::openVideo, false, true, true, true, true, false, true, false,
         {"openRemoteVideo 2 cam0 2"}},
        {"openVideo, no entry", Id::openVideo, false, true, true, true, false, false, true, false,
         {"openRemoteVideo 2 cam0 2"}},
        {"openVideo, entry on: nothing", Id::openVideo, false, true, true, true, true, true, true, false, {}},
        {"pauseVideoSend", Id::pauseVideoSend, true, true, true, true, true, true, true, false, {"closeLocalVideo 0"}},
        {"startVideoSend", Id::startVideoSend, true, true, true, true, true, true, true, false, {"openLocalVideo"}},
        {"pauseVideoRecv camera", Id::pauseVideoRecv, false, true, true, true, true, true, true, false,
         {"unsubscribe", "removeCanvas"}},
        {"pauseVideoRecv share", Id::pauseVideoRecv, false, true, true, true, false, false, false, true,
         {"notifyUnsubscribeAS"}},
        {"startVideoRecv camera", Id::startVideoRecv, false, true, true, true, true, true, true, false,
         {"addCanvas", "subscribe"}},
        {"startVideoRecv, video permission gone: nothing", Id::startVideoRecv, false, true, true, true, true, true,
         false, false, {}},
        {"closeVideoPermission, no entry: nothing", Id::closeVideoPermission, false, true, true, true, false, false,
         false, false, {}},
        {"closeAV, video only", Id::closeAVPermission, false, true, false, true, true, true, true, false,
         {"removeVideoPermission 2 cam0"}},
        {"closeAV, both", Id::closeAVPermission, false, true, true, true, true, true, true, false,
         {"removePermission 2 1", "removeVideoPermission 2 cam0"}},
        {"openAudioPermission", Id::openAudioPermission, false, true, false, true, true, true, true, false,
         {"addPermission 2 1"}},
        {"openAudioPermission, no device: nothing", Id::openAudioPermission, false, true, false, false, true, true,
         true, false, {}},
        {"setHost", Id::setHost, false, true, true, true, true, true, true, false, {"setHost 2", "setPresenter 2"}},
        {"modifyDisplayName", Id::modifyDisplayName, false, true, true, true, true, true, true, false,
         {"post modifyDisplayName 2"}},
        {"remoteSetAV", Id::remoteSetAV, false, true, true, true, true, true, true, false, {"post remoteSetAV 2"}},
        {"kickOut", Id::kickOut, false, true, true, true, true, true, true, false, {"post kickout 2"}},
        {"allMute: nothing", Id::allMute, false, true, true, true, true, true, true, false, {}},
        {"hideDisplayName: nothing", Id::hideDisplayName, false, true, true, true, true, true, true, false, {}},
        {"exchangeUsers: nothing", Id::exchangeUsers, false, true, true, true, true, true, true, false, {}},
    };
    for (const auto& c : cases) {
        // audioOn and hasDevice map onto the two status bits. The "no device" case shows that
        // openAudioPermission does nothing without the device bit, even when audio permission is
        // missing.
        qint64 status = (c.audioOn ? qint64(MtgUIUserStatus::meetingUserStatusAudioEnable) : 0) |
                        (c.hasDevice ? qint64(MtgUIUserStatus::meetingUserStatusHasAudioDevice) : 0);
        auto u = user(2, "Alice", c.audioPerm ? 1 : 0, status);
        if (c.entry) source(u, "cam0", c.videoOn, c.videoPerm);
        auto item = c.share ? std::make_shared<VideoItem>(u, "screen-default", 1) : camera(u);
        // Pause cases start with a canvas so that removeCanvas has something to undo. Start cases
        // start without one, and addCanvas runs before subscribe, which is the reverse of pause's
        // unsubscribe then removeCanvas.
        item->isAddCanvas = c.id == Id::pauseVideoRecv;
        Recorder r;
        // The role is {viewer uid, host flag}: uid 2 makes Alice's tile local, uid 1 is a host
        // viewing someone else. The dispatcher returns true even in the "nothing" cases, so the
        // return value reports that the action was accepted, not that a call was made. The same
        // Recorder serves as both the calls and the controller.
        EXPECT_TRUE(onVideoItemRightClicked(c.id, item, {c.local ? 2 : 1, true}, r, &r)) << c.what;
        EXPECT_EQ(r.log, c.calls) << c.what;
        // A pause sets isPause even on a share, where the only call is notifyUnsubscribeAS.
        if (c.id == Id::pauseVideoRecv) {
            EXPECT_TRUE(item->isPause) << c.what;
        }
        // When the video permission is gone, start must neither call anything nor clear isPause.
        if (c.id == Id::startVideoRecv && !c.videoPerm) {
            EXPECT_FALSE(item->isPause) << c.what;
        }
    }
}

TEST_F(VideoActions, DispatcherRefusesAPlainParticipantOnOthersAndSkipsAGoneController) {
    auto u = user(2, "Alice", 1);
    source(u, "cam0", false);
    auto item = camera(u);
    // Viewer uid 5, not host. Every listed action on Alice's tile must be refused, returning false
    // and making no call.
    const MtgVideoMenuRole plain{5, false};
    for (Id id : {Id::openVideo, Id::mute, Id::closeVideoPermission, Id::closeAudioPermission, Id::closeAVPermission,
                  Id::openAudioPermission, Id::modifyDisplayName, Id::setHost, Id::kickOut}) {
        Recorder r;
        EXPECT_FALSE(onVideoItemRightClicked(id, item, plain, r, &r)) << int(id);
        EXPECT_TRUE(r.log.empty()) << int(id);
    }
    // On the own tile a plain participant acts; pausing a received stream needs no role.
    auto self = user(5, "Me", 1, 0);
    auto own = camera(self);
    Recorder r;
    EXPECT_TRUE(onVideoItemRightClicked(Id::unmute, own, plain, r, &r));
    EXPECT_EQ(r.log, std::vector<std::string>{"openAudio"});

    // Without the controller its steps are skipped but the tile's flag stays set.
    auto bob = user(3, "Bob");
    source(bob, "cam0", true);
    auto bobTile = camera(bob);
    Recorder calls;
    // Pausing a received stream goes through with a null controller: the flag is set and the calls
    // object receives nothing.
    EXPECT_TRUE(onVideoItemRightClicked(Id::pauseVideoRecv, bobTile, plain, calls, nullptr));
    EXPECT_TRUE(bobTile->isPause);
    EXPECT_TRUE(calls.log.empty());
}

// ---- the recording layout ----

TEST_F(VideoActions, RecordRectFitsTheCanvas) {
    // 1600 x 900 into 1280 x 720: the bottom-left quarter stays a quarter.
    auto a = p_recordRect(0, 0, 800, 450, 1600, 900, 1280, 720);
    EXPECT_DOUBLE_EQ(a.x, 0);
    EXPECT_DOUBLE_EQ(a.y, 0);
    EXPECT_DOUBLE_EQ(a.width, 0.5);
    EXPECT_DOUBLE_EQ(a.height, 0.5);
    // 1000 x 1000: fitted to 720 x 720 and centred.
    auto b = p_recordRect(0, 0, 1000, 1000, 1000, 1000, 1280, 720);
    // A square view fits the canvas height of 720, giving a width of 720/1280 = 0.5625. It is
    // centred with (1280 − 720)/2 = 280 pixels on each side, and 280/1280 = 0.21875.
    EXPECT_DOUBLE_EQ(b.x, 0.21875);
    EXPECT_DOUBLE_EQ(b.width, 0.5625);
    EXPECT_DOUBLE_EQ(b.height, 1);
    // Truncated fit: 1001 x 1000 into 1280 x 720 gives 720 wide (720.72 truncated).
    auto c = p_recordRect(0, 0, 1001, 1000, 1001, 1000, 1280, 720);
    // Without truncation the width would be 720.72/1280 rather than 720/1280.
    EXPECT_DOUBLE_EQ(c.width, 720.0 / 1280);
    // No canvas: nothing.
    EXPECT_DOUBLE_EQ(p_recordRect(0, 0, 10, 10, 0, 0, 1280, 720).width, 0);
}

TEST_F(VideoActions, RecordLayoutByLayout) {
    auto a = user(2, "A");
    source(a, "cam0", true);
    auto b = user(3, "B");
    source(b, "cam0", true);
    auto c = user(4, "C");
    source(c, "cam0", false);
    auto board = std::make_shared<VideoItem>(user(0, ""), "whiteboard-default", 2);
    auto share = std::make_shared<VideoItem>(b, "screen-default", 1);
    MtgVideoItemList none;
    MtgRecordLayoutInput in;
    in.canvasWidth = 1280;
    in.canvasHeight = 720;
    // Every tile 100 x 100 at (100 i, 0) in bottom-left terms.
    MtgVideoItemList* current = nullptr;
    // Tile i gets a 128 x 72 rectangle at x = 128 i. On the 1280 x 720 canvas that is 0.1 wide and
    // 0.1 high, at x = 0.1 i. current must point at the list being laid out before any call that
    // has tiles, and a tile not in that list gets no rectangle.
    auto rectOf = [&](const VideoItemPtr& t) -> std::optional<QRectF> {
        for (size_t i = 0; i < current->size(); ++i)
            if ((*current)[i] == t) return QRectF(128.0 * double(i), 0, 128, 72);
        return std::nullopt;
    };

    // An empty list still yields one full-canvas item, with content 4, uid 0 and an empty source.
    // The fields run x, y, z, content, an unnamed one, width, height, uid, sourceId.
    auto empty = mtgRecordLayoutItems(none, in, rectOf);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], (SrvRecordItem{0, 0, 0, 4, 1, 1, 1, 0, ""}));

    // Float: tile 0 whole at z 0, the strip against the bottom at z 1; the collection hidden: tile 0 only.
    MtgVideoItemList list;
    for (auto& t : {camera(a), camera(b), camera(c)}) list.push_back(t);
    list[1]->isPause = true;
    current = &list;
    in.layout = 0;
    in.firstVisible = 0;
    auto fl = mtgRecordLayoutItems(list, in, rectOf);
    ASSERT_EQ(fl.size(), 3u);
    EXPECT_EQ(fl[0], (SrvRecordItem{0, 0, 0, 0, 3, 1, 1, 2, "cam0"}));
    // Tile 1 lands at x 0.1 (128/1280), with width and height 0.1. Its y is 0.9, one minus its
    // height, and its z is 1, above tile 0.
    EXPECT_EQ(fl[1], (SrvRecordItem{0.1, 0.9, 1, 4, 3, 0.1, 0.1, 3, "cam0"}));  // paused: no picture
    EXPECT_EQ(fl[2].content, 4);                                                 // camera off
    list[1]->isPause = false;
    EXPECT_EQ(mtgRecordLayoutItems(list, in, rectOf)[1].content, 0);
    in.collectionHidden = true;
    // Hiding the collection leaves only the main tile 0.
    EXPECT_EQ(mtgRecordLayoutItems(list, in, rectOf).size(), 1u);
    in.collectionHidden = false;

    // Grid: first 0 page 4 considers tiles 0-4; page -1 lists none (first -1).
    MtgVideoItemList grid;
    for (int i = 0; i < 7; ++i) grid.push_back(camera(a, QString("cam%1").arg(i)));
    current = &grid;
    in.layout = 1;
    in.pageSize = 4;
    // With first 0 and page size 4, five tiles (0 to 4) come out, so the range includes both ends.
    // g[4] is therefore cam4.
    auto g = mtgRecordLayoutItems(grid, in, rectOf);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[4].sourceId, "cam4");
    EXPECT_EQ(g[0].z, 0);
    EXPECT_DOUBLE_EQ(g[0].y, 0.9);
    in.firstVisible = -1;
    in.pageSize = -1;
    // A page of -1 starting at -1 produces no items at all, not even the full-canvas fallback seen
    // for an empty list.
    EXPECT_TRUE(mtgRecordLayoutItems(grid, in, rectOf).empty());

    // Whiteboard and share identities; layout 13 starts with the sharer's canvas and skips share tiles.
    MtgVideoItemList mixed;
    for (auto& t : {camera(a), board, share}) mixed.push_back(t);
    current = &mixed;
    in.layout = 1;
    in.firstVisible = 0;
    in.pageSize = 4;
    in.whiteBoardDocId = 77;
    in.shareDocId = 99;
    in.shareUid = 3;
    // The whiteboard is reported as uid 0 with its document id as the source and content 2. The
    // share takes uid 3 with the share document id and content 3. Once shareDocId is 0, the share
    // falls back to content 1 and its own source name.
    auto m = mtgRecordLayoutItems(mixed, in, rectOf);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].uid, 0);
    EXPECT_EQ(m[1].sourceId, "77");
    EXPECT_EQ(m[1].content, 2);
    EXPECT_EQ(m[2].uid, 3);
    EXPECT_EQ(m[2].sourceId, "99");
    EXPECT_EQ(m[2].content, 3);
    in.shareDocId = 0;
    EXPECT_EQ(mtgRecordLayoutItems(mixed, in, rectOf)[2].content, 1);
    EXPECT_EQ(mtgRecordLayoutItems(mixed, in, rectOf)[2].sourceId, "screen-default");
    in.layout = 13;
    // Layout 13 puts a full-canvas item first, for uid 3 with "screen-default" and content 1,
    // because shareDocId is 0 by now. The listed tiles then start at first + 1, so the camera at
    // index 0 is not included, and the share tile is skipped.
    auto lin = mtgRecordLayoutItems(mixed, in, rectOf);
    ASSERT_EQ(lin.size(), 2u);  // the canvas, then tile 1 (range from first + 1), the share left out
    EXPECT_EQ(lin[0], (SrvRecordItem{0, 0, 0, 1, 1, 1, 1, 3, "screen-default"}));
    EXPECT_EQ(lin[1].sourceId, "77");
    EXPECT_EQ(lin[1].z, 1);

    // A tile starting right of the canvas is left out; one without a rectangle too.
    in.layout = 1;
    current = &grid;
    // On a 512-wide canvas tile i starts at x = 128 i / 512. Tile 4 starts at exactly 1, so only
    // tiles 0 to 3 of the five considered are kept.
    in.canvasWidth = 512;  // tiles 4 and on start at x >= 1
    in.canvasHeight = 288;
    auto cut = mtgRecordLayoutItems(grid, in, rectOf);
    EXPECT_EQ(cut.size(), 4u);
    // A tile with no rectangle is dropped, so when rectOf never returns one the result is empty.
    auto noRect = mtgRecordLayoutItems(grid, in, [](const VideoItemPtr&) { return std::nullopt; });
    EXPECT_TRUE(noRect.empty());
}

TEST_F(VideoActions, RecordLayoutTextAndSending) {
    std::vector<SrvRecordItem> items{{0, 0, 0, 4, 1, 1, 1, 0, ""}, {0.25, 0.5, 1, 0, 3, 0.5, 0.25, 7, "cam0"}};
    // The text must be JSON with a single "layout" array. x and width are written as
    // floating-point numbers even when they are 0, which is why the literal "\"x\": 0.0" must
    // appear, while z is written as an integer.
    const QString text = p_recordLayoutText(items);
    auto doc = nlohmann::json::parse(text.toStdString());
    ASSERT_EQ(doc.size(), 1u);
    ASSERT_EQ(doc["layout"].size(), 2u);
    EXPECT_TRUE(doc["layout"][0]["x"].is_number_float());
    EXPECT_TRUE(doc["layout"][0]["width"].is_number_float());
    EXPECT_TRUE(doc["layout"][0]["z"].is_number_integer());
    EXPECT_EQ(doc["layout"][1]["sourceId"], "cam0");
    EXPECT_EQ(doc["layout"][1]["uid"], 7);
    EXPECT_DOUBLE_EQ(doc["layout"][1]["height"].get<double>(), 0.25);
    EXPECT_NE(text.indexOf("\"x\": 0.0"), -1);
    // A NaN coordinate makes the whole text empty rather than writing an invalid number.
    EXPECT_TRUE(p_recordLayoutText({{std::nan(""), 0, 0, 4, 1, 1, 1, 0, ""}}).isEmpty());

    MtgRecordLayoutSender s;
    std::vector<std::string> sent;
    int64_t result = 0;
    // updateLiveLayout logs the list length. setLayout logs "record" and returns result, where a
    // nonzero value means the server refused.
    s.updateLiveLayout = [&](const std::vector<SrvRecordItem>& l) { sent.push_back("live " + std::to_string(l.size())); };
    s.setLayout = [&](const QString&) {
        sent.push_back("record");
        return result;
    };
    // The second argument says whether recording is on. The third gates the live update: at the
    // ticks with false below, the changed x sends no live update.
    s.tick(items, false, true);   // live only
    s.tick(items, false, true);   // unchanged
    EXPECT_EQ(sent, (std::vector<std::string>{"live 2"}));
    // The recording's first list goes out once recording turns on, even though the live list is
    // unchanged.
    s.tick(items, true, true);    // the recording starts: its first list goes out though the live one is the same
    EXPECT_EQ(sent, (std::vector<std::string>{"live 2", "record"}));
    s.tick(items, true, true);
    EXPECT_EQ(sent.size(), 2u);
    items[1].x = 0.5;
    result = 3;                   // the server refuses: sent again on the next tick
    // This tick and the next each send "record" because result is 3. Once result is 0 one more
    // send is accepted, and the last tick, with nothing changed, sends nothing, for three records
    // after the first.
    s.tick(items, true, false);
    s.tick(items, true, false);
    result = 0;
    s.tick(items, true, false);
    s.tick(items, true, false);
    EXPECT_EQ(sent, (std::vector<std::string>{"live 2", "record", "record", "record", "record"}));
}

}  // namespace
