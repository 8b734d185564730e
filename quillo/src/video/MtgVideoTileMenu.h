// The context menu of one video tile as plain data: which entries the local user gets for the tile (by the
// local role and the tile's kind and state) and the exchange submenu of the other tiles. The widget menu
// (MtgUIVideoItemRightMenu) is made from it; tests read it directly. Main thread only.
#pragma once

#include <QString>
#include <vector>

#include "VideoItem.h"

// The local user's standing as the menu reads it.
struct MtgVideoMenuContext {
    qint64 selfUid = 0;
    qint64 hostUid = 0;
    bool selfHostOrAssist = false;
    bool followSyncLayout = false;
    QString industryTypeWording;  // the kick-out entry's argument
};

struct MtgVideoMenuEntry {
    enum class Kind { action, separator, exchange };
    Kind kind = Kind::action;
    MtgUIVideoMenuItemId id = MtgUIVideoMenuItemId::openVideo;  // the tag (exchangeUsers for the submenu)
    QString titleKey;
    QString titleArg;
    qint64 uid = 0;      // the tile's participant
    QString sourceId;    // the tile's source

    static MtgVideoMenuEntry separator() { return {Kind::separator, MtgUIVideoMenuItemId::openVideo, {}, {}, 0, {}}; }
    bool operator==(const MtgVideoMenuEntry&) const = default;
};

struct MtgVideoExchangeEntry {
    int index = 0;       // the tile's position in the list (the entry's tag)
    QString title;
    bool checked = false;  // the menu's own tile
    bool operator==(const MtgVideoExchangeEntry&) const = default;
};

class MtgVideoTileMenuModel {
public:
    // The menu for the tile at `index` of `items`. `hasAudioPermission` and `showDisplayName` as the sorter
    // passes them (the tile user's audio permission, whether the tile's name shows); `layout` the layout in
    // force. A popped-out tile gives no menu; a placeholder or an index outside the list an empty one.
    static MtgVideoTileMenuModel build(const MtgVideoItemList& items, int index, bool hasAudioPermission,
                                       bool showDisplayName, qint64 layout, const MtgVideoMenuContext& ctx);

    bool popUp = false;  // the tile is popped out: no menu at all
    std::vector<MtgVideoMenuEntry> entries;
    std::vector<MtgVideoExchangeEntry> exchange;  // filled whether or not the exchange entry is offered

    // Whether a menu is shown: not popped out and with at least one entry.
    bool opens() const { return !popUp && !entries.empty(); }
    std::vector<MtgUIVideoMenuItemId> ids() const;  // the action entries' ids, in order (for tests and logs)
};

// Whether the tile's source reports its video on (the owner's entry of that source has the video bit).
bool mtgVideoTileVideoOn(const VideoItem& item);
// The owner's entry of the tile's source, null when missing.
MtgUIUserVideoPtr mtgVideoTileVideoEntry(const VideoItem& item);
