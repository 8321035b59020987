/*
 * Tells the time and fires delayed work on one of two timelines. Clock::schedule puts work on the
 * virtual agenda while virtual time is on and otherwise hands it to a single background thread.
 * Both sides keep an Agenda, a heap ordered by deadline: the thread sleeps until the earliest
 * entry is due, while advance pops due entries itself and steps the virtual time to each deadline.
 * Neither side holds its agenda lock while it passes a task to a queue, so fired work may schedule
 * more.
 */
#include "Platform/Foundation/Clock.hpp"

#include "Platform/Foundation/DispatchQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

double realNow()
{
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

SteadyClock::time_point realTimePoint(double seconds)
{
    // Far deadlines are clamped (about 30 years) so the conversion cannot overflow.
    const double bounded = std::min(seconds, realNow() + 1.0e9);
    // With nanosecond ticks 1.0e9 s is 1e18, below the 64-bit limit of about 9.2e18. Waking early
    // at the clamp does no harm, because run() compares the true deadline again and goes back to
    // sleep.
    return SteadyClock::time_point(
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(bounded)));
}

struct Scheduled {
    double deadline = 0.0;
    std::uint64_t order = 0;
    // Weak, so pending work does not keep its queue alive; if the queue is gone at the deadline,
    // the task is dropped without running.
    std::weak_ptr<DispatchQueue> target;
    std::function<void()> task;
};

// Earliest deadline first, ties in scheduling order.
class Agenda {
public:
    bool empty() const { return items_.empty(); }
    const Scheduled& top() const { return items_.front(); }

    void push(double deadline, std::weak_ptr<DispatchQueue> target, std::function<void()> task)
    {
        items_.push_back(Scheduled{deadline, nextOrder_++, std::move(target), std::move(task)});
        std::push_heap(items_.begin(), items_.end(), later);
    }

    // Needs a non-empty agenda, as top() does. pop_heap moves the earliest item to the back, where
    // it can be moved out cheaply.
    Scheduled pop()
    {
        std::pop_heap(items_.begin(), items_.end(), later);
        Scheduled item = std::move(items_.back());
        items_.pop_back();
        return item;
    }

    std::vector<Scheduled> takeAll() { return std::exchange(items_, {}); }

private:
    // The standard heap keeps its greatest element in front, so comparing by "later" puts the
    // earliest there. Deadlines 2.0, 1.0, 1.0 pushed in that order pop as second, third, first.
    static bool later(const Scheduled& a, const Scheduled& b)
    {
        return a.deadline > b.deadline || (a.deadline == b.deadline && a.order > b.order);
    }

    std::vector<Scheduled> items_;
    std::uint64_t nextOrder_ = 0;
};

// One thread sleeping until the earliest real-time deadline. Lives for the whole process.
class RealScheduler {
public:
    static RealScheduler& instance()
    {
        // Never deleted: the detached thread uses the mutex and agenda until the process ends.
        static auto* scheduler = new RealScheduler;
        return *scheduler;
    }

    void schedule(double deadline, std::weak_ptr<DispatchQueue> target, std::function<void()> task)
    {
        bool earliest = false;
        {
            std::lock_guard lock(mutex_);
            // The thread sleeps until the earliest deadline: only a new earliest one wakes it.
            earliest = agenda_.empty() || deadline < agenda_.top().deadline;
            agenda_.push(deadline, std::move(target), std::move(task));
            // The thread starts with the first scheduled work. It blocks on mutex_ until this
            // block ends, and run() looks at the agenda before waiting, so a notification sent
            // before it waits is not missed.
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        if (earliest) cv_.notify_one();
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "clock");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (agenda_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const double due = agenda_.top().deadline;
            // Checked again after every wake, since a wake may be spurious or announce a new,
            // earlier entry.
            if (realNow() < due) {
                cv_.wait_until(lock, realTimePoint(due));
                continue;
            }
            Scheduled item = agenda_.pop();
            lock.unlock();
            if (auto queue = item.target.lock()) {
                queue->async(std::move(item.task));
            }
            item = Scheduled{}; // release what the task held before locking again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    Agenda agenda_;
    bool started_ = false;
};

// The flag and the time are atomic so that Clock::now() can read them without the mutex.
struct VirtualState {
    std::atomic<bool> on{false};
    std::atomic<double> now{0.0};
    std::mutex mutex; // guards agenda and writes to now
    Agenda agenda;
};

std::atomic<void (*)()> gVirtualStepHook{nullptr};

void runVirtualStepHook()
{
    if (const auto hook = gVirtualStepHook.load(std::memory_order_acquire)) hook();
}

VirtualState& virtualState()
{
    static auto* state = new VirtualState;
    return *state;
}

// A queued firing that the advancing thread waits for.
class Finished {
public:
    void set()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    bool isSet()
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Work posted to the main queue runs before virtual time moves on, as an event loop would run it
// (bounded: a task that posts itself again waits for the next step).
void runMainAtThisInstant()
{
    for (int round = 0; round < 64 && MainQueue::runPending() > 0; ++round) {
    }
}

void fireVirtual(Scheduled item)
{
    auto queue = item.target.lock();
    if (!queue) {
        return;
    }
    const bool onMain = MainQueue::isMainThread();
    // Waiting here would deadlock: the main queue is pumped by its own thread, and a queue cannot
    // finish a new task while the caller still occupies it.
    if (queue == DispatchQueue::main() || queue->isCurrent()) {
        queue->async(std::move(item.task));
    } else {
        // Shared with the queued task, so it lives until both sides are done with it.
        auto finished = std::make_shared<Finished>();
        queue->async([task = std::move(item.task), finished, onMain] {
            task();
            if (onMain) {
                // The waiter pumps the main queue; finishing there wakes it and leaves nothing behind.
                DispatchQueue::main()->async([finished] { finished->set(); });
            } else {
                finished->set();
            }
        });
        if (onMain) {
            // A call that returns false is repeated, so the wait has no overall limit.
            while (!MainQueue::runUntil([&finished] { return finished->isSet(); }, 60.0)) {
            }
        } else {
            finished->wait();
        }
    }
    if (onMain) {
        runMainAtThisInstant();
    }
}

} // namespace

double Clock::now()
{
    auto& state = virtualState();
    return state.on.load() ? state.now.load() : realNow();
}

bool Clock::isVirtual()
{
    return virtualState().on.load();
}

void Clock::useVirtualTime(bool on)
{
    auto& state = virtualState();
    std::vector<Scheduled> dropped;
    {
        std::lock_guard lock(state.mutex);
        // Asking for the current mode again changes nothing: the time and the pending work stay.
        if (state.on.load() == on) {
            return;
        }
        dropped = state.agenda.takeAll();
        // Reset before the flag is set, so a lock-free now() that sees virtual time on does not
        // read a time left from an earlier run.
        state.now.store(0.0);
        state.on.store(on);
    }
    // `dropped` is destroyed here, outside the lock: tasks may own timers and queues.
}

void Clock::advance(double seconds)
{
    if (std::isnan(seconds) || seconds < 0.0) {
        throw std::invalid_argument("Clock::advance: step must be zero or positive");
    }
    auto& state = virtualState();
    double target = 0.0;
    {
        std::lock_guard lock(state.mutex);
        if (!state.on.load()) {
            throw std::logic_error("Clock::advance needs virtual time");
        }
        target = state.now.load() + seconds;
    }
    const bool onMain = MainQueue::isMainThread();
    for (;;) {
        if (onMain) {
            runMainAtThisInstant();
        }
        // Called without the mutex because the hook may schedule work, which takes that mutex.
        runVirtualStepHook();
        Scheduled item;
        {
            std::lock_guard lock(state.mutex);
            if (!state.on.load()) {
                return; // left virtual time from inside fired work
            }
            // With now at 1.0, advance(0.5) has target 1.5: entries at 1.25 and 1.5 fire, one at
            // 1.75 stays, and now ends at 1.5.
            if (state.agenda.empty() || state.agenda.top().deadline > target) {
                // Fired work may itself call advance and pass this target; max keeps the time from
                // going back.
                state.now.store(std::max(state.now.load(), target));
                return;
            }
            item = state.agenda.pop();
            // An entry scheduled with a deadline already past fires at the current time instead of
            // turning it back.
            state.now.store(std::max(state.now.load(), item.deadline));
        }
        fireVirtual(std::move(item));
    }
}

void Clock::setVirtualStepHook(void (*hook)()) noexcept
{
    gVirtualStepHook.store(hook, std::memory_order_release);
}

// The deadline is an absolute time on the scale of now(), not a delay. The mode is tested under
// the same lock as the push, so a switch to real time cannot slip in between and leave the work on
// an abandoned agenda.
void Clock::schedule(double deadline, std::weak_ptr<DispatchQueue> target, std::function<void()> task)
{
    auto& state = virtualState();
    {
        std::lock_guard lock(state.mutex);
        if (state.on.load()) {
            state.agenda.push(deadline, std::move(target), std::move(task));
            return;
        }
    }
    RealScheduler::instance().schedule(deadline, std::move(target), std::move(task));
}

} // namespace platform
