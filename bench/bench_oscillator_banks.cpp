// The five oscillator banks' units rendering 1, 8, 16, 32, 64 and 128 held notes with vibrato at
// 48 kHz in 256-frame cycles, against Csound rendering as many voices of oscili (table), vco2
// with its pulse width (pulse width), foscili (FM), phasor + pdhalf + tablei (phase distortion)
// and two oscili cross-faded (morphing), each under madsr with vibrato.
//
// Every bank plays with vibrato depth 0.2 semitones at 5 Hz, notes held at sustain 0.8; the
// table-reading banks read a 4096-point sine (the morphing bank four, at index 1.5), the pulse
// width is 0.3. Csound's vibrato is a-rate where the opcode takes an a-rate frequency (oscili,
// phasor) and k-rate otherwise (vco2, foscili: once per 256-frame block). "<case>/ours" and
// "<case>/csound" are paired after the run; realtime_factor is seconds of audio per CPU second,
// voices times it the voice-seconds per CPU second.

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
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

namespace bench_oscillator_banks {

constexpr std::uint32_t kFrames = 256;
constexpr int kRate = 48000;
constexpr std::uint8_t kFirstNote = 0;
constexpr float kVibratoDepth = 0.2f;
constexpr float kVibratoRate = 5;

enum class Bank { table, pulseWidth, fm, phaseDistortion, morphing };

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
    if constexpr (std::is_same_v<Unit, TWMorphingOscillatorBankAudioUnit>) {
        for (std::uint32_t t = 0; t < 4; ++t) {
            unit->setupWaveform(t, 4096);
            for (std::uint32_t i = 0; i < 4096; ++i) unit->setWaveform(t, sinePoint(i), i);
        }
        unit->setIndex(1.5f);
    }
    if constexpr (std::is_same_v<Unit, TWPWMOscillatorBankAudioUnit>) unit->setPulseWidth(0.3f);
    return unit;
}

template <class Unit>
void renderOurs(benchmark::State& state, int voices) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    auto unit = makeUnit<Unit>();
    unit->setMaximumFramesToRender(kFrames);
    unit->allocateRenderResources();
    unit->setAttackDuration(0.01f);
    unit->setDecayDuration(0.1f);
    unit->setSustainLevel(0.8f);
    unit->setVibratoDepth(kVibratoDepth);
    unit->setVibratoRate(kVibratoRate);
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
    for (int i = 0; i < 100; ++i) cycle(); // past the attack and decay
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

std::string csoundVoices(Bank bank, int voices) {
    const std::string depth = std::to_string(kVibratoDepth / 12.0f);
    const std::string rate = std::to_string(kVibratoRate);
    std::string body = "amix = 0\navib poscil " + depth + ", " + rate + "\nkvib poscil " + depth + ", " + rate + "\n";
    for (int v = 0; v < voices; ++v) {
        const double frequency = 440.0 * std::pow(2.0, (kFirstNote + v - 69) / 12.0);
        const std::string n = std::to_string(v);
        const std::string f = std::to_string(frequency);
        const std::string af = f + " * powoftwo(avib)";
        const std::string kf = f + " * powoftwo(kvib)";
        switch (bank) {
        case Bank::table:
            body += "ao" + n + " oscili 0.62, " + af + ", 1\n";
            break;
        case Bank::pulseWidth:
            body += "ao" + n + " vco2 0.62, " + kf + ", 2, 0.3\n";
            break;
        case Bank::fm:
            body += "ao" + n + " foscili 0.62, " + kf + ", 1, 1, 1, 1\n";
            break;
        case Bank::phaseDistortion:
            body += "ap" + n + " phasor " + af + "\nad" + n + " pdhalf ap" + n + ", 0\nao" + n + " tablei ad" + n +
                    ", 1, 1\n";
            break;
        case Bank::morphing:
            body += "ax" + n + " oscili 0.31, " + af + ", 1\nay" + n + " oscili 0.31, " + af + ", 1\nao" + n +
                    " = ax" + n + " + ay" + n + "\n";
            break;
        }
        body += "ae" + n + " madsr 0.01, 0.1, 0.8, 0.1\n";
        body += "amix = amix + ao" + n + " * ae" + n + "\n";
    }
    return body + "outs amix, amix";
}

void renderCsound(benchmark::State& state, Bank bank, int voices) {
    kxbench::CsoundPeer peer(csoundVoices(bank, voices), kRate, static_cast<int>(kFrames), 2,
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
        Bank bank;
        void (*ours)(benchmark::State&, int);
    };
    const Case cases[] = {
        {"TableBank", Bank::table, renderOurs<TWOscillatorBankAudioUnit>},
        {"PWMBank", Bank::pulseWidth, renderOurs<TWPWMOscillatorBankAudioUnit>},
        {"FMBank", Bank::fm, renderOurs<TWFMOscillatorBankAudioUnit>},
        {"PhaseDistortionBank", Bank::phaseDistortion, renderOurs<TWPhaseDistortionOscillatorBankAudioUnit>},
        {"MorphingBank", Bank::morphing, renderOurs<TWMorphingOscillatorBankAudioUnit>},
    };
    for (int voices : {1, 8, 16, 32, 64, 128}) {
        for (const Case& c : cases) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(voices) + "voices";
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [c, voices](benchmark::State& state) { c.ours(state, voices); });
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [c, voices](benchmark::State& state) {
                renderCsound(state, c.bank, voices);
            });
        }
    }
    return true;
}();

} // namespace bench_oscillator_banks
