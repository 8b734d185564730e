// Annotation on shared screens: the receiving side of a sharer's annotation.
//
// The annotating sharer publishes under "/antimg/as" one resource per annotation carrying the background
// picture (PDU type 12), and its strokes under "/ant/as". This object keeps one page per annotated page,
// writes the background pictures into the engine's private folder, binds the meeting core's annotation
// canvases to pages, and reports stroke changes to the annotation event handler.
//
// It is the annotation half of the screen share:
//   - the engine owns it and drives its room events: onRoomJoin(conference, own uid), onRoomReady(),
//     onRoomLeave() / onRoomDisconnect(); at join it registers "/antimg/as" and "/ant/as" itself (the share
//     registers "/as" only);
//   - the screen share (given this object at creation, destroyed before it) answers its ITyxScreenShare
//     operations addAnnotationCanvas, removeAnnotationCanvas, setCanvasRect (annotation canvases),
//     getAnnotation and setAnnotationEventHandler with these of this object;
//   - the share turns sigStartAnnotation / sigStopAnnotation into onStartAnnotation / onStopAnnotation of its
//     event handler, and sigAnnotationQuality(uid) into the quality flag of uid's first subscription.
// Engine thread only; the public canvas operations called from another thread run there synchronously.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "annotation/AntNetwork.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxAnnotation.h"

class CRtThread;
struct OxemUpdate;

namespace tyx {

class AnnotationPage;
class CAnnotationImpl;
class CAntFileStore;

class CShareAnnotation : public sigslot::has_slots<sigslot::single_threaded> {
public:
    template <class... Args>
    using Signal = sigslot::signal_with_thread_policy<sigslot::single_threaded, Args...>;

    CShareAnnotation();
    ~CShareAnnotation() override;

    void init(CRtThread* thread, CAntFileStore* files);
    void onRoomJoin(uint64_t confId, uint32_t uid);
    void onRoomReady() { m_roomReady = true; }
    void onRoomLeave() { _leave(); }
    void onRoomDisconnect() { _leave(); }

    // The screen share's annotation operations.
    int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler);
    int addAnnotationCanvas(void* view, uint64_t antId);
    int removeAnnotationCanvas(void* view);
    int setCanvasRect(void* view, TyxRect rect);
    int getAnnotation(void* view, ITyxAnnotation** out);

    // "/antimg/as" updates (registered here; a share that registers the prefix itself forwards them).
    static int network_callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t count,
                                void* data);
    void OnRecvAntImgUpdate(const OxemUpdate& update);

    // Slots of the annotation network.
    void onAddStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onModifyStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onAppendStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onRemoveStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index);
    void onRemoveAllStroke(uint64_t doc, uint64_t page, bool begin);

    Signal<uint32_t, uint64_t, uint32_t, uint32_t> sigStartAnnotation;  // uid, annotation id, width, height
    Signal<uint32_t, uint64_t> sigStopAnnotation;                       // uid, annotation id
    Signal<uint32_t> sigAnnotationQuality;                              // uid whose share is annotated

    // For tests and tools (engine thread).
    AnnotationPage* findPage(uint64_t doc, uint64_t page) const;
    const std::vector<AnnotationPage*>& pages() const { return m_pages; }
    uint32_t antImageCount() const { return m_lastAntImgCount; }
    AntNetwork& antNetwork() { return m_antNetwork; }

private:
    template <class F>
    int _run(F&& fn);
    void _leave();
    void _clear();
    int _requestAntBkImgData(const std::string& path);
    void _handleNewAntBGImgPdu(const OxemUpdate& update);
    void _handleStopAnt(uint32_t uid, uint64_t antId);
    AnnotationPage* _pageFor(uint64_t doc, uint64_t page, uint32_t sharer, uint32_t width, uint32_t height);

    AntNetwork m_antNetwork;
    std::vector<AnnotationPage*> m_pages;             // owned, in creation order
    std::map<void*, CAnnotationImpl*> m_antCanvases;  // owned
    uint32_t m_lastAntImgCount = 0;
    bool m_removingAll = false;
    bool m_roomReady = false;
    bool m_registered = false;
    uint64_t m_confId = 0;
    uint32_t m_selfUid = 0;
    int64_t m_serverTickOffset = 0;
    ITyxAnnotationEvHandler* m_antEvHandler = nullptr;
    CRtThread* m_thread = nullptr;
    CAntFileStore* m_files = nullptr;
};

}  // namespace tyx
