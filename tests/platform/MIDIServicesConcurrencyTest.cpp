/*
 * Holds a read block open while another thread disposes its port, and checks that the disposal
 * returns after the block has finished and that later input no longer reaches it. Two promises fix
 * the order: one reports that the block was entered, the other lets it go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"

using namespace platform;

TEST(MIDIServicesConcurrency, DisposingAPortWaitsForItsRunningReadBlock) {
    ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::InProcess));
    InProcessMIDI::add({.isSource = true, .name = "Keys", .uniqueID = 1});
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, nullptr), 0);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &port,
                                           [&](const MIDIPacketList*, void*) {
                                               // Just the first call signals and waits, since a
                                               // second set_value() on the same promise would
                                               // throw.
                                               if (calls.fetch_add(1) == 0) {
                                                   entered.set_value();
                                                   released.wait();
                                                   finished.store(true);
                                               }
                                           }),
              0);
    ASSERT_EQ(MIDIPortConnectSource(port, MIDIGetSource(0), nullptr), 0);
    ASSERT_TRUE(InProcessMIDI::play("Keys", {0xF8}));
    // Without this wait the port could be gone before the block had started, leaving nothing to
    // wait for.
    entered.get_future().wait();
    auto disposing = std::async(std::launch::async, [&] {
        MIDIPortDispose(port);
        return finished.load();
    });
    // The block cannot finish before release is set, so a disposal that returned within these 50
    // ms would not have waited.
    EXPECT_EQ(disposing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(disposing.get()); // returned only after the block had finished
    InProcessMIDI::play("Keys", {0xF8});
    // Flushed before the count, so that a packet still under way would show up in it.
    MIDISystem::flush();
    EXPECT_EQ(calls.load(), 1);
    MIDIClientDispose(client);
    InProcessMIDI::removeAll();
}
