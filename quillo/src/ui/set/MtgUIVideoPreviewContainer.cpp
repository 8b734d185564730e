/*
 * Runs the camera block of the settings page: two preview slots, each with a canvas, a loading
 * ring or placeholder logo, a camera pop-up and a clarity pop-up. refreshCameras places the stored
 * first and second cameras in the slots when the page is shown. A pick in a pop-up switches the
 * engine's device, stores the choice and restarts the preview. Camera add and remove events
 * rebuild the pop-ups and may move the second camera into the first slot, and a first frame stops
 * that slot's ring. Pop-up entries come from the mtgset rules over the engine's camera list. Each
 * slot keeps one VideoPopUpItem per combo entry, in the same order.
 */
#include "ui/set/MtgUIVideoPreviewContainer.h"

#include <QPointer>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUserDefaultUtils.h"
#include "PlainText.h"
#include "QuilloModules.h"
#include "QuilloViewExtensions.h"
#include "ui/set/MtgSetRules.h"

namespace {
constexpr int kBlockWidth = 268;
constexpr int kSlotHeight = 200;

QString noneText() { return localizedString(QStringLiteral("set_btn_DeviceIsNone")); }

// The server's video profile, passed to the clarity rules when the clarity titles are built.
std::optional<qint64> meetingMaximum() { return MtgUserDefaultUtils::shared().videoProfileFromServer(); }

// Each choice is written and synchronized at once, so it survives even if the app quits right
// after.
void setStored(const char* key, const QString& value) {
    UserDefaults& store = MtgUserDefaultUtils::shared().store();
    store.setString(QString::fromLatin1(key), value);
    store.synchronize();
}
}  // namespace

// ----- canvas and slot -----

VideoPreView::VideoPreView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VideoPreView"));
    setBackgroundColor(this, mtgset::cameraCanvasColor());
}

MtgUIVideoPreviewItemView::MtgUIVideoPreviewItemView(QWidget* parent) : QWidget(parent) {
    videoView = new VideoPreView(this);
    // (268-268)/2 is 0, so the canvas fills the slot's width at x 0, and is 151 high starting 5
    // down.
    videoView->setGeometry((kBlockWidth - 268) / 2, 5, 268, 151);
    videoDefaultView = new QLabel(videoView);
    videoDefaultView->setObjectName(QStringLiteral("videoDefaultView"));
    videoDefaultView->setAlignment(Qt::AlignCenter);
    const QPixmap logo = resourceBundle().image(QStringLiteral("ovui_video_logo_nor_close_mac"));
    if (!logo.isNull()) videoDefaultView->setPixmap(logo.scaled(160, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Centres the 160x90 logo box on the canvas: ((268-160)/2, (151-90)/2) gives (54,30).
    videoDefaultView->setGeometry((268 - 160) / 2, (151 - 90) / 2, 160, 90);
    // No ring exists until startPreview creates one.
    videoView->aniView = nullptr;

    videoDevicePopUpBtn = new QComboBox(this);
    videoDevicePopUpBtn->setObjectName(QStringLiteral("videoDevicePopUpBtn"));
    videoDevicePopUpBtn->setProperty("tag", 100);
    // The canvas bottom() is 5+151-1 = 155, so the camera pop-up sits at y 171, 15 below the
    // canvas.
    videoDevicePopUpBtn->setGeometry(videoView->x(), videoView->geometry().bottom() + 1 + 15, 188, 20);
    videoClarityPopUpBtn = new QComboBox(this);
    videoClarityPopUpBtn->setObjectName(QStringLiteral("videoClarityPopUpBtn"));
    // Right-aligned with the canvas: right() 267 + 1 - 68 gives x 200. It stays disabled until
    // p_enableClarity runs for an assigned camera.
    videoClarityPopUpBtn->setGeometry(videoView->geometry().right() + 1 - 68, videoDevicePopUpBtn->y(), 68, 20);
    videoClarityPopUpBtn->setEnabled(false);

    // QComboBox::activated fires only on a user pick, so the setCurrentIndex calls made while
    // rebuilding never reach these callbacks.
    connect(videoDevicePopUpBtn, &QComboBox::activated, this, [this](int) {
        if (videoDevcieCallback) videoDevcieCallback(videoDevicePopUpBtn);
    });
    connect(videoClarityPopUpBtn, &QComboBox::activated, this, [this](int) {
        if (videoClarityCallback) videoClarityCallback(videoClarityPopUpBtn);
    });
}

MtgUIVideoPreviewItemView::~MtgUIVideoPreviewItemView() {
    // A canvas leaves the engine before its widget goes.
    if (holdsCamera()) MtgEngineMgr::shared().stopPreview(videoView->deviceId, videoView);
}

void MtgUIVideoPreviewItemView::startPreview() {
    // The ring is created lazily and reused. The placeholder logo is hidden while the engine
    // starts rendering into the canvas.
    if (!videoView->aniView) videoView->aniView = new LoadingCircleView(videoView);
    LoadingCircleView* ring = videoView->aniView;
    ring->setParent(videoView);
    ring->setGeometry((videoView->width() - 100) / 2, (videoView->height() - 100) / 2, 100, 100);
    ring->show();
    ring->setStartAnimate(true);
    videoDefaultView->hide();
    MtgUIVideoPreviewContainer::startCameraPreview(videoView->deviceId, videoView);
}

void MtgUIVideoPreviewItemView::stopLoadingRing() {
    // After stopAndRemove the pointer is cleared, so the next startPreview builds a fresh ring.
    if (!ringTurning()) return;
    LoadingCircleView::stopAndRemove(videoView->aniView);
    videoView->aniView = nullptr;
}

void MtgUIVideoPreviewItemView::stopPreview() {
    stopLoadingRing();
    // This keeps the slot's device id. p_emptySlot is what clears it.
    videoDefaultView->show();
    MtgEngineMgr::shared().stopPreview(videoView->deviceId, videoView);
}

// ----- block -----

MtgUIVideoPreviewContainer::MtgUIVideoPreviewContainer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MtgUIVideoPreviewContainer"));
    _cameraLable = new QLabel(localizedString(QStringLiteral("set_btn_camera")), this);
    QFont font = _cameraLable->font();
    font.setPixelSize(systemFontPixels(15));
    _cameraLable->setFont(font);
    _firstVideoViewItem = new MtgUIVideoPreviewItemView(this);
    _firstVideoViewItem->setObjectName(QStringLiteral("firstVideoViewItem"));
    _secondVideoViewItem = new MtgUIVideoPreviewItemView(this);
    _secondVideoViewItem->setObjectName(QStringLiteral("secondVideoViewItem"));
    _secondVideoViewItem->hide();
    // The mirror check box: built, never shown, never read.
    _videoMirrorCheck = new QCheckBox(localizedString(QStringLiteral("set_label_mirror")), this);
    _videoMirrorCheck->setChecked(true);
    _videoMirrorCheck->hide();

    // The slots outlive nothing they call: each callback checks that the container still exists
    // before using it.
    QPointer<MtgUIVideoPreviewContainer> weak(this);
    _firstVideoViewItem->videoDevcieCallback = [weak](QComboBox* s) {
        if (weak) weak->p_firstCameraSelected(s);
    };
    _secondVideoViewItem->videoDevcieCallback = [weak](QComboBox* s) {
        if (weak) weak->p_secondCameraSelected(s);
    };
    _firstVideoViewItem->videoClarityCallback = [weak](QComboBox* s) {
        if (weak) weak->p_claritySelected(s);
    };
    // Both slots share one clarity handler, and p_claritySelected tells them apart by the sender.
    _secondVideoViewItem->videoClarityCallback = _firstVideoViewItem->videoClarityCallback;
    resize(kBlockWidth, 250);
    p_layout();
}

MtgUIVideoPreviewContainer::~MtgUIVideoPreviewContainer() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MtgUIVideoPreviewContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void MtgUIVideoPreviewContainer::p_layout() {
    // The block is centred in its width. For the 507-wide page, (507-268)/2 places it at x 119.
    const int x = (width() - kBlockWidth) / 2;
    _cameraLable->setGeometry(x, 5, kBlockWidth, 30);
    _firstVideoViewItem->setGeometry(x, 40, kBlockWidth, kSlotHeight);
    // The second slot sits 5 below the first, at y 245, whether or not it is shown.
    _secondVideoViewItem->setGeometry(x, 40 + kSlotHeight + 5, kBlockWidth, kSlotHeight);
    // The hidden mirror box follows whichever slot is last visible.
    const QWidget* last = _secondVideoViewItem->isVisibleTo(this) ? _secondVideoViewItem : _firstVideoViewItem;
    _videoMirrorCheck->setGeometry(last->x(), last->geometry().bottom() + 1 + 5, 150, 20);
}

void MtgUIVideoPreviewContainer::setShowsSecondSlot(bool shows) {
    _secondVideoViewItem->setVisible(shows);
    p_layout();
}

void MtgUIVideoPreviewContainer::startCameraPreview(const QString& deviceId, QWidget* view) {
    // Whether the start succeeded is ignored. Only result code 503 raises a tip, for 5 seconds.
    const auto [started, code] = MtgEngineMgr::shared().startPreview(deviceId, view);
    (void)started;
    if (code == 503)
        MtgUITipManager::shared().showTip(localizedString(QStringLiteral("set_camera_startFail")), TipImageType::lose,
                                          TipOrigin::top, 5);
}

// ----- slot helpers -----

void MtgUIVideoPreviewContainer::p_assignCamera(const QString& deviceId, MtgUIVideoPreviewItemView* slot) {
    slot->videoView->deviceId = deviceId;
    p_enableClarity(slot);
    slot->startPreview();
}

void MtgUIVideoPreviewContainer::p_fillClarityTitles(MtgUIVideoPreviewItemView* slot) {
    // Titles are filled once per slot, and later calls keep the existing list.
    if (slot->videoClarityPopUpBtn->count() > 0) return;
    for (const QString& key : mtgset::cameraClarityKeys(meetingMaximum()))
        slot->videoClarityPopUpBtn->addItem(localizedString(key));
    // The clarity list takes the width its longest title needs, the camera list the rest of the row.
    QComboBox* clarity = slot->videoClarityPopUpBtn;
    QComboBox* camera = slot->videoDevicePopUpBtn;
    const int row = clarity->geometry().right() - camera->x() + 1;
    // For example, the row is 267-0+1 = 268, so the clarity width is clamped to 68..134. A size
    // hint of 90 moves the clarity list to x 178, and the camera list shrinks to min(188,
    // 268-90-12) = 166. The camera width is only ever reduced.
    const int w = std::clamp(clarity->sizeHint().width(), 68, row / 2);
    clarity->setGeometry(clarity->geometry().right() + 1 - w, clarity->y(), w, clarity->height());
    camera->setGeometry(camera->x(), camera->y(), std::min(camera->width(), row - w - 12), camera->height());
}

void MtgUIVideoPreviewContainer::p_enableClarity(MtgUIVideoPreviewItemView* slot) {
    slot->videoClarityPopUpBtn->setEnabled(true);
    p_fillClarityTitles(slot);
    // The rules turn the camera's stored profile and the list length into the index to show.
    const int index = mtgset::cameraClarityIndex(MtgUserDefaultUtils::shared().videoProfile(slot->deviceId()),
                                                 slot->videoClarityPopUpBtn->count());
    slot->videoClarityPopUpBtn->setCurrentIndex(index);
    slot->currentSelectClarityItem = index;
}

void MtgUIVideoPreviewContainer::p_resetClarity(MtgUIVideoPreviewItemView* slot) {
    slot->videoClarityPopUpBtn->setEnabled(false);
    // With no titles yet, this only fills the list and leaves Qt's first entry current. Otherwise
    // the last entry is selected.
    if (slot->videoClarityPopUpBtn->count() == 0) {
        p_fillClarityTitles(slot);
        return;
    }
    slot->videoClarityPopUpBtn->setCurrentIndex(slot->videoClarityPopUpBtn->count() - 1);
    slot->currentSelectClarityItem = slot->videoClarityPopUpBtn->count() - 1;
}

void MtgUIVideoPreviewContainer::p_parkClarity(MtgUIVideoPreviewItemView* slot) {
    // Like p_resetClarity, but an empty list stays empty.
    if (slot->videoClarityPopUpBtn->count() > 0) {
        slot->videoClarityPopUpBtn->setCurrentIndex(slot->videoClarityPopUpBtn->count() - 1);
        slot->currentSelectClarityItem = slot->videoClarityPopUpBtn->count() - 1;
    }
    slot->videoClarityPopUpBtn->setEnabled(false);
}

namespace {
// Rebuilds the titles and the item list in step, so combo index i always maps to
// videoDevicePopUpItemArr[i]. If several entries are selected, the last one wins. If none is, the
// combo still shows its first entry, as Qt does after adding to an empty box, while that item
// stays unselected.
void fillPopUp(MtgUIVideoPreviewItemView* slot, const std::vector<mtgset::CameraEntry>& entries) {
    QComboBox* pop = slot->videoDevicePopUpBtn;
    pop->clear();
    slot->videoDevicePopUpItemArr.clear();
    for (const auto& e : entries) {
        pop->addItem(e.title);
        auto item = std::make_shared<VideoPopUpItem>(e.deviceID, e.deviceName, e.sourceID);
        item->isSelected = e.selected;
        slot->videoDevicePopUpItemArr.push_back(item);
        if (e.selected) {
            pop->setCurrentIndex(pop->count() - 1);
            quillo::setPlainToolTip(pop, e.title);
        }
    }
}
}  // namespace

void MtgUIVideoPreviewContainer::p_reloadFirstCameraPopUp() {
    // Each list is built from the engine's camera list and both slots' current ids.
    fillPopUp(_firstVideoViewItem, mtgset::firstCameraEntries(MtgEngineMgr::shared()._cameraDeviceArr,
                                                              _firstVideoViewItem->deviceId(),
                                                              _secondVideoViewItem->deviceId()));
}

void MtgUIVideoPreviewContainer::p_reloadSecondCameraPopUp(bool resetToNone) {
    fillPopUp(_secondVideoViewItem, mtgset::secondCameraEntries(MtgEngineMgr::shared()._cameraDeviceArr,
                                                                _firstVideoViewItem->deviceId(),
                                                                _secondVideoViewItem->deviceId(), resetToNone));
}

void MtgUIVideoPreviewContainer::p_disableWhenNoCamera() {
    // With no cameras, only the first slot's pop-ups are disabled, and the second slot is left
    // untouched.
    if (!MtgEngineMgr::shared()._cameraDeviceArr.empty()) return;
    _firstVideoViewItem->videoClarityPopUpBtn->setEnabled(false);
    _firstVideoViewItem->videoDevicePopUpBtn->setEnabled(false);
}

void MtgUIVideoPreviewContainer::p_enableFirstWhenCameras() {
    if (!MtgEngineMgr::shared()._cameraDeviceArr.empty()) _firstVideoViewItem->videoDevicePopUpBtn->setEnabled(true);
}

void MtgUIVideoPreviewContainer::p_emptySlot(MtgUIVideoPreviewItemView* slot) {
    slot->stopPreview();
    // The id is cleared after stopping, because stopPreview needs it to tell the engine which
    // camera to stop.
    slot->videoView->deviceId.clear();
}

// ----- operations -----

void MtgUIVideoPreviewContainer::refreshCameras() {
    auto& defaults = MtgUserDefaultUtils::shared();
    const QString f = defaults.firstCameraDeviceId(), s = defaults.secondCameraDeviceId();
    const bool hasF = !f.isEmpty(), hasS = !s.isEmpty();
    const size_t count = MtgEngineMgr::shared()._cameraDeviceArr.size();
    // These ids come from storage and are not checked here against the engine's list. A lone
    // stored id, even the second one, goes into the first slot. The second pop-up is reset only
    // when at least two cameras exist.
    if (hasF && hasS) {
        p_assignCamera(f, _firstVideoViewItem);
        p_assignCamera(s, _secondVideoViewItem);
        p_reloadFirstCameraPopUp();
        p_enableFirstWhenCameras();
        p_reloadSecondCameraPopUp();
    } else if (hasF || hasS) {
        p_assignCamera(hasF ? f : s, _firstVideoViewItem);
        p_reloadFirstCameraPopUp();
        p_enableFirstWhenCameras();
        if (count >= 2) {
            p_resetClarity(_secondVideoViewItem);
            p_resetSecondCameraPopUp();
        }
    } else {
        p_resetClarity(_firstVideoViewItem);
        p_disableWhenNoCamera();
    }
}

void MtgUIVideoPreviewContainer::stopPreviews() {
    for (auto* slot : {_firstVideoViewItem, _secondVideoViewItem}) {
        // Only slots holding a camera are emptied, but both rings are stopped regardless.
        if (slot->holdsCamera()) p_emptySlot(slot);
    }
    _firstVideoViewItem->stopLoadingRing();
    _secondVideoViewItem->stopLoadingRing();
}

void MtgUIVideoPreviewContainer::p_firstCameraSelected(QComboBox* sender) {
    (void)sender;
    p_cameraSelected(_firstVideoViewItem, true);
}

void MtgUIVideoPreviewContainer::p_secondCameraSelected(QComboBox* sender) {
    (void)sender;
    p_cameraSelected(_secondVideoViewItem, false);
}

void MtgUIVideoPreviewContainer::p_cameraSelected(MtgUIVideoPreviewItemView* slot, bool first) {
    auto& store = MtgEngineMgr::shared();
    const int s = slot->videoDevicePopUpBtn->currentIndex();
    // The walk works on a copy: reloading a pop-up below replaces the slot's items.
    const auto items = slot->videoDevicePopUpItemArr;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const auto& item = items[i];
        // Every other item loses its selection, so at most one item per slot stays selected.
        if (i != s) {
            item->isSelected = false;
            continue;
        }
        if (item->isSelected) return;  // the current entry again: nothing changes
        quillo::setPlainToolTip(slot->videoDevicePopUpBtn, slot->videoDevicePopUpBtn->itemText(s));
        item->isSelected = true;
        auto kit = store.videoDeviceKit();
        // The old camera is released from the engine, with an empty source and label, and the slot
        // is emptied before the new pick takes over.
        if (slot->holdsCamera()) {
            if (kit) kit->setDevice(slot->deviceId(), QString(), QString());
            p_emptySlot(slot);
        }
        // The second slot's none entry is recognised by its id equal to the localized none text.
        // It parks the clarity list, releases the stored second camera and deletes its key, so the
        // next refresh sees only one camera.
        if (!first && item->deviceID == noneText()) {
            p_parkClarity(slot);
            const QString stored = MtgUserDefaultUtils::shared().secondCameraDeviceId();
            if (!stored.isEmpty()) {
                if (kit) kit->setDevice(stored, QString(), QString());
                UserDefaults& defaults = MtgUserDefaultUtils::shared().store();
                defaults.removeObject(QStringLiteral("secondCameraDeviceId"));
                defaults.synchronize();
            }
            p_reloadFirstCameraPopUp();
        } else {
            const QString label = localizedString(first ? QStringLiteral("userList_label_cameraOne")
                                                        : QStringLiteral("userList_label_cameraTwo"));
            if (kit) kit->setDevice(item->deviceID, item->sourceID, label);
            // The engine is told the pick under a localized camera-one or camera-two label, and
            // the id is stored. limitVideoProfile then adjusts its profile before assigning, so
            // the preview starts with the limited value.
            setStored(first ? "firstCameraDeviceId" : "secondCameraDeviceId", item->deviceID);
            MtgUserDefaultUtils::shared().limitVideoProfile(item->deviceID);
            p_assignCamera(item->deviceID, slot);
            // Both lists take both slots' ids, so a second-slot pick rebuilds both. A first-slot
            // pick rebuilds the second list only if that slot holds a camera, and otherwise resets
            // it.
            if (first) {
                if (_secondVideoViewItem->holdsCamera()) p_reloadSecondCameraPopUp();
                else p_resetSecondCameraPopUp();
            } else {
                p_reloadFirstCameraPopUp();
                p_reloadSecondCameraPopUp();
            }
        }
    }
}

void MtgUIVideoPreviewContainer::p_claritySelected(QComboBox* sender) {
    const int s = sender->currentIndex();
    if (s < 0) return;
    // Profiles are numbered from one: index 0 is profile 1, and index 2 is profile 3.
    const qint64 profile = s + 1;
    MtgUIVideoPreviewItemView* slot =
        sender == _secondVideoViewItem->videoClarityPopUpBtn ? _secondVideoViewItem : _firstVideoViewItem;
    // Picking the clarity already shown changes nothing.
    if (s == slot->currentSelectClarityItem) return;
    slot->currentSelectClarityItem = s;
    UserDefaults& defaults = MtgUserDefaultUtils::shared().store();
    defaults.setCameraProfile(slot->deviceId(), profile);
    defaults.synchronize();
    // The profile is stored per camera, and the preview is restarted so it renders at the new
    // profile.
    startCameraPreview(slot->deviceId(), slot->videoView);
    // The camera's open local video is named by its source id: the device id percent-encoded.
    const QString sourceID = mtgUrlQueryEncoded(slot->deviceId());
    auto& store = MtgEngineMgr::shared();
    // The engine may have no local video list. The loop stops at the first matching source, and
    // reopens the video only when it is subscribed at a different profile.
    if (!store._localVideoItemArr) return;
    for (const VideoItemPtr& item : *store._localVideoItemArr) {
        if (!item || item->sourceID != sourceID) continue;
        if (item->isSubscribe && item->videoProfile != profile) {
            item->videoProfile = profile;
            MtgEngineKit::shareInstance()->openVideo(profile, item->sourceID);
        }
        break;
    }
}

void MtgUIVideoPreviewContainer::onCameraAdded(const QString& deviceId) {
    const size_t count = MtgEngineMgr::shared()._cameraDeviceArr.size();
    // If the first slot is busy, a new camera only refreshes the lists. An empty second slot gets
    // a reset list and a parked clarity.
    if (_firstVideoViewItem->holdsCamera()) {
        p_reloadFirstCameraPopUp();
        if (_secondVideoViewItem->holdsCamera()) {
            p_reloadSecondCameraPopUp();
        } else {
            p_resetSecondCameraPopUp();
            p_parkClarity(_secondVideoViewItem);
        }
        return;
    }
    p_assignCamera(deviceId, _firstVideoViewItem);
    p_reloadFirstCameraPopUp();
    // The count includes the added camera. With one camera, only the first pop-up is enabled; with
    // two, the second list is reset as well.
    if (count >= 2) p_resetSecondCameraPopUp();
    if (count >= 1) _firstVideoViewItem->videoDevicePopUpBtn->setEnabled(true);
}

void MtgUIVideoPreviewContainer::onCameraRemoved(const QString& deviceId) {
    const auto holds = [&](MtgUIVideoPreviewItemView* slot) { return slot->holdsCamera() && slot->deviceId() == deviceId; };
    // When the first slot loses its camera, a second-slot camera moves up. Otherwise the stored
    // first camera, if set, is assigned again while any camera remains.
    if (holds(_firstVideoViewItem)) {
        p_emptySlot(_firstVideoViewItem);
        p_parkClarity(_firstVideoViewItem);
        if (_secondVideoViewItem->holdsCamera()) {
            p_moveSecondCameraToFirst();
        } else {
            if (!MtgEngineMgr::shared()._cameraDeviceArr.empty()) {
                const QString chosen = MtgUserDefaultUtils::shared().firstCameraDeviceId();
                if (!chosen.isEmpty()) p_assignCamera(chosen, _firstVideoViewItem);
                p_resetSecondCameraPopUp();
            }
            p_reloadFirstCameraPopUp();
        }
        // Run last, so a removal that leaves no camera disables the first slot's pop-ups even
        // after the rebuilds above.
        p_disableWhenNoCamera();
    } else if (holds(_secondVideoViewItem)) {
        p_emptySlot(_secondVideoViewItem);
        p_reloadFirstCameraPopUp();
        p_resetSecondCameraPopUp();
        p_parkClarity(_secondVideoViewItem);
        p_disableWhenNoCamera();
    } else {
        p_reloadFirstCameraPopUp();
        if (_secondVideoViewItem->holdsCamera()) p_reloadSecondCameraPopUp();
        else p_resetSecondCameraPopUp();
        p_disableWhenNoCamera();
    }
}

void MtgUIVideoPreviewContainer::p_moveSecondCameraToFirst() {
    if (!_secondVideoViewItem->holdsCamera()) return;
    const QString moved = _secondVideoViewItem->deviceId();
    // The second slot is emptied before the camera starts in the first slot. Stored ids are not
    // changed here.
    p_emptySlot(_secondVideoViewItem);
    p_assignCamera(moved, _firstVideoViewItem);
    p_resetSecondCameraPopUp();
    p_reloadFirstCameraPopUp();
    p_parkClarity(_secondVideoViewItem);
}

void MtgUIVideoPreviewContainer::onFirstFrame(const QString& deviceId) {
    // If both slots show the same device, only the first slot's ring stops.
    if (_firstVideoViewItem->deviceId() == deviceId) {
        _firstVideoViewItem->stopLoadingRing();
    } else if (_secondVideoViewItem->deviceId() == deviceId) {
        _secondVideoViewItem->stopLoadingRing();
    }
}
