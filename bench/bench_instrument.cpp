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
// "side_by_side_64" and "side_by_side_1024" are the same at 64- and 1024-frame buffers,
// "side_by_side_effects_off" the same with every effect off on both sides.
// "side_by_side_interleaved" (and "_64") renders, after each timed buffer of either side, one
// block of each of three other FluidSynth instances (their own copy of the sound font; programs
// 0/48, 19/52 and 24/81, 16 held notes each, reverb and chorus on), untimed, as a host's other
// plug-ins do between ours: both sides then start their blocks with caches the others used.
// "fixed_cost_64" is the fixed cost of a block: our instrument with no note (every effect on as
// above, after rendering until its tails have gone: two seconds in a row below -140 dB of full
// scale, then twenty seconds more) beside a FluidSynth with no note (reverb and chorus on), 64-frame blocks, side by side.
// "per_note" (one iteration; repeat it with --benchmark_repetitions) measures both sides side by
// side at 256 frames with 4, 16, 24 and 32 notes per layer and channel (keys 48 up; 1500 buffer
// pairs each) and reports each side's µs per buffer at each count, its µs per note added from 4
// to 16 and from 16 to 32, and "*_step_ratio", the second over the first (linear: 1).
// "per_note_spread" is the same with each count's keys spread over 48 … 79 alike (mean key about
// 64 at every count), so that the step ratio is the count's alone, not the added notes' height.
//
// "breakdown" renders our buffers with a RenderProfiler set (platform::setRenderProfiler: a hook
// that costs a null test per node render when unset; it is set only here) and prints, after the run, where a
// buffer's time goes: per node of the engine's graph its own render time (nested renders, a
// mixer's sources, are their own rows), the render block (LFOs and sequencer) and the rest of the
// cycle (the graph's traversal and output), in µs per buffer and share. Steady-clock times;
// buffers taking more than 1.25 times the median (preempted on a shared machine) are left out.
// "breakdown_idle_64" does the same with no note at 64-frame buffers (the fixed cost's table).
//
//   taskset -c <core> bench_instrument --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "BenchSupport.hpp"
#include "LoopingNoise.hpp"
#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/RenderProfiler.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 256;
constexpr std::uint32_t kMaxFrames = 1024;
constexpr double kPeriodMicroseconds = kFrames / kRate * 1e6;
constexpr double kTempo = 120;
constexpr double kBeatsPerBuffer = kFrames / kRate * kTempo / 60;
constexpr int kFirstKey = 48;
constexpr int kNotes = 16;
constexpr int kVelocity = 100;
constexpr int kWarmUpBuffers = 200;
constexpr int kDeliverEvery = 64;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr std::array<int, 2> kFluidPrograms = {16, 89};
// The other synths of the interleaved side by side: FluidSynth instances of their own (their own
// copy of the sound font's samples), each two sustaining programs (organs, strings, choir, lead,
// pad) of 16 held notes with reverb and chorus; a program may take more than one voice a note.
constexpr std::array<std::array<int, 2>, 3> kNeighbourPrograms = {{{17, 49}, {19, 52}, {80, 91}}};
constexpr std::array<int, 4> kNoteCounts = {4, 16, 24, 32};
// The held notes' keys: from 48 up, or spread over the 32 keys 48 … 79 alike for every count
// (their mean key about 64), so that a count's cost does not also carry a height.
enum class KeyLayout { FromFirst, Spread };
KeyLayout gKeyLayout = KeyLayout::FromFirst;
int noteKey(int k, int count) {
    return gKeyLayout == KeyLayout::Spread ? kFirstKey + (k * 32 + 16) / count : kFirstKey + k;
}
constexpr int kPerNoteBuffers = 1500;
constexpr int kTailBuffersMax = 60 * int(kRate) / int(kFrames); // a minute
constexpr int kQuietBuffers = 2 * int(kRate) / int(kFrames);    // two seconds
constexpr int kSettleBuffers = 20 * int(kRate) / int(kFrames);   // twenty seconds

fs::path testData() {
    if (const char* dir = std::getenv("KX_TESTDATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    return "/work/shared/testdata";
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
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
    Instrument() : ConductorRig("kx-instrument-bench", ConductorVariant::app, kMaxFrames) {
        LocalNotificationCenter::shared();
        if (TWSettings::sampleRate() != kRate) throw std::runtime_error("the engine does not run at 48 kHz");
        Conductor& c = *conductor;
        HalvorInstrument& graph = *c.instrument;
        CoreGeneratorBank& bank = *graph.core;
        TWManager::setOutput(graph.finalDCBlock);
        TWManager::start();
        buffer_ = platform::PCMBuffer::make(TWSettings::audioFormat(), kMaxFrames);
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

        if (!holdNotes(kNotes)) throw std::runtime_error("the notes are not held");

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

    /// `count` held notes (keys 48 up, velocity 100, the pedal down) in place of those held, then a
    /// warm-up. Without notes, renders until the effects' tails have gone (two seconds in a row
    /// below -140 dB of full scale, at most a minute, then twenty seconds more: the units inside
    /// the chain may still sound below the output's level). False when the notes are not held,
    /// or the output is then not finite or (with notes) silent.
    bool setNotes(int count) {
        if (count == notes_ && layout_ == gKeyLayout) return true;
        layout_ = gKeyLayout;
        Conductor& c = *conductor;
        c.endAllNotesFromMIDI(true);
        notes_ = -1;
        int quiet = 0;
        const int most = count == 0 ? kTailBuffersMax : kQuietBuffers;
        for (int b = 0; b < most && quiet < kQuietBuffers; ++b) {
            if (!renderBuffer()) return false;
            if (b % kDeliverEvery == 0) deliverPosts();
            const double peak = bufferPeak();
            if (!std::isfinite(peak)) return false;
            quiet = peak < 1e-7 ? quiet + 1 : 0;
        }
        if (count == 0) {
            if (quiet < kQuietBuffers) return false;
            for (int b = 0; b < kSettleBuffers; ++b) {
                if (!renderBuffer()) return false;
                if (b % kDeliverEvery == 0) deliverPosts();
            }
            notes_ = 0;
            return std::isfinite(bufferPeak());
        }
        if (!holdNotes(count)) return false;
        return levelAfter(kWarmUpBuffers) > 1e-3;
    }
    int notes() const { return notes_; }

    /// Every effect of the chain on, or off as its controls turn it off (auto-pan depth and limiter
    /// amount 0), then a warm-up; false when the output is then not finite or, with notes held,
    /// silent.
    bool setEffects(bool on) {
        Conductor& c = *conductor;
        const float enable = on ? 1.0f : 0.0f;
        for (InstrumentParameter* control : {&c.crushEnableControl, &c.distortionEnableControl, &c.chorusEnableControl,
                                             &c.flangerEnableControl, &c.delayEnableControl, &c.reverbEnableControl})
            set(*control, enable);
        set(c.autopanDepthControl, on ? 0.6f : 0.0f);
        set(c.limiterControl, on ? 0.5f : 0.0f);
        const double level = levelAfter(kWarmUpBuffers);
        return notes_ == 0 ? std::isfinite(level) : level > 1e-3;
    }

    /// One buffer of `frames` frames as the clock's render callback makes it; false when the
    /// render failed. `blockNanoseconds`, when given, receives the render block's steady-clock time.
    bool renderBuffer(std::uint32_t frames = kFrames, std::uint64_t* blockNanoseconds = nullptr) {
        const platform::RenderThreadScope rendering;
        const platform::DenormalScope denormals;
        Conductor& c = *conductor;
        const double before = c.lastBeatPosition.load(std::memory_order_relaxed);
        const std::uint64_t t0 = blockNanoseconds ? steadyNanoseconds() : 0;
        c.renderSequencer(frames, beat_);
        if (blockNanoseconds) *blockNanoseconds = steadyNanoseconds() - t0;
        if (c.lastBeatPosition.load(std::memory_order_relaxed) != before) ++lfoEvaluations_;
        const bool rendered = engine->renderOffline(frames, *buffer_) == platform::ManualRenderingStatus::Success;
        beat_ += kBeatsPerBuffer * frames / kFrames;
        ++buffers_;
        return rendered;
    }

    /// Readable names of the graph's platform nodes, by the instrument's fields.
    std::vector<std::pair<const platform::AudioNode*, std::string>> nodeNames() const {
        std::vector<std::pair<const platform::AudioNode*, std::string>> names;
        const auto add = [&names](const std::string& name, const auto& node) {
            if (!node) return;
            const auto output = node->outputNode();
            names.emplace_back(output.get(), name);
            if constexpr (requires { node->inputNode(); }) {
                if (const auto input = node->inputNode(); input && input != output)
                    names.emplace_back(input.get(), name + " (input)");
            }
            if constexpr (requires { node->mixerAU(); }) {
                if (const auto& mixer = node->mixerAU(); mixer && mixer.get() != output.get())
                    names.emplace_back(mixer.get(), name + " (mixer)");
            }
        };
        const HalvorInstrument& g = *conductor->instrument;
        const CoreGeneratorBank& b = *g.core;
        add("sampler1 (layer 1 sound set)", b.sampler1());
        add("sampler2", b.sampler2());
        add("oscSampler1", b.oscSampler1());
        add("oscSampler2", b.oscSampler2());
        add("noiseOsc (noise sampler)", b.noiseOsc());
        add("twPWMOsc1", b.twPWMOsc1());
        add("twPWMOsc2 (layer 2 pulse-width synth)", b.twPWMOsc2());
        add("osc2Mixer", b.osc2Mixer());
        add("osc1Booster", b.osc1Booster());
        add("osc2Booster", b.osc2Booster());
        add("layer1Mixer", b.layer1Mixer());
        add("layer2Mixer", b.layer2Mixer());
        add("oscBalancer (layer mix)", b.oscBalancer());
        add("unison", b.unisonEffect());
        add("highPassFilter", b.highPassFilter());
        add("bandPassFilter", b.bandPassFilter());
        add("moogFilterMixer", b.moogFilterMixer());
        add("highPassMixer", b.highPassMixer());
        add("bandPassMixer", b.bandPassMixer());
        add("filterSectionOutput", b.filterSectionOutput());
        add("ringModulator", b.ringModulator());
        add("tremolo", b.tremolo());
        add("crusher", g.crusher);
        add("crusherBooster", g.crusherBooster);
        add("distortion", g.distortion);
        add("distortionMixer", g.distortionMixer);
        add("autopan", g.autopan);
        add("chorus", g.chorus);
        add("flanger", g.flanger);
        add("delay", g.delay);
        add("reverbInputBypass", g.reverbInputBypass);
        add("reverbHiPass", g.reverbHiPass);
        add("reverb", g.reverb);
        add("verbLimiter", g.verbLimiter);
        add("reverbOutputAmplifier", g.reverbOutputAmplifier);
        add("master limiter", g.limiter->limiter);
        add("masterAttenuator", g.masterAttenuator);
        add("ampTracker", g.ampTracker);
        add("finalDCBlock", g.finalDCBlock);
        return names;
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

    /// Largest magnitude of the last buffer's first 256 frames, both channels; NaN when one is not
    /// finite.
    double bufferPeak() const {
        double peak = 0;
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                const float x = buffer_->floatChannelData()[ch][i];
                if (!std::isfinite(x)) return NAN;
                peak = std::max(peak, double(std::fabs(x)));
            }
        }
        return peak;
    }

    const float* left() const { return buffer_->floatChannelData()[0]; }
    const fs::path& folder() const { return root; }
    double level() const { return level_; }
    /// LFO evaluations per buffer since the counters were reset.
    double lfoEvaluationsPerBuffer() const { return buffers_ ? double(lfoEvaluations_) / double(buffers_) : 0; }
    void resetCounters() { lfoEvaluations_ = buffers_ = 0; }

private:
    /// The pedal down and `count` notes struck; false when the bank does not hold them.
    bool holdNotes(int count) {
        Conductor& c = *conductor;
        c.setSustainPedal(true);
        for (int k = 0; k < count; ++k) c.startNote(static_cast<MIDIByte>(noteKey(k, count)), kVelocity, 0, 0, true);
        notes_ = count;
        return c.instrument->core->onNotes().size() == std::size_t(count);
    }

    /// Through the tree for a published control, else through the dispatch.
    void set(InstrumentParameter& control, float value) {
        if (conductor->publishedControl(control.baseParameter()) != nullptr) control.param()->setValue(value);
        else conductor->applyParameterChange(*control.param(), value);
    }

    /// A second of seeded white noise, looping, on every key.
    static void loadNoise(TWSampler& sampler) {
        std::vector<float> noise = kxbench::whiteNoise(std::size_t(kRate));
        TWSampleDataDescriptor d = kxbench::loopingNoiseDescriptor(noise, kRate);
        sampler.stopAllVoices();
        sampler.unloadAllSamples();
        sampler.loadRawSampleData(d);
        sampler.buildKeyMap();
        sampler.restartVoices();
    }

    std::shared_ptr<platform::PCMBuffer> buffer_;
    double beat_ = 0;
    double level_ = 0;
    int notes_ = 0;
    KeyLayout layout_ = KeyLayout::FromFirst;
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

/// FluidSynth rendering offline, 32 held voices (16 notes on each of two programs) with reverb
/// and chorus on.
class Fluid {
public:
    /// `oneVoiceEach`: every note holds exactly one voice (else at least one).
    explicit Fluid(int notes = kNotes, std::array<int, 2> programs = kFluidPrograms, bool oneVoiceEach = true)
        : oneVoiceEach_(oneVoiceEach) {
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
        for (int channel = 0; channel < 2; ++channel) fluid_synth_program_change(synth_, channel, programs[channel]);
        if (!setNotes(notes)) throw std::runtime_error("FluidSynth does not hold a voice per note");
    }
    ~Fluid() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    Fluid(const Fluid&) = delete;
    Fluid& operator=(const Fluid&) = delete;

    /// `count` notes on each channel (keys 48 up) in place of those sounding, then a warm-up; false
    /// when FluidSynth does not then hold one voice per note (at least one, when not oneVoiceEach).
    bool setNotes(int count) {
        if (count == notes_ && layout_ == gKeyLayout) return true;
        layout_ = gKeyLayout;
        fluid_synth_all_sounds_off(synth_, -1);
        for (int b = 0; b < kWarmUpBuffers; ++b) render();
        for (int channel = 0; channel < 2; ++channel)
            for (int k = 0; k < count; ++k) fluid_synth_noteon(synth_, channel, noteKey(k, count), kVelocity);
        for (int b = 0; b < kWarmUpBuffers; ++b) render();
        notes_ = count;
        return oneVoiceEach_ ? activeVoices() == 2 * count : activeVoices() >= 2 * count;
    }

    /// Reverb and chorus on or off, then a warm-up.
    void setEffects(bool on) {
        fluid_synth_reverb_on(synth_, -1, on ? 1 : 0);
        fluid_synth_chorus_on(synth_, -1, on ? 1 : 0);
        for (int b = 0; b < kWarmUpBuffers; ++b) render();
    }
    void render(std::uint32_t frames = kFrames) {
        fluid_synth_write_float(synth_, int(frames), left_.data(), 0, 1, right_.data(), 0, 1);
    }
    int activeVoices() { return fluid_synth_get_active_voice_count(synth_); }
    const float* left() const { return left_.data(); }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::vector<float> left_ = std::vector<float>(kMaxFrames), right_ = std::vector<float>(kMaxFrames);
    int notes_ = -1;
    KeyLayout layout_ = KeyLayout::FromFirst;
    bool oneVoiceEach_ = true;
};

Fluid& fluid() {
    static Fluid* const made = new Fluid();
    return *made;
}

/// FluidSynth with no note: the peer's fixed cost per block.
Fluid& idleFluid() {
    static Fluid* const made = new Fluid(0);
    return *made;
}

/// The other synths a host renders between our blocks.
std::array<Fluid*, kNeighbourPrograms.size()>& neighbours() {
    static std::array<Fluid*, kNeighbourPrograms.size()> made = [] {
        std::array<Fluid*, kNeighbourPrograms.size()> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = new Fluid(kNotes, kNeighbourPrograms[i], false);
        return all;
    }();
    return made;
}

/// Per node of the engine's graph, its own render time in each buffer; after the run, the table.
class NodeBreakdown final : public platform::RenderProfiler {
public:
    static constexpr std::size_t kMaxNodes = 96;

    NodeBreakdown() { rows_.reserve(std::size_t{1} << 15); }

    void nodeRendered(const platform::AudioNode& node, std::uint64_t nanoseconds) noexcept override {
        std::size_t i = 0;
        while (i < count_ && nodes_[i] != &node) ++i;
        if (i == count_) {
            if (count_ == kMaxNodes) return;
            nodes_[count_++] = &node;
        }
        row_.nodes[i] += nanoseconds;
    }

    /// Ends a buffer: its render block's and whole time.
    void endBuffer(std::uint64_t blockNanoseconds, std::uint64_t bufferNanoseconds) {
        row_.block = blockNanoseconds;
        row_.total = bufferNanoseconds;
        if (rows_.size() < rows_.capacity()) rows_.push_back(row_);
        row_ = Row{};
    }
    void dropBuffer() { row_ = Row{}; }

    void print(const std::vector<std::pair<const platform::AudioNode*, std::string>>& names, std::uint32_t frames,
               const char* what) const {
        if (rows_.empty()) return;
        std::vector<double> totals;
        for (const Row& row : rows_) totals.push_back(double(row.total));
        const double limit = 1.25 * median(totals);
        std::array<double, kMaxNodes> nodes{};
        double block = 0, total = 0;
        std::size_t kept = 0;
        for (const Row& row : rows_) {
            if (double(row.total) > limit) continue;
            ++kept;
            for (std::size_t i = 0; i < count_; ++i) nodes[i] += double(row.nodes[i]);
            block += double(row.block);
            total += double(row.total);
        }
        if (kept == 0 || total <= 0) return;
        const double scale = 1e-3 / double(kept); // ns summed over buffers → µs per buffer
        std::vector<std::pair<double, std::string>> lines;
        double inNodes = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            std::string name;
            for (const auto& [node, known] : names)
                if (node == nodes_[i]) name = known;
            if (name.empty()) name = nodes_[i]->name();
            lines.emplace_back(nodes[i] * scale, name);
            inNodes += nodes[i] * scale;
        }
        std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const double all = total * scale;
        lines.emplace_back(block * scale, "render block (LFOs, sequencer)");
        lines.emplace_back(all - block * scale - inNodes, "rest of the cycle (graph traversal, output)");
        std::printf("\nWhere a %u-frame buffer goes, %s (steady clock, %zu of %zu buffers within 1.25 x the median)\n",
                    frames, what, kept, rows_.size());
        std::printf("%-48s %12s %8s\n", "node", "us/buffer", "share");
        for (const auto& [us, name] : lines) std::printf("%-48s %12.2f %7.1f%%\n", name.c_str(), us, 100 * us / all);
        std::printf("%-48s %12.2f %7.1f%%\n", "whole buffer", all, 100.0);
    }

private:
    struct Row {
        std::array<std::uint32_t, kMaxNodes> nodes{};
        std::uint64_t block = 0;
        std::uint64_t total = 0;
    };
    std::array<const platform::AudioNode*, kMaxNodes> nodes_{};
    std::size_t count_ = 0;
    Row row_;
    std::vector<Row> rows_;
};

/// "realtime_factor" and "frames" from the benchmark's CPU time; "us_per_buffer", the mean of the
/// buffers' own thread CPU times.
void reportBuffer(benchmark::State& state, double seconds) {
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    state.counters["us_per_buffer"] = seconds * 1e6 / double(std::max<std::int64_t>(state.iterations(), 1));
}

/// Ours with `notes` held and every effect on or off; false, the benchmark skipped, when the
/// instrument is then silent (with notes) or not finite.
bool prepare(benchmark::State& state, Instrument& in, bool effects, int notes) {
    if (in.setEffects(effects) && in.setNotes(notes)) {
        in.resetCounters();
        return true;
    }
    state.SkipWithError("the instrument is silent or not finite");
    return false;
}

void BM_Ours(benchmark::State& state, bool effects) {
    Instrument& in = instrument();
    if (!prepare(state, in, effects, kNotes)) return;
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

/// Both sides' buffers timed by the thread's CPU clock, one of each per turn, alternating which
/// goes first. With `interleaved`, every neighbour renders a block (untimed) after each timed
/// buffer of either side, as other plug-ins of a host do between ours.
class Turns {
public:
    Turns(Instrument& in, Fluid& peer, std::uint32_t frames, bool interleaved)
        : in_(in), peer_(peer), frames_(frames), interleaved_(interleaved) {
        ours_.reserve(1 << 20);
        theirs_.reserve(1 << 20);
    }

    void turn() {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == oursFirst_;
            const double t0 = threadSeconds();
            if (oursNow) failures_ += in_.renderBuffer(frames_) ? 0 : 1;
            else peer_.render(frames_);
            const double t1 = threadSeconds();
            auto& times = oursNow ? ours_ : theirs_;
            if (times.size() < times.capacity()) times.push_back((t1 - t0) * 1e6);
            if (interleaved_)
                for (Fluid* other : neighbours()) other->render(frames_);
        }
        benchmark::DoNotOptimize(in_.left());
        benchmark::DoNotOptimize(peer_.left());
        oursFirst_ = !oursFirst_;
        if (++sinceDelivery_ == kDeliverEvery * int(std::max<std::uint32_t>(kFrames / frames_, 1))) {
            in_.deliverPosts();
            sinceDelivery_ = 0;
        }
    }

    int failures() const { return failures_; }
    double ours() const { return median(ours_); }
    double theirs() const { return median(theirs_); }

private:
    Instrument& in_;
    Fluid& peer_;
    std::uint32_t frames_;
    bool interleaved_;
    bool oursFirst_ = true;
    int failures_ = 0;
    int sinceDelivery_ = 0;
    std::vector<double> ours_, theirs_;
};

/// Medians of both sides per buffer, their real-time factors and fluidsynth / ours.
void reportTurns(benchmark::State& state, const Turns& turns, std::uint32_t frames) {
    if (turns.failures() > 0) {
        state.SkipWithError("a render failed");
        return;
    }
    const double ours = turns.ours();
    const double peer = turns.theirs();
    if (ours <= 0 || peer <= 0) return;
    const double period = frames / kRate * 1e6;
    state.counters["ours_us_per_buffer"] = ours;
    state.counters["fluidsynth_us_per_buffer"] = peer;
    state.counters["ours_realtime_factor"] = period / ours;
    state.counters["fluidsynth_realtime_factor"] = period / peer;
    state.counters["fluidsynth_over_ours"] = peer / ours;
}

void BM_SideBySide(benchmark::State& state, std::uint32_t frames, bool effects, bool interleaved) {
    Instrument& in = instrument();
    Fluid& f = fluid();
    if (interleaved) neighbours();
    if (!prepare(state, in, effects, kNotes)) return;
    f.setEffects(effects);
    Turns turns(in, f, frames, interleaved);
    for (auto _ : state) turns.turn();
    reportTurns(state, turns, frames);
}
BENCHMARK_CAPTURE(BM_SideBySide, at256, kFrames, true, false)->Name("side_by_side");
BENCHMARK_CAPTURE(BM_SideBySide, at64, 64, true, false)->Name("side_by_side_64");
BENCHMARK_CAPTURE(BM_SideBySide, at1024, 1024, true, false)->Name("side_by_side_1024");
BENCHMARK_CAPTURE(BM_SideBySide, effects_off, kFrames, false, false)->Name("side_by_side_effects_off");
BENCHMARK_CAPTURE(BM_SideBySide, interleaved, kFrames, true, true)->Name("side_by_side_interleaved");
BENCHMARK_CAPTURE(BM_SideBySide, interleaved64, 64, true, true)->Name("side_by_side_interleaved_64");

/// The fixed cost of a block: no note on either side, every effect on (ours after its tails have
/// gone), 64-frame blocks.
void BM_FixedCost(benchmark::State& state) {
    Instrument& in = instrument();
    Fluid& f = idleFluid();
    if (!prepare(state, in, true, 0)) return;
    if (f.activeVoices() != 0) {
        state.SkipWithError("FluidSynth has voices");
        return;
    }
    Turns turns(in, f, 64, false);
    for (auto _ : state) turns.turn();
    reportTurns(state, turns, 64);
}
BENCHMARK(BM_FixedCost)->Name("fixed_cost_64");

/// The cost per note: side by side at 256 frames with 4, 16, 24 and 32 notes on each layer and
/// channel, every effect on; each side's cost per note added above 16 (16 to 32) over its cost
/// per note added from 4 to 16.
void BM_PerNote(benchmark::State& state, KeyLayout layout) {
    gKeyLayout = layout;
    Instrument& in = instrument();
    Fluid& f = fluid();
    f.setEffects(true);
    std::array<double, kNoteCounts.size()> ours{}, peer{};
    const auto measure = [&] {
        for (std::size_t i = 0; i < kNoteCounts.size(); ++i) {
            if (!prepare(state, in, true, kNoteCounts[i])) return false;
            if (!f.setNotes(kNoteCounts[i])) {
                state.SkipWithError("FluidSynth does not hold one voice per note");
                return false;
            }
            Turns turns(in, f, kFrames, false);
            for (int b = 0; b < kPerNoteBuffers; ++b) turns.turn();
            if (turns.failures() > 0) {
                state.SkipWithError("a render failed");
                return false;
            }
            ours[i] = turns.ours();
            peer[i] = turns.theirs();
        }
        return true;
    };
    bool measured = false;
    for (auto _ : state) measured = measure();
    gKeyLayout = KeyLayout::FromFirst;
    f.setNotes(kNotes);
    if (!measured) return;
    const auto stepRatio = [](const std::array<double, kNoteCounts.size()>& us) {
        const double low = (us[1] - us[0]) / (kNoteCounts[1] - kNoteCounts[0]);
        const double high = (us[3] - us[1]) / (kNoteCounts[3] - kNoteCounts[1]);
        return low > 0 ? high / low : 0.0;
    };
    for (std::size_t i = 0; i < kNoteCounts.size(); ++i) {
        const std::string n = std::to_string(kNoteCounts[i]);
        state.counters["ours_us_" + n] = ours[i];
        state.counters["fluidsynth_us_" + n] = peer[i];
    }
    state.counters["ours_step_ratio"] = stepRatio(ours);
    state.counters["fluidsynth_step_ratio"] = stepRatio(peer);
    state.counters["ours_us_per_note_4_16"] = (ours[1] - ours[0]) / (kNoteCounts[1] - kNoteCounts[0]);
    state.counters["ours_us_per_note_16_32"] = (ours[3] - ours[1]) / (kNoteCounts[3] - kNoteCounts[1]);
    state.counters["fluidsynth_us_per_note_4_16"] = (peer[1] - peer[0]) / (kNoteCounts[1] - kNoteCounts[0]);
    state.counters["fluidsynth_us_per_note_16_32"] = (peer[3] - peer[1]) / (kNoteCounts[3] - kNoteCounts[1]);
}
BENCHMARK_CAPTURE(BM_PerNote, fromFirst, KeyLayout::FromFirst)->Name("per_note")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PerNote, spread, KeyLayout::Spread)
    ->Name("per_note_spread")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/// Printed at exit, after the run's tables, over every repetition: the breakdown of 256-frame
/// buffers with the notes held, and of 64-frame buffers with none.
NodeBreakdown& breakdown(bool idle) {
    static NodeBreakdown* const playing = new NodeBreakdown();
    static NodeBreakdown* const resting = new NodeBreakdown();
    static const bool printed = [] {
        std::atexit([] {
            const auto names = instrument().nodeNames();
            playing->print(names, kFrames, "16 notes");
            resting->print(names, 64, "no note");
        });
        return true;
    }();
    (void)printed;
    return idle ? *resting : *playing;
}

void BM_Breakdown(benchmark::State& state, std::uint32_t frames, int notes) {
    Instrument& in = instrument();
    if (!prepare(state, in, true, notes)) return;
    NodeBreakdown& profile = breakdown(notes == 0);
    platform::setRenderProfiler(&profile);
    int failures = 0;
    int sinceDelivery = 0;
    for (auto _ : state) {
        std::uint64_t block = 0;
        const std::uint64_t t0 = steadyNanoseconds();
        const bool rendered = in.renderBuffer(frames, &block);
        const std::uint64_t took = steadyNanoseconds() - t0;
        if (rendered) profile.endBuffer(block, took);
        else {
            ++failures;
            profile.dropBuffer();
        }
        benchmark::DoNotOptimize(in.left());
        if (++sinceDelivery == kDeliverEvery) {
            state.PauseTiming();
            in.deliverPosts();
            sinceDelivery = 0;
            state.ResumeTiming();
        }
    }
    platform::setRenderProfiler(nullptr);
    if (failures > 0) state.SkipWithError("a render failed");
    kxbench::reportRealtimeFactor(state, frames, kRate);
}
BENCHMARK_CAPTURE(BM_Breakdown, playing, kFrames, kNotes)->Name("breakdown");
BENCHMARK_CAPTURE(BM_Breakdown, idle64, 64, 0)->Name("breakdown_idle_64");

} // namespace
