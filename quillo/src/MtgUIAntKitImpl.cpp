/*
 * Passes meeting events and shared-content tiles to a whiteboard module and a screen-share module
 * that it owns, and clears both when the meeting ends. Tiles go by dataType: 1 goes to screen
 * share and 2 goes to the whiteboard. Leaving or closing calls p_reset with connectionLost false.
 * A disconnect uses the default of true, so only a disconnect can tell the screen share that the
 * local user was sharing when the link dropped. On join, the whiteboard's page limit is read from
 * the control kit.
 */
#include "MtgUIAntKitImpl.h"

#include "MtgEngineMgr.h"
#include "MtgKitKeys.h"
#include "MtgLogClasses.h"
#include "ui/ant/MtgUIScreenShareImpl.h"
#include "ui/ant/MtgUIWhiteBoardImpl.h"

double SCREEN_ZOOM_SCALE = 1.0;

MtgUIAntKitImpl::MtgUIAntKitImpl()
    : _wbModule(std::make_unique<MtgUIWhiteBoardImpl>()), _ssModule(std::make_unique<MtgUIScreenShareImpl>()) {}

MtgUIAntKitImpl::~MtgUIAntKitImpl() {
    MtgLogLocal::debug(QStringLiteral("[app],src/MtgUIAntKitImpl,deinit"));
    // The screen share goes first: its reset may still read the whiteboard record.
    _ssModule.reset();
    _wbModule.reset();
}

// One parent widget serves as both the screen share's full-screen parent and the whiteboard's
// parent. A null pointer is stored as given.
void MtgUIAntKitImpl::setParentView(QWidget* parent) {
    if (_ssModule) _ssModule->_screenShareFullScreenParent = parent;
    if (_wbModule) _wbModule->_parent = parent;
}

void MtgUIAntKitImpl::onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe) {
    if (!item) return;
    // Tiles with any other dataType are dropped without effect.
    if (item->dataType == 1) {
        if (_ssModule) _ssModule->onReciveViewChanged(item, isSubscribe);
    } else if (item->dataType == 2) {
        if (_wbModule) _wbModule->onReciveViewChanged(item, isSubscribe);
    }
}

void MtgUIAntKitImpl::onJoinMeeting() {
    if (!_wbModule) return;
    auto control = MtgEngineMgr::shared().mtgControlKit();
    // With no control kit, or when the key is absent (default 0), the page limit becomes 0.
    _wbModule->_maxPageCount = control ? control->findParamInt(kMtgConfigKeyMaxWBPageCount, 0) : 0;
}

void MtgUIAntKitImpl::onDisconnect() {
    p_reset();
}

void MtgUIAntKitImpl::screenShareOnMeetingReady() {
    if (_ssModule) _ssModule->shareAgainIfDue();
}

void MtgUIAntKitImpl::p_reset(bool connectionLost) {
    if (_wbModule) _wbModule->p_clearData();
    if (_ssModule) {
        // Read before the reset below stops it.
        const auto& store = MtgEngineMgr::shared();
        // The local user counts as sharing only when its uid is known (nonzero) and equals the
        // current share's uid. For example, selfUid 7 with share uid 7 gives true, and selfUid 0
        // always gives false.
        const bool sharing = store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
        _ssModule->onDisconnectWhileSharing(connectionLost && sharing);
        _ssModule->p_closeScreenShareAlert();
        _ssModule->p_resetScreenShareView(true);
        // Forgetting the previous share's uid and start time means a later meeting starts with
        // nothing remembered.
        _ssModule->_oldCurrentScreenShareUid = 0;
        _ssModule->_oldCurrentScreenShareStartTime = 0;
    }
}

void MtgUIAntKitImpl::onLeaveMeeting() { p_reset(false); }

void MtgUIAntKitImpl::onCloseMeeting() { p_reset(false); }

bool MtgUIAntKitImpl::whiteBoardOnMeetingReady() {
    if (!_wbModule) return false;
    _wbModule->onMeetingReady();
    return true;
}

void MtgUIAntKitImpl::onModifyHost(qint64 newUid) {
    if (_wbModule) _wbModule->onModifyHost(newUid);
    if (_ssModule) _ssModule->_toolBarWC()->updateHandsUpBtn();
}

void MtgUIAntKitImpl::onModifyDisplayName(qint64 uid) {
    if (!_ssModule) return;
    MtgUIScreenShareToolWC* toolbar = _ssModule->_toolBarWC();
    if (!toolbar->_screenShareUid || *toolbar->_screenShareUid != uid) return;
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
    if (user) toolbar->_screenShareDisplayName = user->displayName;
    else toolbar->_screenShareDisplayName.reset();
}

MtgUIWhiteBoardKit* MtgUIAntKitImpl::wbModule() { return _wbModule.get(); }

MtgUIScreenShareKit* MtgUIAntKitImpl::ssModule() { return _ssModule.get(); }
