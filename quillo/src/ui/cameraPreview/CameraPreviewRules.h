// The camera preview window's decisions, free of widgets: an item's state from the engine's reports, what
// each state shows, what its button does, and the window's and items' sizes and place.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <optional>

#include "MtgUIUser.h"

enum class VideoPreviewStatus { noPermission, request, openVideo, closeVideo };

namespace camerapreview {

// The state after a local video status (1 present, 2 request, 3 open) for an item whose source record is
// `record` (null when the local user has no such record). Nothing: the state stays.
std::optional<VideoPreviewStatus> statusForLocalVideoStatus(qint64 status, const MtgUIUserVideo* record);
// After a change of the local user's video permission: closeVideo when permitted (or no record), else
// noPermission.
VideoPreviewStatus statusAfterPermission(const MtgUIUserVideo* record);
// After a change of the local user's video request: request while one is pending, else openVideo when
// permitted, else noPermission (also with no record).
VideoPreviewStatus statusAfterRequest(const MtgUIUserVideo* record);

struct StatusLook {
    QString tooltipKey;
    QString image;
    bool coverShown = false;
    bool requestAnimation = false;
};
StatusLook lookFor(VideoPreviewStatus status, bool selfHostOrAssist);

enum class ButtonAction { none, grantSelf, showRequestingTip, request, giveUpRequest, closeLocalVideo,
                          recoverLocalVideo };
// What a press sends. `indexSource`: the local user's source at the item's position (null when there is
// none); `clickedSource`: the local user's source with the item's source id (null when none).
ButtonAction buttonAction(VideoPreviewStatus status, bool selfHostOrAssist, const MtgUIUserVideo* indexSource,
                          const MtgUIUserVideo* clickedSource, bool localVideoItemExists);

// 252 with more than one camera, else 146.
int windowHeight(int itemCount);
QSizeF itemSize(QSizeF container, int itemCount);
QMargins sectionInsets(int itemCount);
// The window's top-left: its right-hand part over the key window's right edge (x = right edge − 200), its
// bottom 56 above the key window's bottom, moved inside the screen's available area.
QPoint windowOrigin(const QRect& keyWindowFrame, const QRect& screenArea, const QSize& windowSize);

}  // namespace camerapreview
