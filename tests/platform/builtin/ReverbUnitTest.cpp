// The second reverb ('rvb2') and the reverb unit made by its plain constructor: parameters,
// decay times and first reflections measured on impulse responses, mix and gain laws, factory
// presets, and hostile values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/Reverb2Unit.hpp"
#include "Platform/AudioUnit/BuiltIn/ReverbNetwork.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"

namespace reverb_unit_test {

using namespace platform;
using namespace effect_unit_render;
namespace P = Reverb2Parameter;

constexpr double kRate = 44100;

std::shared_ptr<AudioUnitEffect> makeReverb2() {
    return AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Reverb2));
}

TEST(Reverb2UnitParameters, DefaultsAndRangesAreTheWrappers) {
    const auto effect = makeReverb2();
    AudioUnit& unit = effect->audioUnit();
    ASSERT_NE(dynamic_cast<Reverb2Unit*>(&unit), nullptr);
    struct Range {
        AudioUnitParameterID id;
        float minimum, maximum, initial;
    };
    const Range ranges[] = {
        {P::DryWetMix, 0, 100, 50},           {P::Gain, -20, 20, 0},
        {P::MinDelayTime, 0.0001f, 1, 0.008f}, {P::MaxDelayTime, 0.0001f, 1, 0.05f},
        {P::DecayTimeAt0Hz, 0.001f, 20, 1},    {P::DecayTimeAtNyquist, 0.001f, 20, 0.5f},
        {P::RandomizeReflections, 1, 1000, 1},
    };
    for (const Range& range : ranges) {
        SCOPED_TRACE(testing::Message() << "parameter " << range.id);
        EXPECT_FLOAT_EQ(get(unit, range.id), range.initial);
        set(unit, range.id, range.minimum - 1000);
        EXPECT_FLOAT_EQ(get(unit, range.id), range.minimum);
        set(unit, range.id, range.maximum + 1000);
        EXPECT_FLOAT_EQ(get(unit, range.id), range.maximum);
    }
    set(unit, P::Gain, 25);
    EXPECT_FLOAT_EQ(get(unit, P::Gain), 20);
    set(unit, P::RandomizeReflections, 0);
    EXPECT_FLOAT_EQ(get(unit, P::RandomizeReflections), 1);

    float value = 0;
    EXPECT_EQ(AudioUnitParameters::set(unit, 7, AudioUnitScopeID::Global, 0, 1, 0), AudioUnitStatus::InvalidParameter);
    EXPECT_EQ(AudioUnitParameters::get(unit, 0, AudioUnitScopeID::Input, 0, value), AudioUnitStatus::InvalidScope);
    EXPECT_EQ(AudioUnitParameters::set(unit, 0, AudioUnitScopeID::Global, 3, 1, 0), AudioUnitStatus::InvalidElement);
}

// Wet only, equal decay times at 0 Hz and Nyquist: the impulse response's energy falls 60 dB in
// the decay time.
TEST(Reverb2UnitSound, ImpulseResponseDecaysInTheDecayTime) {
    for (const float seconds : {0.3f, 1.0f, 2.5f}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        const auto effect = makeReverb2();
        AudioUnit& unit = effect->audioUnit();
        set(unit, P::DryWetMix, 100);
        set(unit, P::DecayTimeAt0Hz, seconds);
        set(unit, P::DecayTimeAtNyquist, seconds);
        const auto out = render(unit, stereo(impulse(static_cast<std::size_t>(seconds * 1.5 * kRate) + 8820)));
        for (const auto& channel : out) EXPECT_NEAR(decayTime(channel), seconds, 0.1 * seconds);
    }
}

// A shorter decay at Nyquist leaves the late tail darker: its high band has fallen further.
TEST(Reverb2UnitSound, DecayAtNyquistDarkensTheTail) {
    const auto effect = makeReverb2();
    AudioUnit& unit = effect->audioUnit();
    set(unit, P::DryWetMix, 100);
    set(unit, P::DecayTimeAt0Hz, 2);
    set(unit, P::DecayTimeAtNyquist, 0.2f);
    const auto out = render(unit, stereo(impulse(2 * 44100)));
    // Energy per band in an early and a late window of the response.
    kxtest::MagnitudeSpectrum spectrum(8192);
    const auto bands = [&](std::size_t begin) {
        const auto& magnitudes = spectrum(out[0].data() + begin);
        double low = 0, high = 0;
        for (std::size_t bin = 1; bin < magnitudes.size(); ++bin) {
            const double hertz = static_cast<double>(bin) * kRate / 8192;
            if (hertz < 1000) low += magnitudes[bin] * magnitudes[bin];
            if (hertz > 10000) high += magnitudes[bin] * magnitudes[bin];
        }
        return 10 * std::log10(high / low);
    };
    EXPECT_LT(bands(44100), bands(4410) - 20.0);
}

// The first reflection arrives after the shorter of the two delay times, whichever is given as
// the minimum.
TEST(Reverb2UnitSound, FirstReflectionAfterTheShortestDelay) {
    struct Case {
        float minimum, maximum;
        std::size_t frame;
    };
    for (const Case c : {Case{0.02f, 0.08f, 882}, Case{0.004f, 0.5f, 176}, Case{0.06f, 0.01f, 441}}) {
        SCOPED_TRACE(testing::Message() << c.minimum << " … " << c.maximum);
        const auto effect = makeReverb2();
        AudioUnit& unit = effect->audioUnit();
        set(unit, P::DryWetMix, 100);
        set(unit, P::MinDelayTime, c.minimum);
        set(unit, P::MaxDelayTime, c.maximum);
        const auto out = render(unit, stereo(impulse(4096)));
        for (const auto& channel : out) {
            std::size_t first = 0;
            while (first < channel.size() && channel[first] == 0.0f) ++first;
            EXPECT_EQ(first, c.frame);
        }
    }
}

// out = dry·(1 − mix) + gain·wet·mix: mix 0 is the input exactly; the gain scales the wet
// signal by 10^(dB/20).
TEST(Reverb2UnitSound, MixAndGainLaws) {
    const auto input = stereo(noise(22050, 0.5));
    {
        const auto effect = makeReverb2();
        set(effect->audioUnit(), P::DryWetMix, 0);
        EXPECT_EQ(render(effect->audioUnit(), input), input);
    }
    const auto wetRms = [&](float gain) {
        const auto effect = makeReverb2();
        set(effect->audioUnit(), P::DryWetMix, 100);
        set(effect->audioUnit(), P::Gain, gain);
        const auto out = render(effect->audioUnit(), input);
        double sum = 0;
        for (float sample : out[0]) sum += static_cast<double>(sample) * sample;
        return std::sqrt(sum / static_cast<double>(out[0].size()));
    };
    const double reference = wetRms(0);
    EXPECT_GT(reference, 0.01);
    for (const float gain : {-20.0f, -6.0f, 12.0f}) {
        EXPECT_NEAR(kxtest::decibels(wetRms(gain), reference), gain, 0.01) << gain << " dB";
    }
}

// The initializer's unclamped values (gain 25 dB, randomize 0) and NaN, infinities and huge
// numbers on every parameter render finite output.
TEST(Reverb2UnitRobustness, HostileValuesRenderFiniteOutput) {
    const float hostile[] = {25.0f, 0.0f, -1.0f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const float value : hostile) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        const auto effect = makeReverb2();
        AudioUnit& unit = effect->audioUnit();
        for (AudioUnitParameterID id = 0; id < 7; ++id) set(unit, id, value);
        const auto out = render(unit, stereo(noise(44100, 1.0)), 64);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LT(peak(out[0]), 100.0);
    }
}

// Delay times changed while rendering retune the lines at once: the output stays finite and
// within what the lossy network can give.
TEST(Reverb2UnitRobustness, DelayChangesWhileRenderingStayBounded) {
    const auto effect = makeReverb2();
    AudioUnit& unit = effect->audioUnit();
    set(unit, P::DryWetMix, 100);
    set(unit, P::DecayTimeAt0Hz, 20);
    set(unit, P::DecayTimeAtNyquist, 20);
    const auto input = stereo(noise(4410, 0.5));
    const float delays[][2] = {{0.0001f, 1}, {1, 0.0001f}, {0.0001f, 0.0001f}, {0.3f, 0.9f}, {0.01f, 0.02f}};
    for (const auto& pair : delays) {
        set(unit, P::MinDelayTime, pair[0]);
        set(unit, P::MaxDelayTime, pair[1]);
        set(unit, P::RandomizeReflections, pair[1] * 999);
        const auto out = render(unit, input, 64);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LT(peak(out[0]), 50.0);
    }
}

// Each line's loop filter, as its single-precision coefficients stand, has the gain that takes
// the line's trip 60 dB down in the decay time, 10^(−3·L / (T·fs)), at 0 Hz and at Nyquist, at
// every end where a trip loses less than 60 dB. Across the parameters' whole ranges, where losses
// far apart at the two ends put the filter's pole next to ±1, no loop reaches a gain of 1 (it
// would grow without end).
TEST(ReverbNetworkLoops, GainsFollowTheDecayTimesAndNeverReachOne) {
    const float decays[] = {0.001f, 0.003f, 0.01f, 0.03f, 0.1f, 0.5f, 2, 20};
    const float shortest[] = {0.0001f, 0.001f, 0.004f, 0.01f};
    const float longest[] = {0.02f, 0.1f, 1};
    std::size_t designedEnds = 0;
    for (const double rate : {44100.0, 96000.0}) {
        ReverbNetwork network;
        network.prepare(rate, 1.0, 1);
        for (const float decayAtZero : decays) {
            for (const float decayAtNyquist : decays) {
                for (const float minimum : shortest) {
                    for (const float maximum : longest) {
                        for (const std::uint32_t seed : {1u, 7u, 500u}) {
                            network.configure({minimum, maximum, decayAtZero, decayAtNyquist, seed});
                            for (int k = 0; k < ReverbNetwork::kLines; ++k) {
                                const double trip = static_cast<double>(network.lineLength(k)) / rate;
                                const auto where = [&] {
                                    return testing::Message()
                                           << rate << " Hz, decays " << decayAtZero << " / " << decayAtNyquist
                                           << " s, delays " << minimum << " … " << maximum << ", seed " << seed
                                           << ", line " << k << " of " << network.lineLength(k) << " frames";
                                };
                                const struct {
                                    double realized, designed;
                                } ends[] = {{network.loopGainAtZero(k), std::pow(10.0, -3.0 * trip / decayAtZero)},
                                            {network.loopGainAtNyquist(k), std::pow(10.0, -3.0 * trip / decayAtNyquist)}};
                                for (const auto& end : ends) {
                                    ASSERT_GE(end.realized, 0.0) << where();
                                    ASSERT_LT(end.realized, 1.0) << where();
                                    // The loss per trip (so the decay time) within 0.5 %, or 1e-5 dB.
                                    if (end.designed >= 1e-3) {
                                        const double designedDb = 20 * std::log10(end.designed);
                                        ASSERT_NEAR(20 * std::log10(end.realized), designedDb,
                                                    0.005 * std::fabs(designedDb) + 1e-5)
                                            << where();
                                        ++designedEnds;
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(designedEnds, 10000u);
}

TEST(AudioUnitReverbProperties, DefaultsPresetsAndDescription) {
    const auto reverb = AudioUnitReverb::make();
    EXPECT_FLOAT_EQ(reverb->wetDryMix(), 100);
    EXPECT_EQ(reverb->currentFactoryPreset(), AudioUnitReverbPreset::MediumHall);
    reverb->setWetDryMix(30);
    EXPECT_FLOAT_EQ(reverb->wetDryMix(), 30);
    reverb->setWetDryMix(140);
    EXPECT_FLOAT_EQ(reverb->wetDryMix(), 100);
    reverb->setWetDryMix(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(reverb->wetDryMix(), 100);

    reverb->loadFactoryPreset(AudioUnitReverbPreset::Cathedral);
    EXPECT_EQ(reverb->currentFactoryPreset(), AudioUnitReverbPreset::Cathedral);
    for (const int unknown : {-1, 13, 1000}) {
        reverb->loadFactoryPreset(static_cast<AudioUnitReverbPreset>(unknown));
        EXPECT_EQ(reverb->currentFactoryPreset(), AudioUnitReverbPreset::Cathedral);
    }

    const ComponentDescription description = AudioUnitReverb::componentDescription();
    EXPECT_EQ(description.componentSubType, fourCC("rvb1"));
    EXPECT_EQ(description.componentManufacturer, fourCC("appl"));
    EXPECT_TRUE(ComponentRegistry::shared().components(description).empty());
    float value = 0;
    EXPECT_EQ(AudioUnitParameters::get(reverb->audioUnit(), 1, AudioUnitScopeID::Global, 0, value),
              AudioUnitStatus::InvalidParameter);
}

TEST(AudioUnitReverbSound, MixZeroPassesTheInput) {
    const auto reverb = AudioUnitReverb::make();
    reverb->setWetDryMix(0);
    const auto input = stereo(noise(22050, 0.8));
    EXPECT_EQ(render(reverb->audioUnit(), input), input);
}

// Each room's response decays between its decay time at Nyquist and at 0 Hz (the rooms'
// table in docs/architecture.md), and a change of preset reaches a unit already rendering.
TEST(AudioUnitReverbSound, PresetsDecayWithinTheirRoomsTimes) {
    struct Room {
        AudioUnitReverbPreset preset;
        double decayAtNyquist, decayAtZero;
    };
    const Room rooms[] = {{AudioUnitReverbPreset::SmallRoom, 0.2, 0.4},
                          {AudioUnitReverbPreset::Plate, 1.2, 1.5},
                          {AudioUnitReverbPreset::Cathedral, 2.5, 5.0}};
    const auto reverb = AudioUnitReverb::make();
    for (const Room& room : rooms) {
        SCOPED_TRACE(testing::Message() << "preset " << static_cast<int>(room.preset));
        reverb->loadFactoryPreset(room.preset);
        reverb->audioUnit().reset();
        const auto out = render(reverb->audioUnit(), stereo(impulse(static_cast<std::size_t>(room.decayAtZero * kRate))));
        ASSERT_TRUE(allFinite(out));
        const double measured = decayTime(out[0]);
        EXPECT_GE(measured, 0.9 * room.decayAtNyquist);
        EXPECT_LE(measured, 1.1 * room.decayAtZero);
    }
}

TEST(AudioUnitReverbRobustness, EveryPresetAndHostileMixRenderFinite) {
    const auto reverb = AudioUnitReverb::make();
    const auto input = stereo(noise(8820, 4.0));
    for (int preset = 0; preset < 13; ++preset) {
        SCOPED_TRACE(testing::Message() << "preset " << preset);
        reverb->loadFactoryPreset(static_cast<AudioUnitReverbPreset>(preset));
        for (const float mix : {std::numeric_limits<float>::infinity(), -1e30f, 50.0f}) {
            AudioUnitParameters::set(reverb->audioUnit(), 0, AudioUnitScopeID::Global, 0, mix, 0);
            ASSERT_TRUE(allFinite(render(reverb->audioUnit(), input, 64)));
        }
    }
}

} // namespace reverb_unit_test
