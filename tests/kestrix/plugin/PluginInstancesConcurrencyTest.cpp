// Two units of the plug-in in one process, as two tracks of a host: each renders on a render
// thread of its own while the main queue runs both conductors' work. ThreadSanitizer sees what
// they share; each output holds its own note.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/support/Spectrum.hpp"

namespace plugin_instances_concurrency_test {

using kxplugin::EventList;
using kxplugin::HostOutput;

constexpr double kRate = 48000;

/// A unit made as the glue makes it, with the pulse preset loaded and its resources allocated.
std::shared_ptr<Drelmont_AudioUnit> playableUnit(kxplugin::PluginEnvironment& env) {
    auto unit = env.make(kRate);
    kxplugin::PluginEnvironment::advance(5.0);
    unit->conductor->loadPreset(kxplugin::pulsePreset());
    kxplugin::PluginEnvironment::advance(1.2);
    unit->allocateRenderResources();
    return unit;
}

TEST(PluginInstancesConcurrency, TwoUnitsRenderOnTwoThreadsEachWithItsOwnNote) {
    kxplugin::PluginEnvironment env;
    env.unit = playableUnit(env);
    std::shared_ptr<Drelmont_AudioUnit> second = playableUnit(env);
    ASSERT_TRUE(env.unit->renderResourcesAllocated());
    ASSERT_TRUE(second->renderResourcesAllocated());
    ASSERT_NE(env.unit->engine, second->engine);

    const std::array<Drelmont_AudioUnit*, 2> units{env.unit.get(), second.get()};
    const std::array<std::uint8_t, 2> notes{69, 76};
    constexpr std::size_t kBuffers = 160, kFrames = 256;
    std::array<std::vector<float>, 2> outputs;
    std::atomic<int> running{2};
    std::vector<std::thread> renderers;
    for (std::size_t u = 0; u < 2; ++u) {
        renderers.emplace_back([&, u] {
            const platform::InternalRenderBlock block = units[u]->internalRenderBlock();
            HostOutput output(kFrames);
            EventList on;
            on.midi(0x90, notes[u], 100);
            outputs[u].reserve(kBuffers * kFrames);
            for (std::size_t i = 0; i < kBuffers; ++i) {
                kxplugin::callRenderBlock(block, kFrames, output, i == 0 ? on.head() : nullptr);
                outputs[u].insert(outputs[u].end(), output.left.begin(), output.left.end());
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) kxplugin::PluginEnvironment::advance(0.012);
    for (std::thread& renderer : renderers) renderer.join();

    for (std::size_t u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        for (const float x : outputs[u]) ASSERT_TRUE(std::isfinite(x));
        const double expected = 440.0 * std::exp2((notes[u] - 69) / 12.0);
        // 0.1 s skipped, then 0.68 s.
        EXPECT_NEAR(kxtest::peakFrequency(outputs[u], 4800, 32768, kRate), expected, 1.0);
    }
    second->deallocateRenderResources();
    second.reset();
    kxplugin::PluginEnvironment::pump();
}

} // namespace plugin_instances_concurrency_test
