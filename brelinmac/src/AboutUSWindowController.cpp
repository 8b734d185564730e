/*
 * Builds a fixed-size About dialog from four stacked rows. The first row is a header with a
 * painted logo, the version line and a faint one-pixel separator. The other three are row views
 * that each show one string list from buildData as plain labels above a hairline. heightOfRow
 * gives both each row's height and its y offset, so the dialog's fixed height of 153 + 126 + 63 +
 * 46 must stay equal to the sum of that table. present centres the finished dialog on the primary
 * screen and brings it to the front.
 */
#include "AboutUSWindowController.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "AppSettings.h"
#include "HttpManager.h"

namespace {
// An 88x88 pixmap at device pixel ratio 2 is 44x44 logical points, so every coordinate below is in
// that 44-point space. It draws a gradient rounded square with white shapes on top.
QPixmap aboutLogo() {
    QPixmap pm(88, 88);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient g(0, 0, 44, 44);
    g.setColorAt(0, QColor("#2F80ED"));
    g.setColorAt(1, QColor("#37B9EF"));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, 44, 44), 10, 10);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(9, 14, 18, 16), 3, 3);
    p.drawPolygon(QPolygonF({QPointF(27, 20), QPointF(35, 15), QPointF(35, 29), QPointF(27, 24)}));
    return pm;
}

// Labels start hidden so that only the fields configure fills become visible. Plain text format
// keeps the strings from being read as rich text.
QLabel* plainText(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->hide();
    return l;
}
}  // namespace

// Every row view owns exactly five labels. The first is drawn in a darkened light gray to set it
// apart from the lines below it.
ABoutUSTableRowView::ABoutUSTableRowView(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < 5; ++i) _textFieldArray << plainText(this);
    QPalette p = _textFieldArray[0]->palette();
    p.setColor(QPalette::WindowText, QColor(Qt::lightGray).darker(130));
    _textFieldArray[0]->setPalette(p);
}

// Layout depends on width(), so the view must be resized before this call, as the dialog
// constructor does. The first two labels take their size-hint height and width 400. The other
// three are 20 high and 90% of the width. With size-hint heights of 16, the tops are y = 10, 31,
// 52, 72 and 92.
void ABoutUSTableRowView::configure(int row, const QList<QStringList>& data) {
    int y = 10;
    for (int i = 0; i < 5; ++i) {
        QLabel* f = _textFieldArray[i];
        const int h = i < 2 ? f->sizeHint().height() : 20;
        const int w = i < 2 ? 400 : static_cast<int>(width() * 0.9);
        f->setGeometry(15, y, w, h);
        y += h + (i == 0 ? 5 : i == 1 ? 5 : 0);
    }
    // QList::value gives an empty list for an index out of range, so a row with no data leaves
    // every label hidden. Row 1 reads data[0].
    const QStringList list = data.value(row - 1);
    // Labels past the list's length are not hidden here; they keep whatever visibility they
    // already had.
    for (int i = 0; i < list.size() && i < 5; ++i) {
        _textFieldArray[i]->setText(list[i]);
        _textFieldArray[i]->show();
    }
}

void ABoutUSTableRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(QColor(Qt::lightGray), 0.5));
    p.drawLine(QPointF(0, height()), QPointF(width(), height()));
}

// Rows outside 0–3 get height 0.
int AboutUSWindowController::heightOfRow(int row) {
    static const int heights[] = {153, 126, 63, 46};
    return row >= 0 && row < 4 ? heights[row] : 0;
}

QList<QStringList> AboutUSWindowController::buildData() {
    // No telephone, e-mail or post code lines: the site gives none, and made-up ones would mislead.
    return {{appString("toolbar_aboutUS_company"), appString("toolbar_aboutUS_marlowenAddress")},
            {appString("toolbar_aboutUS_callUS"), appString("toolbar_aboutUS_callMe")},
            {appString("toolbar_aboutUS_copyRight")}};
}

QString AboutUSWindowController::versionLine() {
    return appString("toolbar_aboutUS_verson") + HttpManager::shortVersion();
}

AboutUSWindowController::AboutUSWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("ahoutWindow");
    setWindowTitle(appString("about"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    constexpr int kWidth = 430;
    // The fixed height of 388 is the sum of the heightOfRow table.
    setFixedSize(kWidth, 153 + 126 + 63 + 46);
    const QList<QStringList> data = buildData();
    int y = 0;
    for (int row = 0; row < 4; ++row) {
        QWidget* view = nullptr;
        if (row == 0) {
            view = new QWidget(this);
            auto* logo = new QLabel(view);
            logo->setObjectName("aboutLogo");
            logo->setPixmap(aboutLogo());
            // The logo is centred horizontally at x = (430 − 44) / 2 = 193, and the version label
            // at x = 115 sits 5 points below it (y = 106).
            logo->setGeometry((kWidth - 44) / 2, 57, 44, 44);
            auto* version = new QLabel(versionLine(), view);
            version->setObjectName("aboutVersion");
            version->setAlignment(Qt::AlignCenter);
            version->setGeometry((kWidth - 200) / 2, 57 + 44 + 5, 200, 20);
            auto* separator = new QWidget(view);
            separator->setAutoFillBackground(true);
            QPalette p = separator->palette();
            QColor c(Qt::lightGray);
            c.setAlphaF(0.4);
            p.setColor(QPalette::Window, c);
            separator->setPalette(p);
            // The separator lies 20 points below the version label, at y = 146, drawn in light
            // gray at 40% opacity.
            separator->setGeometry(0, 57 + 44 + 5 + 20 + 20, kWidth, 1);
        } else {
            auto* r = new ABoutUSTableRowView(this);
            // Sized before configure, because configure lays its labels out from width().
            r->resize(kWidth, heightOfRow(row));
            r->configure(row, data);
            view = r;
        }
        view->setObjectName(QString("aboutRow%1").arg(row));
        // Rows are stacked at y = 0, 153, 279 and 342. m_rows is filled in row order, so
        // rowView(i) returns the view named aboutRow<i>.
        view->setGeometry(0, y, kWidth, heightOfRow(row));
        y += heightOfRow(row);
        m_rows << view;
    }
}

void AboutUSWindowController::present() {
    // The top-left point is the screen's available centre minus the dialog's own centre. Without a
    // primary screen, the dialog keeps its current position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}
