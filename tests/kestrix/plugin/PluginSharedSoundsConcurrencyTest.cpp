// Instances of the plug-in in one process read each sound file once: the oscillator waves, the
// noise and the layer sounds are one copy of read-only audio that every instance's samplers play,
// freed when the last instance holding it goes. Instances are made as the glue makes them, their
// loads read off the thread that makes them; the second is made while the first's files are
// still being read (ThreadSanitizer sees the race between them).

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/DeferredSoundLoads.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/support/Spectrum.hpp"

namespace plugin_shared_sounds_test {

using kxplugin::EventList;
using kxplugin::HostOutput;
using kxplugin::PluginEnvironment;
using kxplugin::presetPair;
using TonewrightCore::SampleAudioCache;

constexpr double kRate = 48000;

/// Where the sample a sampler would play for the note and velocity lies; null for none.
const float* sampleData(const TWSampler& sampler, unsigned note, unsigned velocity) {
    const auto unit = sampler.internalAU();
    if (!unit) return nullptr;
    auto& kernel = *static_cast<TWSamplerDSP*>(unit->dsp());
    const float* data = nullptr;
    kernel.withEngine([&] {
        if (const auto* sample = kernel.lookupSample(note, velocity)) data = sample->samples;
    });
    return data;
}

/// A unit made as the glue's factory makes it: on host time, its sounds asked for.
std::shared_ptr<Drelmont_AudioUnit> makeInstance(PluginEnvironment& env) {
    auto unit = env.make(kRate);
    unit->conductor->followHostTime();
    return unit;
}

/// Runs the main queue until the unit's sound loads have all run (at most 30 s).
bool soundsLoaded(const Drelmont_AudioUnit& unit) {
    const auto& loads = unit.conductor->instrument->core->deferredLoads();
    return loads != nullptr &&
           platform::MainQueue::runUntil([&] { return !loads->pending(); }, 30.0);
}

/// Layer 1 alone on the sampled sine set (note 69 at exactly 440 Hz), no envelope ramps.
InstrumentPreset sinePreset() {
    using P = BaseParameter;
    InstrumentPreset preset("Shared sine");
    preset.parameterValues = {
        presetPair(P::layer1OscMode, 1), presetPair(P::layer1Sound, float(kxtest::SoundTable::kSineID)),
        presetPair(P::layerMix, 0),      presetPair(P::layer1Volume, 0.5f), presetPair(P::noiseVolume, 0),
        presetPair(P::mainVolume, 0.5f), presetPair(P::seqEnable, 0),       presetPair(P::arpEnable, 0),
        presetPair(P::attack, 0),        presetPair(P::release, 0),
    };
    return preset;
}

/// The unit on the sine preset, loaded and allocated.
void playSine(Drelmont_AudioUnit& unit) {
    unit.conductor->loadPreset(sinePreset());
    PluginEnvironment::advance(1.2);
    ASSERT_TRUE(soundsLoaded(unit));
    unit.allocateRenderResources();
    ASSERT_TRUE(unit.renderResourcesAllocated());
}

/// `frames` frames of the left channel in 256-frame blocks, `note` struck in the first.
std::vector<float> render(Drelmont_AudioUnit& unit, std::uint8_t note, std::size_t frames) {
    const platform::InternalRenderBlock block = unit.internalRenderBlock();
    HostOutput output(256);
    EventList on;
    on.midi(0x90, note, 100);
    std::vector<float> out;
    for (std::size_t done = 0; done < frames; done += 256) {
        kxplugin::callRenderBlock(block, 256, output, done == 0 ? on.head() : nullptr);
        out.insert(out.end(), output.left.begin(), output.left.end());
    }
    EventList off;
    off.midi(0x80, note, 0);
    kxplugin::callRenderBlock(block, 256, output, off.head());
    for (int i = 0; i < 40; ++i) kxplugin::callRenderBlock(block, 256, output, nullptr);
    return out;
}

/// The sample file's own frames, read by libsndfile.
std::vector<float> fileFrames(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(file);
    return frames;
}

struct PluginSharedSoundsConcurrency : ::testing::Test {
    PluginEnvironment env;
    kxtest::SoundTable table;
};

// Each sampler that plays a file plays the one copy of it: both oscillator samplers of an
// instance, and every sampler of two instances. The copy holds the file's own frames. When the
// first instance goes the second plays on from it; when the last goes the audio is freed.
TEST_F(PluginSharedSoundsConcurrency, InstancesPlayOneCopyOfEachFileAndTheLastFreesIt) {
    SampleAudioCache& cache = SampleAudioCache::shared();
    const std::size_t filesBefore = cache.heldFiles(), valuesBefore = cache.heldValues();
    env.unit = makeInstance(env);
    // Made while the first instance's files are read on the worker.
    std::shared_ptr<Drelmont_AudioUnit> second = makeInstance(env);
    ASSERT_TRUE(soundsLoaded(*env.unit));
    ASSERT_TRUE(soundsLoaded(*second));

    struct Pick {
        const char* what;
        std::shared_ptr<TWSampler> (*sampler)(const CoreGeneratorBank&);
        unsigned note, velocity;
    };
    const Pick picks[] = {
        {"oscillator 1, sine", [](const CoreGeneratorBank& b) { return b.oscSampler1(); }, 69, 0},
        {"oscillator 2, sine", [](const CoreGeneratorBank& b) { return b.oscSampler2(); }, 69, 0},
        {"oscillator 2, saw", [](const CoreGeneratorBank& b) { return b.oscSampler2(); }, 40, 30},
        {"noise", [](const CoreGeneratorBank& b) { return b.noiseOsc(); }, 60, 100},
        {"layer 1, piano", [](const CoreGeneratorBank& b) { return b.sampler1(); }, 69, 100},
        {"layer 2, square", [](const CoreGeneratorBank& b) { return b.sampler2(); }, 72, 100},
    };
    const CoreGeneratorBank& first = *env.unit->conductor->instrument->core;
    const CoreGeneratorBank& other = *second->conductor->instrument->core;
    std::vector<const float*> played;
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.what);
        const float* mine = sampleData(*pick.sampler(first), pick.note, pick.velocity);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(sampleData(*pick.sampler(other), pick.note, pick.velocity), mine);
        played.push_back(mine);
    }
    EXPECT_EQ(played[0], played[1]) << "both oscillator samplers play one copy of the waves";
    EXPECT_NE(played[0], played[2]);

    const std::vector<float> sine = fileFrames(table.instrumentsFolder() / "generated" / "Osc Sine.wav");
    ASSERT_EQ(sine.size(), std::size_t(kxtest::SoundTable::kCycleFrames));
    for (std::size_t i = 0; i < sine.size(); ++i) ASSERT_NEAR(played[0][i], sine[i], 1.0 / 32768) << i;

    const std::size_t filesHeld = cache.heldFiles();
    EXPECT_GT(filesHeld, filesBefore);
    env.unit.reset();
    PluginEnvironment::pump();
    EXPECT_EQ(cache.heldFiles(), filesHeld) << "the second instance holds every file";
    EXPECT_EQ(sampleData(*other.oscSampler1(), 69, 0), played[0]);
    for (std::size_t i = 0; i < sine.size(); ++i) ASSERT_NEAR(played[0][i], sine[i], 1.0 / 32768) << i;

    second.reset();
    PluginEnvironment::pump();
    EXPECT_EQ(cache.heldFiles(), filesBefore);
    EXPECT_EQ(cache.heldValues(), valuesBefore);
}

// An instance beside another renders what one alone renders, and its notes sound at their
// equal-tempered pitch: 440 · 2^((n − 69) / 12).
TEST_F(PluginSharedSoundsConcurrency, AnInstanceBesideAnotherSoundsAsOneAlone) {
    const std::uint8_t notes[] = {69, 76};
    std::vector<std::vector<float>> alone;
    {
        env.unit = makeInstance(env);
        ASSERT_NO_FATAL_FAILURE(playSine(*env.unit));
        for (const std::uint8_t note : notes) alone.push_back(render(*env.unit, note, 4800 + 16384));
        env.unit->deallocateRenderResources();
        env.unit.reset();
        PluginEnvironment::pump();
    }
    env.unit = makeInstance(env);
    std::shared_ptr<Drelmont_AudioUnit> second = makeInstance(env);
    ASSERT_NO_FATAL_FAILURE(playSine(*env.unit));
    ASSERT_NO_FATAL_FAILURE(playSine(*second));
    for (std::size_t k = 0; k < std::size(notes); ++k) {
        SCOPED_TRACE(int(notes[k]));
        const std::vector<float> beside = render(*second, notes[k], 4800 + 16384);
        ASSERT_EQ(beside.size(), alone[k].size());
        double most = 0;
        for (std::size_t i = 0; i < beside.size(); ++i) {
            ASSERT_TRUE(std::isfinite(beside[i]));
            most = std::max(most, double(std::fabs(beside[i] - alone[k][i])));
        }
        EXPECT_LT(most, 1e-6) << "beside another instance, as alone";
        EXPECT_GT(kxplugin::rmsOf(beside, 4800, 16384), 0.01) << "the note is not heard";
        const double expected = 440.0 * std::exp2((notes[k] - 69) / 12.0);
        EXPECT_NEAR(kxtest::peakFrequency(beside, 4800, 16384, kRate), expected, 1.5);
    }
    second->deallocateRenderResources();
    env.unit->deallocateRenderResources();
    second.reset();
    PluginEnvironment::pump();
}

// Before its sounds have loaded an instance renders at once, its render thread waiting for
// nothing (the guard): a note struck then is silent on the sampled layer, and finite. Once loaded
// a note sounds.
TEST_F(PluginSharedSoundsConcurrency, TheRenderWaitsForNoLoad) {
    env.unit = makeInstance(env);
    env.unit->conductor->loadPreset(sinePreset());
    PluginEnvironment::advance(1.2);
    env.unit->allocateRenderResources();
    const std::vector<float> early = render(*env.unit, 69, 2048);
    for (const float x : early) ASSERT_TRUE(std::isfinite(x));
    ASSERT_TRUE(soundsLoaded(*env.unit));
    const std::vector<float> later = render(*env.unit, 69, 4800 + 16384);
    EXPECT_GT(kxplugin::rmsOf(later, 4800, 16384), 0.01);
    EXPECT_NEAR(kxtest::peakFrequency(later, 4800, 16384, kRate), 440.0, 1.5);
    env.unit->deallocateRenderResources();
}

} // namespace plugin_shared_sounds_test
