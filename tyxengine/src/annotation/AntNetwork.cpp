/*
 * Publishes annotation changes as records in the conference's shared data tree through oxem, and
 * turns received records back into typed signals. Publishers build a path from the module's
 * prefix, document, page, owner uid and index, encode the payload into a message block and hand it
 * to _modify, which notes each successful write in the echo filter. Received records flow from
 * antnetwork_callback to OnRecvResourceUpdate, which drops echoes and foreign prefixes and parses
 * the path with _convertAntPathToAction; _handleAnt then checks the writer and emits the matching
 * signal. registerOxem must come first: while m_confId is zero, publishers that reach _modify send
 * nothing and return -1.
 */
#include "annotation/AntNetwork.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "annotation/AntFileStore.h"
#include "log/TyxLog.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"

namespace tyx {

namespace {

// An all-ones marker in param_dw/param_dw2: an UPDATE with both fields equal to it is read by
// receivers as an append; with param_dw 0 it is a full modify.
constexpr uint32_t kAll = 0xFFFFFFFF;

// A decimal component read as a signed 64-bit number; 0 for anything that is not one.
int64_t _number(const std::string& text) {
    // Up to 20 characters with an optional leading '-': "-5" gives -5, "12a" and "-" give 0, and
    // an out-of-range value such as twenty nines gives 0 because strtoll sets ERANGE.
    if (text.empty() || text.size() > 20) return 0;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return 0;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return 0;
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 ? static_cast<int64_t>(v) : 0;
}

std::string _format(const char* fmt, const char* prefix, uint64_t doc) {
    char buf[300];
    // The result is cut at 299 characters if the prefix and number were longer.
    std::snprintf(buf, sizeof buf, fmt, prefix, static_cast<unsigned long long>(doc));
    return buf;
}

}  // namespace

AntNetwork::~AntNetwork() {
    unregisterOxem();
}

const char* AntNetwork::PrefixOf(int32_t kind) {
    switch (kind) {
        case kAntKindWhiteboard:
            return "/ant/wb";
        case kAntKindDocShare:
            return "/ant/ds";
        case kAntKindScreenShare:
            return "/ant/as";
        default:
            return "/ant/unkown";
    }
}

// uid and index are printed with %d, so they appear signed: doc 7, page 2, uid 42, index 5 on a
// whiteboard gives "/ant/wb/7/2/42/5", and uid 3000000000 appears as -1294967296.
std::string AntNetwork::StrokePath(int32_t kind, uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s/%llu/%llu/%d/%d", PrefixOf(kind), static_cast<unsigned long long>(doc),
                  static_cast<unsigned long long>(page), static_cast<int>(uid), static_cast<int>(index));
    return buf;
}

int AntNetwork::registerOxem(uint64_t confId, int32_t kind, uint32_t selfUid) {
    m_confId = confId;
    m_antType = kind;
    m_selfUid = selfUid;
    // Echo state from an earlier registration is cleared so it cannot suppress records of the new
    // conference.
    m_echo.clear();
    // This object is the callback's user data, so it must stay alive until unregisterOxem runs, as
    // the destructor does.
    int ret = oxem_conf_register(confId, PrefixOf(kind), &AntNetwork::antnetwork_callback, this);
    if (ret != 0) TYX_ERROR("register " << PrefixOf(kind) << " failed,ret=" << ret);
    return ret;
}

void AntNetwork::unregisterOxem() {
    // Deregisters by registering a null callback on the same prefix; skipped when nothing was
    // registered.
    if (m_confId && m_antType) oxem_conf_register(m_confId, PrefixOf(m_antType), nullptr, nullptr);
    m_confId = 0;
    m_antType = kAntKindNone;
    m_echo.clear();
}

// ---- publishing ----

int AntNetwork::_modify(const char* operation, uint8_t dataType, uint8_t action, const std::string& path,
                        uint32_t dw, uint32_t dw2, CRtMessageBlock* payload) {
    if (m_confId == 0) {
        // _modify takes ownership of the payload in every case: here it is freed, otherwise the
        // record carries it.
        if (payload) payload->DestroyChained();
        TYX_ERROR(operation << " m_confId==0");
        return -1;
    }
    OxemUpdate rec;
    rec.data_type = dataType;
    rec.action = action;
    rec.attrib = 0;
    rec.priority = 0;
    rec.path = path;
    rec.uid = 0;
    rec.param_dw = dw;
    rec.param_dw2 = dw2;
    rec.param_dw3 = 0;
    rec.param_w = 0;
    rec.param_bs = payload;  // the record owns this reference
    int ret = oxem_conf_modify(m_confId, &rec);
    // Only successful writes are noted, so the filter can recognise the tree's copy of this write
    // when it comes back.
    if (ret == 0) m_echo.noteWrite(path, action);
    TYX_WARN(operation << " path=" << path << ",action=" << static_cast<int>(action) << ",ret=" << ret);
    return ret;
}

int AntNetwork::addAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    if (!stroke) return 3;
    std::string path = StrokePath(m_antType, doc, page, stroke->strokeOwnerId, stroke->strokeIndex);
    CRtMessageBlock* block = nullptr;
    // Unregistered, no block is built and _modify returns -1 without encoding.
    if (m_confId) {
        block = new CRtMessageBlock(stroke->encodedLength());
        if (stroke->encode(*block) != 0) {
            block->DestroyChained();
            return kAntCodecError;
        }
    }
    int ret = _modify("addAntStroke", OXEM_DATA_TYPE_BINARY, OXEM_ACTION_CREATE, path, 0, kAll, block);
    // Marks every current point as published, even when the send failed, so the next
    // appendAntStroke sends only later points.
    if (m_confId) stroke->m_sentPoints = static_cast<uint32_t>(stroke->points.size());
    return ret;
}

int AntNetwork::modifyAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    if (!stroke) return 3;
    std::string path = StrokePath(m_antType, doc, page, stroke->strokeOwnerId, stroke->strokeIndex);
    CRtMessageBlock* block = nullptr;
    if (m_confId) {
        block = new CRtMessageBlock(stroke->encodedLength());
        if (stroke->encode(*block) != 0) {
            block->DestroyChained();
            return kAntCodecError;
        }
    }
    return _modify("modifyAntStroke", OXEM_DATA_TYPE_BINARY, OXEM_ACTION_UPDATE, path, 0, kAll, block);
}

int AntNetwork::appendAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke) {
    if (!stroke) return 3;
    std::string path = StrokePath(m_antType, doc, page, stroke->strokeOwnerId, stroke->strokeIndex);
    // A null block means no unsent points; that returns 0 without touching the tree.
    CRtMessageBlock* block = m_confId ? stroke->EncodeAppendPointTrack() : nullptr;
    if (m_confId && !block) return 0;  // nothing new to send
    // Both parameters set to kAll is what makes receivers treat this update as an append rather
    // than a modify.
    int ret = _modify("appendAntStroke", OXEM_DATA_TYPE_BINARY, OXEM_ACTION_UPDATE, path, kAll, kAll, block);
    if (m_confId) stroke->m_sentPoints = static_cast<uint32_t>(stroke->points.size());
    return ret;
}

int AntNetwork::removeAntStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    return _modify("removeAntStroke", OXEM_DATA_TYPE_BINARY, OXEM_ACTION_DESTROY,
                   StrokePath(m_antType, doc, page, uid, index), 0, kAll, nullptr);
}

int AntNetwork::removeAllAntStroke(uint64_t doc, uint64_t page, uint32_t uid, bool begin) {
    char buf[300];
    // The remove-all marker: CREATE begins the clear and DESTROY ends it, both on
    // ".../<uid>/clear" with no payload.
    std::snprintf(buf, sizeof buf, "%s/%llu/%llu/%d/%s", PrefixOf(m_antType),
                  static_cast<unsigned long long>(doc), static_cast<unsigned long long>(page),
                  static_cast<int>(uid), "clear");
    return _modify("removeAllAntStroke", OXEM_DATA_TYPE_BINARY,
                   begin ? OXEM_ACTION_CREATE : OXEM_ACTION_DESTROY, buf, 0, 0, nullptr);
}

namespace {
std::string _imagePath(int32_t kind, uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s/%llu/%llu/%d/img/%d", AntNetwork::PrefixOf(kind),
                  static_cast<unsigned long long>(doc), static_cast<unsigned long long>(page),
                  static_cast<int>(uid), static_cast<int>(index));
    return buf;
}
}  // namespace

int AntNetwork::addAntImageData(uint64_t doc, uint64_t page, CTyxPduScreenShareAntBKImg& pdu) {
    std::string path = _imagePath(m_antType, doc, page, pdu.getUserId(), pdu.getStrokeId());
    uint32_t length = pdu.Length();
    CRtMessageBlock* block = nullptr;
    if (m_confId) {
        block = new CRtMessageBlock(length);
        if (pdu.Encode(*block) != 0) {
            block->DestroyChained();
            TYX_ERROR("addAntImageData encode failed,path=" << path);
            return kTyxPduCodecError;
        }
    }
    // The encoded length travels in param_dw alongside the block.
    return _modify("addAntImageData", OXEM_DATA_TYPE_DOCSHARE, OXEM_ACTION_CREATE, path, length, kAll, block);
}

int AntNetwork::removeAntImageData(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) {
    return _modify("removeAntImageData", OXEM_DATA_TYPE_DOCSHARE, OXEM_ACTION_DESTROY,
                   _imagePath(m_antType, doc, page, uid, index), 0, kAll, nullptr);
}

int AntNetwork::removeAntDoc(uint64_t doc) {
    if (m_confId == 0) {
        TYX_ERROR("CAntNetwork --removeAntStroke  m_confId==0");
        return -1;
    }
    return _modify("removeAntDoc", OXEM_DATA_TYPE_FOLDER, OXEM_ACTION_DESTROY,
                   _format("%s/%llu", PrefixOf(m_antType), doc), 0, kAll, nullptr);
}

// ---- receiving ----

int AntNetwork::antnetwork_callback(void* user, uint64_t conf, short msg, uint64_t, uint64_t count,
                                    void* data) {
    // Other message types are ignored with 0; an empty or null batch returns 1.
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE) return 0;
    if (count == 0 || !data || !user) return 1;
    auto* self = static_cast<AntNetwork*>(user);
    auto* records = static_cast<OxemUpdate*>(data);
    // Records are handled one at a time, in the order the tree delivered them.
    for (uint64_t i = 0; i < count; ++i) self->OnRecvResourceUpdate(conf, records[i]);
    return 0;
}

// Empty components vanish: "/ant//wb/7/" gives "ant", "wb", "7".
std::vector<std::string> AntNetwork::_splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool AntNetwork::_convertAntPathToAction(const OxemUpdate& update, _tagANT_OXEM_PDU_HEAD& head) {
    head = _tagANT_OXEM_PDU_HEAD();
    std::vector<std::string> c = _splitPath(update.path);
    TYX_DETAIL("CAntNetwork::SplitPath:" << update.path);
    // Six components at least: "ant", kind, doc, page, uid, and index or a keyword.
    if (c.size() < 6 || c[0] != "ant") return false;
    head.kind = c[1] == "wb" ? 1 : c[1] == "ds" ? 2 : c[1] == "as" ? 3 : 0;
    head.docId = static_cast<uint64_t>(_number(c[2]));
    head.pageId = static_cast<uint64_t>(_number(c[3]));
    // _number returns 0 for non-numbers, so this rejects both a literal 0 and a malformed doc or
    // page.
    if (head.docId == 0 || head.pageId == 0) return false;
    head.uid = static_cast<uint32_t>(_number(c[4]));
    // For example "/ant/wb/7/2/42/clear" with CREATE becomes kAntRemoveAllBegin; any other action
    // leaves the type none and fails.
    if (c[5] == "clear") {
        if (c.size() != 6) return false;
        head.index = 0;
        if (update.action == OXEM_ACTION_CREATE)
            head.pduType = kAntRemoveAllBegin;
        else if (update.action == OXEM_ACTION_DESTROY)
            head.pduType = kAntRemoveAllEnd;
        return head.pduType != kAntActionNone;
    }
    if (c[5] == "img") {
        // An image path must be exactly ".../<uid>/img/<index>".
        if (c.size() != 7) return false;
        head.index = static_cast<uint32_t>(_number(c[6]));
        if (update.action == OXEM_ACTION_DATA)
            head.pduType = kAntImageData;
        else if (update.action == OXEM_ACTION_DESTROY)
            head.pduType = kAntImageRemoved;
        else if (update.action == OXEM_ACTION_CREATE)
            head.pduType = kAntImageCreated;
        return head.pduType != kAntActionNone;
    }
    head.index = static_cast<uint32_t>(_number(c[5]));
    // Index 0 is refused, which also rejects a keyword other than "clear" or "img".
    if (head.index == 0) return false;
    if (update.action == OXEM_ACTION_UPDATE)
        head.pduType =
            update.param_dw == kAll && update.param_dw2 == kAll ? kAntAppendStroke : kAntModifyStroke;
    else if (update.action == OXEM_ACTION_DESTROY)
        head.pduType = kAntRemoveStroke;
    else if (update.action == OXEM_ACTION_CREATE)
        head.pduType = kAntAddStroke;
    return head.pduType != kAntActionNone;
}

void AntNetwork::OnRecvResourceUpdate(uint64_t conf, const OxemUpdate& update) {
    // A record for another conference is logged and dropped.
    if (conf != m_confId) {
        TYX_ERROR("m_confId=" << m_confId << ",conf_id=" << conf);
        return;
    }
    if (m_echo.isEcho(update.path, update.action, update.uid, m_selfUid)) return;  // our own write
    const char* prefix = nullptr;
    if (m_antType == kAntKindWhiteboard)
        prefix = "/ant/wb";
    else if (m_antType == kAntKindScreenShare)
        prefix = "/ant/as";
    // Both accepted prefixes are 7 characters long; a document-share module has none, so it
    // accepts nothing.
    if (!prefix || update.path.compare(0, 7, prefix) != 0) return;
    _tagANT_OXEM_PDU_HEAD head;
    if (!_convertAntPathToAction(update, head)) {
        TYX_ERROR("_convertAntPathToAction flase pdu.pduType" << 0 << ",ret," << -1
                                                              << ",path=" << update.path);
        return;
    }
    _handleAnt(update, head);
}

bool AntNetwork::MayRemove(uint64_t confId, uint64_t writer, uint32_t owner, uint64_t doc) {
    // The writer's top four bits are masked off before comparing. Writer 0 (not reported by the
    // tree), the owner, or the creator in the document's high 32 bits pass without a role query.
    writer &= 0x0FFFFFFFFFFFFFFFull;
    if (writer == 0 || writer == owner || writer == (doc >> 32)) return true;
    uint8_t role = 0;
    // Without a conference or when the role query fails, removal is refused.
    if (confId == 0 || oxem_conf_get_user_role(confId, writer, &role) != 0) return false;
    return (role & 0x08) != 0 || (role & 0x07) == 2;  // the host claim, or the assistant's user type
}

void AntNetwork::_handleAnt(const OxemUpdate& update, const _tagANT_OXEM_PDU_HEAD& head) {
    // A stroke, marker or image belongs to the uid in its path. Where the tree reports the writer, the writer
    // must be that uid: nobody draws in another participant's name. Another's strokes (one, or a whole page)
    // are removed only by the document's creator, the host or an assistant.
    switch (head.pduType) {
        case kAntAddStroke:
        case kAntModifyStroke:
        case kAntAppendStroke:
        case kAntRemoveAllBegin:
        case kAntImageCreated:
        case kAntImageData:
            // A writer of 0 means the tree did not report one; that record is accepted.
            if (update.uid != 0 && update.uid != head.uid) {
                TYX_ERROR("dropped,path=" << update.path << " written by uid=" << update.uid);
                return;
            }
            break;
        case kAntRemoveStroke:
        case kAntImageRemoved:
            if (!MayRemove(m_confId, update.uid, head.uid, head.docId)) {
                TYX_ERROR("dropped,path=" << update.path << " removed by uid=" << update.uid
                                          << ", who may not remove another's strokes");
                return;
            }
            break;
        case kAntRemoveAllEnd:
            // The page's strokes are everyone's: the page is cleared by the document's creator, the host or an
            // assistant only (the marker's uid is the writer's own, checked above for its begin).
            if (!MayRemove(m_confId, update.uid, 0xFFFFFFFFu, head.docId)) {
                TYX_ERROR("dropped,path=" << update.path << " cleared by uid=" << update.uid
                                          << ", who may not remove another's strokes");
                return;
            }
            break;
        default:
            break;
    }
    // A begin marker also passed the writer-equals-path check above, so the clearer must be that
    // uid and also privileged.
    if (head.pduType == kAntRemoveAllBegin && !MayRemove(m_confId, update.uid, 0xFFFFFFFFu, head.docId)) {
        TYX_ERROR("dropped,path=" << update.path << " cleared by uid=" << update.uid
                                  << ", who may not remove another's strokes");
        return;
    }
    // Adds and modifies require bytes in the record's block; an empty block is dropped.
    bool payload = update.param_bs && update.param_bs->GetChainedLength() > 0;
    switch (head.pduType) {
        case kAntAddStroke:
        case kAntModifyStroke: {
            if (!payload) {
                TYX_ERROR("dropped a stroke without data,path=" << update.path);
                return;
            }
            // Held in a unique_ptr so a decode failure frees it.
            auto stroke = std::make_unique<AntStroke>();
            if (stroke->decode(*update.param_bs) != 0) {
                TYX_ERROR("dropped a damaged stroke,path=" << update.path << ",length="
                                                           << update.param_bs->GetChainedLength());
                return;
            }
            // Owner and index come from the path, overriding whatever the encoding carried.
            stroke->strokeOwnerId = head.uid;
            stroke->strokeIndex = head.index;
            if (head.pduType == kAntAddStroke) {
                // The add slot takes the stroke; for modify the stroke is freed on return, so
                // slots must copy what they keep.
                sigAddStroke.emit(head.docId, head.pageId, stroke.release());
            } else {
                sigModifyStroke.emit(head.docId, head.pageId, stroke.get());
            }
            return;
        }
        case kAntAppendStroke: {
            // A stack stroke carrying only owner, index and the new points, alive only during the
            // emit.
            AntStroke stroke;
            stroke.strokeOwnerId = head.uid;
            stroke.strokeIndex = head.index;
            if (!payload || stroke.DecodeAppendPointTrack(*update.param_bs) != 0) {
                TYX_ERROR("dropped an append without points,path=" << update.path);
                return;
            }
            sigAppendStroke.emit(head.docId, head.pageId, &stroke);
            return;
        }
        case kAntRemoveStroke:
            sigRemoveStroke.emit(head.docId, head.pageId, head.uid, head.index);
            return;
        case kAntRemoveAllBegin:
        case kAntRemoveAllEnd:
            sigRemoveAllStroke.emit(head.docId, head.pageId, head.pduType == kAntRemoveAllBegin);
            return;
        case kAntImageCreated:
            // A creation only announces the picture; its bytes are asked for with an UPDATE on the
            // same path and arrive later as DATA.
            _requestImage(update.path);
            return;
        case kAntImageData:
            _storeImage(update, head);
            return;
        default:
            return;
    }
}

void AntNetwork::_requestImage(const std::string& path) {
    if (m_confId == 0) return;
    OxemUpdate rec;
    rec.data_type = OXEM_DATA_TYPE_DOCSHARE;
    rec.action = OXEM_ACTION_UPDATE;
    rec.path = path;
    rec.param_dw = 0;
    rec.param_dw2 = kAll;
    int ret = oxem_conf_modify(m_confId, &rec);
    TYX_WARN("request image,path=" << path << ",ret=" << ret);
}

void AntNetwork::_storeImage(const OxemUpdate& update, const _tagANT_OXEM_PDU_HEAD& head) {
    if (!update.param_bs) {
        TYX_ERROR("dropped an image without data,path=" << update.path);
        return;
    }
    CTyxPduScreenShareAntBKImg pdu;
    // Decoding a duplicate leaves the record's own block as it was; the deleter frees the copy on
    // every return.
    std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(update.param_bs->DuplicateChained());
    if (pdu.Decode(*copy) != 0) {
        TYX_ERROR("dropped a damaged image,path=" << update.path);
        return;
    }
    // The file is named after the resource's own path; the numbers in the picture's record are the writer's.
    char name[256];
    // Named from the path's numbers, e.g. doc 7, page 2, uid 42, index 5 gives
    // "wbAntImg-7-2-42-5.jpg"; a repeat rewrites the same file.
    std::snprintf(name, sizeof name, "wbAntImg-%llu-%llu-%d-%d.jpg",
                  static_cast<unsigned long long>(head.docId), static_cast<unsigned long long>(head.pageId),
                  static_cast<int>(head.uid), static_cast<int>(head.index));
    std::string path;
    if (m_files)
        path = m_files->write(name, pdu.getImageData(),
                              pdu.getImgLenght() > 0 ? static_cast<size_t>(pdu.getImgLenght()) : 0);
    if (path.empty()) {
        TYX_ERROR("open file error");
        return;
    }
    // Arguments go index before uid, and the path pointer is valid only during the emit.
    sigReqImageComplete.emit(head.docId, head.pageId, head.index, head.uid, path.c_str());
}

}  // namespace tyx
