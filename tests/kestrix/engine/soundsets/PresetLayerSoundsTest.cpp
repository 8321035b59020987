// Preset changes and the layer sounds: a layer whose sound the preset keeps is not read again, one
// whose sound changes is, on the main queue's steps and at once on host time while free-wheeling;
// either way the layer plays the preset's sound.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/KeyboardNote.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"

namespace preset_layer_sounds_test {

using P = BaseParameter;
using kxtest::SoundTable;

ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 1 alone (layer mix 0) on its sampled sound, no envelope times, the rest at the defaults.
InstrumentPreset layersPreset(std::int64_t layer1Sound, std::int64_t layer2Sound, float cutoff) {
    InstrumentPreset preset("Layers");
    preset.parameterValues = {
        pair(P::layer1Sound, static_cast<float>(layer1Sound)), pair(P::layer2Sound, static_cast<float>(layer2Sound)),
        pair(P::layer1OscMode, 1), pair(P::layer2OscMode, 1), pair(P::layerMix, 0), pair(P::cutoff, cutoff),
        pair(P::noiseVolume, 0), pair(P::mainVolume, 0.5f), pair(P::seqEnable, 0), pair(P::arpEnable, 0),
        pair(P::attack, 0), pair(P::release, 0), pair(P::attack2, 0), pair(P::release2, 0),
    };
    return preset;
}

class PresetLayerSounds : public ::testing::Test {
protected:
    /// A new conductor over the table, its start-up delays run (the default layer sounds, 1 and
    /// 12, loaded in its construction).
    void SetUp() override {
        env.conductor.reset();
        kxtest::ConductorEnvironment::pump();
        env.conductor = Conductor::make();
        TWManager::setOutput(env.conductor->instrument->finalDCBlock);
        TWManager::start();
        env.advance(3.0 + 1e-6);
        ASSERT_TRUE(c().isPresetLoaded.load());
    }
    void TearDown() override { TWManager::stop(); }

    Conductor& c() { return *env.conductor; }
    CoreGeneratorBank& bank() { return *c().instrument->core; }

    /// The pitch of a note of layer 1, or 0 when it is silent or not finite.
    double pitchOf(std::uint8_t note) {
        const kxtest::KeyboardNote heard = kxtest::playKeyboardNote(c(), note);
        return heard.finite && heard.rms > 0.01 ? heard.pitch : 0;
    }

    // The environment's folders first: the table is written into its resources folder.
    kxtest::ConductorEnvironment env;
    SoundTable table;
};

TEST_F(PresetLayerSounds, OnlyALayerWhoseSoundChangesIsReadAgain) {
    struct Change {
        const char* what;
        std::int64_t layer1, layer2;
        float cutoff;
        std::uint64_t loads;
        std::int64_t heard1, heard2;
    };
    const std::vector<Change> changes{
        {"the sounds loaded at the start, another cutoff", SoundTable::kPianoID, SoundTable::kSquareID, 0.4f, 0,
         SoundTable::kPianoID, SoundTable::kSquareID},
        {"layer 1 changes", SoundTable::kSineID, SoundTable::kSquareID, 0.9f, 1, SoundTable::kSineID,
         SoundTable::kSquareID},
        {"both change", SoundTable::kPianoID, SoundTable::kSineID, 0.9f, 2, SoundTable::kPianoID,
         SoundTable::kSineID},
        {"both kept", SoundTable::kPianoID, SoundTable::kSineID, 0.5f, 0, SoundTable::kPianoID, SoundTable::kSineID},
        {"a sound the table lacks keeps the layer", 999, SoundTable::kSineID, 0.5f, 0, SoundTable::kPianoID,
         SoundTable::kSineID},
        {"layer 1 to the sine, for the pitch", SoundTable::kSineID, SoundTable::kSineID, 1.0f, 1,
         SoundTable::kSineID, SoundTable::kSineID},
    };
    // On the main queue's steps, then free-wheeling on host time, where a load runs at once.
    for (const bool freeWheeling : {false, true}) {
        SCOPED_TRACE(freeWheeling ? "free-wheeling" : "main queue");
        if (freeWheeling) {
            SetUp();
            c().followHostTime();
            c().isAUv3RenderingOffline.store(true);
            ASSERT_TRUE(c().loadsAtOnceOnHostTime());
        }
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            const std::uint64_t before = bank().layerSoundLoads();
            c().loadPreset(layersPreset(change.layer1, change.layer2, change.cutoff));
            if (!freeWheeling) env.advance(1.2);
            ASSERT_TRUE(c().isPresetLoaded.load());
            EXPECT_EQ(bank().layerSoundLoads() - before, change.loads);
            EXPECT_EQ(bank().layer1SoundID(), change.heard1);
            EXPECT_EQ(bank().layer2SoundID(), change.heard2);
        }
        // The sine cycle sounds at its key: layer 1 plays what its sound set holds.
        EXPECT_NEAR(pitchOf(69), 440.0, 1.0);
        // The same preset again reads nothing and sounds the same.
        const std::uint64_t before = bank().layerSoundLoads();
        c().loadPreset(layersPreset(SoundTable::kSineID, SoundTable::kSineID, 1.0f));
        if (!freeWheeling) env.advance(1.2);
        EXPECT_EQ(bank().layerSoundLoads(), before);
        EXPECT_NEAR(pitchOf(69), 440.0, 1.0);
    }
}

} // namespace preset_layer_sounds_test
