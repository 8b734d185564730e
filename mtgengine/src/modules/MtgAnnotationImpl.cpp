// The annotation of one canvas.
#include "modules/MtgModuleCores.h"
#include "util/MtgLog.h"

namespace mtg {

CMtgAnnotationImpl::CMtgAnnotationImpl(tyx::ITyxAnnotation* annotation, CRtThread* thread)
    : m_annotation(annotation), m_thread(thread) {}

// Only nulls both pointers; no release is called on either.
CMtgAnnotationImpl::~CMtgAnnotationImpl() {
    MTG_INFO("~CMtgAnnotationImpl");
    m_annotation = nullptr;
    m_thread = nullptr;
}

// Only the annotation is dropped and m_thread stays, so later calls stop at the first check in
// _call with kMtgErrState instead of reaching the core.
void CMtgAnnotationImpl::clearData() {
    MTG_INFO("clearData");
    m_annotation = nullptr;
}

// Checks the annotation twice: before the hop, so a cleared canvas costs no thread switch, and
// again on the engine thread, where the atomic load sees a clearData that ran while the call
// waited. The engine-thread result is returned, so the hop ends before _call returns, which is
// what lets fn be captured by reference.
template <class F>
int32_t CMtgAnnotationImpl::_call(F&& fn) {
    if (!m_annotation) return kMtgErrState;
    // Cleared meanwhile (the canvas went away while the call switched threads): 6 as well.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        tyx::ITyxAnnotation* annotation = m_annotation.load();
        return annotation ? fn(annotation) : kMtgErrState;
    });
}

int32_t CMtgAnnotationImpl::setCurType(MtgAnnotationType type) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->setCurType(type); });
}

// A null type gives kMtgErrInvalidArg only while an annotation exists (otherwise kMtgErrState).
// The core's own return value is ignored and the type is preset to 0, so the caller gets kMtgOk
// and 0 if the core writes nothing.
int32_t CMtgAnnotationImpl::getCurType(MtgAnnotationType* type) {
    return _call([&](tyx::ITyxAnnotation* a) {
        if (!type) return static_cast<int>(kMtgErrInvalidArg);
        *type = static_cast<MtgAnnotationType>(0);
        a->getCurType(type);
        return static_cast<int>(kMtgOk);
    });
}

int32_t CMtgAnnotationImpl::setBrushWidth(uint32_t width) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->setBrushWidth(width); });
}

int32_t CMtgAnnotationImpl::getBrushWidth(uint32_t* width) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->getBrushWidth(width); });
}

int32_t CMtgAnnotationImpl::setBrushColor(const char* color) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->setBrushColor(color); });
}

int32_t CMtgAnnotationImpl::getBrushColor(char* color) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->getBrushColor(color); });
}

int32_t CMtgAnnotationImpl::setZoom(uint32_t zoom) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->setZoom(zoom); });
}

int32_t CMtgAnnotationImpl::getZoom(uint32_t* zoom) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->getZoom(zoom); });
}

int32_t CMtgAnnotationImpl::undo() {
    return _call([&](tyx::ITyxAnnotation* a) { return a->undo(); });
}

int32_t CMtgAnnotationImpl::redo() {
    return _call([&](tyx::ITyxAnnotation* a) { return a->redo(); });
}

int32_t CMtgAnnotationImpl::clear(uint32_t uid) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->clear(uid); });
}

int32_t CMtgAnnotationImpl::addStroke(MtgStroke* stroke) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->addStroke(stroke); });
}

int32_t CMtgAnnotationImpl::removeStroke(uint32_t uid, uint32_t strokeId) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->removeStroke(uid, strokeId); });
}

int32_t CMtgAnnotationImpl::saveAnnotation(const char* path) {
    return _call([&](tyx::ITyxAnnotation* a) { return a->saveAnnotation(path); });
}

// Checked in order: a null stroke or strokeType 0 gives kMtgErrInvalidArg; any type other than an
// image gives kMtgErrNotSupported, as does a core without the ITyxAnnotationEx extension. Only an
// image stroke on an extended core reaches its modifyStroke.
int32_t CMtgAnnotationImpl::modifyStroke(MtgStroke* stroke) {
    return _call([&](tyx::ITyxAnnotation* a) -> int {
        if (!stroke || stroke->strokeType == 0) return kMtgErrInvalidArg;
        if (stroke->strokeType != tyx::kTyxStrokeTypeImage) return kMtgErrNotSupported;
        auto* ex = dynamic_cast<tyx::ITyxAnnotationEx*>(a);
        return ex ? ex->modifyStroke(stroke) : kMtgErrNotSupported;
    });
}

// Unlike modifyStroke, the stroke is not checked; it goes to the extension as given, and only a
// core without ITyxAnnotationEx is refused.
int32_t CMtgAnnotationImpl::appendStroke(MtgStroke* stroke) {
    return _call([&](tyx::ITyxAnnotation* a) -> int {
        auto* ex = dynamic_cast<tyx::ITyxAnnotationEx*>(a);
        return ex ? ex->appendStroke(stroke) : kMtgErrNotSupported;
    });
}

}  // namespace mtg
