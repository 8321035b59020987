// The factory preset banks of the resources folder: what the store reads (strict decoding, bank
// numbers, counts per category, unique names), that they are what their recipes write, what each
// category's parameters make of a sound, and every preset rendered through the headless
// instrument twice: a 4-note chord and a C-major triad, each at velocity 100 for 2 s, then 2 s of
// silence, at 48 kHz.
//
// What each category promises is measured on the rendered sound (both layers): a pluck or bell
// falls at least 12 dB while held (its loudest 50 ms window of the first 0.5 s against the last
// 50 ms window before the note-offs), a pad swells (its first 20 ms window within 3 dB of the
// hold's loudest is centred no sooner than 0.15 s after the note-ons), a bass is deep (the
// spectral centroid of its hold below 1.5 kHz).
//
// Loudness is ITU-R BS.1770 integrated loudness (libebur128). Every preset lies within ±4 LU of
// the median of the chord; every preset but the drums within ±4 LU of their median of the triad;
// the drums, on their kit keys (the chord moved by the preset's keyboard octave; a kit's from C1:
// kick, snare, toms), within 4 LU of each other.
//
// Two presets render "nearly alike" when their spectral distance (of the chord) is below
// kAlikeDistance: the root-mean-square difference, in dB, of their long-term spectra in 1/3-octave
// bands from 50 Hz to 16 kHz (each normalised to its own total level, so a louder copy of a sound
// is still the same sound) plus the root-mean-square difference of their level envelopes in
// 100 ms windows (dB below their loudest window, floored at −60 dB).
//
// Set KX_PRESET_LOUDNESS_OUT to a file to have the render suite write each preset's loudness
// ("name<TAB>LUFS"), which kx_preset_banks --calibrate reads: a drum preset's of the chord, any
// other's the mean of the chord's and the triad's.

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/MusicalDivision.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetRecipe.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TestPaths.hpp"

namespace factory_preset_render_test {

namespace fs = std::filesystem;
using P = BaseParameter;

constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;
constexpr std::size_t kHeld = 2 * 48000;    // the chord's frames
constexpr std::size_t kSilence = 2 * 48000; // frames after the note-offs
// Cmaj7 from middle C, moved by the octaves the preset's keyboard octave lies from the default:
// a bass plays it an octave down, a drum kit from C1 (kick, snare, toms).
constexpr int kChord[] = {60, 64, 67, 71};
constexpr int kTriad[] = {60, 64, 67};
constexpr double kLoudnessBand = 4.0;      // LU around the median; the drums' spread
constexpr double kPluckFallDB = 12.0;      // a pluck's fall over the hold, at least
constexpr double kPadSwellSeconds = 0.15;  // a pad within 3 dB of its peak no sooner
constexpr double kBassCentroidHz = 1500.0; // a bass's spectral centroid, below
constexpr double kSilentDBFS = -60.0;      // "silent" and the DC limit
constexpr double kAlikeDistance = 3.0;     // dB: below it two presets render nearly alike
constexpr std::size_t kPresetsAtLeast = 96;
constexpr std::size_t kPerCategoryAtLeast = 8;

/// The committed resources: the banks and the sound table as the source tree holds them.
fs::path resourcesDir() { return kxtest::sourceDir() / "Resources"; }

/// The resources folder the instrument reads when nothing overrides it (the build's), where the
/// sound sets are.
fs::path playedResourcesDir() {
    const char* set = std::getenv("KX_RESOURCES_DIR");
    const std::string saved = set != nullptr ? set : "";
    ::unsetenv("KX_RESOURCES_DIR");
    platform::Paths::forget();
    const fs::path dir = platform::Paths::resources();
    if (set != nullptr) ::setenv("KX_RESOURCES_DIR", saved.c_str(), 1);
    platform::Paths::forget();
    return dir;
}

struct FactoryPreset {
    std::string bank;
    InstrumentPreset preset;
};

std::vector<PresetBank> decodedBanks() {
    std::vector<PresetBank> banks;
    for (const auto& entry : fs::directory_iterator(resourcesDir() / "PresetBanks")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".zindle.bank.json")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            banks.push_back(PresetBank::decode(text.str()));
        } catch (const std::exception& error) {
            ADD_FAILURE() << name << " does not decode strictly: " << error.what();
        }
    }
    kx::sortByMIDIBankNumber(banks);
    return banks;
}

std::vector<FactoryPreset> allPresets(const std::vector<PresetBank>& banks) {
    std::vector<FactoryPreset> all;
    for (const auto& bank : banks)
        for (const auto& preset : bank.presets()) all.push_back({bank.name(), preset});
    return all;
}

/// The stored value of a parameter in a preset; its default when the preset has no pair for it.
float stored(const InstrumentPreset& preset, BaseParameter p) {
    const std::string id = std::string(InstrumentParameter::identifierPrefix) + std::string(p.key());
    for (const auto& pair : preset.parameterValues)
        if (pair.identifier() == id) return pair.value();
    return p.defaultValue();
}
double plain(const InstrumentPreset& preset, BaseParameter p) { return p.plainValue(stored(preset, p)); }
bool on(const InstrumentPreset& preset, BaseParameter p) { return plain(preset, p) > 0; }
bool runsByItself(const InstrumentPreset& preset) { return on(preset, P::arpEnable) || on(preset, P::seqEnable); }

enum Category : std::int64_t { bassDeep = 2, epicPad = 3, pluckBell = 7, percDrums = 8 };

// MARK: - The banks as files

TEST(FactoryPresetBanks, DecodeStrictlyNumberedWithEveryCategoryFilledAndNamesUnique) {
    const auto banks = decodedBanks();
    ASSERT_GE(banks.size(), 3u);
    for (std::size_t i = 0; i < banks.size(); ++i) {
        EXPECT_EQ(banks[i].midiBankChangeNumber(), std::optional<std::uint8_t>(static_cast<std::uint8_t>(i)))
            << banks[i].name();
        EXPECT_NE(banks[i].name(), "Favorites");
        EXPECT_FALSE(banks[i].canDelete()) << banks[i].name();
        const auto loose = PresetBank::fromDictionary(banks[i].encode()); // the store's factory reader
        ASSERT_TRUE(loose) << banks[i].name();
        EXPECT_EQ(loose->uuid(), banks[i].uuid());
        EXPECT_EQ(loose->presets().size(), banks[i].presets().size());
    }
    const auto all = allPresets(banks);
    EXPECT_GE(all.size(), kPresetsAtLeast);
    std::map<std::int64_t, std::size_t> perCategory;
    std::set<std::string> names, uids;
    for (const auto& [bank, preset] : all) {
        SCOPED_TRACE(bank + ": " + preset.name);
        ++perCategory[preset.presetCategory];
        EXPECT_TRUE(names.insert(preset.name).second) << "a second preset of this name";
        EXPECT_TRUE(uids.insert(preset.uid).second) << "a second preset of this uid";
        EXPECT_EQ(kx::canonicalUUID(preset.uid), preset.uid);
        EXPECT_GE(preset.presetCategory, 1);
        EXPECT_LE(preset.presetCategory, 8);
        EXPECT_EQ(preset.parameterValues.size(), static_cast<std::size_t>(BaseParameter::caseCount - 1));
        for (const auto& pair : preset.parameterValues) EXPECT_TRUE(std::isfinite(pair.value())) << pair.identifier();
    }
    for (std::int64_t category = 1; category <= 8; ++category)
        EXPECT_GE(perCategory[category], kPerCategoryAtLeast) << kx::recipes::categoryNames()[category];
}

// What each category asks of a sound, read from the parameters: sequences and arpeggios run by
// themselves, basses play mono, leads glide in mono, pads swell, plucks and bells decay to silence
// while held (layer 2's envelope too when layer 2 is heard), and every layer sound named is a row
// of the sound table.
TEST(FactoryPresetBanks, EachCategoryIsMadeOfItsKindOfSound) {
    const auto table = kx::recipes::SoundNames::fromTable(resourcesDir() / "Sounds/ZINDLE-SFZDB.tsv");
    std::set<std::int64_t> ids;
    {
        std::ifstream in(resourcesDir() / "Sounds/ZINDLE-SFZDB.tsv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) ids.insert(std::atoll(line.c_str()));
    }
    for (const auto& [bank, preset] : allPresets(decodedBanks())) {
        SCOPED_TRACE(bank + ": " + preset.name);
        const bool layer2Heard = plain(preset, P::layerMix) > 0;
        switch (preset.presetCategory) {
        case 1: EXPECT_TRUE(runsByItself(preset)) << "neither the arpeggiator nor the sequencer"; break;
        case 2: EXPECT_TRUE(on(preset, P::monoEnable)) << "a bass that is not mono"; break;
        case 3:
            EXPECT_GE(plain(preset, P::attack), 0.3) << "a pad that does not swell";
            if (layer2Heard) {
                EXPECT_GE(plain(preset, P::attack2), 0.3) << "a pad whose layer 2 does not swell";
            }
            break;
        case 5:
            EXPECT_TRUE(on(preset, P::monoEnable) && on(preset, P::glideEnable)) << "a lead without mono glide";
            EXPECT_GT(plain(preset, P::glideTime), 0.0);
            break;
        case 7:
            EXPECT_EQ(plain(preset, P::sustain), 0.0) << "a pluck that sustains";
            EXPECT_LE(plain(preset, P::decay), 2.0);
            if (layer2Heard) {
                EXPECT_EQ(plain(preset, P::sustain2), 0.0) << "a pluck whose layer 2 sustains";
                EXPECT_LE(plain(preset, P::decay2), 2.0);
            }
            break;
        default: break;
        }
        for (const BaseParameter p : {P::layer1Sound, P::layer2Sound}) {
            const bool sampled = plain(preset, p == P::layer1Sound ? P::layer1OscMode : P::layer2OscMode) > 0;
            if (sampled) {
                EXPECT_TRUE(ids.count(static_cast<std::int64_t>(stored(preset, p)))) << p.key();
            }
        }
    }
    EXPECT_TRUE(table.id("Oscillator Waves")) << "the sound table lists the oscillator waves";
}

// The committed banks are what the tool writes from the recipes today: a recipe changed without
// rebuilding the banks, or a bank edited by hand, fails here.
TEST(FactoryPresetBanks, AreWhatTheirRecipesWrite) {
    const fs::path source = kxtest::sourceDir();
    const auto sounds = kx::recipes::SoundNames::fromTable(resourcesDir() / "Sounds/ZINDLE-SFZDB.tsv");
    const auto trims = kx::recipes::readTrims(source / "tools/presetbanks/loudness-trims.tsv");
    const auto banks = kx::recipes::banksFromFolder(source / "tools/presetbanks/recipes", sounds, trims);
    ASSERT_FALSE(banks.empty());
    std::set<std::string> names;
    for (const auto& bank : banks)
        for (const auto& preset : bank.presets()) names.insert(preset.name);
    for (const auto& [name, trim] : trims) EXPECT_TRUE(names.count(name)) << "a loudness trim of no preset: " << name;
    for (const auto& bank : banks) {
        std::ifstream in(resourcesDir() / "PresetBanks" / kx::recipes::bankFileName(bank), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(text.str() == kx::recipes::bankFileText(bank))
            << kx::recipes::bankFileName(bank) << " differs from its recipe: run kx_preset_banks (docs/presets.md)";
    }
}

// MARK: - Recipes

TEST(PresetRecipes, ValuesReadAsPlainUnitsKnobsAndValueTexts) {
    kx::recipes::SoundNames sounds;
    sounds.add("grand piano", 1);
    struct Case {
        const char* parameter;
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"cutoffLayer1", "20000 Hz", 1.0f},
        {"cutoffLayer1", "20 kHz", 1.0f},
        {"Cutoff", "50", 0.0f},
        {"attack", "8 s", 1.0f},
        {"release", "10 ms", 0.0f},
        {"layer1Semi", "-24 st", 0.0f},
        {"layer1Semi", "12 st", 0.75f},
        {"volumeControl", "@0.25", 0.25f},
        {"layerMix", "40%", 0.4f},
        {"layer1Waveform", "Saw", 0.75f},
        {"layer1Waveform", "pulse", 1.0f},
        {"monoEnable", "On", 1.0f},
        {"monoEnable", "Off", 0.0f},
        {"arpType", "UP/DN", 0.5f},
        {"seqDivision", "1/16", 0.75f}, // index (1 − x) · 16 = 4
        {"delayTime", "1/4", 0.5f},     // index x · 16 = 8
        {"layer1FilterType", "High Pass", 0.5f},
        {"layer1Sound", "\"Grand Piano\"", 1.0f},
        {"layer2Sound", "57", 57.0f},
        {"lfo1Dest1Param", "Cutoff", 1.0f},
        {"lfo2Dest2Param", "none", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " = " + c.text);
        EXPECT_NEAR(kx::recipes::parameterValue(c.parameter, c.text, sounds), c.expected, 1e-6);
    }
    for (const auto& [parameter, text] : std::vector<std::pair<const char*, const char*>>{
             {"noSuchParameter", "1"},
             {"empty", "0"},
             {"cutoffLayer1", "10 Hz"},
             {"cutoffLayer1", "1 parsec"},
             {"layer1Waveform", "Wobble"},
             {"volumeControl", "@1.5"},
             {"layer1Sound", "\"No Such Sound\""},
             {"layer1Sound", "2.5"},
             {"lfo1Dest1Param", "Volume Knob"},
             {"attack", "nan s"},
         }) {
        EXPECT_THROW(kx::recipes::parameterValue(parameter, text, sounds), kx::recipes::RecipeError)
            << parameter << " = " << text;
    }
}

TEST(PresetRecipes, BankOfARecipeKeepsItsUidsAndTrimsTheMainVolume) {
    const kx::recipes::SoundNames sounds;
    const std::string recipe = "bank: Test Bank\nnumber: 0\n\n"
                               "preset: One # a comment\ncategory: Keys / EP\ninfo: Soft.\n  release = 0.3 s\n"
                               "preset: Two\ncategory: 7\ntempo: 90\nmodwheel: L1 Cutoff\n  volumeControl = @0.4\n";
    const auto bank = kx::recipes::bankFromRecipe(recipe, "test.recipe", sounds, {{"Two", 6.0}}, 10);
    ASSERT_EQ(bank.presets().size(), 2u);
    EXPECT_EQ(bank.uuid(), kx::recipes::bankFromRecipe(recipe, "again.recipe", sounds, {}, 0).uuid());
    const InstrumentPreset& one = bank.presets()[0];
    const InstrumentPreset& two = bank.presets()[1];
    EXPECT_EQ(one.name, "One");
    EXPECT_EQ(one.presetCategory, 4);
    EXPECT_EQ(one.infoText, "Soft.");
    EXPECT_EQ(one.position, 10);
    EXPECT_EQ(two.programChangeNumber, 1);
    EXPECT_EQ(one.uid, one.originalUid);
    EXPECT_NE(one.uid, two.uid);
    EXPECT_EQ(one.uid, kx::recipes::bankFromRecipe(recipe, "again.recipe", sounds, {}, 0).presets()[0].uid);
    EXPECT_EQ(two.seqTempo, 90.0);
    EXPECT_EQ(two.modWheelDestination, ModwheelDestination::cutoff);
    EXPECT_NEAR(plain(one, P::release), 0.3, 1e-6);
    EXPECT_EQ(stored(one, P::sustain), P(P::sustain).defaultValue());
    // 0.4 of 0…1.5 is 0.6; +6 dB doubles it (×1.995).
    EXPECT_NEAR(plain(two, P::mainVolume), 0.6 * std::pow(10.0, 6.0 / 20), 1e-5);
    EXPECT_NO_THROW(PresetBank::decode(bank.encode()));
    // +12 dB on the default volumes (0.75 of 0…1.5 each): the main volume takes 6.02 dB up to its
    // top, the layer volumes the rest alike.
    const auto louder = kx::recipes::bankFromRecipe(recipe, "test.recipe", sounds, {{"One", 12.0}}, 0);
    const double rest = 0.75 * std::pow(10.0, 12.0 / 20) / 1.5;
    EXPECT_NEAR(plain(louder.presets()[0], P::mainVolume), 1.5, 1e-6);
    EXPECT_NEAR(plain(louder.presets()[0], P::layer1Volume), 0.75 * rest, 1e-5);
    EXPECT_NEAR(plain(louder.presets()[0], P::layer2Volume), 0.75 * rest, 1e-5);

    for (const char* broken : {"number: 0\npreset: A\ncategory: 1\n",          // no bank name
                               "bank: B\npreset: A\ncategory: 1\n",            // no number
                               "bank: B\nnumber: 0\npreset: A\n",              // no category
                               "bank: B\nnumber: 0\npreset: A\ncategory: Jazz\n",
                               "bank: B\nnumber: 0\ncutoffLayer1 = 100 Hz\n",  // a value outside a preset
                               "bank: B\nnumber: 0\npreset: A\ncategory: 1\npreset: A\ncategory: 2\n"}) {
        EXPECT_THROW(kx::recipes::bankFromRecipe(broken, "broken.recipe", sounds, {}, 0), kx::recipes::RecipeError)
            << broken;
    }
}

// A linked layer takes layer 1's envelope (what the app's link plays is checked against the app in
// FactoryPresetRender.LinkedEnvelopesHoldWhatTheAppsLinksCopy); an unlinked one keeps its own, and
// a recipe that sets a linked stage is refused, since the link would overwrite it.
TEST(PresetRecipes, UnlinkedEnvelopesKeepTheirOwnAndLinkedStagesCannotBeSet) {
    const kx::recipes::SoundNames sounds;
    const std::string head = "bank: B\nnumber: 0\npreset: A\ncategory: Pluck / Bell\n  decay = 0.7 s\n  sustain = 0%\n";
    const std::string unlinked = "  adsrLinkEnable = Off\n  decay2 = 3 s\n  filterDecay = 0.2 s\n";
    const auto own = kx::recipes::bankFromRecipe(head + unlinked, "own.recipe", sounds, {}, 0);
    const InstrumentPreset& preset = own.presets().front();
    EXPECT_NEAR(plain(preset, P::decay2), 3.0, 1e-5);
    EXPECT_EQ(stored(preset, P::sustain2), P(P::sustain2).defaultValue());
    EXPECT_NEAR(plain(preset, P::filterDecay), 0.2, 1e-5);
    EXPECT_EQ(stored(preset, P::filterSustain), P(P::filterSustain).defaultValue());
    for (const char* linkedStage : {"  decay2 = 3 s\n", "  adsrFilterLinkEnable = On\n  filterRelease = 1 s\n"}) {
        EXPECT_THROW(kx::recipes::bankFromRecipe(head + linkedStage, "linked.recipe", sounds, {}, 0),
                     kx::recipes::RecipeError)
            << linkedStage;
    }
}

// MARK: - Every preset rendered

struct Render {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

/// The measures the checks and the distance read.
struct Measures {
    std::string name;
    bool finite = true;
    double peak = 0;
    double loudness = -HUGE_VAL;
    double dcLeft = 0, dcRight = 0;
    double tailDBFS = 0;       // loudest 50 ms window from the allowed tail on
    double allowedTail = 0;    // seconds after the note-offs
    bool checksTail = false;
    std::vector<double> bands; // dB relative to the total
    std::vector<double> envelope;
    double afterAttackDB = 0;  // loudest 50 ms window of the hold's first 0.5 s
    double endOfHoldDB = 0;    // the last 50 ms window before the note-offs
    double swellSeconds = 0;   // centre of the first 20 ms window within 3 dB of the hold's loudest
    double centroidHz = 0;     // of the hold's long-term spectrum
};

double dbfs(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-15)); }

std::int64_t chordShift(const InstrumentPreset& preset) {
    return 12 * (std::clamp<std::int64_t>(preset.keyboardOctave, -2, 6) - InstrumentPreset::kDefaultKeyboardOctave);
}

/// The time after the note-offs by which a preset that does not run by itself must be silent:
/// its envelope's release (layer 2's too when it has its own) and 0.25 s, then, when they are
/// on, the echoes until they have fallen 40 dB (from a sound near −20 dBFS to −60 dBFS) and
/// 0.5 s of reverberation.
double allowedTail(const InstrumentPreset& preset) {
    double release = plain(preset, P::release);
    if (!on(preset, P::adsrLinkEnable)) release = std::max(release, plain(preset, P::release2));
    double tail = release + 0.25;
    if (on(preset, P::delayEnable)) {
        const float knob = stored(preset, P::delayTime);
        const auto division = MusicalDivision::fromRawValue(std::lround(knob * 16.0));
        const double seconds = on(preset, P::tempoSyncEnable) && division
                                   ? 60.0 / preset.seqTempo * 4 * division->multiplier()
                                   : knob * 1.5;
        const double perEcho = -20 * std::log10(std::max(plain(preset, P::delayFeedback), 1e-3));
        tail += seconds * std::ceil(40.0 / perEcho);
    }
    if (on(preset, P::verbEnable)) tail += 0.5;
    return tail;
}

Measures measure(const std::string& name, const InstrumentPreset& preset, const Render& out) {
    Measures m;
    m.name = name;
    double sumL = 0, sumR = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        m.finite = m.finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
        m.peak = std::max({m.peak, double(std::fabs(out.left[i])), double(std::fabs(out.right[i]))});
        sumL += out.left[i];
        sumR += out.right[i];
    }
    if (!m.finite) return m;
    m.dcLeft = std::fabs(sumL / double(out.size()));
    m.dcRight = std::fabs(sumR / double(out.size()));

    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I), [](ebur128_state* s) { ebur128_destroy(&s); });
    std::vector<float> interleaved(2 * out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        interleaved[2 * i] = out.left[i];
        interleaved[2 * i + 1] = out.right[i];
    }
    ebur128_add_frames_float(meter.get(), interleaved.data(), out.size());
    ebur128_loudness_global(meter.get(), &m.loudness);

    // The level envelope: RMS of both channels per 50 ms.
    constexpr std::size_t window = 2400;
    const auto rmsLevels = [&out](std::size_t frames, std::size_t end) {
        std::vector<double> levels;
        for (std::size_t start = 0; start + frames <= end; start += frames) {
            double sum = 0;
            for (std::size_t i = start; i < start + frames; ++i)
                sum += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
            levels.push_back(dbfs(std::sqrt(sum / (2.0 * double(frames)))));
        }
        return levels;
    };
    const std::vector<double> levels = rmsLevels(window, out.size());
    constexpr std::size_t heldWindows = kHeld / window;
    m.afterAttackDB = *std::max_element(levels.begin(), levels.begin() + heldWindows / 4);
    m.endOfHoldDB = levels[heldWindows - 1];
    constexpr std::size_t shortWindow = 960;
    const std::vector<double> shortLevels = rmsLevels(shortWindow, kHeld);
    const double heldPeak = *std::max_element(shortLevels.begin(), shortLevels.end());
    const auto reached = std::find_if(shortLevels.begin(), shortLevels.end(),
                                      [heldPeak](double level) { return level >= heldPeak - 3.0; });
    m.swellSeconds = (double(reached - shortLevels.begin()) + 0.5) * shortWindow / kRate;
    m.allowedTail = allowedTail(preset);
    m.checksTail = !runsByItself(preset);
    const std::size_t from =
        std::min(levels.size() - 1, static_cast<std::size_t>(std::ceil((double(kHeld) / kRate + m.allowedTail) * kRate / window)));
    m.tailDBFS = *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(from), levels.end());
    const double loudest = *std::max_element(levels.begin(), levels.end());
    for (std::size_t k = 0; k + 1 < levels.size(); k += 2)
        m.envelope.push_back(std::max(std::max(levels[k], levels[k + 1]) - loudest, -60.0));

    // Long-term spectrum of the chord's 2 s, in 1/3-octave bands.
    constexpr std::size_t n = 4096;
    kxtest::MagnitudeSpectrum spectrum(n);
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<float> mono(n);
    for (std::size_t start = 0; start + n <= kHeld; start += n) {
        for (std::size_t i = 0; i < n; ++i) mono[i] = 0.5f * (out.left[start + i] + out.right[start + i]);
        const auto& magnitudes = spectrum(mono.data());
        for (std::size_t b = 0; b < magnitudes.size(); ++b) power[b] += magnitudes[b] * magnitudes[b];
    }
    double weighted = 0, all = 1e-30;
    for (std::size_t b = 1; b < power.size(); ++b) {
        weighted += double(b) * kRate / n * power[b];
        all += power[b];
    }
    m.centroidHz = weighted / all;
    double total = 1e-30;
    std::vector<double> bandPower;
    for (double low = 50; low < 16000; low *= std::cbrt(2.0)) {
        const double high = low * std::cbrt(2.0);
        double sum = 1e-30;
        for (std::size_t b = 1; b < power.size(); ++b) {
            const double f = double(b) * kRate / n;
            if (f >= low && f < high) sum += power[b];
        }
        bandPower.push_back(sum);
        total += sum;
    }
    for (const double p : bandPower) m.bands.push_back(std::max(10 * std::log10(p / total), -80.0));
    return m;
}

double rmsDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    const std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return count == 0 ? 0 : std::sqrt(sum / double(count));
}

double spectralDistance(const Measures& a, const Measures& b) {
    return rmsDifference(a.bands, b.bands) + rmsDifference(a.envelope, b.envelope);
}

class FactoryPresetRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path played = playedResourcesDir();
        env = new kxtest::ConductorEnvironment();
        // The instrument reads its sound table and sets from the resources folder when the
        // initial sound sets load, 2.0 s after it was made.
        previousResources = std::getenv("KX_RESOURCES_DIR") ? std::getenv("KX_RESOURCES_DIR") : "";
        ::setenv("KX_RESOURCES_DIR", played.c_str(), 1);
        platform::Paths::forget();
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        env->advance(5.0);
    }
    static void TearDownTestSuite() {
        buffer.reset();
        engine.reset();
        ::setenv("KX_RESOURCES_DIR", previousResources.c_str(), 1);
        delete env; // its folders put the variable back as it was before the suite
        env = nullptr;
        platform::Paths::forget();
    }

    static Conductor& conductor() { return *env->conductor; }

    /// The chord's notes as the MIDI object hands them to its listener.
    static void play(const std::vector<int>& notes, bool on) {
        for (const int note : notes) {
            const auto n = static_cast<MIDIByte>(note);
            if (on) conductor().receivedMIDINoteOn(n, 100, 0, std::nullopt, 0);
            else conductor().receivedMIDINoteOff(n, 0, 0, std::nullopt, 0);
        }
    }

    /// Renders `frames` frames in 256-frame cycles, moving the virtual clock along, onto `out`
    /// (or nowhere).
    static void render(std::size_t frames, Render* out) {
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            {
                // The transport clock's cycle, as its device runs it before the instrument's: the
                // LFOs, the arpeggiator and the sequencer at the sequencer's tempo.
                const kxtest::RenderThread clockThread;
                conductor().renderSequencer(count, beat);
            }
            beat += count / kRate * conductor().instrument->seq->tempo() / 60.0;
            ASSERT_EQ(engine->renderOffline(count, *buffer), platform::ManualRenderingStatus::Success);
            // The main queue's work (the clock's posts among it) every 16 cycles, 85 ms.
            pending += count;
            if (pending >= 16 * kCycle) {
                env->advance(pending / kRate);
                pending = 0;
            }
            if (out == nullptr) continue;
            const float* const* channels = buffer->floatChannelData();
            out->left.insert(out->left.end(), channels[0], channels[0] + count);
            out->right.insert(out->right.end(), channels[1], channels[1] + count);
        }
    }

    static void load(const InstrumentPreset& preset) {
        conductor().loadPreset(preset);
        conductor().instrument->seq->setTempo(preset.seqTempo);
        env->advance(1.2);
        EXPECT_TRUE(conductor().isPresetLoaded.load());
    }

    /// The notes (from middle C) moved by the preset's keyboard octave, held 2 s, then 2 s of silence.
    template <std::size_t N>
    static Render renderChord(const InstrumentPreset& preset, const int (&notes)[N]) {
        load(preset);
        render(kCycle * 8, nullptr); // the values' ramps settle
        Render out;
        out.left.reserve(kHeld + kSilence);
        out.right.reserve(kHeld + kSilence);
        std::vector<int> chord;
        for (const int note : notes) chord.push_back(std::clamp<int>(note + static_cast<int>(chordShift(preset)), 0, 127));
        play(chord, true);
        render(kHeld, &out);
        play(chord, false);
        render(kSilence, &out);
        return out;
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
    static inline std::string previousResources;
    static inline double beat = 0;
    static inline std::uint32_t pending = 0;
};

// The envelope links as the app applies them: setting layer 1's stages where they are (which sets
// the linked stages alike) and switching the links on once more (which copies layer 1's envelope
// into layer 2's, or into the filter's) change none of a preset's values, so what it stores for a
// linked envelope is what the linked layer plays. (A running arpeggio or sequence gates layer 1's
// release, and switching the link on then copies the gated one: those presets are only set.)
TEST_F(FactoryPresetRender, LinkedEnvelopesHoldWhatTheAppsLinksCopy) {
    const auto linkChanges = [](const InstrumentPreset& preset) {
        load(preset);
        std::vector<std::pair<BaseParameter, float>> before;
        for (const BaseParameter p : BaseParameter::allCases())
            if (const InstrumentParameter* control = conductor().control(p))
                before.emplace_back(p, control->param()->value());
        conductor().applyAttack(P::attack, stored(preset, P::attack));
        conductor().applyDecay(P::decay, stored(preset, P::decay));
        conductor().applySustain(P::sustain, stored(preset, P::sustain));
        conductor().applyRelease(P::release, stored(preset, P::release));
        if (!runsByItself(preset)) {
            conductor().applyAdsrLinkEnable(P::adsrLinkEnable, stored(preset, P::adsrLinkEnable));
            conductor().applyAdsrFilterLinkEnable(P::adsrFilterLinkEnable, stored(preset, P::adsrFilterLinkEnable));
        }
        std::vector<std::string> changed;
        for (const auto& [p, value] : before)
            if (std::fabs(conductor().control(p)->param()->value() - value) > 1e-5f)
                changed.emplace_back(std::string(p.key()));
        return changed;
    };
    const kx::recipes::SoundNames sounds;
    for (const char* links :
         {"", "  adsrFilterLinkEnable = On\n", "  adsrLinkEnable = Off\n  adsrFilterLinkEnable = On\n"}) {
        SCOPED_TRACE(links);
        const std::string recipe = std::string("bank: Links\nnumber: 0\npreset: Linked\ncategory: Pluck / Bell\n") +
                                   "  attack = 0.03 s\n  decay = 0.7 s\n  sustain = 0%\n  release = 0.4 s\n" + links;
        const auto bank = kx::recipes::bankFromRecipe(recipe, "links.recipe", sounds, {}, 0);
        EXPECT_EQ(linkChanges(bank.presets().front()), std::vector<std::string>{});
    }
    for (const auto& [bank, preset] : allPresets(decodedBanks())) {
        SCOPED_TRACE(bank + ": " + preset.name);
        EXPECT_EQ(linkChanges(preset), std::vector<std::string>{});
    }
}

TEST_F(FactoryPresetRender, EveryPresetIsFiniteAudibleEvenInLoudnessSilentAfterItsReleaseAndDistinct) {
    auto presets = allPresets(decodedBanks());
    ASSERT_GE(presets.size(), kPresetsAtLeast);
    // KX_PRESET_ONLY=text renders only the presets whose names hold the text (a recipe's author
    // listening to a change); the comparisons between presets then need the others and are left out.
    const char* only = std::getenv("KX_PRESET_ONLY");
    if (only != nullptr && *only != '\0') {
        std::erase_if(presets, [only](const FactoryPreset& p) { return p.preset.name.find(only) == std::string::npos; });
    }
    std::vector<Measures> chords, triads;
    std::vector<bool> drums;
    for (const auto& [bank, preset] : presets) {
        SCOPED_TRACE(bank + ": " + preset.name);
        drums.push_back(preset.presetCategory == percDrums);
        chords.push_back(measure(preset.name, preset, renderChord(preset, kChord)));
        triads.push_back(measure(preset.name, preset, renderChord(preset, kTriad)));
        for (const Measures* m : {&chords.back(), &triads.back()}) {
            SCOPED_TRACE(m == &chords.back() ? "the chord" : "the triad");
            ASSERT_TRUE(m->finite) << "a sample that is not finite";
            EXPECT_LT(dbfs(m->peak), 0.0) << "peak";
            EXPECT_GT(m->loudness, -70.0) << "silent";
            EXPECT_LT(dbfs(m->dcLeft), kSilentDBFS) << "DC on the left";
            EXPECT_LT(dbfs(m->dcRight), kSilentDBFS) << "DC on the right";
            if (m->checksTail) {
                EXPECT_LE(m->allowedTail, double(kSilence) / kRate - 0.1) << "a release longer than the render's silence";
                EXPECT_LT(m->tailDBFS, kSilentDBFS) << "still sounding " << m->allowedTail << " s after the note-offs";
            }
            switch (preset.presetCategory) {
            case pluckBell:
                EXPECT_GE(m->afterAttackDB - m->endOfHoldDB, kPluckFallDB)
                    << "a pluck that holds: " << m->afterAttackDB << " dB after the attack, " << m->endOfHoldDB
                    << " dB at the end of the hold";
                break;
            case epicPad:
                EXPECT_GE(m->swellSeconds, kPadSwellSeconds) << "a pad that does not swell";
                break;
            case bassDeep: EXPECT_LT(m->centroidHz, kBassCentroidHz) << "a bass that is not deep"; break;
            default: break;
            }
        }
    }

    const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::array<double, 3>{values.front(), values[values.size() / 2], values.back()};
    };
    std::vector<double> chordLoudness, triadLoudness, drumLoudness;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        chordLoudness.push_back(chords[i].loudness);
        if (drums[i]) drumLoudness.push_back(chords[i].loudness);
        else triadLoudness.push_back(triads[i].loudness);
    }
    std::ostringstream table;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Measures& m = chords[i];
        const double calibrated = drums[i] ? m.loudness : (m.loudness + triads[i].loudness) / 2;
        table << m.name << "\t" << calibrated << "\t# chord " << m.loudness << " LUFS, triad " << triads[i].loudness
              << " LUFS, peak " << dbfs(std::max(m.peak, triads[i].peak)) << " dBFS, tail " << m.tailDBFS
              << " dBFS from " << m.allowedTail << " s after the note-offs\n";
    }
    if (const char* file = std::getenv("KX_PRESET_LOUDNESS_OUT"); file != nullptr && *file != '\0') {
        std::ofstream(file) << table.str();
    }
    if (only != nullptr && *only != '\0') {
        for (std::size_t i = 0; i < presets.size(); ++i)
            std::cout << "[          ] " << chords[i].name << ": chord " << chords[i].loudness << " LUFS, triad "
                      << triads[i].loudness << " LUFS\n";
        return;
    }
    const auto chordSpread = spread(chordLoudness);
    const auto triadSpread = spread(triadLoudness);
    const auto drumSpread = spread(drumLoudness);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_NEAR(chords[i].loudness, chordSpread[1], kLoudnessBand)
            << chords[i].name << "'s chord against the median " << chordSpread[1] << " LUFS";
        if (!drums[i]) {
            EXPECT_NEAR(triads[i].loudness, triadSpread[1], kLoudnessBand)
                << triads[i].name << "'s triad against the median " << triadSpread[1] << " LUFS";
        }
    }
    EXPECT_LE(drumSpread[2] - drumSpread[0], kLoudnessBand)
        << "the drums on their kit keys, " << drumSpread[0] << " … " << drumSpread[2] << " LUFS";

    double closest = HUGE_VAL;
    std::string closestPair;
    for (std::size_t i = 0; i < chords.size(); ++i) {
        for (std::size_t j = i + 1; j < chords.size(); ++j) {
            const double d = spectralDistance(chords[i], chords[j]);
            EXPECT_GE(d, kAlikeDistance) << chords[i].name << " and " << chords[j].name << " render nearly alike";
            if (d < closest) {
                closest = d;
                closestPair = chords[i].name + " / " + chords[j].name;
            }
        }
    }
    const std::pair<const char*, std::array<double, 3>> ranges[] = {
        {"chord", chordSpread}, {"triad (but the drums)", triadSpread}, {"drums", drumSpread}};
    for (const auto& [what, range] : ranges) {
        std::cout << "[          ] loudness of the " << what << ": " << range[0] << " … " << range[2]
                  << " LUFS, median " << range[1] << "\n";
    }
    std::cout << "[          ] closest pair " << closestPair << " at " << closest << " dB\n";
}

} // namespace factory_preset_render_test
