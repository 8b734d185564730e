#include "MtgLiveMgr.h"

#include <QVariantMap>

#include "MtgEngineMgr.h"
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

bool MtgLiveMgr::isLocalSourceInLiveLayout(const QString& sourceID) const {
    if (_liveStatus != 2) return false;
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    for (const QVariant& entry : _liveBroascastLayoutArr) {
        if (entry.metaType().id() != QMetaType::QVariantMap) continue;
        const QVariantMap item = entry.toMap();
        const QVariant uid = item.value(QStringLiteral("uid"));
        const QVariant source = item.value(QStringLiteral("sourceId"));
        const int uidType = uid.metaType().id();
        const bool whole = uidType == QMetaType::Int || uidType == QMetaType::LongLong || uidType == QMetaType::UInt ||
                           uidType == QMetaType::ULongLong;
        if (!whole || source.metaType().id() != QMetaType::QString) continue;
        if (uid.toLongLong() == self && source.toString() == sourceID) return true;
    }
    return false;
}
