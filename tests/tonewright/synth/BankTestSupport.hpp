#pragma once
// Oscillator-bank units made as their nodes' registration makes them, and a kernel rig that
// renders one directly, at 44100 Hz stereo.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "SynthTestSupport.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace bank_test_support {

/// A bank unit of class Unit rendered offline.
template <typename Unit>
class BankUnit {
public:
    BankUnit() : unit(platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0)) {}

    std::shared_ptr<platform::Parameter> parameter(std::uint64_t address) const {
        return unit->parameterTree()->parameterWithAddress(address);
    }

    void allocate(std::uint32_t maximumFrames = 4096) {
        unit->setMaximumFramesToRender(maximumFrames);
        unit->allocateRenderResources();
    }

    /// `frames` frames in render calls of at most `block` frames.
    kxtest::Stereo render(std::uint32_t frames, std::uint32_t block = 512) {
        kxtest::Stereo out;
        std::vector<float> left(block), right(block);
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(block, frames - done);
            platform::AudioBufferList list;
            list.numberBuffers = 2;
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

    std::shared_ptr<Unit> unit;
    double sampleTime = 0;
};

/// A kernel of class Kernel, initialised at 44100 Hz and reset, rendering into its own buffers.
template <typename Kernel>
struct BankKernelRig {
    BankKernelRig() {
        kernel.init(2, kxtest::kSynthRate);
        kernel.reset();
        kernel.setParameterImmediately(TWBankDSPKernel::attackDuration, 0.0005f);
        kernel.setParameterImmediately(TWBankDSPKernel::decayDuration, 0.0005f);
    }

    /// `frames` frames in process calls of `segment` frames; both channels must agree.
    std::vector<float> render(std::uint32_t frames, std::uint32_t segment = 256) {
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, frames * 4, left.data()};
        list.buffers[1] = {1, frames * 4, right.data()};
        kernel.setBuffer(&list);
        {
            const kxtest::RenderThread rendering;
            for (std::uint32_t done = 0; done < frames; done += segment) {
                kernel.process(std::min(segment, frames - done), done);
            }
        }
        kernel.setBuffer(nullptr);
        EXPECT_EQ(left, right);
        return left;
    }

    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t length = 3) {
        platform::RenderMIDIEvent event{};
        event.length = length;
        event.data[0] = status;
        event.data[1] = data1;
        event.data[2] = data2;
        kernel.handleMIDIEvent(event);
    }

    /// A table of `size` points holding one sine cycle.
    void sineTable(std::uint32_t slot = 0, std::int32_t size = 4096) {
        kernel.setupWaveform(slot, size);
        for (std::int32_t i = 0; i < size; ++i) {
            kernel.setWaveform(slot, static_cast<float>(std::sin(2 * std::numbers::pi * i / size)),
                               static_cast<std::uint32_t>(i));
        }
    }

    Kernel kernel;
};

/// A frequency whose phase step is a whole 2^-17 of a turn at 44100 Hz: the table oscillators
/// land on table points, so the expected samples are exact sines.
inline constexpr float kExactFrequency = 44100.0f / 128.0f;

} // namespace bank_test_support
