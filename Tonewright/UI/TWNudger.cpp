/*
 * Moves a value away from originalValue while a button is held and back after release. The
 * buttons' highlighted state drives two counters, one per direction; each timer tick changes them
 * by at most one and computes the value afresh from originalValue and both counters. A value set
 * from elsewhere is therefore overwritten by the next tick unless the increment is zero; setStable
 * is the way to shift it for good.
 */
#include "Tonewright/UI/TWNudger.hpp"

#include <QPointer>

#include <cmath>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWStylist.hpp"

TWNudger::TWNudger(const QRect& frame, QWidget* parent) : TWStepper(frame, parent) {}

TWNudger::TWNudger(const QString& text, double value, double minimum, double maximum, double increment,
                   const QRect& frame, bool showsValue, Callback callback, QWidget* parent)
    : TWStepper(frame, parent) {
    // Called from this body rather than the base constructor, so that virtual hooks it calls
    // resolve to this class's overrides.
    build(text, value, minimum, maximum, increment, frame, showsValue, std::move(callback));
}

TWNudger::~TWNudger() {
    if (animationTimer_) animationTimer_->invalidate();
}

bool TWNudger::isTicking() const { return animationTimer_ && animationTimer_->isValid(); }

void TWNudger::captureOriginalValue() {
    originalValue = currentValue();
    QPointer<TWNudger> self(this);
    platform::UIQueue::queue()->async([self] {
        if (self) self->startTimer();
    });
}

void TWNudger::startTimer() {
    if (isTicking()) return;
    QPointer<TWNudger> self(this);
    // frameRate is read here, after the queued start, so a value set right after construction on
    // the main thread still counts.
    animationTimer_ = platform::Timer::scheduled(frameRate, true, [self](platform::Timer& timer) {
        if (self) {
            self->tick();
        } else {
            timer.invalidate();
        }
    });
}

void TWNudger::setupButtons(const QRect& frame) {
    QPointer<TWNudger> self(this);
    auto pressed = [self](bool up) {
        if (!self) return;
        if (self->increment == 0) self->setCurrentValue(up ? self->maximum : self->minimum);
        self->touchBeganCallback();
    };
    auto released = [self](TWButton&) {
        if (!self) return;
        if (self->increment == 0) self->setCurrentValue(self->originalValue);
        self->touchEndedCallback();
    };
    auto* plus = new TWButton("+", TWStylist::sharedInstance().nextColor(), frame,
                              [pressed](TWButton&) { pressed(true); });
    auto* minus = new TWButton("-", TWStylist::sharedInstance().nextColor(), frame,
                               [pressed](TWButton&) { pressed(false); });
    plus->releaseCallback = released;
    minus->releaseCallback = released;
    setButtons(plus, minus);
}

void TWNudger::setStable(double value) {
    // A NaN or infinity let through would spread to both bounds and stay there.
    if (!std::isfinite(value)) return;
    const double d = value - originalValue;
    originalValue = value;
    // Keeps the distance to each bound: with stable 0 and bounds -1 and 1, a new value of 0.5
    // gives bounds -0.5 and 1.5.
    maximum += d;
    minimum += d;
}

std::int64_t TWNudger::reach(double bound) const {
    if (increment == 0) return 0;
    // Partial steps are dropped: from 0 to a bound of 1 by 0.3 gives 3, so the value stops at 0.9.
    const double steps = std::trunc(std::abs((bound - originalValue) / increment));
    // Past 2^62 whole steps a hold would take longer than any session anyway.
    if (!std::isfinite(steps) || steps > 0x1p62) return 0;
    return std::int64_t(steps);
}

double TWNudger::displacement(std::int64_t counter, std::int64_t reach) const {
    if (reach == 0 || counter == 0) return 0;
    // With increment 0.25, reach 4 and counter 2, the linear result is 0.5 and the other 0.25; at
    // counter 4 both give 1.
    const double scale = linear ? 1.0 : double(counter) / double(reach);
    return increment * double(counter) * scale;
}

void TWNudger::tick() {
    const auto count = [this](TWButton* button, double bound, std::int64_t& counter) {
        const std::int64_t r = reach(bound);
        if (button && button->isHighlighted()) {
            if (counter < r) ++counter;
        } else if (counter > 0) {
            --counter;
        }
        return r;
    };
    const std::int64_t up = count(plusButton(), maximum, plusHeldCounter_);
    const std::int64_t down = count(minusButton(), minimum, minusHeldCounter_);
    // Without an increment the press and release set the value themselves.
    if (increment != 0) {
        setCurrentValue(originalValue + (displacement(plusHeldCounter_, up) - displacement(minusHeldCounter_, down)));
    }
    if (currentValue() != lastValue_) callback(currentValue());
    // Read again after the callback, so a change made by the callback itself is not reported on
    // the next tick. Starting from 0, lastValue_ lets a non-zero initial value be reported once.
    lastValue_ = currentValue();
}
