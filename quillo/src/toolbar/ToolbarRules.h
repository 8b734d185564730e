// The toolbar module's decisions as pure rules: which elements make the centre row and where they go, the
// left group's placement, the meeting-style button's look, and the state-to-look tables of the hands-up,
// screen-share, camera, microphone and loudspeaker buttons. The module (ui/toolbar/MtgUIToolbarModule) only
// applies what these answer. Main thread or any: no state.
#pragma once

#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace toolbarrules {

// ----- fixed values of the bar -----
constexpr double kBarHeight = 56;
constexpr double kLeftMargin = 20;
constexpr double kLeftBottom = 15;
constexpr double kMeetingInfoWidth = 80;
constexpr double kLeftButtonHeight = 26;
constexpr double kCentreButtonSide = 57;
constexpr double kRingSide = 42;
constexpr double kCentreStep = 87;
constexpr double kRightSide = 32;
constexpr double kRightBottom = 12;
constexpr double kRightGap = 16;
constexpr qint64 kHoverRemoveDelayMs = 1000;

// ----- centre row -----
enum class CentreElement { ring, userlist, chat, videoLayout, screenShare, handsUp, more };

struct CentreRowInput {
    bool hasChatButton = false;   // the chat button was built
    bool desktopSharing = false;  // meeting option "desktopSharing"
    bool handsUp = false;         // meeting option "handsUp"
    bool selfHostOrAssist = false;
};
std::vector<CentreElement> centreRowElements(const CentreRowInput& in);
// 30 (n - 1) + 57 n.
double centreRowWidth(int n);
// Element i's frame inside the row's container (lower-left origin): the ring 42 x 42 at y 7, the buttons
// 57 x 57 at y -0.5, x = 87 i.
QRectF centreRowElementFrame(int i);
// The set-up arrow beside the share button's frame, and the badge inside the chat button.
QRectF screenShareSetupFrame(const QRectF& shareButton);
QRectF chatBadgeFrame();
// Whether the chat button is built: chat, live questions with a live broadcast, or system notices.
bool hasChatButton(bool hasChat, bool hasLiveChatAsk, bool hasLive, bool hasNotify);

// ----- left group -----
double meetingStyleButtonWidth(bool simplifiedChineseCN);
// The meeting-style button's left edge (from the bar's left edge).
double meetingStyleButtonX(bool meetingInfoPlaced);
// The right group's controls (0 the rightmost) in a bar of width `barWidth`, lower-left origin, `gap` apart.
QRectF rightGroupFrame(int indexFromRight, double barWidth, double gap = kRightGap);
// The meeting-information button's width: 80, or its title's width with room on both sides when wider.
double meetingInfoButtonWidth(double titleWidth);

// ----- the bar at any width -----
// The fixed places above hold while the centre row fits, centred, between the left and the right group. In a
// narrower bar, one step after the other until the row fits: the row moves off the centre into the room
// between the groups, its gaps narrow (to 8), the right group's gaps narrow (to 4), the duration ring leaves
// the row (the meeting's duration is also in the meeting information). Nothing is ever laid over anything
// else; the meeting window is given the smallest width at which the last step still fits.
constexpr int kRightGroupCount = 6;
constexpr double kGroupClearance = 10;  // at least this between the row and either group
constexpr double kMinCentreGap = 8;
constexpr double kMinRightGap = 4;
struct BarRowElement {
    double width = kCentreButtonSide;  // the ring's place is a button's width, as in the fixed places
    bool isRing = false;
    double trailing = 0;  // room it needs after its right edge (the share button's set-up arrow)
};
struct BarLayout {
    double rightGap = kRightGap;
    double centreGap = kCentreStep - kCentreButtonSide;
    bool ringShown = true;
    double centreX = 0;  // the row's left edge in the bar
    double centreWidth = 0;
    std::vector<double> xs;  // each element's left edge inside the row; negative for an element left out
};
BarLayout barLayout(double barWidth, double leftGroupRight, const std::vector<BarRowElement>& row);
// The narrowest bar in which `row` fits beside groups of these extents.
double barMinimumWidth(double leftGroupRight, const std::vector<BarRowElement>& row);

struct MeetingStyleLook {
    QString image;
    bool enabled = true;
    QString titleKey;
    bool titleTakesIndustryWord = false;
};
MeetingStyleLook meetingStyleLook(bool selfHostOrAssist, qint64 syncType);
// The tool tip's localisation key for a participant (none: the title itself for host or assistant, or keep
// the current tip for a sync type other than 0, 1, 2).
std::optional<QString> meetingStyleToolTipKey(bool selfHostOrAssist, qint64 syncType);

// ----- button states -----
QString handsUpImage(bool isHandUp);

struct ScreenShareLook {
    bool enabled = false;
    bool setupShown = false;
    std::optional<bool> onlyHostItemOn;  // set-up menu item 0; none: left as it is
    std::optional<bool> allItemOn;       // set-up menu item 1
    bool closeOpenMenu = false;          // stop the set-up menu's tracking when a menu is open
};
ScreenShareLook screenShareLook(bool selfHostOrAssist, bool globalPermission, bool selfPermission,
                                bool menuShown);

struct VideoSourceState {
    quint64 status = 0;
    quint64 permission = 0;
    quint64 reqPermission = 0;
};
struct RequestLook {
    bool animate = false;              // the request-pending dots run (origin right)
    std::optional<bool> isVolatility;  // none: unchanged
    QString image;
};
RequestLook videoButtonLook(const std::vector<VideoSourceState>& sources);
RequestLook audioButtonLook(quint64 status, quint64 permission, quint64 reqPermission);

struct LoudSpeakerLook {
    bool changes = false;  // false: nothing at all changes (device muted, or the volume could not be read)
    QString image;
    std::optional<bool> selected;
    std::optional<bool> setMute;  // the device's mute to set
    bool showMuteToast = false;
    bool storeZeroVolume = false;  // "audioPlaybackVolume" := 0
};
// `volume` none: the playback volume could not be read.
LoudSpeakerLook loudSpeakerLook(bool deviceMuted, bool hasSpeaker, std::optional<quint64> volume);

// Status and permission bits read here.
constexpr quint64 kStatusHasAudioDevice = 4;
constexpr quint64 kStatusAudioEnable = 16;
constexpr quint64 kStatusHasSpeaker = 64;
constexpr quint64 kPermissionAudio = 1;
constexpr quint64 kPermissionVideo = 2;
constexpr quint64 kVideoStatusEnable = 32;

}  // namespace toolbarrules
