// The toolbar's menus, pop-over, click actions, auto-hide and clock as pure rules: which grid layouts the
// fixed-layout sub-menu offers, how check marks move when a layout is chosen or arrives from elsewhere,
// which items the more menu holds, whether the layout button is usable, the pop-over's size by role, what the
// camera, microphone and loudspeaker buttons do, whether the bar stays under the pointer, and the meeting
// clock's text. The toolbar module (ui/toolbar/MtgUIToolbarModule) only applies what these answer.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace toolbaractions {

// ----- layout menu -----
struct LayoutMenuItem {
    const char* titleKey;
    qint64 tag;
    const char* image;  // "" for none
};
// The three main items (floating, automatic, fixed grid) and the eight grid items, in menu order.
const std::vector<LayoutMenuItem>& mainLayoutItems();
const std::vector<LayoutMenuItem>& gridLayoutItems();
// How many grid items the sub-menu holds for the meeting's "videoNumber" (0 for a value not offered).
int gridItemCountForVideoNumber(qint64 videoNumber);

// The check marks of both menus: main has 3 entries, sub as many as the sub-menu holds.
struct LayoutChecks {
    std::vector<bool> main;
    std::vector<bool> sub;
    bool disableButton = false;  // the layout type 17 arrived
};
// The user chose the item with `tag` (a main item or a grid item).
void chooseLayoutItem(LayoutChecks& checks, qint64 tag);
// The layout type `type` arrived from the video ordering.
void followLayoutType(LayoutChecks& checks, qint64 type);

// ----- layout button -----
struct LayoutButtonInput {
    bool selfHostOrAssist = false;
    qint64 syncType = 2;
    bool hasToken = false;
    bool layoutAutoAndFixed = false;  // the token's Boolean "layoutAutoAndFixed"
    bool floatingItemOn = false;      // main item 0's state
    bool sharedScreenFullScreen = false;  // a shared screen shown while the meeting window is full screen
    bool selfIsSharer = false;
    bool menuShown = false;
    bool hostKnown = true;  // the meeting's host is known (false at the join, before the role events)
};
struct LayoutButtonDecision {
    bool enabled = false;
    bool closeLayoutMenu = false;
    bool chooseFloating = false;  // send the floating item as if chosen
};
LayoutButtonDecision layoutButtonDecision(const LayoutButtonInput& in);

// ----- screen-share set-up menu and more menu -----
// The set-up item at index `index` the chosen tag turns off (112/110 -> 1, 113/111 -> 0), if any.
std::optional<int> setupRadioPartnerIndex(qint64 tag);
// The more menu's tags: 126 (become host) only for a participant who is not host when "reqHost" is on.
std::vector<qint64> moreMenuTags(qint64 selfUid, qint64 hostUid, bool reqHost);

// ----- meeting-style pop-over -----
enum class PopoverStyle { meetingControl, followPresenter };
struct PopoverLayout {
    int height = 0;
    int width = 0;
    PopoverStyle style = PopoverStyle::followPresenter;
};
PopoverLayout popoverLayout(bool selfHostOrAssist, qint64 selfUid, qint64 presenterUid, bool simplifiedChineseCN);
// The follow-presenter type sent when the follow switch turns on (`on`) or off.
qint64 followPresenterTypeForSwitch(bool on, qint64 meetingSyncType);
// The entry of the follow-type list showing follow type `followType`, else 0.
int followTypeIndex(qint64 followType, const QStringList& entries, const QString& sortFollowText,
                    const QString& layoutFollowText);

// ----- device buttons -----
enum class DeviceAction {
    none,
    noDeviceToast,      // "toolbar_no_..._device"
    requestingToast,    // "toolbar_..._requesting"
    grantSelf,          // host or assistant grants the permission to itself
    requestDialog,      // a participant is asked whether to request
    toggleOn,           // open the microphone / recover the camera
    toggleOff,          // close the microphone / close the camera
    showPreview,        // several cameras: the preview window
};
struct CameraSource {
    quint64 status = 0, permission = 0, reqPermission = 0;
};
DeviceAction cameraAction(bool hasSelf, const std::vector<CameraSource>& sources, bool selfHostOrAssist);
DeviceAction microphoneAction(bool hasSelf, quint64 status, quint64 permission, quint64 reqPermission,
                              bool selfHostOrAssist);

// ----- auto-hide -----
struct AutoHideInput {
    QPointF point;
    std::optional<QRectF> popover;  // the meeting-style pop-over's frame when shown
    bool popoverEntered = false;
    bool followListOpen = false;
    std::optional<QRectF> volume;   // the volume pop-up's frame when shown
    std::optional<QRectF> summary;  // the network summary's frame when shown
    std::optional<QRectF> bar;      // the bar's frame when shown in its parent
    bool menuShown = false;
};
// True: the bar stays (no hide timer); false: it hides 5 s later unless the pointer comes back.
bool toolbarStays(const AutoHideInput& in);
constexpr qint64 kToolbarHideDelayMs = 5000;
constexpr qint64 kMeetingSyncDismissMs = 3000;

// ----- meeting clock -----
struct ClockFace {
    QString content;  // "HH:MM", hours unlimited
    float progress = 0;
};
// The meeting's age from the local time `nowS`, the local-minus-server difference and the opening time.
ClockFace clockFace(qint64 nowS, qint64 localMinusServer, quint64 meetingStart);
// The four texts in the "%@" places of `pattern`, in order; a "%@" inside a text stays as it is.
QString fillAtPlaces(QString pattern, const QStringList& texts);

}  // namespace toolbaractions
