#pragma once
// Shared by the drawn-control tests: a fixture that starts each test with the stylist as a fresh
// one (theme midnight, counter 0) and puts its theme and counter back afterwards.

#include <gtest/gtest.h>

#include <QColor>

#include <cstdint>

#include "Tonewright/UI/TWStylist.hpp"

namespace controls {

class StylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTheme_ = stylist().theme;
        savedCounter_ = stylist().counter();
        stylist().theme = TWTheme::midnight;
        stylist().setCounter(0);
    }
    void TearDown() override {
        stylist().theme = savedTheme_;
        stylist().setCounter(savedCounter_);
    }
    static TWStylist& stylist() { return TWStylist::sharedInstance(); }

private:
    TWTheme savedTheme_ = TWTheme::midnight;
    std::int64_t savedCounter_ = 0;
};

/// The five cycle entries as the colour table gives them.
inline const QColor cycleEntry[5] = {QColor(165, 26, 216), QColor(238, 66, 102), QColor(244, 96, 54),
                                     QColor(36, 110, 185), QColor(14, 173, 105)};

inline QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

} // namespace controls
