// TyxEngineKit: the collaboration engine as one object for Qt programs. It creates and destroys one engine,
// joins and leaves rooms, publishes and subscribes audio and video, shows video in the program's widgets
// (Canvas records, found by the program's widget), records and dumps audio, sends peer messages, sets
// engine options from value objects and hands out the module objects of TyxKitModules.h. Events reach the
// program's delegates on the Qt main thread (TyxKitAdapters.h).
//
// Main-thread rule: every operation runs on the Qt main thread; called from another thread it runs there as
// a blocking queued call and its result is returned. Never call it from the engine's own thread (the
// engine's peer-message callback): the main thread may be waiting for that thread.
//
// Life cycle: no engine -> create/createWithConfig -> engine -> destroy -> destroying -> (the teardown step
// posted to the main thread has run) -> no engine. Creation answers 8 while an engine exists and 6 while a
// teardown is pending.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "TyxKitAdapters.h"
#include "TyxKitDelegates.h"
#include "TyxKitModules.h"
#include "tyx/ITyxEngine.h"
#include "tyx/TyxExport.h"

// The options of createWithConfig. Texts must fit the engine's fields: 255 bytes of UTF-8 for the key and
// the two addresses, 99 for the client tag (longer ones make creation answer 3).
struct TYX_API TyxEngineConfig {
    QString appKey;
    bool onlyTwoParticipants = false;
    bool serverTranscoding = false;  // simulcast when false
    bool localVideoMirrorPreview = false;
    QString serverURI;
    QString logServerURI;
    QString clientTag;
};

// The proxy of option 9. Address up to 1023 bytes, user name and password up to 255 each (else 3).
struct TYX_API TyxProxyInfo {
    int64_t type = 0;
    QString address;
    QString username;
    QString password;
};

// The publish-resolution refinement of option 12, passed through to the engine.
struct TYX_API TyxPublishResolutionRefineInfo {
    int64_t type = 0;
    int64_t operation = 0;
};

Q_DECLARE_METATYPE(TyxProxyInfo)
Q_DECLARE_METATYPE(TyxPublishResolutionRefineInfo)

// One program widget that shows video.
class TYX_API Canvas {
public:
    ~Canvas();
    QPointer<QWidget> canvas;  // the program's widget
    uint64_t uid = 0;
    QString videoSourceId;
    QPointer<TyxKitVideoView> renderView;  // our view, filling `canvas`
};

class TYX_API TyxEngineKit : public QObject {
    Q_OBJECT
public:
    static TyxEngineKit* shareInstance();

    QString version();
    int64_t setLogLevel(int64_t level);
    int64_t create(const QString& appKey);
    int64_t createWithConfig(const TyxEngineConfig& config);
    int64_t setEngineHandler(std::shared_ptr<TyxEngineEvHandlerDelegete> delegate);
    int64_t destroy();
    // 1 audio devices, 2 video devices, 4 screen share, 7 server recording, 8 live: 0 and the object (null
    // when the engine has no such module); 3 and 5 are not offered here (5); anything else 3.
    int64_t interface(int64_t iid, std::shared_ptr<TyxKitModule>* out);

    int64_t joinRoom(const QString& roomToken, const QString& roomName, int64_t uid,
                     const QString& displayName, const QString& userData);
    int64_t leaveRoom();
    int64_t rejoinRoom();
    int64_t modifyDisplayName(const QString& name);
    int64_t sendExtendedUserData(const QString& data);
    int64_t enableLocalAudio(bool enable);
    int64_t startVideo(int64_t profile, const QString& sourceId);
    int64_t stopVideo(const QString& sourceId);
    int64_t subscribeVideo(int64_t uid, int64_t profile, const QString& sourceId);
    int64_t unsubscribeVideo(int64_t uid, const QString& sourceId);
    int64_t startAudio();
    int64_t stopAudio();
    int64_t subscribeAudio(int64_t uid);
    int64_t unsubscribeAudio(int64_t uid);
    int64_t startAudioRecording(int64_t uid, const QString& filePath, int64_t quality);
    int64_t stopAudioRecording(int64_t uid);
    int64_t startAudioDump(const QString& filePath, int64_t maxFileSize);
    int64_t stopAudioDump();
    // Places a video view filling `view` and has the engine draw uid's source into it. A view already shown
    // only changes its render mode (0, without the engine).
    int64_t addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode, const QString& bkgndColor,
                                   const QString& sourceId);
    int64_t removeVideoCanvas(QWidget* view);
    int64_t sendMessage(int64_t uid, const uint8_t* data, int64_t length);
    int64_t setStatsObserver(std::shared_ptr<TyxEngineMediaStatsDelegate> delegate);
    // 0, 3, 7: text; 2 (local mirror), 4, 5: number; 9: TyxProxyInfo; 12: TyxPublishResolutionRefineInfo.
    int64_t setOption(int64_t type, const QVariant& value);

    // What the kit holds (main thread; for the program's own checks and for tests).
    bool engineCreated() const { return createEngine; }
    bool teardownDone() const { return realDestroyEngine; }
    uint32_t localUid() const { return selfUid; }
    bool localMirror() const { return bLocalVideoPreviewMirror; }
    // Records whose widget still exists.
    size_t canvasCount() const;
    TyxKitVideoView* renderViewOf(QWidget* view) const;
    tyx::ITyxEngine* engine() const { return tyxEngine; }

    // Tests put a stand-in engine in place of createTyxEngine/destroyTyxEngine (empty functions: the real).
    using EngineCreate = std::function<tyx::ITyxEngine*()>;
    using EngineDestroy = std::function<int(tyx::ITyxEngine*)>;
    static void setEngineFactory(EngineCreate create, EngineDestroy destroy);

private:
    TyxEngineKit();
    ~TyxEngineKit() override;

    int64_t p_createEngine(const QString* appKey, const TyxEngineConfig* config);
    void p_clearData();
    bool p_setMirror(bool mirror);
    std::shared_ptr<Canvas> _findCanvas(QWidget* view);

    tyx::ITyxEngine* tyxEngine = nullptr;
    TyxEngineEvHandlerImpl* tyxEngineEvHandlerImpl = nullptr;
    TyxEngineMediaStatsObserverImpl* tyxEngineMediaStatsObserverImpl = nullptr;
    std::shared_ptr<TyxEngineEvHandlerDelegete> tyxEngineEvHanlderDelegate;
    std::vector<std::shared_ptr<Canvas>> arrCanvas;
    uint32_t selfUid = 0;
    bool createEngine = false;
    bool realDestroyEngine = true;
    bool bLocalVideoPreviewMirror = false;
    std::shared_ptr<TyxScreenShareObj> tyxScreenShare;
    std::shared_ptr<TyxSvrRecordObj> tyxSvrRecord;
    std::shared_ptr<TyxLiveObj> liveBroadcast;
    std::shared_ptr<TyxVideoDeviceManagerObj> tyxVideoMgr;
    std::shared_ptr<TyxAudioDeviceManagerObj> tyxAudioMgr;
};
