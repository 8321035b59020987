/*
 * Builds key mappings and loopable mono sines, renders a sampler offline into memory and measures
 * the result. A mapping goes into a sine sample, whose descriptor a test can load into a sampler;
 * the rendered channels are then cut by time and judged by their rms or peak. Sines and time cuts
 * share one sample rate, so the sampler under test should run at it too.
 */
#pragma once
// Sample data and offline renders for the sampler tests.

#include <cmath>
#include <numbers>
#include <vector>

#include "Tonewright/Native/Core/TWCoreSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"
#include "tests/support/RenderGuard.hpp"

namespace coretest {

constexpr double kRate = 44100;

/// A mapping at `note` (equal-tempered frequency), covering every key and velocity.
inline TWSampleDescriptor mapping(int note, bool looping = true) {
    TWSampleDescriptor d{};
    d.noteNumber = note;
    d.noteFrequency = static_cast<float>(440.0 * std::pow(2.0, (note - 69) / 12.0));
    d.minimumNoteNumber = 0;
    d.maximumNoteNumber = 127;
    d.minimumVelocity = -1;
    d.maximumVelocity = -1;
    d.isLooping = looping;
    d.loopStartPoint = 0;
    d.loopEndPoint = 0;
    d.startPoint = 0;
    d.endPoint = 0;
    return d;
}

/// A mono sine at the mapping's pitch, a whole number of cycles long so that it loops cleanly.
struct SineSample {
    std::vector<float> values;
    TWSampleDataDescriptor descriptor{};

    explicit SineSample(TWSampleDescriptor map, double seconds = 1.0, float amplitude = 0.5f) {
        // Rounding to whole cycles comes first and the length follows from it: note 60 for 1 s
        // gives 262 cycles in 44163 frames. The phase below divides by the rounded frame count, so
        // the frame after the last would start a new cycle exactly.
        const double cycles = std::round(map.noteFrequency * seconds);
        const auto frames = static_cast<std::size_t>(std::round(cycles * kRate / map.noteFrequency));
        values.resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            values[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * cycles * i / frames));
        descriptor.sampleDescriptor = map;
        descriptor.sampleRate = static_cast<float>(kRate);
        descriptor.isInterleaved = false;
        descriptor.channelCount = 1;
        descriptor.sampleCount = static_cast<std::int32_t>(frames);
        // Points into this object's own vector, so the sample must outlive any use of the
        // descriptor.
        descriptor.data = values.data();
    }
};

/// Left and right output of one render.
struct Stereo {
    std::vector<float> left, right;
};

/// Renders `frames` frames with calls of `block` frames each.
inline Stereo render(TWCoreSampler& sampler, std::size_t frames, unsigned block = 16) {
    Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const kxtest::RenderThread rendering;
    for (std::size_t offset = 0; offset < frames; offset += block) {
        // The last call takes what is left: 100 frames in blocks of 16 end with one of 4. A block
        // of 0 would never advance the loop.
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(block, frames - offset));
        float* buffers[2] = {out.left.data() + offset, out.right.data() + offset};
        sampler.render(2, n, buffers);
    }
    return out;
}

inline std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

inline std::vector<float> slice(const std::vector<float>& v, double fromSeconds, double toSeconds) {
    // Only the end is clamped to the vector, so the start must already lie within it.
    return {v.begin() + static_cast<std::ptrdiff_t>(frames(fromSeconds)),
            v.begin() + static_cast<std::ptrdiff_t>(std::min(frames(toSeconds), v.size()))};
}

inline double rms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

inline float peak(const std::vector<float>& v) {
    float m = 0;
    // A NaN leaves the maximum as it was, since the comparison with it is false.
    for (float x : v) m = std::max(m, std::fabs(x));
    return m;
}

inline double noteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

} // namespace coretest
