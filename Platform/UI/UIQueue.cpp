/*
 * Lets any thread hand tasks to the thread that installed the queue. A post stores the task and,
 * if no wake is outstanding, writes to an eventfd; the Qt loop then runs the pending tasks on its
 * own thread. Installs on that thread are counted, and the last matching uninstall drops the
 * queue. While none is installed, callers get the main queue instead. The installed queue, its
 * count and the sender copies share one mutex.
 */
#include "Platform/UI/UIQueue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/PendingTasks.hpp"
#include "Platform/Foundation/ThreadQueue.hpp"

namespace platform {

namespace {

// Tasks posted from any thread, run by runPending on the thread that installed the queue. A post
// wakes that thread's Qt loop through an eventfd the loop watches: posting threads never call into
// Qt, whose objects (the application among them) belong to the host's UI thread.
class ThreadQueue final : public DispatchQueue {
public:
    // Must be built on the thread that is to run the tasks: its id is recorded here, and the
    // notifier belongs to it.
    ThreadQueue() : DispatchQueue("ui"), thread_(std::this_thread::get_id()) {
        // Without a Qt application or event dispatcher there is nothing to wake; tasks are still
        // stored, and run when that thread calls runPending.
        if (QCoreApplication::instance() == nullptr || QAbstractEventDispatcher::instance() == nullptr) return;
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [fd = wakeFd_] {
            // Reading resets the eventfd counter, without which the notifier would keep firing. It
            // comes before the tasks run, so a wake written meanwhile is not swallowed.
            std::uint64_t wakes = 0;
            (void)!::read(fd, &wakes, sizeof wakes);
            UIQueue::runPending();
        });
    }
    ~ThreadQueue() override {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // On the queue's thread, before the queue is let go (a posting thread may hold it last): the
    // notifier is a Qt object of this thread.
    void stopWaking() { notifier_.reset(); }

    void async(Task task) override {
        if (!task) throw std::invalid_argument("DispatchQueue::async: empty task");
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // Only a post that finds no wake outstanding writes to the eventfd: three posts before
            // the loop gets to run cause one write. The flag changes under the same lock as the
            // deque, so the two stay consistent.
            wake = !wakeOutstanding_;
            wakeOutstanding_ = true;
        }
        if (!wake || wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    void sync(const Task& task) override {
        if (!task) throw std::invalid_argument("DispatchQueue::sync: empty task");
        // Waiting here on the queue's own thread would block the very thread that has to run the
        // task, so it runs at once, ahead of tasks already queued.
        if (isCurrent()) {
            task();
            return;
        }
        std::mutex done;
        std::condition_variable finished;
        bool over = false;
        std::exception_ptr error;
        // Capturing locals by reference works because sync does not return before the task has set
        // `over`.
        async([&] {
            try {
                task();
            } catch (...) {
                // Keeps the exception out of the queue's thread; it is rethrown to the caller of
                // sync below.
                error = std::current_exception();
            }
            std::lock_guard lock(done);
            over = true;
            // Notified while the lock is held, so the waiting thread cannot return and destroy the
            // mutex and condition on its stack in the middle of the call.
            finished.notify_all();
        });
        std::unique_lock lock(done);
        finished.wait(lock, [&] { return over; });
        if (error) std::rethrow_exception(error);
    }

    bool isCurrent() const override { return std::this_thread::get_id() == thread_; }

    std::size_t runPending() {
        return runQueuedTasks(mutex_, tasks_, wakeOutstanding_, [](const Task& task) { task(); });
    }

    const std::thread::id thread_;

private:
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool wakeOutstanding_ = false;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

struct Installed {
    std::mutex mutex;
    std::shared_ptr<ThreadQueue> queue;
    int count = 0;
    std::map<const NotificationCenter*, UIQueue::SenderCopy> senderCopies;
};

Installed& installed() {
    // Allocated once and not freed, so threads still posting at exit find a valid mutex.
    static auto* state = new Installed;  // outlives static destruction
    return *state;
}

std::shared_ptr<ThreadQueue> installedQueue() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    // The returned copy keeps the queue alive for the caller, even if it is uninstalled right
    // after the lock is released.
    return state.queue;
}

} // namespace

std::shared_ptr<DispatchQueue> UIQueue::queue() {
    if (auto own = installedQueue()) return own;
    return DispatchQueue::main();
}

bool UIQueue::isInstalled() { return installedQueue() != nullptr; }

bool UIQueue::isUIThread() {
    if (const auto own = installedQueue()) return own->isCurrent();
    return MainQueue::isMainThread();
}

bool UIQueue::install() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    if (state.queue) {
        // A second thread cannot take over an installed queue; the same thread only raises the
        // count and owes one more uninstall.
        if (!state.queue->isCurrent()) return false;
        ++state.count;
        return true;
    }
    state.queue = std::make_shared<ThreadQueue>();
    state.count = 1;
    setThreadQueue(state.queue);
    return true;
}

void UIQueue::uninstall() {
    std::shared_ptr<ThreadQueue> dropped;
    {
        Installed& state = installed();
        std::lock_guard lock(state.mutex);
        // The count drops only after the first two checks pass, so a call from another thread
        // changes nothing. After two installs, the first uninstall goes from 2 to 1 and returns,
        // and the second reaches 0 and drops the queue.
        if (!state.queue || !state.queue->isCurrent() || --state.count > 0) return;
        dropped = std::move(state.queue);
    }
    setThreadQueue(nullptr);
    dropped->stopWaking();
    // `dropped` and its tasks go here, outside the lock.
}

std::size_t UIQueue::runPending() {
    const auto own = installedQueue();
    // Any thread but the queue's own gets 0 and runs nothing.
    if (!own || !own->isCurrent()) return 0;
    return own->runPending();
}

void UIQueue::setSenderCopy(const NotificationCenter* center, SenderCopy copy) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    if (copy) {
        state.senderCopies[center] = std::move(copy);
    } else {
        state.senderCopies.erase(center);
    }
}

UIQueue::SenderCopy UIQueue::senderCopy(const NotificationCenter* center) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    const auto found = state.senderCopies.find(center);
    // Returns a copy of the function, so the caller can run it without holding the lock; an
    // unknown center gives an empty one.
    return found != state.senderCopies.end() ? found->second : SenderCopy{};
}

} // namespace platform
