/*
 * Bridges the engine's whiteboard module to the user interface and keeps the annotation state of
 * whiteboard pages. The bridge sends whiteboard, sync-info and stroke-count events to the
 * delegate, and stroke events to the kit object. The kit object forwards each stroke to an
 * AnnotationPage in a shared list keyed by document and page id, and to the view showing that
 * page. Each added canvas widget gets one MtgMacAntView, kept in _arrAntView with the widget as
 * key. Join, room-ready and timestamp calls set the state that commands check; clearData undoes it
 * and destroy detaches the bridge.
 */
#include "MtgWhiteBoardKit.h"

#include <QDateTime>
#include <cmath>

using mtgkit::runOnMain;
using mtgkit::Utf8Arg;

namespace {

constexpr int64_t kState = mtg::kMtgErrState;
constexpr int64_t kInvalid = mtg::kMtgErrInvalidArg;
constexpr int64_t kNotJoined = mtg::kMtgErrNotInMeeting;
constexpr long kImageStrokeType = 6;

// Converts edges to origin and size in double precision, so left -5, right 10 gives width 15 with
// no int overflow even at the int32_t limits.
QRectF rectOf(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return QRectF(double(left), double(top), double(right) - double(left), double(bottom) - double(top));
}

}  // namespace

// The bridge.

MtgWhiteBoardEvHandlerImpl::~MtgWhiteBoardEvHandlerImpl() {
    mtgkit::consoleLog("~MtgWhiteBoardEvHandlerImpl");
    delegate.reset();
    kitObject.reset();
    m_addWb = nullptr;
    m_removeWb = nullptr;
}

void MtgWhiteBoardEvHandlerImpl::onWhiteboardAdd(uint32_t uid, uint64_t wbId, uint32_t, uint32_t,
                                                 const char* name, bool shared) {
    // The name becomes kit text now, while the core's pointer is in use. The page list records
    // page 1 of the whiteboard before the delegate is told.
    hop([=, this, text = mtgkit::kitText(name)] {
        if (m_addWb) m_addWb(long(uid), wbId, 1);
        if (auto d = delegate.lock()) d->onWhiteboardAdd(long(uid), wbId, text, shared);
    });
}

void MtgWhiteBoardEvHandlerImpl::onWhiteboardRemove(uint64_t wbId) {
    hop([=, this] {
        // Page 1 of the whiteboard leaves the page list before the delegate hears of the removal.
        if (m_removeWb) m_removeWb(wbId, 1);
        if (auto d = delegate.lock()) d->onWhiteboardRemove(wbId);
    });
}

void MtgWhiteBoardEvHandlerImpl::onMtgSyncInfo(mtg::MtgSyncInfo* info) {
    // A null record is dropped and never reaches the delegate.
    if (!info) return;
    // Built on the calling thread, handed over whole.
    auto value = std::make_shared<MtgSyncInfo>();
    value->module = static_cast<quint8>(info->module);
    value->docID = info->documentId;
    value->pageID = info->pageId;
    // Edges become origin and size: left 10, top 20, right 110, bottom 70 gives a rectangle at
    // (10, 20) sized 100 by 50. setMtgSyncInfo does the reverse.
    value->showRc = rectOf(info->left, info->top, info->right, info->bottom);
    hop([this, value] {
        if (auto d = delegate.lock()) d->onMtgSyncInfo(value);
    });
}

void MtgWhiteBoardEvHandlerImpl::onAnnotationAdd(uint32_t uid, uint64_t wbId, mtg::MtgRect area) {
    hop([=, this] {
        if (auto d = delegate.lock())
            d->onAnnotationAdd(long(uid), wbId, rectOf(area.left, area.top, area.right, area.bottom));
    });
}

void MtgWhiteBoardEvHandlerImpl::onStrokeAdd(uint64_t docId, uint64_t pageId, const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    // A null stroke is dropped. Otherwise a copy of the stroke record travels with the hopped call
    // instead of the core's pointer.
    hop([=, this, copy = *stroke] {
        // Stroke events go to the kit object, which is held weakly, not to the user interface's
        // delegate; once the object is gone they are lost.
        if (auto k = kitObject.lock()) k->onStrokeAdd(docId, pageId, &copy);
    });
}

void MtgWhiteBoardEvHandlerImpl::onStrokeAppend(uint64_t docId, uint64_t pageId,
                                                const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    hop([=, this, copy = *stroke] {
        if (auto k = kitObject.lock()) k->onStrokeAppend(docId, pageId, &copy);
    });
}

void MtgWhiteBoardEvHandlerImpl::onStrokeModify(uint64_t docId, uint64_t pageId,
                                                const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    hop([=, this, copy = *stroke] {
        if (auto k = kitObject.lock()) k->onStrokeModify(docId, pageId, &copy);
    });
}

void MtgWhiteBoardEvHandlerImpl::onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid,
                                                uint32_t strokeId) {
    hop([=, this] {
        if (auto k = kitObject.lock()) k->onStrokeRemove(docId, pageId, long(uid), long(strokeId));
    });
}

void MtgWhiteBoardEvHandlerImpl::onRemoveAllStroke(uint64_t docId, uint64_t pageId) {
    hop([=, this] {
        if (auto k = kitObject.lock()) k->onRemoveAllStroke(docId, pageId);
    });
}

void MtgWhiteBoardEvHandlerImpl::onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId,
                                               const char* path) {
    // The background picture path becomes kit text before the hop, like the whiteboard name.
    hop([=, this, text = mtgkit::kitText(path)] {
        if (auto k = kitObject.lock()) k->onAntBgPicAdd(long(uid), docId, pageId, text);
    });
}

void MtgWhiteBoardEvHandlerImpl::onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t canUndo,
                                                     uint32_t canRedo) {
    hop([=, this] {
        if (auto d = delegate.lock()) d->onStrokeCountChange(docId, pageId, long(canUndo), long(canRedo));
    });
}

// The kit object.

std::shared_ptr<MtgWhiteBoardObj> MtgWhiteBoardObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    void* module = nullptr;
    if (!engine || engine->getInterface(mtg::kMtgIidWhiteboard, &module) != 0 || !module) return nullptr;
    auto obj = std::make_shared<MtgWhiteBoardObj>();
    obj->_mtgWB = static_cast<mtg::IMtgWhiteboard*>(module);
    obj->_createEngine = true;
    obj->m_engineExists = true;
    obj->_mtgWBEvHanlderImpl = new MtgWhiteBoardEvHandlerImpl;
    // The bridge holds the kit object only weakly while the object owns the bridge by raw pointer,
    // so the two form no ownership cycle.
    obj->_mtgWBEvHanlderImpl->kitObject = std::static_pointer_cast<AnnotationEvHandlerDelegate>(obj);
    // _mtgWBEvHanlderDelegate is still empty here, so the bridge has no delegate until
    // setEventHandler.
    obj->_mtgWBEvHanlderImpl->delegate = obj->_mtgWBEvHanlderDelegate;
    obj->_mtgWB->setEventHandler(obj->_mtgWBEvHanlderImpl);
    // The same bridge serves as both the whiteboard and the annotation event handler.
    obj->_mtgWB->setAnnotationEventHandler(obj->_mtgWBEvHanlderImpl);
    // This list is handed to every view through setArrAnnotationPage, so pages added later are
    // visible to views made earlier.
    obj->_arrAnnotationPage = std::make_shared<AnnotationPageList>();
    obj->_arrAnnotationPage->reserve(5);
    obj->_arrAntView.reserve(1);
    return obj;
}

MtgWhiteBoardObj::~MtgWhiteBoardObj() {
    if (_mtgWBEvHanlderImpl) {
        // Ended out of the kit's order (the engine still holds the bridge): take it back first.
        if (_mtgWB) {
            _mtgWB->setEventHandler(nullptr);
            _mtgWB->setAnnotationEventHandler(nullptr);
        }
        MtgWhiteBoardEvHandlerImpl::destroy(_mtgWBEvHanlderImpl);
        _mtgWBEvHanlderImpl = nullptr;
    }
    _mtgWBEvHanlderDelegate.reset();
    _mtgWB = nullptr;
    _arrAntView.clear();
    _arrAnnotationPage.reset();
    mtgkit::consoleLog("-[MtgWhiteBoardObj dealloc]");
}

int64_t MtgWhiteBoardObj::setEventHandler(std::weak_ptr<MtgWhiteBoardEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine) return kState;
        _mtgWBEvHanlderDelegate = delegate;
        if (!_mtgWBEvHanlderImpl) return 0;
        _mtgWBEvHanlderImpl->delegate = delegate;
        // Page-list callbacks exist only while a live delegate is set. With an expired one they
        // are cleared, and whiteboard add and remove events then leave the page list untouched.
        if (!delegate.expired()) {
            std::weak_ptr<MtgWhiteBoardObj> self = weak_from_this();
            // The callbacks hold the object weakly, so an event arriving after the object is gone
            // does nothing; the whiteboard id and page id swap places on the way to p_addPage.
            _mtgWBEvHanlderImpl->setAnnotationAddWbCallback([self](long uid, quint64 wbId, quint64 pageId) {
                if (auto me = self.lock()) me->p_addPage(uid, pageId, wbId);
            });
            _mtgWBEvHanlderImpl->setAnnotationRemoveWbCallback([self](quint64 wbId, quint64 pageId) {
                if (auto me = self.lock()) me->p_removePage(wbId, pageId);
            });
        } else {
            _mtgWBEvHanlderImpl->setAnnotationAddWbCallback(nullptr);
            _mtgWBEvHanlderImpl->setAnnotationRemoveWbCallback(nullptr);
        }
        return 0;
    });
}

int64_t MtgWhiteBoardObj::whiteboardCount() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        uint32_t count = 0;
        // A core failure yields 0, the same as an empty list, not an error code.
        return _mtgWB->getWhiteboardCount(&count) == 0 ? int64_t(count) : 0;
    });
}

quint64 MtgWhiteBoardObj::whiteboardIdByIdx(int64_t index) {
    return runOnMain([this, index]() -> quint64 {
        // kState is cast to quint64 here, so it cannot be told apart from a whiteboard id of that
        // value; a core failure yields 0.
        if (!_createEngine || !_mtgWB) return quint64(kState);
        uint64_t id = 0;
        return _mtgWB->getWhiteboardIdByIdx(&id, static_cast<uint32_t>(index)) == 0 ? id : 0;
    });
}

int64_t MtgWhiteBoardObj::addWhiteboard(quint64* wbId, const QString& name, bool shared) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        if (!wbId) return kInvalid;
        Utf8Arg text(name);
        uint64_t id = 0;
        // *wbId is written whatever the core returns, and it is the id the core left in id.
        const int32_t r = _mtgWB->addWhiteboard(&id, text.get(), shared);
        *wbId = id;
        // On success the caller's own uid owns page 1 of the new whiteboard in the page list.
        if (r == 0) p_addPage(long(_selfUid), 1, id);
        return r;
    });
}

int64_t MtgWhiteBoardObj::removeWhiteboard(quint64 wbId) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        // A whiteboard with no page 1 in the page list gets kInvalid without the core being asked.
        if (!p_findPage(wbId, 1)) return kInvalid;
        const int32_t r = _mtgWB->removeWhiteboard(wbId);
        if (r == 0) p_removePage(wbId, 1);
        return r;
    });
}

int64_t MtgWhiteBoardObj::addCanvas(QWidget* canvas) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        if (!canvas) return kInvalid;
        // A widget already added returns 0 and changes nothing.
        if (p_find(canvas)) return 0;
        // The core's result is ignored; the record and view are made either way.
        _mtgWB->addCanvas(canvas);
        auto info = std::make_unique<MtgAntCanvasInfo>();
        info->key = canvas;
        info->canvas = canvas;
        mtg::IMtgAnnotation* annotation = nullptr;
        // A failing getAnnotation leaves the view without an annotation, since dynamic_cast of a
        // null pointer gives null.
        if (_mtgWB->getAnnotation(canvas, &annotation) != 0) annotation = nullptr;
        auto* view = new MtgMacAntView(dynamic_cast<mtg::IMtgAnnotationEx*>(annotation));
        // The view has no parent; should the user interface give it one that ends first, this lets go.
        info->antView = std::shared_ptr<MtgMacAntView>(
            view, [guard = QPointer<MtgMacAntView>(view)](MtgMacAntView*) { delete guard.data(); });
        // The view gets the own uid, the shared page list and this object as delegate before it
        // enters the list.
        view->setSelfUid(_selfUid);
        view->setArrAnnotationPage(_arrAnnotationPage);
        view->setDelegate(std::static_pointer_cast<TyxAntViewDelegate>(shared_from_this()));
        // The reference is taken before info is moved into the list, because info is empty after
        // the move.
        MtgMacAntView& added = *view;
        _arrAntView.push_back(std::move(info));
        // A canvas added after room-ready gets the time deviation and the room-ready call at once;
        // canvases added earlier get them from onRoomReady.
        if (_isRoomReady) {
            added.setCurServerTimeDeviation(p_timeDeviation());
            added.onRoomReady();
        }
        // The view goes into the canvas last, after its record is in the list.
        added.setParent(canvas);
        return 0;
    });
}

int64_t MtgWhiteBoardObj::setCanvasWhiteboard(QWidget* canvas, quint64 wbId, const QString& bkgColor) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!canvas) return kInvalid;
        MtgAntCanvasInfo* info = p_find(canvas);
        if (!info) return kInvalid;
        Utf8Arg color(bkgColor);
        // The core's result is ignored; only a missing record makes this fail.
        _mtgWB->setCanvasWhiteboard(canvas, wbId, color.get());
        // p_findPage gives null when the whiteboard has no page 1 in the list, which leaves the
        // view with no page.
        if (info->antView) info->antView->setAntPage(p_findPage(wbId, 1));
        return 0;
    });
}

int64_t MtgWhiteBoardObj::setCanvas(QWidget* canvas, const QRectF&) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        if (!canvas) return kInvalid;
        // The rectangle is ignored; this only reports whether the widget was added.
        return p_find(canvas) ? 0 : kInvalid;
    });
}

int64_t MtgWhiteBoardObj::removeCanvas(QWidget* canvas) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        if (!canvas) return kInvalid;
        for (auto it = _arrAntView.begin(); it != _arrAntView.end(); ++it) {
            if ((*it)->key != canvas) continue;
            MtgAntCanvasInfo& info = **it;
            if (info.antView) {
                // The annotation links on the view and its page are cut before the core removes
                // the canvas; then the view is told and the canvas is unparented.
                info.antView->setAnnotation(nullptr);
                if (info.antView->antPage) info.antView->antPage->setAnnotation(nullptr);
            }
            _mtgWB->removeCanvas(canvas);
            if (info.antView) info.antView->onRemove();
            if (info.canvas) info.canvas->QWidget::setParent(nullptr);
            // Erasing drops the record's share of the view. The deleter deletes the view only when
            // the last holder lets go and the QPointer still sees it.
            _arrAntView.erase(it);
            return 0;
        }
        return kInvalid;
    });
}

std::shared_ptr<MtgAnnotationKit> MtgWhiteBoardObj::annotationInstance(QWidget* canvas) {
    // Unlike the other commands, this checks neither engine nor join state. The view is shared, so
    // a caller's copy outlives removeCanvas.
    return runOnMain([&, this]() -> std::shared_ptr<MtgAnnotationKit> {
        MtgAntCanvasInfo* info = canvas ? p_find(canvas) : nullptr;
        if (!info) return nullptr;
        return info->antView;
    });
}

int64_t MtgWhiteBoardObj::setMtgSyncInfo(const std::shared_ptr<MtgSyncInfo>& info) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgWB) return kState;
        if (!_bRoomJoined) return kNotJoined;
        // With a null info the core gets a zero-filled record.
        mtg::MtgSyncInfo record{};
        if (info) {
            const QRectF& rc = info->showRc;
            record.module = static_cast<int8_t>(info->module);
            record.documentId = info->docID;
            record.pageId = info->pageID;
            // Truncated toward zero, the sums formed in double precision.
            record.left = static_cast<int32_t>(std::trunc(rc.x()));
            record.top = static_cast<int32_t>(std::trunc(rc.y()));
            // Example: x 10.7 and width 5.6 give right trunc(16.3) = 16, not 10 + 5 = 15.
            record.right = static_cast<int32_t>(std::trunc(rc.x() + rc.width()));
            record.bottom = static_cast<int32_t>(std::trunc(rc.y() + rc.height()));
        }
        return _mtgWB->setMtgSyncInfo(&record);
    });
}

// Life cycle.

void MtgWhiteBoardObj::onJoinRoomSuccess(quint32 uid) {
    runOnMain([this, uid] {
        _bRoomJoined = true;
        _selfUid = uid;
    });
}

void MtgWhiteBoardObj::setCurServerTimestamp(quint64 timestamp) {
    runOnMain([this, timestamp] { _curServerTimestamp = timestamp; });
}

void MtgWhiteBoardObj::onRoomReady() {
    runOnMain([this] {
        _isRoomReady = true;
        // One deviation is computed and given to every view, so all views get the same value.
        const quint64 deviation = p_timeDeviation();
        for (auto& info : _arrAntView) {
            if (!info->antView) continue;
            info->antView->setCurServerTimeDeviation(deviation);
            info->antView->onRoomReady();
        }
    });
}

void MtgWhiteBoardObj::clearData() {
    runOnMain([this] {
        // Each view is detached as in removeCanvas, but the core is asked to remove canvases only
        // while the engine exists. Views are taken out of their canvases and are not told
        // onRemove.
        for (auto& info : _arrAntView) {
            if (info->antView) {
                info->antView->setAnnotation(nullptr);
                if (info->antView->antPage) info->antView->antPage->setAnnotation(nullptr);
            }
            if (_createEngine && _mtgWB) _mtgWB->removeCanvas(info->key);
            if (info->antView) info->antView->QWidget::setParent(nullptr);
        }
        _arrAntView.clear();
        // The page list is emptied, not replaced, so any view still holding it sees the same, now
        // empty, list.
        if (_arrAnnotationPage) _arrAnnotationPage->clear();
        _selfUid = 0;
        _bRoomJoined = false;
        _isRoomReady = false;
    });
}

void MtgWhiteBoardObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        _createEngine = false;
        m_engineExists = false;
        _mtgWB = nullptr;
    });
}

void MtgWhiteBoardObj::destroy() {
    runOnMain([this] {
        if (!_mtgWBEvHanlderImpl) return;
        // The callbacks are cleared first, since they reach p_addPage and p_removePage.
        _mtgWBEvHanlderImpl->setAnnotationAddWbCallback(nullptr);
        _mtgWBEvHanlderImpl->setAnnotationRemoveWbCallback(nullptr);
        _mtgWBEvHanlderImpl->delegate.reset();
        if (_mtgWB) {
            _mtgWB->setEventHandler(nullptr);
            _mtgWB->setAnnotationEventHandler(nullptr);
        }
        MtgWhiteBoardEvHandlerImpl::destroy(_mtgWBEvHanlderImpl);
        _mtgWBEvHanlderImpl = nullptr;
    });
}

// Stroke routing.

void MtgWhiteBoardObj::onStrokeAdd(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
    // An unknown page is created on its first added stroke, with owner 0. Append, modify and
    // remove events for an unknown page are dropped.
    std::shared_ptr<AnnotationPage> page = p_findPage(docId, pageId);
    if (page) {
        // A known page takes the pixel scale of the first record's view when there is one and its
        // scale is not 0.
        const double scale =
            _arrAntView.empty() || !_arrAntView.front()->antView ? 0 : _arrAntView.front()->antView->pixelScale;
        if (scale != 0) page->setPixelScale(scale);
    } else {
        page = std::make_shared<AnnotationPage>();
        page->ownerUid = 0;
        page->docID = docId;
        page->pageID = pageId;
        page->selfUid = long(_selfUid);
        _arrAnnotationPage->push_back(page);
    }
    page->onRemoteStrokeAdd(docId, pageId, stroke);
    // Only the first view showing this page is told as well.
    if (MtgMacAntView* view = p_viewShowing(page.get())) view->onRemoteStrokeAdd(docId, pageId, stroke);
}

void MtgWhiteBoardObj::onStrokeAppend(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
    auto page = p_findPage(docId, pageId);
    if (!page) return;
    page->onRemoteStrokeAppend(docId, pageId, stroke);
    if (MtgMacAntView* view = p_viewShowing(page.get())) view->onRemoteStrokeAppend(docId, pageId, stroke);
}

void MtgWhiteBoardObj::onStrokeModify(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) {
    auto page = p_findPage(docId, pageId);
    if (!page) return;
    page->onRemoteStrokeModify(docId, pageId, stroke);
    if (MtgMacAntView* view = p_viewShowing(page.get())) view->onRemoteStrokeModify(docId, pageId, stroke);
}

void MtgWhiteBoardObj::onStrokeRemove(quint64 docId, quint64 pageId, long uid, long strokeId) {
    auto page = p_findPage(docId, pageId);
    if (!page) return;
    page->onRemoteStrokeRemove(docId, pageId, uid, strokeId);
    if (MtgMacAntView* view = p_viewShowing(page.get()))
        view->onRemoteStrokeRemove(docId, pageId, uid, strokeId);
}

void MtgWhiteBoardObj::onRemoveAllStroke(quint64 docId, quint64 pageId) {
    auto page = p_findPage(docId, pageId);
    if (!page) return;
    page->onRemoteAllStrokeRemove(docId, pageId);
    if (MtgMacAntView* view = p_viewShowing(page.get())) view->onRemoteAllStrokeRemove(docId, pageId);
}

bool MtgWhiteBoardObj::TyxAntViewDelegate_SelectedImage(long value) {
    auto d = _mtgWBEvHanlderDelegate.lock();
    // With no delegate the deletion is allowed; otherwise the delegate decides, given the value
    // and kImageStrokeType.
    return d ? d->onCanStrokeDelete(value, kImageStrokeType) : true;
}

// Bookkeeping.

MtgAntCanvasInfo* MtgWhiteBoardObj::p_find(QWidget* canvas) {
    // Linear search that compares widgets by identity.
    for (auto& info : _arrAntView)
        if (info->key == canvas) return info.get();
    return nullptr;
}

std::shared_ptr<AnnotationPage> MtgWhiteBoardObj::p_findPage(quint64 docId, quint64 pageId) {
    if (!_arrAnnotationPage) return nullptr;
    for (auto& page : *_arrAnnotationPage)
        if (page->docID == docId && page->pageID == pageId) return page;
    return nullptr;
}

void MtgWhiteBoardObj::p_addPage(long ownerUid, quint64 pageId, quint64 wbId) {
    // An existing page only takes the new owner, so repeated add events keep one record per page.
    if (auto page = p_findPage(wbId, pageId)) {
        page->ownerUid = ownerUid;
        return;
    }
    auto page = std::make_shared<AnnotationPage>();
    page->ownerUid = ownerUid;
    page->docID = wbId;
    page->pageID = pageId;
    page->selfUid = long(_selfUid);
    _arrAnnotationPage->push_back(std::move(page));
}

void MtgWhiteBoardObj::p_removePage(quint64 wbId, quint64 pageId) {
    if (!_arrAnnotationPage) return;
    auto& pages = *_arrAnnotationPage;
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        if ((*it)->docID == wbId && (*it)->pageID == pageId) {
            // Only the first matching page is removed.
            pages.erase(it);
            return;
        }
    }
}

MtgMacAntView* MtgWhiteBoardObj::p_viewShowing(const AnnotationPage* page) {
    for (auto& info : _arrAntView)
        if (info->antView && info->antView->antPage.get() == page) return info->antView.get();
    return nullptr;
}

quint64 MtgWhiteBoardObj::p_timeDeviation() const {
    // Local seconds minus the stored server timestamp, in unsigned arithmetic: local 1000 and
    // server 990 give 10. A server time ahead of the local clock wraps around modulo 2^64.
    return quint64(QDateTime::currentSecsSinceEpoch()) - _curServerTimestamp;
}
