// Control-thread calls while another thread renders: the vocoder's tables and players handed
// over (set up, start) while it plays, the drip's trigger and the variable delay's clear. Every
// output stays finite and, under the sanitizers, no freed memory is read and no race is seen.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWDripDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaseLockedVocoderDSP.hpp"
#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace vocoder_kernel_concurrency_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 128;

float* toneTable(std::size_t frames, float level) {
    auto* table = static_cast<float*>(std::malloc(frames * sizeof(float)));
    for (std::size_t i = 0; i < frames; ++i)
        table[i] = level * static_cast<float>(std::sin(0.0628 * static_cast<double>(i)));
    return table;
}

/// Renders on a second thread until `control` has returned and then 16 blocks more; returns
/// whether every output sample was finite. `lastBlock`, if given, receives channel 0 of the last
/// block rendered.
bool renderWhile(TWDSPBase& kernel, const std::function<void()>& control, std::vector<float>* lastBlock = nullptr) {
    std::atomic<bool> controlDone{false};
    std::atomic<bool> finite{true};
    std::vector<float> lastSamples;
    std::thread render([&] {
        kxtest::Channels in(2, kBlock);
        kxtest::Channels out(2, kBlock);
        kernel.setBuffers(&in.list, &out.list);
        double sampleTime = 0;
        int after = 0;
        while (after < 16) {
            if (controlDone.load(std::memory_order_acquire)) ++after;
            const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
            {
                const kxtest::RenderThread rendering;
                kernel.processWithEvents(&stamp, kBlock, nullptr);
            }
            sampleTime += kBlock;
            for (const auto& channel : out.samples)
                for (float x : channel)
                    if (!std::isfinite(x)) finite = false;
        }
        lastSamples = out.samples[0];
    });
    control();
    controlDone.store(true, std::memory_order_release);
    render.join();
    if (lastBlock != nullptr) *lastBlock = lastSamples;
    return finite.load();
}

TEST(VocoderKernelConcurrency, TablesAndStartsWhilePlaying) {
    std::unique_ptr<TWDSPBase> kernel(createPhaseLockedVocoderDSP(2, kRate));
    kernel->setUpTable(toneTable(8192, 0.5f), 8192);
    kernel->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    kernel->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    kernel->start();
    EXPECT_TRUE(renderWhile(*kernel, [&] {
        for (int i = 0; i < 200; ++i) {
            if (i % 4 == 0) kernel->setUpTable(toneTable(4096 + static_cast<std::size_t>(i), 0.3f), 4096 + static_cast<std::uint32_t>(i));
            kernel->start();
            kernel->setParameter(TWPhaseLockedVocoderParameterPosition, static_cast<float>(i % 10) * 0.01f, false);
        }
    }));
    // Released and allocated again with the render thread gone: the newest table plays on.
    kernel->deinit();
    kernel->init(2, kRate);
}

TEST(VocoderKernelConcurrency, TheLastStartIsPlayedOnceTheCallsEnd) {
    // Tone tables started in a row while it plays, then a silent one: whichever cycle took which
    // player, the silent table's player is taken within the blocks rendered after the last call.
    std::unique_ptr<TWDSPBase> kernel(createPhaseLockedVocoderDSP(2, kRate));
    kernel->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    kernel->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    std::vector<float> last;
    EXPECT_TRUE(renderWhile(
        *kernel,
        [&] {
            for (int i = 0; i < 300; ++i) {
                kernel->setUpTable(toneTable(2048, 0.5f), 2048);
                kernel->start();
            }
            kernel->setUpTable(static_cast<float*>(std::calloc(2048, sizeof(float))), 2048);
            kernel->start();
        },
        &last));
    ASSERT_EQ(last.size(), kBlock);
    for (float x : last) ASSERT_EQ(x, 0.0f);
}

TEST(VocoderKernelConcurrency, DripTriggersAndDelayClearsWhileRendering) {
    std::unique_ptr<TWDSPBase> drip(createDripDSP(2, kRate));
    EXPECT_TRUE(renderWhile(*drip, [&] {
        for (int i = 0; i < 2000; ++i) drip->trigger();
    }));
    std::unique_ptr<TWDSPBase> delay(createVariableDelayDSP(2, kRate));
    delay->setParameter(TWVariableDelayParameterTime, 0.01f, true);
    delay->setParameter(TWVariableDelayParameterFeedback, 0.9f, true);
    EXPECT_TRUE(renderWhile(*delay, [&] {
        for (int i = 0; i < 200; ++i) {
            delay->clear();
            delay->setParameter(TWVariableDelayParameterTime, static_cast<float>(i % 7) * 0.01f, false);
        }
    }));
}

} // namespace vocoder_kernel_concurrency_test
