// MtgUIViewCollection: the tile collection of the video area, our own container. It shows the tile list in the
// current layout: the grid layouts at the tile rectangles of their capacity, the float strip as 16:9 thumbnails
// of every tile but the first, the vertical line of the video list, and plain 100 x 100 cells for the layouts
// it does not arrange. Each cell holds one tile view; there are no scroll bars. When the collection goes it
// hands the tile views back to their records. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "VideoItem.h"
#include "ui/audioAndVideo/NoScrollerScrollView.h"
#include "video/MtgCollectionPaging.h"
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
    // The user's gestures on the tiles (the delegate's): a tile dropped on another (the two collection
    // positions: in the float layout each list index less one), a right click (list index, global position),
    // a double click (list index).
    std::function<void(qint64, qint64)> collectionViewDidSwaped;
    std::function<void(qint64, QPoint)> collectionViewItemRightMenuClicked;
    std::function<void(qint64)> collectionViewItemDoubleClicked;
    // Paging state of the float strip (can go back, can go forward) and of the line (up, down).
    std::function<void(bool, bool)> enableToScorll;
    std::function<void(bool, bool)> lineEnableToScorll;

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

    // ---- paging: one thumbnail (strip) or one tile (line) at a time ----
    void scroll(CollectionScrollDirection direction);
    void scrollFloat(int item);
    void scrollLine(int item);
    // Snap to whole thumbnails / tiles after a hand scroll.
    void resetScroll();
    void resetLineScroll();
    // Refreshes the line after its content or size changed.
    void pageCount();
    NoScrollerScrollView* scrollView() const { return _scrollView; }
    // The widget the cells sit in (scrolled by the scroll view).
    QWidget* contentView() const { return _content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tile's list and its three gesture callbacks, holding the collection weakly.
    void p_wireTile(class MtgUIVideoNormalView* tile);
    void p_place();
    void p_sizeContent(const std::vector<QRect>& frames);
    MtgCollectionPaging p_paging() const;
    void p_apply(const MtgCollectionPaging& paging, const MtgCollectionPaging::Effects& effects);
    void p_liveScrollEnded();
    std::vector<QWidget*> _cells;
    NoScrollerScrollView* _scrollView = nullptr;
    QWidget* _content = nullptr;
};
