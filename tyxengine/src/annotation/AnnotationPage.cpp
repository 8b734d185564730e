/*
 * Holds one annotation page's strokes in three owned lists: freehand strokes, image strokes and
 * strokes undone by the user, which can be redone. Local operations come from CAnnotationImpl and
 * are sent through AntNetwork when one is set. The onRemote methods apply changes received from
 * peers and send nothing. A stroke is identified by owner uid and index. The page owns every
 * AntStroke pointer it holds and deletes it on removal or destruction. Image data that arrives
 * before its stroke waits in m_pendingImages, keyed by (uid, index). Changes to the user's own
 * stroke count and redo depth are reported to the event handler.
 */
#include "annotation/AnnotationPage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "annotation/AntFileStore.h"
#include "annotation/AntNetwork.h"
#include "log/TyxLog.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

uint32_t AntLocalSeconds() {
    // The tick value is cut to 32 bits before it is divided, so the seconds wrap when the tick
    // passes 2^32.
    return static_cast<uint32_t>(GetTickCountEx()) / 1000;
}

namespace {

bool _same(const TyxStroke* s, uint32_t uid, uint32_t index) {
    return s->strokeOwnerId == uid && s->strokeIndex == index;
}

// Position of the last stroke (uid, index) in the list, or npos.
size_t _findLast(const std::vector<AntStroke*>& list, uint32_t uid, uint32_t index) {
    // Scans from the back, so the newest entry with that identity is found.
    for (size_t i = list.size(); i-- > 0;)
        if (_same(list[i], uid, index)) return i;
    // std::string::npos serves as the not-found mark, and every caller compares against the same
    // constant.
    return std::string::npos;
}

size_t _findFirst(const std::vector<AntStroke*>& list, uint32_t uid, uint32_t index) {
    for (size_t i = 0; i < list.size(); ++i)
        if (_same(list[i], uid, index)) return i;
    return std::string::npos;
}

void _deleteAll(std::vector<AntStroke*>& list) {
    // Deletes every pointer and then empties the list, so no dangling pointers stay behind.
    for (auto* s : list) delete s;
    list.clear();
}

}  // namespace

AnnotationPage::AnnotationPage(uint32_t selfUid, uint32_t ownerUid, uint64_t docId, uint64_t pageId,
                               AntNetwork* network, uint32_t width, uint32_t height, const std::string& name,
                               CAntFileStore* files)
    : m_selfUid(selfUid),
      m_ownerUid(ownerUid),
      m_docId(docId),
      m_pageId(pageId),
      m_network(network),
      m_files(files),
      m_width(width),
      m_height(height),
      m_name(name) {}

AnnotationPage::~AnnotationPage() {
    _deleteAll(m_strokes);
    // Only pictures this engine wrote are deleted: a path written by a peer, or the user's own picture given
    // to a local image stroke, is never removed.
    for (auto* s : m_imageStrokes) {
        if (m_files && !s->content.empty()) m_files->remove(s->content);
        delete s;
    }
    m_imageStrokes.clear();
    _deleteAll(m_redoStrokes);
    // The files of image data whose stroke never arrived are removed as well.
    for (auto& [key, path] : m_pendingImages)
        if (m_files) m_files->remove(path);
    m_pendingImages.clear();
}

void AnnotationPage::reportCounts() {
    // Reports the count of own strokes and the redo depth. Nothing happens without a handler.
    if (m_evHandler) m_evHandler->onStrokeCountChange(m_docId, m_pageId, m_ownStrokeCount, redoCount());
}

AntStroke* AnnotationPage::findStroke(uint32_t uid, uint32_t index) const {
    size_t i = _findLast(m_strokes, uid, index);
    return i == std::string::npos ? nullptr : m_strokes[i];
}

AntStroke* AnnotationPage::findImageStroke(uint32_t uid, uint32_t index) const {
    size_t i = _findLast(m_imageStrokes, uid, index);
    return i == std::string::npos ? nullptr : m_imageStrokes[i];
}

// ---- local ----

void AnnotationPage::addStroke(AntStroke* stroke) {
    // A new stroke ends the redo chain, so the strokes waiting to be redone are deleted.
    releaseRedoStrokes();
    // The stroke is sent before it joins the list. From here on the page owns the pointer.
    if (m_network) m_network->addAntStroke(m_docId, m_pageId, stroke);
    m_strokes.push_back(stroke);
    ++m_ownStrokeCount;
    reportCounts();
}

int AnnotationPage::addImage(AntStroke* stroke, const std::string& path) {
    std::vector<uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    // An unreadable path and an empty file both leave no bytes and fail with 3.
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        TYX_ERROR("addImage failed,filesize=" << bytes.size());
        delete stroke;
        return 3;
    }
    if (m_network) {
        m_network->addAntStroke(m_docId, m_pageId, stroke);
        // The whole file goes out as one image-data unit carrying the stroke's index, after the
        // stroke itself.
        CTyxPduScreenShareAntBKImg pdu(m_selfUid, m_docId, m_pageId, stroke->strokeIndex, 0, 0,
                                       static_cast<int>(bytes.size()), bytes.data());
        m_network->addAntImageData(m_docId, m_pageId, pdu);
    }
    // Image strokes do not count as own strokes and leave the redo stack alone.
    m_imageStrokes.push_back(stroke);
    return 0;
}

bool AnnotationPage::modifyImage(const TyxStroke& stroke) {
    AntStroke* s = findImageStroke(stroke.strokeOwnerId, stroke.strokeIndex);
    if (!s) return false;
    // Only the points, the picture's rectangle, are changed before the stroke is sent again.
    s->points = stroke.points;
    if (m_network) m_network->modifyAntStroke(m_docId, m_pageId, s);
    return true;
}

void AnnotationPage::appendStroke(AntStroke* stroke) {
    size_t i = _findLast(m_strokes, stroke->strokeOwnerId, stroke->strokeIndex);
    // The pointer is checked as well as the identity, so a stroke that is not this exact list
    // entry is ignored.
    if (i == std::string::npos || m_strokes[i] != stroke) return;  // not one of this page's strokes
    if (m_network) m_network->appendAntStroke(m_docId, m_pageId, stroke);
    // The stroke moves to the end, so the most recently extended stroke is the one undo picks
    // first.
    m_strokes.erase(m_strokes.begin() + static_cast<std::ptrdiff_t>(i));
    m_strokes.push_back(stroke);
}

void AnnotationPage::removeStroke(uint32_t uid, uint32_t index) {
    // An image with this identity takes precedence and is removed through removeImage.
    if (findImageStroke(uid, index)) return removeImage(uid, index);
    size_t i = _findFirst(m_strokes, uid, index);
    if (i == std::string::npos) return;
    if (m_network) m_network->removeAntStroke(m_docId, m_pageId, uid, index);
    delete m_strokes[i];
    m_strokes.erase(m_strokes.begin() + static_cast<std::ptrdiff_t>(i));
}

void AnnotationPage::removeImage(uint32_t uid, uint32_t index) {
    size_t i = _findLast(m_imageStrokes, uid, index);
    if (i == std::string::npos) return;
    if (m_network) {
        // The picture data is withdrawn before the stroke, the reverse of addImage's order.
        m_network->removeAntImageData(m_docId, m_pageId, uid, index);
        m_network->removeAntStroke(m_docId, m_pageId, uid, index);
    }
    AntStroke* s = m_imageStrokes[i];
    if (m_files && !s->content.empty()) m_files->remove(s->content);
    delete s;
    m_imageStrokes.erase(m_imageStrokes.begin() + static_cast<std::ptrdiff_t>(i));
    // Any image data still waiting under this identity is dropped too.
    m_pendingImages.erase({uid, index});
}

void AnnotationPage::removeAllStroke() {
    if (m_network) {
        // The removal of each stroke is sent between a begin message (true) and an end message
        // (false). Image strokes are left in place.
        m_network->removeAllAntStroke(m_docId, m_pageId, m_selfUid, true);
        for (auto* s : m_strokes)
            m_network->removeAntStroke(m_docId, m_pageId, s->strokeOwnerId, s->strokeIndex);
        m_network->removeAllAntStroke(m_docId, m_pageId, m_selfUid, false);
        _deleteAll(m_strokes);
    }
    releaseRedoStrokes();
    // The own count and the redo stack are reset in every case.
    m_ownStrokeCount = 0;
    reportCounts();
}

void AnnotationPage::removeUserStroke(uint32_t uid) {
    // The index advances only past strokes that are kept, because erase shifts the next stroke
    // into slot i.
    for (size_t i = 0; i < m_strokes.size();) {
        AntStroke* s = m_strokes[i];
        if (s->strokeOwnerId != uid) {
            ++i;
            continue;
        }
        if (m_network) m_network->removeAntStroke(m_docId, m_pageId, s->strokeOwnerId, s->strokeIndex);
        delete s;
        m_strokes.erase(m_strokes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Only clearing the user's own strokes resets the redo stack and the own count.
    if (uid == m_selfUid) {
        releaseRedoStrokes();
        m_ownStrokeCount = 0;
        reportCounts();
    }
}

void AnnotationPage::undo() {
    // Searches back for the newest own stroke. If there is none, i wraps to the largest size_t and
    // undo returns without a change.
    size_t i = m_strokes.size();
    while (i-- > 0)
        if (m_strokes[i]->strokeOwnerId == m_selfUid) break;
    if (i == static_cast<size_t>(-1)) return;
    AntStroke* s = m_strokes[i];
    // The stroke is moved, not deleted, and the redo list now owns it.
    m_redoStrokes.push_back(s);
    if (m_network) m_network->removeAntStroke(m_docId, m_pageId, s->strokeOwnerId, s->strokeIndex);
    m_strokes.erase(m_strokes.begin() + static_cast<std::ptrdiff_t>(i));
    // The guard keeps the count from going below zero.
    if (m_ownStrokeCount) --m_ownStrokeCount;
    reportCounts();
}

void AnnotationPage::redo(int64_t serverTickOffset) {
    if (m_redoStrokes.empty()) return;
    AntStroke* s = m_redoStrokes.back();
    m_redoStrokes.pop_back();
    // The stroke is re-stamped with the current server time, so a receiver that sorts by time
    // places it last.
    s->timestamp = static_cast<uint64_t>(serverTickOffset + AntLocalSeconds());
    if (m_network) m_network->addAntStroke(m_docId, m_pageId, s);
    m_strokes.push_back(s);
    ++m_ownStrokeCount;
    reportCounts();
}

void AnnotationPage::releaseRedoStrokes() {
    _deleteAll(m_redoStrokes);
}

// ---- received ----

void AnnotationPage::_insert(std::vector<AntStroke*>& list, AntStroke* stroke, bool sorted) {
    // One stroke per identity: a second create of the same stroke replaces the first.
    size_t old = _findLast(list, stroke->strokeOwnerId, stroke->strokeIndex);
    if (old != std::string::npos) {
        delete list[old];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(old));
    }
    if (sorted) {
        for (size_t i = 0; i < list.size(); ++i) {
            // The difference is taken in wrapping 32-bit arithmetic, so the order survives a
            // timestamp wrap. For example, 5 minus 4294967290 gives 11, which places the new
            // stroke after the older one.
            int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(stroke->timestamp) -
                                                static_cast<uint32_t>(list[i]->timestamp));
            if (diff < 0) {
                TYX_DETAIL("insert a recv stroke, tickcount1= " << stroke->timestamp
                                                                << ", tickcount2= " << list[i]->timestamp);
                // The stroke goes in front of the first stroke that is strictly newer. Strokes
                // with equal times keep their arrival order.
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), stroke);
                return;
            }
        }
    }
    list.push_back(stroke);
}

void AnnotationPage::_seeOwnIndex(uint32_t index) {
    // Moves the next-index counter past an index seen from elsewhere. For example, with the
    // counter at 3, seeing index 7 gives 8, while seeing index 2 gives 4.
    ++m_lastStrokeIndex;
    if (index > m_lastStrokeIndex) m_lastStrokeIndex = index + 1;
}

void AnnotationPage::onRemoteAddStroke(AntStroke* stroke, bool sorted) {
    // This is checked before _insert deletes any old copy, so a replacement is not counted twice.
    bool replaced = findStroke(stroke->strokeOwnerId, stroke->strokeIndex) != nullptr;
    _insert(m_strokes, stroke, sorted);
    if (stroke->strokeOwnerId == m_selfUid) {
        if (!replaced) ++m_ownStrokeCount;
        _seeOwnIndex(stroke->strokeIndex);
        reportCounts();
    }
}

void AnnotationPage::onRemoteAddImageStroke(AntStroke* stroke, bool sorted) {
    auto pending = m_pendingImages.find({stroke->strokeOwnerId, stroke->strokeIndex});
    if (pending != m_pendingImages.end()) {
        // Image data that arrived first supplies the path now.
        stroke->content = pending->second;
        m_pendingImages.erase(pending);
    } else {
        stroke->content.clear();  // a path is never taken from the wire
    }
    _insert(m_imageStrokes, stroke, sorted);
    if (stroke->strokeOwnerId == m_selfUid) _seeOwnIndex(stroke->strokeIndex);
}

AntStroke* AnnotationPage::onRemoteAddImageData(uint32_t uid, uint32_t index, const std::string& path) {
    // When the stroke is already here, the path is stored on it and the stroke is returned to the
    // caller.
    if (AntStroke* s = findImageStroke(uid, index)) {
        TYX_INFO(" recv bg, id= " << index << ",url=" << path);
        s->content = path;
        return s;
    }
    // Otherwise the path is kept until the stroke arrives. emplace leaves an earlier path for the
    // same key in place.
    m_pendingImages.emplace(std::make_pair(uid, index), path);
    return nullptr;
}

bool AnnotationPage::onRemoteModifyImageStroke(const TyxStroke& stroke) {
    size_t i = _findFirst(m_imageStrokes, stroke.strokeOwnerId, stroke.strokeIndex);
    if (i == std::string::npos) return false;
    m_imageStrokes[i]->points = stroke.points;
    return true;
}

bool AnnotationPage::onRemoteAppendStroke(const TyxStroke& stroke) {
    AntStroke* s = findStroke(stroke.strokeOwnerId, stroke.strokeIndex);
    if (!s) return false;
    // Remote appends add only the new points to the end, unlike local appends, which replace all
    // points.
    s->points.insert(s->points.end(), stroke.points.begin(), stroke.points.end());
    return true;
}

void AnnotationPage::onRemoteRemoveStroke(uint32_t uid, uint32_t index) {
    // Image strokes are removed even during a remove-all, and their picture file goes with them.
    size_t i = _findFirst(m_imageStrokes, uid, index);
    if (i != std::string::npos) {
        AntStroke* s = m_imageStrokes[i];
        if (m_files && !s->content.empty()) m_files->remove(s->content);
        delete s;
        m_imageStrokes.erase(m_imageStrokes.begin() + static_cast<std::ptrdiff_t>(i));
        m_pendingImages.erase({uid, index});
        return;
    }
    // During a remove-all the strokes were already deleted at its begin, so single removals are
    // skipped.
    if (m_removingAll) return;
    i = _findFirst(m_strokes, uid, index);
    if (i == std::string::npos) return;
    delete m_strokes[i];
    m_strokes.erase(m_strokes.begin() + static_cast<std::ptrdiff_t>(i));
}

void AnnotationPage::onRemoteRemoveAllStroke(bool begin) {
    // true deletes all freehand strokes and starts skipping single removals. false only ends that
    // state.
    m_removingAll = begin;
    if (!begin) return;
    _deleteAll(m_strokes);
    m_ownStrokeCount = 0;
    releaseRedoStrokes();
    reportCounts();
}

}  // namespace tyx
