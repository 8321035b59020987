/*
 * Checks which picture a turning knob shows, where its layers sit and what bad values do to it.
 * Most tests hand the knob a FakeStrips look-up, load the strips with setTotalFrames, set a
 * position or an LFO value and call showFrames; the frame number is then read back from the colour
 * of the pixel shown. The strips' settings are made before loading, since that is when the names
 * are looked up. The last test uses the app's own store instead.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Kestrix/UI/Controls/ImageKnob.hpp"

namespace {

// An asset store whose picture "<prefix><i>" is one pixel whose red (knob strips) or green
// (indicator strip) channel is i; names can be left out, and every look-up is counted.
struct FakeStrips {
    int frames = 101;
    int first = 0;
    bool indicators = true;
    std::set<std::string> missing;
    int lookups = 0;

    // The returned function holds a pointer to this object, so the strips must outlive the knob;
    // the tests declare them first for that reason.
    ImageLookup lookup() {
        return [this](const std::string& name) -> std::optional<QImage> {
            ++lookups;
            if (missing.count(name) != 0) return std::nullopt;
            if (name == "knobBackground") return pixel(QColor(0, 0, 200));
            // The longest prefix has to come before "knob_", which also begins the indicator
            // names: matched there, "medium_scale_linear_5" would reach stoi and throw.
            for (const std::string prefix : {"knob_medium_scale_linear_", "knob02_", "knob_"}) {
                if (name.rfind(prefix, 0) != 0) continue;
                const int i = std::stoi(name.substr(prefix.size()));
                // With first = 1 and 101 frames the names 1 to 101 exist, while 0 and 102 are
                // missing.
                if (i < first || i >= first + frames) return std::nullopt;
                if (prefix == "knob_medium_scale_linear_") {
                    if (!indicators) return std::nullopt;
                    return pixel(QColor(0, i, 0));
                }
                return pixel(QColor(i, 0, 0));
            }
            return std::nullopt;
        };
    }
    // A channel of this format has 8 bits, so a frame number survives the trip through the colour
    // only up to 255.
    static QImage pixel(QColor colour) {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }
};

// An empty view gives -1, because 0 is the red value of frame 0 and would hide the difference.
int knobFrame(const ImageView& view) { return view.image().isNull() ? -1 : view.image().pixelColor(0, 0).red(); }
int indicatorFrame(const ImageView& view) { return view.image().isNull() ? -1 : view.image().pixelColor(0, 0).green(); }

TEST(ImageKnobFrames, PositionPicksTheTruncatedFrameAndTheLastOnlyAtTheEnd) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    ASSERT_EQ(knob.imageArray.size(), 101u);
    // With 101 frames the last index is 100: 0.999 stands at 99.9 and must show 99, where rounding
    // would already show 100.
    for (const auto& [position, frame] : {std::pair{0.0, 0}, {0.5, 50}, {0.999, 99}, {1.0, 100}}) {
        knob.assignKnobValue(position);
        knob.showFrames();
        EXPECT_EQ(knobFrame(*knob.imageView), frame) << position;
    }
}

TEST(ImageKnobFrames, TurningLooksNothingUp) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    // Loading does look names up, so the count is taken after it and only the 101 turns below are
    // measured.
    const int afterLoad = strips.lookups;
    for (int step = 0; step <= 100; ++step) {
        knob.assignKnobValue(step / 100.0);
        knob.showFrames();
    }
    EXPECT_EQ(strips.lookups, afterLoad);
}

TEST(ImageKnobFrames, DualImageKnobStartsAtTheImagesNumberedOne) {
    FakeStrips strips;
    strips.first = 1;
    DualImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    knob.assignKnobValue(0);
    knob.showFrames();
    // Position 0 is the first picture of the strip, here the one numbered 1, and position 1 is the
    // one numbered 101; an index taken for a name would be one off.
    EXPECT_EQ(knobFrame(*knob.imageView), 1);
    EXPECT_EQ(indicatorFrame(*knob.indicatorView), 1);
    knob.assignKnobValue(1);
    knob.showFrames();
    EXPECT_EQ(knobFrame(*knob.imageView), 101);
}

TEST(ImageKnobFrames, DualImageShowsTheIndicatorAtOnceAndZeroHidesItUnlessAnLFOIsShown) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    EXPECT_TRUE(knob.indicatorView->isHidden());
    knob.setIsDualImage(1);
    EXPECT_FALSE(knob.indicatorView->isHidden());
    knob.assignKnobValue(0.3);
    knob.showFrames();
    EXPECT_EQ(indicatorFrame(*knob.indicatorView), 30);
    knob.setIsDualImage(0);
    EXPECT_TRUE(knob.indicatorView->isHidden());
    // From here an LFO value is shown, so the same call with 0 that hid the indicator above must
    // now leave it visible.
    knob.showLFOValue(0.4);
    knob.setIsDualImage(0);
    EXPECT_FALSE(knob.indicatorView->isHidden());
}

TEST(ImageKnobFrames, LFOIndicatorShowsTheLFOValueWhileTheKnobFollowsItsPosition) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    knob.assignKnobValue(0.8);
    knob.showLFOValue(0.25);
    knob.showFrames();
    // The two layers take different sources in one showFrames call: 0.8 gives knob frame 80 and
    // the LFO's 0.25 gives indicator frame 25.
    EXPECT_EQ(knobFrame(*knob.imageView), 80);
    EXPECT_EQ(indicatorFrame(*knob.indicatorView), 25);
    EXPECT_DOUBLE_EQ(knob.prevLFOValue, 0.25);
    knob.hideLFO();
    EXPECT_TRUE(knob.indicatorView->isHidden());
}

TEST(ImageKnobFrames, MissingIndicatorsLeaveTheKnobTurning) {
    FakeStrips strips;
    strips.indicators = false;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    knob.showLFOValue(0.5);
    knob.assignKnobValue(0.7);
    knob.showFrames();
    // Drawing with an LFO value set must cope with this empty strip and still move the knob image.
    EXPECT_TRUE(knob.indicatorArray.empty());
    EXPECT_EQ(knobFrame(*knob.imageView), 70);
    EXPECT_TRUE(knob.indicatorView->image().isNull());
}

TEST(ImageKnobFrames, NoFramesKeepTheStripsAndAMissingKnobImageShortensTheStrip) {
    FakeStrips strips;
    // One of 101 knob names is gone, which leaves 100. The store still has indicator 10, so
    // looking it up regardless would give 101 indicators, out of step with the knob strip.
    strips.missing = {"knob_10"};
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    EXPECT_EQ(knob.imageArray.size(), 100u);
    EXPECT_EQ(knob.indicatorArray.size(), 100u); // the indicator of a missing frame is not looked up
    knob.setTotalFrames(0);
    knob.setTotalFrames(-5);
    EXPECT_EQ(knob.imageArray.size(), 100u);
}

TEST(ImageKnobLayout, IndicatorFrameFollowsTheWidthAndDualKnobSitsLow) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.resize(60, 60);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is read
    // only after this.
    knob.show();
    // Rounded outwards to whole pixels this is x -4, y -8, 68 wide and 58 high.
    EXPECT_EQ(knob.indicatorView->geometry(), QRectF(-3.5, -7.5, 67.5, 57.5).toAlignedRect());
    struct Case { int width; double y; };
    // The top edge is -1.5 less a tenth of the width: 60 gives -7.5. The floor makes that -8,
    // where a plain cast would give -7.
    for (const Case c : {Case{40, -5.5}, Case{60, -7.5}, Case{80, -9.5}}) {
        knob.resize(c.width, 60);
        EXPECT_EQ(knob.indicatorView->geometry().y(), static_cast<int>(std::floor(c.y))) << c.width;
    }
    DualImageKnob dual(nullptr, strips.lookup());
    dual.resize(70, 70);
    dual.show();
    // 8 + 54 + 8 fills the width of 70, so the image is centred across; 17 + 54 = 71 takes it one
    // pixel past the bottom.
    EXPECT_EQ(dual.imageView->geometry(), QRect(8, 17, 54, 54));
    EXPECT_EQ(dual.indicatorView->geometry(), QRect(0, 0, 70, 70));
}

TEST(ImageKnobLayout, BackgroundAddedLaterStacksAboveTheIndicator) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    // Qt paints sibling widgets in the order of the parent's child list, and raising one moves it
    // to the end, so a higher index lies further in front.
    auto stackIndex = [&](QWidget* view) { return knob.children().indexOf(view); };
    EXPECT_LT(stackIndex(knob.imageView), stackIndex(knob.indicatorView));
    knob.setAddBackground(1);
    EXPECT_GT(stackIndex(knob.backgroundImageView), stackIndex(knob.indicatorView));
    EXPECT_GT(stackIndex(knob.imageView), stackIndex(knob.backgroundImageView));
    EXPECT_EQ(knob.backgroundImageView->image().pixelColor(0, 0), QColor(0, 0, 200));
}

TEST(ImageKnobHostile, NonFiniteAndHugeValuesDrawNothingNew) {
    FakeStrips strips;
    ImageKnob knob(nullptr, strips.lookup());
    knob.setTotalFrames(101);
    knob.assignKnobValue(0.5);
    knob.showFrames();
    // Converting NaN or a number beyond int's range to int is undefined in C++, so these must be
    // caught before an index is made of them.
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300, -1e300}) {
        knob.setValue(bad);
        knob.assignKnobValue(bad);
        knob.showLFOValue(bad);
        // Written straight to the fields as well, so that showFrames meets the bad value even if
        // showLFOValue turned it down.
        knob.lfoValue = bad;
        knob.isLFO = true;
        knob.showFrames();
        // No index at all passes, and so does one up to 100, the last of the strip.
        EXPECT_FALSE(knob.frameIndex() && *knob.frameIndex() > 100) << bad;
    }
    EXPECT_GE(knobFrame(*knob.imageView), 0);
}

TEST(ImageKnobStrips, TheAppsStripsAreRegisteredAndShared) {
    const ImageLookup lookup = knobstrips::assetStoreLookup();
    for (const std::string name : {"knob_0", "knob_100", "knob02_1", "knob02_101", "knob_medium_scale_linear_0",
                                   "knob_medium_scale_linear_101", "knobBackground"}) {
        EXPECT_TRUE(lookup(name).has_value()) << name;
    }
    // The "knob_" strip is numbered 0 to 100 and "knob02_" reaches 101, so this name must not be
    // found.
    EXPECT_FALSE(lookup("knob_101").has_value());
    ImageKnob a;
    ImageKnob b;
    a.setTotalFrames(101);
    b.setTotalFrames(101);
    // One picture per name: both knobs hold the same data.
    EXPECT_EQ(a.imageArray[40].cacheKey(), b.imageArray[40].cacheKey());
    // Without this, a store that answered each name with the same picture would pass the
    // comparison above.
    EXPECT_NE(a.imageArray[40].cacheKey(), a.imageArray[41].cacheKey());
}

} // namespace
