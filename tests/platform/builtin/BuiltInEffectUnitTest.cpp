/*
 * Checks what built-in effect units share, mostly through a small gain-and-offset unit: parameter
 * access, allocation, rendering and use as an engine node. A value set by id is clamped and
 * stored, and process reads it back by its position in the constructor's list. Render resources
 * have to be allocated before a render succeeds, and a bus format is changed while they are
 * released. Direct renders run inside a RenderThread scope, with their results kept in locals and
 * asserted after it closes. The last tests reach units by description, through a component
 * registry or AudioUnitEffect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace builtin_effect_unit_test {

using platform::AudioUnitParameters::get;
using platform::AudioUnitParameters::set;
using platform::AudioUnitScopeID::Global;
using platform::BuiltInParameter;
using platform::OSStatus;
namespace Status = platform::AudioUnitStatus;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gain (parameter 0, 0 … 4, default 1) times the input, plus an offset (parameter 7, −1 … 1);
// parameter 1000 is a read-only meter of the last output sample of channel 0. It logs its
// prepare and clearState calls.
class GainUnit : public platform::BuiltInEffectUnit {
public:
    // The order of this list matters: process and setReadOutValue use positions, so id 7 is
    // position 1 and id 1000 is position 2. Inserting or moving an entry means changing the
    // indexes in process as well.
    GainUnit(const platform::ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {{.id = 0, .minimum = 0, .maximum = 4, .defaultValue = 1},
                             {.id = 7, .minimum = -1, .maximum = 1, .defaultValue = 0},
                             {.id = 1000, .minimum = -100, .maximum = 100, .defaultValue = 0, .readOnly = true}}) {}

    // Keeps the calls in order, so a test can tell that prepare came before clearState and not
    // just that both ran.
    std::vector<std::string> log;
    // This and the next two fields hold the arguments of the latest prepare call and stay 0 until
    // the first allocation.
    double preparedRate = 0;
    std::uint32_t preparedChannels = 0;
    std::uint32_t preparedFrames = 0;

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override {
        log.push_back("prepare");
        preparedRate = sampleRate;
        preparedChannels = channels;
        preparedFrames = maximumFrames;
    }
    void clearState() noexcept override {
        log.push_back("clearState");
    }
    // Parameters are read once per call, so one gain and one offset apply to the whole cycle.
    // Silence in does not give silence out when the offset is not zero, which the rendering test
    // relies on to tell whether process ran.
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        const float gain = parameterValue(0);
        const float offset = parameterValue(1);
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) output[c][i] = input[c][i] * gain + offset;
        }
        // The guard keeps an empty cycle from reading output[0] of no channels, or from frames - 1
        // wrapping round to the largest unsigned value. The meter then keeps its last reading.
        if (channels > 0 && frames > 0) setReadOutValue(2, output[0][frames - 1]);
    }
};

// Builds the unit directly, without a registry entry, so each caller gets its own unit with
// default values and an empty log.
std::shared_ptr<GainUnit> gainUnit() {
    return platform::AudioUnit::make<GainUnit>(kxtest::testDescription("gain"), 0);
}

TEST(BuiltInParameterCallsTest, StatusCodesForBuiltInAndTreeUnits) {
    const auto builtIn = gainUnit();
    const auto recording = kxtest::recordingUnit({.parameterCount = 2});  // tree addresses 0 and 1
    struct Case {
        platform::AudioUnitParameterID parameter;
        platform::AudioUnitScope scope;
        platform::AudioUnitElement element;
        OSStatus expected;
    };
    // One table serves both kinds of unit, so its entries must mean the same for each: parameter 0
    // exists in both, and 5 is neither an id of GainUnit (0, 7, 1000) nor a tree address (0, 1).
    // The refused scopes and element use parameter 0, so the parameter cannot be the reason for
    // the refusal.
    const Case cases[] = {
        {0, Global, 0, Status::NoErr},
        {5, Global, 0, Status::InvalidParameter},
        {0, platform::AudioUnitScopeID::Input, 0, Status::InvalidScope},
        {0, platform::AudioUnitScopeID::Output, 0, Status::InvalidScope},
        {0, Global, 1, Status::InvalidElement},
    };
    for (platform::AudioUnit* unit : {static_cast<platform::AudioUnit*>(builtIn.get()),
                                      static_cast<platform::AudioUnit*>(recording.get())}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << unit->componentDescription().componentSubType << " parameter "
                                            << c.parameter << " scope " << c.scope << " element " << c.element);
            EXPECT_EQ(set(*unit, c.parameter, c.scope, c.element, 0.5f, 0), c.expected);
            // A value that parameter 0 of GainUnit cannot hold, since its range is 0 to 4, so an
            // unwanted write by a refused read shows up.
            float value = -42;
            EXPECT_EQ(get(*unit, c.parameter, c.scope, c.element, value), c.expected);
            if (c.expected == Status::NoErr) {
                EXPECT_FLOAT_EQ(value, 0.5f);
            } else {
                EXPECT_EQ(value, -42) << "a refused read leaves the value alone";
            }
        }
    }
    // The tree unit's value arrived through its tree.
    EXPECT_FLOAT_EQ(recording->parameterTree()->parameterWithAddress(0)->value(), 0.5f);

    // A read-only meter reads but does not set; ids, not positions, address the parameters.
    float meter = -1;
    EXPECT_EQ(get(*builtIn, 1000, Global, 0, meter), Status::NoErr);
    EXPECT_EQ(meter, 0);
    EXPECT_EQ(set(*builtIn, 1000, Global, 0, 3, 0), Status::InvalidParameter);
    // 2 is the meter's position in the list but no parameter's id, so it is refused, while id 7 is
    // accepted although the unit has only three parameters.
    EXPECT_EQ(set(*builtIn, 2, Global, 0, 0.25f, 0), Status::InvalidParameter);
    EXPECT_EQ(set(*builtIn, 7, Global, 0, 0.25f, 0), Status::NoErr);
    float offset = 0;
    // Reads by the member function what the free function set, so both must reach the same stored
    // value.
    EXPECT_EQ(builtIn->getParameter(7, offset), Status::NoErr);
    EXPECT_FLOAT_EQ(offset, 0.25f);
}

TEST(BuiltInParameterCallsTest, DefaultsThenClampingAndNaNKeepsThePreviousValue) {
    const auto unit = gainUnit();
    float value = -1;
    ASSERT_EQ(unit->getParameter(0, value), Status::NoErr);
    EXPECT_EQ(value, 1);

    struct Case {
        float sent;
        float stored;  // after the previous case's value
    };
    // The cases run in order on one unit. After 2.5 a NaN reads back 2.5, and after the clamped
    // 1e30 it reads back 4, so NaN keeps the stored value and does not restore the default of 1.
    // Infinities clamp like large finite numbers, and both ends of the range are themselves
    // accepted.
    const Case cases[] = {
        {2.5f, 2.5f}, {kNaN, 2.5f}, {1e30f, 4}, {kNaN, 4}, {-1e30f, 0}, {kInf, 4}, {-kInf, 0},
        {-0.5f, 0},   {4.5f, 4},    {0, 0},     {4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // The status is NoErr even for NaN and out-of-range values, so a caller learns what was
        // stored only by reading it back.
        EXPECT_EQ(set(*unit, 0, Global, 0, c.sent, 0), Status::NoErr);
        ASSERT_EQ(get(*unit, 0, Global, 0, value), Status::NoErr);
        EXPECT_EQ(value, c.stored);
    }

    // A tree unit: clamped to the parameter's range, NaN ignored.
    const auto recording = kxtest::recordingUnit({.parameterCount = 1});
    EXPECT_EQ(set(*recording, 0, Global, 0, 0.75f, 0), Status::NoErr);
    EXPECT_EQ(set(*recording, 0, Global, 0, kNaN, 0), Status::NoErr);
    ASSERT_EQ(get(*recording, 0, Global, 0, value), Status::NoErr);
    EXPECT_EQ(value, 0.75f);
    // The tree parameter's range ends at 1, so the same 1e30 that gives 4 on GainUnit reads back
    // as 1 here.
    EXPECT_EQ(set(*recording, 0, Global, 0, 1e30f, 0), Status::NoErr);
    ASSERT_EQ(get(*recording, 0, Global, 0, value), Status::NoErr);
    EXPECT_EQ(value, 1);
}

TEST(BuiltInEffectUnitTest, AllocationPreparesThenClearsAndResetClears) {
    const auto unit = gainUnit();
    unit->setMaximumFramesToRender(256);
    unit->allocateRenderResources();
    ASSERT_TRUE(unit->renderResourcesAllocated());
    // Comparing the whole log shows that allocation makes each call exactly once, with the state
    // cleared after prepare has set the unit up.
    EXPECT_EQ(unit->log, (std::vector<std::string>{"prepare", "clearState"}));
    EXPECT_EQ(unit->preparedRate, 44100);
    EXPECT_EQ(unit->preparedChannels, 2u);
    EXPECT_EQ(unit->preparedFrames, 256u);
    unit->reset();
    EXPECT_EQ(unit->log.back(), "clearState");

    // A new format reaches the next allocation.
    unit->deallocateRenderResources();
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(96000, 1));
    (*unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(96000, 1));
    // Both busses were changed to mono at 96 kHz while no resources were held. The allocation
    // passes that format to prepare again, so the unit cannot go on using the rate and channel
    // count of the first one.
    unit->allocateRenderResources();
    EXPECT_EQ(unit->preparedRate, 96000);
    EXPECT_EQ(unit->preparedChannels, 1u);

    // Unequal channel counts are refused and leave the unit unallocated.
    unit->deallocateRenderResources();
    (*unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(96000, 2));
    // The input bus is still mono from the step before while the output bus now has two channels,
    // which a unit processing channel by channel cannot map.
    EXPECT_THROW(unit->allocateRenderResources(), platform::Error);
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST(BuiltInEffectUnitTest, RendersThePulledInputThroughProcessBypassCopiesAndNoInputIsSilence) {
    const auto unit = gainUnit();
    unit->setMaximumFramesToRender(128);
    unit->allocateRenderResources();
    ASSERT_EQ(set(*unit, 0, Global, 0, 3, 0), Status::NoErr);
    ASSERT_EQ(set(*unit, 7, Global, 0, 0.125f, 0), Status::NoErr);

    kxtest::ConstantInput input(0.25f);
    kxtest::Buffers output(2, 128, 9);
    // Its data pointers are set to null below, so the unit has to supply the storage for the
    // samples itself.
    kxtest::Buffers nullOutput(2, 64);
    platform::AudioBufferList& noData = nullOutput.list();
    for (std::uint32_t c = 0; c < 2; ++c) noData.buffers[c].data = nullptr;
    // Reports NoConnection, which the unit treats as having no input: it renders silence and
    // returns NoErr. The broken input's -1 is a real failure, so the status is passed on, though
    // the output is silenced too.
    kxtest::ConstantInput failing(0.5f);
    failing.status = platform::AudioUnitStatus::NoConnection;
    kxtest::ConstantInput broken(0.5f);
    broken.status = -1;

    // Each status starts at something other than the result expected of it: 1 where NoErr is due,
    // 0 where -1 is.
    OSStatus processed = 1, bypassed = 1, unconnected = 1, refused = 0, intoUnitBuffers = 1;
    // The buffers that must end up silent are filled with 9, so the zeros found later must have
    // been written by the render.
    kxtest::Buffers bypassOutput(2, 128), silentOutput(2, 128, 9), refusedOutput(2, 128, 9);
    {
        // Only the render calls belong in this scope. Changing the bypass and making assertions
        // are left outside it, which is why the renders are split over three blocks.
        const kxtest::RenderThread rendering;
        processed = kxtest::renderUnit(*unit, 0, 128, output, input);
        platform::RenderActionFlags flags = 0;
        intoUnitBuffers = unit->render(flags, kxtest::stampAt(128), 64, 0, noData, input);
    }
    unit->setShouldBypassEffect(true);  // tells property listeners: not on the render thread
    {
        const kxtest::RenderThread rendering;
        // The sample times run on without a gap: 128 frames from 0, 64 from 128, 128 from 192,
        // then 128 from 320 and 128 from 448.
        bypassed = kxtest::renderUnit(*unit, 192, 128, bypassOutput, input);
    }
    unit->setShouldBypassEffect(false);
    {
        const kxtest::RenderThread rendering;
        unconnected = kxtest::renderUnit(*unit, 320, 128, silentOutput, failing);
        refused = kxtest::renderUnit(*unit, 448, 128, refusedOutput, broken);
    }
    EXPECT_EQ(processed, Status::NoErr);
    for (const auto& channel : output.samples) {
        for (float sample : channel) ASSERT_FLOAT_EQ(sample, 0.25f * 3 + 0.125f);
    }
    float meter = 0;
    ASSERT_EQ(unit->getParameter(1000, meter), Status::NoErr);
    // 0.25 * 3 + 0.125 = 0.875. The meter is read after the two silent renders, and had process
    // run on zeros in them it would show the offset, 0.125.
    EXPECT_FLOAT_EQ(meter, 0.875f);

    EXPECT_EQ(intoUnitBuffers, Status::NoErr);
    for (std::uint32_t c = 0; c < 2; ++c) {
        ASSERT_NE(noData.buffers[c].data, nullptr);
        // Sample 63 is the last of the 64-frame cycle, so the storage the unit put into the list
        // was filled to its end.
        EXPECT_FLOAT_EQ(static_cast<const float*>(noData.buffers[c].data)[63], 0.875f);
    }

    EXPECT_EQ(bypassed, Status::NoErr);
    for (const auto& channel : bypassOutput.samples) {
        // An exact comparison holds because bypass copies the input; gain 3 and offset 0.125 are
        // still set and would give 0.875.
        for (float sample : channel) ASSERT_EQ(sample, 0.25f);
    }
    EXPECT_EQ(unconnected, Status::NoErr);
    for (const auto& channel : silentOutput.samples) {
        // Zero, not 0.125: silence for a missing input is written straight to the output and does
        // not pass through process, which would add the offset.
        for (float sample : channel) ASSERT_EQ(sample, 0);
    }
    EXPECT_EQ(refused, -1) << "an upstream failure is the render's status";
    for (const auto& channel : refusedOutput.samples) {
        for (float sample : channel) ASSERT_EQ(sample, 0);
    }
    kxtest::Buffers unallocated(2, 16);
    unit->deallocateRenderResources();
    // Rendering after the resources are released returns Uninitialized, even though the same unit
    // rendered well before.
    EXPECT_EQ(kxtest::renderUnit(*unit, 0, 16, unallocated, input), Status::Uninitialized);
}

// Output lists of another shape than the unit's two channels: fewer buffers render what they
// hold, extra ones are silent (and given storage when they come without), more frames than the
// maximum or more buffers than a list can hold are refused with the output left alone.
TEST(BuiltInEffectUnitTest, OutputListsOfOtherShapesAndSizes) {
    const auto unit = gainUnit();
    unit->setMaximumFramesToRender(64);
    unit->allocateRenderResources();
    ASSERT_EQ(set(*unit, 0, Global, 0, 2, 0), Status::NoErr);
    kxtest::ConstantInput input(0.25f);
    constexpr float kUntouched = 9;
    constexpr float kProcessed = 0.5f;

    struct Case {
        const char* name;
        std::uint32_t buffers;
        std::uint32_t frames;
        bool withoutStorage;
        OSStatus expected;
        std::vector<float> channelValues;  // what each buffer holds afterwards
    };
    // The unit has two channels, so a third buffer carries no processed signal and must be zeroed.
    // Input 0.25 at gain 2 gives the 0.5 of the processed channels, and 65 frames is the smallest
    // cycle above the maximum of 64.
    const Case cases[] = {
        {"one buffer", 1, 64, false, Status::NoErr, {kProcessed}},
        {"three buffers", 3, 64, false, Status::NoErr, {kProcessed, kProcessed, 0}},
        {"three buffers without storage", 3, 64, true, Status::NoErr, {kProcessed, kProcessed, 0}},
        {"a short cycle", 2, 5, false, Status::NoErr, {kProcessed, kProcessed}},
        {"more frames than the maximum", 2, 65, false, Status::TooManyFramesToProcess, {kUntouched, kUntouched}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each buffer has room for 65 frames, one more than the unit may render, so sample 64 acts
        // as a guard and the refused case still has real storage behind all its frames.
        kxtest::Buffers output(c.buffers, 65, kUntouched);
        platform::AudioBufferList& list = output.list();
        if (c.withoutStorage) {
            for (std::uint32_t b = 0; b < c.buffers; ++b) list.buffers[b].data = nullptr;
        }
        OSStatus status = 1;
        {
            const kxtest::RenderThread rendering;
            platform::RenderActionFlags flags = 0;
            status = unit->render(flags, kxtest::stampAt(0), c.frames, 0, list, input);
        }
        EXPECT_EQ(status, c.expected);
        ASSERT_EQ(list.numberBuffers, c.buffers);
        for (std::uint32_t b = 0; b < c.buffers; ++b) {
            SCOPED_TRACE(b);
            const auto* samples = static_cast<const float*>(list.buffers[b].data);
            ASSERT_NE(samples, nullptr);
            // A refused cycle of 65 is checked over its first 64 samples, which must still hold 9;
            // the guard sample is compared separately. For the short cycle only the 5 rendered
            // frames are compared here.
            const std::uint32_t written = std::min(c.frames, 64u);
            for (std::uint32_t i = 0; i < written; ++i) ASSERT_EQ(samples[i], c.channelValues[b]) << "frame " << i;
            // Storage supplied by the unit was never filled with 9, so the guard value can be
            // expected only in the test's own buffers.
            if (!c.withoutStorage) {
                EXPECT_EQ(samples[64], kUntouched) << "nothing past the cycle";
            }
        }
    }

    // A list that claims more buffers than it can hold.
    platform::AudioBufferList oversized;
    // The count is one more than the array has entries, so the unit has to compare it with
    // kMaxBuffers before it walks the buffers, or it would read past the end. The entries that do
    // exist get valid storage, which leaves the count as the only thing wrong.
    oversized.numberBuffers = platform::AudioBufferList::kMaxBuffers + 1;
    std::vector<std::vector<float>> storage(platform::AudioBufferList::kMaxBuffers, std::vector<float>(64, kUntouched));
    for (std::uint32_t b = 0; b < platform::AudioBufferList::kMaxBuffers; ++b) {
        oversized.buffers[b] = {1, 64 * sizeof(float), storage[b].data()};
    }
    OSStatus status = 1;
    {
        const kxtest::RenderThread rendering;
        platform::RenderActionFlags flags = 0;
        status = unit->render(flags, kxtest::stampAt(0), 64, 0, oversized, input);
    }
    EXPECT_EQ(status, Status::ParamError);
    EXPECT_EQ(storage[0][0], kUntouched);
}

TEST(AudioUnitEffectTest, MakesARegisteredUnitAndRefusesAnUnknownDescription) {
    const auto description = kxtest::testDescription("bgai");
    // AudioUnitEffect::make takes only a description and no registry, so the class is registered
    // with the shared one, under a subtype of this test's own.
    platform::ComponentRegistry::shared().registerSubclass<GainUnit>(description, "Local GainUnit", 0);
    const auto effect = platform::AudioUnitEffect::make(description);
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(dynamic_cast<GainUnit*>(&effect->audioUnit()), nullptr);
    EXPECT_EQ(&effect->audioUnit(), effect->auAudioUnit().get());
    EXPECT_FALSE(effect->bypass());
    effect->setBypass(true);
    EXPECT_TRUE(effect->bypass());
    // Setting bypass on the effect must reach the unit it wraps, since the unit's render is what
    // acts on it.
    EXPECT_TRUE(effect->audioUnit().shouldBypassEffect());

    try {
        platform::AudioUnitEffect::make(kxtest::testDescription("none"));
        // Without this line the test would pass if make returned normally, because the check of
        // the error code sits in the handler.
        FAIL() << "an unknown description made an effect";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), Status::InvalidComponent);
    }
}

TEST(AudioUnitEffectTest, RegisterAllAnswersEveryBuiltInDescriptionBesideOtherManufacturers) {
    namespace BuiltIn = platform::BuiltInEffects;
    // A local registry keeps these registrations out of the shared one and makes the component
    // counts below exact.
    platform::ComponentRegistry registry;
    BuiltIn::registerAll(registry);
    const std::uint32_t subTypes[] = {BuiltIn::HighPassFilter,    BuiltIn::LowPassFilter, BuiltIn::HighShelfFilter,
                                      BuiltIn::LowShelfFilter,    BuiltIn::DynamicsProcessor,
                                      BuiltIn::PeakLimiter,       BuiltIn::Distortion,    BuiltIn::Reverb2};
    for (const std::uint32_t subType : subTypes) {
        SCOPED_TRACE(platform::fourCCText(subType));
        const auto description = BuiltIn::description(subType);
        EXPECT_EQ(description.componentManufacturer, platform::fourCC("appl"));
        EXPECT_EQ(description.componentFlags, 0u);
        // Exactly one match per description shows that registerAll enters each effect once and
        // that no two share a description.
        ASSERT_EQ(registry.components(description).size(), 1u);
        const auto unit = registry.instantiate(description, 0);
        EXPECT_NE(dynamic_cast<platform::BuiltInEffectUnit*>(unit.get()), nullptr);
        EXPECT_EQ(unit->componentDescription(), description);
    }
    // The framework's own 'dist' ('TnWr') is another component; neither replaces the other.
    const platform::ComponentDescription framework{platform::ComponentType::Effect, BuiltIn::Distortion,
                                                   platform::fourCC("TnWr"), platform::ComponentFlag::SandboxSafe, 0};
    registry.registerSubclass(platform::RecordingUnit::factory({.inputChannels = 2}), framework, "Local Other", 0);
    // A manufacturer of 0 in the search matches any, so both distortion components are found.
    // Instantiating by full description then has to pick the right one of the two.
    EXPECT_EQ(registry.components({platform::ComponentType::Effect, BuiltIn::Distortion, 0, 0, 0}).size(), 2u);
    EXPECT_NE(dynamic_cast<platform::BuiltInEffectUnit*>(
                  registry.instantiate(BuiltIn::description(BuiltIn::Distortion), 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<platform::RecordingUnit*>(registry.instantiate(framework, 0).get()), nullptr);
}

// The high-pass unit as an engine node: a 200 Hz sine through the instrument's setting
// (6900 Hz) is at least 24 dB down; bypassed it passes untouched.
TEST(AudioUnitEffectTest, FiltersInAnOfflineEngineAndPassesThroughWhenBypassed) {
    // No parameter is set on the effect, so the unit filters at its default cutoff and resonance.
    const auto effect = platform::AudioUnitEffect::make(
        platform::BuiltInEffects::description(platform::BuiltInEffects::HighPassFilter));
    kxtest::OfflineEngine offline(1, 1024);
    const auto mono = platform::AudioFormat::standard(kxtest::kGraphRate, 1);
    const auto source = kxtest::sineSource(200);
    offline.engine->attach(source);
    offline.engine->attach(effect);
    offline.engine->connect(source, effect, 0, 0, mono);
    offline.engine->connect(effect, offline.engine->mainMixerNode(), 0, 0, mono);
    offline.engine->start();

    const auto renderSeconds = [&](double seconds) {
        std::vector<float> samples;
        // Rendering goes in whole cycles of 1024 frames, so the result can run up to 1023 samples
        // past the requested time. Callers therefore take the halfway point from the returned size
        // and not from the seconds.
        while (samples.size() < static_cast<std::size_t>(seconds * kxtest::kGraphRate)) {
            EXPECT_EQ(offline.render(1024), platform::ManualRenderingStatus::Success);
            for (std::uint32_t i = 0; i < 1024; ++i) samples.push_back(offline.sample(0, i));
        }
        return samples;
    };
    // Starting the engine allocates the effect's resources; checking the status first separates a
    // failed allocation from a filter that does not attenuate.
    EXPECT_EQ(effect->allocationStatus(), 0);
    const std::vector<float> filtered = renderSeconds(0.5);
    // Only the second half is measured, which leaves out the filter's settling at the start. At
    // -24 dB the unit-amplitude sine would be down to about 0.063.
    EXPECT_LT(kxtest::decibels(kxtest::toneAmplitude(filtered, kxtest::kGraphRate, 200, filtered.size() / 2)), -24);

    effect->setBypass(true);
    const std::vector<float> bypassed = renderSeconds(0.5);
    // The source's amplitude is 1, so bypass must return it within 0.001. Measuring from the
    // halfway point again keeps the moment of switching out of the result.
    EXPECT_NEAR(kxtest::toneAmplitude(bypassed, kxtest::kGraphRate, 200, bypassed.size() / 2), 1.0, 1e-3);
}

} // namespace builtin_effect_unit_test
