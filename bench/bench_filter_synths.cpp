// The five filter synths' units rendering 16 and 64 held notes at 48 kHz in 256-frame cycles,
// against Csound rendering the same number of voices of oscili (foscili for FM; phasor, pdhalf
// and tablei for phase distortion) into moogladder, shaped by madsr.
//
// Every unit plays with its filter at a still cutoff of 2000 Hz, resonance 0.3, no vibrato, no
// filter LFO and no filter envelope, notes held at sustain 0.8 after the attack; the table-reading
// synths read a 4096-point sine (the morphing synth four, at table position 1.5). Csound's
// instrument holds one line of oscillator, filter and envelope per voice at the same
// frequencies (its tables 4096-point sines). "<case>/ours" and "<case>/csound" are paired after
// the run; realtime_factor is seconds of audio per CPU second, voices times it the voice-seconds
// per CPU second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"

namespace bench_filter_synths {

constexpr std::uint32_t kFrames = 256;
constexpr int kRate = 48000;
constexpr std::uint8_t kFirstNote = 32;

enum class Synth { pulseWidth, morphing, table, phaseDistortion, fm };

float sinePoint(std::uint32_t i) {
    return static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / 4096.0));
}

template <class Unit>
std::shared_ptr<Unit> makeUnit() {
    auto unit = platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0);
    if constexpr (requires { unit->setWaveformValue(0.0f, 0u); }) {
        unit->setupWaveform(4096);
        for (std::uint32_t i = 0; i < 4096; ++i) unit->setWaveformValue(sinePoint(i), i);
    }
    if constexpr (std::is_same_v<Unit, TWMorphingOscillatorFilterSynthAudioUnit>) {
        for (std::uint32_t t = 0; t < 4; ++t) {
            unit->setupWaveform(t, 4096);
            for (std::uint32_t i = 0; i < 4096; ++i) unit->setWaveform(t, sinePoint(i), i);
        }
        unit->setIndex(1.5f);
    }
    return unit;
}

template <class Unit>
void renderOurs(benchmark::State& state, int voices) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    auto unit = makeUnit<Unit>();
    unit->setMaximumFramesToRender(kFrames);
    unit->allocateRenderResources();
    unit->setFilterCutoffFrequency(2000);
    unit->setFilterResonance(0.3f);
    unit->setAttackDuration(0.01f);
    unit->setDecayDuration(0.1f);
    unit->setSustainLevel(0.8f);
    for (int v = 0; v < voices; ++v) unit->startNote(static_cast<std::uint8_t>(kFirstNote + v), 100);

    std::vector<float> left(kFrames), right(kFrames);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    platform::AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    auto cycle = [&] {
        list.buffers[0] = {1, kFrames * 4, left.data()};
        list.buffers[1] = {1, kFrames * 4, right.data()};
        platform::RenderActionFlags flags = 0;
        unit->render(flags, stamp, kFrames, 0, list, {});
        stamp.sampleTime += kFrames;
    };
    for (int i = 0; i < 100; ++i) cycle();  // past the attack and decay
    for (auto _ : state) {
        cycle();
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = voices;
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    unit->deallocateRenderResources();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

std::string csoundVoices(Synth synth, int voices) {
    std::string body;
    for (int v = 0; v < voices; ++v) {
        const double frequency = 440.0 * std::pow(2.0, (kFirstNote + v - 69) / 12.0);
        const std::string n = std::to_string(v);
        const std::string f = std::to_string(frequency);
        switch (synth) {
        case Synth::fm:
            body += "ao" + n + " foscili 0.62, " + f + ", 1, 1, 1, 1\n";
            break;
        case Synth::phaseDistortion:
            body += "ap" + n + " phasor " + f + "\nad" + n + " pdhalf ap" + n + ", 0\nao" + n + " tablei ad" + n +
                    ", 1, 1\n";
            break;
        default:
            body += "ao" + n + " oscili 0.62, " + f + ", 1\n";
            break;
        }
        body += "af" + n + " moogladder ao" + n + ", 2000, 0.3\n";
        body += "ae" + n + " madsr 0.01, 0.1, 0.8, 0.1\n";
        body += "amix = amix + af" + n + " * ae" + n + "\n";
    }
    return "amix = 0\n" + body + "outs amix, amix";
}

void renderCsound(benchmark::State& state, Synth synth, int voices) {
    kxbench::CsoundPeer peer(csoundVoices(synth, voices), kRate, static_cast<int>(kFrames), 2,
                             "gisine ftgen 1, 0, 4096, 10, 1");
    for (int i = 0; i < 100; ++i) peer.renderBlock();
    for (auto _ : state) {
        peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    state.counters["voices"] = voices;
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

const bool registered = [] {
    struct Case {
        const char* name;
        Synth synth;
        void (*ours)(benchmark::State&, int);
    };
    const Case cases[] = {
        {"PWMFilterSynth", Synth::pulseWidth, renderOurs<TWPWMOscillatorFilterSynthAudioUnit>},
        {"MorphingFilterSynth", Synth::morphing, renderOurs<TWMorphingOscillatorFilterSynthAudioUnit>},
        {"TableFilterSynth", Synth::table, renderOurs<TWOscillatorFilterSynthAudioUnit>},
        {"PhaseDistortionFilterSynth", Synth::phaseDistortion,
         renderOurs<TWPhaseDistortionOscillatorFilterSynthAudioUnit>},
        {"FMFilterSynth", Synth::fm, renderOurs<TWFMOscillatorFilterSynthAudioUnit>},
    };
    for (int voices : {16, 64}) {
        for (const Case& c : cases) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(voices) + "voices";
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [c, voices](benchmark::State& state) { c.ours(state, voices); });
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [c, voices](benchmark::State& state) {
                renderCsound(state, c.synth, voices);
            });
        }
    }
    return true;
}();

} // namespace bench_filter_synths
