/*
 * Runs a timer as a chain of single asyncAt calls: scheduled() picks the queue and first deadline,
 * arm() queues one firing, and fire() runs the block and arms the next. The queued closure owns
 * the timer, which keeps it alive between firings. The block, guarded by the state's mutex,
 * doubles as the validity flag, so clearing it ends the chain.
 */
#include "Platform/Foundation/Timer.hpp"

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {
constexpr double kMinimumInterval = 1.0e-4;
} // namespace

struct Timer::State {
    mutable std::mutex mutex;
    // Null once invalid. A firing holds its own reference, so invalidating from inside the
    // callback never destroys the block that is running.
    std::shared_ptr<Block> block;
};

Timer::Timer(double interval, bool repeats, std::weak_ptr<DispatchQueue> queue, Block block)
    : interval_(std::isnan(interval) ? kMinimumInterval : std::max(interval, kMinimumInterval)),
      repeats_(repeats), queue_(std::move(queue)), state_(std::make_unique<State>())
{
    state_->block = std::make_shared<Block>(std::move(block));
}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block)
{
    if (!block) {
        throw std::invalid_argument("Timer::scheduled: empty block");
    }
    auto queue = DispatchQueue::current();
    if (!queue) {
        queue = DispatchQueue::main();
    }
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, queue, std::move(block)));
    double first = Clock::now() + timer->interval_;
    if (repeats && timer->interval_ <= kSharedGridInterval && !Clock::isVirtual()) {
        // Rounds up to the shared grid: an interval of 0.02 at time 10.005 gives 10.025, which
        // becomes 10.04.
        first = std::ceil(first / timer->interval_) * timer->interval_;
    }
    timer->arm(first);
    return timer;
}

void Timer::invalidate()
{
    std::shared_ptr<Block> released;
    {
        std::lock_guard lock(state_->mutex);
        released = std::move(state_->block);
    }
    // `released` dies here, outside the lock, unless a firing still holds it.
}

bool Timer::isValid() const
{
    std::lock_guard lock(state_->mutex);
    return state_->block != nullptr;
}

void Timer::arm(double deadline)
{
    auto queue = queue_.lock();
    if (!queue) {
        invalidate();
        return;
    }
    queue->asyncAt(deadline, [self = shared_from_this(), deadline] { self->fire(deadline); });
}

void Timer::fire(double deadline)
{
    std::shared_ptr<Block> block;
    {
        std::lock_guard lock(state_->mutex);
        // Copied under the lock but called outside it, so the callback can invalidate the timer
        // without deadlock.
        block = state_->block;
    }
    if (!block) {
        return;
    }
    (*block)(*this);
    block.reset();
    if (!repeats_) {
        invalidate();
        return;
    }
    // The callback may have invalidated the timer; nothing must be queued then.
    if (!isValid()) {
        return;
    }
    double next = deadline + interval_;
    const double now = Clock::now();
    if (next < now) {
        // Interval 1, deadline 10, now 13.4: next is 11, and ceil(2.4) adds 3 intervals, giving
        // 14.
        next += std::ceil((now - next) / interval_) * interval_;
    }
    arm(next);
}

} // namespace platform
