/*
 * Implements the small widgets of the site panel, and each one reacts only to its own Qt events.
 * Colours come from the application palette when they are read, and the drop-down row reuses the
 * input field's selection colour so the two match. SiteTextField passes link clicks to a delegate;
 * SetTableRowView emits the text it shows. SetInputTextField keeps its border width and colour in
 * fields and mirrors them into a style sheet that is rebuilt on every change.
 */
#include "SiteControls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "QuilloViewExtensions.h"

namespace {
// The colour is read from the application palette at each call, so a view gets whatever the
// palette holds when that view is built.
QColor windowBackground() {
    return QApplication::palette().color(QPalette::Window);
}
QColor labelColor() {
    return QApplication::palette().color(QPalette::WindowText);
}
}  // namespace

SiteMainView::SiteMainView(QWidget* parent) : QWidget(parent) {
    // The background is set once, at construction.
    setBackgroundColor(this, windowBackground());
}

void SetErrorBackView::mousePressEvent(QMouseEvent* event) {
    // An accepted press is not passed on to the parent widget, so a click on the error panel never
    // reaches what lies behind it.
    event->accept();
}

void ExtenButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Nothing changes until setupTrackingArea() has turned tracking on; the pressed look from
    // setDown stands in for the highlight and emits no clicked signal.
    if (m_tracking) {
        m_highlighted = true;
        setDown(true);
    }
}

void ExtenButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (m_tracking) {
        m_highlighted = false;
        setDown(false);
    }
}

QRectF ConfigButtonCell::titleRect(const QRectF& bounds, const QSizeF& titleSize) {
    // Only the x position depends on the bounds: a 200-wide cell with an 80-wide title gives x 60,
    // and y stays at 100 whatever the cell's height.
    return QRectF((bounds.width() - titleSize.width()) * 0.5, 100, titleSize.width(), titleSize.height());
}

QRectF ConfigButtonCell::imageRect(const QRectF& bounds) {
    // A cell 40 high gives y (40 - 15) * 0.5 = 12.5; x and the 15 x 15 size never change.
    return QRectF(10, (bounds.height() - 15) * 0.5, 15, 15);
}

ConfigBackButton::ConfigBackButton(QWidget* parent) : QPushButton(parent) {}

void ConfigBackButton::paintEvent(QPaintEvent* event) {
    // The fill covers the whole rect after the base paint, which hides the standard button look;
    // the white text then goes on top of it.
    QPushButton::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), SetInputTextField::selectedControlColor());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, doneText());
}

SiteTextField::SiteTextField(QWidget* parent) : QLabel(parent) {
    // Rich text lets the anchors from setPieces render. LinksAccessibleByMouse makes a click emit
    // linkActivated without making the text selectable.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QFont f = font();
    f.setPixelSize(systemFontPixels(16));
    setFont(f);
    connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
        // Only the two hrefs that setPieces writes are forwarded; any other href, or a null
        // delegate, drops the click.
        if (siteDelegate && (link == "retryStr" || link == "checkSiteStr"))
            siteDelegate->siteTextFieldDidClick(link);
    });
}

void SiteTextField::setPieces(const QString& lead, const QString& retry, const QString& middle,
                              const QString& check) {
    // The two links look like links: the palette's link colour, underlined.
    const QString linkColor = QApplication::palette().color(QPalette::Link).name();
    // Every visible piece is HTML-escaped, so a retry text of "Try <again>" shows literally as
    // "Try &lt;again&gt;" and cannot add markup; the href names are fixed literals.
    const auto link = [&](const char* name, const QString& text) {
        return QString("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%3</a>")
            .arg(name, linkColor, text.toHtmlEscaped());
    };
    setText(lead.toHtmlEscaped() + link("retryStr", retry) + middle.toHtmlEscaped() +
            link("checkSiteStr", check));
}

SetBaseTextField::SetBaseTextField(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // site names and addresses come from outside
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setTextColor(Qt::black);
}

// m_color only feeds textColor(); the label is drawn in the palette's WindowText colour.
void SetBaseTextField::setTextColor(const QColor& color) {
    m_color = color;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

SetInputTextField::SetInputTextField(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_Hover);
    p_border(1, quietBorderColor());
}

// Each call replaces the whole style sheet. HexArgb keeps the alpha, so the quiet colour with
// alpha 26 is written as "#1a000000".
void SetInputTextField::p_border(int width, const QColor& color) {
    m_borderWidth = width;
    m_borderColor = color;
    setStyleSheet(QString("QLineEdit { border: %1px solid %2; border-radius: 2px; padding: 0 4px; }")
                      .arg(width)
                      .arg(color.name(QColor::HexArgb)));
}

void SetInputTextField::enterEvent(QEnterEvent* event) {
    QLineEdit::enterEvent(event);
    // Entering always sets the 2-pixel selection border, which replaces an error border as well.
    p_border(2, selectedControlColor());
}

void SetInputTextField::leaveEvent(QEvent* event) {
    QLineEdit::leaveEvent(event);
    p_border(1, quietBorderColor());
}

void SetInputTextField::mousePressEvent(QMouseEvent* event) {
    // The callback runs before the line edit handles the press; an empty std::function is skipped.
    if (textFieldMouseDown) textFieldMouseDown();
    QLineEdit::mousePressEvent(event);
}

SetTableRowView::SetTableRowView(const QString& text, QWidget* parent) : QWidget(parent) {
    setFixedHeight(36);
    setAttribute(Qt::WA_Hover);
    textLable = new SetBaseTextField(this);
    textLable->setText(text);
    textLable->setTextColor(labelColor());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(textLable);
}

void SetTableRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The same selection colour as the input field's hover border.
    textLable->setTextColor(SetInputTextField::selectedControlColor());
}

void SetTableRowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    textLable->setTextColor(labelColor());
}

void SetTableRowView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The press itself, not a release, emits the row's current label text.
    emit clicked(textLable->text());
}
