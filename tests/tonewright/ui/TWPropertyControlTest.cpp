// The property control's value rule (clamp, snap, normalise), its range and taper, randomising,
// formats, refused values, and the drag steps a subclass runs from touches.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWPropertyControl.hpp"

namespace property_control_test {

/// A control whose drag rule maps x 0…100 to 0…1, recording every callback.
class LinearControl : public TWPropertyControl {
public:
    // The base is built with no callback because calls doesn't exist yet at that point; the body
    // sets it once the member is ready.
    LinearControl() : TWPropertyControl("Level", 0, {0, 1}, 1, "%0.3f", QRect(0, 0, 100, 40), nullptr) {
        setCallback([this](double value) { calls.push_back(value); });
    }
    std::vector<double> calls;

    void touchesMoved(const platform::TouchSet& touches) override {
        // front() on an empty set would be undefined, so a touch event without touches is dropped.
        if (touches.empty()) return;
        // The control is 100 wide, so x = 40 asks for 0.4. applyDrag then applies the value rule
        // and calls back.
        applyDrag(touches.front().location.x() / 100, touches.front().location);
    }
};

class PropertyControl : public controls::StylistTest {};

// One run of the value rule: the settings, the number assigned, and the value and val expected
// afterwards.
struct ValueCase {
    const char* name;
    double taper;
    std::vector<double> discrete;
    double assigned;
    double value;
    // The value's place within the range, 0 at the lower bound and 1 at the upper, bent by the
    // taper. It leaves 0…1 when the value lies outside the range.
    double val;
};

} // namespace property_control_test

using namespace property_control_test;

TEST_F(PropertyControl, TheValueRuleClampsSnapsFirstWinsAndNormalises) {
    const ValueCase cases[] = {
        {"above the range", 1, {}, 1.7, 1, 1},
        {"below the range", 1, {}, -3, 0, 0},
        {"taper 2", 2, {}, 0.25, 0.25, 0.5},
        {"nearest allowed", 1, {0, 0.5, 1}, 0.26, 0.5, 0.5},
        {"a tie goes to the first", 1, {0, 0.5, 1}, 0.25, 0, 0},
        {"nearest is the top", 1, {0, 0.5, 1}, 0.9, 1, 1},
        {"snapped outside the range, not clamped again", 1, {2, 3}, 0.4, 2, 2},
        {"nothing within a million takes the first", 1, {5e6, 9e6}, 0.5, 5e6, 5e6},
        {"+inf clamps to the top", 1, {}, std::numeric_limits<double>::infinity(), 1, 1},
        {"1e300 clamps to the top", 1, {}, 1e300, 1, 1},
    };
    for (const auto& c : cases) {
        // A new control for each case, so no taper or list carries over to the next.
        LinearControl control;
        control.setTaper(c.taper);
        control.setDiscreteValues(c.discrete);
        // The rule runs on assignment, so taper and list have to be in place first. With taper 2,
        // 0.25 normalises to 0.25^(1/2) = 0.5. With the list 0, 0.5, 1, an assigned 0.26 is 0.24
        // from 0.5 and 0.26 from 0, so 0.5 wins; 0.25 is equally far from both, and the earlier
        // entry is kept.
        control.setValue(c.assigned);
        EXPECT_DOUBLE_EQ(control.value(), c.value) << c.name;
        EXPECT_DOUBLE_EQ(control.val(), c.val) << c.name;
    }
}

TEST_F(PropertyControl, TheInitialValueIsKeptUnclampedUntilTheNextAssignment) {
    TWPropertyControl control("Gain", 5, {0, 1}, 1, "%0.3f", QRect(0, 0, 50, 50), nullptr);
    EXPECT_EQ(control.value(), 5);
    EXPECT_EQ(control.val(), 5);
    // Assigning a control its own value isn't a no-op: it runs the rule, which clamps 5 to 1.
    control.setValue(control.value());
    EXPECT_EQ(control.value(), 1);
    EXPECT_EQ(control.val(), 1);
}

TEST_F(PropertyControl, ARangeChangeRenormalisesWithoutClampingAndATaperChangeAloneLeavesVal) {
    LinearControl control;
    control.setValue(0.5);
    control.setRange({10, 20});
    EXPECT_EQ(control.value(), 0.5);
    // The value isn't pulled into the new range, so val goes below zero: (0.5 - 10) / (20 - 10) =
    // -0.95.
    EXPECT_DOUBLE_EQ(control.val(), -0.95);

    control.setRange({0, 1});
    control.setTaper(2);
    // Restoring the range brought val back to 0.5. Had the taper change recomputed it, it would be
    // the square root of 0.5, about 0.71.
    EXPECT_DOUBLE_EQ(control.val(), 0.5);
    control.setValue(0.25);
    // This assignment does use the new taper: 0.25^(1/2) is 0.5.
    EXPECT_DOUBLE_EQ(control.val(), 0.5);
}

TEST_F(PropertyControl, ValuesThatAreNotNumbersAreRefusedAndEqualBoundsGiveValZero) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    LinearControl control;
    control.setValue(0.3);
    control.setValue(std::nan(""));
    control.setVal(std::nan(""));
    control.setVal(inf);
    // A bound that is NaN or infinite, or a lower bound above the upper one, leaves the old range
    // in force.
    for (auto range : std::vector<tw::ClosedRange<double>>{{std::nan(""), 1}, {0, inf}, {-inf, 0}, {2, 1}})
        control.setRange(range);
    EXPECT_DOUBLE_EQ(control.value(), 0.3);
    EXPECT_DOUBLE_EQ(control.val(), 0.3);
    EXPECT_EQ(control.range().lowerBound, 0);
    EXPECT_EQ(control.range().upperBound, 1);

    control.setRange({-1e300, 1e300});
    // The width of 2e300 still fits in a double, so the division gives a finite result.
    EXPECT_TRUE(std::isfinite(control.val()));
    control.setRange({4, 4});
    control.setValue(4);
    EXPECT_EQ(control.value(), 4);
    // A range of zero width would mean dividing 0 by 0, so val is set to 0 instead.
    EXPECT_EQ(control.val(), 0);

    control.setRange({0, 1});
    // Positions that aren't finite pass through the subclass's drag rule unchanged and are refused
    // after it, with no callback.
    control.touchesMoved({platform::Touch{0, QPointF(std::nan(""), 5), {}}});
    control.touchesMoved({platform::Touch{0, QPointF(inf, 5), {}}});
    EXPECT_TRUE(control.calls.empty());
    EXPECT_TRUE(std::isfinite(control.val()));
}

TEST_F(PropertyControl, RandomizeLandsInTheRangeOnAnAllowedValueWithoutCallingBack) {
    LinearControl control;
    control.setRange({-2, 3});
    for (int i = 0; i < 50; ++i) {
        const double result = control.randomize();
        EXPECT_EQ(result, control.value());
        // The upper bound is excluded: results lie in -2 up to but not including 3.
        EXPECT_TRUE(result >= -2 && result < 3) << result;
    }
    control.setDiscreteValues({-1, 0.5, 2});
    for (int i = 0; i < 50; ++i) {
        const double result = control.randomize();
        // With a list set, the random number is snapped like an assigned one, so only the listed
        // values can come out.
        EXPECT_TRUE(result == -1 || result == 0.5 || result == 2) << result;
    }
    EXPECT_TRUE(control.calls.empty());
}

TEST_F(PropertyControl, ATapWithoutMovementRunsTheDragRuleOnceAndTheReleaseEndsDragging) {
    LinearControl control;
    control.setDiscreteValues({0, 0.5, 1});
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(control.isDragging());
    // The press alone runs touchesMoved once, so a tap without movement still sets a value.
    ASSERT_EQ(control.calls.size(), 1u);
    // x = 40 asks for 0.4, which snaps to 0.5, and the callback receives the snapped value.
    EXPECT_EQ(control.calls[0], 0.5);
    EXPECT_EQ(control.val(), 0.5);
    // The touch is kept where it landed, not moved to match the snapped value.
    EXPECT_EQ(control.lastTouch(), QPointF(40, 10));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_FALSE(control.isDragging());
    EXPECT_EQ(control.calls.size(), 1u);
}

TEST_F(PropertyControl, ExposedPropertiesAreSetByName) {
    LinearControl control;
    EXPECT_TRUE(control.setValueForKey("value", 0.75));
    EXPECT_TRUE(control.setValueForKey("property", "Cutoff"));
    EXPECT_TRUE(control.setValueForKey("format", "%.1f Hz"));
    EXPECT_TRUE(control.setValueForKey("fontSize", 14.0));
    // An unknown name and a value of the wrong type both return false, and the failed assignment
    // leaves 0.75 in place.
    EXPECT_FALSE(control.setValueForKey("colour", 1.0));
    EXPECT_FALSE(control.setValueForKey("value", "loud"));
    EXPECT_EQ(control.value(), 0.75);
    EXPECT_EQ(control.property(), "Cutoff");
    EXPECT_EQ(control.fontSize(), 14);
    // 0.75 lies exactly between 0.7 and 0.8, and printf-style rounding goes to the even digit, 8.
    EXPECT_EQ(control.valueText(), "0.8 Hz");
}

TEST_F(PropertyControl, OnlyAFormatOfOneFloatingConversionIsUsed) {
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"%0.3f", "0.250"},     {"%+08.2f dB", "+0000.25 dB"}, {"%g%%", "0.25%"}, {"%.1e", "2.5e-01"},
        {"%s", "0.25"},         {"%n", "0.25"},                {"%f %f", "0.25"}, {"%d", "0.25"},
        {"no conversion", "0.25"}, {"%Lf", "0.25"},            {"%*f", "0.25"},   {"trailing %", "0.25"},
        {"", ""},
    };
    // A format with exactly one floating conversion is used, and %% doesn't count as a conversion.
    // The others would read arguments that weren't passed or of the wrong type, so the number is
    // shown plainly as 0.25. An empty format gives empty text.
    for (const auto& c : cases) EXPECT_EQ(TWPropertyControl::formatted(c.format, 0.25), c.text) << c.format;
}
