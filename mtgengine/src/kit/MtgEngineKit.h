// MtgEngineKit: the meeting core engine's object interface, the one object the user interface talks to
// first. A process-wide singleton that owns the engine, the two event bridges, the video canvases and the
// eight kit objects it hands out by interface id.
//
// Every method runs on the Qt main thread: from another thread it waits until the main thread has run it.
// Never call it from the engine thread (refused in debug builds). Teardown runs in two halves: destroy
// detaches the delegates, tells the kit objects and destroys the engine at once; the kit objects and the
// bridges are ended on a later turn of the main thread, after every event already posted. Until then
// create answers 6.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "TyxKitMain.h"
#include "EduControlKit.h"
#include "MtgControlKit.h"
#include "MtgEngineEvHandlerImpl.h"
#include "MtgEngineMediaStats.h"
#include "MtgKitObjects.h"
#include "MtgLiveKit.h"
#include "MtgScreenShareKit.h"
#include "MtgSvrRecordKit.h"
#include "MtgWhiteBoardKit.h"
#include "mtg/IMtgEngine.h"
#include "mtg/MtgExport.h"

namespace tyx {
class RTCMTLNSVideoView;
}

// A video canvas: the caller's widget (the key, by identity) and the video view placed inside it.
class MTG_API MtgCanvas {
public:
    ~MtgCanvas();
    QPointer<QWidget> canvas;
    quint64 uid = 0;
    QString videoSourceId;
    QPointer<tyx::RTCMTLNSVideoView> render;
    // What the engine knows the canvas by (the render view's renderer).
    void* target = nullptr;
};

class MTG_API MtgEngineKit {
public:
    static MtgEngineKit* shareInstance();

    QString version();
    int64_t setLogLevel(int64_t level);
    int64_t create(const QString& appKey);
    int64_t setEngineHandler(std::weak_ptr<MtgEngineEvHandlerDelegete> delegate);
    int64_t destroy();
    // Kit object of id 1 to 8 through `obj` (null when its module is missing): 0; 3 for a null `obj` or
    // another id; 6 without an engine.
    int64_t interface(int64_t type, std::shared_ptr<MtgKitObject>* obj);
    int64_t createMeeting(const QString& topic, const QString& userDisplayName, const QString& userName,
                          const QString& option);
    int64_t closeMeeting();
    int64_t joinMeeting(const QString& token, int64_t meetingId, int64_t uid, const QString& userDisplayName,
                        const QString& userName, const QString& option);
    int64_t leaveMeeting();
    int64_t rejoinMeeting();
    int64_t openAudio();
    int64_t closeAudio();
    int64_t openVideo(int64_t profile, const QString& sourceId);
    int64_t closeVideo(const QString& sourceId);
    int64_t closeVideoWithReason(int64_t reason, const QString& sourceId);
    int64_t openRemoteAudio(int64_t uid, bool force);
    int64_t closeRemoteAudio(int64_t uid, bool force);
    int64_t openRemoteVideo(int64_t uid, const QString& sourceId, int64_t profile);
    int64_t closeRemoteVideo(int64_t uid, const QString& sourceId);
    int64_t subscribeVideo(int64_t uid, int64_t profile, const QString& sourceId);
    int64_t unsubscribeVideo(int64_t uid, const QString& sourceId);
    int64_t subscribeAudio(int64_t uid);
    int64_t unsubscribeAudio(int64_t uid);
    int64_t addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode, const QString& bkgndColor,
                                   const QString& sourceId);
    int64_t removeVideoCanvas(QWidget* view);
    int64_t sendMessage(int64_t uid, const QString& data);
    int64_t sendMessage(int64_t uid, const char* data, int64_t len);
    int64_t sendChat(int64_t receiverUid, const QString& receiverName, const QString& message);
    int64_t setStatsObserver(std::weak_ptr<MtgEngineMediaStatsObserver> observer);
    // Option 0: the meeting service's address (a string); option 2: mirroring of the own video (a number,
    // on exactly when 1). Other options do nothing.
    int64_t setOption(int64_t option, const QVariant& data);

    // State, for the main thread.
    quint32 selfUid() const { return _selfUid; }
    bool engineCreated() const { return _createEngine; }
    bool localVideoPreviewMirror() const { return _bLocalVideoPreviewMirror; }
    const std::vector<std::unique_ptr<MtgCanvas>>& canvases() const { return _arrCanvas; }
    mtg::IMtgEngine* engine() const { return _mtgEngine; }

    // Where the engine comes from (tests give their own); null restores createMtgEngine/destroyMtgEngine.
    using EngineFactory = mtg::IMtgEngine* (*)();
    using EngineDestroyer = int (*)(mtg::IMtgEngine*);
    static void setEngineFactory(EngineFactory create, EngineDestroyer destroy);

private:
    MtgEngineKit();
    void p_destroySecondHalf();
    void p_clearData();
    bool p_isNeedMirror();
    void p_setMirror();
    void p_applyMirror(MtgCanvas& record);
    void p_canvasWidgetGone(const MtgCanvas* record);
    template <class Fn>
    int64_t p_withEngine(Fn&& fn, const tyxkit::KitCallSite& where = tyxkit::KitCallSite::current());

    mtg::IMtgEngine* _mtgEngine = nullptr;
    MtgEngineEvHandlerImpl* _tyxEngineEvHandlerImpl = nullptr;
    MtgEngineMediaStatsObserverImpl* _tyxEngineMediaStatsObserverImpl = nullptr;
    std::weak_ptr<MtgEngineEvHandlerDelegete> _tyxEngineEvHanlderDelegate;
    std::vector<std::unique_ptr<MtgCanvas>> _arrCanvas;
    quint32 _selfUid = 0;
    bool _createEngine = false;
    bool _realDestroyEngine = true;
    bool _bLocalVideoPreviewMirror = true;
    std::shared_ptr<MtgControlObj> _mtgControl;
    std::shared_ptr<EduControlObj> _eduControl;
    std::shared_ptr<MtgScreenShareObj> _mtgScreenShare;
    std::shared_ptr<MtgSvrRecordObj> _mtgSvrRecord;
    std::shared_ptr<MtgLiveObj> _mtgLive;
    std::shared_ptr<MtgWhiteBoardObj> _mtgWhiteBoard;
    std::shared_ptr<MtgVideoDeviceManagerObj> _tyxVideoMgr;
    std::shared_ptr<MtgAudioDeviceManagerObj> _tyxAudioMgr;
};
