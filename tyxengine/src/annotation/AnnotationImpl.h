// The annotation object of one canvas: the user's own strokes go in here and onto the page it is bound to.
// Made and owned by the whiteboard module or the shared-screen annotation; every slot runs on the engine
// thread (a call from another thread is run there synchronously).
#pragma once

#include <cstdint>
#include <string>

#include "tyx/ITyxAnnotation.h"

class CRtThread;

namespace tyx {

class AnnotationPage;

class CAnnotationImpl : public ITyxAnnotationEx {
public:
    explicit CAnnotationImpl(CRtThread* thread) : m_thread(thread) {}
    ~CAnnotationImpl() override = default;

    int setCurType(TyxAnnotationType type) override;
    int getCurType(TyxAnnotationType* type) override;
    int setBrushWidth(uint32_t width) override;
    int getBrushWidth(uint32_t* width) override;
    int setBrushColor(const char* color) override;
    int getBrushColor(char* color) override;
    int setZoom(uint32_t) override { return 5; }
    int getZoom(uint32_t*) override { return 5; }
    int undo() override;
    int redo() override;
    int clear(uint32_t uid) override;
    int saveAnnotation(const char*) override { return 5; }
    int addStroke(TyxStroke* stroke) override;
    int removeStroke(uint32_t uid, uint32_t index) override;
    int modifyStroke(TyxStroke* stroke) override;
    int appendStroke(TyxStroke* stroke) override;
    int removeAllStroke() override;
    int addImage(const char* path, TyxRect rect, uint32_t* index) override;

    // For the owner module (engine thread).
    AnnotationPage* getAntPage() const { return m_antPage; }
    void setAntPage(AnnotationPage* page, ITyxAnnotationEvHandler* handler);
    void setBkgndColor(const char*) {}
    void setServerTickOffset(int64_t offset) { m_serverTickOffset = offset; }
    void setSelfUid(uint32_t uid) { m_selfUid = uid; }

private:
    template <class F>
    int _run(F&& fn);
    uint64_t _timestamp() const;

    AnnotationPage* m_antPage = nullptr;
    TyxAnnotationType m_curType = kAnnotationTypeNone;
    uint32_t m_brushWidth = 0;
    std::string m_brushColor;
    // The stroke last added through this object, by identity: the page owns it and may have dropped it since
    // (undo, removal, a clear), so it is looked up again for every append.
    bool m_hasCurStroke = false;
    uint32_t m_curOwner = 0;
    uint32_t m_curIndex = 0;
    int64_t m_serverTickOffset = 0;
    uint32_t m_selfUid = 0;
    CRtThread* m_thread;
};

}  // namespace tyx
