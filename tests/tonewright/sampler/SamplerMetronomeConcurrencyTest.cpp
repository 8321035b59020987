// The sampler metronome's render block against settings changed on another thread: every call
// sees tempo, beat count and volumes of one moment, never a mix.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/sampler/SamplerMetronomeSupport.hpp"

namespace sampler_metronome_concurrency_test {

using metronometest::RecordingMetronome;
using metronometest::SentNote;

/// Whether the notes of one bar are those of 4 beats at 120 BPM or 3 at 90 (both bars 88,200
/// frames), every beat after the first at one velocity, each velocity one of the two set.
bool oneMoment(const std::vector<SentNote>& notes) {
    const std::size_t beats = notes.size();
    if (beats != 4 && beats != 3) return false;
    const double spacing = beats == 4 ? 22050 : 29400;
    const auto allowed = [](std::uint8_t velocity) { return velocity == 127 || velocity == 63; };
    for (std::size_t i = 0; i < beats; ++i) {
        const SentNote& note = notes[i];
        if (note.frame != static_cast<double>(i) * spacing || note.note != (i == 0 ? 1 : 0)) return false;
        if (!allowed(note.velocity) || (i > 1 && note.velocity != notes[1].velocity)) return false;
    }
    return true;
}

TEST(SamplerMetronomeConcurrency, TheRenderBlockSeesWholeSettings) {
    const auto metronome = RecordingMetronome::make();
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> calls{0};

    std::thread render([&] {
        // At least a few hundred calls, and on until the writer is done.
        while (writing.load(std::memory_order_acquire) || calls.load(std::memory_order_relaxed) < 300) {
            metronome->clear();
            {
                const kxtest::RenderThread marked;
                metronome->callBlock(0, 88200);
            }
            if (!oneMoment(metronome->sent())) torn.fetch_add(1, std::memory_order_relaxed);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 400; ++i) {
        const bool fast = i % 2 == 0;
        metronome->setTempoAndBeats(fast ? 120 : 90, fast ? 4 : 3, nullptr);
        metronome->setBeatVolume(fast ? 1.0 : 0.5);
        metronome->setDownBeatVolume(fast ? 0.5 : 1.0);
    }
    writing.store(false, std::memory_order_release);
    render.join();
    EXPECT_EQ(torn.load(), 0) << "of " << calls.load() << " calls";
}

} // namespace sampler_metronome_concurrency_test
