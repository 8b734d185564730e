/*
 * Keeps a shared list of preview items, one per local camera source, and drives the floating
 * preview window and the container view that shows them. updateCameraList adds an item when a
 * source appears (status 1) or erases it when it goes (status 0), then recomputes the state of
 * that source's items. Permission and request events set state through the camerapreview rules,
 * and p_setStatus pushes it to the item's view. Canvases are started only while the window is
 * visible: showPreviewWindow starts every item not yet open, closePreviewWindow stops every open
 * one, and isOpen records which were started.
 */
#include "ui/cameraPreview/MtgUICameraPreviewModule.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"

namespace {
// The width is fixed; only the height follows the item count.
constexpr int kWindowWidth = 240;
}

MtgUIVideoPreviewWindowController::MtgUIVideoPreviewWindowController()
    : m_window(std::make_unique<FloatingWindow>(QStringLiteral("previewVideoWindow"),
                                                Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                    Qt::CustomizeWindowHint)) {
    m_window->setWindowTitle(localizedString(QStringLiteral("video_preview_window_title")));
    // Sized for a single camera until updateWindowSize knows the count.
    m_window->setFixedSize(kWindowWidth, camerapreview::windowHeight(1));
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
}

MtgUIVideoPreviewWindowController::~MtgUIVideoPreviewWindowController() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

MtgUICameraPreviewModule::MtgUICameraPreviewModule()
    : _previewWindowController(std::make_unique<MtgUIVideoPreviewWindowController>()) {
    _localPreviewContainer = new MtgUICameraPreviewContainerView;
    _localPreviewContainer->videoArr = _previewCamerasArr;
    _mtgVideoDeviceManager = MtgEngineMgr::shared().videoDeviceKit();
    window()->layout()->addWidget(_localPreviewContainer);
    // The user's close: the previews of this window stop with it.
    QObject::connect(window(), &FloatingWindow::willClose, window(), [this] { closePreviewWindow(); });
}

// closePreviewWindow runs first so open previews are stopped while the item views still exist.
MtgUICameraPreviewModule::~MtgUICameraPreviewModule() {
    closePreviewWindow();
    delete _localPreviewContainer.data();  // before the items, which own their views
    _previewCamerasArr->clear();
    _previewWindowController.reset();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

// Empty when there is no device manager or the source id is empty; otherwise whatever the kit
// writes into id through the out-parameter.
QString MtgUICameraPreviewModule::p_deviceForSource(const QString& sourceID) const {
    QString id;
    if (_mtgVideoDeviceManager && !sourceID.isEmpty()) _mtgVideoDeviceManager->device(&id, sourceID);
    return id;
}

// By source, an item with no record matches only a null sourceID, not an empty one. By device, the
// id is looked up once before the loop, so items with an empty deviceId match when the kit gives
// no device. The miss result shares position 0 with a real first item, so callers test the item,
// not the index.
std::pair<int, CameraPreviewItemPtr> MtgUICameraPreviewModule::findItem(const QString& sourceID, bool byUserVideo) const {
    const QString device = byUserVideo ? QString() : p_deviceForSource(sourceID);
    for (size_t i = 0; i < _previewCamerasArr->size(); ++i) {
        const auto& item = (*_previewCamerasArr)[i];
        const bool match = byUserVideo ? (item->userVideo ? item->userVideo->sourceID == sourceID : sourceID.isNull())
                                       : item->deviceId == device;
        if (match) return {static_cast<int>(i), item};
    }
    return {0, nullptr};
}

// The status is stored even when the item has no view.
void MtgUICameraPreviewModule::p_setStatus(const CameraPreviewItemPtr& item, VideoPreviewStatus status) {
    if (item->view) item->view->updateStatus(status);
    item->status = status;
}

void MtgUICameraPreviewModule::p_reload() {
    if (_localPreviewContainer) _localPreviewContainer->reloadData();
}

// Returning when already visible means canvases start only on the change from hidden to shown.
// Sizing before placement gives windowOrigin the final height.
void MtgUICameraPreviewModule::showPreviewWindow() {
    FloatingWindow* w = window();
    if (w->isVisible()) return;
    auto& store = MtgEngineMgr::shared();
    updateWindowSize();
    QWidget* key = QApplication::activeWindow();
    // With no active application window, the meeting window is the reference; with neither, the
    // window keeps its last position.
    if (!key) key = store.meetingWindow();
    if (key) {
        // Beside the right edge of the key window, inside its screen.
        QScreen* screen = key->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        // The window is placed by its frame: its title bar (as tall as the key window's) counts, or the
        // window would reach over the toolbar's buttons by that much.
        const int titleBar = std::max(0, key->frameGeometry().height() - key->geometry().height());
        w->move(camerapreview::windowOrigin(key->frameGeometry(), area, w->size() + QSize(0, titleBar)));
    }
    QWidget* meeting = store.meetingWindow();
    // Attached as a child of the meeting window unless that window is in full screen or absent, in
    // which case it stands free.
    if (store.meetingWindowIsFullScreen || !meeting) w->detach();
    else w->attachTo(meeting);
    w->show();
    w->raise();
    w->activateWindow();
    // Items without a device id still get the loading animation and are marked open, though no
    // canvas is started for them.
    for (const auto& item : *_previewCamerasArr) {
        if (item->isOpen) continue;
        if (!item->deviceId.isEmpty()) store.startPreview(item->deviceId, item->view->videoView);
        item->view->startLoadingAnimation();
        item->isOpen = true;
    }
    // Now that the window is visible, a height change here keeps its bottom edge in place.
    updateWindowSize();
    p_reload();
}

void MtgUICameraPreviewModule::closePreviewWindow() {
    // If closing the window emits willClose, its handler calls this method again; the flag makes
    // that nested call return at once.
    if (_closing) return;
    _closing = true;
    auto& store = MtgEngineMgr::shared();
    // Each stopped item is marked closed, so a second call stops nothing.
    for (const auto& item : *_previewCamerasArr) {
        if (!item->isOpen) continue;
        if (!item->deviceId.isEmpty() && item->view) store.stopPreview(item->deviceId, item->view->videoView);
        item->isOpen = false;
    }
    if (window()->isVisible()) window()->close();
    window()->detach();
    _closing = false;
}

// While hidden, the size is set directly with the standard width. While visible with a different
// height, the current width is kept and the window moves by the difference. Example: 252 high at
// y=300 going to 146 moves to y=406, so the bottom stays at 552.
void MtgUICameraPreviewModule::updateWindowSize() {
    FloatingWindow* w = window();
    const int height = camerapreview::windowHeight(static_cast<int>(_previewCamerasArr->size()));
    if (!w->isVisible() || w->height() == height) {
        if (!w->isVisible()) w->setFixedSize(kWindowWidth, height);
        return;
    }
    // The bottom edge stays where it is.
    const QRect g = w->geometry();
    w->setFixedSize(g.width(), height);
    w->move(w->x(), w->y() + g.height() - height);
}

void MtgUICameraPreviewModule::updateCameraList(const QString& sourceID, qint64 status) {
    auto& store = MtgEngineMgr::shared();
    if (status == 0) {
        // The canvas is stopped before the item is erased, so no preview keeps running for a
        // dropped item.
        auto [i, item] = findItem(sourceID, true);
        if (item) {
            if (item->isOpen && item->view) store.stopPreview(item->deviceId, item->view->videoView);
            item->isOpen = false;
            _previewCamerasArr->erase(_previewCamerasArr->begin() + i);
            updateWindowSize();
            p_reload();
        }
        // Checked even when no item matched, so a removal with an empty list still closes the
        // window.
        if (_previewCamerasArr->empty()) closePreviewWindow();
        return;
    }
    if (status == 1) {
        // Matching by device means a second source that resolves to the same camera reuses that
        // item instead of adding one.
        auto [i, item] = findItem(sourceID, false);
        (void)i;
        if (item) {
            if (window()->isVisible() && !item->isOpen) {
                store.startPreview(p_deviceForSource(sourceID), item->view->videoView);
                item->isOpen = true;
            }
        } else {
            // The record is taken from the local user's video list when present. Without it the
            // name stays empty, and the item never takes part in the status pass or in lookups by
            // source.
            auto fresh = std::make_shared<CameraPreviewItem>();
            if (store._selfUser)
                for (const auto& v : store._selfUser->vctVideoInfo)
                    if (v && v->sourceID == sourceID) {
                        fresh->userVideo = v;
                        break;
                    }
            fresh->view->nameText->setText(fresh->userVideo ? fresh->userVideo->sourceName : QString());
            _previewCamerasArr->push_back(fresh);
            updateWindowSize();
            fresh->deviceId = p_deviceForSource(sourceID);
            if (window()->isVisible()) {
                store.startPreview(fresh->deviceId, fresh->view->videoView);
                fresh->isOpen = true;
            }
            p_reload();
        }
    }
    // The status pass.
    if (!store._selfUser) return;
    // The record is looked up again for each item. A record that is gone passes null, so status 1
    // then leaves the state unchanged.
    for (const auto& item : *_previewCamerasArr) {
        if (!item->userVideo || item->userVideo->sourceID != sourceID) continue;
        MtgUIUserVideoPtr record;
        for (const auto& v : store._selfUser->vctVideoInfo)
            if (v && v->sourceID == item->userVideo->sourceID) {
                record = v;
                break;
            }
        if (const auto next = camerapreview::statusForLocalVideoStatus(status, record.get())) p_setStatus(item, *next);
    }
}

// Closed items and items without a view keep their previous mode.
void MtgUICameraPreviewModule::updateRenderMode(qint64 renderMode) {
    if (!_mtgVideoDeviceManager) return;
    for (const auto& item : *_previewCamerasArr) {
        if (!item->isOpen || !item->view) continue;
        // The item's own camera: the device list's order need not be the items' order.
        _mtgVideoDeviceManager->addOrUpdatePreviewCanvas(item->view->videoView, item->deviceId,
                                                         static_cast<long>(renderMode), QStringLiteral("#3F454A"));
    }
}

void MtgUICameraPreviewModule::onLocalModifyVideoSourceName(const QString& sourceID, const QString& newName) {
    // An item without a record is never found by source, so it is never renamed.
    if (auto item = findItem(sourceID, true).second; item && item->view) item->view->nameText->setText(newName);
}

// Events for other users are ignored. The rule reads the record stored in the item when it was
// made, not a fresh lookup as in the status pass.
void MtgUICameraPreviewModule::onModifyVideoPermission(qint64 uid, const QString& sourceID) {
    if (uid != MtgEngineMgr::shared()._selfUid) return;
    if (auto item = findItem(sourceID, true).second)
        p_setStatus(item, camerapreview::statusAfterPermission(item->userVideo.get()));
}

void MtgUICameraPreviewModule::onModifyReqVideoPermission(qint64 uid, const QString& sourceID) {
    if (uid != MtgEngineMgr::shared()._selfUid) return;
    if (auto item = findItem(sourceID, true).second)
        p_setStatus(item, camerapreview::statusAfterRequest(item->userVideo.get()));
}

void MtgUICameraPreviewModule::onFirstVideoFrame(const QString& deviceID) {
    // Matched by each item's own device id: the positions of the device list need not be the items' order.
    for (const auto& item : *_previewCamerasArr)
        if (item->isOpen && item->view && item->deviceId == deviceID) item->view->stopLoadingAnimation();
}
