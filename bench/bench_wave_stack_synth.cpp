// The wave-stack synth's kernel rendering 32 held notes at 48 kHz in 256-frame cycles, against
// Csound rendering 32 voices of the nearest equivalent: four detuned vco2 sawtooths and two
// detuned vco2 narrow pulses an octave down, a drawbar sum of five oscili harmonics, two
// moogladder stages per channel at the voice's cutoff, shaped by madsr.
//
// Our voices play with the unit's initial values (cutoff 4 × the note, filter-envelope strength
// 20, sustain 1), so each voice's filters sit at 25 × its note; Csound's at the same frequency.
// "<case>/ours" and "<case>/csound" are paired after the run; realtime_factor is seconds of audio
// per CPU second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"

namespace bench_wave_stack_synth {

constexpr std::uint32_t kFrames = 256;
constexpr int kRate = 48000;
constexpr int kVoices = 32;
constexpr unsigned kFirstNote = 36;

double noteFrequency(int v) { return 440.0 * std::pow(2.0, (static_cast<int>(kFirstNote) + v - 69) / 12.0); }

void renderOurs(benchmark::State& state) {
    TWSynthDSP kernel;
    kernel.init(2, kRate);
    kernel.setParameter(TWSynthParameterFilterCutoff, 4, true);
    kernel.setParameter(TWSynthParameterFilterStrength, 20, true);
    for (int v = 0; v < kVoices; ++v) {
        kernel.playNote(kFirstNote + static_cast<unsigned>(v), 100, static_cast<float>(noteFrequency(v)));
    }
    std::vector<float> left(kFrames), right(kFrames);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, kFrames * 4, left.data()};
    list.buffers[1] = {1, kFrames * 4, right.data()};
    kernel.setBuffer(&list);
    auto cycle = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        kernel.process(kFrames, 0);
        kernel.now += kFrames;
    };
    for (int i = 0; i < 100; ++i) cycle();
    for (auto _ : state) {
        cycle();
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = kVoices;
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    kernel.setBuffer(nullptr);
}

std::string csoundVoices() {
    std::string body;
    const double saws[] = {-12.5, -4.1667, 4.1667, 12.5};
    const double pulses[] = {-7.5, 7.5};
    const double drawbars[] = {0.6, 1, 1, 1, 0, 0, 0.4};
    for (int v = 0; v < kVoices; ++v) {
        const double f = noteFrequency(v);
        const std::string n = std::to_string(v);
        std::string left = "al" + n + " = 0", right = "ar" + n + " = 0";
        body += left + "\n" + right + "\n";
        for (int i = 0; i < 4; ++i) {
            const std::string a = "as" + n + "_" + std::to_string(i);
            body += a + " vco2 0.044, " + std::to_string(f * std::pow(2.0, saws[i] / 1200)) + "\n";
            body += (i < 2 ? "al" : "ar") + n + " = " + (i < 2 ? "al" : "ar") + n + " + " + a + "\n";
        }
        for (int i = 0; i < 2; ++i) {
            const std::string a = "ap" + n + "_" + std::to_string(i);
            body += a + " vco2 0.06, " + std::to_string(f / 2 * std::pow(2.0, pulses[i] / 1200)) + ", 2, 0.01\n";
            body += (i == 0 ? "al" : "ar") + n + " = " + (i == 0 ? "al" : "ar") + n + " + " + a + "\n";
        }
        for (int h = 0; h < 7; ++h) {
            if (drawbars[h] == 0) continue;
            const std::string a = "ad" + n + "_" + std::to_string(h);
            body += a + " oscili " + std::to_string(0.1 * drawbars[h]) + ", " + std::to_string(f * (h + 1)) + ", 1\n";
            body += "al" + n + " = al" + n + " + " + a + "\nar" + n + " = ar" + n + " + " + a + "\n";
        }
        const std::string cutoff = std::to_string(std::min(25 * f, 0.495 * kRate));
        body += "afl" + n + " moogladder al" + n + ", " + cutoff + ", 0.1\n";
        body += "afl" + n + " moogladder afl" + n + ", " + cutoff + ", 0.1\n";
        body += "afr" + n + " moogladder ar" + n + ", " + cutoff + ", 0.1\n";
        body += "afr" + n + " moogladder afr" + n + ", " + cutoff + ", 0.1\n";
        body += "ae" + n + " madsr 0.01, 0.1, 1, 0.1\n";
        body += "aoutl = aoutl + afl" + n + " * ae" + n + "\naoutr = aoutr + afr" + n + " * ae" + n + "\n";
    }
    return "aoutl = 0\naoutr = 0\n" + body + "outs aoutl, aoutr";
}

void renderCsound(benchmark::State& state) {
    kxbench::CsoundPeer peer(csoundVoices(), kRate, static_cast<int>(kFrames), 2, "gisine ftgen 1, 0, 4096, 10, 1");
    for (int i = 0; i < 100; ++i) peer.renderBlock();
    for (auto _ : state) {
        peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    state.counters["voices"] = kVoices;
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("WaveStackSynth_32voices/ours", renderOurs);
    benchmark::RegisterBenchmark("WaveStackSynth_32voices/csound", renderCsound);
    return true;
}();

} // namespace bench_wave_stack_synth
