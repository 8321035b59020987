#pragma once
// The idle state of the delay-line kernels (stereo delay, chorus, flanger): while their output
// is only the dry input they skip the lines, and when they return the lines start empty and the
// effect fades in, so nothing stale is heard and the echo starts without a step.
//
// Include from kernel sources only. Render thread, except the counter's read.

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tw {

struct IdleDelay {
    /// Frames over which a returning effect fades in.
    static constexpr double fadeSeconds = 0.02;

    /// Frames the output has been dry in a row, and how many make the kernel idle.
    std::uint64_t dryFrames = 0;
    std::uint64_t idleAfter = 0;
    bool idle = false;
    /// The fade: frames done of `fadeLength`; done ≥ length when not fading.
    std::uint32_t fadeDone = 0;
    std::uint32_t fadeLength = 0;
    /// Runs skipped while idle, for the tests (any thread reads it).
    std::atomic<std::uint64_t> idleRuns{0};

    /// Off the render thread: the fade's length at this rate; dry for `idleSeconds` makes idle.
    /// A rate that is not a number or beyond any real one is held to 1 … 1e9 frames a second.
    void prepare(double sampleRate, double idleSeconds) {
        const double rate = sampleRate >= 1 ? std::min(sampleRate, 1e9) : 1.0;
        fadeLength = static_cast<std::uint32_t>(std::max(1.0, fadeSeconds * rate));
        fadeDone = fadeLength;
        idleAfter = static_cast<std::uint64_t>(idleSeconds * rate);
        dryFrames = 0;
        idle = false;
    }

    /// A run of `frames` whose output is the dry input; true when the kernel is (now) idle and
    /// skips it.
    bool dryRun(std::uint32_t frames) {
        dryFrames += frames;
        if (!idle && dryFrames <= idleAfter) return false;
        idle = true;
        idleRuns.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    /// A run that is not dry; true when the kernel was idle and must empty its lines (the fade
    /// then starts).
    bool wetRun() {
        dryFrames = 0;
        if (!idle) return false;
        idle = false;
        fadeDone = 0;
        return true;
    }

    bool fading() const { return fadeDone < fadeLength; }

    /// The fade's gain at frame k of a run starting now.
    float gain(std::uint32_t k) const {
        return std::min(1.0F, static_cast<float>(fadeDone + k + 1) / static_cast<float>(fadeLength));
    }

    /// n samples of `in` scaled by the fade, into `to`.
    const float* fadeInput(const float* in, float* to, std::uint32_t n) const {
        for (std::uint32_t k = 0; k < n; ++k) to[k] = gain(k) * in[k];
        return to;
    }

    /// out = dry + g · (out − dry) over n frames.
    void fadeOutput(const float* dry, float* out, std::uint32_t n) const {
        for (std::uint32_t k = 0; k < n; ++k) out[k] = dry[k] + gain(k) * (out[k] - dry[k]);
    }

    /// After the run's channels were faded.
    void advance(std::uint32_t n) { fadeDone = std::min(fadeLength, fadeDone + n); }
};

} // namespace tw
