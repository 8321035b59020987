// MIDI sources appearing while the screens read the conductor's list of them: the setup-change
// handler grows the list on the MIDI notification thread as the main thread copies it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace conductor_midi_setup_concurrency_test {

// Adds in-process MIDI sources one at a time on a second thread, calling the conductor's
// setup-change handler after each, while the test thread keeps taking snapshots of the input list.
// After the writer is joined, a last snapshot must hold one record per source name. Sources and
// list are emptied before the writer starts and again at the end.
class ConductorMIDISetupConcurrency : public kxtest::ConductorTest {};

TEST_F(ConductorMIDISetupConcurrency, SourcesAddedWhileTheListIsReadAppearOnceEach) {
    using platform::InProcessMIDI;
    Conductor& c = conductor();
    ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
    InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
    c.midiInputs.clear();

    constexpr int kSources = 48;
    std::atomic<bool> done{false};
    std::thread notifications([&] {
        for (int i = 0; i < kSources; ++i) {
            // Names run from "Setup Keys 0" to "Setup Keys 47" with IDs 5200 to 5247, so no two
            // sources share either.
            InProcessMIDI::add({.isSource = true, .name = "Setup Keys " + std::to_string(i),
                                .uniqueID = static_cast<MIDIUniqueID>(5200 + i)});
            platform::MIDISystem::flush();
            c.receivedMIDISetupChange();
        }
        done = true;
    });
    std::size_t longest = 0;
    // If the writer finishes first this loop may not run at all; longest then stays 0 and the
    // checks after the join still decide.
    while (!done) {
        const auto inputs = c.midiInputsSnapshot();
        for (const auto& input : inputs) ASSERT_TRUE(input) << "an empty record in the list";
        longest = std::max(longest, inputs.size());
    }
    notifications.join();

    const auto inputs = c.midiInputsSnapshot();
    // The writer only adds sources, so the final list cannot be shorter than one read earlier.
    EXPECT_GE(inputs.size(), longest);
    for (int i = 0; i < kSources; ++i) {
        const std::string name = "Setup Keys " + std::to_string(i);
        // Whole names are compared, so "Setup Keys 1" does not match "Setup Keys 10"; a lost
        // record counts 0 and a doubled one 2.
        EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(), [&](const auto& input) { return input->name == name; }), 1)
            << name;
    }
    InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
    c.midiInputs.clear();
}

} // namespace conductor_midi_setup_concurrency_test
