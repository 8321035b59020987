// Programs written with the operation builders, played by the operation nodes: every builder's
// program compiles and renders finite samples; spot checks of pitch, filtering, panning, the
// channel endings and the synth kick.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/OperationBasedEffect/TWOperationEffect.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Operations/TWOperation.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace operation_builders_play_test {

using Op = std::shared_ptr<TWOperation>;
using Channels = std::vector<std::vector<float>>;

// Turns operation programs into nodes, plays them through the shared engine and examines the
// samples and the log. The two table-driven tests run every listed builder and ask only for finite
// output and a clean log; the later ones check measured pitch, level and channel order. A program
// is built while its node is made, so build errors can be read from the log at once. Tests that
// play several nodes stop the engine between them, whereas the kick test keeps it running on
// purpose.
class OperationBuildersPlay : public kxtest::ManagerTest {
protected:
    // The engine is started only when it is not running, so a second call without a stop in
    // between carries on with the same engine. The kick test depends on this to trigger a node
    // that is already playing.
    Channels play(const std::shared_ptr<TWNode>& output, std::uint32_t frames) {
        TWManager::setOutput(output);
        if (!TWManager::engine()->isRunning()) TWManager::start();
        return filternodes::renderEngine(frames, 256);
    }
    // The fragment without its first letter matches both "Error" and "error". A message that fits
    // two fragments is added twice, so the sum is only good for comparing with zero.
    std::size_t compileErrors() const {
        return logCount("rror") + logCount("Could not") + logCount("Not enough") + logCount("failed");
    }
    static bool allFinite(const Channels& out) {
        for (const auto& channel : out)
            for (const float v : channel)
                if (!std::isfinite(v)) return false;
        return true;
    }
    // Covers the frames from `from` up to but not including `to`; `to` must be the larger, or the
    // mean divides by zero. Callers use `from` to leave out the start of a sound.
    static double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(to - from));
    }
    /// A started generator of `operation`.
    static std::shared_ptr<TWOperationGenerator> generator(std::function<std::shared_ptr<TWParameter>()> operation) {
        // The lambda holds `operation` by reference, which is enough because make runs it before
        // returning.
        auto node = TWOperationGenerator::make(
            [&](const TWOperationGenerator::ParameterOperations&) { return operation(); });
        node->start();
        return node;
    }
};

} // namespace operation_builders_play_test

using namespace operation_builders_play_test;

TEST_F(OperationBuildersPlay, EveryGeneratorBuilderCompilesAndPlays) {
    // One trigger operation is shared by all the entries that need one; the closures copy the
    // pointer.
    const Op t = TWOperation::trigger();
    // The entries are functions, not finished operations, so each program is built inside make for
    // its own node.
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<TWParameter>()>>> builders{
        {"sineWave", [] { return TWOperation::sineWave(440, 0.5); }},
        {"squareWave", [] { return TWOperation::squareWave(440, 0.5, 0.5); }},
        {"sawtoothWave", [] { return TWOperation::sawtoothWave(440, 0.5); }},
        {"triangleWave", [] { return TWOperation::triangleWave(440, 0.5); }},
        {"square", [] { return TWOperation::square(440, 0.5, 0); }},
        {"sawtooth", [] { return TWOperation::sawtooth(440, 0.5, 0); }},
        {"reverseSawtooth", [] { return TWOperation::reverseSawtooth(440, 0.5, 0); }},
        {"triangle", [] { return TWOperation::triangle(440, 0.5, 0); }},
        {"two squares", [] { return TWOperation::square(440, 0.5, 0) + TWOperation::square(660, 0.5, 0); }},
        {"morphingOscillator", [] { return TWOperation::morphingOscillator(440, 0.5, 1.5); }},
        {"fmOscillator", [] { return TWOperation::fmOscillator(440, 1, 2, 1, 0.5); }},
        {"phasor", [] { return TWOperation::phasor(2, 0.25); }},
        {"whiteNoise", [] { return TWOperation::whiteNoise(0.5); }},
        {"pinkNoise", [] { return TWOperation::pinkNoise(0.5); }},
        {"brownianNoise", [] { return TWOperation::brownianNoise(0.5); }},
        {"jitter", [] { return TWOperation::jitter(1, 1, 10); }},
        {"randomNumberPulse", [] { return TWOperation::randomNumberPulse(0, 1, 10); }},
        {"randomVertexPulse", [] { return TWOperation::randomVertexPulse(0, 1, 10); }},
        {"metronome", [] { return TWOperation::metronome(100); }},
        {"periodicTrigger", [] { return TWOperation::periodicTrigger(0.01); }},
        {"lineSegment", [t] { return TWOperation::lineSegment(t, 0, 1, 0.01); }},
        {"exponentialSegment", [t] { return TWOperation::exponentialSegment(t, 1, 0.01, 0.01); }},
        {"pluckedString", [t] { return TWOperation::pluckedString(t, 220, 0.5, 110); }},
        {"vocalTract", [] { return TWOperation::vocalTract(160, 0.5, 2.5, 0.6, 0); }},
        {"triggeredWithEnvelope", [t] { return TWOperation::sineWave(440, 1)->triggeredWithEnvelope(t, 0.01, 0.1, 0.1); }},
        {"gatedADSREnvelope", [t] { return TWOperation::sineWave(440, 1)->gatedADSREnvelope(t, 0.01, 0.1, 0.5, 0.1); }},
        {"portamento", [] { return TWOperation::randomNumberPulse(100, 200, 10)->portamento(0.05); }},
        {"count", [] { return TWOperation::metronome(100)->count(4, true); }},
        {"increment", [t] { return TWOperation::literal(std::string("0.5 "))->increment(t, 0.1, 0, 1); }},
        {"scale", [] { return TWOperation::sineWave(1, 1)->scale(100, 200); }},
        {"save", [] { return TWOperation::sineWave(1, 1)->save(5); }},
        {"math", [] {
             // x swings between -10 and 10, so the logarithms take abs(x) + 1, which is at least 1
             // and keeps them finite when x passes zero.
             const Op x = TWOperation::sineWave(1, 10);
             return abs(x) + floor(x) + fract(x) + log(abs(x) + 1) + log10(abs(x) + 1) + round(x) +
                    (x->midiNoteToFrequency() / 1000) - x * 2;
         }},
        {"operators", [] {
             // Panning turns the mono sine into a stereo operation, so the operators here are the
             // stereo ones, with a number on either side. The literal supplies two zeros, one per
             // channel.
             const auto s = TWOperation::sineWave(440, 0.5)->pan(0);
             return (-s + s * 2 - 0.5 * s) / 2 + TWStereoOperation::literal(std::string("0 0 "));
         }},
        {"extrema and mixer", [] {
             // The number stands second in max and first in min, so both argument orders are
             // compiled.
             const Op x = TWOperation::sineWave(3, 1);
             return mixer(max(x, 0.2), min(0.5, x), 0.25);
         }},
        {"parameters", [] { return TWOperation::sineWave(TWOperation::parameters()[1], TWOperation::parameters()[2]); }},
    };
    for (const auto& [name, build] : builders) {
        const auto node = generator(build);
        const Channels out = play(node, 4096);
        EXPECT_TRUE(allFinite(out)) << name;
        // Log counts add up over the loop: after one builder fails, the later ones report errors
        // too, and the first name printed is the culprit.
        EXPECT_EQ(compileErrors(), 0u) << name << ": " << node->quill();
        // Stopping here makes the next play start the engine afresh with the next node.
        TWManager::stop();
    }
}

TEST_F(OperationBuildersPlay, EveryEffectBuilderCompilesAndPlays) {
    using Effect = std::function<std::shared_ptr<TWParameter>(const std::shared_ptr<TWStereoOperation>&)>;
    const std::vector<std::pair<const char*, Effect>> effects{
        {"lowPassFilter", [](auto in) { return in->lowPassFilter(1000); }},
        {"highPassFilter", [](auto in) { return in->highPassFilter(1000); }},
        {"lowPassButterworthFilter", [](auto in) { return in->lowPassButterworthFilter(1000); }},
        {"highPassButterworthFilter", [](auto in) { return in->highPassButterworthFilter(1000)->dcBlock(); }},
        {"moogLadderFilter", [](auto in) { return in->moogLadderFilter(1000, 0.5); }},
        {"korgLowPassFilter", [](auto in) { return in->korgLowPassFilter(1000, 1, 0.5); }},
        {"threePoleLowPassFilter", [](auto in) { return in->threePoleLowPassFilter(0.1, 1000, 0.5); }},
        {"resonantFilter", [](auto in) { return in->resonantFilter(1000, 100); }},
        {"modalResonanceFilter", [](auto in) { return in->modalResonanceFilter(1000, 50); }},
        {"stringResonator", [](auto in) { return in->stringResonator(1000, 0.9); }},
        {"dcBlock", [](auto) { return TWOperation::leftInput()->dcBlock(); }},
        {"autoWah", [](auto in) { return in->autoWah(0.5, 0.2); }},
        {"delay", [](auto in) { return in->delay(0.01, 0.3); }},
        {"variableDelay", [](auto in) { return in->variableDelay(0.01, 0.3, 0.1); }},
        {"smoothDelay", [](auto in) { return in->smoothDelay(0.01, 0.3, 256, 0.1); }},
        {"reverberateWithChowning", [](auto in) { return in->reverberateWithChowning(); }},
        {"reverberateWithCombFilter", [](auto in) { return in->reverberateWithCombFilter(1, 0.1); }},
        {"reverberateWithFlatFrequencyResponse",
         [](auto in) { return in->reverberateWithFlatFrequencyResponse(1, 0.1); }},
        {"reverberateWithCostello", [](auto in) { return in->reverberateWithCostello(0.6, 4000); }},
        {"distort", [](auto in) { return in->distort(1, 1, 0, 0); }},
        {"clip", [](auto in) { return in->clip(0.2); }},
        {"bitCrush", [](auto in) { return in->bitCrush(8, 8000); }},
        {"pitchShift", [](auto in) { return in->pitchShift(7); }},
        {"trackedAmplitude", [](auto in) { return in->trackedAmplitude(0); }},
        {"pan", [](auto in) { return in->pan(0.5); }},
        {"stereoPan", [](auto in) { return in->stereoPan(0.5); }},
    };
    for (const auto& [name, build] : effects) {
        // Every effect gets a source of its own, so no oscillator state carries over from the
        // effect before.
        const auto source = generator([] { return TWOperation::sineWave(440, 0.5); });
        // The effect's builder receives the source as a stereo operation. Entries may return a
        // mono or a stereo result, and the dcBlock entry ignores the argument and reads the left
        // input itself.
        const auto effect = TWOperationEffect::make(
            source, [&](const std::shared_ptr<TWStereoOperation>& in, const TWOperationEffect::ParameterOperations&) {
                return build(in);
            });
        const Channels out = play(effect, 4096);
        EXPECT_TRUE(allFinite(out)) << name;
        EXPECT_EQ(compileErrors(), 0u) << name;
        TWManager::stop();
    }
}

TEST_F(OperationBuildersPlay, SpotChecksOfPitchFilteringAndPanning) {
    const double rate = TWSettings::sampleRate();
    const Channels sine = play(generator([] { return TWOperation::sineWave(440, 0.5); }), 8192);
    EXPECT_NEAR(kxtest::measureSine(sine[0], rate).frequency, 440, 0.5);
    // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354; the first 1024 frames are left out
    // of the measurement.
    EXPECT_NEAR(rms(sine[0], 1024, 8192), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(sine[0], sine[1]) << "a one-channel operation plays on both channels";
    TWManager::stop();

    const auto high = generator([] { return TWOperation::sineWave(5000, 0.5); });
    const auto filtered = TWOperationEffect::make(
        high, [](const std::shared_ptr<TWStereoOperation>& in, const TWOperationEffect::ParameterOperations&) {
            return in->lowPassButterworthFilter(200);
        });
    const Channels low = play(filtered, 8192);
    // The stereo input is summed (twice the level) before the filter, two octaves of 12 dB.
    EXPECT_LT(rms(low[0], 4096, 8192), 0.02);
    TWManager::stop();

    const Channels panned = play(generator([] { return TWOperation::sineWave(440, 0.5)->pan(-1); }), 4096);
    // Position -1 is fully left: channel 0 keeps nearly the 0.354 of the plain sine, and channel 1
    // must be practically empty.
    EXPECT_GT(rms(panned[0], 1024, 4096), 0.3);
    EXPECT_LT(rms(panned[1], 1024, 4096), 1e-6);
}

TEST_F(OperationBuildersPlay, ChannelEndingsPutTheFirstOnChannelZero) {
    // Constant programs give the same value in every frame, so whole channels can be compared
    // exactly, and two different constants reveal swapped channels.
    const Channels stereo = play(generator([] { return TWStereoOperation::literal(std::string("1 2 ")); }), 256);
    EXPECT_EQ(stereo[0], std::vector<float>(256, 1.0f));
    EXPECT_EQ(stereo[1], std::vector<float>(256, 2.0f));
    TWManager::stop();

    // The form with a channel count returns a list with one mono operation per channel, in
    // contrast to the single stereo operation above.
    auto pair = TWOperationGenerator::make(2, [](const TWOperationGenerator::ParameterOperations&) {
        return TWOperationGenerator::ParameterOperations{TWOperation::literal(3.0), TWOperation::literal(4.0)};
    });
    pair->start();
    const Channels two = play(pair, 256);
    EXPECT_EQ(two[0], std::vector<float>(256, 3.0f));
    EXPECT_EQ(two[1], std::vector<float>(256, 4.0f));
    TWManager::stop();

    // The stereo input unchanged comes out in place.
    const auto source = generator([] { return TWStereoOperation::literal(std::string("5 6 ")); });
    // Returning the input untouched tests only the way in and out of the effect: a swap on either
    // side alone would give 6 and 5.
    const auto through = TWOperationEffect::make(
        source, [](const std::shared_ptr<TWStereoOperation>& in, const TWOperationEffect::ParameterOperations&) {
            return in;
        });
    const Channels passed = play(through, 256);
    EXPECT_EQ(passed[0], std::vector<float>(256, 5.0f));
    EXPECT_EQ(passed[1], std::vector<float>(256, 6.0f));
}

TEST_F(OperationBuildersPlay, AResultThatIsNoOperationLeavesAnEmptyProgram) {
    // A null result must still yield a node, with an empty program and one logged message, since
    // the builder's return value is not checked by the caller.
    const auto node = TWOperationGenerator::make(
        [](const TWOperationGenerator::ParameterOperations&) -> std::shared_ptr<TWParameter> { return nullptr; });
    EXPECT_EQ(logCount("Operation initialization failed."), 1u);
    EXPECT_EQ(node->quill(), "");
    // Two channels are asked for but only one operation comes back, which is refused as a whole
    // instead of playing the one channel given.
    const auto few = TWOperationGenerator::make(
        2, [](const TWOperationGenerator::ParameterOperations& p) { return TWOperationGenerator::ParameterOperations{p[0]}; });
    EXPECT_EQ(logCount("Operation initialization failed."), 2u);
    EXPECT_EQ(few->quill(), "");
    // TWNumber is a parameter but not an operation, so it fits the return type and can only be
    // turned down when the effect is made. The input may be null here, as nothing is rendered.
    TWOperationEffect::make(nullptr, [](const std::shared_ptr<TWStereoOperation>&,
                                        const TWOperationEffect::ParameterOperations&) -> std::shared_ptr<TWParameter> {
        return std::make_shared<TWNumber>(1.0);
    });
    // The capital letter keeps this count apart from the two generator messages, which have
    // "initialization" in lower case.
    EXPECT_EQ(logCount("Initialization failed."), 1u);
}

TEST_F(OperationBuildersPlay, TheSynthKickSweepsDownAndDecays) {
    // Pitch and level are two line segments: the pitch falls from 120 to 40 Hz in 0.03 s, the
    // level from 1 to 0 in 0.3 s. Both start from the same node trigger, so all times below count
    // from one point.
    const auto kick = TWOperationGenerator::make([](const TWOperationGenerator::ParameterOperations&) {
        const Op frequency = TWOperation::lineSegment(TWOperation::trigger(), 120, 40, 0.03);
        const Op amplitude = TWOperation::lineSegment(TWOperation::trigger(), 1, 0, 0.3);
        return TWOperation::sineWave(frequency, amplitude);
    });
    kick->start();
    // The first render gets the node playing before it is triggered, so the pulse reaches a
    // running program.
    play(kick, 256);
    kick->trigger(0);
    const double rate = TWSettings::sampleRate();
    const Channels out = play(kick, static_cast<std::uint32_t>(0.5 * rate));
    // The trigger pulses on the next render's first frame; the segments start there.
    const std::size_t start = 256;
    // Converts seconds since the trigger into a frame of `out`. At 44100 Hz, 0.03 s becomes 256 +
    // 1323 = 1579.
    const auto at = [&](double seconds) { return start + static_cast<std::size_t>(seconds * rate); };
    // From 0.03 s on the pitch stays at 40 Hz.
    const std::vector<float> tail(out[0].begin() + long(at(0.04)), out[0].begin() + long(at(0.28)));
    // The window from 0.04 to 0.28 s lies after the sweep and before the level reaches zero, and
    // holds about 9.6 cycles at 40 Hz.
    EXPECT_NEAR(kxtest::measureSine(tail, rate).frequency, 40, 0.8);
    // The first half cycle is shorter than one at 40 Hz: the sweep starts higher.
    std::size_t crossing = start + 1;
    while (crossing < out[0].size() && !(out[0][crossing - 1] > 0 && out[0][crossing] <= 0)) ++crossing;
    // Half a cycle at 40 Hz takes 12.5 ms, so the limit is 10 ms; the sweep from 120 Hz gets there
    // after about 4.4 ms. If no crossing is found, the index stops at the end of the buffer and
    // the check fails.
    EXPECT_LT(double(crossing - start) / rate, 0.5 / 40 * 0.8);
    // The amplitude falls linearly from 1 to 0 over 0.3 s.
    double peakEarly = 0, peakLate = 0;
    for (std::size_t i = at(0.0); i < at(0.05); ++i) peakEarly = std::max(peakEarly, double(std::fabs(out[0][i])));
    for (std::size_t i = at(0.2); i < at(0.25); ++i) peakLate = std::max(peakLate, double(std::fabs(out[0][i])));
    // The first crest comes after about 2 ms, when the level has dropped by less than one percent,
    // so 0.85 leaves ample room.
    EXPECT_GT(peakEarly, 0.85);
    // At 0.2 s the level is 1 - 0.2 / 0.3 ≈ 0.333. Crests of a 40 Hz sine are 12.5 ms apart, so
    // the first one in the window can be at most 0.0125 / 0.3 ≈ 0.042 lower, within the tolerance
    // of 0.05.
    EXPECT_NEAR(peakLate, 1 - 0.2 / 0.3, 0.05);
    // The window opens 10 ms after the level segment ends, so the sine must be multiplied by zero
    // throughout.
    EXPECT_LT(rms(out[0], at(0.31), at(0.45)), 1e-4);
}
