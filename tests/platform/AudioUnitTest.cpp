/*
 * Covers the life of an audio unit from configuration through allocation and rendering to saving
 * and restoring its state. Formats and the frame limit are set first, allocateRenderResources then
 * fixes them, and only after that will render accept a block. Events may be scheduled before or
 * after allocation; they wait until a render whose cycle reaches their time. RecordingUnit
 * supplies the log for most tests, while two small subclasses show how a unit extends its saved
 * state and how it uses blocks set by its host.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Exception.hpp"

using kxtest::Buffers;
using kxtest::ConstantInput;
using kxtest::recordingUnit;
using kxtest::renderUnit;
using platform::AudioFormat;
using platform::AudioUnitStatus::FormatNotSupported;
using platform::AudioUnitStatus::NoConnection;
using platform::kEventSampleTimeImmediate;
using platform::RecordingUnit;
using platform::RenderEventType;

namespace {

// The OS status an operation throws, 0 when it returns.
platform::OSStatus statusOf(const auto& operation) {
    try {
        operation();
    } catch (const platform::Error& error) {
        // The domain is checked first, because the code can be read as an OSStatus only within
        // that domain.
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        return static_cast<platform::OSStatus>(error.code());
    }
    return 0;
}

TEST(AudioUnitTest, AllocationAcceptsOnlyMatchingInputAndOutputChannelCounts) {
    struct Case {
        std::uint32_t inputs;
        std::uint32_t outputs;
        platform::OSStatus status;
    };
    // The counts must be equal only when there is an input: a unit with 0 in and 2 out allocates,
    // as an instrument would.
    const Case cases[] = {{0, 2, 0}, {2, 2, 0}, {1, 1, 0}, {1, 2, FormatNotSupported}, {2, 1, FormatNotSupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputs) + " in, " + std::to_string(c.outputs) + " out");
        auto unit = recordingUnit({.inputChannels = c.inputs, .outputChannels = c.outputs});
        EXPECT_EQ(statusOf([&] { unit->allocateRenderResources(); }), c.status);
        EXPECT_EQ(unit->renderResourcesAllocated(), c.status == 0);
        // After a refused allocation the unit must turn the render away before it pulls, so the
        // input is never asked for samples.
        if (c.status != 0) {
            Buffers out(c.outputs, 64);
            ConstantInput input(1);
            EXPECT_EQ(renderUnit(*unit, 0, 64, out, input), platform::AudioUnitStatus::Uninitialized);
            EXPECT_EQ(input.calls, 0);
        }
    }
}

TEST(AudioUnitTest, ConfigurationIsFixedWhileRenderResourcesAreAllocated) {
    auto unit = recordingUnit({.inputChannels = 2, .outputChannels = 2});
    auto& output = (*unit->outputBusses())[0];
    // This cap is what makes the four-channel format below fail. The default-constructed format
    // after it is refused with the same status.
    output.setMaximumChannelCount(2);
    EXPECT_EQ(statusOf([&] { output.setFormat(AudioFormat::standard(48000, 4)); }),
              FormatNotSupported);
    EXPECT_EQ(statusOf([&] { output.setFormat(AudioFormat()); }), FormatNotSupported);

    unit->allocateRenderResources();
    // The same format is accepted further down once the resources are released, so the allocated
    // state alone causes this refusal.
    EXPECT_EQ(statusOf([&] { output.setFormat(AudioFormat::standard(48000, 2)); }),
              platform::AudioUnitStatus::Initialized);
    // The frame limit and the bus index report misuse by throwing platform::Exception, not an
    // Error with a status as setFormat does.
    EXPECT_THROW(unit->setMaximumFramesToRender(256), platform::Exception);
    EXPECT_THROW((*unit->outputBusses())[1], platform::Exception);

    unit->deallocateRenderResources();
    output.setFormat(AudioFormat::standard(48000, 2));
    unit->setMaximumFramesToRender(256);
    EXPECT_EQ(output.format().sampleRate(), 48000);
    EXPECT_EQ(output.ownerAudioUnit(), unit.get());
    EXPECT_EQ(output.busType(), platform::AudioUnitBusType::Output);
    EXPECT_EQ(unit->maximumFramesToRender(), 256u);
}

TEST(AudioUnitTest, RenderNeedsResourcesAFrameCountWithinTheMaximumAndAPullBlockForItsInput) {
    auto unit = recordingUnit({.inputChannels = 2, .outputChannels = 2});
    unit->setMaximumFramesToRender(512);
    // The buffers hold twice the block size and start at -1, so a write beyond frame 511 can be
    // seen.
    Buffers out(2, 1024, -1);
    ConstantInput input(0.5f);
    EXPECT_EQ(renderUnit(*unit, 0, 512, out, input), platform::AudioUnitStatus::Uninitialized);

    unit->allocateRenderResources();
    // One frame over the limit is already refused, while exactly 512 renders below.
    EXPECT_EQ(renderUnit(*unit, 0, 513, out, input), platform::AudioUnitStatus::TooManyFramesToProcess);
    EXPECT_EQ(renderUnit(*unit, 0, 512, out), NoConnection);
    // Neither refused render that was given the input pulled from it.
    EXPECT_EQ(input.calls, 0);

    EXPECT_EQ(renderUnit(*unit, 0, 512, out, input), 0);
    EXPECT_EQ(input.calls, 1);
    for (const auto& channel : out.samples) {
        EXPECT_EQ(channel[0], 0.5f);
        EXPECT_EQ(channel[511], 0.5f);
        EXPECT_EQ(channel[512], -1.0f) << "wrote past the frame count";
    }
    // A pull failure is the render's status.
    input.status = -1;
    // The status returned by the pull block comes back unchanged.
    EXPECT_EQ(renderUnit(*unit, 512, 512, out, input), -1);
}

TEST(AudioUnitTest, MIDIScheduledAtAnOffsetArrivesWithThatSampleTime) {
    auto unit = recordingUnit();
    unit->allocateRenderResources();
    Buffers out(2, 512);
    // Two renders use up cycles 0 and 1, so the events scheduled next belong to cycle 2, starting
    // at 1024, and cycle 3, starting at 1536.
    renderUnit(*unit, 0, 512, out);
    renderUnit(*unit, 512, 512, out);

    const std::uint8_t noteOn[] = {0x90, 60, 100};
    const std::uint8_t noteOff[] = {0x80, 60, 0};
    const auto schedule = unit->scheduleMIDIEventBlock();
    schedule(kEventSampleTimeImmediate + 100, 0, 3, noteOn);
    schedule(1024 + 512 + 7, 1, 3, noteOff);  // absolute time, in the cycle after next
    renderUnit(*unit, 1024, 512, out);
    renderUnit(*unit, 1536, 512, out);

    const auto events = unit->renderedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, RenderEventType::MIDI);
    EXPECT_EQ(events[0].cycle, 2u);
    EXPECT_EQ(events[0].sampleTime, 1024 + 100);
    EXPECT_EQ(events[0].length, 3);
    EXPECT_EQ((std::vector<std::uint8_t>(events[0].bytes.begin(), events[0].bytes.begin() + 3)),
              (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(events[1].cycle, 3u);
    // 1024 + 512 + 7 = 1543 lies outside cycle 2, which covers 1024 to 1535, so the event was held
    // back until cycle 3.
    EXPECT_EQ(events[1].sampleTime, 1536 + 7);
    EXPECT_EQ(events[1].cable, 1);
    EXPECT_EQ(events[1].bytes[0], 0x80);

    const auto calls = unit->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, RecordingUnit::CallKind::ScheduleMIDI);
    // The call log keeps the time as the caller passed it. Only the rendered event carries the
    // resolved sample time, 1124.
    EXPECT_EQ(calls[0].time, kEventSampleTimeImmediate + 100);
    EXPECT_EQ(calls[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
}

TEST(AudioUnitTest, EventsScheduledBeforeAllocationArriveWithTheFirstRender) {
    auto unit = recordingUnit({.rampFrames = 32});
    // Setting a value through the tree makes the unit schedule the change itself, as an immediate
    // ramp over the 32 frames configured above.
    unit->parameterTree()->parameterWithAddress(1)->setValue(0.75f);
    const std::uint8_t note[] = {0x90, 64, 90};
    unit->scheduleMIDIEventBlock()(kEventSampleTimeImmediate + 10, 0, 3, note);
    unit->scheduleParameterBlock()(5, 0, 2, 0.5f);  // a sample time that will lie in the past

    unit->allocateRenderResources();
    Buffers out(2, 256);
    renderUnit(*unit, 4096, 256, out);

    const auto events = unit->renderedEvents();
    ASSERT_EQ(events.size(), 3u);
    // Events arrive sorted by sample time, not in the order of scheduling: 5, then 4096, then
    // 4106. The late one keeps its time of 5 and is not moved up to the start of the cycle.
    EXPECT_EQ(events[0].type, RenderEventType::Parameter);
    EXPECT_EQ(events[0].sampleTime, 5);
    // The change made through the tree resolves to the start of the cycle, since it was scheduled
    // as immediate with no offset.
    EXPECT_EQ(events[1].type, RenderEventType::ParameterRamp);
    EXPECT_EQ(events[1].sampleTime, 4096);
    EXPECT_EQ(events[1].address, 1u);
    EXPECT_EQ(events[1].value, 0.75f);
    EXPECT_EQ(events[1].rampFrames, 32u);
    EXPECT_EQ(events[2].type, RenderEventType::MIDI);
    EXPECT_EQ(events[2].sampleTime, 4096 + 10);
    for (const auto& event : events) EXPECT_EQ(event.cycle, 0u);

    // The tree change was logged before the schedule call it made.
    const auto calls = unit->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, RecordingUnit::CallKind::SetParameter);
    EXPECT_EQ(calls[1].kind, RecordingUnit::CallKind::ScheduleParameter);
    EXPECT_EQ(calls[1].time, kEventSampleTimeImmediate);
    EXPECT_EQ(calls[1].rampFrames, 32u);
}

// A unit with a document of nested values that its full state carries.
class DocumentUnit : public platform::AudioUnit {
public:
    using AudioUnit::AudioUnit;
    platform::PropertyList::Dictionary document;

    // Adds one key to the dictionary built by the base class, so the type, subtype and parameter
    // entries stay in place.
    platform::PropertyList::Dictionary fullState() const override {
        auto state = AudioUnit::fullState();
        state["document"] = document;
        return state;
    }
    void setFullState(const std::optional<platform::PropertyList::Dictionary>& state) override {
        // The base class goes first and is handed the empty case too. The document is replaced
        // only if the key exists and holds a dictionary; otherwise the current one is kept.
        AudioUnit::setFullState(state);
        if (!state) return;
        if (const auto found = state->find("document"); found != state->end() && found->second.dictionary()) {
            document = *found->second.dictionary();
        }
    }

protected:
    // The addresses 0 and 7 are not consecutive, so code that took an address for an index would
    // fail in the round trip.
    void initializeUnit() override {
        setParameterTree(platform::ParameterTree::createTree(
            {platform::ParameterTree::createParameter("gain", "Gain", 0, 0, 2, platform::ParameterUnit::LinearGain,
                                                      std::nullopt, 0, {}, {}),
             platform::ParameterTree::createParameter("mix", "Mix", 7, 0, 1, platform::ParameterUnit::Percent,
                                                      std::nullopt, 0, {}, {})}));
    }
};

TEST(AudioUnitTest, FullStateRoundTripsThroughAPropertyList) {
    using platform::PropertyList;
    auto saved = platform::AudioUnit::make<DocumentUnit>(kxtest::testDescription("docu"), 0);
    // Both values lie inside their parameter's range and have exact binary forms, so the equality
    // checks below need no tolerance.
    saved->parameterTree()->parameterWithAddress(0)->setValue(1.5f);
    saved->parameterTree()->parameterWithAddress(7)->setValue(0.25f);
    // Nests a dictionary, an array and raw bytes, so that the comparison reaches beyond the top
    // level.
    saved->document = {
        {"appStatePreset",
         PropertyList::Dictionary{{"name", "Glass*"},
                                  {"values", PropertyList::Array{PropertyList::Dictionary{{"id", "cutoff"}, {"v", 0.5}}}},
                                  {"blob", PropertyList::Data{0x00, 0x7F, 0xFF}}}},
        {"enabled", true},
    };
    const auto state = saved->fullState();
    EXPECT_EQ(state.at("type").integer(), platform::ComponentType::Effect);
    EXPECT_EQ(state.at("subtype").integer(), platform::fourCC("docu"));

    // A fresh unit, so whatever matches afterwards must have come from the saved state.
    auto restored = platform::AudioUnit::make<DocumentUnit>(kxtest::testDescription("docu"), 0);
    std::vector<std::pair<platform::AUParameterAddress, platform::AUValue>> heard;
    // Installed before the state is restored, since the observer hears only changes made while it
    // is set.
    restored->parameterTree()->setImplementorValueObserver(
        [&](platform::Parameter& parameter, platform::AUValue value) { heard.emplace_back(parameter.address(), value); });
    restored->setFullState(state);

    EXPECT_EQ(restored->fullState(), state);
    EXPECT_EQ(restored->document, saved->document);
    // Restored parameters reach the unit as changes from outside.
    EXPECT_EQ(heard, (std::vector<std::pair<platform::AUParameterAddress, platform::AUValue>>{{0, 1.5f}, {7, 0.25f}}));

    // No state, or one of another shape, changes nothing.
    restored->setFullState(std::nullopt);
    // Both keys exist but hold an integer and a string where dictionaries belong. They have to be
    // ignored, not read as empty values that would wipe the current ones.
    restored->setFullState(PropertyList::Dictionary{{"parameters", 3}, {"document", "text"}});
    EXPECT_EQ(restored->fullState(), state);
}

TEST(AudioUnitTest, HostBlocksReachTheUnitsRenderer) {
    // A unit that, like a plug-in, takes the host's blocks at allocation and calls them while
    // rendering.
    class HostedUnit : public platform::AudioUnit {
    public:
        HostedUnit(const platform::ComponentDescription& description, std::uint32_t options)
            : AudioUnit(description, options) {
            // A single mono output is all this unit sets up, which is why the test renders into
            // one channel and passes no input.
            setOutputBusses(std::make_shared<platform::AudioUnitBusArray>(
                *this, platform::AudioUnitBusType::Output,
                std::vector{platform::AudioUnitBus::make(AudioFormat::standard(44100, 1))}));
        }
        void allocateRenderResources() override {
            // The base class allocates first, then the blocks are copied into members. The render
            // uses these copies, so a block that the host sets later takes effect only at the next
            // allocation.
            AudioUnit::allocateRenderResources();
            context = musicalContextBlock();
            transport = transportStateBlock();
            midiOut = midiOutputEventBlock();
        }
        platform::InternalRenderBlock internalRenderBlock() const override {
            // The block captures this, so it must not be called after the unit is gone.
            return [this](platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp, std::uint32_t, platform::AudioNodeBus,
                          platform::AudioBufferList&, const platform::RenderEvent*, const platform::RenderPullInputBlock&) {
                double beat = 0;
                std::uint32_t flags = 0;
                // Evaluated left to right: the transport is asked only if the musical context
                // answered, and the clock is sent only if the Moving bit is set. Null is passed
                // for the values this unit doesn't want.
                if (context && context(&tempo, nullptr, nullptr, &beat, nullptr, nullptr) && transport &&
                    transport(&flags, nullptr, nullptr, nullptr) && (flags & platform::TransportStateFlag::Moving)) {
                    // 0xF8 is the MIDI timing clock, a message of one byte.
                    const std::uint8_t clock[] = {0xF8};
                    midiOut(static_cast<platform::AUEventSampleTime>(stamp.sampleTime), 0, 1, clock);
                }
                return platform::OSStatus{0};
            };
        }
        platform::MusicalContextBlock context;
        platform::TransportStateBlock transport;
        platform::MIDIOutputEventBlock midiOut;
        // Mutable because the block comes from a const method, where a plain member could not be
        // written through &tempo.
        mutable double tempo = 0;
    };

    auto unit = platform::AudioUnit::make<HostedUnit>(kxtest::testDescription("host"), 0);
    std::vector<platform::AUEventSampleTime> sent;
    sent.reserve(4); // the host's block runs on the render thread
    // Writes only to the two pointers this unit passes. The others are null in its call, so a
    // block that filled them in would have to test them first.
    unit->setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
        *tempo = 132;
        *beat = 4;
        return true;
    });
    unit->setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
        *flags = platform::TransportStateFlag::Moving;
        return true;
    });
    unit->setMIDIOutputEventBlock([&](platform::AUEventSampleTime time, std::uint8_t, std::size_t, const std::uint8_t*) {
        sent.push_back(time);
        return platform::OSStatus{0};
    });
    // All three host blocks are set before this call, because this is where the unit takes its
    // copies.
    unit->allocateRenderResources();
    Buffers out(1, 64);
    EXPECT_EQ(renderUnit(*unit, 256, 64, out), 0);
    // The tempo reached the unit through the host's block, which wrote to the member directly.
    EXPECT_EQ(unit->tempo, 132);
    // One render with the transport moving sends one clock, stamped with the start of the cycle.
    EXPECT_EQ(sent, std::vector<platform::AUEventSampleTime>{256});
}

} // namespace
