// The camera preview window's pieces: one item per local camera source (its view shows the live preview,
// the camera's name and one button whose meaning follows the video permission), and the container that
// lays the items out in a scroll area and carries out the button. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "MtgKitObjects.h"
#include "MtgUIUser.h"
#include "ui/LoadingCircleView.h"
#include "ui/cameraPreview/CameraPreviewRules.h"
#include "ui/toolbar/ToolbarSmallViews.h"

class MtgUIButton;

class CameraPreviewItemView : public QWidget {
    Q_OBJECT
public:
    explicit CameraPreviewItemView(QWidget* parent = nullptr);

    QWidget* videoView = nullptr;   // the preview canvas (the engine's render view becomes its child)
    QWidget* coverView = nullptr;   // darkens the preview while there is no permission
    QWidget* bottomView = nullptr;  // the name bar
    BaseTextField* nameText = nullptr;
    MtgUIButton* videoBtn = nullptr;
    QPointer<LoadingCircleView> _aniView;
    std::function<void(bool)> videoBtnClick;

    void updateStatus(VideoPreviewStatus status);
    void startLoadingAnimation();
    void stopLoadingAnimation();
    void videoBtnSeclectWithBtn();

    // What is shown (tests and the demo).
    bool requestAnimating() const { return m_requestAnimating; }
    QString imageName() const { return m_imageName; }
    bool isHighlighted() const { return m_highlighted; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_layout();
    bool m_requestAnimating = false;
    bool m_highlighted = false;
    QString m_imageName;
};

class CameraPreviewItem {
public:
    CameraPreviewItem();
    ~CameraPreviewItem();
    CameraPreviewItem(const CameraPreviewItem&) = delete;
    CameraPreviewItem& operator=(const CameraPreviewItem&) = delete;

    QPointer<CameraPreviewItemView> view;
    MtgUIUserVideoPtr userVideo;
    QString deviceId;
    bool isOpen = false;
    VideoPreviewStatus status = VideoPreviewStatus::noPermission;
    std::function<void(const QString&, bool)> videoBtnClick;

    // Puts the view into `cell`, taking out any other item's view left there.
    void attach(QWidget* cell);
};
using CameraPreviewItemPtr = std::shared_ptr<CameraPreviewItem>;
using CameraPreviewItemList = std::vector<CameraPreviewItemPtr>;

class MtgUICameraPreviewContainerView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUICameraPreviewContainerView(QWidget* parent = nullptr);
    ~MtgUICameraPreviewContainerView() override;

    std::shared_ptr<CameraPreviewItemList> videoArr = std::make_shared<CameraPreviewItemList>();
    QScrollArea* scrollView = nullptr;

    // Makes a cell per item again, in list order, and places them.
    void reloadData();
    // What a press of an item's button sends (see the item's status); `index` is its position when its cell
    // was made.
    void handleVideoButton(const QString& sourceID, const CameraPreviewItemPtr& item, int index);
    // The cells, in list order (tests).
    const std::vector<QWidget*>& cells() const { return m_cells; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_layoutCells();
    QWidget* m_content = nullptr;
    std::vector<QWidget*> m_cells;
};
