#pragma once
// One-shot and repeating timers that fire on a dispatch queue.

#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

/// A timer fires on the queue that was current where it was created (`DispatchQueue::current()`),
/// or on the main queue when the creating thread runs no queue. It is measured on the Clock, so
/// virtual time drives it in tests.
///
/// A scheduled timer keeps itself alive until it is invalidated (a one-shot timer invalidates
/// itself after its callback returns), so the returned pointer may be dropped. It stops for good
/// if its queue is destroyed.
///
/// Repeating timers do not drift: each deadline is the previous one plus the interval. When a
/// firing comes so late that later deadlines have already passed, those are skipped and the
/// timer fires once, then resumes on its grid.
///
/// In real time, a repeating timer of at most `kSharedGridInterval` ticks on the multiples of its
/// interval on the clock's timeline (its first firing one to two intervals away), so that the
/// process's short pollers of one interval wake it once per tick, not once each.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    static constexpr double kSharedGridInterval = 0.05;

    /// `interval` is in seconds; values below 0.1 ms are raised to 0.1 ms.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Stops the timer and releases its block. Safe from the callback and from any thread: once
    /// it returns no firing starts; a firing already under way on another thread (it may be just
    /// entering the callback) runs to its end.
    void invalidate();
    bool isValid() const;
    double interval() const noexcept { return interval_; }
    bool repeats() const noexcept { return repeats_; }

private:
    struct State;

    Timer(double interval, bool repeats, std::weak_ptr<DispatchQueue> queue, Block block);
    void arm(double deadline);
    void fire(double deadline);

    const double interval_;
    const bool repeats_;
    const std::weak_ptr<DispatchQueue> queue_;
    std::unique_ptr<State> state_;
};

} // namespace platform
