// Generator nodes rendered offline through the engine at 44.1 kHz, checked against the waveform
// formulas computed here, the tables' own harmonics and the noises' spectral slopes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "GeneratorNodeTestSupport.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Noise/TWNoiseGenerators.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWFMOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWMorphingOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPWMOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPhaseDistortionOscillator.hpp"
#include "tests/support/Spectrum.hpp"

namespace generator_node_render_test {

using namespace generatornodes;
using filternodes::renderEngine;

// Has to equal the engine's rate, because the expected waveforms, tone frequencies and frame
// counts are worked out from it. SetUp checks that.
constexpr double kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Csound 6.18 (Debian's csound64 library), every sixteenth sample of the first 4096: 44.1 kHz,
// ksmps 1, a 4096-point sine (ftgen 1, 0, 4096, 10, 1) read by "tablei apd, 1, 1, 0, 1" through
// "apd pdhalf aph, 0.8" of "aph phasor 440".
const float kCsoundPhaseDistortion[] = {
    0, 0.528844707, 0.897680549, 0.994911663, 0.791119405, 0.347963536, -0.969949867, 0.398621939,
    0.823329352, 0.998927953, 0.872287972, 0.481725802, -0.471985491, 0.259774555, 0.731164525, 0.981331346,
    0.934583632, 0.605065401, 0.0924769615, 0.115306667, 0.623180154, 0.942502563, 0.976658552, 0.715313748,
    0.237541667, -0.281111053, 0.5017126, 0.883281706, 0.997602398, 0.8100855, 0.377466902, -0.999232236,
    0.369389943, 0.804950082, 0.996962026, 0.887330166, 0.509225231, -0.205123549, 0.22907513, 0.70920248,
    0.974751292, 0.945376476, 0.629965919, 0.123950998, 0.0838040229, 0.598110503, 0.931450751, 0.982968533,
    0.737076609, 0.268172609, -0.539550585, 0.474077746, 0.867997258, 0.999292992, 0.828239846, 0.406592001,
    -0.947927111, 0.339787786, 0.785763699, 0.993996657, 0.901483211, 0.536214324, 0.00870674574, 0.198146136,
    0.686529286, 0.967194119, 0.955222005, 0.654235059, 0.155300729, 0.0522173854, 0.572441065, 0.91946528,
    0.98829353, 0.758100698, 0.298534609, -0.754475672, 0.44596746, 0.851842805, 0.999982246, 0.845563997,
    0.435309365, -0.820172199, 0.309844864, 0.76578978, 0.990035255, 0.914732593, 0.562665725, 0.0403571862,
    0.167018438, 0.663168055, 0.958667768, 0.964109948, 0.677848198, 0.186494829, 0.0205783875, 0.546197964,
    0.906558457, 0.99262773, 0.778364684, 0.328597456, -0.908552785, 0.417410281, 0.83483476, 0.999668927,
    0.8620404, 0.463590522, -0.626270535, 0.279591468, 0.745048497, 0.985081196, 0.92706493, 0.588553304,
    0.0719671894, 0.135723385, 0.639142269, 0.949180158, 0.972031399, 0.700782098, 0.217502028, -0.0995678448,
    0.51940749, 0.892742572, 0.995966908, 0.797848708, 0.358330966, -0.989355238, 0.388434769, 0.816989527,
    0.998353585, 0.877652995, 0.491407016, -0.381860481, 0.249057845, 0.723560024, 0.979139792, 0.938468303,
    0.613850933, 0.103505023, 0.104292289, 0.614475511, 0.938741241, 0.978978828, 0.72301351, 0.248291129,
    -0.375266928, 0.492096152, 0.878031997, 0.998308078, 0.816532896, 0.387705183, -0.990366674, 0.359069756,
    0.798325571, 0.996037843, 0.892385699, 0.518730812, -0.106653625, 0.218274496, 0.701346498, 0.972217241,
    0.948930761, 0.638533133, 0.134939135, 0.0727566291, 0.589193025, 0.927361656, 0.984944669, 0.744520093,
    0.278831426, -0.620700868, 0.464291714, 0.86244154, 0.999648222, 0.834398548, 0.416690898, -0.91150562,
    0.329344942, 0.778861561, 0.992723295, 0.906223879, 0.545534813, 0.01978702, 0.187272428, 0.678430066,
    0.964319716, 0.958442069, 0.662575492, 0.166237997, 0.0411480648, 0.563320001, 0.915052028, 0.989923318,
    0.765280631, 0.309092227, -0.816075638, 0.436021898, 0.845986191, 0.999986496, 0.851428092, 0.445258903,
    -0.759132147, 0.299289992, 0.75861652, 0.988413874, 0.91915398, 0.571791913, 0.0514269047, 0.156082625,
    0.654833354, 0.955455838, 0.966992971, 0.685953575, 0.197370185, 0.00949824587, 0.536882154, 0.901825472,
    0.993910016, 0.78527388, 0.339043145, -0.945634422, 0.407314923, 0.828683125, 0.999322719, 0.867603925,
    0.473380537, -0.545534813, 0.268934989, 0.737611311, 0.983113942, 0.931162409, 0.597475825, 0.0830152549,
    0.124736353, 0.630580469, 0.945634422, 0.974574177, 0.708644071, 0.228304597, -0.198146136, 0.509906326,
    0.887695072, 0.996899968, 0.804480031, 0.368654326, -0.998927953, 0.378199798, 0.810549474, 0.997656739,
    0.882910188, 0.501027822, -0.287940369, 0.2383105, 0.715866756, 0.976828118, 0.942237619, 0.622561039
};

// Fixture for tests that render real audio, with no recording units in between. The usual path is
// playing(), then renderEngine() for a block of samples per channel, then a measurement. Tests
// that loop over several nodes stop the manager after each, and TearDown stops it for the others.
class GeneratorNodeRender : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a different rate shows up
        // here once and not as a string of wrong frequencies.
        ASSERT_EQ(TWSettings::sampleRate(), kRate);
    }
    void TearDown() override {
        // The engine is stopped before the base fixture tears down.
        TWManager::stop();
        kxtest::ManagerTest::TearDown();
    }

    /// A node made by `make` as the output of a fresh engine, started after the engine.
    template <typename Node>
    static std::shared_ptr<Node> playing(const std::shared_ptr<Node>& node) {
        TWManager::setEngine(offlineEngine());
        play(node);
        node->start();
        return node;
    }
};

/// Amplitude of harmonic k (k × 440 Hz) of a render.
double harmonic(const std::vector<float>& samples, int k) {
    return kxtest::toneAmplitude(samples, kRate, 440.0 * k);
}

/// Harmonic k of one stored cycle.
double cycleHarmonic(const std::vector<float>& cycle, int k) {
    return kxtest::cycleHarmonic(cycle.data(), cycle.size(), k);
}

/// The noise members through one interface.
struct NoiseMember {
    const char* name;
    std::function<std::shared_ptr<TWNode>(double amplitude)> make;
    // Returns the same node seen as something that can be started and stopped, by reference, so
    // calls through it act on the node itself.
    std::function<TWToggleable&(TWNode&)> toggle;
    std::function<void(TWNode&, double)> setAmplitude;
    std::function<double(TWNode&)> amplitude;
    std::function<void(TWNode&, double)> setRampDuration;
    // Reads the amplitude from the unit, while the amplitude field reads the node. The two differ
    // once a value is outside the range: after setting 2 the node says 2 and the unit 1.
    std::function<float(TWNode&)> kernelAmplitude;
    // Power falling as 1/f halves per octave, about -3 dB; 1/f² quarters it, about -6 dB; a flat
    // spectrum gives 0.
    double slope; ///< dB per octave
};

// The lambdas capture nothing and get the class from the template argument alone. Address 0 is the
// amplitude, the single parameter of a noise.
template <typename Node>
NoiseMember noiseMember(const char* name, double slope) {
    return {name,
            [](double amplitude) { return std::static_pointer_cast<TWNode>(Node::make(amplitude)); },
            [](TWNode& n) -> TWToggleable& { return static_cast<Node&>(n); },
            [](TWNode& n, double v) { static_cast<Node&>(n).setAmplitude(v); },
            [](TWNode& n) { return static_cast<Node&>(n).amplitude(); },
            [](TWNode& n, double v) { static_cast<Node&>(n).setRampDuration(v); },
            [](TWNode& n) { return static_cast<Node&>(n).internalAU()->parameterWithAddress(0); },
            slope};
}

// Built on first use and kept for the whole run, so the returned reference stays valid across
// tests.
const std::vector<NoiseMember>& noiseMembers() {
    static const std::vector<NoiseMember> members{noiseMember<TWWhiteNoise>("white", 0),
                                                  noiseMember<TWPinkNoise>("pink", -3),
                                                  noiseMember<TWBrownianNoise>("Brownian", -6)};
    return members;
}

/// The frame after the last one that is not zero on the left channel.
std::size_t silentFrom(const std::vector<float>& samples) {
    std::size_t end = samples.size();
    while (end > 0 && samples[end - 1] == 0.0f) --end;
    return end;
}

} // namespace generator_node_render_test

using namespace generator_node_render_test;

TEST_F(GeneratorNodeRender, AnOscillatorSoundsOnlyWhenStartedAfterTheEngineRuns) {
    const auto node = TWOscillator::make();
    // Started with no engine yet. The node reports itself started, but that state does not survive
    // the allocation caused by play().
    node->start();
    EXPECT_TRUE(node->isStarted());
    play(node);
    EXPECT_FALSE(node->isStarted()) << "the allocation initialised the kernel again";
    EXPECT_TRUE(silent(renderEngine(4096)));

    // The same call after allocation takes effect, and the tone is expected at full amplitude 1
    // and alike on both channels.
    node->start();
    EXPECT_TRUE(node->isStarted());
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 440.0, 0.5);
    EXPECT_NEAR(harmonic(out[0], 1), 1.0, 0.01);
    EXPECT_EQ(out[0], out[1]);

    node->stop();
    EXPECT_FALSE(node->isStarted());
    EXPECT_TRUE(silent(renderEngine(1024)));
}

TEST_F(GeneratorNodeRender, TheOscillatorPlaysItsTableDetunedAndScaled) {
    // A square table at 200 Hz × 1.1 + 20 = 240 Hz, amplitude 0.5: the table's own harmonics.
    const auto table = std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096);
    // The numbers also settle the order of detuning. Multiplying first gives 200 × 1.1 + 20 = 240
    // Hz; adding first would give 220 × 1.1 = 242 Hz, well outside the 0.5 Hz tolerance.
    const auto node = playing(TWOscillator::make(table, 200, 0.5, 20, 1.1));
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 240.0, 0.5);
    for (int k : {1, 3, 5}) {
        // The table's own harmonic is scaled by the amplitude 0.5 before comparing, so pitch,
        // waveform and level are checked together.
        EXPECT_NEAR(kxtest::toneAmplitude(out[0], kRate, 240.0 * k), 0.5 * cycleHarmonic(table->content(), k), 0.01)
            << "harmonic " << k;
    }
}

TEST_F(GeneratorNodeRender, TheFMOscillatorFollowsTheModulationFormula) {
    // carrier phase' = fc·c + I·(fc·m)·sin(modulator phase), modulator phase' = fc·m; out = A·sin(carrier).
    struct Case {
        double base, carrier, modulating, index, amplitude;
    };
    // In the first case carrier and modulator both run at 440 Hz and the deviation is 1 × 440, so
    // the carrier swings between 0 and 880 Hz. In the second the carrier is 220 × 2 = 440 Hz, the
    // modulator 110 Hz and the deviation 3 × 110 = 330 Hz, a swing from 110 to 770 Hz.
    for (const Case& c : {Case{440, 1, 1, 1, 1}, Case{220, 2, 0.5, 3, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.base << " Hz, index " << c.index);
        const auto node = playing(TWFMOscillator::make(std::make_shared<TWTable>(TWTableType::sine), c.base, c.carrier,
                                                       c.modulating, c.index, c.amplitude));
        const auto out = renderEngine(4096);
        // Both phases are counted in cycles, not radians, and start at 0 like those of the freshly
        // started node.
        double carrier = 0;
        double modulator = 0;
        double worst = 0;
        for (std::size_t n = 0; n < out[0].size(); ++n) {
            // The sample is taken before the phases advance, so the first expected value is 0.
            const double expected = c.amplitude * std::sin(kTwoPi * carrier);
            worst = std::max(worst, std::abs(out[0][n] - expected));
            const double modulatorFrequency = c.base * c.modulating;
            // The carrier uses the modulator's phase from before its own step. Swapping these two
            // updates would move the modulation by one sample.
            carrier += (c.base * c.carrier + c.index * modulatorFrequency * std::sin(kTwoPi * modulator)) / kRate;
            modulator += modulatorFrequency / kRate;
        }
        // The largest error over all 4096 samples counts, so a phase that drifts away slowly fails
        // as well as a single bad sample.
        EXPECT_LT(worst, 5e-3);
        TWManager::stop();
    }
}

TEST_F(GeneratorNodeRender, FMValuesAboveTheRangeAreStoredAndLimitedByTheKernel) {
    const auto node = playing(TWFMOscillator::make());
    node->setCarrierMultiplier(2000);
    node->setModulatingMultiplier(1e6);
    node->setModulationIndex(5000);
    // Frames are rendered between setting and reading, so that changes sent through the tree have
    // come to the kernel.
    renderEngine(512);
    EXPECT_EQ(node->carrierMultiplier(), 2000.0);
    EXPECT_EQ(node->modulationIndex(), 5000.0);
    // Addresses 1, 2 and 3 are the carrier multiplier, the modulating multiplier and the index.
    // Given 2000, 1e6 and 5000, each reads as the upper limit, 1000.
    for (std::uint64_t address : {1u, 2u, 3u}) EXPECT_EQ(node->internalAU()->parameterWithAddress(address), 1000.0f);
}

TEST_F(GeneratorNodeRender, TheMorphingIndexBlendsTheTables) {
    // This node is never played; it only supplies the default tables, from which both the test
    // nodes and the expected cycles are made.
    const auto defaults = TWMorphingOscillator::make();
    const auto& tables = defaults->waveformArray();
    ASSERT_EQ(tables.size(), 4u);
    // Linear crossfade of two tables point by point: t = 0 gives the first, t = 1 the second.
    // Index 1.5 lies between tables 1 and 2 with t = 0.5.
    auto blend = [&](std::size_t a, std::size_t b, double t) {
        std::vector<float> out(4096);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<float>((1 - t) * tables[a]->content()[i] + t * tables[b]->content()[i]);
        }
        return out;
    };
    struct Case {
        double index;
        std::vector<float> cycle;
        const char* what;
    };
    // Index 4 goes out as position 4/3; dropping the whole part leaves 1/3, which is table 1. So
    // the wrap has a period of 3, not 4. Below zero there is no wrap, and -1 stays at the first
    // table.
    const std::vector<Case> cases{
        {0, tables[0]->content(), "the triangle"},
        {1.5, blend(1, 2, 0.5), "halfway between the square and the sine"},
        {4, tables[1]->content(), "4 wraps to 1, the square"},
        {-1, tables[0]->content(), "a negative index is the triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto node = playing(TWMorphingOscillator::make(tables, 440, 0.5, c.index));
        const auto out = renderEngine(16384);
        // The second harmonic is there for contrast: triangle, square and sine have next to none,
        // so a table with even harmonics mixed in by mistake would show.
        for (int k : {1, 2, 3, 5}) {
            EXPECT_NEAR(harmonic(out[0], k), 0.5 * cycleHarmonic(c.cycle, k), 0.01) << "harmonic " << k;
        }
        TWManager::stop();
    }
}

TEST_F(GeneratorNodeRender, PulseWidthOneHalfIsASquareAndOtherWidthsGoThroughUnchanged) {
    const auto node = playing(TWPWMOscillator::make());
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 440.0, 0.5);
    const double first = harmonic(out[0], 1);
    // Makes sure there is a real tone before the ratios below divide by its level.
    EXPECT_GT(first, 0.5);
    // A square: odd harmonics at 1/k of the fundamental, no even ones.
    EXPECT_NEAR(harmonic(out[0], 3) / first, 1.0 / 3, 0.02);
    EXPECT_NEAR(harmonic(out[0], 5) / first, 1.0 / 5, 0.02);
    EXPECT_LT(harmonic(out[0], 2) / first, 0.01);
    EXPECT_LT(harmonic(out[0], 4) / first, 0.01);

    // A quarter-period pulse has its fourth harmonic missing and a second one.
    node->setPulseWidth(0.25);
    // This block is thrown away, so that the change of width has passed before the next one is
    // measured.
    renderEngine(16384);
    const auto narrow = renderEngine(16384);
    const double narrowFirst = harmonic(narrow[0], 1);
    EXPECT_NEAR(harmonic(narrow[0], 2) / narrowFirst, std::sin(std::numbers::pi / 2) / 2 / std::sin(std::numbers::pi / 4), 0.03);
    EXPECT_LT(harmonic(narrow[0], 4) / narrowFirst, 0.02);

    // Beyond a full period. The node stores it as given, and the sound is asked only to stay
    // finite, with no claim about its shape.
    node->setPulseWidth(1.5);
    EXPECT_EQ(node->pulseWidth(), 1.5);
    EXPECT_TRUE(finite(renderEngine(4096)));
}

TEST_F(GeneratorNodeRender, PhaseDistortionZeroIsAnUndistortedSine) {
    const auto node = playing(TWPhaseDistortionOscillator::make());
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 440.0, 0.5);
    EXPECT_NEAR(harmonic(out[0], 1), 1.0, 0.01);
    // The limit is tight, a thousandth of the fundamental, because even slight bending of the
    // phase would raise these harmonics.
    for (int k : {2, 3, 4, 5}) EXPECT_LT(harmonic(out[0], k), 1e-3) << "harmonic " << k;

}

TEST_F(GeneratorNodeRender, PhaseDistortionBendsTheSineAsCsoundsHalfSegmentDistortionDoes) {
    // Same settings as the reference table: a sine at 440 Hz, amplitude 1, distortion 0.8. A
    // change to any of them makes the stored samples useless.
    playing(TWPhaseDistortionOscillator::make(std::make_shared<TWTable>(TWTableType::sine), 440, 1, 0.8));
    const auto out = renderEngine(4096);
    double worst = 0;
    for (std::size_t i = 0; i < std::size(kCsoundPhaseDistortion); ++i) {
        // Entry i belongs to sample 16 × i. With 256 entries the last index is 4080, inside the
        // 4096 rendered frames.
        worst = std::max(worst, std::abs(double(out[0][16 * i]) - kCsoundPhaseDistortion[i]));
    }
    EXPECT_LT(worst, 2e-3);
}

TEST_F(GeneratorNodeRender, NoiseSoundsWithoutStartAtItsAmplitudeFromTheFirstSample) {
    for (const NoiseMember& m : noiseMembers()) {
        SCOPED_TRACE(m.name);
        // Each kernel starts its random sequence afresh: the same noise at two amplitudes.
        TWManager::setEngine(offlineEngine());
        const auto full = m.make(1);
        play(full);
        const auto loud = renderEngine(2048);
        TWManager::stop();
        TWManager::setEngine(offlineEngine());
        const auto half = m.make(0.5);
        play(half);
        const auto quiet = renderEngine(2048);
        TWManager::stop();

        // Rules out silence, for which the sample-by-sample comparison below would hold trivially.
        EXPECT_GT(filternodes::rms(loud[0]), 0.01);
        // Exact equality works because halving a float loses nothing in this range. It has to hold
        // from sample 0, so a fade from some other amplitude at the beginning would fail.
        for (std::size_t i = 0; i < quiet[0].size(); ++i) ASSERT_EQ(quiet[0][i], 0.5f * loud[0][i]) << i;
        EXPECT_EQ(quiet[0], quiet[1]);
        EXPECT_TRUE(m.toggle(*half).isStarted());
    }
}

TEST_F(GeneratorNodeRender, NoiseAmplitudeIsLimitedByTheKernelAndStopSilencesIt) {
    for (const NoiseMember& m : noiseMembers()) {
        SCOPED_TRACE(m.name);
        TWManager::setEngine(offlineEngine());
        const auto node = m.make(1);
        play(node);
        // No ramp, so the limited amplitude applies without a gradual approach.
        m.setRampDuration(*node, 0);
        // Twice the upper limit. The node answers 2, the kernel 1, and no sample may go beyond 1
        // in size.
        m.setAmplitude(*node, 2);
        const auto out = renderEngine(4096);
        EXPECT_EQ(m.amplitude(*node), 2.0);
        EXPECT_EQ(m.kernelAmplitude(*node), 1.0f);
        for (float x : out[0]) ASSERT_LE(std::abs(x), 1.0f);

        m.toggle(*node).stop();
        EXPECT_FALSE(m.toggle(*node).isStarted());
        EXPECT_TRUE(silent(renderEngine(1024)));
        // Starting again must bring back sound, not just the flag, hence the level check after it.
        m.toggle(*node).start();
        EXPECT_TRUE(m.toggle(*node).isStarted());
        EXPECT_GT(filternodes::rms(renderEngine(1024)[0]), 0.01);
        TWManager::stop();
    }
}

TEST_F(GeneratorNodeRender, AChangeRampsOverTenThousandSamplesUntilTheRampDurationIsSet) {
    struct Case {
        double rampDuration; ///< 0: never set
        std::size_t frames;
    };
    for (const NoiseMember& m : noiseMembers()) {
        // A duration of 0.01 s at 44100 Hz makes 441 frames. The first case leaves the duration
        // alone and expects 10000 frames.
        for (const Case& c : {Case{0, 10000}, Case{0.01, 441}}) {
            SCOPED_TRACE(testing::Message() << m.name << ", ramp duration " << c.rampDuration);
            TWManager::setEngine(offlineEngine());
            const auto node = m.make(1);
            play(node);
            // Zero marks the untouched case and must not be passed on, since setting a duration at
            // all is what ends the default ramp.
            if (c.rampDuration > 0) m.setRampDuration(*node, c.rampDuration);
            // Some sound is rendered first, so the fade starts from a node already running at
            // amplitude 1.
            renderEngine(512);
            // Fading to 0 makes the end of the ramp visible as the frame from which everything is
            // exactly zero.
            m.setAmplitude(*node, 0);
            // Longer than the longest ramp, 10000 frames, so the silence after it falls inside the
            // block.
            const auto out = renderEngine(12288);
            // The ramp's value is taken every 8 frames.
            const std::size_t end = silentFrom(out[0]);
            // One step of 8 frames is allowed either way: 9992 to 10008 for the default ramp, 433
            // to 449 for 441. The 8 is added on the left, so no unsigned subtraction can go below
            // zero.
            EXPECT_GE(end + 8, c.frames);
            EXPECT_LE(end, c.frames + 8);
            TWManager::stop();
        }
    }
}

TEST_F(GeneratorNodeRender, NoiseSpectraFallByTheirSlopes) {
    // 96 blocks of 4096 samples, close to nine seconds. A single spectrum of noise scatters widely
    // from bin to bin; summing the power of many blocks evens it out.
    constexpr std::size_t kFrame = 4096;
    constexpr std::size_t kFrames = 96;
    kxtest::MagnitudeSpectrum spectrum(kFrame);
    for (const NoiseMember& m : noiseMembers()) {
        SCOPED_TRACE(m.name);
        TWManager::setEngine(offlineEngine());
        const auto node = m.make(1);
        play(node);
        const auto out = renderEngine(kFrame * kFrames, 4096);
        TWManager::stop();
        // A real block of N samples has N/2 + 1 distinct bins, here 2049.
        std::vector<double> power(kFrame / 2 + 1, 0.0);
        for (std::size_t f = 0; f < kFrames; ++f) {
            // The blocks follow each other without overlap, so each rendered sample is used once.
            const auto& magnitudes = spectrum(out[0].data() + f * kFrame);
            for (std::size_t b = 0; b < power.size(); ++b) power[b] += magnitudes[b] * magnitudes[b];
        }
        // Mean power per octave band from 100 Hz to 10 kHz (about 6.6 octaves), and the
        // least-squares slope of its level over the octaves.
        std::vector<double> octaves;
        std::vector<double> levels;
        // Bands are an octave wide but start half an octave apart, so neighbours overlap. The
        // lower edges run from 100 to about 4525 Hz, which makes 12 bands, the highest ending near
        // 9051 Hz.
        for (double low = 100; low * 2 <= 10000 * 1.01; low *= std::sqrt(2.0)) {
            double sum = 0;
            int count = 0;
            for (std::size_t b = 1; b < power.size(); ++b) {
                // Bins are about 10.77 Hz apart, so the lowest band, 100 to 200 Hz, holds bins 10
                // to 18.
                const double frequency = double(b) * kRate / kFrame;
                if (frequency >= low && frequency < low * 2) {
                    sum += power[b];
                    ++count;
                }
            }
            // Guards the division by count below.
            ASSERT_GT(count, 0);
            // The band's position is its geometric centre in octaves above 100 Hz: 0.5 for the
            // first band, 1.0 for the next, up to 6.0.
            octaves.push_back(std::log2(low * std::sqrt(2.0) / 100));
            // Mean rather than sum: each octave holds twice as many bins as the one below, so sums
            // would rise by 3 dB per octave and white noise would not come out flat. Constant
            // factors, such as the number of blocks, shift all levels alike and leave the slope
            // unchanged.
            levels.push_back(10 * std::log10(sum / count));
        }
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < octaves.size(); ++i) {
            mx += octaves[i];
            my += levels[i];
        }
        mx /= double(octaves.size());
        my /= double(octaves.size());
        double sxy = 0, sxx = 0;
        for (std::size_t i = 0; i < octaves.size(); ++i) {
            // Covariance over variance gives the least-squares slope. Centring both series on
            // their means removes the overall loudness from the result.
            sxy += (octaves[i] - mx) * (levels[i] - my);
            sxx += (octaves[i] - mx) * (octaves[i] - mx);
        }
        EXPECT_NEAR(sxy / sxx, m.slope, 1.0) << "dB per octave";
    }
}
