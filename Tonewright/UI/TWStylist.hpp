#pragma once
// The UI kit's one source of default colours: the current theme, each theme's background and
// text colour, and a cycle of five accent colours handed out to controls as they are made.
//
//   TWStylist::sharedInstance().theme = TWTheme::basic;   // unset colours follow at next paint
//   const QColor face = TWStylist::sharedInstance().nextColor();
//
// Main thread only, apart from the first call of sharedInstance(), which is safe from any thread.

#include <QColor>

#include <array>
#include <cstdint>
#include <optional>

/// Light (white background, black text) or dark (near-black background, white text).
enum class TWTheme { basic, midnight };

/// The rotary knob's body: a regular polygon (edges bent by a curvature in −1…1) or a circle.
struct TWRotaryKnobStyle {
    enum class Kind { polygon, round };
    Kind kind = Kind::polygon;
    std::int64_t numberOfSides = 9;
    double curvature = 0;

    static TWRotaryKnobStyle polygon(std::int64_t sides, double curvature) {
        return {Kind::polygon, sides, curvature};
    }
    static TWRotaryKnobStyle round() { return {Kind::round, 0, 0}; }
    friend bool operator==(const TWRotaryKnobStyle&, const TWRotaryKnobStyle&) = default;
};

/// The slider's indicator: a circle as high as the track or a 20-point tab.
enum class TWSliderStyle { roundIndicator, tabIndicator };

/// A button's face: corner radius 3, or a pill (radius half the height).
enum class TWButtonStyle { standard, round };

class TWStylist;

/// `set` when present, otherwise the grey level of the stylist's current theme (alpha 1): the
/// controls' defaults for their optional colours.
QColor twThemedColor(const std::optional<QColor>& set, double basicGrey, double midnightGrey);

class TWStylist {
public:
    /// The process's one stylist, made on first use.
    static TWStylist& sharedInstance();

    virtual ~TWStylist() = default;

    /// Read at every paint; assigning it tells no one.
    TWTheme theme = TWTheme::midnight;

    virtual QColor bgColor() const;
    virtual QColor fontColor() const;
    /// Advances the counter, wrapping to 0 past the end of the theme's cycle, and returns the
    /// entry it now points at: a fresh stylist hands out entries 1, 2, 3, 4, 0, 1, ….
    virtual QColor nextColor();
    virtual QColor colorForTrueValue() const;
    virtual QColor colorForFalseValue() const;

    /// Index of the colour handed out last; tests put it back after changing it.
    std::int64_t counter() const { return counter_; }
    void setCounter(std::int64_t counter) { counter_ = counter; }

protected:
    TWStylist();

private:
    static constexpr std::size_t kThemes = 2;
    std::array<QColor, kThemes> bgColors_;
    std::array<QColor, kThemes> fontColors_;
    std::array<std::array<QColor, 5>, kThemes> colorCycle_;
    std::int64_t counter_ = 0;
};
