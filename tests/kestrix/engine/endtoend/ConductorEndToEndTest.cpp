// The whole instrument headless: a conductor on the offline engine with its DC blocker as the
// output, its sound sets from a sound table under the resources folder, a preset loaded through
// loadPreset, and notes from an in-process MIDI source reaching it as a listener of the framework's
// MIDI object. Pitches are read from an FFT of the rendered output and compared with the sampled
// sound's own file and with the equal-tempered A; the echo is found in the output's envelope.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TestPaths.hpp"

namespace conductor_end_to_end_test {

namespace fs = std::filesystem;
using P = BaseParameter;

constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;
constexpr MIDIUniqueID kSourceID = 4646;
const char* const kSource = "End To End Keys";
using Table = kxtest::SoundTable;
constexpr int kNote = 69;

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

/// The region of a sound-set map (one region per line) that plays `note`: its key centre and sample.
struct Region {
    int keyCenter = -1;
    std::string sample;
};
Region regionOf(const fs::path& map, int note) {
    std::ifstream in(map);
    std::string line;
    const std::regex opcodes(R"(lokey=(\d+) hikey=(\d+) pitch_keycenter=(\d+) .*sample=samples\\(.+\.wav))");
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, opcodes)) continue;
        if (note >= std::stoi(match[1]) && note <= std::stoi(match[2])) return {std::stoi(match[3]), match[4]};
    }
    return {};
}

/// "zindle" + key: the identifier a preset stores a parameter under.
ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 1 on a sampled sound, layer 2 in oscillator mode on the pulse wave, short envelopes, no
/// sequencer or arpeggiator, and the effect chain on or off; every other parameter at its default.
InstrumentPreset chainPreset(bool effects, float layerMix, std::int64_t layer1Sound = Table::kPianoID) {
    InstrumentPreset preset("End to end");
    const float on = effects ? 1.0f : 0.0f;
    preset.parameterValues = {
        pair(P::layer1Sound, static_cast<float>(layer1Sound)),
        pair(P::layer1OscMode, 1), // the sampled sound
        pair(P::layer2OscMode, 0), // the oscillators
        pair(P::layer2Waveform, 1), // pwm
        pair(P::layerMix, layerMix),
        pair(P::layer1Volume, 0.5f),
        pair(P::layer2Volume, 0.5f),
        pair(P::noiseVolume, 0),
        pair(P::mainVolume, 0.5f),
        pair(P::seqEnable, 0),
        pair(P::arpEnable, 0),
        pair(P::attack, 0),
        pair(P::release, 0),
        pair(P::attack2, 0),
        pair(P::release2, 0),
        pair(P::tempoSyncEnable, 1),
        pair(P::crushEnable, on),
        pair(P::crushAmount, 0.2f),
        pair(P::crushBitRate, 0.2f),
        pair(P::distortionEnable, on),
        pair(P::distortionAmount, 0.3f),
        pair(P::autopanRate, 0.3f),
        pair(P::autopanDepth, effects ? 0.5f : 0.0f),
        pair(P::chorusEnable, on),
        pair(P::flangerEnable, on),
        pair(P::delayEnable, on),
        pair(P::delayTime, 0.5f), // a quarter bar
        pair(P::delayFeedback, 0.3f),
        pair(P::delayMix, 0.5f),
        pair(P::verbEnable, on),
        pair(P::verbSize, 0.2f),
        pair(P::verbMix, 0.15f),
        pair(P::limiterAmount, effects ? 0.6f : 0.0f),
    };
    return preset;
}

/// One conductor for the suite, built on the offline engine with finalDCBlock as the output, five
/// seconds old, its sound table written before the initial sound sets load, and listening to an
/// in-process MIDI source.
class ConductorEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new kxtest::ConductorEnvironment();
        const kxtest::SoundTable table; // before the initial sound sets load at 2.0 s
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        env->advance(5.0);

        platform::InProcessMIDI::removeAll();
        platform::InProcessMIDI::add({.isSource = true, .name = kSource, .uniqueID = kSourceID});
        platform::MIDISystem::flush();
        TWManager::midi().addListener(env->conductor);
        TWManager::midi().openInput(kSourceID);
    }
    static void TearDownTestSuite() {
        TWManager::midi().removeListener(*env->conductor);
        TWManager::midi().closeInput(kSourceID);
        platform::InProcessMIDI::removeAll();
        platform::MIDISystem::flush();
        buffer.reset();
        engine.reset();
        delete env;
        env = nullptr;
    }

    static Conductor& conductor() { return *env->conductor; }

    /// loadPreset, then the virtual time its steps take.
    static void load(const InstrumentPreset& preset) {
        conductor().loadPreset(preset);
        env->advance(1.2);
        ASSERT_TRUE(conductor().isPresetLoaded.load());
    }

    static void play(const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(platform::InProcessMIDI::play(kSource, bytes));
        platform::MIDISystem::flush();
    }

    /// Samples of `audio` that are not finite.
    static std::size_t notFinite(const Stereo& audio) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < audio.size(); ++i)
            count += std::isfinite(audio.left[i]) && std::isfinite(audio.right[i]) ? 0 : 1;
        return count;
    }

    /// Renders `frames` frames in 256-frame cycles onto `out`.
    static void render(std::size_t frames, Stereo& out) {
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            ASSERT_EQ(engine->renderOffline(count, *buffer), platform::ManualRenderingStatus::Success);
            const float* const* channels = buffer->floatChannelData();
            out.left.insert(out.left.end(), channels[0], channels[0] + count);
            out.right.insert(out.right.end(), channels[1], channels[1] + count);
        }
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
};

// With the effects off, note 69 on one layer alone: the sampled sine and the pulse oscillator at
// 440 Hz, the piano at the pitch of its sample (measured in the WAV file) moved from the region's
// key centre to 69 (its map has no tuning of its own, so not 440 Hz).
TEST_F(ConductorEndToEnd, EachLayerAloneSoundsNote69AtItsPitch) {
    const fs::path sfz = kxtest::testDataDir() / "sfz";
    const Region region = regionOf(sfz / Table::kPianoMap, kNote);
    ASSERT_GT(region.keyCenter, 0) << "no region for note 69 in " << Table::kPianoMap;
    double fileRate = 0;
    const auto sample = kxtest::readChannels(sfz / "samples" / region.sample, fileRate);
    ASSERT_FALSE(sample.empty());
    ASSERT_GE(sample[0].size(), 1000u + 8192u);
    const double samplePitch = kxtest::peakFrequency(sample[0], 1000, 8192, fileRate);
    const double pianoPitch = samplePitch * std::exp2((kNote - region.keyCenter) / 12.0);

    const double equalTempered = 440.0 * std::exp2((kNote - 69) / 12.0);
    struct Case {
        const char* layer;
        float layerMix;
        std::int64_t layer1Sound;
        double expected;
    };
    const std::vector<Case> cases = {
        {"layer 1, the sampled sine", 0.0f, Table::kSineID, equalTempered},
        {"layer 1, the sampled piano", 0.0f, Table::kPianoID, pianoPitch},
        {"layer 2, the pulse oscillator", 1.0f, Table::kPianoID, equalTempered},
    };
    // 0.1 s of attack skipped, then 0.68 s: 1.46 Hz bins, and well before the piano's loop starts.
    constexpr std::size_t begin = 4800, n = 32768;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        load(chainPreset(false, c.layerMix, c.layer1Sound));
        Stereo settle;
        render(2 * kCycle, settle);
        play({0x90, kNote, 100});
        Stereo out;
        render(begin + n, out);
        play({0x80, kNote, 0});
        double energy = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out.left[i] += out.right[i];
            energy += double(out.left[i]) * out.left[i];
        }
        ASSERT_GT(std::sqrt(energy / double(out.size())), 0.01) << "the note is not heard";
        EXPECT_NEAR(kxtest::peakFrequency(out.left, begin, n, kRate), c.expected, 1.0);
    }
    EXPECT_NEAR(samplePitch, 1014.9, 2.0) << "the sample the piano case measures against";
}

// The whole chain on and both layers: a 64 ms note comes out finite and audible, and its echo
// arrives a quarter bar later, 0.5 s at 120 beats per minute.
TEST_F(ConductorEndToEnd, WholeChainIsFiniteAudibleAndEchoesAShortNoteAQuarterBarLater) {
    Stereo before;
    render(20 * kCycle, before); // what still rings from before runs out; the load empties the delay
    load(chainPreset(true, 0.5f));
    Stereo out;
    constexpr std::size_t lead = 4 * kCycle;
    render(lead, out);
    play({0x90, kNote, 100});
    render(12 * kCycle, out);
    play({0x80, kNote, 0});
    render(static_cast<std::size_t>(0.9 * kRate), out);

    ASSERT_EQ(notFinite(out), 0u);
    double energy = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        energy += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
    EXPECT_GT(std::sqrt(energy / (2.0 * out.size())), 1e-3) << "silent";

    // RMS of both channels per 5 ms window; an onset is the first window that reaches half the
    // loudest window of its stretch.
    constexpr std::size_t window = 240;
    std::vector<double> envelope;
    for (std::size_t start = 0; start + window <= out.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
        envelope.push_back(std::sqrt(sum / (2.0 * window)));
    }
    const auto windows = [](double seconds) { return static_cast<std::size_t>(std::lround(seconds * kRate / window)); };
    const auto loudest = [&](std::size_t from, std::size_t to) {
        return *std::max_element(envelope.begin() + static_cast<std::ptrdiff_t>(from),
                                 envelope.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const auto onset = [&](std::size_t from, std::size_t to) {
        const double half = loudest(from, to) / 2;
        std::size_t k = from;
        while (envelope[k] < half) ++k;
        return k;
    };
    const std::size_t noteOn = lead / window;
    const std::size_t dry = onset(noteOn, noteOn + windows(0.2));
    ASSERT_LE(dry, noteOn + 2) << "the note starts with the render after its note-on";
    const std::size_t echoFrom = dry + windows(0.35), echoTo = dry + windows(0.65);
    ASSERT_LE(echoTo, envelope.size());
    const std::size_t echo = onset(echoFrom, echoTo);
    EXPECT_NEAR(static_cast<double>(echo - dry) * window / kRate, 0.5, 0.011);

    double gap = 0;
    for (std::size_t k = dry + windows(0.2); k < dry + windows(0.45); ++k) gap += envelope[k];
    gap /= static_cast<double>(windows(0.25));
    EXPECT_GT(loudest(echoFrom, echoTo), 3 * gap) << "the echo stands out of what precedes it";
}

// A damaged or hostile preset: every published parameter at once at a value that is not finite or
// far out of range. The notes played after it come out finite, and a refused master volume does
// not leave the instrument at the load's mute level.
TEST_F(ConductorEndToEnd, APresetOfHostileValuesLeavesTheOutputFinite) {
    load(chainPreset(true, 0.5f));
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), kInfinity, -kInfinity, 1e30f, -1e30f}) {
        SCOPED_TRACE(value);
        InstrumentPreset preset("Hostile");
        for (const InstrumentParameter* control : conductor().allParameterControls())
            preset.parameterValues.emplace_back(control->identifier(), value);
        load(preset);
        Stereo out;
        play({0x90, kNote, 100, 0x90, kNote + 7, 100});
        render(20 * kCycle, out);
        play({0x80, kNote, 0, 0x80, kNote + 7, 0});
        render(8 * kCycle, out);
        EXPECT_EQ(notFinite(out), 0u);
        if (!std::isfinite(value)) {
            // Refused: the master volume of the preset before (0.5 of 0…1.5) comes back after the
            // load's mute, as every other refused value keeps the previous one.
            EXPECT_NEAR(conductor().instrument->masterAttenuator->volume(), 0.75, 1e-9);
        }
    }
}

// Loads and sound picks one after another, their steps run on the clock with nothing rendered
// between them, then ten notes from MIDI: the first is as loud as the tenth. Every load sent a
// note-off for each of the 128 notes to both of layer 1's samplers; with no render to take them,
// a few loads filled the units' event queues and the first note-on behind them was refused.
TEST_F(ConductorEndToEnd, TheFirstNoteAfterLoadsAndPicksWithoutRenderingSoundsAsTheTenth) {
    const auto database = makeSoundDatabase();
    ASSERT_TRUE(database.has_value());
    const SFZDefinition* sine = database->definition(Table::kSineID);
    const SFZDefinition* piano = database->definition(Table::kPianoID);
    ASSERT_TRUE(sine != nullptr && piano != nullptr);
    // Layer 1 alone on a sampled sound: the level of its notes, 0.1 s long, read 20 ms in.
    const auto bare = [](std::int64_t sound) { return chainPreset(false, 0.0f, sound); };
    // A pick as the More panel makes it: the panel marks the preset loaded again 0.5 s later.
    const auto pick = [](int layer, const SFZDefinition& sound) {
        if (layer == 1) conductor().selectLayer1Sound(sound);
        else conductor().selectLayer2Sound(sound);
        platform::DispatchQueue::main()->asyncAfter(0.5, [] { conductor().isPresetLoaded = true; });
    };
    struct Case {
        const char* name;
        std::function<void()> steps;
    };
    const std::vector<Case> cases = {
        {"three loads", [&] {
             load(bare(Table::kPianoID));
             load(bare(Table::kSineID));
             load(bare(Table::kSineID));
         }},
        {"overlapping loads", [&] {
             conductor().loadPreset(bare(Table::kPianoID));
             env->advance(0.05);
             conductor().loadPreset(bare(Table::kPianoID));
             env->advance(0.3);
             load(bare(Table::kSineID));
         }},
        {"a load, then picks for both layers", [&] {
             load(bare(Table::kPianoID));
             pick(2, *piano);
             pick(1, *sine);
             env->advance(1.2);
         }},
        {"picks between loads", [&] {
             pick(1, *piano);
             env->advance(0.05);
             load(bare(Table::kPianoID));
             pick(1, *sine);
             env->advance(0.3);
             pick(1, *sine);
             env->advance(1.0);
         }},
    };
    // What earlier tests left ramping (their presets' other values) comes to rest first: the
    // cases change nothing but the sounds, so no value glides during their first note.
    load(bare(Table::kPianoID));
    Stereo rest;
    render(static_cast<std::size_t>(0.5 * kRate), rest);
    constexpr std::size_t noteFrames = 24 * kCycle, restFrames = 24 * kCycle;
    constexpr std::size_t from = 960, to = 4800; // 20 ms … 0.1 s after the note-on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps();
        std::vector<double> levels;
        for (int note = 0; note < 10; ++note) {
            Stereo out;
            play({0x90, kNote, 100});
            render(noteFrames, out);
            play({0x80, kNote, 0});
            render(restFrames, out);
            ASSERT_EQ(notFinite(out), 0u);
            double sum = 0;
            for (std::size_t i = from; i < to; ++i) sum += double(out.left[i]) * out.left[i];
            levels.push_back(std::sqrt(sum / double(to - from)));
        }
        ASSERT_GT(levels.back(), 1e-3) << "the tenth note is not heard";
        EXPECT_NEAR(20 * std::log10(std::max(levels.front(), 1e-9) / levels.back()), 0.0, 0.5)
            << "first " << levels.front() << ", tenth " << levels.back();
    }
}

} // namespace conductor_end_to_end_test
