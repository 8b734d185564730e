// MtgSyncInfo: what a followed whiteboard or document view shows (module, document, page and the visible
// rectangle), as the whiteboard kit object sends it and its bridge hands it to the user interface.
#pragma once

#include <QRectF>
#include <QtGlobal>

#include "mtg/MtgExport.h"

class MTG_API MtgSyncInfo {
public:
    quint8 module = 0;
    quint64 docID = 0;
    quint64 pageID = 0;
    // Origin (left, top) and size (right - left, bottom - top) of the engine record's rectangle.
    QRectF showRc;
};
