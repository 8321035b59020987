// The sampler engine against FluidSynth: voice-seconds rendered per CPU second at 48 kHz in
// 256-frame cycles, 64 held notes (keys 36 … 99, velocity 100) of one looping sample, with the
// voice filter off, the standard low-pass filter and the smooth filter, on two workloads.
//
// "64_notes_*": one looping stereo sample, one held note of program 48 (a string ensemble) of the
// Debian TimGM6mb sound font recorded through FluidSynth at the start of the run, a steady second
// of it kept as 16-bit left and right channels (FluidSynth's public interface offers no access to
// the frames of a loaded preset, hence the recording). FluidSynth plays it as two linked mono
// samples panned hard left and right, so each of its notes is two voices of its own; ours plays
// the same values as a two-channel float sample, one stereo voice per note.
//
// "short_loop_*": the sound font's "Sine Wave" sample read from the file itself (16-bit mono, 139
// frames at 44.1 kHz, a single-cycle loop of 66 frames), one mono voice per note on each side. The
// loop is short beside a chunk: the high keys wrap once or more in every 16 frames.
//
// FluidSynth plays the sample data through a sound-font loader of ours given to its public
// interface, rendered offline (fluid_synth_write_float with no audio driver, reverb and chorus off,
// one thread, linear interpolation like ours). In the filtered cases FluidSynth's voice filter gets
// a cutoff of 1 kHz; ours runs at three times each note's frequency (no envelope sweep).
//
// Each side reports voice_seconds_per_cpu_second (notes × seconds of audio per CPU second) and
// realtime_factor; the table after the run gives each side's CPU nanoseconds per frame (all 64
// notes) and fluidsynth / ours, which is also the ratio of the voice-seconds figures. Both cut-offs
// stay put: our smooth filter's glide comes to rest during the warm-up, so that case measures it at
// rest (a moving cut-off glides every sample, which costs more).
//
// "best_of_five/<case>" renders one buffer of each side per iteration, alternating which goes
// first, each timed by the thread's CPU clock; the iterations are cut into five runs of equal
// length and each side's best run is reported (ours_ns_per_frame, fluidsynth_ns_per_frame,
// fluidsynth_over_ours and both real-time factors), so the load of a shared machine falls on both
// alike.
//
// "note_scaling" is ours alone: the instrument's noise sampler at 4, 16, 24 and 32 notes and at 16
// high notes, whether a note costs the same however many sound and wherever it lies.

#include <fluidsynth.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BenchSupport.hpp"
#include "LoopingNoise.hpp"
#include "Tonewright/Native/Core/TWCoreSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

constexpr double kRate = 48000;
constexpr int kFrames = 256;
constexpr int kVoices = 64;
constexpr int kFirstKey = 36;
constexpr int kProgram = 48;
constexpr int kSampleKey = 60;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kShortLoopSample = "Sine Wave";

enum class Filter { off, lowPass, smooth };

/// A looping sample both engines play: 16-bit channels (one or two), the loop as a sound font
/// gives it (frames loopStart … loopEnd − 1), the key at which it sounds unchanged.
struct Workload {
    std::vector<std::vector<short>> channels;
    int frames = 0;
    double rate = kRate;
    int loopStart = 0;
    int loopEnd = 0;
    /// Our loop end (the last frame of our loop).
    float oursLoopEnd = 0;
    int rootKey = kSampleKey;
};

fluid_settings_t* offlineSettings() {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.polyphony", 4 * kVoices);
    return settings;
}

/// One held note of the preset as FluidSynth renders it: a steady second after its attack,
/// as 16-bit values, normalised. Both loop from frame 8 to 8 frames before the end.
Workload recordedWorkload() {
    Workload w;
    w.frames = static_cast<int>(kRate);
    w.loopStart = 8;
    w.loopEnd = w.frames - 8;
    w.oursLoopEnd = static_cast<float>(w.loopEnd);
    fluid_settings_t* settings = offlineSettings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth || fluid_synth_sfload(synth, kSoundFont, 1) == FLUID_FAILED)
        throw std::runtime_error("FluidSynth cannot load the sound font");
    fluid_synth_program_change(synth, 0, kProgram);
    fluid_synth_noteon(synth, 0, kSampleKey, 100);
    const int skip = static_cast<int>(kRate * 0.5);
    std::vector<float> l(static_cast<std::size_t>(skip + w.frames)), r(l.size());
    fluid_synth_write_float(synth, skip + w.frames, l.data(), 0, 1, r.data(), 0, 1);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    float peak = 1e-9f;
    for (int i = skip; i < skip + w.frames; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    const float scale = 0.9f * 32767 / peak;
    w.channels.resize(2);
    for (int i = skip; i < skip + w.frames; ++i) {
        w.channels[0].push_back(static_cast<short>(std::lround(l[i] * scale)));
        w.channels[1].push_back(static_cast<short>(std::lround(r[i] * scale)));
    }
    return w;
}

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

/// A sample of the sound font by name, read from the file's sample headers and 16-bit data; its
/// root key is the key nearest to the frequency of one pass through its loop.
Workload soundFontWorkload(const char* name) {
    std::ifstream file(kSoundFont, std::ios::binary);
    const std::string riff((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (riff.size() < 12 || riff.compare(0, 4, "RIFF") != 0 || riff.compare(8, 4, "sfbk") != 0)
        throw std::runtime_error("not a sound font");
    std::string_view samples, headers;
    // The LIST chunks of the file, and the smpl and shdr chunks inside them.
    for (std::size_t at = 12; at + 8 <= riff.size();) {
        const std::size_t size = le32(riff.data() + at + 4);
        if (riff.compare(at, 4, "LIST") == 0 && at + 12 <= riff.size()) {
            const std::size_t end = std::min(riff.size(), at + 8 + size);
            for (std::size_t in = at + 12; in + 8 <= end;) {
                const std::size_t inner = le32(riff.data() + in + 4);
                const std::string_view chunk(riff.data() + in + 8, std::min(inner, end - in - 8));
                if (riff.compare(in, 4, "smpl") == 0) samples = chunk;
                if (riff.compare(in, 4, "shdr") == 0) headers = chunk;
                in += 8 + inner + (inner & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    constexpr std::size_t kHeader = 46;
    for (std::size_t h = 0; h + kHeader <= headers.size(); h += kHeader) {
        const char* record = headers.data() + h;
        if (std::string_view(record, strnlen(record, 20)) != name) continue;
        const std::uint32_t start = le32(record + 20), end = le32(record + 24);
        const std::uint32_t loopStart = le32(record + 28), loopEnd = le32(record + 32), rate = le32(record + 36);
        if (!(start < loopStart && loopStart < loopEnd && loopEnd < end) || end * 2u > samples.size() || rate == 0)
            throw std::runtime_error("the sample's header is not usable");
        Workload w;
        w.frames = static_cast<int>(end - start);
        w.rate = rate;
        w.loopStart = static_cast<int>(loopStart - start);
        w.loopEnd = static_cast<int>(loopEnd - start);
        w.oursLoopEnd = static_cast<float>(w.loopEnd - 1);
        w.channels.resize(1);
        w.channels[0].resize(static_cast<std::size_t>(w.frames));
        std::memcpy(w.channels[0].data(), samples.data() + 2 * start, 2 * static_cast<std::size_t>(w.frames));
        const double cycleHz = w.rate / (w.loopEnd - w.loopStart);
        w.rootKey = static_cast<int>(std::lround(69 + 12 * std::log2(cycleHz / 440)));
        return w;
    }
    throw std::runtime_error("the sound font has no such sample");
}

const Workload& recorded() {
    static const Workload w = recordedWorkload();
    return w;
}

const Workload& shortLoop() {
    static const Workload w = soundFontWorkload(kShortLoopSample);
    return w;
}

constexpr const char* kWorkloadFont = "kx-workload";

/// A sound font of one preset that plays the workload's sample: one looping voice per channel,
/// two channels panned hard left and right.
struct WorkloadFont {
    std::vector<fluid_sample_t*> samples;
    fluid_preset_t* preset = nullptr;
    bool iterated = false;
    bool filtered = false;
};

int workloadNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int chan, int key, int vel) {
    auto* font = static_cast<WorkloadFont*>(fluid_preset_get_data(preset));
    const bool stereo = font->samples.size() == 2;
    for (std::size_t c = 0; c < font->samples.size(); ++c) {
        fluid_voice_t* voice = fluid_synth_alloc_voice(synth, font->samples[c], chan, key, vel);
        if (!voice) return FLUID_FAILED;
        fluid_voice_gen_set(voice, GEN_SAMPLEMODE, 1); // loop continuously
        if (stereo) fluid_voice_gen_set(voice, GEN_PAN, c == 0 ? -500.0f : 500.0f);
        if (font->filtered) fluid_voice_gen_set(voice, GEN_FILTERFC, 8324.0f); // 1 kHz in absolute cents
        fluid_synth_start_voice(synth, voice);
    }
    return FLUID_OK;
}

fluid_sample_t* makeFluidSample(const std::vector<short>& values, const Workload& w) {
    fluid_sample_t* sample = new_fluid_sample();
    fluid_sample_set_sound_data(sample, const_cast<short*>(values.data()), nullptr, static_cast<unsigned>(w.frames),
                                static_cast<unsigned>(w.rate), 1);
    fluid_sample_set_loop(sample, static_cast<unsigned>(w.loopStart), static_cast<unsigned>(w.loopEnd));
    fluid_sample_set_pitch(sample, w.rootKey, 0);
    return sample;
}

fluid_sfont_t* loadWorkloadFont(fluid_sfloader_t* loader, const char* name) {
    if (std::string_view(name).substr(0, std::string_view(kWorkloadFont).size()) != kWorkloadFont) return nullptr;
    const auto* workload = static_cast<const Workload*>(fluid_sfloader_get_data(loader));
    auto* font = new WorkloadFont;
    font->filtered = std::string_view(name).ends_with(":filtered");
    for (const auto& channel : workload->channels) font->samples.push_back(makeFluidSample(channel, *workload));
    fluid_sfont_t* sfont = new_fluid_sfont(
        [](fluid_sfont_t*) -> const char* { return kWorkloadFont; },
        [](fluid_sfont_t* s, int bank, int number) -> fluid_preset_t* {
            auto* f = static_cast<WorkloadFont*>(fluid_sfont_get_data(s));
            return bank == 0 && number == 0 ? f->preset : nullptr;
        },
        [](fluid_sfont_t* s) { static_cast<WorkloadFont*>(fluid_sfont_get_data(s))->iterated = false; },
        [](fluid_sfont_t* s) -> fluid_preset_t* {
            auto* f = static_cast<WorkloadFont*>(fluid_sfont_get_data(s));
            if (f->iterated) return nullptr;
            f->iterated = true;
            return f->preset;
        },
        [](fluid_sfont_t* s) -> int {
            auto* f = static_cast<WorkloadFont*>(fluid_sfont_get_data(s));
            delete_fluid_preset(f->preset);
            for (fluid_sample_t* sample : f->samples) delete_fluid_sample(sample);
            delete f;
            delete_fluid_sfont(s);
            return 0;
        });
    fluid_sfont_set_data(sfont, font);
    font->preset = new_fluid_preset(
        sfont, [](fluid_preset_t*) -> const char* { return "workload"; }, [](fluid_preset_t*) { return 0; },
        [](fluid_preset_t*) { return 0; }, workloadNoteOn, delete_fluid_preset);
    fluid_preset_set_data(font->preset, font);
    return sfont;
}

/// FluidSynth rendering offline, with no audio driver, playing the workload's sample.
class Fluid {
public:
    Fluid(const Workload& workload, Filter filter) {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings_ = offlineSettings();
        synth_ = new_fluid_synth(settings_);
        if (!synth_) throw std::runtime_error("FluidSynth cannot start");
        fluid_sfloader_t* loader = new_fluid_sfloader(loadWorkloadFont, delete_fluid_sfloader);
        fluid_sfloader_set_data(loader, const_cast<Workload*>(&workload));
        fluid_synth_add_sfloader(synth_, loader);
        const std::string name = std::string(kWorkloadFont) + (filter == Filter::off ? "" : ":filtered");
        const int id = fluid_synth_sfload(synth_, name.c_str(), 1);
        if (id == FLUID_FAILED) throw std::runtime_error("FluidSynth cannot load the workload's sample");
        fluid_synth_set_interp_method(synth_, -1, FLUID_INTERP_LINEAR);
        fluid_synth_program_select(synth_, 0, id, 0, 0);
    }
    ~Fluid() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    Fluid(const Fluid&) = delete;
    Fluid& operator=(const Fluid&) = delete;

    void noteOn(int key) { fluid_synth_noteon(synth_, 0, key, 100); }
    void render(float* left, float* right, int frames) {
        fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
    }
    int activeVoices() { return fluid_synth_get_active_voice_count(synth_); }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
};

std::unique_ptr<TWCoreSampler> makeOurs(const Workload& workload, Filter filter) {
    auto sampler = std::make_unique<TWCoreSampler>();
    sampler->init(kRate);
    std::vector<float> data; // planar, borrowed by the load
    for (const auto& channel : workload.channels)
        for (short v : channel) data.push_back(static_cast<float>(v) / 32768.0f);
    TWSampleDataDescriptor d{};
    d.sampleDescriptor.noteNumber = workload.rootKey;
    d.sampleDescriptor.noteFrequency = static_cast<float>(440.0 * std::pow(2.0, (workload.rootKey - 69) / 12.0));
    d.sampleDescriptor.minimumNoteNumber = 0;
    d.sampleDescriptor.maximumNoteNumber = 127;
    d.sampleDescriptor.minimumVelocity = -1;
    d.sampleDescriptor.maximumVelocity = -1;
    d.sampleDescriptor.isLooping = true;
    d.sampleDescriptor.loopStartPoint = static_cast<float>(workload.loopStart);
    d.sampleDescriptor.loopEndPoint = workload.oursLoopEnd;
    d.sampleRate = static_cast<float>(workload.rate);
    d.isInterleaved = false;
    d.channelCount = static_cast<int>(workload.channels.size());
    d.sampleCount = workload.frames;
    d.data = data.data();
    sampler->loadSampleData(d);
    sampler->buildSimpleKeyMap();
    sampler->isFilterEnabled = filter != Filter::off;
    sampler->isJunoFilter = filter == Filter::smooth;
    sampler->cutoffMultiple = 2.0f;
    sampler->cutoffEnvelopeStrength = 0.0f;
    sampler->linearResonance = 1.0f;
    for (int i = 0; i < kVoices; ++i) sampler->playNote(static_cast<unsigned>(kFirstKey + i), 100);
    return sampler;
}

/// Our sampler holding its notes past their attacks, rendering into its own buffers.
struct Ours {
    std::unique_ptr<TWCoreSampler> sampler;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    int sounding = 0;

    Ours(const Workload& workload, Filter filter) : sampler(makeOurs(workload, filter)) {
        for (int i = 0; i < 100; ++i) render();
        for (const auto& voice : sampler->data->voice) sounding += voice.isFree() ? 0 : 1;
    }
    void render() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        sampler->render(2, kFrames, buffers);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
};

/// FluidSynth holding the same notes past their attacks.
struct Peer {
    Fluid fluid;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    int active = 0;

    Peer(const Workload& workload, Filter filter) : fluid(workload, filter) {
        for (int i = 0; i < kVoices; ++i) fluid.noteOn(kFirstKey + i);
        for (int i = 0; i < 100; ++i) render();
        active = fluid.activeVoices();
    }
    void render() {
        fluid.render(left.data(), right.data(), kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
};

void reportVoices(benchmark::State& state, double voices) {
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    state.counters["voice_seconds_per_cpu_second"] =
        benchmark::Counter(voices * kFrames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

using WorkloadOf = const Workload& (*)();

void ours(benchmark::State& state, WorkloadOf workload, Filter filter) {
    Ours o(workload(), filter);
    if (o.sounding != kVoices) state.SkipWithError("not every note sounds");
    for (auto _ : state) o.render();
    reportVoices(state, o.sounding);
}

void fluidsynth(benchmark::State& state, WorkloadOf workload, Filter filter) {
    Peer p(workload(), filter);
    for (auto _ : state) p.render();
    reportVoices(state, kVoices);
    state.counters["peer_voices"] = p.active;
    state.counters["peer_voices_at_end"] = p.fluid.activeVoices();
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void bestOfFive(benchmark::State& state, WorkloadOf workload, Filter filter) {
    Ours o(workload(), filter);
    Peer p(workload(), filter);
    if (o.sounding != kVoices) state.SkipWithError("not every note sounds");
    std::vector<double> oursTimes, peerTimes;
    oursTimes.reserve(1 << 20);
    peerTimes.reserve(1 << 20);
    bool oursFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == oursFirst;
            const double t0 = threadSeconds();
            if (oursNow) o.render();
            else p.render();
            const double t1 = threadSeconds();
            auto& times = oursNow ? oursTimes : peerTimes;
            if (times.size() < times.capacity()) times.push_back(t1 - t0);
        }
        oursFirst = !oursFirst;
    }
    constexpr std::size_t kRuns = 5;
    const std::size_t perRun = oursTimes.size() / kRuns;
    if (perRun == 0) return;
    double oursBest = 1e300, peerBest = 1e300;
    for (std::size_t run = 0; run < kRuns; ++run) {
        double oursSum = 0, peerSum = 0;
        for (std::size_t i = run * perRun; i < (run + 1) * perRun; ++i) {
            oursSum += oursTimes[i];
            peerSum += peerTimes[i];
        }
        oursBest = std::min(oursBest, oursSum / double(perRun));
        peerBest = std::min(peerBest, peerSum / double(perRun));
    }
    const double period = kFrames / kRate;
    state.counters["ours_ns_per_frame"] = oursBest * 1e9 / kFrames;
    state.counters["fluidsynth_ns_per_frame"] = peerBest * 1e9 / kFrames;
    state.counters["ours_realtime_factor"] = period / oursBest;
    state.counters["fluidsynth_realtime_factor"] = period / peerBest;
    state.counters["fluidsynth_over_ours"] = peerBest / oursBest;
}

/// The instrument's noise sampler at 4, 16, 24 and 32 held notes, low and high on the keyboard: a
/// second of white noise at 48 kHz, looping whole, mono, through the vintage low-pass (user cut-off
/// 2 kHz), master volume 0.75. Each iteration renders one 256-frame buffer of every set-up in turn,
/// timed by the thread's CPU clock; the iterations are cut into five runs and each set-up's best
/// run is reported (µs per buffer). `step_ratio` is the cost per note added from 16 to 32 notes over
/// the cost per note added from 4 to 16 (1 when the cost is linear in the notes); `high_over_low`
/// is 16 high notes (keys 84 …) over 16 low ones (keys 48 …).
struct NoiseNotes {
    static constexpr int kLowKey = 48, kHighKey = 84;
    TWCoreSampler sampler;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);

    NoiseNotes(int notes, int firstKey) {
        sampler.init(kRate);
        std::vector<float> noise = kxbench::whiteNoise(static_cast<std::size_t>(kRate));
        TWSampleDataDescriptor d = kxbench::loopingNoiseDescriptor(noise, kRate);
        sampler.loadSampleData(d);
        sampler.buildKeyMap();
        sampler.isFilterEnabled = true;
        sampler.isVintageFilterADSR = true;
        sampler.userCutoff = 2000u;
        sampler.masterVolume = 0.75f;
        for (int i = 0; i < notes; ++i) sampler.playNote(static_cast<unsigned>(firstKey + i), 100);
        for (int i = 0; i < 100; ++i) render();
    }
    int sounding() const {
        int n = 0;
        for (const auto& voice : sampler.data->voice) n += voice.isFree() ? 0 : 1;
        return n;
    }
    void render() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        sampler.render(2, kFrames, buffers);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
};

void noteScaling(benchmark::State& state) {
    struct SetUp {
        int notes, firstKey;
        const char* name;
    };
    static constexpr SetUp kSetUps[] = {{4, NoiseNotes::kLowKey, "us_4_notes"},
                                        {16, NoiseNotes::kLowKey, "us_16_notes"},
                                        {24, NoiseNotes::kLowKey, "us_24_notes"},
                                        {32, NoiseNotes::kLowKey, "us_32_notes"},
                                        {16, NoiseNotes::kHighKey, "us_16_high_notes"}};
    constexpr std::size_t kCount = std::size(kSetUps);
    std::vector<std::unique_ptr<NoiseNotes>> samplers;
    for (const SetUp& s : kSetUps) {
        samplers.push_back(std::make_unique<NoiseNotes>(s.notes, s.firstKey));
        if (samplers.back()->sounding() != s.notes) state.SkipWithError("not every note sounds");
    }
    std::vector<std::vector<double>> times(kCount);
    for (auto& t : times) t.reserve(1 << 18);
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each iteration starts with the next set-up, so that none always follows the same one.
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::size_t i = (turn + k) % kCount;
            const double t0 = threadSeconds();
            samplers[i]->render();
            const double t1 = threadSeconds();
            if (times[i].size() < times[i].capacity()) times[i].push_back(t1 - t0);
        }
        ++turn;
    }
    constexpr std::size_t kRuns = 5;
    double best[kCount];
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::size_t perRun = times[i].size() / kRuns;
        if (perRun == 0) return;
        best[i] = 1e300;
        for (std::size_t run = 0; run < kRuns; ++run) {
            double sum = 0;
            for (std::size_t j = run * perRun; j < (run + 1) * perRun; ++j) sum += times[i][j];
            best[i] = std::min(best[i], sum / double(perRun));
        }
        state.counters[kSetUps[i].name] = best[i] * 1e6;
    }
    state.counters["step_ratio"] = ((best[3] - best[1]) / 16.0) / ((best[1] - best[0]) / 12.0);
    state.counters["step_ratio_24"] = ((best[2] - best[1]) / 8.0) / ((best[1] - best[0]) / 12.0);
    state.counters["high_over_low"] = best[4] / best[1];
}

BENCHMARK(noteScaling)->Name("note_scaling")->MinTime(2.0);

#define KX_SAMPLER_CASE(name, workload, filter)                                                                     \
    BENCHMARK_CAPTURE(ours, name, workload, filter)->Name(#name "/ours");                                            \
    BENCHMARK_CAPTURE(fluidsynth, name, workload, filter)->Name(#name "/fluidsynth");                                \
    BENCHMARK_CAPTURE(bestOfFive, name, workload, filter)->Name("best_of_five/" #name)->MinTime(2.0);

KX_SAMPLER_CASE(64_notes_filter_off, recorded, Filter::off)
KX_SAMPLER_CASE(64_notes_low_pass, recorded, Filter::lowPass)
KX_SAMPLER_CASE(64_notes_smooth_pass, recorded, Filter::smooth)
KX_SAMPLER_CASE(short_loop_filter_off, shortLoop, Filter::off)
KX_SAMPLER_CASE(short_loop_low_pass, shortLoop, Filter::lowPass)
KX_SAMPLER_CASE(short_loop_smooth_pass, shortLoop, Filter::smooth)

#undef KX_SAMPLER_CASE

} // namespace
