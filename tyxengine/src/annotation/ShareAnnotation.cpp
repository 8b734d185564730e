/*
 * Receives a screen sharer's annotation. Background pictures arrive under "/antimg/as" through
 * network_callback and OnRecvAntImgUpdate, and stroke changes arrive from m_antNetwork through the
 * on*Stroke slots. Both paths find or create pages in m_pages with _pageFor, and canvases in
 * m_antCanvases are bound to the page whose document id equals the annotation id. onRoomJoin comes
 * first: it clears earlier state, records the conference and own uid, and registers both prefixes.
 * _leave, run on leave, on disconnect and in the destructor, unregisters and deletes every page
 * and canvas.
 */
#include "annotation/ShareAnnotation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "annotation/AnnotationImpl.h"
#include "annotation/AnnotationPage.h"
#include "annotation/AntFileStore.h"
#include "log/TyxLog.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"

namespace tyx {

namespace {
// This prefix is ten characters long, and OnRecvAntImgUpdate compares exactly ten leading
// characters of each path against it.
constexpr const char* kAntImgPrefix = "/antimg/as";
constexpr const char* kPageName = "revScreenShareAnt";

// Parses a decimal annotation id from a path component and returns 0 for anything rejected: empty
// text, more than 20 characters, any non-digit (a sign included), or a value above
// 18446744073709551615, which strtoull reports through ERANGE. Callers treat 0 as no id.
uint64_t _unsigned(const std::string& text) {
    if (text.empty() || text.size() > 20) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    // errno must be cleared first, because strtoull only sets it on error.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 ? static_cast<uint64_t>(v) : 0;
}
}  // namespace

CShareAnnotation::CShareAnnotation() = default;

CShareAnnotation::~CShareAnnotation() {
    _leave();
}

template <class F>
int CShareAnnotation::_run(F&& fn) {
    // Runs inline when no thread is set or when already on it. Elsewhere it waits for the engine
    // thread, so the callers' by-reference captures stay valid.
    if (!m_thread || CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
    return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
}

void CShareAnnotation::init(CRtThread* thread, CAntFileStore* files) {
    m_thread = thread;
    m_files = files;
}

void CShareAnnotation::onRoomJoin(uint64_t confId, uint32_t uid) {
    // A join without a leave first drops the previous conference's registration, pages and
    // canvases.
    _leave();
    m_confId = confId;
    m_selfUid = uid;
    uint32_t seconds = 0;
    // If the option cannot be read, seconds stays 0 and the offset becomes minus the local
    // seconds.
    if (oxem_get_option(confId, 13, &seconds, nullptr) != 0) seconds = 0;
    m_serverTickOffset = static_cast<int64_t>(seconds) - static_cast<int64_t>(AntLocalSeconds());
    int ret = oxem_conf_register(confId, kAntImgPrefix, &CShareAnnotation::network_callback, this);
    // Remembered so that _leave unregisters the prefix only when this registration succeeded.
    m_registered = ret == 0;
    if (ret != 0) TYX_ERROR("register /antimg/as failed,ret=" << ret);
    m_antNetwork.registerOxem(confId, kAntKindScreenShare, uid);
    m_antNetwork.connectStrokes(this);
}

void CShareAnnotation::_leave() {
    m_roomReady = false;
    m_antNetwork.unregisterOxem();
    m_antNetwork.disconnectStrokes(this);
    if (m_registered) oxem_conf_register(m_confId, kAntImgPrefix, nullptr, nullptr);
    m_registered = false;
    _clear();
}

void CShareAnnotation::_clear() {
    // Canvases are freed before pages because each canvas holds a page pointer.
    for (auto& [view, ant] : m_antCanvases) delete ant;
    m_antCanvases.clear();
    for (auto* page : m_pages) delete page;
    m_pages.clear();
    // A remove-all that was begun and never ended does not carry over.
    m_removingAll = false;
}

// ---- canvases ----

int CShareAnnotation::setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) {
    return _run([&] {
        m_antEvHandler = handler;
        return 0;
    });
}

int CShareAnnotation::addAnnotationCanvas(void* view, uint64_t antId) {
    return _run([&] {
        TYX_INFO("canvas=" << view << ", antId=" << antId);
        // 3 answers a null view, a zero id, a view already bound, and an annotation with no page
        // yet.
        if (!view || antId == 0) return 3;
        if (m_antCanvases.count(view)) {
            TYX_WARN("already bound canvas =" << view);
            return 3;
        }
        AnnotationPage* page = nullptr;
        // Takes the first page, in creation order, whose document id is antId, whatever its page
        // id; such a page exists only once a background picture or a stroke for that annotation
        // has arrived.
        for (auto* p : m_pages) {
            if (p->docId() == antId) {
                page = p;
                break;
            }
        }
        if (!page) {
            TYX_WARN("not begin to start screen share ant");
            return 3;
        }
        // The offset and uid are copied in now; a canvas made before a later join would not see
        // new values, but _leave frees canvases anyway.
        auto* ant = new CAnnotationImpl(m_thread);
        ant->setAntPage(page, m_antEvHandler);
        ant->setServerTickOffset(m_serverTickOffset);
        ant->setSelfUid(m_selfUid);
        m_antCanvases[view] = ant;
        return 0;
    });
}

int CShareAnnotation::removeAnnotationCanvas(void* view) {
    return _run([&] {
        TYX_INFO("canvas=" << view);
        auto it = view ? m_antCanvases.find(view) : m_antCanvases.end();
        if (it == m_antCanvases.end()) return 3;
        // The page is detached before the canvas is deleted.
        it->second->setAntPage(nullptr, nullptr);
        delete it->second;
        m_antCanvases.erase(it);
        return 0;
    });
}

int CShareAnnotation::setCanvasRect(void* view, TyxRect rect) {
    return _run([&] {
        // Only validates the view and logs; the rect is not kept.
        if (!view || !m_antCanvases.count(view)) return 3;
        TYX_INFO("canvas=" << view << ", rc.left=" << rect.left << ", rc.top=" << rect.top
                           << ", rc.right=" << rect.right << ", rc.bottom=" << rect.bottom);
        return 0;
    });
}

int CShareAnnotation::getAnnotation(void* view, ITyxAnnotation** out) {
    return _run([&] {
        TYX_INFO("canvas=" << view);
        auto it = view ? m_antCanvases.find(view) : m_antCanvases.end();
        if (it == m_antCanvases.end()) return 3;
        // out may be null. The pointer handed out stays owned by m_antCanvases and becomes invalid
        // after removeAnnotationCanvas or a leave.
        if (out) *out = it->second;
        return 0;
    });
}

// ---- "/antimg/as" ----

int CShareAnnotation::network_callback(void* user, uint64_t conf, short msg, uint64_t, uint64_t count,
                                       void* data) {
    // Other message types and a null user are ignored with 0; 1 is returned only for an update
    // that lacks records.
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE || !user) return 0;
    if (count == 0 || !data) return 1;
    auto* self = static_cast<CShareAnnotation*>(user);
    // Updates of any other conference, such as one already left, are dropped.
    if (conf != self->m_confId) return 0;
    auto* records = static_cast<OxemUpdate*>(data);
    for (uint64_t i = 0; i < count; ++i) self->OnRecvAntImgUpdate(records[i]);
    return 0;
}

void CShareAnnotation::OnRecvAntImgUpdate(const OxemUpdate& update) {
    if (update.path.compare(0, 10, kAntImgPrefix) != 0) return;
    std::vector<std::string> c = AntNetwork::_splitPath(update.path);
    if (c.size() < 3) return;
    bool payload = update.param_bs && update.param_bs->GetChainedLength() > 0;
    // The count resource is told apart by its third path component.
    if (c[2] == "count") {
        if (!payload) return;
        CTyxPduScreenShareCount pdu;
        std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(update.param_bs->DuplicateChained());
        if (pdu.Decode(*copy) != 0) {
            TYX_ERROR("dropped a damaged annotation count");
            return;
        }
        // The count only ever rises, so a late, smaller count cannot lower it.
        if (pdu.GetCount() > m_lastAntImgCount) {
            m_lastAntImgCount = pdu.GetCount();
            TYX_INFO("ant count =" << m_lastAntImgCount);
        }
        return;
    }
    // The other resources need four components, and the third is the annotation id.
    if (c.size() < 4) return;
    switch (update.action) {
        case OXEM_ACTION_DATA:
            _handleNewAntBGImgPdu(update);
            return;
        case OXEM_ACTION_DESTROY: {
            uint64_t antId = _unsigned(c[2]);
            if (antId == 0) return;
            // The upper 32 bits of the id are the sharer's uid: 0x0000000700000001 gives uid 7.
            _handleStopAnt(static_cast<uint32_t>(antId >> 32), antId);
            return;
        }
        case OXEM_ACTION_CREATE:
            // A create carries no picture, so the resource's data is asked for by an update on the
            // same path.
            _requestAntBkImgData(update.path);
            return;
        default:
            return;
    }
}

int CShareAnnotation::_requestAntBkImgData(const std::string& path) {
    OxemUpdate rec;
    rec.data_type = OXEM_DATA_TYPE_DOCSHARE;
    rec.action = OXEM_ACTION_UPDATE;
    rec.path = path;
    int ret = oxem_conf_modify(m_confId, &rec);
    if (ret != 0) {
        TYX_ERROR("request background image. error:" << ret << path);
        return -1;
    }
    return 0;
}

void CShareAnnotation::_handleNewAntBGImgPdu(const OxemUpdate& update) {
    if (!update.param_bs || update.param_bs->GetChainedLength() == 0) return;
    CTyxPduScreenShareAntBKImg pdu;
    std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(update.param_bs->DuplicateChained());
    if (pdu.Decode(*copy) != 0) {
        TYX_ERROR("dropped a damaged background image,path=" << update.path);
        return;
    }
    uint32_t uid = pdu.getUserId();
    uint64_t antId = pdu.getSSAntId();
    // The picture is the sharer's own: its writer, where the tree reports one, must be the user it names.
    if (antId == 0 || (update.uid != 0 && update.uid != uid)) {
        TYX_ERROR("dropped a background image,path=" << update.path << ",uid=" << uid
                                                     << ",writer=" << update.uid << ",antId=" << antId);
        return;
    }
    char name[64];
    // One file name per annotation id: antBgImg-30064771073.jpg for 0x0000000700000001.
    std::snprintf(name, sizeof name, "antBgImg-%llu.jpg", static_cast<unsigned long long>(antId));
    std::string file;
    if (m_files)
        file = m_files->write(name, pdu.getImageData(),
                              pdu.getImgLenght() > 0 ? static_cast<size_t>(pdu.getImgLenght()) : 0);
    // An empty name means there is no store or the write failed; no page is made and no signal is
    // sent.
    if (file.empty()) {
        TYX_ERROR("open file error");
        return;
    }
    uint32_t width = pdu.getImgWidth() > 0 ? static_cast<uint32_t>(pdu.getImgWidth()) : 0;
    uint32_t height = pdu.getImgHeight() > 0 ? static_cast<uint32_t>(pdu.getImgHeight()) : 0;
    // Always page 1. If the page already exists, the new width and height are not applied to it.
    AnnotationPage* page = _pageFor(antId, 1, uid, width, height);
    page->setBackgroundImage(file);
    // The quality signal goes out first, then the start, then the handler's callback.
    sigAnnotationQuality.emit(uid);
    TYX_ERROR("call tyx sink,onStartAnnotation,uid=" << uid);
    sigStartAnnotation.emit(uid, antId, width, height);
    TYX_ERROR("call tyx sink,onAntBgPicAdd,uid=" << uid << ",path=" << file);
    if (m_antEvHandler) m_antEvHandler->onAntBgPicAdd(uid, antId, 1, file.c_str());
}

void CShareAnnotation::_handleStopAnt(uint32_t uid, uint64_t antId) {
    for (auto& [view, ant] : m_antCanvases) {
        AnnotationPage* p = ant->getAntPage();
        // Canvases are detached before the page is deleted, so none keeps a dangling pointer.
        if (p && p->docId() == antId) ant->setAntPage(nullptr, nullptr);
    }
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if ((*it)->docId() != antId) continue;
        if (m_files && !(*it)->backgroundImage().empty()) m_files->remove((*it)->backgroundImage());
        delete *it;
        // erase invalidates it, hence the break that follows at once.
        m_pages.erase(it);
        break;
    }
    // The signals go out even when no page had this id.
    sigAnnotationQuality.emit(uid);
    TYX_INFO("call tyx sink,onStopAnnotation,uid=" << uid << ",antID=" << antId);
    sigStopAnnotation.emit(uid, antId);
}

// ---- strokes ----

AnnotationPage* CShareAnnotation::findPage(uint64_t doc, uint64_t page) const {
    for (auto* p : m_pages)
        if (p->docId() == doc && p->pageId() == page) return p;
    return nullptr;
}

AnnotationPage* CShareAnnotation::_pageFor(uint64_t doc, uint64_t page, uint32_t sharer, uint32_t width,
                                           uint32_t height) {
    if (AnnotationPage* p = findPage(doc, page)) return p;
    auto* p =
        new AnnotationPage(m_selfUid, sharer, doc, page, &m_antNetwork, width, height, kPageName, m_files);
    m_pages.push_back(p);
    return p;
}

void CShareAnnotation::onAddStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    TYX_INFO("docid=" << doc << " ,pageid=" << page << " ,strokeOwnerId=" << stroke->strokeOwnerId
                      << " ,strokeType=" << stroke->strokeType << " ,strokeIndex=" << stroke->strokeIndex
                      << " ,timestamp=" << stroke->timestamp);
    // The sharer comes from the upper 32 bits of doc; 1920 × 1080 is used only when a stroke makes
    // the page before its picture arrives.
    AnnotationPage* p = _pageFor(doc, page, static_cast<uint32_t>(doc >> 32), 1920, 1080);
    // The flag is true for strokes received before onRoomReady.
    p->onRemoteAddStroke(stroke, !m_roomReady);
    if (m_antEvHandler) m_antEvHandler->onStrokeAdd(doc, page, stroke);
}

void CShareAnnotation::onAppendStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    // The handler is told even when no page exists.
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteAppendStroke(*stroke);
    if (m_antEvHandler) m_antEvHandler->onStrokeAppend(doc, page, stroke);
}

void CShareAnnotation::onModifyStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    if (m_antEvHandler) m_antEvHandler->onStrokeModify(doc, page, stroke);
}

void CShareAnnotation::onRemoveStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteRemoveStroke(uid, index);
    // Removes that arrive inside a remove-all reach the page but not the handler, which gets a
    // single onRemoveAllStroke instead.
    if (!m_removingAll && m_antEvHandler) m_antEvHandler->onStrokeRemove(doc, page, uid, index);
}

void CShareAnnotation::onRemoveAllStroke(uint64_t doc, uint64_t page, bool begin) {
    TYX_INFO("docid" << doc << ",pageid=" << page << ",begin=" << begin);
    if (AnnotationPage* p = findPage(doc, page)) p->onRemoteRemoveAllStroke(begin);
    // begin = false ends the suppression.
    m_removingAll = begin;
    if (begin && m_antEvHandler) m_antEvHandler->onRemoveAllStroke(doc, page);
}

}  // namespace tyx
