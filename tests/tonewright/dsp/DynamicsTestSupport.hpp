#pragma once
// Helpers of the tube compressor and guitar processor tests: seeded noise, constant input, a
// kernel rendered in blocks of 256 frames, a kernel and a per-frame reference driven by the same
// ramps, a unit rendered from a pull block of direct current, and a fixture holding a unit made at
// 44.1 kHz stereo.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace dynamics_test_support {

inline std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(generator);
    return v;
}

inline std::vector<std::vector<float>> constant(std::uint32_t channels, std::uint32_t frames, float value) {
    return std::vector<std::vector<float>>(channels, std::vector<float>(frames, value));
}

/// Renders per-channel input (all channels as long as the first) through the kernel in blocks of
/// 256 frames on the render thread and returns the output.
inline std::vector<std::vector<float>> renderKernel(TWSingleInputKernel& kernel,
                                                    const std::vector<std::vector<float>>& input) {
    const auto channelCount = static_cast<std::uint32_t>(input.size());
    const auto frames = static_cast<std::uint32_t>(input[0].size());
    kxtest::Channels in(channelCount, frames);
    kxtest::Channels out(channelCount, frames);
    for (std::uint32_t c = 0; c < channelCount; ++c) in.samples[c] = input[c];
    kernel.setBuffers(&in.list, &out.list);
    {
        const kxtest::RenderThread rendering;
        for (std::uint32_t offset = 0; offset < frames; offset += 256) {
            kernel.process(std::min(256u, frames - offset), offset);
        }
    }
    return out.samples;
}

/// A ramp started at the 256-frame block that begins at frame `at`.
struct ScheduledRamp {
    std::uint32_t at;
    std::uint64_t address;
    float value;
    std::uint32_t duration;
};

/// Renders two-channel `input` through the kernel in 256-frame blocks on the render thread and
/// through `reference` (render(in, out, begin, end)) alongside, starting each ramp on the kernel
/// and on referenceRampers[address] at its block; expects the outputs to be equal.
template <class Reference>
void expectRampedRenderMatches(TWSingleInputKernel& kernel, Reference& reference,
                               ParameterRamper* const* referenceRampers, const std::vector<ScheduledRamp>& ramps,
                               const std::vector<std::vector<float>>& input) {
    const auto frames = static_cast<std::uint32_t>(input[0].size());
    kxtest::Channels in(2, frames);
    kxtest::Channels out(2, frames);
    in.samples = input;
    for (std::uint32_t c = 0; c < 2; ++c) in.list.buffers[c].data = in.samples[c].data();
    kernel.setBuffers(&in.list, &out.list);
    std::vector<std::vector<float>> expected(2, std::vector<float>(frames));
    for (std::uint32_t block = 0; block < frames; block += 256) {
        for (const ScheduledRamp& r : ramps) {
            if (r.at != block) continue;
            kernel.startRamp(r.address, r.value, r.duration);
            referenceRampers[r.address]->startRamp(r.value, r.duration);
        }
        {
            const kxtest::RenderThread rendering;
            kernel.process(256, block);
        }
        reference.render(input, expected, block, block + 256);
    }
    EXPECT_EQ(out.samples, expected);
}

/// Renders DC `value` on both channels through the unit in 512-frame cycles from `sampleTime`
/// on (advanced) and returns channel 0.
inline std::vector<float> renderUnit(platform::AudioUnit& unit, float value, std::uint32_t frames,
                                     double& sampleTime) {
    auto pull = [value](platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t n,
                        platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t f = 0; f < n; ++f) data.channel(c)[f] = value;
        }
        return platform::OSStatus{0};
    };
    std::vector<float> result;
    kxtest::Channels out(2, 512);
    for (std::uint32_t done = 0; done < frames; done += 512) {
        platform::RenderActionFlags flags = 0;
        {
            const kxtest::RenderThread rendering;
            EXPECT_EQ(unit.render(flags, kxtest::stampAt(sampleTime), 512, 0, out.list,
                                  platform::RenderPullInputBlock(pull)),
                      0);
        }
        sampleTime += 512;
        result.insert(result.end(), out.samples[0].begin(), out.samples[0].end());
    }
    return result;
}

/// A unit of type `Unit` made under a 44.1 kHz stereo framework format (restored afterwards).
template <class Unit>
class UnitFixture : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0);
    }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    std::vector<float> render(float value, std::uint32_t frames) { return renderUnit(*unit, value, frames, sampleTime); }

    std::shared_ptr<Unit> unit;
    double sampleTime = 0;
};

} // namespace dynamics_test_support
