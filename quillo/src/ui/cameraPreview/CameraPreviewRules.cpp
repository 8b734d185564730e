/*
 * Maps engine reports about a local camera source to one of four preview states. It then maps each
 * state to what the window shows and to the action a button press sends. Every function works only
 * from its arguments: it reads the given record's permission, reqPermission or status bits, or
 * plain sizes and rectangles, and keeps no state. The module calls these after each event and
 * applies the result to the item itself.
 */
#include "ui/cameraPreview/CameraPreviewRules.h"

#include <algorithm>

namespace camerapreview {

namespace {
// The bit tested in a record's permission and reqPermission masks.
constexpr quint64 kVideoBit = 2;
// Tested against a record's status field, not its permission masks, and only in buttonAction's
// closeVideo case.
constexpr qint64 kVideoEnabled = 0x20;
}  // namespace

// Only status 1 reads the record. With the bit set in permission (e.g. permission 0b10) it gives
// closeVideo, with permission 0 it gives noPermission, and with no record the state is left alone.
// Statuses 2 and 3 ignore the record, and any other value such as 0 yields nullopt.
std::optional<VideoPreviewStatus> statusForLocalVideoStatus(qint64 status, const MtgUIUserVideo* record) {
    switch (status) {
        case 1:
            if (!record) return std::nullopt;
            return (record->permission & kVideoBit) ? VideoPreviewStatus::closeVideo : VideoPreviewStatus::noPermission;
        case 2: return VideoPreviewStatus::request;
        case 3: return VideoPreviewStatus::openVideo;
        default: return std::nullopt;
    }
}

// Unlike statusForLocalVideoStatus, a null record here counts as permitted and gives closeVideo
// rather than leaving the state unchanged.
VideoPreviewStatus statusAfterPermission(const MtgUIUserVideo* record) {
    if (!record || (record->permission & kVideoBit)) return VideoPreviewStatus::closeVideo;
    return VideoPreviewStatus::noPermission;
}

// The pending request is tested first, so a record with the bit set in both reqPermission and
// permission stays in request.
VideoPreviewStatus statusAfterRequest(const MtgUIUserVideo* record) {
    if (!record) return VideoPreviewStatus::noPermission;
    if (record->reqPermission & kVideoBit) return VideoPreviewStatus::request;
    if (record->permission & kVideoBit) return VideoPreviewStatus::openVideo;
    return VideoPreviewStatus::noPermission;
}

// Fields in order are tooltip key, image, coverShown and requestAnimation. Only noPermission
// depends on selfHostOrAssist, which picks the host tooltip. Only request turns on the animation,
// and the cover shows only in the two states where video is not yet open.
StatusLook lookFor(VideoPreviewStatus status, bool selfHostOrAssist) {
    switch (status) {
        case VideoPreviewStatus::noPermission:
            return {selfHostOrAssist ? QStringLiteral("video_preview_tips_video_permisson_apply_host")
                                     : QStringLiteral("video_preview_tips_video_permisson_apply"),
                    QStringLiteral("ovui_video_preview_normal"), true, false};
        case VideoPreviewStatus::request:
            return {QStringLiteral("video_preview_tips_apply_cancel"), QStringLiteral("ovui_video_preview_normal"),
                    true, true};
        case VideoPreviewStatus::openVideo:
            return {QStringLiteral("video_preview_tips_pause_broadcast"), QStringLiteral("ovui_video_preview_open"),
                    false, false};
        case VideoPreviewStatus::closeVideo:
            return {QStringLiteral("video_preview_tips_start"), QStringLiteral("ovui_video_preview_close"), false,
                    false};
    }
    // Reached only for a value outside the four enumerators, such as a cast integer; it yields
    // empty strings and both flags false.
    return {};
}

// indexSource decides noPermission and request, clickedSource only closeVideo, and
// localVideoItemExists only openVideo. Example: noPermission, not host, with the bit already in
// indexSource's reqPermission, gives showRequestingTip instead of a second request. A host or
// assistant grants itself without a request.
ButtonAction buttonAction(VideoPreviewStatus status, bool selfHostOrAssist, const MtgUIUserVideo* indexSource,
                          const MtgUIUserVideo* clickedSource, bool localVideoItemExists) {
    switch (status) {
        case VideoPreviewStatus::noPermission:
            if (!indexSource) return ButtonAction::none;
            if (selfHostOrAssist) return ButtonAction::grantSelf;
            if (indexSource->reqPermission & kVideoBit) return ButtonAction::showRequestingTip;
            return ButtonAction::request;
        case VideoPreviewStatus::request:
            if (indexSource && (indexSource->reqPermission & kVideoBit)) return ButtonAction::giveUpRequest;
            return ButtonAction::none;
        case VideoPreviewStatus::openVideo:
            return localVideoItemExists ? ButtonAction::closeLocalVideo : ButtonAction::none;
        case VideoPreviewStatus::closeVideo:
            // When the clicked source's status already has the enabled bit, nothing is sent. With
            // no clicked source the press still recovers local video.
            if (clickedSource && (clickedSource->status & kVideoEnabled)) return ButtonAction::none;
            return ButtonAction::recoverLocalVideo;
    }
    return ButtonAction::none;
}

int windowHeight(int itemCount) { return itemCount > 1 ? 252 : 146; }

// With two or more items each takes half of the height left after 50; a single item takes all but
// 45. The width loses 20. Example: a 240x252 container with 2 items gives 220x101. Both sides
// floor at 0 for tiny containers.
QSizeF itemSize(QSizeF container, int itemCount) {
    const double h = itemCount > 1 ? (container.height() - 50) * 0.5 : container.height() - 45;
    return QSizeF(std::max(0.0, container.width() - 20), std::max(0.0, h));
}

// The top inset is always 10; the bottom one is 10 only for a single item.
QMargins sectionInsets(int itemCount) { return QMargins(0, 10, 0, itemCount > 1 ? 0 : 10); }

// QRect::right() and bottom() are one less than left plus width, hence the +1. std::max keeps the
// upper bound at or above the lower, which std::clamp needs; a window larger than the area then
// sticks to its left or top edge. Example: a key frame at (100,100) sized 800x600 and a 240x252
// window give (700,392) before clamping. An empty area skips clamping.
QPoint windowOrigin(const QRect& keyWindowFrame, const QRect& screenArea, const QSize& windowSize) {
    int x = keyWindowFrame.x() + keyWindowFrame.width() - 200;
    int y = keyWindowFrame.y() + keyWindowFrame.height() - 56 - windowSize.height();
    if (!screenArea.isEmpty()) {
        x = std::clamp(x, screenArea.left(), std::max(screenArea.left(), screenArea.right() + 1 - windowSize.width()));
        y = std::clamp(y, screenArea.top(), std::max(screenArea.top(), screenArea.bottom() + 1 - windowSize.height()));
    }
    return QPoint(x, y);
}

}  // namespace camerapreview
