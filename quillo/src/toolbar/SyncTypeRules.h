// The meeting-style pop-over's decisions as pure rules: which sync-type buttons a meeting offers, the
// follow-type entries, the rows' layouts and the pointer-exit test. Rectangles take the lower-left corner
// as origin (the pop-over converts them).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "MtgToken.h"

namespace syncrules {

struct SyncTypeButtonSpec {
    int tag = 0;  // 100 sort follow, 200 layout follow, 300 free
    QString titleKey;
    QString toolTipKey;  // empty: no tool tip
    qint64 syncType = 0;
};
struct SyncTypeRow {
    std::vector<SyncTypeButtonSpec> buttons;  // left to right
    bool lastPinnedRight = false;             // the free button's right edge 15 inside the row's right edge
};
// The buttons of the sync-type row for the meeting's offer (none for an unknown offer or no token).
SyncTypeRow syncTypeRow(std::optional<MtgUISyncModeShowControl> showControl);
// A clicked button's tag to its sync type: 300 -> 2, 200 -> 0, 100 -> 1; none for any other tag.
std::optional<qint64> syncTypeForTag(int tag);
// The tag of the button a sync type selects (0 -> 200, 1 -> 100, 2 -> 300); none for other values.
std::optional<int> tagForSyncType(qint64 syncType);
// The follow-type entries' localisation keys, in list order.
QStringList followTypeKeys(std::optional<MtgUISyncModeShowControl> showControl);
// The follow type a chosen entry text stands for: 1 sort follow, 0 layout follow, none otherwise.
std::optional<qint64> followTypeForText(const QString& text, const QString& sortText,
                                        const QString& layoutText);

// The container's rows by their visibility (a missing row counts as absent).
struct RowVisibility {
    bool syncExists = true, syncShown = true;
    bool followExists = true, followShown = true;
    bool lockExists = true, lockShown = true;
};
struct ContainerLayout {
    std::optional<QRectF> sync, follow, lock;  // none: left where it is
};
ContainerLayout containerLayout(double w, double h, const RowVisibility& rows);

struct FollowRowLayout {
    std::optional<QRectF> splitLine;  // when the tips are hidden
    std::optional<QRectF> tips;       // when the tips are shown
    QRectF followLabel, followSwitch, combo;
};
FollowRowLayout followRowLayout(double w, double h, bool simplifiedChineseCN, bool tipsHidden);

struct LockRowLayout {
    QRectF splitLine, label, lockSwitch;
};
LockRowLayout lockRowLayout(double w, double h);

constexpr double kSyncRowHeight = 66;
constexpr double kSwitchWidth = 38.832;
constexpr double kSwitchHeight = 24;

// Whether leaving the pop-over closes it: not while the follow-type list is open, nor when the pointer is
// still inside one of its rows (the pointer and the frames both in the container's own coordinates).
bool exitClosesPopover(bool followListOpen, const QPointF& pointerInContainer,
                       const std::vector<QRectF>& rowFrames);

}  // namespace syncrules
