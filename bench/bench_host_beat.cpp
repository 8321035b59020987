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
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace {

using kxbench::kRigBeatsPerBuffer;
using kxbench::kRigDeliverEvery;
using kxbench::kRigFrames;
using kxbench::kRigPeriodMicroseconds;
using kxbench::kRigSampleRate;

/// A plug-in conductor on an offline engine, its host transport moving offline, playing an
/// arpeggio of 16 keys with three ArpShot LFOs on six destinations.
struct HostBeatRig : kxbench::ConductorRig {
    HostBeatRig() : ConductorRig("kx-host-beat-bench", ConductorVariant::plugIn) {
        LocalNotificationCenter::shared();
        playThreeLFOs(LFOMode::ArpShot);

        Conductor& c = *conductor;
        HalvorInstrument& in = *c.instrument;
        c.isTransportRunning.store(true);
        c.isAUv3RenderingOffline.store(true);

        PirrowSequencer& seq = *in.seq;
        seq.setSampleRate(kRigSampleRate);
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
        state, kRigPeriodMicroseconds, kRigBeatsPerBuffer, kRigDeliverEvery,
        [&c](double beat) {
            const platform::RenderThreadScope rendering;
            c.processHostBeat(kRigFrames, beat);
        },
        [] {
            LocalNotificationCenter::shared().deliverRealtimePosts();
            drainRealtimeConsole();
        });
}
BENCHMARK(BM_HostBeat)->Name("host_beat");

} // namespace
