// Learned controllers replaced by map loads on the main thread while the MIDI queue reads them:
// every read sees one published list whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "tests/support/RenderGuard.hpp"

namespace midimap_concurrency_test {

// The two lists differ in every 64-bit word of the set, so a list put together from parts of
// both would show as a mix of numbers.
TEST(MIDIMapConcurrency, ReadersSeeWholeListsWhileMapsReplaceThem) {
    const std::vector<std::uint8_t> first{1, 64, 128, 192};
    const std::vector<std::uint8_t> second{200, 130, 70, 2, 7};
    InstrumentParameter control(BaseParameter::cutoff, 1);
    control.setMidiControllers(first);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            const kxtest::RenderThread rendering; // no allocation, no lock
            int wrong = 0;
            long count = 0;
            while (!done.load(std::memory_order_relaxed) || count == 0) {
                control.visitMidiControllers([&](std::span<const std::uint8_t> numbers) {
                    const bool isFirst = std::equal(numbers.begin(), numbers.end(), first.begin(), first.end());
                    const bool isSecond = std::equal(numbers.begin(), numbers.end(), second.begin(), second.end());
                    const bool isEmpty = numbers.empty();
                    if (!isFirst && !isSecond && !isEmpty) ++wrong;
                });
                // 99 is never learned.
                if (control.hasMidiController(99)) ++wrong;
                ++count;
            }
            torn.fetch_add(wrong);
            reads.fetch_add(count);
        });
    }
    for (int i = 0; i < 3000; ++i) {
        control.setMidiControllers(second);
        control.removeAllMidiControllers();
        control.setMidiControllers(first);
    }
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(control.midiControllers(), first);
    EXPECT_FALSE(control.hasMidiController(200));
}

} // namespace midimap_concurrency_test
