// The settings page's camera block: two camera slots, each with a live preview canvas, a camera pop-up and
// a clarity pop-up, and a mirror check box that is never shown. The first slot holds a camera whenever one
// is connected; the second is shown by the page only with two or more cameras and may hold none.
//
// A slot's choice is stored ("firstCameraDeviceId", "secondCameraDeviceId") and bound to a local video
// source through the video device kit; a clarity is stored under the camera's id and reopens the camera's
// open local video at the new profile. Previews run through MtgEngineMgr::startPreview/stopPreview, which
// share one registry with the camera preview window. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/LoadingCircleView.h"

// The canvas handed to the preview services; the engine's render view becomes its child.
class VideoPreView : public QWidget {
    Q_OBJECT
public:
    explicit VideoPreView(QWidget* parent = nullptr);
    QPointer<LoadingCircleView> aniView;  // the loading ring while it turns
    QString deviceId;              // the camera shown; empty while the slot holds none
};

// One camera pop-up entry.
class VideoPopUpItem {
public:
    VideoPopUpItem(const QString& deviceID, const QString& deviceName, const QString& sourceID)
        : deviceID(deviceID), sourceID(sourceID), deviceName(deviceName) {}
    QString deviceID;
    QString sourceID;
    QString deviceName;
    bool isSelected = false;
};

class MtgUIVideoPreviewItemView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIVideoPreviewItemView(QWidget* parent = nullptr);
    ~MtgUIVideoPreviewItemView() override;

    VideoPreView* videoView = nullptr;
    QLabel* videoDefaultView = nullptr;
    QComboBox* videoDevicePopUpBtn = nullptr;
    QComboBox* videoClarityPopUpBtn = nullptr;
    std::vector<std::shared_ptr<VideoPopUpItem>> videoDevicePopUpItemArr;
    int currentSelectClarityItem = 0;
    std::function<void(QComboBox*)> videoDevcieCallback;
    std::function<void(QComboBox*)> videoClarityCallback;

    bool holdsCamera() const { return videoView && !videoView->deviceId.isEmpty(); }
    QString deviceId() const { return videoView ? videoView->deviceId : QString(); }
    void startPreview();
    void stopPreview();
    // Stops the ring when it turns (the placeholder stays as it is).
    void stopLoadingRing();
    bool ringTurning() const { return videoView && videoView->aniView && videoView->aniView->isStartAnimate(); }
};

class MtgUIVideoPreviewContainer : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIVideoPreviewContainer(QWidget* parent = nullptr);
    ~MtgUIVideoPreviewContainer() override;

    MtgUIVideoPreviewItemView* _firstVideoViewItem = nullptr;
    MtgUIVideoPreviewItemView* _secondVideoViewItem = nullptr;
    QCheckBox* _videoMirrorCheck = nullptr;
    QLabel* _cameraLable = nullptr;

    void refreshCameras();
    void stopPreviews();
    void onCameraAdded(const QString& deviceId);
    void onCameraRemoved(const QString& deviceId);
    void onFirstFrame(const QString& deviceId);
    // Shows the second slot (two or more cameras) or hides it, and lays the block out again.
    void setShowsSecondSlot(bool shows);

    // The slot actions (what the pop-ups run when the user picks an entry).
    void p_firstCameraSelected(QComboBox* sender);
    void p_secondCameraSelected(QComboBox* sender);
    void p_claritySelected(QComboBox* sender);

    // Starts the canvas's preview; a camera that fails to start (503) shows a toast.
    static void startCameraPreview(const QString& deviceId, QWidget* view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_layout();
    void p_cameraSelected(MtgUIVideoPreviewItemView* slot, bool first);
    void p_assignCamera(const QString& deviceId, MtgUIVideoPreviewItemView* slot);
    void p_enableClarity(MtgUIVideoPreviewItemView* slot);
    void p_resetClarity(MtgUIVideoPreviewItemView* slot);
    void p_parkClarity(MtgUIVideoPreviewItemView* slot);
    void p_fillClarityTitles(MtgUIVideoPreviewItemView* slot);
    void p_reloadFirstCameraPopUp();
    void p_reloadSecondCameraPopUp(bool resetToNone = false);
    void p_resetSecondCameraPopUp() { p_reloadSecondCameraPopUp(true); }
    void p_disableWhenNoCamera();
    void p_enableFirstWhenCameras();
    void p_moveSecondCameraToFirst();
    void p_emptySlot(MtgUIVideoPreviewItemView* slot);
};
