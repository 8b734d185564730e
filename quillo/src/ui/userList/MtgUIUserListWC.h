// MtgUIUserListWC: the participant list's window ("userListWindow"), a frameless floating window with its
// own 30-point title strip, moved by its background. It follows the meeting window (attached, kept above it)
// or stands free while the meeting window is full screen or the local user shares the screen. The list
// module fills its content. Main thread only.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QPushButton>

#include "ui/FloatingWindow.h"

class MtgUIUserListWC : public FloatingWindow {
    Q_OBJECT
public:
    MtgUIUserListWC();

    static constexpr int kWidth = 384;
    static constexpr int kHeight = 523;
    static constexpr int kTitleHeight = 30;

    // The area under the title strip that the list module fills.
    QWidget* contentView() const { return content_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* closeButton() const { return close_; }

    // Closing, as the window's close button does: detaches it from the meeting window.
    void closeWindow();

    // Where a window of size `size` goes when centred over `area` (top-left origin).
    static QPoint centredOrigin(const QRect& area, const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void p_windowDidBecomeKey();
    QWidget* content_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* close_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
};
