// A resources folder that is missing or broken: the conductor still starts, plays what is there
// (measured on the rendered output), and logs one line naming the folder, table, map or sample
// that failed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/KeyboardNote.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"

namespace broken_sound_resources_test {

namespace fs = std::filesystem;
using P = BaseParameter;
using kxtest::SoundRow;
using kxtest::SoundTable;

constexpr double kPast = 1e-6;

ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 1 on a sampled sound or (layer mix 1) layer 2 alone on the pulse oscillator; no noise,
/// sequencer, arpeggiator or envelope times; the rest at the defaults.
InstrumentPreset plainPreset(std::int64_t layer1Sound, float layerMix) {
    InstrumentPreset preset("Plain");
    preset.parameterValues = {
        pair(P::layer1Sound, static_cast<float>(layer1Sound)), pair(P::layer1OscMode, 1), pair(P::layer2OscMode, 0),
        pair(P::layer2Waveform, 1), pair(P::layerMix, layerMix), pair(P::layer1Volume, 0.5f),
        pair(P::layer2Volume, 0.5f), pair(P::noiseVolume, 0), pair(P::mainVolume, 0.5f), pair(P::seqEnable, 0),
        pair(P::arpEnable, 0), pair(P::attack, 0), pair(P::release, 0), pair(P::attack2, 0), pair(P::release2, 0),
    };
    return preset;
}

struct Heard {
    double rms = 0;
    double pitch = 0;
};

class BrokenSoundResources : public ::testing::Test {
protected:
    /// A new conductor on what the resources folder holds now, rendering through the offline
    /// engine, its start-up delays run (the sound sets at 2 s, loaded at 3 s).
    void start() {
        env.conductor.reset();
        kxtest::ConductorEnvironment::pump();
        env.conductor = Conductor::make();
        TWManager::setOutput(env.conductor->instrument->finalDCBlock);
        TWManager::start();
        env.advance(3.0 + kPast);
        ASSERT_TRUE(c().isPresetLoaded.load());
    }
    Conductor& c() { return *env.conductor; }
    fs::path resources() const { return platform::Paths::resources(); }

    void load(const InstrumentPreset& preset) {
        c().loadPreset(preset);
        env.advance(1.2);
        ASSERT_TRUE(c().isPresetLoaded.load());
    }

    /// Plays the note from the keyboard and measures the summed channels' level and pitch.
    Heard play(std::uint8_t note) {
        const kxtest::KeyboardNote heard = kxtest::playKeyboardNote(c(), note);
        return {heard.rms, heard.pitch};
    }

    /// The log lines that contain the text.
    std::vector<std::string> lines(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& message : log.messages())
            if (message.find(text) != std::string::npos) found.push_back(message);
        return found;
    }

    kxtest::ConductorEnvironment env;
    platform::LogCapture log;
};

// Without the folder, or without its sound table, the instrument still starts and its
// oscillators play; the start names the folder or the table it did not find, once, and the
// built-in map copy names the maps' folder.
TEST_F(BrokenSoundResources, NoResourcesOrNoTableStillPlaysTheOscillatorsAndNamesWhatIsMissing) {
    kxtest::ConsoleLines console;
    const struct {
        const char* state;
        void (*prepare)(const fs::path& resources);
        fs::path named;
    } cases[] = {
        {"no resources folder", [](const fs::path& folder) { fs::remove_all(folder); },
         resources() / "Sounds" / "Sampler Instruments"},
        {"no sound table",
         [](const fs::path& folder) { fs::create_directories(folder / "Sounds" / "Sampler Instruments"); },
         resources() / "Sounds" / "ZINDLE-SFZDB.tsv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        c.prepare(resources());
        log.clear();
        start();
        EXPECT_EQ(lines(c.named.string()).size(), 1u) << "one line names " << c.named;

        console.clear();
        MIDIMap::copyBuiltInMIDIMaps();
        const std::string printed = console.text();
        EXPECT_NE(printed.find((resources() / "MIDIMaps").string()), std::string::npos) << printed;

        load(plainPreset(1, 1.0f));
        const Heard pulse = play(69);
        EXPECT_GT(pulse.rms, 0.01);
        EXPECT_NEAR(pulse.pitch, 440.0, 1.0);
    }
}

// A table row whose map is missing: that set alone is lost, with a line naming the map's path;
// the noise and the other sampled sets load and play. A set the table does not list is named
// with the table's path.
TEST_F(BrokenSoundResources, ARowNamingAMissingMapLosesThatSetAlone) {
    std::vector<SoundRow> rows = SoundTable::standardRows();
    rows.insert(rows.begin(), {"256", "Missing Waves.sfz", "Oscillator Waves", "OSC"});
    const SoundTable table(rows);
    start();

    const std::string missing = (resources() / "Sounds" / "OSC").string() + "/Missing Waves.sfz";
    EXPECT_EQ(lines(missing).size(), 2u) << "one line for each oscillator sampler";
    EXPECT_FALSE(kxtest::chosenSample(*c().instrument->core->oscSampler1(), 69));
    EXPECT_TRUE(kxtest::chosenSample(*c().instrument->core->noiseOsc(), 60)) << "the noise loaded";

    load(plainPreset(SoundTable::kSineID, 0.0f));
    const Heard sine = play(69);
    EXPECT_GT(sine.rms, 0.01);
    EXPECT_NEAR(sine.pitch, 440.0, 1.0);

    log.clear();
    load(plainPreset(999, 0.0f));
    EXPECT_EQ(lines(table.tablePath().string()).size(), 1u);
    EXPECT_EQ(lines("999").size(), 1u);
}

// A map whose second sample is missing: the first sample's keys play; the line names the missing
// sample's path and the map's.
TEST_F(BrokenSoundResources, AMissingSampleIsNamedAndTheSamplesBeforeItPlay) {
    std::vector<SoundRow> rows = SoundTable::standardRows();
    rows.push_back({"400", "Half Sine.sfz", "Half Sine", "Keys"});
    const SoundTable table(rows);
    const std::string region =
        " pitch_keycenter=21 loop_mode=loop_continuous loop_start=0 loop_end=2047 sample=generated\\";
    SoundTable::writeText(table.instrumentsFolder() / "Half Sine.sfz",
                          "<region> lokey=0 hikey=64" + region + "Osc Sine.wav\n"
                          "<region> lokey=65 hikey=127" + region + "Missing.wav\n");
    start();
    log.clear();
    load(plainPreset(400, 0.0f));

    const std::string sample = (table.instrumentsFolder() / "generated" / "Missing.wav").string();
    const std::vector<std::string> named = lines(sample);
    ASSERT_EQ(named.size(), 1u) << "no line names " << sample;
    EXPECT_NE(named[0].find(table.mapPath("Half Sine.sfz").string()), std::string::npos) << named[0];

    const Heard low = play(60);
    EXPECT_GT(low.rms, 0.01);
    EXPECT_NEAR(low.pitch, 27.5 * std::exp2((60 - 21) / 12.0), 1.0);
    EXPECT_LT(play(69).rms, 1e-4) << "the missing sample's keys stay silent";
}

} // namespace broken_sound_resources_test
