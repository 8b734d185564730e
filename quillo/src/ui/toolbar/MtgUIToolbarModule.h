// The meeting window's toolbar: a dark 56-point bar along the bottom of the meeting content view with the
// meeting-information and meeting-style buttons on the left, the centre row (duration ring, participants,
// chat, video layout, screen share with its set-up arrow, hands up, more) and on the right the two network
// icons and the loudspeaker, microphone, camera and settings buttons. Every control's click reaches the main
// module as its EBtnTag through toolbarItemClick; the five update operations turn the local participant's
// state into the buttons' look. Main thread only.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "MtgControlKit.h"
#include "MtgKitObjects.h"
#include "QuilloClock.h"
#include "QuilloModules.h"
#include "toolbar/ToolbarActionRules.h"
#include "toolbar/ToolbarRules.h"
#include "ui/tools/TipList.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUISyncTypeContainer.h"
#include "ui/toolbar/ToolbarPopupViews.h"
#include "ui/toolbar/ToolbarSmallViews.h"

class NetWorkInfoWindowController;
class BaseModelWindowController;

// The pop-overs of the tip manager the toolbar uses (the mute toast beside the loudspeaker, the hands-up
// toast above the participant button). The tips feature installs them; unset they show nothing.
struct ToolbarToastSeam {
    std::function<void(QWidget* view, const QRect& rect)> showMuteToast;
    std::function<void(const QString& text, QWidget* view, const QRect& rect)> showHandsUpToast;
    std::function<bool()> isHandsUpToastShown;
    // Shows the hands-up toast again beside `rect` of `view` (preferred edge: above).
    std::function<void(QWidget* view, const QRect& rect)> reshowHandsUpToast;
    static ToolbarToastSeam& shared();
};

// The engine calls the toolbar makes on its own (the owner's closure aside). By default they go to the meeting
// kits of the state store; tests put recorders in their place. An absent kit answers none / does nothing.
struct ToolbarEngineCalls {
    std::function<void(qint64)> setMeetingSyncType;
    std::function<std::optional<qint64>()> meetingSyncType;
    std::function<void(qint64)> setFollowPresenterType;
    std::function<std::optional<qint64>()> followPresenterType;
    std::function<void(bool)> lockMeeting;  // true lock, false unlock
    std::function<bool(bool)> hands;        // true up, false down; false without a control kit
    std::function<void(qint64 uid, quint64 permission)> addPermission;
    std::function<void(qint64 uid, const QString& sourceID)> addVideoPermission;
    std::function<void(quint64 permission)> reqPermission;
    std::function<void(const QString& sourceID)> reqVideoPermission;
    std::function<void(bool open)> audio;  // openAudio / closeAudio
    std::function<void(const QString& sourceID)> recoverLocalVideo;
    std::function<void(const QString& sourceID)> closeLocalVideo;  // the matching local item, reason 0
    std::function<std::optional<quint64>()> playbackDeviceVolume;
    std::function<void(bool)> setPlaybackDeviceMute;
    std::function<std::optional<std::pair<quint64, quint64>>()> serverAndOpenTimestamps;
    static ToolbarEngineCalls kits();
};

// The tips the toolbar shows, and a stand-in for its permission request prompt (unset: the toolbar's own
// ReqPermissionViewController run modally): shows the text, runs `sure` on confirm, returns when it closes.
struct ToolbarPromptSeam {
    std::function<void(const QString& text, TipImageType image, TipOrigin origin, double seconds)> showTip;
    std::function<void(const QString& text, const std::function<void()>& sure)> runRequestPrompt;
    static ToolbarPromptSeam& shared();
};

// True for the 48 raw values of EBtnTag.
bool isEBtnTagRawValue(qint64 raw);

class MtgUIToolbarModule : public QObject, public MtgUIToolbarModuleKit {
    Q_OBJECT
public:
    MtgUIToolbarModule();
    ~MtgUIToolbarModule() override;

    // ---- Fields (the toolbar's other parts read them) ----
    std::shared_ptr<MtgControlObj> _mtgControlKit;
    std::shared_ptr<MtgAudioDeviceManagerObj> _mtgAVDeviceManagerKit;
    QPointer<QWidget> _parentView;
    QPointer<MtgMouseParentView> _toolbarMouserView;
    QPointer<ToolbarBottomEffectView> _bottomView;
    QPointer<QMenu> _videoLayoutMenu, _videoSubLayoutMenu, _screenShareSetupMenu, _moreMenu;
    QPointer<MtgUIButton> _meetingInfoBtn, _meetingSyncTypeBtn;
    QPointer<MtgUIMeetingDurationCircleView> _meetingDurationLabel;
    QPointer<MtgTitleButton> _userlistBtn, _messageChatBtn;
    QPointer<MtgUIBageView> _messageChatBageView;
    QPointer<MtgTitleButton> _videoLayoutBtn, _aLiveBtn, _screenShareBtn;
    QPointer<MtgUIButton> _screenShareSetupBtn;
    QPointer<MtgTitleButton> _moreBtn, _handsupBtn;
    QPointer<MtgUIButton> _setBtn, _videoBtn, _loudSpeakerBtn;  // _audioBtn: in the kit
    QPointer<MtgUIVoiceShowView> _voiceSlideView;
    QPointer<MtgUIShowNetWorkLevelView> _networkUp, _networkDown;
    QPointer<MtgUIShowAbstractNetWorkInfoView> _netWorkShowView;
    QPointer<MtgUISyncTypeContainer> _meetingSyncContainer;
    qint64 _localAndServerTimestampDValue = 0;
    quint64 _serverTimeStamp = 0, _meetingStartTimeStamp = 0;
    int _sliderVolume = 0;
    QPointer<QWidget> _centBottomBtnParentView;
    bool _isMenuShow = false;

    // ---- MtgUIToolbarModuleKit ----
    void setParentView(QWidget* parent) override;
    void createToolbar() override;
    void setupMeetingSyncContainer() override;
    void clearData() override;
    void p_initMeetingTimeStamp() override;
    void updateScreenShareButton() override;
    void updateHandsUpButton() override;
    void updateVideoButton() override;
    void updateAudioButton() override;
    void updateLoudSpeakerButton() override;
    void showNetworkInfo(const QString& send, const QString& recv, const QString& cpu,
                         const QString& memory) override;
    void reloadCenterBottomButtons() override;
    void cancelMenuTracking() override;
    void updateNetworkQuality(qint64 send, qint64 recv) override;
    void showHandsUpToast(const QString& text) override;
    void p_dismissMeetingSyncTypeView() override;
    void updateMeetingSyncType() override;
    void updateVideoLayoutButton(qint64 syncType) override;
    void setLockMeetingStatus(bool locked) override;

    // ---- menus, pop-over, own actions, auto-hide, clock ----
    ToolbarEngineCalls engineCalls = ToolbarEngineCalls::kits();
    // Menus are popped up through this (tests record instead of tracking a menu).
    std::function<void(QMenu* menu, QAction* at, QWidget* button, QPoint offset)> popUpMenu;
    void p_buildLayoutMenus();
    void p_videoLayoutProfileWithItem(QAction* item);
    void updateVideoLayoutMenuState(qint64 layoutType);
    void p_showScreenShareSetupMenu(QWidget* arrow);
    void selectScreenShareSetupMenuItemWithItem(QAction* item);
    void p_showMoreInfoMenu();
    void p_showMeetingSyncTypeView();
    void p_disMissDelaySyncTyperView();
    void p_startMeetingSyncTimer();
    void p_stopMeetingSyncTimer();
    // The open pop-over and a pointer that never entered it, a press outside it and Escape (meeting window).
    void p_meetingSyncPointerMoved(QPointF point);
    bool p_meetingSyncPressedAt(QPointF point);
    bool p_meetingSyncEscape();
    bool isMeetingSyncTimerRunning() const { return m_meetingSyncTimer.isActive(); }
    // A pointer move over the meeting window, at `point` in the meeting content view's coordinates.
    void onMouseMoved(QPointF point);
    void p_checkToolbarHidden(QPointF point);
    void p_keepBarInFront();
    void p_startToolbarHiddenTimer();
    bool isToolbarHiddenTimerRunning() const { return m_toolbarHiddenTimer.isActive(); }
    void p_startMeetingTimer();
    void p_updateMeetingTimeStamp();
    void stopMeetingClock();
    void p_showNetInfoWindow();
    NetWorkInfoWindowController* netInfoWindowController() const { return _netInfoWindowController.get(); }
    // The last layout-menu states (main 3, sub as built).
    toolbaractions::LayoutChecks layoutChecks() const;

    // ---- this module's own ----
    // The action of every control: the tag (the sender's "tag" property) to toolbarItemClick, first.
    void onClickWithSender(QObject* sender);
    void menuWillOpen() { _isMenuShow = true; }
    void menuDidClose() { _isMenuShow = false; }
    void showMessageChatBageView();
    void messageChatUIPresented();
    void onMeetingStyleHover(bool entered);
    void onNetworkLevelHover(bool entered);
    void onLoudSpeakerHover(bool entered);
    void showNetworkSummary();
    void showVolumePopup();
    void p_netInfoViewRemove();
    void p_voiceSlideRemove();
    void p_hiddenToolbar();
    void setMeetingStyleTitle(const QString& title);
    // The centre row's elements as laid out last (in order).
    const std::vector<QWidget*>& centreRow() const { return m_centreRow; }
    // The narrowest content the bar fits in whole, as the row is now.
    int barMinimumWidth() const;
    // Places the bar's groups for the parent's current size (also on every resize of the parent).
    void layoutBar();

    static QColor meetingStyleBackground();       // 90/255 grey
    static QColor meetingStyleHoverBackground();  // 65/255 grey

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createLeftButtons();
    void createCenterButtons();
    void createRightButtons();
    MtgTitleButton* p_titleButton(const QString& key, const QString& image, const QString& alternate,
                                  EBtnTag tag);
    MtgUIButton* p_rightButton(const QString& image, EBtnTag tag, const QString& toolTipKey);
    void p_connectClick(QAbstractButton* button, EBtnTag tag);
    void p_centreFrameChanged();
    void p_placeCentreRow();
    void p_keepWindowWide();
    // The left group's right edge in the bar, and the centre row's elements as the bar's layout sees them.
    double p_leftGroupRight() const;
    std::vector<toolbarrules::BarRowElement> p_centreRowElements() const;
    void p_placeNetworkSummary();
    void p_placeVolumePopup();
    void p_scheduleRemoval(void (MtgUIToolbarModule::*removal)());
    void p_onVolumeChange(int volume);
    bool p_tokenParam(const char* key) const;
    std::shared_ptr<MtgControlObj> p_controlKit();
    std::shared_ptr<MtgAudioDeviceManagerObj> p_audioKit();

    void p_ownAction(qint64 tag, QObject* sender);
    void p_armToolbarHiddenTimer(qint64 delayMs);
    qint64 m_toolbarHideDueMs = 0;
    void p_cameraClick(QObject* sender);
    void p_microphoneClick();
    void p_loudSpeakerClick();
    void p_requestPrompt(bool audio, const QString& sourceID);
    void p_toast(const char* key, bool failure);
    void p_applyLayoutChecks(const toolbaractions::LayoutChecks& checks);
    void p_popUp(QMenu* menu, QAction* at, QWidget* button, QPoint offset);

    std::unique_ptr<NetWorkInfoWindowController> _netInfoWindowController;

public:
    // The last permission request prompt of each kind (closed at teardown).
    std::unique_ptr<BaseModelWindowController> _reqAudioPermissionWindowController;
    std::unique_ptr<BaseModelWindowController> _reqVideoPermissionWindowController;

private:
    QuilloTimer m_meetingSyncTimer;
    // The dismiss timer runs because the pointer went away from a pop-over it never entered.
    bool m_meetingSyncTimerUnentered = false;
    QuilloTimer m_toolbarHiddenTimer;
    QuilloTimer _mtTimer;
    std::vector<QWidget*> m_centreRow;
    std::vector<QuilloClock::TimerId> m_removals;
    QuilloClock* m_removalClock = nullptr;
    bool m_meetingInfoPlaced = false;
};
