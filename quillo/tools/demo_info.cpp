// quillo_demo's meeting information, rename and become-host commands. The demo's "more" module is the
// library's window steps (MtgUIMoreWindows), so the main module closes and refreshes the windows as it would.
//
//   meetinginfo            opens the meeting information window (closes it when shown) and answers its state
//   meetinginfo state      answers the state only: shown, size, role, row titles, host-row captions
//   meetinginfo qr         shows the QR code of the meeting-link row (the window must be shown)
//   meetinginfo find TEXT  answers whether any text of the window holds TEXT (TEXT itself is not printed)
//   behost [PASSWORD]      opens the become-host dialog; with a password, types it and confirms
//   rename UID NAME        opens the rename dialog for the participant, types NAME and confirms
//   rename-open UID        opens the rename dialog for the participant and leaves it to the keyboard
//
// No answer carries a value of the window: passwords stay on the screen.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "DemoCommands.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "QuilloModules.h"
#include "ui/meetinginfo/BehostWindowController.h"
#include "ui/meetinginfo/MeetingInfoRowViews.h"
#include "ui/meetinginfo/MeetingInfoWindowCntroller.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"
#include "ui/more/MtgUIMoreModule.h"
#include "ui/toolbar/MtgUIImageButton.h"

namespace {

using demo::Command;
using demo::Json;

// The meeting's more module (the factory's), while a meeting runs.
MtgUIMoreModule* currentMore() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIMoreModule*>(main->moreModule()) : nullptr;
}

MeetingInfoViewController* infoContent() {
    MtgUIMoreModule* more = currentMore();
    if (!more) return nullptr;
    MeetingInfoWindowCntroller* wc = more->windows().meetingInfoWindowController();
    return wc && wc->isWindowVisible() ? wc->meetingInfoViewController() : nullptr;
}

Json infoState() {
    Json state{{"visible", false}};
    MeetingInfoViewController* content = infoContent();
    if (!content) return state;
    const QWidget* w = content->window();
    Json rows = Json::array(), hostRows = Json::array();
    // The meeting number and the start time as their rows show them (no password row is given out).
    const MeetingInfoSnapshot snap = content->snapshot();
    const QString numberTitle = localizedString(QStringLiteral("toolbar_meetinginfo_meetingID"), snap.industryWord);
    const QString timeTitle = localizedString(QStringLiteral("toolbar_meetinginfo_meetingTime"), snap.industryWord);
    std::string number, startTime;
    for (const auto& r : meetinginfo::infoRows(snap)) {
        rows.push_back(r.isSetting() ? std::string("(settings)") : r.title.toStdString());
        if (r.title == numberTitle) number = r.value.toStdString();
        if (r.title == timeTitle) startTime = r.value.toStdString();
    }
    for (MeetingInfoHostRowView* r : content->hostRowViews()) hostRows.push_back(r->_titlelable->text().toStdString());
    return Json{{"visible", true},
                {"width", w->width()},
                {"height", w->height()},
                {"host", content->snapshot().hostOrAssist},
                {"rows", rows},
                {"number", number},
                {"startTime", startTime},
                {"hostRows", hostRows},
                {"copyInvite", content->copyInviteButton() && content->copyInviteButton()->isVisibleTo(content)}};
}

// Whether any text the window's widgets show or hold (labels, fields, buttons, tooltips) contains `needle`.
bool windowHolds(const QWidget* root, const QString& needle) {
    if (needle.isEmpty()) return false;
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) all.push_back(w);
    for (const QWidget* w : all) {
        QString text = w->toolTip();
        if (auto* l = qobject_cast<const QLabel*>(w)) text += l->text();
        if (auto* e = qobject_cast<const QLineEdit*>(w)) text += e->text();
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) text += b->text();
        if (text.contains(needle)) return true;
    }
    return false;
}

const bool kCommands = [] {
    demo::registerDemoCommand(
        "meetinginfo", "meetinginfo [state|qr|find TEXT]: the meeting information window", [](const Command& c) {
            const QString sub = c.args.value(0);
            if (sub.isEmpty()) {
                if (!currentMore()) return Json{{"error", "no meeting"}};
                currentMore()->showMeetingInfoWindow();
                return infoState();
            }
            if (sub == "state") return infoState();
            MeetingInfoViewController* content = infoContent();
            if (!content) return Json{{"error", "the meeting information window is not shown"}};
            if (sub == "qr") {
                for (MeetingInfoHostRowView* r : content->hostRowViews()) {
                    if (!r->shareBtn->isVisibleTo(r)) continue;
                    r->shareBtn->click();
                    const QrcodeViewController* qr = r->qrcodeViewController();
                    return Json{{"qr", qr && !qr->qrCodeImage().isNull()},
                                {"saveEnabled", qr && qr->saveButton()->isEnabled()}};
                }
                return Json{{"error", "no row with a QR code"}};
            }
            if (sub == "find") {
                const QString needle = c.rest.section(' ', 1);
                bool found = windowHolds(content->window(), needle);
                for (MeetingInfoHostRowView* r : content->hostRowViews())
                    if (r->sharePopOver()) found = found || windowHolds(r->sharePopOver(), needle);
                return Json{{"found", found}};
            }
            return Json{{"error", "meetinginfo wants state, qr or find TEXT"}};
        });

    demo::registerDemoCommand("behost", "behost [PASSWORD]: the become-host dialog, the password typed and confirmed",
                              [](const Command& c) {
                                  if (!currentMore()) return Json{{"error", "no meeting"}};
                                  MtgUIMoreWindows& windows = currentMore()->windows();
                                  windows.p_beHost();
                                  BehostWindowController* wc = windows.behostWindowController();
                                  BehostViewController* content = wc->behostViewController();
                                  if (!c.rest.isEmpty() && wc->isWindowVisible()) {
                                      content->_hostPWDTextField->setText(c.rest);
                                      content->controlTextDidChange();
                                      content->_sureBtn->click();
                                  }
                                  return Json{{"open", wc->isWindowVisible()},
                                              {"confirmEnabled", content->_sureBtn->isEnabled()}};
                              });

    demo::registerDemoCommand("rename-open", "rename-open UID: the rename dialog as the participant list opens it",
                              [](const Command& c) {
                                  MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(c.args.value(0).toLongLong());
                                  if (!user) return Json{{"error", "no such participant"}};
                                  MtgUIEvent::postUserAction(MtgUIEvent::modifyDisplayName, user);
                                  FloatingWindow* w = FloatingWindow::find("modifyDNWindow");
                                  return Json{{"open", w && w->isVisible()}};
                              });
    demo::registerDemoCommand("rename", "rename UID NAME: the rename dialog, the name typed and confirmed",
                              [](const Command& c) {
                                  bool ok = false;
                                  const qint64 uid = c.args.value(0).toLongLong(&ok);
                                  const QString name = c.rest.section(' ', 1);
                                  if (!ok || c.args.size() < 2) return Json{{"error", "rename wants UID NAME"}};
                                  MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
                                  if (!user) return Json{{"error", "no such participant"}};
                                  MtgUIEvent::postUserAction(MtgUIEvent::modifyDisplayName, user);
                                  FloatingWindow* w = FloatingWindow::find("modifyDNWindow");
                                  auto* content = w ? w->findChild<ModifyDNViewController*>() : nullptr;
                                  if (!content || !w->isVisible()) return Json{{"error", "the rename dialog did not open"}};
                                  content->textField()->setText(name);
                                  content->controlTextDidChange();
                                  content->confirmButton()->click();
                                  return Json{{"uid", uid},
                                              {"open", w->isVisible()},
                                              {"warning", content->isWarningShown()}};
                              });
    return true;
}();

}  // namespace
