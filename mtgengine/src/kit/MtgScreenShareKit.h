// The screen-share kit object (interface id 4), its event bridge and the user interface's delegate.
//
// MtgScreenShareObj starts and stops the local share, keeps the application's own visible windows out of
// the shared image (their X11 window ids), creates and removes the video views other users' shared
// screens are drawn on, and subscribes those streams. Stroke events of annotation on shared screens reach
// it as an AnnotationEvHandlerDelegate and end there; only the stroke count reaches the user interface.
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
#include "mtg/IMtgModules.h"

namespace tyx {
class RTCMTLNSVideoView;
}

// The user interface's side. Every method is optional (the defaults do nothing).
class MTG_API MtgScreenShareEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onScreenShareStart(qint64 uid, quint64 startTime) { (void)uid, (void)startTime; }
    virtual void onScreenShareStop(qint64 uid) { (void)uid; }
    virtual void onFirstVideoFrame(qint64 uid, quint64 width, quint64 height) {
        (void)uid, (void)width, (void)height;
    }
    virtual void onScreenSizeChanged(qint64 uid, quint64 width, quint64 height, qint64 rotation) {
        (void)uid, (void)width, (void)height, (void)rotation;
    }
    virtual void onStartAnnotation(qint64 uid, quint64 antId) { (void)uid, (void)antId; }
    virtual void onStopAnnotation(qint64 uid, quint64 antId) { (void)uid, (void)antId; }
    virtual void onStartScreenControl(qint64 uid, qint64 controlledId) { (void)uid, (void)controlledId; }
    virtual void onStopScreenControl(qint64 uid, qint64 controlledId) { (void)uid, (void)controlledId; }
    virtual void onStrokeCountChange(quint64 docId, quint64 pageId, qint64 canUndo, qint64 canRedo) {
        (void)docId, (void)pageId, (void)canUndo, (void)canRedo;
    }
};

// The bridge: the screen-share core's events reach the delegates on the main thread, in order.
class MTG_API MtgScreenShareEvHandlerImpl : public mtg::IMtgScreenShareEvHandler,
                                            public mtg::IMtgAnnotationEvHandler,
                                            private mtgkit::BridgeHop {
public:
    using AntCallback = std::function<void(qint64 uid, quint64 antId, quint64 page)>;

    MtgScreenShareEvHandlerImpl() = default;
    ~MtgScreenShareEvHandlerImpl() override;
    static void destroy(MtgScreenShareEvHandlerImpl* impl) { delete impl; }

    // Main thread only.
    void setAnnotationAddAntCallback(AntCallback fn) { m_addAnt = std::move(fn); }
    void setAnnotationRemoveAntCallback(AntCallback fn) { m_removeAnt = std::move(fn); }
    bool hasAnnotationCallbacks() const { return m_addAnt && m_removeAnt; }
    std::weak_ptr<MtgScreenShareEvHandlerDelegate> screenShareDelegate;
    std::weak_ptr<AnnotationEvHandlerDelegate> annotationDelegate;

    // mtg::IMtgScreenShareEvHandler (pause, resume, video data and the unfiltered windows keep the
    // interface's empty defaults).
    void onScreenShareStart(uint32_t uid, uint64_t startTime) override;
    void onScreenShareStop(uint32_t uid) override;
    void onFirstVideoFrame(uint32_t uid, int32_t width, int32_t height) override;
    void onScreenSizeChanged(uint32_t uid, uint32_t width, uint32_t height, mtg::MtgVideoRotation rotation) override;
    void onStartAnnotation(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height) override;
    void onStopAnnotation(uint32_t uid, uint64_t antId) override;
    void onStartScreenControl(uint32_t uid, uint32_t controlledUid) override;
    void onStopScreenControl(uint32_t uid, uint32_t controlledUid) override;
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
    AntCallback m_addAnt;
    AntCallback m_removeAnt;
};

// One canvas of a shared screen: the caller's widget (the key, by identity), whose screen it shows, and
// the video view placed inside it.
class MTG_API MtgScreenShareCanvas {
public:
    ~MtgScreenShareCanvas();
    QWidget* key = nullptr;
    QPointer<QWidget> canvas;
    quint64 uid = 0;
    QPointer<tyx::RTCMTLNSVideoView> renderView;
    // What the core knows the canvas by (the view's renderer).
    void* target = nullptr;
};

class MTG_API MtgScreenShareObj : public MtgKitObject, public AnnotationEvHandlerDelegate {
public:
    static std::shared_ptr<MtgScreenShareObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgScreenShareObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidScreenShare; }

    // MtgScreenShareKit: 6 once the engine is gone.
    int64_t setEventHandler(std::weak_ptr<MtgScreenShareEvHandlerDelegate> delegate);
    int64_t startScreenShare(quint64 frameRate, const QRectF& rect, int64_t profile, int64_t streamMode);
    // The X11 ids of the application's visible top-level windows, in window-list order.
    int64_t updateExcludeShareFilter();
    int64_t stopScreenShare();
    // 0, or 3 when the core refuses the canvas (the record stays); 600 for a widget already added.
    int64_t addOrUpdateVideoCanvas(QWidget* canvas, int64_t uid, int64_t renderMode, const QString& bkgndColor);
    int64_t removeCanvas(QWidget* canvas);
    int64_t subscribeScreenShare(int64_t uid, int64_t profile);
    int64_t unsubscribeScreenShare(int64_t uid);

    // Life cycle, from MtgEngineKit.
    void onJoinRoomSuccess(quint32 uid);
    void onRoomReady();
    void clearData();
    void setCurServerTimestamp(quint64 timestamp);
    quint64 curServerTimestamp() const { return _curServerTimestamp; }
    void notifyDestroyMtgEngine() override;
    void destroy() override;

    // The window ids the last updateExcludeShareFilter passed (main thread).
    const std::vector<void*>& excludedWindows() const { return _excluded; }
    // State, for the main thread.
    quint32 selfUid() const { return _selfUid; }
    bool roomJoined() const { return _bRoomJoined; }
    bool roomReady() const { return _isRoomReady; }
    const std::vector<std::unique_ptr<MtgScreenShareCanvas>>& canvases() const { return _arrCanvas; }
    MtgScreenShareEvHandlerImpl* bridge() const { return _mtgScreenShareEvHanlderImpl; }

    // Case of the rectangle conversion: left = x, top = y, right = x + width, bottom = y + height, each
    // formed in double precision and truncated toward zero.
    static mtg::MtgRect toMtgRect(const QRectF& rect);

private:
    void p_canvasWidgetGone(const MtgScreenShareCanvas* record);

    mtg::IMtgScreenShare* _mtgScreenShare = nullptr;
    MtgScreenShareEvHandlerImpl* _mtgScreenShareEvHanlderImpl = nullptr;
    std::weak_ptr<MtgScreenShareEvHandlerDelegate> _mtgScreentShareEvHanlderDelegate;
    std::vector<std::unique_ptr<MtgScreenShareCanvas>> _arrCanvas;
    std::vector<std::shared_ptr<MtgMacAntView>> _arrAntView;
    AnnotationPageList _arrAnnotationPage;
    bool _createEngine = false;
    bool _bRoomJoined = false;
    bool _isRoomReady = false;
    quint32 _selfUid = 0;
    quint64 _curServerTimestamp = 0;
    std::vector<void*> _excluded;
};
