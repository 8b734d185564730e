// quillo_demo's toolbar commands:
//   toolbar     the bar as shown: each control by its tag (image, enabled, hidden, its middle on the screen
//               "at"), the centre row in order
//               ("ring" for the duration ring) and the two network icons' images; "onTop" when the pointer at
//               the bar's middle meets the bar (not a view laid over it)
//   click TAG   clicks the toolbar control carrying that tag, as the user would
#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "DemoCommands.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/ToolbarPopupViews.h"
#include "ui/toolbar/ToolbarSmallViews.h"

namespace {

using demo::Json;

ToolbarBottomEffectView* bar() {
    QWidget* window = demo::demoMeetingWindow();
    return window ? window->findChild<ToolbarBottomEffectView*>(QStringLiteral("toolbarBottomView"))
                  : nullptr;
}

QString imageOf(QWidget* w) {
    if (auto* b = qobject_cast<MtgButtonBase*>(w)) return b->imageName();
    if (auto* n = qobject_cast<MtgUIShowNetWorkLevelView*>(w)) return n->shownImageName();
    return {};
}

Json describe(QWidget* w) {
    Json item = {{"hidden", !w->isVisibleTo(w->window())}, {"enabled", w->isEnabled()}};
    const QVariant tag = w->property("tag");
    if (tag.isValid()) item["tag"] = tag.toLongLong();
    const QString image = imageOf(w);
    if (!image.isEmpty()) item["image"] = image.toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) item["title"] = b->text().toStdString();
    const QPoint middle = w->mapToGlobal(w->rect().center());
    item["at"] = {middle.x(), middle.y()};  // on the screen
    return item;
}

[[maybe_unused]] const bool g_toolbarCommands = [] {
    demo::registerDemoCommand(
        "toolbar", "the toolbar's controls and centre row", [](const demo::Command&) -> Json {
            ToolbarBottomEffectView* b = bar();
            if (!b) return {{"error", "no toolbar"}};
            Json controls = Json::array();
            for (QWidget* w : b->findChildren<QWidget*>()) {
                if (w->property("tag").isValid()) controls.push_back(describe(w));
            }
            Json row = Json::array();
            if (auto* centre = b->findChild<QWidget*>(QStringLiteral("centBottomBtnParentView"))) {
                std::vector<QWidget*> shown;
                for (QWidget* w : centre->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    if (!w->isHidden() &&
                        (w->property("tag").isValid() || qobject_cast<MtgUIMeetingDurationCircleView*>(w)))
                        shown.push_back(w);
                std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* c) { return a->x() < c->x(); });
                for (QWidget* w : shown) {
                    const QVariant tag = w->property("tag");
                    // The set-up arrow sits over the share button's edge; it is not an element of the row.
                    if (tag.isValid() && tag.toLongLong() == 109) continue;
                    row.push_back(tag.isValid() ? Json(tag.toLongLong()) : Json("ring"));
                }
            }
            // What the pointer meets at the bar's middle: the bar, or a view laid over it.
            QWidget* atMiddle = b->isVisible() ? QApplication::widgetAt(b->mapToGlobal(b->rect().center())) : nullptr;
            const bool onTop = atMiddle && (atMiddle == b || b->isAncestorOf(atMiddle));
            return {{"visible", b->isVisible()}, {"onTop", onTop}, {"controls", controls}, {"row", row}};
        });
    demo::registerDemoCommand("click", "click TAG: clicks the toolbar control with that tag",
                              [](const demo::Command& c) -> Json {
                                  bool ok = false;
                                  const qint64 tag = c.args.value(0).toLongLong(&ok);
                                  if (!ok) return {{"error", "click wants a tag"}};
                                  ToolbarBottomEffectView* b = bar();
                                  if (!b) return {{"error", "no toolbar"}};
                                  for (QAbstractButton* button : b->findChildren<QAbstractButton*>()) {
                                      const QVariant t = button->property("tag");
                                      if (!t.isValid() || t.toLongLong() != tag) continue;
                                      if (!button->isVisibleTo(b->window()))
                                          return {{"tag", tag}, {"error", "hidden"}};
                                      if (!button->isEnabled()) return {{"tag", tag}, {"error", "disabled"}};
                                      button->click();
                                      return {{"tag", tag}, {"clicked", true}};
                                  }
                                  return {{"tag", tag}, {"error", "no such control"}};
                              });
    return true;
}();

}  // namespace
