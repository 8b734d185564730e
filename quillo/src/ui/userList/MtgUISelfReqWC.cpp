/*
 * Builds the own request window and carries its presses to the control kit. The constructor makes
 * the labels, a divider and three checkable buttons (audio and two cameras), each wired to its req
 * action. updateSources decides whether one or two camera rows show and binds the camera buttons
 * to source ids. updateAudioButton and updateVideoButtons repaint the buttons from the user's
 * permission and request bits through p_setLook. A press asks for the right or gives it up through
 * the delegate's control kit. Layout uses fixed offsets and is redone on each resize and after
 * each source change.
 */
#include "ui/userList/MtgUISelfReqWC.h"
#include "QuilloViewExtensions.h"

#include <QResizeEvent>

#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgLogClasses.h"
#include "ui/userList/PermissionRules.h"

namespace {
// The held and requested looks have their own colours; the requested one takes the palette's
// button colour so it matches ordinary controls. The none look falls through to the default colour
// below.
QColor lookColor(permrules::ReqLook look, const QPalette& pal) {
    switch (look) {
        case permrules::ReqLook::held: return QColor(28, 196, 50);
        case permrules::ReqLook::requested: return pal.color(QPalette::Button);
        case permrules::ReqLook::none: break;
    }
    return QColor(46, 113, 240);
}

// Plain text with a 13-pixel base size through systemFontPixels. Secondary labels (the camera
// names) take the palette's placeholder colour for their text.
QLabel* makeLabel(QWidget* parent, const QString& text, bool secondary) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(systemFontPixels(13));
    l->setFont(f);
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
        l->setPalette(pal);
    }
    return l;
}
}  // namespace

MtgUISelfReqWC::MtgUISelfReqWC() : FloatingWindow(QStringLiteral("selfReqlWindow"), Qt::FramelessWindowHint) {
    // The starting size only; the owner may resize, and resizeEvent then lays out again.
    const QSize size = permrules::selfReqWindowSize(0);
    resize(size);
    // Created first, so every later child stacks above it; p_layout stretches it over the whole
    // window.
    m_background = new QWidget(this);
    m_background->setAutoFillBackground(true);
    _videoLabel = makeLabel(this, localizedString("userList_label_reqVideoPermission"), false);
    _audioLabel = makeLabel(this, localizedString("userList_label_reqAudioPermission"), false);
    _line = new QWidget(this);
    _line->setStyleSheet(QStringLiteral("background: rgba(128,128,128,51);"));
    _reqAudioBtn = p_button(&MtgUISelfReqWC::reqAudio);
    _reqAudioBtn->setObjectName(QStringLiteral("selfReqAudio"));
    _reqVideoBtn1 = p_button(&MtgUISelfReqWC::reqVideo1);
    _reqVideoBtn1->setObjectName(QStringLiteral("selfReqVideo1"));
    _reqVideoBtn2 = p_button(&MtgUISelfReqWC::reqVideo2);
    _reqVideoBtn2->setObjectName(QStringLiteral("selfReqVideo2"));
    // The second camera row stays hidden until updateSources finds two sources.
    _reqVideoBtn2->hide();
    _deviceLabelOne = makeLabel(this, localizedString("userList_label_cameraOne"), true);
    _deviceLabelTwo = makeLabel(this, localizedString("userList_label_cameraTwo"), true);
    _deviceLabelOne->hide();
    _deviceLabelTwo->hide();
    p_layout();
}

MtgUISelfReqWC::~MtgUISelfReqWC() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/userList/MtgUISelfReqWC,deinit"));
}

QPushButton* MtgUISelfReqWC::p_button(void (MtgUISelfReqWC::*action)(bool)) {
    auto* b = new QPushButton(this);
    b->setCheckable(true);
    b->setFlat(true);
    b->setAutoFillBackground(true);
    // Every button starts in the none look: enabled and unchecked.
    p_setLook(b, false, false);
    // A press flips the state first; the action reads the new state.
    connect(b, &QPushButton::clicked, this, [this, action](bool checked) { (this->*action)(checked); });
    return b;
}

void MtgUISelfReqWC::p_setLook(QPushButton* button, bool held, bool requested) {
    const auto look = permrules::reqLook(held, requested);
    const QColor c = lookColor(look, palette());
    // White on the green and blue looks; the control colour takes the control's own text colour.
    const QColor text = look == permrules::ReqLook::requested ? palette().color(QPalette::ButtonText) : QColor(Qt::white);
    const QString border = look == permrules::ReqLook::requested ? QStringLiteral("1px solid gray") : QStringLiteral("none");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 4px; color: %2; border: %3; }")
                              .arg(c.name(), text.name(), border));
    button->setProperty("look", int(look));
    button->setText(localizedString(permrules::reqLookTitleKey(look), QString()));
    // The requested look forces the checked state, so the next press unchecks it and gives the
    // request up; the none look forces unchecked, so the next press asks. The held look leaves the
    // checked state as it was. Example: held false and requested true give the requested look, a
    // gray border, the control's text colour and a checked button.
    if (look == permrules::ReqLook::requested) button->setChecked(true);
    if (look == permrules::ReqLook::none) {
        button->setEnabled(true);
        button->setChecked(false);
    }
}

void MtgUISelfReqWC::resizeEvent(QResizeEvent* event) {
    FloatingWindow::resizeEvent(event);
    p_layout();
}

void MtgUISelfReqWC::p_layout() {
    const int w = width(), h = height();
    m_background->setGeometry(0, 0, w, h);
    _videoLabel->setGeometry(25, 16, 170, 20);
    // The audio row sits 19 px above the bottom edge (y = h - 39), and the divider 20 px above
    // that row.
    _audioLabel->setGeometry(25, h - 19 - 20, 170, 20);
    _line->setGeometry(0, _audioLabel->y() - 19 - 1, w, 1);
    // Buttons are 68 by 26, placed 30 px in from the right edge and centred on their row: y =
    // row.y + 10 - 13, that is 3 px above the label's top.
    auto centreOn = [w](QWidget* b, const QWidget* row) {
        b->setGeometry(w - 30 - 68, row->y() + row->height() / 2 - 13, 68, 26);
    };
    centreOn(_reqAudioBtn, _audioLabel);
    if (m_twoRows) {
        _deviceLabelOne->setGeometry(24, 47, 78, 20);
        _reqVideoBtn1->setGeometry(w - 30 - 68, 44, 68, 26);
        _deviceLabelTwo->setGeometry(24, _line->y() - 15 - 20, 78, 20);
        centreOn(_reqVideoBtn2, _deviceLabelTwo);
    } else {
        centreOn(_reqVideoBtn1, _videoLabel);
    }
}

// With both sources present, both rows show and both ids are bound. Otherwise the present one (the
// first preferred) binds to button 1. With neither, button 1 is disabled and _sourceID1 keeps its
// earlier id.
void MtgUISelfReqWC::updateSources(const MtgUIUserVideoPtr& a, const MtgUIUserVideoPtr& b) {
    if (a && b) {
        _reqVideoBtn1->setEnabled(true);
        _sourceID1 = a->sourceID;
        _reqVideoBtn2->setEnabled(true);
        _sourceID2 = b->sourceID;
        m_twoRows = true;
        _deviceLabelOne->show();
        _deviceLabelTwo->show();
        _reqVideoBtn2->show();
    } else {
        const auto& s = a ? a : b;
        if (s) _sourceID1 = s->sourceID;
        _reqVideoBtn1->setEnabled(bool(s));
        m_twoRows = false;
        _deviceLabelOne->hide();
        _deviceLabelTwo->hide();
        _reqVideoBtn2->hide();
    }
    p_layout();
}

void MtgUISelfReqWC::updateAudioButton(const MtgUIUser& user) {
    p_setLook(_reqAudioBtn, user.permission & permrules::kAudio, user.reqPermission & permrules::kAudio);
}

void MtgUISelfReqWC::updateVideoButtons(const MtgUIUser& user) {
    // Without any video source, button 1 shows the none look but keeps its checked state and is
    // disabled.
    if (user.vctVideoInfo.empty()) {
        const bool checked = _reqVideoBtn1->isChecked();
        p_setLook(_reqVideoBtn1, false, false);
        _reqVideoBtn1->setChecked(checked);  // the state stays as it was
        _reqVideoBtn1->setEnabled(false);
        return;
    }
    // Sources are matched to buttons by id, so their order in the list does not matter; null
    // entries are skipped and an empty bound id matches nothing.
    for (const auto& v : user.vctVideoInfo) {
        if (!v) continue;
        const bool held = v->permission & permrules::kVideo, requested = v->reqPermission & permrules::kVideo;
        if (!_sourceID1.isEmpty() && v->sourceID == _sourceID1) p_setLook(_reqVideoBtn1, held, requested);
        if (!_sourceID2.isEmpty() && v->sourceID == _sourceID2) p_setLook(_reqVideoBtn2, held, requested);
    }
}

void MtgUISelfReqWC::reqAudio(bool on) {
    // Without a delegate or a control kit the press sends nothing, although the button has already
    // flipped its state.
    auto control = selfReqDelegate ? selfReqDelegate->permissionControlKit() : nullptr;
    if (!control) return;
    if (on) control->reqPermission(permrules::kAudio);
    else control->giveupReqPermission(permrules::kAudio);
}

void MtgUISelfReqWC::reqVideo1(bool on) {
    auto control = selfReqDelegate ? selfReqDelegate->permissionControlKit() : nullptr;
    // A camera button with no bound source sends nothing.
    if (!control || _sourceID1.isEmpty()) return;
    if (on) control->reqVideoPermission(_sourceID1);
    else control->giveupReqVideoPermission(_sourceID1);
}

void MtgUISelfReqWC::reqVideo2(bool on) {
    auto control = selfReqDelegate ? selfReqDelegate->permissionControlKit() : nullptr;
    if (!control || _sourceID2.isEmpty()) return;
    if (on) control->reqVideoPermission(_sourceID2);
    else control->giveupReqVideoPermission(_sourceID2);
}
