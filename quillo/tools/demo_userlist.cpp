// quillo_demo's participant list commands, acting through the list's widgets:
//   userlist               shows the participant list (or closes it when shown), as the toolbar's button does
//   rows                   every row as the list draws it: uid, kind, name, hand, request mark, microphone and
//                          camera image (null while the button is hidden)
//   click-row-mic UID      clicks the microphone button of that participant's row (scrolled into view)
//   click-row-camera UID   the same with the camera button
#include <QScreen>

#include "DemoCommands.h"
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
    return Json{{"uid", user.uid},
                {"kind", MtgUIUserListUIModule::rowKindName(module.rowKind(user))},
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
    demo::registerDemoCommand("click-row-mic", "UID: click the microphone of that participant's row",
                              [](const demo::Command& c) { return clickRow(c, true); });
    demo::registerDemoCommand("click-row-camera", "UID: click the camera of that participant's row",
                              [](const demo::Command& c) { return clickRow(c, false); });
    return true;
}();

}  // namespace
