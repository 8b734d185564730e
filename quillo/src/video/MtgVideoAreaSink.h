// What the tile sorter and the video controller ask of the video area's view module: layout changes, the
// inserts, deletes and reloads of single tiles, the main tile of the float layout, tile titles, the full
// reload and the reset, the tile collection's visibility and visible range. The library's view module
// (MtgUIAudioAndVideoView) implements it; the core's tests record the calls. Main thread only.
#pragma once

#include <QPoint>
#include <functional>
#include <utility>

#include <vector>

#include "QuilloModules.h"
#include "VideoItem.h"
#include "video/AudioUser.h"

class MtgVideoAreaSink : public MtgUIAudioAndVideoViewModule {
public:
    // The tile list: the sorter's own list object, shared by identity.
    MtgVideoItemList* _videoUserArr = nullptr;
    // The layout the module was last given (`_layoutType`): the sorter converts indexes by it.
    qint64 _layoutType = 0;
    // Reports of the user's gestures, installed by the sorter.
    std::function<void(qint64, qint64)> CollectionViewDidSwapedClosure;
    // A right click on a tile (its list index, the pointer's global position) and a double click (list index).
    std::function<void(qint64, QPoint)> CollectionViewItemRightMenuClicked;
    std::function<void(qint64)> CollectionViewItemDoubleClicked;
    std::function<void()> exitAudioOnlyByLocal;
    // The user folded or unfolded the strip of the float layout (its fold button).
    std::function<void()> collectionFoldedByUser;
    bool _isJoinOnlyAudio = false;

    virtual void setParent(QWidget* parent) { (void)parent; }
    virtual void updateLayout(qint64 type) = 0;
    virtual void insertVideoItem(qint64 index) = 0;       // a list index
    virtual void reloadVideoItem(qint64 index) = 0;       // a list index
    virtual void deleteItems(qint64 position) = 0;        // a collection position
    virtual void reloadItems(qint64 position) = 0;        // a collection position
    virtual void refreshFullViewTile() = 0;
    virtual void reloadAll(qint64 type) = 0;
    virtual void clearData() = 0;
    virtual void updateTileTitle(const VideoItemPtr& item) = 0;
    virtual void updateHideButtons() {}
    // The tile collection's visibility (`_videoCollection.isHidden`).
    virtual bool isCollectionHidden() const = 0;
    virtual void setCollectionHidden(bool hidden) = 0;
    // The first visible list position and the tiles per page (-1: a layout the collection does not arrange).
    virtual std::pair<qint64, qint64> visibleRange() = 0;
    virtual void showSpeakerWindow() {}
    virtual void closeSpeakerWindow() {}
    // The now-speaking window is shown (`_isShowSpeakerViewWindow`) and its text (`setSpeakerName`).
    virtual bool isShowSpeakerViewWindow() const { return false; }
    virtual void setSpeakerName(const std::vector<AudioUser>& users) { (void)users; }
    virtual void showFailoverWindow() {}
    virtual void closeFailoverWindow() {}
    virtual void closeVideoListWindow(bool keepHidden) { (void)keepHidden; }
    virtual void removeAudioOnlyView() {}
    virtual void showAudioOnlyView() {}
    // Opens the floating video list (a second call closes it); `closure` hears whether it closed. Without a
    // closure: the screen-share toolbar's video button.
    virtual void showVideoListWindow(std::function<void(bool)> closure) { (void)closure; }
    void showVideoListWindow() override { showVideoListWindow(std::function<void(bool)>()); }
};

// Makes the sorter's view module (the library's by default; tests install their own).
using MtgVideoAreaFactory = std::function<std::unique_ptr<MtgVideoAreaSink>()>;
