/*
 * Draws a furred figure and a list-row background in code and registers them as named images. Each
 * motion function turns a frame number into a `Pose`, and `drawFigure` paints that pose from back
 * to front. `registerPictures` ties the drawing functions to names in the asset store, and
 * `frames` calls it before fetching a numbered sequence, so its callers need no set-up step. The
 * names built when registering and when fetching must stay alike: prefix plus an index from 0.
 */
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSize>

#include <cmath>
#include <numbers>

#include "Platform/UI/AssetStore.hpp"

namespace character {

namespace {

constexpr QSize kFrameSize(100, 100);
constexpr QSize kRowSize(320, 80);

const QColor kFur(232, 121, 46);
const QColor kFurShade(196, 96, 34);
const QColor kCream(246, 240, 230);
const QColor kDark(58, 40, 34);
const QColor kLeg(86, 54, 42);

/// One drawing of the figure in a 100 × 100 box, feet on y = 90, facing right. Angles in
/// degrees, measured from straight down, positive forward.
struct Pose {
    double lift = 0;         // the whole figure raised by this much
    double lean = 0;         // forward tilt around the feet
    double nearLeg = 0, farLeg = 0;
    double nearKnee = 0, farKnee = 0; // bend of the lower leg, backwards
    double nearArm = 0, farArm = 0;
    double tail = 0;
    double armLength = 15;
    bool peace = false;      // the far paw, raised, shows two fingers
    bool cheer = false;      // open mouth
};

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Sine goes to x and cosine to y because y grows downwards: 0 points down, 90 points right and 180
// points up. From (50, 68), an angle of 90 and a length of 12 end at (62, 68).
QPointF limbEnd(QPointF from, double angle, double length) {
    return from + QPointF(std::sin(radians(angle)) * length, std::cos(radians(angle)) * length);
}

void drawLeg(QPainter& p, QPointF hip, double angle, double knee, const QColor& colour) {
    const QPointF kneePoint = limbEnd(hip, angle, 12);
    // The bend is subtracted, so a positive knee swings the lower leg backwards: an angle of −24
    // with a knee of 19.2 puts it at −43.2.
    const QPointF foot = limbEnd(kneePoint, angle - knee, 11);
    p.setPen(QPen(colour, 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({hip, kneePoint, foot}));
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    // The ellipse reaches 3 behind the ankle and 5 in front, which makes the foot point forward.
    p.drawEllipse(QRectF(foot.x() - 3, foot.y() - 2.5, 8, 5));
}

void drawArm(QPainter& p, QPointF shoulder, double angle, double length, const QColor& colour, bool peace) {
    const QPointF paw = limbEnd(shoulder, angle, length);
    p.setPen(QPen(colour, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(shoulder, paw);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(paw, 3.2, 3.2);
    // The two fingers spread 14 degrees to either side of the arm's own direction, so they follow
    // the arm.
    if (peace) {
        p.setPen(QPen(kDark, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(paw, limbEnd(paw, angle - 14, 7));
        p.drawLine(paw, limbEnd(paw, angle + 14, 7));
    }
}

void drawTail(QPainter& p, double sway) {
    p.save();
    // Moving the origin to the root of the tail makes `sway` turn it about the point where it
    // meets the body. The tail points left, so a positive sway raises its end.
    p.translate(40, 64);
    p.rotate(sway);
    QPainterPath tail;
    tail.moveTo(0, -3);
    tail.cubicTo(-10, -8, -22, -6, -28, -20);
    tail.cubicTo(-24, -8, -14, 4, 0, 4);
    tail.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kFurShade);
    p.drawPath(tail);
    QPainterPath tip;
    tip.moveTo(-22, -11);
    tip.cubicTo(-25, -14, -27, -17, -28, -20);
    tip.cubicTo(-25, -15, -22, -12, -18, -9);
    tip.closeSubpath();
    p.setBrush(kCream);
    p.drawPath(tip);
    p.restore();
}

// The head has fixed coordinates and takes only `cheer` from the pose; it moves with the body
// through the transform that `drawFigure` has set. The ears come first so that the skull covers
// their bases.
void drawHead(QPainter& p, bool cheer) {
    p.setPen(Qt::NoPen);
    // Ears behind the head.
    p.setBrush(kFur);
    p.drawPolygon(QPolygonF({QPointF(46, 30), QPointF(47, 14), QPointF(55, 25)}));
    p.drawPolygon(QPolygonF({QPointF(57, 25), QPointF(63, 13), QPointF(66, 29)}));
    p.setBrush(kDark);
    p.drawPolygon(QPolygonF({QPointF(49, 27), QPointF(48.5, 18), QPointF(53, 25)}));
    p.drawPolygon(QPolygonF({QPointF(59, 25), QPointF(62.5, 17), QPointF(64, 27)}));
    // Skull and snout.
    p.setBrush(kFur);
    p.drawEllipse(QPointF(56, 36), 12, 11);
    QPainterPath snout;
    snout.moveTo(60, 31);
    snout.quadTo(72, 35, 78, 40);
    snout.quadTo(70, 45, 58, 45);
    snout.closeSubpath();
    p.drawPath(snout);
    p.setBrush(kCream);
    QPainterPath cheek;
    cheek.moveTo(50, 42);
    cheek.quadTo(62, 49, 76, 41);
    cheek.quadTo(66, 47, 58, 46);
    cheek.quadTo(52, 46, 50, 42);
    p.drawPath(cheek);
    p.setBrush(kDark);
    p.drawEllipse(QPointF(78, 40), 2.4, 2.1);  // nose
    p.drawEllipse(QPointF(63, 33.5), 1.9, 2.3); // eye
    if (cheer) {
        p.setBrush(QColor(150, 40, 40));
        p.drawEllipse(QPointF(68, 44.5), 3, 2);
    }
}

void drawFigure(QPainter& p, const QSize& size, const Pose& pose) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Qt applies the last transform to the points first: the figure tilts about its feet at (50,
    // 90), is then raised, and is scaled last. The lift therefore stays vertical whatever the
    // lean, and a lift of 5 becomes 10 pixels at a size of 200.
    p.scale(size.width() / 100.0, size.height() / 100.0);
    p.translate(0, -pose.lift);
    p.translate(50, 90);
    p.rotate(pose.lean);
    p.translate(-50, -90);

    const QPointF hip(50, 68);
    const QPointF shoulder(53, 50);
    // Painting order gives the depth: the tail and the darker far limbs go behind the body, the
    // near leg, head and near arm in front. Moving a call changes what covers what.
    drawTail(p, pose.tail);
    drawLeg(p, hip + QPointF(-2, 0), pose.farLeg, pose.farKnee, kLeg.darker(125));
    drawArm(p, shoulder + QPointF(-3, 0), pose.farArm, pose.armLength, kFurShade.darker(115), pose.peace);
    p.setPen(Qt::NoPen);
    p.setBrush(kFur);
    p.drawEllipse(QPointF(50, 58), 11, 14);
    p.setBrush(kCream);
    p.drawEllipse(QPointF(54, 60), 6, 10);
    drawLeg(p, hip + QPointF(2, 0), pose.nearLeg, pose.nearKnee, kLeg);
    drawHead(p, pose.cheer);
    drawArm(p, shoulder, pose.nearArm, pose.armLength, kFur, false);
    p.restore();
}

// A full turn spread over `count` frames. Frame `count` would equal frame 0, so a sequence loops
// without a doubled frame.
double cycle(int frame, int count) { return 2 * std::numbers::pi * frame / count; }

// The lambda captures `draw` and `i` by value, as it may run after the loop has ended.
void registerSequence(const char* prefix, int count, void (*draw)(QPainter&, const QSize&, int)) {
    for (int i = 0; i < count; ++i)
        platform::AssetStore::registerImage(std::string(prefix) + std::to_string(i), kFrameSize,
                                            [draw, i](QPainter& painter, const QSize& size) { draw(painter, size, i); });
}

} // namespace

void drawWalk(QPainter& painter, const QSize& size, int frame) {
    const double phase = cycle(frame, kWalkFrames);
    // Sine drives the legs and cosine the lift, so the figure is lowest with its legs furthest
    // apart and 2 higher as they pass. Only the leg that is behind bends: a swing of −24 gives the
    // near knee 19.2 and the far knee 0. The arms swing against the legs.
    const double swing = 24 * std::sin(phase);
    drawFigure(painter, size,
               Pose{.lift = 2 * std::abs(std::cos(phase)),
                    .lean = 3,
                    .nearLeg = swing,
                    .farLeg = -swing,
                    .nearKnee = std::max(0.0, -swing) * 0.8,
                    .farKnee = std::max(0.0, swing) * 0.8,
                    .nearArm = -swing * 0.8,
                    .farArm = swing * 0.8,
                    .tail = 6 * std::sin(phase)});
}

void drawRun(QPainter& painter, const QSize& size, int frame) {
    const double phase = cycle(frame, kRunFrames);
    // The same scheme as the walk with a wider stride. The 20 added to both arms carries them
    // forward: a swing of 42 puts them at about −26 and 66.
    const double swing = 42 * std::sin(phase);
    drawFigure(painter, size,
               Pose{.lift = 5 * std::abs(std::cos(phase)),
                    .lean = 14,
                    .nearLeg = swing,
                    .farLeg = -swing,
                    .nearKnee = std::max(0.0, -swing) * 1.2,
                    .farKnee = std::max(0.0, swing) * 1.2,
                    .nearArm = -swing * 1.1 + 20,
                    .farArm = swing * 1.1 + 20,
                    .tail = -18 + 8 * std::sin(phase)});
}

void drawWin(QPainter& painter, const QSize& size, int frame) {
    // Half a sine over the sequence: 0 on the first and last frames, so the jump starts and ends
    // on the ground. Dividing by `kWinFrames - 1` needs at least two frames.
    const double jump = std::sin(std::numbers::pi * frame / (kWinFrames - 1));
    // Half the frame count per turn makes the paws wave twice in an even-length sequence; the near
    // arm moves between 126 and 154 degrees.
    const double wave = 14 * std::sin(cycle(frame, kWinFrames / 2));
    drawFigure(painter, size,
               Pose{.lift = 14 * jump,
                    .nearLeg = 10 * jump,
                    .farLeg = -6 * jump,
                    .nearKnee = 30 * jump,
                    .farKnee = 24 * jump,
                    .nearArm = 140 + wave,
                    .farArm = -140 - wave,
                    .tail = 10 * std::sin(cycle(frame, kWinFrames)),
                    .armLength = 27,
                    .cheer = true});
}

void drawStop(QPainter& painter, const QSize& size, int frame) {
    // The running stride dies away; the last frame is the standing pose.
    const double left = 1.0 - double(frame) / (kStopFrames - 1);
    // The stride repeats every 6 frames whatever `kStopFrames` is, while `left` falls from 1 to 0
    // and shrinks it. The lean also dips back by up to 4 midway, so at `left` = 0.5 it is 7 − 4 =
    // 3. At the end the limbs hang straight down, unlike the raised paw of `drawStanding`.
    const double swing = 40 * left * std::sin(cycle(frame, 6));
    drawFigure(painter, size,
               Pose{.lift = 4 * left * std::abs(std::cos(cycle(frame, 6))),
                    .lean = 14 * left - 4 * std::sin(std::numbers::pi * (1 - left)),
                    .nearLeg = swing,
                    .farLeg = -swing,
                    .nearKnee = std::max(0.0, -swing),
                    .farKnee = std::max(0.0, swing),
                    .nearArm = -swing,
                    .farArm = swing,
                    .tail = -16 * left});
}

void drawStanding(QPainter& painter, const QSize& size) {
    // The far arm is painted before the head, so it needs the extra length: at −150 degrees and 26
    // long the paw lands near (37, 27), clear of the skull, whose left edge is at 44.
    drawFigure(painter, size,
               Pose{.nearLeg = 6, .farLeg = -6, .nearArm = 8, .farArm = -150, .tail = 4, .armLength = 26, .peace = true});
}

void drawPackRow(QPainter& painter, const QSize& size, bool selected) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The insets are fixed units, not scaled: a 320 × 80 row gets a 316 × 74 frame, and its marker
    // bar stands at x = 10, 50 high.
    const QRectF frame = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 3, -2, -3);
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, selected ? QColor(74, 91, 110) : QColor(44, 45, 49));
    fill.setColorAt(1, selected ? QColor(50, 62, 77) : QColor(30, 31, 34));
    painter.setPen(QPen(selected ? QColor(137, 146, 155) : QColor(62, 64, 68), 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 8, 8);
    // A bar at the leading edge marks the chosen pack.
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? QColor(140, 190, 235) : QColor(70, 72, 77));
    painter.drawRoundedRect(QRectF(frame.left() + 8, frame.top() + 12, 4, frame.height() - 24), 2, 2);
    painter.restore();
}

void registerPictures() {
    // The standing picture serves as the mark that the whole set is registered, so repeated calls
    // do nothing.
    if (platform::AssetStore::contains(kStanding)) return;
    registerSequence(kWalkPrefix, kWalkFrames, drawWalk);
    registerSequence(kRunPrefix, kRunFrames, drawRun);
    registerSequence(kWinPrefix, kWinFrames, drawWin);
    registerSequence(kStopPrefix, kStopFrames, drawStop);
    platform::AssetStore::registerImage(kStanding, kFrameSize, drawStanding);
    for (const bool selected : {true, false})
        platform::AssetStore::registerImage(selected ? kPackRowOn : kPackRowOff, kRowSize,
                                            [selected](QPainter& painter, const QSize& size) {
                                                drawPackRow(painter, size, selected);
                                            });
}

// The images come back in frame order, and a `count` of 0 gives an empty list. `prefix` and
// `count` should be a pair that `registerPictures` uses, since the names are not checked here.
std::vector<QImage> frames(const std::string& prefix, int count, double devicePixelRatio) {
    registerPictures();
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i) images.push_back(platform::AssetStore::image(prefix + std::to_string(i), devicePixelRatio));
    return images;
}

} // namespace character
