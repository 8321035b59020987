// The generator bank's note path as the transport clock's render callback calls it: one play
// (both layers and the noise sampler, with the held-note record) and the matching stop (both
// layers' note-offs, the record, the noise sampler), in three layer set-ups. "ns_per_pair" is the
// time of a play + stop pair; "allocs_per_pair" counts operator new calls on any thread during
// the timed part. Beside it, "direct": the same events handed to the same units without the
// bank (the four sampler messages scheduled on the units, the noise sampler's play and stop),
// so the bank's own share is the difference. Each batch of 32 pairs is followed, untimed, by a
// 64-frame offline render cycle that takes the queued events up.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "CountingAllocator.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"

namespace {

constexpr int kPairsPerBatch = 32;
constexpr std::uint32_t kCycleFrames = 64;

enum class Layers { Samples, PulseWidth, MonoPulseWidth };

/// A bank on an offline engine, as the instrument's output.
struct BankRig {
    explicit BankRig(Layers layers) {
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 512);
        TWManager::setEngine(engine);
        bank = CoreGeneratorBank::make();
        TWManager::setOutput(bank);
        TWManager::start();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        if (layers != Layers::Samples) {
            bank->setLayer1OscMode(true);
            bank->setOsc1Wave(OSCWaveforms::pwm);
            bank->setIsMono(layers == Layers::MonoPulseWidth);
        }
    }
    ~BankRig() {
        TWManager::stop();
        TWManager::setOutput(nullptr);
    }
    void cycle() { engine->renderOffline(kCycleFrames, *buffer); }

    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<CoreGeneratorBank> bank;
    std::shared_ptr<platform::PCMBuffer> buffer;
};

void reportPairs(benchmark::State& state, std::uint64_t allocations) {
    const double pairs = static_cast<double>(state.iterations()) * kPairsPerBatch;
    state.counters["ns_per_pair"] =
        benchmark::Counter(kPairsPerBatch * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    state.counters["allocs_per_pair"] = benchmark::Counter(static_cast<double>(allocations) / pairs);
}

void bankPairs(benchmark::State& state, Layers layers) {
    BankRig rig(layers);
    CoreGeneratorBank& bank = *rig.bank;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        for (int i = 0; i < kPairsPerBatch; ++i) {
            const auto note = static_cast<std::uint8_t>(36 + i);
            const std::uint8_t channel = 0;
            bank.play(note, 100, channel, static_cast<std::uint32_t>(i));
            bank.stopLayer1Note(note, channel, static_cast<std::uint32_t>(i + 1));
            bank.stopLayer2Note(note, channel, static_cast<std::uint32_t>(i + 1));
            bank.removeOnNotes(note);
            bank.noiseOsc()->stop(note);
        }
        allocations += kxbench::allocationCount() - before;
        state.PauseTiming();
        rig.cycle();
        state.ResumeTiming();
    }
    reportPairs(state, allocations);
}

void directPairs(benchmark::State& state) {
    BankRig rig(Layers::Samples);
    const auto s1 = rig.bank->sampler1()->internalAU()->scheduleMIDIEventBlock();
    const auto s2 = rig.bank->sampler2()->internalAU()->scheduleMIDIEventBlock();
    const auto o1 = rig.bank->oscSampler1()->internalAU()->scheduleMIDIEventBlock();
    const auto o2 = rig.bank->oscSampler2()->internalAU()->scheduleMIDIEventBlock();
    TWSampler& noise = *rig.bank->noiseOsc();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        for (int i = 0; i < kPairsPerBatch; ++i) {
            const auto note = static_cast<std::uint8_t>(36 + i);
            const std::uint8_t on[3] = {0x90, note, 100}, off[3] = {0x80, note, 0};
            s1(platform::kEventSampleTimeImmediate + i, 0, 3, on);
            s2(platform::kEventSampleTimeImmediate + i, 0, 3, on);
            noise.playWithAdjustment(note, 100, 0, 0.0);
            for (const auto* send : {&o1, &s1, &o2, &s2}) (*send)(platform::kEventSampleTimeImmediate + i + 1, 0, 3, off);
            noise.stop(note);
        }
        allocations += kxbench::allocationCount() - before;
        state.PauseTiming();
        rig.cycle();
        state.ResumeTiming();
    }
    reportPairs(state, allocations);
}

void BM_BankPairSampleLayers(benchmark::State& state) { bankPairs(state, Layers::Samples); }
void BM_BankPairPulseWidthLayer1(benchmark::State& state) { bankPairs(state, Layers::PulseWidth); }
void BM_BankPairMonoPulseWidthLayer1(benchmark::State& state) { bankPairs(state, Layers::MonoPulseWidth); }
void BM_DirectPairSampleLayers(benchmark::State& state) { directPairs(state); }

} // namespace

BENCHMARK(BM_BankPairSampleLayers);
BENCHMARK(BM_DirectPairSampleLayers);
BENCHMARK(BM_BankPairPulseWidthLayer1);
BENCHMARK(BM_BankPairMonoPulseWidthLayer1);
