// The render block on a host's render thread while the main queue runs the conductor's timers
// and a screen sets and reads parameters: ThreadSanitizer sees every field the two share.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"

namespace plugin_render_concurrency_test {

using kxplugin::EventList;
using kxplugin::HostOutput;

TEST(PluginRenderConcurrency, RenderingWhileTheMainQueueRunsAndAScreenSetsParameters) {
    kxplugin::PluginEnvironment env;
    env.makePlayable(48000);
    Drelmont_AudioUnit& unit = *env.unit;

    // The host's transport, advanced by the render thread only.
    struct Host {
        double beat = 0;
        std::uint32_t flags = 0;
    };
    static Host host;
    host = Host{};
    unit.deallocateRenderResources();
    unit.setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
        if (tempo) *tempo = 120;
        if (beat) *beat = host.beat;
        return true;
    });
    unit.setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
        if (flags) *flags = host.flags;
        return true;
    });
    unit.allocateRenderResources();

    constexpr std::size_t kBuffers = 400;
    std::vector<EventList> lists(kBuffers);
    const auto cutoff = BaseParameter(BaseParameter::cutoff).rawValue();
    for (std::size_t i = 0; i < kBuffers; ++i) {
        const auto note = static_cast<std::uint8_t>(48 + i % 24);
        if (i % 4 == 0) lists[i].midi(0x90, note, 100);
        if (i % 4 == 2) lists[i].midi(0x80, static_cast<std::uint8_t>(48 + (i - 2) % 24), 0);
        if (i % 5 == 0) lists[i].midi(0xB0, 1, static_cast<std::uint8_t>(i % 128)).midi(0xE0, 0, static_cast<std::uint8_t>(i % 128));
        if (i % 3 == 0) lists[i].parameter(cutoff, static_cast<float>(i % 10) / 10.0f);
    }
    const platform::InternalRenderBlock block = unit.internalRenderBlock();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> notFinite{0};
    std::thread renderer([&] {
        HostOutput output(256);
        for (std::size_t i = 0; i < kBuffers; ++i) {
            // Moving for a stretch, then standing still: the render block and the main queue's
            // timer take turns with the sequencer.
            host.flags = (i / 100) % 2 == 0 ? platform::TransportStateFlag::Moving : 0;
            kxplugin::callRenderBlock(block, 256, output, lists[i].head());
            host.beat += 256.0 / 48000.0 * 2.0;
            for (const float x : output.left) notFinite += std::isfinite(x) ? 0 : 1;
        }
        done = true;
    });

    const auto resonance = unit.parameterTree()->parameterWithAddress(BaseParameter(BaseParameter::resonance).rawValue());
    for (int step = 0; !done.load(); ++step) {
        resonance->setValue(static_cast<float>(step % 10) / 10.0f);
        (void)unit.parameterTree()->parameterWithAddress(cutoff)->value();
        kxplugin::PluginEnvironment::advance(0.012);
    }
    renderer.join();
    kxplugin::PluginEnvironment::advance(0.1);
    EXPECT_EQ(notFinite.load(), 0u);
}

} // namespace plugin_render_concurrency_test
