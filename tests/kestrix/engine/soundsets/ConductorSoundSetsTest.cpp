// The sound sets: the database read from the resource bundle's table, the oscillator and noise
// sets loaded after start-up, and the layers' sound picks with their delays.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/support/TempFolders.hpp"

namespace conductor_sound_sets_test {

namespace fs = std::filesystem;
using kxtest::SoundRow;
using kxtest::SoundTable;

/// Steps past a deadline by this much, so sums of decimal steps never fall an ulp short of it.
constexpr double kPast = 1e-6;

/// The "found SFZ …" lines of captured output, in order.
std::vector<std::string> foundLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    // getline also returns a last line that has no line feed, and a line counts only when the text
    // stands at its very start.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("found SFZ")) lines.push_back(line);
    return lines;
}

/// The key centre the sampler would play for the note and velocity; -1 when it has nothing there.
int keyCentre(const TWSampler& sampler, unsigned note, unsigned velocity = 127) {
    // The lookup may find nothing, and -1 can stand for that because MIDI note numbers start at 0.
    const auto chosen = kxtest::chosenSample(sampler, note, velocity);
    return chosen ? chosen->noteNumber : -1;
}

// A layer without a sound gives -1, so tests that use this must not pick a sound whose id is -1.
std::int64_t layerSoundID(const std::shared_ptr<const SFZDefinition>& definition) {
    return definition ? definition->id : -1;
}

// ---- The database ----

class SoundDatabase : public kxtest::FoldersTest {};

TEST_F(SoundDatabase, ListsTheTableRowsInOrderWithTheirMapPaths) {
    EXPECT_FALSE(makeSoundDatabase()) << "no resources at all";

    // Four rows go in and three come out: the one whose id is not a number is dropped, and the
    // rest keep their order although 300 stands before 256 and -4.
    const SoundTable table({{"300", SoundTable::kSineMap, "Sine", "Synth"},
                            {"not a number", SoundTable::kSineMap, "Skipped", "Synth"},
                            {"256", SoundTable::kOscillatorWavesMap, "Oscillator Waves", "OSC"},
                            {"-4", "Elsewhere/Missing.sfz", "Missing", "Keys"}});
    const auto database = makeSoundDatabase();
    ASSERT_TRUE(database);
    ASSERT_EQ(database->sfzs.size(), 3u);
    const fs::path sounds = table.instrumentsFolder().parent_path();
    // The "OSC" row points into the OSC folder beside the instruments folder. The last row's map
    // does not exist and is still listed, so a missing map shows up only when the set is loaded.
    const std::vector<SFZDefinition> expected = {
        {300, table.mapPath(SoundTable::kSineMap), "Sine", "Synth"},
        {256, fs::path((sounds / "OSC").string() + "/" + SoundTable::kOscillatorWavesMap), "Oscillator Waves", "OSC"},
        {-4, table.mapPath("Elsewhere/Missing.sfz"), "Missing", "Keys"}};
    EXPECT_EQ(database->sfzs, expected);

    fs::remove(table.tablePath());
    EXPECT_FALSE(makeSoundDatabase()) << "no table";
    // Writes the table again, so that the next refusal can come only from the removed instruments
    // folder; the table lies in the parent folder and survives that removal.
    SoundTable again({{"1", SoundTable::kPianoMap, "Piano 1", "Keys"}});
    fs::remove_all(table.instrumentsFolder());
    EXPECT_FALSE(makeSoundDatabase()) << "no sampler-instruments folder";
}

// ---- Start-up and picks, each on a conductor of its own (the delays count from construction) ----

class ConductorSoundSetsTimeline : public kxtest::ConductorTest {
protected:
    // The reference belongs to the current conductor, so it must not be used once env.conductor is
    // reset.
    CoreGeneratorBank& bank() { return *conductor().instrument->core; }
    void advance(double seconds) { kxtest::ConductorEnvironment::advance(seconds); }
};

TEST_F(ConductorSoundSetsTimeline, OscillatorAndNoiseSetsLoadAtTwoSecondsAndTheSoundIsReadyAtThree) {
    std::vector<SoundRow> rows = SoundTable::standardRows();
    // A second row with id 257 points at a map with another key centre and sample rate, so loading
    // the wrong row would show in the noise checks below.
    rows.push_back({"257", SoundTable::kPianoMap, "Second Noise", "Keys"});
    // Written when the conductor already exists but before its 2.0 s mark, in time for the
    // start-up load to find it.
    const SoundTable table(rows);

    const kxtest::ConsoleLines console;
    // The clock stands at 1.99 s here and at 2.000001 s after the next step, which brackets the
    // deadline from both sides.
    advance(2.0 - 0.01);
    EXPECT_EQ(keyCentre(*bank().oscSampler1(), 69), -1) << "nothing before 2.0 s";
    EXPECT_EQ(keyCentre(*bank().noiseOsc(), 60), -1);
    advance(0.01 + kPast);
    const std::vector<std::string> found = foundLines(console.text());
    // Comparing the whole list checks the order too, and that "Second Noise" is not reported.
    EXPECT_EQ(found, (std::vector<std::string>{"found SFZ Oscillator Waves", "found SFZ Noise"}));

    // The wave set's cycles (key centre 21, 2048 frames at 56320 Hz) in both oscillator samplers,
    // every velocity layer of it.
    for (const auto& sampler : {bank().oscSampler1(), bank().oscSampler2()}) {
        for (const unsigned velocity : {1u, 10u, 20u, 30u, 127u}) {
            const auto chosen = kxtest::chosenSample(*sampler, 69, velocity);
            ASSERT_TRUE(chosen) << "velocity " << velocity;
            // 2048 frames at 56320 Hz make a cycle of 27.5 Hz, the pitch of key 21. Note 69 lies
            // 48 semitones above, so it plays at 27.5 * 16 = 440 Hz.
            EXPECT_EQ(chosen->noteNumber, SoundTable::kCycleKeyCentre);
            EXPECT_EQ(chosen->sampleCount, SoundTable::kCycleFrames);
            EXPECT_EQ(chosen->sampleRate, float(SoundTable::kCycleRate));
        }
    }
    // The first 257 row (the noise at 48 kHz), not the second (the piano at 22050 Hz).
    const auto noise = kxtest::chosenSample(*bank().noiseOsc(), 69);
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->noteNumber, SoundTable::kNoiseKeyCentre);
    EXPECT_EQ(noise->sampleRate, 48000.0f);
    EXPECT_EQ(keyCentre(*bank().sampler1(), 69), -1) << "the layer samplers are not touched";
    EXPECT_EQ(keyCentre(*bank().sampler2(), 69), -1);

    // The clock goes to about 2.99 s and then just past 3.0 s, one second after the sets were
    // loaded.
    advance(1.0 - 0.01);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    // The conductor and the bank each keep their own flag, and both have to change at the same
    // moment.
    EXPECT_FALSE(bank().isPresetLoaded());
    advance(0.01 + kPast);
    EXPECT_TRUE(conductor().isPresetLoaded.load());
    EXPECT_TRUE(bank().isPresetLoaded());
}

TEST_F(ConductorSoundSetsTimeline, LayerPicksSetTheirControlsAfterTheirDelaysAndStopOnlyTheirSampler) {
    const SoundTable table;
    // Only the id matters in a pick: the path and name given here match nothing in the table, yet
    // the right map is loaded, so it is looked up by id.
    const auto pick = [&](int layer, std::int64_t id) {
        const SFZDefinition definition{id, "ignored.sfz", "picked", "Synth"};
        layer == 1 ? conductor().selectLayer1Sound(definition) : conductor().selectLayer2Sound(definition);
    };

    // While loading: layer 1 after 2.0 s, layer 2 after 2.5 s.
    advance(1.0);
    // Layer 2 is picked first but is due last: both picks are made at 1.0 s, so layer 1 is due at
    // 3.0 s and layer 2 at 3.5 s. The finishing order thus comes from the delays and not from the
    // calls.
    pick(2, SoundTable::kSineID);
    pick(1, SoundTable::kSquareID);
    advance(2.0 - 0.01);
    EXPECT_EQ(layerSoundID(bank().layer1SFZ()), -1);
    advance(0.01 + kPast);
    EXPECT_EQ(layerSoundID(bank().layer1SFZ()), SoundTable::kSquareID);
    EXPECT_EQ(keyCentre(*bank().sampler1(), 60), 60) << "the square set's region for note 60";
    advance(0.5 - 0.01);
    EXPECT_EQ(layerSoundID(bank().layer2SFZ()), -1);
    advance(0.01 + kPast);
    EXPECT_EQ(layerSoundID(bank().layer2SFZ()), SoundTable::kSineID);
    EXPECT_EQ(keyCentre(*bank().sampler2(), 69), SoundTable::kCycleKeyCentre);

    advance(2.0); // past 5 s: fully loaded
    ASSERT_TRUE(conductor().isFullyLoaded.load());
    struct Case {
        int layer;
        bool shortDelays;
        std::int64_t id;
        double delay;
    };
    // Each pick differs from what its layer holds at that point: layer 1 goes from square to sine
    // to piano, layer 2 from sine to piano to square. Were an id repeated, the checks before and
    // after the deadline could not tell old from new. Layer 1 must end on the piano for the last
    // check of the test.
    const std::vector<Case> cases = {{1, true, SoundTable::kSineID, 0.15},
                                     {1, false, SoundTable::kPianoID, 0.5},
                                     {2, true, SoundTable::kPianoID, 0.25},
                                     {2, false, SoundTable::kSquareID, 0.65}};
    for (const Case& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + (c.shortDelays ? ", short delays" : ", older delays"));
        conductor().shortLoadingDelays.store(c.shortDelays);
        const TWSampler& picked = c.layer == 1 ? *bank().sampler1() : *bank().sampler2();
        const TWSampler& other = c.layer == 1 ? *bank().sampler2() : *bank().sampler1();
        const auto& sound = c.layer == 1 ? bank().layer1SFZ() : bank().layer2SFZ();
        // Kept as a plain number, so the comparison does not depend on the definition staying in
        // place; the later checks ask the bank afresh.
        const std::int64_t before = layerSoundID(sound);
        // Set by hand, so that the false seen after the pick is the pick's own doing.
        conductor().isPresetLoaded.store(true);
        ASSERT_FALSE(kxtest::voicesStopped(picked));

        pick(c.layer, c.id);
        // Were the flag read late, the first case would wait 0.5 s instead of 0.15 s, and the
        // check just past 0.15 s would still find the old sound.
        conductor().shortLoadingDelays.store(!c.shortDelays); // the delay was chosen at the pick
        // Runs the work that is due at once without using up any of the delay measured below.
        advance(0);
        EXPECT_FALSE(conductor().isPresetLoaded.load());
        EXPECT_TRUE(kxtest::voicesStopped(picked));
        EXPECT_FALSE(kxtest::voicesStopped(other)) << "the other layer keeps sounding";

        advance(c.delay - 0.01);
        EXPECT_EQ(layerSoundID(c.layer == 1 ? bank().layer1SFZ() : bank().layer2SFZ()), before);
        advance(0.01 + kPast);
        EXPECT_EQ(layerSoundID(c.layer == 1 ? bank().layer1SFZ() : bank().layer2SFZ()), c.id);
        EXPECT_FALSE(kxtest::voicesStopped(picked)) << "the load restarts the voices";
        advance(1.0);
    }

    // Picks whose conductor is gone before their tasks run do nothing.
    const std::shared_ptr<TWSampler> sampler1 = bank().sampler1();
    pick(1, SoundTable::kSquareID);
    pick(2, SoundTable::kSquareID);
    // Reset before any advance, so not even the immediate step that stops the voices has run. The
    // 3.0 s that follow go beyond the longest pick delay, 2.5 s.
    env.conductor.reset();
    advance(3.0);
    EXPECT_FALSE(kxtest::voicesStopped(*sampler1));
    EXPECT_EQ(keyCentre(*sampler1, 69), 83) << "still the piano set";
}

// ---- What the start-up load makes of the table's rows, on one conductor for the suite ----

class ConductorSoundSetsTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        environment = std::make_unique<kxtest::ConductorEnvironment>();
        // Five seconds carry the shared conductor past its own start-up loads at 2 and 3 s, so
        // those timers cannot fire in the middle of a case.
        kxtest::ConductorEnvironment::advance(5.0);
    }
    // Destroys the conductor when the suite ends instead of leaving it to the destruction of
    // static objects at program exit.
    static void TearDownTestSuite() { environment.reset(); }

    static Conductor& conductor() { return *environment->conductor; }
    static CoreGeneratorBank& bank() { return *conductor().instrument->core; }

    // Shared by the whole suite, so whatever a case loads or sets stays until something clears it;
    // the loop below therefore resets the samplers and flags itself.
    static inline std::unique_ptr<kxtest::ConductorEnvironment> environment;
};

TEST_F(ConductorSoundSetsTable, OnlyTheFirstUsableRowsLoadAndBadRowsOrMapsLoadNothing) {
    kxtest::ConsoleLines console;
    // The temporary object writes the standard maps and samples and is gone after this statement.
    // Its files stay on disk, and the cases rely on them.
    const fs::path instruments = SoundTable().instrumentsFolder();
    // The explicit length 4 keeps the NUL and the byte after it; built from the literal alone, the
    // string would end after two bytes.
    SoundTable::writeText(instruments / "Broken.sfz",
                          "<region> sample=" + std::string("\xff\xfe\0\x01", 4) + " lokey=0 hikey=127\n");
    SoundTable::writeText(instruments / "generated" / "Text.wav", "not a sound file\n");
    // This map is well formed and its sample file exists, so the load gets as far as the sample's
    // content before it fails.
    SoundTable::writeText(instruments / "Not Audio.sfz", "<region> lokey=0 hikey=127 sample=generated\\Text.wav\n");

    const SoundRow waves{"256", SoundTable::kOscillatorWavesMap, "Oscillator Waves", "OSC"};
    const SoundRow noise{"257", SoundTable::kNoiseMap, "Noise", "OSC"};
    struct Case {
        const char* name;
        std::optional<std::vector<SoundRow>> rows; // none: no table at all
        std::vector<std::string> found;
        int oscillatorCentre; // key centre of note 69 in both oscillator samplers; -1 empty
        int noiseCentre;
    };
    // A "found SFZ" line means that the row was found, not that its set was loaded: "Gone" and
    // "Broken" are reported while their samplers stay empty. The two sets are also independent, as
    // the noise still loads when the map of row 256 is missing.
    const std::vector<Case> cases = {
        {"no 256 row", std::vector<SoundRow>{noise}, {"found SFZ Noise"}, -1, 60},
        {"no table", std::nullopt, {}, -1, -1},
        {"header only", std::vector<SoundRow>{}, {}, -1, -1},
        {"two 256 rows, the piano first",
         std::vector<SoundRow>{{"256", SoundTable::kPianoMap, "Piano 1", "Keys"}, waves, noise},
         {"found SFZ Piano 1", "found SFZ Noise"}, 83, 60},
        {"256 row naming a missing map",
         std::vector<SoundRow>{{"256", "Missing.sfz", "Gone", "OSC"}, noise},
         {"found SFZ Gone", "found SFZ Noise"}, -1, 60},
        {"257 row naming a broken map",
         std::vector<SoundRow>{waves, {"257", "Broken.sfz", "Broken", "Keys"}},
         {"found SFZ Oscillator Waves", "found SFZ Broken"}, 21, -1},
        {"257 row whose sample is not audio",
         std::vector<SoundRow>{{"257", "Not Audio.sfz", "Not Audio", "Keys"}}, {"found SFZ Not Audio"}, -1, -1},
        {"identifiers that are not whole numbers",
         std::vector<SoundRow>{{"256.0", SoundTable::kOscillatorWavesMap, "A", "OSC"},
                               {" 257", SoundTable::kNoiseMap, "B", "OSC"},
                               {"0x101", SoundTable::kNoiseMap, "C", "OSC"}},
         {}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rows) {
            // The object ends with this block, but the table it wrote stays for the load below, in
            // place of the previous case's table.
            SoundTable table(*c.rows);
        } else {
            // Removes the table alone; the maps and the instruments folder remain, so this case
            // differs from a missing folder.
            fs::remove(instruments.parent_path() / "ZINDLE-SFZDB.tsv");
        }
        // Samples left from the case before would hide a load that did nothing: "no table" follows
        // a case that loaded the noise, and would still find key centre 60 instead of -1.
        for (const auto& sampler : {bank().oscSampler1(), bank().oscSampler2(), bank().noiseOsc()})
            sampler->unloadAllSamples();
        // Both flags are already true from the start-up or the case before, so without this the
        // final checks would pass even if the load never set them.
        conductor().isPresetLoaded.store(false);
        bank().setIsPresetLoaded(false);

        // One capture spans all the cases, so the earlier "found SFZ" lines have to go before the
        // next load.
        console.clear();
        // Called directly instead of through the start-up timer. The sets are in place when it
        // returns, as the checks follow without an advance; only the ready flags wait.
        conductor().loadInitialSoundSets();
        EXPECT_EQ(foundLines(console.text()), c.found);
        EXPECT_EQ(keyCentre(*bank().oscSampler1(), 69), c.oscillatorCentre);
        EXPECT_EQ(keyCentre(*bank().oscSampler2(), 69), c.oscillatorCentre);
        EXPECT_EQ(keyCentre(*bank().noiseOsc(), 69), c.noiseCentre);

        kxtest::ConductorEnvironment::advance(1.0 - 0.01);
        EXPECT_FALSE(conductor().isPresetLoaded.load());
        // Going past the 1.0 s mark also uses up this load's ready timer, so it cannot set the
        // flags during the next case.
        kxtest::ConductorEnvironment::advance(0.01 + kPast);
        EXPECT_TRUE(conductor().isPresetLoaded.load()) << "ready 1.0 s later whatever loaded";
        EXPECT_TRUE(bank().isPresetLoaded());
    }
}

} // namespace conductor_sound_sets_test
