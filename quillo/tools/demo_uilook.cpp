// quillo_demo's look commands:
//   uicheck            every visible window's cut texts, overlapping controls and windows off their screen
//                      (one line each in "problems", with the window, the control and the widths)
//   shotwindow NAME F  grabs the visible window NAME (its frame, from the screen) into the file F
//   meetingsize W H [X Y]  gives the meeting window a size (within what it allows: "min" for its smallest,
//                      "full" for full screen) and a place; answers the size it got
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "DemoCommands.h"
#include "ui/LayoutCheck.h"

namespace {

using demo::Json;

[[maybe_unused]] const bool uilookRegistered = [] {
    demo::registerDemoCommand(
        "uicheck", "the visible windows' cut texts, overlapping controls and windows off screen",
        [](const demo::Command&) -> Json {
            Json problems = Json::array(), windows = Json::array();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowType() != Qt::ToolTip)
                    windows.push_back((w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                                 : w->objectName())
                                          .toStdString());
            for (const LayoutProblem& p : layoutProblemsOfAllWindows()) problems.push_back(p.describe().toStdString());
            return {{"windows", windows}, {"problems", problems}};
        });
    demo::registerDemoCommand("shotwindow", "shotwindow NAME FILE: grabs a visible window into FILE",
                              [](const demo::Command& c) -> Json {
                                  if (c.args.size() < 2) return {{"error", "shotwindow wants a name and a file"}};
                                  const QString file = c.rest.mid(c.args[0].size()).trimmed();
                                  for (QWidget* w : QApplication::topLevelWidgets()) {
                                      if (!w->isVisible() || w->objectName() != c.args[0]) continue;
                                      QScreen* s = w->screen();
                                      const QRect r = w->frameGeometry();
                                      const bool saved =
                                          s && s->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file);
                                      return {{"file", file.toStdString()}, {"saved", saved}};
                                  }
                                  return {{"error", "no such window"}};
                              });
    demo::registerDemoCommand(
        "meetingsize", "meetingsize W H [X Y] | min | full: resizes the meeting window",
        [](const demo::Command& c) -> Json {
            QWidget* w = demo::demoMeetingWindow();
            if (!w) return {{"error", "no meeting window"}};
            const QString what = c.args.value(0);
            if (what == QLatin1String("full")) {
                w->showFullScreen();
            } else {
                QSize size = w->minimumSize();
                if (what != QLatin1String("min")) {
                    bool okW = false, okH = false;
                    size = QSize(what.toInt(&okW), c.args.value(1).toInt(&okH));
                    if (!okW || !okH || size.width() <= 0 || size.height() <= 0 || size.width() > 8000 ||
                        size.height() > 8000)
                        return {{"error", "meetingsize wants W H, min or full"}};
                }
                if (w->isFullScreen()) w->showNormal();
                w->resize(size.expandedTo(w->minimumSize()));
                // On its screen (at X, Y of it when given), above the other demo windows of the display.
                bool okX = false, okY = false;
                const QPoint at(c.args.value(2).toInt(&okX), c.args.value(3).toInt(&okY));
                if (QScreen* screen = w->screen())
                    w->move(screen->availableGeometry().topLeft() + (okX && okY ? at : QPoint(10, 40)));
            }
            w->raise();
            w->activateWindow();
            const QRect frame = w->frameGeometry();
            return {{"width", w->width()},
                    {"height", w->height()},
                    {"frame", {frame.x(), frame.y(), frame.width(), frame.height()}}};
        });
    return true;
}();

}  // namespace
