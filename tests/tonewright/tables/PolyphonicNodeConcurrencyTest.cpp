/*
 * Three threads keep starting notes, each on an instrument of its own, while the main thread swaps
 * the tuning table they share between four equal temperaments of 5 to 8 steps, and each recorded
 * note must have a positive frequency.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "tests/tonewright/tables/PolyphonicNodeTestSupport.hpp"

using kxtest::RecordingInstrument;

TEST(PolyphonicNodeConcurrency, TableSwapsWhileNotesStart) {
    TWSettings::setEnableLogging(false);
    const auto original = TWPolyphonicNode::tuningTable();
    std::vector<std::shared_ptr<TWTuningTable>> tables;
    for (int i = 0; i < 4; ++i) {
        tables.push_back(std::make_shared<TWTuningTable>());
        tables.back()->equalTemperament(5 + i);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> players;
    for (int t = 0; t < 3; ++t) {
        players.emplace_back([&] {
            const auto node = RecordingInstrument::make();
            while (!done.load()) node->playWithAdjustment(64, 100, 0, 0);
            // Each player checks its own record after its loop has ended, so the list needs no
            // lock.
            for (const auto& note : node->played) EXPECT_GT(note.frequency, 0);
        });
    }
    for (int round = 0; round < 2000; ++round) TWPolyphonicNode::setTuningTable(tables[round % tables.size()]);
    done = true;
    for (auto& player : players) player.join();
    // The table belongs to the class and not to a node, so it is restored for later tests, once no
    // player can still be reading it.
    TWPolyphonicNode::setTuningTable(original);
    TWSettings::setEnableLogging(true);
}
