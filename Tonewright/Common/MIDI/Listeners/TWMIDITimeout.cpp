/*
 * Keeps a list of one-shot timers in a shared state object and ends each waiting period in one of
 * two ways: success invalidates the timers and calls one callback, a timer that fires calls the
 * other. Timers are created on the main queue, while the guarded work runs on the calling thread.
 * With the main thread chosen, success and re-arming pass through the same queue in call order, so
 * a success followed by a new arming cancels the old timer and leaves the new one.
 */
#include "Tonewright/Common/MIDI/Listeners/TWMIDITimeout.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Timer.hpp"

struct TWMIDITimeout::State : std::enable_shared_from_this<State> {
    Callback onSuccess;
    Callback onTimeout;
    double interval = 0;
    bool mainThread = true;
    std::atomic<bool> disableSuccess{false};
    std::atomic<bool> disableFailure{false};
    std::mutex mutex; // guards pending
    std::vector<std::shared_ptr<platform::Timer>> pending;

    /// On the main queue: one more timeout.
    void schedule() {
        // The state owns the timers through `pending`, so a strong capture here would form a cycle
        // and keep both alive.
        std::weak_ptr<State> weak = weak_from_this();
        auto timer = platform::Timer::scheduled(interval, false, [weak](platform::Timer& fired) {
            if (const auto state = weak.lock()) state->fired(fired);
        });
        std::lock_guard lock(mutex);
        pending.push_back(std::move(timer));
    }
    void fired(platform::Timer& timer) {
        {
            // The inner block releases the mutex before the callback runs, so a callback that
            // cancels does not lock it twice.
            std::lock_guard lock(mutex);
            std::erase_if(pending, [&](const auto& entry) { return entry.get() == &timer; });
        }
        timeout();
    }
    void cancel() {
        std::vector<std::shared_ptr<platform::Timer>> cancelled;
        {
            std::lock_guard lock(mutex);
            // Swapping takes the whole list under the lock; the timers are then invalidated with
            // the mutex free.
            cancelled.swap(pending);
        }
        for (const auto& timer : cancelled) timer->invalidate();
    }
    void success() {
        cancel();
        if (!disableSuccess && onSuccess) onSuccess();
    }
    void timeout() {
        // The flag is read at firing time, so it also affects timers already armed.
        if (!disableFailure && onTimeout) onTimeout();
    }
    /// Runs `step` on the main queue when made for it, else at once.
    void run(void (State::*step)()) {
        if (!mainThread) {
            (this->*step)();
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, step] {
            if (const auto state = weak.lock()) ((*state).*step)();
        });
    }
};

TWMIDITimeout::TWMIDITimeout(double timeoutInterval, bool onMainThread, Callback success, Callback timeout)
    : state_(std::make_shared<State>()) {
    state_->onSuccess = std::move(success);
    state_->onTimeout = std::move(timeout);
    state_->interval = timeoutInterval;
    state_->mainThread = onMainThread;
    // Made on the main thread: touching the main queue here binds it to this thread, never to the
    // MIDI thread whose first event would touch it next.
    platform::DispatchQueue::main();
}

// Steps still queued hold only weak references and do nothing once the state is gone.
TWMIDITimeout::~TWMIDITimeout() { state_->cancel(); }

void TWMIDITimeout::perform(const std::function<void()>& work) {
    std::weak_ptr<State> weak = state_;
    platform::DispatchQueue::main()->async([weak] {
        if (const auto state = weak.lock()) state->schedule();
    });
    if (work) work();
}

void TWMIDITimeout::succeed() { state_->run(&State::success); }

void TWMIDITimeout::messageTimeout() { state_->run(&State::timeout); }

double TWMIDITimeout::timeoutInterval() const { return state_->interval; }
bool TWMIDITimeout::mainThread() const { return state_->mainThread; }
bool TWMIDITimeout::disableSuccess() const { return state_->disableSuccess; }
void TWMIDITimeout::setDisableSuccess(bool disable) { state_->disableSuccess = disable; }
bool TWMIDITimeout::disableFailure() const { return state_->disableFailure; }
void TWMIDITimeout::setDisableFailure(bool disable) { state_->disableFailure = disable; }
