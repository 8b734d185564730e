// The eight kit objects MtgEngineKit hands out by interface id, and their common life cycle.
//
// Every public method runs on the main thread (a call from another thread waits for the main thread; never
// call from the engine thread). After notifyDestroyMtgEngine every operation answers 6 and every query its
// fixed default, without touching the engine: the module it pointed at is about to be freed.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/IMtgModules.h"
#include "mtg/MtgExport.h"

namespace tyx {
class RTCMTLNSVideoView;
}

// Base of the user interface's delegates of the kit objects (each kit's own protocol derives from it).
class MTG_API MtgKitDelegate {
public:
    virtual ~MtgKitDelegate() = default;
};

class MTG_API MtgKitObject {
public:
    virtual ~MtgKitObject() = default;
    // The interface id of IMtgEngine::getInterface this object stands for.
    virtual int32_t interfaceId() const = 0;
    // The engine is about to be destroyed: forget the module.
    virtual void notifyDestroyMtgEngine() = 0;
    // Second half of the teardown: drop the delegate and the bridge.
    virtual void destroy() {}
    bool engineExists() const { return m_engineExists; }

protected:
    bool m_engineExists = false;
};

// The kit objects whose own operations come later: the life cycle MtgEngineKit drives, and the event
// handler setter.
class MTG_API MtgLifeCycleObj : public MtgKitObject {
public:
    void notifyDestroyMtgEngine() override;
    void destroy() override;
    std::shared_ptr<MtgKitDelegate> handler() const { return m_handler.lock(); }

protected:
    int64_t p_setHandler(std::weak_ptr<MtgKitDelegate> handler);
    void* m_module = nullptr;
    std::weak_ptr<MtgKitDelegate> m_handler;
};

// The control (MtgControlKit.h) and classroom (EduControlKit.h) kits have their own headers.

// Server recording (3), screen share (4), live (6) and whiteboard (7) have their own headers:
// MtgSvrRecordKit.h, MtgScreenShareKit.h, MtgLiveKit.h, MtgWhiteBoardKit.h.

// Microphones and loudspeakers (interface id 1).
class MTG_API MtgAudioDeviceManagerObj : public MtgKitObject {
public:
    static std::shared_ptr<MtgAudioDeviceManagerObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgAudioDeviceManagerObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidAudioDeviceManager; }
    void notifyDestroyMtgEngine() override;

    int64_t recordDevicesCount();
    int64_t recordDeviceInfo(int64_t index, QString* deviceId, QString* deviceName);
    int64_t setRecordDevice(const QString& deviceId);
    int64_t recordDevice(QString* deviceId);
    int64_t playbackDevicesCount();
    int64_t playbackDeviceInfo(int64_t index, QString* deviceId, QString* deviceName);
    int64_t setPlaybackDevice(const QString& deviceId);
    int64_t playbackDevice(QString* deviceId);
    int64_t setRecordDeviceVolume(int64_t volume);
    int64_t recordDeviceVolume(quint64* volume);
    int64_t setPlaybackDeviceVolume(int64_t volume);
    int64_t playbackDeviceVolume(quint64* volume);
    int64_t setPlaybackDeviceMute(bool mute);
    bool playbackDeviceMute();
    int64_t startRecordDeviceTest();
    int64_t stopRecordDeviceTest();
    int64_t startPlaybackDeviceTest(const QString& soundFilePath);
    int64_t stopPlaybackDeviceTest();

private:
    mtg::IMtgAudioDeviceManager* _audioDeviceManager = nullptr;
};

// A camera preview: the caller's widget and the video view placed inside it.
class MTG_API MtgPreviewCanvas {
public:
    ~MtgPreviewCanvas();
    QPointer<QWidget> canvas;
    QString deviceId;
    QPointer<tyx::RTCMTLNSVideoView> renderPreView;
    // What the engine knows the preview by (the view's renderer).
    void* target = nullptr;
};

// Cameras, their binding to the local video sources, and previews (interface id 2).
class MTG_API MtgVideoDeviceManagerObj : public MtgKitObject {
public:
    static std::shared_ptr<MtgVideoDeviceManagerObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgVideoDeviceManagerObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidVideoDeviceManager; }
    void notifyDestroyMtgEngine() override;

    int64_t devicesCount();
    int64_t deviceInfo(quint64 index, QString* deviceId, QString* deviceName);
    int64_t setDevice(const QString& deviceId, const QString& sourceId, const QString& deviceName);
    int64_t device(QString* deviceId, const QString& sourceId);
    int64_t startPreview(const QString& deviceId, long profile);
    int64_t stopPreview(const QString& deviceId);
    int64_t addOrUpdatePreviewCanvas(QWidget* canvas, const QString& deviceId, long renderMode,
                                     const QString& color);
    int64_t removePreviewCanvas(QWidget* canvas);

    // The preview records, in creation order (main thread).
    const std::vector<std::unique_ptr<MtgPreviewCanvas>>& previewCanvases() const {
        return _arrCaptureCanvas;
    }

private:
    void p_previewWidgetGone(const MtgPreviewCanvas* record);

    mtg::IMtgVideoDeviceManager* _videoDeviceManager = nullptr;
    std::vector<std::unique_ptr<MtgPreviewCanvas>> _arrCaptureCanvas;
};
