// The touch pad and the vertical strips: values from touch locations through ranges and tapers,
// the markers, the completion reports and the animated moves in virtual time; the pad
// assignments' table and stepping; the picker cell's colours.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointingDevice>
#include <QTest>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/PadPickerCell.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/Animator.hpp"

namespace touch_pad_test {

QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

template <typename Pad>
void show(Pad& pad, int width, int height) {
    pad.resize(width, height);
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
}

TEST(TouchPadView, TouchStepsClampTheValuesButNotTheMarker) {
    TWTouchPadView pad;
    show(pad, 200, 100);
    std::vector<std::tuple<double, double, bool>> steps;
    std::vector<std::tuple<double, double, bool, bool>> ends;
    pad.callback = [&](double h, double v, bool began) { steps.emplace_back(h, v, began); };
    pad.completionHandler = [&](double h, double v, bool finished, bool animated) { ends.emplace_back(h, v, finished, animated); };
    EXPECT_EQ(pad.markerCenter().x() < 0, true) << "off-screen before the first touch";

    QTest::touchEvent(&pad, touchScreen()).press(1, QPoint(50, 25));
    QTest::touchEvent(&pad, touchScreen()).move(1, QPoint(250, -10));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], std::make_tuple(0.25, 0.75, true));
    EXPECT_EQ(steps[1], std::make_tuple(1.0, 1.0, false));
    EXPECT_EQ(pad.markerCenter(), QPointF(250, -10));
    EXPECT_TRUE(ends.empty());
    QTest::touchEvent(&pad, touchScreen()).release(1, QPoint(250, -10));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], std::make_tuple(1.0, 1.0, true, false));
}

TEST(TouchPadView, RangesTapersAndAssignedValues) {
    TWTouchPadView pad;
    show(pad, 200, 100);
    pad.setHorizontalRange({0, 10});
    pad.horizontalTaper = 2;
    QTest::touchEvent(&pad, touchScreen()).press(1, QPoint(100, 50));
    EXPECT_DOUBLE_EQ(pad.horizontalValue(), 2.5);
    EXPECT_DOUBLE_EQ(pad.x, 0.5);
    QTest::touchEvent(&pad, touchScreen()).release(1, QPoint(100, 50));

    pad.horizontalTaper = 1;
    pad.setHorizontalValue(20);
    EXPECT_EQ(pad.horizontalValue(), 10);
    EXPECT_EQ(pad.x, 1);
    pad.setHorizontalRange({0, 40});
    EXPECT_EQ(pad.horizontalValue(), 10);
    EXPECT_EQ(pad.x, 0.25);
    pad.setHorizontalValue(std::nan(""));
    EXPECT_EQ(pad.horizontalValue(), 10) << "a value that is not finite is ignored";
}

TEST(TouchPadView, AnimatedMoveReportsOnceAtItsEnd) {
    platform::VirtualTimeScope time;
    TWTouchPadView pad;
    show(pad, 200, 100);
    int steps = 0;
    std::vector<std::tuple<double, double, bool, bool>> ends;
    pad.callback = [&](double, double, bool) { ++steps; };
    pad.completionHandler = [&](double h, double v, bool f, bool a) { ends.emplace_back(h, v, f, a); };
    pad.animateToPosition(0.25, 0.5);
    platform::Clock::advance(0.19);
    EXPECT_TRUE(ends.empty());
    platform::Clock::advance(0.01);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], std::make_tuple(0.25, 0.5, true, true));
    EXPECT_EQ(pad.markerCenter(), QPointF(50, 50));
    EXPECT_EQ(steps, 0);
}

TEST(VerticalPad, TouchDownReportsTwiceAndMovesOutsideAreIgnored) {
    TWVerticalPad strip;
    show(strip, 40, 200);
    std::vector<double> values;
    std::vector<std::tuple<double, bool, bool>> ends;
    strip.callback = [&](double v) { values.push_back(v); };
    strip.completionHandler = [&](double v, bool f, bool a) { ends.emplace_back(v, f, a); };

    QTest::touchEvent(&strip, touchScreen()).press(1, QPoint(20, 50));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values[0], 0.75);
    EXPECT_DOUBLE_EQ(values[1], 0.751);
    EXPECT_EQ(strip.markerCenter(), QPointF(20, 56));
    QTest::touchEvent(&strip, touchScreen()).move(1, QPoint(20, 200));
    EXPECT_EQ(values.size(), 2u) << "the bottom edge lies outside";
    QTest::touchEvent(&strip, touchScreen()).move(1, QPoint(20, 199));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[2], 0.005, 1e-12);
    QTest::touchEvent(&strip, touchScreen()).release(1, QPoint(20, 199));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(std::get<0>(ends[0]), 0.005, 1e-12);
    EXPECT_EQ(std::make_tuple(std::get<1>(ends[0]), std::get<2>(ends[0])), std::make_tuple(true, false));
}

TEST(VerticalPad, AnimatedMoveEndsAfterFiftyMillisecondsUnlessTheStripIsGone) {
    platform::VirtualTimeScope time;
    auto strip = std::make_unique<TWVerticalPad>();
    show(*strip, 40, 200);
    std::vector<std::tuple<double, bool, bool>> ends;
    strip->completionHandler = [&](double v, bool f, bool a) { ends.emplace_back(v, f, a); };
    strip->animateToPosition(0.5, 0.5);
    platform::Clock::advance(0.049);
    EXPECT_TRUE(ends.empty());
    platform::Clock::advance(0.001);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], std::make_tuple(0.5, true, true));
    EXPECT_EQ(strip->verticalValue(), 0.5);
    EXPECT_EQ(strip->markerCenter(), QPointF(20, 106));

    strip->animateToPosition(0.5, 1.0);
    strip.reset();
    platform::Clock::advance(0.1);
    EXPECT_EQ(ends.size(), 1u);
}

TEST(PadAssignments, NamesTitlesParametersAndStepping) {
    const struct {
        PadType type;
        const char* name;
        const char* x;
        const char* y;
        int xParameter, yParameter;
    } table[] = {
        {PadType::arp, "Arp", "ARP GATE", "ARP INTERVAL", 127, 59},
        {PadType::delay, "Delay", "DELAY TAPS", "DELAY MIX", 21, 22},
        {PadType::filter, "Filter", "FILTER CUTOFF", "FILTER REZ", 7, 8},
        {PadType::fmDrop, "FM Drop", "FM Pitch", "FM Time", 50, 49},
        {PadType::lfo1, "LFO 1", "LFO 1 RATE", "LFO 1 AMT", 80, 81},
        {PadType::lfo2, "LFO 2", "LFO 2 RATE", "LFO 2 AMT", 84, 85},
        {PadType::lfo3, "LFO 3", "LFO 3 RATE", "LFO 3 AMT", 88, 89},
        {PadType::reverb, "Reverb", "VERB MIX", "VERB SIZE", 14, 12},
        {PadType::ringMod, "Ring Mod", "RINGMOD DROID", "RINGMOD MIX", 46, 47},
        {PadType::oscPan, "Osc Pan", "OSC 1 PAN", "OSC 2 PAN", 69, 70},
        {PadType::tremolo, "Tremolo", "Tremolo Rate", "Tremolo Depth", 92, 91},
        {PadType::unison, "Unison", "Unison Stereo", "Unison Detune", 54, 53},
        {PadType::vibrato, "Vibrato", "Vibrato Rate", "Vibrato Depth", 94, 93},
    };
    ASSERT_EQ(std::size(table), std::size_t(PadType::caseCount));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(row.type.rawValue(), int(i));
        EXPECT_EQ(PadType::allCases()[i], row.type);
        EXPECT_EQ(PadType::fromRawValue(std::int64_t(i)), row.type);
        EXPECT_EQ(row.type.displayName(), row.name);
        EXPECT_EQ(row.type.axisTitles(), std::make_pair(std::string_view(row.x), std::string_view(row.y)));
        EXPECT_EQ(row.type.axisParameters().first.rawValue(), row.xParameter) << row.name;
        EXPECT_EQ(row.type.axisParameters().second.rawValue(), row.yParameter) << row.name;
    }
    EXPECT_EQ(PadType(PadType::reverb).axisParameters().first, BaseParameter(BaseParameter::verbMix));
    EXPECT_EQ(PadType(PadType::vibrato).next(), PadType::arp);
    EXPECT_EQ(PadType(PadType::vibrato).next(PadType::arp), PadType::delay);
    EXPECT_EQ(PadType(PadType::arp).previous(), PadType::vibrato);
    EXPECT_EQ(PadType(PadType::arp).previous(PadType::vibrato), PadType::unison);
    EXPECT_EQ(PadType(PadType::filter).next(PadType::lfo1), PadType::fmDrop);
    EXPECT_EQ(PadType(PadType::filter).previous(PadType::fmDrop), PadType::delay);
    EXPECT_FALSE(PadType::fromRawValue(13).has_value());
    EXPECT_FALSE(PadType::fromRawValue(-1).has_value());
    EXPECT_EQ(PadType::fromRawValue(12), PadType::vibrato);
}

TEST(PadPickerCellLook, ColoursSelectedAndNot) {
    PadPickerCell cell;
    cell.configure("REVERB", "VERB MIX / VERB SIZE");
    EXPECT_EQ(cell.headerLabel->text(), "REVERB");
    EXPECT_EQ(cell.subLabel->text(), "VERB MIX / VERB SIZE");
    EXPECT_EQ(cell.backgroundColour(), QColor::fromRgbF(0.44313726f, 0.23529412f, 0.26274511f, 0.80070466f));
    EXPECT_EQ(cell.selectedBackgroundColour(), QColor::fromRgbF(0.53298277f, 0.28647742f, 0.32429320f));
    const auto text = [](QLabel* label) { return label->palette().color(QPalette::WindowText); };
    EXPECT_EQ(text(cell.headerLabel), QColor::fromRgbF(0.86666667f, 0.86666667f, 0.86666667f));
    EXPECT_EQ(text(cell.subLabel), QColor::fromRgbF(0.73333335f, 0.73333335f, 0.73333335f));
    cell.setSelected(true);
    EXPECT_EQ(text(cell.headerLabel), QColor(Qt::white));
    EXPECT_EQ(text(cell.subLabel), QColor::fromRgbF(0.93333334f, 0.93333334f, 0.93333334f));
}

} // namespace touch_pad_test
