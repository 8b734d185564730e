#include "MtgLiveMgr.h"

#include "MtgUIEventNames.h"

MtgLiveMgr& MtgLiveMgr::shared() {
    static MtgLiveMgr* instance = new MtgLiveMgr;  // lives as long as the process
    return *instance;
}

void MtgLiveMgr::reset() {
    _liveStatus = 0;
    _autoBroadcastChannelCount = 6;
    _liveBroadcastSyncLayoutType = 0;
    _liveBroadcastLayoutType = 0;
    _liveBroascastLayoutArr.clear();
    _liveBroascastDirectorLayoutArr.clear();
}

void MtgLiveMgr::onLiveStatusChanged(MtgLiveState state) {
    if (state != 2 && state != 3) return;
    _liveStatus = state;
    MtgUIEvent::postLiveStatus(state);
}
