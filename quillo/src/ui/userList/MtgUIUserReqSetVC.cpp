/*
 * Builds the host's request panel as a fixed-geometry widget. The constructor creates every label,
 * switch and red dot as children, then p_layout places them from the panel's current size.
 * updateUser stores the participant and control kit, resizes the panel and its popover by source
 * count, and lays out again. p_updateState then fills the name, switch states and dots from the
 * participant's permission and request bits. The two video switches call p_videoChange1/2, which
 * act on the sources remembered in _userVideo1/_userVideo2; the audio switch calls p_audioChange,
 * which asks the delegate for its control kit; all three first check permrules::mayManage.
 */
#include "ui/userList/MtgUIUserReqSetVC.h"
#include "QuilloViewExtensions.h"

#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "PlainText.h"
#include "QuilloKitCalls.h"
#include "QuilloLanguage.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "ui/userList/PermissionRules.h"

namespace {
// Size given to every switch, both when it is created and when p_layout re-sizes the placeholder
// video switch.
constexpr int kSwitchW = 39;
constexpr int kSwitchH = 24;

// Copies the palette's placeholder-text colour (dimmed) or normal text colour into the window-text
// role, and records the state as the dynamic property "dimmed".
void setDimmed(QLabel* label, bool dimmed) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, label->palette().color(dimmed ? QPalette::PlaceholderText : QPalette::Text));
    label->setPalette(pal);
    label->setProperty("dimmed", dimmed);
}
}  // namespace

// The panel starts at the zero-source size because p_layout reads width() and height(): the
// dividers span the width and the audio row is placed from the bottom edge.
MtgUIUserReqSetVC::MtgUIUserReqSetVC(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MtgUIUserReqSetVC"));
    resize(permrules::reqPanelSize(0));
    // Read once here; the name's x and the request text's width depend on it in every later
    // p_layout.
    m_zh = QuilloLanguage::isSimplifiedChinese();
    _nameLabel = p_label(QString());
    _nameLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _requestLabel = p_label(localizedString(QStringLiteral("userList_label_someone'sRequst"), QString()));
    m_upperDivider = new QWidget(this);
    _videoLabel = p_label(localizedString("userList_label_videoPermission"));
    // Placeholder switch with no action, disabled, shown only when the participant has no video
    // source.
    _fakeVideoSwitch = p_switch(nullptr);
    _fakeVideoSwitch->setEnabled(false);
    _fakeVideoSwitch->hide();
    _deviceLabelOne = p_label(QString());
    _deviceLabelOne->hide();
    // Device labels and the second switch start hidden; p_updateState shows them only for two or
    // more sources.
    _videoSwitchOne = p_switch(&MtgUIUserReqSetVC::p_videoChange1);
    _videoSwitchOne->hide();
    _videoReqFlagOne = p_dot();
    _deviceLabelTwo = p_label(QString());
    _deviceLabelTwo->hide();
    _videoSwitchTwo = p_switch(&MtgUIUserReqSetVC::p_videoChange2);
    _videoSwitchTwo->hide();
    _videoReqFlagTwo = p_dot();
    m_lowerDivider = new QWidget(this);
    _audioLabel = p_label(localizedString("userList_label_audioPermission"));
    _audioSwitch = p_switch(&MtgUIUserReqSetVC::p_audioChange);
    _audioReqFlag = p_dot();
    for (QWidget* d : {m_upperDivider.data(), m_lowerDivider.data()}) {
        d->setStyleSheet(QStringLiteral("background: rgba(128,128,128,51);"));
    }
    p_layout();
}

MtgUIUserReqSetVC::~MtgUIUserReqSetVC() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/userList/MtgUIUserReqSetVC,deinit"));
}

// Plain-text format, so a participant's name is never rendered as rich text.
QLabel* MtgUIUserReqSetVC::p_label(const QString& text) {
    auto* l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(systemFontPixels(13));
    l->setFont(f);
    return l;
}

// A 6 × 6 widget whose 3 px corner radius makes it a round red dot; created hidden.
QWidget* MtgUIUserReqSetVC::p_dot() {
    auto* d = new QWidget(this);
    d->setFixedSize(6, 6);
    d->setStyleSheet(QStringLiteral("background: red; border-radius: 3px;"));
    d->hide();
    return d;
}

// A null action gives a switch with no callback (the placeholder). Otherwise the lambda reads the
// switch's checked state when it fires, so turning the audio switch on calls p_audioChange(true).
MtgUISWitch* MtgUIUserReqSetVC::p_switch(void (MtgUIUserReqSetVC::*action)(bool)) {
    auto* sw = new MtgUISWitch(this);
    sw->resize(kSwitchW, kSwitchH);
    if (action) sw->setAction([this, action](MtgUISWitch* s) { (this->*action)(s->checked()); });
    return sw;
}

void MtgUIUserReqSetVC::p_layout() {
    // Top rows are placed from the top edge, while the lower divider and audio row are placed from
    // the bottom, so growing from 180 to 239 high moves only the audio part down.
    const int w = width(), h = height();
    const int nameLeft = permrules::reqPanelNameLeft(m_zh);
    _nameLabel->setGeometry(nameLeft, 8, 63, 20);
    // The request text starts right after the 63 px name: at 167 and 84 wide in Simplified Chinese
    // (name at 104), else at 127 and 170 wide (name at 64).
    _requestLabel->setGeometry(nameLeft + 63, 8, permrules::reqPanelRequestTextWidth(m_zh), 20);
    m_upperDivider->setGeometry(0, 35, w, 1);
    _videoLabel->setGeometry(30, 52, 110, 20);
    // Right-aligns the widget at x = right and centres it on the row's vertical midline; a 24 px
    // switch on the video label (y 52, 20 high) gets top 62 − 12 = 50.
    auto centreOn = [](QWidget* wgt, const QWidget* row, int right) {
        const int cy = row->geometry().y() + row->height() / 2;
        wgt->move(right - wgt->width(), cy - wgt->height() / 2);
    };
    _fakeVideoSwitch->resize(kSwitchW, kSwitchH);
    centreOn(_fakeVideoSwitch, _videoLabel, w - 30);
    // First device label at y 84, the second 34 below it at y 118.
    _deviceLabelOne->setGeometry(30, 52 + 20 + 12, 169, 20);
    _deviceLabelTwo->setGeometry(30, _deviceLabelOne->geometry().y() + 20 + 14, 169, 20);
    // One source: its switch and dot on the video heading's row; two: on the first source's row.
    const QWidget* rowOne = m_sources == 1 ? _videoLabel.data() : _deviceLabelOne.data();
    centreOn(_videoSwitchOne, rowOne, w - 30);
    // The dot's right edge sits 8 px left of the row's label, so with the label at x 30 the dot
    // spans x 16 to 22.
    centreOn(_videoReqFlagOne, rowOne, rowOne->x() - 8);
    centreOn(_videoSwitchTwo, _deviceLabelTwo, w - 30);
    centreOn(_videoReqFlagTwo, _deviceLabelTwo, _deviceLabelTwo->x() - 8);
    // With height 180 the lower divider is at y 95 and the audio label at 123; with 239 they are
    // at 154 and 182.
    m_lowerDivider->setGeometry(0, h - 84 - 1, w, 1);
    _audioLabel->setGeometry(30, h - 37 - 20, 110, 20);
    centreOn(_audioSwitch, _audioLabel, w - 30);
    centreOn(_audioReqFlag, _audioLabel, _audioLabel->x() - 8);
}

// A null user leaves the panel as it was. m_sources must be set before p_layout, which picks the
// first switch's row from it.
void MtgUIUserReqSetVC::updateUser(QWidget* popover, const MtgUIUserPtr& user, std::shared_ptr<MtgControlKit> control) {
    if (!user) return;
    _user = user;
    _control = std::move(control);
    m_sources = int(user->vctVideoInfo.size());
    const QSize size = permrules::reqPanelSize(m_sources);
    resize(size);
    // The popover is fixed to the same size so it always fits the panel exactly.
    if (popover) popover->setFixedSize(size);
    _fakeVideoSwitch->setVisible(m_sources == 0);
    p_layout();
    // Layout runs before the state update because the name is elided to the label's width set by
    // p_layout.
    p_updateState();
    // The lambda fetches the screen share kit when it runs, not when it is queued.
    MtgUIUserListUIModule::runEngineCall(QStringLiteral("updateExcludeShareFilter"), [] {
        quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
    });
}

void MtgUIUserReqSetVC::p_updateState() {
    // Does nothing before the first updateUser.
    if (!_user) return;
    const auto& u = *_user;
    // The label shows the name elided at the right to fit 63 px; the tooltip carries the full
    // name.
    _nameLabel->setText(_nameLabel->fontMetrics().elidedText(u.displayName, Qt::ElideRight, _nameLabel->width()));
    quillo::setPlainToolTip(_nameLabel, u.displayName);
    // Without an audio device the switch is disabled and shown off whatever the audio bit says,
    // and its label is dimmed.
    const bool device = u.status & permrules::kStatusHasAudioDevice;
    _audioSwitch->setEnabled(device);
    _audioSwitch->setChecked(device && (u.permission & permrules::kAudio));
    _audioSwitch->reloadLayer();
    setDimmed(_audioLabel, !device);
    _audioReqFlag->setVisible(u.reqPermission & permrules::kAudio);
    // Both video dots are hidden first so a dot from an earlier participant or source does not
    // linger; the loop shows them again per source.
    _videoReqFlagOne->hide();
    _videoReqFlagTwo->hide();
    const int n = int(u.vctVideoInfo.size());
    // No sources: only the placeholder switch is visible and every per-source label and switch is
    // hidden.
    if (n == 0) {
        setDimmed(_videoLabel, true);
        _fakeVideoSwitch->show();
        for (QWidget* w : {static_cast<QWidget*>(_deviceLabelOne.data()), static_cast<QWidget*>(_videoSwitchOne.data()),
                           static_cast<QWidget*>(_deviceLabelTwo.data()), static_cast<QWidget*>(_videoSwitchTwo.data())}) {
            w->hide();
        }
        return;
    }
    // With one source the device labels stay hidden and the first switch sits on the video
    // heading's row, as p_layout places it.
    _deviceLabelOne->setVisible(n >= 2);
    _deviceLabelTwo->setVisible(n >= 2);
    _videoSwitchTwo->setVisible(n >= 2);
    _videoSwitchOne->show();
    _fakeVideoSwitch->hide();
    setDimmed(_videoLabel, false);
    // At most two sources are read; a third or later source has no widgets. A null entry is
    // skipped.
    for (int i = 0; i < std::min(n, 2); ++i) {
        const auto& v = u.vctVideoInfo[size_t(i)];
        if (!v) continue;
        (i == 0 ? _deviceLabelOne : _deviceLabelTwo)->setText(v->sourceName);
        (i == 0 ? _videoReqFlagOne : _videoReqFlagTwo)->setVisible(v->reqPermission & permrules::kVideo);
        MtgUISWitch* sw = i == 0 ? _videoSwitchOne : _videoSwitchTwo;
        // Always enabled here; whether the local user may act is checked only when the switch is
        // toggled.
        sw->setEnabled(true);
        sw->setChecked(v->permission & permrules::kVideo);
        sw->reloadLayer();
        (i == 0 ? _userVideo1 : _userVideo2) = v;
    }
}

// The switch's new state becomes a grant or a removal for the first remembered source. Nothing is
// sent without a control kit, user or source, or when mayManage refuses (and logs).
void MtgUIUserReqSetVC::p_videoChange1(bool on) {
    if (!_control || !_user || !_userVideo1 || !permrules::mayManage("video permission")) return;
    if (on) _control->addVideoPermission(_user->uid, _userVideo1->sourceID);
    else _control->removeVideoPermission(_user->uid, _userVideo1->sourceID);
}

// Same as p_videoChange1, for the second remembered source.
void MtgUIUserReqSetVC::p_videoChange2(bool on) {
    if (!_control || !_user || !_userVideo2 || !permrules::mayManage("video permission")) return;
    if (on) _control->addVideoPermission(_user->uid, _userVideo2->sourceID);
    else _control->removeVideoPermission(_user->uid, _userVideo2->sourceID);
}

void MtgUIUserReqSetVC::p_audioChange(bool on) {
    // The participant this panel shows, whichever popover was opened last.
    auto control = userReqSetDeleagte ? userReqSetDeleagte->permissionControlKit() : nullptr;
    // No delegate or no kit from it means no call, even when _control is set.
    if (!control || !_user || !permrules::mayManage("audio permission")) return;
    if (on) control->addPermission(_user->uid, permrules::kAudio);
    else control->removePermission(_user->uid, permrules::kAudio);
}
