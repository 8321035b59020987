#pragma once
// A wake-up a render thread can give: queue work runs after the signal is raised, and nothing
// polls while it is not.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

/// Raised from any thread, a render thread included; subscribers run their work on their queue
/// after each raise. Raising allocates, locks and throws nothing: it counts the raise and, when no
/// wake is outstanding, wakes the process's one signal thread (a futex wake). That thread hands
/// each subscriber whose signal was raised since its last run to its queue, on the Clock's
/// timeline, so virtual time drives it in tests: `Clock::advance` also hands them on, before it
/// moves and after each firing, so a raise made before `advance` is served by it.
///
/// Constant-initialized and never moved: a signal with static storage may be raised before
/// anything else of the process has run. The owner keeps it alive while it may be raised and
/// while it has subscriptions.
class RealtimeSignal {
public:
    constexpr RealtimeSignal() noexcept = default;
    RealtimeSignal(const RealtimeSignal&) = delete;
    RealtimeSignal& operator=(const RealtimeSignal&) = delete;

    void raise() noexcept;
    /// The raises so far (wraps).
    std::uint64_t raises() const noexcept { return raises_.load(std::memory_order_acquire); }

    /// Work run after raises, while the returned object lives (destroying it cancels runs not
    /// started; one under way on the queue finishes).
    class Subscription {
    public:
        struct State;
        explicit Subscription(std::shared_ptr<State> state) noexcept;
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        /// True while a run is handed on and has not started: the subscriber is woken for
        /// something (tests).
        bool isScheduled() const;

    private:
        std::shared_ptr<State> state_;
    };

    /// `task` runs on `queue` (when null, the queue current here, or the main queue when the
    /// caller runs none) once
    /// after one or more raises: raises before a run starts are served by that run, a raise
    /// while it runs brings another. Runs start at least `minimumInterval` seconds apart on the
    /// Clock (NaN and negative count as 0), so a signal raised every block is served at that rate.
    /// A raise before subscribing is not served. Not on a render thread (allocates).
    [[nodiscard]] std::unique_ptr<Subscription> subscribe(double minimumInterval, std::function<void()> task,
                                                          std::shared_ptr<DispatchQueue> queue = {}) const;

private:
    std::atomic<std::uint64_t> raises_{0};
};

} // namespace platform
