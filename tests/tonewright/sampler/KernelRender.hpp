#pragma once
// Offline renders of the sampler kernel through its buffer lists, as the audio unit drives it.

#include <cstdint>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace samplertest {

/// Channels of one render.
using Channels = std::vector<std::vector<float>>;

/// Renders `frames` frames into `channelCount` fresh zeroed buffers, with process calls of at most
/// `block` frames; the kernel's sample time runs on from where it was.
inline Channels render(TWSamplerDSP& kernel, std::size_t frames, std::uint32_t channelCount = 2,
                       std::uint32_t block = 256) {
    Channels out(channelCount, std::vector<float>(frames, 0.0f));
    platform::AudioBufferList list;
    const kxtest::RenderThread rendering;
    for (std::size_t offset = 0; offset < frames; offset += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - offset));
        list.numberBuffers = channelCount;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            list.buffers[c] = {1, n * static_cast<std::uint32_t>(sizeof(float)), out[c].data() + offset};
        }
        kernel.setBuffer(&list);
        kernel.process(n, 0);
        kernel.now += n;
    }
    kernel.setBuffer(nullptr);
    return out;
}

/// A kernel set up at `rate` with one looping sine sample covering every key.
struct LoadedKernel {
    TWSamplerDSP kernel;
    coretest::SineSample sample;

    explicit LoadedKernel(int note = 69, double rate = coretest::kRate) : sample(coretest::mapping(note)) {
        kernel.init(2, rate);
        kernel.loadSampleData(sample.descriptor);
        kernel.buildKeyMap();
    }
};

inline platform::RenderMIDIEvent midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                      std::uint16_t length = 3) {
    platform::RenderMIDIEvent event{};
    event.length = length;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    return event;
}

} // namespace samplertest
