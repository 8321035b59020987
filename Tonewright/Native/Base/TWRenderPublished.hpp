#pragma once
// One object an editing thread publishes and the render thread reads around each render call,
// guarded by a hazard pointer: the render thread marks the object it reads, and a replaced object
// is freed on the editing thread once the render thread no longer marks it.
//
// Threads: publish and reclaim on editing threads that serialise among themselves (the owner's
// lock); acquire and release on the render thread, which allocates, locks and waits for nothing
// here. The object published last is freed with this holder.

#include <atomic>
#include <memory>
#include <vector>

template <typename T>
class TWRenderPublished {
public:
    TWRenderPublished() = default;
    ~TWRenderPublished() { delete published_.load(std::memory_order_relaxed); }
    TWRenderPublished(const TWRenderPublished&) = delete;
    TWRenderPublished& operator=(const TWRenderPublished&) = delete;

    /// The object published last (null before any).
    T* latest(std::memory_order order = std::memory_order_seq_cst) const noexcept { return published_.load(order); }

    /// Publishes `next` (null: none) in place of the object before it, which is kept until the
    /// render thread no longer reads it; then reclaims.
    void publish(std::unique_ptr<T> next) {
        if (T* old = published_.exchange(next.release(), std::memory_order_seq_cst)) retired_.emplace_back(old);
        reclaim();
    }
    /// Frees every replaced object the render thread does not read now.
    void reclaim() {
        const T* inUse = reading_.load(std::memory_order_seq_cst);
        std::erase_if(retired_, [inUse](const std::unique_ptr<T>& retired) { return retired.get() != inUse; });
    }

    /// Render thread: the object published last, marked as read until release(). The mark is
    /// stored, then the publication read again, until both agree: an object replaced in between
    /// is never used.
    T* acquire() noexcept {
        T* object = published_.load(std::memory_order_seq_cst);
        for (;;) {
            reading_.store(object, std::memory_order_seq_cst);
            T* again = published_.load(std::memory_order_seq_cst);
            if (again == object) return object;
            object = again;
        }
    }
    /// Render thread: the object acquired is no longer read.
    void release() noexcept { reading_.store(nullptr, std::memory_order_seq_cst); }

private:
    std::atomic<T*> published_{nullptr};
    std::atomic<T*> reading_{nullptr};
    std::vector<std::unique_ptr<T>> retired_;
};
