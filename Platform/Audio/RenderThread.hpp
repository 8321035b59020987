#pragma once
// Marks the threads that are rendering. Every render entry point (device callbacks, manual
// rendering, an audio unit's render, the MIDI back end's real-time callback) holds a
// RenderThreadScope while it runs. An installed observer hears each outermost entry and exit;
// none is installed in the product, so a scope costs one relaxed load and a thread-local count,
// which isRenderThread() reads. Tests install a guard that watches what a rendering thread calls.

#include <atomic>

namespace platform {

struct RenderThreadObserver {
    /// Called on the rendering thread when it enters a render entry point; nested entries on one
    /// thread call it again, so the observer counts depth itself.
    void (*enter)() noexcept = nullptr;
    /// Called on the rendering thread when it leaves that entry point.
    void (*leave)() noexcept = nullptr;
};

namespace detail {
inline std::atomic<const RenderThreadObserver*> renderThreadObserver{nullptr};
/// Render entry points the calling thread is inside.
inline thread_local int renderThreadDepth = 0;
} // namespace detail

/// Whether the calling thread is inside a render entry point (a RenderThreadScope).
inline bool isRenderThread() noexcept { return detail::renderThreadDepth > 0; }

/// Installs `observer` (which must outlive its use) or, with null, removes it. A scope that began
/// under an observer ends under the same one.
inline void setRenderThreadObserver(const RenderThreadObserver* observer) noexcept {
    detail::renderThreadObserver.store(observer, std::memory_order_release);
}

class RenderThreadScope {
public:
    RenderThreadScope() noexcept : observer_(detail::renderThreadObserver.load(std::memory_order_acquire)) {
        ++detail::renderThreadDepth;
        if (observer_ && observer_->enter) observer_->enter();
    }
    ~RenderThreadScope() {
        if (observer_ && observer_->leave) observer_->leave();
        --detail::renderThreadDepth;
    }
    RenderThreadScope(const RenderThreadScope&) = delete;
    RenderThreadScope& operator=(const RenderThreadScope&) = delete;

private:
    const RenderThreadObserver* observer_;
};

/// Work a render entry point does in place while its host renders offline (free-wheeling: no
/// deadline, the next block waits for it), such as reading a sound's files: the calling thread
/// counts as not rendering while the scope lives, and rendering again after it.
class OfflineWorkScope {
public:
    OfflineWorkScope() noexcept
        : observer_(detail::renderThreadObserver.load(std::memory_order_acquire)), depth_(detail::renderThreadDepth) {
        for (int level = 0; level < depth_; ++level) {
            if (observer_ && observer_->leave) observer_->leave();
        }
        detail::renderThreadDepth = 0;
    }
    ~OfflineWorkScope() {
        detail::renderThreadDepth = depth_;
        for (int level = 0; level < depth_; ++level) {
            if (observer_ && observer_->enter) observer_->enter();
        }
    }
    OfflineWorkScope(const OfflineWorkScope&) = delete;
    OfflineWorkScope& operator=(const OfflineWorkScope&) = delete;

private:
    const RenderThreadObserver* observer_;
    int depth_;
};

} // namespace platform
