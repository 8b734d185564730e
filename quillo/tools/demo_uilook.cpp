// quillo_demo's look commands:
//   uicheck            every visible window's cut texts, overlapping controls and windows off their screen
//                      (one line each in "problems", with the window, the control and the widths)
//   shotwindow NAME F  grabs the visible window NAME (its frame, from the screen) into the file F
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
    return true;
}();

}  // namespace
