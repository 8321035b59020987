#pragma once
// A block run once, a given number of seconds after the action is made, on the queue that was
// current where it was made (the main queue when there was none), measured on the platform
// clock.
//
// The timer holds the action weakly: the action runs only while someone keeps it. Releasing the
// last holder, or cancel(), stops it for good, so a dropped action never fires into later work.
// An interval that is not a finite number is refused with a log line: such an action never runs.
//
//   stopAction = TWScheduledAction::make(endTime - now, [weak] { if (auto p = weak.lock()) p->stop(); });

#include <functional>
#include <memory>

namespace platform {
class Timer;
}

class TWScheduledAction {
public:
    using Block = std::function<void()>;

    static std::shared_ptr<TWScheduledAction> make(double interval, Block block);
    ~TWScheduledAction();
    TWScheduledAction(const TWScheduledAction&) = delete;
    TWScheduledAction& operator=(const TWScheduledAction&) = delete;

    /// From now on the block does not run; safe from any thread and from the block itself.
    void cancel();
    /// True until the action has fired or been cancelled.
    bool isScheduled() const;
    double interval() const { return interval_; }

private:
    TWScheduledAction(double interval, Block block);

    const double interval_;
    const Block block_;
    std::shared_ptr<platform::Timer> timer_;
};
