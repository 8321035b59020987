// The unison: its network as built, the shifts per voice layout, the streams, blend and gain per
// layout and on-state, hostile detunes and stream counts, and offline renders: off passes the
// input sample for sample, two voices add the pitch a semitone up.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "Kestrix/Audio/Unison.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace unison_test {

using Channels = std::vector<std::vector<float>>;

constexpr double kUnisonRate = 44100;

/// Sample n of channel c: a sine of its own frequency and amplitude on each side.
float unisonTestSample(std::uint32_t c, std::int64_t n, double left, double right) {
    const double f = c == 0 ? left : right;
    const double a = c == 0 ? 0.5 : 0.3;
    return static_cast<float>(a * std::sin(2 * std::numbers::pi * f * double(n) / kUnisonRate));
}

std::shared_ptr<kxtest::SourceTWNode> unisonTestSource(double left, double right) {
    return kxtest::SourceTWNode::make(platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                    platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next)
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
                    output.channel(c)[i] = unisonTestSample(c, next, left, right);
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat()));
}

/// The shared engine's output for that many frames, rendered in cycles of 512 on a guarded
/// render thread.
Channels renderUnison(std::uint32_t frames) {
    const auto format = TWSettings::audioFormat();
    auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
    const auto engine = TWManager::engine();
    Channels out(format.channelCount(), std::vector<float>(frames));
    bool rendered = true;
    {
        const kxtest::RenderThread rendering;
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min<std::uint32_t>(512, frames - done);
            rendered = rendered && engine->renderOffline(n, *buffer) == platform::ManualRenderingStatus::Success;
            for (std::uint32_t c = 0; c < out.size(); ++c)
                std::copy_n(buffer->floatChannelData()[c], n, out[c].begin() + done);
            done += n;
        }
    }
    EXPECT_TRUE(rendered);
    return out;
}

/// The strongest frequency within [low, high] of the Hann-windowed spectrum of samples
/// [from, from + n), refined by a parabola through the log magnitudes around the peak bin; and
/// that peak's magnitude.
struct Peak {
    double frequency;
    double magnitude;
};
Peak unisonPeakIn(const std::vector<float>& samples, std::size_t from, std::size_t n, double low, double high) {
    const std::vector<float> part(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(from + n));
    const auto spectrum = kxtest::magnitudeSpectrum(part, n);
    const double binWidth = kUnisonRate / double(n);
    const auto first = std::size_t(std::ceil(low / binWidth));
    const auto last = std::size_t(std::floor(high / binWidth));
    std::size_t peak = first;
    for (std::size_t k = first; k <= last; ++k)
        if (spectrum[k] > spectrum[peak]) peak = k;
    const double a = std::log(spectrum[peak - 1] + 1e-30);
    const double b = std::log(spectrum[peak] + 1e-30);
    const double c = std::log(spectrum[peak + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
    return {(double(peak) + offset) * binWidth, spectrum[peak]};
}

class UnisonNode : public kxtest::ManagerTest {};

TEST_F(UnisonNode, AsTheGeneratorBankBuildsIt) {
    // Two streams, detune 0.01, gain 1: off, type four, the first shifter runs, blend 0.5.
    const auto unison = Unison::make(2, 0.01, 1);
    EXPECT_FALSE(unison->isOn);
    EXPECT_EQ(unison->stereoAmount, 0.0);
    EXPECT_EQ(unison->detuneCents, 0.01);
    EXPECT_EQ(unison->unisonType, UnisonType::four);
    EXPECT_EQ(unison->numberOfStreams, 2);
    EXPECT_EQ(unison->gain, 1.0);
    EXPECT_EQ(unison->combinedShiftedSignals()->volume(), 1.0);
    EXPECT_EQ(unison->dryWetMix()->balance(), 0.5);
    ASSERT_EQ(unison->pitchShifters().size(), 3u);
    ASSERT_EQ(unison->pitchMixers().size(), 3u);
    EXPECT_TRUE(unison->pitchShifters()[0]->isStarted());
    EXPECT_FALSE(unison->pitchShifters()[1]->isStarted());
    EXPECT_FALSE(unison->pitchShifters()[2]->isStarted());
    const double fourShifts[] = {1, -1.777, 2.554};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& shifter = *unison->pitchShifters()[i];
        EXPECT_NEAR(shifter.shift(), 0.01 * fourShifts[i], 1e-15) << i;
        EXPECT_EQ(shifter.windowSize(), 1024.0);
        EXPECT_EQ(shifter.crossfade(), 512.0);
    }

    // The wiring: input mixer → each shifter → its own mixer → the sum (wet); the input mixer is
    // also the blend's dry side; the blend's output is the unison's.
    const auto& e = *engine();
    const auto inputNode = unison->inputMixer()->avAudioNode();
    EXPECT_EQ(unison->inputNode(), inputNode);
    EXPECT_EQ(unison->outputNode(), unison->dryWetMix()->outputNode());
    const auto fed = e.outputConnectionPoints(inputNode, 0);
    EXPECT_EQ(fed.size(), 4u);
    EXPECT_NE(std::find(fed.begin(), fed.end(), unison->dryWetMix()->dryInput()), fed.end());
    const auto sum = unison->combinedShiftedSignals()->avAudioNode();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto shifterNode = unison->pitchShifters()[i]->outputNode();
        const auto mixerNode = unison->pitchMixers()[i]->avAudioNode();
        EXPECT_EQ(e.inputConnectionPoint(shifterNode, 0)->node, inputNode) << i;
        EXPECT_EQ(e.inputConnectionPoint(mixerNode, 0)->node, shifterNode) << i;
        EXPECT_FALSE(e.inputConnectionPoint(mixerNode, 1).has_value()) << "only its shifter";
        EXPECT_EQ(e.inputConnectionPoint(sum, platform::AudioNodeBus(i))->node, mixerNode) << i;
    }
    EXPECT_EQ(e.outputConnectionPoints(sum, 0), std::vector{unison->dryWetMix()->wetInput()});

    // Whatever is connected into the unison reaches the input mixer.
    const auto source = unisonTestSource(440, 440);
    source->connect(std::static_pointer_cast<TWInput>(unison));
    EXPECT_EQ(e.inputConnectionPoint(inputNode, 0)->node, source->avAudioNode());
}

TEST_F(UnisonNode, ShiftsAreMultiplesOfTheDetunePerLayout) {
    struct Case {
        UnisonType type;
        double multiples[3];
    };
    const Case cases[] = {
        {UnisonType::two, {1, -1.2, 1.4}},       {UnisonType::three, {1, -1.2, 1.4}},
        {UnisonType::four, {1, -1.777, 2.554}},  {UnisonType::fourHyper, {0.8, 1.2, 1.4}},
        {UnisonType::fourBeast, {0.8, -2.818, 2.818}},
    };
    const auto unison = Unison::make(2, 0.01, 1);
    for (const double d : {1.0, 0.37, -0.5, 0.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type.rawValue() << ", detune " << d);
            unison->unisonType = c.type;
            unison->detuneCents = d;
            unison->updateShifts();
            for (std::size_t i = 0; i < 3; ++i) {
                const auto& shifter = *unison->pitchShifters()[i];
                EXPECT_NEAR(shifter.shift(), c.multiples[i] * d, 1e-12) << "shifter " << i;
            }
        }
    }

    // Hostile detunes: NaN leaves every shift as it was; a huge one is kept by the node and
    // clamped by the kernel to its ±24 semitones.
    unison->unisonType = UnisonType::four;
    unison->detuneCents = 2;
    unison->updateShifts();
    unison->detuneCents = std::numeric_limits<double>::quiet_NaN();
    unison->updateShifts();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(unison->pitchShifters()[i]->shift(), 2 * (i == 1 ? -1.777 : 1 + 0.777 * double(i)), 1e-12);
    unison->detuneCents = 1e30;
    unison->updateShifts();
    // The kernel takes a tree write at its next render.
    TWManager::setOutput(unison);
    TWManager::start();
    renderUnison(512);
    TWManager::stop();
    EXPECT_EQ(unison->pitchShifters()[0]->internalAU()->parameterWithAddress(0), 24.0F);
    EXPECT_EQ(unison->pitchShifters()[1]->internalAU()->parameterWithAddress(0), -24.0F);
}

TEST_F(UnisonNode, TypesKeepTheirRawValuesAndOrder) {
    // The raw values are what stored presets hold.
    const UnisonType order[] = {UnisonType::two, UnisonType::three, UnisonType::four, UnisonType::fourHyper,
                                UnisonType::fourBeast};
    const auto all = UnisonType::allCases();
    ASSERT_EQ(all.size(), std::size(order));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], order[i]) << i;
        EXPECT_EQ(all[i].rawValue(), int(i));
        EXPECT_EQ(UnisonType::fromRawValue(std::int64_t(i)), order[i]) << i;
    }
    for (const std::int64_t raw : {std::int64_t{-1}, std::int64_t{5}, std::int64_t{1} << 32, INT64_MIN, INT64_MAX})
        EXPECT_FALSE(UnisonType::fromRawValue(raw).has_value()) << raw;
}

TEST_F(UnisonNode, InfiniteDetunesPutEveryShifterAtTheKernelsLimit) {
    // Each shift is d times a non-zero multiple, so an infinite d drives every shifter to ±24
    // semitones by the multiple's sign; none keeps an old shift or reaches the kernel as NaN.
    struct Case {
        UnisonType type;
        double signs[3];
    };
    const Case cases[] = {{UnisonType::two, {1, -1, 1}}, {UnisonType::four, {1, -1, 1}},
                          {UnisonType::fourHyper, {1, 1, 1}}, {UnisonType::fourBeast, {1, -1, 1}}};
    const double inf = std::numeric_limits<double>::infinity();
    for (const double d : {inf, -inf}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type.rawValue() << ", detune " << d);
            TWManager::setEngine(offlineEngine());
            const auto unison = Unison::make(2, 0.5, 1);
            unison->unisonType = c.type;
            unison->detuneCents = d;
            unison->updateShifts();
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(unison->pitchShifters()[i]->shift(), c.signs[i] * d) << i;
            TWManager::setOutput(unison);
            TWManager::start();
            renderUnison(512);
            TWManager::stop();
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(unison->pitchShifters()[i]->internalAU()->parameterWithAddress(0),
                          static_cast<float>(24 * c.signs[i] * (d > 0 ? 1 : -1)))
                    << i;
            }
        }
    }
}

TEST_F(UnisonNode, StreamsBlendAndGainFollowTheSwitchAndTheLayout) {
    struct Case {
        bool on;
        UnisonType type;
        int streams;
        int running;  // the first `running` shifters run, the rest are stopped
        double blend;
        double gain;
    };
    const Case cases[] = {
        {true, UnisonType::two, 2, 1, 0.5, 2.5},
        {true, UnisonType::three, 3, 2, 1.0 / 3, 5.05},
        {true, UnisonType::four, 4, 3, 0.25, 9.09},
        {true, UnisonType::fourHyper, 4, 3, 0.25, 9.09},
        {true, UnisonType::fourBeast, 4, 3, 0.25, 9.09},
        {false, UnisonType::fourBeast, 1, 0, 0, 1},
        {false, UnisonType::two, 1, 0, 0, 1},
    };
    // One unison driven through every case in turn, as the controller drives it, and the reverse
    // order, so that no case leans on the one before.
    for (const bool reversed : {false, true}) {
        const auto unison = Unison::make(2, 0.01, 1);
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[reversed ? std::size(cases) - 1 - k : k];
            SCOPED_TRACE(testing::Message() << (c.on ? "on" : "off") << ", type " << c.type.rawValue());
            unison->isOn = c.on;
            unison->unisonType = c.type;
            unison->updateStreams();
            EXPECT_EQ(unison->numberOfStreams, c.streams);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(unison->pitchShifters()[std::size_t(i)]->isStarted(), i < c.running) << i;
            EXPECT_DOUBLE_EQ(unison->dryWetMix()->balance(), c.blend);
            EXPECT_EQ(unison->gain, c.gain);
            EXPECT_EQ(unison->combinedShiftedSignals()->volume(), c.gain);
        }
    }
}

TEST_F(UnisonNode, StreamCountsOutsideOneToFourNeitherWrapNorTouchTheGain) {
    struct Case {
        int streams;
        int running;
        double blend;
    };
    const Case cases[] = {{0, 0, 0}, {-1, 0, 0}, {INT_MIN, 0, 0}, {5, 3, 0.2}, {INT_MAX, 3, 1.0 / INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "streams " << c.streams);
        const auto unison = Unison::make(c.streams, 0.5, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(unison->pitchShifters()[std::size_t(i)]->isStarted(), i < c.running) << "built";
        unison->applyStreams();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(unison->pitchShifters()[std::size_t(i)]->isStarted(), i < c.running) << i;
        EXPECT_DOUBLE_EQ(unison->dryWetMix()->balance(), c.blend);
        EXPECT_EQ(unison->gain, 3.0);
        EXPECT_EQ(unison->combinedShiftedSignals()->volume(), 3.0);
    }
    // NaN arguments reach neither the fields nor the nodes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto unison = Unison::make(2, nan, nan);
    EXPECT_EQ(unison->gain, 1.0);
    EXPECT_EQ(unison->combinedShiftedSignals()->volume(), 1.0);
    EXPECT_EQ(unison->detuneCents, 0.0);
    for (const auto& shifter : unison->pitchShifters()) EXPECT_EQ(shifter->shift(), 0.0);
}

TEST_F(UnisonNode, RenderedOffWithTheInputPassesItSampleForSample) {
    const auto source = unisonTestSource(440, 660);
    const auto unison = Unison::make(2, 0.01, 1);
    source->connect(std::static_pointer_cast<TWInput>(unison));
    unison->isOn = false;
    unison->updateStreams();
    unison->updateShifts();
    TWManager::setOutput(unison);
    TWManager::start();
    constexpr std::uint32_t frames = 4096;
    const auto out = renderUnison(frames);
    TWManager::stop();
    ASSERT_EQ(out.size(), 2u);
    std::size_t mismatches = 0;
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) mismatches += out[c][i] != unisonTestSample(c, i, 440, 660);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(UnisonNode, TwoVoicesAtOneSemitoneAddAPeakASemitoneUp) {
    // 440 Hz in; two voices, detune 1: the running shifter adds 440 · 2^(1/12) = 466.16 Hz. The
    // shifter's lines lie 44100 · (2^(1/12) − 1) / 1024 = 2.56 Hz apart, one of them within half
    // a spacing of 466.16. The two stopped shifters pass 440 Hz into the sum, so the 440 Hz line
    // is 0.5 (dry) + 0.5 · 2.5 · 2 = 3 times the input's, give or take the running shifter's
    // residue of it; off, nothing comes near 466 Hz.
    constexpr std::size_t skip = 4096, n = 32768;
    const double up = 440 * std::pow(2.0, 1.0 / 12);
    const double spacing = kUnisonRate * (std::pow(2.0, 1.0 / 12) - 1) / 1024;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        TWManager::setEngine(offlineEngine());
        const auto source = unisonTestSource(440, 440);
        const auto unison = Unison::make(2, 0.01, 1);
        source->connect(std::static_pointer_cast<TWInput>(unison));
        unison->isOn = on;
        unison->unisonType = UnisonType::two;
        unison->detuneCents = 1;
        unison->updateStreams();
        unison->updateShifts();
        TWManager::setOutput(unison);
        TWManager::start();
        const auto out = renderUnison(skip + n);
        TWManager::stop();
        for (std::uint32_t c = 0; c < 2; ++c) {
            const double input = c == 0 ? 0.5 : 0.3;
            const Peak peak = unisonPeakIn(out[c], skip, n, 450, 490);
            const double at440 = kxtest::toneAmplitude(out[c], kUnisonRate, 440, skip);
            if (on) {
                EXPECT_NEAR(peak.frequency, up, spacing / 2 + 0.1) << "channel " << c;
                EXPECT_GT(peak.magnitude, 0.5 * input) << "channel " << c;
                EXPECT_NEAR(at440, 3 * input, 0.06 * 3 * input) << "channel " << c;
            } else {
                EXPECT_LT(peak.magnitude, 1e-3 * input) << "channel " << c;
                EXPECT_NEAR(at440, input, 1e-3 * input) << "channel " << c;
            }
        }
    }
}

} // namespace unison_test
