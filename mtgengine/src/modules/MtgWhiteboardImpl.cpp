// The whiteboard core and the meeting's sync info: what the presenter shows.
#include "control/MtgControlImpl.h"
#include "modules/MtgModuleCores.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "util/MtgLog.h"

namespace mtg {

// Equal only when all seven fields match. Every store, send and handler notification below is
// skipped on an equal pair, so two infos that differ only in bottom still count as a change.
bool MtgSameSyncInfo(const MtgSyncInfo& a, const MtgSyncInfo& b) {
    return a.module == b.module && a.documentId == b.documentId && a.pageId == b.pageId && a.left == b.left &&
           a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Module -1 marks that no view is set; the other fields are whatever MtgSyncInfo's default
// construction gives. The constructor and clearData start all three kept infos from this value.
MtgSyncInfo MtgEmptySyncInfo() {
    MtgSyncInfo info;
    info.module = -1;
    return info;
}

namespace {
// The fields as the log lines give them: module,docId=..,pageId=..,showRc=(l,t,r,b
std::string SyncText(const MtgSyncInfo& info) {
    return std::to_string(info.module) + ",docId=" + std::to_string(info.documentId) +
           ",pageId=" + std::to_string(info.pageId) + ",showRc=(" + std::to_string(info.left) + "," +
           std::to_string(info.top) + "," + std::to_string(info.right) + "," + std::to_string(info.bottom);
}
// The module value onModifyPresenter checks before a new presenter publishes its own view.
constexpr int8_t kSyncModuleWhiteboard = 2;
}  // namespace

// When an engine object is given, this object registers as both its whiteboard and its annotation
// event handler, so the engine's events below reach it. With null, every engine call made through
// _call answers kMtgErrState.
CMtgWhiteboardImpl::CMtgWhiteboardImpl(tyx::ITyxWhiteboard* whiteboard)
    : m_whiteboard(whiteboard),
      m_syncInfo(MtgEmptySyncInfo()),
      m_presenterSyncInfo(MtgEmptySyncInfo()),
      m_heldSyncInfo(MtgEmptySyncInfo()) {
    if (m_whiteboard) {
        m_whiteboard->setEventHandler(static_cast<tyx::ITyxWhiteboardEvHandler*>(this));
        m_whiteboard->setAnnotationEventHandler(static_cast<tyx::ITyxAnnotationEvHandler*>(this));
    }
}

// The handlers are unregistered before the annotation wrappers are deleted, so the engine is no
// longer handed this object while it is torn down.
CMtgWhiteboardImpl::~CMtgWhiteboardImpl() {
    if (m_whiteboard) {
        m_whiteboard->setEventHandler(nullptr);
        m_whiteboard->setAnnotationEventHandler(nullptr);
    }
    _deleteAnnotations();
    m_whiteboard = nullptr;
    m_handler = nullptr;
    m_annotationHandler = nullptr;
    m_control = nullptr;
}

// The map owns one heap CMtgAnnotationImpl per canvas. Each is deleted and the map emptied, so the
// pointers handed out by getAnnotation end here.
void CMtgWhiteboardImpl::_deleteAnnotations() {
    for (auto& entry : m_canvases) delete entry.second;
    m_canvases.clear();
}

// Resets the meeting state to what a fresh object has but keeps the canvases: only each wrapper's
// data is cleared, and the wrappers and handlers stay.
void CMtgWhiteboardImpl::clearData() {
    MTG_INFO("clearData");
    for (auto& entry : m_canvases) entry.second->clearData();
    m_syncInfo = MtgEmptySyncInfo();
    m_presenterSyncInfo = MtgEmptySyncInfo();
    m_heldSyncInfo = MtgEmptySyncInfo();
    m_heldWriter = 0;
    m_conference = 0;
    m_selfUid = 0;
    m_presenter = 0;
    m_roomReady = false;
    m_syncType = kMtgSyncFree;
    m_followPresenterType = kMtgSyncFree;
}

// The uid stored here is what every presenter check compares with. The wrappers are deleted, so
// getAnnotation answers kMtgErrInvalidArg for each canvas until addCanvas is called for it again.
void CMtgWhiteboardImpl::onJoinRoom(uint64_t, uint32_t uid, int) {
    m_selfUid = uid;
    _deleteAnnotations();
}

// Runs fn with the engine object through MtgOnEngineThread and returns its result. With no engine
// object, fn is not run and kMtgErrState comes back.
template <class F>
int32_t CMtgWhiteboardImpl::_call(F&& fn) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_whiteboard ? fn(m_whiteboard) : kMtgErrState; });
}

// Only stores the pointer, through MtgOnEngineThread like the other calls. The event methods below
// skip the call while it is null.
int32_t CMtgWhiteboardImpl::setEventHandler(IMtgWhiteboardEvHandler* handler) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        m_handler = handler;
        return kMtgOk;
    });
}

int32_t CMtgWhiteboardImpl::setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        m_annotationHandler = handler;
        return kMtgOk;
    });
}

int32_t CMtgWhiteboardImpl::getWhiteboardCount(uint32_t* count) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->getWhiteboardCount(count); });
}

// The engine takes the index first and the output second, the reverse of this method's order.
int32_t CMtgWhiteboardImpl::getWhiteboardIdByIdx(uint64_t* id, uint32_t index) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->getWhiteboardIdByIdx(index, id); });
}

int32_t CMtgWhiteboardImpl::addWhiteboard(uint64_t* id, const char* name, bool shared) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->addWhiteboard(id, name, shared); });
}

int32_t CMtgWhiteboardImpl::removeWhiteboard(uint64_t id) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->removeWhiteboard(id); });
}

// The canvas is registered with the engine first. Only when that answers 0 is a wrapper made
// around the engine's annotation object. A canvas already in the map keeps its wrapper, so adding
// it twice creates no second one.
int32_t CMtgWhiteboardImpl::addCanvas(void* canvas) {
    return _call([&](tyx::ITyxWhiteboard* w) {
        int r = w->addCanvas(canvas);
        if (r != 0) return r;
        tyx::ITyxAnnotation* ant = nullptr;
        w->getAnnotation(canvas, &ant);
        if (m_canvases.find(canvas) == m_canvases.end()) m_canvases[canvas] = new CMtgAnnotationImpl(ant, m_thread);
        return 0;
    });
}

int32_t CMtgWhiteboardImpl::setCanvasWhiteboard(void* canvas, uint64_t wbId, const char* bkgColor) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->setCanvasWhiteboard(canvas, wbId, bkgColor); });
}

int32_t CMtgWhiteboardImpl::setCanvasRect(void* canvas, MtgRect rect) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->setCanvasRect(canvas, rect); });
}

int32_t CMtgWhiteboardImpl::setCanvasViewOrgin(void* canvas, PointTrack point) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->setCanvasViewOrgin(canvas, point); });
}

// The wrapper's data is cleared before the engine is asked. The wrapper itself is deleted and
// dropped from the map only when the engine removes the canvas; after a failure, or with no
// engine, it stays with its data cleared.
int32_t CMtgWhiteboardImpl::removeCanvas(void* canvas) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        auto it = m_canvases.find(canvas);
        if (it != m_canvases.end()) it->second->clearData();
        if (!m_whiteboard) return kMtgErrState;
        int r = m_whiteboard->removeCanvas(canvas);
        if (r != 0) return r;
        if (it != m_canvases.end()) {
            delete it->second;
            m_canvases.erase(it);
        }
        return kMtgOk;
    });
}

// Hands out the map's own wrapper. The caller does not own it, and it stays valid only until
// removeCanvas, onJoinRoom or the destructor deletes it.
int32_t CMtgWhiteboardImpl::getAnnotation(void* canvas, IMtgAnnotation** out) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        auto it = m_canvases.find(canvas);
        if (it == m_canvases.end() || !out) return kMtgErrInvalidArg;
        *out = it->second;
        return kMtgOk;
    });
}

int32_t CMtgWhiteboardImpl::setWatermarkWhiteboard(uint64_t wbId, const char* text, const char* color, int size,
                                                   MtgWatermarkPos pos) {
    return _call([&](tyx::ITyxWhiteboard* w) { return w->setWatermarkWhiteboard(wbId, text, color, size, pos); });
}

// ----- sync info -----

int32_t CMtgWhiteboardImpl::setMtgSyncInfo(MtgSyncInfo* info) {
    // Stores the local view. A null info answers kMtgOk and changes nothing, and an info equal to
    // the stored one answers kMtgErrAlreadyInPlace. Only when we are the presenter is the info
    // published, and then the send's result is returned.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        if (!info) return kMtgOk;
        if (MtgSameSyncInfo(*info, m_syncInfo)) return kMtgErrAlreadyInPlace;
        m_syncInfo = *info;
        MTG_INFO_UP("set current sync info,module=" << SyncText(m_syncInfo));
        if (m_selfUid != 0 && m_selfUid == _presenterUid()) return _sendMtgSyncInfo(m_syncInfo);
        return kMtgOk;
    });
}

// Checks the presenter right again because onModifyPresenter calls it directly.
// m_presenterSyncInfo changes only after the write succeeds, so a failed send leaves the last
// published view as the point of comparison.
int CMtgWhiteboardImpl::_sendMtgSyncInfo(const MtgSyncInfo& info) {
    if (m_selfUid == 0 || m_selfUid != _presenterUid()) return kMtgErrNoRight;
    CMtgPduSyncInfo pdu;
    pdu.info = info;
    const int length = pdu.Length();
    // Length builds the JSON text to size the block; Encode builds it again from the same fields
    // before writing.
    CRtMessageBlock block(static_cast<uint32_t>(length));
    if (pdu.Encode(block) != 0) return kMtgErrEncode;
    // The action is UPDATE when oxem_conf_check_path answers 0 for the path, and CREATE otherwise.
    // That includes having no conference, in which case _updateOxemData then answers
    // kMtgErrNotInMeeting.
    const uint8_t action = m_conference && oxem_conf_check_path(m_conference, kServerPathMtgSyncInfo) == 0
                               ? OXEM_ACTION_UPDATE
                               : OXEM_ACTION_CREATE;
    // A duplicate of the block goes out, and _updateOxemData's OxemUpdate takes it over. The last
    // three arguments land as param_dw3 0, param_dw 0 and param_dw2 0xFFFFFFFF.
    int r = _updateOxemData(OXEM_DATA_TYPE_BINARY, action, 0, kServerPathMtgSyncInfo, block.DuplicateChained(), 0, 0,
                            0xFFFFFFFFu);
    if (r != 0) {
        MTG_ERROR_UP("modify sync info,ret=" << r);
        return kMtgErrEncode;
    }
    m_presenterSyncInfo = info;
    MTG_INFO_UP("send presenter sync info,module=" << SyncText(info));
    return kMtgOk;
}

// Fills one OxemUpdate with our uid, priority 0 and the given fields, then applies it with
// oxem_conf_modify. The parameters arrive as param3, param1, param2 and go to param_dw3, param_dw
// and param_dw2. A param2 of 0 is sent as 0xFFFFFFFF, and a null path becomes an empty one.
int CMtgWhiteboardImpl::_updateOxemData(uint8_t dataType, uint8_t action, uint8_t attribute, const char* path,
                                        CRtMessageBlock* payload, uint32_t param3, uint32_t param1, uint32_t param2) {
    OxemUpdate update;  // owns the payload from here on
    update.param_bs = payload;
    // The check comes after the payload is handed over, so update holds the payload on this early
    // return as well.
    if (!m_conference) return kMtgErrNotInMeeting;
    update.data_type = dataType;
    update.action = action;
    update.attrib = attribute;
    update.priority = 0;
    update.path = path ? path : "";
    update.uid = m_selfUid;
    update.param_dw = param1;
    update.param_dw2 = param2 == 0 ? 0xFFFFFFFFu : param2;
    update.param_dw3 = param3;
    int r = oxem_conf_modify(m_conference, &update);
    if (r != 0) MTG_ERROR_UP("udpate oxem failed,nRet=" << r);
    return r;
}

uint32_t CMtgWhiteboardImpl::_presenterUid() const {
    // The control object's role holder; the last presenter signalled while it names none.
    const uint32_t holder = m_control ? m_control->getPresenterUid() : 0;
    // Example: if the control object names 0 and onModifyPresenter last gave 42, the answer is 42;
    // if the control object names 7, the answer is 7 whatever m_presenter holds. Without a control
    // object only m_presenter counts.
    return holder ? holder : m_presenter;
}

void CMtgWhiteboardImpl::_followPresenter(const MtgSyncInfo& info) {
    // Drops an info equal to the last one followed or published, so a repeated record notifies the
    // handler once. The handler gets a pointer to the member, which changes on the next follow.
    if (MtgSameSyncInfo(info, m_presenterSyncInfo)) {
        MTG_ERROR_UP("meeting syncInfo not change ");
        return;
    }
    m_presenterSyncInfo = info;
    MTG_INFO_UP("meeting presenter sync info,module=" << SyncText(m_presenterSyncInfo));
    if (m_handler) m_handler->onMtgSyncInfo(&m_presenterSyncInfo);
}

void CMtgWhiteboardImpl::onModifyMeetingSyncInfo(MtgSyncInfo* info) {
    if (!info) return;
    // Only the presenter decides what everyone is shown: the writer of the change must be the presenter.
    const uint64_t writer = m_control ? m_control->dispatchWriter() : 0;
    // Our own write coming back: what we show was set when we sent it, and an echo that arrives after a later
    // write of ours must not turn the view back.
    if (writer != 0 && writer == m_selfUid) return;
    const uint32_t presenter = _presenterUid();
    // The info is refused when the writer is unknown, when there is no presenter yet, or when the
    // writer is someone else.
    if (writer == 0 || presenter == 0 || writer != presenter) {
        MTG_WARN("sync info not from the presenter, ignored,writer=" << writer << ",presenter=" << presenter);
        // A known writer's info is kept, in place of any earlier held one, in case its presenter
        // record arrives later. Example: writer 7 while the presenter is still 3 means the info is
        // held, and onModifyPresenter(..., 7) then shows it.
        if (writer != 0) {
            m_heldSyncInfo = *info;
            m_heldWriter = writer;
        }
        return;
    }
    // An accepted info from the presenter makes any held one stale.
    m_heldWriter = 0;
    _followPresenter(*info);
}

void CMtgWhiteboardImpl::onModifyPresenter(uint32_t, uint32_t newPresenter) {
    // Stored for _presenterUid, which uses it while the control object names no holder.
    m_presenter = newPresenter;
    // A sync info its writer published before the presenter record reached us.
    if (m_heldWriter != 0 && m_heldWriter == newPresenter && newPresenter != m_selfUid) {
        // The hold is cleared before following, so a later presenter change cannot replay it.
        m_heldWriter = 0;
        _followPresenter(m_heldSyncInfo);
    } else if (m_heldWriter != newPresenter) {
        // Another user became presenter, not the held info's writer, so the held info is dropped.
        m_heldWriter = 0;
    }
    // Who becomes presenter while showing a whiteboard publishes its view at once.
    if (newPresenter != 0 && newPresenter == m_selfUid && m_syncInfo.module == kSyncModuleWhiteboard &&
        !MtgSameSyncInfo(m_syncInfo, m_presenterSyncInfo))
        _sendMtgSyncInfo(m_syncInfo);
}

// ----- events -----

void CMtgWhiteboardImpl::onWhiteboardAdd(uint32_t creatorUid, uint64_t id, uint32_t width, uint32_t height,
                                         const char* name, bool shared) {
    // The engine's whiteboard events reach the handler unchanged; with no handler they are
    // dropped.
    if (m_handler) m_handler->onWhiteboardAdd(creatorUid, id, width, height, name, shared);
}

void CMtgWhiteboardImpl::onWhiteboardRemove(uint64_t id) {
    if (m_handler) m_handler->onWhiteboardRemove(id);
}

// Pulls the view back to the presenter's. When a stroke by the presenter arrives while our local
// view differs from the presenter's, the presenter's info is announced again. Example: we show
// page 4, the presenter's last info is page 2, and the presenter draws, so the handler gets page 2
// again. needRoomReady makes the check wait for m_roomReady.
void CMtgWhiteboardImpl::_checkPresenterView(uint32_t strokeUid, bool needRoomReady) {
    if (needRoomReady && !m_roomReady) return;
    if (!m_handler || strokeUid == 0 || strokeUid != _presenterUid()) return;
    if (MtgSameSyncInfo(m_presenterSyncInfo, m_syncInfo)) return;
    MTG_INFO_UP("meeting presenter sync info,module=" << SyncText(m_presenterSyncInfo));
    m_handler->onMtgSyncInfo(&m_presenterSyncInfo);
}

void CMtgWhiteboardImpl::onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    if (m_annotationHandler) m_annotationHandler->onStrokeAdd(docId, pageId, stroke);
    // The annotation handler hears every stroke. Only a non-null stroke's owner is checked, and
    // only once the room is ready.
    if (stroke) _checkPresenterView(stroke->strokeOwnerId, true);
}

void CMtgWhiteboardImpl::onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    if (m_annotationHandler) m_annotationHandler->onStrokeAppend(docId, pageId, stroke);
}

void CMtgWhiteboardImpl::onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    if (m_annotationHandler) m_annotationHandler->onStrokeModify(docId, pageId, stroke);
}

void CMtgWhiteboardImpl::onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) {
    if (m_annotationHandler) m_annotationHandler->onStrokeRemove(docId, pageId, uid, index);
    // A removal is checked by the uid passed in, without waiting for the room to be ready.
    _checkPresenterView(uid, false);
}

void CMtgWhiteboardImpl::onRemoveAllStroke(uint64_t docId, uint64_t pageId) {
    if (m_annotationHandler) m_annotationHandler->onRemoveAllStroke(docId, pageId);
}

void CMtgWhiteboardImpl::onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount, uint32_t redoCount) {
    if (m_annotationHandler) m_annotationHandler->onStrokeCountChange(docId, pageId, undoCount, redoCount);
}

}  // namespace mtg
