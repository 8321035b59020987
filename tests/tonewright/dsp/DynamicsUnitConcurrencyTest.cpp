// The compressor and guitar units rendering on one thread while another sets their properties,
// tree values and start/stop: every hand-over goes through atomics, and the output stays finite.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"
#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace dynamics_unit_concurrency_test {

// Sets one rendering thread against one changing thread. hammer makes a unit, starts a thread that
// pulls a sine through it block by block, and meanwhile applies the caller's change function
// kChanges times from the test's own thread. The two threads share the unit, the done flag and two
// counters. At least 100 renders must have happened before done is set, and the count of
// non-finite samples is read after the join.
constexpr std::uint32_t kBlock = 64;
constexpr int kChanges = 2000;

/// Renders the unit's input (a sine) until `done`, counting renders and non-finite samples.
template <class Unit>
void renderUntilDone(Unit& unit, const std::atomic<bool>& done, std::atomic<std::uint64_t>& renders,
                     std::atomic<std::uint64_t>& nonFinite) {
    auto pull = [](platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp, std::uint32_t frames,
                   platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                // The phase comes from the absolute sample time, so the sine runs on across
                // blocks. Its peak is 0.8, so a non-finite output sample must arise in the unit.
                data.channel(c)[f] = 0.8f * std::sin(0.05f * static_cast<float>(stamp.sampleTime + f));
            }
        }
        return platform::OSStatus{0};
    };
    kxtest::Channels out(2, kBlock);
    const kxtest::RenderThread rendering;
    double time = 0;
    // The flag is read once per block, so the block in progress is finished before the thread
    // ends.
    while (!done.load()) {
        platform::RenderActionFlags flags = 0;
        unit.render(flags, kxtest::stampAt(time), kBlock, 0, out.list, platform::RenderPullInputBlock(pull));
        for (const auto& channel : out.samples) {
            for (float y : channel) {
                if (!std::isfinite(y)) nonFinite.fetch_add(1);
            }
        }
        time += kBlock;
        renders.fetch_add(1);
    }
}

template <class Unit, class Change>
void hammer(Change change) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    auto unit = platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0);
    // One millisecond is about 44 frames, less than a block of 64, so ramps are short enough to
    // begin and end inside a render call.
    unit->setRampDuration(0.001);
    unit->allocateRenderResources();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> renders{0};
    std::atomic<std::uint64_t> nonFinite{0};
    // The lambda refers to locals of hammer, so the join below must come before any of them goes
    // away.
    std::thread renderer([&] { renderUntilDone(*unit, done, renders, nonFinite); });
    for (int i = 0; i < kChanges; ++i) {
        change(*unit, i);
        // Gives the renderer a turn now and then, even where both threads share one core.
        if (i % 64 == 0) std::this_thread::yield();
    }
    while (renders.load() < 100) std::this_thread::yield();
    done = true;
    renderer.join();
    EXPECT_EQ(nonFinite.load(), 0u);
    // Resources are released after the join, when no render can be using them.
    unit->deallocateRenderResources();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

TEST(DynamicsUnitConcurrency, CompressorTakesChangesFromAnotherThreadWhileRendering) {
    hammer<TWTempestorCompressorAudioUnit>([](TWTempestorCompressorAudioUnit& unit, int i) {
        // x runs from 0 to 16: ratio 1 to 17, threshold 0 to -80.
        const auto x = static_cast<float>(i % 17);
        unit.setRatio(1 + x);
        unit.setThreshold(-5 * x);
        unit.setAttackDuration(20 + x);
        unit.setRage(0.1f + x);
        unit.setRageIsOn(i % 3 != 0);
        // Writes the same unit by a second route. As 5 and 17 share no factor, each of the five
        // addresses meets every x within 85 changes.
        unit.parameterTree()->parameterWithAddress(static_cast<std::uint64_t>(i % 5))->setValue(x);
        // Stopped at 0, 50, 100 and started at 25, 75, 125, so the unit alternates every 25
        // changes.
        if (i % 50 == 0) unit.stop();
        if (i % 50 == 25) unit.start();
        (void)unit.parameterTree()->parameterWithAddress(0)->value();
    });
}

TEST(DynamicsUnitConcurrency, GuitarProcessorTakesChangesFromAnotherThreadWhileRendering) {
    hammer<TWKolvexGuitarProcessorAudioUnit>([](TWKolvexGuitarProcessorAudioUnit& unit, int i) {
        // x runs from -1 to 1 in steps of 1/6, giving a pre-gain of 0 to 10 and a distortion of 2
        // to 12.
        const auto x = static_cast<float>(i % 13) / 6 - 1;
        unit.setPreGain(5 + 5 * x);
        unit.setLowGain(x);
        unit.setMidGain(-x);
        unit.setHighGain(x / 2);
        unit.setDistortion(2 + 10 * x * x);
        unit.parameterTree()->parameterWithAddress(static_cast<std::uint64_t>(i % 6))->setValue(x);
        // Bypass is on for one change in 40 and is taken off by the next.
        unit.setShouldBypassEffect(i % 40 == 0);
        (void)unit.parameterTree()->parameterWithAddress(2)->value();
    });
}

} // namespace dynamics_unit_concurrency_test
