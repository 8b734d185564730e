/*
 * Pure rule functions for the permission panels. mayManage gates actions on the local user's host
 * or assistant role. panelKind, permissionPanelLayout and permissionPanelState decide the per-user
 * panel's kind, rows and switch states. The remaining functions return fixed request-window sizes
 * and positions and request-button looks.
 */
#include "ui/userList/PermissionRules.h"

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"

namespace permrules {

bool mayManage(const char* action) {
    // Only refusals are logged; allowed actions leave no log line.
    if (MtgEngineMgr::shared().isSelfHostOrAssist()) return true;
    MtgLogLocal::info(QStringLiteral("[app],permission,%1 refused: not host or assistant").arg(action));
    return false;
}

PanelKind panelKind(bool isHost, quint8 userType) {
    if (isHost) return PanelKind::host;
    // userType 2 is an assistant; every other value, for a non-host, is ordinary.
    return userType == 2 ? PanelKind::assistant : PanelKind::ordinary;
}

PanelLayout permissionPanelLayout(PanelKind kind, int sources, bool isSelf) {
    const bool two = sources >= 2;
    PanelLayout l;
    switch (kind) {
        case PanelKind::host:
            // The host case returns early, so rename and kick-out stay false and the whiteboard
            // and screen-share rows stay unset. With two sources it is 285 high with the audio row
            // 100 above the bottom.
            l.height = two ? 285 : 180;
            l.audioOffset = two ? 100 : 60;
            l.hostOffset = two ? 60 : 20;
            return l;
        case PanelKind::assistant:
            l.height = two ? 335 : 270;
            l.audioOffset = 150;
            l.hostOffset = 105;
            break;
        case PanelKind::ordinary:
            l.height = two ? 395 : 340;
            l.audioOffset = 215;
            l.hostOffset = 175;
            l.whiteboardOffset = 135;
            l.screenShareOffset = 95;
            break;
    }
    // Assistant and ordinary panels always offer rename, and offer kick-out except on the own row.
    l.renameShown = true;
    l.kickOutShown = !isSelf;
    return l;
}

PanelState permissionPanelState(const MtgUIUser& user, bool isHost) {
    PanelState s;
    const int n = int(user.vctVideoInfo.size());
    // The placeholder switch is visible only with no sources, and never on or enabled.
    s.fakeVideo = {false, false, n == 0};
    s.videoLabelDimmed = n == 0;
    // A missing or null source leaves its switch all false, that is hidden.
    if (n >= 1 && user.vctVideoInfo[0]) s.video1 = {(user.vctVideoInfo[0]->permission & kVideo) != 0, true, true};
    if (n >= 2 && user.vctVideoInfo[1]) s.video2 = {(user.vctVideoInfo[1]->permission & kVideo) != 0, true, true};
    const bool device = user.status & kStatusHasAudioDevice;
    s.audio = {device && (user.permission & kAudio), device, true};
    s.audioLabelDimmed = !device;
    // The host switch is on when the user is host, and enabled only for a non-host whose
    // clientType is not 5.
    s.host = {isHost, !isHost && user.clientType != 5, true};
    s.whiteboard = {(user.permission & kWhiteboard) != 0, true, true};
    s.screenShare = {(user.permission & kScreenShare) != 0, true, true};
    // Client types 2 and 5 get whiteboard forced off and disabled, and type 5 also screen share,
    // whatever their permission bits.
    if (user.clientType == 2 || user.clientType == 5) s.whiteboard.on = s.whiteboard.enabled = false;
    if (user.clientType == 5) s.screenShare.on = s.screenShare.enabled = false;
    const bool audioRight = user.permission & kAudio;
    s.muteEnabled = audioRight;
    // "relieveMute" only when the user holds the audio right with audio not enabled; otherwise
    // "mute", also when there is no right and the button is disabled.
    s.muteTitleKey = audioRight && !(user.status & kStatusAudioEnable) ? QStringLiteral("userList_btn_relieveMute")
                                                                        : QStringLiteral("userList_btn_mute");
    return s;
}

QSize reqPanelSize(int sources) { return QSize(360, sources >= 2 ? 239 : 180); }
int reqPanelNameLeft(bool simplifiedChinese) { return simplifiedChinese ? 104 : 64; }
int reqPanelRequestTextWidth(bool simplifiedChinese) { return simplifiedChinese ? 84 : 170; }

QSize selfReqWindowSize(int sources) { return QSize(319, sources >= 2 ? 192 : 122); }

QPointF selfReqWindowOrigin(const QRectF& list, const QSizeF& size) {
    // Horizontally centred: a 400-wide list and the 319-wide window give x = list.x + 40.5.
    return QPointF(list.x() + (list.width() - size.width()) * 0.5, list.y() + 73);
}

ReqLook reqLook(bool held, bool requested) {
    // A held right wins over a pending request.
    if (held) return ReqLook::held;
    return requested ? ReqLook::requested : ReqLook::none;
}

QString reqLookTitleKey(ReqLook look) {
    switch (look) {
        case ReqLook::held: return QStringLiteral("userList_btn_reqEnable");
        case ReqLook::requested: return QStringLiteral("userList_btn_hasReq");
        case ReqLook::none: break;
    }
    // ReqLook::none, and any value outside the enum, gets the "needReq" title.
    return QStringLiteral("userList_btn_needReq");
}

}  // namespace permrules
