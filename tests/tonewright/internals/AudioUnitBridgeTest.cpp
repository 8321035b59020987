#include <gtest/gtest.h>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"

namespace {

// What the engine core relies on: misuse of a unit raises a platform exception, which TWTry
// turns into a framework error, while the unit's status errors pass through unchanged.
TEST(TWTryBridge, TakesAudioUnitExceptionsAndPassesTheirStatusErrors) {
    platform::RecordingUnit::Configuration configuration;
    configuration.inputChannels = 1;
    configuration.outputChannels = 2;
    const platform::ComponentDescription description{platform::ComponentType::Effect, platform::fourCC("brdg"),
                                                     platform::fourCC("KxTs"), 2, 0};
    auto unit = platform::AudioUnit::make<platform::RecordingUnit>(description, 0, configuration);

    try {
        TWTry([&] { unit->allocateRenderResources(); });
        FAIL() << "a 1-channel input and a 2-channel output were accepted";
    } catch (const TWError&) {
        FAIL() << "a status error became a framework error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), platform::AudioUnitStatus::FormatNotSupported);
    }

    try {
        TWTry([&] { (*unit->outputBusses())[5].format(); });
        FAIL() << "a bus index out of range was accepted";
    } catch (const TWError& error) {
        EXPECT_EQ(error.domain(), TWError::domainName());
        EXPECT_EQ(error.code(), 0);
    }
}

} // namespace
