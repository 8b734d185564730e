// quillo_demo's sharing: the stdin commands that share the screen, press the floating toolbar and report what
// sharing shows (the shared screen and the whiteboard show in the video area's own tiles).
//
//   share           the toolbar's share button (the own screen; a confirmation or the capture alert may come)
//   sstool TAG      a floating-toolbar control by its tag: 0 participants, 1 videos, 3 hands, 9 chat,
//                   4 full screen, 5 leave full screen, 6 quit the own share, 7 fit, 8 native size
//   sharestate      the share record, the toolbar and the viewed share's views
//   wb              the whiteboard's pages and canvas
//   shareAlert [confirm|cancel]   the share's alert on screen (its text), answered with that button
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <QTimer>

#include "DemoCommands.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIAntKitImpl.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/ant/MtgUIScreenShareImpl.h"
#include "ui/ant/MtgUIWhiteBoardImpl.h"

namespace {

using demo::Command;
using demo::Json;

// Returns the main module's screen-sharing side as an MtgUIAntKitImpl, or null when there is no
// main module or its ant module is of another type; every command below asks again each time
// rather than keeping the pointer.
MtgUIAntKitImpl* bridge() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIAntKitImpl*>(main->antModule()) : nullptr;
}

// Used for rectangles that are already in the wanted coordinates, such as a top-level window's
// geometry.
Json rectJson(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

// Null for a missing or hidden widget, so the answer shows null instead of a stale rectangle;
// otherwise the widget's own size placed at its top-left corner in screen coordinates.
Json globalRect(const QWidget* w) {
    if (!w || !w->isVisible()) return nullptr;
    return rectJson(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

// Runs once during static initialisation, so every command is registered before the command loop
// reads stdin; the stored flag only forces the lambda to run.
[[maybe_unused]] const bool g_shareCommands = [] {
    demo::registerDemoCommand("share", "share: the share button (the own screen)", [](const Command&) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        if (!ant || !ant->screenShare()) return {{"error", "no meeting"}};
        // A confirmation may run a modal loop: started after this answer.
        QTimer::singleShot(0, qApp, [] {
            // The bridge is looked up again inside the timer because the meeting may have ended
            // between the answer and the next event-loop turn.
            if (MtgUIAntKitImpl* a = bridge(); a && a->screenShare()) a->screenShare()->startScreenShare();
        });
        // The answer only says the request was queued, not that sharing started; "sharestate"
        // reports the outcome.
        return {{"requested", true}};
    });

    demo::registerDemoCommand("sstool", "sstool TAG: a floating-toolbar control by its tag (0-9)", [](const Command& c) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        if (!ant || !ant->screenShare()) return {{"error", "no meeting"}};
        bool ok = false;
        // No argument gives -1 with ok false, so "sstool" alone and "sstool x" both take the error
        // path; "sstool 7" gives tag 7 with ok true.
        const qint64 tag = c.args.isEmpty() ? -1 : c.args.first().toLongLong(&ok);
        // Rejected when the text is not a number, when tagFromRaw does not accept the value, or
        // when the tag is 2.
        if (!ok || !MtgUIScreenShareToolWC::tagFromRaw(tag) || tag == 2) return {{"error", "sstool wants a tag 0-9 (not 2)"}};
        // Deferred like "share", since a control's action may open a dialog; the answer echoes
        // only the accepted tag.
        QTimer::singleShot(0, qApp, [tag] {
            MtgUIAntKitImpl* a = bridge();
            if (!a || !a->screenShare()) return;
            MtgUIScreenShareToolWC* wc = a->screenShare()->_toolBarWC();
            // Tags 4, 5 and 6 all go through the one full-screen button action, which is told
            // which of the three is meant by the "ssTag" property set just before the call.
            if (tag == 4 || tag == 5 || tag == 6) {
                wc->window();
                wc->_quitFullScreenBtn->setProperty("ssTag", tag);
                wc->p_fullScreenBtnAction();
            } else if (tag == 7 || tag == 8) {
                wc->window();
                for (QAction* item : wc->_screenShareModeMenu->actions())
                    if (item->data().toLongLong() == tag) wc->p_changeScreenShareModeWithItem(item);
            } else {
                // The remaining accepted tags (0, 1, 3 and 9) go to the white bar's button handler
                // with the tag itself.
                wc->whiteBarBtnAction(tag);
            }
        });
        return {{"tag", tag}};
    });

    demo::registerDemoCommand("sharestate", "sharestate: the share record, the floating toolbar and the share view",
                              [](const Command&) -> Json {
        // The engine manager's share and window records are read even without a meeting, so this
        // part of the answer is always present.
        const auto& store = MtgEngineMgr::shared();
        Json answer = {{"record", {{"isExist", store._screenShareInfo.isExist}, {"uid", store._screenShareInfo.uid},
                                   {"startTime", store._screenShareInfo.startTime}}},
                       {"meetingWindow", {{"visible", store._meetingWindow && store._meetingWindow->isVisible()},
                                          {"fullScreen", store.meetingWindowIsFullScreen}}}};
        MtgUIAntKitImpl* ant = bridge();
        MtgUIScreenShareImpl* ss = ant ? ant->screenShare() : nullptr;
        // Without a screen-share module the answer holds only "record" and "meetingWindow".
        if (!ss) return answer;
        MtgUIScreenShareToolWC* wc = ss->_toolBarWC();
        QWidget* window = wc->window();
        // The static_cast relies on the toolbar's window being a ScreenShareToolbarWindow.
        answer["toolbar"] = {{"visible", window->isVisible()},
                             {"allDesktops", static_cast<ScreenShareToolbarWindow*>(window)->isStickyOnAllDesktops()},
                             {"geometry", rectJson(window->geometry())},
                             {"frame", {wc->frame().x, wc->frame().y, wc->frame().w, wc->frame().h}},
                             {"uid", wc->_screenShareUid.value_or(-1)},
                             {"name", wc->nameLabelText().toStdString()},
                             {"clock", wc->clockLabelText().toStdString()},
                             {"running", wc->_bStartScreenshare},
                             {"whiteBar", wc->_whiteView && !wc->_whiteView->isHidden()},
                             {"fullScreenTag", wc->_quitFullScreenBtn ? wc->_quitFullScreenBtn->property("ssTag").toLongLong() : -1},
                             {"fullScreenTitle", wc->_quitFullScreenBtn ? wc->_quitFullScreenBtn->text().toStdString() : ""},
                             {"modeButton", wc->_screenShareModeBtn && !wc->_screenShareModeBtn->isHidden()}};
        // In the "view" part, missing values become 0 for the uid, -1 for the fit tag and null for
        // the canvas and viewport rectangles.
        QWidget* drag = ss->_forScreenStreamDragView;
        HighScrollerScrollView* scroll = ss->_scrollView;
        answer["view"] = {
            {"uid", ss->_currentScreenShareUid.value_or(0)},
            {"attached", scroll && scroll->parentWidget() != nullptr},
            {"host", scroll && scroll->parentWidget() ? scroll->parentWidget()->objectName().toStdString() : ""},
            {"fit", ss->_currentToolbarScreenStreamFitTag ? qint64(*ss->_currentToolbarScreenStreamFitTag) : -1},
            {"resolution", {ss->_screenShareStreamResolution.width(), ss->_screenShareStreamResolution.height()}},
            {"canvas", globalRect(drag)},
            {"viewport", scroll ? globalRect(scroll->viewport()) : Json(nullptr)},
            {"scrollBarsAlwaysOn", scroll && scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn},
            {"ring", ss->_aniView && ss->_aniView->isStartAnimate()}};
        // Nothing here changes the share; the command is read-only.
        return answer;
    });

    demo::registerDemoCommand("shareAlert", "shareAlert [confirm|cancel]: the alert on screen, answered",
                              [](const Command& c) -> Json {
        QMessageBox* box = nullptr;
        // Every top-level widget is scanned and the last visible QMessageBox found wins, so with
        // two alerts open only one is reported and answered.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        // With no visible alert, any argument is ignored.
        if (!box) return {{"alert", nullptr}};
        Json answer = {{"alert", box->text().toStdString()}};
        if (!c.args.isEmpty()) {
            // The argument is passed through localizedString and compared exactly with each
            // button's text, so "confirm" matches a button only if its shown title equals that
            // localized text.
            const QString title = localizedString(c.args.first());
            for (QAbstractButton* b : box->buttons())
                if (b->text() == title) {
                    // The click waits for the next event-loop turn so the answer is returned
                    // before the box closes or starts another modal step; with the button as the
                    // timer's context, the click is dropped if the button is destroyed first.
                    QTimer::singleShot(0, b, [b] { b->click(); });
                    // Every button with a matching title is clicked and the last match is the one
                    // reported.
                    answer["clicked"] = title.toStdString();
                }
        }
        return answer;
    });

    demo::registerDemoCommand("wb", "wb: the whiteboard's pages and canvas", [](const Command&) -> Json {
        MtgUIAntKitImpl* ant = bridge();
        // A missing bridge and a missing whiteboard module both answer "no meeting".
        MtgUIWhiteBoardImpl* wb = ant ? ant->whiteBoard() : nullptr;
        if (!wb) return {{"error", "no meeting"}};
        Json pages = Json::array();
        // Page ids are listed in the order the whiteboard module keeps them.
        for (quint64 id : wb->_allPageIds) pages.push_back(id);
        const auto& info = MtgEngineMgr::shared()._whiteBoardInfo;
        // A missing current page id is reported as 0.
        return {{"pages", pages},
                {"current", wb->_currentWbId.value_or(0)},
                {"index", wb->_wbIndex},
                {"shown", wb->_isShowWB},
                {"record", {{"isExist", info.isExist}, {"docId", info.docId}}},
                {"canvasInTile", wb->_whiteBoardView && wb->_whiteBoardView->parentWidget() != nullptr &&
                                     wb->_whiteBoardView->isVisible()}};
    });
    // The value returned only initialises the flag; registration is the effect.
    return true;
}();

}  // namespace
