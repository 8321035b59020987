// Cost of the range and taper conversions the controls call on every movement.

#include <benchmark/benchmark.h>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

// Times a round trip through both taper conversions, each result feeding the next so the calls
// form a dependent chain, and the note-to-frequency conversion over the MIDI range.
void BM_NormalizeDenormalize(benchmark::State& state) {
    const double taper = static_cast<double>(state.range(0));
    double value = 0.3;
    for (auto _ : state) {
        const double position = tw::normalized(value, 20.0, 20000.0, taper);
        value = tw::denormalized(position, 20.0, 20000.0, taper);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_NormalizeDenormalize)->Arg(0)->Arg(1)->Arg(3);

void BM_MidiNoteToFrequency(benchmark::State& state) {
    int note = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tw::midiNoteToFrequency(note));
        // The mask wraps 127 + 1 back to 0, keeping note within 0 to 127.
        note = (note + 1) & 127;
    }
}
BENCHMARK(BM_MidiNoteToFrequency);

} // namespace
