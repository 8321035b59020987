// The distortion, second reverb, delay and reverb units rendering on one thread while another
// sets their parameters and presets: values cross without locks (ThreadSanitizer watches) and the
// output stays finite.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"

namespace effect_units_concurrency_test {

using namespace platform;
using namespace effect_unit_render;

// Four effect units are built and allocated on the main thread, then a second thread renders the
// same stereo noise through them one after another while the main thread keeps changing settings
// on all four. The main thread loops until the renderer raises a flag, then joins it and inspects
// the outputs. The outputs belong to the renderer until that join.
TEST(EffectUnitsConcurrency, ParametersAndPresetsChangeWhileRendering) {
    const auto distortion = AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Distortion));
    const auto reverb2 = AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Reverb2));
    const auto delay = AudioUnitDelay::make();
    const auto reverb = AudioUnitReverb::make();
    const std::vector<AudioUnit*> units = {&distortion->audioUnit(), &reverb2->audioUnit(), &delay->audioUnit(),
                                           &reverb->audioUnit()};
    for (AudioUnit* unit : units) {
        // The limit equals the cycle passed to render below. Allocating here means render finds
        // the resources ready and skips its own setup, which would otherwise run alongside the
        // parameter changes.
        unit->setMaximumFramesToRender(64);
        unit->allocateRenderResources();
    }
    const Signal input = stereo(noise(8192, 0.8));

    std::atomic<bool> finished{false};
    std::vector<Signal> outputs(units.size());
    std::thread renderer([&] {
        for (std::size_t u = 0; u < units.size(); ++u) outputs[u] = render(*units[u], input, 64);
        finished.store(true, std::memory_order_release);
    });

    const float values[] = {0.0f, 1.0f, 50.0f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), 0.3f};
    std::size_t round = 0;
    while (!finished.load(std::memory_order_acquire)) {
        const float value = values[round % std::size(values)];
        for (AudioUnit* unit : units) {
            // The returned status is dropped, so a refused id or value does not fail the test, as
            // it would through the set helper.
            for (AudioUnitParameterID id = 0; id < 16; ++id) {
                AudioUnitParameters::set(*unit, id, AudioUnitScopeID::Global, 0, value, 0);
            }
        }
        // Values repeat every 7 rounds and presets every 13, so their pairings recur only after 91
        // rounds.
        reverb->loadFactoryPreset(static_cast<AudioUnitReverbPreset>(round % 13));
        delay->setDelayTime(static_cast<float>(round % 7) * 0.01f);
        ++round;
    }
    renderer.join();

    for (const Signal& output : outputs) EXPECT_TRUE(allFinite(output));
    // With the renderer joined, these read-backs check that the setters still take effect after
    // the extreme and NaN values.
    delay->setFeedback(-30);
    EXPECT_FLOAT_EQ(delay->feedback(), -30);
    reverb->loadFactoryPreset(AudioUnitReverbPreset::Plate);
    EXPECT_EQ(reverb->currentFactoryPreset(), AudioUnitReverbPreset::Plate);
}

} // namespace effect_units_concurrency_test
