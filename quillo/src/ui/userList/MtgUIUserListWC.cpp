/*
 * Builds the list window's centred title, close button and content area, lays them out on every
 * resize and paints a light background, a darker title strip and a one-pixel border. A left-button
 * press anywhere the child widgets don't take starts a drag, which moves the window with the
 * cursor until any button is released. Closing, by the button or by the base window's willClose
 * signal, detaches the window from the meeting window. When the window becomes active it stands
 * free above a full-screen meeting window, or else is re-attached to its current parent and raised
 * in front of it.
 */
#include "MtgUIUserListWC.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"

MtgUIUserListWC::MtgUIUserListWC() : FloatingWindow(QStringLiteral("userListWindow"), Qt::FramelessWindowHint) {
    setWindowTitle(localizedString(QStringLiteral("toolbar_userlist")));
    resize(kWidth, kHeight);
    title_ = new QLabel(localizedString(QStringLiteral("toolbar_userlist")), this);
    title_->setObjectName(QStringLiteral("userListTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the strip moves the window
    close_ = new QPushButton(QStringLiteral("\u2715"), this);
    close_->setObjectName(QStringLiteral("userListClose"));
    close_->setFlat(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(close_, &QPushButton::clicked, this, [this] { closeWindow(); });
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("userListContent"));

    // Closes that don't pass through closeWindow() still detach the window this way.
    connect(this, &FloatingWindow::willClose, this, [this] { detach(); });
    connect(this, &FloatingWindow::becameActive, this, [this] { p_windowDidBecomeKey(); });
}

void MtgUIUserListWC::closeWindow() {
    close();
    detach();
}

void MtgUIUserListWC::p_windowDidBecomeKey() {
    auto& store = MtgEngineMgr::shared();
    if (store.meetingWindowIsFullScreen) {
        // Free above the full-screen meeting.
        detach();
        show();
    } else if (QWidget* parent = attachedParent()) {
        // In front of the meeting window's other floating windows.
        detach();
        attachTo(parent);
        // The raise is skipped on Qt's headless "offscreen" platform.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
    }
}

// Example: area (0, 0, 1000×800) and size 384×523 give (308, 138), the odd half pixel dropped by
// integer division; a window wider than the area gets an origin left of it.
QPoint MtgUIUserListWC::centredOrigin(const QRect& area, const QSize& size) {
    return QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void MtgUIUserListWC::resizeEvent(QResizeEvent* event) {
    FloatingWindow::resizeEvent(event);
    // With the default width of 384, the title spans x 40 to 344 so it stays clear of the close
    // button at x 354 to 378; the content fills the remaining 384×493 below the strip.
    title_->setGeometry(40, 0, width() - 80, kTitleHeight);
    close_->setGeometry(width() - 30, 3, 24, 24);
    content_->setGeometry(0, kTitleHeight, width(), height() - kTitleHeight);
}

void MtgUIUserListWC::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(243, 244, 247));
    p.fillRect(QRect(0, 0, width(), kTitleHeight), QColor(232, 234, 239));
    p.setPen(QColor(200, 203, 210));
    // The rectangle is shrunk by one pixel because a one-pixel pen would otherwise draw the right
    // and bottom edges just outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MtgUIUserListWC::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The cursor's offset from the frame is kept: a press at (500, 300) with the frame at
        // (400, 250) stores (100, 50), so a move to (520, 310) puts the frame at (420, 260).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    FloatingWindow::mousePressEvent(event);
}

void MtgUIUserListWC::mouseMoveEvent(QMouseEvent* event) {
    // A drag continues only while the left button is still held, even if no release arrived.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    FloatingWindow::mouseMoveEvent(event);
}

void MtgUIUserListWC::mouseReleaseEvent(QMouseEvent* event) {
    // Any button release ends the drag.
    dragging_ = false;
    FloatingWindow::mouseReleaseEvent(event);
}
