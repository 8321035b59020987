/*
 * Ties a one-shot platform timer to a shared object: make() arms the timer, while cancel() and the
 * destructor both invalidate it, so explicit and implicit stopping take the same path.
 */
#include "Tonewright/Common/Internals/TWScheduledAction.hpp"

#include <cmath>

#include "Platform/Foundation/Timer.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

TWScheduledAction::TWScheduledAction(double interval, Block block) : interval_(interval), block_(std::move(block)) {}

std::shared_ptr<TWScheduledAction> TWScheduledAction::make(double interval, Block block) {
    std::shared_ptr<TWScheduledAction> action(new TWScheduledAction(interval, std::move(block)));
    if (!std::isfinite(interval)) {
        TWLog("TWScheduledAction: interval", interval, "is not a finite number; the action will not run",
              TWLogOptions{.type = OSLogType::Error});
        return action;
    }
    std::weak_ptr<TWScheduledAction> weakAction = action;
    action->timer_ = platform::Timer::scheduled(interval, false, [weakAction](platform::Timer& timer) {
        // The locked pointer keeps the action alive while its block runs, so a block that releases
        // the last outside holder does not destroy itself in the middle of the call.
        const auto self = weakAction.lock();
        if (self && timer.isValid() && self->block_) self->block_();
    });
    return action;
}

TWScheduledAction::~TWScheduledAction() { cancel(); }

void TWScheduledAction::cancel() {
    if (timer_) timer_->invalidate();
}

bool TWScheduledAction::isScheduled() const { return timer_ && timer_->isValid(); }
