// The settings module: owner of the settings window "avSetWindow" and its page. The main module opens it
// from the toolbar (toggling) and on "showSetView" (opening only), forwards the microphone level and audio
// device changes to the page, and clears it when the meeting ends. The page reports through the module to
// the main module. Main thread only.
#pragma once

#include <QPointer>
#include <memory>

#include "QuilloModules.h"
#include "ui/FloatingWindow.h"
#include "ui/set/MtgUISetViewController.h"

class MtgUISetWindowController : public QObject {
    Q_OBJECT
public:
    MtgUISetWindowController();
    ~MtgUISetWindowController() override;
    FloatingWindow* window() const { return m_window.get(); }
    MtgUISetViewController* setViewController = nullptr;  // owned by the window

    // Keeps the window above the meeting window, or on its own while the meeting window is full screen.
    void p_windowDidBecomeKey();

private:
    std::unique_ptr<FloatingWindow> m_window;
    bool m_inBecameKey = false;
};

class MtgUISettingModule : public MtgUISetKit, public SetBtnDeleagte {
public:
    MtgUISettingModule();
    ~MtgUISettingModule() override;

    std::unique_ptr<MtgUISetWindowController> _settingWC;
    std::weak_ptr<MtgSetModuleBtnDeleagte> setModuleDeleagte;

    // MtgUISetKit
    void setModuleDelegate(std::weak_ptr<MtgSetModuleBtnDeleagte> delegate) override { setModuleDeleagte = delegate; }
    void clearData() override;
    void showSetWindow(bool toggle) override;
    void onRecordVolumeIndication(qint64 volume) override;
    void onAudioDeviceStateChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) override;

    // SetBtnDeleagte
    void onVideoRenderModeChanged(qint64 renderMode) override;
    void onSpeakerDeviceChanged() override;
    void onShowNowSpeakerChanged(bool show) override;

    MtgUISetViewController* page() const { return _settingWC ? _settingWC->setViewController : nullptr; }
    FloatingWindow* window() const { return _settingWC ? _settingWC->window() : nullptr; }
};
