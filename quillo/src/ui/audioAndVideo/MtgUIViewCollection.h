// MtgUIViewCollection: the tile collection of the video area, our own container. It shows the tile list in the
// current layout: the grid layouts at the tile rectangles of their capacity, the float strip as 16:9 thumbnails
// of every tile but the first, the vertical line of the video list, and plain 100 x 100 cells for the layouts
// it does not arrange. Each cell holds one tile view; there are no scroll bars. When the collection goes it
// hands the tile views back to their records. Main thread only.
#pragma once

#include <QWidget>
#include <utility>
#include <vector>

#include "VideoItem.h"
#include "video/MtgVideoLayout.h"

class MtgUIViewCollection : public QWidget {
public:
    explicit MtgUIViewCollection(QWidget* parent = nullptr);
    ~MtgUIViewCollection() override;

    MtgVideoItemList* _videoUserArr = nullptr;
    qint64 _layoutType = mtgvideo::floatLayout;
    mtgvideo::SplitCount _splitCount = mtgvideo::SplitCount::two;
    double _layoutWidth = 0;
    int _firstVisit = 0;
    int _lineFirstVisit = 0;
    bool _listVideoOne = false;

    // Applies a layout type (capacity and direction); the caller reloads the data.
    void reloadLayout(qint64 type);
    // Re-creates every cell for the list as it is now and places the tile views in them.
    void reloadData();
    int numberOfItems() const;
    // The cell of a collection item (null when there is none).
    QWidget* cellAt(int item) const;
    // The frame of a collection item in the collection (y down).
    QRect itemFrame(int item) const;
    // The frames of every item, computed at once.
    std::vector<QRect> itemFrames() const;
    std::pair<qint64, qint64> visibleRange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_place();
    std::vector<QWidget*> _cells;
};
