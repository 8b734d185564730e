/*
 * A process-wide tip service. Tips go into TipList, which is given the lazily made TipTableiew as
 * its sink. showTipsWindow makes the TipsWindow on demand, attaches it to the meeting window or
 * detaches it while the user shares the screen, and moves it to a computed spot. The screen-share
 * notification sets the sharing flag and brings an existing window to the front. Two toast
 * popovers are built once in the constructor, and each is hidden by its own timer 3000 ms after it
 * is shown.
 */
#include "MtgUITipManager.h"
#include "QuilloViewExtensions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"

QRectF tipsWindowFrame(const QRectF& meeting, const QSizeF& tips) {
    // Centred horizontally. In bottom-left-origin coordinates, meeting.y + height is the top edge,
    // so the tips window's top sits 100 below it. Example: meeting (0, 0, 1000, 800) with tips
    // 600x600 gives (200, 100, 600, 600).
    return QRectF(meeting.x() + (meeting.width() - tips.width()) * 0.5,
                  meeting.y() + meeting.height() - tips.height() - 100, tips.width(), tips.height());
}

namespace {

// Qt's top-left-origin rectangles to and from bottom-left-origin ones: the flip about y = 0 is its own
// inverse, and the placement rule only compares rectangles flipped alike.
QRectF flipped(const QRectF& r) { return QRectF(r.x(), -(r.y() + r.height()), r.width(), r.height()); }

}  // namespace

MtgUITipManager& MtgUITipManager::shared() {
    // Kept for the life of the process (its windows must not outlive the application object).
    static MtgUITipManager* manager = new MtgUITipManager;
    return *manager;
}

MtgUITipManager::MtgUITipManager() {
    // The toasts exist before any notification can arrive.
    p_prepareToasts();
    NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(MtgUIEvent::SelfStartScreenShare),
                                                [this](const MtgNotification& note) {
                                                    p_SelfStartScreenShareWithNotification(note);
                                                });
}

void MtgUITipManager::p_prepareToasts() {
    _handsUpVC = new MtgUIToastVC;
    _handsUpVC->tipLabel->setWordWrap(false);
    _handsUpPop = new ToastPopover(_handsUpVC, false, "handsUpToast");
    _muteVC = new MtgUIToastVC;
    QFont font = _muteVC->tipLabel->font();
    font.setPixelSize(systemFontPixels(14));
    _muteVC->tipLabel->setFont(font);
    _muteVC->tipLabel->setStyleSheet("QLabel { color: white; background: transparent; border: none; }");
    _mutePop = new ToastPopover(_muteVC, true, "muteToast");
    _muteVC->layoutLabel(500, 38, 5);
}

TipTableiew* MtgUITipManager::tipsTableView() {
    if (!_tipsTableView) {
        _tipsTableView = new TipTableiew;
        // The list is given the table as its sink only once, when the table is first made.
        _messageArr.setSink(_tipsTableView);
    }
    return _tipsTableView;
}

void MtgUITipManager::showTip(const QString& text, TipImageType imageType, TipOrigin origin, double time) {
    // The window is prepared before the list decides whether to keep the tip, so a rejected tip
    // returns only after that.
    showTipsWindow();
    if (!_messageArr.showTip(text, imageType, origin, time)) return;
    // presenter receives the newest item, which is the back of the list.
    if (presenter) presenter(_messageArr.items().back());
    if (tipWindow && !tipWindow->isVisible()) tipWindow->show();
}

void MtgUITipManager::removeTip(qint64 tag, double after) { _messageArr.removeTip(tag, after); }

void MtgUITipManager::showTipsWindow() {
    if (!tipWindow) {
        tipWindow = std::make_unique<TipsWindow>();
        tipWindow->setTable(tipsTableView());
    }
    QWidget* meeting = MtgEngineMgr::shared().meetingWindow();
    // While sharing, the window is detached and shown whether or not it has tips. Otherwise it is
    // attached only once, and only when a meeting window exists.
    if (_isSelfStartScreenShare) {
        // In front of what the user shares, on its own.
        if (tipWindow->isAttached()) tipWindow->detach();
        tipWindow->show();
    } else if (!tipWindow->isAttached() && meeting) {
        tipWindow->attachTo(meeting);
    }
    if (!tipWindow->isFloatingLevel()) tipWindow->setFloatingLevel(true);
    QRect frame;
    if (meeting) {
        // The meeting frame is flipped, placed and flipped back, so in Qt coordinates the tips
        // window's top lands 100 below the meeting's top. Meeting (0, 0, 1000, 800) with a 600x600
        // window gives (200, 100).
        const QRectF placed = flipped(tipsWindowFrame(flipped(QRectF(meeting->frameGeometry())),
                                                      QSizeF(tipWindow->size())));
        frame = placed.toRect();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // No meeting window: at the top of the screen, in the middle.
        const QRect s = screen->availableGeometry();
        frame = QRect(s.x() + (s.width() - tipWindow->width()) / 2, s.y() + 100, tipWindow->width(),
                      tipWindow->height());
    }
    // With no meeting and no screen the frame stays invalid, so the window is not moved.
    if (frame.isValid()) tipWindow->move(frame.topLeft());
    if (!_messageArr.items().empty() && !tipWindow->isVisible()) tipWindow->show();
    // When the table shows no bubbles, updateMask hides the window again right after it was shown.
    tipWindow->updateMask();
    // Above the meeting's other floating windows (nothing else keeps it there without a window manager).
    if (tipWindow->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) tipWindow->raise();
}

void MtgUITipManager::p_SelfStartScreenShareWithNotification(const MtgNotification& note) {
    const QVariant v = note.userInfo.value(QString::fromLatin1(MtgUIEvent::kIsStart));
    // Only a real bool changes the flag; a missing key gives an invalid QVariant and the call
    // returns.
    if (v.metaType().id() != QMetaType::Bool) return;
    _isSelfStartScreenShare = v.toBool();
    // Nothing here attaches the window again when sharing ends; the next showTipsWindow does that.
    if (_isSelfStartScreenShare && tipWindow) {
        if (tipWindow->isAttached()) tipWindow->detach();
        if (!_messageArr.items().empty()) tipWindow->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) tipWindow->raise();
    }
}

// ----- toasts -----

void MtgUITipManager::showMuteToast(QWidget* view, const QRect& rect) {
    // A second call while the toast is up changes neither the text nor the timer.
    if (_mutePop->isShown()) return;
    _muteVC->tipLabel->setText(localizedString("toast_pop_mute"));
    // The popover is the label's fitting width plus 20 wide, and 40 high.
    _mutePop->setContentSize(QSize(_muteVC->fittingLabelWidth() + 20, 40));
    _muteVC->layoutLabel(500, 38, 5);
    _mutePop->showRelativeTo(rect, view, true);
    // The closure stops the timer itself before hiding the popover.
    _closeMuteTipTimer.start(3000, [this] {
        _closeMuteTipTimer.stop();
        _mutePop->hide();
    });
}

void MtgUITipManager::showHandsUpToast(const QString& text, QWidget* view, const QRect& rect) {
    // The tips window is made if missing, because showHandsUpToastAgain anchors the toast to it
    // while sharing.
    if (!tipWindow) showTipsWindow();
    _handsUpVC->tipLabel->setText(text);
    const int w = _handsUpVC->fittingLabelWidth();
    // The width is capped at 400 plus 20 padding; a text fitting at 520 gives a 420-wide popover.
    _handsUpPop->setContentSize(QSize(std::min(w, 400) + 20, MtgUIToastVC::kViewHeight));
    _handsUpVC->layoutLabel(400, 54, 10);
    // One line, cut in the middle when too wide.
    const QFontMetrics metrics(_handsUpVC->tipLabel->font());
    // Elided to the label width that layoutLabel has just set.
    _handsUpVC->tipLabel->setText(metrics.elidedText(text, Qt::ElideMiddle, _handsUpVC->tipLabel->width()));
    showHandsUpToastAgain(view, rect);
    _closeTipTimer.start(3000, [this] {
        _closeTipTimer.stop();
        _handsUpPop->hide();
    });
}

bool MtgUITipManager::handsUpToastShown() const { return _handsUpPop->isShown(); }

void MtgUITipManager::showHandsUpToastAgain(QWidget* view, const QRect& rect) {
    if (_isSelfStartScreenShare && tipWindow) {
        // The middle of the tips window's bottom edge: the tips window stands in front while sharing.
        const QRect g = tipWindow->geometry();
        // A 1x1 anchor at the centre of the bottom edge, in global coordinates: g = (100, 200,
        // 600, 600) gives (400, 799).
        _handsUpPop->showRelativeToGlobal(QRect(g.x() + g.width() / 2, g.y() + g.height() - 1, 1, 1), false);
        return;
    }
    _handsUpPop->showRelativeTo(rect, view, false);
}
