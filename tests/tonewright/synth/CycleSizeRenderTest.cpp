// The same scene rendered offline by the engine in cycles of 2048, 512, 64 and 1 frames is the
// same to the sample: the native sequencer playing an instrument by MIDI, the metronome node, the
// language's metro, the drums, STK instruments and parameter ramps. One row per family; calls from
// the control thread fall on multiples of 2048 frames, so they come between the same two frames
// at every cycle size. The wave-stack synth starts its oscillators at random phases: its
// envelopes are timed at every cycle size instead. The native sampler takes its notes as MIDI
// events scheduled at their frames, so it is also rendered in host blocks of 100 frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Generators/Drums/TWSynthDrums.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/STK/TWSTKInstruments.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"
#include "Tonewright/Operations/TWMetronome.hpp"
#include "Tonewright/Operations/TWOperation.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace cycle_size_render_test {

constexpr std::uint32_t kCycleSizes[] = {2048, 512, 64, 1};
/// Control-thread calls fall on multiples of this, a multiple of every cycle size.
constexpr std::int64_t kGrid = 2048;

/// What a row builds: the node the engine plays, calls to make at given frames (multiples of
/// kGrid) and anything else that must live while it renders.
struct Scene {
    std::shared_ptr<TWNode> output;
    std::vector<std::pair<std::int64_t, std::function<void()>>> calls;
    std::vector<std::shared_ptr<void>> keep;
};

struct Row {
    const char* family;
    double seconds;
    std::function<Scene()> build;
};

/// Seeds rand() for STK's noise once the instruments are made (making one seeds it from the clock).
constexpr unsigned kSeed = 120;

class CycleSizeRender : public kxtest::ManagerTest {
protected:
    /// Channel 0 and 1 of `frames` frames of the row's scene, rendered `cycle` frames at a time on a
    /// fresh offline engine from sample time 0.
    static std::vector<std::vector<float>> render(const Row& row, std::uint32_t cycle) {
        TWManager::setEngine(offlineEngine());
        Scene scene = row.build();
        TWManager::setOutput(scene.output);
        TWManager::start();
        // After the units' allocation, which makes the instruments.
        std::srand(kSeed);
        const auto frames = static_cast<std::int64_t>(row.seconds * TWSettings::sampleRate());
        const auto format = TWSettings::audioFormat();
        auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
        std::vector<std::vector<float>> out(2);
        for (std::int64_t frame = 0; frame < frames;) {
            for (const auto& [at, call] : scene.calls) {
                if (at == frame) call();
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(cycle, frames - frame));
            if (TWManager::engine()->renderOffline(n, *buffer) != platform::ManualRenderingStatus::Success) {
                ADD_FAILURE() << "render failed at frame " << frame;
                break;
            }
            for (std::size_t c = 0; c < 2; ++c) {
                const float* samples = buffer->floatChannelData()[c];
                out[c].insert(out[c].end(), samples, samples + n);
            }
            frame += n;
        }
        TWManager::stop();
        return out;
    }
};

/// The first frame at which `got` differs from `expected` by more than `tolerance` (0: any bit).
std::string firstDifference(const std::vector<float>& got, const std::vector<float>& expected, double tolerance = 0) {
    if (got.size() != expected.size()) return "lengths differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!(std::fabs(double(got[i]) - double(expected[i])) <= tolerance)) {
            std::ostringstream text;
            text << "frame " << i << ": " << got[i] << " instead of " << expected[i];
            return text.str();
        }
    }
    return {};
}

double peak(const std::vector<float>& samples) {
    double p = 0;
    for (const float x : samples) p = std::max(p, std::fabs(double(x)));
    return p;
}

/// Every row. A new family adds one row.
std::vector<Row> rows() {
    return {
        {"native sequencer playing the shaker by MIDI", 2.5,
         [] {
             // Each note on shakes once at its frame: the note is the shaker's kind, the velocity
             // its amplitude.
             auto shaker = TWShaker::make();
             auto track = TWSequencerTrack::make(shaker);
             track->setTempo(120);
             track->setLength(4); // 2 s: the render plays the loop's end and its start again
             const double notes[][3] = {{1, 0, 0.5},     {5, 0.37, 0.2}, {10, 1.001, 1.3},
                                        {2, 2.5, 0.013}, {7, 3.1, 0.05}, {1, 3.75, 0.6}};
             for (const auto& note : notes) {
                 track->add(static_cast<std::uint8_t>(note[0]), 100, 0, note[1], note[2]);
             }
             return Scene{shaker, {{0, [shaker, track] {
                                        shaker->start();
                                        track->play();
                                    }}},
                          {track}};
         }},
        {"metronome node", 2,
         [] {
             auto metronome = TWMetronome::make();
             metronome->setTempo(150);
             metronome->start();
             return Scene{metronome, {}, {}};
         }},
        {"the language's metro", 2,
         [] {
             // Clicks from the metro word, each an 880 Hz tone under a trigger envelope.
             auto clicks = TWOperationGenerator::make([](const TWOperationGenerator::ParameterOperations&) {
                 return TWOperation::sineWave(880, 0.5)->triggeredWithEnvelope(TWOperation::metronome(5.3), 0.002,
                                                                               0.01, 0.05);
             });
             clicks->start();
             return Scene{clicks, {}, {}};
         }},
        {"drums", 2,
         [] {
             auto kick = TWSynthKick::make();
             auto snare = TWSynthSnare::make(0.1, 0.5);
             auto mixer = TWMixer::make({kick, snare});
             Scene scene{mixer, {}, {kick, snare}};
             for (std::int64_t k = 0; k < 10; ++k) {
                 scene.calls.emplace_back(k * 4 * kGrid, [kick, k] {
                     kick->playWithAdjustment(36, static_cast<std::uint8_t>(127 - 9 * k), 0, 0);
                 });
                 scene.calls.emplace_back((k * 4 + 2) * kGrid, [snare, k] {
                     snare->playWithAdjustment(38, static_cast<std::uint8_t>(60 + 6 * k), 0, 0);
                 });
             }
             return scene;
         }},
        {"STK bells and Rhodes piano", 2,
         [] {
             auto bells = TWTubularBells::make();
             auto rhodes = TWRhodesPiano::make();
             auto mixer = TWMixer::make({bells, rhodes});
             Scene scene{mixer, {}, {bells, rhodes}};
             scene.calls.emplace_back(0, [bells] { bells->trigger(220, 0.5); });
             scene.calls.emplace_back(2 * kGrid, [rhodes] { rhodes->trigger(330, 0.5); });
             scene.calls.emplace_back(12 * kGrid, [bells] { bells->trigger(440, 0.3); });
             scene.calls.emplace_back(14 * kGrid, [rhodes] { rhodes->setFrequency(440); });
             return scene;
         }},
        {"STK clarinet", 2,
         [] {
             auto clarinet = TWClarinet::make();
             Scene scene{clarinet, {}, {}};
             scene.calls.emplace_back(5 * kGrid, [clarinet] { clarinet->trigger(440, 0.5); });
             scene.calls.emplace_back(14 * kGrid, [clarinet] { clarinet->setFrequency(330); });
             return scene;
         }},
        {"STK shaker", 2,
         [] {
             auto shaker = TWShaker::make();
             Scene scene{shaker, {}, {}};
             scene.calls.emplace_back(9 * kGrid, [shaker] { shaker->trigger(0.7); });
             scene.calls.emplace_back(16 * kGrid, [shaker] { shaker->trigger(0.4); });
             return scene;
         }},
        {"parameter ramps", 2,
         [] {
             auto oscillator = TWOscillator::make();
             oscillator->setRampDuration(0.3);
             auto filter = TWMoogLadder::make(oscillator, 2000, 0.3);
             filter->setRampDuration(0.5);
             Scene scene{filter, {{0, [oscillator] { oscillator->start(); }}}, {oscillator}};
             scene.calls.emplace_back(kGrid, [oscillator] { oscillator->setFrequency(880); });
             scene.calls.emplace_back(3 * kGrid, [filter] { filter->setCutoffFrequency(300); });
             scene.calls.emplace_back(7 * kGrid, [oscillator] { oscillator->setAmplitude(0.1); });
             scene.calls.emplace_back(20 * kGrid, [filter] { filter->setCutoffFrequency(5000); });
             return scene;
         }},
    };
}

/// Cycle sizes for scenes whose events all come as scheduled MIDI: any size, 100 frames too.
constexpr std::uint32_t kAnyCycleSizes[] = {2048, 512, 100, 64, 1};

/// A sampler node playing one looping sample mapped at note 69 over every key; the scene's notes
/// are MIDI events scheduled at their frames before the first render.
struct SamplerScene {
    std::vector<float> sample;
    TWSampler::Parameters parameters;
    /// Frame, status, note, velocity.
    std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t, std::uint8_t>> events;

    Scene build() const {
        auto sampler = TWSampler::make(parameters);
        TWSampleDataDescriptor data{};
        data.sampleDescriptor = {.noteNumber = 69, .noteFrequency = 440, .minimumNoteNumber = 0,
                                 .maximumNoteNumber = 127, .minimumVelocity = -1, .maximumVelocity = -1,
                                 .isLooping = true, .loopStartPoint = 0, .loopEndPoint = 0, .startPoint = 0,
                                 .endPoint = 0};
        data.sampleRate = static_cast<float>(TWSettings::sampleRate());
        data.isInterleaved = false;
        data.channelCount = 1;
        data.sampleCount = static_cast<std::int32_t>(sample.size());
        data.data = const_cast<float*>(sample.data());
        sampler->loadRawSampleData(data);
        sampler->buildKeyMap();
        auto schedule = [sampler, events = events] {
            const auto midi = sampler->internalAU()->scheduleMIDIEventBlock();
            for (const auto& [frame, status, note, velocity] : events) {
                const std::uint8_t bytes[3] = {status, note, velocity};
                midi(frame, 0, 3, bytes);
            }
        };
        return Scene{sampler, {{0, schedule}}, {}};
    }
};

/// A whole number of periods of a 440 Hz sine, which loops without a seam.
std::vector<float> sineSample() {
    const double rate = TWSettings::sampleRate();
    const auto frames = static_cast<std::size_t>(std::round(100 * rate / 440));
    std::vector<float> sine(frames);
    for (std::size_t i = 0; i < frames; ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2 * 3.141592653589793 * 100 * double(i) / double(frames)));
    return sine;
}

/// The fraction of an exponential envelope segment's steps after which it has moved from `start`
/// to `level` on its way to `end`: the curve aims `tco` beyond `end` and reaches `end` at its
/// last step, so it moves by (|end − start| + tco) · (1 − m^k) with m^length = tco / (|end − start| + tco).
double segmentFraction(double start, double end, double level, double tco) {
    const double span = std::fabs(end - start) + tco;
    return std::log(1 - std::fabs(level - start) / span) / std::log(tco / span);
}

} // namespace cycle_size_render_test

using namespace cycle_size_render_test;

TEST_F(CycleSizeRender, NativeSamplerRendersTheSameAtEveryCycleSize) {
    // Amplitude, filter and pitch envelopes, both vibratos and glide; notes on and off at frames
    // inside the grid's chunks, a chord, a note struck again while its release runs, and a note
    // after silence.
    SamplerScene scene{.sample = sineSample(),
                       .parameters = {.vibratoDepth = 0.2,
                                      .vibratoFrequency = 4.5,
                                      .voiceVibratoDepth = 0.3,
                                      .voiceVibratoFrequency = 6,
                                      .filterCutoff = 2,
                                      .filterStrength = 10,
                                      .filterResonance = 6,
                                      .attackDuration = 0.05,
                                      .holdDuration = 0.01,
                                      .decayDuration = 0.1,
                                      .sustainLevel = 0.5,
                                      .releaseDuration = 0.2,
                                      .filterEnable = true,
                                      .filterAttackDuration = 0.03,
                                      .filterDecayDuration = 0.15,
                                      .filterSustainLevel = 0.3,
                                      .filterReleaseDuration = 0.2,
                                      .pitchAttackDuration = 0.02,
                                      .pitchDecayDuration = 0.05,
                                      .pitchSustainLevel = 0,
                                      .pitchReleaseDuration = 0.1,
                                      .pitchADSRSemitones = 2,
                                      .glideRate = 0.1}};
    scene.events = {{0, 0x90, 57, 100},     {1003, 0x90, 64, 80},   {20517, 0x90, 69, 127},
                    {30000, 0x80, 57, 0},   {36001, 0x90, 57, 110}, {40011, 0x80, 64, 0},
                    {50001, 0x90, 69, 0},   {60007, 0x80, 57, 0},   {61234, 0x90, 52, 90},
                    {70015, 0x80, 52, 0},   {88007, 0x90, 60, 100}, {94001, 0x80, 60, 0}};
    // The last note starts after every voice has ended, in the middle of a chunk of an idle sampler.
    const Row row{"native sampler", 2.2, [&scene] { return scene.build(); }};
    std::vector<std::vector<float>> first;
    for (const std::uint32_t cycle : kAnyCycleSizes) {
        SCOPED_TRACE("cycles of " + std::to_string(cycle));
        const auto out = render(row, cycle);
        if (cycle == kAnyCycleSizes[0]) {
            first = out;
            EXPECT_GT(peak(out[0]), 0.1) << "the sampler sounds";
            const std::vector<float> beforeLast(out[0].begin() + 86000, out[0].begin() + 88007);
            EXPECT_EQ(peak(beforeLast), 0.0) << "silent before the last note";
            continue;
        }
        // A block read from its start position rounds where the block starts: within -110 dB of
        // full scale at every cycle size (the render-path test holds each to a reference).
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ(firstDifference(out[c], first[c], std::pow(10.0, -110.0 / 20.0)), "") << "channel " << c;
    }
}

TEST_F(CycleSizeRender, NativeSamplerEnvelopesTakeTheirTimeAtEveryCycleSize) {
    // A constant sample makes the output the amplitude envelope itself (velocity 127, volume 1).
    // Attack 0.1 s, decay 0.2 s to a sustain of 0.5, release 0.3 s; the note starts and ends
    // inside chunks of the grid.
    constexpr double kLevel = 0.5, kAttack = 0.1, kDecay = 0.2, kSustain = 0.5, kRelease = 0.3;
    constexpr std::int64_t kOn = 1003, kOff = 30011;
    SamplerScene scene{.sample = std::vector<float>(4410, float(kLevel)),
                       .parameters = {.attackDuration = kAttack,
                                      .decayDuration = kDecay,
                                      .sustainLevel = kSustain,
                                      .releaseDuration = kRelease}};
    scene.events = {{kOn, 0x90, 69, 127}, {kOff, 0x80, 69, 0}};
    const Row row{"native sampler envelope", 1.2, [&scene] { return scene.build(); }};
    const double rate = TWSettings::sampleRate();
    // The curves of the amplitude envelope: the attack aims e^−1.5 beyond its peak, the decay and
    // the release e^−4.95 beyond their ends.
    const double attackTco = std::exp(-1.5), fallTco = std::exp(-4.95);
    const std::pair<const char*, double> crossings[] = {
        {"attack to -3 dB", double(kOn) + kAttack * rate * segmentFraction(0, 1, std::sqrt(0.5), attackTco)},
        {"decay halfway", double(kOn) + (kAttack + kDecay * segmentFraction(1, kSustain, (1 + kSustain) / 2, fallTco)) *
                                            rate},
        {"release to -20 dB", double(kOff) + kRelease * rate * segmentFraction(kSustain, 0, kSustain / 10, fallTco)},
    };
    // The control step comes once per 16 frames and the gain reaches each step's value over the
    // next 16: a crossing lands within two steps of the curve's.
    constexpr double kTolerance = 2 * 16;
    for (const std::uint32_t cycle : kAnyCycleSizes) {
        SCOPED_TRACE("cycles of " + std::to_string(cycle));
        const auto out = render(row, cycle);
        const std::vector<float>& left = out[0];
        ASSERT_EQ(left[std::size_t(kOn) - 1], 0.0f) << "silent before the note";
        const auto firstFrame = [&](std::size_t from, auto reached) {
            for (std::size_t i = from; i < left.size(); ++i)
                if (reached(double(left[i]) / kLevel)) return double(i);
            return -1.0;
        };
        const double measured[] = {
            firstFrame(std::size_t(kOn), [](double g) { return g >= std::sqrt(0.5); }),
            firstFrame(std::size_t(kOn + kAttack * rate), [&](double g) { return g <= (1 + kSustain) / 2; }),
            firstFrame(std::size_t(kOff), [&](double g) { return g <= kSustain / 10; }),
        };
        for (std::size_t k = 0; k < std::size(crossings); ++k)
            EXPECT_NEAR(measured[k], crossings[k].second, kTolerance) << crossings[k].first;
        // The sustain holds its level between the decay and the note off.
        EXPECT_NEAR(left[std::size_t(kOff) - 1] / kLevel, kSustain, 1e-4);
    }
}

TEST_F(CycleSizeRender, WaveStackSynthEnvelopesTakeTheirTimeAtEveryCycleSize) {
    // A 0.2 s attack from the note on at frame 0 and a 0.3 s release from the note off at 16384:
    // the envelopes take their time at every cycle size.
    const Row row{"wave-stack synth", 1.2, [] {
                      auto synth = TWSynth::make({.attackDuration = 0.2, .releaseDuration = 0.3});
                      return Scene{synth,
                                   {{0, [synth] { synth->play(60, 127, 261.6255653, 0); }},
                                    {8 * kGrid, [synth] { synth->stop(60); }}},
                                   {}};
                  }};
    const double rate = TWSettings::sampleRate();
    const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    const auto meanSquare = [](const std::vector<float>& samples, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return sum / double(to - from);
    };
    const double noteOff = double(8 * kGrid) / rate;
    for (const std::uint32_t cycle : kCycleSizes) {
        SCOPED_TRACE("cycles of " + std::to_string(cycle));
        const auto out = render(row, cycle);
        // Power over 0.1 s stretches against the sustained note's, which the oscillators' random
        // phases move by less than the bounds allow: the 0.2 s attack gives the first 0.1 s about
        // a fifth of the sustained power (an attack 16 times as fast, nine tenths), and 0.1 s to
        // 0.2 s after the note off the 0.3 s release leaves about a hundredth (one 16 times as
        // fast, nothing).
        const double sustained = meanSquare(out[0], at(0.25), at(0.35));
        ASSERT_GT(sustained, 1e-4) << "the synth sounds";
        const double attack = meanSquare(out[0], 0, at(0.1)) / sustained;
        EXPECT_GT(attack, 0.05);
        EXPECT_LT(attack, 0.5);
        const double release = meanSquare(out[0], at(noteOff + 0.1), at(noteOff + 0.2)) / sustained;
        EXPECT_GT(release, 0.002);
        EXPECT_LT(release, 0.1);
    }
}

TEST_F(CycleSizeRender, EveryFamilyRendersTheSameAtEveryCycleSize) {
    for (const Row& row : rows()) {
        std::vector<std::vector<float>> first;
        for (const std::uint32_t cycle : kCycleSizes) {
            SCOPED_TRACE(std::string(row.family) + ", cycles of " + std::to_string(cycle));
            const auto out = render(row, cycle);
            if (cycle == kCycleSizes[0]) {
                first = out;
                EXPECT_GT(peak(out[0]), 0.01) << "the scene sounds";
                continue;
            }
            for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(firstDifference(out[c], first[c]), "") << "channel " << c;
        }
    }
}
