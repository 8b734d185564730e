#include "MtgAnnotationViews.h"

#include "MtgKitMain.h"

// AnnotationPage.

AnnotationPage::AnnotationPage() : _stroke(std::make_unique<mtg::MtgStroke>()) {
    _stroke->version = 10;
}

AnnotationPage::~AnnotationPage() = default;

int64_t AnnotationPage::undo() {
    return 0;
}

int64_t AnnotationPage::redo() {
    if (_redoable > 0) {
        if (_annotation) _annotation->redo();
        --_redoable;
    }
    return 0;
}

void AnnotationPage::onRemoteStrokeAdd(quint64, quint64, const mtg::MtgStroke*) {}
void AnnotationPage::onRemoteStrokeAppend(quint64, quint64, const mtg::MtgStroke*) {}
void AnnotationPage::onRemoteStrokeModify(quint64, quint64, const mtg::MtgStroke*) {}
void AnnotationPage::onRemoteStrokeRemove(quint64, quint64, long, long) {}
void AnnotationPage::onRemoteAllStrokeRemove(quint64, quint64) {}

// MtgMacAntView.

MtgMacAntView::MtgMacAntView(mtg::IMtgAnnotationEx*) : QWidget(nullptr) {
    setGeometry(0, 0, 0, 0);
}

MtgMacAntView::~MtgMacAntView() = default;

int64_t MtgMacAntView::setCurType(long) {
    return 0;
}
int64_t MtgMacAntView::setBrushWidth(long) {
    return 0;
}
int64_t MtgMacAntView::setBrushColor(const QString&) {
    return 0;
}
int64_t MtgMacAntView::setZoom(long) {
    return 0;
}
int64_t MtgMacAntView::undo() {
    return 0;
}
int64_t MtgMacAntView::redo() {
    return 0;
}
int64_t MtgMacAntView::clear(long) {
    return 0;
}
int64_t MtgMacAntView::removeCurSelObject() {
    return 0;
}
int64_t MtgMacAntView::addImage(const QString&, const QRectF&) {
    return 0;
}
int64_t MtgMacAntView::saveAnnotation(const QString&) {
    return 0;
}

void MtgMacAntView::setParent(QWidget*) {}
void MtgMacAntView::setAnnotation(mtg::IMtgAnnotationEx*) {}
void MtgMacAntView::onRemoteStrokeAdd(quint64, quint64, const mtg::MtgStroke*) {}
void MtgMacAntView::onRemoteStrokeAppend(quint64, quint64, const mtg::MtgStroke*) {}
void MtgMacAntView::onRemoteStrokeModify(quint64, quint64, const mtg::MtgStroke*) {}
void MtgMacAntView::onRemoteStrokeRemove(quint64, quint64, long, long) {}
void MtgMacAntView::onRemoteAllStrokeRemove(quint64, quint64) {}
void MtgMacAntView::onAntBgPicAdd(long, quint64, quint64, const QString&) {}
void MtgMacAntView::onRemove() {}
void MtgMacAntView::onRoomReady() {}
