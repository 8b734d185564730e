/*
 * Builds the per-participant permission panel once and re-binds it to a participant through
 * updateUser. Binding asks permrules for the panel kind and layout (size, row offsets measured
 * from the bottom, which rows exist), places the rows, sizes the popover, and then p_updateState
 * copies permrules' switch states onto the switches. The video, audio, whiteboard and screen-share
 * switches check the bound participant and permrules::mayManage before they call a control kit.
 * Mute, kick-out and turning the host switch on are passed to the delegate. Rename closes the
 * enclosing popup and posts a notification.
 */
#include "ui/userList/MtgUIUserPermissionSetVC.h"
#include "QuilloViewExtensions.h"

#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloKitCalls.h"
#include "QuilloModules.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "ui/userList/PermissionRules.h"

namespace {
constexpr int kSwitchW = 39;  // 24 × 1.618
constexpr int kSwitchH = 24;

// Takes the colour from the label's own palette (placeholder colour when dimmed, normal text
// colour otherwise) and also records the state in a "dimmed" property.
void setDimmed(QLabel* label, bool dimmed) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, label->palette().color(dimmed ? QPalette::PlaceholderText : QPalette::Text));
    label->setPalette(pal);
    label->setProperty("dimmed", dimmed);
}

// Copies one permrules state onto a switch, including its visibility, before reloadLayer is
// called.
void apply(MtgUISWitch* sw, const permrules::SwitchState& s) {
    sw->setChecked(s.on);
    sw->setEnabled(s.enabled);
    sw->setVisible(s.visible);
    sw->reloadLayer();
}
}  // namespace

MtgUIUserPermissionSetVC::MtgUIUserPermissionSetVC(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MtgUIUserPermissionSetVC"));
    resize(280, 340);
    _muteBtn = p_button(localizedString("userList_btn_mute"), &MtgUIUserPermissionSetVC::p_mute);
    _setVideoLabel = p_label(localizedString("userList_label_videoPermission"), 14);
    _deviceLabelOne = p_label(QStringLiteral("1"), 13);
    _deviceLabelTwo = p_label(QStringLiteral("2"), 13);
    // The source labels and video switches start hidden, and p_updateState shows them according to
    // the bound participant's sources.
    _deviceLabelOne->hide();
    _deviceLabelTwo->hide();
    _videoSwitchOne = p_switch(&MtgUIUserPermissionSetVC::p_videoChange1);
    _videoSwitchTwo = p_switch(&MtgUIUserPermissionSetVC::p_videoChange2);
    _videoSwitchOne->hide();
    _videoSwitchTwo->hide();
    _setAudioLabel = p_label(localizedString("userList_label_audioPermission"), 14);
    _setAudioSwitch = p_switch(&MtgUIUserPermissionSetVC::p_audioChange);
    _setHostLabel = p_label(localizedString("userList_label_hostPermission"), 14);
    _setHostSwitch = p_switch(&MtgUIUserPermissionSetVC::p_hostChange);
    _setWhiteboardLabel = p_label(localizedString("userList_label_whiteboardPermission"), 14);
    _setWhiteboardSwitch = p_switch(&MtgUIUserPermissionSetVC::p_wbChange);
    _setScreenShareLabel = p_label(localizedString("userList_label_screenSharePermission"), 14);
    _setScreenShareSwitch = p_switch(&MtgUIUserPermissionSetVC::p_screenShareChange);
    _modifyDisplayNameBtn = p_button(localizedString("userList_btn_modifyDisplayName_mac"),
                                     &MtgUIUserPermissionSetVC::p_modifyDisplayName);
    _kickOutBtn = p_button(localizedString("userList_btn_kickOut", industryTypeWording()),
                           &MtgUIUserPermissionSetVC::p_kickOut);
    // This switch has no action and is disabled, so it never acts; it only stands on the video
    // label's row when state.fakeVideo is visible.
    _fakeVideoSwitch = p_switch(nullptr);
    _fakeVideoSwitch->setEnabled(false);
    _fakeVideoSwitch->hide();

    // The top rows have fixed positions: mute at y 21 and the video label at y 60. Because
    // bottom() is y + height − 1, source one lands at 77 + 1 + 10 = 88 and source two at 107 + 1 +
    // 14 = 122.
    _muteBtn->setGeometry(20, 21, 72, 18);
    _setVideoLabel->setGeometry(20, 21 + 18 + 21, 120, 18);
    _deviceLabelOne->setGeometry(25, _setVideoLabel->geometry().bottom() + 1 + 10, 169, 20);
    _deviceLabelTwo->setGeometry(25, _deviceLabelOne->geometry().bottom() + 1 + 14, 169, 20);
}

MtgUIUserPermissionSetVC::~MtgUIUserPermissionSetVC() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/userList/MtgUIUserPermissionSetVC,deinit"));
}

QLabel* MtgUIUserPermissionSetVC::p_label(const QString& text, int fontPx) {
    auto* l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(systemFontPixels(fontPx));
    l->setFont(f);
    return l;
}

MtgUISWitch* MtgUIUserPermissionSetVC::p_switch(void (MtgUIUserPermissionSetVC::*action)(bool)) {
    auto* sw = new MtgUISWitch(this);
    sw->resize(kSwitchW, kSwitchH);
    // A null action leaves the switch without a handler; otherwise the handler receives the
    // switch's checked value at the time it fires.
    if (action) sw->setAction([this, action](MtgUISWitch* s) { (this->*action)(s->checked()); });
    return sw;
}

MtgUIButton* MtgUIUserPermissionSetVC::p_button(const QString& text, void (MtgUIUserPermissionSetVC::*action)()) {
    auto* b = new MtgUIButton(this);
    b->setText(text);
    b->setFlat(true);
    QFont f = b->font();
    f.setPixelSize(systemFontPixels(14));
    b->setFont(f);
    b->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return b;
}

void MtgUIUserPermissionSetVC::p_placeRow(QLabel* label, MtgUISWitch* sw, int offset) {
    // The label's bottom edge `offset` above the panel's bottom; the switch centred on it at the right.
    label->setGeometry(20, height() - offset - 18, 195, 18);
    // Example: on a 280×340 panel with offset 100, the label covers y 222 to 239, so its centre is
    // 230 and the switch goes to (221, 219).
    sw->setGeometry(width() - 20 - kSwitchW, label->geometry().center().y() + 1 - kSwitchH / 2, kSwitchW, kSwitchH);
}

bool MtgUIUserPermissionSetVC::p_isHost() const {
    // This asks the control kit whether the bound participant is a host, and is false while
    // nothing is bound; both the panel kind and the switch states depend on it.
    return _control && _user && _control->isHost(_user->uid);
}

void MtgUIUserPermissionSetVC::updateUser(QWidget* popover, const MtgUIUserPtr& user,
                                          std::shared_ptr<MtgControlKit> control) {
    // A null participant leaves the previous binding and layout unchanged.
    if (!user) return;
    _user = user;
    _control = std::move(control);
    // The source list is copied when the panel binds, so later source changes show up only on the
    // next updateUser.
    _videoArr = user->vctVideoInfo;
    const int n = int(_videoArr.size());
    const auto& store = MtgEngineMgr::shared();
    // A uid of 0 is never treated as the local user.
    const bool isSelf = user->uid != 0 && user->uid == store._selfUid;
    const auto kind = permrules::panelKind(p_isHost(), user->userType);
    const auto layout = permrules::permissionPanelLayout(kind, n, isSelf);
    resize(layout.width, layout.height);
    if (popover) popover->setFixedSize(layout.width, layout.height);

    p_placeRow(_setAudioLabel, _setAudioSwitch, layout.audioOffset);
    p_placeRow(_setHostLabel, _setHostSwitch, layout.hostOffset);
    // The whiteboard and screen-share rows exist only when the layout gives them an offset;
    // otherwise both the label and the switch are hidden.
    for (auto [label, sw, offset] : {std::tuple{_setWhiteboardLabel.data(), _setWhiteboardSwitch.data(), layout.whiteboardOffset},
                                     std::tuple{_setScreenShareLabel.data(), _setScreenShareSwitch.data(), layout.screenShareOffset}}) {
        label->setVisible(offset.has_value());
        sw->setVisible(offset.has_value());
        if (offset) p_placeRow(label, sw, *offset);
    }
    _setAudioLabel->show();
    _setAudioSwitch->show();
    _setHostLabel->show();
    _setHostSwitch->show();
    // Rename and kick-out sit at fixed distances of 60 and 20 above the bottom, and the layout
    // decides whether each one shows.
    _modifyDisplayNameBtn->setGeometry(20, height() - 60 - 18, 100, 18);
    _kickOutBtn->setGeometry(20, height() - 20 - 18, 72, 18);
    _modifyDisplayNameBtn->setVisible(layout.renameShown);
    _kickOutBtn->setVisible(layout.kickOutShown);

    // The first switch stands on the video label's row with one source, on the first source's row with two.
    const QLabel* rowOf = n >= 2 ? _deviceLabelOne.data() : _setVideoLabel.data();
    _videoSwitchOne->setGeometry(width() - 20 - kSwitchW, rowOf->geometry().center().y() + 1 - kSwitchH / 2, kSwitchW, kSwitchH);
    // The second switch is always placed on source two's row; its visibility comes from
    // state.video2.
    _videoSwitchTwo->setGeometry(width() - 20 - kSwitchW, _deviceLabelTwo->geometry().center().y() + 1 - kSwitchH / 2, kSwitchW, kSwitchH);
    _fakeVideoSwitch->setGeometry(width() - 20 - kSwitchW, _setVideoLabel->geometry().center().y() + 1 - kSwitchH / 2, kSwitchW, kSwitchH);

    // The mute button's enabled state and title come from the same permrules state that
    // p_updateState applies to the switches.
    const auto state = permrules::permissionPanelState(*user, p_isHost());
    _muteBtn->setEnabled(state.muteEnabled);
    _muteBtn->setText(localizedString(state.muteTitleKey));
    p_updateState();
    // The call goes through the list module, so while an engine-call hook is set, only the call's
    // name reaches the hook.
    MtgUIUserListUIModule::runEngineCall(QStringLiteral("updateExcludeShareFilter"), [] {
        quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
    });
}

void MtgUIUserPermissionSetVC::p_updateState() {
    if (!_user) return;
    const int n = int(_videoArr.size());
    const auto state = permrules::permissionPanelState(*_user, p_isHost());
    _deviceLabelOne->setVisible(n >= 2);
    _deviceLabelTwo->setVisible(n >= 2);
    // Sources are remembered here for the video actions; a null entry leaves the label text and
    // the remembered source as they were.
    if (n >= 1 && _videoArr[0]) {
        _deviceLabelOne->setText(_videoArr[0]->sourceName);
        _userVideo1 = _videoArr[0];
    }
    if (n >= 2 && _videoArr[1]) {
        _deviceLabelTwo->setText(_videoArr[1]->sourceName);
        _userVideo2 = _videoArr[1];
    }
    apply(_videoSwitchOne, state.video1);
    apply(_videoSwitchTwo, state.video2);
    _fakeVideoSwitch->setVisible(state.fakeVideo.visible);
    setDimmed(_setVideoLabel, state.videoLabelDimmed);
    apply(_setAudioSwitch, state.audio);
    setDimmed(_setAudioLabel, state.audioLabelDimmed);
    for (auto [sw, s] : {std::pair{_setHostSwitch.data(), state.host}, std::pair{_setWhiteboardSwitch.data(), state.whiteboard},
                         std::pair{_setScreenShareSwitch.data(), state.screenShare}}) {
        // Visibility is read relative to the panel, so the value is right even while the popover
        // itself is hidden; apply() would otherwise let permrules override the layout's choice.
        const bool visible = sw->isVisibleTo(this);
        apply(sw, s);
        sw->setVisible(visible);  // rows are shown or hidden by the layout only
    }
}

void MtgUIUserPermissionSetVC::p_videoChange1(bool on) {
    // Each source switch acts on the source that p_updateState remembered for its row, not on the
    // current list.
    if (!_control || !_user || !_userVideo1 || !permrules::mayManage("video permission")) return;
    if (on) _control->addVideoPermission(_user->uid, _userVideo1->sourceID);
    else _control->removeVideoPermission(_user->uid, _userVideo1->sourceID);
}

void MtgUIUserPermissionSetVC::p_videoChange2(bool on) {
    if (!_control || !_user || !_userVideo2 || !permrules::mayManage("video permission")) return;
    if (on) _control->addVideoPermission(_user->uid, _userVideo2->sourceID);
    else _control->removeVideoPermission(_user->uid, _userVideo2->sourceID);
}

void MtgUIUserPermissionSetVC::p_audioChange(bool on) {
    // The audio right uses the delegate's control kit rather than the bound one, so nothing
    // happens without a delegate.
    auto* d = userPermissionSetDeleagte;
    auto control = d ? d->permissionControlKit() : nullptr;
    if (!control || !_user || !permrules::mayManage("audio permission")) return;
    if (on) control->addPermission(_user->uid, permrules::kAudio);
    else control->removePermission(_user->uid, permrules::kAudio);
}

void MtgUIUserPermissionSetVC::p_hostChange(bool on) {
    // Only turning the switch on does anything; turning it off is ignored here.
    if (on && userPermissionSetDeleagte) userPermissionSetDeleagte->UserPermissionSet_setHost();
}

void MtgUIUserPermissionSetVC::p_wbChange(bool on) {
    auto control = _control;
    if (!control || !_user || !permrules::mayManage("whiteboard permission")) return;
    if (on) control->addPermission(_user->uid, permrules::kWhiteboard);
    else control->removePermission(_user->uid, permrules::kWhiteboard);
}

void MtgUIUserPermissionSetVC::p_screenShareChange(bool on) {
    auto control = _control;
    if (!control || !_user || !permrules::mayManage("screen share permission")) return;
    if (on) control->addPermission(_user->uid, permrules::kScreenShare);
    else control->removePermission(_user->uid, permrules::kScreenShare);
}

void MtgUIUserPermissionSetVC::p_mute() {
    if (userPermissionSetDeleagte) userPermissionSetDeleagte->UserPermissionSet_mute();
}

void MtgUIUserPermissionSetVC::p_kickOut() {
    if (userPermissionSetDeleagte) userPermissionSetDeleagte->UserPermissionSet_kickOut();
}

void MtgUIUserPermissionSetVC::p_modifyDisplayName() {
    if (!_user) return;
    const bool isSelf = _user->uid != 0 && _user->uid == MtgEngineMgr::shared()._selfUid;
    // Participants may rename themselves without rights, while renaming anyone else needs
    // mayManage("rename").
    if (!isSelf && !permrules::mayManage("rename")) return;
    const MtgUIUserPtr user = _user;
    // The popover gives way to the rename dialog, as a popover does once another window takes the keyboard:
    // left open, it would keep the keyboard and swallow the first click meant for the dialog.
    if (QWidget* pop = window(); pop && pop != this && pop->windowType() == Qt::Popup) pop->close();
    // The participant travels with the event; the rename itself is left to whoever listens for it.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::modifyDisplayName),
                                             QVariant::fromValue(user));
}
