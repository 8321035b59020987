#pragma once
// Offline renders through the built-in effect units: a unit from the shared registry, allocated
// at a rate and channel count, and a signal rendered through it in cycles under the render guard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace builtin_unit_test_support {

using Channels = std::vector<std::vector<float>>;

/// The registered built-in unit with that subtype, allocated for `channels` channels at
/// `sampleRate` and cycles of up to `maximumFrames`.
inline std::shared_ptr<platform::AudioUnit> allocatedUnit(std::uint32_t subType, double sampleRate = 44100,
                                                          std::uint32_t channels = 2,
                                                          std::uint32_t maximumFrames = 512) {
    auto unit = platform::ComponentRegistry::shared().instantiate(platform::BuiltInEffects::description(subType), 0);
    const auto format = platform::AudioFormat::standard(sampleRate, channels);
    (*unit->inputBusses())[0].setFormat(format);
    (*unit->outputBusses())[0].setFormat(format);
    unit->setMaximumFramesToRender(maximumFrames);
    unit->allocateRenderResources();
    return unit;
}

/// Sets a global parameter and expects it to be taken.
inline void setParameter(platform::AudioUnit& unit, platform::AudioUnitParameterID id, float value) {
    EXPECT_EQ(platform::AudioUnitParameters::set(unit, id, platform::AudioUnitScopeID::Global, 0, value, 0),
              platform::AudioUnitStatus::NoErr)
        << "parameter " << id;
}

inline float parameter(platform::AudioUnit& unit, platform::AudioUnitParameterID id) {
    float value = 0;
    EXPECT_EQ(platform::AudioUnitParameters::get(unit, id, platform::AudioUnitScopeID::Global, 0, value),
              platform::AudioUnitStatus::NoErr)
        << "parameter " << id;
    return value;
}

/// `seconds` of a sine of that amplitude on every channel.
inline Channels sine(double frequency, double amplitude, double seconds, double sampleRate = 44100,
                     std::uint32_t channels = 2) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
    }
    return Channels(channels, samples);
}

/// Serves the input's frames from the cycle's sample time on (silence past its end).
struct SignalPull {
    const Channels* signal;

    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                                  std::uint32_t frames, platform::AudioNodeBus, platform::AudioBufferList& data) const {
        const auto start = static_cast<std::size_t>(timestamp.sampleTime);
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            auto* out = static_cast<float*>(data.buffers[c].data);
            const std::vector<float>& channel = (*signal)[std::min<std::size_t>(c, signal->size() - 1)];
            for (std::uint32_t i = 0; i < frames; ++i) {
                out[i] = start + i < channel.size() ? channel[start + i] : 0.0f;
            }
        }
        return platform::AudioUnitStatus::NoErr;
    }
};

/// Renders the whole input through the unit in cycles of `cycle` frames (sample times from 0),
/// every render under the render guard.
inline Channels renderThrough(platform::AudioUnit& unit, const Channels& input, std::uint32_t cycle = 512) {
    const auto channels = static_cast<std::uint32_t>(input.size());
    const std::size_t length = input.empty() ? 0 : input[0].size();
    Channels output(channels, std::vector<float>(length));
    kxtest::Buffers buffers(channels, cycle);
    SignalPull pull{&input};
    for (std::size_t done = 0; done < length;) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(cycle, length - done));
        platform::OSStatus status = 0;
        {
            const kxtest::RenderThread rendering;
            platform::RenderActionFlags flags = 0;
            status = unit.render(flags, kxtest::stampAt(static_cast<double>(done)), frames, 0, buffers.list(), pull);
        }
        EXPECT_EQ(status, platform::AudioUnitStatus::NoErr);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::copy_n(buffers.samples[c].begin(), frames, output[c].begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += frames;
    }
    return output;
}

} // namespace builtin_unit_test_support
