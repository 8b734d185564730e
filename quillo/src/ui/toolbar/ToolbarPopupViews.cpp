/*
 * Draws the toolbar's two network level icons, the network summary panel and the loudspeaker's
 * volume pop-up. A level icon picks one of six preloaded images for its direction by the clamped
 * level and writes the rate in a band under it. Once addTrackArea() has run, it reports the
 * pointer entering and leaving through trackAreaBlock. The summary panel and the volume pop-up
 * take themselves out of their parent as soon as the pointer leaves them. The volume slider
 * reports only the user's moves, because updateVolume() guards its own changes.
 */
#include "ui/toolbar/ToolbarPopupViews.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include "LocalizedString.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloViewExtensions.h"
#include "toolbar/ToolbarGeometry.h"

// Does nothing for a null view or one with no parent; the view is hidden before it is detached, so
// it never appears on its own.
void removeFromSuperview(QWidget* view) {
    if (!view || !view->parentWidget()) return;
    view->hide();
    view->setParent(nullptr);
}

// ----- MtgUIShowNetWorkLevelView -----

MtgUIShowNetWorkLevelView::MtgUIShowNetWorkLevelView(QWidget* parent) : QWidget(parent) {
    // Index equals level, so each list holds six images, for levels 0 to 5.
    for (int q = 0; q <= 5; ++q) {
        netUpImageArray.append(
            resourceBundle().image(QStringLiteral("ovui_toolbar_btn_network_up_Q%1").arg(q)));
        netDownImageArray.append(
            resourceBundle().image(QStringLiteral("ovui_toolbar_btn_network_down_Q%1").arg(q)));
    }
}

MtgUIShowNetWorkLevelView::~MtgUIShowNetWorkLevelView() = default;

void MtgUIShowNetWorkLevelView::addTrackArea() {
    // Enter and leave still arrive without this; the flag decides whether they reach
    // trackAreaBlock.
    tracArea = true;
    setAttribute(Qt::WA_Hover, true);
}

QString MtgUIShowNetWorkLevelView::shownImageName() const {
    // An unset netValue counts as level 0; an upward level of 3 gives
    // "ovui_toolbar_btn_network_up_Q3".
    if (!isUpNet) return {};
    return QStringLiteral("ovui_toolbar_btn_network_%1_Q%2")
        .arg(*isUpNet ? QStringLiteral("up") : QStringLiteral("down"))
        .arg(toolbargeo::clampedNetLevel(netValue.value_or(0)));
}

void MtgUIShowNetWorkLevelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QFont f = systemFontOfSize(9);
    // The rate is written across the lower edge, under the image: the image takes the square above it.
    const double band = netTextString ? std::max(13.0, QFontMetricsF(f).height()) : 0;
    const QRectF imageRect = toolbargeo::netLevelImageRect(size(), band);
    if (isUpNet) {
        // Levels outside 0-5 are clamped; the engine reports 0-5 only.
        const auto& list = *isUpNet ? netUpImageArray : netDownImageArray;
        const int index = toolbargeo::clampedNetLevel(netValue.value_or(0));
        // Also skips the draw if a list is shorter than the level, or if that level's image is
        // null.
        if (index < list.size() && !list[index].isNull())
            p.drawPixmap(imageRect, list[index], QRectF(list[index].rect()));
    }
    if (netTextString) {
        p.setFont(f);
        p.setPen(Qt::white);
        noteDrawnText(this, *netTextString, f, width());
        // The band is given from the bottom edge and turned into top-down coordinates, so the text
        // sits along the lower edge.
        p.drawText(toolbargeo::toTopDown(QRectF(0, 0, width(), band), height()),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, *netTextString);
    }
}

void MtgUIShowNetWorkLevelView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Reports nothing unless tracking is on and a closure is set.
    if (tracArea && trackAreaBlock) trackAreaBlock(true);
}

void MtgUIShowNetWorkLevelView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (tracArea && trackAreaBlock) trackAreaBlock(false);
}

// ----- MtgUINetWorkTextLabel -----

void MtgUINetWorkTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF fm(font());
    QString widest;
    for (const QString& line : text().split(QLatin1Char('\n')))
        if (fm.horizontalAdvance(line) > fm.horizontalAdvance(widest)) widest = line;
    noteDrawnText(this, widest, font(), width());
    double y = 0;
    // Each line gets its own row, one font height plus lineSpacing apart, and is elided at the
    // right if it is too wide; with a 16-point font and spacing 14 the rows start at 0, 30 and 60.
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        p.drawText(QRectF(0, y, width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(line, Qt::ElideRight, width()));
        y += fm.height() + lineSpacing;
    }
}

// ----- MtgUIShowAbstractNetWorkInfoView -----

MtgUIShowAbstractNetWorkInfoView::MtgUIShowAbstractNetWorkInfoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, true);
    netWorkShowText = new MtgUINetWorkTextLabel(this);
    netWorkShowText->setTextFormat(Qt::PlainText);
    netWorkShowText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_button = new QPushButton(localizedString(QStringLiteral("toolbar_netWork")), this);
    connect(m_button, &QPushButton::clicked, this, [this] { p_showMoreInfo(); });
}

void MtgUIShowAbstractNetWorkInfoView::setNetWorkText(const QString& text) {
    netWorkShowText->setText(text);
    netWorkShowText->update();
}

void MtgUIShowAbstractNetWorkInfoView::p_showMoreInfo() {
    if (showDetailNetInfoBlock) showDetailNetInfoBlock();
}

void MtgUIShowAbstractNetWorkInfoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUIShowAbstractNetWorkInfoView::relayout() {
    const double w = width(), h = height();
    // For a 200 by 160 panel the text box is 185 wide and 120 high at (15, 20), and the button is
    // 160 by 20 at (20, 125), centred and 15 above the bottom.
    netWorkShowText->setGeometry(QRectF(15, 20, w - 15, 0.75 * h).toRect());
    m_button->setGeometry(QRectF((w - 0.8 * w) / 2, h - 15 - 20, 0.8 * w, 20).toRect());
}

void MtgUIShowAbstractNetWorkInfoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

void MtgUIShowAbstractNetWorkInfoView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    isMouseEnter = true;
}

void MtgUIShowAbstractNetWorkInfoView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    isMouseEnter = false;
    // isMouseEnter is cleared before the panel detaches itself, so the owner reads false once it
    // is gone.
    removeFromSuperview(this);
}

// ----- MtgUIVoiceShowView -----

MtgUIVoiceShowView::MtgUIVoiceShowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, true);
    _voiceSlider = new QSlider(Qt::Vertical, this);
    _voiceSlider->setRange(0, 100);
    // sliderValue starts at 0, so the slider and the label both start at 0.
    _voiceSlider->setValue(sliderValue.value_or(0));
    connect(_voiceSlider, &QSlider::valueChanged, this, [this] {
        // Changes made by updateVolume() are not reported back to the closure or the notification
        // centre.
        if (!m_updating) p_slideChangedWithSlider(_voiceSlider);
    });
    _slideTextField = new QLabel(QString::number(sliderValue.value_or(0)), this);
    _slideTextField->setTextFormat(Qt::PlainText);
    _slideTextField->setAlignment(Qt::AlignCenter);
}

void MtgUIVoiceShowView::updateVolume(qint32 volume) {
    // The guard covers setValue, which emits valueChanged synchronously; the stored value and the
    // label are still updated here.
    m_updating = true;
    sliderValue = volume;
    _voiceSlider->setValue(volume);
    _slideTextField->setText(QString::number(volume));
    m_updating = false;
}

void MtgUIVoiceShowView::p_slideChangedWithSlider(QSlider* slider) {
    const qint32 v = slider->value();
    sliderValue = v;
    // The closure hears the move before the label changes and before the notification goes out.
    if (slideChangedClosure) slideChangedClosure(slider, v);
    _slideTextField->setText(QString::number(v));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::onVolumeChange), v);
}

void MtgUIVoiceShowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MtgUIVoiceShowView::relayout() {
    const auto layout = toolbargeo::voiceShowLayout(size());
    // The layout rects are measured from the bottom edge, so each is converted with the current
    // height.
    _slideTextField->setGeometry(toolbargeo::toTopDown(layout.text, height()).toRect());
    _voiceSlider->setGeometry(toolbargeo::toTopDown(layout.slider, height()).toRect());
}

void MtgUIVoiceShowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
}

void MtgUIVoiceShowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    isMouseEnter = true;
}

void MtgUIVoiceShowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    isMouseEnter = false;
    // Like the summary panel, leaving the pop-up removes it at once.
    removeFromSuperview(this);
}
