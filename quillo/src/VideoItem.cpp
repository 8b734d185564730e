#include "VideoItem.h"

#include <QPalette>

MtgUIVideoNormalView::MtgUIVideoNormalView(QWidget* parent) : QWidget(parent) {}

MtgUIVideoNormalView::~MtgUIVideoNormalView() {
    // A detached canvas view has no parent to free it.
    if (_videoView && _isVideoViewDetached) delete _videoView.data();
}

QWidget* MtgUIVideoNormalView::videoView() {
    if (!_videoView) {
        _videoView = new QWidget(this);
        _videoView->setAutoFillBackground(true);
        QPalette palette = _videoView->palette();
        palette.setColor(QPalette::Window, QColor(QStringLiteral("#3F454A")));
        _videoView->setPalette(palette);
        _videoView->setGeometry(rect());
        _isVideoViewDetached = false;
    } else if (_isVideoViewDetached) {
        _videoView->setParent(this);
        _videoView->setGeometry(rect());
        _isVideoViewDetached = false;
    }
    return _videoView;
}

void MtgUIVideoNormalView::startLoadingAnimation() {
    _isLoading = true;
}

void MtgUIVideoNormalView::stopLoadingAnimation() {
    if (!_videoView) return;
    _isLoading = false;
    if (!_isVideoViewDetached && _videoView->parentWidget() == this) {
        _videoView->setParent(nullptr);
        _isVideoViewDetached = true;
    }
}

void MtgUIVideoNormalView::updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen) {
    (void)user;
    _isAudioOpen = audioOpen;
    update();
}

void MtgUIVideoNormalView::setBackground(bool inBackground) {
    _isInBackground = inBackground;
    update();
}
