// The value classes of synchronised view state: the video layout the syncer imposes on everyone
// (MtgSyncLayout and its regions MtgSyncSubItem, sent with MtgControlKit::setMeetingSyncInfo and received
// with MtgControlEvHandlerDelegate::onModifyMeetingSyncLayout) and the whiteboard or document view that is
// followed (MtgSyncInfo). Plain values without locks: one thread fills an object, then hands it over.
#pragma once

#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "mtg/MtgExport.h"
#include "mtg/MtgTypes.h"
#include "MtgSyncInfo.h"

// One region of a synchronised layout. A new item has uid 0, no source id, data type 0, not full screen and
// position 0, the values of the engine's own empty region.
class MTG_API MtgSyncSubItem {
public:
    virtual ~MtgSyncSubItem();

    qint64 uid = 0;       // whose video fills the region
    QString sourceID;     // that participant's video source (null: none)
    qint64 dataType = 0;  // MtgDataType
    bool fullScreen = false;
    quint8 pos = 0;  // position in the layout, from 0

    // uid 0, no source id, data type -1, not full screen, position 255.
    void clear();
    // Same class, uid, data type, full-screen flag, source id and position. An item without a source id
    // (on either side) is never content-equal.
    bool isEqualContent(const MtgSyncSubItem* other) const;
    QString description() const;
};

// The synchronised layout: its regions in layout order, the layout kind and whether it is fixed. A new
// layout has layout -1, is not fixed and has an empty list of regions.
class MTG_API MtgSyncLayout {
public:
    MtgSyncLayout();
    virtual ~MtgSyncLayout();

    std::vector<std::shared_ptr<MtgSyncSubItem>> vctSyncSubItem;
    qint64 layout = -1;  // MtgSyncLayoutType
    bool bLayoutFixed = false;

    // Layout -1, no regions, not fixed.
    void clear();
    // Same class, layout, fixed flag, as many regions, each content-equal to the other's at its index.
    bool isEqualContent(const MtgSyncLayout* other) const;
    QString description() const;
};

// MtgSyncInfo (what a followed whiteboard or document view shows) is in MtgSyncInfo.h.
