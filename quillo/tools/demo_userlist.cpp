// quillo_demo's participant list commands, acting through the list's widgets:
//   userlist               shows the participant list (or closes it when shown), as the toolbar's button does
//   rows                   every row: uid, kind, name, hand, request mark, microphone and camera image (null
//                          while the button is hidden), and the name as the list's row view draws it
//                          ("drawn", null while the row is not in view)
//   click-row-mic UID      clicks the microphone button of that participant's row (scrolled into view)
//   click-row-camera UID   the same with the camera button
//   rename-row UID NAME    renames as the host does from the list: the row's "…" button, "Rename…" in its
//                          popover, NAME typed into the dialog's field and Return pressed there
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

#include "DemoCommands.h"
#include "ui/ElidingLabel.h"
#include "ui/FloatingWindow.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"
#include "ui/userList/MtgUIPermissionSetModule.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "userList/MtgUIUserListKitImpl.h"

namespace {

using demo::Json;

MtgUIUserListUIModule* userListModule() {
    auto* kit = MtgUIUserListKitImpl::current();
    return kit ? dynamic_cast<MtgUIUserListUIModule*>(kit->uiModule()) : nullptr;
}

Json noList() { return Json{{"error", "no participant list"}}; }

Json rowJson(MtgUIUserListUIModule& module, int row) {
    std::unique_ptr<MtgUIUserListCellView> cell(module.buildCell(row));
    if (!cell) return Json();
    const auto& user = *cell->userInfo;
    auto imageIfShown = [&](QWidget* button) -> Json {
        if (!button->isVisibleTo(cell->defContentView) || !cell->defContentView->isVisibleTo(cell.get())) {
            return nullptr;
        }
        return namedImage(button).toStdString();
    };
    // The name as the list's own row view draws it, while that row is in view.
    Json drawn = nullptr;
    if (MtgUIUserListCellView* shown = module.cellForRow(row);
        shown && shown->defContentView->isVisibleTo(shown)) {
        if (auto* label = qobject_cast<ElidingLabel*>(shown->userNameLabel))
            drawn = label->shownText().toStdString();
    }
    return Json{{"uid", user.uid},
                {"kind", MtgUIUserListUIModule::rowKindName(module.rowKind(user))},
                {"drawn", drawn},
                {"name", user.isParticipantBar || user.isAssistBar ? cell->identityLabel->text().toStdString()
                                                                   : user.displayName.toStdString()},
                {"hand", cell->handUpTag->isVisibleTo(cell->defContentView)},
                {"mark", cell->reqMarkBtn->isVisibleTo(cell->defContentView)},
                {"mic", imageIfShown(cell->audioPermissionBtn)},
                {"camera", imageIfShown(cell->videoPermissionBtn)}};
}

Json clickRow(const demo::Command& c, bool microphone) {
    auto* module = userListModule();
    auto* kit = MtgUIUserListKitImpl::current();
    if (!module || !kit) return noList();
    bool ok = false;
    const qint64 uid = c.args.value(0).toLongLong(&ok);
    if (!ok) return Json{{"error", "usage: UID"}};
    int row = -1;
    const auto& rows = kit->userListMarr();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]->uid == uid) {
            row = int(i);
            break;
        }
    }
    if (row < 0) return Json{{"error", "no row for that uid"}};
    if (!module->userListWC()->isVisible()) return Json{{"error", "the list is not shown"}};
    auto* cell = module->revealRow(row);
    if (!cell) return Json{{"error", "the row is not in view"}};
    MtgUIButton* button = microphone ? cell->audioPermissionBtn : cell->videoPermissionBtn;
    if (!button->isVisibleTo(cell)) return Json{{"error", "the button is hidden"}};
    const int tag = button->property("tag").toInt();
    button->click();
    return Json{{"uid", uid}, {"tag", tag}, {"acted", tag >= 0}};
}

int rowOf(qint64 uid) {
    auto* kit = MtgUIUserListKitImpl::current();
    if (!kit) return -1;
    const auto& rows = kit->userListMarr();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->uid == uid) return int(i);
    return -1;
}

Json renameFromRow(const demo::Command& c) {
    auto* module = userListModule();
    auto* kit = MtgUIUserListKitImpl::current();
    if (!module || !kit) return noList();
    bool ok = false;
    const qint64 uid = c.args.value(0).toLongLong(&ok);
    const QString name = c.rest.section(' ', 1);
    if (!ok || c.args.size() < 2) return Json{{"error", "usage: UID NAME"}};
    const int row = rowOf(uid);
    if (row < 0) return Json{{"error", "no row for that uid"}};
    if (!module->userListWC()->isVisible()) kit->showUserList();
    MtgUIUserListCellView* cell = module->revealRow(row);
    if (!cell) return Json{{"error", "the row is not in view"}};
    cell->p_more();  // the "…" button the pointer shows over the row
    auto* perm = dynamic_cast<MtgUIPermissionSetModule*>(module->_permissionSetModule.get());
    MtgUIUserPermissionSetVC* panel = perm ? perm->userPermissionSetVC() : nullptr;
    if (!panel || !panel->_modifyDisplayNameBtn || !panel->_modifyDisplayNameBtn->isVisibleTo(panel))
        return Json{{"error", "no rename in the participant's popover"}};
    panel->_modifyDisplayNameBtn->click();
    FloatingWindow* w = FloatingWindow::find("modifyDNWindow");
    auto* content = w ? w->findChild<ModifyDNViewController*>() : nullptr;
    if (!content || !w->isVisible()) return Json{{"error", "the rename dialog did not open"}};
    if (c.args.value(1) == QLatin1String("--open")) return Json{{"uid", uid}, {"open", w->isVisible()}};
    QLineEdit* field = content->textField();
    field->setFocus();
    field->selectAll();
    field->insert(name);  // as typed
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(field, &key);
    }
    return Json{{"uid", uid}, {"open", w->isVisible()}, {"warning", content->isWarningShown()}};
}

const bool g_userListCommands = [] {
    demo::registerDemoCommand("userlist", "show or close the participant list", [](const demo::Command&) {
        auto* kit = MtgUIUserListKitImpl::current();
        auto* module = userListModule();
        if (!kit || !module) return noList();
        kit->showUserList();
        module->layoutCellsNow();
        return Json{{"shown", module->userListWC()->isVisible()}, {"rows", kit->userListMarr().size()}};
    });
    demo::registerDemoCommand("rows", "the participant list's rows as drawn", [](const demo::Command&) {
        auto* module = userListModule();
        auto* kit = MtgUIUserListKitImpl::current();
        if (!module || !kit) return noList();
        Json rows = Json::array();
        for (int i = 0; i < int(kit->userListMarr().size()); ++i) rows.push_back(rowJson(*module, i));
        return Json{{"rows", rows}};
    });
    demo::registerDemoCommand("rename-row", "UID NAME|--open: rename from the row's … button, Return in the dialog "
                              "(--open: the dialog left open to the keyboard)",
                              [](const demo::Command& c) { return renameFromRow(c); });
    demo::registerDemoCommand("click-row-mic", "UID: click the microphone of that participant's row",
                              [](const demo::Command& c) { return clickRow(c, true); });
    demo::registerDemoCommand("click-row-camera", "UID: click the camera of that participant's row",
                              [](const demo::Command& c) { return clickRow(c, false); });
    return true;
}();

}  // namespace
