// quillo_demo's floating video windows. Commands: "fullscreen [on|off]" (the meeting window enters or leaves
// full screen; without an argument it toggles), "netquality S R" (one network-quality report of the engine,
// send level S and receive level R, 0-6), "videolist [hide|one|normal]" (the video list window: shown, its frame
// on the screen, its mode and tiles, the layout, audio only; with a mode its top bar's button is pressed first) and "sharetile start|stop UID" (the screen-share events of a
// participant's share, for runs without the screen-share module's own), "movemeeting DX DY" (moves the meeting
// window; the windows that follow it move with it) and "meetingcontent" (the meeting window's content area on the
// screen: unlike its frame, known at once and not changed by the window manager's frame extents).
#include <QWidget>
#include <cstdlib>

#include "DemoCommands.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/FloatingWindow.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoSortImpl.h"

namespace {

// Only X11 lets the floating windows be placed and kept out of a shared screen: the demo runs on xcb unless
// told otherwise (set before the application starts).
const bool g_xcb = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

// The library's video module (null when a demo wraps it); the sorter is reached through any wrapper.
MtgUIAudioAndVideoImpl* videoModule() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIAudioAndVideoImpl*>(main->videoModule()) : nullptr;
}

MtgVideoSortImpl* floatSorter() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    MtgUIAudioAndVideoKit* video = main ? main->videoModule() : nullptr;
    return video ? dynamic_cast<MtgVideoSortImpl*>(video->videoSortModule()) : nullptr;
}

demo::Json rectJson(const QWidget* w) {
    if (!w || !w->isVisible()) return nullptr;
    const QRect g = w->frameGeometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

const bool g_fullscreen = demo::registerDemoCommand(
    "fullscreen", "fullscreen [on|off]: the meeting window enters or leaves full screen (toggles without argument)",
    [](const demo::Command& c) -> demo::Json {
        QWidget* w = demo::demoMeetingWindow();
        if (!w) return {{"ok", false}, {"error", "no meeting window"}};
        const QString arg = c.args.isEmpty() ? QString() : c.args.front();
        if (!arg.isEmpty() && arg != "on" && arg != "off") return {{"ok", false}, {"error", "wants on or off"}};
        const bool on = arg.isEmpty() ? !w->isFullScreen() : arg == "on";
        if (on) w->showFullScreen();
        else w->showNormal();
        return {{"ok", true}, {"fullScreen", on}};
    });

const bool g_movemeeting = demo::registerDemoCommand(
    "movemeeting", "movemeeting DX DY: moves the meeting window by DX, DY", [](const demo::Command& c) -> demo::Json {
        QWidget* w = demo::demoMeetingWindow();
        bool okX = false, okY = false;
        const int dx = c.args.size() == 2 ? c.args[0].toInt(&okX) : 0;
        const int dy = c.args.size() == 2 ? c.args[1].toInt(&okY) : 0;
        if (!okX || !okY || std::abs(dx) > 4000 || std::abs(dy) > 4000) return {{"ok", false}, {"error", "wants DX DY"}};
        if (!w) return {{"ok", false}, {"error", "no meeting window"}};
        w->move(w->pos() + QPoint(dx, dy));
        return {{"ok", true}};
    });

const bool g_meetingcontent = demo::registerDemoCommand(
    "meetingcontent", "the meeting window's content area on the screen", [](const demo::Command&) -> demo::Json {
        QWidget* w = demo::demoMeetingWindow();
        if (!w) return {{"ok", false}, {"error", "no meeting window"}};
        const QRect g = w->geometry();
        return {{"ok", true}, {"rect", {g.x(), g.y(), g.width(), g.height()}}};
    });

const bool g_netquality = demo::registerDemoCommand(
    "netquality", "netquality S R: one network-quality report (send S, receive R; 0-6, lower is worse)",
    [](const demo::Command& c) -> demo::Json {
        QuilloMainModule* main = QuilloKit::shared().mainModule();
        bool okS = false, okR = false;
        const qint64 s = c.args.size() == 2 ? c.args[0].toLongLong(&okS) : -1;
        const qint64 r = c.args.size() == 2 ? c.args[1].toLongLong(&okR) : -1;
        if (!okS || !okR || s < 0 || s > 6 || r < 0 || r > 6) return {{"ok", false}, {"error", "wants two levels 0-6"}};
        if (!main) return {{"ok", false}, {"error", "no meeting"}};
        main->onNetworkQuality(s, r);
        auto* video = videoModule();
        return {{"ok", true}, {"audioOnly", video ? demo::Json(video->_isJoinAudioOnly) : demo::Json(nullptr)}};
    });

const bool g_videolist = demo::registerDemoCommand(
    "videolist", "videolist [hide|one|normal]: the floating video list window and the layout (a mode: its button first)",
    [](const demo::Command& c) -> demo::Json {
        auto* sort = floatSorter();
        if (!sort) return {{"ok", false}, {"error", "no video area"}};
        auto* video = videoModule();
        auto* area = dynamic_cast<MtgUIAudioAndVideoView*>(sort->area());
        if (!c.args.isEmpty()) {
            const int mode = QStringList{"hide", "one", "normal"}.indexOf(c.args.front());
            if (mode < 0 || c.args.size() != 1) return {{"ok", false}, {"error", "wants hide, one or normal"}};
            MtgUIVideoListTopBar* bar = area && area->_isShowListWindow ? area->topBar() : nullptr;
            if (!bar || size_t(mode) >= bar->buttons().size()) return {{"ok", false}, {"error", "the list window is not open"}};
            bar->buttons()[size_t(mode)]->click();
        }
        FloatingWindow* w = FloatingWindow::find("videoListWindow");
        demo::Json j{{"ok", true},
                     {"layout", sort->_videoLayout},
                     {"audioOnly", video ? demo::Json(video->_isJoinAudioOnly) : demo::Json(nullptr)},
                     {"fullScreen", MtgEngineMgr::shared().meetingWindowIsFullScreen},
                     {"rect", rectJson(w)}};
        if (area) {
            j["open"] = area->_isShowListWindow;
            j["mode"] = int(area->_videoListLayoutType);
            j["tiles"] = area->realTileCount();
            j["collectionHidden"] = area->isCollectionHidden();
            j["speaker"] = area->_isShowSpeakerViewWindow;
        }
        return j;
    });

const bool g_sharetile = demo::registerDemoCommand(
    "sharetile", "sharetile start|stop UID: a participant's screen share starts or stops (its events alone)",
    [](const demo::Command& c) -> demo::Json {
        bool ok = false;
        const qint64 uid = c.args.size() == 2 ? c.args[1].toLongLong(&ok) : 0;
        const QString what = c.args.isEmpty() ? QString() : c.args.front();
        if (!ok || uid <= 0 || (what != "start" && what != "stop")) return {{"ok", false}, {"error", "wants start|stop UID"}};
        auto& store = MtgEngineMgr::shared();
        if (what == "start") {
            store._screenShareInfo.isExist = true;
            store._screenShareInfo.uid = uid;
            MtgUIEvent::postScreenShareStart(uid, 0);
        } else {
            store._screenShareInfo = {};
            MtgUIEvent::postScreenShareStop(uid);
        }
        auto* sort = floatSorter();
        return {{"ok", true}, {"layout", sort ? sort->_videoLayout : -1}};
    });

}  // namespace
