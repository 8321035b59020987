// The pulse-width filter synth's unit rendering 16 and 64 held notes at 48 kHz in 256-frame
// cycles, with vibrato, the filter LFO, the filter envelope and key tracking all at work.
//
// "<case>/ours" is the kernel as it renders: the vibrato and filter LFO computed once per frame
// for all notes, each note's modules run stretch by stretch. "<case>/per_note_lfos" is the same
// unit with the reference path kept in the kernel (setLFOsPerNote): every note computes both
// LFOs itself and runs its modules one sample at a time. Both render the same notes with the
// same settings from the same state; the table after the run gives CPU nanoseconds per frame
// of each and per_note_lfos / ours. realtime_factor is seconds of audio per CPU second.
// The "_still" case holds vibrato and the filter LFO at depth 0: once the filter envelope has
// settled, every module runs through its block path.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;

void renderVoices(benchmark::State& state, int voices, bool lfosPerNote, bool still) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kSampleRate, 2));
    auto unit = platform::AudioUnit::make<TWPWMOscillatorFilterSynthAudioUnit>(platform::ComponentDescription{}, 0);
    unit->setMaximumFramesToRender(kFrames);
    unit->allocateRenderResources();
    unit->kernel().setLFOsPerNote(lfosPerNote);
    unit->setFilterCutoffFrequency(2000);
    unit->setFilterResonance(0.3f);
    unit->setFilterEnvelopeStrength(0.5f);
    unit->setFilterKeyTracking(0.5f);
    unit->setVibratoDepth(still ? 0.0f : 0.3f);
    unit->setVibratoRate(5);
    unit->setFilterLFODepth(still ? 0.0f : 0.2f);
    unit->setFilterLFORate(2);
    unit->setSustainLevel(0.8f);
    for (int v = 0; v < voices; ++v) unit->startNote(static_cast<std::uint8_t>(32 + v), 100);

    std::vector<float> left(kFrames), right(kFrames);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    platform::AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    for (auto _ : state) {
        list.buffers[0] = {1, kFrames * 4, left.data()};
        list.buffers[1] = {1, kFrames * 4, right.data()};
        platform::RenderActionFlags flags = 0;
        unit->render(flags, stamp, kFrames, 0, list, {});
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
    }
    state.counters["voices"] = voices;
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
    kxbench::reportFrames(state, kFrames);
    unit->deallocateRenderResources();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

const bool registered = [] {
    struct Case {
        int voices;
        bool still;
    };
    for (const Case c : {Case{16, false}, Case{64, false}, Case{64, true}}) {
        const std::string tag = "PWMFilterSynth_" + std::to_string(c.voices) + "voices" + (c.still ? "_still" : "");
        benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                     [c](benchmark::State& state) { renderVoices(state, c.voices, false, c.still); });
        benchmark::RegisterBenchmark((tag + "/per_note_lfos").c_str(),
                                     [c](benchmark::State& state) { renderVoices(state, c.voices, true, c.still); });
    }
    return true;
}();

} // namespace
