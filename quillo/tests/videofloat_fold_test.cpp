// The strip of the float layout (the row of camera tiles under the main view) around shares and rejoins, with
// the real video area offscreen: the fold a share or whiteboard forces goes with it, a fold the user chose with
// the fold button stays, and a meeting cleared and joined again shows the strip as the user left it.
#include <set>

#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "ui/audioAndVideo/MtgUIViewCollection.h"
#include "ui/toolbar/MtgUIButton.h"
#include "video/MtgVideoLayout.h"
#include "video_test_support.h"

namespace videotest {
namespace {

class StripFold : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<MtgUIVideoNormalView>(kind); });
        MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
        content.resize(1280, 776);
        content.show();
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls);
        join();
    }
    void TearDown() override {
        video.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        VideoFixture::TearDown();
    }
    // Three participants' cameras in the float layout: 10 in the main view, 11 and 12 in the strip.
    void join() {
        video->sorter().setParent(&content);
        video->setParent(&content);
        for (qint64 uid : {10, 11, 12}) {
            user(uid, "P" + QString::number(uid));
            video->onModifyVideoPermission(uid, "cam", 0, 2, false);
        }
        video->onMeetingReady();
        video->sorter().setVideoLayoutType(mtgvideo::floatLayout, true);
    }
    MtgUIAudioAndVideoView& area() { return *dynamic_cast<MtgUIAudioAndVideoView*>(video->sorter().area()); }
    // The camera tiles the user sees in the strip.
    std::set<qint64> stripTiles() {
        std::set<qint64> uids;
        MtgUIViewCollection* strip = area().collection();
        if (!strip || !strip->isVisible()) return uids;
        for (const auto& item : std::as_const(video->sorter()._videoItemArr)) {
            auto* tile = item && item->dataType == 0 ? dynamic_cast<MtgUIVideoNormalView*>(item->view.widget()) : nullptr;
            if (tile && tile->isVisible() && strip->isAncestorOf(tile) && !tile->rect().isEmpty()) uids.insert(item->uid());
        }
        return uids;
    }
    // The user's fold button (the middle one over the strip).
    void clickFold() {
        MtgUIButton* fold = area().hideButtons()[1];
        ASSERT_TRUE(fold && fold->isVisible()) << "no fold button";
        fold->click();
    }
    void share(qint64 uid) {
        auto& store = MtgEngineMgr::shared();
        store._screenShareInfo.isExist = true;
        store._screenShareInfo.uid = uid;
        user(uid, "Sharer");
        MtgUIEvent::postScreenShareStart(uid, 0);
    }
    void stopShare(qint64 uid) {
        MtgEngineMgr::shared()._screenShareInfo = {};
        MtgUIEvent::postScreenShareStop(uid);
    }

    QWidget content;
    FakeCalls calls;
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
    const std::set<qint64> strip{11, 12};
};

// Shares in the float layout: each folds the strip away while it lasts (its content takes the main view).
TEST_F(StripFold, AFoldTheShareForcedEndsWithItAndTheUsersFoldStays) {
    struct Case {
        const char* name;
        bool foldBefore;  // the user folded the strip before the share
        int clicksDuring;  // fold button clicks while it lasts
        std::function<void()> start, end;
        bool shownAfter;
    };
    const auto screen = [this](qint64 uid) { return [this, uid] { share(uid); }; };
    const auto stop = [this](qint64 uid) { return [this, uid] { stopShare(uid); }; };
    const auto board = [](bool open) {
        return [open] { MtgUIEvent::postWhiteBoard(open ? MtgUIEvent::showWhiteBoard : MtgUIEvent::hideWhiteBoard); };
    };
    const std::vector<Case> cases = {
        {"a participant's share", false, 0, screen(200), stop(200), true},
        {"the own share (the cameras' strip layout)", false, 0, screen(kSelf), stop(kSelf), true},
        {"a whiteboard", false, 0, board(true), board(false), true},
        {"a share and a whiteboard ending in turn",
         false, 0, [&] { share(200), board(true)(); }, [&] { stopShare(200), board(false)(); }, true},
        {"folded by the user before a participant's share", true, 0, screen(200), stop(200), false},
        {"folded by the user before the own share", true, 0, screen(kSelf), stop(kSelf), false},
        {"unfolded by the user during the share", false, 1, screen(200), stop(200), true},
        {"unfolded and folded again by the user during the share", false, 2, screen(200), stop(200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(stripTiles(), strip);
        if (c.foldBefore) clickFold();
        c.start();
        ASSERT_TRUE(video->sorter().hasSharedTile());
        if (video->sorter()._videoLayout == mtgvideo::floatLayout) {
            EXPECT_TRUE(stripTiles().empty()) << "the share shows the strip";
        }
        for (int i = 0; i < c.clicksDuring; ++i) clickFold();
        c.end();
        EXPECT_FALSE(video->sorter().hasSharedTile());
        EXPECT_EQ(video->sorter()._videoLayout, mtgvideo::floatLayout);
        EXPECT_EQ(stripTiles(), c.shownAfter ? strip : std::set<qint64>{});
        // The fold button says what the strip is.
        ASSERT_TRUE(area().hideButtons()[1]);
        EXPECT_EQ(area().hideButtons()[1]->imageName(),
                  c.shownAfter ? "ovui_video_hide_btn_down_normal" : "ovui_video_hide_btn_up_normal");
    }
}

// The meeting is cleared (a leave, or a connection lost and joined again) and joined again.
TEST_F(StripFold, ARejoinShowsTheStripAsTheUserLeftIt) {
    struct Case {
        const char* name;
        std::function<void()> before;
        bool shownAfter;
    };
    const std::vector<Case> cases = {
        {"during a whiteboard", [] { MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard); }, true},
        {"during a participant's share", [this] { share(200); }, true},
        {"during the own share", [this] { share(kSelf); }, true},
        {"after a share", [this] { share(200), stopShare(200); }, true},
        {"folded by the user", [this] { clickFold(); }, false},
        {"folded by the user, then a share", [this] { clickFold(), share(200); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.before();
        video->p_clearData();
        MtgEngineMgr::shared()._screenShareInfo = {};
        MtgEngineMgr::shared()._whiteBoardInfo = {};
        join();
        EXPECT_EQ(stripTiles(), c.shownAfter ? strip : std::set<qint64>{});
    }
}

}  // namespace
}  // namespace videotest
