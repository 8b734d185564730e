// The tip service of the meeting UI: short texts shown as bubbles over the top of the meeting window (at
// most five, newest at the bottom, each gone after its own time) and the toolbar's two toasts (the mute
// toast and the hands-up toast). One instance for the process; the meeting teardown only drops the tips
// window, the list, its tag counter and the toasts live on. Main thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>

#include "QuilloClock.h"
#include "TipList.h"
#include "ui/tools/MtgUITipViews.h"
#include "ui/tools/MtgUIToastVC.h"

struct MtgNotification;

// Where the tips window goes, in bottom-left-origin coordinates: centred over the meeting window, its top
// 100 points below the meeting window's top.
QRectF tipsWindowFrame(const QRectF& meetingFrame, const QSizeF& tipsSize);

class MtgUITipManager {
public:
    static MtgUITipManager& shared();

    // Shows a tip (the tips window is made, attached and placed even when the tip is dropped).
    void showTip(const QString& text, TipImageType imageType, TipOrigin origin, double time);
    // Makes, attaches and places the tips window.
    void showTipsWindow();
    // Removes the tip `tag` in `after` seconds (nothing when it is gone by then).
    void removeTip(qint64 tag, double after);

    // The mute toast below `rect` of `view`; ignored while it is shown. Closes 3 s after it was shown.
    void showMuteToast(QWidget* view, const QRect& rect);
    // The hands-up toast above `rect` of `view` (above the tips window's bottom edge while the user shares
    // the screen); each call shows the new text and closes it 3 s later.
    void showHandsUpToast(const QString& text, QWidget* view, const QRect& rect);
    // For the toolbar: whether the hands-up toast is shown, and the same toast placed again at `rect`.
    bool handsUpToastShown() const;
    void showHandsUpToastAgain(QWidget* view, const QRect& rect);

    // "SelfStartScreenShare" with its "isStart" flag (anything but a boolean changes nothing).
    void p_SelfStartScreenShareWithNotification(const MtgNotification& note);

    // The tips window; the teardown drops it, the next tip makes a new one holding the same table.
    std::unique_ptr<TipsWindow> tipWindow;
    TipList& tips() { return _messageArr; }
    TipTableiew* tipsTableView();
    bool isSelfStartScreenShare() const { return _isSelfStartScreenShare; }
    // Hears every tip added to the list (tests, demos).
    std::function<void(const MessageItem&)> presenter;

    MtgUIToastVC* handsUpVC() const { return _handsUpVC; }
    MtgUIToastVC* muteVC() const { return _muteVC; }
    ToastPopover* handsUpPop() const { return _handsUpPop; }
    ToastPopover* mutePop() const { return _mutePop; }

private:
    MtgUITipManager();
    void p_prepareToasts();

    TipList _messageArr;
    TipTableiew* _tipsTableView = nullptr;  // made on first use, lives with the manager
    bool _isSelfStartScreenShare = false;
    MtgUIToastVC* _handsUpVC = nullptr;
    ToastPopover* _handsUpPop = nullptr;
    MtgUIToastVC* _muteVC = nullptr;
    ToastPopover* _mutePop = nullptr;
    QuilloTimer _closeTipTimer;
    QuilloTimer _closeMuteTipTimer;
};
