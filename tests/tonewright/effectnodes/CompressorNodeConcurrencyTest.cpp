// The compressor node's compression amount read on the control thread while the engine renders
// on another.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/DynamicRangeCompressor/TWDynamicRangeCompressor.hpp"

namespace compressor_node_concurrency_test {

using namespace dynamics_node_test_support;

class CompressorNodeConcurrency : public kxtest::ManagerTest {};


TEST_F(CompressorNodeConcurrency, TheAmountIsReadWhileTheEngineRenders) {
    const StereoSignal loud{.leftAmplitude = 0.9, .rightAmplitude = 0.9};
    const auto node = wire<TWDynamicRangeCompressor>(offlineEngine(), loud, [](const std::shared_ptr<TWNode>& input) {
        return TWDynamicRangeCompressor::make(input, 4, -20, 0.01, 0.1);
    });
    const auto engine = TWManager::engine();
    std::atomic<int> rendered{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> reading{false};
    std::thread renderer([&] {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        // Rendering starts once the reader reads, so the two overlap however the threads are
        // scheduled.
        while (!reading.load(std::memory_order_acquire)) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            if (engine->renderOffline(256, *buffer) != platform::ManualRenderingStatus::Success) failed = true;
            rendered.fetch_add(1, std::memory_order_release);
        }
    });
    int reads = 0;
    bool allSane = true;
    // Reads go on until the render thread is done; the first buffers may still read 0.
    do {
        const float amount = node->compressionAmount();
        allSane = allSane && std::isfinite(amount) && amount >= 0.0f;
        ++reads;
        reading.store(true, std::memory_order_release);
    } while (rendered.load(std::memory_order_acquire) < 200);
    renderer.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(allSane) << "a read gave NaN, infinity or a negative amount";
    EXPECT_GT(reads, 0);
    EXPECT_GT(node->compressionAmount(), 0.0f);
    TWManager::stop();
}

} // namespace compressor_node_concurrency_test
