#pragma once
// A stepper whose buttons nudge instead of step: while "+" or "-" is held the value moves away
// from the stable value one step per tick (every `frameRate` seconds on the main queue) up to the
// bound; on release it glides back at the same rate. `linear` false makes the displacement grow
// quadratically (increment · c² / reach), reaching the same end after as many ticks. A zero
// increment jumps to the bound on press and back on release; the tick then leaves the value.

#include <cstdint>
#include <memory>

#include "Tonewright/UI/TWStepper.hpp"

namespace platform {
class Timer;
}

class TWNudger : public TWStepper {
public:
    /// Builds the buttons and queues the start of the tick timer.
    TWNudger(const QString& text, double value, double minimum, double maximum, double increment, const QRect& frame,
             bool showsValue, Callback callback, QWidget* parent = nullptr);
    /// No buttons and no ticks.
    explicit TWNudger(const QRect& frame, QWidget* parent = nullptr);
    ~TWNudger() override;

    bool linear = true;
    double frameRate = 0.02;

    /// Moves the stable value and both bounds by the same difference; the next tick moves the value.
    void setStable(double value);

    /// `originalValue` = `currentValue`, then the timer start is queued on the main queue.
    void captureOriginalValue() override;

    /// One timer tick.
    void tick();

    std::int64_t plusHeldCounter() const { return plusHeldCounter_; }
    std::int64_t minusHeldCounter() const { return minusHeldCounter_; }
    bool isTicking() const;

protected:
    void setupButtons(const QRect& frame) override;

private:
    /// Whole increments between the stable value and `bound`; 0 when the increment is 0 or the
    /// quotient is not a finite number that fits.
    std::int64_t reach(double bound) const;
    double displacement(std::int64_t counter, std::int64_t reach) const;
    void startTimer();

    std::shared_ptr<platform::Timer> animationTimer_;
    double lastValue_ = 0;
    std::int64_t plusHeldCounter_ = 0;
    std::int64_t minusHeldCounter_ = 0;
};
