#include "LostIntnetView.h"

#include <QContextMenuEvent>
#include <algorithm>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "AppSettings.h"
#include "PlainText.h"
#include "QuilloViewExtensions.h"

// The view's texts are fixed, as the system has them, in every language: the sentence with its two blank
// stretches (ten spaces after the second comma, thirty after the "or") and the two buttons that sit over them.
QString LostIntnetView::sentence() {
    return QString::fromUtf8("\u8fde\u63a5\u5931\u8d25, \u8bf7\u68c0\u67e5\u7f51\u7edc\u8fde\u63a5,") +
           QString(10, QLatin1Char(' ')) + QString::fromUtf8("\u6216") + QString(30, QLatin1Char(' '));
}

// A stopped page is said in the same fixed way, with the same blanks for the buttons.
QString LostIntnetView::pageStoppedSentence() {
    return QString::fromUtf8("\u7ad9\u70b9\u9875\u9762\u5df2\u505c\u6b62\u8fd0\u884c,") + QString(10, QLatin1Char(' ')) +
           QString::fromUtf8("\u6216") + QString(30, QLatin1Char(' '));
}

void LostIntnetView::setPageStopped(bool stopped) {
    const QString text = stopped ? pageStoppedSentence() : sentence();
    if (_textField->text() == text) return;
    _textField->setText(text);
    setupViews();
}

QString LostIntnetView::retryTitle() {
    return QString::fromUtf8("\u91cd\u8bd5");
}

QString LostIntnetView::checkSiteTitle() {
    return QString::fromUtf8("\u7ad9\u70b9\u8bbe\u7f6e");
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
    _textField = quillo::plainLabel(sentence(), this);
    _textField->setObjectName("lostNetText");
    _textField->setTextInteractionFlags(Qt::NoTextInteraction);
    _textField->setFocusPolicy(Qt::NoFocus);
    _textField->setAlignment(Qt::AlignCenter);
    QFont f = _textField->font();
    f.setPixelSize(systemFontPixels(16));
    _textField->setFont(f);
    _retryBtn = linkButton(retryTitle(), _textField);
    _retryBtn->setObjectName("lostNetRetry");
    _checkBtn = linkButton(checkSiteTitle(), _textField);
    _checkBtn->setObjectName("lostNetCheckSite");
    connect(_retryBtn, &QPushButton::clicked, this, &LostIntnetView::retry);
    connect(_checkBtn, &QPushButton::clicked, this, &LostIntnetView::checkSite);
    setupViews();
}

void LostIntnetView::setupViews() {
    const QPoint centre = rect().center();
    _ImageView->move(centre.x() - 120, centre.y() - 104);
    // The sentence 600 wide under the picture, its centre 18 left of the picture's. The buttons sit over the
    // sentence's blank stretches, placed by the font's own widths: the retry button in the middle of the ten
    // spaces, the site-settings button one space into the thirty.
    const int width = 600;
    _textField->setGeometry(centre.x() - 18 - width / 2, _ImageView->geometry().bottom() + 1 + 40, width, 24);
    const QString text = _textField->text();
    const QFontMetrics fm(_textField->font());
    const int left = (width - fm.horizontalAdvance(text)) / 2;
    const qsizetype firstStretch = std::max<qsizetype>(0, text.indexOf(QString(10, QLatin1Char(' '))));
    const qsizetype orAt = firstStretch + 10;
    const int stretchStart = left + fm.horizontalAdvance(text.left(firstStretch));
    const int orStart = left + fm.horizontalAdvance(text.left(orAt));
    const int afterOr = left + fm.horizontalAdvance(text.left(orAt + 1));
    const int space = fm.horizontalAdvance(QLatin1Char(' '));
    _retryBtn->setFixedSize(std::max(40, _retryBtn->sizeHint().width()), 20);
    _checkBtn->setFixedSize(std::max(80, _checkBtn->sizeHint().width()), 20);
    const int y = (_textField->height() - 20) / 2;
    _retryBtn->move((stretchStart + orStart) / 2 - _retryBtn->width() / 2, y);
    _checkBtn->move(afterOr + space, y);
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
