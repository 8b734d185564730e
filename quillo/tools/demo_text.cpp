// quillo_demo's walker over every text its widgets show (the hostile-name checks):
// - "text-walk NEEDLE...": every label, tooltip, button, action, title and item text of every widget (shown
// or
//   not), checked against the outside texts given (a JSON "args" array keeps blanks): the faults found and
//   how often each needle was seen;
// - "show-tips": shows the tooltip of every visible widget in turn, as resting the pointer on it does.
#include "DemoCommands.h"
#include "WidgetTexts.h"

namespace {

const bool g_textCommands = [] {
    demo::registerDemoCommand("text-walk",
                              "NEEDLE...: the faults of every shown text against these outside texts",
                              [](const demo::Command& c) { return widgettexts::walkJson(c.args); });
    demo::registerDemoCommand("show-tips", "shows every visible widget's tooltip in turn",
                              [](const demo::Command&) {
                                  return demo::Json{{"shown", widgettexts::showAllTips()}};
                              });
    return true;
}();

}  // namespace
