/*
 * Draws rows of line icons and colours the one that a fraction selects. Each draw function takes
 * its working rectangle from stylekit::pickerGroup, asks its own selectedIcon for a number, and
 * strokes paths whose points are fractions of that rectangle. The icons lie inside the same share
 * of the width that selects them, so a fraction measured along the width picks the icon drawn
 * there. Moving an icon therefore means checking the thresholds too, and the other way round.
 */
#include "Kestrix/UI/Controls/StyleKits/PickerStyleKits.hpp"

#include <QPainter>
#include <QPainterPath>

#include <initializer_list>
#include <vector>

#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

namespace {

using stylekit::oval;
using stylekit::rectangle;
using stylekit::rgb;
using stylekit::roundedRect;

// The first pair colours the LFO and filter pickers, the second the two oscillator pickers.
const QColor kBlueSelected = rgb(0.455, 0.624, 0.725);
const QColor kGreyUnselected = rgb(0.533, 0.533, 0.533);
const QColor kOscSelected = rgb(168 / 255.0, 197 / 255.0, 230 / 255.0);
const QColor kOscUnselected = rgb(137 / 255.0, 146 / 255.0, 155 / 255.0);

// Turns fractions of the rectangle into painter coordinates. An LFO frame of 209 × 40 at the
// origin gives a group 209 wide and 38 high starting at y = 1, so (0.49282, 0.36842) lands at
// about (103, 15).
struct Group {
    QRectF g;
    QPointF at(double fx, double fy) const { return QPointF(g.left() + fx * g.width(), g.top() + fy * g.height()); }
};

// Joins the points by straight lines and leaves the path open. The first point has to be a moveTo,
// or the line would start from the path's default position at the origin. An empty list gives an
// empty path.
QPainterPath polyline(const Group& group, std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        const QPointF p = group.at(point.x(), point.y());
        if (first) {
            path.moveTo(p);
            first = false;
        } else {
            path.lineTo(p);
        }
    }
    return path;
}

// A curve given as end point, first control, second control (fractions of the group).
void curveTo(QPainterPath& path, const Group& group, QPointF end, QPointF c1, QPointF c2) {
    path.cubicTo(group.at(c1.x(), c1.y()), group.at(c2.x(), c2.y()), group.at(end.x(), end.y()));
}

// The pen is 2 units wide whatever the frame's size, so icons grow while their lines stay equally
// thick. Clearing the brush matters because drawPath would otherwise fill the open shapes. Pen and
// brush stay changed after the call.
void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, Qt::PenCapStyle cap) {
    QPen pen(color, 2);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// Five equal intervals: (…, 0.2] icon 1 … (0.8, 1] icon 5; above 1 none.
int fifths(double f) {
    if (f <= 0.2) return 1;
    if (f <= 0.4) return 2;
    if (f <= 0.6) return 3;
    if (f <= 0.8) return 4;
    if (f <= 1) return 5;
    return 0;
}

} // namespace

// Zero and negative fractions fall into the first interval and select icon 1, while NaN fails each
// comparison and selects none.
int LFOPickerStyleKit::selectedIcon(double fraction) { return fifths(fraction); }
int OscPickerStyleKit::selectedIcon(double fraction) { return fifths(fraction); }

// Quarters with the upper bound included: 0.25 is still icon 1 and 0.26 is icon 2. Above 1 and for
// NaN no icon is selected.
int Osc4PickerStyleKit::selectedIcon(double fraction) {
    if (fraction <= 0.25) return 1;
    if (fraction <= 0.5) return 2;
    if (fraction <= 0.75) return 3;
    if (fraction <= 1) return 4;
    return 0;
}

// Unlike the other pickers this has no upper limit, so 1.5 still selects icon 3. The boundaries
// also differ from each other: 0.34 belongs to icon 1, but 0.67 belongs to icon 3.
int FilterTypePickerStyleKit::selectedIcon(double fraction) {
    if (fraction <= 0.34) return 1;
    if (fraction < 0.67) return 2;
    if (fraction >= 0.67) return 3;
    return 0; // NaN
}

// When selectedIcon returns 0 no icon number matches, and the whole row is drawn in the unselected
// colour.
void LFOPickerStyleKit::drawLFOWaveformPicker(QPainter& painter, const QRectF& frame, double fraction) {
    const Group group{stylekit::pickerGroup(frame, 0, 1)};
    const int selected = selectedIcon(fraction);
    auto colour = [selected](int icon) { return icon == selected ? kBlueSelected : kGreyUnselected; };
    // The number stored with each path ties it to the selection, not its place in the list. The
    // icons do not overlap, so the drawing order has no effect on the picture.
    std::vector<std::pair<int, QPainterPath>> icons;
    icons.emplace_back(4, polyline(group, {{0.65486, 0.76316}, {0.65486, 0.36842}, {0.70546, 0.36842}, {0.70546, 0.73741},
                                           {0.75605, 0.73741}}));
    icons.emplace_back(1, polyline(group, {{0.13754, 0.76316}, {0.13754, 0.36842}, {0.05142, 0.76316}}));
    icons.emplace_back(2, polyline(group, {{0.25489, 0.76316}, {0.25489, 0.36842}, {0.34102, 0.76316}}));
    icons.emplace_back(3, polyline(group, {{0.44258, 0.76316}, {0.49282, 0.36842}, {0.54306, 0.76316}}));
    icons.emplace_back(5, polyline(group, {{0.8606, 0.76316}, {0.8606, 0.36842}, {0.88517, 0.36842}, {0.88517, 0.63158},
                                           {0.90909, 0.63158}, {0.90909, 0.44737}, {0.93301, 0.44737}, {0.93301, 0.65789},
                                           {0.95215, 0.65789}}));
    for (const auto& [icon, path] : icons) stroke(painter, path, colour(icon), Qt::FlatCap);
}

void OscPickerStyleKit::drawOscWaveformPicker(QPainter& painter, const QRectF& frame, double fraction) {
    // Starts one unit in from the left. A frame 260 wide gives 0.99614 × 259, rounded to 258.
    const Group group{stylekit::pickerGroup(frame, 1, 0.99614)};
    const int selected = selectedIcon(fraction);
    auto colour = [selected](int icon) { return icon == selected ? kOscSelected : kOscUnselected; };
    // The wave is two mirrored halves, each running from its outer end over a crest down to the
    // shared trough at (0.09072, 0.73684).
    QPainterPath wave;
    wave.moveTo(group.at(0.04213, 0.52632));
    curveTo(wave, group, {0.06082, 0.34211}, {0.04213, 0.52632}, {0.03839, 0.34211});
    curveTo(wave, group, {0.09072, 0.73684}, {0.08324, 0.34211}, {0.06082, 0.73684});
    // Begins the right half as a separate subpath. Both halves reach the trough with a level
    // tangent, so their flat caps meet without a visible corner.
    wave.moveTo(group.at(0.1393, 0.52632));
    curveTo(wave, group, {0.12061, 0.34211}, {0.1393, 0.52632}, {0.14304, 0.34211});
    curveTo(wave, group, {0.09072, 0.73684}, {0.09819, 0.34211}, {0.12061, 0.73684});
    stroke(painter, polyline(group, {{0.88444, 0.53947}, {0.88444, 0.34211}, {0.91598, 0.34211}, {0.91598, 0.73684},
                                     {0.96, 0.73684}, {0.94867, 0.73684}}),
           colour(5), Qt::FlatCap);
    stroke(painter, polyline(group, {{0.65891, 0.73684}, {0.73012, 0.34211}, {0.73012, 0.73684}, {0.77451, 0.53947}}),
           colour(4), Qt::FlatCap);
    stroke(painter, polyline(group, {{0.24444, 0.73684}, {0.28501, 0.34211}, {0.32558, 0.73684}}), colour(2), Qt::FlatCap);
    stroke(painter, polyline(group, {{0.43905, 0.53947}, {0.43905, 0.34211}, {0.47358, 0.34211}, {0.47358, 0.73684},
                                     {0.50811, 0.73684}, {0.50811, 0.34211}, {0.54264, 0.34211}, {0.54264, 0.53947}}),
           colour(3), Qt::FlatCap);
    stroke(painter, wave, colour(1), Qt::FlatCap);
}

void Osc4PickerStyleKit::drawOsc4WaveformPicker(QPainter& painter, const QRectF& frame, double fraction) {
    // A frame 213 wide gives 0.99528 × 212, rounded to 211.
    const Group group{stylekit::pickerGroup(frame, 1, 0.99528)};
    const int selected = selectedIcon(fraction);
    auto colour = [selected](int icon) { return icon == selected ? kOscSelected : kOscUnselected; };
    // Built as in the five-icon picker, with the halves meeting at x = 0.11092, but spread wider
    // because each icon has a quarter of the row.
    QPainterPath wave;
    wave.moveTo(group.at(0.05152, 0.52632));
    curveTo(wave, group, {0.07437, 0.34211}, {0.05152, 0.52632}, {0.04695, 0.34211});
    curveTo(wave, group, {0.11092, 0.73684}, {0.10178, 0.34211}, {0.07437, 0.73684});
    wave.moveTo(group.at(0.17033, 0.52632));
    curveTo(wave, group, {0.14748, 0.34211}, {0.17033, 0.52632}, {0.1749, 0.34211});
    curveTo(wave, group, {0.11092, 0.73684}, {0.12006, 0.34211}, {0.14748, 0.73684});
    stroke(painter, polyline(group, {{0.80569, 0.73684}, {0.89275, 0.34211}, {0.89275, 0.73684}, {0.94704, 0.53947}}),
           colour(4), Qt::FlatCap);
    stroke(painter, polyline(group, {{0.29889, 0.73684}, {0.3485, 0.34211}, {0.3981, 0.73684}}), colour(2), Qt::FlatCap);
    stroke(painter, polyline(group, {{0.53684, 0.53947}, {0.53684, 0.34211}, {0.57906, 0.34211}, {0.57906, 0.73684},
                                     {0.62129, 0.73684}, {0.62129, 0.34211}, {0.66351, 0.34211}, {0.66351, 0.53947}}),
           colour(3), Qt::FlatCap);
    stroke(painter, wave, colour(1), Qt::FlatCap);
}

void FilterTypePickerStyleKit::drawFilterTypePicker(QPainter& painter, const QRectF& frame, double fraction) {
    const Group group{stylekit::pickerGroup(frame, 1, 0.99371)};
    const int selected = selectedIcon(fraction);
    auto colour = [selected](int icon) { return icon == selected ? kBlueSelected : kGreyUnselected; };
    // The right half runs from the peak down to its level foot; the left half, below, climbs from
    // its foot to the same peak. Control points level with the peak keep the top smooth where the
    // two subpaths touch.
    QPainterPath hump;
    hump.moveTo(group.at(0.76095, 0.31579));
    curveTo(hump, group, {0.82466, 0.73684}, {0.81198, 0.31579}, {0.7863, 0.73684});
    hump.lineTo(group.at(0.831, 0.73684));
    hump.lineTo(group.at(0.85101, 0.73684));
    hump.moveTo(group.at(0.67089, 0.73684));
    hump.lineTo(group.at(0.6909, 0.73684));
    hump.lineTo(group.at(0.69724, 0.73684));
    curveTo(hump, group, {0.76095, 0.31579}, {0.7356, 0.73684}, {0.70991, 0.31579});
    // Round caps soften the open ends of the filter curves and cover the seam at the peak, where
    // two separate subpaths meet and no join is drawn.
    stroke(painter, hump, colour(3), Qt::RoundCap);
    stroke(painter, polyline(group, {{0.37975, 0.73684}, {0.45217, 0.31579}, {0.51639, 0.31579}, {0.51639, 0.73684}}),
           colour(2), Qt::RoundCap);
    stroke(painter, polyline(group, {{0.08696, 0.73684}, {0.08696, 0.31579}, {0.15118, 0.31579}, {0.2236, 0.73684}}),
           colour(1), Qt::RoundCap);
}
