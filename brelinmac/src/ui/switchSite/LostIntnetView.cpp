#include "LostIntnetView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "PlainText.h"
#include "QuilloViewExtensions.h"

QString LostIntnetView::sentence() {
    return QString::fromUtf8("连接失败, 请检查网络连接,          或                              ");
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
        "background: transparent; font-size: 16px; padding: 0; }");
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
    _textField = quillo::plainLabel(sentence(), this);
    _textField->setObjectName("lostNetText");
    _textField->setAlignment(Qt::AlignCenter);
    _textField->setTextInteractionFlags(Qt::NoTextInteraction);
    _textField->setFocusPolicy(Qt::NoFocus);
    QFont f = _textField->font();
    f.setPixelSize(16);
    _textField->setFont(f);
    _textField->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The buttons sit over the sentence's gaps (siblings above it, so the sentence takes no clicks).
    _retryBtn = linkButton(QString::fromUtf8("重试"), this);
    _retryBtn->setObjectName("lostNetRetry");
    _checkBtn = linkButton(QString::fromUtf8("站点设置"), this);
    _checkBtn->setObjectName("lostNetCheckSite");
    connect(_retryBtn, &QPushButton::clicked, this, &LostIntnetView::retry);
    connect(_checkBtn, &QPushButton::clicked, this, &LostIntnetView::checkSite);
    setupViews();
}

void LostIntnetView::setupViews() {
    const QPoint centre = rect().center();
    _ImageView->move(centre.x() - 120, centre.y() - 104);
    _textField->setFixedSize(600, 24);
    _textField->move(centre.x() - 18 - 300, _ImageView->geometry().bottom() + 1 + 40);
    _retryBtn->setFixedSize(40, 20);
    // The buttons sit over the sentence's two gaps, measured in the font in use.
    const QPoint text = _textField->pos();
    const QFontMetrics fm(_textField->font());
    const QString all = sentence();
    const int start = (600 - fm.horizontalAdvance(all)) / 2;
    const int firstGap = all.indexOf("          ");
    const int secondGap = all.indexOf(QString::fromUtf8("或")) + 1;
    const int retryCentre =
        start + fm.horizontalAdvance(all.left(firstGap)) + fm.horizontalAdvance(QString(10, ' ')) / 2;
    const int checkLeft =
        start + fm.horizontalAdvance(all.left(secondGap)) + fm.horizontalAdvance(QString(2, ' '));
    _retryBtn->move(text + QPoint(retryCentre - 20, 2));
    _checkBtn->setFixedSize(80, 20);
    _checkBtn->move(text + QPoint(checkLeft, 2));
    _retryBtn->raise();
    _checkBtn->raise();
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
