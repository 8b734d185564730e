/*
 * Builds the camera preview list. Each item owns one view (a black canvas, a cover, a name bar and
 * a button), and the container makes one cell per item in a scroll area, attaches the item's view
 * to it and stacks the cells down the middle. A press of an item's button goes from the view to
 * the item and then to the container. The container looks up the source and the local item by
 * source ID and lets camerapreview::buttonAction choose what to send to the engine. Cells are
 * thrown away on each reload, but the views always go back to their items first.
 */
#include "ui/cameraPreview/CameraPreviewItem.h"

#include <QScrollBar>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "QuilloModules.h"
#include "QuilloViewExtensions.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/ToolbarSmallViews.h"

// ----- item view -----

CameraPreviewItemView::CameraPreviewItemView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CameraPreviewItemView"));
    videoView = new QWidget(this);
    videoView->setObjectName(QStringLiteral("previewCanvas"));
    setBackgroundColor(videoView, QColor(Qt::black));
    coverView = new QWidget(this);
    setBackgroundColor(coverView, QColor(0, 0, 0, 102));  // black at 0.4
    coverView->hide();
    bottomView = new QWidget(this);
    setBackgroundColor(bottomView, QColor(0, 0, 0, 153));  // black at 0.6
    nameText = new BaseTextField(bottomView);
    nameText->setObjectName(QStringLiteral("nameText"));
    QPalette pal = nameText->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    nameText->setPalette(pal);
    QFont f = nameText->font();
    f.setPixelSize(systemFontPixels(14));
    nameText->setFont(f);
    nameText->setTextInteractionFlags(Qt::NoTextInteraction);
    videoBtn = new MtgUIButton(bottomView);
    videoBtn->setObjectName(QStringLiteral("videoBtn"));
    videoBtn->setFlat(true);
    // Stored so that imageName() reports the image from the start, before any status arrives.
    m_imageName = QStringLiteral("ovui_video_preview_normal");
    videoBtn->setImageNamed(m_imageName);
    connect(videoBtn, &QPushButton::clicked, this, [this] { videoBtnSeclectWithBtn(); });
    p_layout();
}

void CameraPreviewItemView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void CameraPreviewItemView::p_layout() {
    const int w = width(), h = height();
    videoView->setGeometry(0, 0, w, h);
    // The name bar takes the bottom 22 px and the cover the area above it. The name leaves 45 px
    // for the 22 px button; e.g. width 200 gives a name 155 wide and the button at x 174.
    coverView->setGeometry(0, 0, w, std::max(0, h - 22));
    bottomView->setGeometry(0, std::max(0, h - 22), w, 22);
    nameText->setGeometry(4, 0, std::max(0, w - 45), 22);
    videoBtn->setGeometry(std::max(0, w - 4 - 22), 0, 22, 22);
    if (_aniView) _aniView->setGeometry(videoView->rect());
}

void CameraPreviewItemView::updateStatus(VideoPreviewStatus status) {
    // One lookup gives the tooltip, the image, the cover and the request animation for this status
    // and the local user's role.
    const auto look = camerapreview::lookFor(status, MtgEngineMgr::shared().isSelfHostOrAssist());
    videoBtn->setToolTip(localizedString(look.tooltipKey));
    m_imageName = look.image;
    videoBtn->setImageNamed(look.image);
    coverView->setVisible(look.coverShown);
    m_requestAnimating = look.requestAnimation;
    if (look.requestAnimation) videoBtn->startReqAnimation(ReqOrigin::levelCenter);
    else videoBtn->stopReqAnimation();
}

void CameraPreviewItemView::startLoadingAnimation() {
    if (_aniView) {
        // A ring is stopped and removed only while it turns; the pointer is dropped either way, so
        // each call leaves exactly one new ring.
        if (_aniView->isStartAnimate()) LoadingCircleView::stopAndRemove(_aniView);
        _aniView = nullptr;
    }
    // Above everything on an empty canvas; below the engine's render view once the canvas has one, so the
    // picture covers the ring as soon as it draws.
    const QList<QWidget*> children = videoView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    auto* ring = new LoadingCircleView(videoView);
    ring->setGeometry(videoView->rect());
    if (!children.isEmpty()) ring->stackUnder(children.first());
    ring->show();
    ring->setStartAnimate(true);
    _aniView = ring;
    videoView->update();
}

void CameraPreviewItemView::stopLoadingAnimation() {
    if (_aniView && _aniView->isStartAnimate()) LoadingCircleView::stopAndRemove(_aniView);
    _aniView = nullptr;
}

void CameraPreviewItemView::videoBtnSeclectWithBtn() {
    // The highlight flips on every press, whatever the status; setDown(false) drops the pressed
    // look the click left.
    m_highlighted = !m_highlighted;
    videoBtn->setDown(false);
    if (videoBtnClick) videoBtnClick(m_highlighted);
}

// ----- item -----

CameraPreviewItem::CameraPreviewItem() : view(new CameraPreviewItemView) {}

CameraPreviewItem::~CameraPreviewItem() {
    // The canvas leaves the engine before its widget goes.
    if (view && isOpen) MtgEngineMgr::shared().stopPreview(deviceId, view->videoView);
    // The QPointer is null if the view already went, and deleting null does nothing.
    delete view.data();
}

void CameraPreviewItem::attach(QWidget* cell) {
    if (!cell || !view) return;
    // Views of other items are only unparented, since they belong to their items.
    for (auto* other : cell->findChildren<CameraPreviewItemView*>(Qt::FindDirectChildrenOnly))
        if (other != view) other->setParent(nullptr);
    view->setParent(cell);
    view->setGeometry(cell->rect());
    view->show();
    CameraPreviewItem* self = this;  // the view dies with its item, so the closure never outlives it
    QPointer<CameraPreviewItemView> guard = view;
    view->videoBtnClick = [self, guard](bool highlighted) {
        if (!guard || !self->videoBtnClick) return;
        // Without a user video the source ID sent is empty.
        self->videoBtnClick(self->userVideo ? self->userVideo->sourceID : QString(), highlighted);
    };
}

// ----- container -----

MtgUICameraPreviewContainerView::MtgUICameraPreviewContainerView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MtgUICameraPreviewContainerView"));
    scrollView = new QScrollArea(this);
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView->setWidgetResizable(false);
    // Made without a parent: setWidget takes it into the scroll area.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("previewContent"));
    scrollView->setWidget(m_content);
    scrollView->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
}

MtgUICameraPreviewContainerView::~MtgUICameraPreviewContainerView() {
    // The item views belong to their items, not to the cells.
    for (const auto& item : *videoArr)
        if (item && item->view) item->view->setParent(nullptr);
}

void MtgUICameraPreviewContainerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollView->setGeometry(rect());
    p_layoutCells();
}

void MtgUICameraPreviewContainerView::reloadData() {
    for (QWidget* cell : m_cells) {
        // Unparenting the item views first keeps them alive when their cell is deleted.
        for (auto* v : cell->findChildren<CameraPreviewItemView*>(Qt::FindDirectChildrenOnly)) v->setParent(nullptr);
        delete cell;
    }
    m_cells.clear();
    QPointer<MtgUICameraPreviewContainerView> weak(this);
    for (size_t i = 0; i < videoArr->size(); ++i) {
        const CameraPreviewItemPtr item = (*videoArr)[i];
        auto* cell = new QWidget(m_content);
        cell->setObjectName(QStringLiteral("videoPreviewItem"));
        m_cells.push_back(cell);
        // Laying out before attach gives the cell its size, which attach copies to the view.
        p_layoutCells();
        item->attach(cell);
        // The index is fixed now; handleVideoButton checks it against the sources as they are at
        // the press.
        const int index = static_cast<int>(i);
        // The item holds this closure: it names its item weakly, or the item would keep itself alive.
        std::weak_ptr<CameraPreviewItem> weakItem = item;
        item->videoBtnClick = [weak, weakItem, index](const QString& sourceID, bool) {
            const CameraPreviewItemPtr self = weakItem.lock();
            if (weak && self) weak->handleVideoButton(sourceID, self, index);
        };
        cell->show();
    }
    // The last layout also sizes the content to hold every cell.
    p_layoutCells();
}

void MtgUICameraPreviewContainerView::p_layoutCells() {
    const int n = static_cast<int>(videoArr->size());
    const QSizeF size = camerapreview::itemSize(QSizeF(width(), height()), n);
    const QMargins insets = camerapreview::sectionInsets(n);
    constexpr int kLineSpacing = 10;
    int y = insets.top();
    for (QWidget* cell : m_cells) {
        // Cells are centred and stacked 10 px apart; e.g. top inset 10 and height 150 put them at
        // y 10, 170, 330.
        cell->setGeometry((width() - int(size.width())) / 2, y, int(size.width()), int(size.height()));
        for (auto* v : cell->findChildren<CameraPreviewItemView*>(Qt::FindDirectChildrenOnly)) v->setGeometry(cell->rect());
        y += int(size.height()) + kLineSpacing;
    }
    // The last gap is taken back and the bottom inset added; no cells give height 0.
    const int contentHeight = m_cells.empty() ? 0 : y - kLineSpacing + insets.bottom();
    m_content->resize(width(), std::max(contentHeight, 0));
}

void MtgUICameraPreviewContainerView::handleVideoButton(const QString& sourceID, const CameraPreviewItemPtr& item,
                                                        int index) {
    auto& store = MtgEngineMgr::shared();
    // Nothing is sent without an item or a local user.
    if (!item || !store._selfUser) return;
    const auto& sources = store._selfUser->vctVideoInfo;
    // Null when the sources changed so that the cell's index is past their end.
    const MtgUIUserVideo* atIndex =
        index >= 0 && index < static_cast<int>(sources.size()) ? sources[index].get() : nullptr;
    MtgUIUserVideoPtr clicked;
    // The clicked source and the local item are both matched by source ID; the first match wins.
    for (const auto& s : sources)
        if (s && s->sourceID == sourceID) {
            clicked = s;
            break;
        }
    VideoItemPtr localItem;
    if (store._localVideoItemArr)
        for (const auto& v : *store._localVideoItemArr)
            if (v && v->sourceID == sourceID) {
                localItem = v;
                break;
            }
    auto control = store.mtgControlKit();
    using A = camerapreview::ButtonAction;
    // The action depends on the item's status, the local user's role, the source at the index, the
    // clicked source and whether a local video item exists.
    switch (camerapreview::buttonAction(item->status, store.isSelfHostOrAssist(), atIndex, clicked.get(), localItem != nullptr)) {
        case A::none: break;
        case A::grantSelf:
            // Engine actions are skipped silently while there is no control kit.
            if (control) control->addVideoPermission(atIndex->uid, atIndex->sourceID);
            break;
        case A::showRequestingTip:
            MtgUITipManager::shared().showTip(localizedString(QStringLiteral("toolbar_video_requesting")),
                                              TipImageType::lose, TipOrigin::top, 2);
            break;
        case A::request:
            if (control) control->reqVideoPermission(atIndex->sourceID);
            break;
        case A::giveUpRequest:
            if (control) control->giveupReqVideoPermission(atIndex->sourceID);
            break;
        case A::closeLocalVideo: store.closeLocalVideo(localItem, 0); break;
        case A::recoverLocalVideo: store.recoverLocalVideo(sourceID); break;
    }
}
