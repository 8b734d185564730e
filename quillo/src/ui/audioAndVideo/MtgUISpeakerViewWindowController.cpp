/*
 * Drives the small frameless windows that show who is speaking and the failover notice. They never
 * take focus, paint a rounded filled rectangle on a translucent background, and show a label (plus
 * an icon for failover). The speakerview helpers compute frames in bottom-left terms from the
 * parent's frame, its title allowance and a width measured from a fixed sample text; `p_setFrame`
 * turns these into top-left screen geometry. `setVisible` records the requested visibility and
 * `setSpeakerName` records whether anyone speaks, and the window appears only when both hold.
 */
#include "ui/audioAndVideo/MtgUISpeakerViewWindowController.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextBoundaryFinder>

#include "LocalizedString.h"
#include "QuilloViewExtensions.h"
#include "MtgLogClasses.h"
#include "ui/audioAndVideo/MtgVideoTileParts.h"
#include "video/MtgVideoLayout.h"

namespace {

const char kFile[] = "quillo/src/ui/audioAndVideo/MtgUISpeakerViewWindowController.cpp";

QFont systemFont(double points) {
    return systemFontOfSize(points);
}

}  // namespace

namespace speakerview {

// Each grapheme costs 2 when its UTF-8 form is 3 bytes and 1 otherwise. The name is cut before the
// first grapheme that exceeds `maxWidth` and gets "...". Example: maxWidth 6 with four 3-byte
// characters gives costs 2, 4, 6, 8, so three characters plus "...".
QString truncatedName(const QString& name, int maxWidth) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int start = 0, width = 0;
    for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString character = name.mid(start, end - start);
        width += character.toUtf8().size() == 3 ? 2 : 1;
        if (width > maxWidth) return name.left(start) + QStringLiteral("...");
        start = end;
    }
    return name;
}

QString speakerText(const QString& prefix, const std::vector<AudioUser>& users) {
    // Each name's budget shrinks as more people speak: 22 for one, 11 for two, 6 for three or
    // more. An empty list leaves just the prefix.
    const int maxWidth = users.size() == 1 ? 22 : users.size() == 2 ? 11 : 6;
    QString text = prefix;
    QStringList names;
    for (const auto& u : users) names << truncatedName(u.name, maxWidth);
    return text + names.join(QStringLiteral("; "));
}

double sampleWidth() {
    // The strip's width comes from this fixed sample at 14 pt, not from the current names, so it
    // doesn't change as speakers change.
    return QFontMetricsF(systemFont(14)).horizontalAdvance(QStringLiteral("正在讲话：嘻嘻嘻...;哈哈哈...;呵呵呵...;"));
}

BLRect speakerWindowFrame(const BLRect& p, bool videolistParent, double title, double s) {
    // Inside the video list the strip spans the list's width, is 25 high, and sits directly below
    // the top bar.
    if (videolistParent) return {p.x, p.y + p.h - videoListTopBarHeight - 25, p.w, 25};
    const double w = s + 30;
    // Otherwise the strip is 35 high with its top just below the title allowance. Example: p.w
    // 1000 and s 300 give w 330, x offset 335 and width 350.
    return {p.x + (p.w - w) / 2, p.y + p.h - 35 - title, w + 20, 35};
}

BLRect failoverWindowFrame(const std::optional<BLRect>& p, bool videolistParent, double title, double s, QSizeF screen) {
    const double w = s + 15;
    // With a parent that isn't the video list, the toast is centred below the title. Otherwise it
    // goes to the screen's bottom-right: 44 px plus its width from the right, bottom edge 107 px
    // up.
    if (p && !videolistParent) return {p->x + (p->w - w) / 2, p->y + p->h - 35 - title, w + 10, 35};
    return {screen.width() - w - 44, screen.height() - 107, w + 10, 35};
}

}  // namespace speakerview

using namespace speakerview;

MtgUISpeakerViewWindowController::MtgUISpeakerViewWindowController(const QString& identifier)
    : FloatingWindow(identifier, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    _tipLabel = new QLabel(this);
    _tipLabel->setObjectName(QStringLiteral("tipLabel"));
    _tipLabel->setTextFormat(Qt::PlainText);  // names are other participants' text
    _tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _tipLabel->setFont(systemFont(20));
    QPalette pal = _tipLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    _tipLabel->setPalette(pal);
}

MtgUISpeakerViewWindowController::~MtgUISpeakerViewWindowController() {
    MtgLogLocal::debug(QStringLiteral("[app],%1,deinit").arg(QLatin1String(kFile)));
}

double MtgUISpeakerViewWindowController::titleAllowance(const QRect& parentFrame, const QRect& parentContent) {
    // The gap between the frame's top and the content's top, floored at 0.
    return std::max(0, parentContent.top() - parentFrame.top());
}

void MtgUISpeakerViewWindowController::p_setFrame(const BLRect& f, const std::optional<QRect>& parentFrame) {
    // Bottom-left terms relative to the parent's frame: its top edge maps onto the frame's top on screen.
    QRect target;
    if (parentFrame) {
        const QRect pf = *parentFrame;
        // y counts up from the parent frame's bottom. Example: top 100, height 600, f.y 500, f.h
        // 35 gives 100 + 600 − 535 = 165.
        const double top = double(pf.top()) + (double(pf.height()) - (f.y + f.h));
        target = QRect(int(std::lround(f.x)), int(std::lround(top)), int(std::lround(f.w)), int(std::lround(f.h)));
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a parent, the primary screen's height is used, or 0 with no screen.
        const double screenH = screen ? screen->geometry().height() : 0;
        target = QRect(int(std::lround(f.x)), int(std::lround(screenH - (f.y + f.h))), int(std::lround(f.w)),
                       int(std::lround(f.h)));
    }
    setGeometry(target);
    update();
}

void MtgUISpeakerViewWindowController::setSpeakerName(const std::vector<AudioUser>& users) {
    _tipLabel->setText(speakerText(localizedString(QStringLiteral("video_audio_now_speaking")), users));
    _nobodySpeaks = users.empty();
    // Visibility is applied only if it was requested, so a hidden strip stays hidden when names
    // arrive.
    if (_wantsVisible) FloatingWindow::setVisible(!_nobodySpeaks);
}

void MtgUISpeakerViewWindowController::setVisible(bool visible) {
    _wantsVisible = visible;
    // Shown only while requested and while someone speaks.
    FloatingWindow::setVisible(visible && !_nobodySpeaks);
}

void MtgUISpeakerViewWindowController::updateSpeakerWindowFrame() {
    const QWidget* parent = attachedParent();
    if (!parent) return;
    // The parent's frame read once: the frame, its title allowance and the mapping onto the screen agree even
    // when Qt learns the window manager's frame extents meanwhile (before that the frame is the content area
    // and the allowance 0, which places the strip at the same spot).
    const QRect pf = parent->frameGeometry();
    // The parent in bottom-left terms of its own frame: origin (x, 0).
    const BLRect p{double(pf.x()), 0, double(pf.width()), double(pf.height())};
    const BLRect f = speakerWindowFrame(p, isVideolistParent, titleAllowance(pf, parent->geometry()), sampleWidth());
    p_setFrame(f, pf);
    if (isVideolistParent) {
        _tipLabel->setFont(systemFont(12));
        _tipLabel->setGeometry(5, 0, int(p.w), 25);
    } else {
        _tipLabel->setFont(systemFont(14));
        _tipLabel->setGeometry(5, 5, int(std::lround(sampleWidth() + 30)), 25);
    }
    updateBackgroundColor(isVideolistParent);
}

void MtgUISpeakerViewWindowController::updateFailoverWindowFrame() {
    const QWidget* parent = attachedParent();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const double s = sampleWidth();
    std::optional<BLRect> p;
    std::optional<QRect> pf;  // read once, as for the now-speaking strip
    double title = 0;
    if (parent) {
        pf = parent->frameGeometry();
        p = BLRect{double(pf->x()), 0, double(pf->width()), double(pf->height())};
        title = titleAllowance(*pf, parent->geometry());
    }
    const BLRect f = failoverWindowFrame(p, isVideolistParent, title, s, screen->geometry().size());
    // The parent frame is used only outside the video list, matching the screen fallback in
    // `failoverWindowFrame`.
    p_setFrame(f, parent && !isVideolistParent ? pf : std::nullopt);
    // Without a parent, nothing else shows the window, so it is shown here.
    if (!parent) show();
    MtgLogLocal::info(QStringLiteral("[app]updateFailoverWindowFrame(), alert for video toast failover"));
    _cornerRadius = 5;
    _tipLabel->setFont(systemFont(15));
    _tipLabel->setText(localizedString(QStringLiteral("video_toast_failover")));
    updateBackgroundColor(true);
    // The icon is created once. Later calls only update the frame, the text and the label's size.
    if (!_tipImage) {
        _tipImage = new QLabel(this);
        _tipImage->setObjectName(QStringLiteral("tipImage"));
        _tipImage->setPixmap(quilloImage(QStringLiteral("ovui_audio_failover_normal")));
        _tipImage->setScaledContents(true);
        _tipImage->setGeometry(20, 5, 25, 25);
        _tipImage->show();
    }
    // The label starts after the 25 px icon and is 60 px narrower than s + 15.
    _tipLabel->setGeometry(50, 5, int(std::lround(s + 15 - 60)), 25);
}

void MtgUISpeakerViewWindowController::updateCornerRadius() {
    _cornerRadius = isVideolistParent ? 0 : 5;
    update();
}

void MtgUISpeakerViewWindowController::updateBackgroundColor(bool opaque) {
    _background = opaque ? mtgvideo::colorWithHex(QStringLiteral("#2E3033")) : QColor(0, 0, 0, 128);
    update();
}

void MtgUISpeakerViewWindowController::enterEvent(QEnterEvent* event) {
    if (trackAreaClosure) trackAreaClosure(true);
    FloatingWindow::enterEvent(event);
}

void MtgUISpeakerViewWindowController::leaveEvent(QEvent* event) {
    if (trackAreaClosure) trackAreaClosure(false);
    FloatingWindow::leaveEvent(event);
}

void MtgUISpeakerViewWindowController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode first clears the translucent window, then fills the rounded path. A radius of 0
    // gives square corners inside the video list.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.fillPath(path, _background);
}
