// Draws the video list's and the video area's floating images (ovui_videolist_*.png, ovui_video_hide_btn_*.png,
// ovui_video_ic_auido_only.png) into a folder; not part of the build.
//   g++ -std=c++20 -fPIC make_videofloat_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mkvf
//   QT_QPA_PLATFORM=offscreen /tmp/mkvf quillo/src/resources/images/videofloat
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {

// The output folder, set in main before any save call.
QString g_dir;

// Makes a w by h image at twice that many pixels and sets its device pixel ratio to 2, so the
// painter works in w by h units without an explicit scale; for example, a 40 by 20 tab becomes an
// 80 by 40 file.
void save(const QString& name, int w, int h, const std::function<void(QPainter&)>& draw) {
    QImage img(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(2);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    img.save(g_dir + "/" + name + ".png");
}

// A chevron in a w x h box pointing "left", "right", "up" or "down".
void chevron(QPainter& p, QRectF r, const QString& dir, const QColor& c, double pen) {
    // The arm length a is 0.28 of the shorter side: 4.48 at 16 by 16 and 5.6 at 40 by 20. The tip
    // sits a/2 from the centre and the arms reach a to either side. Each branch chains its three
    // path calls with the comma operator, and any other dir string leaves the path empty, so
    // nothing is drawn.
    p.setPen(QPen(c, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF m = r.center();
    const double a = std::min(r.width(), r.height()) * 0.28;
    QPainterPath path;
    if (dir == "left") path.moveTo(m.x() + a / 2, m.y() - a), path.lineTo(m.x() - a / 2, m.y()), path.lineTo(m.x() + a / 2, m.y() + a);
    if (dir == "right") path.moveTo(m.x() - a / 2, m.y() - a), path.lineTo(m.x() + a / 2, m.y()), path.lineTo(m.x() - a / 2, m.y() + a);
    if (dir == "up") path.moveTo(m.x() - a, m.y() + a / 2), path.lineTo(m.x(), m.y() - a / 2), path.lineTo(m.x() + a, m.y() + a / 2);
    if (dir == "down") path.moveTo(m.x() - a, m.y() - a / 2), path.lineTo(m.x(), m.y() + a / 2), path.lineTo(m.x() + a, m.y() - a / 2);
    p.drawPath(path);
}

const QColor kBlue(47, 128, 237), kGrey(110, 116, 128), kLight(190, 196, 204);

void listButton(const QString& kind, const QString& state) {
    // Selected is blue, over a lighter blue, disable a light grey, and every other state, normal
    // included, the plain grey.
    const QColor c = state == "selected" ? kBlue : state == "over" ? QColor(80, 150, 240) : state == "disable" ? kLight : kGrey;
    save("ovui_videolist_btn_" + kind + "_" + state, 16, 16, [&](QPainter& p) {
        p.setPen(QPen(c, 1.4));
        p.setBrush(Qt::NoBrush);
        if (kind == "hide") {
            p.drawRoundedRect(QRectF(2, 5, 12, 6), 1.5, 1.5);
            p.drawLine(QPointF(3, 13.5), QPointF(13, 2.5));
        } else if (kind == "one") {
            p.drawRoundedRect(QRectF(2, 3, 12, 10), 1.5, 1.5);
        } else if (kind == "normal") {
            // Three bars 3.5 high start at 1.5, 6 and 10.5, so the last one ends at 14, inside the
            // 16-unit box.
            for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(3, 1.5 + i * 4.5, 10, 3.5), 1, 1);
        } else {
            // Any kind other than hide, one and normal is taken as the chevron's direction, so
            // only up, down, left or right draw a mark.
            chevron(p, QRectF(0, 0, 16, 16), kind, c, 1.8);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_dir);
    // Three kinds in three states make nine files; up and down below use disable instead of over,
    // for six more.
    for (const char* kind : {"hide", "one", "normal"})
        for (const char* state : {"normal", "over", "selected"}) listButton(kind, state);
    for (const char* kind : {"up", "down"})
        for (const char* state : {"normal", "selected", "disable"}) listButton(kind, state);
    save("ovui_videolist_drag", 30, 30, [](QPainter& p) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Three diagonal strokes in white at alpha 200, each shorter than the last: from (7,13) to
        // (17,23), from (7,17) to (13,23), and from (7,21) to (9,23).
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(7, 13 + i * 4), QPointF(17 - i * 4, 23));
    });
    // The hide buttons over the float strip: 40 x 20 tabs, a chevron on a dark, rounded-top tab.
    for (const char* dir : {"left", "right", "up", "down"})
        for (const char* state : {"normal", "hover", "disable"}) {
            // Up and down have no disable image, so the loop writes ten files from its twelve
            // combinations.
            if (QString(state) == "disable" && (QString(dir) == "up" || QString(dir) == "down")) continue;
            save(QStringLiteral("ovui_video_hide_btn_%1_%2").arg(dir, state), 40, 20, [&](QPainter& p) {
                const QColor bg = QString(state) == "hover" ? QColor(30, 34, 40, 230) : QColor(30, 34, 40, 180);
                p.setPen(Qt::NoPen);
                p.setBrush(bg);
                QPainterPath tab;
                // The tab is 24 tall but clipped to 20, so only its top corners show as rounded
                // and its bottom edge is square.
                tab.addRoundedRect(QRectF(0, 0, 40, 24), 5, 5);
                p.setClipRect(QRectF(0, 0, 40, 20));
                p.drawPath(tab);
                const QColor c = QString(state) == "disable" ? QColor(255, 255, 255, 70) : Qt::white;
                chevron(p, QRectF(0, 0, 40, 20), dir, c, 2);
            });
        }
    // The audio-only icon at 100 units: a faint white disc, then a microphone capsule whose radius
    // of 10 is half its width, a lower-half arc, a stem and a base.
    save("ovui_video_ic_auido_only", 100, 100, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(QRectF(5, 5, 90, 90));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(40, 22, 20, 36), 10, 10);
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(31, 32, 38, 36), 180 * 16, 180 * 16);
        p.drawLine(QPointF(50, 68), QPointF(50, 78));
        p.drawLine(QPointF(40, 78), QPointF(60, 78));
    });
    return 0;
}
