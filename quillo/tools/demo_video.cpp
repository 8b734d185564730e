// quillo_demo's video area: "--layout N" presses the toolbar's layout button N once the meeting is ready
// (16 chooses by tile count), and every tile prints its participant, source and place on the screen when
// its stream shows its first frame. Commands: "layout N" (the same button now) and "tiles" (every tile's
// place now, with the new frames each tile has drawn).
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QWidget>

#include "DemoCommands.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "render/RTCMTLNSVideoView.h"
#include "video/MtgVideoSortImpl.h"

namespace {

std::optional<qint64> g_layout;

MtgVideoSortImpl* sorter() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    MtgUIAudioAndVideoKit* video = main ? main->videoModule() : nullptr;
    return video ? dynamic_cast<MtgVideoSortImpl*>(video->videoSortModule()) : nullptr;
}

demo::Json tileJson(const VideoItemPtr& item) {
    demo::Json j{{"uid", item->uid()},          {"source", item->sourceID.toStdString()}, {"kind", item->dataType},
                 {"canvas", item->isAddCanvas}, {"subscribed", item->isSubscribe}};
    QWidget* view = item->view ? item->view->widget() : nullptr;
    if (view && view->isVisible()) {
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        j["rect"] = {at.x(), at.y(), view->width(), view->height()};
    } else {
        j["rect"] = nullptr;  // not on the screen
    }
    // The new frames the tile's video view has drawn so far (0 before it has a canvas).
    QWidget* canvas = item->view ? item->view->existingVideoView() : nullptr;
    auto* render = canvas ? canvas->findChild<tyx::RTCMTLNSVideoView*>() : nullptr;
    j["frames"] = render ? render->framesShown() : uint64_t(0);
    return j;
}

bool pressLayout(qint64 layout) {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    if (!main || layout < 0 || layout > 17) return false;
    main->onToolbarItemClick(layout, nullptr);
    return true;
}

const bool g_option = demo::registerDemoOption(
    QCommandLineOption("layout", "press the toolbar's layout button N once the meeting is ready (16: by tile count)", "N"),
    [](const QCommandLineParser& parser) {
        if (!parser.isSet("layout")) return;
        bool ok = false;
        const qint64 n = parser.value("layout").toLongLong(&ok);
        if (ok && n >= 0 && n <= 17) g_layout = n;
        else demo::demoOut("layout: wants a number from 0 to 17");
    });

const bool g_joined = demo::onDemoMoment(demo::Moment::joined, [] {
    if (auto* sort = sorter())
        sort->firstFrameShown = [](const VideoItemPtr& item) {
            QWidget* view = item->view ? item->view->widget() : nullptr;
            if (!view) return;
            demo::Json j = tileJson(item);
            j["ev"] = "firstFrame";
            demo::demoOutJson(j);
        };
});

const bool g_ready = demo::onDemoMoment(demo::Moment::ready, [] {
    if (g_layout) pressLayout(*g_layout);
});

const bool g_layoutCommand = demo::registerDemoCommand("layout", "layout N: press the toolbar's layout button N",
                                                       [](const demo::Command& c) -> demo::Json {
    bool ok = false;
    const qint64 n = c.args.isEmpty() ? -1 : c.args.front().toLongLong(&ok);
    if (!ok || !pressLayout(n)) return {{"ok", false}, {"error", "wants a layout from 0 to 17 during a meeting"}};
    auto* sort = sorter();
    return {{"ok", true}, {"layout", sort ? sort->_videoLayout : -1}};
});

const bool g_tilesCommand = demo::registerDemoCommand("tiles", "tiles: every video tile with its place on the screen",
                                                      [](const demo::Command&) -> demo::Json {
    auto* sort = sorter();
    if (!sort) return {{"ok", false}, {"error", "no video area"}};
    demo::Json tiles = demo::Json::array();
    for (const auto& item : sort->_videoItemArr)
        if (item && !item->isEmpetyItem) tiles.push_back(tileJson(item));
    return {{"ok", true}, {"layout", sort->_videoLayout}, {"fixed", sort->_bFixLayout}, {"tiles", tiles}};
});

const bool g_drawingCommand = demo::registerDemoCommand(
    "drawing", "drawing: the video views' drawing so far (CPU nanoseconds of the main thread, new frames drawn)",
    [](const demo::Command&) -> demo::Json {
        return {{"ok", true},
                {"drawNs", tyx::RTCMTLNSVideoView::drawNanoseconds()},
                {"frames", tyx::RTCMTLNSVideoView::framesDrawn()}};
    });

}  // namespace
