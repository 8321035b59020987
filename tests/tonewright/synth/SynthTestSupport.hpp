/*
 * Test scaffolding that drives a synth unit directly, with no engine running. A test builds a
 * SynthUnit inside the SynthTest fixture, allocates it, sets parameters or queues MIDI, then calls
 * render and measures the returned samples with peak and rms. The unit and its sample clock
 * persist between render calls, so consecutive renders form one continuous stream and a note
 * started before one call can be released before the next.
 */
#pragma once
// Offline renders of the pulse-width filter-synth unit at 44100 Hz, stereo.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

namespace kxtest {

inline constexpr double kSynthRate = 44100;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    void append(const Stereo& other) {
        left.insert(left.end(), other.left.begin(), other.left.end());
        right.insert(right.end(), other.right.begin(), other.right.end());
    }
};

// Gives 0 when begin is at or past the end. A NaN sample fails the comparison inside max and
// leaves the result as it was, so this cannot show that a render is finite.
inline float peak(const std::vector<float>& samples, std::size_t begin = 0) {
    float result = 0;
    for (std::size_t i = begin; i < samples.size(); ++i) result = std::max(result, std::fabs(samples[i]));
    return result;
}

inline double rms(const std::vector<float>& samples, std::size_t begin = 0) {
    double sum = 0;
    for (std::size_t i = begin; i < samples.size(); ++i) sum += double{samples[i]} * samples[i];
    return samples.size() > begin ? std::sqrt(sum / static_cast<double>(samples.size() - begin)) : 0.0;
}

/// A pulse-width synth unit made as its node's registration makes it.
class SynthUnit {
public:
    SynthUnit() : unit(platform::AudioUnit::make<TWPWMOscillatorFilterSynthAudioUnit>(platform::ComponentDescription{}, 0)) {}

    TWPWMOscillatorFilterSynthDSPKernel& kernel() const { return unit->kernel(); }
    std::shared_ptr<platform::Parameter> parameter(std::uint64_t address) const {
        return unit->parameterTree()->parameterWithAddress(address);
    }

    // The frame limit goes in before allocation, which prepares the unit for it; later render
    // blocks must not exceed it.
    void allocate(std::uint32_t maximumFrames = 4096) {
        unit->setMaximumFramesToRender(maximumFrames);
        unit->allocateRenderResources();
    }

    /// Renders `frames` frames in render calls of at most `block` frames.
    Stereo render(std::uint32_t frames, std::uint32_t block = 512) {
        Stereo out;
        std::vector<float> left(block), right(block);
        // The last call takes the remainder: 1200 frames in blocks of 512 render as 512, 512 and
        // 176. A block of 0 would never advance, so it must be at least 1.
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(block, frames - done);
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            // One channel per buffer, sized in bytes: n floats of 4 bytes each.
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = sampleTime;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit->render(flags, stamp, n, 0, list, {}), 0);
            out.left.insert(out.left.end(), left.begin(), left.begin() + n);
            out.right.insert(out.right.end(), right.begin(), right.begin() + n);
            sampleTime += n;
            done += n;
        }
        return out;
    }

    /// A three-byte MIDI message `offset` frames into the next render call.
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int64_t offset = 0) const {
        const std::uint8_t bytes[3] = {status, data1, data2};
        unit->scheduleMIDIEventBlock()(platform::kEventSampleTimeImmediate + offset, 0, 3, bytes);
    }

    /// Wide open filter, quick envelopes: the oscillator as it is.
    void openFilter() const {
        // Half of kSynthRate, the highest frequency a render can hold.
        unit->setFilterCutoffFrequency(22050);
        unit->setFilterResonance(0);
        unit->setAttackDuration(0.001f);
        unit->setReleaseDuration(0.01f);
    }

    std::shared_ptr<TWPWMOscillatorFilterSynthAudioUnit> unit;
    double sampleTime = 0;
};

/// The framework's format at 44100 Hz stereo around each test.
class SynthTest : public ::testing::Test {
protected:
    // The format is shared by the whole framework, so TearDown puts the default back for tests
    // that follow.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kSynthRate, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};

} // namespace kxtest
