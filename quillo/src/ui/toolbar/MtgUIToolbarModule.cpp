/*
 * Builds and runs the bottom toolbar of a meeting window: a left group (meeting info, meeting
 * style), a centre row chosen from meeting options, and a right group (network levels,
 * loudspeaker, mic, camera, settings). setParentView must come before createToolbar, which returns
 * without a parent view; layout then follows the parent's resizes through an event filter, and the
 * toolbarrules functions compute every frame from measured titles. m_centreRow,
 * p_centreRowElements and the layout's xs share one index order, so each element is matched to its
 * position by index. Clicks carry an EBtnTag property and go first to the owner's
 * toolbarItemClick, then to the module's own action. Hover pop-ups for network and volume appear
 * on enter and are removed after a delay, once the pointer flags say nothing holds them.
 */
#include "ui/toolbar/MtgUIToolbarModule.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"
#include "QuilloLanguage.h"
#include "QuilloViewExtensions.h"
#include "UserDefaults.h"
#include "toolbar/ToolbarGeometry.h"
#include "ui/stats/NetWorkInfoWindowController.h"
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"
#include "ui/tools/MtgUITipManager.h"

using namespace toolbarrules;

namespace {

// Name of the dynamic property that holds each button's EBtnTag; onClickWithSender reads it back
// to tell the buttons apart.
const char kTag[] = "tag";

// Stored as qint64 so that onClickWithSender can read it with toLongLong and range-check it with
// isEBtnTagRawValue.
void setTag(QObject* o, EBtnTag tag) {
    o->setProperty(kTag, static_cast<qint64>(tag));
}

// A bar-relative frame given from the lower-left corner, placed top-down.
void placeBottomUp(QWidget* w, const QRectF& bottomUp, double parentHeight) {
    // toAlignedRect takes the smallest integer rectangle that covers the frame, so x 10.4 with
    // width 20.2 (right edge 30.6) becomes x 10 with width 21. A null widget is ignored.
    if (w) w->setGeometry(toolbargeo::toTopDown(bottomUp, parentHeight).toAlignedRect().adjusted(0, 0, 0, 0));
}

// Unlike placeBottomUp, each component is rounded on its own, so x 10.4 with width 20.2 becomes x
// 10 with width 20; the frame must already be top-down.
void placeExact(QWidget* w, const QRectF& topDown) {
    if (w)
        w->setGeometry(qRound(topDown.x()), qRound(topDown.y()), qRound(topDown.width()),
                       qRound(topDown.height()));
}

}  // namespace

// A function-local static built on first call. Each of its four callables forwards to the tip
// manager singleton. Callers get a reference, so replacing a member changes it for every later
// caller; callers in this file check a member is non-empty before calling it.
ToolbarToastSeam& ToolbarToastSeam::shared() {
    // The toasts are the tip manager's; tests put recorders in their place.
    static ToolbarToastSeam seam{
        [](QWidget* view, const QRect& rect) { MtgUITipManager::shared().showMuteToast(view, rect); },
        [](const QString& text, QWidget* view, const QRect& rect) {
            MtgUITipManager::shared().showHandsUpToast(text, view, rect);
        },
        [] { return MtgUITipManager::shared().handsUpToastShown(); },
        [](QWidget* view, const QRect& rect) { MtgUITipManager::shared().showHandsUpToastAgain(view, rect); }};
    return seam;
}

// Accepts exactly two inclusive ranges, 0–18 and 101–129; a tag of 50 or -1 fails, and
// onClickWithSender then drops the click.
bool isEBtnTagRawValue(qint64 raw) {
    return (raw >= 0 && raw <= 18) || (raw >= 101 && raw <= 129);
}

// Resting grey of the meeting-style button (90 of 255 per channel); onMeetingStyleHover swaps it
// for the darker 65 of 255 below, and both use corner radius 6.
QColor MtgUIToolbarModule::meetingStyleBackground() {
    return QColor::fromRgbF(90 / 255.0f, 90 / 255.0f, 90 / 255.0f, 1);
}
QColor MtgUIToolbarModule::meetingStyleHoverBackground() {
    return QColor::fromRgbF(65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1);
}

// ----- construction and teardown -----

MtgUIToolbarModule::MtgUIToolbarModule() {
    // The network pop-over starts without a parent; showNetworkSummary gives it one on demand, and
    // the destructor deletes it wherever it is shown.
    _netWorkShowView = new MtgUIShowAbstractNetWorkInfoView();
    // Fetched here, but p_controlKit and p_audioKit fetch again whenever these are still null.
    _mtgControlKit = MtgEngineMgr::shared().mtgControlKit();
    _mtgAVDeviceManagerKit = MtgEngineMgr::shared().audioDeviceKit();
    _serverTimeStamp = _meetingStartTimeStamp = 0;
    _localAndServerTimestampDValue = 0;

    auto& bus = NotificationCenter::defaultCenter();
    // Every observer captures a QPointer instead of this, so a notification that arrives after
    // destruction does nothing; the destructor also unregisters.
    QPointer<MtgUIToolbarModule> weak(this);
    bus.observe(this, QString::fromLatin1(MtgUIEvent::onVolumeChange), [weak](const MtgNotification& n) {
        // A payload that cannot convert to int is ignored.
        if (weak && n.object.canConvert<int>()) weak->p_onVolumeChange(n.object.toInt());
    });
    bus.observe(this, QString::fromLatin1(MtgUIEvent::MessageUIHasNewMessageNotification),
                [weak](const MtgNotification&) {
                    if (weak) weak->showMessageChatBageView();
                });
    bus.observe(this, QString::fromLatin1(MtgUIEvent::PresentIMChat), [weak](const MtgNotification&) {
        if (weak) weak->messageChatUIPresented();
    });
    // The local share, however it was started, puts the meeting window aside: an open pop-over goes.
    bus.observe(this, QString::fromLatin1(MtgUIEvent::SelfStartScreenShare), [weak](const MtgNotification& n) {
        // Only a value whose type is exactly bool counts, so an int 1 or the string "true" leaves
        // the pop-over open; it is dismissed only while its container has a parent, that is, while
        // it is shown.
        const QVariant start = n.userInfo.value(QString::fromLatin1(MtgUIEvent::kIsStart));
        if (weak && start.metaType().id() == QMetaType::Bool && start.toBool() && weak->_meetingSyncContainer &&
            weak->_meetingSyncContainer->parentWidget())
            weak->p_disMissDelaySyncTyperView();
    });

    // The volume pop-up is made once; its starting value is the stored playback volume capped at
    // 100, so a stored 250 shows as 100.
    _voiceSlideView = new MtgUIVoiceShowView();
    _voiceSlideView->updateVolume(static_cast<qint32>(
        std::min<quint64>(MtgUserDefaultUtils(UserDefaults::standard()).audioPlaybackVolume(), 100)));
    // An empty value is ignored. The device volume is set only while the module and an audio kit
    // exist, but a non-negative value is stored to user defaults even after the module is gone,
    // since that step uses no module state.
    _voiceSlideView->slideChangedClosure = [weak](QSlider*, std::optional<qint32> v) {
        if (!v) return;
        if (weak) {
            if (auto kit = weak->p_audioKit()) kit->setPlaybackDeviceVolume(*v);
        }
        if (*v >= 0) {
            UserDefaults::standard().setUnsigned(QStringLiteral("audioPlaybackVolume"), quint64(*v));
            UserDefaults::standard().synchronize();
        }
    };
}

// Event filters come off first, so no event reaches the module while it is being taken apart.
// clearData then closes prompts and hides the bar, observers are unregistered, and pending hover
// removals are cancelled on the clock that scheduled them.
MtgUIToolbarModule::~MtgUIToolbarModule() {
    if (_centBottomBtnParentView) _centBottomBtnParentView->removeEventFilter(this);
    if (_parentView) _parentView->removeEventFilter(this);
    qApp->removeEventFilter(this);
    clearData();
    NotificationCenter::defaultCenter().unregister(this);
    // Only ids from the clock recorded last are kept, so cancelling on m_removalClock covers every
    // tracked id.
    if (m_removalClock)
        for (auto id : m_removals) m_removalClock->cancel(id);
    // The pop-ups are ours, wherever they are shown; the bar goes with the content view (or now).
    delete _netWorkShowView.data();
    delete _voiceSlideView.data();
    delete _meetingSyncContainer.data();
    delete _bottomView.data();
    MtgLogLocal::debug(QStringLiteral("[app],quillo/src/ui/toolbar/MtgUIToolbarModule.cpp,deinit"));
}

// Refetches lazily; if the engine still has no kit the null is returned and every caller checks
// it.
std::shared_ptr<MtgControlObj> MtgUIToolbarModule::p_controlKit() {
    if (!_mtgControlKit) _mtgControlKit = MtgEngineMgr::shared().mtgControlKit();
    return _mtgControlKit;
}

std::shared_ptr<MtgAudioDeviceManagerObj> MtgUIToolbarModule::p_audioKit() {
    if (!_mtgAVDeviceManagerKit) _mtgAVDeviceManagerKit = MtgEngineMgr::shared().audioDeviceKit();
    return _mtgAVDeviceManagerKit;
}

// A missing key also reads as false, through the default passed to paramBool.
bool MtgUIToolbarModule::p_tokenParam(const char* key) const {
    // No meeting data: every option is off.
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    if (!token || !token->meetingDataDic()) return false;
    return token->paramBool(QString::fromLatin1(key), false);
}

// May be called again: the filter moves to the new parent and the tracking view is rebuilt under
// it. _selfUserInfo is refreshed even when the new parent is null.
void MtgUIToolbarModule::setParentView(QWidget* parent) {
    if (_parentView) _parentView->removeEventFilter(this);
    _parentView = parent;
    _selfUserInfo = MtgEngineMgr::shared()._selfUser;
    if (!_parentView) return;
    _parentView->installEventFilter(this);
    delete _toolbarMouserView.data();
    _toolbarMouserView = new MtgMouseParentView(_parentView);
    _toolbarMouserView->setObjectName(QStringLiteral("toolbarMouserView"));
    _toolbarMouserView->setGeometry(_parentView->rect());
    // Lowered so it sits beneath every other child and does not hide them.
    _toolbarMouserView->lower();  // below everything the content view holds
    _toolbarMouserView->addTrackArea();
    QPointer<MtgUIToolbarModule> weak(this);
    QPointer<MtgMouseParentView> view = _toolbarMouserView;
    // Only mouse moves are forwarded, mapped from the tracking view's coordinates into the parent
    // view's coordinates that onMouseMoved works in.
    _toolbarMouserView->trackBlock = [weak, view](QEvent* event) {
        if (!weak || !view || !event) return;
        if (event->type() != QEvent::MouseMove) return;
        const auto* move = static_cast<QMouseEvent*>(event);
        weak->onMouseMoved(view->mapTo(weak->_parentView, move->position().toPoint()));
    };
    _toolbarMouserView->show();
    // The meeting content is covered by the video area and its tiles, which take no pointer tracking: the
    // moves are read where every one of them arrives, at the meeting window itself.
    qApp->installEventFilter(this);
}

// The application-wide filter sees events for every object. Mouse and key events are handled only
// for the QWindow behind the parent view's window; just Escape can be consumed, and only when
// p_meetingSyncEscape reports it handled the key. Show, Resize and Move on the parent or centre
// container trigger layout work and always pass on.
bool MtgUIToolbarModule::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::KeyPress) && _parentView &&
        watched->isWindowType()) {
        QWidget* window = _parentView->window();
        // isWindowType guarantees watched is a QWindow; matching windowHandle limits handling to
        // the meeting's own window, so events for other windows pass through untouched.
        if (!window || static_cast<QWindow*>(watched) != window->windowHandle()) return false;
        if (type == QEvent::KeyPress)
            return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && p_meetingSyncEscape();
        // The global position is mapped into parent-view coordinates, the same space the tracking
        // view's moves use.
        const QPointF at = _parentView->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
        if (type == QEvent::MouseButtonPress) {
            p_meetingSyncPressedAt(at);
            return false;
        }
        onMouseMoved(at);
        return false;
    }
    // p_keepWindowWide does nothing while the window is hidden, so the Show event is where it
    // first takes effect.
    if (watched == _parentView && event->type() == QEvent::Show) p_keepWindowWide();
    if (watched == _parentView && event->type() == QEvent::Resize) {
        layoutBar();
        if (_toolbarMouserView) _toolbarMouserView->setGeometry(_parentView->rect());
    }
    if (watched == _centBottomBtnParentView &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        p_centreFrameChanged();
    return QObject::eventFilter(watched, event);
}

// ----- building the bar -----

void MtgUIToolbarModule::createToolbar() {
    // Runs once per bar, and only with a parent. During createCenterButtons, p_placeCentreRow
    // already runs while the right-group buttons are still null; placeBottomUp skips nulls, and
    // the layoutBar call here places them once they exist.
    if (_bottomView || !_parentView) return;
    _bottomView = new ToolbarBottomEffectView(_parentView);
    _bottomView->setObjectName(QStringLiteral("toolbarBottomView"));
    _bottomView->trackBlock = [](bool) {};
    createLeftButtons();
    createCenterButtons();
    createRightButtons();
    p_buildLayoutMenus();
    layoutBar();
    _bottomView->show();
    _bottomView->raise();
}

// The slot captures the raw button pointer, which is the clicked sender and so exists when
// clicked; passing this as the context drops the connection when the module is destroyed.
void MtgUIToolbarModule::p_connectClick(QAbstractButton* button, EBtnTag tag) {
    setTag(button, tag);
    QPointer<MtgUIToolbarModule> weak(this);
    QObject::connect(button, &QAbstractButton::clicked, this, [weak, button] {
        if (weak) weak->onClickWithSender(button);
    });
}

void MtgUIToolbarModule::createLeftButtons() {
    const QString infoTitle = localizedString(QStringLiteral("toolbar_meetingInfo"), industryTypeWording());
    _meetingInfoBtn = new MtgUIButton(_bottomView);
    _meetingInfoBtn->setObjectName(QStringLiteral("meetingInfoBtn"));
    _meetingInfoBtn->setImageScaling(1);
    _meetingInfoBtn->setImageNamed(QStringLiteral("ovui_toolbar_btn_follow_normal"));
    _meetingInfoBtn->setAlternateImageNamed(QStringLiteral("ovui_toolbar_btn_follow_pressed"));
    _meetingInfoBtn->setText(infoTitle);
    setTitleColor(_meetingInfoBtn, Qt::white);
    _meetingInfoBtn->setToolTip(infoTitle);
    p_connectClick(_meetingInfoBtn, EBtnTag::eMeetingInfo);
    // The info button is always created, but takes part in layout and tracking only when the token
    // enables showMeetingInfo; otherwise layoutBar gives it zero size.
    m_meetingInfoPlaced = p_tokenParam("showMeetingInfo");
    if (m_meetingInfoPlaced) _meetingInfoBtn->addTrackArea();

    _meetingSyncTypeBtn = new MtgUIButton(_bottomView);
    _meetingSyncTypeBtn->setObjectName(QStringLiteral("meetingSyncTypeBtn"));
    _meetingSyncTypeBtn->setLayerBackground(meetingStyleBackground(), 6);
    _meetingSyncTypeBtn->setImagePosition(3);
    QPalette stylePalette = _meetingSyncTypeBtn->palette();  // a disabled title stays readable on the grey
    stylePalette.setColor(QPalette::PlaceholderText, MtgTitleButton::disabledTitleColor());
    _meetingSyncTypeBtn->setPalette(stylePalette);
    p_connectClick(_meetingSyncTypeBtn, EBtnTag::eMeetingType);
    _meetingSyncTypeBtn->addTrackArea();
    QPointer<MtgUIToolbarModule> weak(this);
    // Hover only swaps the background; see onMeetingStyleHover.
    _meetingSyncTypeBtn->trackAreaBlock = [weak](bool entered) {
        if (weak) weak->onMeetingStyleHover(entered);
    };

    auto kit = p_controlKit();
    // Without a control kit the look is computed for sync type 2.
    const qint64 syncType = kit ? kit->meetingSyncType() : 2;
    // The look supplies image, enabled state, title key and whether the title takes the industry
    // word.
    const auto look = meetingStyleLook(MtgEngineMgr::shared().isSelfHostOrAssist(), syncType);
    _meetingSyncTypeBtn->setImageNamed(look.image);
    _meetingSyncTypeBtn->setEnabled(look.enabled);
    setMeetingStyleTitle(
        localizedString(look.titleKey, look.titleTakesIndustryWord ? industryTypeWording() : QString()));
}

// Host or assistant: the title doubles as the tooltip. Anyone else: the tooltip key comes from the
// engine manager's _syncType, not the kit's meetingSyncType; when no key is returned the old
// tooltip stays.
void MtgUIToolbarModule::setMeetingStyleTitle(const QString& title) {
    if (!_meetingSyncTypeBtn) return;
    _meetingSyncTypeBtn->setText(title);
    setTitleColor(_meetingSyncTypeBtn, Qt::white);
    const auto& mgr = MtgEngineMgr::shared();
    if (mgr.isSelfHostOrAssist()) {
        _meetingSyncTypeBtn->setToolTip(title);
        return;
    }
    if (const auto key = meetingStyleToolTipKey(false, mgr._syncType))
        _meetingSyncTypeBtn->setToolTip(localizedString(*key));
}

void MtgUIToolbarModule::onMeetingStyleHover(bool entered) {
    if (!_meetingSyncTypeBtn) return;
    _meetingSyncTypeBtn->setLayerBackground(
        entered ? meetingStyleHoverBackground() : meetingStyleBackground(), 6);
}

// Every title button lives in the centre container and starts hidden; reloadCenterBottomButtons
// shows the ones the current row uses. An empty alternate leaves no pressed image, as for
// hands-up.
MtgTitleButton* MtgUIToolbarModule::p_titleButton(const QString& key, const QString& image,
                                                  const QString& alternate, EBtnTag tag) {
    auto* button = new MtgTitleButton(_centBottomBtnParentView);
    const QString title = localizedString(key);
    button->setText(title);
    button->setToolTip(title);
    button->setFont(systemFontOfSize(10));
    button->setImageScaling(3);
    button->setImageNamed(image);
    if (!alternate.isEmpty()) button->setAlternateImageNamed(alternate);
    p_connectClick(button, tag);
    button->hide();
    return button;
}

void MtgUIToolbarModule::createCenterButtons() {
    // The filter on the container lets its moves and resizes move an open hands-up toast.
    _centBottomBtnParentView = new QWidget(_bottomView);
    _centBottomBtnParentView->setObjectName(QStringLiteral("centBottomBtnParentView"));
    _centBottomBtnParentView->installEventFilter(this);

    _aLiveBtn =
        p_titleButton(QStringLiteral("toolbar_live"), QStringLiteral("ovui_toolbar_btn_Live set_normal"),
                      QStringLiteral("ovui_toolbar_btn_Live set_pressed"), EBtnTag::eAlive);
    // The duration ring is no button: it gets no tag and never reaches onClickWithSender.
    _meetingDurationLabel = new MtgUIMeetingDurationCircleView(_centBottomBtnParentView);
    _userlistBtn =
        p_titleButton(QStringLiteral("toolbar_userlist"), QStringLiteral("ovui_toolbar_btn_user_normal"),
                      QStringLiteral("ovui_toolbar_btn_user_pressed"), EBtnTag::eUserlist);
    // The chat button exists only with meeting data, message info and a positive hasChatButton;
    // otherwise it stays null and the row omits it, since hasChatButton is then false.
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    if (token && token->meetingDataDic() && token->msgInfo()) {
        const auto& m = *token->msgInfo();
        if (hasChatButton(m.hasChat, m.hasLiveChatAsk, m.hasLive, m.hasNotify)) {
            _messageChatBtn = p_titleButton(
                QStringLiteral("toolbar_message_chat"), QStringLiteral("ovui_toolbar_btn_message_nomal"),
                QStringLiteral("ovui_toolbar_btn_message_hover"), EBtnTag::eMeetingChat);
            // The badge is a child of the chat button, so it moves with it; it stays hidden until
            // a new-message notification.
            _messageChatBageView = new MtgUIBageView(_messageChatBtn);
            _messageChatBageView->hide();
        }
    }
    _screenShareBtn =
        p_titleButton(QStringLiteral("toolbar_screenshare"), QStringLiteral("ovui_toolbar_btn_share_normal"),
                      QStringLiteral("ovui_toolbar_btn_share_pressed"), EBtnTag::eScreenShare);
    _videoLayoutBtn = p_titleButton(QStringLiteral("toolbar_video_layout"),
                                    QStringLiteral("ovui_toolbar_btn_layout_normal"),
                                    QStringLiteral("ovui_toolbar_btn_layout_pressed"), EBtnTag::eVideoLayout);
    // The setup button is no title button; it stays hidden until the row shows the share button
    // beside it.
    _screenShareSetupBtn = MtgUIButton::buttonWithImage(QStringLiteral("toolBar_screenshare_setup_up"),
                                                        _centBottomBtnParentView);
    p_connectClick(_screenShareSetupBtn, EBtnTag::eScreenShareSetup);
    _screenShareSetupBtn->hide();
    _moreBtn = p_titleButton(QStringLiteral("toolbar_more"), QStringLiteral("ovui_toolbar_btn_more_normal"),
                             QStringLiteral("ovui_toolbar_btn_more_pressed"), EBtnTag::eMeetingMore);
    _handsupBtn = p_titleButton(QStringLiteral("toolbar_handup"),
                                QStringLiteral("ovui_toolbar_btn_hand_normal"), QString(), EBtnTag::eHandsUp);
    // Builds the row at once, before the right-group buttons exist; see createToolbar.
    reloadCenterBottomButtons();
}

// Right-group buttons sit directly in the bar, not in the centre container, and all take pointer
// tracking.
MtgUIButton* MtgUIToolbarModule::p_rightButton(const QString& image, EBtnTag tag, const QString& toolTipKey) {
    auto* button = new MtgUIButton(_bottomView);
    button->setImageScaling(1);
    button->setImageNamed(image);
    button->setToolTip(localizedString(toolTipKey));
    p_connectClick(button, tag);
    button->addTrackArea();
    return button;
}

void MtgUIToolbarModule::createRightButtons() {
    QPointer<MtgUIToolbarModule> weak(this);
    // Used only within this method, so capturing by reference is enough; both level views share
    // one hover handler.
    auto makeNet = [&](bool up) {
        auto* view = new MtgUIShowNetWorkLevelView(_bottomView);
        view->isUpNet = up;
        view->setToolTip(localizedString(QStringLiteral("toolbar_netlevel_info")));
        view->addTrackArea();
        view->trackAreaBlock = [weak](bool entered) {
            if (weak) weak->onNetworkLevelHover(entered);
        };
        return view;
    };
    _networkDown = makeNet(false);
    _networkUp = makeNet(true);
    _loudSpeakerBtn = p_rightButton(QStringLiteral("ovui_toolbar_btn_loudspeaker_on"), EBtnTag::eLoudSpeaker,
                                    QStringLiteral("toolbar_speaker"));
    // Starts in the unmuted state; updateLoudSpeakerButton and p_onVolumeChange flip it.
    _loudSpeakerBtn->selected = false;
    _loudSpeakerBtn->trackAreaBlock = [weak](bool entered) {
        if (weak) weak->onLoudSpeakerHover(entered);
    };
    _audioBtn = p_rightButton(QStringLiteral("ovui_toolbar_btn_mic_active_open"), EBtnTag::eAudio,
                              QStringLiteral("toolbar_mic"));
    _videoBtn = p_rightButton(QStringLiteral("ovui_toolbar_btn_camera_active_open"), EBtnTag::eVideo,
                              QStringLiteral("toolbar_video"));
    _videoBtn->trackAreaBlock = [](bool) {};
    _setBtn = p_rightButton(QStringLiteral("ovui_toolbar_btn_setting_normal"), EBtnTag::avset,
                            QStringLiteral("toolbar_Set"));
    _setBtn->setAlternateImageNamed(QStringLiteral("ovui_toolbar_btn_setting_pressed"));
    _audioBtn->setObjectName(QStringLiteral("audioBtn"));
    _videoBtn->setObjectName(QStringLiteral("videoBtn"));
    _loudSpeakerBtn->setObjectName(QStringLiteral("loudSpeakerBtn"));
    _setBtn->setObjectName(QStringLiteral("setBtn"));
}

// Repeats layoutBar's arithmetic without placing anything. If meetingInfoButtonWidth returns 12
// more than kMeetingInfoWidth, the style button and the group's right edge both move 12 to the
// right; the style button's width depends on whether the language is Simplified Chinese.
double MtgUIToolbarModule::p_leftGroupRight() const {
    double right = meetingStyleButtonX(m_meetingInfoPlaced);
    if (m_meetingInfoPlaced && _meetingInfoBtn)
        right += meetingInfoButtonWidth(
                     QFontMetricsF(_meetingInfoBtn->font()).horizontalAdvance(_meetingInfoBtn->text())) -
                 kMeetingInfoWidth;
    return right + meetingStyleButtonWidth(QuilloLanguage::isSimplifiedChinese());
}

// One element per m_centreRow entry, in the same order, so index i here matches bar.xs[i] and
// m_centreRow[i] in p_placeCentreRow.
std::vector<BarRowElement> MtgUIToolbarModule::p_centreRowElements() const {
    std::vector<BarRowElement> row;
    for (QWidget* w : m_centreRow) {
        BarRowElement e;
        e.isRing = w == _meetingDurationLabel.data();
        // A title wider than the cell widens the cell: the title is never cut.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !e.isRing)
            e.width = std::max(kCentreButtonSide,
                               std::ceil(QFontMetricsF(b->font()).horizontalAdvance(b->text())) + 4);
        // While the setup button is visible, the share button reserves its width plus 2 after it;
        // the frame is computed at the origin only to read that width.
        if (w == _screenShareBtn.data() && _screenShareSetupBtn && !_screenShareSetupBtn->isHidden())
            e.trailing = screenShareSetupFrame(QRectF(0, 0, 0, 0)).width() + 2;
        row.push_back(e);
    }
    return row;
}

// Computed from the same inputs as barLayout, so the minimum matches what the layout needs.
int MtgUIToolbarModule::barMinimumWidth() const {
    return int(toolbarrules::barMinimumWidth(p_leftGroupRight(), p_centreRowElements()));
}

// The bar spans the full width along the bottom edge, kBarHeight tall: in a 600-high view its top
// is at 600 − kBarHeight. Left frames are given bottom-up relative to the bar.
void MtgUIToolbarModule::layoutBar() {
    if (!_bottomView || !_parentView) return;
    const int w = _parentView->width(), h = _parentView->height();
    _bottomView->setGeometry(0, h - int(kBarHeight), w, int(kBarHeight));
    const double bh = kBarHeight;
    double styleX = meetingStyleButtonX(m_meetingInfoPlaced);
    if (_meetingInfoBtn) {
        if (m_meetingInfoPlaced) {
            const double infoWidth = meetingInfoButtonWidth(
                QFontMetricsF(_meetingInfoBtn->font()).horizontalAdvance(_meetingInfoBtn->text()));
            placeBottomUp(_meetingInfoBtn, QRectF(kLeftMargin, kLeftBottom, infoWidth, kLeftButtonHeight),
                          bh);
            styleX += infoWidth - kMeetingInfoWidth;
        } else {
            // With the flag off, p_leftGroupRight ignores this button, so its zero size takes no
            // room.
            _meetingInfoBtn->setGeometry(0, 0, 0, 0);  // unplaced: in the bar at zero size
        }
    }
    placeBottomUp(_meetingSyncTypeBtn,
                  QRectF(styleX, kLeftBottom, meetingStyleButtonWidth(QuilloLanguage::isSimplifiedChinese()),
                         kLeftButtonHeight),
                  bh);
    p_placeCentreRow();
}

// ----- centre row -----

void MtgUIToolbarModule::reloadCenterBottomButtons() {
    // Every direct child is hidden first, including the ring and the setup button, so anything the
    // new row leaves out stays hidden; the row order comes from centreRowElements and the token
    // options.
    if (!_centBottomBtnParentView) return;
    for (QWidget* child :
         _centBottomBtnParentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    m_centreRow.clear();
    CentreRowInput in;
    in.hasChatButton = !_messageChatBtn.isNull();
    in.desktopSharing = p_tokenParam("desktopSharing");
    in.handsUp = p_tokenParam("handsUp");
    in.selfHostOrAssist = MtgEngineMgr::shared().isSelfHostOrAssist();
    for (CentreElement e : centreRowElements(in)) {
        QWidget* w = nullptr;
        switch (e) {
            case CentreElement::ring:
                w = _meetingDurationLabel;
                break;
            case CentreElement::userlist:
                w = _userlistBtn;
                break;
            case CentreElement::chat:
                w = _messageChatBtn;
                break;
            case CentreElement::videoLayout:
                w = _videoLayoutBtn;
                break;
            case CentreElement::screenShare:
                w = _screenShareBtn;
                break;
            case CentreElement::handsUp:
                w = _handsupBtn;
                break;
            case CentreElement::more:
                w = _moreBtn;
                break;
        }
        // A null widget, such as a missing chat button, is skipped before being pushed, so
        // m_centreRow holds only real widgets.
        if (!w) continue;
        w->show();
        m_centreRow.push_back(w);
        // Each rebuild clears the unread badge.
        if (e == CentreElement::chat && _messageChatBageView) _messageChatBageView->hide();
        if (e == CentreElement::screenShare) {
            // Shown here, then updateScreenShareButton may hide it again, depending on
            // permissions.
            _screenShareSetupBtn->show();
            updateScreenShareButton();
        }
    }
    for (MtgButtonBase* b :
         {static_cast<MtgButtonBase*>(_handsupBtn), static_cast<MtgButtonBase*>(_moreBtn),
          static_cast<MtgButtonBase*>(_screenShareBtn), static_cast<MtgButtonBase*>(_userlistBtn),
          static_cast<MtgButtonBase*>(_videoLayoutBtn), static_cast<MtgButtonBase*>(_screenShareSetupBtn),
          static_cast<MtgButtonBase*>(_messageChatBtn)})
        if (b) b->addTrackArea();
    p_placeCentreRow();
}

// barLayout returns the centre container's x and width, an x per element relative to that
// container (negative when there is no room), and the gap for the right group. Placing ends with
// widening the window and moving any hands-up toast.
void MtgUIToolbarModule::p_placeCentreRow() {
    if (!_centBottomBtnParentView || !_bottomView) return;
    const double bh = kBarHeight;
    const std::vector<BarRowElement> elements = p_centreRowElements();
    const double leftGroupRight = p_leftGroupRight();
    const BarLayout bar = barLayout(_bottomView->width(), leftGroupRight, elements);
    // The order must match rightGroupFrame's indexes; the loop reads kRightGroupCount entries from
    // this six-entry array.
    QWidget* right[] = {_networkDown, _networkUp, _loudSpeakerBtn, _audioBtn, _videoBtn, _setBtn};
    for (int i = 0; i < kRightGroupCount; ++i)
        placeBottomUp(right[i], rightGroupFrame(i, _bottomView->width(), bar.rightGap), bh);
    _centBottomBtnParentView->setGeometry(qRound(bar.centreX), 0, qRound(bar.centreWidth), int(kBarHeight));
    std::optional<QRectF> shareFrame;
    for (size_t i = 0; i < m_centreRow.size(); ++i) {
        QWidget* w = m_centreRow[i];
        // An element with no room is hidden but keeps its index, so later elements still match
        // their xs entries.
        if (bar.xs[i] < 0) {
            w->hide();
            continue;
        }
        w->show();
        // Argument 0 asks for the ring's frame and 1 for a button's; a button's width is then
        // replaced by its measured width.
        QRectF frame = centreRowElementFrame(elements[i].isRing ? 0 : 1);
        frame.moveLeft(bar.xs[i]);
        if (!elements[i].isRing) frame.setWidth(elements[i].width);
        placeExact(w, toolbargeo::toTopDown(frame, kBarHeight));
        if (w == _screenShareBtn.data()) shareFrame = frame;
    }
    // The setup frame is derived from the share button's frame, and the setup button is raised so
    // it draws above the share button.
    if (_screenShareBtn && !_screenShareSetupBtn->isHidden()) {
        if (shareFrame)
            placeExact(_screenShareSetupBtn,
                       toolbargeo::toTopDown(screenShareSetupFrame(*shareFrame), kBarHeight));
        _screenShareSetupBtn->raise();
    }
    // The badge frame is relative to the chat button, its parent.
    if (_messageChatBageView) placeExact(_messageChatBageView, chatBadgeFrame());
    p_keepWindowWide();
    p_centreFrameChanged();
}

void MtgUIToolbarModule::p_keepWindowWide() {
    // The window is never narrower than the bar's last step needs (nor than its screen). The bar spans the
    // meeting content, which spans the window.
    QWidget* window = _parentView ? _parentView->window() : nullptr;
    if (!window || !_bottomView || !window->isVisible()) return;
    // Example: 900 needed on a screen with 1280 available keeps 900; with 800 available it becomes
    // 800. The minimum only grows here and is never lowered.
    int needed = barMinimumWidth();
    if (QScreen* screen = window->screen()) needed = std::min(needed, screen->availableGeometry().width());
    if (window->minimumWidth() < needed) window->setMinimumWidth(needed);
}

void MtgUIToolbarModule::p_centreFrameChanged() {
    // A shown hands-up toast follows the participant button.
    auto& seam = ToolbarToastSeam::shared();
    // The rect is the participant button in parent-view coordinates, the same one showHandsUpToast
    // uses.
    if (!_userlistBtn || !_centBottomBtnParentView || !_parentView) return;
    if (!seam.isHandsUpToastShown || !seam.reshowHandsUpToast || !seam.isHandsUpToastShown()) return;
    const QRect r(_userlistBtn->mapTo(_parentView, QPoint(0, 0)), _userlistBtn->size());
    seam.reshowHandsUpToast(_parentView, r);
}

void MtgUIToolbarModule::showHandsUpToast(const QString& text) {
    auto& seam = ToolbarToastSeam::shared();
    if (!_userlistBtn || !_parentView || !seam.showHandsUpToast) return;
    seam.showHandsUpToast(text, _parentView,
                          QRect(_userlistBtn->mapTo(_parentView, QPoint(0, 0)), _userlistBtn->size()));
}

void MtgUIToolbarModule::showMessageChatBageView() {
    if (_messageChatBageView) {
        _messageChatBageView->show();
        _messageChatBageView->raise();
    }
}

void MtgUIToolbarModule::messageChatUIPresented() {
    if (_messageChatBageView) _messageChatBageView->hide();
}

// ----- clicks and menus -----

void MtgUIToolbarModule::onClickWithSender(QObject* sender) {
    // A sender with no tag, or a tag outside the accepted ranges, is ignored.
    if (!sender) return;
    bool ok = false;
    const qint64 raw = sender->property(kTag).toLongLong(&ok);
    if (!ok || !isEBtnTagRawValue(raw)) return;
    QPointer<QObject> keep(sender);
    QPointer<MtgUIToolbarModule> weak(this);
    // The owner sees the raw tag first; the QPointers catch the case where its handling destroyed
    // the module or the sender.
    if (toolbarItemClick) toolbarItemClick(raw, sender);
    if (!weak || !keep) return;  // the owner's handling ended the meeting
    p_ownAction(raw, sender);
}

void MtgUIToolbarModule::cancelMenuTracking() {
    // Only the menus that exist and are open are closed.
    for (QMenu* m : {_screenShareSetupMenu.data(), _videoLayoutMenu.data(), _moreMenu.data()})
        if (m && m->isVisible()) m->close();
}

// ----- hover pop-ups -----

void MtgUIToolbarModule::onNetworkLevelHover(bool entered) {
    // Entering shows the summary at once. Leaving clears the flag and schedules a delayed removal,
    // which re-checks the flag, so re-entering within the delay keeps the view.
    if (entered) {
        showNetworkSummary();
        return;
    }
    if (_netWorkShowView) _netWorkShowView->isMouseEnter = false;
    p_scheduleRemoval(&MtgUIToolbarModule::p_netInfoViewRemove);
}

void MtgUIToolbarModule::showNetworkSummary() {
    if (!_netWorkShowView || !_parentView) return;
    // Only one hover pop-up shows at a time: the volume pop-up goes first.
    if (_voiceSlideView && _voiceSlideView->parentWidget()) removeFromSuperview(_voiceSlideView);
    _netWorkShowView->isMouseEnter = true;
    QPointer<MtgUIToolbarModule> weak(this);
    _netWorkShowView->showDetailNetInfoBlock = [weak] {
        if (weak) weak->p_showNetInfoWindow();
    };
    // Parented once, then reused; the detail block is bound again on each show.
    if (!_netWorkShowView->parentWidget()) _netWorkShowView->setParent(_parentView);
    p_placeNetworkSummary();
    _netWorkShowView->show();
    _netWorkShowView->raise();
}

void MtgUIToolbarModule::p_placeNetworkSummary() {
    const int w = _parentView->width(), h = _parentView->height();
    // A fixed 180 by 184 box at the right edge, 56 above the view's bottom: in a 1000 by 700 view
    // it lands at x 820, y 460.
    _netWorkShowView->setGeometry(w - 180, h - 56 - 184, 180, 184);
    _netWorkShowView->relayout();
}

void MtgUIToolbarModule::onLoudSpeakerHover(bool entered) {
    if (entered) {
        showVolumePopup();
        return;
    }
    p_scheduleRemoval(&MtgUIToolbarModule::p_voiceSlideRemove);
}

void MtgUIToolbarModule::showVolumePopup() {
    // With user info, the speaker status bit must be set; with no user info the pop-up still
    // shows.
    if (_selfUserInfo && !(quint64(_selfUserInfo->status) & kStatusHasSpeaker)) return;
    if (!_voiceSlideView || !_parentView) return;
    if (_netWorkShowView) removeFromSuperview(_netWorkShowView);
    removeFromSuperview(_voiceSlideView);
    _voiceSlideView->setParent(_parentView);
    p_placeVolumePopup();
    _voiceSlideView->show();
    _voiceSlideView->raise();
}

void MtgUIToolbarModule::p_placeVolumePopup() {
    const int h = _parentView->height();
    int centreX = _parentView->width() / 2;
    if (_loudSpeakerBtn)
        centreX = _loudSpeakerBtn->mapTo(_parentView, _loudSpeakerBtn->rect().center()).x() + 1;
    // 30 wide and 145 tall, 56 above the bottom: with a button centre of 900 in a 700-high view, x
    // is 886 and y is 499.
    _voiceSlideView->setGeometry(centreX - 15, h - 56 - 145, 30, 145);
    _voiceSlideView->relayout();
}

void MtgUIToolbarModule::p_scheduleRemoval(void (MtgUIToolbarModule::*removal)()) {
    // Not cancelled by a later enter: the removal decides by the pointer flags when it runs.
    QuilloClock& clock = QuilloClock::current();
    // When the clock changes, the old ids are forgotten, not cancelled, so the destructor cancels
    // only ids from the current clock.
    if (m_removalClock != &clock) m_removals.clear();
    m_removalClock = &clock;
    QPointer<MtgUIToolbarModule> weak(this);
    const auto id = clock.schedule(kHoverRemoveDelayMs, [weak, removal] {
        if (weak) (weak.data()->*removal)();
    });
    // Ids that are no longer scheduled are pruned, so the list holds only pending removals.
    std::erase_if(m_removals, [&clock](QuilloClock::TimerId t) { return !clock.isScheduled(t); });
    m_removals.push_back(id);
}

void MtgUIToolbarModule::p_netInfoViewRemove() {
    // The pointer came back before the delay ran out: keep the view.
    if (!_netWorkShowView || _netWorkShowView->isMouseEnter) return;
    removeFromSuperview(_netWorkShowView);
    _netWorkShowView->isMouseEnter = false;
}

void MtgUIToolbarModule::p_voiceSlideRemove() {
    if (!_voiceSlideView || !_voiceSlideView->parentWidget()) return;
    // The pop-up stays while the pointer is over it or over the highlighted loudspeaker button.
    if (_voiceSlideView->isMouseEnter || (_loudSpeakerBtn && _loudSpeakerBtn->isHighlighted())) return;
    removeFromSuperview(_voiceSlideView);
    _voiceSlideView->isMouseEnter = false;
}

// ----- network -----

void MtgUIToolbarModule::updateNetworkQuality(qint64 send, qint64 recv) {
    if (!_networkUp || !_networkDown) return;
    // Send levels go to the up view and receive levels to the down view, each clamped by
    // clampedNetLevel; update() schedules a repaint.
    _networkUp->netValue = toolbargeo::clampedNetLevel(send);
    _networkUp->update();
    _networkDown->netValue = toolbargeo::clampedNetLevel(recv);
    _networkDown->update();
}

void MtgUIToolbarModule::showNetworkInfo(const QString& send, const QString& recv, const QString& cpu,
                                         const QString& memory) {
    // send and recv also reach the level views even when there is no pop-over; cpu and memory only
    // fill the pop-over text.
    if (_networkUp) _networkUp->netTextString = send;
    if (_networkDown) _networkDown->netTextString = recv;
    if (!_netWorkShowView) return;
    // The four texts fill the pattern's "%@" places in order (peers' data never becomes a pattern).
    _netWorkShowView->setNetWorkText(toolbaractions::fillAtPlaces(
        localizedString(QStringLiteral("toolbar_netWorkInfo")), {send, recv, cpu, memory}));
}

// Also called by the destructor. Permissions and timestamps are reset, so later button updates see
// none until new values arrive; then prompts and windows close, the bar hides, the sync view goes
// and open menus close.
void MtgUIToolbarModule::clearData() {
    _hasWbSharePermission = false;
    _hasScreenSharePermission = false;
    _hasScreenShareGloablPermission = false;
    _localAndServerTimestampDValue = 0;
    _serverTimeStamp = 0;
    _meetingStartTimeStamp = 0;
    stopMeetingClock();
    // An open request prompt closes (its modal run ends); the toolbar is no longer needed by it.
    if (_reqAudioPermissionWindowController) _reqAudioPermissionWindowController->close();
    if (_reqVideoPermissionWindowController) _reqVideoPermissionWindowController->close();
    if (_netInfoWindowController && _netInfoWindowController->window()) _netInfoWindowController->window()->close();
    p_hiddenToolbar();
    p_disMissDelaySyncTyperView();
    updateHandsUpButton();
    cancelMenuTracking();
}

// ----- button states -----

void MtgUIToolbarModule::updateHandsUpButton() {
    // The image is chosen only by the user's isHandUp flag.
    if (!_handsupBtn || !_selfUserInfo) return;
    _handsupBtn->setImageNamed(handsUpImage(_selfUserInfo->isHandUp));
}

void MtgUIToolbarModule::updateScreenShareButton() {
    if (!_screenShareBtn || !_screenShareSetupBtn) return;
    // The look depends on host or assistant role, the global and own share permissions, and
    // whether the menu is shown.
    const auto look =
        screenShareLook(MtgEngineMgr::shared().isSelfHostOrAssist(), _hasScreenShareGloablPermission,
                        _hasScreenSharePermission, _isMenuShow);
    _screenShareBtn->setEnabled(look.enabled);
    // The setup button is always hidden while the share button is hidden, whatever the look says.
    _screenShareSetupBtn->setHidden(!look.setupShown || _screenShareBtn->isHidden());
    if (_screenShareSetupMenu) {
        const auto actions = _screenShareSetupMenu->actions();
        // A menu item is checked only when the look supplies a value and the item exists; item 0
        // is the host-only choice, item 1 the all choice.
        if (look.onlyHostItemOn && actions.size() > 0) actions[0]->setChecked(*look.onlyHostItemOn);
        if (look.allItemOn && actions.size() > 1) actions[1]->setChecked(*look.allItemOn);
        if (look.closeOpenMenu) _screenShareSetupMenu->close();
    }
}

namespace {
// Animation starts when asked; otherwise it is stopped only if its view is attached or an overlay
// is required. Volatility changes only when the look supplies it, and the image is always set.
void applyRequestLook(MtgUIButton* button, const RequestLook& look) {
    if (look.animate) {
        button->startReqAnimation(ReqOrigin::right);
    } else if (button->_reqAnimationView->superview() || button->needsOverLayer) {
        button->stopReqAnimation();
    }
    if (look.isVolatility) button->isVolatility = *look.isVolatility;
    button->setImageNamed(look.image);
}
}  // namespace

void MtgUIToolbarModule::updateVideoButton() {
    if (!_videoBtn || !_selfUserInfo) return;
    std::vector<VideoSourceState> sources;
    // Null video entries are skipped; an empty list is still passed to videoButtonLook.
    for (const auto& v : _selfUserInfo->vctVideoInfo)
        if (v) sources.push_back({quint64(v->status), v->permission, v->reqPermission});
    applyRequestLook(_videoBtn, videoButtonLook(sources));
}

void MtgUIToolbarModule::updateAudioButton() {
    if (!_audioBtn || !_selfUserInfo) return;
    applyRequestLook(_audioBtn, audioButtonLook(quint64(_selfUserInfo->status), _selfUserInfo->permission,
                                                _selfUserInfo->reqPermission));
}

// The volume is read only when unmuted, with the speaker bit set and a call that returns 0;
// otherwise it stays empty. When the look reports no change nothing is touched; otherwise image,
// toast, mute and the stored zero volume follow in that order.
void MtgUIToolbarModule::updateLoudSpeakerButton() {
    if (!_loudSpeakerBtn || !_selfUserInfo) return;
    auto kit = p_audioKit();
    if (!kit) return;
    std::optional<quint64> volume;
    const bool muted = kit->playbackDeviceMute();
    const bool hasSpeaker = quint64(_selfUserInfo->status) & kStatusHasSpeaker;
    if (!muted && hasSpeaker) {
        quint64 v = 0;
        if (kit->playbackDeviceVolume(&v) == 0) volume = v;
    }
    const auto look = loudSpeakerLook(muted, hasSpeaker, volume);
    if (!look.changes) return;
    if (look.selected) _loudSpeakerBtn->selected = *look.selected;
    _loudSpeakerBtn->setImageNamed(look.image);
    if (look.showMuteToast && ToolbarToastSeam::shared().showMuteToast)
        ToolbarToastSeam::shared().showMuteToast(_loudSpeakerBtn, _loudSpeakerBtn->rect());
    if (look.setMute) kit->setPlaybackDeviceMute(*look.setMute);
    if (look.storeZeroVolume) {
        UserDefaults::standard().setUnsigned(QStringLiteral("audioPlaybackVolume"), 0);
        UserDefaults::standard().synchronize();
    }
}

// _sliderVolume holds the previous value. Any positive volume unmutes; a drop to 0 from a positive
// value, say 40 to 0, mutes and shows the toast; 0 after 0, or a negative value, is only recorded.
void MtgUIToolbarModule::p_onVolumeChange(int volume) {
    if (_voiceSlideView) _voiceSlideView->updateVolume(volume);
    if (volume > 0 && _loudSpeakerBtn) {
        _loudSpeakerBtn->setImageNamed(QStringLiteral("ovui_toolbar_btn_loudspeaker_on"));
        if (engineCalls.setPlaybackDeviceMute) engineCalls.setPlaybackDeviceMute(false);
        _loudSpeakerBtn->selected = false;
    } else if (volume == 0 && _sliderVolume > 0 && _loudSpeakerBtn) {
        _loudSpeakerBtn->setImageNamed(QStringLiteral("ovui_toolbar_btn_loudspeaker_off"));
        if (ToolbarToastSeam::shared().showMuteToast)
            ToolbarToastSeam::shared().showMuteToast(_loudSpeakerBtn, _loudSpeakerBtn->rect());
        if (engineCalls.setPlaybackDeviceMute) engineCalls.setPlaybackDeviceMute(true);
        _loudSpeakerBtn->selected = true;
    }
    _sliderVolume = volume;
}
