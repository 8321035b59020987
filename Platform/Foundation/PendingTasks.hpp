#pragma once
// The pump of a queue whose thread runs its tasks by hand: the tasks posted so far, behind the
// queue's lock.

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace platform {

/// Runs the tasks queued when called, first to last, each with run(task) outside the lock, and
/// returns how many ran. wakeOutstanding is cleared first, so that a post from then on wakes the
/// thread again; tasks posted while these run wait for the next pump, and a nested pump that ran
/// the rest ends this one early.
template <typename Run>
std::size_t runQueuedTasks(std::mutex& mutex, std::deque<DispatchQueue::Task>& tasks, bool& wakeOutstanding,
                           Run&& run)
{
    std::size_t queued = 0;
    {
        std::lock_guard lock(mutex);
        wakeOutstanding = false;
        queued = tasks.size();
    }
    std::size_t ran = 0;
    while (ran < queued) {
        DispatchQueue::Task task;
        {
            std::lock_guard lock(mutex);
            if (tasks.empty()) {
                break; // a nested pump ran them
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        run(task);
        ++ran;
    }
    return ran;
}

} // namespace platform
