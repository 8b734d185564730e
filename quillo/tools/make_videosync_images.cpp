// Draws the failover notice's icon (ovui_audio_failover_normal.png) into a folder; not part of the build.
//   g++ -std=c++20 -fPIC make_videosync_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mkvs
//   QT_QPA_PLATFORM=offscreen /tmp/mkvs quillo/src/resources/images/videosync
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Two arrows chasing each other round a circle (the meeting moving to another server), amber on the
// notice's dark strip, with a small white dot in the middle.
void failoverIcon(const QString& dir) {
    constexpr int kSide = 25, kScale = 2;
    QImage img(kSide * kScale, kSide * kScale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(kScale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor amber(245, 166, 35);
    const QPointF c(kSide / 2.0, kSide / 2.0);
    const double r = 8.5;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.setPen(QPen(amber, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt's angles run counter-clockwise from three o'clock, in sixteenths of a degree.
    for (const int start : {20, 200}) {
        p.drawArc(box, start * 16, 140 * 16);
        // The head at the arc's counter-clockwise end, pointing on along the circle.
        const double a = (start + 140) * M_PI / 180.0;
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        const QPointF along(-std::sin(a), -std::cos(a));  // the direction of travel, screen coordinates
        const QPointF out(std::cos(a), -std::sin(a));     // away from the centre
        QPainterPath head;
        head.moveTo(tip + along * 3.6);
        head.lineTo(tip + out * 3.2 - along * 0.8);
        head.lineTo(tip - out * 3.2 - along * 0.8);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(amber);
        p.drawPath(head);
        p.setPen(QPen(amber, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 2.2, 2.2);
    p.end();
    img.save(dir + "/ovui_audio_failover_normal.png");
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(dir);
    failoverIcon(dir);
    return 0;
}
