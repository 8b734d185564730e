#include "LostIntnetView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "AppSettings.h"
#include "PlainText.h"
#include "QuilloViewExtensions.h"

QString LostIntnetView::sentence() {
    return appString("checkNetworkConnection");
}

QString LostIntnetView::orWord() {
    return appString("or");
}

QString LostIntnetView::pageStoppedSentence() {
    return appString("pageStopped");
}

void LostIntnetView::setPageStopped(bool stopped) {
    const QString text = stopped ? pageStoppedSentence() : sentence();
    if (_textField->text() == text) return;
    _textField->setText(text);
    setupViews();
}

namespace {
// The picture: a cloud with a broken link, drawn once.
QPixmap lostNetPicture() {
    QPixmap pm(240, 208);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#D6EEFB"));
    p.drawEllipse(QRectF(40, 60, 90, 90));
    p.drawEllipse(QRectF(95, 40, 110, 110));
    p.drawRoundedRect(QRectF(40, 105, 165, 45), 22, 22);
    p.setPen(QPen(QColor("#37B9EF"), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(95, 172), QPointF(115, 152));
    p.drawLine(QPointF(130, 137), QPointF(150, 117));
    p.setPen(QPen(QColor("#EC1B12"), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(112, 128), QPointF(133, 149));
    return pm;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        "QPushButton { color: #37B9EF; text-decoration: underline; border: none; "
        "background: transparent; padding: 0; }");
    QFont f = b->font();
    f.setPixelSize(systemFontPixels(16));
    b->setFont(f);
    return b;
}
}  // namespace

LostIntnetView::LostIntnetView(QWidget* parent) : QWidget(parent) {
    setObjectName("lostNetView");
    setBackgroundColor(this, palette().color(QPalette::Window));
    _ImageView = new QLabel(this);
    _ImageView->setObjectName("lostNetPicture");
    _ImageView->setPixmap(lostNetPicture());
    _ImageView->setFixedSize(240, 208);
    auto makeText = [this](const QString& text, const char* name) {
        QLabel* l = quillo::plainLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setFocusPolicy(Qt::NoFocus);
        QFont f = l->font();
        f.setPixelSize(systemFontPixels(16));
        l->setFont(f);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    _textField = makeText(sentence(), "lostNetText");
    _orField = makeText(orWord(), "lostNetOr");
    _retryBtn = linkButton(appString("Retry"), this);
    _retryBtn->setObjectName("lostNetRetry");
    _checkBtn = linkButton(appString("checkSiteSettings"), this);
    _checkBtn->setObjectName("lostNetCheckSite");
    connect(_retryBtn, &QPushButton::clicked, this, &LostIntnetView::retry);
    connect(_checkBtn, &QPushButton::clicked, this, &LostIntnetView::checkSite);
    setupViews();
}

void LostIntnetView::setupViews() {
    const QPoint centre = rect().center();
    _ImageView->move(centre.x() - 120, centre.y() - 104);
    // One line under the picture: each piece as wide as its text, the whole line centred.
    QList<QWidget*> pieces = {_textField, _retryBtn, _orField, _checkBtn};
    int total = 0;
    for (QWidget* w : pieces) {
        // As wide as its text: a label's own size hint is kept from its first text, so a label is measured.
        const auto* label = qobject_cast<QLabel*>(w);
        const int width = label ? label->fontMetrics().horizontalAdvance(label->text()) +
                                      2 * (label->margin() + label->frameWidth()) + 1
                                : w->sizeHint().width();
        w->setFixedSize(width, 24);
        total += w->width();
    }
    int x = centre.x() - total / 2;
    const int y = _ImageView->geometry().bottom() + 1 + 40;
    for (QWidget* w : pieces) {
        w->move(x, y);
        x += w->width();
    }
}

void LostIntnetView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setupViews();
}

void LostIntnetView::retry() {
    if (_lostNetDelegate) _lostNetDelegate->lostNetRetry();
}

void LostIntnetView::checkSite() {
    if (_lostNetDelegate) _lostNetDelegate->lostNetCheckSite();
}

void LostIntnetView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

void LostIntnetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
