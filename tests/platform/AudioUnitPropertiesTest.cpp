/*
 * Exercises the property functions of an audio unit, which address a value by property, scope and
 * element and pass it as a pointer with a byte size. The typed helpers get and set supply that
 * pointer and size. The tests compare the results with the unit's own buses and accessors, showing
 * that both routes reach the same state. Listeners are checked in the same way: a change is
 * reported whether it came through a property or through the unit's own setter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/Properties.hpp"

using platform::AudioFormat;
using platform::AudioUnit;
using platform::AudioUnitElement;
using platform::AudioUnitPropertyID;
using platform::AudioUnitScope;
using platform::OSStatus;
using platform::StreamDescription;
namespace Property = platform::AudioUnitProperty;
namespace Scope = platform::AudioUnitScopeID;
namespace Status = platform::AudioUnitStatus;
namespace Calls = platform::AudioUnitProperties;

namespace {

using Change = std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>;

// userData must point to a vector of Change that outlives the registration. Appending keeps the
// order in which the notices arrived, which the listener test compares.
void recordChange(void* userData, AudioUnit*, AudioUnitPropertyID property, AudioUnitScope scope,
                  AudioUnitElement element) {
    static_cast<std::vector<Change>*>(userData)->emplace_back(property, scope, element);
}

// The size goes in as the room available and comes back as the bytes written, so it is compared
// with sizeof(T) only when the call succeeded.
template <typename T>
OSStatus get(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, T& value) {
    std::uint32_t size = sizeof(T);
    const OSStatus status = Calls::getProperty(unit, property, scope, element, &value, &size);
    if (status == 0) {
        EXPECT_EQ(size, sizeof(T));
    }
    return status;
}

// T decides how many bytes are sent, so callers name it when the literal has another type:
// set<double> with 48000 sends 8 bytes, while a deduced int would send the wrong size and
// representation.
template <typename T>
OSStatus set(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, T value) {
    return Calls::setProperty(unit, property, scope, element, &value, sizeof(T));
}

TEST(AudioUnitPropertiesTest, InfoAndStatusesFollowPropertyScopeAndElement) {
    auto unit = kxtest::recordingUnit({.inputChannels = 2, .outputChannels = 2});
    struct Case {
        AudioUnitPropertyID property;
        AudioUnitScope scope;
        AudioUnitElement element;
        OSStatus status;
        std::uint32_t size;
        bool writable;
    };
    // Rows with an error status expect size 0 and not writable. The rows cover three separate
    // refusals: an unknown property, a known property in a scope it doesn't have, and a valid
    // scope with an element that doesn't exist.
    const Case cases[] = {
        {Property::StreamFormat, Scope::Output, 0, 0, sizeof(StreamDescription), true},
        {Property::StreamFormat, Scope::Input, 0, 0, sizeof(StreamDescription), true},
        {Property::StreamFormat, Scope::Input, 1, Status::InvalidElement, 0, false},
        {Property::StreamFormat, Scope::Global, 0, Status::InvalidScope, 0, false},
        {Property::SampleRate, Scope::Output, 0, 0, sizeof(double), true},
        {Property::ElementCount, Scope::Input, 0, 0, sizeof(std::uint32_t), false},
        {Property::Latency, Scope::Global, 0, 0, sizeof(double), false},
        {Property::TailTime, Scope::Global, 0, 0, sizeof(double), false},
        {Property::MaximumFramesPerSlice, Scope::Global, 0, 0, sizeof(std::uint32_t), true},
        {Property::MaximumFramesPerSlice, Scope::Output, 0, Status::InvalidScope, 0, false},
        {Property::BypassEffect, Scope::Global, 1, Status::InvalidElement, 0, false},
        {9999, Scope::Global, 0, Status::InvalidProperty, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << c.property << " scope " << c.scope << " element " << c.element);
        // Both outputs start at the values expected of a failing row, so a failing call may either
        // leave them alone or clear them.
        std::uint32_t size = 0;
        bool writable = false;
        EXPECT_EQ(Calls::getPropertyInfo(*unit, c.property, c.scope, c.element, &size, &writable), c.status);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(writable, c.writable);
    }
    // The scope, element and size are all valid here, which leaves the read-only property as the
    // reason for the refusal.
    EXPECT_EQ(set<double>(*unit, Property::Latency, Scope::Global, 0, 0.5), Status::PropertyNotWritable);
    double tooSmall[1] = {};
    // The buffer has room for a double. It is the declared size of 4 that is too small for the
    // 8-byte value.
    std::uint32_t size = 4;
    EXPECT_EQ(Calls::getProperty(*unit, Property::SampleRate, Scope::Output, 0, tooSmall, &size), Status::ParamError);
}

TEST(AudioUnitPropertiesTest, ValuesGoToAndComeFromTheSameUnit) {
    auto unit = kxtest::recordingUnit({.inputChannels = 2, .outputChannels = 2});

    StreamDescription format{};
    ASSERT_EQ(get(*unit, Property::StreamFormat, Scope::Output, 0, format), 0);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.formatID, StreamDescription::kLinearPCM);
    EXPECT_EQ(format.formatFlags, StreamDescription::kFlagIsFloat | StreamDescription::kFlagIsPacked |
                                      StreamDescription::kFlagIsNonInterleaved);
    // The channels are not interleaved, so a frame counts one channel only: 32 bits are 4 bytes,
    // not the 8 that two interleaved channels would take.
    EXPECT_EQ(format.bytesPerFrame, 4u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);

    format.sampleRate = 48000;
    ASSERT_EQ(set(*unit, Property::StreamFormat, Scope::Input, 0, format), 0);
    EXPECT_EQ((*unit->inputBusses())[0].format(), AudioFormat::standard(48000, 2));
    // Setting only the rate replaces that part of the output format and keeps its two channels.
    ASSERT_EQ(set<double>(*unit, Property::SampleRate, Scope::Output, 0, 48000), 0);
    EXPECT_EQ((*unit->outputBusses())[0].format(), AudioFormat::standard(48000, 2));

    std::uint32_t count = 0;
    ASSERT_EQ(get(*unit, Property::ElementCount, Scope::Input, 0, count), 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(set<std::uint32_t>(*unit, Property::BypassEffect, Scope::Global, 0, 1), 0);
    EXPECT_TRUE(unit->shouldBypassEffect());
    ASSERT_EQ(set<std::uint32_t>(*unit, Property::MaximumFramesPerSlice, Scope::Global, 0, 2048), 0);
    EXPECT_EQ(unit->maximumFramesToRender(), 2048u);
    // Zero frames is refused as a value, with a different status from the one given while the unit
    // is allocated.
    EXPECT_EQ(set<std::uint32_t>(*unit, Property::MaximumFramesPerSlice, Scope::Global, 0, 0), Status::InvalidPropertyValue);

    // A record AudioFormat cannot express, or a change while allocated, is refused.
    StreamDescription odd = format;
    // The copy already has the output bus's current rate and channel count, so the bit depth is
    // the only field that can cause the refusal.
    odd.bitsPerChannel = 24;
    EXPECT_EQ(set(*unit, Property::StreamFormat, Scope::Output, 0, odd), Status::FormatNotSupported);
    // From here on the unit is allocated, and properties that were writable above answer
    // Initialized instead.
    unit->allocateRenderResources();
    EXPECT_EQ(set<double>(*unit, Property::SampleRate, Scope::Output, 0, 96000), Status::Initialized);
    EXPECT_EQ(set<std::uint32_t>(*unit, Property::MaximumFramesPerSlice, Scope::Global, 0, 512), Status::Initialized);
}

TEST(AudioUnitPropertiesTest, ListenersHearChangesFromEveryPathUntilRemoved) {
    auto unit = kxtest::recordingUnit({.inputChannels = 1, .outputChannels = 1});
    std::vector<Change> changes;
    std::vector<Change> other;
    ASSERT_EQ(Calls::addPropertyListener(*unit, Property::StreamFormat, recordChange, &changes), 0);
    ASSERT_EQ(Calls::addPropertyListener(*unit, Property::BypassEffect, recordChange, &changes), 0);
    // Same property and function with other user data make a separate registration, and each of
    // the two gets its own notices.
    ASSERT_EQ(Calls::addPropertyListener(*unit, Property::StreamFormat, recordChange, &other), 0);
    EXPECT_EQ(Calls::addPropertyListener(*unit, 9999, recordChange, &changes), Status::InvalidProperty);
    EXPECT_EQ(Calls::addPropertyListener(*unit, Property::StreamFormat, nullptr, &changes), Status::ParamError);

    (*unit->inputBusses())[0].setFormat(AudioFormat::standard(22050, 1));  // the unit's own setter
    ASSERT_EQ(set<std::uint32_t>(*unit, Property::BypassEffect, Scope::Global, 0, 1), 0);
    unit->setShouldBypassEffect(true);  // unchanged: no notice
    // No listener is registered for SampleRate. The rate is part of the bus format, so this write
    // is reported as a StreamFormat change on the output.
    ASSERT_EQ(set<double>(*unit, Property::SampleRate, Scope::Output, 0, 22050), 0);
    EXPECT_EQ(changes, (std::vector<Change>{{Property::StreamFormat, Scope::Input, 0},
                                            {Property::BypassEffect, Scope::Global, 0},
                                            {Property::StreamFormat, Scope::Output, 0}}));
    // This one listens to StreamFormat only, so it heard the input and output changes but not the
    // bypass.
    EXPECT_EQ(other.size(), 2u);

    // Removal matches the user data as well as the function, so the registration that writes to
    // other stays in place.
    ASSERT_EQ(Calls::removePropertyListenerWithUserData(*unit, Property::StreamFormat, recordChange, &changes), 0);
    EXPECT_EQ(Calls::removePropertyListenerWithUserData(*unit, 9999, recordChange, &changes), Status::InvalidProperty);
    // Emptied so that the check below sees only what arrives after the removal.
    changes.clear();
    (*unit->outputBusses())[0].setFormat(AudioFormat::standard(32000, 1));
    EXPECT_TRUE(changes.empty());
    // The two earlier format changes plus this last one.
    EXPECT_EQ(other.size(), 3u);
}

} // namespace
