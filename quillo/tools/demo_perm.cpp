// quillo_demo's permission commands, acting through the permission panels, the own request window, the
// kick-out sheet, the sort window and the request prompt:
//   perm UID audio|video1|host|wb|share on|off   opens the participant's permission popover, turns a switch
//   req-panel UID [audio|video1 on|off]          opens the participant's request popover, turns a switch
//   req-panel-close                              closes the request popover (refusing what is still pending)
//   selfreq audio                                opens the own request window and presses its audio button
//   kick UID yes|no                              presses kick-out in UID's popover and answers the sheet
//   sort-drag UID ROW                            opens the sort window, drags UID to gap ROW of the sorted list
//   sort-apply                                   presses the sort window's apply button
//   prompt audio                                 shows the request prompt; "prompt confirm|cancel|close" answers it
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include "AlertRunner.h"
#include "DemoCommands.h"
#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"
#include "ui/toolbar/reqpermission/ReqPermissionViewController.h"
#include "ui/userList/MtgUIPermissionSetModule.h"
#include "ui/userList/MtgUIUserListSortWC.h"
#include "userList/MtgUIUserListKitImpl.h"

namespace {

using demo::Json;

// Answers null when no user list kit is current or its UI module is not an MtgUIUserListUIModule;
// every command below checks this, directly or through permModule, and answers an error on null.
MtgUIUserListUIModule* listModule() {
    auto* kit = MtgUIUserListKitImpl::current();
    return kit ? dynamic_cast<MtgUIUserListUIModule*>(kit->uiModule()) : nullptr;
}

// Null when either the list module or its permission set module is missing or of another type.
MtgUIPermissionSetModule* permModule() {
    auto* m = listModule();
    return m ? dynamic_cast<MtgUIPermissionSetModule*>(m->_permissionSetModule.get()) : nullptr;
}

// Returns the first listed user with this uid, skipping entries flagged as participant or assist
// bars, so only a plain participant entry counts; null sends the commands to their usage error.
MtgUIUserPtr userOf(qint64 uid) {
    auto* kit = MtgUIUserListKitImpl::current();
    if (!kit) return nullptr;
    for (const auto& u : kit->userListMarr()) {
        if (u && u->uid == uid && !u->isParticipantBar && !u->isAssistBar) return u;
    }
    return nullptr;
}

// Every failing command answers a single-key object, for example {"error": "no participant list"}.
Json error(const char* text) { return Json{{"error", text}}; }

// Holds the one prompt window across commands: "prompt audio" replaces whatever it held, and
// confirm, cancel and close act on the current one.
std::unique_ptr<BaseModelWindowController>& promptWindow() {
    static std::unique_ptr<BaseModelWindowController> wc;
    return wc;
}

// Runs once during static initialization to register the commands; the bool only gives the lambda
// a place to run.
const bool registered = [] {
    demo::registerDemoCommand("perm", "UID audio|video1|host|wb|share on|off: a switch of the permission popover",
                              [](const demo::Command& c) {
        auto* perm = permModule();
        if (!perm) return error("no participant list");
        bool ok = false;
        const qint64 uid = c.args.value(0).toLongLong(&ok);
        const QString what = c.args.value(1);
        // Anything other than exactly "on", including a missing third word, counts as off.
        const bool on = c.args.value(2) == "on";
        auto user = userOf(uid);
        // toLongLong clears ok for a missing or non-numeric first word, so "perm abc audio on" is
        // refused before any window opens.
        if (!ok || !user) return error("usage: perm UID audio|video1|host|wb|share on|off (a listed uid)");
        // The popover hangs off the list window, so the list is shown first when it is hidden.
        if (!perm->parentWindow->isVisible()) listModule()->showUserList();
        perm->showUserPermissionSet(user);
        // The view controller is read after showUserPermissionSet, so the switch acts on the view
        // filled for this user.
        auto* vc = perm->userPermissionSetVC();
        // Each word calls the view controller's own change handler; an unknown word answers an
        // error only after the popover has already been opened.
        if (what == "audio") vc->p_audioChange(on);
        else if (what == "video1") vc->p_videoChange1(on);
        else if (what == "host") vc->p_hostChange(on);
        else if (what == "wb") vc->p_wbChange(on);
        else if (what == "share") vc->p_screenShareChange(on);
        else return error("unknown switch");
        // popover reports whether the permission popover is still visible after the change.
        return Json{{"uid", uid}, {"switch", what.toStdString()}, {"on", on},
                    {"popover", perm->userPermissionSetPop()->isVisible()}};
    });
    demo::registerDemoCommand("req-panel", "UID audio|video1 on|off: a switch of the request popover",
                              [](const demo::Command& c) {
        auto* perm = permModule();
        if (!perm) return error("no participant list");
        bool ok = false;
        const qint64 uid = c.args.value(0).toLongLong(&ok);
        auto user = userOf(uid);
        if (!ok || !user) return error("usage: req-panel UID audio|video1 on|off (a listed uid)");
        if (!perm->parentWindow->isVisible()) listModule()->showUserList();
        // Opens the request popover for this user rather than the permission popover used by perm
        // and kick.
        perm->showUserReqSet(user);
        auto* vc = perm->userReqVC();
        const QString what = c.args.value(1);
        const bool on = c.args.value(2) == "on";
        if (what == "audio") vc->p_audioChange(on);
        else if (what == "video1") vc->p_videoChange1(on);
        else if (!what.isEmpty()) return error("unknown switch");
        // The marks are visibility relative to the view controller, so they report the flags even
        // when its window is off screen.
        return Json{{"uid", uid}, {"switch", what.toStdString()}, {"on", on},
                    {"audioMark", vc->_audioReqFlag->isVisibleTo(vc)},
                    {"videoMark", vc->_videoReqFlagOne->isVisibleTo(vc)}};
    });
    demo::registerDemoCommand("req-panel-close", "closes the request popover", [](const demo::Command&) {
        auto* perm = permModule();
        if (!perm) return error("no participant list");
        // Read before closing, so closed is true only when the popover was visible;
        // closeUserReqPopover is called either way.
        const bool shown = perm->userReqPop()->isVisible();
        perm->closeUserReqPopover();
        return Json{{"closed", shown}};
    });
    demo::registerDemoCommand("selfreq", "audio: presses the own request window's audio button", [](const demo::Command& c) {
        auto* perm = permModule();
        auto* module = listModule();
        if (!perm || !module) return error("no participant list");
        if (c.args.value(0) != "audio") return error("usage: selfreq audio");
        // The list window is shown first; p_apply is called only while the own request window is
        // hidden, so repeating the command does not call it twice.
        if (!module->userListWC()->isVisible()) module->showUserList();
        if (!perm->selfReqWC()->isVisible()) module->p_apply();
        auto* wc = perm->selfReqWC();
        // The click toggles the button, so state and title report the checked state and text after
        // the press.
        wc->_reqAudioBtn->click();
        return Json{{"shown", wc->isVisible()}, {"state", wc->_reqAudioBtn->isChecked()},
                    {"title", wc->_reqAudioBtn->text().toStdString()}};
    });
    demo::registerDemoCommand("kick", "UID yes|no: kick-out from the popover, answering the sheet", [](const demo::Command& c) {
        auto* perm = permModule();
        if (!perm) return error("no participant list");
        bool ok = false;
        const qint64 uid = c.args.value(0).toLongLong(&ok);
        auto user = userOf(uid);
        if (!ok || !user) return error("usage: kick UID yes|no (a listed uid)");
        if (!perm->parentWindow->isVisible()) listModule()->showUserList();
        perm->showUserPermissionSet(user);
        perm->UserPermissionSet_kickOut();
        QMessageBox* sheet = nullptr;
        // Any visible QMessageBox among the top window's children is taken as the sheet; with
        // several visible, the last one found wins.
        for (auto* box : perm->parentWindow->window()->findChildren<QMessageBox*>()) {
            if (box->isVisible()) sheet = box;
        }
        if (!sheet) return Json{{"uid", uid}, {"sheet", false}};
        // Any word other than "yes" picks the localized cancel text; buttons are matched by exact
        // text, so when none matches nothing is clicked, yet the answer still echoes the word.
        const QString wanted = localizedString(c.args.value(1) == "yes" ? QStringLiteral("confirm") : QStringLiteral("cancel"));
        for (auto* b : sheet->buttons()) {
            if (b->text() == wanted) {
                b->click();
                break;
            }
        }
        return Json{{"uid", uid}, {"sheet", true}, {"answer", c.args.value(1).toStdString()}};
    });
    demo::registerDemoCommand("sort-drag", "UID ROW: drags UID to gap ROW of the sorted list", [](const demo::Command& c) {
        auto* module = listModule();
        // The sort controller is fetched even while its window is hidden; only a missing module or
        // controller is an error.
        auto* wc = module ? dynamic_cast<MtgUIUserListSortWC*>(module->_userListSortWC.get()) : nullptr;
        if (!wc) return error("no sort window");
        bool ok1 = false, ok2 = false;
        const qint64 uid = c.args.value(0).toLongLong(&ok1);
        const int row = c.args.value(1).toInt(&ok2);
        // Both words must parse, so "sort-drag 12 x" is refused before the window is shown.
        if (!ok1 || !ok2) return error("usage: sort-drag UID ROW");
        if (!wc->isVisible()) module->showUserListSort();
        const auto& sorted = wc->lists().sortArr();
        // A uid absent from the sorted list counts as dragged from the left list, a present one as
        // a move within the sorted list; the flag is set before the drop so acceptDrop sees where
        // the drag began.
        wc->isDragFromLeft = std::none_of(sorted.begin(), sorted.end(), [uid](const usersort::Entry& e) { return e.uid == uid; });
        QMimeData data;
        // The payload is built with encodeSortUid under kSortUidMimeType and handed straight to
        // acceptDrop, with no drag event involved.
        data.setData(kSortUidMimeType, encodeSortUid(uid));
        const bool accepted = wc->acceptDrop(&data, row);
        Json order = Json::array();
        // The order is read after the drop, so it shows the list as acceptDrop left it, whether or
        // not the drop was accepted.
        for (const auto& e : wc->lists().sortArr()) order.push_back(e.uid);
        return Json{{"accepted", accepted}, {"sorted", order}, {"changed", wc->isSortChanged()}};
    });
    demo::registerDemoCommand("sort-apply", "presses the sort window's apply button", [](const demo::Command&) {
        auto* module = listModule();
        auto* wc = module ? dynamic_cast<MtgUIUserListSortWC*>(module->_userListSortWC.get()) : nullptr;
        if (!wc) return error("no sort window");
        // changed is read before applying; applied is true only when there were changes and
        // isSortChanged reports none afterwards.
        const bool changed = wc->isSortChanged();
        wc->applyBtnAction();
        return Json{{"changed", changed}, {"applied", changed && !wc->isSortChanged()}};
    });
    demo::registerDemoCommand("prompt", "audio | confirm | cancel | close: the request prompt", [](const demo::Command& c) {
        const QString what = c.args.value(0);
        auto& wc = promptWindow();
        if (what == "audio") {
            auto* perm = permModule();
            // Only a weak reference to the control kit is captured, so confirming does nothing
            // once the kit is gone; without a permission module it is empty from the start.
            std::weak_ptr<MtgControlKit> control = perm ? perm->_mtgControlKit : nullptr;
            // Assigning destroys the previously held prompt controller, if any.
            wc = std::make_unique<BaseModelWindowController>();
            auto* prompt = new ReqPermissionViewController();
            prompt->setMessageStringValue(localizedString(QStringLiteral("toolbar_audio_alert_msg_request")));
            prompt->sureAction = [control] {
                if (auto k = control.lock()) k->reqPermission(1);
            };
            wc->setContentViewController(prompt);
            QPointer<QWidget> window = wc->window();
            // The modal run goes on after this answer; the commands keep being read inside it.
            QTimer::singleShot(0, [window] {
                // The deferred call returns without running the modal loop if the window no longer
                // exists by then.
                if (!window) return;
                const int r = AlertRunner::current().runModalForWindow(window);
                // The response comes out as a separate promptEnded event, since this command's
                // answer has already been written.
                demo::demoOutJson(Json{{"ev", "promptEnded"}, {"response", r}});
            });
            return Json{{"shown", true}};
        }
        // Answering needs a held prompt with a live window; confirm and cancel also need a
        // ReqPermissionViewController content, otherwise they fall through to the usage error.
        if (!wc || !wc->window()) return error("no prompt");
        auto* prompt = qobject_cast<ReqPermissionViewController*>(wc->contentViewController());
        if (what == "confirm" && prompt) prompt->p_btnSure();
        else if (what == "cancel" && prompt) prompt->cancel();
        else if (what == "close") wc->window()->close();
        else return error("usage: prompt audio|confirm|cancel|close");
        return Json{{"answered", what.toStdString()}};
    });
    return true;
}();

}  // namespace
