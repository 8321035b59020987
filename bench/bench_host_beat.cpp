// The plug-in conductor's host-synced sequencer as the render block calls it: 256-frame buffers at
// 48 kHz and 120 BPM with the host's transport moving and rendering offline (so the block also
// steps the LFOs), 16 held keys on the arpeggiator (one octave up, up/down, a 1/64 step) and three
// ArpShot LFOs on six destinations (the apply steps and their real-time posts run).
//
// host_beat: one processHostBeat call per iteration on a thread marked rendering. "us_per_buffer"
//   is the mean, "worst_us" the slowest single call (on a loaded machine mostly a preemption),
//   "p99_us" the 99th percentile; "period_us" is the buffer's period (5333 µs) and "share_pct" /
//   "worst_share_pct" the mean and the worst call as a share of it. "allocs_per_buffer" counts
//   operator new calls on any thread in the timed part.
//
// Every 64 buffers, untimed, the real-time posts and console lines are delivered on this thread.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Extensions/AppUtilities.hpp"
#include "Kestrix/Extensions/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace {

constexpr double kHostBeatRate = 48000;
constexpr std::uint32_t kHostBeatFrames = 256;
constexpr double kHostBeatPeriodMicroseconds = kHostBeatFrames / kHostBeatRate * 1e6;
constexpr double kHostBeatBeatsPerBuffer = kHostBeatFrames / kHostBeatRate * 2; // 120 BPM
constexpr int kHostBeatDeliverEvery = 64;

/// A plug-in conductor on an offline engine, its host transport moving offline, playing an
/// arpeggio of 16 keys with three ArpShot LFOs on six destinations.
struct HostBeatRig : kxbench::ConductorRig {
    HostBeatRig() : ConductorRig("kx-host-beat-bench") {
        LocalNotificationCenter::shared();
        conductor = Conductor::make(ConductorVariant::plugIn);

        Conductor& c = *conductor;
        HalvorInstrument& in = *c.instrument;
        LFOData& data = *in.lfoData;
        data.lfo1Rate.store(1), data.lfo1Amount.store(0.5), data.lfo1Waveform.store(0);
        data.lfo2Rate.store(2), data.lfo2Amount.store(0.4), data.lfo2Waveform.store(2);
        data.lfo3Rate.store(4), data.lfo3Amount.store(0.6), data.lfo3Waveform.store(4);
        in.lfo1Dest1Param.store(BaseParameter::layer1Pan), in.lfo1Dest2Param.store(BaseParameter::layer2Volume);
        in.lfo2Dest1Param.store(BaseParameter::delayMix), in.lfo2Dest2Param.store(BaseParameter::layer2Pan);
        in.lfo3Dest1Param.store(BaseParameter::ringModMix), in.lfo3Dest2Param.store(BaseParameter::verbMix);
        for (auto* base : {&in.lfo1Dest1BaseValue, &in.lfo1Dest2BaseValue, &in.lfo2Dest1BaseValue,
                           &in.lfo2Dest2BaseValue, &in.lfo3Dest1BaseValue, &in.lfo3Dest2BaseValue})
            base->store(0.5f);
        for (auto* mode : {&in.lfo1Mode, &in.lfo2Mode, &in.lfo3Mode}) mode->store(LFOMode::ArpShot);
        c.isMostlyLoaded.store(true);
        c.isPresetLoaded.store(true);
        data.isLFO1Enabled.store(true), data.isLFO2Enabled.store(true), data.isLFO3Enabled.store(true);
        c.isTransportRunning.store(true);
        c.isAUv3RenderingOffline.store(true);

        PirrowSequencer& seq = *in.seq;
        seq.setSampleRate(kHostBeatRate);
        seq.setTempo(120);
        seq.setIsArpModeOn(true);
        seq.setArpOctave(1);
        seq.setArpType(2);
        seq.setDivision(1.0);
        for (int key = 48; key < 64; ++key) seq.addHeldNote(static_cast<MIDIByte>(key));
        seq.setIsRunning(1);
    }
    ~HostBeatRig() {
        conductor.reset();
        LocalNotificationCenter::shared().deliverRealtimePosts();
        drainRealtimeConsole();
    }
};

HostBeatRig& hostBeatRig() {
    static HostBeatRig* const instance = new HostBeatRig();
    return *instance;
}

void BM_HostBeat(benchmark::State& state) {
    Conductor& c = *hostBeatRig().conductor;
    kxbench::timePerBuffer(
        state, kHostBeatPeriodMicroseconds, kHostBeatBeatsPerBuffer, kHostBeatDeliverEvery,
        [&c](double beat) {
            const platform::RenderThreadScope rendering;
            c.processHostBeat(kHostBeatFrames, beat);
        },
        [] {
            LocalNotificationCenter::shared().deliverRealtimePosts();
            drainRealtimeConsole();
        });
}
BENCHMARK(BM_HostBeat)->Name("host_beat");

} // namespace
