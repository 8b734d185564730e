/*
 * Builds the rows of the meeting information window and places every child at fixed pixel
 * positions, which are worked out again from the row's height on each resize. An information row
 * shows either a title and value or three setting texts. A host row holds a caption, an address
 * field and copy, share and help buttons. Each button carries an integer tag, and clickedWithBtn
 * passes that tag to clickedWithTag. The share button fills a popup owned by the row with a new
 * QrcodeViewController each time, and that view makes its QR image once and saves it through a
 * file dialog.
 */
#include "MeetingInfoRowViews.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "LocalizedString.h"
#include "MeetingInfoModel.h"
#include "MeetingInfoQrCode.h"
#include "MtgLogClasses.h"
#include "MtgMeetingInfoButton.h"
#include "PlainText.h"
#include "QuilloLanguage.h"
#include "QuilloModules.h"

using namespace meetinginfo;

namespace {

// The rows' plain labels are made here, with background filling turned off so that the row behind
// them shows through.
BaseTextField* plainLabel(QWidget* parent) {
    auto* l = new BaseTextField(parent);
    l->setAutoFillBackground(false);
    return l;
}

}  // namespace

// ----- information row -----

MeetingInfoTableRowView::MeetingInfoTableRowView(QWidget* parent) : QWidget(parent) {
    // All five labels exist from the start, so p_layout can place them without checks. The three
    // setting labels stay hidden until setTip is called with isSetting true.
    _tipLable = plainLabel(this);
    _tipLable->setObjectName(QStringLiteral("tipLable"));
    _infoLable = plainLabel(this);
    _infoLable->setObjectName(QStringLiteral("infoLable"));
    hostLabel = plainLabel(this);
    permissionLabel = plainLabel(this);
    loginLabel = plainLabel(this);
    for (BaseTextField* l : {hostLabel, permissionLabel, loginLabel}) l->hide();
    p_layout();
}

void MeetingInfoTableRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

// The title sits at x 30 and is 85 wide under Simplified Chinese, 100 otherwise. The value starts
// 25 px after it, for example 30 + 100 + 25 = 155. The three 20 px setting lines with 8 px gaps
// are 76 px tall in all and are centred: in a 100 px row, top = (100 - 76) / 2 = 12, giving lines
// at 12, 40 and 68.
void MeetingInfoTableRowView::p_layout() {
    const int h = height();
    const int tipWidth = QuilloLanguage::isSimplifiedChinese() ? 85 : 100;
    _tipLable->setGeometry(30, 0, tipWidth, h);
    const int valueLeft = 30 + tipWidth + 25;
    _infoLable->setGeometry(valueLeft, 0, 340, h);
    // The three settings stacked inside the row, 8 apart.
    const int line = 20, gap = 8;
    // The clamp at 0 keeps the first line at the row's top when the row is shorter than 76 px.
    const int top = std::max(0, (h - (3 * line + 2 * gap)) / 2);
    hostLabel->setGeometry(valueLeft, top, 340, line);
    permissionLabel->setGeometry(valueLeft, top + line + gap, 340, line);
    loginLabel->setGeometry(valueLeft, top + 2 * (line + gap), 340, line);
}

// Visibility is switched before either branch, so the value label and the setting labels never
// show together. In the setting branch `tip` and `info` are ignored: the caption is a fixed
// localized string and the texts come from settingTexts.
void MeetingInfoTableRowView::setTip(const QString& tip, const QString& info, bool isSetting,
                                     const std::optional<MtgUIMeetingInfo>& meetingInfo) {
    hostLabel->setVisible(isSetting);
    permissionLabel->setVisible(isSetting);
    loginLabel->setVisible(isSetting);
    _infoLable->setVisible(!isSetting);
    if (!isSetting) {
        _tipLable->setText(tip);
        _infoLable->setText(info);
        quillo::setPlainToolTip(_infoLable, info);
        p_layout();
        return;
    }
    _tipLable->setText(localizedString("meetingInfo_meetingsetting"));
    const QStringList texts = settingTexts(meetingInfo);
    // QStringList::value gives an empty string for a missing index, so fewer than three setting
    // texts leave the remaining labels blank rather than reading out of range.
    hostLabel->setText(texts.value(0));
    permissionLabel->setText(texts.value(1));
    loginLabel->setText(texts.value(2));
    p_layout();
}

// ----- QR view -----

QrcodeViewController::QrcodeViewController(const QString& text, QWidget* parent)
    : QWidget(parent), _qrCodeString(text) {
    setObjectName(QStringLiteral("QrcodeViewController"));
    setFixedSize(kViewSize);
    auto* caption = new QLabel(localizedString("share"), this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setGeometry(0, 13, kViewSize.width(), 26);
    // The image is made only here. A text that cannot be encoded leaves it null, so the image
    // label stays empty and the save button is disabled.
    _qrCodeIMage = makeQRCodeImage(_qrCodeString);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("qrImage"));
    // Centred in the 235 x 253 view: x = (235 - 140) / 2 = 47 and y = (253 - 137) / 2 = 58.
    const QPoint imageAt((kViewSize.width() - kImageSize.width()) / 2, (kViewSize.height() - kImageSize.height()) / 2);
    m_imageView->setGeometry(QRect(imageAt, kImageSize));
    if (!_qrCodeIMage.isNull()) {
        // Scaled without smoothing, so module edges stay hard. The aspect ratio is ignored, which
        // stretches the square code to 140 x 137.
        m_imageView->setPixmap(QPixmap::fromImage(
            _qrCodeIMage.scaled(kImageSize, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    }
    m_save = new MtgMeetingInfoButton(localizedString("toolbar_meetinginfo_save"), this);
    m_save->setObjectName(QStringLiteral("save"));
    // The button is centred horizontally (x 47) and sits 10 px under the image. The + 1 is needed
    // because geometry().bottom() is the last pixel row.
    m_save->setGeometry((kViewSize.width() - 140) / 2, m_imageView->geometry().bottom() + 1 + 10, 140, 30);
    m_save->addTrackArea();
    m_save->setEnabled(!_qrCodeIMage.isNull());  // nothing to save without an image
    QObject::connect(m_save, &QPushButton::clicked, this, [this] { p_saveQRImage(); });
}

QrcodeViewController::~QrcodeViewController() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

// The dialog opens without blocking and deletes itself on close, so this view may be gone before a
// file is picked. The QPointer captured in the lambda turns that case into a no-op. The proposed
// file is the localized share word plus ".png", in the Downloads folder.
void QrcodeViewController::p_saveQRImage() {
    if (_qrCodeIMage.isNull()) return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    auto* dialog = new QFileDialog(window(), QString(), QDir(folder).filePath(localizedString("share") + ".png"),
                                   QStringLiteral("PNG (*.png);;TIFF (*.tif *.tiff);;* (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<QrcodeViewController> self(this);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [self](const QString& path) {
        if (self && !path.isEmpty()) self->saveTo(path);
    });
    dialog->open();
}

// Returns saveQRImage's result, and shows a failure tip at the top when it fails.
bool QrcodeViewController::saveTo(const QString& path) {
    if (saveQRImage(_qrCodeIMage, path)) return true;
    MtgUITipManager::shared().showTip(localizedString("toolbar_meetinginfo_saveFailed"), TipImageType::lose,
                                      TipOrigin::top, 5);
    return false;
}

// ----- host row -----

MeetingInfoHostRowView::MeetingInfoHostRowView(QWidget* parent) : QWidget(parent) {
    _titlelable = plainLabel(this);
    _titlelable->setObjectName(QStringLiteral("titlelable"));
    _titleTextField = new CanEditTextField(this);
    _titleTextField->setObjectName(QStringLiteral("titleTextField"));
    _titleTextField->setFrameShape(QFrame::StyledPanel);
    _titleTextField->setProperty("elidesOnPurpose", true);  // an address of any length, whole when copied
    // The tag is read at click time, so a later change to a button's tag changes what its click
    // does without reconnecting.
    auto makeButton = [this](const QString& name, int tag) {
        auto* b = new MtgMeetingInfoButton(this);
        b->setObjectName(name);
        b->tag = tag;
        QObject::connect(b, &QPushButton::clicked, this, [this, b] { clickedWithBtn(b); });
        return b;
    };
    // The copy button starts at tag 0; the window assigns its working tag when it fills the row.
    copyBtn = makeButton(QStringLiteral("copyBtn"), 0);
    shareBtn = makeButton(QStringLiteral("shareBtn"), MeetingInfoTag::qrCode);
    helpBtn = makeButton(QStringLiteral("helpBtn"), MeetingInfoTag::help);
    const QPixmap help = resourceBundle().image(QStringLiteral("ovui_meetinginfo_btn_oval_help"));
    if (!help.isNull()) {
        helpBtn->setIcon(help);
        helpBtn->setIconSize(QSize(15, 15));
    } else {
        helpBtn->setText(QStringLiteral("?"));
    }
    helpBtn->setFlat(true);
    for (MtgMeetingInfoButton* b : {copyBtn, shareBtn, helpBtn}) b->addTrackArea();
    setFixedHeight(int(kHostRowHeight));
    p_layout();
}

MeetingInfoHostRowView::~MeetingInfoHostRowView() = default;

void MeetingInfoHostRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void MeetingInfoHostRowView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Popovers are windows of their own: they would stay up after the information window closed.
    if (m_sharePopOver) m_sharePopOver->hide();
    if (m_help) m_help->hide();
}

// Each item is vertically centred. The help button is at x 10 and the caption at 30 (85 wide). The
// field is at 114 + 1 + 25 = 140 (220 wide), then the copy button at 370 and the share button at
// 482, each 102 wide with 10 px gaps.
void MeetingInfoHostRowView::p_layout() {
    const int h = height();
    auto centred = [h](int height) { return (h - height) / 2; };
    helpBtn->setGeometry(10, centred(15), 15, 15);
    _titlelable->setGeometry(30, centred(32), 85, 32);
    _titleTextField->setGeometry(_titlelable->geometry().right() + 1 + 25, centred(32), 220, 32);
    copyBtn->setGeometry(_titleTextField->geometry().right() + 1 + 10, centred(24), 102, 24);
    shareBtn->setGeometry(copyBtn->geometry().right() + 1 + 10, centred(24), 102, 24);
}

void MeetingInfoHostRowView::clickedWithBtn(MtgMeetingInfoButton* sender) {
    if (sender) clickedWithTag(sender->tag, sender);
}

void MeetingInfoHostRowView::clickedWithTag(int tag, QWidget* sender) {
    switch (tag) {
    case MeetingInfoTag::copyLink:
    // Both copy tags put the field's full text on the clipboard; only the confirmation message
    // differs.
    case MeetingInfoTag::copyPassword: {
        // Only on this click does a value (a password among them) reach the clipboard.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(_titleTextField->text());
        }
        const char* key = tag == MeetingInfoTag::copyLink ? "toolbar_meetinginfo_copySuccess"
                                                          : "toolbar_meetinginfo_copyPWDSucess";
        MtgUITipManager::shared().showTip(localizedString(key), TipImageType::obtain, TipOrigin::top, 5);
        break;
    }
    case MeetingInfoTag::help:
        // The previous help popover is deleted first, so a row has at most one. Deleting a null
        // pointer does nothing.
        delete m_help.data();
        m_help = new MtgUIMeetingInfoPopoverVC(this);
        // The clicked button is passed as the anchor the popover is shown against.
        m_help->showPopover(localizedString("toolbar_meetinginfo_alive_tip"), sender,
                            palette().color(QPalette::WindowText));
        break;
    case MeetingInfoTag::qrCode:
        showQRCodePopover(_titleTextField->text());
        break;
    default:
        break;
    }
}

void MeetingInfoHostRowView::showQRCodePopover(const QString& text) {
    // The popup container is made once, as a child of the row, and kept. Only the QR view inside
    // it is replaced, and the old one is deleted first so the layout holds a single view.
    if (!m_sharePopOver) {
        m_sharePopOver = new QWidget(this, Qt::Popup);
        m_sharePopOver->setObjectName(QStringLiteral("sharePopOver"));
        auto* layout = new QVBoxLayout(m_sharePopOver);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    delete m_qrcode.data();
    m_qrcode = new QrcodeViewController(text, m_sharePopOver);
    m_sharePopOver->layout()->addWidget(m_qrcode);
    m_sharePopOver->adjustSize();
    // Under the row, centred on the rectangle of the QR button's column.
    const QRect anchor(415, 0, 235, 253);
    QPoint at = mapToGlobal(QPoint(anchor.center().x() - m_sharePopOver->width() / 2, height()));
    // On the row's screen: above the row where there is no room below it.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // When the popover would pass the bottom of the available area, it moves up to end at the
        // row's top edge.
        if (at.y() + m_sharePopOver->height() > area.bottom() + 1) at.setY(mapToGlobal(QPoint(0, 0)).y() - m_sharePopOver->height());
        // The inner max keeps the upper bound at or above the lower one when the popover is wider
        // than the area, which std::clamp requires.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - m_sharePopOver->width())));
        at.setY(std::max(at.y(), area.top()));
    }
    m_sharePopOver->move(at);
    m_sharePopOver->show();
}
