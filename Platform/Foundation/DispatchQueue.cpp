/*
 * Runs closures on worker threads or on a main queue pumped by hand. Serial and global queues push
 * into a WorkState that their workers drain; the main queue keeps its own deque, emptied by pumps
 * on the bound main thread. A thread-local stack of frames records whose work a thread is running,
 * which is how nested calls recognise their own queue. On a serial or main queue, sync runs inline
 * when the caller is already there and otherwise blocks on a Completion. Queues must be owned by a
 * shared_ptr before use, because frames and delayed work hold weak references.
 */
#include "Platform/Foundation/DispatchQueue.hpp"

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/PendingTasks.hpp"
#include "Platform/Foundation/ThreadQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Task = DispatchQueue::Task;

// Checked on the caller's thread: an empty function that got as far as a worker would throw
// bad_function_call there and end the process.
void requireTask(const Task& task, const char* operation)
{
    if (!task) {
        throw std::invalid_argument(std::string("DispatchQueue::") + operation + ": empty task");
    }
}

void nameThread(const std::string& label)
{
    // The kernel keeps 15 characters.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

// The queues whose work this thread is running, innermost last: a worker's own queue, then one
// entry per inline `sync`. The raw pointer is an identity only; `weak` may expire.
struct Frame {
    const DispatchQueue* queue;
    std::weak_ptr<DispatchQueue> weak;
};
thread_local std::vector<Frame> tFrames;
// The queue this thread pumps by hand, when it is not the main thread (ThreadQueue.hpp).
thread_local std::weak_ptr<DispatchQueue> tThreadQueue;

// Pops in the destructor, so the stack is restored even when an inline task throws.
class FrameScope {
public:
    FrameScope(const DispatchQueue* queue, std::weak_ptr<DispatchQueue> weak)
    {
        tFrames.push_back(Frame{queue, std::move(weak)});
    }
    ~FrameScope() { tFrames.pop_back(); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};

// Searches the whole stack, not just the innermost frame. With A's task inside B.sync the frames
// are [A, B]: A still counts as current, so a further A.sync runs inline, while current() reports
// B.
bool framesHold(const DispatchQueue* queue)
{
    return std::any_of(tFrames.begin(), tFrames.end(),
                       [queue](const Frame& frame) { return frame.queue == queue; });
}

// Runs `task` inline as work of `queue`.
void runAs(const DispatchQueue& queue, const Task& task)
{
    FrameScope frame(&queue, std::const_pointer_cast<DispatchQueue>(queue.shared_from_this()));
    task();
}

// Shared by the waiting caller and the queued task, so neither outlives what it touches.
class Completion {
public:
    // error_ is set before done_ under the same lock, so a woken waiter sees both.
    void finish(std::exception_ptr error)
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        done_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::exception_ptr error_;
};

// Queues `task` on `queue` and waits for it, rethrowing what it threw.
void runAndWait(DispatchQueue& queue, const Task& task)
{
    // Shared ownership matters at the end: the waiter can return while finish() is still releasing
    // the mutex on the other thread.
    auto completion = std::make_shared<Completion>();
    // Capturing `task` by reference is valid because the caller stays blocked in wait() until the
    // task has ended. Catching everything keeps the exception off the worker and hands it to the
    // caller.
    queue.async([&task, completion] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        completion->finish(std::move(error));
    });
    completion->wait();
}

// ---- worker-backed queues -------------------------------------------------------------------

struct WorkState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stopping = false;

    void push(Task task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        // Notifying after the unlock lets the woken worker take the mutex without blocking on this
        // thread.
        cv.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        cv.notify_all();
    }
    // Waits for the next task; false once stopping and drained.
    bool next(Task& out)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return stopping || !tasks.empty(); });
        // Emptiness decides, not `stopping`. If stop() comes with three tasks queued, the next
        // three calls still hand one out, and the fourth returns false.
        if (tasks.empty()) {
            return false;
        }
        out = std::move(tasks.front());
        tasks.pop_front();
        return true;
    }
};

// The worker owns a reference to the state, never to the queue object, so a detached worker
// can drain after the queue is gone.
void workerLoop(std::shared_ptr<WorkState> state, const DispatchQueue* queue,
                std::weak_ptr<DispatchQueue> weak, std::string label)
{
    nameThread(label);
    FrameScope frame(queue, std::move(weak));
    for (;;) {
        // Declared inside the loop so that the closure and its captures are destroyed before the
        // next wait. A capture may hold the last reference to the queue, whose destructor then
        // runs on this thread.
        Task task;
        if (!state->next(task)) {
            return;
        }
        task();
    }
}

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label)
        : DispatchQueue(std::move(label)), state_(std::make_shared<WorkState>())
    {
    }

    ~SerialQueue() override
    {
        state_->stop();
        // A thread cannot join itself, so a queue released by its own task lets the worker go; the
        // worker still drains through its share of the state.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else if (worker_.joinable()) {
            worker_.join();
        }
    }

    // Separate from the constructor because weak_from_this() is empty until the shared_ptr owns
    // the object; makeSerial() calls it right after make_shared.
    void start() { worker_ = std::thread(workerLoop, state_, this, weak_from_this(), label()); }

    void async(Task task) override
    {
        requireTask(task, "async");
        state_->push(std::move(task));
    }

    void sync(const Task& task) override
    {
        requireTask(task, "sync");
        if (isCurrent()) {
            runAs(*this, task);
        } else {
            runAndWait(*this, task);
        }
    }

private:
    std::shared_ptr<WorkState> state_;
    std::thread worker_;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue("global"), state_(std::make_shared<WorkState>()) {}

    // The global queue lives for the whole process; its workers are detached.
    void start()
    {
        // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns
        // into 2; 16 cores give 4.
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
        for (unsigned i = 0; i < count; ++i) {
            std::thread(workerLoop, state_, this, weak_from_this(), label()).detach();
        }
    }

    void async(Task task) override
    {
        requireTask(task, "async");
        state_->push(std::move(task));
    }

    void sync(const Task& task) override
    {
        requireTask(task, "sync");
        runAs(*this, task);
    }

private:
    std::shared_ptr<WorkState> state_;
};

// ---- main queue -----------------------------------------------------------------------------

std::atomic<std::thread::id>& mainThreadId()
{
    // A default-constructed id belongs to no running thread and stands for "unbound".
    static std::atomic<std::thread::id> id{std::thread::id()};
    return id;
}

void bindMainThreadIfUnbound()
{
    std::thread::id unbound;
    // The exchange succeeds only while the stored id is still the unbound one, so of several
    // racing threads one wins and later calls change nothing.
    mainThreadId().compare_exchange_strong(unbound, std::this_thread::get_id());
}

bool onBoundMainThread()
{
    return mainThreadId().load() == std::this_thread::get_id();
}

class MainDispatchQueue final : public DispatchQueue {
public:
    MainDispatchQueue() : DispatchQueue("main") {}

    void async(Task task) override
    {
        requireTask(task, "async");
        // The handler is copied under the lock and called after it, so it can post or replace
        // itself without deadlock, and the copy keeps it alive if another thread swaps it
        // meanwhile.
        std::shared_ptr<const std::function<void()>> wake;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // One wake covers a burst: three posts before the next pump call the handler once.
            if (wakeHandler_ && !wakeOutstanding_) {
                wakeOutstanding_ = true;
                wake = wakeHandler_;
            }
        }
        cv_.notify_all();
        if (wake) {
            (*wake)();
        }
    }

    void sync(const Task& task) override
    {
        requireTask(task, "sync");
        if (onBoundMainThread()) {
            runAs(*this, task);
        } else {
            runAndWait(*this, task);
        }
    }

    // Goes by the bound thread rather than by frames, so it holds on the main thread even when no
    // task is running.
    bool isCurrent() const override { return onBoundMainThread(); }

    std::size_t runPending()
    {
        return runQueuedTasks(mutex_, tasks_, wakeOutstanding_, [this](const Task& task) { runAs(*this, task); });
    }

    // Waits until work is queued or `deadline` passes; false on timeout with nothing queued.
    bool waitForWork(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        // The predicate form ignores spurious wakeups and returns at once if work is already
        // queued, so a post made just before the wait is not missed.
        return cv_.wait_until(lock, deadline, [this] { return !tasks_.empty(); });
    }

    void setWakeHandler(std::function<void()> handler)
    {
        std::shared_ptr<const std::function<void()>> wake;
        // Declared outside the locked block so that the old handler, and whatever it captured, is
        // destroyed after the mutex is released.
        std::shared_ptr<const std::function<void()>> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::move(wakeHandler_);
            if (handler) {
                wakeHandler_ = std::make_shared<const std::function<void()>>(std::move(handler));
            }
            // A wake sent to the old handler does not count for the new one; with tasks still
            // queued, the new handler is called below.
            wakeOutstanding_ = false;
            if (wakeHandler_ && !tasks_.empty()) {
                wakeOutstanding_ = true;
                wake = wakeHandler_;
            }
        }
        if (wake) {
            (*wake)();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::shared_ptr<const std::function<void()>> wakeHandler_;
    bool wakeOutstanding_ = false;
};

MainDispatchQueue& mainQueueObject()
{
    // Never destroyed: work may still be posted while static objects are torn down.
    static auto* queue = new std::shared_ptr<MainDispatchQueue>(std::make_shared<MainDispatchQueue>());
    return **queue;
}

void requireMainThread(const char* operation)
{
    if (!MainQueue::isMainThread()) {
        throw std::logic_error(std::string("MainQueue::") + operation + " called off the main thread");
    }
}

} // namespace

// ---- DispatchQueue --------------------------------------------------------------------------

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)) {}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::asyncAfter(double delaySeconds, Task task)
{
    requireTask(task, "asyncAfter");
    // NaN is tested first because std::max would not treat it as a number; NaN and -2.0 both give
    // a delay of 0.
    const double delay = std::isnan(delaySeconds) ? 0.0 : std::max(0.0, delaySeconds);
    asyncAt(Clock::now() + delay, std::move(task));
}

void DispatchQueue::asyncAt(double deadline, Task task)
{
    requireTask(task, "asyncAt");
    if (std::isnan(deadline)) {
        throw std::invalid_argument("DispatchQueue::asyncAt: deadline is NaN");
    }
    Clock::schedule(deadline, weak_from_this(), std::move(task));
}

bool DispatchQueue::isCurrent() const
{
    return framesHold(this);
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label)
{
    auto queue = std::make_shared<SerialQueue>(std::move(label));
    queue->start();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global()
{
    // The static initialiser runs once even with racing callers, so the pool is started once. The
    // shared_ptr is never deleted, which keeps the raw pointer held by the detached workers valid.
    static auto* queue = [] {
        auto* q = new std::shared_ptr<GlobalQueue>(std::make_shared<GlobalQueue>());
        (*q)->start();
        return q;
    }();
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    bindMainThreadIfUnbound();
    return std::static_pointer_cast<DispatchQueue>(mainQueueObject().shared_from_this());
}

// Frames take priority, so a global sync made on the main thread reports the global queue. If the
// innermost frame's queue has already been destroyed, the result is null and the later cases are
// not tried.
std::shared_ptr<DispatchQueue> DispatchQueue::current()
{
    if (!tFrames.empty()) {
        return tFrames.back().weak.lock();
    }
    // A thread that pumps a queue of its own by hand (ThreadQueue.hpp).
    if (auto own = tThreadQueue.lock()) {
        return own;
    }
    if (onBoundMainThread()) {
        return main();
    }
    return nullptr;
}

void setThreadQueue(const std::shared_ptr<DispatchQueue>& queue)
{
    // Only a weak reference is kept, so the thread does not prolong the queue's life; passing null
    // clears the entry.
    tThreadQueue = queue;
}

// ---- MainQueue ------------------------------------------------------------------------------

std::size_t MainQueue::runPending()
{
    requireMainThread("runPending");
    return mainQueueObject().runPending();
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, double timeoutSeconds)
{
    requireMainThread("runUntil");
    using namespace std::chrono;
    // The upper bound keeps the conversion to clock ticks in range: 1e7 seconds is 1e16
    // nanoseconds, well inside int64. Infinity becomes that bound and NaN becomes 0, which still
    // allows one pump and one check.
    const double bounded = std::isnan(timeoutSeconds) ? 0.0 : std::clamp(timeoutSeconds, 0.0, 1.0e7);
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(bounded));
    auto& queue = mainQueueObject();
    for (;;) {
        queue.runPending();
        if (predicate()) {
            return true;
        }
        if (!queue.waitForWork(deadline)) {
            // Asked once more because another thread may have changed the outcome during the wait
            // without posting work.
            return predicate();
        }
    }
}

void MainQueue::setWakeHandler(std::function<void()> handler)
{
    bindMainThreadIfUnbound();
    mainQueueObject().setWakeHandler(std::move(handler));
}

// Even this query binds: the first thread to ask while none is bound becomes the main thread.
bool MainQueue::isMainThread()
{
    bindMainThreadIfUnbound();
    return onBoundMainThread();
}

void MainQueue::bindToCurrentThread()
{
    // Stores unconditionally, replacing an earlier binding, unlike bindMainThreadIfUnbound().
    mainThreadId().store(std::this_thread::get_id());
}

} // namespace platform
