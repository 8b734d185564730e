// MtgUIAudioAndVideoView: the video area's view module. In the meeting window's content view it keeps a
// full-size background view (MtgVideoBgView) that shows the main tile of the float layout, and the tile
// collection (MtgUIViewCollection): a strip along the bottom in the float layout, the whole area otherwise. The
// tile sorter drives it through MtgVideoAreaSink with list indexes and collection positions. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "QuilloClock.h"
#include "ui/audioAndVideo/MtgUISpeakerViewWindowController.h"
#include "ui/audioAndVideo/MtgUIVideoListWindow.h"
#include "ui/audioAndVideo/MtgUIViewCollection.h"
#include "video/MtgVideoAreaSink.h"

class QLabel;
#include "ui/toolbar/MtgUIButton.h"

// The background of the video area: "#3F454A" with a faint image in the middle; it holds the main tile.
class MtgVideoBgView : public QWidget {
public:
    explicit MtgVideoBgView(QWidget* parent = nullptr);
    ~MtgVideoBgView() override;
    QWidget* imageView() const { return _imageView; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _imageView = nullptr;
};

class MtgUIAudioAndVideoView : public QObject, public MtgVideoAreaSink {
public:
    MtgUIAudioAndVideoView();
    ~MtgUIAudioAndVideoView() override;

    // ---- MtgVideoAreaSink ----
    void setParent(QWidget* parent) override;
    void updateLayout(qint64 type) override;
    void insertVideoItem(qint64 index) override;
    void reloadVideoItem(qint64 index) override;
    void deleteItems(qint64 position) override;
    void reloadItems(qint64 position) override;
    void refreshFullViewTile() override;
    void reloadAll(qint64 type) override;
    void clearData() override;
    void updateTileTitle(const VideoItemPtr& item) override;
    bool isCollectionHidden() const override;
    void setCollectionHidden(bool hidden) override;
    std::pair<qint64, qint64> visibleRange() override;
    void showSpeakerWindow() override;
    void closeSpeakerWindow() override;
    bool isShowSpeakerViewWindow() const override { return _isShowSpeakerViewWindow; }
    void setSpeakerName(const std::vector<AudioUser>& users) override;
    void showFailoverWindow() override;
    void closeFailoverWindow() override;

    // A top-level window of ours changed size: the meeting window lays the floating strips out again.
    void onWindowDidResize(QWidget* window);
    void p_floatReloadWhenParentSizeChanged();
    // The settled reload, 0.8 s after the last resize in the float layout.
    virtual void p_reloadAllWhenFrameChanged();
    MtgUISpeakerViewWindowController* speakerView();
    MtgUISpeakerViewWindowController* failoverView();
    // The grid laid out again when the now-speaking strip comes or goes over the meeting window.
    void p_relayoutUnderSpeakerStrip();
    bool _isShowSpeakerViewWindow = false;
    bool _isShowFailoverWindow = false;

    void refreshTile(qint64 position);
    void insertItems(qint64 position);
    void layoutCollection(qint64 type, bool reload);
    void onToolbarHiddenOrShow(const QVariant& object);

    // ---- the floating video list, the hide buttons and the audio-only view ----
    void updateHideButtons() override;
    void showAudioOnlyView() override;
    void removeAudioOnlyView() override;
    using MtgVideoAreaSink::showVideoListWindow;
    void showVideoListWindow(std::function<void(bool)> closure) override;
    void closeVideoListWindow(bool keepHidden) override;
    void updateVideoListWindow();
    void positionVideoListWindow();
    void resizeVideoList();
    void resizeVideoListForOne();
    void keepVideoListInBounds();
    void installTopBar(QWidget* contentView);
    void addDragIcon();
    void removeDragIcon();
    void onVideoListTopBarButton(videolist::VideoListBtnType type);
    void onVideoListTrackArea(bool inside);
    void p_hideVideoListToolBarAction();
    void setupHideButtons();
    void p_hideBtnsClick(int tag);
    // Entries less placeholders less shared screens.
    int realTileCount() const;
    bool speakerShown() const { return _isShowSpeakerViewWindow; }
    MtgUIVideoListWindowController* videoListWindow() const { return _videoListWC.get(); }
    MtgUIVideoListTopBar* topBar() const { return _topBar; }
    MtgUIAudioOnlyView* audioOnlyView() const { return _audioOnlyView; }
    const std::array<QPointer<MtgUIButton>, 3>& hideButtons() const { return _hideBtns; }
    bool _isShowListWindow = false;
    videolist::VideoListBtnType _videoListLayoutType = videolist::VideoListBtnType::one;
    int _listVideoCount = 0;
    bool _isChangeVideoListLayoutTypeByClickBtn = false;
    std::function<void(bool)> CloseVideoListClosure;

    QWidget* parentView() const { return _parent; }
    MtgVideoBgView* fullView() const { return _fullView; }
    MtgUIViewCollection* collection() const { return _videoCollection; }
    bool _isShowToolbar = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> _parent;
    QPointer<MtgVideoBgView> _fullView;
    QPointer<MtgUIViewCollection> _videoCollection;
    std::unique_ptr<MtgUISpeakerViewWindowController> _speakerView;
    std::unique_ptr<MtgUISpeakerViewWindowController> _failoverView;
    QuilloTimer _settledReload;
    std::unique_ptr<MtgUIVideoListWindowController> _videoListWC;
    QPointer<MtgUIVideoListTopBar> _topBar;
    QPointer<QLabel> _dragIcon;
    QPointer<MtgUIAudioOnlyView> _audioOnlyView;
    std::array<QPointer<MtgUIButton>, 3> _hideBtns{};
    QuilloTimer _hideTopBarTimer;
    void p_moveCollectionTo(QWidget* container);
    void p_stackCollectionAboveFullView();
    void p_wireCollection();
    void p_wireFullViewTile(class MtgUIVideoNormalView* tile);
    void p_reportSwap(qint64 from, qint64 to);
    void p_reportRightClick(qint64 index, QPoint at);
    void p_reportDoubleClick(qint64 index);
    void p_videoListBecameMain();
    void p_placeListFrame(const QRectF& bottomLeftFrame);
    QRectF p_listFrame() const;
};
