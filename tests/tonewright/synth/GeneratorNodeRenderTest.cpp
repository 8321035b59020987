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

constexpr double kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

class GeneratorNodeRender : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        ASSERT_EQ(TWSettings::sampleRate(), kRate);
    }
    void TearDown() override {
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
    std::function<TWToggleable&(TWNode&)> toggle;
    std::function<void(TWNode&, double)> setAmplitude;
    std::function<double(TWNode&)> amplitude;
    std::function<void(TWNode&, double)> setRampDuration;
    std::function<float(TWNode&)> kernelAmplitude;
    double slope; ///< dB per octave
};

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
    node->start();
    EXPECT_TRUE(node->isStarted());
    play(node);
    EXPECT_FALSE(node->isStarted()) << "the allocation initialised the kernel again";
    EXPECT_TRUE(silent(renderEngine(4096)));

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
    const auto node = playing(TWOscillator::make(table, 200, 0.5, 20, 1.1));
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 240.0, 0.5);
    for (int k : {1, 3, 5}) {
        EXPECT_NEAR(kxtest::toneAmplitude(out[0], kRate, 240.0 * k), 0.5 * cycleHarmonic(table->content(), k), 0.01)
            << "harmonic " << k;
    }
}

TEST_F(GeneratorNodeRender, TheFMOscillatorFollowsTheModulationFormula) {
    // carrier phase' = fc·c + I·(fc·m)·sin(modulator phase), modulator phase' = fc·m; out = A·sin(carrier).
    struct Case {
        double base, carrier, modulating, index, amplitude;
    };
    for (const Case& c : {Case{440, 1, 1, 1, 1}, Case{220, 2, 0.5, 3, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.base << " Hz, index " << c.index);
        const auto node = playing(TWFMOscillator::make(std::make_shared<TWTable>(TWTableType::sine), c.base, c.carrier,
                                                       c.modulating, c.index, c.amplitude));
        const auto out = renderEngine(4096);
        double carrier = 0;
        double modulator = 0;
        double worst = 0;
        for (std::size_t n = 0; n < out[0].size(); ++n) {
            const double expected = c.amplitude * std::sin(kTwoPi * carrier);
            worst = std::max(worst, std::abs(out[0][n] - expected));
            const double modulatorFrequency = c.base * c.modulating;
            carrier += (c.base * c.carrier + c.index * modulatorFrequency * std::sin(kTwoPi * modulator)) / kRate;
            modulator += modulatorFrequency / kRate;
        }
        EXPECT_LT(worst, 5e-3);
        TWManager::stop();
    }
}

TEST_F(GeneratorNodeRender, FMValuesAboveTheRangeAreStoredAndLimitedByTheKernel) {
    const auto node = playing(TWFMOscillator::make());
    node->setCarrierMultiplier(2000);
    node->setModulatingMultiplier(1e6);
    node->setModulationIndex(5000);
    renderEngine(512);
    EXPECT_EQ(node->carrierMultiplier(), 2000.0);
    EXPECT_EQ(node->modulationIndex(), 5000.0);
    for (std::uint64_t address : {1u, 2u, 3u}) EXPECT_EQ(node->internalAU()->parameterWithAddress(address), 1000.0f);
}

TEST_F(GeneratorNodeRender, TheMorphingIndexBlendsTheTables) {
    const auto defaults = TWMorphingOscillator::make();
    const auto& tables = defaults->waveformArray();
    ASSERT_EQ(tables.size(), 4u);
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
    EXPECT_GT(first, 0.5);
    // A square: odd harmonics at 1/k of the fundamental, no even ones.
    EXPECT_NEAR(harmonic(out[0], 3) / first, 1.0 / 3, 0.02);
    EXPECT_NEAR(harmonic(out[0], 5) / first, 1.0 / 5, 0.02);
    EXPECT_LT(harmonic(out[0], 2) / first, 0.01);
    EXPECT_LT(harmonic(out[0], 4) / first, 0.01);

    // A quarter-period pulse has its fourth harmonic missing and a second one.
    node->setPulseWidth(0.25);
    renderEngine(16384);
    const auto narrow = renderEngine(16384);
    const double narrowFirst = harmonic(narrow[0], 1);
    EXPECT_NEAR(harmonic(narrow[0], 2) / narrowFirst, std::sin(std::numbers::pi / 2) / 2 / std::sin(std::numbers::pi / 4), 0.03);
    EXPECT_LT(harmonic(narrow[0], 4) / narrowFirst, 0.02);

    node->setPulseWidth(1.5);
    EXPECT_EQ(node->pulseWidth(), 1.5);
    EXPECT_TRUE(finite(renderEngine(4096)));
}

TEST_F(GeneratorNodeRender, PhaseDistortionZeroIsAnUndistortedSine) {
    const auto node = playing(TWPhaseDistortionOscillator::make());
    const auto out = renderEngine(32768);
    EXPECT_NEAR(kxtest::peakFrequency(out[0], 0, 32768, kRate), 440.0, 0.5);
    EXPECT_NEAR(harmonic(out[0], 1), 1.0, 0.01);
    for (int k : {2, 3, 4, 5}) EXPECT_LT(harmonic(out[0], k), 1e-3) << "harmonic " << k;

    // Distortion bends the sine: harmonics appear.
    node->setPhaseDistortion(0.8);
    renderEngine(16384);
    const auto bent = renderEngine(16384);
    EXPECT_GT(harmonic(bent[0], 2), 0.05);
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

        EXPECT_GT(filternodes::rms(loud[0]), 0.01);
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
        m.setRampDuration(*node, 0);
        m.setAmplitude(*node, 2);
        const auto out = renderEngine(4096);
        EXPECT_EQ(m.amplitude(*node), 2.0);
        EXPECT_EQ(m.kernelAmplitude(*node), 1.0f);
        for (float x : out[0]) ASSERT_LE(std::abs(x), 1.0f);

        m.toggle(*node).stop();
        EXPECT_FALSE(m.toggle(*node).isStarted());
        EXPECT_TRUE(silent(renderEngine(1024)));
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
        for (const Case& c : {Case{0, 10000}, Case{0.01, 441}}) {
            SCOPED_TRACE(testing::Message() << m.name << ", ramp duration " << c.rampDuration);
            TWManager::setEngine(offlineEngine());
            const auto node = m.make(1);
            play(node);
            if (c.rampDuration > 0) m.setRampDuration(*node, c.rampDuration);
            renderEngine(512);
            m.setAmplitude(*node, 0);
            const auto out = renderEngine(12288);
            // The ramp's value is taken every 8 frames.
            const std::size_t end = silentFrom(out[0]);
            EXPECT_GE(end + 8, c.frames);
            EXPECT_LE(end, c.frames + 8);
            TWManager::stop();
        }
    }
}

TEST_F(GeneratorNodeRender, NoiseSpectraFallByTheirSlopes) {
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
        std::vector<double> power(kFrame / 2 + 1, 0.0);
        for (std::size_t f = 0; f < kFrames; ++f) {
            const auto& magnitudes = spectrum(out[0].data() + f * kFrame);
            for (std::size_t b = 0; b < power.size(); ++b) power[b] += magnitudes[b] * magnitudes[b];
        }
        // Mean power per octave band from 100 Hz to 10 kHz (about 6.6 octaves), and the
        // least-squares slope of its level over the octaves.
        std::vector<double> octaves;
        std::vector<double> levels;
        for (double low = 100; low * 2 <= 10000 * 1.01; low *= std::sqrt(2.0)) {
            double sum = 0;
            int count = 0;
            for (std::size_t b = 1; b < power.size(); ++b) {
                const double frequency = double(b) * kRate / kFrame;
                if (frequency >= low && frequency < low * 2) {
                    sum += power[b];
                    ++count;
                }
            }
            ASSERT_GT(count, 0);
            octaves.push_back(std::log2(low * std::sqrt(2.0) / 100));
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
            sxy += (octaves[i] - mx) * (levels[i] - my);
            sxx += (octaves[i] - mx) * (octaves[i] - mx);
        }
        EXPECT_NEAR(sxy / sxx, m.slope, 1.0) << "dB per octave";
    }
}
