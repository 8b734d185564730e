// The settings page: a column of six tabs beside a scrolling document with the camera block and the
// microphone, speaker, video mode, display-name and assistant sections. Pressing a tab scrolls to its
// section; scrolling selects the tab whose section is in view.
//
// The page chooses the microphone and speaker, sets their volumes, runs the ten-second microphone test with
// its ten-bar meter, chooses the render mode and the style of the names on the video tiles, and the
// now-speaking window; every choice is stored. Camera events of the state store reach the camera block
// while the window is shown. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "MtgKitObjects.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloClock.h"
#include "ui/set/MtgUIVideoPreviewContainer.h"

class MtgUIImageButton;

// What the page reports to its module.
class SetBtnDeleagte {
public:
    virtual ~SetBtnDeleagte() = default;
    virtual void onVideoRenderModeChanged(qint64 renderMode) = 0;
    virtual void onSpeakerDeviceChanged() = 0;
    virtual void onShowNowSpeakerChanged(bool show) = 0;
};

// The microphone test button: highlighted while the pointer is over it, when asked to.
class MtgSetButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    bool tracArea = false;
    bool isNeedTracArea = false;
    void addTrackArea() { tracArea = true; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
};

// One bar of the level meter; its colour is its background.
class MtgVolumeView : public QWidget {
    Q_OBJECT
public:
    explicit MtgVolumeView(QWidget* parent = nullptr);
    bool isGray = true;
    void setLit(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MtgUISetViewController : public QWidget {
    Q_OBJECT
public:
    explicit MtgUISetViewController(QWidget* parent = nullptr);
    ~MtgUISetViewController() override;

    static constexpr int kPageWidth = 507;
    static constexpr int kVisibleHeight = 500;

    // The settings module (it owns the window that owns the page, so it outlives the page); may be null.
    SetBtnDeleagte* setDeleagte = nullptr;

    // ----- refreshes at every show -----
    void updateVideoAndDisplayNameSet();
    void updateMicrophoneSet();
    void updateSpeakerSet();
    void p_updateDocumentViewHeight();
    void p_updateVideoPreviewContainerHeight();

    // ----- audio -----
    void reloadMicrophonePopUp(const QString& selectedDeviceId);
    void disableMicrophoneIfNone();
    void enableMicrophone();
    void onAudioDeviceStateChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState);
    void onRecordVolumeIndication(qint64 level);
    void stopMicTest();
    bool isTestingMic() const { return _isTestMic; }
    int micSecondsLeft() const { return _micTimeNum.value_or(0); }

    // ----- video and display -----
    void postDisplayShowConfig();

    // ----- tabs -----
    // The selected tab's tag (5 camera, 4 microphone, 3 speaker, 2 video mode, 1 display name, 6 assistant).
    int selectedTab() const;
    MtgUIImageButton* tabButton(int tag) const;
    // The visible area's lower edge, measured up from the document's bottom.
    double visibleOrigin() const;
    void scrollToVisibleOrigin(double y);

    // ----- control actions (what the controls run; tests press them here) -----
    void p_leftBtnAction(int tag);
    // The title label of a tab's section (none for the camera tab and unknown tags).
    QWidget* p_sectionTitle(int tag) const;
    void p_selectTab(int tag);
    void p_micDevicePopUpBtnAction();
    void p_micSliderValueChanged();
    void p_micTestBtnAction();
    void p_micphoneTimerChanged();
    void p_micHelpBtnAction();
    void p_speakerDevicePopUpBtnAction();
    void p_speakerSliderValueChanged();
    void p_videoRenderRadioClick(int tag);
    void p_displayNameFontPopUpBtnAction();
    void p_displayNameColorPopUpBtnAction();
    void p_displayNamePositionPopUpBtnAction();
    void p_nowSpeakerShowClick();

    // Where the help link is opened (the system's handler unless a test sets its own).
    static std::function<void(const QUrl&)>& urlOpener();

    // Views (owned by the page).
    QScrollArea* _scrollView = nullptr;
    QWidget* _documentView = nullptr;
    QWidget* _leftParent = nullptr;
    MtgUIVideoPreviewContainer* _videoPreviewContainer = nullptr;
    std::vector<MtgUIImageButton*> _tabs;  // in column order: camera, microphone, speaker, video, name, assistant
    QLabel* _microphoneLable = nullptr;
    QPushButton* _helpBtn = nullptr;
    QComboBox* _microphonePop = nullptr;
    QLabel* _audioImgView = nullptr;
    QSlider* _microphoneSlider = nullptr;
    QLabel* _micVolumeLable = nullptr;
    QLabel* _micTipLable = nullptr;
    MtgSetButton* _micTestBtn = nullptr;
    std::vector<MtgVolumeView*> _volumeArr;
    QCheckBox* _micAutoCheck = nullptr;
    QLabel* _speakerLable = nullptr;
    QComboBox* _speakerPop = nullptr;
    QPushButton* _playAudioBtn = nullptr;
    QLabel* _speakerImgView = nullptr;
    QSlider* _speakerSlider = nullptr;
    QLabel* _speakerVolumeLable = nullptr;
    QLabel* _videoModeLable = nullptr;
    QLabel* _videoModeLeftImgView = nullptr;
    QLabel* _videoModeRightImgView = nullptr;
    QRadioButton* _fitRadioBtn = nullptr;
    QRadioButton* _fullRadioBtn = nullptr;
    QLabel* _displayNameSetLable = nullptr;
    QLabel* _fontLable = nullptr;
    QLabel* _colorLable = nullptr;
    QLabel* _positionLable = nullptr;
    QComboBox* _fontPop = nullptr;
    QComboBox* _colorPop = nullptr;
    QComboBox* _positionPop = nullptr;
    QLabel* _assistantLable = nullptr;
    QCheckBox* _nowSpeakerCheckbox = nullptr;

    std::optional<DISPLAYNAMEPOSITION> _currentDisplayNamePosition = DISPLAYNAMEPOSITION::LEFTTOP;
    std::optional<DISPLAYNAMECOLOR> _currentDisplayNameColor = DISPLAYNAMECOLOR::WHITE;
    std::optional<float> _currentDisplayNameFont = 16.0f;

private:
    void p_setupScrollView();
    void p_setupLeftButtons();
    void p_setupVideoPreviewContainer();
    void p_setupMicrophoneSection();
    void p_setupSpeakerSection();
    void p_setupVideoModeSection();
    void p_setupDisplayNameSection();
    void p_setupAssistantSection();
    void p_layoutSections();
    void p_boundsDidChange();
    bool p_windowHidden() const;
    void p_refreshSpeakerButton();
    void p_syncMicrophoneEnabled();
    std::shared_ptr<MtgAudioDeviceManagerObj> p_audioKit() const;

    std::shared_ptr<MtgAudioDeviceManagerObj> _mtgAudioDeviceManagerKit;
    bool _isTestMic = false;
    std::unique_ptr<QuilloTimer> _micTimer;
    std::optional<int> _micTimeNum;
};
