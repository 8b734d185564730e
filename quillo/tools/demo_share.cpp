// quillo_demo's sharing: the video area's shared-content tiles (until the video module shows them itself)
// and the stdin commands that share the screen, press the floating toolbar and report what sharing shows.
//
//   share           the toolbar's share button (the own screen; a confirmation or the capture alert may come)
//   sstool TAG      a floating-toolbar control by its tag: 0 participants, 1 videos, 3 hands, 9 chat,
//                   4 full screen, 5 leave full screen, 6 quit the own share, 7 fit, 8 native size
//   sharestate      the share record, the toolbar and the viewed share's views
//   wb              the whiteboard's pages and canvas
//   shareAlert [confirm|cancel]   the share's alert on screen (its text), answered with that button
//
// --no-share-tiles leaves the video area as it is (a video module that makes the tiles itself).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "DemoCommands.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIAntKitImpl.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/ant/MtgUIScreenShareImpl.h"
#include "ui/ant/MtgUIWhiteBoardImpl.h"

namespace {

using demo::Command;
using demo::Json;

MtgUIAntKitImpl* bridge() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIAntKitImpl*>(main->antModule()) : nullptr;
}

Json rectJson(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

Json globalRect(const QWidget* w) {
    if (!w || !w->isVisible()) return nullptr;
    return rectJson(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

// Keeps a tile filling the content view.
class FillParent : public QObject {
public:
    explicit FillParent(QWidget* tile) : QObject(tile), m_tile(tile) { tile->parentWidget()->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && m_tile && watched == m_tile->parentWidget())
            m_tile->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> m_tile;
};

// The video area with the shared-content tiles: a shared-screen tile while another participant shares, a
// whiteboard tile while the whiteboard shows, each over the whole content view and handed to the main module.
class ShareTilesVideo : public MtgUIAudioAndVideoKit {
public:
    explicit ShareTilesVideo(std::unique_ptr<MtgUIAudioAndVideoKit> inner) : m_inner(std::move(inner)) {
        auto& bus = NotificationCenter::defaultCenter();
        bus.observe(this, QString::fromLatin1(MtgUIEvent::onScreenShareStart), [this](const MtgNotification& n) {
            const std::optional<qint64> uid = MtgUIEvent::intInfo(n, MtgUIEvent::kUid);
            if (!uid || *uid == 0 || *uid == MtgEngineMgr::shared()._selfUid) return;
            // The tile comes with the next layout pass, once the share module tracks the share.
            const qint64 sharer = *uid;
            QTimer::singleShot(0, m_guard.get(), [this, sharer] {
                if (MtgEngineMgr::shared()._screenShareInfo.uid == sharer) p_addTile(m_share, 1, sharer);
            });
        });
        bus.observe(this, QString::fromLatin1(MtgUIEvent::onScreenShareStop), [this](const MtgNotification&) {
            p_removeTile(m_share);
        });
        bus.observe(this, QString::fromLatin1(MtgUIEvent::showWhiteBoard), [this](const MtgNotification& n) {
            p_addTile(m_board, 2, MtgUIEvent::intInfo(n, MtgUIEvent::kUid).value_or(0));
        });
        bus.observe(this, QString::fromLatin1(MtgUIEvent::hideWhiteBoard), [this](const MtgNotification&) {
            p_removeTile(m_board);
        });
    }
    ~ShareTilesVideo() override { NotificationCenter::defaultCenter().unregister(this); }

    MtgVideoSort* videoSortModule() override { return m_inner->videoSortModule(); }
    void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate> d) override {
        m_delegate = d;
        m_inner->setDelegate(d);
    }
    void setParent(QWidget* parent) override {
        m_parent = parent;
        m_inner->setParent(parent);
    }
    void onJoinMeetingSuccess() override { m_inner->onJoinMeetingSuccess(); }
    void onMeetingReady() override { m_inner->onMeetingReady(); }
    void p_clearData() override {
        p_removeTile(m_share);
        p_removeTile(m_board);
        m_inner->p_clearData();
    }
    void setRenderMode(qint64 mode) override { m_inner->setRenderMode(mode); }
    // Everything else is the video area's own.
    void onLocalVideoStatus(const QString& sourceID, qint64 status) override {
        m_inner->onLocalVideoStatus(sourceID, status);
    }
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status, qint64 cause) override {
        m_inner->onRemoteVideoStatus(uid, sourceID, status, cause);
    }
    void onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 oldPermission, qint64 newPermission,
                                 bool broadcast) override {
        m_inner->onModifyVideoPermission(uid, sourceID, oldPermission, newPermission, broadcast);
    }
    void updateTileNames(const MtgUIUserPtr& user) override { m_inner->updateTileNames(user); }
    void showNowSpeakerWindow(bool show) override { m_inner->showNowSpeakerWindow(show); }
    void onNetworkQualitySend(qint64 quality) override { m_inner->onNetworkQualitySend(quality); }
    void onNetworkQualityRecv(qint64 quality) override { m_inner->onNetworkQualityRecv(quality); }
    void onModifyHost() override { m_inner->onModifyHost(); }
    void onModifyMeeting(const std::shared_ptr<MtgSyncLayout>& syncLayout) override {
        _syncLayout = syncLayout;
        m_inner->onModifyMeeting(syncLayout);
    }

private:
    void p_addTile(VideoItemPtr& slot, qint64 dataType, qint64 uid) {
        if (!m_parent) return;
        if (slot) p_removeTile(slot);
        auto item = std::make_shared<VideoItem>();
        item->dataType = dataType;
        item->isEmpetyItem = false;
        item->sourceID = dataType == 2 ? QStringLiteral("whiteboard-default") : QString();
        item->videoProfile = 4;
        item->userInfo = MtgEngineMgr::shared().userForUid(uid);
        if (!item->userInfo) {
            item->userInfo = std::make_shared<MtgUIUser>();
            item->userInfo->uid = uid;
        }
        auto* view = new MtgUIVideoNormalView(dataType, m_parent);
        view->setObjectName(dataType == 2 ? QStringLiteral("whiteBoardTile") : QStringLiteral("screenShareTile"));
        view->setGeometry(m_parent->rect());
        new FillParent(view);
        view->show();
        view->raise();
        item->view = view;
        item->isSubscribe = true;
        slot = item;
        if (auto d = m_delegate.lock()) {
            if (dataType == 2) d->p_notifySubscribeWb(item);
            else d->p_notifySubscribeAS(item);
        }
    }

    void p_removeTile(VideoItemPtr& slot) {
        if (!slot) return;
        VideoItemPtr item = std::move(slot);
        slot.reset();
        if (auto d = m_delegate.lock()) {
            if (item->dataType == 2) d->p_notifyUnsubscribeWb(item);
            else d->p_notifyUnsubscribeAS(item);
        }
        if (QWidget* w = item->view.widget()) w->deleteLater();
    }

    std::unique_ptr<MtgUIAudioAndVideoKit> m_inner;
    std::weak_ptr<MtgUIAudioAndVideoDelegate> m_delegate;
    QPointer<QWidget> m_parent;
    VideoItemPtr m_share, m_board;
    std::unique_ptr<QObject> m_guard = std::make_unique<QObject>();  // posted tiles die with the module
};

[[maybe_unused]] const bool registered = [] {
    demo::registerDemoOption(QCommandLineOption("no-share-tiles", "the video area makes no shared-content tiles"),
                             [](const QCommandLineParser& parser) {
                                 // Shared screens travel through the room's media relay, so that the other
                                 // processes see ours and we see theirs (a transport already named is kept).
                                 setenv("OVRTC_TRANSPORT", "network", 0);
                                 if (parser.isSet("no-share-tiles")) return;
                                 auto& factory = QuilloModuleFactory::current();
                                 auto inner = factory.video;
                                 factory.video = [inner]() -> std::unique_ptr<MtgUIAudioAndVideoKit> {
                                     QuilloModuleFactory standIns;
                                     standIns.fillWithStandIns();
                                     auto made = inner ? inner() : standIns.video();
                                     return std::make_unique<ShareTilesVideo>(std::move(made));
                                 };
                             });

    demo::registerDemoCommand("share", "share: the share button (the own screen)", [](const Command&) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        if (!ant || !ant->screenShare()) return {{"error", "no meeting"}};
        // A confirmation may run a modal loop: started after this answer.
        QTimer::singleShot(0, qApp, [] {
            if (MtgUIAntKitImpl* a = bridge(); a && a->screenShare()) a->screenShare()->startScreenShare();
        });
        return {{"requested", true}};
    });

    demo::registerDemoCommand("sstool", "sstool TAG: a floating-toolbar control by its tag (0-9)", [](const Command& c) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        if (!ant || !ant->screenShare()) return {{"error", "no meeting"}};
        bool ok = false;
        const qint64 tag = c.args.isEmpty() ? -1 : c.args.first().toLongLong(&ok);
        if (!ok || !MtgUIScreenShareToolWC::tagFromRaw(tag) || tag == 2) return {{"error", "sstool wants a tag 0-9 (not 2)"}};
        QTimer::singleShot(0, qApp, [tag] {
            MtgUIAntKitImpl* a = bridge();
            if (!a || !a->screenShare()) return;
            MtgUIScreenShareToolWC* wc = a->screenShare()->_toolBarWC();
            if (tag == 4 || tag == 5 || tag == 6) {
                wc->window();
                wc->_quitFullScreenBtn->setProperty("ssTag", tag);
                wc->p_fullScreenBtnAction();
            } else if (tag == 7 || tag == 8) {
                wc->window();
                for (QAction* item : wc->_screenShareModeMenu->actions())
                    if (item->data().toLongLong() == tag) wc->p_changeScreenShareModeWithItem(item);
            } else {
                wc->whiteBarBtnAction(tag);
            }
        });
        return {{"tag", tag}};
    });

    demo::registerDemoCommand("sharestate", "sharestate: the share record, the floating toolbar and the share view",
                              [](const Command&) -> Json {
        const auto& store = MtgEngineMgr::shared();
        Json answer = {{"record", {{"isExist", store._screenShareInfo.isExist}, {"uid", store._screenShareInfo.uid},
                                   {"startTime", store._screenShareInfo.startTime}}},
                       {"meetingWindow", {{"visible", store._meetingWindow && store._meetingWindow->isVisible()},
                                          {"fullScreen", store.meetingWindowIsFullScreen}}}};
        MtgUIAntKitImpl* ant = bridge();
        MtgUIScreenShareImpl* ss = ant ? ant->screenShare() : nullptr;
        if (!ss) return answer;
        MtgUIScreenShareToolWC* wc = ss->_toolBarWC();
        QWidget* window = wc->window();
        answer["toolbar"] = {{"visible", window->isVisible()},
                             {"allDesktops", static_cast<ScreenShareToolbarWindow*>(window)->isStickyOnAllDesktops()},
                             {"geometry", rectJson(window->geometry())},
                             {"frame", {wc->frame().x, wc->frame().y, wc->frame().w, wc->frame().h}},
                             {"uid", wc->_screenShareUid.value_or(-1)},
                             {"name", wc->nameLabelText().toStdString()},
                             {"clock", wc->clockLabelText().toStdString()},
                             {"running", wc->_bStartScreenshare},
                             {"whiteBar", wc->_whiteView && !wc->_whiteView->isHidden()},
                             {"fullScreenTag", wc->_quitFullScreenBtn ? wc->_quitFullScreenBtn->property("ssTag").toLongLong() : -1},
                             {"fullScreenTitle", wc->_quitFullScreenBtn ? wc->_quitFullScreenBtn->text().toStdString() : ""},
                             {"modeButton", wc->_screenShareModeBtn && !wc->_screenShareModeBtn->isHidden()}};
        QWidget* drag = ss->_forScreenStreamDragView;
        HighScrollerScrollView* scroll = ss->_scrollView;
        answer["view"] = {
            {"uid", ss->_currentScreenShareUid.value_or(0)},
            {"attached", scroll && scroll->parentWidget() != nullptr},
            {"host", scroll && scroll->parentWidget() ? scroll->parentWidget()->objectName().toStdString() : ""},
            {"fit", ss->_currentToolbarScreenStreamFitTag ? qint64(*ss->_currentToolbarScreenStreamFitTag) : -1},
            {"resolution", {ss->_screenShareStreamResolution.width(), ss->_screenShareStreamResolution.height()}},
            {"canvas", globalRect(drag)},
            {"viewport", scroll ? globalRect(scroll->viewport()) : Json(nullptr)},
            {"scrollBarsAlwaysOn", scroll && scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn},
            {"ring", ss->_aniView && ss->_aniView->isStartAnimate()}};
        return answer;
    });

    demo::registerDemoCommand("shareAlert", "shareAlert [confirm|cancel]: the alert on screen, answered",
                              [](const Command& c) -> Json {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        if (!box) return {{"alert", nullptr}};
        Json answer = {{"alert", box->text().toStdString()}};
        if (!c.args.isEmpty()) {
            const QString title = localizedString(c.args.first());
            for (QAbstractButton* b : box->buttons())
                if (b->text() == title) {
                    QTimer::singleShot(0, b, [b] { b->click(); });
                    answer["clicked"] = title.toStdString();
                }
        }
        return answer;
    });

    demo::registerDemoCommand("wb", "wb: the whiteboard's pages and canvas", [](const Command&) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        MtgUIWhiteBoardImpl* wb = ant ? ant->whiteBoard() : nullptr;
        if (!wb) return {{"error", "no meeting"}};
        Json pages = Json::array();
        for (quint64 id : wb->_allPageIds) pages.push_back(id);
        const auto& info = MtgEngineMgr::shared()._whiteBoardInfo;
        return {{"pages", pages},
                {"current", wb->_currentWbId.value_or(0)},
                {"index", wb->_wbIndex},
                {"shown", wb->_isShowWB},
                {"record", {{"isExist", info.isExist}, {"docId", info.docId}}},
                {"canvasInTile", wb->_whiteBoardView && wb->_whiteBoardView->parentWidget() != nullptr &&
                                     wb->_whiteBoardView->isVisible()}};
    });
    return true;
}();

}  // namespace
