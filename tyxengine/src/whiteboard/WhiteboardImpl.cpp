/*
 * Keeps a conference's whiteboards: annotation pages found by document and page id, and annotation
 * views mapped from caller canvases to those pages. Public calls pass through _run onto the engine
 * thread. Writes go to the conference store under /wb, and m_echo records each one so that its
 * echo is skipped. Remote records arrive through network_callback, which adds or drops pages;
 * stroke events from m_antNetwork are forwarded to the pages and the handler. init must precede
 * onRoomJoin; leaving deletes every page and view.
 */
#include "whiteboard/WhiteboardImpl.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "annotation/AnnotationImpl.h"
#include "annotation/AnnotationPage.h"
#include "engine/TyxEngineLog.h"
#include "log/TyxLog.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"

namespace tyx {

namespace {

constexpr const char* kWbPrefix = "/wb";
constexpr const char* kWbInfo = "/wb/info";
constexpr const char* kWbCountPath = "/wb/info/count";
constexpr uint32_t kWbWidth = 1920;
constexpr uint32_t kWbHeight = 1080;

// Example: prefix "/wb/info" and id 5 give "/wb/info/5".
std::string _idPath(const char* prefix, uint64_t id) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s/%llu", prefix, static_cast<unsigned long long>(id));
    return buf;
}

// Returns 0 for every failure: empty text, more than 20 characters, a lone '-', any non-digit, or
// a value out of range. Example: "-12" gives -12 and "12a" gives 0. The caller therefore treats id
// 0 as unusable.
int64_t _signed(const std::string& text) {
    if (text.empty() || text.size() > 20) return 0;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return 0;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return 0;
    // errno is cleared first, so that an ERANGE from strtoll can be told apart from a value left
    // over from earlier calls.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 ? static_cast<int64_t>(v) : 0;
}

// Sizes the block from Length(). On an encoding failure the block is destroyed and nullptr is
// returned; otherwise the caller receives the block and passes it on to _write.
template <class Pdu>
CRtMessageBlock* _encode(const Pdu& pdu) {
    uint32_t length = pdu.Length();
    auto* block = new CRtMessageBlock(length);
    if (pdu.Encode(*block) != 0) {
        block->DestroyChained();
        return nullptr;
    }
    return block;
}

}  // namespace

CWhiteboardImpl::CWhiteboardImpl() = default;

// Passing a null callback to oxem_conf_register undoes the /wb registration made in _init.
CWhiteboardImpl::~CWhiteboardImpl() {
    m_antNetwork.unregisterOxem();
    if (m_registered) oxem_conf_register(m_oxemConfId, kWbPrefix, nullptr, nullptr);
    m_registered = false;
    _clear();
}

// Calls fn directly when m_thread is null or is the current thread. Otherwise fn goes to
// RtRunOnThreadSyn on m_thread, and its int result is returned.
template <class F>
int CWhiteboardImpl::_run(F&& fn) {
    if (!m_thread || CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
    return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
}

// Must come before addCanvas, because each annotation view is given m_thread.
void CWhiteboardImpl::init(CRtThread* thread, CAntFileStore* files) {
    m_thread = thread;
    m_files = files;
    m_antNetwork.setFileStore(files);
}

// ---- room events ----

void CWhiteboardImpl::onRoomJoin(uint64_t confId, uint32_t uid) {
    m_roomJoined = true;
    m_oxemConfId = confId;
    m_selfUid = uid;
    _init();
}

// Reads a seconds value from the conference options, using 0 on failure, and keeps its difference
// from local seconds; addCanvas passes this offset to every view. Example: 1000 against 990 gives
// 10. Unregistering before registering, and disconnecting before connecting, keep a rejoin from
// hooking up the same receivers twice.
void CWhiteboardImpl::_init() {
    uint32_t seconds = 0;
    if (oxem_get_option(m_oxemConfId, 13, &seconds, nullptr) != 0) seconds = 0;
    m_serverTickOffset = static_cast<int64_t>(seconds) - static_cast<int64_t>(AntLocalSeconds());
    int ret = oxem_conf_register(m_oxemConfId, kWbPrefix, &CWhiteboardImpl::network_callback, this);
    m_registered = ret == 0;
    if (ret != 0) TYX_ERROR("register /wb failed,ret=" << ret);
    m_antNetwork.unregisterOxem();
    m_antNetwork.registerOxem(m_oxemConfId, kAntKindWhiteboard, m_selfUid);
    m_echo.clear();
    m_antNetwork.disconnectStrokes(this);
    m_antNetwork.sigReqImageComplete.disconnect(this);
    m_antNetwork.connectStrokes(this);
    m_antNetwork.sigReqImageComplete.connect(this, &CWhiteboardImpl::onReqImageComplete);
    TYX_INFO("whiteboard joined,confId=" << m_oxemConfId << ",uid=" << m_selfUid
                                         << ",offset=" << m_serverTickOffset);
}

void CWhiteboardImpl::onRoomReady() {
    m_roomReady = true;
}

void CWhiteboardImpl::onRoomLeave() {
    _leave();
}
void CWhiteboardImpl::onRoomDisconnect() {
    _leave();
}

// Leaving and disconnecting take the same path. After it, every view pointer handed out by
// getAnnotation and every page pointer has been deleted.
void CWhiteboardImpl::_leave() {
    m_roomJoined = false;
    m_roomReady = false;
    m_antNetwork.unregisterOxem();
    m_antNetwork.disconnectStrokes(this);
    m_antNetwork.sigReqImageComplete.disconnect(this);
    if (m_registered) oxem_conf_register(m_oxemConfId, kWbPrefix, nullptr, nullptr);
    m_registered = false;
    _clear();
}

// Also resets the whiteboard counter, so numbering after a rejoin depends on the counter record
// read back from the store.
void CWhiteboardImpl::_clear() {
    TYX_INFO("_clear");
    for (auto& [canvas, ant] : m_antViews) delete ant;
    m_antViews.clear();
    for (auto* page : m_antPages) delete page;
    m_antPages.clear();
    m_lastDocId = 0;
    m_removingAll = false;
}

// ---- interface ----

int CWhiteboardImpl::setEventHandler(ITyxWhiteboardEvHandler* handler) {
    return _run([&] {
        m_evHandler = handler;
        return 0;
    });
}

int CWhiteboardImpl::setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) {
    return _run([&] {
        m_antEvHandler = handler;
        return 0;
    });
}

// The count includes pages made by _pageForStroke for remote strokes, whose page id may differ
// from 1.
int CWhiteboardImpl::getWhiteboardCount(uint32_t* count) {
    return _run([&] {
        if (count) *count = static_cast<uint32_t>(m_antPages.size());
        return 0;
    });
}

int CWhiteboardImpl::getWhiteboardIdByIdx(uint32_t index, uint64_t* id) {
    return _run([&] {
        // 3 means the index is past the end; pages are indexed in the order they were added.
        if (index >= m_antPages.size()) return 3;
        if (id) *id = m_antPages[index]->docId();
        return 0;
    });
}

// The payload may be null for a create or destroy that carries no data. Only a write that succeeds
// is noted in m_echo, so that OnRecvResourceUpdate can skip its echo.
int CWhiteboardImpl::_write(uint8_t dataType, uint8_t action, const std::string& path,
                            CRtMessageBlock* payload) {
    OxemUpdate rec;
    rec.data_type = dataType;
    rec.action = action;
    rec.attrib = 0;
    rec.priority = 0;
    rec.path = path;
    rec.uid = 0;
    rec.param_dw = 0;
    rec.param_dw2 = 0xFFFFFFFF;
    rec.param_dw3 = 0;
    rec.param_bs = payload;  // the record owns this reference
    int ret = oxem_conf_modify(m_oxemConfId, &rec);
    if (ret == 0) m_echo.noteWrite(path, action);
    return ret;
}

void CWhiteboardImpl::sendLastDocId() {
    CTyxPduWhiteboardID pdu(m_lastDocId);
    CRtMessageBlock* block = _encode(pdu);
    if (!block) {
        TYX_ERROR("encode wbID failed");
        return;
    }
    // A nonzero result from oxem_conf_check_path leads to CREATE, and zero leads to UPDATE. A
    // failure is only logged.
    uint8_t action =
        oxem_conf_check_path(m_oxemConfId, kWbCountPath) != 0 ? OXEM_ACTION_CREATE : OXEM_ACTION_UPDATE;
    int ret = _write(OXEM_DATA_TYPE_BINARY, action, kWbCountPath, block);
    TYX_INFO("sendLastDocId=" << m_lastDocId << ",action=" << static_cast<int>(action) << ",ret=" << ret);
}

// Returns 203 before a room has been joined, and 206 when the info record cannot be created. The
// counter advances and is sent before those writes, so a failed add still uses up a number.
int CWhiteboardImpl::addWhiteboard(uint64_t* id, const char* name, bool share) {
    return _run([&] {
        if (m_oxemConfId == 0) return 203;
        ++m_lastDocId;
        sendLastDocId();
        // The creator's uid sits in the high 32 bits and the counter in the low 32. Example: uid 7
        // and counter 3 give 30064771075.
        uint64_t wbId = (static_cast<uint64_t>(m_selfUid) << 32) | m_lastDocId;
        int ret = _write(OXEM_DATA_TYPE_BINARY, OXEM_ACTION_CREATE, _idPath(kWbInfo, wbId), nullptr);
        if (ret != 0) {
            TYX_ERROR("create whiteboard info failed,ret=" << ret << ",wbId=" << wbId);
            return 206;
        }
        if (id) *id = wbId;
        std::string wbName = name ? name : "whiteboard-default";
        CTyxPduWhiteboardInfo info(kWbWidth, kWbHeight, wbName.c_str(), share);
        if (CRtMessageBlock* block = _encode(info)) {
            char path[128];
            std::snprintf(path, sizeof path, "%s/%llu/%d", kWbPrefix, static_cast<unsigned long long>(wbId),
                          1);
            // Writes the size, name and share flag under "/wb/<id>/1". A failure here is only
            // logged, and the call still returns 0.
            ret = _write(OXEM_DATA_TYPE_BINARY, OXEM_ACTION_CREATE, path, block);
            if (ret != 0) TYX_ERROR("create whiteboard page failed,ret=" << ret << ",wbId=" << wbId);
        }
        // The echo of our own writes is skipped when it comes back, so the local page is made here
        // and not in onAddPage.
        if (!findPage(wbId, 1))
            m_antPages.push_back(new AnnotationPage(m_selfUid, m_selfUid, wbId, 1, &m_antNetwork, kWbWidth,
                                                    kWbHeight, wbName, m_files));
        ENGINE_MILESTONE("ITyxEngine addWhiteboard,done,ret=" << 0 << ",wbId=" << wbId
                                                              << ",shared=" << (share ? 1 : 0));
        return 0;
    });
}

// Returns 3 for an unknown id and 206 when the info record cannot be destroyed. A failure to
// destroy the folder is logged, and removal goes on.
int CWhiteboardImpl::removeWhiteboard(uint64_t id) {
    return _run([&] {
        if (!findPage(id, 1)) return 3;
        int ret = _write(OXEM_DATA_TYPE_BINARY, OXEM_ACTION_DESTROY, _idPath(kWbInfo, id), nullptr);
        if (ret != 0) {
            TYX_ERROR("destroy whiteboard info failed,ret=" << ret << ",wbId=" << id);
            return 206;
        }
        ret = _write(OXEM_DATA_TYPE_FOLDER, OXEM_ACTION_DESTROY, _idPath(kWbPrefix, id), nullptr);
        if (ret != 0) TYX_ERROR("destroy whiteboard folder failed,ret=" << ret << ",wbId=" << id);
        m_antNetwork.removeAntDoc(id);
        // The page is looked up again instead of reusing the earlier result.
        if (AnnotationPage* page = findPage(id, 1)) _deletePage(page);
        ENGINE_MILESTONE("ITyxEngine removeWhiteboard,done,ret=" << 0 << ",wbId=" << id);
        return 0;
    });
}

// Returns 3 for a null canvas and 6 before a room is joined. A canvas already in the map returns 0
// and keeps its existing view. Views are deleted by removeCanvas or _clear.
int CWhiteboardImpl::addCanvas(void* canvas) {
    return _run([&] {
        if (!canvas) return 3;
        if (!m_roomJoined) {
            TYX_ERROR("status error, not room joined");
            return 6;
        }
        if (m_antViews.count(canvas)) return 0;
        auto* ant = new CAnnotationImpl(m_thread);
        ant->setServerTickOffset(m_serverTickOffset);
        ant->setSelfUid(m_selfUid);
        m_antViews[canvas] = ant;
        return 0;
    });
}

int CWhiteboardImpl::setCanvasWhiteboard(void* canvas, uint64_t id, const char* bkgColor) {
    return _run([&] {
        auto it = canvas ? m_antViews.find(canvas) : m_antViews.end();
        if (it == m_antViews.end()) return 3;
        // An unknown id makes findPage return null, which leaves the view without a page while the
        // call still returns 0.
        it->second->setAntPage(findPage(id, 1), m_antEvHandler);
        it->second->setBkgndColor(bkgColor);
        return 0;
    });
}

int CWhiteboardImpl::setCanvasRect(void* canvas, TyxRect rect) {
    return _run([&] {
        // Only checks the canvas and logs the rectangle; nothing is stored.
        if (!canvas || !m_antViews.count(canvas)) return 3;
        TYX_INFO("canvas=" << canvas << ", rc.left=" << rect.left << ", rc.top=" << rect.top
                           << ", rc.right=" << rect.right << ", rc.bottom=" << rect.bottom);
        return 0;
    });
}

int CWhiteboardImpl::setCanvasViewOrgin(void*, PointTrack) {
    // Always returns 5 and is not passed through _run.
    return 5;
}

int CWhiteboardImpl::removeCanvas(void* canvas) {
    return _run([&] {
        auto it = canvas ? m_antViews.find(canvas) : m_antViews.end();
        if (it == m_antViews.end()) return 3;
        // The view is detached from its page before it is deleted.
        it->second->setAntPage(nullptr, nullptr);
        delete it->second;
        m_antViews.erase(it);
        return 0;
    });
}

int CWhiteboardImpl::getAnnotation(void* canvas, ITyxAnnotation** out) {
    return _run([&] {
        auto it = canvas ? m_antViews.find(canvas) : m_antViews.end();
        if (it == m_antViews.end()) return 3;
        // The view stays owned by this object and becomes invalid after removeCanvas or a leave.
        if (out) *out = it->second;
        return 0;
    });
}

int CWhiteboardImpl::setWatermarkWhiteboard(uint64_t id, const char*, const char*, int, WatermarkPos) {
    // Returns 5 when the whiteboard exists and 3 when it does not; the watermark arguments are not
    // used.
    return _run([&] { return findPage(id, 1) ? 5 : 3; });
}

// ---- pages ----

AnnotationPage* CWhiteboardImpl::findPage(uint64_t doc, uint64_t page) const {
    for (auto* p : m_antPages)
        if (p->docId() == doc && p->pageId() == page) return p;
    return nullptr;
}

// Views showing the page are detached first, so none keeps a pointer to the deleted page.
void CWhiteboardImpl::_deletePage(AnnotationPage* page) {
    for (auto& [canvas, ant] : m_antViews)
        if (ant->getAntPage() == page) ant->setAntPage(nullptr, nullptr);
    for (auto it = m_antPages.begin(); it != m_antPages.end(); ++it) {
        if (*it == page) {
            m_antPages.erase(it);
            break;
        }
    }
    delete page;
}

void CWhiteboardImpl::onAddPage(uint32_t uid, uint64_t id, uint32_t width, uint32_t height,
                                const std::string& name, bool share) {
    TYX_INFO("uid=" << uid << ",wbId=" << id << ",width=" << width << ",height=" << height << ",name=" << name
                    << ",share=" << share);
    // For an existing page only the size is updated; its name is left as it was. A new page
    // records uid as its owner.
    if (AnnotationPage* page = findPage(id, 1)) {
        page->setSize(width, height);
    } else {
        m_antPages.push_back(
            new AnnotationPage(m_selfUid, uid, id, 1, &m_antNetwork, width, height, name, m_files));
    }
    if (m_evHandler) m_evHandler->onWhiteboardAdd(uid, id, width, height, name.c_str(), share);
}

void CWhiteboardImpl::onRemovePage(uint64_t id, uint64_t page) {
    TYX_INFO("wbId=" << id << ",page=" << page);
    if (AnnotationPage* p = findPage(id, page)) _deletePage(p);
    // The handler is told of the removal even when no matching page was found.
    if (m_evHandler) m_evHandler->onWhiteboardRemove(id);
}

// Returns 0 for other message types or a null user, and 1 when the count is 0 or the data is null.
// Otherwise every record in the array is handled in order.
int CWhiteboardImpl::network_callback(void* user, uint64_t, short msg, uint64_t, uint64_t count, void* data) {
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE || !user) return 0;
    if (count == 0 || !data) return 1;
    auto* self = static_cast<CWhiteboardImpl*>(user);
    auto* records = static_cast<OxemUpdate*>(data);
    for (uint64_t i = 0; i < count; ++i) self->OnRecvResourceUpdate(records[i]);
    return 0;
}

void CWhiteboardImpl::OnRecvResourceUpdate(const OxemUpdate& update) {
    // Compares only the first three characters with "/wb"; the component check below is stricter.
    if (update.path.compare(0, 3, kWbPrefix) != 0) return;
    if (m_echo.isEcho(update.path, update.action, update.uid, m_selfUid)) return;  // our own write
    std::vector<std::string> c = AntNetwork::_splitPath(update.path);
    TYX_DETAIL("path=" << update.path);
    if (c.size() < 2 || c[0] != "wb") return;
    bool payload = update.param_bs && update.param_bs->GetChainedLength() > 0;
    // Counter records only raise m_lastDocId and never lower it, so numbering stays above every
    // number seen from others.
    if (c[1] == "info") {
        if (c.size() >= 3 && c[2] == "count" && payload) {
            CTyxPduWhiteboardID pdu;
            // Decode works on a duplicate, which leaves the record's own block as it was.
            std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(
                update.param_bs->DuplicateChained());
            if (pdu.Decode(*copy) != 0) {
                TYX_ERROR("dropped a damaged whiteboard counter");
                return;
            }
            if (pdu.getWhiteboardID() > m_lastDocId) m_lastDocId = pdu.getWhiteboardID();
        }
        return;
    }
    // An id that is not numeric parses as 0 and the record is dropped. The creator's uid is taken
    // back from the high 32 bits.
    uint64_t id = static_cast<uint64_t>(_signed(c[1]));
    if (id == 0) return;
    if (update.action == OXEM_ACTION_DESTROY) {
        // A whiteboard is closed by its creator, the host or an assistant only.
        if (!AntNetwork::MayRemove(m_oxemConfId, update.uid, static_cast<uint32_t>(id >> 32), id)) {
            TYX_ERROR("dropped,path=" << update.path << " closed by uid=" << update.uid
                                      << ", who may not close another's whiteboard");
            return;
        }
        onRemovePage(id, 1);
    } else if (update.action == OXEM_ACTION_CREATE && c.size() >= 3) {
        if (!payload) {
            TYX_ERROR("dropped a whiteboard without data,path=" << update.path);
            return;
        }
        CTyxPduWhiteboardInfo pdu;
        std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(update.param_bs->DuplicateChained());
        if (pdu.Decode(*copy) != 0)
            TYX_WARN("whiteboard info unreadable, defaults kept,path=" << update.path);
        onAddPage(static_cast<uint32_t>(id >> 32), id, pdu.getWhiteboardWidth(), pdu.getWhiteboardHeight(),
                  pdu.getWhiteboardName(), pdu.getWhiteboardShare());
    }
}

// ---- annotation ----

AnnotationPage* CWhiteboardImpl::_pageForStroke(uint64_t doc, uint64_t page) {
    if (AnnotationPage* p = findPage(doc, page)) return p;
    auto* p = new AnnotationPage(m_selfUid, static_cast<uint32_t>(doc >> 32), doc, page, &m_antNetwork,
                                 kWbWidth, kWbHeight, "revWhiteboard", m_files);
    m_antPages.push_back(p);
    return p;
}

void CWhiteboardImpl::onAddStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    AnnotationPage* p = _pageForStroke(doc, page);
    bool image = stroke->strokeType == kTyxStrokeTypeImage;
    if (image)
        p->onRemoteAddImageStroke(stroke, !m_roomReady);
    else
        p->onRemoteAddStroke(stroke, !m_roomReady);
    // An image stroke with no content yet is not reported here; onReqImageComplete reports it once
    // its data has arrived.
    if (m_antEvHandler && (!image || !stroke->content.empty()))
        m_antEvHandler->onStrokeAdd(doc, page, stroke);
}

void CWhiteboardImpl::onModifyStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    AnnotationPage* p = findPage(doc, page);
    // Only image strokes are modified, and the handler hears of it only when the page reports a
    // change.
    if (!p || stroke->strokeType != kTyxStrokeTypeImage) return;
    if (p->onRemoteModifyImageStroke(*stroke) && m_antEvHandler)
        m_antEvHandler->onStrokeModify(doc, page, stroke);
}

void CWhiteboardImpl::onAppendStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteAppendStroke(*stroke);
    if (m_antEvHandler) m_antEvHandler->onStrokeAppend(doc, page, stroke);
}

void CWhiteboardImpl::onRemoveStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteRemoveStroke(uid, index);
    // Between a begin and an end of remove-all, single removals are still applied to the page but
    // are not reported; the handler gets one onRemoveAllStroke at the begin instead.
    if (m_removingAll) return;
    TYX_INFO("docid=" << doc << ",pageid=" << page << ",uid=" << uid << ",index=" << index);
    if (m_antEvHandler) m_antEvHandler->onStrokeRemove(doc, page, uid, index);
}

void CWhiteboardImpl::onRemoveAllStroke(uint64_t doc, uint64_t page, bool begin) {
    TYX_INFO("docid=" << doc << ",pageid=" << page << ",begin=" << begin);
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteRemoveAllStroke(begin);
    m_removingAll = begin;
    if (begin && m_antEvHandler) m_antEvHandler->onRemoveAllStroke(doc, page);
}

void CWhiteboardImpl::onReqImageComplete(uint64_t doc, uint64_t page, uint32_t index, uint32_t uid,
                                         const char* path) {
    TYX_INFO("docid=" << doc << ",pageid=" << page << ",index=" << index << ",uid=" << uid
                      << ",path=" << path);
    AnnotationPage* p = _pageForStroke(doc, page);
    // A null path is passed to the page as an empty string.
    AntStroke* stroke = p->onRemoteAddImageData(uid, index, path ? path : "");
    if (stroke && m_antEvHandler) m_antEvHandler->onStrokeAdd(doc, page, stroke);
}

}  // namespace tyx
