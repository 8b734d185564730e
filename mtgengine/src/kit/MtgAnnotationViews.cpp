/*
 * AnnotationPage keeps one whiteboard page's strokes, fed by remote stroke events and by local
 * drawing. MtgMacAntView paints that page and turns left-button drags into strokes sent to the
 * engine. Strokes are identified by owner id and index: an add for a known pair replaces it,
 * appends and modifies change only its points, points are capped per stroke at kMaxPoints and
 * strokes per page at kMaxStrokes. The view maps a fixed page size into its own area, keeping the
 * aspect ratio. A press starts a stroke with addStroke, each move appends with appendStroke and a
 * release ends it; each accepted step is copied into the page with onLocalStroke before
 * repainting.
 */
#include "MtgAnnotationViews.h"

#include "MtgKitMain.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

// AnnotationPage.

AnnotationPage::AnnotationPage() : _stroke(std::make_unique<mtg::MtgStroke>()) {
    _stroke->version = 10;
}

AnnotationPage::~AnnotationPage() = default;

int64_t AnnotationPage::undo() {
    return 0;
}

int64_t AnnotationPage::redo() {
    // Each redo consumes one of the _redoable count and is forwarded only when an annotation is
    // bound; at zero nothing happens, and the result is 0 either way.
    if (_redoable > 0) {
        if (_annotation) _annotation->redo();
        --_redoable;
    }
    return 0;
}

namespace {

constexpr uint16_t kImageStrokeType = 6;
// Points are clamped to ±2^20 (1048576) page units before mapping, so extreme remote values cannot
// reach the painter.
constexpr int32_t kCoordinateLimit = 1 << 20;  // page coordinates painted are kept within this

bool drawable(const mtg::MtgStroke& s) {
    // Strokes of type 0 and image strokes (type 6) are neither stored nor painted.
    return s.strokeType != 0 && s.strokeType != kImageStrokeType;
}

void appendPoints(mtg::MtgStroke& to, const std::vector<mtg::PointTrack>& points) {
    // The inner min keeps the subtraction from wrapping when a stroke already holds more than the
    // cap. With a cap of 100, 95 points held and 10 incoming, room is 5 and only the first 5
    // points are added.
    const size_t room = AnnotationPage::kMaxPoints - std::min(AnnotationPage::kMaxPoints, to.points.size());
    to.points.insert(to.points.end(), points.begin(), points.begin() + long(std::min(room, points.size())));
}

}  // namespace

// The returned pointer points into _strokeVector and is only valid until the next push_back or
// erase.
mtg::MtgStroke* AnnotationPage::p_find(uint32_t owner, uint32_t index) {
    // The newest of that owner and index.
    for (auto it = _strokeVector.rbegin(); it != _strokeVector.rend(); ++it)
        if (it->strokeOwnerId == owner && it->strokeIndex == index) return &*it;
    return nullptr;
}

void AnnotationPage::onRemoteStrokeAdd(quint64, quint64, const mtg::MtgStroke* stroke) {
    if (!stroke || !drawable(*stroke)) return;
    if (mtg::MtgStroke* known = p_find(stroke->strokeOwnerId, stroke->strokeIndex)) {
        // The same stroke again (the room's tree after a rejoin): it replaces the one kept.
        *known = *stroke;
        // A replacement is truncated to kMaxPoints, the same as a newly added stroke.
        if (known->points.size() > kMaxPoints) known->points.resize(kMaxPoints);
        return;
    }
    // When the page is full, new strokes are dropped silently; replacements of known strokes still
    // work because they return above.
    if (_strokeVector.size() >= kMaxStrokes) return;
    _strokeVector.push_back(*stroke);
    if (_strokeVector.back().points.size() > kMaxPoints) _strokeVector.back().points.resize(kMaxPoints);
}

void AnnotationPage::onRemoteStrokeAppend(quint64, quint64, const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    // Appends for an unknown owner and index are dropped, and the stroke type is not checked again
    // here.
    if (mtg::MtgStroke* known = p_find(stroke->strokeOwnerId, stroke->strokeIndex)) appendPoints(*known, stroke->points);
}

void AnnotationPage::onRemoteStrokeModify(quint64, quint64, const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    if (mtg::MtgStroke* known = p_find(stroke->strokeOwnerId, stroke->strokeIndex)) {
        // Modify replaces the whole point list and keeps the stroke's other attributes.
        known->points.clear();
        appendPoints(*known, stroke->points);
    }
}

void AnnotationPage::onRemoteStrokeRemove(quint64, quint64, long uid, long strokeId) {
    for (auto it = _strokeVector.begin(); it != _strokeVector.end(); ++it) {
        // Ids are compared as long, and only the first match in storage order is erased.
        if (long(it->strokeOwnerId) == uid && long(it->strokeIndex) == strokeId) {
            _strokeVector.erase(it);
            return;
        }
    }
}

void AnnotationPage::onRemoteAllStrokeRemove(quint64, quint64) {
    _strokeVector.clear();
}

void AnnotationPage::onLocalStroke(const mtg::MtgStroke& stroke) {
    if (!drawable(stroke)) return;
    // The view passes the whole stroke in progress on each press and move, so the copy kept on the
    // page is replaced in full each time.
    if (mtg::MtgStroke* known = p_find(stroke.strokeOwnerId, stroke.strokeIndex)) {
        *known = stroke;
        return;
    }
    if (_strokeVector.size() < kMaxStrokes) _strokeVector.push_back(stroke);
}

// MtgMacAntView.

MtgMacAntView::MtgMacAntView(mtg::IMtgAnnotationEx* annotation) : QWidget(nullptr), _annotation(annotation) {
    // The view has zero size until setParent sizes it to the canvas.
    setGeometry(0, 0, 0, 0);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("annotationView"));
}

MtgMacAntView::~MtgMacAntView() {
    if (_canvas) _canvas->removeEventFilter(this);
}

int64_t MtgMacAntView::setCurType(long type) {
    _curType = type;
    // Type 0 means no drawing tool, so any stroke in progress is abandoned.
    if (_curType == 0) _drawing.reset();
    return 0;
}
int64_t MtgMacAntView::setBrushWidth(long width) {
    // Widths outside 1 to 200 are ignored, keeping the previous width, and the method still
    // returns 0.
    if (width >= 1 && width <= 200) _brushWidth = width;
    return 0;
}
int64_t MtgMacAntView::setBrushColor(const QString& color) {
    const QColor c = QColor::fromString(color);
    // An unparsable colour name keeps the previous colour.
    if (c.isValid()) _brushColor = c;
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

void MtgMacAntView::setParent(QWidget* parent) {
    // The resize filter moves from the old canvas to the new one, so only the current canvas's
    // resizes reach eventFilter.
    if (_canvas) _canvas->removeEventFilter(this);
    _canvas = parent;
    QWidget::setParent(parent);
    if (!parent) return;
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    show();
}

bool MtgMacAntView::eventFilter(QObject* watched, QEvent* event) {
    // The view follows the canvas's size only while that canvas is still its parent.
    if (watched == _canvas && event->type() == QEvent::Resize && parentWidget() == _canvas)
        setGeometry(_canvas->rect());
    return QWidget::eventFilter(watched, event);
}

void MtgMacAntView::setAnnotation(mtg::IMtgAnnotationEx* annotation) {
    _annotation = annotation;
    if (!_annotation) _drawing.reset();
}

void MtgMacAntView::setAntPage(std::shared_ptr<AnnotationPage> page) {
    // Switching to a different page abandons the stroke in progress; setting the same page again
    // keeps it.
    if (page != antPage) _drawing.reset();
    antPage = std::move(page);
    update();
}

void MtgMacAntView::onRemoteStrokeAdd(quint64, quint64, const mtg::MtgStroke*) {
    update();
}
void MtgMacAntView::onRemoteStrokeAppend(quint64, quint64, const mtg::MtgStroke*) {
    update();
}
void MtgMacAntView::onRemoteStrokeModify(quint64, quint64, const mtg::MtgStroke*) {
    update();
}
void MtgMacAntView::onRemoteStrokeRemove(quint64, quint64, long, long) {
    update();
}
void MtgMacAntView::onRemoteAllStrokeRemove(quint64, quint64) {
    update();
}
void MtgMacAntView::onAntBgPicAdd(long, quint64, quint64, const QString&) {}
void MtgMacAntView::onRemove() {
    _drawing.reset();
    antPage.reset();
    update();
}
void MtgMacAntView::onRoomReady() {}

QTransform MtgMacAntView::pageTransform() const {
    // The scale is the smaller of the two ratios and the page is centred. For a page W by H in a
    // view 2W by H, the scale is min(2, 1) = 1, the x offset is W/2 and the y offset is 0.
    const double scale = std::min(width() / double(kPageWidth), height() / double(kPageHeight));
    QTransform t;
    t.translate((width() - kPageWidth * scale) / 2, (height() - kPageHeight * scale) / 2);
    t.scale(scale, scale);
    return t;
}

void MtgMacAntView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);  // the whiteboard's page
    if (!antPage) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform t = pageTransform();
    // Only a translation and a uniform scale are applied, so m11 is the scale factor.
    const double scale = t.m11();
    for (const mtg::MtgStroke& s : antPage->strokes()) {
        if (!drawable(s) || s.points.empty()) continue;
        // attr2 holds the width in page units, capped at 200, with 0 meaning the default. attr1's
        // low 24 bits hold the RGB colour. The pen is at least one pixel wide.
        const double width = double(s.attr2 ? std::min<uint32_t>(s.attr2, 200) : kDefaultBrushWidth) * scale;
        QPen pen(QColor::fromRgb(QRgb(s.attr1 & 0xffffff)), std::max(1.0, width), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        painter.setPen(pen);
        QPolygonF line;
        line.reserve(qsizetype(s.points.size()));
        for (const mtg::PointTrack& p : s.points)
            line << t.map(QPointF(std::clamp(p.x, -kCoordinateLimit, kCoordinateLimit),
                                  std::clamp(p.y, -kCoordinateLimit, kCoordinateLimit)));
        // A stroke with a single point is drawn with drawPoint instead of a polyline.
        if (line.size() == 1) painter.drawPoint(line.front());
        else painter.drawPolyline(line);
    }
}

bool MtgMacAntView::p_addPoint(const QPointF& viewPoint) {
    bool invertible = false;
    // The inversion fails when the scale is 0, meaning the view has zero width or height; no point
    // is added then.
    const QPointF p = pageTransform().inverted(&invertible).map(viewPoint);
    if (!invertible) return false;
    // View positions are rounded to the nearest page unit.
    _drawing->points.push_back(mtg::PointTrack{int32_t(std::lround(p.x())), int32_t(std::lround(p.y())), 0, 0});
    return true;
}

void MtgMacAntView::mousePressEvent(QMouseEvent* event) {
    // Every press discards an earlier stroke. Drawing starts only with the left button, a tool
    // chosen, a page and annotation bound, and a nonzero selfUid.
    _drawing.reset();
    if (event->button() != Qt::LeftButton || _curType == 0 || !antPage || !_annotation || selfUid == 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    mtg::MtgStroke s;
    s.version = 10;
    s.strokeType = uint16_t(_curType);
    s.strokeOwnerId = selfUid;
    s.attr1 = uint32_t(_brushColor.rgb() & 0xffffff);
    s.attr2 = uint32_t(_brushWidth);
    _drawing = std::move(s);
    if (!p_addPoint(event->position()) || _annotation->addStroke(&*_drawing) != 0) {
        // The engine did not take it (no page bound there): nothing is drawn.
        _drawing.reset();
        return;
    }
    // The stroke is copied into the page so it paints at once, without waiting for an engine
    // event.
    antPage->onLocalStroke(*_drawing);
    update();
}

void MtgMacAntView::mouseMoveEvent(QMouseEvent* event) {
    if (!_drawing || !(event->buttons() & Qt::LeftButton) || !antPage || !_annotation) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // At the point cap, further moves are ignored, but the stroke stays active until release.
    if (_drawing->points.size() >= AnnotationPage::kMaxPoints || !p_addPoint(event->position())) return;
    // appendStroke receives the whole stroke with all its points so far. A failure ends the
    // stroke, and later moves are ignored until the next press.
    if (_annotation->appendStroke(&*_drawing) != 0) {
        _drawing.reset();
        return;
    }
    antPage->onLocalStroke(*_drawing);
    update();
}

void MtgMacAntView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_drawing) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Releasing only ends local drawing; nothing more is sent to the engine, and the page keeps
    // the last copy of the stroke.
    _drawing.reset();
}
