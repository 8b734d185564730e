// The toolbar controls' geometry as pure functions, without widgets.
//
// Rectangles follow the convention each control is specified in: the views that are drawn bottom-up (the
// request-pending dots, the duration ring, the volume pop-up, the meeting-style pop-over) take the lower-left
// corner as origin; the button cells, drawn in the button's own top-down coordinates, take the upper-left
// one. The widgets convert with toTopDown() where they need to.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtGlobal>
#include <array>
#include <optional>

// Where the request-pending animation sits on its button.
enum class ReqOrigin : int { top = 1, left = 2, bottom = 3, right = 4, verticalCenter = 5, levelCenter = 6 };

// The event an image button reports to its closure (only DOWN is sent by the button itself).
enum class BUTTONSTATUS : int { ENTERED = 200, EXITED = 400, DOWN = 401 };

namespace toolbargeo {

std::optional<ReqOrigin> reqOriginFromRawValue(qint64 raw);
std::optional<BUTTONSTATUS> buttonStatusFromRawValue(qint64 raw);

// A rectangle of a bottom-up system of height `parentHeight` in top-down coordinates (and back).
QRectF toTopDown(const QRectF& bottomUp, double parentHeight);

// ----- request-pending animation -----
// Whether starting the animation at `origin` switches the button's dark cover on.
bool reqOriginCovers(ReqOrigin origin);
// True for the vertical bar (4 wide, 20 high).
bool reqOriginIsVertical(ReqOrigin origin);
// The bar's frame inside a button of size `button`, lower-left origin.
QRectF reqAnimationFrame(ReqOrigin origin, QSizeF button);
// The three dot centres, in drawing order, inside a bar of size `bar`, lower-left origin.
std::array<QPointF, 3> reqDotCentres(ReqOrigin origin, QSizeF bar);
constexpr double kReqDotRadius = 2.0;
constexpr qint64 kReqStepMs = 300;

// ----- microphone-level wave -----
// The offset of the wave's oval clip, (0.67 - 0.005 V) H: the factor in single precision, the product in double.
double waveClipY(qint64 volume, double imageHeight);

// ----- cells (top-down, in the button's own bounds) -----
// The title button cell: the icon square above the title.
QRectF titleCellImageRect(const QRectF& bounds);
QRectF titleCellTitleRect(const QRectF& bounds);
// The image button cell: a 15 x 15 icon 10 from the left, the title of size `titleSize` right after it.
QRectF imageButtonCellImageRect(double height);
QRectF imageButtonCellTitleRect(double height, QSizeF titleSize);

// ----- switch -----
// The knob's frame in a track of size `track` (lower-left origin): wider while the mouse is down (`active`),
// on the right when `on`.
QRectF switchKnobRect(QSizeF track, bool active, bool on);
constexpr double kSwitchAnimationSeconds = 0.4;

// ----- small views -----
// How far the vertically centred text cell insets its frame at top and bottom: floor((H - ceil(h)) * 0.5) in
// single precision, for a frame of height H and a font of bounding height h (negative: the frame grows).
double textFieldDy(double frameHeight, double fontHeight);
// The end angle (radians) of the duration ring's bright arc, clockwise from the top.
double durationRingEndAngle(float progress);
// The rectangle of the duration text for a view of width `frameWidth` (lower-left origin).
QRectF durationRingTextRect(double frameWidth);

// ----- network level -----
// The image index for a reported level: levels outside 0-5 are clamped.
int clampedNetLevel(qint64 level);
// Where the level image is drawn in a view of size `view` (top-down) whose lower `textHeight` carries the
// rate: the largest square above the text, centred across.
QRectF netLevelImageRect(QSizeF view, double textHeight);

// ----- volume pop-up -----
struct VoiceShowLayout {
    QRectF text;    // lower-left origin
    QRectF slider;  // lower-left origin
};
VoiceShowLayout voiceShowLayout(QSizeF popup);

}  // namespace toolbargeo
