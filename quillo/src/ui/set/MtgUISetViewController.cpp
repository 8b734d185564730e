/*
 * Builds the settings page: a tab column on the left and, on the right, a scroll area whose
 * document holds the camera block, then the microphone, speaker, video mode, display name and
 * assistant sections, stacked in that order. The constructor creates these controls and the camera
 * block, so every section exists before the first layout pass. Scrolling reselects the tab for the
 * visible position, and a tab press scrolls to its section. Control actions pass device and volume
 * choices to the engine's audio kit, write them to the shared user defaults and tell the delegate.
 * Notification observers relay camera, first-frame and volume events while the window is shown.
 */
#include "ui/set/MtgUISetViewController.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "PlainText.h"
#include "QuilloViewExtensions.h"
#include "ui/set/MtgSetRules.h"
#include "ui/toolbar/MtgUIImageButton.h"

namespace {
// The width of the centred column that every section is laid into; the camera block is resized to
// this same width.
constexpr int kColumnWidth = 268;
// The scroll area is pinned to the page's right edge at x = page width − 347.
constexpr int kScrollWidth = 347;
// The tab column width; the 136-wide tabs sit at x = (160 − 136) / 2 = 12.
constexpr int kLeftWidth = 160;

// One row per tab: its tag, the localization key of its title, and its idle and selected image
// names.
struct TabInfo {
    int tag;
    const char* title;
    const char* image;
    const char* selectedImage;
};
// The order of this array is the column order from top to bottom. p_selectTab pairs _tabs[i] with
// kTabs[i], so the buttons must be built from this array in this order.
constexpr TabInfo kTabs[] = {
    {mtgset::cameraTab, "set_btn_camera", "ovui_set_btn_camera", "ovui_set_btn_camera_selected"},
    {mtgset::microphoneTab, "set_btn_mic", "ovui_set_btn_mic", "ovui_set_btn_mic_selected"},
    {mtgset::speakerTab, "set_btn_speaker", "ovui_set_btn_speaker", "ovui_set_btn_speaker_selected"},
    {mtgset::videoModeTab, "set_btn_videoClip", "ovui_set_btn_video_mode", "ovui_set_btn_video_mode_selected"},
    {mtgset::displayNameTab, "set_btn_displayName", "ovui_set_btn_displayName", "ovui_set_btn_displayName_selected"},
    {mtgset::assistantTab, "set_btn_assist", "ovui_set_btn_assistant", "ovui_set_btn_assistant_selected"},
};

QString loc(const char* key) { return localizedString(QString::fromLatin1(key)); }

// A plain label with a system-scaled pixel font size, left aligned and vertically centred unless
// told otherwise.
QLabel* label(QWidget* parent, const QString& text, int pixelSize, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* l = quillo::plainLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(systemFontPixels(pixelSize));
    l->setFont(f);
    l->setAlignment(align);
    return l;
}

// When `scaled` is set, the image is stretched to `size` with its aspect ratio ignored; otherwise
// it is shown at its own size, centred in a label of `size`. A missing image leaves an empty label
// that still has that size.
QLabel* imageView(QWidget* parent, const char* name, QSize size, bool scaled) {
    auto* v = new QLabel(parent);
    v->setAlignment(Qt::AlignCenter);
    const QPixmap pix = resourceBundle().image(QString::fromLatin1(name));
    if (!pix.isNull())
        v->setPixmap(scaled ? pix.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : pix);
    v->resize(size);
    return v;
}

// The 0–100 range matches the percent volumes that the store and the audio kit take.
QSlider* slider(QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, 100);
    return s;
}

QComboBox* popUp(QWidget* parent, const char* name) {
    auto* p = new QComboBox(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

// Places `w` with its vertical centre on `y` (centre), at x.
void centreOn(QWidget* w, int x, int centreY) { w->move(x, centreY - w->height() / 2); }
// Geometry helpers in the parent's coordinates, used by the layout to chain each control to the
// previous one.
int centreY(const QWidget* w) { return w->y() + w->height() / 2; }
int bottom(const QWidget* w) { return w->y() + w->height(); }
int right(const QWidget* w) { return w->x() + w->width(); }

// Each store helper writes one key and synchronizes at once, so every single change persists by
// itself.
void storeInt(const char* key, qint64 value) {
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setInteger(QString::fromLatin1(key), value);
    s.synchronize();
}
void storeUnsigned(const char* key, quint64 value) {
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setUnsigned(QString::fromLatin1(key), value);
    s.synchronize();
}
void storeText(const char* key, const QString& value) {
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setString(QString::fromLatin1(key), value);
    s.synchronize();
}
}  // namespace

// ----- small controls -----

void MtgSetButton::setHighlighted(bool on) {
    // Returning early avoids a repaint when the state does not change.
    if (m_highlighted == on) return;
    m_highlighted = on;
    update();
}

void MtgSetButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // The hover highlight follows the pointer only while the button is enabled, isNeedTracArea is
    // on and tracArea is set. The microphone test turns isNeedTracArea off, so leaving the button
    // does not clear the highlight the test holds.
    if (isEnabled() && isNeedTracArea && tracArea) setHighlighted(true);
}

void MtgSetButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (isEnabled() && isNeedTracArea && tracArea) setHighlighted(false);
}

// The button is painted first, and a translucent blue rounded rectangle (alpha 70 of 255, radius
// 5, inset 1 px) is drawn over it while highlighted.
void MtgSetButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!m_highlighted) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    p.fillPath(path, QColor(0, 95, 255, 70));
}

// A bar starts idle (grey).
MtgVolumeView::MtgVolumeView(QWidget* parent) : QWidget(parent) { setLit(false); }

void MtgVolumeView::setLit(bool lit) {
    // isGray mirrors the lit state. The colour is kept as the background colour, and paintEvent
    // draws it as a rounded rectangle.
    isGray = !lit;
    setBackgroundColor(this, lit ? mtgset::volumeBarLitColor() : mtgset::volumeBarIdleColor());
    setAutoFillBackground(false);  // drawn rounded below
    update();
}

void MtgVolumeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3.9, 3.9);
    p.fillPath(path, backgroundColor(this));
}

// ----- construction -----

std::function<void(const QUrl&)>& MtgUISetViewController::urlOpener() {
    // One shared opener for every page, replaceable through the returned reference. By default it
    // hands the link to the desktop services.
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// The scroll view comes first because every section is a child of _documentView, and the camera
// block comes before the sections because the layout starts below it. p_updateDocumentViewHeight
// then sizes the document and runs the first layout pass before the page scrolls to the top.
MtgUISetViewController::MtgUISetViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MtgUISetViewController"));
    setFixedSize(kPageWidth, kVisibleHeight);
    _mtgAudioDeviceManagerKit = MtgEngineMgr::shared().audioDeviceKit();

    p_setupScrollView();
    p_setupLeftButtons();
    p_setupVideoPreviewContainer();
    p_setupMicrophoneSection();
    p_setupSpeakerSection();
    p_setupVideoModeSection();
    p_setupDisplayNameSection();
    p_setupAssistantSection();
    p_updateDocumentViewHeight();
    scrollToTop(_scrollView);

    auto& bus = NotificationCenter::defaultCenter();
    // The weak pointer lets a notification that arrives after destruction do nothing; the
    // destructor also unregisters this observer.
    QPointer<MtgUISetViewController> weak(this);
    // A camera was added: only while the window is shown and the object is a string (the device
    // id). The block updates first, then its height and then the document height, and each of
    // those steps lays the sections out again.
    bus.observe(this, QString::fromLatin1(MtgUIEvent::addVideoCaptureDevice), [weak](const MtgNotification& n) {
        if (!weak || weak->p_windowHidden() || n.object.typeId() != QMetaType::QString) return;
        weak->_videoPreviewContainer->onCameraAdded(n.object.toString());
        weak->p_updateVideoPreviewContainerHeight();
        weak->p_updateDocumentViewHeight();
    });
    // A removal only tells the camera block. The heights are recomputed on the after-removal
    // event, by which time the engine's camera list no longer holds the device.
    bus.observe(this, QString::fromLatin1(MtgUIEvent::removeVideoCaptureDevice), [weak](const MtgNotification& n) {
        if (!weak || weak->p_windowHidden() || n.object.typeId() != QMetaType::QString) return;
        weak->_videoPreviewContainer->onCameraRemoved(n.object.toString());
    });
    bus.observe(this, QString::fromLatin1(MtgUIEvent::afterRemoveVideoCaptureDevice), [weak](const MtgNotification&) {
        if (!weak || weak->p_windowHidden()) return;
        weak->p_updateVideoPreviewContainerHeight();
        weak->p_updateDocumentViewHeight();
    });
    // The first frame is matched to its camera through the device id in userInfo.
    bus.observe(this, QString::fromLatin1(MtgUIEvent::onVideoFirstFrame), [weak](const MtgNotification& n) {
        if (!weak || weak->p_windowHidden()) return;
        weak->_videoPreviewContainer->onFirstFrame(n.userInfo.value(QString::fromLatin1(MtgUIEvent::kDeviceID)).toString());
    });
    // There is no window check here, so the speaker controls stay current while hidden. The
    // blocker stops the slider from running p_speakerSliderValueChanged, which would store the
    // value and post the volume change again. A non-numeric object is ignored.
    bus.observe(this, QString::fromLatin1(MtgUIEvent::onVolumeChange), [weak](const MtgNotification& n) {
        if (!weak) return;
        bool ok = false;
        const qint64 v = n.object.toLongLong(&ok);
        if (!ok) return;
        weak->_speakerVolumeLable->setText(mtgset::volumeText(v));
        QSignalBlocker block(weak->_speakerSlider);
        weak->_speakerSlider->setValue(static_cast<int>(v));
    });
}

// Resetting the timer ends the once-a-second test callbacks; those callbacks also check a weak
// pointer.
MtgUISetViewController::~MtgUISetViewController() {
    NotificationCenter::defaultCenter().unregister(this);
    _micTimer.reset();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

bool MtgUISetViewController::p_windowHidden() const { return !window()->isVisible(); }

std::shared_ptr<MtgAudioDeviceManagerObj> MtgUISetViewController::p_audioKit() const { return _mtgAudioDeviceManagerKit; }

// The vertical bar is always on, so the viewport width stays fixed. The widget is not resizable,
// so the document height is set only by p_updateDocumentViewHeight. Every change of the scroll
// value reselects the tab.
void MtgUISetViewController::p_setupScrollView() {
    _scrollView = new QScrollArea(this);
    _scrollView->setObjectName(QStringLiteral("setScrollView"));
    _scrollView->setFrameShape(QFrame::NoFrame);
    _scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scrollView->setWidgetResizable(false);
    _scrollView->setGeometry(kPageWidth - kScrollWidth, 0, kScrollWidth, kVisibleHeight);
    _documentView = new QWidget;
    _documentView->setObjectName(QStringLiteral("setDocumentView"));
    _scrollView->setWidget(_documentView);
    _scrollView->viewport()->setAutoFillBackground(false);
    _documentView->setAutoFillBackground(false);
    connect(_scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { p_boundsDidChange(); });
}

// Tabs are 136×28 and stacked 33 px apart from y = 20, so the n-th tab (from 0) sits at 20 + 33n,
// and the sixth at 185.
void MtgUISetViewController::p_setupLeftButtons() {
    _leftParent = new QWidget(this);
    _leftParent->setGeometry(0, 0, kLeftWidth, kVisibleHeight);
    int y = 20;
    for (const TabInfo& info : kTabs) {
        auto* tab = new MtgUIImageButton(_leftParent);
        tab->setObjectName(QStringLiteral("setTab%1").arg(info.tag));
        tab->setProperty("tag", info.tag);
        tab->setText(loc(info.title));
        tab->setGeometry((kLeftWidth - 136) / 2, y, 136, 28);
        y += 28 + 5;
        // Only the camera tab starts with its selected image; p_selectTab below also sets each
        // tab's selected flag.
        tab->setImageNamed(QString::fromLatin1(info.tag == mtgset::cameraTab ? info.selectedImage : info.image));
        tab->addTrackArea();
        const int tag = info.tag;
        connect(tab, &QPushButton::clicked, this, [this, tag] { p_leftBtnAction(tag); });
        QPointer<MtgUISetViewController> weak(this);
        // A press (DOWN) selects the tab at once, before the click scrolls to its section.
        tab->trackAreaBlock = [weak, tag](BUTTONSTATUS status) {
            if (status == BUTTONSTATUS::DOWN && weak) weak->p_selectTab(tag);
        };
        _tabs.push_back(tab);
    }
    p_selectTab(mtgset::cameraTab);
}

void MtgUISetViewController::p_setupVideoPreviewContainer() {
    _videoPreviewContainer = new MtgUIVideoPreviewContainer(_documentView);
}

void MtgUISetViewController::p_setupMicrophoneSection() {
    QWidget* doc = _documentView;
    _microphoneLable = label(doc, loc("set_btn_mic"), 15);
    _helpBtn = new QPushButton(QStringLiteral("?"), doc);
    _helpBtn->setObjectName(QStringLiteral("helpBtn"));
    _helpBtn->setToolTip(loc("set_btn_Help"));
    _helpBtn->setFixedSize(21, 21);
    connect(_helpBtn, &QPushButton::clicked, this, [this] { p_micHelpBtnAction(); });
    _microphonePop = popUp(doc, "microphonePop");
    connect(_microphonePop, &QComboBox::activated, this, [this] { p_micDevicePopUpBtnAction(); });
    _audioImgView = imageView(doc, "ovui_set_ic_voice", QSize(10, 10), true);
    _microphoneSlider = slider(doc);
    _microphoneSlider->setObjectName(QStringLiteral("microphoneSlider"));
    connect(_microphoneSlider, &QSlider::valueChanged, this, [this] { p_micSliderValueChanged(); });
    // The level label starts at volumeText(0), until updateMicrophoneSet restores the stored
    // volume.
    _micVolumeLable = label(doc, mtgset::volumeText(0), 9, Qt::AlignRight | Qt::AlignVCenter);
    _micTipLable = label(doc, loc("set_label_tipsForMic"), 12);
    _micTestBtn = new MtgSetButton(loc("set_btn_testForMic"), doc);
    _micTestBtn->setObjectName(QStringLiteral("micTestBtn"));
    QFont f = _micTestBtn->font();
    f.setPixelSize(systemFontPixels(12));
    _micTestBtn->setFont(f);
    _micTestBtn->isNeedTracArea = true;
    _micTestBtn->addTrackArea();
    connect(_micTestBtn, &QPushButton::clicked, this, [this] { p_micTestBtnAction(); });
    // kVolumeBarCount bars; onRecordVolumeIndication lights a prefix of them.
    for (int i = 0; i < mtgset::kVolumeBarCount; ++i) {
        auto* bar = new MtgVolumeView(doc);
        bar->setObjectName(QStringLiteral("volumeBar%1").arg(i));
        _volumeArr.push_back(bar);
    }
    // The check box stays hidden, but the layout still places the speaker section below it.
    _micAutoCheck = new QCheckBox(loc("set_label_autoDebugForMic"), doc);
    _micAutoCheck->hide();
}

void MtgUISetViewController::p_setupSpeakerSection() {
    QWidget* doc = _documentView;
    _speakerLable = label(doc, loc("set_btn_speaker"), 15);
    _speakerPop = popUp(doc, "speakerPop");
    connect(_speakerPop, &QComboBox::activated, this, [this] { p_speakerDevicePopUpBtnAction(); });
    _playAudioBtn = new QPushButton(loc("set_btn_playAudio"), doc);
    _playAudioBtn->hide();
    _speakerImgView = imageView(doc, "ovui_set_ic_voice", QSize(10, 10), true);
    _speakerSlider = slider(doc);
    _speakerSlider->setObjectName(QStringLiteral("speakerSlider"));
    connect(_speakerSlider, &QSlider::valueChanged, this, [this] { p_speakerSliderValueChanged(); });
    _speakerVolumeLable = label(doc, mtgset::volumeText(0), 9, Qt::AlignRight | Qt::AlignVCenter);
}

void MtgUISetViewController::p_setupVideoModeSection() {
    QWidget* doc = _documentView;
    _videoModeLable = label(doc, loc("set_btn_videoClip"), 15);
    _videoModeLeftImgView = imageView(doc, "ovui_set_ic_fit_mode", QSize(98, 71), false);
    _videoModeRightImgView = imageView(doc, "ovui_set_ic_full_mode", QSize(98, 55), true);
    _fitRadioBtn = new QRadioButton(loc("set_btn_clipForFitVideo"), doc);
    // The tags are 100 for fit and 200 for full; p_videoRenderRadioClick turns them into render
    // modes 3 and 1.
    _fitRadioBtn->setProperty("tag", 100);
    _fullRadioBtn = new QRadioButton(loc("set_btn_notClipVideo"), doc);
    _fullRadioBtn->setProperty("tag", 200);
    _fitRadioBtn->setChecked(true);
    connect(_fitRadioBtn, &QRadioButton::clicked, this, [this] { p_videoRenderRadioClick(100); });
    connect(_fullRadioBtn, &QRadioButton::clicked, this, [this] { p_videoRenderRadioClick(200); });
}

void MtgUISetViewController::p_setupDisplayNameSection() {
    QWidget* doc = _documentView;
    _displayNameSetLable = label(doc, loc("set_btn_displayName"), 15);
    _fontLable = label(doc, loc("set_label_fontSize"), 12);
    _colorLable = label(doc, loc("set_label_fontColor"), 12);
    _positionLable = label(doc, loc("set_label_fontPosition"), 12);
    _fontPop = popUp(doc, "fontPop");
    // The entry order matches fontForEntry (12, 14, 16, 20, 24). The default entry 2 is 16, the
    // same size postDisplayShowConfig falls back to.
    for (const char* key : {"set_btn_fontSize_12", "set_btn_fontSize_14", "set_btn_fontSize_16", "set_btn_fontSize_20",
                            "set_btn_fontSize_24"})
        _fontPop->addItem(loc(key));
    _fontPop->setCurrentIndex(2);
    connect(_fontPop, &QComboBox::activated, this, [this] { p_displayNameFontPopUpBtnAction(); });
    _colorPop = popUp(doc, "colorPop");
    // The order matches colourForEntry (green, red, yellow, blue, white). The default entry 4 is
    // white, the colour used as the fallback.
    const char* colours[][2] = {{"set_btn_fontColor_green", "ovui_set_ic_font_color_green"},
                                {"set_btn_fontColor_red", "ovui_set_ic_font_color_red"},
                                {"set_btn_fontColor_yellow", "ovui_set_ic_font_color_yellow"},
                                {"set_btn_fontColor_blue", "ovui_set_ic_font_color_blue"},
                                {"set_btn_fontColor_white", "ovui_set_ic_font_color_white"}};
    _colorPop->setIconSize(QSize(20, 14));
    for (const auto& c : colours) _colorPop->addItem(QIcon(resourceBundle().image(QString::fromLatin1(c[1]))), loc(c[0]));
    _colorPop->setCurrentIndex(4);
    connect(_colorPop, &QComboBox::activated, this, [this] { p_displayNameColorPopUpBtnAction(); });
    _positionPop = popUp(doc, "positionPop");
    // The entries follow the position enumeration order, because updateVideoAndDisplayNameSet uses
    // the stored position as the index. Entry 0 is left top, the fallback position.
    for (const char* key : {"set_btn_FontPosition_leftTop", "set_btn_FontPosition_rightTop",
                            "set_btn_FontPosition_leftBottom", "set_btn_FontPosition_rightBottom"})
        _positionPop->addItem(loc(key));
    _positionPop->setCurrentIndex(0);
    connect(_positionPop, &QComboBox::activated, this, [this] { p_displayNamePositionPopUpBtnAction(); });
}

void MtgUISetViewController::p_setupAssistantSection() {
    _assistantLable = label(_documentView, loc("set_btn_assist"), 15);
    _nowSpeakerCheckbox = new QCheckBox(loc("set_btn_nowShowSpeaker"), _documentView);
    _nowSpeakerCheckbox->setObjectName(QStringLiteral("nowSpeakerCheckbox"));
    _nowSpeakerCheckbox->setProperty("tag", 300);
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    // Registering true makes a missing key read as shown. The box is checked only when the stored
    // value is a boolean true.
    s.registerDefaults(UserDefaults::Value{{"ShowNowSpeaker", true}});
    const auto stored = s.object(QStringLiteral("ShowNowSpeaker"));
    _nowSpeakerCheckbox->setChecked(stored && stored->is_boolean() && stored->get<bool>());
    connect(_nowSpeakerCheckbox, &QCheckBox::clicked, this, [this] { p_nowSpeakerShowClick(); });
}

// Every control is placed relative to the one before it, starting below the camera block at 10 +
// block height. A block that grows from 250 to 450 pushes every section down 200 px, and the
// document grows from 1380 to 1580 by the same amount. So the bottom-up positions used for the
// tabs stay put. Example: a 330-wide document gives col = (330 − 268) / 2 = 31.
void MtgUISetViewController::p_layoutSections() {
    const int docWidth = _documentView->width();
    const int col = (docWidth - kColumnWidth) / 2;
    const int colRight = col + kColumnWidth;
    const int blockH = _videoPreviewContainer->height();
    _videoPreviewContainer->move(col, 10);
    const int blockBottom = 10 + blockH;

    // Microphone.
    _microphoneLable->adjustSize();
    _microphoneLable->setGeometry(col, blockBottom + 28, _microphoneLable->width(), 22);
    // The help button sits 4 px right of the title, its centre 1 px above the title's centre.
    centreOn(_helpBtn, right(_microphoneLable) + 4, centreY(_microphoneLable) - 1);
    _microphonePop->setGeometry((docWidth - kColumnWidth) / 2, bottom(_microphoneLable) + 8, kColumnWidth, 20);
    _audioImgView->move(col, bottom(_microphonePop) + 12);
    _microphoneSlider->resize(222, 20);
    centreOn(_microphoneSlider, right(_audioImgView) + 5, centreY(_audioImgView));
    _micVolumeLable->resize(35, 27);
    // The 35-wide label ends 3 px past the column's right edge (x = colRight − 32), its centre 7
    // px below the icon's centre.
    centreOn(_micVolumeLable, colRight + 3 - 35, centreY(_audioImgView) + 7);
    _micTipLable->adjustSize();
    _micTipLable->setGeometry(col, bottom(_audioImgView) + 13, _micTipLable->width(), 17);
    _micTestBtn->setGeometry(col, bottom(_micTipLable) + 4, 80, 32);
    for (int i = 0; i < static_cast<int>(_volumeArr.size()); ++i) {
        _volumeArr[i]->resize(8, 12);
        // The 8×12 bars start 12 px right of the test button and are spaced 20 px apart, so the
        // ten of them span 8 + 9 × 20 = 188 px.
        centreOn(_volumeArr[i], right(_micTestBtn) + 12 + 20 * i, centreY(_micTestBtn));
    }
    _micAutoCheck->setGeometry(col, bottom(_micTestBtn) + 12, 150, 17);

    // Speaker (placed from the hidden check box).
    _speakerLable->setGeometry(col, bottom(_micAutoCheck) + 28, 60, 22);
    _speakerPop->setGeometry((docWidth - kColumnWidth) / 2, bottom(_speakerLable) + 8, kColumnWidth, 20);
    // The hidden play button overlaps the speaker pop-up's right end.
    _playAudioBtn->setGeometry(colRight - 68, _speakerPop->y(), 68, 20);
    _speakerImgView->move(col, bottom(_speakerPop) + 12);
    _speakerSlider->resize(222, 20);
    centreOn(_speakerSlider, right(_speakerImgView) + 5, centreY(_speakerImgView));
    _speakerVolumeLable->resize(35, 27);
    centreOn(_speakerVolumeLable, colRight + 3 - 35, centreY(_speakerImgView) + 6);

    // Video mode.
    _videoModeLable->setGeometry(col, bottom(_speakerSlider) + 33, 120, 22);
    _videoModeLeftImgView->move(col, bottom(_videoModeLable) + 12);
    // The right image starts at colRight − 125. The full radio button and the colour label are
    // lined up with this x.
    centreOn(_videoModeRightImgView, colRight - 27 - 98, centreY(_videoModeLeftImgView));
    _fitRadioBtn->adjustSize();
    _fitRadioBtn->move(col, bottom(_videoModeLeftImgView) + 10);
    _fullRadioBtn->adjustSize();
    centreOn(_fullRadioBtn, _videoModeRightImgView->x(), centreY(_fitRadioBtn));

    // Display name.
    _displayNameSetLable->setGeometry(col, bottom(_fitRadioBtn) + 27, 120, 22);
    for (QLabel* l : {_fontLable, _colorLable, _positionLable}) l->adjustSize();
    _fontLable->setGeometry(col, bottom(_displayNameSetLable) + 12, _fontLable->width(), 17);
    _colorLable->setGeometry(_videoModeRightImgView->x(), bottom(_displayNameSetLable) + 12, _colorLable->width(), 17);
    _positionLable->setGeometry(col, bottom(_fontLable) + 24, _positionLable->width(), 17);
    // Each 92×20 pop-up sits 8 px right of its label, centred on it.
    for (auto [pop, lab] : {std::pair{_fontPop, _fontLable}, std::pair{_colorPop, _colorLable},
                            std::pair{_positionPop, _positionLable}}) {
        pop->resize(92, 20);
        centreOn(pop, right(lab) + 8, centreY(lab));
    }

    // Assistant.
    _assistantLable->setGeometry(col, bottom(_positionPop) + 27, 120, 22);
    _nowSpeakerCheckbox->adjustSize();
    _nowSpeakerCheckbox->move(col, bottom(_assistantLable) + 10);
}

// ----- heights, tabs and scrolling -----

void MtgUISetViewController::p_updateDocumentViewHeight() {
    // The document takes the viewport width, so the column is centred in the visible area. Its
    // height follows the engine's camera count (1380 or 1580).
    const int count = static_cast<int>(MtgEngineMgr::shared()._cameraDeviceArr.size());
    _documentView->resize(_scrollView->viewport()->width(), mtgset::documentHeight(count));
    p_layoutSections();
}

void MtgUISetViewController::p_updateVideoPreviewContainerHeight() {
    const int count = static_cast<int>(MtgEngineMgr::shared()._cameraDeviceArr.size());
    // The second slot is shown only with two or more cameras, and the block is 450 high then, else
    // 250.
    _videoPreviewContainer->setShowsSecondSlot(count > 1);
    _videoPreviewContainer->resize(kColumnWidth, mtgset::cameraBlockHeight(count));
    p_layoutSections();
}

// Returns null for a tag no tab carries.
MtgUIImageButton* MtgUISetViewController::tabButton(int tag) const {
    for (auto* t : _tabs)
        if (t->property("tag").toInt() == tag) return t;
    return nullptr;
}

// Returns 0 when no tab is selected; 0 is not a tab tag.
int MtgUISetViewController::selectedTab() const {
    for (auto* t : _tabs)
        if (t->_selected) return t->property("tag").toInt();
    return 0;
}

void MtgUISetViewController::p_selectTab(int tag) {
    // Exactly one tab is selected for a known tag. An unknown tag leaves every tab idle.
    for (size_t i = 0; i < _tabs.size(); ++i) {
        const TabInfo& info = kTabs[i];
        const bool on = info.tag == tag;
        _tabs[i]->setImageNamed(QString::fromLatin1(on ? info.selectedImage : info.image));
        _tabs[i]->setSelected(on);
    }
}

double MtgUISetViewController::visibleOrigin() const {
    // Turns the top-down scroll value into the bottom-up position. For example, a 1380 document
    // with a 600 viewport at value 0 gives 1380 − 0 − 600 = 780.
    return mtgset::visibleOriginForScrollValue(_scrollView->verticalScrollBar()->value(), _documentView->height(),
                                               _scrollView->viewport()->height());
}

void MtgUISetViewController::scrollToVisibleOrigin(double y) {
    // The value is clamped to the scrollable range.
    _scrollView->verticalScrollBar()->setValue(
        mtgset::scrollValueForVisibleOrigin(y, _documentView->height(), _scrollView->viewport()->height()));
    p_boundsDidChange();  // also when the value did not move
}

void MtgUISetViewController::p_leftBtnAction(int tag) {
    // The camera tab goes straight to the top, and the tab is reselected from the new position.
    if (tag == mtgset::cameraTab) {
        scrollToTop(_scrollView);
        p_boundsDidChange();
        return;
    }
    const auto target =
        mtgset::scrollTargetForTab(tag, _documentView->height(), _scrollView->viewport()->height());
    // A tag without a target (the unknown ones) does nothing.
    if (!target) return;
    // The section's place, and its title whole: the places were measured for other fonts and heights than
    // this system's, and a title cut at the window's top edge reads as a fault.
    const int documentHeight = _documentView->height(), visibleHeight = _scrollView->viewport()->height();
    int value = mtgset::scrollValueForVisibleOrigin(*target, documentHeight, visibleHeight);
    if (QWidget* title = p_sectionTitle(tag))
        value = mtgset::scrollValueShowingTitle(value, title->y(), title->y() + title->height(), 10,
                                                documentHeight, visibleHeight);
    _scrollView->verticalScrollBar()->setValue(value);
    p_boundsDidChange();  // also when the value did not move
}

// The camera tab has no title here because p_leftBtnAction handles it before the title is looked
// up.
QWidget* MtgUISetViewController::p_sectionTitle(int tag) const {
    switch (tag) {
        case mtgset::microphoneTab:
            return _microphoneLable;
        case mtgset::speakerTab:
            return _speakerLable;
        case mtgset::videoModeTab:
            return _videoModeLable;
        case mtgset::displayNameTab:
            return _displayNameSetLable;
        case mtgset::assistantTab:
            return _assistantLable;
        default:
            return nullptr;
    }
}

void MtgUISetViewController::p_boundsDidChange() {
    // The scroll bar signal is connected before the tabs are built, so a scroll during setup must
    // not select anything. A position in no tab's range leaves the selection as it is.
    if (_tabs.empty()) return;
    if (const auto tab = mtgset::tabForVisibleOrigin(visibleOrigin())) p_selectTab(*tab);
}

// ----- microphone -----

void MtgUISetViewController::updateMicrophoneSet() {
    const QString stored = MtgUserDefaultUtils::shared().audioRecordDeviceId();
    // Without a stored device id, only enablement is synced. The pop-up is not reloaded and the
    // slider is not restored.
    if (stored.isEmpty()) {
        p_syncMicrophoneEnabled();
        return;
    }
    reloadMicrophonePopUp(stored);
    p_syncMicrophoneEnabled();
    const auto v = static_cast<int>(MtgUserDefaultUtils::shared().audioRecordVolume());
    {
        // Blocking keeps p_micSliderValueChanged from writing the restored value back to the
        // store; the kit gets the volume from the next line instead.
        QSignalBlocker block(_microphoneSlider);
        _microphoneSlider->setValue(v);
    }
    if (auto kit = p_audioKit()) kit->setRecordDeviceVolume(v);
    _micVolumeLable->setText(mtgset::volumeText(v));
}

void MtgUISetViewController::reloadMicrophonePopUp(const QString& selectedDeviceId) {
    // Titles use each device's position in the engine's array. When no id matches, the current
    // entry is the one QComboBox picks on its first insert, the first item.
    _microphonePop->clear();
    const auto& mics = MtgEngineMgr::shared()._audioRecordDeviceArr;
    for (size_t i = 0; i < mics.size(); ++i) {
        if (!mics[i]) continue;
        _microphonePop->addItem(mtgset::audioDeviceTitle(static_cast<int>(i), mics[i]->deviceName));
        if (!selectedDeviceId.isEmpty() && selectedDeviceId == mics[i]->deviceID)
            _microphonePop->setCurrentIndex(_microphonePop->count() - 1);
    }
}

// Mended: the microphone controls are usable exactly while there is a microphone.
void MtgUISetViewController::p_syncMicrophoneEnabled() {
    // At most one of the two calls acts: disable when the engine lists no microphone, enable when
    // it lists one or more.
    disableMicrophoneIfNone();
    enableMicrophone();
}

void MtgUISetViewController::disableMicrophoneIfNone() {
    if (!MtgEngineMgr::shared()._audioRecordDeviceArr.empty()) return;
    _microphonePop->setEnabled(false);
    _microphoneSlider->setEnabled(false);
}

void MtgUISetViewController::enableMicrophone() {
    if (MtgEngineMgr::shared()._audioRecordDeviceArr.empty()) return;
    _microphonePop->setEnabled(true);
    _microphoneSlider->setEnabled(true);
}

void MtgUISetViewController::p_micDevicePopUpBtnAction() {
    const int index = _microphonePop->currentIndex();
    const auto& mics = MtgEngineMgr::shared()._audioRecordDeviceArr;
    // Pop-up entries are read as array indices. An out-of-range index or a null device is ignored.
    if (index < 0 || index >= static_cast<int>(mics.size()) || !mics[index]) return;
    const QString id = mics[index]->deviceID;
    // Picking the device that is already stored neither tells the engine nor writes the store.
    if (MtgUserDefaultUtils::shared().audioRecordDeviceId() == id) return;
    if (auto kit = p_audioKit()) kit->setRecordDevice(id);
    storeText("audioRecordDeviceId", id);
}

void MtgUISetViewController::p_micSliderValueChanged() {
    // Each slider step updates the label, sets the engine volume and stores the value.
    const int v = _microphoneSlider->value();
    _micVolumeLable->setText(mtgset::volumeText(v));
    if (auto kit = p_audioKit()) kit->setRecordDeviceVolume(v);
    storeUnsigned("audioRecordVolume", static_cast<quint64>(v));
}

void MtgUISetViewController::p_micTestBtnAction() {
    // Tracking is off while the test runs, so the highlight stays on during the countdown. A
    // second press while the timer exists stops the test instead.
    _micTestBtn->isNeedTracArea = false;
    _micTestBtn->setHighlighted(true);
    if (_micTimer) {
        stopMicTest();
        return;
    }
    if (auto kit = p_audioKit()) kit->startRecordDeviceTest();
    _isTestMic = true;
    // A ten-second countdown: the button reads the skip text with "(10s)", and one tick fires per
    // second.
    _micTimeNum = 10;
    _micTestBtn->setText(loc("set_btn_mictest_skip") + QStringLiteral("(%1s)").arg(*_micTimeNum));
    _micTimer = std::make_unique<QuilloTimer>();
    QPointer<MtgUISetViewController> weak(this);
    _micTimer->startRepeating(1000, [weak] {
        if (weak) weak->p_micphoneTimerChanged();
    });
}

void MtgUISetViewController::p_micphoneTimerChanged() {
    _micTestBtn->setHighlighted(true);
    // An unset count gives 1 − 1 = 0 and stops at once. Otherwise 10 goes down to 0 on the tenth
    // tick, about ten seconds later.
    _micTimeNum = _micTimeNum.value_or(1) - 1;
    _micTestBtn->setText(loc("set_btn_mictest_skip") + QStringLiteral("(%1s)").arg(*_micTimeNum));
    if (*_micTimeNum > 0) return;
    stopMicTest();
}

void MtgUISetViewController::stopMicTest() {
    // Stopping when no test runs does nothing. Otherwise the timer, engine test, button text,
    // tracking and highlight all return to idle and every bar goes grey.
    if (!_micTimer) return;
    _micTimer.reset();
    if (auto kit = p_audioKit()) kit->stopRecordDeviceTest();
    _micTestBtn->setHighlighted(false);
    _micTestBtn->isNeedTracArea = true;
    _micTestBtn->setText(loc("set_btn_testForMic"));
    _isTestMic = false;
    for (auto* bar : _volumeArr) bar->setLit(false);
}

void MtgUISetViewController::onRecordVolumeIndication(qint64 level) {
    // Bars light only while a test runs and a microphone exists; a negative level changes nothing.
    // A level of 55 lights 5 bars (55 / 100 × 10 = 5.5, truncated), bars 0 to 4.
    const auto lit = mtgset::litVolumeBars(level);
    if (!lit || !_isTestMic || MtgEngineMgr::shared()._audioRecordDeviceArr.empty()) return;
    for (int i = 0; i < static_cast<int>(_volumeArr.size()); ++i) _volumeArr[i]->setLit(i < *lit);
}

void MtgUISetViewController::p_micHelpBtnAction() {
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    // The link is the token's audioHelpUrl parameter, or empty when there is no token.
    const QString text = token ? token->paramString(QStringLiteral("audioHelpUrl"), QString()) : QString();
    // The link comes with the meeting's data: only a web address is handed to the system.
    if (!mtgset::isOpenableHelpUrl(text)) {
        // An empty link is dropped without a log line; only a non-empty one that was refused is
        // logged.
        if (!text.isEmpty()) MtgLogLocal::info(QStringLiteral("[app],settings,help link refused (not http or https)"));
        return;
    }
    // The text is trimmed before it becomes a URL. An empty opener means no link is opened.
    if (urlOpener()) urlOpener()(QUrl(text.trimmed()));
}

// ----- speaker -----

void MtgUISetViewController::p_refreshSpeakerButton() {
    // The delegate, if set, is told the speaker changed, so it can refresh its own speaker
    // control.
    if (auto* d = setDeleagte) d->onSpeakerDeviceChanged();
}

void MtgUISetViewController::updateSpeakerSet() {
    _speakerPop->clear();
    const auto& speakers = MtgEngineMgr::shared()._audioPlayDeviceArr;
    // With no speakers, both controls are disabled and the delegate is still told.
    if (speakers.empty()) {
        _speakerPop->setEnabled(false);
        _speakerSlider->setEnabled(false);
        p_refreshSpeakerButton();
        return;
    }
    // Every entry gets a title, with an empty name for a null device, so pop-up indices equal
    // array indices here.
    for (size_t i = 0; i < speakers.size(); ++i)
        _speakerPop->addItem(mtgset::audioDeviceTitle(static_cast<int>(i), speakers[i] ? speakers[i]->deviceName : QString()));
    // One speaker chosen, told to the engine once (stale marks cleared first).
    const int chosen = mtgset::chooseSpeaker(speakers, MtgUserDefaultUtils::shared().audioPlaybackId());
    // With −1, no entry is made current, the engine is not called and the delegate is not told.
    if (chosen >= 0) {
        _speakerPop->setCurrentIndex(chosen);
        if (auto kit = p_audioKit()) kit->setPlaybackDevice(speakers[chosen]->deviceID);
        p_refreshSpeakerButton();
    }
    _speakerPop->setEnabled(true);
    _speakerSlider->setEnabled(true);
    const auto v = static_cast<int>(MtgUserDefaultUtils::shared().audioPlaybackVolume());
    auto kit = p_audioKit();
    {
        // The blocker keeps these writes from storing the volume again. When the kit reports mute,
        // the controls show 0, but the engine keeps the stored volume set just above.
        QSignalBlocker block(_speakerSlider);
        _speakerSlider->setValue(v);
        _speakerVolumeLable->setText(mtgset::volumeText(v));
        if (kit) kit->setPlaybackDeviceVolume(v);
        if (kit && kit->playbackDeviceMute()) {
            _speakerSlider->setValue(0);
            _speakerVolumeLable->setText(mtgset::volumeText(0));
        }
    }
}

void MtgUISetViewController::p_speakerDevicePopUpBtnAction() {
    const int index = _speakerPop->currentIndex();
    const auto& speakers = MtgEngineMgr::shared()._audioPlayDeviceArr;
    // Every other non-null speaker loses its mark, and the one at the pop-up index is marked, told
    // to the engine, stored and reported. A null device at the index leaves no speaker marked.
    for (int i = 0; i < static_cast<int>(speakers.size()); ++i) {
        if (!speakers[i]) continue;
        if (i != index) {
            speakers[i]->isSelected = false;
            continue;
        }
        speakers[i]->isSelected = true;
        if (auto kit = p_audioKit()) kit->setPlaybackDevice(speakers[i]->deviceID);
        storeText("audioPlaybackId", speakers[i]->deviceID);
        p_refreshSpeakerButton();
    }
}

void MtgUISetViewController::p_speakerSliderValueChanged() {
    const int v = _speakerSlider->value();
    _speakerVolumeLable->setText(mtgset::volumeText(v));
    if (auto kit = p_audioKit()) kit->setPlaybackDeviceVolume(v);
    storeUnsigned("audioPlaybackVolume", static_cast<quint64>(v));
    // The posted change comes back to the onVolumeChange observer, which updates these controls
    // with the slider's signals blocked.
    MtgUIEvent::postVolumeChange(v);
}

void MtgUISetViewController::onAudioDeviceStateChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) {
    (void)deviceID;
    // A speaker change rebuilds the whole speaker section. A removed microphone reloads the pop-up
    // and can only disable the controls, while an added one reloads it and can re-enable them.
    switch (mtgset::audioChangeFor(deviceType, deviceState)) {
        case mtgset::AudioChange::speakers:
            updateSpeakerSet();
            break;
        case mtgset::AudioChange::microphoneRemoved:
            reloadMicrophonePopUp(MtgUserDefaultUtils::shared().audioRecordDeviceId());
            disableMicrophoneIfNone();
            break;
        case mtgset::AudioChange::microphoneAdded: {
            const QString stored = MtgUserDefaultUtils::shared().audioRecordDeviceId();
            reloadMicrophonePopUp(stored);
            p_syncMicrophoneEnabled();
            break;
        }
    }
}

// ----- video mode, display name, now speaking -----

void MtgUISetViewController::updateVideoAndDisplayNameSet() {
    auto& defaults = MtgUserDefaultUtils::shared();
    const auto mode = defaults.videoRenderMode();
    (mode && *mode == 1 ? _fullRadioBtn : _fitRadioBtn)->setChecked(true);
    _currentDisplayNameFont = defaults.displayNameFont();
    _currentDisplayNameColor = defaults.displayNameColor();
    _currentDisplayNamePosition = defaults.displayNamePosition();
    // The font entry moves only when the stored size matches one of the five entries.
    if (const auto entry = mtgset::entryForFont(*_currentDisplayNameFont)) _fontPop->setCurrentIndex(*entry);
    // The stored position is used as the pop-up index as it stands.
    if (_currentDisplayNamePosition) _positionPop->setCurrentIndex(static_cast<int>(*_currentDisplayNamePosition));
    if (_currentDisplayNameColor) _colorPop->setCurrentIndex(mtgset::entryForColour(*_currentDisplayNameColor));
    p_updateDocumentViewHeight();
}

void MtgUISetViewController::postDisplayShowConfig() {
    // A style read back out of range goes out as the default (left top, white).
    QVariantMap info;
    // The receiver gets the current position, size and colour together, even when only one of them
    // changed.
    info.insert(QString::fromLatin1(MtgUIEvent::kPosition),
                static_cast<qint64>(_currentDisplayNamePosition.value_or(DISPLAYNAMEPOSITION::LEFTTOP)));
    info.insert(QString::fromLatin1(MtgUIEvent::kFontSize), _currentDisplayNameFont.value_or(16.0f));
    info.insert(QString::fromLatin1(MtgUIEvent::kFontColor),
                static_cast<qint64>(_currentDisplayNameColor.value_or(DISPLAYNAMECOLOR::WHITE)));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::setVideoDisplayShowConfig), QVariant(), info);
}

void MtgUISetViewController::p_videoRenderRadioClick(int tag) {
    // Full (200) is mode 1 and fit (100) is mode 3. Any other tag does nothing, so neither the
    // delegate nor the store sees it.
    qint64 mode = 0;
    if (tag == 200) mode = 1;
    else if (tag == 100) mode = 3;
    else return;
    if (auto* d = setDeleagte) d->onVideoRenderModeChanged(mode);
    storeInt("videoRenderMode", mode);
}

void MtgUISetViewController::p_displayNameFontPopUpBtnAction() {
    // An index without a font leaves the size as it was; the style is still posted and the current
    // size, or 16, is stored.
    if (const auto font = mtgset::fontForEntry(_fontPop->currentIndex())) _currentDisplayNameFont = *font;
    postDisplayShowConfig();
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setDouble(QStringLiteral("disPlayNameFont"), _currentDisplayNameFont.value_or(16.0f));
    s.synchronize();
}

void MtgUISetViewController::p_displayNameColorPopUpBtnAction() {
    if (const auto colour = mtgset::colourForEntry(_colorPop->currentIndex())) _currentDisplayNameColor = *colour;
    postDisplayShowConfig();
    // A colour is stored only once one is known, after it has been posted.
    if (_currentDisplayNameColor) storeInt("disPlayNameColor", static_cast<qint64>(*_currentDisplayNameColor));
}

void MtgUISetViewController::p_displayNamePositionPopUpBtnAction() {
    if (const auto position = mtgset::positionForEntry(_positionPop->currentIndex()))
        _currentDisplayNamePosition = *position;
    postDisplayShowConfig();
    if (_currentDisplayNamePosition) storeInt("disPlayNamePosition", static_cast<qint64>(*_currentDisplayNamePosition));
}

void MtgUISetViewController::p_nowSpeakerShowClick() {
    // The store is written before the delegate hears of the change.
    const bool on = _nowSpeakerCheckbox->isChecked();
    UserDefaults& s = MtgUserDefaultUtils::shared().store();
    s.setBool(QStringLiteral("ShowNowSpeaker"), on);
    s.synchronize();
    if (auto* d = setDeleagte) d->onShowNowSpeakerChanged(on);
}
