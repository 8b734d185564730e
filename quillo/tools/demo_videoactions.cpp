// quillo_demo's tile menu and recording layout. Commands:
//   "tilemenu I [ID | exchange J | shot FILE]": a right click on the tile at list index I; while its menu is
//     open the entries are read and the entry ID (a tile-menu action number) or the exchange with list index
//     J is chosen, or the screen with the open menu is saved to FILE (nothing: the menu just closes). Answers the entries (action numbers, 18 the exchange submenu)
//     and the tiles' order afterwards.
//   "record": whether the server recording runs and the last recording layout the video area made.
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <memory>

#include "DemoCommands.h"
#include "MtgEngineMgr.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "video/MtgUIAudioAndVideoImpl.h"

namespace {

MtgUIAudioAndVideoImpl* videoController() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIAudioAndVideoImpl*>(main->videoModule()) : nullptr;
}

demo::Json tileOrder(MtgVideoSortImpl& sort) {
    demo::Json tiles = demo::Json::array();
    for (const auto& item : std::as_const(sort._videoItemArr))
        if (item && !item->isEmpetyItem) tiles.push_back({{"uid", item->uid()}, {"source", item->sourceID.toStdString()}});
    return tiles;
}

struct MenuRun {
    bool opened = false;
    demo::Json entries = demo::Json::array();
    bool chosen = false;
};

// Inside the menu's loop: read it, choose, close.
void chooseInMenu(const std::shared_ptr<MenuRun>& run, const QString& what, qint64 arg, const QString& file) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu->objectName() != QLatin1String("videoItemRightMenu")) return;
    run->opened = true;
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            run->entries.push_back(qint64(MtgUIVideoMenuItemId::exchangeUsers));
            if (what == QLatin1String("exchange"))
                for (QAction* x : a->menu()->actions())
                    if (x->data().toLongLong() == arg) {
                        x->trigger();
                        run->chosen = true;
                    }
        } else if (!a->isSeparator()) {
            run->entries.push_back(a->data().toLongLong());
            if (what == QLatin1String("id") && a->data().toLongLong() == arg) {
                a->trigger();
                run->chosen = true;
            }
        }
    }
    if (what == QLatin1String("shot")) run->chosen = demo::demoGrabScreen(file);
    menu->close();
}

const bool g_tileMenu = demo::registerDemoCommand(
    "tilemenu", "tilemenu I [ID | exchange J | shot FILE]: right-clicks the tile at list index I and chooses in its menu",
    [](const demo::Command& c) -> demo::Json {
        auto* video = videoController();
        bool ok = false;
        const qint64 index = c.args.isEmpty() ? -1 : c.args[0].toLongLong(&ok);
        QString what, file;
        qint64 arg = -1;
        bool argOk = true;
        if (c.args.size() == 2) {
            what = QStringLiteral("id");
            arg = c.args[1].toLongLong(&argOk);
        } else if (c.args.size() == 3 && c.args[1] == QLatin1String("exchange")) {
            what = QStringLiteral("exchange");
            arg = c.args[2].toLongLong(&argOk);
        } else if (c.args.size() == 3 && c.args[1] == QLatin1String("shot")) {
            what = QStringLiteral("shot");
            file = c.args[2];
        } else if (c.args.size() != 1) {
            argOk = false;
        }
        if (!video) return {{"ok", false}, {"error", "no video controller"}};
        if (!ok || !argOk) return {{"ok", false}, {"error", "wants I [ID | exchange J | shot FILE] during a meeting"}};
        const auto& list = std::as_const(video->sorter()._videoItemArr);
        if (index < 0 || index >= qint64(list.size()) || !list[size_t(index)])
            return {{"ok", false}, {"error", "no tile at that index"}};
        QPointer<QWidget> view = list[size_t(index)]->view.widget();
        if (!view || !view->isVisible()) return {{"ok", false}, {"error", "the tile is not on the screen"}};
        // The menu runs its own loop: the answer follows once it closed.
        QTimer::singleShot(0, [view, what, arg, file] {
            auto run = std::make_shared<MenuRun>();
            // A picture waits for the menu to be drawn.
            QTimer::singleShot(what == QLatin1String("shot") ? 500 : 0, [run, what, arg, file] { chooseInMenu(run, what, arg, file); });
            if (view) {
                const QPointF at(view->width() / 2.0, view->height() / 2.0);
                QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::RightButton,
                                  Qt::RightButton, Qt::NoModifier);
                QApplication::sendEvent(view, &press);
            }
            demo::Json answer{{"cmd", "tilemenu"}, {"ok", run->opened}, {"entries", run->entries},
                              {"chosen", run->chosen}};
            if (auto* v = videoController()) answer["tiles"] = tileOrder(v->sorter());
            if (!run->opened) answer["error"] = "no menu opened";
            demo::demoOutJson(answer);
        });
        return demo::Json(demo::Json::value_t::discarded);
    });

const bool g_record = demo::registerDemoCommand(
    "record", "record: whether the server recording runs, and the last recording layout made",
    [](const demo::Command&) -> demo::Json {
        auto* video = videoController();
        demo::Json regions = demo::Json::array();
        if (video)
            for (const SrvRecordItem& r : video->_recordSender.lastItems())
                regions.push_back({{"x", r.x}, {"y", r.y}, {"z", r.z}, {"content", r.content}, {"width", r.width},
                                   {"height", r.height}, {"uid", r.uid}, {"sourceId", r.sourceId.toStdString()}});
        return {{"ok", video != nullptr}, {"recording", MtgEngineMgr::shared()._hasStartRecord}, {"layout", regions}};
    });

}  // namespace
