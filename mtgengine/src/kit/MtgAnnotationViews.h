// Annotation on the main thread: the stroke messages the bridges hand to the kit objects
// (AnnotationEvHandlerDelegate), the page record of one annotated page (AnnotationPage) and the annotation
// view of one canvas (MtgMacAntView, handed to the user interface as MtgAnnotationKit).
//
// Pages and views keep their records but draw nothing: every MtgAnnotationKit operation answers 0 and
// changes nothing, and the remote-stroke messages have no effect. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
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

private:
    mtg::IMtgAnnotationEx* _annotation = nullptr;
    std::unique_ptr<mtg::MtgStroke> _stroke;
    int _redoable = 0;  // actions the undo history could redo (none are ever registered)
    std::vector<mtg::MtgStroke> _strokeVector;
};

using AnnotationPageList = std::vector<std::shared_ptr<AnnotationPage>>;

// The annotation view of one canvas: a plain widget that draws nothing and is never placed anywhere.
class MTG_API MtgMacAntView : public QWidget, public MtgAnnotationKit {
public:
    // Does not keep `annotation`.
    explicit MtgMacAntView(mtg::IMtgAnnotationEx* annotation);
    ~MtgMacAntView() override;

    // MtgAnnotationKit: 0 for every call, nothing changes.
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

    // The canvas it annotates: recorded nowhere, the view is not placed into it. (This hides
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
    void setAntPage(std::shared_ptr<AnnotationPage> page) { antPage = std::move(page); }
    void setCurServerTimeDeviation(quint64 deviation) { curServerTimeDeviation = deviation; }
};
