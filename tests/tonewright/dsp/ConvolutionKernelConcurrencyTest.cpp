// The convolution kernel's engine hand-over while a render thread runs: the control thread sets
// up tables and builds engines over and over; the render thread never reads freed memory (the
// sanitizers), never allocates or locks (the render guard), and takes up the last engine.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace convolution_kernel_concurrency_test {

/// A response of `length` frames: `gain` at frame 0, zeros after.
float* scaledImpulse(float gain, std::uint32_t length) {
    auto* p = static_cast<float*>(std::calloc(length, sizeof(float)));
    p[0] = gain;
    return p;
}

TEST(ConvolutionKernelConcurrency, EnginesBuiltWhileRenderingAreTakenUpWithoutReadingFreedMemory) {
    constexpr std::uint32_t kCycle = 64;
    constexpr int kSwaps = 200;
    const std::unique_ptr<TWConvolutionDSP> kernel(static_cast<TWConvolutionDSP*>(createConvolutionDSP(2, 44100)));
    kernel->setPartitionLength(64);
    kernel->setUpTable(scaledImpulse(1.0F, 300), 300);
    kernel->initConvolutionEngine();

    std::atomic<bool> controlDone{false};
    std::atomic<bool> bad{false};
    std::atomic<int> cycles{0};
    std::thread render([&] {
        kxtest::Channels io(2, kCycle);
        const kxtest::RenderThread rendering;
        std::int64_t time = 0;
        int after = 0;
        // Until the control thread is done, then long enough for the last engine's first output.
        while (after < 8) {
            if (controlDone.load(std::memory_order_acquire)) ++after;
            for (auto& channel : io.samples) std::fill(channel.begin(), channel.end(), 1.0F);
            kernel->setBuffers(&io.list, &io.list);
            const auto stamp = kxtest::stampAt(double(time));
            kernel->processWithEvents(&stamp, kCycle, nullptr);
            time += kCycle;
            for (const auto& channel : io.samples) {
                for (const float y : channel) {
                    if (!std::isfinite(y)) bad.store(true);
                }
            }
            cycles.fetch_add(1, std::memory_order_release);
        }
        // Constant input through the last response (gain kSwaps) once its lag has passed.
        for (const auto& channel : io.samples) {
            if (std::abs(channel.back() - 0.05F * float(kSwaps)) > 1e-3F) bad.store(true);
        }
    });
    for (int swap = 1; swap <= kSwaps; ++swap) {
        kernel->setUpTable(scaledImpulse(float(swap), 100 + std::uint32_t(swap)), 100 + std::uint32_t(swap));
        kernel->setPartitionLength(swap % 2 == 0 ? 64 : 32);
        kernel->initConvolutionEngine();
        // Let the render thread take some of them up; others are replaced before it does.
        if (swap % 3 == 0) {
            const int seen = cycles.load(std::memory_order_acquire);
            while (cycles.load(std::memory_order_acquire) == seen) std::this_thread::yield();
        }
    }
    kernel->setPartitionLength(64);
    kernel->initConvolutionEngine();
    controlDone.store(true, std::memory_order_release);
    render.join();
    EXPECT_FALSE(bad.load());
}

} // namespace convolution_kernel_concurrency_test
