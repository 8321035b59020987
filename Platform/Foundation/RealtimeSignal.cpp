#include "Platform/Foundation/RealtimeSignal.hpp"

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct RealtimeSignal::Subscription::State {
    const RealtimeSignal* signal = nullptr;
    std::weak_ptr<DispatchQueue> queue;
    double minimumInterval = 0;
    std::shared_ptr<const std::function<void()>> task;
    // Guarded by the service's mutex.
    std::uint64_t served = 0;     // the raise count the last run started from
    bool scheduled = false;       // a run is handed on and has not started
    bool active = true;           // false once the subscription is gone
    double lastRun = -1.0e300;    // Clock time the last run started
};

namespace {

using SubscriptionState = RealtimeSignal::Subscription::State;

// Set while this thread holds the service's lock in handOn: a run dropped there (a queue that
// throws) clears its flag without taking the lock again.
thread_local bool tHandingOn = false;

// The wake word the signal thread sleeps on: 1 while a wake is outstanding. Constant-initialized,
// so a raise before the thread exists only sets it.
std::atomic<std::uint32_t> gWake{0};

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Clears `scheduled` when a handed-on run is dropped unstarted (its queue went, or virtual time
// was left), so the next raise hands on again. Queues and the Clock drop work outside the
// service's lock.
struct PendingRun {
    explicit PendingRun(std::weak_ptr<SubscriptionState> s) : state(std::move(s)) {}
    ~PendingRun();
    PendingRun(const PendingRun&) = delete;
    PendingRun& operator=(const PendingRun&) = delete;
    void run();

    std::weak_ptr<SubscriptionState> state;
    bool started = false;
};

// The subscriptions and the thread that hands them on. Never destroyed.
class SignalService {
public:
    static SignalService& shared()
    {
        static auto* service = new SignalService;
        return *service;
    }

    std::mutex mutex;

    void add(std::shared_ptr<SubscriptionState> state)
    {
        std::lock_guard lock(mutex);
        subscriptions_.push_back(std::move(state));
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
    }

    void remove(const SubscriptionState* state)
    {
        std::shared_ptr<SubscriptionState> removed;
        {
            std::lock_guard lock(mutex);
            const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                            [state](const auto& item) { return item.get() == state; });
            if (found == subscriptions_.end()) return;
            removed = std::move(*found);
            subscriptions_.erase(found);
        }
        // `removed` (and what its task holds) goes here, outside the lock.
    }

    // Hands on every subscription whose signal was raised since its last run and that has no run
    // waiting. Any thread but a render thread. The run is queued under the lock, so a caller that
    // finds `scheduled` set knows the run is already on the queue or the Clock.
    void handOn()
    {
        // Released after the lock: a queue whose owner let go meanwhile is destroyed here.
        std::vector<std::shared_ptr<DispatchQueue>> queues;
        std::lock_guard lock(mutex);
        tHandingOn = true;
        struct Done {
            ~Done() { tHandingOn = false; }
        } const done;
        for (const auto& state : subscriptions_) {
            if (state->scheduled || state->signal->raises() == state->served) continue;
            const auto& queue = queues.emplace_back(state->queue.lock());
            if (!queue) continue;
            state->scheduled = true;
            const double earliest = state->lastRun + state->minimumInterval;
            auto task = [pending = std::make_shared<PendingRun>(state)] { pending->run(); };
            // On real time a run due now goes straight to the queue; the clock thread is left
            // asleep. On virtual time everything waits for `advance`.
            if (!Clock::isVirtual() && earliest <= Clock::now()) {
                queue->async(std::move(task));
            } else {
                queue->asyncAt(std::max(earliest, Clock::now()), std::move(task));
            }
        }
    }

private:
    SignalService() = default;

    void run()
    {
        pthread_setname_np(pthread_self(), "kx.signal");
        for (;;) {
            while (gWake.exchange(0, std::memory_order_acq_rel) == 0) futexWait(gWake, 0);
            handOn();
        }
    }

    std::vector<std::shared_ptr<SubscriptionState>> subscriptions_;
    bool started_ = false;
};

PendingRun::~PendingRun()
{
    if (started) return;
    if (const auto s = state.lock()) {
        if (tHandingOn) {
            s->scheduled = false;
            return;
        }
        std::lock_guard lock(SignalService::shared().mutex);
        s->scheduled = false;
    }
}

void PendingRun::run()
{
    started = true;
    const auto s = state.lock();
    if (!s) return;
    std::shared_ptr<const std::function<void()>> task;
    {
        std::lock_guard lock(SignalService::shared().mutex);
        s->scheduled = false;
        if (!s->active) return;
        // The raises counted so far are served by this run: what they announced was stored
        // before they counted, and the task reads it after this load.
        s->served = s->signal->raises();
        s->lastRun = Clock::now();
        task = s->task;
    }
    (*task)();
}

void handOnBeforeVirtualStep()
{
    SignalService::shared().handOn();
}

} // namespace

void RealtimeSignal::raise() noexcept
{
    raises_.fetch_add(1, std::memory_order_acq_rel);
    if (gWake.exchange(1, std::memory_order_acq_rel) == 0) futexWake(gWake);
}

RealtimeSignal::Subscription::Subscription(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

RealtimeSignal::Subscription::~Subscription()
{
    auto& service = SignalService::shared();
    {
        std::lock_guard lock(service.mutex);
        state_->active = false;
    }
    service.remove(state_.get());
}

bool RealtimeSignal::Subscription::isScheduled() const
{
    std::lock_guard lock(SignalService::shared().mutex);
    return state_->scheduled;
}

std::unique_ptr<RealtimeSignal::Subscription> RealtimeSignal::subscribe(double minimumInterval,
                                                                        std::function<void()> task,
                                                                        std::shared_ptr<DispatchQueue> queue) const
{
    if (!task) throw std::invalid_argument("RealtimeSignal::subscribe: empty task");
    if (!queue) queue = DispatchQueue::current();
    if (!queue) queue = DispatchQueue::main();
    auto state = std::make_shared<SubscriptionState>();
    state->signal = this;
    state->queue = queue;
    state->minimumInterval = std::isnan(minimumInterval) ? 0.0 : std::max(0.0, minimumInterval);
    state->task = std::make_shared<const std::function<void()>>(std::move(task));
    state->served = raises();
    Clock::setVirtualStepHook(&handOnBeforeVirtualStep);
    SignalService::shared().add(state);
    return std::make_unique<Subscription>(std::move(state));
}

} // namespace platform
