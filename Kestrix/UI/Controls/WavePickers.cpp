/*
 * Turns touches into control values for icon rows and a vertical slider. A picker looks up the
 * touched zone, stores its index divided by `totalOptions` and calls back; the derived pickers
 * supply zones and drawing only. The slider drags only after a touch lands on its knob, and each
 * move goes through `setCurrentValue`, which clamps the value and places the knob before the
 * callback runs.
 */
#include "Kestrix/UI/Controls/WavePickers.hpp"

#include <QPainter>

#include <cmath>

#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/PickerStyleKits.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

// Only four zones are listed: the fifth option, from 0.8 of the width on, comes from the outside
// index 4 that the two pickers using this table pass.
const std::vector<WavePicker::Zone> fiveZones{{0, 0.2, 0}, {0.2, 0.4, 1}, {0.4, 0.6, 2}, {0.6, 0.8, 3}};
const std::vector<WavePicker::Zone> threeZones{{0, 0.33, 0}, {0.33, 0.66, 1}, {0.66, 1, 2}};

QRectF boundsOf(const QWidget& view) { return QRectF(0, 0, view.width(), view.height()); }

} // namespace

// ---- WavePicker ------------------------------------------------------------------------------

WavePicker::WavePicker(QWidget* parent, double total, std::vector<Zone> zones, int outsideIndex)
    : Touching<QWidget>(parent), totalOptions(total), zones_(std::move(zones)), outsideIndex_(outsideIndex) {
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void WavePicker::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

// On a picker 200 wide, x = 90 lies in 80…120 and gives option 2, which a total of 4 turns into
// the value 0.5. An x in no zone gives `outsideIndex_`.
int WavePicker::optionAt(double x, double w) const {
    for (const Zone& zone : zones_) {
        if (x >= zone.from * w && x < zone.to * w) return zone.index;
    }
    return outsideIndex_;
}

void WavePicker::touchesBegan(const platform::TouchSet& touches) {
    // With several touches in one set, each one calls back and the last one's value stays.
    for (const platform::Touch& touch : touches) {
        value_ = optionAt(touch.location.x(), width()) / totalOptions;
        update();
        callback_(value_);
    }
}

LFOWavePicker::LFOWavePicker(QWidget* parent) : WavePicker(parent, 4, fiveZones, 4) {}

void LFOWavePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    LFOPickerStyleKit::drawLFOWaveformPicker(painter, boundsOf(*this), value());
}

OscWavePicker::OscWavePicker(QWidget* parent) : WavePicker(parent, 4, fiveZones, 4) {}

void OscWavePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OscPickerStyleKit::drawOscWaveformPicker(painter, boundsOf(*this), value());
}

FilterWavePicker::FilterWavePicker(QWidget* parent) : WavePicker(parent, 2, threeZones, 0) {}

void FilterWavePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    FilterTypePickerStyleKit::drawFilterTypePicker(painter, boundsOf(*this), value());
}

// ---- ParameterTextButton -----------------------------------------------------------------------

ParameterTextButton::ParameterTextButton(QWidget* parent) : ControlButton(parent) {
    borderWidth = 0;
    cornerRadius = 0;
    borderColor = QColor(62, 71, 80);
}

// ---- VerticalSlider ----------------------------------------------------------------------------

VerticalSlider::VerticalSlider(QWidget* parent) : Touching<QWidget>(parent) { setAttribute(Qt::WA_AcceptTouchEvents); }

void VerticalSlider::awakeFromNib() {
    knobRect = QRectF(0, sliderY, knobSize.width(), knobSize.height());
    // The travel leaves 20 free at the top and at the bottom.
    barLength = height() - 40;
}

void VerticalSlider::setCurrentValue(double value) {
    if (!std::isfinite(value)) return;
    currentValue_ = value;
    if (currentValue_ < minValue) currentValue_ = minValue;
    if (currentValue_ > maxValue) currentValue_ = maxValue;
    sliderValue = (currentValue_ - minValue) / (maxValue - minValue);
    const double h = height();
    // The value is measured up from 20 above the bottom edge, and half the knob's height turns its
    // centre into its top. At height 172, travel 132, maximum 1 and value 0.5 this is 172 − 20 −
    // 66 − 14 = 72.
    sliderY = h - 20 - currentValue_ * barLength / maxValue - knobSize.height() / 2;
    knobRect = QRectF(0, sliderY, knobSize.width(), knobSize.height());
    barLength = h - 40;
}

void VerticalSlider::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    // `knobRect` is empty until `awakeFromNib` or `setCurrentValue` fills it, and until then no
    // drag can start.
    if (knobRect && knobRect->contains(touches.front().location)) isSliding = true;
}

void VerticalSlider::touchesMoved(const platform::TouchSet& touches) {
    if (!isSliding || touches.empty()) return;
    const double y = touches.front().location.y();
    // A slider too short for any travel keeps its value.
    if (barLength <= 0) return;
    // The inverse of the knob placement: with the same numbers, y = 86 gives 66 / 132 = 0.5.
    // Touches beyond the ends are clamped by the setter.
    setCurrentValue((height() - 20 - y) * maxValue / barLength);
    callback(tw::denormalized(currentValue_, -12, 12, 1));
    update();
}

void VerticalSlider::touchesEnded(const platform::TouchSet&) { isSliding = false; }

void VerticalSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SliderStyleKit::drawVerticalSlider(painter, QRectF(0, 0, 42, 160), ResizingBehavior::aspectFit,
                                       std::isfinite(sliderY) ? sliderY : 0, 0, 132);
}
