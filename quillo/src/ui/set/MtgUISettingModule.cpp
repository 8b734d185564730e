/*
 * Builds and runs the floating settings window around the settings page. The window controller
 * puts the page in a margin-free layout, fixes the window to the page's size, and re-attaches the
 * window whenever it becomes active; its close hook stops camera previews and the microphone test.
 * The module owns the controller and registers itself as the page's delegate. It opens, toggles
 * and closes the window, and refreshes the page each time it is shown. It forwards microphone
 * level and audio device events to the page, and passes the page's reports to the main module's
 * delegate, which it holds only weakly.
 */
#include "ui/set/MtgUISettingModule.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "QuilloViewExtensions.h"

// ----- window controller -----

MtgUISetWindowController::MtgUISetWindowController()
    : m_window(std::make_unique<FloatingWindow>(QStringLiteral("avSetWindow"),
                                                Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                    Qt::CustomizeWindowHint)) {
    m_window->setWindowTitle(windowTitleOfMenuItem(localizedString(QStringLiteral("toolbar_Set"))));
    m_window->setClosesOnEscape(true);
    setViewController = new MtgUISetViewController(m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(setViewController);
    // The window takes the page's size as it is right after the page's constructor, and stays
    // fixed at that size.
    m_window->setFixedSize(setViewController->size());
    connect(m_window.get(), &FloatingWindow::becameActive, this, [this] { p_windowDidBecomeKey(); });
    // The window's own close hook: its previews and a running microphone test end with it.
    connect(m_window.get(), &FloatingWindow::willClose, this, [this] {
        if (setViewController) {
            setViewController->_videoPreviewContainer->stopPreviews();
            setViewController->stopMicTest();
        }
        // Detaching runs after the page work, so the window is no longer tied to the meeting
        // window once it closes.
        m_window->detach();
    });
}

MtgUISetWindowController::~MtgUISetWindowController() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MtgUISetWindowController::p_windowDidBecomeKey() {
    if (m_inBecameKey) return;  // raising the window again must not come back here
    m_inBecameKey = true;
    auto& store = MtgEngineMgr::shared();
    QWidget* parent = m_window->attachedParent();
    // In full screen the window floats on its own. Otherwise it is detached and attached again to
    // the same parent each time it becomes active. The flag set above keeps any activation caused
    // by this from re-entering.
    if (store.meetingWindowIsFullScreen) {
        if (parent) m_window->detach();
    } else if (parent) {
        m_window->detach();
        m_window->attachTo(parent);
    }
    m_inBecameKey = false;
}

// ----- module -----

MtgUISettingModule::MtgUISettingModule() : _settingWC(std::make_unique<MtgUISetWindowController>()) {
    // The page keeps this as a raw pointer. That is sound because the module owns the controller,
    // which owns the window, which owns the page.
    if (auto* p = page()) p->setDeleagte = this;
}

MtgUISettingModule::~MtgUISettingModule() {
    if (auto* w = window()) w->close();
    _settingWC.reset();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MtgUISettingModule::showSetWindow(bool toggle) {
    FloatingWindow* w = window();
    if (!w) return;
    // If the window is already visible, a toolbar toggle closes it. A non-toggling open leaves it
    // as it is, without even raising it.
    if (w->isVisible()) {
        if (toggle) w->close();
        return;
    }
    auto& store = MtgEngineMgr::shared();
    QWidget* meeting = store.meetingWindow();
    if (store.meetingWindowIsFullScreen || !meeting) w->detach();
    else w->attachTo(meeting);
    // Centred on the meeting window's screen (else the primary one).
    QScreen* screen = meeting ? meeting->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Centres the window on the available area. For example, a 1920x1040 area at the origin
        // has centre (959,519); minus half of a 507x500 window, (253,250), this puts the window at
        // (706,269).
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    w->raise();
    w->activateWindow();
    if (auto* p = page()) {
        // The page is refreshed only after the window is shown. The preview block height is set
        // before cameras are refreshed, so the slots are laid out when previews start.
        p->updateVideoAndDisplayNameSet();
        p->updateMicrophoneSet();
        p->updateSpeakerSet();
        p->p_updateVideoPreviewContainerHeight();
        p->_videoPreviewContainer->refreshCameras();
    }
}

void MtgUISettingModule::clearData() {
    if (auto* p = page()) {
        // Previews and the test are stopped directly, not left to the close hook, so they also end
        // when the window is already hidden.
        p->_videoPreviewContainer->stopPreviews();
        p->stopMicTest();
    }
    if (auto* w = window()) w->close();
}

void MtgUISettingModule::onRecordVolumeIndication(qint64 volume) {
    if (auto* p = page()) p->onRecordVolumeIndication(volume);
}

void MtgUISettingModule::onAudioDeviceStateChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) {
    if (auto* p = page()) p->onAudioDeviceStateChanged(deviceID, deviceType, deviceState);
}

void MtgUISettingModule::onVideoRenderModeChanged(qint64 renderMode) {
    // If the main module is gone, the weak pointer fails to lock and the report is dropped.
    if (auto d = setModuleDeleagte.lock()) d->onVideoRenderModeChanged(renderMode);
}

void MtgUISettingModule::onSpeakerDeviceChanged() {
    if (auto d = setModuleDeleagte.lock()) d->updateLoudSpeakerButton();
}

void MtgUISettingModule::onShowNowSpeakerChanged(bool show) {
    if (auto d = setModuleDeleagte.lock()) d->setShowNowSpeaker(show);
}
