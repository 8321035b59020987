#pragma once
// Layout thresholds of the panels, in points.

class UIConstants {
public:
    UIConstants() = delete;

    static constexpr double layoutWidth1366 = 1366;
    /// Panels switch label fonts and constraints from this view width on.
    static constexpr double layoutWidth812 = 812;
    /// Sound-button fonts: 10 pt below this view width, 11 pt from it on.
    static constexpr double layoutWidth852 = 852;
    /// Sound-button font of 12 pt from this view height on.
    static constexpr double layoutHeight266 = 266;
    /// Threshold of the main panel's left constraint.
    static constexpr double layoutWidth736 = 736;
    /// The preset description uses 11 pt at this view width, 13 pt otherwise.
    static constexpr double layoutWidth667 = 667;
};
