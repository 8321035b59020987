#pragma once
// Work queues: serial queues with a thread each, a small global pool, and the main queue that
// the application's event loop (or a test) pumps by hand.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

/// A queue of closures. Every queue is held by std::shared_ptr.
///
/// Tasks must not throw: an exception escaping a task on a serial or global worker terminates
/// the process, as on any thread; one escaping a main-queue task propagates out of the pump call
/// (`MainQueue::runPending`/`runUntil`) and leaves the rest of the queue in place. `sync`
/// rethrows on the caller what its closure threw. An empty closure is refused with
/// std::invalid_argument.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;

    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const noexcept { return label_; }

    virtual void async(Task task) = 0;

    /// Runs `task` on the queue and returns when it has finished.
    /// - serial queue: queued behind earlier work; a caller already running on the queue (also
    ///   through nested `sync` calls on its own thread) runs it inline instead of deadlocking.
    ///   Cycles between threads (A's task waits on B while B's waits on A) still deadlock.
    /// - global queue: runs inline on the calling thread, with `current()` reporting the global
    ///   queue meanwhile; it never waits for a pool thread.
    /// - main queue: inline on the main thread; from any other thread it waits until the main
    ///   thread pumps the queue.
    virtual void sync(const Task& task) = 0;

    /// Queues `task` once `delaySeconds` have passed on the Clock (negative counts as zero).
    void asyncAfter(double delaySeconds, Task task);
    /// Queues `task` once the Clock reads `deadline` (a time on the timeline of `Clock::now`).
    /// Delayed work keeps only a weak reference to the queue: it is dropped if the queue is gone.
    void asyncAt(double deadline, Task task);

    /// True when the caller runs work of this queue (directly, or inside a nested `sync` made by
    /// such work); for the main queue, true on the main thread.
    virtual bool isCurrent() const;

    /// A new serial queue: one worker thread, tasks run one at a time in FIFO order.
    /// Destroying it drains: the destructor lets every queued task run, then joins the worker.
    /// Do not release the last reference on a thread that queued tasks wait for. Released on its
    /// own worker (from a task), the queue detaches the worker, which drains and exits.
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

    /// The process-wide concurrent queue: a pool of hardware_concurrency threads, at least 2 and
    /// at most 4. Tasks start in FIFO order and may run at the same time.
    static std::shared_ptr<DispatchQueue> global();

    /// The main queue (see MainQueue). Touching it binds the main thread if none is bound yet.
    static std::shared_ptr<DispatchQueue> main();

    /// The queue whose work the caller is running (innermost `sync` first); on the main thread
    /// outside any other queue's work, the main queue; otherwise nullptr.
    static std::shared_ptr<DispatchQueue> current();

protected:
    explicit DispatchQueue(std::string label);

private:
    std::string label_;
};

/// Control of the main queue. Nothing runs it on its own: headless code and tests pump it with
/// `runPending`/`runUntil`, and an event loop pumps it when the wake handler asks.
///
/// The main thread is the first thread to touch the main queue (any function here, or
/// `DispatchQueue::main()`), unless `bindToCurrentThread` names another; an application or test
/// calls it at start, before work is posted. Pumping off the main thread throws std::logic_error.
class MainQueue {
public:
    MainQueue() = delete;

    /// Runs the tasks queued when the call starts (work they post waits for the next call) and
    /// returns how many ran. Reentrant: a task may pump again.
    static std::size_t runPending();

    /// Pumps until `predicate` holds, waiting in real time (up to `timeoutSeconds` in all) for
    /// work posted from other threads. The predicate is checked after each pump, so it should
    /// turn on main-queue work: a change made elsewhere without posting is seen only when the
    /// next work arrives or at the timeout. Returns the predicate's last value.
    static bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);

    /// `handler` is called, on the posting thread and outside any lock, when work is posted
    /// while no wake is outstanding; a pump (`runPending`) consumes the outstanding wake. Setting
    /// a handler while work is queued calls it at once. An empty function removes it.
    static void setWakeHandler(std::function<void()> handler);

    static bool isMainThread();
    static void bindToCurrentThread();
};

} // namespace platform
