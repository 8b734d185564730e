// The permission panels' rules without widgets: who may act on other participants, the per-user panel's
// layout and switch states, the request panel's and the own request window's sizes and the request
// buttons' looks. Offsets are distances above the panel's bottom edge, as the panels lay them out.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

#include "MtgUIUser.h"

namespace permrules {

// Bits the panels read.
constexpr quint64 kAudio = 1;
constexpr quint64 kVideo = 2;
constexpr quint64 kWhiteboard = 8;
constexpr quint64 kScreenShare = 0x10;
constexpr qint64 kStatusHasAudioDevice = 4;
constexpr qint64 kStatusAudioEnable = 0x10;

// Whether the local user may act on other participants (rights, mute, rename, kick-out, host transfer,
// refusals, everyone's audio and video, the published order): host or assistant. A refusal is logged with
// `action`; the caller then makes no call.
bool mayManage(const char* action);

enum class PanelKind { host, assistant, ordinary };
PanelKind panelKind(bool isHost, quint8 userType);

// The per-user panel's rows for a participant of `kind` with `sources` video sources.
struct PanelLayout {
    int width = 280;
    int height = 0;
    int audioOffset = 0;
    int hostOffset = 0;
    std::optional<int> whiteboardOffset;   // unset: row hidden
    std::optional<int> screenShareOffset;  // unset: row hidden
    bool kickOutShown = false;
    bool renameShown = false;
};
PanelLayout permissionPanelLayout(PanelKind kind, int sources, bool isSelf);

struct SwitchState {
    bool on = false;
    bool enabled = false;
    bool visible = false;
};
// The per-user panel's switches and mute button for `user` (host: whether the control kit names it host).
struct PanelState {
    SwitchState video1, video2, fakeVideo, audio, host, whiteboard, screenShare;
    bool videoLabelDimmed = false;
    bool audioLabelDimmed = false;
    bool muteEnabled = false;
    QString muteTitleKey;
};
PanelState permissionPanelState(const MtgUIUser& user, bool isHost);

// The request panel: 360 × 180, or 360 × 239 with two or more sources.
QSize reqPanelSize(int sources);
// x where the request panel's name starts and the width of its request text, by language.
int reqPanelNameLeft(bool simplifiedChinese);
int reqPanelRequestTextWidth(bool simplifiedChinese);

// The own request window: 319 × 122, or 319 × 192 with two or more sources.
QSize selfReqWindowSize(int sources);
// Its lower-left corner over the list window `list` (lower-left origin): centred, 73 above its lower edge.
QPointF selfReqWindowOrigin(const QRectF& list, const QSizeF& size);

// A request button's look: right held, requested, neither.
enum class ReqLook { held, requested, none };
ReqLook reqLook(bool held, bool requested);
QString reqLookTitleKey(ReqLook look);

}  // namespace permrules
