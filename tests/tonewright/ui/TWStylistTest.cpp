// The stylist's colours: each theme's background and text, the accent cycle that controls draw
// from as they are made, and the fixed true/false colours.

#include <gtest/gtest.h>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWStylist.hpp"

namespace stylist_test {

/// A stylist as the process's one is when first made.
class FreshStylist : public TWStylist {
public:
    // The default constructor is public here so that a test can make a stylist of its own instead
    // of changing the shared one.
    FreshStylist() = default;
};

class Stylist : public controls::StylistTest {};

} // namespace stylist_test

using namespace stylist_test;

// The theme is changed on a local object, so the other tests never see it. Both colours follow the
// theme at the time of the call: no other call is needed after assigning it.
TEST_F(Stylist, AFreshStylistIsMidnightOnNearBlackWithWhiteText) {
    FreshStylist fresh;
    EXPECT_EQ(fresh.theme, TWTheme::midnight);
    EXPECT_EQ(fresh.counter(), 0);
    EXPECT_EQ(fresh.bgColor(), QColor(26, 26, 26));
    EXPECT_EQ(fresh.fontColor(), QColor(255, 255, 255));
    fresh.theme = TWTheme::basic;
    EXPECT_EQ(fresh.bgColor(), QColor(255, 255, 255));
    EXPECT_EQ(fresh.fontColor(), QColor(0, 0, 0));
}

TEST_F(Stylist, TheSharedInstanceIsOneObject) {
    EXPECT_EQ(&TWStylist::sharedInstance(), &TWStylist::sharedInstance());
}

TEST_F(Stylist, NextColorHandsOutEntriesOneToFourThenWrapsAndATheMeChangeKeepsTheCounter) {
    // The counter steps before the entry is read, so from 0 the first colour is entry 1, and entry
    // 0 comes only fifth, after 4. This holds only if the counter stands at 0 when the test
    // starts.
    const int expected[] = {1, 2, 3, 4, 0, 1};
    for (int entry : expected) EXPECT_EQ(stylist().nextColor(), controls::cycleEntry[entry]) << entry;

    stylist().setCounter(2);
    stylist().theme = TWTheme::basic;
    EXPECT_EQ(stylist().nextColor(), controls::cycleEntry[3]);
    stylist().theme = TWTheme::midnight;
    EXPECT_EQ(stylist().nextColor(), controls::cycleEntry[4]);
    EXPECT_EQ(stylist().nextColor(), controls::cycleEntry[0]);
}

TEST_F(Stylist, ACounterOutsideTheCycleWrapsToTheFirstEntry) {
    // These do not wrap by remainder: 5 would step to 6, which modulo five is entry 1, yet entry 0
    // is expected. The counter is set again in each round, so no value depends on the one before.
    for (std::int64_t counter : {std::int64_t(-7), std::int64_t(5), std::int64_t(1) << 62}) {
        stylist().setCounter(counter);
        EXPECT_EQ(stylist().nextColor(), controls::cycleEntry[0]) << counter;
    }
}

TEST_F(Stylist, TrueAndFalseColoursAreTheSameInBothThemes) {
    for (TWTheme theme : {TWTheme::basic, TWTheme::midnight}) {
        stylist().theme = theme;
        EXPECT_EQ(stylist().colorForTrueValue(), QColor(35, 206, 92));
        EXPECT_EQ(stylist().colorForFalseValue(), QColor(255, 22, 22));
    }
}
