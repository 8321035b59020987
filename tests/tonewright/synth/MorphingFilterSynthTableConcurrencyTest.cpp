// Wave tables replaced from the main thread while the render thread renders notes that read them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"

namespace morphing_filter_synth_table_concurrency_test {

using filter_synth_note_state_test::harmonicTable;
using filter_synth_note_state_test::TableSynth;

class MorphingFilterSynthTableConcurrency : public kxtest::SynthTest {};

/// Renders on its own thread until stopped, counting its render calls.
template <class Unit>
class Renderer {
public:
    explicit Renderer(TableSynth<Unit>& synth)
        : thread_([this, &synth] {
              while (!stop_.load(std::memory_order_acquire)) {
                  const kxtest::Stereo out = synth.render(256, 256);
                  finite_ = finite_ && filter_synth_note_state_test::allFinite(out.left);
                  cycles_.fetch_add(1, std::memory_order_acq_rel);
              }
          }) {}
    ~Renderer() { finish(); }

    /// Returns once the render thread has begun and ended a whole render call after this call:
    /// every note request made before it has been taken.
    void awaitTwoCycles() const {
        const std::uint64_t start = cycles_.load(std::memory_order_acquire);
        while (cycles_.load(std::memory_order_acquire) < start + 2) std::this_thread::yield();
    }
    bool finish() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
        return finite_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> cycles_{0};
    bool finite_ = true;
    std::thread thread_;
};

TEST_F(MorphingFilterSynthTableConcurrency, SlotsReplacedWhileNotesPlay) {
    TableSynth<TWMorphingOscillatorFilterSynthAudioUnit> synth;
    synth.allocate(512);
    synth.openFilter();
    Renderer<TWMorphingOscillatorFilterSynthAudioUnit> renderer(synth);
    for (int round = 0; round < 40; ++round) {
        // The tables are filled before any note that could read them is requested.
        const std::size_t size = round % 2 ? 1024 : 2048;
        for (std::uint32_t t = 0; t < 4; ++t) {
            synth.unit->setupWaveform(t, static_cast<std::int32_t>(size));
            const std::vector<float> points = harmonicTable(static_cast<int>(t) + 1, size);
            for (std::uint32_t i = 0; i < points.size(); ++i) synth.unit->setWaveform(t, points[i], i);
        }
        synth.unit->setIndex(static_cast<float>(round % 4));
        const auto note = static_cast<std::uint8_t>(40 + round % 30);
        synth.unit->startNote(note, 100);
        if (round >= 3) synth.unit->stopNote(static_cast<std::uint8_t>(40 + (round - 3) % 30));
        renderer.awaitTwoCycles();
    }
    EXPECT_TRUE(renderer.finish());
    EXPECT_GT(synth.kernel().playingNotesCount(), 0);
}

TEST_F(MorphingFilterSynthTableConcurrency, OneTableReplacedWhileNotesPlay) {
    TableSynth<TWOscillatorFilterSynthAudioUnit> synth;
    synth.allocate(512);
    synth.openFilter();
    Renderer<TWOscillatorFilterSynthAudioUnit> renderer(synth);
    for (int round = 0; round < 40; ++round) {
        const std::size_t size = round % 2 ? 512 : 4096;
        const std::vector<float> points = harmonicTable(1 + round % 3, size);
        synth.unit->setupWaveform(static_cast<std::int32_t>(size));
        for (std::uint32_t i = 0; i < points.size(); ++i) synth.unit->setWaveformValue(points[i], i);
        synth.unit->startNote(static_cast<std::uint8_t>(50 + round % 20), 100);
        if (round % 8 == 7) synth.unit->reset();  // the note table stays the render thread's
        renderer.awaitTwoCycles();
    }
    EXPECT_TRUE(renderer.finish());
}

TEST_F(MorphingFilterSynthTableConcurrency, ReplacedTablesAreFreedWhileNotesPlay) {
    // Every round a new table, a note started and one stopped ten rounds after its start: a
    // replaced table is freed once the notes that read it have faded, so after the first rounds
    // the heap stays where it was instead of growing by 16 KiB a round.
    using filter_synth_note_state_test::heapBytesInUse;
    TableSynth<TWOscillatorFilterSynthAudioUnit> synth;
    synth.allocate(512);
    synth.openFilter();
    Renderer<TWOscillatorFilterSynthAudioUnit> renderer(synth);
    std::size_t settled = 0;
    for (int round = 0; round < 400; ++round) {
        if (round == 100) settled = heapBytesInUse();
        const std::vector<float> points = harmonicTable(1 + round % 3, 4096);
        synth.unit->setupWaveform(4096);
        for (std::uint32_t i = 0; i < points.size(); ++i) synth.unit->setWaveformValue(points[i], i);
        synth.unit->startNote(static_cast<std::uint8_t>(50 + round % 20), 100);
        synth.unit->stopNote(static_cast<std::uint8_t>(50 + (round + 10) % 20));
        renderer.awaitTwoCycles();
    }
    EXPECT_LT(heapBytesInUse(), settled + 512 * 1024);
    EXPECT_TRUE(renderer.finish());
    EXPECT_GT(synth.kernel().playingNotesCount(), 0);
}

} // namespace morphing_filter_synth_table_concurrency_test
