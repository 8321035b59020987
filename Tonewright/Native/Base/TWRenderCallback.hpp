#pragma once
// A callback without arguments that one thread sets and the render thread calls. The setter
// swaps in a fresh copy; a replaced copy is deleted once the render thread can no longer be
// calling it (at the next set, or at destruction).
//
// Threads: set() belongs to the thread that drives the unit (it allocates and locks); call() runs
// on the render thread and allocates and locks nothing.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class TWRenderCallback {
public:
    using Callback = std::function<void()>;

    TWRenderCallback() = default;
    TWRenderCallback(const TWRenderCallback&) = delete;
    TWRenderCallback& operator=(const TWRenderCallback&) = delete;
    ~TWRenderCallback() {
        delete current_.exchange(nullptr);
        for (Callback* retired : retired_) delete retired;
    }

    /// An empty callback removes the one held.
    void set(Callback callback) {
        auto* fresh = callback ? new Callback(std::move(callback)) : nullptr;
        std::lock_guard lock(mutex_);
        retired_.reserve(retired_.size() + 1);
        if (Callback* old = current_.exchange(fresh)) retired_.push_back(old);
        Callback* inUse = inUse_.load();
        std::erase_if(retired_, [inUse](Callback* retired) {
            if (retired == inUse) return false;
            delete retired;
            return true;
        });
    }

    void call() noexcept {
        // Publishes the callback before checking it is still the current one: a setter that has
        // swapped it out either sees it in use or makes this check fail and retry.
        Callback* callback = current_.load();
        for (;;) {
            inUse_.store(callback);
            Callback* now = current_.load();
            if (now == callback) break;
            callback = now;
        }
        if (callback) (*callback)();
        inUse_.store(nullptr);
    }

private:
    std::atomic<Callback*> current_{nullptr};
    std::atomic<Callback*> inUse_{nullptr};
    std::mutex mutex_;
    std::vector<Callback*> retired_;
};
