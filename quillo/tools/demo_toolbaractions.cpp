// quillo_demo's commands for the toolbar's menus, the meeting-style pop-over and the live manager:
//   menu TAG          chooses the menu item with that tag (layout menus, screen-share set-up, more menu) as
//                     the user would; answers the layout menus' check marks
//   layoutmenu        the layout menus' check marks (main: floating, automatic, grids), nothing chosen
//   style             the meeting-style button and pop-over as shown
//   style-sync T      chooses sync type T (0 layout, 1 sort, 2 free) in the open pop-over's sync row (host),
//                     or the follow type T in the follow row (participant)
//   style-lock on|off turns the pop-over's lock switch as the user would
//   pointer X Y       moves the pointer to X,Y of the meeting window (the display sends the crossings)
//   press X Y         a left click at X,Y of the meeting window, as the display delivers one
//   key NAME          a key press and release in the meeting window (escape)
//   live              the live manager's state: status, counts, types, items
//   live-panel [auto|diy]  opens the live-room window above the meeting window (nothing places the live
//                     button); with a word, clicks that choice
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>
#include <QRadioButton>

#include "DemoCommands.h"
#include "MtgLiveMgr.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/live/AliveRoomWIndowController.h"
#include "ui/toolbar/MtgUIToolbarModule.h"

namespace {

using demo::Json;

// Null when there is no main module or its toolbar module is not an MtgUIToolbarModule; every
// command asks again each time.
MtgUIToolbarModule* toolbar() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIToolbarModule*>(main->toolbarModule()) : nullptr;
}

// A null menu gives null, so callers can chain lookups without checking each menu.
QAction* findTagged(QMenu* menu, qint64 tag) {
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (a->property("tag").toLongLong() == tag && a->property("tag").isValid()) return a;
    return nullptr;
}

// The toolbar's current layout check marks, "main" and "sub", as the toolbar module reports them.
Json checks(MtgUIToolbarModule* t) {
    const auto c = t->layoutChecks();
    return {{"main", c.main}, {"sub", c.sub}};
}

// Keys are added only for the parts that exist, so a missing button or pop-over leaves its keys
// out rather than giving nulls.
Json styleState(MtgUIToolbarModule* t) {
    Json out;
    // Frames in the meeting window's coordinates: x, y, width, height.
    auto frame = [](QWidget* w) {
        // Offsets from the widget's top-level window, so frames stay the same wherever the window
        // is on screen.
        const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
        return Json{at.x(), at.y(), w->width(), w->height()};
    };
    if (auto* b = t->_meetingSyncTypeBtn.data())
        out["button"] = {{"title", b->text().toStdString()}, {"enabled", b->isEnabled()},
                         {"image", b->imageName().toStdString()}, {"frame", frame(b)}};
    auto* pop = t->_meetingSyncContainer.data();
    // A pop-over that exists but has no parent counts as not shown, and its frame is then omitted.
    out["shown"] = pop && pop->parentWidget() != nullptr;
    if (!pop) return out;
    out["size"] = {pop->width(), pop->height()};
    if (pop->parentWidget()) out["frame"] = frame(pop);
    out["syncRow"] = pop->_syncTypeView && !pop->_syncTypeView->isHidden();
    out["followRow"] = pop->_followPresenterView && !pop->_followPresenterView->isHidden();
    if (pop->_lockMtgView && pop->_lockMtgView->_lockMtgSwitchBtn)
        out["locked"] = pop->_lockMtgView->_lockMtgSwitchBtn->checked();
    if (pop->_followPresenterView && pop->_followPresenterView->_followPresenterSwitchBtn)
        out["following"] = pop->_followPresenterView->_followPresenterSwitchBtn->checked();
    // The later checks overwrite the earlier ones, so if several radio buttons were checked the
    // highest type would be reported; none checked gives null.
    if (auto* row = pop->_syncTypeView.data()) {
        Json checked = nullptr;
        if (row->_layouSyncBtn && row->_layouSyncBtn->isChecked()) checked = 0;
        if (row->_sortSyncBtn && row->_sortSyncBtn->isChecked()) checked = 1;
        if (row->_freedomBtn && row->_freedomBtn->isChecked()) checked = 2;
        out["syncType"] = checked;
    }
    return out;
}

// Each item's dump is parsed back, so the answer nests the items as JSON objects rather than as
// strings.
Json items(const std::vector<MtgLiveMgr::Item>& list) {
    Json out = Json::array();
    for (const auto& i : list) out.push_back(Json::parse(i.dump()));
    return out;
}

[[maybe_unused]] const bool g_toolbarActionsCommands = [] {
    demo::registerDemoCommand("menu", "menu TAG: chooses the toolbar menu item with that tag", [](const demo::Command& c) -> Json {
        bool ok = false;
        const qint64 tag = c.args.value(0).toLongLong(&ok);
        if (!ok) return {{"error", "menu wants a tag"}};
        MtgUIToolbarModule* t = toolbar();
        if (!t) return {{"error", "no toolbar"}};
        // Search order: the main layout menu, the sub-layout menu, then the screen-share set-up
        // menu for 112 and 113, then the more menu for 126 and 127.
        QAction* item = findTagged(t->_videoLayoutMenu, tag);
        if (!item) item = findTagged(t->_videoSubLayoutMenu, tag);
        if (!item && (tag == 112 || tag == 113)) {
            // The set-up menu is shown first so its actions are present before the lookup; the
            // more menu is opened the same way below.
            t->p_showScreenShareSetupMenu(t->_screenShareSetupBtn);
            item = findTagged(t->_screenShareSetupMenu, tag);
        }
        if (!item && (tag == 126 || tag == 127)) {
            t->p_showMoreInfoMenu();
            item = findTagged(t->_moreMenu, tag);
        }
        // Tag 18 is refused even when found; menu tracking is cancelled so any menu opened above
        // does not stay open.
        if (!item || tag == 18) {
            t->cancelMenuTracking();
            return {{"tag", tag}, {"error", "no such item"}};
        }
        // A disabled item is not triggered, as a user could not choose it.
        if (!item->isEnabled()) return {{"tag", tag}, {"error", "disabled"}};
        QPointer<QAction> keep(item);
        item->trigger();
        // The menus opened by this command are closed after the choice, since no user click on an
        // item dismisses them.
        if (t->_screenShareSetupMenu) t->_screenShareSetupMenu->close();
        if (t->_moreMenu) t->_moreMenu->close();
        // The check marks are read after the trigger, so they show the effect of the choice.
        Json out = {{"tag", tag}, {"chosen", true}, {"layout", checks(t)}};
        if (t->_videoLayoutBtn) out["layoutButtonEnabled"] = t->_videoLayoutBtn->isEnabled();
        return out;
    });
    demo::registerDemoCommand("layoutmenu", "the layout menus' check marks, nothing chosen",
                              [](const demo::Command&) -> Json {
                                  MtgUIToolbarModule* t = toolbar();
                                  if (!t) return {{"error", "no toolbar"}};
                                  return {{"layout", checks(t)}};
                              });
    demo::registerDemoCommand("style", "the meeting-style button and pop-over", [](const demo::Command&) -> Json {
        MtgUIToolbarModule* t = toolbar();
        if (!t) return {{"error", "no toolbar"}};
        return styleState(t);
    });
    demo::registerDemoCommand("style-sync", "style-sync T: chooses sync type T (host) or follow type T (participant)",
                              [](const demo::Command& c) -> Json {
                                  bool ok = false;
                                  const qint64 type = c.args.value(0).toLongLong(&ok);
                                  // Only 0, 1 and 2 are accepted, as the three sync types or
                                  // follow types.
                                  if (!ok || type < 0 || type > 2) return {{"error", "style-sync wants 0, 1 or 2"}};
                                  MtgUIToolbarModule* t = toolbar();
                                  if (!t || !t->_meetingSyncContainer) return {{"error", "no pop-over"}};
                                  auto* pop = t->_meetingSyncContainer.data();
                                  // The pop-over must be inserted in the window, as "shown"
                                  // reports it.
                                  if (!pop->parentWidget()) return {{"error", "pop-over closed"}};
                                  // A visible sync row means the host's pop-over: the matching
                                  // radio button is clicked, e.g. "style-sync 1" clicks the sort
                                  // button; otherwise the follow row's closure receives the type
                                  // directly.
                                  if (pop->_syncTypeView && !pop->_syncTypeView->isHidden()) {
                                      auto* row = pop->_syncTypeView.data();
                                      QRadioButton* b = type == 0 ? row->_layouSyncBtn : type == 1 ? row->_sortSyncBtn
                                                                                                  : row->_freedomBtn;
                                      if (!b || b->isHidden()) return {{"error", "not offered"}};
                                      b->click();
                                  } else if (pop->_followPresenterView && pop->_followPresenterView->_meetingSyncTypeClosure) {
                                      pop->_followPresenterView->_meetingSyncTypeClosure(type);
                                  }
                                  return styleState(t);
                              });
    demo::registerDemoCommand("style-lock", "style-lock on|off: the pop-over's lock switch", [](const demo::Command& c) -> Json {
        const QString v = c.args.value(0);
        if (v != "on" && v != "off") return {{"error", "style-lock wants on or off"}};
        MtgUIToolbarModule* t = toolbar();
        if (!t || !t->_meetingSyncContainer || !t->_meetingSyncContainer->_lockMtgView) return {{"error", "no pop-over"}};
        auto* row = t->_meetingSyncContainer->_lockMtgView.data();
        if (!row->_lockMtgSwitchBtn) return {{"error", "no lock switch"}};
        // setChecked alone does not run the lock handler, so p_lockMtg is called with the switch
        // after its state is set.
        row->_lockMtgSwitchBtn->setChecked(v == "on");
        row->p_lockMtg(row->_lockMtgSwitchBtn);
        return styleState(t);
    });
    demo::registerDemoCommand("pointer", "pointer X Y: moves the pointer to X,Y of the meeting window", [](const demo::Command& c) -> Json {
        bool okX = false, okY = false;
        // Both numbers must parse; "pointer 10" fails because the second argument is missing.
        const int x = c.args.value(0).toInt(&okX), y = c.args.value(1).toInt(&okY);
        QWidget* meeting = demo::demoMeetingWindow();
        if (!okX || !okY) return {{"error", "pointer wants X Y"}};
        if (!meeting) return {{"error", "no meeting"}};
        // Moves the real pointer, so enter and leave events come from the windowing system rather
        // than being made here.
        QCursor::setPos(meeting->mapToGlobal(QPoint(x, y)));
        return {{"moved", true}};
    });
    demo::registerDemoCommand("press", "press X Y: a left click at X,Y of the meeting window", [](const demo::Command& c) -> Json {
        bool okX = false, okY = false;
        const int x = c.args.value(0).toInt(&okX), y = c.args.value(1).toInt(&okY);
        QWidget* meeting = demo::demoMeetingWindow();
        if (!okX || !okY) return {{"error", "press wants X Y"}};
        if (!meeting || !meeting->windowHandle()) return {{"error", "no meeting"}};
        const QPointF at(x, y);
        // The local point is in meeting-window coordinates and the global point is its screen
        // position.
        const QPointF global = meeting->mapToGlobal(at);
        QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The release reports no buttons held, as the state after the button is let go.
        QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // Sent to the window handle, not the widget, so Qt routes the press to the child widget
        // under the point as it does for real input.
        QCoreApplication::sendEvent(meeting->windowHandle(), &down);
        QCoreApplication::sendEvent(meeting->windowHandle(), &up);
        return {{"pressed", true}};
    });
    demo::registerDemoCommand("key", "key escape: a key pressed and released in the meeting window", [](const demo::Command& c) -> Json {
        if (c.args.value(0) != "escape") return {{"error", "key wants escape"}};
        QWidget* meeting = demo::demoMeetingWindow();
        if (!meeting || !meeting->windowHandle()) return {{"error", "no meeting"}};
        // Only escape is supported; both events go to the meeting's window handle in
        // press-then-release order.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(meeting->windowHandle(), &down);
        QCoreApplication::sendEvent(meeting->windowHandle(), &up);
        return {{"pressed", true}};
    });
    demo::registerDemoCommand("live", "the live manager's state", [](const demo::Command&) -> Json {
        const MtgLiveMgr& live = MtgLiveMgr::shared();
        // Read straight from the live manager's singleton, with or without a meeting.
        return {{"status", live._liveStatus},
                {"autoCount", live._autoBroadcastChannelCount},
                {"liveType", live._liveBroadcastLayoutType},
                {"syncType", live._liveBroadcastSyncLayoutType},
                {"layout", items(live._liveBroascastLayoutArr)},
                {"director", items(live._liveBroascastDirectorLayoutArr)}};
    });
    demo::registerDemoCommand("live-panel", "live-panel [auto|diy]: the live-room window", [](const demo::Command& c) -> Json {
        // Kept across calls, so repeated "live-panel" commands reuse one controller; nothing here
        // destroys it.
        static std::unique_ptr<AliveRoomWIndowController> panel;
        QWidget* meeting = demo::demoMeetingWindow();
        if (!meeting) return {{"error", "no meeting"}};
        if (!panel) panel = std::make_unique<AliveRoomWIndowController>();
        // The panel is shown before the argument is checked, so an unknown word still leaves it
        // open and then answers an error.
        panel->showAbove(meeting);
        AliveRoomViewController* vc = panel->aliveRoomViewController();
        const QString choice = c.args.value(0);
        if (choice == "auto") vc->autoAliveBtn->click();
        else if (choice == "diy") vc->DIYALive->click();
        else if (!choice.isEmpty()) return {{"error", "live-panel wants auto or diy"}};
        // "attached" is true when the panel's window is attached to the meeting's top-level
        // window.
        return {{"shown", panel->window()->isVisible()},
                {"attached", panel->window()->attachedParent() == meeting->window()},
                {"auto", vc->autoAliveBtn->isChecked()},
                {"diy", vc->DIYALive->isChecked()}};
    });
    // Registration is the effect; the flag only causes the lambda to run.
    return true;
}();

}  // namespace
