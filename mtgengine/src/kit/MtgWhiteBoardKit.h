// The whiteboard kit object (interface id 7), its event bridge and the user interface's delegate.
//
// MtgWhiteBoardObj forwards the whiteboard operations to the whiteboard module core and keeps the
// main-thread bookkeeping of annotation: one MtgAntCanvasInfo per canvas (the caller's widget and its
// annotation view) and one AnnotationPage per whiteboard page, shared with every view. Stroke events from
// the bridge are routed to the page and to the view that shows it.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MtgAnnotationViews.h"
#include "MtgKitBridgeUtil.h"
#include "MtgKitObjects.h"
#include "MtgSyncInfo.h"
#include "mtg/IMtgModules.h"

// The user interface's side. Every method is optional (the defaults do nothing).
class MTG_API MtgWhiteBoardEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onWhiteboardAdd(long uid, quint64 wbId, const QString& name, bool shared) {
        (void)uid, (void)wbId, (void)name, (void)shared;
    }
    virtual void onWhiteboardRemove(quint64 wbId) { (void)wbId; }
    // Asked by the kit object when an annotation view wants to delete the selected image (YES by default).
    virtual bool onCanStrokeDelete(long value, long strokeType) {
        (void)value, (void)strokeType;
        return true;
    }
    virtual void onStrokeCountChange(quint64 docId, quint64 pageId, long canUndo, long canRedo) {
        (void)docId, (void)pageId, (void)canUndo, (void)canRedo;
    }
    virtual void onAnnotationAdd(long uid, quint64 wbId, const QRectF& displayArea) {
        (void)uid, (void)wbId, (void)displayArea;
    }
    virtual void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo> info) { (void)info; }
};

// The bridge: the whiteboard core's events, raised on the engine thread, reach the delegate or the kit
// object on the main thread in order. Strokes and texts travel as owned copies.
class MTG_API MtgWhiteBoardEvHandlerImpl : public mtg::IMtgWhiteboardEvHandler,
                                           public mtg::IMtgAnnotationEvHandler,
                                           private mtgkit::BridgeHop {
public:
    using AddCallback = std::function<void(long uid, quint64 wbId, quint64 pageId)>;
    using RemoveCallback = std::function<void(quint64 wbId, quint64 pageId)>;

    MtgWhiteBoardEvHandlerImpl() = default;
    ~MtgWhiteBoardEvHandlerImpl() override;
    static void destroy(MtgWhiteBoardEvHandlerImpl* impl) { delete impl; }

    // Main thread only.
    void setAnnotationAddWbCallback(AddCallback fn) { m_addWb = std::move(fn); }
    void setAnnotationRemoveWbCallback(RemoveCallback fn) { m_removeWb = std::move(fn); }
    std::weak_ptr<MtgWhiteBoardEvHandlerDelegate> delegate;
    std::weak_ptr<AnnotationEvHandlerDelegate> kitObject;

    // mtg::IMtgWhiteboardEvHandler
    void onWhiteboardAdd(uint32_t uid, uint64_t wbId, uint32_t width, uint32_t height, const char* name,
                         bool shared) override;
    void onWhiteboardRemove(uint64_t wbId) override;
    void onMtgSyncInfo(mtg::MtgSyncInfo* info) override;
    void onAnnotationAdd(uint32_t uid, uint64_t wbId, mtg::MtgRect area);
    // mtg::IMtgAnnotationEvHandler
    void onStrokeAdd(uint64_t docId, uint64_t pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeAppend(uint64_t docId, uint64_t pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeModify(uint64_t docId, uint64_t pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t strokeId) override;
    void onRemoveAllStroke(uint64_t docId, uint64_t pageId) override;
    void onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId, const char* path) override;
    void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t canUndoCount,
                             uint32_t canRedoCount) override;

private:
    AddCallback m_addWb;
    RemoveCallback m_removeWb;
};

// One whiteboard canvas: the caller's widget (the key, by identity) and its annotation view.
class MTG_API MtgAntCanvasInfo {
public:
    QWidget* key = nullptr;
    QPointer<QWidget> canvas;
    std::shared_ptr<MtgMacAntView> antView;
};

class MTG_API MtgWhiteBoardObj : public MtgKitObject,
                                 public AnnotationEvHandlerDelegate,
                                 public TyxAntViewDelegate,
                                 public std::enable_shared_from_this<MtgWhiteBoardObj> {
public:
    static std::shared_ptr<MtgWhiteBoardObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgWhiteBoardObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidWhiteboard; }

    // MtgWhiteBoardKit. 6 once the engine is gone; the room operations 203 before a join; 3 for a null
    // canvas or one not added.
    int64_t setEventHandler(std::weak_ptr<MtgWhiteBoardEvHandlerDelegate> delegate);
    // The count (0 when the core fails).
    int64_t whiteboardCount();
    // The id (0 when the core fails).
    quint64 whiteboardIdByIdx(int64_t index);
    int64_t addWhiteboard(quint64* wbId, const QString& name, bool shared);
    int64_t removeWhiteboard(quint64 wbId);
    int64_t addCanvas(QWidget* canvas);
    int64_t setCanvasWhiteboard(QWidget* canvas, quint64 wbId, const QString& bkgColor);
    int64_t setCanvas(QWidget* canvas, const QRectF& rect);
    int64_t removeCanvas(QWidget* canvas);
    // The canvas's annotation view (null for a canvas not added).
    std::shared_ptr<MtgAnnotationKit> annotationInstance(QWidget* canvas);
    int64_t setMtgSyncInfo(const std::shared_ptr<MtgSyncInfo>& info);

    // Life cycle, from MtgEngineKit.
    void onJoinRoomSuccess(quint32 uid);
    void onRoomReady();
    void clearData();
    void setCurServerTimestamp(quint64 timestamp);
    quint64 curServerTimestamp() const { return _curServerTimestamp; }
    void notifyDestroyMtgEngine() override;
    void destroy() override;

    // AnnotationEvHandlerDelegate (from the bridge, main thread).
    void onStrokeAdd(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeAppend(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeModify(quint64 docId, quint64 pageId, const mtg::MtgStroke* stroke) override;
    void onStrokeRemove(quint64 docId, quint64 pageId, long uid, long strokeId) override;
    void onRemoveAllStroke(quint64 docId, quint64 pageId) override;
    // TyxAntViewDelegate.
    bool TyxAntViewDelegate_SelectedImage(long value) override;

    // State, for the main thread.
    quint32 selfUid() const { return _selfUid; }
    bool roomJoined() const { return _bRoomJoined; }
    bool roomReady() const { return _isRoomReady; }
    const AnnotationPageList& pages() const { return *_arrAnnotationPage; }
    const std::vector<std::unique_ptr<MtgAntCanvasInfo>>& canvases() const { return _arrAntView; }
    MtgWhiteBoardEvHandlerImpl* bridge() const { return _mtgWBEvHanlderImpl; }

private:
    MtgAntCanvasInfo* p_find(QWidget* canvas);
    std::shared_ptr<AnnotationPage> p_findPage(quint64 docId, quint64 pageId);
    void p_addPage(long ownerUid, quint64 pageId, quint64 wbId);
    void p_removePage(quint64 wbId, quint64 pageId);
    MtgMacAntView* p_viewShowing(const AnnotationPage* page);
    quint64 p_timeDeviation() const;

    mtg::IMtgWhiteboard* _mtgWB = nullptr;
    MtgWhiteBoardEvHandlerImpl* _mtgWBEvHanlderImpl = nullptr;
    std::weak_ptr<MtgWhiteBoardEvHandlerDelegate> _mtgWBEvHanlderDelegate;
    bool _createEngine = false;
    bool _bRoomJoined = false;
    quint32 _selfUid = 0;
    std::shared_ptr<AnnotationPageList> _arrAnnotationPage;
    std::vector<std::unique_ptr<MtgAntCanvasInfo>> _arrAntView;
    bool _isRoomReady = false;
    quint64 _curServerTimestamp = 0;
};
