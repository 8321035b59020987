/*
 * Holds the theme's default colours and hands out accent colours in turn from one shared counter.
 * The theme is looked up on each call, so a new theme shows as soon as a control asks again.
 */
#include "Tonewright/UI/TWStylist.hpp"

namespace {

// These indices must match the order of the entries the constructor puts in each array.
std::size_t themeIndex(TWTheme theme) { return theme == TWTheme::basic ? 0 : 1; }

} // namespace

TWStylist& TWStylist::sharedInstance() {
    // Function-level static: made once, also when first asked from several threads at once.
    static TWStylist* const instance = new TWStylist();
    return *instance;
}

TWStylist::TWStylist() {
    bgColors_ = {QColor(255, 255, 255), QColor(26, 26, 26)};
    fontColors_ = {QColor(0, 0, 0), QColor(255, 255, 255)};
    const std::array<QColor, 5> cycle = {QColor(165, 26, 216), QColor(238, 66, 102), QColor(244, 96, 54),
                                         QColor(36, 110, 185), QColor(14, 173, 105)};
    // Both themes share the same accents, so a change of theme doesn't disturb the cycle.
    colorCycle_ = {cycle, cycle};
}

QColor TWStylist::bgColor() const { return bgColors_[themeIndex(theme)]; }

QColor TWStylist::fontColor() const { return fontColors_[themeIndex(theme)]; }

QColor TWStylist::nextColor() {
    const auto& cycle = colorCycle_[themeIndex(theme)];
    ++counter_;
    // Also catches a counter set out of range from outside: after setCounter(4) or setCounter(-7)
    // the next colour is entry 0.
    if (counter_ < 0 || counter_ >= std::int64_t(cycle.size())) counter_ = 0;
    return cycle[std::size_t(counter_)];
}

QColor TWStylist::colorForTrueValue() const { return QColor(35, 206, 92); }

QColor TWStylist::colorForFalseValue() const { return QColor(255, 22, 22); }

QColor twThemedColor(const std::optional<QColor>& set, double basicGrey, double midnightGrey) {
    if (set) return *set;
    const double grey = TWStylist::sharedInstance().theme == TWTheme::basic ? basicGrey : midnightGrey;
    return QColor::fromRgbF(float(grey), float(grey), float(grey));
}
