#pragma once
// The layer's time source, real or virtual, and the scheduler behind delayed queue work.

#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

/// Seconds on a monotonic timeline. Real time reads the steady clock; virtual time (tests) stands
/// still until `advance` moves it.
///
/// Delayed work (`DispatchQueue::asyncAfter`/`asyncAt`, timers) belongs to the timeline that was
/// active when it was scheduled:
/// - real time: one scheduler thread sleeps until the earliest deadline and then hands the work
///   to its queue with `async`;
/// - virtual time: the work waits until `advance` reaches its deadline (see `advance`).
class Clock {
public:
    Clock() = delete;

    static double now();

    /// Entering virtual time starts its timeline at 0.0. Leaving it drops the delayed work that
    /// was scheduled on the virtual timeline and never fired. Switching is for tests: nothing
    /// should keep a timer running across a switch.
    static void useVirtualTime(bool on);
    static bool isVirtual();

    /// Moves virtual time forward by `seconds` (throws std::logic_error in real time,
    /// std::invalid_argument for a negative or NaN step). Due work fires in deadline order (ties
    /// in scheduling order) and `now()` reads each deadline while its work runs, so work scheduled
    /// by fired work inside the window fires in the same call. For each firing:
    /// - main queue target: the work is queued; when `advance` runs on the main thread it pumps
    ///   the main queue after every firing, so the work has run when `advance` returns;
    /// - other queue: the work is queued and `advance` waits for it to finish (pumping the main
    ///   queue meanwhile when on the main thread), unless the caller is itself running on that
    ///   queue, where it is only queued.
    /// Work due at the current instant (a zero delay) also fires, so `advance(0)` flushes it.
    static void advance(double seconds);

private:
    friend class DispatchQueue;
    friend class RealtimeSignal;
    /// `advance` calls `hook` before it moves and after each firing: work that other threads
    /// asked for without scheduling it themselves is scheduled there.
    static void setVirtualStepHook(void (*hook)()) noexcept;
    static void schedule(double deadline, std::weak_ptr<DispatchQueue> target,
                         std::function<void()> task);
};

/// Virtual time for the lifetime of the scope (not nestable): on at construction, off at
/// destruction, which also drops the virtual-time work still pending.
class VirtualTimeScope {
public:
    VirtualTimeScope() { Clock::useVirtualTime(true); }
    ~VirtualTimeScope() { Clock::useVirtualTime(false); }
    VirtualTimeScope(const VirtualTimeScope&) = delete;
    VirtualTimeScope& operator=(const VirtualTimeScope&) = delete;
};

} // namespace platform
