// Draws the participant list's images (ovui_userlist_*.png) into a folder; not part of the build.
//   g++ -std=c++20 -fPIC make_userlist_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mkimg
//   QT_QPA_PLATFORM=offscreen /tmp/mkimg quillo/src/resources/images
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {

// The output folder, set once in main before any save call builds a path from it.
QString g_dir;

// Draws each image at twice its nominal size: the canvas is size times 2 square and the painter is
// scaled by 2, so draw callbacks work in nominal units from 0 to size. For example, size 28 gives
// a 56 by 56 file named name.png in g_dir. No device pixel ratio is stored in the image.
void save(const QString& name, int size, const std::function<void(QPainter&, double)>& draw) {
    const int scale = 2;  // drawn at twice the size shown
    QImage img(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so this transparent fill is what keeps undrawn
    // areas clear.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p, size);
    p.end();
    img.save(g_dir + "/" + name + ".png");
}

// Shared palette; each glyph takes one of these as its colour, while the slashes always use kRed.
const QColor kBlue(47, 128, 237), kGrey(130, 136, 148), kRed(229, 72, 77), kGreen(46, 170, 90);
const QColor kOrange(240, 150, 40), kDark(70, 74, 84);

// Draws a microphone in an s by s box from fractions of s; hover first lays a disc of the same
// colour at alpha 40 over the whole box, and slash draws a red diagonal last so it lies over the
// glyph.
void microphone(QPainter& p, double s, const QColor& c, bool slash, bool hover) {
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 40));
        p.drawEllipse(QRectF(0, 0, s, s));
    }
    // The pen width is 8 percent of s, which is 1.6 at the 20 used by the buttons here, and it
    // stays set for the arc and both lines below.
    p.setPen(QPen(c, s * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(c);
    // A corner radius of 0.12s is half the 0.24s width, so the capsule's ends are fully round.
    p.drawRoundedRect(QRectF(s * 0.38, s * 0.15, s * 0.24, s * 0.42), s * 0.12, s * 0.12);
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree, counted counter-clockwise from three o'clock, so a
    // start of 180 degrees with a span of 180 degrees sweeps the lower half, the cradle under the
    // capsule.
    p.drawArc(QRectF(s * 0.28, s * 0.3, s * 0.44, s * 0.38), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.68), QPointF(s * 0.5, s * 0.82));
    p.drawLine(QPointF(s * 0.38, s * 0.84), QPointF(s * 0.62, s * 0.84));
    if (slash) {
        p.setPen(QPen(kRed, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.2, s * 0.15), QPointF(s * 0.8, s * 0.85));
    }
}

// Uses the same box, hover disc and red slash rules as microphone; the body is a filled rounded
// rectangle and the lens a filled trapezoid to its right, both drawn with no pen.
void camera(QPainter& p, double s, const QColor& c, bool slash, bool hover) {
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 40));
        p.drawEllipse(QRectF(0, 0, s, s));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.52, s * 0.4), s * 0.08, s * 0.08);
    QPainterPath lens;
    lens.moveTo(s * 0.66, s * 0.45);
    lens.lineTo(s * 0.88, s * 0.32);
    lens.lineTo(s * 0.88, s * 0.68);
    lens.lineTo(s * 0.66, s * 0.55);
    lens.closeSubpath();
    p.drawPath(lens);
    if (slash) {
        p.setPen(QPen(kRed, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.15, s * 0.15), QPointF(s * 0.85, s * 0.85));
    }
}

// Paints a pale disc made with c.lighter(170) as background, then a head circle and shoulders in
// c; the chord keeps only the upper half of its ellipse, from 0.52s down to 0.77s, so the shape
// stays inside the box.
void person(QPainter& p, double s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.lighter(170));
    p.drawEllipse(QRectF(0, 0, s, s));
    p.setBrush(c);
    p.drawEllipse(QRectF(s * 0.35, s * 0.18, s * 0.3, s * 0.3));
    p.drawChord(QRectF(s * 0.2, s * 0.52, s * 0.6, s * 0.5), 0, 180 * 16);
}

// Draws the given glyph first and then a dark badge with a white plus over its lower right corner,
// so the badge covers whatever the glyph put there.
void group(QPainter& p, double s, const std::function<void(QPainter&, double)>& glyph) {
    glyph(p, s);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(QRectF(s * 0.62, s * 0.62, s * 0.36, s * 0.36));
    p.setPen(QPen(Qt::white, s * 0.06));
    p.drawLine(QPointF(s * 0.72, s * 0.8), QPointF(s * 0.88, s * 0.8));
    p.drawLine(QPointF(s * 0.8, s * 0.72), QPointF(s * 0.8, s * 0.88));
}

}  // namespace

int main(int argc, char** argv) {
    // A QGuiApplication must exist before fonts can be used, which the request button's text
    // needs; QT_QPA_PLATFORM=offscreen lets it start without a display.
    QGuiApplication app(argc, argv);
    g_dir = argc > 1 ? argv[1] : ".";
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(g_dir);

    // The host icon is the orange person with a yellow crown drawn in its top right corner, with
    // the crown's points touching the top edge.
    save("ovui_userlist_ic_host", 28, [](QPainter& p, double s) {
        person(p, s, kOrange);
        p.setBrush(QColor(255, 200, 40));
        p.setPen(Qt::NoPen);
        QPainterPath crown;
        crown.moveTo(s * 0.62, s * 0.12);
        crown.lineTo(s * 0.7, s * 0.0);
        crown.lineTo(s * 0.78, s * 0.1);
        crown.lineTo(s * 0.86, s * 0.0);
        crown.lineTo(s * 0.94, s * 0.12);
        crown.closeSubpath();
        p.drawPath(crown);
    });
    save("ovui_userlist_ic_presenter", 28, [](QPainter& p, double s) { person(p, s, kBlue); });
    save("ovui_userlist_ic_participant", 28, [](QPainter& p, double s) { person(p, s, kGrey); });
    // The device icons are 16 units, outlined in grey with a pen of 10 percent of s, which is 1.6
    // units here.
    save("ovui_userlist_ic_pc", 16, [](QPainter& p, double s) {
        p.setPen(QPen(kGrey, s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.5));
        p.drawLine(QPointF(s * 0.5, s * 0.65), QPointF(s * 0.5, s * 0.82));
        p.drawLine(QPointF(s * 0.28, s * 0.85), QPointF(s * 0.72, s * 0.85));
    });
    save("ovui_userlist_ic_mac", 16, [](QPainter& p, double s) {
        p.setPen(QPen(kGrey, s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.2, s * 0.64, s * 0.44), s * 0.06, s * 0.06);
        p.drawLine(QPointF(s * 0.05, s * 0.8), QPointF(s * 0.95, s * 0.8));
    });
    save("ovui_userlist_ic_mobile", 16, [](QPainter& p, double s) {
        p.setPen(QPen(kGrey, s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.3, s * 0.08, s * 0.4, s * 0.84), s * 0.08, s * 0.08);
        p.drawPoint(QPointF(s * 0.5, s * 0.78));
    });
    save("ovui_userlist_ic_tv", 16, [](QPainter& p, double s) {
        p.setPen(QPen(kGrey, s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(s * 0.08, s * 0.25, s * 0.84, s * 0.55));
        p.drawLine(QPointF(s * 0.35, s * 0.08), QPointF(s * 0.5, s * 0.25));
        p.drawLine(QPointF(s * 0.65, s * 0.08), QPointF(s * 0.5, s * 0.25));
    });
    save("ovui_userlist_ic_handsup", 20, [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawRoundedRect(QRectF(s * 0.28, s * 0.42, s * 0.46, s * 0.5), s * 0.12, s * 0.12);
        for (int i = 0; i < 4; ++i) {
            // Four fingers sit side by side at x 0.28, 0.40, 0.52 and 0.64 of s; the outer two
            // start 0.08s lower, at 0.20 instead of 0.12, so the middle ones stand taller.
            p.drawRoundedRect(QRectF(s * (0.28 + i * 0.12), s * (0.12 + (i == 0 || i == 3 ? 0.08 : 0)), s * 0.1,
                                     s * 0.42),
                              s * 0.05, s * 0.05);
        }
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.48, s * 0.22, s * 0.1), s * 0.05, s * 0.05);
    });
    save("ovui_userlist_btn_request", 25, [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        QFont f;
        // At s 25 this is int(15.0), a 15-unit font, which the painter's scale doubles along with
        // everything else.
        f.setPixelSize(int(s * 0.6));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, "?");
    });
    save("ovui_userlist_btn_more", 20, [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.setBrush(kDark);
        // Three dots at x 0.15, 0.42 and 0.69 of s, each 0.16s wide.
        for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(s * (0.15 + i * 0.27), s * 0.42, s * 0.16, s * 0.16));
    });
    save("ovui_userlist_btn_sort", 20, [](QPainter& p, double s) {
        p.setPen(QPen(kDark, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        // Three lines start from the same left edge and end at 0.85, 0.65 and 0.45 of s, so each
        // is shorter than the one above.
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(s * 0.15, s * (0.25 + i * 0.25)), QPointF(s * (0.85 - i * 0.2), s * (0.25 + i * 0.25)));
    });
    save("ovui_userlist_btn_fold", 15, [](QPainter& p, double s) {
        p.setPen(QPen(kDark, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        // The fold icon is a chevron pointing right and the unfold icon one pointing down.
        p.drawLine(QPointF(s * 0.35, s * 0.2), QPointF(s * 0.65, s * 0.5));
        p.drawLine(QPointF(s * 0.65, s * 0.5), QPointF(s * 0.35, s * 0.8));
    });
    save("ovui_userlist_btn_unfold", 15, [](QPainter& p, double s) {
        p.setPen(QPen(kDark, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.2, s * 0.35), QPointF(s * 0.5, s * 0.65));
        p.drawLine(QPointF(s * 0.5, s * 0.65), QPointF(s * 0.8, s * 0.35));
    });
    // One row per state: the file name suffix, the glyph colour, and whether the red slash and the
    // hover disc are drawn.
    struct Media {
        const char* suffix;
        QColor colour;
        bool slash;
        bool hover;
    };
    // Active states are green, closed ones grey with a slash, and unable ones a lighter grey
    // without a slash, at lighter(150) for normal and lighter(130) for hover.
    const Media mic[] = {{"active_normal", kGreen, false, false},       {"active_hover", kGreen, false, true},
                         {"active_closed_normal", kGrey, true, false},  {"active_closed_hover", kGrey, true, true},
                         {"unable_normal", kGrey.lighter(150), false, false}, {"unable_hover", kGrey.lighter(130), false, true}};
    for (const auto& m : mic) {
        // The lambda captures m by reference; this holds because save calls it before returning,
        // and so before the loop moves on.
        save(QString("ovui_userlist_btn_microphone_") + m.suffix, 20,
             [&](QPainter& p, double s) { microphone(p, s, m.colour, m.slash, m.hover); });
    }
    // The same six states for the camera; each suffix goes into the file name exactly as written.
    const Media cam[] = {{"active_normal", kGreen, false, false},       {"active_hover", kGreen, false, true},
                         {"active_closed_noraml", kGrey, true, false},  {"active_closed_hover", kGrey, true, true},
                         {"unable_normal", kGrey.lighter(150), false, false}, {"unable_hover", kGrey.lighter(130), false, true}};
    for (const auto& m : cam) {
        save(QString("ovui_userlist_btn_camera_") + m.suffix, 20,
             [&](QPainter& p, double s) { camera(p, s, m.colour, m.slash, m.hover); });
    }
    // In the group variants, active is the green glyph without a slash, while unable is grey with
    // a slash, unlike the single unable images above.
    save("ovui_userlist_btn_microphone_grounp_active_normal", 20,
         [](QPainter& p, double s) { group(p, s, [](QPainter& q, double t) { microphone(q, t, kGreen, false, false); }); });
    save("ovui_userlist_btn_microphone_grounp_unable_normal", 20,
         [](QPainter& p, double s) { group(p, s, [](QPainter& q, double t) { microphone(q, t, kGrey, true, false); }); });
    save("ovui_userlist_btn_camera_grounp_active_normal", 20,
         [](QPainter& p, double s) { group(p, s, [](QPainter& q, double t) { camera(q, t, kGreen, false, false); }); });
    save("ovui_userlist_btn_camera_grounp_unable_normal", 20,
         [](QPainter& p, double s) { group(p, s, [](QPainter& q, double t) { camera(q, t, kGrey, true, false); }); });
    return 0;
}
