/*
 * Builds, lays out and styles a participant list row, and turns its clicks into delegate calls.
 * The constructor makes both strips and their widgets and connects each button to a p_ action.
 * Each action forwards to userListBtnDelegate, which turns null once the guard object is gone, so
 * clicks then do nothing. layoutStrips places elements by fixed offsets, chaining x positions from
 * the widths of the texts. Hover works in two ways: an event filter on the participant strip
 * paints the highlight and shows the more button for a controller, while the two media buttons
 * track the pointer themselves and swap images built from the user's permission and status.
 */
#include "MtgUIUserListCellView.h"
#include "ui/ElidingLabel.h"

#include <QEnterEvent>
#include <QEvent>
#include <QIcon>
#include <QPalette>

#include "LocalizedString.h"

namespace {

// The alpha is 0.2 * 255, which truncates to 51.
const QColor kHoverColor(242, 246, 255, int(0.2 * 255));

void styleLabel(QLabel* label) {
    label->setTextFormat(Qt::PlainText);  // names come from other participants
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
}

// Scaled images fill their label; unscaled ones are centred at their own size.
void styleImage(QLabel* view, const QString& image, bool scaled) {
    view->setScaledContents(scaled);
    view->setAlignment(Qt::AlignCenter);
    setNamedImage(view, image);
}

// Works for both QPushButton and MtgUIButton rows; NoFocus keeps a click from taking the keyboard
// focus.
template <class Button>
Button* makeButton(QWidget* container, const QString& image, bool hidden) {
    auto* b = new Button(container);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    setNamedImage(b, image);
    b->setHidden(hidden);
    return b;
}

// An unset "tag" property or a missing sender gives 0, so only a tag set below zero blocks a
// click.
int tagOf(const QObject* sender) {
    const QVariant tag = sender ? sender->property("tag") : QVariant();
    return tag.isValid() ? tag.toInt() : 0;
}

}  // namespace

// The name is also stored on the widget, so namedImage can read back what is shown.
void setNamedImage(QLabel* view, const QString& name) {
    view->setProperty("imageName", name);
    view->setPixmap(resourceBundle().image(name));
}

void setNamedImage(QPushButton* button, const QString& name) {
    button->setProperty("imageName", name);
    // MtgButtonBase buttons take the name through their own setImageNamed; any other button gets a
    // plain icon from the bundle's pixmap.
    if (auto* own = qobject_cast<MtgButtonBase*>(button)) own->setImageNamed(name);
    else button->setIcon(QIcon(resourceBundle().image(name)));
}

// A null view or an unset property gives an empty string.
QString namedImage(const QWidget* view) { return view ? view->property("imageName").toString() : QString(); }

MtgUIUserListCellView::MtgUIUserListCellView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // One sheet for the row's buttons (a sheet per button costs a parse and a style each).
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    // It has no fill until setHighlight turns it on for the hover.
    defContentView = new QWidget(this);
    defContentView->setAutoFillBackground(false);
    header = new QWidget(this);
    header->setAttribute(Qt::WA_TranslucentBackground);

    identityLabel = new QLabel(header);
    styleLabel(identityLabel);
    numberLabel = new QLabel(header);
    styleLabel(numberLabel);

    identityImageView = new QLabel(defContentView);
    styleImage(identityImageView, QStringLiteral("ovui_userlist_ic_participant"), true);
    clientTypeImageView = new QLabel(defContentView);
    styleImage(clientTypeImageView, QStringLiteral("ovui_userlist_ic_pc"), true);
    userNameLabel = new ElidingLabel(defContentView);
    styleLabel(userNameLabel);
    handUpTag = new QLabel(defContentView);
    styleImage(handUpTag, QStringLiteral("ovui_userlist_ic_handsup"), true);
    // The raised hand stays hidden until the row builder shows it.
    handUpTag->hide();

    // The request mark and the more button start hidden; the more button shows only on hover for a
    // controller.
    reqMarkBtn = makeButton<QPushButton>(defContentView, QStringLiteral("ovui_userlist_btn_request"), true);
    connect(reqMarkBtn, &QPushButton::clicked, this, [this] { p_reqMark(); });
    moreBtn = makeButton<QPushButton>(defContentView, QStringLiteral("ovui_userlist_btn_more"), true);
    connect(moreBtn, &QPushButton::clicked, this, [this] { p_more(); });
    audioPermissionBtn =
        makeButton<MtgUIButton>(defContentView, QStringLiteral("ovui_userlist_btn_microphone_unable_normal"), false);
    audioPermissionBtn->setCheckable(true);
    connect(audioPermissionBtn, &QPushButton::clicked, this, [this] { p_audioPermission(); });
    videoPermissionBtn =
        makeButton<MtgUIButton>(defContentView, QStringLiteral("ovui_userlist_btn_camera_unable_normal"), false);
    videoPermissionBtn->setCheckable(true);
    connect(videoPermissionBtn, &QPushButton::clicked, this, [this] { p_videoPermission(); });
    // Their own hover tracking: the image follows the pointer (the closures hold the row weakly).
    QPointer<MtgUIUserListCellView> self(this);
    for (MtgUIButton* b : {audioPermissionBtn, videoPermissionBtn}) {
        b->isHideCover = true;
        b->addTrackArea();
    }
    audioPermissionBtn->trackAreaBlock = [self](bool entered) {
        if (self) self->updateMicrophoneImage(entered);
    };
    videoPermissionBtn->trackAreaBlock = [self](bool entered) {
        if (self) self->updateCameraImage(entered);
    };

    audioAllBtn =
        makeButton<QPushButton>(header, QStringLiteral("ovui_userlist_btn_microphone_grounp_unable_normal"), false);
    audioAllBtn->setCheckable(true);
    connect(audioAllBtn, &QPushButton::clicked, this, [this] { p_allAudioChange(); });
    videoAllBtn =
        makeButton<QPushButton>(header, QStringLiteral("ovui_userlist_btn_camera_grounp_unable_normal"), false);
    videoAllBtn->setCheckable(true);
    connect(videoAllBtn, &QPushButton::clicked, this, [this] { p_allVideoChange(); });
    userListSortBtn = makeButton<QPushButton>(header, QStringLiteral("ovui_userlist_btn_sort"), false);
    connect(userListSortBtn, &QPushButton::clicked, this, [this] { p_userListSort(); });
    foldBtn = makeButton<QPushButton>(header, QStringLiteral("ovui_userlist_btn_unfold"), true);
    connect(foldBtn, &QPushButton::clicked, this, [this] { fold(); });

    // The row's hover covers the participant strip (the bottom 42 points) only.
    defContentView->installEventFilter(this);
    // A first layout at the starting size; resizeEvent and the row builder redo it.
    layoutStrips();
}

MtgUIUserListCellView::~MtgUIUserListCellView() = default;

// Each strip shows only if the row is unfolded and its own property is not set; an unset property
// reads false. Example: unfolded with "headerHidden" true hides the header but keeps the
// participant strip.
void MtgUIUserListCellView::setRowHidden(bool hidden) {
    rowHidden_ = hidden;
    header->setVisible(!hidden && !property("headerHidden").toBool());
    defContentView->setVisible(!hidden && !property("contentHidden").toBool());
}

void MtgUIUserListCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutStrips();
}

// The header takes the top 32 px and the participant strip the bottom 42; with a height under 74
// they overlap, and raising the header keeps it on top.
void MtgUIUserListCellView::layoutStrips() {
    const int w = width();
    const int h = height();
    header->setGeometry(0, 0, w, 32);
    defContentView->setGeometry(0, h - 42, w, 42);
    header->raise();

    // Participant strip.
    identityImageView->setGeometry(32, 7, 28, 28);
    clientTypeImageView->setGeometry(identityImageView->geometry().right() + 1 + 12, 13, 16, 16);
    const int nameX = clientTypeImageView->geometry().right() + 1 + 8;
    // The name is as wide as its text but at most a quarter of the row. Example at w = 400: nameX
    // = 96 (28 px icon at 32, 12 px gap, 16 px client icon, 8 px gap) and the width is capped at
    // 100.
    const int nameW = std::min(userNameLabel->sizeHint().width(), int(w * 0.25));
    userNameLabel->setGeometry(nameX, 12, std::max(nameW, 0), 20);
    handUpTag->setGeometry(nameX + std::max(nameW, 0) + 28, 11, 20, 20);
    reqMarkBtn->setGeometry(handUpTag->geometry().right() + 1 + 12, 8, 25, 25);
    reqMarkBtn->setIconSize(QSize(25, 25));
    // The right column runs leftwards 28 px apart; at w = 400 more is at 379, microphone at 351
    // and camera at 323.
    moreBtn->setGeometry(w - 1 - 20, 11, 20, 20);
    audioPermissionBtn->setGeometry(moreBtn->x() - 8 - 20, 11, 20, 20);
    videoPermissionBtn->setGeometry(audioPermissionBtn->x() - 8 - 20, 11, 20, 20);
    for (QPushButton* b : {moreBtn, static_cast<QPushButton*>(audioPermissionBtn),
                           static_cast<QPushButton*>(videoPermissionBtn)}) {
        b->setIconSize(QSize(20, 20));
    }

    // Header strip.
    const int idW = std::min(identityLabel->sizeHint().width(), int(w * 2 / 3.0));
    identityLabel->setGeometry(32, 6, std::max(idW, 0), 20);
    // A blank's width between the title and its count: "Participants (3)".
    numberLabel->setGeometry(identityLabel->geometry().right() + 1 + numberLabel->fontMetrics().horizontalAdvance(QLatin1Char(' ')), 6,
                             numberLabel->sizeHint().width(), 20);
    // The fold arrow follows the count directly, so it moves as the count's text grows.
    foldBtn->setGeometry(numberLabel->geometry().right() + 1, 8, 15, 15);
    foldBtn->setIconSize(QSize(15, 15));
    audioAllBtn->setGeometry(w - 26 - 20, 6, 20, 20);
    // In line with the camera column of the participant rows below.
    videoAllBtn->setGeometry(videoPermissionBtn->x(), 6, 20, 20);
    // The sort button sits 32 px left of the all-video button.
    userListSortBtn->setGeometry(videoAllBtn->x() - 12 - 20, 6, 20, 20);
    for (QPushButton* b : {audioAllBtn, videoAllBtn, userListSortBtn}) b->setIconSize(QSize(20, 20));
}

// ---------------------------------------------------------------- hover

QString MtgUIUserListCellView::microphoneImage(const MtgUIUser& user, bool entered) {
    const bool permitted = user.permission & kMtgUIPermissionAudio;
    const bool open = user.status & qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
    // One of three base names by permission, then open state; the pointer adds _hover or _normal.
    // Example: permitted and closed with the pointer over it gives
    // ovui_userlist_btn_microphone_active_closed_hover.
    QString name = !permitted ? QStringLiteral("ovui_userlist_btn_microphone_unable")
                   : open     ? QStringLiteral("ovui_userlist_btn_microphone_active")
                              : QStringLiteral("ovui_userlist_btn_microphone_active_closed");
    return name + (entered ? QStringLiteral("_hover") : QStringLiteral("_normal"));
}

QString MtgUIUserListCellView::cameraImage(const MtgUIUser& user, bool entered) {
    // The same three-way choice as the microphone, by video permission and then open state, with
    // the full names spelled out.
    const bool permitted = user.hasVideoPermission();
    const bool open = user.isVideoEnable();
    if (!permitted) {
        return entered ? QStringLiteral("ovui_userlist_btn_camera_unable_hover")
                       : QStringLiteral("ovui_userlist_btn_camera_unable_normal");
    }
    if (open) {
        return entered ? QStringLiteral("ovui_userlist_btn_camera_active_hover")
                       : QStringLiteral("ovui_userlist_btn_camera_active_normal");
    }
    return entered ? QStringLiteral("ovui_userlist_btn_camera_active_closed_hover")
                   : QStringLiteral("ovui_userlist_btn_camera_active_closed_noraml");
}

void MtgUIUserListCellView::updateMicrophoneImage(bool entered) {
    // With no participant bound the image stays as it is.
    if (userInfo) setNamedImage(audioPermissionBtn, microphoneImage(*userInfo, entered));
}

void MtgUIUserListCellView::updateCameraImage(bool entered) {
    if (userInfo) setNamedImage(videoPermissionBtn, cameraImage(*userInfo, entered));
}

void MtgUIUserListCellView::setHighlight(bool on) {
    hovered_ = on;
    // The fill is on only while hovered, so a strip that is not hovered stays transparent over the
    // list.
    defContentView->setAutoFillBackground(on);
    QPalette pal = defContentView->palette();
    pal.setColor(QPalette::Window, on ? kHoverColor : QColor(Qt::transparent));
    defContentView->setPalette(pal);
}

bool MtgUIUserListCellView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Only Enter and Leave on the participant strip matter. The more button shows on entering only
    // for a controller and hides on every leave. The event is never consumed.
    if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool entered = type == QEvent::Enter;
        if (watched == defContentView) {
            if (entered && isSelfMeetingController) moreBtn->show();
            if (!entered) moreBtn->hide();
            setHighlight(entered);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- actions

void MtgUIUserListCellView::p_reqMark() {
    // A negative tag turns the click into nothing.
    if (tagOf(reqMarkBtn) < 0) return;
    if (auto* d = userListBtnDelegate()) d->reqMarkClicked(userInfo);
}

void MtgUIUserListCellView::p_audioPermission() {
    // The click has already flipped the checkable button; with a negative tag, flipping it back
    // undoes that.
    if (tagOf(audioPermissionBtn) < 0) {
        audioPermissionBtn->setChecked(!audioPermissionBtn->isChecked());  // an ignored click changes nothing
        return;
    }
    // The state after the click is passed on, and the request animation runs only when turning on,
    // after the delegate call.
    const bool on = audioPermissionBtn->isChecked();
    if (auto* d = userListBtnDelegate()) d->audioPermissionClicked(userInfo, on);
    if (on) audioPermissionBtn->startReqAnimation(ReqOrigin::levelCenter);
}

void MtgUIUserListCellView::p_videoPermission() {
    // The same undo as the microphone button for a blocked click.
    if (tagOf(videoPermissionBtn) < 0) {
        videoPermissionBtn->setChecked(!videoPermissionBtn->isChecked());
        return;
    }
    const bool on = videoPermissionBtn->isChecked();
    if (auto* d = userListBtnDelegate()) d->videoPermissionClicked(userInfo, on);
    if (on) videoPermissionBtn->startReqAnimation(ReqOrigin::levelCenter);
}

void MtgUIUserListCellView::p_more() {
    if (auto* d = userListBtnDelegate()) d->moreClicked(userInfo);
}

void MtgUIUserListCellView::fold() {
    if (auto* d = userListBtnDelegate()) d->foldClicked();
}

void MtgUIUserListCellView::p_allVideoChange() {
    // The state after the click is passed on as the wanted state for everyone.
    const bool on = videoAllBtn->isChecked();
    if (auto* d = userListBtnDelegate()) d->allVideoClicked(on);
}

void MtgUIUserListCellView::p_allAudioChange() {
    const bool on = audioAllBtn->isChecked();
    if (auto* d = userListBtnDelegate()) d->allAudioClicked(on);
}

void MtgUIUserListCellView::p_userListSort() {
    if (auto* d = userListBtnDelegate()) d->userListSortClicked();
}
