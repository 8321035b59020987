#pragma once
// Main-queue work that holds its target weakly: a task whose target is gone by the time it is
// due never runs. Delays run on platform::Clock, so tests move them with virtual time.

#include <functional>
#include <memory>

class QObject;

namespace platform {

class Scheduler {
public:
    using Task = std::function<void()>;

    Scheduler() = delete;

    /// Runs `task` on the main queue at its next pump, if `target` still exists then.
    static void post(const QObject* target, Task task);
    static void post(std::weak_ptr<const void> target, Task task);
    /// Runs `task` on the main queue `seconds` later on the Clock (negative or NaN counts as
    /// zero), if `target` still exists then.
    static void after(double seconds, const QObject* target, Task task);
    static void after(double seconds, std::weak_ptr<const void> target, Task task);
};

} // namespace platform
