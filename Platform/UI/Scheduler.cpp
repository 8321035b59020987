/*
 * Queues tasks on the UI queue wrapped in a liveness check. post and after, for a QObject or a
 * shared owner, hand over a closure that holds the target weakly and tests it when the closure
 * runs, not when it is queued.
 */
#include "Platform/UI/Scheduler.hpp"

#include <QObject>
#include <QPointer>

#include <cmath>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/UIQueue.hpp"

namespace platform {

namespace {

// QPointer turns null when its object is destroyed; a target that is null from the start means the
// task never runs.
DispatchQueue::Task guardedByObject(const QObject* target, Scheduler::Task task) {
    return [guard = QPointer<QObject>(const_cast<QObject*>(target)), task = std::move(task)] {
        if (!guard.isNull()) task();
    };
}

DispatchQueue::Task guardedByOwner(std::weak_ptr<const void> target, Scheduler::Task task) {
    return [guard = std::move(target), task = std::move(task)] {
        if (guard.lock() != nullptr) task();
    };
}

// Infinity also becomes zero: -1, NaN and infinity give 0, while 0.25 stays 0.25.
double delay(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

} // namespace

void Scheduler::post(const QObject* target, Task task) {
    UIQueue::queue()->async(guardedByObject(target, std::move(task)));
}

void Scheduler::post(std::weak_ptr<const void> target, Task task) {
    UIQueue::queue()->async(guardedByOwner(std::move(target), std::move(task)));
}

void Scheduler::after(double seconds, const QObject* target, Task task) {
    UIQueue::queue()->asyncAfter(delay(seconds), guardedByObject(target, std::move(task)));
}

void Scheduler::after(double seconds, std::weak_ptr<const void> target, Task task) {
    UIQueue::queue()->asyncAfter(delay(seconds), guardedByOwner(std::move(target), std::move(task)));
}

} // namespace platform
