#pragma once
// The mod-wheel pop-up: what the mod wheel modulates (seven segments, one per destination) and how
// far the bend wheel bends up (0…12) and down (shown −12…0). Every change applies at once through
// the delegate; without a delegate only the pop-up changes, without its conductor the bend ranges
// are still stored and a destination still shown.

#include <memory>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Platform/UI/Screen.hpp"

class Conductor;
class FramedView;
class SegmentedControl;
class Stepper;

/// The root controller's side of the pop-up.
class ModWheelDelegate {
public:
    virtual ~ModWheelDelegate() = default;
    virtual std::shared_ptr<Conductor> conductor() const = 0;
    virtual void storeAppSettings() = 0;
    virtual void displayParameterValue(BaseParameter parameter, float value) = 0;
};

class PopUpMODController : public platform::Screen {
public:
    /// The presenter's preferred content size.
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 320;

    explicit PopUpMODController(QWidget* parent = nullptr);

    SegmentedControl* modWheelSegment = nullptr;
    Stepper* bendUpperRangeStepper = nullptr;
    Stepper* bendLowerRangeStepper = nullptr;
    FramedView* popupView = nullptr;
    std::weak_ptr<ModWheelDelegate> delegate;
    int modWheelDestination = 0;
    float pitchBendUpperSemitones = 2;
    /// The presenter stores the lower range here as a negative number.
    float pitchBendLowerSemitones = 2;

    void routingValueDidChange();
    void closeButton();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    /// A click on the pop-up's own background (outside `popupView`) dismisses it.
    void mousePressEvent(QMouseEvent* event) override;
};
