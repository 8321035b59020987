// Notes started and stopped from three threads while the render thread renders.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "SynthTestSupport.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"

namespace {

// Checks that note requests survive being pushed by several threads at once, first on the bare
// queue and then through a rendering unit. In both tests three producers push while one other
// thread consumes. Each producer uses a note number of its own, so its requests can be told apart
// and their order followed without any order between producers being assumed.
class NoteQueueConcurrency : public kxtest::SynthTest {};

} // namespace

TEST_F(NoteQueueConcurrency, EveryProducersRequestsArriveOnceAndInOrder) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 20000;
    // Request i of a producer carries i as its frequency and the low seven bits as its velocity:
    // 300 travels as 300.0 and 44. Counters up to 19999 are exact in a float, so equality is a
    // fair test.
    TWNoteRequestQueue queue;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, &finished, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Note = producer, the counter split over velocity and frequency.
                const TWNoteRequest request{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(i & 0x7F),
                                            static_cast<float>(i)};
                while (!queue.push(request)) std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    std::array<int, kProducers> next{};
    int received = 0;
    bool ordered = true;
    while (received < kProducers * kPerProducer) {
        queue.drain([&](const TWNoteRequest& request) {
            // The count of requests seen from this producer is also the next counter due, so a
            // lost, repeated or swapped request breaks the match.
            const int expected = next[request.noteNumber]++;
            ordered = ordered && request.frequency == static_cast<float>(expected) &&
                      request.velocity == (expected & 0x7F);
            ++received;
        });
        if (finished.load() == kProducers && received < kProducers * kPerProducer) std::this_thread::yield();
    }
    // Joining has to wait until everything is received: a producer spins while the queue is full
    // and would never end without the draining above.
    for (auto& t : producers) t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, (std::array<int, kProducers>{kPerProducer, kPerProducer, kPerProducer}));
    TWNoteRequest extra;
    EXPECT_FALSE(queue.pop(extra));
}

TEST_F(NoteQueueConcurrency, NotesFromThreeThreadsReachTheRenderingUnit) {
    kxtest::SynthUnit synth;
    synth.allocate(256);
    synth.openFilter();
    std::atomic<bool> producing{true};
    std::thread render([&] {
        while (producing.load()) synth.render(256, 256);
    });

    // Each thread plays its own note on and off, ending on; 300 requests fit the queue even if
    // the render thread never ran.
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&synth, p] {
            const auto note = static_cast<std::uint8_t>(60 + p);
            for (int i = 0; i < 50; ++i) {
                synth.unit->startNote(note, 100);
                synth.unit->setFilterCutoffFrequency(static_cast<float>(2000 + i));
                synth.unit->stopNote(note);
            }
            synth.unit->startNote(note, 100);
        });
    }
    for (auto& t : producers) t.join();
    producing.store(false);
    render.join();
    // The render thread may have stopped before taking the last requests; this render takes them
    // before the state is read.
    synth.render(256, 256);

    EXPECT_EQ(synth.kernel().droppedNoteRequestCount(), 0u);
    for (int note = 60; note < 63; ++note) {
        EXPECT_EQ(synth.kernel().noteState(note)->stage, TWFilterSynthDSPKernel::NoteState::stageOn) << note;
    }
    // Every thread ends with a start, and repeated starts of one note count as one playing note.
    EXPECT_EQ(synth.kernel().playingNotesCount(), 3);
}
