/*
 * Checks the thin layer that turns the status codes of audio unit calls into thrown errors. Each
 * helper is run against a recording unit, and thrownStatus() reduces the outcome to one number
 * that can be compared with the expected code. Values are written and read back through the typed
 * and the sized calls. Listeners are added, triggered and removed, and the log shows what happens
 * when the unit refuses one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/CoreAudio/AudioUnitHelpers.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"

namespace {

namespace Property = platform::AudioUnitProperty;
// The tests need an ID that the recording unit refuses with InvalidProperty.
constexpr platform::AudioUnitPropertyID kUnknownProperty = 999;

/// The status a call threw, or 0.
template <typename F>
std::int64_t thrownStatus(F&& call) {
    // Only platform errors are caught, so an exception of another type escapes and fails the test.
    // A result of 0 means that the call returned normally.
    try {
        call();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        return error.code();
    }
    return 0;
}

TEST(AudioUnitHelpers, CheckThrowsTheStatusAsAnOSStatusError) {
    EXPECT_EQ(thrownStatus([] { tw::check(0); }), 0);
    EXPECT_EQ(thrownStatus([] { tw::check(-50); }), -50);
    EXPECT_EQ(thrownStatus([] { tw::check(-10879); }), -10879);
}

TEST(AudioUnitHelpers, TypedValuesRoundTripAndRefusalsThrow) {
    auto unit = kxtest::recordingUnit();
    const auto [size, writable] = tw::getPropertyInfo(*unit, Property::MaximumFramesPerSlice);
    EXPECT_EQ(size, sizeof(std::uint32_t));
    EXPECT_TRUE(writable);

    tw::setValue(*unit, std::uint32_t{512}, Property::MaximumFramesPerSlice);
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);
    EXPECT_EQ(tw::getValue<std::uint32_t>(*unit, Property::MaximumFramesPerSlice), 512u);
    // The size is given by hand here, unlike in setValue(). Both ways must reach the same
    // property, so 256 replaces the 512 set before.
    tw::setProperty(*unit, Property::MaximumFramesPerSlice, sizeof(std::uint32_t), std::uint32_t{256});
    EXPECT_EQ(tw::getProperty<std::uint32_t>(*unit, Property::MaximumFramesPerSlice, sizeof(std::uint32_t)), 256u);

    // Read-only, unknown, and a buffer the unit finds too small.
    EXPECT_EQ(thrownStatus([&] { tw::setValue(*unit, 1.0, Property::TailTime); }), platform::AudioUnitStatus::PropertyNotWritable);
    EXPECT_EQ(thrownStatus([&] { tw::getValue<double>(*unit, kUnknownProperty); }), platform::AudioUnitStatus::InvalidProperty);
    // Two bytes cannot hold a double, and the unit's refusal comes through as status -50.
    EXPECT_EQ(thrownStatus([&] { tw::getProperty<double>(*unit, Property::TailTime, 2); }), -50);
}

TEST(AudioUnitHelpers, ListenersHearChangesAndRefusalsAreLoggedOnce) {
    // The end of this test reads log messages, so logging has to be on.
    TWSettings::setEnableLogging(true);
    auto unit = kxtest::recordingUnit();
    std::vector<std::pair<platform::AudioUnit*, platform::AudioUnitPropertyID>> heard;
    const tw::AudioUnitPropertyListener listener([&](platform::AudioUnit* changed, platform::AudioUnitPropertyID id) {
        heard.emplace_back(changed, id);
    });
    // The listener is registered for one property ID, and the callback receives just the unit and
    // that ID.
    tw::add(*unit, listener, Property::BypassEffect);
    // A change in another scope and element still reaches the callback, without them.
    unit->propertyDidChange(Property::BypassEffect, platform::AudioUnitScopeID::Output, 3);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, unit.get());
    EXPECT_EQ(heard[0].second, Property::BypassEffect);

    // A copy is the same registration.
    const auto copy = listener;
    // Removing through the copy must end the original registration as well. The change announced
    // next would otherwise raise the count to 2.
    tw::remove(*unit, copy, Property::BypassEffect);
    unit->propertyDidChange(Property::BypassEffect, platform::AudioUnitScopeID::Global, 0);
    EXPECT_EQ(heard.size(), 1u);

    // The capture starts here so that it holds the messages of the two refusals alone, in order.
    platform::LogCapture capture;
    EXPECT_EQ(thrownStatus([&] { tw::add(*unit, listener, kUnknownProperty); }), platform::AudioUnitStatus::InvalidProperty);
    // Adding and removing differ on failure: both log the refusal, but only adding throws it on to
    // the caller.
    EXPECT_EQ(thrownStatus([&] { tw::remove(*unit, listener, kUnknownProperty); }), 0);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Error Adding Property Listener"), std::string::npos);
    EXPECT_NE(messages[1].find("Error Removing Property Listener"), std::string::npos);
}

} // namespace
