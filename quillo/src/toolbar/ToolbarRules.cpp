/*
 * Decides the toolbar's layout and button looks from meeting state. It picks which centre elements
 * appear and their frames, positions the left and right groups, searches for a fitting centre row
 * in narrow bars, and maps status and permission bits to images and flags. Every function is pure.
 * barLayout and barMinimumWidth share placeRow, so the minimum width is the smallest whole width
 * at which barLayout's last step (no ring, centre gap 8, right gap 4) still fits.
 */
#include "toolbar/ToolbarRules.h"

#include <algorithm>
#include <cmath>

namespace toolbarrules {

std::vector<CentreElement> centreRowElements(const CentreRowInput& in) {
    // Ring, user list, video layout and more are always present. Chat and share depend on the
    // input, and hands-up appears only for someone who is neither host nor assistant.
    std::vector<CentreElement> row{CentreElement::ring, CentreElement::userlist};
    if (in.hasChatButton) row.push_back(CentreElement::chat);
    row.push_back(CentreElement::videoLayout);
    if (in.desktopSharing) row.push_back(CentreElement::screenShare);
    if (in.handsUp && !in.selfHostOrAssist) row.push_back(CentreElement::handsUp);
    row.push_back(CentreElement::more);
    return row;
}

double centreRowWidth(int n) {
    // For example, 5 buttons give 30 * 4 + 57 * 5 = 405.
    return 30.0 * (n - 1) + kCentreButtonSide * n;
}

QRectF centreRowElementFrame(int i) {
    // Element 0 is always the ring, the smaller 42 square. The others step 87 apart, which leaves
    // gaps of 30 between 57-wide buttons.
    if (i == 0) return QRectF(0, 7, kRingSide, kRingSide);
    return QRectF(kCentreStep * i, -0.5, kCentreButtonSide, kCentreButtonSide);
}

QRectF screenShareSetupFrame(const QRectF& share) {
    // A 16 x 16 arrow flush with the share button's right edge, 12 above its bottom in lower-left
    // coordinates.
    return QRectF(share.x() + share.width(), share.y() + 12, 16, 16);
}

QRectF chatBadgeFrame() {
    return QRectF(45, 5, 8, 8);
}

bool hasChatButton(bool hasChat, bool hasLiveChatAsk, bool hasLive, bool hasNotify) {
    return hasChat || (hasLiveChatAsk && hasLive) || hasNotify;
}

double meetingStyleButtonWidth(bool simplifiedChineseCN) {
    return simplifiedChineseCN ? 80 : 125;
}

double meetingStyleButtonX(bool meetingInfoPlaced) {
    // With the meeting information placed, the button starts after that button's 80 width plus a
    // margin on each side: 20 + 80 + 20 = 120.
    return meetingInfoPlaced ? kLeftMargin + kMeetingInfoWidth + kLeftMargin : kLeftMargin;
}

QRectF rightGroupFrame(int indexFromRight, double barWidth, double gap) {
    // Counts from the right: index 0 ends kRightGap in, and each further index steps left by one
    // control plus the gap. For example, a 1000 bar with gap 16 puts index 1 from 904 to 936.
    const double right = barWidth - kRightGap - indexFromRight * (kRightSide + gap);
    return QRectF(right - kRightSide, kRightBottom, kRightSide, kRightSide);
}

double meetingInfoButtonWidth(double titleWidth) {
    // The title is rounded up with 8 of room on each side, never under 80.
    return std::max(kMeetingInfoWidth, std::ceil(titleWidth) + 16);
}

namespace {

// The right group's left edge in a bar of width `barWidth` with controls `gap` apart.
double rightGroupLeft(double barWidth, double gap) {
    // The outer margin stays kRightGap; only the gaps between the six controls use `gap`.
    return barWidth - kRightGap - kRightGroupCount * kRightSide - (kRightGroupCount - 1) * gap;
}

// The row's element positions with gaps of `gap` (an element's trailing room widens the gap after it).
double placeRow(const std::vector<BarRowElement>& row, bool withRing, double gap, std::vector<double>& xs) {
    // A left-out ring keeps -1. The gap before an element is the larger of `gap` and the previous
    // element's trailing room. For example, widths 57 and 57, trailing 20 on the first and gap 8,
    // give xs 0 and 77 and a width of 134.
    xs.assign(row.size(), -1);
    double x = 0, after = 0;
    bool first = true;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].isRing && !withRing) continue;
        if (!first) x += std::max(gap, after);
        first = false;
        xs[i] = x;
        x += row[i].width;
        after = row[i].trailing;
    }
    return x;
}

}  // namespace

BarLayout barLayout(double barWidth, double leftGroupRight, const std::vector<BarRowElement>& row) {
    const bool hasRing = std::any_of(row.begin(), row.end(), [](const BarRowElement& e) { return e.isRing; });
    BarLayout out;
    // Steps are tried in order: ring kept, then dropped, with the full and then the narrow right
    // gap, and within each the centre gap shrinks from 30 to 8 by 1. The first fit is returned.
    for (bool withRing : {true, false}) {
        // Without a ring, the no-ring pass would only repeat the first pass.
        if (!withRing && !hasRing) break;
        for (double rightGap : {kRightGap, kMinRightGap}) {
            const double low = leftGroupRight + kGroupClearance;
            const double high = rightGroupLeft(barWidth, rightGap) - kGroupClearance;
            for (double gap = kCentreStep - kCentreButtonSide; gap >= kMinCentreGap; gap -= 1) {
                out.rightGap = rightGap;
                out.centreGap = gap;
                out.ringShown = withRing && hasRing;
                out.centreWidth = placeRow(row, withRing, gap, out.xs);
                // The row must fit between the left group plus clearance and the right group minus
                // clearance.
                if (out.centreWidth > high - low) continue;
                // As near the bar's centre as the groups let it be.
                out.centreX = std::clamp((barWidth - out.centreWidth) / 2, low, high - out.centreWidth);
                return out;
            }
        }
    }
    // Narrower than the window allows: the last step, from the left group on.
    out.centreX = leftGroupRight + kGroupClearance;
    return out;
}

double barMinimumWidth(double leftGroupRight, const std::vector<BarRowElement>& row) {
    std::vector<double> xs;
    const double rowWidth = placeRow(row, false, kMinCentreGap, xs);
    return std::ceil(leftGroupRight + 2 * kGroupClearance + rowWidth + kRightGap +
                     kRightGroupCount * kRightSide + (kRightGroupCount - 1) * kMinRightGap);
}

MeetingStyleLook meetingStyleLook(bool selfHostOrAssist, qint64 syncType) {
    // Host or assistant always gets the enabled control look with the industry word. A participant
    // sees a disabled button for sync types 0 and 1, and the free look for any other type.
    if (selfHostOrAssist)
        return {QStringLiteral("ovui_toolbar_icon_up"), true, QStringLiteral("toolbar_meeting_control"),
                true};
    if (syncType == 0 || syncType == 1)
        return {QStringLiteral("ovui_toolbar_icon_up_disable"), false,
                QStringLiteral("toolbar_syncmode_sync"), false};
    return {QStringLiteral("ovui_toolbar_icon_up"), true, QStringLiteral("toolbar_syncmode_free"), false};
}

std::optional<QString> meetingStyleToolTipKey(bool selfHostOrAssist, qint64 syncType) {
    if (selfHostOrAssist) return std::nullopt;
    switch (syncType) {
        case 2:
            return QStringLiteral("toolbar_meetingStyle_freedom");
        case 1:
            return QStringLiteral("toolbar_meetingStyle_sortFollow");
        case 0:
            return QStringLiteral("toolbar_meetingStyle_layoutFollow");
        default:
            return std::nullopt;
    }
}

QString handsUpImage(bool isHandUp) {
    return isHandUp ? QStringLiteral("ovui_toolbar_btn_Rhand_pressed")
                    : QStringLiteral("ovui_toolbar_btn_hand_normal");
}

ScreenShareLook screenShareLook(bool selfHostOrAssist, bool globalPermission, bool selfPermission,
                                bool menuShown) {
    ScreenShareLook look;
    // For host or assistant, both set-up items are set from the global permission, with exactly
    // one of them on. For anyone else the items stay as they are.
    if (selfHostOrAssist) {
        look.enabled = true;
        look.setupShown = true;
        look.onlyHostItemOn = !globalPermission;
        look.allItemOn = globalPermission;
        return look;
    }
    look.enabled = selfPermission;
    look.setupShown = false;
    look.closeOpenMenu = menuShown;
    return look;
}

RequestLook videoButtonLook(const std::vector<VideoSourceState>& sources) {
    // No source means no device. Otherwise each bit is ORed across all sources, and a pending
    // request wins over everything and runs the dots.
    if (sources.empty()) return {false, std::nullopt, QStringLiteral("ovui_toolbar_btn_camera_noDevice")};
    bool requested = false, permitted = false, open = false;
    for (const auto& s : sources) requested = requested || (s.reqPermission & kPermissionVideo);
    for (const auto& s : sources) permitted = permitted || (s.permission & kPermissionVideo);
    for (const auto& s : sources) open = open || (s.status & kVideoStatusEnable);
    if (requested) return {true, std::nullopt, QStringLiteral("ovui_toolbar_btn_camera_unable_open")};
    if (permitted && open)
        return {false, std::nullopt, QStringLiteral("ovui_toolbar_btn_camera_active_open")};
    if (permitted) return {false, std::nullopt, QStringLiteral("ovui_toolbar_btn_camera_active_close")};
    return {false, std::nullopt, QStringLiteral("ovui_toolbar_btn_camera_unable_open")};
}

RequestLook audioButtonLook(quint64 status, quint64 permission, quint64 reqPermission) {
    // Checked in order: no device, pending request, open, permitted but closed, not permitted.
    // isVolatility is true only when open, and left unchanged while a request is pending.
    if (!(status & kStatusHasAudioDevice))
        return {false, false, QStringLiteral("ovui_toolbar_btn_mic_ No Device")};
    if (reqPermission & kPermissionAudio)
        return {true, std::nullopt, QStringLiteral("ovui_toolbar_btn_mic_unable_close")};
    if ((permission & kPermissionAudio) && (status & kStatusAudioEnable))
        return {false, true, QStringLiteral("ovui_toolbar_btn_mic_active_open")};
    if (permission & kPermissionAudio)
        return {false, false, QStringLiteral("ovui_toolbar_btn_mic_active_close")};
    return {false, false, QStringLiteral("ovui_toolbar_btn_mic_unable_close")};
}

LoudSpeakerLook loudSpeakerLook(bool deviceMuted, bool hasSpeaker, std::optional<quint64> volume) {
    LoudSpeakerLook look;
    if (deviceMuted) return look;
    if (!hasSpeaker) {
        look.changes = true;
        look.image = QStringLiteral("ovui_toolbar_btn_loudspeaker_no Device");
        return look;
    }
    // A volume that could not be read is not a volume of 0: the look, the mute state and the stored
    // volume stay as they are.
    if (!volume) return look;
    look.changes = true;
    // A volume of 0 counts as muted: the button is selected, a toast shows, mute is set and 0 is
    // stored.
    if (*volume > 0) {
        look.selected = false;
        look.image = QStringLiteral("ovui_toolbar_btn_loudspeaker_on");
        look.setMute = false;
    } else {
        look.selected = true;
        look.image = QStringLiteral("ovui_toolbar_btn_loudspeaker_off");
        look.showMuteToast = true;
        look.setMute = true;
        look.storeZeroVolume = true;
    }
    return look;
}

}  // namespace toolbarrules
