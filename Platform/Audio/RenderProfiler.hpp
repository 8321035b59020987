#pragma once
// A measurement hook on the render path. With a profiler set (setRenderProfiler), every engine of
// the process reports each node render of its cycles with the steady-clock time it took, less the
// renders nested inside it (a mixer's shared-scratch sources report themselves), so a cycle's
// reports add up to the time its nodes took. Without one a node render pays one test of a
// pointer the cycle loaded once.

#include <chrono>
#include <cstdint>

namespace platform {

class AudioNode;

class RenderProfiler {
public:
    virtual ~RenderProfiler() = default;

    /// One render of one output bus of `node` took `nanoseconds` of its own. Called on the render
    /// thread: it must not allocate, lock or throw.
    virtual void nodeRendered(const AudioNode& node, std::uint64_t nanoseconds) noexcept = 0;

    // The render path's side: a render starts, a render of `node` ends (nested ones in between).
    void begin() noexcept {
        if (depth_ < kDepth) {
            starts_[depth_] = now();
            nested_[depth_] = 0;
        }
        ++depth_;
    }
    void end(const AudioNode& node) noexcept {
        --depth_;
        if (depth_ >= kDepth) return;
        const std::uint64_t took = now() - starts_[depth_];
        if (depth_ > 0) nested_[depth_ - 1] += took;
        nodeRendered(node, took > nested_[depth_] ? took - nested_[depth_] : 0);
    }

private:
    static std::uint64_t now() noexcept {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    static constexpr int kDepth = 32;
    std::uint64_t starts_[kDepth]{};
    std::uint64_t nested_[kDepth]{};
    int depth_ = 0;
};

/// Sets the profiler every engine's later cycles report to, or none with null. The profiler must
/// outlive the cycles that may use it: set null, then let a cycle end, before destroying it.
/// Any thread.
void setRenderProfiler(RenderProfiler* profiler);

} // namespace platform
