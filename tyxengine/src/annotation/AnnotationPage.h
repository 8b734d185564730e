// The strokes of one annotated page (a whiteboard's page, or a page of a shared screen's annotation), with
// the local user's undo and redo. Local changes are published through the owner module's annotation network;
// changes received from others come in through the onRemote operations. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "annotation/AntStroke.h"
#include "tyx/ITyxAnnotation.h"

namespace tyx {

class AntNetwork;
class CAntFileStore;

// The local tick count in whole seconds (low 32 bits of the millisecond tick, divided by 1000).
uint32_t AntLocalSeconds();

class AnnotationPage {
public:
    AnnotationPage(uint32_t selfUid, uint32_t ownerUid, uint64_t docId, uint64_t pageId, AntNetwork* network,
                   uint32_t width, uint32_t height, const std::string& name, CAntFileStore* files = nullptr);
    ~AnnotationPage();
    AnnotationPage(const AnnotationPage&) = delete;
    AnnotationPage& operator=(const AnnotationPage&) = delete;

    // ---- local changes (published) ----
    void addStroke(AntStroke* stroke);  // takes the stroke
    // Reads the picture and publishes the image stroke and the picture; 3 (stroke deleted) when the file
    // cannot be read or is empty. Takes the stroke.
    int addImage(AntStroke* stroke, const std::string& path);
    bool modifyImage(const TyxStroke& stroke);
    // Publishes the points not yet published and makes the stroke the newest one.
    void appendStroke(AntStroke* stroke);
    void removeStroke(uint32_t uid, uint32_t index);
    void removeImage(uint32_t uid, uint32_t index);
    void removeAllStroke();
    void removeUserStroke(uint32_t uid);
    void undo();
    void redo(int64_t serverTickOffset);
    void releaseRedoStrokes();

    // ---- received changes ----
    void onRemoteAddStroke(AntStroke* stroke, bool sorted);       // takes the stroke
    void onRemoteAddImageStroke(AntStroke* stroke, bool sorted);  // takes the stroke
    // The image stroke the file now belongs to, or null when the stroke has not arrived (the file waits).
    AntStroke* onRemoteAddImageData(uint32_t uid, uint32_t index, const std::string& path);
    bool onRemoteModifyImageStroke(const TyxStroke& stroke);
    bool onRemoteAppendStroke(const TyxStroke& stroke);
    void onRemoteRemoveStroke(uint32_t uid, uint32_t index);
    void onRemoteRemoveAllStroke(bool begin);

    // ---- reading ----
    // The newest non-image stroke (owner, index), or null.
    AntStroke* findStroke(uint32_t uid, uint32_t index) const;
    AntStroke* findImageStroke(uint32_t uid, uint32_t index) const;
    uint32_t nextStrokeIndex() { return ++m_lastStrokeIndex; }
    void setEvHandler(ITyxAnnotationEvHandler* handler) { m_evHandler = handler; }
    void reportCounts();
    void setSize(uint32_t width, uint32_t height) {
        m_width = width;
        m_height = height;
    }
    void setBackgroundImage(const std::string& path) { m_bgImage = path; }
    const std::string& backgroundImage() const { return m_bgImage; }

    uint64_t docId() const { return m_docId; }
    uint64_t pageId() const { return m_pageId; }
    uint32_t ownerUid() const { return m_ownerUid; }
    uint32_t selfUid() const { return m_selfUid; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    const std::string& name() const { return m_name; }
    const std::vector<AntStroke*>& strokes() const { return m_strokes; }
    const std::vector<AntStroke*>& imageStrokes() const { return m_imageStrokes; }
    uint32_t ownStrokeCount() const { return m_ownStrokeCount; }
    uint32_t redoCount() const { return static_cast<uint32_t>(m_redoStrokes.size()); }
    uint32_t lastStrokeIndex() const { return m_lastStrokeIndex; }
    bool removingAll() const { return m_removingAll; }
    size_t pendingImageCount() const { return m_pendingImages.size(); }

private:
    void _insert(std::vector<AntStroke*>& list, AntStroke* stroke, bool sorted);
    void _seeOwnIndex(uint32_t index);

    uint32_t m_selfUid;
    uint32_t m_ownerUid;
    uint64_t m_docId;
    uint64_t m_pageId;
    uint32_t m_lastStrokeIndex = 0;
    std::vector<AntStroke*> m_strokes;       // owned, first drawn first
    std::vector<AntStroke*> m_imageStrokes;  // owned
    AntNetwork* m_network;
    CAntFileStore* m_files;
    bool m_removingAll = false;
    uint32_t m_width;
    uint32_t m_height;
    std::string m_name;
    std::vector<AntStroke*> m_redoStrokes;  // owned, the last undone at the end
    uint32_t m_ownStrokeCount = 0;
    ITyxAnnotationEvHandler* m_evHandler = nullptr;
    // Pictures that arrived before their image stroke, by (owner, index).
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_pendingImages;
    std::string m_bgImage;
};

}  // namespace tyx
