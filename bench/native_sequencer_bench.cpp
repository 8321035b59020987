// The native sequencer engine per 512-frame cycle, delivering a loop of events and notes to a
// callback instrument's render-thread callback, beside FluidSynth's sequencer delivering the same
// messages to a client callback (fluid_sequencer_send_at, fluid_sequencer_process) over the same
// span; and the real-time factor of a 16-track sequencer driving callback instruments.
//
// One iteration is one loop: 4 beats at 120 bpm and 44.1 kHz, 88,200 frames (173 cycles of 512).
// The peer's side includes queueing its events for the loop, which it needs to deliver them.

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"

namespace {

// Feeds one list of messages to two sequencers and times the delivery. messages builds the list as
// controller, note-on, note-off triples; makeEngine loads them into a started engine, while
// BM_EnginePeer queues them in FluidSynth on each iteration. render moves an engine and its target
// instrument through one cycle at a sample time the caller advances. Instruments are declared
// before the engines that point at them, so they are destroyed after them.
constexpr double kRate = 44100;
constexpr std::uint32_t kFrames = 512;
constexpr std::int64_t kLoop = 88200;
// Rounded up so the cycles cover the loop: 88,200 / 512 is 172.3, giving 173 cycles or 88,576
// frames, 376 more than the loop.
constexpr int kCycles = static_cast<int>((kLoop + kFrames - 1) / kFrames);

struct Message {
    std::uint8_t status, data1, data2;
    double beat;
};

/// n events (controllers) and n notes (a sixteenth long) spread over the loop, the same for both.
std::vector<Message> messages(int n, double noteLength = 0.25) {
    std::vector<Message> out;
    for (int i = 0; i < n; ++i) {
        const double beat = 4.0 * i / n;
        out.push_back({0xB0, 7, static_cast<std::uint8_t>(i % 128), beat});
        out.push_back({0x90, static_cast<std::uint8_t>(36 + i % 64), 100, beat});
        // Must stay third, since makeEngine steps through the list by threes. Its beat may pass 4:
        // the last of 1000 notes starts at 3.996 and ends at 4.246.
        out.push_back({0x80, static_cast<std::uint8_t>(36 + i % 64), 100, beat + noteLength});
    }
    return out;
}

std::uint64_t delivered = 0;

// storage must hold 2 * kFrames floats, left channel first. The engine and the target share it
// because the sound is not read.
void render(TWSequencerEngine& engine, platform::AudioUnit& target, std::vector<float>& storage, double time) {
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, kFrames * 4, storage.data()};
    list.buffers[1] = {1, kFrames * 4, storage.data() + kFrames};
    platform::AudioTimeStamp stamp;
    stamp.sampleTime = time;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    platform::RenderActionFlags flags = 0;
    // The engine goes first with the same stamp, so what it sends its target for this cycle is
    // there before the target renders.
    engine.render(flags, stamp, kFrames, 0, list, {});
    flags = 0;
    target.render(flags, stamp, kFrames, 0, list, {});
}

std::shared_ptr<TWSequencerEngine> makeEngine(const std::vector<Message>& loop, TWCallbackInstrument& instrument) {
    auto engine = platform::AudioUnit::make<TWSequencerEngine>(TWSequencerTrack::ComponentDescription, 0);
    engine->allocateRenderResources();
    instrument.callbackUnit()->allocateRenderResources();
    engine->setTarget(instrument.callbackUnit().get());
    for (std::size_t i = 0; i < loop.size(); i += 3) {
        engine->addMIDIEvent(loop[i].status, loop[i].data1, loop[i].data2, loop[i].beat);
        // The engine takes a duration instead of a separate note-off, so the length is the off
        // beat minus the on beat.
        engine->addMIDINote(loop[i + 1].data1, loop[i + 1].data2, loop[i + 1].beat, loop[i + 2].beat - loop[i + 1].beat);
    }
    engine->start();
    return engine;
}

void BM_Engine(benchmark::State& state, double noteLength) {
    TWSettings::setSampleRate(kRate);
    const auto loop = messages(static_cast<int>(state.range(0)), noteLength);
    auto instrument = TWCallbackInstrument::make();
    instrument->setCallback([](std::uint8_t, std::uint8_t, std::uint8_t) { ++delivered; });
    auto engine = makeEngine(loop, *instrument);
    std::vector<float> storage(2 * kFrames);
    double time = 0;
    for (auto _ : state) {
        // time is not reset between iterations, so sample times run on without a gap: the first
        // iteration ends with 88,064 and the second starts at 88,576.
        for (int c = 0; c < kCycles; ++c, time += kFrames) render(*engine, *instrument->callbackUnit(), storage, time);
    }
    // kIsRate divides the cycles by the measured time and kInvert turns that over, leaving seconds
    // per cycle: 173,000 cycles in 0.173 s give 1e-6.
    state.counters["ns_per_cycle"] = benchmark::Counter(double(state.iterations()) * kCycles,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kxbench::reportFrames(state, double(kCycles) * kFrames);
}

void BM_EngineOurs(benchmark::State& state) { BM_Engine(state, 0.25); }

/// 128 notes sounding at once: every note lasts the whole loop.
void BM_EngineSounding(benchmark::State& state) { BM_Engine(state, 3.99); }

void peerClient(unsigned int, fluid_event_t*, fluid_sequencer_t*, void*) { ++delivered; }

void BM_EnginePeer(benchmark::State& state) {
    const auto loop = messages(static_cast<int>(state.range(0)));
    // 0 turns the system timer off, so sequencer time moves only through fluid_sequencer_process.
    fluid_sequencer_t* sequencer = new_fluid_sequencer2(0);
    fluid_sequencer_set_time_scale(sequencer, kRate); // ticks are samples
    const fluid_seq_id_t client = fluid_sequencer_register_client(sequencer, "bench", peerClient, nullptr);
    // One event is refilled for each message; fluid_sequencer_send_at queues a copy, so earlier
    // ones are not disturbed.
    fluid_event_t* event = new_fluid_event();
    fluid_event_set_source(event, -1);
    fluid_event_set_dest(event, client);
    std::uint64_t base = 0;
    for (auto _ : state) {
        for (const Message& m : loop) {
            // A beat at 120 bpm is 22,050 samples; beat 0.25 falls on 5512.5 and is cut to base +
            // 5512.
            const auto tick = static_cast<unsigned int>(base + static_cast<std::uint64_t>(m.beat * 22050));
            if (m.status == 0xB0) fluid_event_control_change(event, 0, m.data1, m.data2);
            else if (m.status == 0x90) fluid_event_noteon(event, 0, m.data1, m.data2);
            else fluid_event_noteoff(event, 0, m.data1);
            fluid_sequencer_send_at(sequencer, event, tick, 1);
        }
        for (int c = 1; c <= kCycles; ++c) {
            // Takes milliseconds, not ticks, and drops the fraction: the end of the first cycle,
            // sample 512, is 11.6 ms and goes in as 11.
            fluid_sequencer_process(sequencer, static_cast<unsigned int>((base + std::uint64_t(c) * kFrames) * 1000 / kRate));
        }
        // Advances by whole cycles, not by kLoop: with 88,200 the next loop's first events would
        // lie before the time already processed.
        base += std::uint64_t(kCycles) * kFrames;
    }
    state.counters["ns_per_cycle"] = benchmark::Counter(double(state.iterations()) * kCycles,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kxbench::reportFrames(state, double(kCycles) * kFrames);
    delete_fluid_event(event);
    delete_fluid_sequencer(sequencer);
}

/// 16 tracks of 100 notes and 100 events each, each into its own callback instrument.
void BM_SixteenTracks(benchmark::State& state) {
    TWSettings::setSampleRate(kRate);
    const auto loop = messages(100);
    std::vector<std::shared_ptr<TWCallbackInstrument>> instruments;
    std::vector<std::shared_ptr<TWSequencerEngine>> engines;
    for (int t = 0; t < 16; ++t) {
        instruments.push_back(TWCallbackInstrument::make());
        instruments.back()->setCallback([](std::uint8_t, std::uint8_t, std::uint8_t) { ++delivered; });
        engines.push_back(makeEngine(loop, *instruments.back()));
    }
    std::vector<float> storage(2 * kFrames);
    double time = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCycles; ++c, time += kFrames) {
            for (int t = 0; t < 16; ++t) render(*engines[t], *instruments[t]->callbackUnit(), storage, time);
        }
    }
    // Counted once, not per track: each iteration adds 88,576 / 44,100, about 2.01 s.
    const double audioSeconds = double(state.iterations()) * kCycles * kFrames / kRate;
    state.counters["audio_seconds"] = audioSeconds;
    kxbench::reportFrames(state, double(kCycles) * kFrames);
}

} // namespace

BENCHMARK(BM_EngineOurs)->Name("sequencer_1000/ours")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnginePeer)->Name("sequencer_1000/fluidsynth")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineOurs)->Name("sequencer_10000/ours")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnginePeer)->Name("sequencer_10000/fluidsynth")->Arg(10000)->Unit(benchmark::kMicrosecond);
// Starts are 0.03125 beat apart, and a note of 3.99 beats stops about 220 frames before its start
// position comes round four beats later.
BENCHMARK(BM_EngineSounding)->Name("sequencer_128_sounding")->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixteenTracks)->Name("sequencer_16_tracks")->Unit(benchmark::kMicrosecond);
