/*
 * Carries out the annotation interface calls on one engine thread. Each public method wraps its
 * body in _run, which runs the body inline when there is no thread or the caller is already on it,
 * and otherwise runs it synchronously on that thread and returns its result. Brush settings are
 * kept here. Stroke calls check their arguments, stamp a new stroke with the page's next index and
 * a server-adjusted time, and hand a copy to the bound AnnotationPage. addStroke remembers the
 * identity of the last freehand stroke so that a later appendStroke can find it on the page again.
 */
#include "annotation/AnnotationImpl.h"

#include <cstring>

#include "annotation/AnnotationPage.h"
#include "log/TyxLog.h"
#include "rtutil/RtThread.h"

namespace tyx {

template <class F>
int CAnnotationImpl::_run(F&& fn) {
    // With no thread, or when already on it, the body runs inline instead of being posted to the
    // same thread.
    if (!m_thread || CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
    // Waits until fn has run on m_thread. The lambdas capture the caller's arguments by reference,
    // and those stay valid because this call waits.
    return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
}

uint64_t CAnnotationImpl::_timestamp() const {
    // Server time in seconds is the offset plus local seconds. For example, an offset of 1000 and
    // 42 local seconds give 1042. A negative sum wraps on the cast to unsigned.
    return static_cast<uint64_t>(m_serverTickOffset + static_cast<int64_t>(AntLocalSeconds()));
}

void CAnnotationImpl::setAntPage(AnnotationPage* page, ITyxAnnotationEvHandler* handler) {
    // Binding a page points its handler at the given one and, when a handler is given, reports the
    // counts at once. Passing null detaches the handler of the previously bound page.
    if (page) {
        page->setEvHandler(handler);
        if (handler) page->reportCounts();
    } else if (m_antPage) {
        m_antPage->setEvHandler(nullptr);
    }
    m_antPage = page;
    // The remembered stroke belonged to the previous binding, so appendStroke must not look for it
    // on the new page.
    m_hasCurStroke = false;
    TYX_INFO("setAntPage=" << static_cast<const void*>(page));
}

int CAnnotationImpl::setCurType(TyxAnnotationType type) {
    return _run([&] {
        m_curType = type;
        return 0;
    });
}
int CAnnotationImpl::getCurType(TyxAnnotationType* type) {
    return _run([&] {
        if (type) *type = m_curType;
        return 0;
    });
}
int CAnnotationImpl::setBrushWidth(uint32_t width) {
    return _run([&] {
        m_brushWidth = width;
        return 0;
    });
}
int CAnnotationImpl::getBrushWidth(uint32_t* width) {
    return _run([&] {
        if (width) *width = m_brushWidth;
        return 0;
    });
}
int CAnnotationImpl::setBrushColor(const char* color) {
    return _run([&] {
        // A null color is stored as empty text.
        m_brushColor = color ? color : "";
        return 0;
    });
}
int CAnnotationImpl::getBrushColor(char* color) {
    return _run([&] {
        // Copies the text with its terminator, so the caller's buffer must hold at least size()+1
        // bytes.
        if (color) std::memcpy(color, m_brushColor.c_str(), m_brushColor.size() + 1);
        return 0;
    });
}

int CAnnotationImpl::undo() {
    return _run([&] {
        // Returns 1 when no page is bound. The same holds for redo and clear.
        if (!m_antPage) return 1;
        m_antPage->undo();
        return 0;
    });
}

int CAnnotationImpl::redo() {
    return _run([&] {
        if (!m_antPage) return 1;
        // redo re-stamps the restored stroke with server time, which is why it needs the offset.
        m_antPage->redo(m_serverTickOffset);
        return 0;
    });
}

int CAnnotationImpl::clear(uint32_t uid) {
    return _run([&] {
        if (!m_antPage) return 1;
        // A uid of 0 clears every stroke on the page. Any other uid removes only that user's
        // freehand strokes.
        if (uid == 0)
            m_antPage->removeAllStroke();
        else
            m_antPage->removeUserStroke(uid);
        return 0;
    });
}

int CAnnotationImpl::addStroke(TyxStroke* stroke) {
    return _run([&] {
        // Every rejection returns 3 before anything is changed.
        if (!stroke) return 3;
        if (!m_antPage) {
            TYX_ERROR("not add wb page");
            return 3;
        }
        if (stroke->strokeOwnerId == 0) {
            TYX_ERROR("stroke uid own error");
            return 3;
        }
        if (stroke->strokeType == 0) {
            TYX_ERROR("stroke unkonw");
            return 3;
        }
        if (stroke->points.empty()) {
            TYX_ERROR("points size empty");
            return 3;
        }
        // The index and time are written back into the caller's stroke before it is copied, so the
        // caller learns the assigned index.
        stroke->strokeIndex = m_antPage->nextStrokeIndex();
        stroke->timestamp = _timestamp();
        // The page takes ownership of the copy. For images, addImage deletes the copy itself when
        // the file gives no bytes.
        auto* s = new AntStroke(*stroke);
        // An image stroke reads its picture from the path in content. It never becomes the
        // remembered stroke, so appendStroke cannot extend it.
        if (stroke->strokeType == kTyxStrokeTypeImage) {
            int ret = m_antPage->addImage(s, stroke->content);
            m_hasCurStroke = false;
            return ret;
        }
        m_antPage->addStroke(s);
        // The stroke is remembered by owner and index rather than by pointer, because the page may
        // delete it later.
        m_hasCurStroke = true;
        m_curOwner = s->strokeOwnerId;
        m_curIndex = s->strokeIndex;
        return 0;
    });
}

int CAnnotationImpl::removeStroke(uint32_t uid, uint32_t index) {
    return _run([&] {
        // Returns 0 whether or not a page is bound or a matching stroke exists.
        if (m_antPage) m_antPage->removeStroke(uid, index);
        return 0;
    });
}

int CAnnotationImpl::modifyStroke(TyxStroke* stroke) {
    return _run([&] {
        if (!stroke) return 3;
        if (stroke->strokeType == kTyxStrokeTypeImage) {
            if (!m_antPage) return 0;  // nothing bound: no image stroke to change
            return m_antPage->modifyImage(*stroke) ? 1 : 0;
        }
        if (stroke->strokeType == 0) {
            TYX_ERROR("stroke unknow");
            return 3;
        }
        // Any stroke type other than image and 0 is not handled here and gets 5.
        return 5;
    });
}

int CAnnotationImpl::appendStroke(TyxStroke* stroke) {
    return _run([&] {
        if (!stroke) return 3;
        if (stroke->strokeType == kTyxStrokeTypeImage) {
            TYX_ERROR("image can't call this");
            return 6;
        }
        if (!m_antPage) {
            TYX_ERROR("not add wb page");
            return 6;
        }
        if (stroke->strokeOwnerId == 0) {
            TYX_ERROR("stroke uid own error");
            return 3;
        }
        if (stroke->strokeIndex == 0) {
            TYX_ERROR("stroke id error");
            return 3;
        }
        // The last added stroke is looked up again by identity. A null result means it was undone,
        // removed or cleared since then.
        AntStroke* cur = m_hasCurStroke ? m_antPage->findStroke(m_curOwner, m_curIndex) : nullptr;
        if (!cur) {
            m_hasCurStroke = false;
            TYX_ERROR("u should call addStroke first");
            return 6;
        }
        // Only the stroke added last can be extended. Any other index is refused with 6.
        if (stroke->strokeIndex != cur->strokeIndex) {
            TYX_ERROR("add stroke id = " << stroke->strokeIndex
                                         << " not equal append stroke id=" << cur->strokeIndex);
            return 6;
        }
        // The incoming points are the whole stroke so far, not just the new part, so there must be
        // more of them than are stored. For example, 5 stored points need at least 6.
        if (stroke->points.size() <= cur->points.size()) {
            TYX_ERROR("points size error");
            return 3;
        }
        cur->points = stroke->points;
        // The page sends the update and moves the stroke to the end of its list.
        m_antPage->appendStroke(cur);
        return 0;
    });
}

int CAnnotationImpl::removeAllStroke() {
    return _run([&] {
        if (m_antPage) m_antPage->removeAllStroke();
        return 0;
    });
}

int CAnnotationImpl::addImage(const char* path, TyxRect rect, uint32_t* index) {
    return _run([&] {
        if (!m_antPage) {
            TYX_ERROR("not add wb page");
            return 3;
        }
        TyxStroke stroke;
        // An image stroke has two points: the top-left and bottom-right corners of rect.
        stroke.version = 10;
        stroke.strokeType = kTyxStrokeTypeImage;
        stroke.strokeOwnerId = m_selfUid;
        stroke.strokeIndex = m_antPage->nextStrokeIndex();
        // The index is reported before the page tries to load the file, so it is set even if
        // loading then fails.
        if (index) *index = stroke.strokeIndex;
        stroke.timestamp = _timestamp();
        stroke.points = {PointTrack{rect.left, rect.top, 0, 0}, PointTrack{rect.right, rect.bottom, 0, 0}};
        m_hasCurStroke = false;
        m_antPage->addImage(new AntStroke(stroke), path ? path : "");
        return 5;
    });
}

}  // namespace tyx
