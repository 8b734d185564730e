/*
 * Turns the meeting's sync-mode offer into button specs, converts between button tags and sync or
 * follow types, and computes the pop-over rows' frames. Tags 100, 200 and 300 pair with sync types
 * 1, 0 and 2 in kSort, kLayout and kFree, in syncTypeForTag and in tagForSyncType, so the three
 * must change together. The layout functions are pure: from the container's size and the rows'
 * visibility they return rectangles whose origin is the lower-left corner.
 */
#include "toolbar/SyncTypeRules.h"

namespace syncrules {

namespace {
const SyncTypeButtonSpec kSort{100, QStringLiteral("toolbar_meetingStyle_sortFollow"),
                               QStringLiteral("toolbar_meetingStyle_sortFollow_tips"), 1};
const SyncTypeButtonSpec kLayout{200, QStringLiteral("toolbar_meetingStyle_layoutFollow"),
                                 QStringLiteral("toolbar_meetingStyle_layoutFollow_tips"), 0};
const SyncTypeButtonSpec kFree{300, QStringLiteral("toolbar_meetingStyle_freedom"),
                               QStringLiteral("toolbar_meetingStyle_freedom_tips"), 2};

// The two-button rows use this to drop tool tips; only the three-button row keeps them.
SyncTypeButtonSpec withoutTip(SyncTypeButtonSpec spec) {
    spec.toolTipKey.clear();
    return spec;
}
}  // namespace

SyncTypeRow syncTypeRow(std::optional<MtgUISyncModeShowControl> showControl) {
    if (!showControl) return {};
    switch (*showControl) {
        case MtgUISyncModeShowControl::syncModeShowControlByLayout:
            return {{withoutTip(kLayout), withoutTip(kFree)}, false};
        case MtgUISyncModeShowControl::syncModeShowControlBySort:
            return {{withoutTip(kSort), withoutTip(kFree)}, false};
        case MtgUISyncModeShowControl::syncModeShowControlAll:
            // Only the full row pins its last button to the right.
            return {{kSort, kLayout, kFree}, true};
        default:
            return {};
    }
}

std::optional<qint64> syncTypeForTag(int tag) {
    switch (tag) {
        case 300:
            return 2;
        case 200:
            return 0;
        case 100:
            return 1;
        default:
            return std::nullopt;
    }
}

std::optional<int> tagForSyncType(qint64 syncType) {
    switch (syncType) {
        case 0:
            return 200;
        case 1:
            return 100;
        case 2:
            return 300;
        default:
            return std::nullopt;
    }
}

QStringList followTypeKeys(std::optional<MtgUISyncModeShowControl> showControl) {
    const QString sort = QStringLiteral("toolbar_meetingStyle_sortFollow");
    const QString layout = QStringLiteral("toolbar_meetingStyle_layoutFollow");
    // Comparing an empty optional gives false, so with no offer, or with syncModeShowControlAll,
    // both keys are listed, sort first.
    if (showControl == MtgUISyncModeShowControl::syncModeShowControlBySort) return {sort};
    if (showControl == MtgUISyncModeShowControl::syncModeShowControlByLayout) return {layout};
    return {sort, layout};
}

std::optional<qint64> followTypeForText(const QString& text, const QString& sortText,
                                        const QString& layoutText) {
    // Sort is tested first, so it wins if both texts are equal.
    if (text == sortText) return 1;
    if (text == layoutText) return 0;
    return std::nullopt;
}

ContainerLayout containerLayout(double w, double h, const RowVisibility& r) {
    ContainerLayout out;
    const bool syncHidden = r.syncExists && !r.syncShown;
    // A hidden sync row with a shown follow row gives the follow row the whole container, and the
    // lock row is left where it is.
    if (syncHidden && r.followExists && r.followShown) {
        out.follow = QRectF(0, 0, w, h);
        return out;
    }
    // With the origin at the lower-left, the sync row is on top; for h = 200 it spans y 134 to 200
    // and rest spans 0 to 134. The clamp makes a container shorter than 66 give rest a height of
    // zero, never a negative one.
    const QRectF top(0, h - kSyncRowHeight, w, kSyncRowHeight);
    const QRectF rest(0, 0, w, std::max(0.0, h - kSyncRowHeight));
    const bool syncShown = r.syncExists && r.syncShown;
    if (syncShown && r.followExists && !r.followShown && r.lockExists && r.lockShown) {
        if (r.syncExists) out.sync = top;
        // A hidden follow row with a shown lock row lets the lock row take the space below the
        // sync row.
        out.lock = rest;
        return out;
    }
    if (r.syncExists) out.sync = top;
    // In the remaining cases the lock row is left where it is.
    if (r.followExists) out.follow = rest;
    return out;
}

FollowRowLayout followRowLayout(double w, double h, bool simplifiedChineseCN, bool tipsHidden) {
    // Outside zh-CN, the label widens by 70 and the switch moves right by 70: the label is 140
    // wide and the switch starts at x 160, against 70 and 90.
    const double d = simplifiedChineseCN ? 0 : 70;
    FollowRowLayout out;
    if (tipsHidden)
        out.splitLine = QRectF(0, h - 1, w, 1);
    else
        out.tips = QRectF(15, h * 0.5 + 5, w, 20);
    out.followLabel = QRectF(15, 15, 70 + d, 20);
    out.followSwitch = QRectF(90 + d, 15, kSwitchWidth, kSwitchHeight);
    // The combo's right edge sits at w - 155 + 140 = w - 15.
    out.combo = QRectF(w - 155, 15, 140, 25);
    return out;
}

LockRowLayout lockRowLayout(double w, double h) {
    return {QRectF(0, h - 1, w, 1), QRectF(15, 15, 90, 20), QRectF(110, 15, kSwitchWidth, kSwitchHeight)};
}

bool exitClosesPopover(bool followListOpen, const QPointF& pointer, const std::vector<QRectF>& rowFrames) {
    // An open follow list keeps the pop-over. Otherwise it closes only when no frame contains the
    // pointer, which includes an empty frame list.
    if (followListOpen) return false;
    for (const QRectF& f : rowFrames)
        if (f.contains(pointer)) return false;
    return true;
}

}  // namespace syncrules
