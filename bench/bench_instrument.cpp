// The whole instrument on one core beside FluidSynth, 48 kHz, 256-frame buffers.
//
// Ours: a conductor on the offline engine with the final DC block as output. Layer 1 plays the
// piano sound set ("Piano 1 (sound set).sfz" of the test data, through the app's SFZ reader),
// layer 2 the pulse-width synth (oscillator mode, pwm wave), layer mix 0.5; the noise sampler holds
// a second of looping white noise at noise volume 0.3. 16 held notes (keys 48…63, velocity 100,
// sustain pedal down) sound on both layers: 32 voices plus 16 of the noise sampler. Every effect
// of the chain is on through its controls (crusher, distortion, auto-pan, chorus, flanger, delay
// synced to a quarter bar at 120 BPM, reverb, limiter) and LFO 1 moves `cutoff`. A buffer is what
// the transport clock's render callback does at its start, the render block (renderSequencer: the
// LFOs advance when the beat has moved more than 0.02 beat, so at 120 BPM every other 256-frame
// buffer), then one offline render of 256 frames, both inside a render-thread scope.
//
// FluidSynth (Debian's 2.3, through its C API, offline, no audio driver, one thread, reverb and
// chorus on, linear interpolation like our sampler): the TimGM6mb sound font, 16 held notes
// (the same keys and velocity) on channel 0 with program 16 (drawbar organ) and 16 on channel 1
// with program 89 (warm pad): one voice per note each, 32 sustaining voices, checked before and
// after the timed part. One fluid_synth_write_float of 256 frames per buffer.
//
// "effects_off/ours" and "effects_off/fluidsynth" are the same notes with every effect switched
// off as a user switches it off (ours: the enable controls at 0, auto-pan depth and limiter amount
// 0; FluidSynth: reverb and chorus off). Ours then still runs most effect units (their controls set
// dry/wet mixes and switches the units read), so this is not the voices' cost alone.
//
// Neither side reads input; each renders on the benchmark's thread. "instrument/ours" and
// "instrument/fluidsynth" run separately (the benchmark's CPU time; "us_per_buffer" is the mean of
// the buffers' own thread CPU times; the table after the run gives ns per frame of each and
// fluidsynth / ours). "side_by_side"
// renders one buffer of each per iteration, alternating which goes first, each timed by the
// thread's CPU clock, so the load of a shared machine falls on both alike: it reports the median
// µs per buffer of each side, their real-time factors and fluidsynth / ours of the medians.
// "allocs_per_buffer" counts operator new calls on any thread during our timed buffers.
//
//   taskset -c <core> bench_instrument --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "BenchSupport.hpp"
#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Extensions/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 256;
constexpr double kPeriodMicroseconds = kFrames / kRate * 1e6;
constexpr double kTempo = 120;
constexpr double kBeatsPerBuffer = kFrames / kRate * kTempo / 60;
constexpr int kFirstKey = 48;
constexpr int kNotes = 16;
constexpr int kVelocity = 100;
constexpr int kWarmUpBuffers = 200;
constexpr int kDeliverEvery = 64;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kFluidPrograms[2] = {16, 89};

fs::path testData() {
    if (const char* dir = std::getenv("KX_TESTDATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    return "/work/shared/testdata";
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/// Sets the framework's format before the rig makes its engine.
struct At48kHz {
    At48kHz() { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
};

/// The whole instrument on the offline engine, playing and with every effect on.
class Instrument : At48kHz, kxbench::ConductorRig {
public:
    Instrument() : ConductorRig("kx-instrument-bench") {
        LocalNotificationCenter::shared();
        if (TWSettings::sampleRate() != kRate) throw std::runtime_error("the engine does not run at 48 kHz");
        Conductor& c = *conductor;
        HalvorInstrument& graph = *c.instrument;
        CoreGeneratorBank& bank = *graph.core;
        TWManager::setOutput(graph.finalDCBlock);
        TWManager::start();
        buffer_ = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        if (!buffer_) throw std::runtime_error("no render buffer");

        // What the loading tasks would set; the main queue is not pumped, so they never run.
        c.isMostlyLoaded.store(true);
        c.isPresetLoaded.store(true);
        bank.setIsPresetLoaded(true);
        graph.seq->setSampleRate(kRate);
        graph.seq->setTempo(kTempo);

        set(c.layer1OscModeControl, 1); // sample mode
        loadSFZAndFixBackslash(*bank.sampler1(), testData() / "sfz" / "Piano 1 (sound set).sfz");
        set(c.layer2OscWaveControl, 1); // pwm
        set(c.layer2OscModeControl, 0); // oscillator mode
        if (bank.layer1OscMode() || bank.layer1PWMMode() || !bank.layer2OscMode() || !bank.layer2PWMMode())
            throw std::runtime_error("the layers are not in sample mode and pulse-width mode");
        loadNoise(*bank.noiseOsc());

        set(c.cutoffControl, 0.6f);
        set(c.rezControl, 0.3f);
        set(c.lfo1RateControl, 0.7f);
        set(c.lfo1AmountControl, 0.5f);
        set(c.lfo1EnableControl, 1);
        if (graph.lfo1Dest1Param.load() != BaseParameter::cutoff || !graph.lfoData->isLFO1Enabled.load())
            throw std::runtime_error("LFO 1 is not on cutoff");

        c.setSustainPedal(true);
        for (int k = 0; k < kNotes; ++k)
            c.startNote(static_cast<MIDIByte>(kFirstKey + k), kVelocity, 0, 0, true);
        if (bank.onNotes().size() != std::size_t(kNotes)) throw std::runtime_error("the notes are not held");

        // Each layer alone sounds, effects off.
        set(c.layerMixControl, 0);
        const double layer1 = levelAfter(kWarmUpBuffers);
        set(c.layerMixControl, 1);
        const double layer2 = levelAfter(kWarmUpBuffers);
        if (!(layer1 > 1e-3) || !(layer2 > 1e-3)) throw std::runtime_error("a layer is silent");
        set(c.layerMixControl, 0.5f);
        set(c.noiseVolumeControl, 0.3f);

        set(c.crushAmountControl, 0.3f);
        set(c.crushBitRateControl, 0.5f);
        set(c.distortionAmountControl, 0.5f);
        set(c.distortionMixControl, 0.5f);
        set(c.autopanRateControl, 0.5f);
        set(c.delayTimeControl, 0.5f); // a quarter bar
        if (!setEffects(true)) throw std::runtime_error("the instrument is silent or not finite");
        level_ = levelAfter(kWarmUpBuffers);
        if (!(level_ > 1e-3)) throw std::runtime_error("the instrument is silent or not finite");
    }

    /// Every effect of the chain on, or off as its controls turn it off (auto-pan depth and limiter
    /// amount 0), then a warm-up; false when the output is then silent or not finite.
    bool setEffects(bool on) {
        Conductor& c = *conductor;
        const float enable = on ? 1.0f : 0.0f;
        for (InstrumentParameter* control : {&c.crushEnableControl, &c.distortionEnableControl, &c.chorusEnableControl,
                                             &c.flangerEnableControl, &c.delayEnableControl, &c.reverbEnableControl})
            set(*control, enable);
        set(c.autopanDepthControl, on ? 0.6f : 0.0f);
        set(c.limiterControl, on ? 0.5f : 0.0f);
        return levelAfter(kWarmUpBuffers) > 1e-3;
    }

    /// One buffer as the clock's render callback makes it; false when the render failed.
    bool renderBuffer() {
        const platform::RenderThreadScope rendering;
        const platform::DenormalScope denormals;
        Conductor& c = *conductor;
        const double before = c.lastBeatPosition.load(std::memory_order_relaxed);
        c.renderSequencer(kFrames, beat_);
        if (c.lastBeatPosition.load(std::memory_order_relaxed) != before) ++lfoEvaluations_;
        const bool rendered = engine->renderOffline(kFrames, *buffer_) == platform::ManualRenderingStatus::Success;
        beat_ += kBeatsPerBuffer;
        ++buffers_;
        return rendered;
    }

    /// The real-time posts go to their observers (main-thread work, not timed).
    void deliverPosts() { LocalNotificationCenter::shared().deliverRealtimePosts(); }

    /// RMS of both channels over the last of `buffers` buffers; NaN when a render failed or a
    /// sample is not finite.
    double levelAfter(int buffers) {
        double sum = 0;
        for (int b = 0; b < buffers; ++b) {
            if (!renderBuffer()) return NAN;
            if (b % kDeliverEvery == 0) deliverPosts();
            sum = 0;
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    const float x = buffer_->floatChannelData()[ch][i];
                    if (!std::isfinite(x)) return NAN;
                    sum += double(x) * x;
                }
            }
        }
        return std::sqrt(sum / (2.0 * kFrames));
    }

    const float* left() const { return buffer_->floatChannelData()[0]; }
    const fs::path& folder() const { return root; }
    double level() const { return level_; }
    /// LFO evaluations per buffer since the counters were reset.
    double lfoEvaluationsPerBuffer() const { return buffers_ ? double(lfoEvaluations_) / double(buffers_) : 0; }
    void resetCounters() { lfoEvaluations_ = buffers_ = 0; }

private:
    /// Through the tree for a published control, else through the dispatch.
    void set(InstrumentParameter& control, float value) {
        if (conductor->publishedControl(control.baseParameter()) != nullptr) control.param()->setValue(value);
        else conductor->applyParameterChange(*control.param(), value);
    }

    /// A second of seeded white noise, looping, on every key.
    static void loadNoise(TWSampler& sampler) {
        std::vector<float> noise = kxbench::whiteNoise(std::size_t(kRate));
        TWSampleDataDescriptor d{};
        d.sampleDescriptor.noteNumber = 60;
        d.sampleDescriptor.noteFrequency = 261.6256f;
        d.sampleDescriptor.minimumNoteNumber = 0;
        d.sampleDescriptor.maximumNoteNumber = 127;
        d.sampleDescriptor.minimumVelocity = -1;
        d.sampleDescriptor.maximumVelocity = -1;
        d.sampleDescriptor.isLooping = true;
        d.sampleDescriptor.loopStartPoint = 0;
        d.sampleDescriptor.loopEndPoint = 0;
        d.sampleRate = static_cast<float>(kRate);
        d.isInterleaved = false;
        d.channelCount = 1;
        d.sampleCount = static_cast<std::int32_t>(noise.size());
        d.data = noise.data();
        sampler.stopAllVoices();
        sampler.unloadAllSamples();
        sampler.loadRawSampleData(d);
        sampler.buildKeyMap();
        sampler.restartVoices();
    }

    std::shared_ptr<platform::PCMBuffer> buffer_;
    double beat_ = 0;
    double level_ = 0;
    std::uint64_t lfoEvaluations_ = 0;
    std::uint64_t buffers_ = 0;
};

Instrument& instrument() {
    // Kept to the end of the process, as the engine and the notification centre are; only its
    // temporary folders go at exit.
    static Instrument* const made = [] {
        auto* in = new Instrument();
        std::atexit([] {
            std::error_code error;
            fs::remove_all(instrument().folder(), error);
        });
        return in;
    }();
    return *made;
}

/// FluidSynth rendering offline, 32 held voices with reverb and chorus on.
class Fluid {
public:
    Fluid() {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
        fluid_settings_setint(settings_, "synth.reverb.active", 1);
        fluid_settings_setint(settings_, "synth.chorus.active", 1);
        fluid_settings_setint(settings_, "synth.cpu-cores", 1);
        fluid_settings_setint(settings_, "synth.polyphony", 256);
        int reverb = 0, chorus = 0;
        fluid_settings_getint(settings_, "synth.reverb.active", &reverb);
        fluid_settings_getint(settings_, "synth.chorus.active", &chorus);
        if (reverb != 1 || chorus != 1) throw std::runtime_error("FluidSynth's reverb or chorus is off");
        synth_ = new_fluid_synth(settings_);
        if (!synth_ || fluid_synth_sfload(synth_, kSoundFont, 1) == FLUID_FAILED)
            throw std::runtime_error("FluidSynth cannot load the sound font");
        fluid_synth_set_interp_method(synth_, -1, FLUID_INTERP_LINEAR);
        for (int channel = 0; channel < 2; ++channel) {
            fluid_synth_program_change(synth_, channel, kFluidPrograms[channel]);
            for (int k = 0; k < kNotes; ++k) fluid_synth_noteon(synth_, channel, kFirstKey + k, kVelocity);
        }
        for (int b = 0; b < kWarmUpBuffers; ++b) render();
        if (activeVoices() != 2 * kNotes) throw std::runtime_error("FluidSynth does not hold 32 voices");
    }
    ~Fluid() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    Fluid(const Fluid&) = delete;
    Fluid& operator=(const Fluid&) = delete;

    /// Reverb and chorus on or off, then a warm-up.
    void setEffects(bool on) {
        fluid_synth_reverb_on(synth_, -1, on ? 1 : 0);
        fluid_synth_chorus_on(synth_, -1, on ? 1 : 0);
        for (int b = 0; b < kWarmUpBuffers; ++b) render();
    }
    void render() { fluid_synth_write_float(synth_, int(kFrames), left_.data(), 0, 1, right_.data(), 0, 1); }
    int activeVoices() { return fluid_synth_get_active_voice_count(synth_); }
    const float* left() const { return left_.data(); }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::vector<float> left_ = std::vector<float>(kFrames), right_ = std::vector<float>(kFrames);
};

Fluid& fluid() {
    static Fluid* const made = new Fluid();
    return *made;
}

/// "realtime_factor" and "frames" from the benchmark's CPU time; "us_per_buffer", the mean of the
/// buffers' own thread CPU times.
void reportBuffer(benchmark::State& state, double seconds) {
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    state.counters["us_per_buffer"] = seconds * 1e6 / double(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_Ours(benchmark::State& state, bool effects) {
    Instrument& in = instrument();
    if (!in.setEffects(effects)) {
        state.SkipWithError("the instrument is silent or not finite");
        return;
    }
    in.resetCounters();
    std::uint64_t allocations = 0;
    double seconds = 0;
    int failures = 0;
    int sinceDelivery = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        const double t0 = threadSeconds();
        if (!in.renderBuffer()) ++failures;
        seconds += threadSeconds() - t0;
        allocations += kxbench::allocationCount() - before;
        benchmark::DoNotOptimize(in.left());
        if (++sinceDelivery == kDeliverEvery) {
            state.PauseTiming();
            in.deliverPosts();
            sinceDelivery = 0;
            state.ResumeTiming();
        }
    }
    if (failures > 0) state.SkipWithError("a render failed");
    reportBuffer(state, seconds);
    state.counters["allocs_per_buffer"] = double(allocations) / double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["lfo_evaluations_per_buffer"] = in.lfoEvaluationsPerBuffer();
    state.counters["output_rms"] = in.level();
}
BENCHMARK_CAPTURE(BM_Ours, instrument, true)->Name("instrument/ours");
BENCHMARK_CAPTURE(BM_Ours, effects_off, false)->Name("effects_off/ours");

void BM_FluidSynth(benchmark::State& state, bool effects) {
    Fluid& f = fluid();
    f.setEffects(effects);
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        f.render();
        seconds += threadSeconds() - t0;
        benchmark::DoNotOptimize(f.left());
    }
    reportBuffer(state, seconds);
    state.counters["peer_voices_at_end"] = f.activeVoices();
}
BENCHMARK_CAPTURE(BM_FluidSynth, instrument, true)->Name("instrument/fluidsynth");
BENCHMARK_CAPTURE(BM_FluidSynth, effects_off, false)->Name("effects_off/fluidsynth");

void BM_SideBySide(benchmark::State& state) {
    Instrument& in = instrument();
    Fluid& f = fluid();
    if (!in.setEffects(true)) {
        state.SkipWithError("the instrument is silent or not finite");
        return;
    }
    f.setEffects(true);
    int failures = 0;
    std::vector<double> ours, peer;
    ours.reserve(1 << 20);
    peer.reserve(1 << 20);
    bool oursFirst = true;
    int sinceDelivery = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == oursFirst;
            const double t0 = threadSeconds();
            if (oursNow) failures += in.renderBuffer() ? 0 : 1;
            else f.render();
            const double t1 = threadSeconds();
            auto& times = oursNow ? ours : peer;
            if (times.size() < times.capacity()) times.push_back((t1 - t0) * 1e6);
        }
        benchmark::DoNotOptimize(in.left());
        benchmark::DoNotOptimize(f.left());
        oursFirst = !oursFirst;
        if (++sinceDelivery == kDeliverEvery) {
            in.deliverPosts();
            sinceDelivery = 0;
        }
    }
    if (failures > 0) {
        state.SkipWithError("a render failed");
        return;
    }
    const double oursMedian = median(ours);
    const double peerMedian = median(peer);
    if (oursMedian <= 0 || peerMedian <= 0) return;
    state.counters["ours_us_per_buffer"] = oursMedian;
    state.counters["fluidsynth_us_per_buffer"] = peerMedian;
    state.counters["ours_realtime_factor"] = kPeriodMicroseconds / oursMedian;
    state.counters["fluidsynth_realtime_factor"] = kPeriodMicroseconds / peerMedian;
    state.counters["fluidsynth_over_ours"] = peerMedian / oursMedian;
}
BENCHMARK(BM_SideBySide)->Name("side_by_side");

} // namespace
