// MtgUIVideoNormalView: the view of one video tile (a camera, the shared screen, the whiteboard or an empty
// placeholder). Without video it shows a dark background, a centred placeholder image and a status line; a
// camera tile carries a name pill with the audio icon. The canvas the engine draws into is a child filling the
// tile. The record that made the tile owns it; the containers it is placed in hand it back when they go (see
// detachTileViews), so Qt never frees a tile a record holds. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "QuilloClock.h"
#include "ui/audioAndVideo/MtgVideoTileParts.h"
#include "video/MtgVideoTileSink.h"

class QDrag;
class VideoItem;

class MtgUIVideoNormalView : public QWidget, public MtgVideoTileSink {
    Q_OBJECT  // findChildren<MtgUIVideoNormalView*> tells tiles from the other widgets by it

public:
    explicit MtgUIVideoNormalView(qint64 dataType = 0, QWidget* parent = nullptr);
    ~MtgUIVideoNormalView() override;

    // Moves the tile into `parent`, filling it; the large tile (true) has no border.
    void attach(QWidget* parent, bool isFullScreen);
    // Applies the fields to the subviews.
    void updateLayout();

    // ---- MtgVideoTileSink ----
    QWidget* videoView() override;
    QWidget* existingVideoView() const override { return _videoView; }
    void startLoadingAnimation(bool start = true) override;
    void stopLoadingAnimation() override;
    void dropLoadingRing() override;
    void setBackground(bool inBackground) override;
    void updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen) override;
    void setAudioLevel(float level) override;
    void setNameStyle(DISPLAYNAMEPOSITION position, float fontSize, DISPLAYNAMECOLOR color) override;
    void updateNameButton() override;
    void setReasonCloseLocal(bool closed) override { _isReasonCloseLocal = closed; }
    void setName(const QString& name) override;
    QString name() const override { return _name; }
    void scheduleLayout() override;
    QWidget* widget() override { return this; }

    // ---- fields the owners write or read ----
    qint64 _dataType;
    bool _isBackground = false;
    bool _isReasonCloseLocal = false;
    bool _isHideDisplayName = false;
    bool _isFullScreen = false;
    bool _isAdd = false;
    int _imageScall = 3;
    QString _name;
    QColor _displayNameColor = Qt::white;
    std::tuple<qint64, QString, qint64> identifierOwn{-1, QString(), -1};
    struct NameSet {
        DISPLAYNAMEPOSITION position = DISPLAYNAMEPOSITION::LEFTTOP;
        float font = 16;
        DISPLAYNAMECOLOR textColor = DISPLAYNAMECOLOR::WHITE;
    } nameSetTuple;

    // ---- mouse, drag and drop (MtgUIVideoNormalViewMouse.cpp) ----
    // The tiles the owner placed this one from, in display order; the tile's index is looked up in it on
    // every event. Held weakly: a tile that went is simply not found.
    std::vector<std::weak_ptr<VideoItem>> _itemArr;
    std::function<void(qint64, qint64)> SelectedItemClosure;              // a tile dropped here: (this, dragged)
    std::function<void(qint64, QPoint)> SelectedRightClickedClosure;      // (index, global position)
    std::function<void(qint64)> DoubleClickedClosure;                     // (index), at click counts 2, 3, ...
    // Whether the local user may change the order (MtgEngineMgr's by default); tests set their own.
    std::function<bool()> canChangeVideoOrder;
    // Runs a drag this tile started (QDrag::exec by default); tests record it instead.
    std::function<void(QDrag*)> dragRunner;
    qint64 p_findIndex(qint64 uid, const QString& sourceID) const;
    qint64 p_findIndex(const QWidget* view) const;
    int clickCount() const { return _clickCount; }
    bool isTracking() const { return _tracking; }
    void setupTrackingArea();
    // A drop of the drag whose source is `dragSource` (QDropEvent::source()); true when taken.
    bool p_performDrop(QObject* dragSource);

    // Parts, for the views that place the tile and for tests.
    QLabel* imageView() const { return _imageView; }
    QLabel* audioLabel() const { return _audioLabel; }
    QWidget* nameSpace() const { return _nameSpace; }
    MtgUICustomButton* nameBtn() const { return _nameBtn; }
    MtgNSVideoImageView* audioIconBg() const { return _audioIconBg; }
    CircleView* aniView() const { return _aniView; }
    QString imageName() const { return _imageName; }
    // The placeholder's frame as last placed (y down).
    QRectF placeholderRect() const { return _placeholder; }
    // The canvas was made and is out of the tile at present.
    bool isVideoViewDetached() const { return _videoView && !_isAdd; }
    double borderWidth() const { return _isFullScreen ? 0 : 0.5; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool p_isCamera() const { return _dataType != 1 && _dataType != 2; }
    void p_setImage(const QString& name);
    void p_placeStatusText();
    void p_placeChildren();
    void p_placePill();

    QPointer<QWidget> _videoView;
    QPointer<CircleView> _aniView;
    QLabel* _imageView = nullptr;
    QLabel* _audioLabel = nullptr;
    QWidget* _nameSpace = nullptr;
    MtgUICustomButton* _nameBtn = nullptr;
    MtgNSVideoImageView* _audioIconBg = nullptr;
    QPixmap _audioIconImage;  // `_audioIcon`: the image that becomes the icon's cover
    QString _imageName;
    QRectF _placeholder;
    QuilloTimer _layoutDelay;
    void p_leftPress(QMouseEvent* event);
    void p_startDrag();
    int _clickCount = 0;
    qint64 _lastPressMs = -1;
    QPoint _lastPressPos;
    bool _tracking = false;
};

// Hands every tile view inside `container` back to its record (no parent) before the container goes.
void detachTileViews(QWidget* container);

// Marks `view` as lent to the tiles it is placed in (a module's share or whiteboard view): a tile that goes
// hands it back first, hidden and without a parent, so the module keeps it for the next tile however the tile
// is deleted.
void lendToTiles(QWidget* view);
