/*
 * Draws one video tile: a grey background, a scaled placeholder image, a status text below it and,
 * for camera tiles, a name pill holding an audio icon. The video canvas is created lazily without
 * a parent and is moved into and out of the tile, with `_isAdd` tracking which. The loading ring
 * is hosted on the canvas when the canvas is attached and on the tile otherwise. updateLayout
 * chooses the image and text from the data type, the local-close flag and the background flag,
 * then p_placeChildren places every child; paintEvent also recomputes the placeholder frame when
 * the size has changed. The destructor frees a detached canvas and a ring without a parent, and
 * hands lent views back.
 */
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "QuilloViewExtensions.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgLogClasses.h"
#include "MtgUserDefaultUtils.h"
#include "video/MtgVideoLayout.h"

namespace {

const char kLogo[] = "ovui_video_logo_nor_close_mac";
const char kBackground[] = "ovui_video_background_bg_mac";
const char kWhiteboard[] = "ovui_video_whiteboard_default_bg";
const char kNoPermission[] = "ovui_main_video_ic_audioNoPermission";

QString s(const char* text) {
    return QString::fromLatin1(text);
}

}  // namespace

// Every tile anywhere below `container` leaves its parent, so deleting the container does not free
// the tiles.
void detachTileViews(QWidget* container) {
    if (!container) return;
    for (auto* tile : container->findChildren<MtgUIVideoNormalView*>()) {
        // Only the outermost tiles: a tile never holds another.
        if (tile->parentWidget()) tile->setParent(nullptr);
    }
}

namespace {
// A view marked with this property is hidden and unparented by a tile's destructor instead of
// being freed with the tile.
const char kLentToTiles[] = "quilloLentToTiles";
}  // namespace

void lendToTiles(QWidget* view) {
    // A null view is ignored.
    if (view) view->setProperty(kLentToTiles, true);
}

MtgUIVideoNormalView::MtgUIVideoNormalView(qint64 dataType, QWidget* parent) : QWidget(parent), _dataType(dataType) {
    const auto& settings = MtgUserDefaultUtils::shared();
    // Unset stored settings fall back to left-top position and white text.
    nameSetTuple.position = settings.displayNamePosition().value_or(DISPLAYNAMEPOSITION::LEFTTOP);
    nameSetTuple.font = float(settings.displayNameFont());
    nameSetTuple.textColor = settings.displayNameColor().value_or(DISPLAYNAMECOLOR::WHITE);

    setAcceptDrops(true);
    _imageView = new QLabel(this);
    _imageView->setScaledContents(true);
    _imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every tile starts with the logo image until updateLayout picks another.
    p_setImage(s(kLogo));
    _audioLabel = new QLabel(this);
    _audioLabel->setTextFormat(Qt::PlainText);
    _audioLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _audioLabel->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    _audioLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    _audioLabel->hide();
    if (p_isCamera()) {
        _nameSpace = new QWidget(this);
        _nameSpace->setObjectName(QStringLiteral("namePill"));
        _nameSpace->setAttribute(Qt::WA_StyledBackground);
        _nameSpace->setStyleSheet(QStringLiteral("#namePill { background: #4C4C4C; border-radius: 5px; }"));
        _audioIconBg = new MtgNSVideoImageView(_nameSpace);
        _audioIconBg->setImage(quilloImage(s(kNoPermission)), s(kNoPermission));
        // A data type of -1 hides the audio icon from the start.
        _audioIconBg->setVisible(_dataType != -1);
        _audioIconImage = quilloImage(s(kNoPermission));
        _nameBtn = new MtgUICustomButton(_nameSpace);
        _nameBtn->setFlat(true);
        _nameBtn->setFocusPolicy(Qt::NoFocus);
        _nameSpace->hide();  // no title yet
    }
    p_placeChildren();
}

MtgUIVideoNormalView::~MtgUIVideoNormalView() {
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/audioAndVideo/MtgUIVideoNormalView,deinit"));
    // A canvas taken out of the tile has no parent to free it.
    if (_videoView && !_isAdd) delete _videoView.data();
    // A ring that still has a parent is freed with that parent; one without a parent is freed
    // here.
    if (_aniView && !_aniView->parentWidget()) delete _aniView.data();
    // Views lent by a module go back to it before Qt frees the children.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Only views marked by lendToTiles are unparented, so Qt's deletion of children skips
        // them.
        if (!child->property(kLentToTiles).toBool()) continue;
        child->hide();
        child->setParent(nullptr);
    }
}

void MtgUIVideoNormalView::p_setImage(const QString& name) {
    // The name is kept alongside the pixmap, so other code can read which image is shown.
    _imageName = name;
    _imageView->setPixmap(quilloImage(name));
}

void MtgUIVideoNormalView::attach(QWidget* parent, bool isFullScreen) {
    // A null parent changes nothing. Otherwise the tile fills the parent's rect, shows itself,
    // lays out and sets up tracking.
    if (!parent) return;
    if (parentWidget() != parent) setParent(parent);
    _isFullScreen = isFullScreen;
    setGeometry(parent->rect());
    show();
    updateLayout();
    setupTrackingArea();
}

QWidget* MtgUIVideoNormalView::videoView() {
    if (!_videoView) {
        // The canvas has no parent at first, so it can later be taken out of the tile and put
        // back.
        _videoView = new QWidget(nullptr);
        _videoView->setAutoFillBackground(true);
        QPalette palette = _videoView->palette();
        palette.setColor(QPalette::Window, mtgvideo::colorWithHex(s("#3F454A")));
        _videoView->setPalette(palette);
        _isAdd = false;
    }
    if (!_isAdd) {
        _videoView->setParent(this);
        // The canvas sits under the name pill, so the pill stays visible over the video.
        if (_nameSpace) _videoView->stackUnder(_nameSpace);
        else _videoView->lower();
        _videoView->show();
        _isAdd = true;
    }
    // The canvas is resized to the tile on every call, not only the first.
    _videoView->setGeometry(rect());
    return _videoView;
}

void MtgUIVideoNormalView::startLoadingAnimation(bool start) {
    // Passing false does nothing; stopping is done by stopLoadingAnimation or dropLoadingRing.
    if (!start) return;
    if (_aniView) {
        _aniView->stopAnimation();
        // An existing ring is replaced, never doubled.
        delete _aniView.data();
    }
    // A tile that is not in a view ends up with no ring, because the old ring has already been
    // deleted.
    if (!parentWidget()) return;
    // Above the canvas and whatever renders in it (the render view paints black until its first frame).
    QWidget* host = (_videoView && _isAdd) ? _videoView.data() : this;
    _aniView = new CircleView(host);
    _aniView->setGeometry(host->rect());
    // On the tile itself, the ring stays under the pill; on the canvas, it goes on top.
    if (host == this && _nameSpace) _aniView->stackUnder(_nameSpace);
    else _aniView->raise();
    _aniView->show();
    _aniView->startAnimation();
    update();
}

void MtgUIVideoNormalView::dropLoadingRing() {
    if (!_aniView) return;
    _aniView->stopAnimation();
    // Deleting the ring through the guarded pointer leaves `_aniView` null, which the later checks
    // rely on.
    delete _aniView.data();
}

void MtgUIVideoNormalView::stopLoadingAnimation() {
    // Without a canvas this returns early, and any ring is left running.
    if (!_videoView) return;
    dropLoadingRing();
    if (_isAdd) {
        _videoView->hide();
        _videoView->setParent(nullptr);
        _isAdd = false;
    }
}

void MtgUIVideoNormalView::setBackground(bool inBackground) {
    _isBackground = inBackground;
    // Leaving the background restores the logo and hides the status text, whatever updateLayout
    // last showed.
    if (!inBackground) {
        _audioLabel->hide();
        p_setImage(s(kLogo));
        return;
    }
    _audioLabel->setText(localizedString(s("video_normal_audioLabel_text_reason_background")));
    _audioLabel->show();
    p_setImage(s(kBackground));
    p_placeStatusText();
}

void MtgUIVideoNormalView::updateLayout() {
    if (p_isCamera()) {
        p_setImage(s(kLogo));
        QFont f = _audioLabel->font();
        // Camera tiles use 16-pixel text in full screen and 12 pixels otherwise; shared content
        // uses 20 and 16.
        f.setPixelSize(systemFontPixels(_isFullScreen ? 16 : 12));
        _audioLabel->setFont(f);
        if (_isReasonCloseLocal) {
            _audioLabel->setText(localizedString(s("video_normal_audioLabel_text_reason_close_video_main")));
            _audioLabel->show();
            p_placeStatusText();
        } else {
            _audioLabel->hide();
        }
        updateNameButton();
    } else {
        // A data type of 2 shows the whiteboard image and text; any other non-camera type shows
        // the logo and the screen-sharing text.
        p_setImage(s(_dataType == 2 ? kWhiteboard : kLogo));
        QFont f = _audioLabel->font();
        f.setPixelSize(systemFontPixels(_isFullScreen ? 20 : 16));
        _audioLabel->setFont(f);
        _audioLabel->setText(localizedString(
            s(_dataType == 2 ? "video_normal_audioLabel_text_whiteBoard_sharing" : "video_normal_audioLabel_text_screen_sharing")));
        _audioLabel->show();
        p_placeStatusText();
    }
    // The background state is applied last, so its image and text override those chosen for the
    // tile's kind.
    if (_isBackground) {
        _audioLabel->show();
        p_setImage(s(kBackground));
        p_placeStatusText();
    }
    p_placeChildren();
    update();
}

void MtgUIVideoNormalView::scheduleLayout() {
    // updateLayout runs 800 ms later through `_layoutDelay`.
    _layoutDelay.start(800, [this] { updateLayout(); });
}

void MtgUIVideoNormalView::setName(const QString& name) {
    _name = name;
    if (!_nameBtn) return;
    _nameBtn->setText(name);
    _nameBtn->setShortcut(QKeySequence());  // the pill draws the name itself: an `&` in it is no mnemonic
}

void MtgUIVideoNormalView::setNameStyle(DISPLAYNAMEPOSITION position, float fontSize, DISPLAYNAMECOLOR color) {
    // Only stored; the next updateNameButton and pill placement apply it.
    nameSetTuple = {position, fontSize, color};
}

void MtgUIVideoNormalView::updateNameButton() {
    if (!_nameBtn) return;  // shared content has no pill
    const float f = nameSetTuple.font;
    QFont font = _nameBtn->font();
    // The pixel size is at least 1: a stored font of 0.5 gives 1.
    font.setPixelSize(systemFontPixels(std::max(1, int(f))));
    _nameBtn->setFont(font);
    const QColor c = mtgvideo::displayNameColor(nameSetTuple.textColor);
    // For data type 1 only the font is set; visibility, colour and placement stay as they were.
    if (_dataType == 1) return;
    if (_isHideDisplayName) {
        _nameBtn->hide();
    } else {
        _nameBtn->show();
        // The pill is hidden while the name is empty.
        _nameSpace->setVisible(!_nameBtn->text().isEmpty());
    }
    _displayNameColor = c;
    _nameBtn->titleColor = c;
    _nameBtn->update();
    p_placePill();
}

void MtgUIVideoNormalView::p_placePill() {
    if (!_nameSpace || !_nameBtn) return;
    const double h = mtgvideo::pillHeight(nameSetTuple.font);
    const double w = _nameBtn->fontMetrics().horizontalAdvance(_nameBtn->text());
    if (!(w > 0)) return;  // an empty title keeps the pill where it was
    // The pill's width comes from the text's advance, the tile's width and whether the name is
    // hidden.
    const int pw = int(mtgvideo::pillWidth(w, width(), _isHideDisplayName));
    const int ph = int(h);
    int x = 10, y = 10;
    // The pill keeps a 10-pixel margin from its corner: in a 320 x 180 tile, a 120 x 24 pill at
    // RIGHTBOTTOM goes to (190, 146).
    switch (nameSetTuple.position) {
    case DISPLAYNAMEPOSITION::LEFTTOP: break;
    case DISPLAYNAMEPOSITION::RIGHTTOP: x = width() - 10 - pw; break;
    case DISPLAYNAMEPOSITION::LEFTBOTTOM: y = height() - 10 - ph; break;
    case DISPLAYNAMEPOSITION::RIGHTBOTTOM: x = width() - 10 - pw; y = height() - 10 - ph; break;
    }
    _nameSpace->setGeometry(x, y, pw, ph);
    _nameSpace->raise();
    // The name starts 25 pixels in, leaving the pill's left side to the audio icon.
    _nameBtn->setGeometry(25, 0, std::max(0, pw - 25), ph);
    const QSize icon = quilloImage(s(kNoPermission)).deviceIndependentSize().toSize();
    // With the name hidden, the icon is centred in the pill; otherwise it sits at the left edge.
    // It is always centred vertically.
    const int ix = _isHideDisplayName ? (pw - icon.width()) / 2 : 0;
    _audioIconBg->setGeometry(ix, (ph - icon.height()) / 2, icon.width(), icon.height());
}

void MtgUIVideoNormalView::updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen) {
    // Tiles that are not cameras, and tiles without an icon, are ignored.
    if (!p_isCamera() || !_audioIconBg) return;
    if (!audioOpen) {
        _audioIconImage = quilloImage(s("ovui_main_video_ic_audioClose"));
        _audioIconBg->setImage(_audioIconImage, s("ovui_main_video_ic_audioClose"));
        _audioIconBg->level = 1;
        _audioIconBg->isWave = false;
    } else {
        _audioIconImage = quilloImage(s("ovui_main_video_ic_audioOpen"));
        _audioIconBg->setImage(quilloImage(s("ovui_main_video_ic_audioSpeak")), s("ovui_main_video_ic_audioSpeak"));
        _audioIconBg->coverImage = _audioIconImage;
        _audioIconBg->isWave = true;
    }
    // A user without audio permission gets the no-permission image whether audio is open or not.
    // The level, wave and cover values set above are kept.
    if (user && !(user->permission & kMtgUIPermissionAudio))
        _audioIconBg->setImage(quilloImage(s(kNoPermission)), s(kNoPermission));
    _audioIconBg->update();
}

void MtgUIVideoNormalView::setAudioLevel(float level) {
    if (!_audioIconBg) return;
    _audioIconBg->level = level;
    _audioIconBg->update();
}

void MtgUIVideoNormalView::p_placeStatusText() {
    // The status text starts 15 pixels below the placeholder and runs to the bottom, with a height
    // never below 0.
    const int top = int(_placeholder.bottom()) + 15;
    _audioLabel->setGeometry(0, top, width(), std::max(0, height() - top));
}

void MtgUIVideoNormalView::p_placeChildren() {
    // The placeholder's frame depends on the tile's size and `_imageScall`; the status text and
    // the pill are placed from it.
    _placeholder = mtgvideo::placeholderFrame(width(), height(), _imageScall);
    _imageView->setGeometry(_placeholder.toRect());
    p_placeStatusText();
    if (_videoView && _isAdd) _videoView->setGeometry(rect());
    // The ring follows whichever host it sits on, canvas or tile.
    if (_aniView && _aniView->parentWidget()) _aniView->setGeometry(_aniView->parentWidget()->rect());
    p_placePill();
}

void MtgUIVideoNormalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_placeChildren();
}

void MtgUIVideoNormalView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mtgvideo::colorWithHex(s("#3F454A")));
    // The border is drawn only outside full screen; the rect is shrunk by one so the right and
    // bottom lines fall inside the widget.
    if (!_isFullScreen) {
        p.setPen(QPen(mtgvideo::colorWithHex(s("#999999")), 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    const QRectF want = mtgvideo::placeholderFrame(width(), height(), _imageScall);
    // When the size has changed without a layout pass, painting moves the image and the status
    // text to the new placeholder frame.
    if (want != _placeholder) {
        _placeholder = want;
        _imageView->setGeometry(want.toRect());
        p_placeStatusText();
    }
}
