// Whiteboards of a room (interface id 5): the list of whiteboards under "/wb" in the shared data tree, and
// their annotation under "/ant/wb". Every whiteboard has one page (page id 1); each canvas of the user
// interface gets one annotation object bound to a whiteboard's page. Engine thread only; public operations
// called from another thread run there synchronously.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotation/AntNetwork.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxWhiteboard.h"

class CRtThread;
struct OxemUpdate;

namespace tyx {

class AnnotationPage;
class CAnnotationImpl;
class CAntFileStore;

class CWhiteboardImpl : public ITyxWhiteboard, public sigslot::has_slots<sigslot::single_threaded> {
public:
    CWhiteboardImpl();
    ~CWhiteboardImpl() override;

    // ITyxWhiteboard
    int setEventHandler(ITyxWhiteboardEvHandler* handler) override;
    int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) override;
    int getWhiteboardCount(uint32_t* count) override;
    int getWhiteboardIdByIdx(uint32_t index, uint64_t* id) override;
    int addWhiteboard(uint64_t* id, const char* name, bool share) override;
    int removeWhiteboard(uint64_t id) override;
    int addCanvas(void* canvas) override;
    int setCanvasWhiteboard(void* canvas, uint64_t id, const char* bkgColor) override;
    int setCanvasRect(void* canvas, TyxRect rect) override;
    int setCanvasViewOrgin(void* canvas, PointTrack origin) override;
    int removeCanvas(void* canvas) override;
    int getAnnotation(void* canvas, ITyxAnnotation** out) override;
    int setWatermarkWhiteboard(uint64_t id, const char* text, const char* color, int size,
                               WatermarkPos pos) override;

    // From the engine object (engine thread).
    void init(CRtThread* thread, CAntFileStore* files);
    void onRoomJoin(uint64_t confId, uint32_t uid);
    void onRoomReady();
    void onRoomLeave();
    void onRoomDisconnect();

    // Shared data tree updates under "/wb".
    static int network_callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t count,
                                void* data);
    void OnRecvResourceUpdate(const OxemUpdate& update);

    // Slots of the annotation network.
    void onAddStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onModifyStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onAppendStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    void onRemoveStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index);
    void onRemoveAllStroke(uint64_t doc, uint64_t page, bool begin);
    void onReqImageComplete(uint64_t doc, uint64_t page, uint32_t index, uint32_t uid, const char* path);

    // For tests and tools (engine thread).
    AnnotationPage* findPage(uint64_t doc, uint64_t page) const;
    uint32_t lastDocId() const { return m_lastDocId; }
    bool roomJoined() const { return m_roomJoined; }
    AntNetwork& antNetwork() { return m_antNetwork; }

private:
    template <class F>
    int _run(F&& fn);
    void _init();
    void _leave();
    void _clear();
    void sendLastDocId();
    int _write(uint8_t dataType, uint8_t action, const std::string& path, CRtMessageBlock* payload);
    void onAddPage(uint32_t uid, uint64_t id, uint32_t width, uint32_t height, const std::string& name,
                   bool share);
    void onRemovePage(uint64_t id, uint64_t page);
    AnnotationPage* _pageForStroke(uint64_t doc, uint64_t page);
    void _deletePage(AnnotationPage* page);

    ITyxWhiteboardEvHandler* m_evHandler = nullptr;
    ITyxAnnotationEvHandler* m_antEvHandler = nullptr;
    bool m_roomJoined = false;
    uint64_t m_oxemConfId = 0;
    bool m_registered = false;
    uint32_t m_selfUid = 0;
    bool m_roomReady = false;
    uint32_t m_lastDocId = 0;
    AntNetwork m_antNetwork;
    std::vector<AnnotationPage*> m_antPages;
    bool m_removingAll = false;
    std::map<void*, CAnnotationImpl*> m_antViews;
    int64_t m_serverTickOffset = 0;
    CRtThread* m_thread = nullptr;
    CAntFileStore* m_files = nullptr;
    COxemEchoFilter m_echo;  // our own "/wb" writes coming back
};

}  // namespace tyx
