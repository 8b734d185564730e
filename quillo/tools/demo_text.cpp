// quillo_demo's walker over every text its widgets show (the hostile-name checks):
// - "text-walk NEEDLE...": every label, tooltip, button, action, title and item text of every widget (shown
// or
//   not), checked against the outside texts given (a JSON "args" array keeps blanks): the faults found and
//   how often each needle was seen;
// - "show-tips": shows the tooltip of every visible widget in turn, as resting the pointer on it does.
#include <QCursor>
#include <QToolTip>

#include "DemoCommands.h"
#include "WidgetTexts.h"

namespace {

using demo::Json;

std::string cut(const QString& text) {
    return text.left(160).toStdString();
}

const bool g_textCommands = [] {
    demo::registerDemoCommand("text-walk",
                              "NEEDLE...: the faults of every shown text against these outside texts",
                              [](const demo::Command& c) {
                                  std::vector<int> seen(size_t(c.args.size()), 0);
                                  Json faults = Json::array();
                                  const auto all = widgettexts::collect();
                                  for (const auto& s : all) {
                                      const QString why = widgettexts::fault(s, c.args, &seen);
                                      if (why.isEmpty()) continue;
                                      faults.push_back({{"where", s.where.toStdString()},
                                                        {"kind", s.kind.toStdString()},
                                                        {"why", why.toStdString()},
                                                        {"text", cut(s.text)}});
                                  }
                                  return Json{{"texts", all.size()}, {"faults", faults}, {"seen", seen}};
                              });
    demo::registerDemoCommand("show-tips", "shows every visible widget's tooltip in turn",
                              [](const demo::Command&) {
                                  int shown = 0;
                                  for (QWidget* w : QApplication::allWidgets()) {
                                      if (!w->isVisible() || w->toolTip().isEmpty()) continue;
                                      QToolTip::showText(w->mapToGlobal(w->rect().center()), w->toolTip(), w);
                                      QCoreApplication::processEvents();
                                      shown += QToolTip::isVisible() ? 1 : 0;
                                      QToolTip::hideText();
                                  }
                                  return Json{{"shown", shown}};
                              });
    return true;
}();

}  // namespace
