// The environment node's listener position written on one thread while another reads it and
// the engine renders: every read is a whole triple of one write.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Platform/Audio/EnvironmentNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"

// Runs a writer and a reader thread against one environment node while the test thread renders
// offline through it; the writer's flag ends both the reader's loop and the render loop, and the
// write count is checked only after both joins.
TEST(EnvironmentUnitConcurrency, ReadsAndRendersSeeWholePositions) {
    kxtest::OfflineEngine offline(2, 256);
    const auto source = kxtest::constantSource(1.0f);
    const auto environment = platform::EnvironmentNode::make();
    offline.engine->attach(source);
    offline.engine->attach(environment);
    offline.engine->connect(source, environment, 0, 0, platform::AudioFormat::standard(kxtest::kGraphRate, 1));
    offline.engine->connect(environment, offline.engine->mainMixerNode(), 0, 0, offline.format);
    offline.engine->start();

    constexpr int kWrites = 20000;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int v = 1; v <= kWrites; ++v) {
            // x runs over the whole numbers −3 to 3, so the products are exact floats: v = 5 gives
            // x = 2 and writes {2, 4, 6}.
            const float x = static_cast<float>(v % 7) - 3;
            environment->setListenerPosition({x, 2 * x, 3 * x});
        }
        written.store(true, std::memory_order_release);
    });
    std::thread reader([&] {
        int torn = 0;
        while (!written.load(std::memory_order_acquire)) {
            const auto p = environment->listenerPosition();
            // Components from two writes break the 1 : 2 : 3 ratio, as {1, 4, 6} would; exact
            // comparison needs no tolerance.
            if (p[1] != 2 * p[0] || p[2] != 3 * p[0]) ++torn;
        }
        EXPECT_EQ(torn, 0);
    });
    int cycles = 0;
    // At least 8 cycles render even when the writer finishes first.
    while (!written.load(std::memory_order_acquire) || cycles < 8) {
        ASSERT_EQ(offline.render(256), platform::ManualRenderingStatus::Success);
        for (std::uint32_t c = 0; c < 2; ++c) ASSERT_TRUE(std::isfinite(offline.sample(c, 255)));
        ++cycles;
    }
    writer.join();
    reader.join();
    EXPECT_EQ(environment->listenerPositionWrites(), static_cast<std::uint64_t>(kWrites));
}
