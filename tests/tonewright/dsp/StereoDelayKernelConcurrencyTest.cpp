// The stereo delay kernel cleared from a control thread while the render thread plays through
// its lines: the clear is handed over, never written into lines being read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace stereo_delay_kernel_concurrency_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

TEST(StereoDelayKernelConcurrency, ClearFromAnotherThreadWhileRenderingThenSilence) {
    std::unique_ptr<TWDSPBase> dsp(createStereoDelayDSP(2, kRate));
    dsp->setParameter(TWStereoDelayParameterTime, 0.01f, true);
    dsp->setParameter(TWStereoDelayParameterFeedback, 0.9f, true);
    dsp->setParameter(TWStereoDelayParameterDryWetMix, 0.0f, true); // all echo
    kxtest::Channels in(2, kBlock);
    kxtest::Channels out(2, kBlock);
    dsp->setBuffers(&in.list, &out.list);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (auto& channel : in.samples) {
        for (float& value : channel) value = sample(random);
    }

    std::atomic<bool> rendering{true};
    std::atomic<int> cleared{0};
    std::thread control([&] {
        // Clears until the renderer has seen some of them and stopped.
        while (rendering.load(std::memory_order_acquire)) {
            dsp->clear();
            cleared.fetch_add(1, std::memory_order_release);
        }
    });
    double sampleTime = 0;
    {
        const kxtest::RenderThread guard;
        for (int cycle = 0; cycle < 400 || cleared.load(std::memory_order_acquire) < 50; ++cycle) {
            const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
            dsp->processWithEvents(&stamp, kBlock, nullptr);
            sampleTime += kBlock;
        }
    }
    rendering.store(false, std::memory_order_release);
    control.join();

    // A clear asked for now empties the lines before the next cycle reads them.
    dsp->clear();
    for (auto& channel : in.samples) std::fill(channel.begin(), channel.end(), 0.0f);
    const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
    {
        const kxtest::RenderThread guard;
        dsp->processWithEvents(&stamp, kBlock, nullptr);
    }
    for (const auto& channel : out.samples) {
        for (const float value : channel) ASSERT_EQ(value, 0.0f);
    }
}

} // namespace stereo_delay_kernel_concurrency_test
