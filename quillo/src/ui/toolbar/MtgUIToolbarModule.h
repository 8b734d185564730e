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
#include <vector>

#include "MtgControlKit.h"
#include "MtgKitObjects.h"
#include "QuilloClock.h"
#include "QuilloModules.h"
#include "toolbar/ToolbarRules.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUISyncTypeContainer.h"
#include "ui/toolbar/ToolbarPopupViews.h"
#include "ui/toolbar/ToolbarSmallViews.h"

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
    void p_placeNetworkSummary();
    void p_placeVolumePopup();
    void p_scheduleRemoval(void (MtgUIToolbarModule::*removal)());
    void p_onVolumeChange(int volume);
    bool p_tokenParam(const char* key) const;
    std::shared_ptr<MtgControlObj> p_controlKit();
    std::shared_ptr<MtgAudioDeviceManagerObj> p_audioKit();

    std::vector<QWidget*> m_centreRow;
    std::vector<QuilloClock::TimerId> m_removals;
    QuilloClock* m_removalClock = nullptr;
    bool m_meetingInfoPlaced = false;
};
