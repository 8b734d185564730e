// MtgUIAudioAndVideoView: the video area's view module. In the meeting window's content view it keeps a
// full-size background view (MtgVideoBgView) that shows the main tile of the float layout, and the tile
// collection (MtgUIViewCollection): a strip along the bottom in the float layout, the whole area otherwise. The
// tile sorter drives it through MtgVideoAreaSink with list indexes and collection positions. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "QuilloClock.h"
#include "ui/audioAndVideo/MtgUISpeakerViewWindowController.h"
#include "ui/audioAndVideo/MtgUIViewCollection.h"
#include "video/MtgVideoAreaSink.h"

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
    bool _isShowSpeakerViewWindow = false;
    bool _isShowFailoverWindow = false;

    void refreshTile(qint64 position);
    void insertItems(qint64 position);
    void layoutCollection(qint64 type, bool reload);
    void onToolbarHiddenOrShow(const QVariant& object);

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
};
