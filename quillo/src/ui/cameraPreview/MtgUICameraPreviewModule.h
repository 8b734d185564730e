// The camera preview module: the small window "previewVideoWindow" with one live preview per local camera
// source, opened from the toolbar. It keeps one item per source (in the order the sources appeared), starts
// and stops their preview canvases through the state store (shared with the settings page, so a camera
// shown in both keeps running until its last canvas goes) and sets each item's state from the local video
// status, permission and request events. Main thread only.
#pragma once

#include <QPointer>
#include <memory>
#include <utility>

#include "QuilloModules.h"
#include "ui/FloatingWindow.h"
#include "ui/cameraPreview/CameraPreviewItem.h"

class MtgUIVideoPreviewWindowController {
public:
    MtgUIVideoPreviewWindowController();
    ~MtgUIVideoPreviewWindowController();
    FloatingWindow* window() const { return m_window.get(); }

private:
    std::unique_ptr<FloatingWindow> m_window;
};

class MtgUICameraPreviewModule : public MtgUIPreviewModule {
public:
    MtgUICameraPreviewModule();
    ~MtgUICameraPreviewModule() override;

    void showPreviewWindow() override;
    void closePreviewWindow() override;
    void updateCameraList(const QString& sourceID, qint64 status) override;
    void updateRenderMode(qint64 renderMode) override;
    void onLocalModifyVideoSourceName(const QString& sourceID, const QString& newName) override;
    void onModifyVideoPermission(qint64 uid, const QString& sourceID) override;
    void onModifyReqVideoPermission(qint64 uid, const QString& sourceID) override;
    void onFirstVideoFrame(const QString& deviceID) override;

    void updateWindowSize();
    // (position, item) of the first item matching by source (its record's id) or by device (the device the
    // video kit gives for the source); (0, null) when none does.
    std::pair<int, CameraPreviewItemPtr> findItem(const QString& sourceID, bool byUserVideo) const;

    FloatingWindow* window() const { return _previewWindowController->window(); }
    MtgUICameraPreviewContainerView* container() const { return _localPreviewContainer; }
    const CameraPreviewItemList& items() const { return *_previewCamerasArr; }

private:
    QString p_deviceForSource(const QString& sourceID) const;
    void p_setStatus(const CameraPreviewItemPtr& item, VideoPreviewStatus status);
    void p_reload();

    std::unique_ptr<MtgUIVideoPreviewWindowController> _previewWindowController;
    QPointer<MtgUICameraPreviewContainerView> _localPreviewContainer;
    std::shared_ptr<MtgVideoDeviceManagerObj> _mtgVideoDeviceManager;
    std::shared_ptr<CameraPreviewItemList> _previewCamerasArr = std::make_shared<CameraPreviewItemList>();
    bool _closing = false;
};
