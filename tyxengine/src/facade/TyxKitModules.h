// The facade's module objects, handed out by TyxEngineKit::interface: microphones and speakers (id 1),
// cameras with preview canvases (2), the screen share with its canvases (4), server recording (7) and live
// streaming (8). Each wraps the engine's module interface of that id and answers engine result codes. Every
// public operation runs on the Qt main thread (a call from another thread waits for its run there), except
// recordDevicesCount. After the kit destroyed their engine every object answers 6.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "RTCMTLNSVideoView.h"
#include "TyxKitAdapters.h"
#include "TyxKitDelegates.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxExport.h"

// The video view the facade places inside a program's view. Should the program delete its view (and with
// it this child) while the engine still draws into it, the view first has the engine let go of it.
class TYX_API TyxKitVideoView : public tyx::RTCMTLNSVideoView {
public:
    explicit TyxKitVideoView(QWidget* parent = nullptr) : tyx::RTCMTLNSVideoView(parent) {}
    ~TyxKitVideoView() override;
    // Run once before the view goes, unless cleared first (main thread).
    void setBeforeGone(std::function<void()> fn) { m_beforeGone = std::move(fn); }

protected:
    // Follows the size of the program's view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_beforeGone;
};

// A module object of the kit.
class TYX_API TyxKitModule {
public:
    virtual ~TyxKitModule() = default;
    // Sent by the kit when it destroys the engine: the module interface is gone.
    virtual void notifyDestroyMtgEngine() = 0;
};

class TYX_API TyxAudioDeviceManagerObj : public TyxKitModule {
public:
    // null when the engine has no such module.
    static std::shared_ptr<TyxAudioDeviceManagerObj> initWithTyxengine(tyx::ITyxEngine* engine);
    ~TyxAudioDeviceManagerObj() override;

    // On the caller's thread (the manager switches to its engine thread itself).
    uint16_t recordDevicesCount();
    int64_t recordDeviceInfo(int64_t index, QString* deviceId, QString* deviceName);
    int64_t setRecordDevice(const QString& deviceId);
    int64_t recordDevice(QString* deviceId);
    uint16_t playbackDevicesCount();
    int64_t playbackDeviceInfo(int64_t index, QString* deviceId, QString* deviceName);
    int64_t setPlaybackDevice(const QString& deviceId);
    int64_t playbackDevice(QString* deviceId);
    int64_t setRecordDeviceVolume(uint64_t volume);
    int64_t recordDeviceVolume(uint32_t* volume);
    int64_t setPlaybackDeviceVolume(uint64_t volume);
    int64_t playbackDeviceVolume(uint32_t* volume);
    int64_t setPlaybackDeviceMute(bool mute);
    bool playbackDeviceMute();
    int64_t startRecordDeviceTest();
    int64_t stopRecordDeviceTest();
    int64_t startPlaybackDeviceTest(const QString& filePath);
    int64_t stopPlaybackDeviceTest();

    void notifyDestroyMtgEngine() override { _audioDeviceManager.store(nullptr); }

private:
    tyx::IAudioDeviceManager* _adm() const { return _audioDeviceManager.load(); }
    // Read on the caller's thread by recordDevicesCount.
    std::atomic<tyx::IAudioDeviceManager*> _audioDeviceManager{nullptr};
};

// A preview canvas: the program's view and the camera shown in it.
class TYX_API PreviewCanvas {
public:
    ~PreviewCanvas();
    QPointer<QWidget> canvas;
    QString deviceId;
    QPointer<TyxKitVideoView> renderPreView;
};

class TYX_API TyxVideoDeviceManagerObj : public TyxKitModule {
public:
    static std::shared_ptr<TyxVideoDeviceManagerObj> initWithTyxengine(tyx::ITyxEngine* engine);
    ~TyxVideoDeviceManagerObj() override;

    uint16_t devicesCount();
    int64_t deviceInfo(int64_t index, QString* deviceId, QString* deviceName);
    int64_t setDevice(const QString& deviceId, const QString& sourceId);
    int64_t device(QString* deviceId, const QString& sourceId);
    int64_t startPreview(const QString& deviceId, int64_t profile);
    int64_t stopPreview(const QString& deviceId);
    int64_t addOrUpdatePreviewCanvas(QWidget* view, const QString& deviceId, int64_t renderMode,
                                     const QString& bkgndColor);
    int64_t removePreviewCanvas(QWidget* view);

    void notifyDestroyMtgEngine() override;
    size_t canvasCount() const { return _arrCaptureCanvas.size(); }

private:
    std::shared_ptr<PreviewCanvas> _find(QWidget* view);
    tyx::IVideoDeviceManager* _videoDeviceManager = nullptr;
    std::vector<std::shared_ptr<PreviewCanvas>> _arrCaptureCanvas;
};

// A screen-share canvas: the program's view and whose shared screen it shows.
class TYX_API ScreenShareCanvas {
public:
    ~ScreenShareCanvas();
    QPointer<QWidget> canvas;
    uint64_t uid = 0;
    QPointer<TyxKitVideoView> renderView;
};

class TYX_API TyxScreenShareObj : public TyxKitModule, public AnnotationEvHandlerDelegate {
public:
    static std::shared_ptr<TyxScreenShareObj> initWithTyxengine(tyx::ITyxEngine* engine);
    ~TyxScreenShareObj() override;

    int64_t setEventHandler(std::shared_ptr<TyxScreenShareEvHandlerDelegate> delegate);
    // The rectangle goes to the engine as x, y, x + width, y + height, each cut toward zero.
    int64_t startScreenShare(int64_t screenId, const QRectF& rect, int64_t profile, int64_t streamMode);
    // Leaves every visible top-level window of the program out of the shared picture.
    int64_t updateExcludeShareFilter();
    int64_t stopScreenShare();
    int64_t addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode, const QString& bkgndColor);
    int64_t removeCanvas(QWidget* view);
    int64_t subscribeScreenShare(int64_t uid, int64_t profile);
    int64_t unsubscribeScreenShare(int64_t uid);

    // Sent by the kit on the main thread.
    void onJoinRoomSuccess(uint32_t uid);
    void onRoomReady();
    void clearData();
    void notifyDestroyMtgEngine() override;
    void destroy();
    void onDisConnect() { p_clearData(); }
    void onLeaveRoom() { p_clearData(); }

    bool roomJoined() const { return _bRoomJoined; }
    bool roomReady() const { return _isRoomReady; }
    uint32_t selfUid() const { return _selfUid; }
    size_t canvasCount() const { return _arrCanvas.size(); }
    // The window ids the last updateExcludeShareFilter handed the engine.
    const std::vector<void*>& excludedWindows() const { return _excluded; }

private:
    void p_clearData();
    std::shared_ptr<ScreenShareCanvas> _find(QWidget* view);

    tyx::ITyxScreenShare* _tyxScreenShare = nullptr;
    TyxScreenShareEvHandlerImpl* _tyxScreenShareEvHanlderImpl = nullptr;
    std::shared_ptr<TyxScreenShareEvHandlerDelegate> _tyxScreentShareEvHanlderDelegate;
    std::vector<std::shared_ptr<ScreenShareCanvas>> _arrCanvas;
    bool _createEngine = false;
    bool _bRoomJoined = false;
    uint32_t _selfUid = 0;
    bool _isRoomReady = false;
    std::vector<void*> _excluded;
};

class TYX_API TyxLiveObj : public TyxKitModule {
public:
    static std::shared_ptr<TyxLiveObj> initWithTyxengine(tyx::ITyxEngine* engine);
    ~TyxLiveObj() override;

    int64_t setEventHandler(std::shared_ptr<TyxLiveEvHandlerDelegate> delegate);
    int64_t start(const QString& text, bool intranet);
    int64_t stop();
    int64_t setLayoutType(int64_t layoutType);
    int64_t setLayoutInfo(const QString& layoutJson);

    void notifyDestroyMtgEngine() override;
    void destroy();

private:
    tyx::ITyxLive* _tyxLive = nullptr;
    TyxLiveEvHandlerImpl* _tyxLiveEvHanlderImpl = nullptr;
    std::shared_ptr<TyxLiveEvHandlerDelegate> _tyxLiveEvHanlderDelegate;
    bool _createEngine = false;
};

class TYX_API TyxSvrRecordObj : public TyxKitModule {
public:
    static std::shared_ptr<TyxSvrRecordObj> initWithTyxengine(tyx::ITyxEngine* engine);
    ~TyxSvrRecordObj() override;

    int64_t setEventHandler(std::shared_ptr<TyxSvrRecordEvHandlerDelegate> delegate);
    int64_t start(const QString& text, int64_t layoutType);
    int64_t pause();
    int64_t resume();
    int64_t stop();
    int64_t setLayout(const QString& layoutJson);

    void notifyDestroyMtgEngine() override;
    void destroy();

private:
    tyx::ITyxSvrRecord* _tyxSvrRecord = nullptr;
    TyxSvrRecordEvHandlerImpl* _tyxSvrRecordEvHanlderImpl = nullptr;
    std::shared_ptr<TyxSvrRecordEvHandlerDelegate> _tyxSvrRecordEvHanlderDelegate;
    bool _createEngine = false;
};
