// The server recording's picture as regions of the recording canvas, built from the tiles on screen once a
// second: the regions (SrvRecordItem), the fit of the window's content into the recording frame
// (p_recordRect), the JSON text the recording server takes (p_recordLayoutText), and the change detection
// that hands a list to the live stream and the recording only when it changed. Main thread only.
#pragma once

#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "MtgKitKeys.h"
#include "MtgLiveMgr.h"
#include "VideoItem.h"


// Regions (SrvRecordItem, declared with the live manager that also takes them) compare field by field.
bool operator==(const SrvRecordItem& a, const SrvRecordItem& b);
inline bool operator!=(const SrvRecordItem& a, const SrvRecordItem& b) { return !(a == b); }

struct MtgRecordRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of the canvas Cw x Ch (bottom-left origin) normalised to the recording frame Rw x Rh, the
// canvas fitted into it keeping its aspect ratio (whole numbers, truncated) and centred. y stays measured
// from the bottom. A canvas without area gives a zero rectangle.
MtgRecordRect p_recordRect(double x, double y, double width, double height, double cw, double ch, double rw,
                           double rh);

// {"layout": [ {x, y, z, content, renderMode, width, height, uid, sourceId}, ... ]}, pretty-printed.
QString p_recordLayoutText(const std::vector<SrvRecordItem>& items);

// What the list is built from besides the tiles.
struct MtgRecordLayoutInput {
    qint64 layout = 0;           // 0 float, 13 linear with the shared screen, else grid
    qint64 firstVisible = -1;    // the collection's first visible position, -1 none
    qint64 pageSize = -1;        // tiles per page, -1 when the collection does not arrange the layout
    bool collectionHidden = false;
    qint64 shareUid = 0;
    qint64 shareDocId = 0;
    qint64 whiteBoardDocId = 0;
    double canvasWidth = 0;      // the window's content (layout 13: the first screen)
    double canvasHeight = 0;
    double recordWidth = 1280;
    double recordHeight = 720;
};

// The tile's rectangle in the canvas's bottom-left terms; nothing when it has no view or window.
using MtgRecordTileRect = std::function<std::optional<QRectF>(const VideoItemPtr&)>;

// The regions for the tiles in display order.
std::vector<SrvRecordItem> mtgRecordLayoutItems(const MtgVideoItemList& tiles, const MtgRecordLayoutInput& input,
                                                const MtgRecordTileRect& rectOf);

// Sends a list only when it changed, per receiver: the live stream (while the local user shares the screen)
// and the recording (while it runs). The recording's last list is forgotten when the recording starts, and
// a recording layout the server refused is sent again on the next tick.
class MtgRecordLayoutSender {
public:
    std::function<void(const std::vector<SrvRecordItem>&)> updateLiveLayout;
    std::function<int64_t(const QString& text)> setLayout;  // 0 on success

    void tick(const std::vector<SrvRecordItem>& items, bool hasStartRecord, bool selfSharing);
    // Both receivers get their next list whatever it is (the local user no longer publishes, or clear).
    void clear();
    const std::vector<SrvRecordItem>& lastItems() const { return _last; }

private:
    std::vector<SrvRecordItem> _last;  // the last list made (_recordItemArr)
    std::optional<std::vector<SrvRecordItem>> _lastLive;
    std::optional<std::vector<SrvRecordItem>> _lastRecord;
    bool _wasRecording = false;
};
