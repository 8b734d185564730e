// The live-broadcast manager: the broadcast state the UI reads, the "onLiveStatus" event when the live kit
// reports that a broadcast started or stopped, and the room's live layout document: written from the video
// module's recording tiles while the local user shares the screen, read back from every layout the room
// reports. One per process, the live kit's event handler. Main thread only.
#pragma once

#include <QString>
#include <QVariantList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "MtgLiveKit.h"

// 2 the broadcast started, 3 it stopped (0 before any report).
using MtgLiveState = qint64;

// One tile of the server-recording layout, as the video module builds it.
struct SrvRecordItem {
    double x = 0, y = 0;
    qint64 z = 0, content = 0, renderMode = 0;
    double width = 0, height = 0;
    qint64 uid = 0;
    QString sourceId;
};

class MtgLiveMgr : public MtgLiveEvHandlerDelegate {
public:
    static MtgLiveMgr& shared();
    // The same instance as a kit delegate (the main module registers it with the live kit).
    static std::shared_ptr<MtgLiveMgr> sharedPtr();
    MtgLiveMgr(const MtgLiveMgr&) = delete;
    MtgLiveMgr& operator=(const MtgLiveMgr&) = delete;
    ~MtgLiveMgr() override;

    // Back to the defaults; the UI teardown calls it once per meeting. Posts nothing.
    void reset();

    // The live kit's report: 2 started, 3 stopped. Either is stored in _liveStatus and posted as
    // "onLiveStatus" with the state as object; any other value is ignored.
    void onLiveStatusChanged(MtgLiveState state);

    // ---- MtgLiveEvHandlerDelegate ----
    void onLiveStart() override { onLiveStatusChanged(2); }
    void onLiveStop() override { onLiveStatusChanged(3); }
    // The room's layout document: replaces both item lists (a null text changes nothing). Text that is not
    // a JSON object keeps the counts and types and leaves the lists empty; mistyped keys take the defaults.
    void onLiveLayoutInfo(const QString& json) override;

    // The local layout from the recording tiles, sent to the live kit as the room's layout.
    void updateLiveLayout(const std::vector<SrvRecordItem>& items);
    // The document for the current state ("" when it cannot be written, such as a non-finite coordinate).
    QString layoutInfoJSON() const;
    // While a broadcast runs: whether a live item holds the local uid with this source.
    bool isLocalSourceInLiveLayout(const QString& sourceID) const;

    // Where updateLiveLayout sends the document; by default the state store's live kit (nothing without one).
    std::function<void(const QString&)> sendLayoutInfo;

    MtgLiveState _liveStatus = 0;
    qint64 _autoBroadcastChannelCount = 6;
    qint64 _liveBroadcastSyncLayoutType = 0;
    qint64 _liveBroadcastLayoutType = 0;
    using Item = nlohmann::json;  // an object, kept whole as received or written
    std::vector<Item> _liveBroascastLayoutArr;
    std::vector<Item> _liveBroascastDirectorLayoutArr;

private:
    MtgLiveMgr();
};
