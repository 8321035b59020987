#pragma once
// Offline renders of a built-in effect unit for its tests: a signal fed through the unit's pull
// block cycle by cycle, the output collected, and the signals and measures the tests share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace effect_unit_render {

using Signal = std::vector<std::vector<float>>; // one vector per channel

/// The unit's input: the signal's next frames, copied into the buffers given (or, for buffers
/// without storage, pointed at its own).
struct SignalPull {
    SignalPull(const Signal& source, std::uint32_t maximumFrames)
        : signal(source), scratch(source.size(), std::vector<float>(maximumFrames, 0.0f)) {}

    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&,
                                  std::uint32_t frames, platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            const auto& channel = signal[std::min<std::size_t>(c, signal.size() - 1)];
            if (!data.buffers[c].data) data.buffers[c].data = scratch[std::min<std::size_t>(c, scratch.size() - 1)].data();
            auto* samples = static_cast<float*>(data.buffers[c].data);
            for (std::uint32_t i = 0; i < frames; ++i) {
                samples[i] = position + i < channel.size() ? channel[position + i] : 0.0f;
            }
            data.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
        }
        position += frames;
        return 0;
    }

    const Signal& signal;
    Signal scratch;
    std::size_t position = 0;
};

/// Renders `input` (stereo unless given otherwise) through `unit` in cycles of `cycle` frames,
/// allocating the unit first when it is not; returns the output, as long as the input. The render
/// calls run marked as a render thread. `silentCycles`, when given, counts the cycles whose output
/// the unit flagged as silence.
inline Signal render(platform::AudioUnit& unit, const Signal& input, std::uint32_t cycle = 512,
                     std::size_t* silentCycles = nullptr) {
    if (!unit.renderResourcesAllocated()) {
        unit.setMaximumFramesToRender(std::max<std::uint32_t>(cycle, unit.maximumFramesToRender()));
        unit.allocateRenderResources();
    }
    const std::size_t length = input.front().size();
    Signal output(input.size(), std::vector<float>(length, 0.0f));
    SignalPull pull(input, cycle);
    kxtest::Buffers buffers(static_cast<std::uint32_t>(input.size()), cycle);
    const platform::RenderPullInputBlock block(pull);
    for (std::size_t at = 0; at < length; at += cycle) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(cycle, length - at));
        platform::OSStatus status;
        platform::RenderActionFlags flags = 0;
        {
            const kxtest::RenderThread rendering;
            status = kxtest::renderUnit(unit, static_cast<double>(at), frames, buffers, block, &flags);
        }
        if (silentCycles != nullptr && (flags & platform::RenderAction::OutputIsSilence) != 0) ++*silentCycles;
        if (status != 0) {
            ADD_FAILURE() << "render status " << status;
            break;
        }
        for (std::size_t c = 0; c < input.size(); ++c) {
            std::copy(buffers.samples[c].begin(), buffers.samples[c].begin() + frames, output[c].begin() + at);
        }
    }
    return output;
}

inline Signal stereo(const std::vector<float>& channel) { return {channel, channel}; }

inline std::vector<float> sine(double frequency, double amplitude, std::size_t frames, double rate = 44100) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

inline std::vector<float> impulse(std::size_t frames, float height = 1.0f) {
    std::vector<float> samples(frames, 0.0f);
    samples[0] = height;
    return samples;
}

inline std::vector<float> noise(std::size_t frames, double amplitude, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<float> samples(frames);
    for (auto& sample : samples) sample = static_cast<float>(uniform(generator));
    return samples;
}

/// The amplitude of `frequency` in a 44.1 kHz channel, after its first tenth of a second.
inline double toneAmplitudeOf(const std::vector<float>& samples, double frequency) {
    return kxtest::toneAmplitude(samples, 44100, frequency, 4410);
}

inline bool allFinite(const Signal& signal) {
    for (const auto& channel : signal) {
        for (float sample : channel) {
            if (!std::isfinite(sample)) return false;
        }
    }
    return true;
}

inline double peak(const std::vector<float>& samples) {
    double largest = 0;
    for (float sample : samples) largest = std::max(largest, static_cast<double>(std::fabs(sample)));
    return largest;
}

/// The decay time to −60 dB of an impulse response: the backward-integrated energy curve, its
/// slope fitted by least squares between −5 and −35 dB.
inline double decayTime(const std::vector<float>& response, double rate = 44100) {
    std::vector<double> energy(response.size() + 1, 0.0);
    for (std::size_t i = response.size(); i-- > 0;) {
        energy[i] = energy[i + 1] + static_cast<double>(response[i]) * response[i];
    }
    double sumT = 0, sumL = 0, sumTT = 0, sumTL = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < response.size(); ++i) {
        const double level = 10.0 * std::log10(std::max(energy[i], 1e-300) / energy[0]);
        if (level > -5.0 || level < -35.0) continue;
        const double t = static_cast<double>(i) / rate;
        sumT += t;
        sumL += level;
        sumTT += t * t;
        sumTL += t * level;
        ++n;
    }
    if (n < 2) return 0;
    const double count = static_cast<double>(n);
    const double slope = (count * sumTL - sumT * sumL) / (count * sumTT - sumT * sumT); // dB per second
    return -60.0 / slope;
}

/// Sets a global parameter of the unit, which must accept it.
inline void set(platform::AudioUnit& unit, platform::AudioUnitParameterID id, float value) {
    ASSERT_EQ(platform::AudioUnitParameters::set(unit, id, platform::AudioUnitScopeID::Global, 0, value, 0),
              platform::AudioUnitStatus::NoErr);
}

/// A global parameter of the unit, which must answer.
inline float get(platform::AudioUnit& unit, platform::AudioUnitParameterID id) {
    float value = -12345;
    EXPECT_EQ(platform::AudioUnitParameters::get(unit, id, platform::AudioUnitScopeID::Global, 0, value),
              platform::AudioUnitStatus::NoErr);
    return value;
}

} // namespace effect_unit_render
