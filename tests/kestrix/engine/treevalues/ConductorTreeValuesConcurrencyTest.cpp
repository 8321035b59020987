// The tree's value provider read on a rendering thread while the control thread sets the values
// it reports: no data race, no allocation or lock on the reader, and the last values are reported.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_tree_values_concurrency_test {

class ConductorTreeValuesConcurrency : public kxtest::ConductorTest {};

TEST_F(ConductorTreeValuesConcurrency, UnisonAndPadAnswersWhileTheControlThreadSetsThem) {
    Conductor& c = conductor();
    Unison& unison = *c.instrument->core->unisonEffect();
    constexpr int kRounds = 200;
    std::latch start(2);
    std::atomic<bool> done{false};

    // The provider as the tree calls it: Conductor::treeValue directly, so no callback copy.
    std::thread reader([&] {
        start.arrive_and_wait();
        const kxtest::RenderThread rendering;
        float sum = 0;
        while (!done.load()) {
            sum += c.treeValue(*c.unisonEnableControl.param());
            sum += c.treeValue(*c.unisonTypeControl.param());
            sum += c.treeValue(*c.pad1DestinationControl.param());
            sum += c.treeValue(*c.pad2DestinationControl.param());
        }
        EXPECT_GE(sum, 0.0f);
    });

    start.arrive_and_wait();
    const UnisonType types[] = {UnisonType::two, UnisonType::three, UnisonType::fourBeast};
    const PadType pads[] = {PadType::arp, PadType::reverb, PadType::vibrato};
    for (int round = 0; round < kRounds; ++round) {
        unison.isOn = round % 2 == 0;
        unison.unisonType = types[round % 3];
        c.pad1Type = pads[round % 3];
        c.pad2Type = pads[(round + 1) % 3];
    }
    done = true;
    reader.join();
    kxtest::RenderGuard::expectClean();

    // The last round (199): unison off, type three (1 of 0…4), pad 1 reverb (7), pad 2 vibrato (12).
    EXPECT_EQ(c.treeValue(*c.unisonEnableControl.param()), 0.0f);
    EXPECT_FLOAT_EQ(c.treeValue(*c.unisonTypeControl.param()), 1.0f / 4.0f);
    EXPECT_EQ(c.treeValue(*c.pad1DestinationControl.param()), 7.0f);
    EXPECT_EQ(c.treeValue(*c.pad2DestinationControl.param()), 12.0f);
}

} // namespace conductor_tree_values_concurrency_test
