// Values the sampler cannot use, from its kernel's parameter table, its unit's tree and its node:
// NaN and infinities leave every parameter as it was, envelope times and levels are limited to
// their ranges, velocities above 127 play as 127. Whatever the values, the output stays finite
// and every voice ends after its release.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "KernelRender.hpp"
#include "NodeRender.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"

namespace {

using samplertest::kernelOf;
using samplertest::render;

// Sends NaN, infinities and extreme numbers in by three ways, the kernel's setParameter, the
// unit's parameter tree and the node's setters, and checks what arrives. A kernel set with true as
// last argument takes effect at once; with false, a parameter that has a ramp moves along it.
// Tests render a few frames after a set, so that the engine has taken it up before its values are
// compared. The node tests use a fixture that holds node, sample and renderer, and read the kernel
// behind the unit.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
const float kNonFinite[] = {kNaN, kInfinity, -kInfinity};
// Addresses run from 0 and the ramp duration's is taken as the last; one added after it would be
// left out of the loops below.
constexpr std::uint64_t kAddressCount = TWSamplerParameterRampDuration + 1;

std::string describe(std::uint64_t address, float value) {
    return "address " + std::to_string(address) + " value " + std::to_string(value);
}

// A voice in its release still counts as busy, so 0 means that every release has run out.
int busyVoices(TWSamplerDSP& kernel) {
    int busy = 0;
    kernel.withEngine([&] {
        for (const auto& voice : kernel.data->voice) busy += voice.isFree() ? 0 : 1;
    });
    return busy;
}

/// Renders `seconds` in pieces of at most a second; false when any output sample is not finite.
bool rendersFinite(TWSamplerDSP& kernel, double rate, double seconds) {
    // A bad sample is remembered but does not end the loop: callers count the busy voices next and
    // need the whole time rendered.
    bool finite = true;
    for (double done = 0; done < seconds; done += 1) {
        // The last piece is what remains. At a rate of 2000, 0.1 s is one piece of 200 frames and
        // 1000 s is a thousand pieces of 2000, so the buffers stay small.
        const auto frames = static_cast<std::size_t>(std::min(1.0, seconds - done) * rate);
        for (const auto& channel : render(kernel, frames, 2, 512))
            for (float x : channel) finite = finite && std::isfinite(x);
    }
    return finite;
}

/// The engine's three shared envelope records, field by field.
struct EnvelopeRecords {
    TonewrightCore::AHDSHREnvelopeParameters amplitude;
    TonewrightCore::ADSREnvelopeParameters filter, pitch;

    // Copies the records as they stand, so that a snapshot can be compared with a later one. A
    // kernel can be passed directly, as it derives from the engine.
    explicit EnvelopeRecords(const TWCoreSampler& engine)
        : amplitude(engine.data->adsrEnvelopeParameters), filter(engine.data->filterEnvelopeParameters),
          pitch(engine.data->pitchEnvelopeParameters) {}

    // Equality is exact, as an ignored value must not touch a field. NaN is unequal to itself, so
    // a NaN in a compared field makes two records differ. A field added to the engine's records
    // has to be added here too.
    bool operator==(const EnvelopeRecords& o) const {
        const auto same = [](const TonewrightCore::ADSREnvelopeParameters& p,
                             const TonewrightCore::ADSREnvelopeParameters& q) {
            return p.sampleRateHz == q.sampleRateHz && p.attackSamples == q.attackSamples &&
                   p.decaySamples == q.decaySamples && p.sustainFraction == q.sustainFraction &&
                   p.releaseSamples == q.releaseSamples;
        };
        const auto& a = amplitude;
        const auto& b = o.amplitude;
        return a.sampleRateHz == b.sampleRateHz && a.attackSamples == b.attackSamples &&
               a.holdSamples == b.holdSamples && a.decaySamples == b.decaySamples &&
               a.sustainFraction == b.sustainFraction && a.releaseHoldSamples == b.releaseHoldSamples &&
               a.releaseSamples == b.releaseSamples && same(filter, o.filter) && same(pitch, o.pitch);
    }
};

TEST(SamplerValueLimits, KernelKeepsThePreviousValueForNaNAndInfinities) {
    for (std::uint64_t address = 0; address < kAddressCount; ++address) {
        SCOPED_TRACE("address " + std::to_string(address));
        // A new kernel for each address, so no earlier address has a hand in the comparison.
        TWSamplerDSP kernel;
        kernel.init(2, 44100);
        // Something other than the default, so that a reset to the default would show.
        kernel.setParameter(address, 3, true);
        render(kernel, 16);
        // Read back rather than taken to be 3, because the kernel may have limited it: a sustain
        // level of 3 is kept as 1.
        const float before = kernel.getParameter(address);
        const EnvelopeRecords envelopes(kernel);
        const float volume = kernel.masterVolume, resonance = kernel.linearResonance, glide = kernel.glideRate;

        for (float value : kNonFinite) {
            // First along the ramped path, then at once, with frames rendered after each so that a
            // value let through would reach the engine before the checks.
            kernel.setParameter(address, value, false);
            render(kernel, 16);
            kernel.setParameter(address, value, true);
            render(kernel, 16);
        }
        EXPECT_EQ(kernel.getParameter(address), before);
        EXPECT_TRUE(EnvelopeRecords(kernel) == envelopes);
        EXPECT_EQ(kernel.masterVolume, volume);
        EXPECT_EQ(kernel.linearResonance, resonance);
        EXPECT_EQ(kernel.glideRate, glide);
    }
}

TEST(SamplerValueLimits, EnvelopeTimesAndLevelsAreLimitedToTheirRanges) {
    using Getter = float (TWCoreSampler::*)() const;
    struct Case {
        std::uint64_t address;
        float value;
        float limited;
        Getter engine;
    };
    // Times are held to 0 to 1000 seconds and levels to 0 to 1. The rows take values far outside
    // and just outside, and 999.5 inside, which must pass unchanged.
    const Case cases[] = {
        {TWSamplerParameterReleaseDuration, 1e12f, 1000, &TWCoreSampler::getADSRReleaseDurationSeconds},
        {TWSamplerParameterReleaseDuration, -1, 0, &TWCoreSampler::getADSRReleaseDurationSeconds},
        {TWSamplerParameterReleaseHoldDuration, 1e12f, 1000, &TWCoreSampler::getADSRReleaseHoldDurationSeconds},
        {TWSamplerParameterAttackDuration, 1000.5f, 1000, &TWCoreSampler::getADSRAttackDurationSeconds},
        {TWSamplerParameterHoldDuration, -0.25f, 0, &TWCoreSampler::getADSRHoldDurationSeconds},
        {TWSamplerParameterFilterDecayDuration, 3.4e38f, 1000, &TWCoreSampler::getFilterDecayDurationSeconds},
        {TWSamplerParameterPitchReleaseDuration, 999.5f, 999.5f, &TWCoreSampler::getPitchReleaseDurationSeconds},
        {TWSamplerParameterSustainLevel, 1e12f, 1, &TWCoreSampler::getADSRSustainFraction},
        {TWSamplerParameterSustainLevel, -1, 0, &TWCoreSampler::getADSRSustainFraction},
        {TWSamplerParameterFilterSustainLevel, 1.5f, 1, &TWCoreSampler::getFilterSustainFraction},
        {TWSamplerParameterPitchSustainLevel, -1e-3f, 0, &TWCoreSampler::getPitchSustainFraction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.address, c.value));
        TWSamplerDSP kernel;
        kernel.init(2, 44100);
        kernel.setParameter(c.address, c.value, false);
        EXPECT_EQ(kernel.getParameter(c.address), c.limited);
        render(kernel, 16);
        // The engine keeps times as sample counts, so seconds may come back slightly rounded; the
        // margin is a millionth of the limit. Where the limit is 0 the margin is 0 too and the
        // match must be exact.
        EXPECT_NEAR((kernel.*c.engine)(), c.limited, c.limited * 1e-6);
    }

    // The engine's own setters limit the same way and ignore NaN and infinities.
    TWCoreSampler engine;
    engine.init(44100);
    engine.setADSRReleaseDurationSeconds(2);
    engine.setADSRReleaseDurationSeconds(kNaN);
    engine.setADSRReleaseDurationSeconds(kInfinity);
    EXPECT_FLOAT_EQ(engine.getADSRReleaseDurationSeconds(), 2);
    engine.setADSRReleaseDurationSeconds(1e12f);
    EXPECT_FLOAT_EQ(engine.getADSRReleaseDurationSeconds(), 1000);
    engine.setPitchSustainFraction(0.5f);
    // Ignored, not limited: taken as a very low level it would give 0, but 0.5 stays.
    engine.setPitchSustainFraction(-kInfinity);
    EXPECT_EQ(engine.getPitchSustainFraction(), 0.5f);
    engine.setPitchSustainFraction(7);
    EXPECT_EQ(engine.getPitchSustainFraction(), 1.0f);
}

TEST(SamplerValueLimits, VoiceCountGlideResonanceAndRampedValuesStayUsable) {
    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    // At least one voice: a note held above the polyphony is not rendered, so it would never end.
    for (float voices : {-1.0f, 0.0f, 0.5f}) {
        kernel.setParameter(TWSamplerParameterNumberOfVoices, voices, false);
        EXPECT_EQ(kernel.polyphony, 1u) << voices;
    }
    // A negative glide rate would glide away from the note for ever: no glide.
    kernel.setParameter(TWSamplerParameterGlideRate, -1, false);
    // Resonances whose linear value is 0 or infinite in a float are refused.
    kernel.setParameter(TWSamplerParameterFilterResonance, 6, true);
    kernel.setParameter(TWSamplerParameterFilterResonance, 1e12f, false);
    kernel.setParameter(TWSamplerParameterFilterResonance, -1e12f, false);
    // Ramped values stay within ±1e30, so that a ramp from one extreme to the other stays finite.
    kernel.setParameter(TWSamplerParameterRampDuration, 1, false);
    kernel.setParameter(TWSamplerParameterPitchBend, -3e38f, true);
    // Without the limit the two ends would lie 6e38 apart, past the largest float of about 3.4e38,
    // and the distance would be infinite; limited, it is 2e30.
    kernel.setParameter(TWSamplerParameterPitchBend, 3e38f, false);
    render(kernel, 22050);
    EXPECT_EQ(kernel.glideRate, 0.0f);
    EXPECT_NEAR(kernel.getParameter(TWSamplerParameterFilterResonance), 6.0f, 1e-5f);
    EXPECT_EQ(kernel.pitchBendRamp.activeTarget.load(), 1e30f);
    // The last chunk started at frame 22048 of 44100.
    EXPECT_NEAR(kernel.pitchOffset, -1e30 + 2e30 * 22048.0 / 44100.0, 1e24);
    // 22050 + 22100 frames pass the ramp's 44100, so the end value is met exactly.
    render(kernel, 22100);
    EXPECT_EQ(kernel.pitchOffset, 1e30f);
}

/// Every address of the kernel's table at every hostile value, over two set-ups that bring
/// every parameter into play (filter, glide, vibrato, all three envelopes, ramps): notes before
/// and after the value, then their release. A low rate keeps the 1000-second releases quick to
/// render; nothing here depends on the rate.
TEST(SamplerValueLimits, EveryParameterAtHostileValuesRendersFiniteAndFreesEveryVoice) {
    constexpr double kLowRate = 2000;
    const coretest::SineSample sample(coretest::mapping(60));
    struct Setting {
        std::uint64_t address;
        float value;
    };
    // Short times, so that the stages fit in the renders below: release hold and release together
    // last 0.15 s.
    const std::vector<Setting> common = {
        {TWSamplerParameterAttackDuration, 0.01f},        {TWSamplerParameterHoldDuration, 0.01f},
        {TWSamplerParameterDecayDuration, 0.05f},         {TWSamplerParameterSustainLevel, 0.5f},
        {TWSamplerParameterReleaseHoldDuration, 0.05f},   {TWSamplerParameterReleaseDuration, 0.1f},
        {TWSamplerParameterFilterAttackDuration, 0.01f},  {TWSamplerParameterFilterDecayDuration, 0.1f},
        {TWSamplerParameterFilterSustainLevel, 0.5f},     {TWSamplerParameterFilterReleaseDuration, 0.1f},
        {TWSamplerParameterPitchAttackDuration, 0.01f},   {TWSamplerParameterPitchDecayDuration, 0.05f},
        {TWSamplerParameterPitchSustainLevel, 0.2f},      {TWSamplerParameterPitchReleaseDuration, 0.1f},
        {TWSamplerParameterPitchADSRSemitones, 2},        {TWSamplerParameterFilterEnable, 1},
        {TWSamplerParameterFilterCutoff, 2},              {TWSamplerParameterFilterStrength, 5},
        {TWSamplerParameterFilterResonance, 6},           {TWSamplerParameterGlideRate, 0.1f},
        {TWSamplerParameterVibratoDepth, 0.3f},           {TWSamplerParameterVoiceVibratoDepth, 0.2f},
        {TWSamplerParameterVoiceVibratoFrequency, 6},     {TWSamplerParameterKeyTrackingFraction, 0.5f},
        {TWSamplerParameterFilterEnvelopeVelocityScaling, 0.5f}, {TWSamplerParameterRampDuration, 0.01f},
        // A release keeps the sample looping until the envelope ends it.
        {TWSamplerParameterLoopThruRelease, 1},
    };
    std::vector<Setting> vintageSetUp = common;
    vintageSetUp.insert(vintageSetUp.end(), {{TWSamplerParameterIsVintageFilterADSR, 1},
                                   {TWSamplerParameterIsJunoFilter, 1},
                                   {TWSamplerParameterUserCutoff, 2000}});
    const std::vector<Setting>& vintage = vintageSetUp;
    // The finite pair covers both directions, far above the limited ranges and below zero.
    const float hostile[] = {kNaN, kInfinity, -kInfinity, 1e12f, -1};

    for (const std::vector<Setting>* setUp : {&common, &vintage}) {
        for (std::uint64_t address = 0; address < kAddressCount; ++address) {
            for (float value : hostile) {
                SCOPED_TRACE(describe(address, value) + (setUp == &vintage ? " vintage" : " standard"));
                TWSamplerDSP kernel;
                kernel.init(2, kLowRate);
                TWSampleDataDescriptor descriptor = sample.descriptor;
                kernel.loadSampleData(descriptor);
                kernel.buildKeyMap();
                for (const Setting& s : *setUp) kernel.setParameter(s.address, s.value, true);
                kernel.playNote(60, 100);
                // 0.1 s is past attack, hold and decay, 0.07 s together, so the value arrives
                // while note 60 is in its sustain.
                bool finite = rendersFinite(kernel, kLowRate, 0.1);
                kernel.setParameter(address, value, false);
                // The render stands before the && on purpose: the other way round, an earlier
                // failure would skip it and the voices would not advance.
                finite = rendersFinite(kernel, kLowRate, 0.05) && finite;
                // Once more without a ramp, followed by a loud and a very soft note that start
                // with the value already in place.
                kernel.setParameter(address, value, true);
                kernel.playNote(64, 127);
                kernel.playNote(67, 1);
                finite = rendersFinite(kernel, kLowRate, 0.5) && finite;
                for (unsigned note : {60u, 64u, 67u}) kernel.stopNote(note, false);
                // Far more than the usual 0.15 s of release hold and release, so only the two
                // settings singled out next may leave a voice busy.
                finite = rendersFinite(kernel, kLowRate, 5) && finite;

                // A release (or release hold) of 1e12 s is the longest the range allows: 1000 s.
                const bool longRelease = value == 1e12f && (address == TWSamplerParameterReleaseDuration ||
                                                            address == TWSamplerParameterReleaseHoldDuration);
                if (longRelease) {
                    EXPECT_GT(busyVoices(kernel), 0);
                    // With the 5 s before, this makes 1005 s: enough for the 1000 s stage plus the
                    // other one, 1000.1 s at most.
                    finite = rendersFinite(kernel, kLowRate, 1000) && finite;
                }
                EXPECT_TRUE(finite);
                EXPECT_EQ(busyVoices(kernel), 0);
            }
        }
    }
}

TEST(SamplerValueLimits, NotesWithNonFiniteValuesAreRefused) {
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    // An adjustment that is not finite refuses the whole note; it does not play unadjusted.
    for (float adjustment : kNonFinite) kernel.playNote(60, 100, adjustment);
    render(kernel, 64);
    EXPECT_EQ(busyVoices(kernel), 0);

    const float frequency = kernel.data->noteFrequency[60];
    for (float value : kNonFinite) kernel.setNoteFrequency(60, value);
    render(kernel, 16);
    EXPECT_EQ(kernel.data->noteFrequency[60], frequency);
}

// MARK: - The unit's tree and the node

class SamplerNodeValueLimits : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }

    std::shared_ptr<TWSampler> loadedNode(TWSampler::Parameters parameters = {}) {
        auto node = TWSampler::make(parameters);
        loaded = node;
        sample = std::make_unique<coretest::SineSample>(coretest::mapping(69));
        node->loadRawSampleData(sample->descriptor);
        node->buildKeyMap();
        renderer = std::make_unique<samplertest::UnitRenderer>(*node->internalAU());
        return node;
    }

    std::shared_ptr<TWSampler> loaded;
    std::unique_ptr<coretest::SineSample> sample;
    // Destroyed first: it deallocates the unit, which the node owns.
    std::unique_ptr<samplertest::UnitRenderer> renderer;
};

TEST_F(SamplerNodeValueLimits, TreeValuesThatAreNotFiniteLeaveTheKernelAsItWas) {
    auto node = loadedNode();
    TWSamplerDSP& kernel = kernelOf(*node);
    // Walks whatever the tree holds, so a parameter added to it is covered too.
    for (const auto& parameter : node->internalAU()->parameterTree()->allParameters()) {
        SCOPED_TRACE(parameter->identifier());
        // The kernel's value is the measure for both sides: the tree must not go on showing a
        // value that the kernel refused.
        const float before = kernel.getParameter(parameter->address());
        for (float value : kNonFinite) parameter->setValue(value);
        renderer->render(512);
        EXPECT_EQ(kernel.getParameter(parameter->address()), before);
        EXPECT_EQ(parameter->value(), before);
    }
}

TEST_F(SamplerNodeValueLimits, SettersIgnoreValuesThatAreNotFiniteFloats) {
    auto node = loadedNode();
    TWSamplerDSP& kernel = kernelOf(*node);
    TWSamplerAudioUnit& unit = *node->internalAU();
    // 1e300 and -1e300 are finite doubles but lie beyond a float's range, so the test for usable
    // values has to consider the float.
    const double hostile[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300};
    // Sends each hostile value through one setter and compares node, unit and kernel with their
    // state before. The calls give the same expression for unitValue and unitProperty: the first
    // is a copy and keeps the old value, the second is a reference and is read after the setter
    // has run.
    const auto check = [&](const char* name, std::uint64_t address, auto set, auto get, double unitValue,
                           const double& unitProperty) {
        SCOPED_TRACE(name);
        const double property = get();
        const float kernelValue = kernel.getParameter(address);
        for (double value : hostile) set(value);
        renderer->render(512);
        EXPECT_EQ(get(), property);
        EXPECT_EQ(unitProperty, unitValue);
        EXPECT_EQ(kernel.getParameter(address), kernelValue);
    };
// Turns one row of the property table into a check, so a double property added there is tested
// with no change here. Other types are skipped, as a bool cannot hold NaN. Outside a template the
// skipped branch is still compiled, so each row must name a real setter, getter and unit property.
#define TW_CHECK_PROPERTY(type, argument, property, Property, address, route, unitProperty)                         \
    if constexpr (std::is_same_v<type, double>) {                                                                   \
        check(#property, address, [&](double v) { node->set##Property(v); }, [&] { return node->property(); },     \
              unit.properties.unitProperty, unit.properties.unitProperty);                                         \
    }
    TW_SAMPLER_PARAMETERS(TW_CHECK_PROPERTY)
#undef TW_CHECK_PROPERTY
    check("rampDuration", TWSamplerParameterRampDuration, [&](double v) { node->setRampDuration(v); },
          [&] { return node->rampDuration(); }, unit.properties.rampDuration, unit.properties.rampDuration);

    // A frequency beyond a float's range leaves the note's entry as it was.
    const float frequency = kernel.data->noteFrequency[60];
    node->setNoteFrequency(60, 1e300);
    node->setNoteFrequency(60, std::nan(""));
    renderer->render(512);
    EXPECT_EQ(kernel.data->noteFrequency[60], frequency);
}

TEST_F(SamplerNodeValueLimits, InitialValuesThatAreNotFiniteTakeTheDefaults) {
    // Four unusable values and one good one: 432 must be taken although its neighbours are
    // replaced.
    auto node = TWSampler::make({.masterVolume = std::nan(""), .sustainLevel = HUGE_VAL,
                                 .releaseDuration = -HUGE_VAL, .pitchSustainLevel = 1e300, .keyATuning = 432});
    const TWSampler::Parameters defaults;
    EXPECT_EQ(node->masterVolume(), defaults.masterVolume);
    EXPECT_EQ(node->sustainLevel(), defaults.sustainLevel);
    EXPECT_EQ(node->releaseDuration(), defaults.releaseDuration);
    EXPECT_EQ(node->pitchSustainLevel(), defaults.pitchSustainLevel);
    EXPECT_EQ(node->keyATuning(), 432);
    TWSamplerDSP& kernel = kernelOf(*node);
    // The kernel has to start from the defaults too; a node that corrected only its own properties
    // would pass the checks above.
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterMasterVolume), 1.0f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterSustainLevel), 1.0f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterReleaseDuration), 0.0f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterPitchSustainLevel), 0.0f);
}

TEST_F(SamplerNodeValueLimits, VelocitiesAbove127PlayAs127) {
    auto node = loadedNode();
    // Plays one note at the sample's own key and returns its highest level. The silence and the
    // short render after it free the voice, so each measurement starts from rest.
    const auto peakOf = [&](std::uint8_t velocity) {
        node->playWithAdjustment(69, velocity, 0, 0);
        const float peak = coretest::peak(renderer->render(8192)[0]);
        node->silence(69);
        renderer->render(512);
        return peak;
    };
    const float full = peakOf(127);
    // The sample's own amplitude at full velocity and volume.
    EXPECT_NEAR(full, 0.5f, 1e-3f);
    // Compared exactly, as a limited velocity must give the very same gain. Without the limit, 255
    // would give about 0.5 × 255 / 127 = 1.0.
    EXPECT_EQ(peakOf(128), full);
    EXPECT_EQ(peakOf(200), full);
    EXPECT_EQ(peakOf(255), full);
    // Below the limit the level follows the velocity in proportion: 0.5 × 64 / 127 is about 0.252.
    EXPECT_NEAR(peakOf(64), full * 64 / 127, 1e-3f);
}

} // namespace
