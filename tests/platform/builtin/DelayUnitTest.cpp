// The delay unit made by its plain constructor: its properties, the echo's position, the
// feedback's law, the loop's low-pass, and hostile values; the bounds on every delay-line unit's
// memory.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"
#include "tests/support/Spectrum.hpp"

namespace delay_unit_test {

using namespace platform;
using namespace effect_unit_render;

constexpr double kRate = 44100;

TEST(AudioUnitDelayProperties, DefaultsRangesAndDescription) {
    const auto delay = AudioUnitDelay::make();
    EXPECT_FLOAT_EQ(delay->delayTime(), 1);
    EXPECT_FLOAT_EQ(delay->feedback(), 50);
    EXPECT_FLOAT_EQ(delay->lowPassCutoff(), 15000);
    EXPECT_FLOAT_EQ(delay->wetDryMix(), 50);

    struct Case {
        void (AudioUnitDelay::*set)(float);
        float (AudioUnitDelay::*get)() const;
        float value, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {&AudioUnitDelay::setDelayTime, &AudioUnitDelay::delayTime, 0.795f, 0.795f},
        {&AudioUnitDelay::setDelayTime, &AudioUnitDelay::delayTime, -1, 0},
        {&AudioUnitDelay::setDelayTime, &AudioUnitDelay::delayTime, 5, 2},
        {&AudioUnitDelay::setDelayTime, &AudioUnitDelay::delayTime, nan, 2},
        {&AudioUnitDelay::setFeedback, &AudioUnitDelay::feedback, 130, 100},
        {&AudioUnitDelay::setFeedback, &AudioUnitDelay::feedback, -130, -100},
        {&AudioUnitDelay::setFeedback, &AudioUnitDelay::feedback, 90, 90},
        {&AudioUnitDelay::setLowPassCutoff, &AudioUnitDelay::lowPassCutoff, 5453.823f, 5453.823f},
        {&AudioUnitDelay::setLowPassCutoff, &AudioUnitDelay::lowPassCutoff, 0, 10},
        {&AudioUnitDelay::setLowPassCutoff, &AudioUnitDelay::lowPassCutoff, 1e30f, 22050},
        {&AudioUnitDelay::setWetDryMix, &AudioUnitDelay::wetDryMix, 92.4f, 92.4f},
        {&AudioUnitDelay::setWetDryMix, &AudioUnitDelay::wetDryMix, 150, 100},
        {&AudioUnitDelay::setWetDryMix, &AudioUnitDelay::wetDryMix, -5, 0},
    };
    for (const Case& c : cases) {
        (delay.get()->*c.set)(c.value);
        EXPECT_FLOAT_EQ((delay.get()->*c.get)(), c.expected) << "value " << c.value;
    }

    const ComponentDescription description = AudioUnitDelay::componentDescription();
    EXPECT_EQ(description.componentType, ComponentType::Effect);
    EXPECT_EQ(description.componentSubType, fourCC("dely"));
    EXPECT_EQ(description.componentManufacturer, fourCC("appl"));
    EXPECT_EQ(description.componentFlags, 0u);
    EXPECT_TRUE(ComponentRegistry::shared().components(description).empty());
}

TEST(AudioUnitDelayProperties, ParameterCallsAnswerByNumber) {
    const auto delay = AudioUnitDelay::make();
    AudioUnit& unit = delay->audioUnit();
    float value = 0;
    EXPECT_EQ(AudioUnitParameters::set(unit, 1, AudioUnitScopeID::Global, 0, 130, 0), AudioUnitStatus::NoErr);
    EXPECT_FLOAT_EQ(delay->feedback(), 100);
    EXPECT_EQ(AudioUnitParameters::get(unit, 3, AudioUnitScopeID::Global, 0, value), AudioUnitStatus::NoErr);
    EXPECT_FLOAT_EQ(value, 50);
    EXPECT_EQ(AudioUnitParameters::set(unit, 4, AudioUnitScopeID::Global, 0, 1, 0), AudioUnitStatus::InvalidParameter);
    EXPECT_EQ(AudioUnitParameters::set(unit, 0, AudioUnitScopeID::Output, 0, 1, 0), AudioUnitStatus::InvalidScope);
    EXPECT_EQ(AudioUnitParameters::get(unit, 0, AudioUnitScopeID::Global, 2, value), AudioUnitStatus::InvalidElement);
}

// Feedback 0 and mix 100: the impulse comes out `delayTime` later and nothing before it.
TEST(AudioUnitDelaySound, ImpulseMovesByTheDelayTime) {
    for (const double seconds : {0.1, 0.25, 1.5}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        const auto delay = AudioUnitDelay::make();
        delay->setDelayTime(static_cast<float>(seconds));
        delay->setFeedback(0);
        delay->setWetDryMix(100);
        const auto expected = static_cast<std::size_t>(std::lround(seconds * kRate));
        const auto out = render(delay->audioUnit(), stereo(impulse(expected + 4096)));
        for (const auto& channel : out) {
            std::size_t loudest = 0;
            for (std::size_t i = 0; i < channel.size(); ++i) {
                if (std::fabs(channel[i]) > std::fabs(channel[loudest])) loudest = i;
            }
            EXPECT_EQ(loudest, expected);
            for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(channel[i], 0.0f) << "frame " << i;
        }
    }
}

// The loop's low-pass has unit gain at DC, so each echo carries the feedback times the last one's
// total: echo k sums to feedback^(k−1).
TEST(AudioUnitDelaySound, EchoesFallByTheFeedback) {
    for (const float feedback : {50.0f, -50.0f, 90.0f}) {
        SCOPED_TRACE(testing::Message() << "feedback " << feedback);
        const auto delay = AudioUnitDelay::make();
        delay->setDelayTime(0.05f);
        delay->setFeedback(feedback);
        delay->setLowPassCutoff(8000);
        delay->setWetDryMix(100);
        const std::size_t period = 2205;
        const auto out = render(delay->audioUnit(), stereo(impulse(6 * period)));
        for (int echo = 1; echo <= 4; ++echo) {
            double sum = 0;
            for (std::size_t i = echo * period; i < (echo + 1) * period; ++i) sum += out[0][i];
            EXPECT_NEAR(sum, std::pow(feedback / 100.0, echo - 1), 1e-3) << "echo " << echo;
        }
    }
}

// Wet only: the low-pass passes 100 Hz, is about 3 dB down at its cutoff and falls beyond.
TEST(AudioUnitDelaySound, LowPassCutoffShapesTheEchoes) {
    const auto level = [](double frequency) {
        const auto delay = AudioUnitDelay::make();
        delay->setDelayTime(0.01f);
        delay->setFeedback(0);
        delay->setLowPassCutoff(1000);
        delay->setWetDryMix(100);
        const auto out = render(delay->audioUnit(), stereo(sine(frequency, 0.5, 22050)));
        return kxtest::decibels(toneAmplitudeOf(out[0], frequency), 0.5);
    };
    EXPECT_NEAR(level(100), 0.0, 0.3);
    EXPECT_NEAR(level(1000), -3.0, 1.0);
    EXPECT_LT(level(10000), -15.0);
}

TEST(AudioUnitDelaySound, MixZeroPassesTheInput) {
    const auto delay = AudioUnitDelay::make();
    delay->setWetDryMix(0);
    const auto input = stereo(noise(8192, 0.9));
    EXPECT_EQ(render(delay->audioUnit(), input), input);
}

// The initializer's unclamped values (feedback 130 %, time −1 s, cutoff 0) and NaN, infinities
// and huge numbers: finite output, and no growth beyond a full-feedback loop's.
TEST(AudioUnitDelayRobustness, HostileValuesRenderFiniteOutput) {
    const float hostile[] = {130.0f, -130.0f, -1.0f, 0.0f, 1e30f, -1e30f,
                             std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    for (const float value : hostile) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        const auto delay = AudioUnitDelay::make();
        AudioUnit& unit = delay->audioUnit();
        for (AudioUnitParameterID id = 0; id < 4; ++id) {
            EXPECT_EQ(AudioUnitParameters::set(unit, id, AudioUnitScopeID::Global, 0, value, 0), AudioUnitStatus::NoErr);
        }
        const auto out = render(unit, stereo(noise(44100, 1.0)), 64);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LT(peak(out[0]), 1000.0);
    }

    // Feedback 130 % sent unclamped to a short, fully wet delay: the loop gain stays at most 1.
    const auto delay = AudioUnitDelay::make();
    delay->setDelayTime(0.01f);
    delay->setWetDryMix(100);
    EXPECT_EQ(AudioUnitParameters::set(delay->audioUnit(), 1, AudioUnitScopeID::Global, 0, 130, 0),
              AudioUnitStatus::NoErr);
    const auto out = render(delay->audioUnit(), stereo(sine(50, 1.0, 88200)), 64);
    ASSERT_TRUE(allFinite(out));
    // A 50 Hz sine returns in phase every 10 ms: at most one input amplitude added per trip.
    EXPECT_LT(peak(out[0]), 201.0);
}

} // namespace delay_unit_test

namespace delay_unit_test {

// Rates and channel counts whose lines would exhaust memory are refused at allocation (-10868);
// the unit stays unallocated and renders nothing. A high but sane rate allocates and renders.
TEST(EffectLineUnitsRobustness, HostileRatesAreRefusedAtAllocation) {
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<AudioUnit>()>>> units = {
        {"dist", [] { return AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Distortion))->auAudioUnit(); }},
        {"rvb2", [] { return AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Reverb2))->auAudioUnit(); }},
        {"delay", [] { return AudioUnitDelay::make()->auAudioUnit(); }},
        {"reverb", [] { return AudioUnitReverb::make()->auAudioUnit(); }},
    };
    struct Case {
        double rate;
        std::uint32_t channels;
        bool refused;
    };
    for (const auto& [name, make] : units) {
        const bool reverb2 = std::string(name) == "rvb2";
        const Case cases[] = {{1e9, 2, true}, {384001, 1, true}, {384000, 64, reverb2}, {192000, 2, false}};
        for (const Case& c : cases) {
            if (!c.refused && c.channels > 2) continue; // a legal but large allocation: not made here
            SCOPED_TRACE(testing::Message() << name << " at " << c.rate << " Hz, " << c.channels << " channels");
            const auto unit = make();
            const auto format = AudioFormat::standard(c.rate, c.channels);
            (*unit->inputBusses())[0].setFormat(format);
            (*unit->outputBusses())[0].setFormat(format);
            if (c.refused) {
                try {
                    unit->allocateRenderResources();
                    ADD_FAILURE() << "allocated";
                } catch (const Error& error) {
                    EXPECT_EQ(error.code(), AudioUnitStatus::FormatNotSupported);
                }
                EXPECT_FALSE(unit->renderResourcesAllocated());
            } else {
                Signal input(c.channels, noise(2048, 1.0));
                ASSERT_TRUE(allFinite(render(*unit, input)));
            }
        }
    }
}

} // namespace delay_unit_test

namespace delay_unit_test {

// Samples from outside: NaN, infinities and finite numbers far beyond full scale (an upstream
// node gone wild), a burst longer than the loops, in the middle of ordinary noise. Every
// delay-line unit, at settings that keep its loop and its shaper in play, renders finite output
// throughout; where its loop forgets within half a second, ordinary input then gives ordinary
// output.
TEST(EffectLineUnitsRobustness, HostileInputSamplesLeaveTheOutputFinite) {
    using Setup = std::function<std::shared_ptr<AudioUnit>()>;
    const auto withParameters = [](std::uint32_t subType, std::vector<std::pair<AudioUnitParameterID, float>> values) {
        return [subType, values] {
            auto unit = AudioUnitEffect::make(BuiltInEffects::description(subType))->auAudioUnit();
            for (const auto& [id, value] : values) AudioUnitParameters::set(*unit, id, AudioUnitScopeID::Global, 0, value, 0);
            return unit;
        };
    };
    struct Case {
        const char* name;
        Setup make;
        bool forgets;
    };
    const Case units[] = {
        {"dist defaults", withParameters(BuiltInEffects::Distortion, {}), true},
        // Polynomial mix 0 and cubic term 0: the shaper's terms must not turn into 0 · ∞.
        {"dist no polynomial", withParameters(BuiltInEffects::Distortion, {{8, 0}, {9, 0}, {15, 100}}), true},
        {"dist long comb", withParameters(BuiltInEffects::Distortion, {{0, 20}, {1, 50}, {2, 100}, {15, 100}}), true},
        {"rvb2 long decay", withParameters(BuiltInEffects::Reverb2, {{0, 100}, {4, 20}, {5, 20}}), false},
        {"delay full feedback",
         [] {
             auto delay = AudioUnitDelay::make();
             delay->setDelayTime(0.01f);
             delay->setFeedback(100);
             delay->setWetDryMix(100);
             return delay->auAudioUnit();
         },
         false},
        {"reverb",
         [] {
             auto reverb = AudioUnitReverb::make();
             reverb->loadFactoryPreset(AudioUnitReverbPreset::Cathedral);
             return reverb->auAudioUnit();
         },
         false},
    };
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e20f, -1e30f,
                             std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    constexpr std::size_t kBurstAt = 4410;
    constexpr std::size_t kBurst = 2000;       // beyond the 10 ms loops and 20 ms comb
    constexpr std::size_t kAfter = 22050;      // the burst has left a forgetting loop by then
    constexpr std::size_t kTail = 8820;
    for (const Case& unitCase : units) {
        SCOPED_TRACE(unitCase.name);
        for (const float value : hostile) {
            SCOPED_TRACE(testing::Message() << "sample " << value);
            auto samples = noise(kBurstAt + kBurst + kAfter + kTail, 0.5);
            std::fill(samples.begin() + kBurstAt, samples.begin() + kBurstAt + kBurst, value);
            const auto unit = unitCase.make();
            const auto out = render(*unit, stereo(samples), 256);
            EXPECT_TRUE(allFinite(out));
            if (unitCase.forgets) {
                EXPECT_LT(peak(std::vector<float>(out[0].end() - kTail, out[0].end())), 10.0);
            }
        }
    }
}

} // namespace delay_unit_test

namespace delay_unit_test {

// The delays are in seconds at whatever rate the unit is connected with: an impulse comes out
// of the delay after delayTime · rate frames, the distortion's comb echoes after delay · rate,
// and the second reverb's first reflection after its shortest delay · rate (the first frame above
// a thousandth of the impulse: a time in single precision may leave a trace a frame early).
TEST(EffectLineUnitsSound, DelaysFollowTheConnectedRate) {
    struct Unit {
        const char* name;
        std::function<std::shared_ptr<AudioUnit>()> make;
        double seconds;
    };
    const auto effect = [](std::uint32_t subType, std::vector<std::pair<AudioUnitParameterID, float>> values) {
        auto unit = AudioUnitEffect::make(BuiltInEffects::description(subType))->auAudioUnit();
        for (const auto& [id, value] : values) AudioUnitParameters::set(*unit, id, AudioUnitScopeID::Global, 0, value, 0);
        return unit;
    };
    const Unit units[] = {
        {"delay",
         [] {
             auto delay = AudioUnitDelay::make();
             delay->setDelayTime(0.04f);
             delay->setFeedback(0);
             delay->setWetDryMix(100);
             return delay->auAudioUnit();
         },
         0.04},
        // Comb only, fully wet, soft clip at 0 dB: the first echo is the impulse itself.
        {"dist comb",
         [&] {
             return effect(BuiltInEffects::Distortion,
                           {{0, 20}, {2, 100}, {5, 0}, {9, 0}, {13, 0}, {14, 0}, {15, 100}});
         },
         0.02},
        {"rvb2", [&] { return effect(BuiltInEffects::Reverb2, {{0, 100}, {2, 0.02f}, {3, 0.09f}}); }, 0.02},
    };
    for (const Unit& unitCase : units) {
        for (const double rate : {22050.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(testing::Message() << unitCase.name << " at " << rate << " Hz");
            const auto unit = unitCase.make();
            const auto format = AudioFormat::standard(rate, 2);
            (*unit->inputBusses())[0].setFormat(format);
            (*unit->outputBusses())[0].setFormat(format);
            const auto expected = static_cast<std::size_t>(std::lround(unitCase.seconds * rate));
            const auto out = render(*unit, stereo(impulse(expected + 2048, 0.1f)));
            for (const auto& channel : out) {
                std::size_t first = 0;
                while (first < channel.size() && std::fabs(channel[first]) < 1e-4f) ++first;
                EXPECT_EQ(first, expected);
            }
        }
    }
}

} // namespace delay_unit_test
