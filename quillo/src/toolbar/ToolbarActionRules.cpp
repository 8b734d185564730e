/*
 * Turns toolbar state into decisions without touching any widget: the layout menus' item tables
 * and check marks, whether the layout button is usable, the more menu's tags, the pop-over's size
 * and style, what the camera and microphone buttons do, whether the bar stays shown, the meeting
 * clock, and placeholder filling. Every function reads only its arguments and function-local
 * static tables. The layout tables are built once, on first call, and returned by reference.
 * chooseLayoutItem and followLayoutType expect a LayoutChecks whose vectors are already sized to
 * the menus.
 */
#include "toolbar/ToolbarActionRules.h"

#include <cstdlib>

namespace toolbaractions {

namespace {
// Bit masks tested with & against the status, permission and requested-permission words; a set bit
// means the flag holds.
constexpr quint64 kHasAudioDevice = 4, kAudioEnable = 16, kPermAudio = 1, kPermVideo = 2, kVideoEnable = 32;

// An absent frame contains no point, so a hidden view never keeps the bar up.
bool contains(const std::optional<QRectF>& frame, const QPointF& p) {
    return frame && frame->contains(p);
}
}  // namespace

const std::vector<LayoutMenuItem>& mainLayoutItems() {
    // Built once on first call. An item's index here is the index of its check mark in
    // LayoutChecks::main.
    static const std::vector<LayoutMenuItem> items{
        {"toolbar_videoLayout_flot", 0, ""},
        {"toolbar_videoLayout_auto", 16, ""},
        {"toolbar_videoLayout_stated", 18, ""},
    };
    return items;
}

const std::vector<LayoutMenuItem>& gridLayoutItems() {
    static const std::vector<LayoutMenuItem> items{
        {"toolbar_videoLayout_one", 1, "ovui_toolbar_video_layoutMenu1_normal"},
        {"toolbar_videoLayout_two", 3, "ovui_toolbar_video_layoutMenu2_normal"},
        {"toolbar_videoLayout_four", 7, "ovui_toolbar_video_layoutMenu4_hover_hover"},
        {"toolbar_videoLayout_six", 8, "ovui_toolbar_video_layoutMenu6_normal"},
        {"toolbar_videoLayout_nine", 9, "ovui_toolbar_video_layoutMenu9_normal"},
        {"toolbar_videoLayout_sixty", 11, "ovui_toolbar_video_layoutMenu16_normal"},
        {"toolbar_videoLayout_twentyfive", 12, "ovui_toolbar_video_layoutMenu25_normal"},
        {"toolbar_videoLayout_thirtySix", 14, "ovui_toolbar_video_layoutMenu36_normal"},
    };
    return items;
}

// Maps the meeting's video number to how many leading gridLayoutItems entries are offered. For
// example, 9 gives 5 (one through nine), and any other value gives 0, an empty sub-menu.
int gridItemCountForVideoNumber(qint64 videoNumber) {
    switch (videoNumber) {
        case 1: return 1;
        case 2: return 2;
        case 4: return 3;
        case 6: return 4;
        case 9: return 5;
        case 16: return 6;
        case 25: return 7;
        case 36: return 8;
        default: return 0;
    }
}

void chooseLayoutItem(LayoutChecks& checks, qint64 tag) {
    const auto& main = mainLayoutItems();
    const auto& grid = gridLayoutItems();
    // Any tag from 1 to 14 counts as a grid choice: all three main marks are reset and only the
    // fixed-grid one at index 2 is set. Other tags are matched against each main item's tag.
    if (tag >= 1 && tag <= 14) {
        checks.main.assign(3, false);
        checks.main[2] = true;
    } else {
        for (size_t i = 0; i < checks.main.size(); ++i) checks.main[i] = main[i].tag == tag;
    }
    // The sub marks are recomputed in every case, so choosing a main item clears every grid mark.
    // For example, tag 7 checks main[2] and sub[2].
    for (size_t i = 0; i < checks.sub.size(); ++i) checks.sub[i] = grid[i].tag == tag;
}

void followLayoutType(LayoutChecks& checks, qint64 type) {
    // Both menus are cleared first, so a type that matches nothing leaves no mark at all.
    std::fill(checks.main.begin(), checks.main.end(), false);
    std::fill(checks.sub.begin(), checks.sub.end(), false);
    // Position i here lines up with grid item i, so type 9 sets sub[4]. Type 15 sits at index 8,
    // past an eight-item sub-menu, so it sets only main[2].
    static const qint64 gridTypes[] = {1, 3, 7, 8, 9, 11, 12, 14, 15};
    if (type == 0) checks.main[0] = true;
    if (type == 16) checks.main[1] = true;
    for (size_t i = 0; i < std::size(gridTypes); ++i) {
        if (gridTypes[i] != type) continue;
        checks.main[2] = true;
        if (i < checks.sub.size()) checks.sub[i] = true;
    }
    // This function sets disableButton but never clears it.
    if (type == 17) checks.disableButton = true;
}

// Checks run in priority order. Host or assistant always gets an enabled button and a closed menu.
// Sync type 0 leaves the button disabled and closes the menu only if it is shown. With no token,
// or with layoutAutoAndFixed, the button is enabled. Otherwise it stays disabled and may push the
// floating item.
LayoutButtonDecision layoutButtonDecision(const LayoutButtonInput& in) {
    LayoutButtonDecision d;
    if (in.selfHostOrAssist) {
        d.enabled = true;
        d.closeLayoutMenu = true;
        return d;
    }
    if (in.syncType == 0) {
        d.closeLayoutMenu = in.menuShown;
        return d;
    }
    if (!in.hasToken || in.layoutAutoAndFixed) {
        d.enabled = true;
        return d;
    }
    // Before the host is known the local role is not settled: a host joining would lose its layout.
    d.chooseFloating = in.hostKnown && !in.sharedScreenFullScreen && !in.selfIsSharer && !in.floatingItemOn;
    return d;
}

std::optional<int> setupRadioPartnerIndex(qint64 tag) {
    if (tag == 113 || tag == 111) return 0;
    if (tag == 112 || tag == 110) return 1;
    return std::nullopt;
}

std::vector<qint64> moreMenuTags(qint64 selfUid, qint64 hostUid, bool reqHost) {
    // A zero uid is treated as not matching, so a zero on either side, even both, counts as not
    // being host.
    const bool notHost = selfUid != hostUid || selfUid == 0 || hostUid == 0;
    if (notHost && reqHost) return {126, 127};
    return {127};
}

PopoverLayout popoverLayout(bool selfHostOrAssist, qint64 selfUid, qint64 presenterUid, bool simplifiedChineseCN) {
    // Host or assistant gets 120 x 480, the presenter 60 x 440, and anyone else 90 x 440. In
    // simplified Chinese each width is three quarters of that (360 and 330). The presenter match
    // needs a nonzero uid.
    if (selfHostOrAssist) return {120, simplifiedChineseCN ? 360 : 480, PopoverStyle::meetingControl};
    if (selfUid != 0 && selfUid == presenterUid)
        return {60, simplifiedChineseCN ? 330 : 440, PopoverStyle::meetingControl};
    return {90, simplifiedChineseCN ? 330 : 440, PopoverStyle::followPresenter};
}

qint64 followPresenterTypeForSwitch(bool on, qint64 meetingSyncType) {
    // Turning the switch off always sends 2. Turning it on keeps the meeting's sync type, except
    // that 2 becomes 1.
    if (!on) return 2;
    return meetingSyncType != 2 ? meetingSyncType : 1;
}

int followTypeIndex(qint64 followType, const QStringList& entries, const QString& sortFollowText,
                    const QString& layoutFollowText) {
    // Type 1 looks for the sort-follow text and type 0 for the layout-follow text. Any other type,
    // an empty text, or a text not found in the list falls back to entry 0.
    const QString wanted = followType == 1 ? sortFollowText : followType == 0 ? layoutFollowText : QString();
    if (wanted.isEmpty()) return 0;
    const qsizetype at = entries.indexOf(wanted);
    return at < 0 ? 0 : int(at);
}

DeviceAction cameraAction(bool hasSelf, const std::vector<CameraSource>& sources, bool selfHostOrAssist) {
    if (!hasSelf || sources.empty()) return DeviceAction::noDeviceToast;
    // More than one camera always opens the preview before any permission is checked; only a lone
    // source is inspected.
    if (sources.size() > 1) return DeviceAction::showPreview;
    const CameraSource& s = sources.front();
    // An enabled camera means the click turns it off.
    const bool toggleOff = s.status & kVideoEnable;
    if (s.permission & kPermVideo) return toggleOff ? DeviceAction::toggleOff : DeviceAction::toggleOn;
    if (selfHostOrAssist) return DeviceAction::grantSelf;
    if (s.reqPermission & kPermVideo) return DeviceAction::requestingToast;
    return DeviceAction::requestDialog;
}

DeviceAction microphoneAction(bool hasSelf, quint64 status, quint64 permission, quint64 reqPermission,
                              bool selfHostOrAssist) {
    if (!hasSelf || !(status & kHasAudioDevice)) return DeviceAction::noDeviceToast;
    if (permission & kPermAudio) return (status & kAudioEnable) ? DeviceAction::toggleOff : DeviceAction::toggleOn;
    // Without the permission, host or assistant grants it to itself, a participant whose request
    // is already pending gets a toast, and anyone else is asked to request.
    if (selfHostOrAssist) return DeviceAction::grantSelf;
    if (reqPermission & kPermAudio) return DeviceAction::requestingToast;
    return DeviceAction::requestDialog;
}

bool toolbarStays(const AutoHideInput& in) {
    // While a pop-over is shown, the bar stays until the pointer has entered it, and after that
    // while the pointer is inside it or the follow list is open. After that check, the volume,
    // summary and bar frames are tested, and an open menu also keeps the bar.
    if (in.popover) {
        if (!in.popoverEntered) return true;
        if (in.popover->contains(in.point) || in.followListOpen) return true;
    }
    if (contains(in.volume, in.point)) return true;
    if (contains(in.summary, in.point)) return true;
    if (contains(in.bar, in.point)) return true;
    return in.menuShown;
}

ClockFace clockFace(qint64 nowS, qint64 localMinusServer, quint64 meetingStart) {
    // Server time is local time minus the offset. A negative server time, or one before the start,
    // gives 0 elapsed instead of a wrapped unsigned difference. For example, 3725 s elapsed shows
    // "01:02" with progress 5/60.
    const qint64 server = nowS - localMinusServer;
    const quint64 elapsed =
        server >= 0 && quint64(server) >= meetingStart ? quint64(server) - meetingStart : 0;
    const quint64 h = elapsed / 3600, m = (elapsed % 3600) / 60, s = elapsed % 60;
    ClockFace face;
    face.content = QString::asprintf("%.2llu:%.2llu", static_cast<unsigned long long>(h),
                                     static_cast<unsigned long long>(m));
    face.progress = float(s) / 60.0f;
    return face;
}

QString fillAtPlaces(QString pattern, const QStringList& texts) {
    qsizetype from = 0;
    for (const QString& part : texts) {
        // Each search starts after the previous insertion, so a "%@" inside an inserted text is
        // skipped. Surplus texts are ignored, and surplus places stay as "%@".
        const qsizetype at = pattern.indexOf(QStringLiteral("%@"), from);
        if (at < 0) break;
        pattern.replace(at, 2, part);
        from = at + part.size();
    }
    return pattern;
}

}  // namespace toolbaractions
