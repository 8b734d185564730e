// The live-broadcast manager: the broadcast state the UI reads, and the "onLiveStatus" event when the live
// kit reports that a broadcast started or stopped. Main thread only.
#pragma once

#include <QString>
#include <QVariantList>
#include <QtGlobal>

// 2 the broadcast started, 3 it stopped (0 before any report).
using MtgLiveState = qint64;

class MtgLiveMgr {
public:
    static MtgLiveMgr& shared();
    MtgLiveMgr(const MtgLiveMgr&) = delete;
    MtgLiveMgr& operator=(const MtgLiveMgr&) = delete;

    // Back to the defaults; the UI teardown calls it once per meeting.
    void reset();

    // The live kit's report: 2 started, 3 stopped. Either is stored in _liveStatus and posted as
    // "onLiveStatus" with the state as object; any other value is ignored.
    void onLiveStatusChanged(MtgLiveState state);

    // Whether the local user's source `sourceID` is one of the live layout's regions while a broadcast runs
    // (an item counts when its "uid" is a whole number equal to the own uid and its "sourceId" a text equal
    // to `sourceID`; other items are passed over).
    bool isLocalSourceInLiveLayout(const QString& sourceID) const;

    MtgLiveState _liveStatus = 0;
    qint64 _autoBroadcastChannelCount = 6;
    qint64 _liveBroadcastSyncLayoutType = 0;
    qint64 _liveBroadcastLayoutType = 0;
    QVariantList _liveBroascastLayoutArr;
    QVariantList _liveBroascastDirectorLayoutArr;

private:
    MtgLiveMgr() = default;
};
