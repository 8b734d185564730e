// Annotation on the main thread: the stroke messages the bridges hand to the kit objects
// (AnnotationEvHandlerDelegate), the page record of one annotated page (AnnotationPage) and the annotation
// view of one canvas (MtgMacAntView, handed to the user interface as MtgAnnotationKit).
//
// A page keeps the strokes of its (document, page) pair as the remote-stroke messages and the own drawing
// make them; the view of a canvas fills the canvas, paints the whiteboard's white page with the strokes of the
// page it shows, and turns the user's mouse strokes into strokes of the annotation object while a drawing tool
// is chosen. Stroke points are in page coordinates (a page of kPageWidth x kPageHeight, fitted into the view);
// attr1 carries the colour (0xRRGGBB) and attr2 the width in page pixels (0: the default brush width).
// Main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <optional>
#include <cstdint>
#include <memory>
#include <vector>

#include "mtg/IMtgModules.h"
#include "mtg/MtgExport.h"

// Stroke events from the event bridges to the kit objects, on the main thread. Every method has an empty
// default: a kit object that overrides nothing receives nothing.
class MTG_API AnnotationEvHandlerDelegate {
public:
    virtual ~AnnotationEvHandlerDelegate() = default;
    virtual void onStrokeAdd(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
        (void)docId, (void)pageId, (void)stroke;
    }
    virtual void onStrokeAppend(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
        (void)docId, (void)pageId, (void)stroke;
    }
    virtual void onStrokeModify(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
        (void)docId, (void)pageId, (void)stroke;
    }
    virtual void onStrokeRemove(quint64 docId, quint64 pageId, long uid, long strokeId) {
        (void)docId, (void)pageId, (void)uid, (void)strokeId;
    }
    virtual void onRemoveAllStroke(quint64 docId, quint64 pageId) { (void)docId, (void)pageId; }
    virtual void onStrokeCountChange(quint64 docId, quint64 pageId, long canUndo, long canRedo) {
        (void)docId, (void)pageId, (void)canUndo, (void)canRedo;
    }
    virtual void onAntBgPicAdd(long uid, quint64 docId, quint64 pageId, const QString& path) {
        (void)uid, (void)docId, (void)pageId, (void)path;
    }
};

// What an annotation view asks its owner.
class MTG_API TyxAntViewDelegate {
public:
    virtual ~TyxAntViewDelegate() = default;
    // May the selected image be deleted?
    virtual bool TyxAntViewDelegate_SelectedImage(long value) {
        (void)value;
        return true;
    }
};

// The delegate of a page (nothing calls it in this system).
class MTG_API TyxAntPageDelegate {
public:
    virtual ~TyxAntPageDelegate() = default;
};

// The annotation operations the user interface sends to an annotation view.
class MTG_API MtgAnnotationKit {
public:
    virtual ~MtgAnnotationKit() = default;
    virtual int64_t setCurType(long type) = 0;
    virtual int64_t setBrushWidth(long width) = 0;
    virtual int64_t setBrushColor(const QString& color) = 0;
    virtual int64_t setZoom(long zoom) = 0;
    virtual int64_t undo() = 0;
    virtual int64_t redo() = 0;
    virtual int64_t clear(long uid) = 0;
    virtual int64_t removeCurSelObject() = 0;
};

// One annotated page (a whiteboard's page): document id and page id, who owns it, its strokes.
class MTG_API AnnotationPage {
public:
    AnnotationPage();
    ~AnnotationPage();
    AnnotationPage(const AnnotationPage&) = delete;
    AnnotationPage& operator=(const AnnotationPage&) = delete;

    // Nothing registers undo actions here: undo answers 0, and redo finds nothing to redo.
    int64_t undo();
    int64_t redo();
    void setAnnotation(mtg::IMtgAnnotationEx* annotation) { _annotation = annotation; }
    mtg::IMtgAnnotationEx* annotation() const { return _annotation; }

    void onRemoteStrokeAdd(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeAppend(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeModify(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeRemove(quint64 docId, quint64 pageId, long uid, long strokeId);
    void onRemoteAllStrokeRemove(quint64 docId, quint64 pageId);

    std::weak_ptr<TyxAntPageDelegate> delegate;
    long ownerUid = 0;
    long selfUid = 0;
    quint64 curServerTimeDeviation = 0;
    double pixelScale = 0;
    quint64 docID = 0;
    quint64 pageID = 0;
    std::vector<QString> pageImages;

    const mtg::MtgStroke& workingStroke() const { return *_stroke; }
    const std::vector<mtg::MtgStroke>& strokes() const { return _strokeVector; }
    void setPixelScale(double scale) { pixelScale = scale; }
    // A stroke the local user draws (added, or grown by its latest points): stored in place of the stroke of
    // the same owner and index.
    void onLocalStroke(const mtg::MtgStroke& stroke);

    // What one page keeps at most: strokes beyond these are not stored (peers are not trusted).
    static constexpr size_t kMaxStrokes = 20000;
    static constexpr size_t kMaxPoints = 100000;

private:
    mtg::MtgStroke* p_find(uint32_t owner, uint32_t index);

    mtg::IMtgAnnotationEx* _annotation = nullptr;
    std::unique_ptr<mtg::MtgStroke> _stroke;
    int _redoable = 0;  // actions the undo history could redo (none are ever registered)
    std::vector<mtg::MtgStroke> _strokeVector;
};

using AnnotationPageList = std::vector<std::shared_ptr<AnnotationPage>>;

// The annotation view of one canvas: placed into the canvas (filling it), it paints the white page and the
// strokes of `antPage`; with a drawing tool chosen, the mouse draws strokes through the annotation object.
class MTG_API MtgMacAntView : public QWidget, public MtgAnnotationKit {
public:
    // The page every whiteboard has: points of strokes are in its coordinates.
    static constexpr int kPageWidth = 1920;
    static constexpr int kPageHeight = 1080;
    static constexpr long kDefaultBrushWidth = 4;

    // Keeps `annotation` (the engine's object of the canvas, null when it has none) to publish own strokes.
    explicit MtgMacAntView(mtg::IMtgAnnotationEx* annotation);
    ~MtgMacAntView() override;

    // MtgAnnotationKit: every call answers 0. The tool (0 none, any other value the kind of stroke drawn),
    // the brush width (page pixels, 1-200) and colour ("#RRGGBB") are those of the strokes the user draws next;
    // the others change nothing.
    int64_t setCurType(long type) override;
    int64_t setBrushWidth(long width) override;
    int64_t setBrushColor(const QString& color) override;
    int64_t setZoom(long zoom) override;
    int64_t undo() override;
    int64_t redo() override;
    int64_t clear(long uid) override;
    int64_t removeCurSelObject() override;
    int64_t addImage(const QString& path, const QRectF& showRect);
    int64_t saveAnnotation(const QString& path);

    // The canvas it annotates: the view becomes its child, fills it and follows its size. (This hides
    // QWidget::setParent; call QWidget::setParent explicitly to reparent the widget itself.)
    void setParent(QWidget* parent);
    void setAnnotation(mtg::IMtgAnnotationEx* annotation);
    void onRemoteStrokeAdd(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeAppend(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeModify(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke);
    void onRemoteStrokeRemove(quint64 docId, quint64 pageId, long uid, long strokeId);
    void onRemoteAllStrokeRemove(quint64 docId, quint64 pageId);
    void onAntBgPicAdd(long uid, quint64 docId, quint64 pageId, const QString& path);
    void onRemove();
    void onRoomReady();

    // Properties.
    std::shared_ptr<AnnotationPage> antPage;
    std::weak_ptr<TyxAntViewDelegate> delegate;
    bool isRefreshAllPaths = false;
    long pageId = 0;
    bool isEraser = false;
    quint32 selfUid = 0;
    std::shared_ptr<AnnotationPageList> arrAnnotationPage;
    double pixelScale = 0;
    quint64 curServerTimeDeviation = 0;

    void setSelfUid(quint32 uid) { selfUid = uid; }
    void setArrAnnotationPage(std::shared_ptr<AnnotationPageList> pages) { arrAnnotationPage = std::move(pages); }
    void setDelegate(std::weak_ptr<TyxAntViewDelegate> d) { delegate = std::move(d); }
    void setAntPage(std::shared_ptr<AnnotationPage> page);
    void setCurServerTimeDeviation(quint64 deviation) { curServerTimeDeviation = deviation; }

    long curType() const { return _curType; }
    long brushWidth() const { return _brushWidth; }
    QColor brushColor() const { return _brushColor; }
    // Page coordinates to the view's: the page fitted into the view, centred.
    QTransform pageTransform() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool p_addPoint(const QPointF& viewPoint);

    mtg::IMtgAnnotationEx* _annotation = nullptr;
    QPointer<QWidget> _canvas;
    long _curType = 0;
    long _brushWidth = kDefaultBrushWidth;
    QColor _brushColor = QColor(0xff, 0, 0);
    std::optional<mtg::MtgStroke> _drawing;  // the stroke under the mouse, once the engine took it
};
