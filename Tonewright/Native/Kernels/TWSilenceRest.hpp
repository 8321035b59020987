#pragma once
// Resting at silence, for the kernels whose lines hold a tail (stereo delay, chorus, flanger).
// Once the input has been silent and the output quiet for long enough, and everything the lines
// hold is below the quiet level, a run of silent input gives silence without the lines' work. The
// first run whose input is not silent ends the rest; what the lines hold (below the quiet level)
// resumes with it. The tail always plays out first: a line that still holds more than the quiet
// level keeps the kernel rendering.
//
// Include from kernel sources only. Render thread, except the counter's read.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/MixKernels.hpp"
#include "Tonewright/Native/Kernels/TWStereoChannels.hpp"

namespace tw {

struct SilenceRest {
    /// A tail below −140 dB of full scale is as good as gone.
    static constexpr float quietLevel = 1e-7F;

    std::uint64_t quietFrames = 0;
    std::uint64_t restAfter = 0;
    bool resting = false;
    /// Runs given as silence while resting, for the tests (any thread reads it).
    std::atomic<std::uint64_t> restRuns{0};

    /// Off the render thread: rest after `seconds` of silent input and quiet output (the
    /// longest line or more). A rate that is not a number or beyond any real one is held to
    /// 1 … 1e9 frames a second.
    void prepare(double sampleRate, double seconds) {
        const double rate = sampleRate >= 1 ? std::min(sampleRate, 1e9) : 1.0;
        restAfter = static_cast<std::uint64_t>(std::max(1.0, seconds * rate));
        quietFrames = 0;
        resting = false;
    }

    /// Every sample is ±0 (NaN is not).
    static bool silent(const float* x, std::uint32_t n) noexcept { return platform::mixing::silent(x, n); }
    /// Every sample is within ±quietLevel (NaN is not).
    static bool quiet(const float* x, std::uint32_t n) noexcept {
        bool all = true;
        for (std::uint32_t k = 0; k < n; ++k) all &= std::fabs(x[k]) < quietLevel;
        return all;
    }
    /// The kernel's inputs over `frames` frames are silent (no input buffer is silence).
    static bool silentInput(const StereoChannels& channels, std::uint32_t frames) noexcept {
        for (std::uint32_t c = 0; c < channels.inputs; ++c)
            if (!silent(channels.in[c], frames)) return false;
        return true;
    }
    /// Its outputs over `frames` frames are quiet.
    static bool quietOutput(const StereoChannels& channels, std::uint32_t frames) noexcept {
        for (std::uint32_t c = 0; c < channels.outputs; ++c)
            if (!quiet(channels.out[c], frames)) return false;
        return true;
    }

    /// Silence into every buffer of `out` over `frames` frames from `offset`.
    static void silence(platform::AudioBufferList& out, std::uint32_t offset, std::uint32_t frames) noexcept {
        for (std::uint32_t c = 0; c < out.numberBuffers; ++c)
            if (out.buffers[c].data != nullptr) std::fill_n(out.channel(c) + offset, frames, 0.0F);
    }

    /// Before a run: true when the kernel rests through it (its input is silent and it was
    /// resting); the caller then writes silence and skips its lines. Input that is not silent
    /// ends the rest.
    bool rests(bool silentRun) noexcept {
        if (!silentRun) {
            resting = false;
            quietFrames = 0;
            return false;
        }
        if (!resting) return false;
        restRuns.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    /// After a rendered run of `frames`: counts silent-in, quiet-out frames; once there are
    /// restAfter of them, `held()` (everything the lines hold is quiet) starts the rest, or the
    /// count starts again.
    template <class Held>
    void rendered(bool silentRun, bool quietRun, std::uint32_t frames, Held&& held) {
        if (!silentRun || !quietRun) {
            quietFrames = 0;
            return;
        }
        quietFrames += frames;
        if (quietFrames < restAfter) return;
        if (held()) resting = true;
        else quietFrames = 0;
    }
};

} // namespace tw
