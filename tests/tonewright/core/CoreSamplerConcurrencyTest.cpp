// Settings written on one thread while another renders: every engine setting is taken up whole
// at the next chunk, without a data race.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "SamplerTestSupport.hpp"

using namespace coretest;

// The notes start before the writer exists, so the two threads share just the settings and the
// flag that ends the writer. The checks after the join cover finite, non-silent output.
TEST(CoreSamplerConcurrency, SettingsWrittenWhileRendering) {
    TWCoreSampler sampler;
    sampler.init(kRate);
    SineSample sample(mapping(69), 0.5);
    sampler.loadSampleData(sample.descriptor);
    sampler.buildSimpleKeyMap();
    // 24 held notes exceed the lowest polyphony written below, 16, so the limit moves across
    // sounding voices.
    for (unsigned n = 48; n < 72; ++n) sampler.playNote(n, 100);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i) {
            // Runs from 0 to 0.99 in hundredths, which keeps masterVolume at 0.5 or more and takes
            // cutoffMultiple from -1 to 2.96.
            const float x = static_cast<float>(i % 100) / 100.0f;
            sampler.masterVolume = 0.5f + x / 2;
            sampler.pitchOffset = x - 0.5f;
            sampler.vibratoDepth = x;
            sampler.vibratoFrequency = 1 + 10 * x;
            sampler.voiceVibratoDepth = x;
            sampler.voiceVibratoFrequency = 2 + x;
            sampler.glideRate = x;
            sampler.cutoffMultiple = 4 * x - 1;
            sampler.keyTracking = x;
            sampler.cutoffEnvelopeStrength = 20 * x;
            sampler.filterEnvelopeVelocityScaling = x;
            sampler.linearResonance = 0.2f + x;
            sampler.pitchADSRSemitones = x;
            // Each flag follows its own bit of i, so 64 passes in a row cover every combination of
            // the six.
            sampler.isFilterEnabled = (i & 1) != 0;
            sampler.isJunoFilter = (i & 2) != 0;
            sampler.isVintageFilterADSR = (i & 4) != 0;
            sampler.restartVoiceLFO = (i & 8) != 0;
            sampler.loopThruRelease = (i & 16) != 0;
            sampler.isGlideOn = (i & 32) != 0;
            sampler.userCutoff = 1000u + static_cast<unsigned>(i % 20000);
            // Cycles through 16 to 64.
            sampler.polyphony = 16u + static_cast<unsigned>(i % 49);
            std::this_thread::yield();
        }
    });
    const Stereo out = render(sampler, frames(1.0), 256);
    // Must come before the join, or the writer loops forever. The ASSERTs wait until after it: an
    // early return with the thread still joinable would terminate the process.
    done = true;
    writer.join();
    for (float x : out.left) ASSERT_TRUE(std::isfinite(x));
    for (float x : out.right) ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(rms(out.left), 0.0);
}
