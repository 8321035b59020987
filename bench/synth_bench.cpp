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
// settled, every module runs through its block path. "PWMFilterSynth_instrument" is layer 2 of
// the whole instrument as bench_instrument plays it: 16 notes (keys 48…63, velocity 100) at
// sustain, no vibrato, no filter LFO or envelope, resonance 0.22, the cutoff set anew every other
// cycle (LFO 1 on `cutoff`), flush-to-zero set as the engine's render thread sets it.
// "PWMFilterSynth_instrument_notes" plays that layer with 4, 16, 18, 24 and 32 notes, one cycle
// of each in turn per iteration, and gives each count's CPU time per cycle and the cost per note
// above 16 notes against the cost per note from 4 to 16 (above16_per_note_ratio from 16 to 32,
// and from 16 to 18 and to 24; 1: linear).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;

/// The unit at 48 kHz with its render resources, rendering 256-frame cycles into two channels.
class SynthRig {
public:
    SynthRig() {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kSampleRate, 2));
        unit->setMaximumFramesToRender(kFrames);
        unit->allocateRenderResources();
        list_.numberBuffers = 2;
        stamp_.flags = platform::TimeStampFlag::SampleTimeValid;
    }
    ~SynthRig() {
        unit->deallocateRenderResources();
        TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
    }
    SynthRig(const SynthRig&) = delete;
    SynthRig& operator=(const SynthRig&) = delete;

    void cycle() {
        list_.buffers[0] = {1, kFrames * 4, left_.data()};
        list_.buffers[1] = {1, kFrames * 4, right_.data()};
        platform::RenderActionFlags flags = 0;
        unit->render(flags, stamp_, kFrames, 0, list_, {});
        benchmark::DoNotOptimize(left_.data());
        benchmark::ClobberMemory();
        stamp_.sampleTime += kFrames;
    }
    double seconds() const { return stamp_.sampleTime / kSampleRate; }

    static void report(benchmark::State& state, int voices) {
        state.counters["voices"] = voices;
        kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
        kxbench::reportFrames(state, kFrames);
    }

    const std::shared_ptr<TWPWMOscillatorFilterSynthAudioUnit> unit =
        platform::AudioUnit::make<TWPWMOscillatorFilterSynthAudioUnit>(platform::ComponentDescription{}, 0);

private:
    std::vector<float> left_ = std::vector<float>(kFrames);
    std::vector<float> right_ = std::vector<float>(kFrames);
    platform::AudioBufferList list_;
    platform::AudioTimeStamp stamp_;
};

void renderVoices(benchmark::State& state, int voices, bool lfosPerNote, bool still) {
    SynthRig rig;
    auto& unit = rig.unit;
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
    for (auto _ : state) rig.cycle();
    SynthRig::report(state, voices);
}

/// Layer 2 of the instrument with `voices` notes (keys 48 on), past the attack and decay; cycle()
/// renders one cycle, the cutoff set anew every other cycle.
class InstrumentLayer {
public:
    explicit InstrumentLayer(int voices) {
        auto& unit = rig_.unit;
        unit->setFilterResonance(0.22f);
        unit->setAttackDuration(0.005f);
        unit->setDecayDuration(0.005f);
        unit->setSustainLevel(1);
        unit->setFilterSustainLevel(0.1f);
        for (int v = 0; v < voices; ++v) unit->startNote(static_cast<std::uint8_t>(48 + v), 100);
        for (int i = 0; i < 100; ++i) cycle(); // past the attack and decay
    }

    void cycle() {
        // LFO 1 (0.7 Hz) moving the cutoff around 3 kHz, evaluated every other cycle.
        if (cycles_++ % 2 == 0)
            rig_.unit->setFilterCutoffFrequency(
                static_cast<float>(3000 * std::exp2(std::sin(2 * 3.14159265 * 0.7 * rig_.seconds()))));
        rig_.cycle();
    }

private:
    SynthRig rig_;
    std::uint64_t cycles_ = 0;
};

void renderInstrumentLayer(benchmark::State& state) {
    constexpr int kVoices = 16;
    const platform::DenormalScope denormals;
    InstrumentLayer layer(kVoices);
    for (auto _ : state) layer.cycle();
    SynthRig::report(state, kVoices);
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void renderInstrumentNoteCounts(benchmark::State& state) {
    constexpr std::array<int, 5> kCounts{4, 16, 18, 24, 32};
    const platform::DenormalScope denormals;
    std::array<std::unique_ptr<InstrumentLayer>, kCounts.size()> layers;
    for (std::size_t c = 0; c < kCounts.size(); ++c) layers[c] = std::make_unique<InstrumentLayer>(kCounts[c]);
    std::array<double, kCounts.size()> seconds{};
    for (auto _ : state) {
        for (std::size_t c = 0; c < kCounts.size(); ++c) {
            const double start = threadSeconds();
            layers[c]->cycle();
            seconds[c] += threadSeconds() - start;
        }
    }
    const double cycles = static_cast<double>(state.iterations());
    std::array<double, kCounts.size()> us{};
    for (std::size_t c = 0; c < kCounts.size(); ++c) {
        us[c] = 1e6 * seconds[c] / cycles;
        state.counters["us_" + std::to_string(kCounts[c]) + "notes"] = us[c];
    }
    const double perNoteBelow = (us[1] - us[0]) / 12.0;
    state.counters["above16_per_note_ratio"] = ((us[4] - us[1]) / 16.0) / perNoteBelow;
    state.counters["16to18_per_note_ratio"] = ((us[2] - us[1]) / 2.0) / perNoteBelow;
    state.counters["16to24_per_note_ratio"] = ((us[3] - us[1]) / 8.0) / perNoteBelow;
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
    benchmark::RegisterBenchmark("PWMFilterSynth_instrument/ours", renderInstrumentLayer);
    benchmark::RegisterBenchmark("PWMFilterSynth_instrument_notes", renderInstrumentNoteCounts);
    return true;
}();

} // namespace
