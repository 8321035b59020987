// The sampler engine against FluidSynth: voice-seconds rendered per CPU second at 48 kHz in
// 256-frame cycles, 64 held notes of one looping stereo sample, with the voice filter off, the
// standard low-pass filter and the smooth filter.
//
// The sample data. Both engines play the same looping stereo sample: one held note of program 48
// (a string ensemble) of the Debian TimGM6mb sound font, recorded through FluidSynth at the start
// of the run, a steady second of it kept as 16-bit left and right channels. FluidSynth plays it
// through a sound-font loader of ours given to its public interface (two linked mono samples,
// panned hard left and right, looping), so each of its notes is two voices of its own; ours
// plays the same values as a two-channel float sample, one stereo voice per note. FluidSynth's
// public interface offers no access to the frames of a loaded preset, hence the recording.
// Both hold the same 64 keys (36 … 99), transposing the sample, rendered offline (FluidSynth
// through fluid_synth_write_float with no audio driver, reverb and chorus off, one thread,
// linear interpolation like ours). In the filtered cases FluidSynth's voice filter gets a
// cutoff of 1 kHz; ours runs at three times each note's frequency (no envelope sweep).
//
// Each side reports voice_seconds_per_cpu_second (notes × seconds of audio per CPU second) and
// realtime_factor; the table after the run gives each side's CPU nanoseconds per frame (all 64
// notes) and fluidsynth / ours, which is also the ratio of the voice-seconds figures. Both cut-offs
// stay put: our smooth filter's glide comes to rest during the warm-up, so that case measures it at
// rest (a moving cut-off glides every sample, which costs more).

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "BenchSupport.hpp"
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

enum class Filter { off, lowPass, smooth };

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
/// as 16-bit values, normalised.
struct RecordedSample {
    std::vector<short> left, right;
    int frames = static_cast<int>(kRate);
    int loopStart = 8;
    int loopEnd = static_cast<int>(kRate) - 8;

    RecordedSample() {
        fluid_settings_t* settings = offlineSettings();
        fluid_synth_t* synth = new_fluid_synth(settings);
        if (!synth || fluid_synth_sfload(synth, kSoundFont, 1) == FLUID_FAILED)
            throw std::runtime_error("FluidSynth cannot load the sound font");
        fluid_synth_program_change(synth, 0, kProgram);
        fluid_synth_noteon(synth, 0, kSampleKey, 100);
        const int skip = static_cast<int>(kRate * 0.5);
        std::vector<float> l(static_cast<std::size_t>(skip + frames)), r(l.size());
        fluid_synth_write_float(synth, skip + frames, l.data(), 0, 1, r.data(), 0, 1);
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        float peak = 1e-9f;
        for (int i = skip; i < skip + frames; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        const float scale = 0.9f * 32767 / peak;
        for (int i = skip; i < skip + frames; ++i) {
            left.push_back(static_cast<short>(std::lround(l[i] * scale)));
            right.push_back(static_cast<short>(std::lround(r[i] * scale)));
        }
    }
};

const RecordedSample& recordedSample() {
    static const RecordedSample sample;
    return sample;
}

constexpr const char* kRecordedFont = "recorded-string-ensemble";

/// A sound font of one preset that plays the recorded sample as two hard-panned looping voices.
struct RecordedFont {
    fluid_sample_t* left = nullptr;
    fluid_sample_t* right = nullptr;
    fluid_preset_t* preset = nullptr;
    bool iterated = false;
    bool filtered = false;
};

int recordedNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int chan, int key, int vel) {
    auto* font = static_cast<RecordedFont*>(fluid_preset_get_data(preset));
    for (auto [sample, pan] : {std::pair{font->left, -500.0f}, std::pair{font->right, 500.0f}}) {
        fluid_voice_t* voice = fluid_synth_alloc_voice(synth, sample, chan, key, vel);
        if (!voice) return FLUID_FAILED;
        fluid_voice_gen_set(voice, GEN_SAMPLEMODE, 1); // loop continuously
        fluid_voice_gen_set(voice, GEN_PAN, pan);
        if (font->filtered) fluid_voice_gen_set(voice, GEN_FILTERFC, 8324.0f); // 1 kHz in absolute cents
        fluid_synth_start_voice(synth, voice);
    }
    return FLUID_OK;
}

fluid_sample_t* makeFluidSample(const std::vector<short>& values, const RecordedSample& recorded) {
    fluid_sample_t* sample = new_fluid_sample();
    fluid_sample_set_sound_data(sample, const_cast<short*>(values.data()), nullptr,
                                static_cast<unsigned>(recorded.frames), static_cast<unsigned>(kRate), 1);
    fluid_sample_set_loop(sample, static_cast<unsigned>(recorded.loopStart), static_cast<unsigned>(recorded.loopEnd));
    fluid_sample_set_pitch(sample, kSampleKey, 0);
    return sample;
}

fluid_sfont_t* loadRecordedFont(fluid_sfloader_t* loader, const char* name) {
    if (std::string_view(name).substr(0, std::string_view(kRecordedFont).size()) != kRecordedFont) return nullptr;
    const auto* recorded = static_cast<const RecordedSample*>(fluid_sfloader_get_data(loader));
    auto* font = new RecordedFont;
    font->filtered = std::string_view(name).ends_with(":filtered");
    font->left = makeFluidSample(recorded->left, *recorded);
    font->right = makeFluidSample(recorded->right, *recorded);
    fluid_sfont_t* sfont = new_fluid_sfont(
        [](fluid_sfont_t*) -> const char* { return kRecordedFont; },
        [](fluid_sfont_t* s, int bank, int number) -> fluid_preset_t* {
            auto* f = static_cast<RecordedFont*>(fluid_sfont_get_data(s));
            return bank == 0 && number == 0 ? f->preset : nullptr;
        },
        [](fluid_sfont_t* s) { static_cast<RecordedFont*>(fluid_sfont_get_data(s))->iterated = false; },
        [](fluid_sfont_t* s) -> fluid_preset_t* {
            auto* f = static_cast<RecordedFont*>(fluid_sfont_get_data(s));
            if (f->iterated) return nullptr;
            f->iterated = true;
            return f->preset;
        },
        [](fluid_sfont_t* s) -> int {
            auto* f = static_cast<RecordedFont*>(fluid_sfont_get_data(s));
            delete_fluid_preset(f->preset);
            delete_fluid_sample(f->left);
            delete_fluid_sample(f->right);
            delete f;
            delete_fluid_sfont(s);
            return 0;
        });
    fluid_sfont_set_data(sfont, font);
    font->preset = new_fluid_preset(
        sfont, [](fluid_preset_t*) -> const char* { return "recorded"; }, [](fluid_preset_t*) { return 0; },
        [](fluid_preset_t*) { return 0; }, recordedNoteOn, delete_fluid_preset);
    fluid_preset_set_data(font->preset, font);
    return sfont;
}

/// FluidSynth rendering offline, with no audio driver, playing the recorded sample.
class Fluid {
public:
    explicit Fluid(Filter filter) {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings_ = offlineSettings();
        synth_ = new_fluid_synth(settings_);
        if (!synth_) throw std::runtime_error("FluidSynth cannot start");
        fluid_sfloader_t* loader = new_fluid_sfloader(loadRecordedFont, delete_fluid_sfloader);
        fluid_sfloader_set_data(loader, const_cast<RecordedSample*>(&recordedSample()));
        fluid_synth_add_sfloader(synth_, loader);
        const std::string name = std::string(kRecordedFont) + (filter == Filter::off ? "" : ":filtered");
        const int id = fluid_synth_sfload(synth_, name.c_str(), 1);
        if (id == FLUID_FAILED) throw std::runtime_error("FluidSynth cannot load the recorded sample");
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

std::unique_ptr<TWCoreSampler> makeOurs(Filter filter) {
    auto sampler = std::make_unique<TWCoreSampler>();
    sampler->init(kRate);
    const RecordedSample& recorded = recordedSample();
    std::vector<float> data; // planar, borrowed by the load
    for (short v : recorded.left) data.push_back(static_cast<float>(v) / 32768.0f);
    for (short v : recorded.right) data.push_back(static_cast<float>(v) / 32768.0f);
    TWSampleDataDescriptor d{};
    d.sampleDescriptor.noteNumber = kSampleKey;
    d.sampleDescriptor.noteFrequency = 261.6256f;
    d.sampleDescriptor.minimumNoteNumber = 0;
    d.sampleDescriptor.maximumNoteNumber = 127;
    d.sampleDescriptor.minimumVelocity = -1;
    d.sampleDescriptor.maximumVelocity = -1;
    d.sampleDescriptor.isLooping = true;
    d.sampleDescriptor.loopStartPoint = static_cast<float>(recorded.loopStart);
    d.sampleDescriptor.loopEndPoint = static_cast<float>(recorded.loopEnd);
    d.sampleRate = static_cast<float>(kRate);
    d.isInterleaved = false;
    d.channelCount = 2;
    d.sampleCount = recorded.frames;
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

void reportVoices(benchmark::State& state, double voices) {
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
    state.counters["voice_seconds_per_cpu_second"] =
        benchmark::Counter(voices * kFrames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void ours(benchmark::State& state, Filter filter) {
    const auto sampler = makeOurs(filter);
    std::vector<float> left(kFrames), right(kFrames);
    float* buffers[2] = {left.data(), right.data()};
    // Past the attacks, so that every voice is in its steady state.
    for (int i = 0; i < 100; ++i) sampler->render(2, kFrames, buffers);
    int sounding = 0;
    for (const auto& voice : sampler->data->voice) sounding += voice.isFree() ? 0 : 1;
    if (sounding != kVoices) state.SkipWithError("not every note sounds");
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        sampler->render(2, kFrames, buffers);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportVoices(state, sounding);
}

void fluidsynth(benchmark::State& state, Filter filter) {
    Fluid fluid(filter);
    for (int i = 0; i < kVoices; ++i) fluid.noteOn(kFirstKey + i);
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < 100; ++i) fluid.render(left.data(), right.data(), kFrames);
    const int active = fluid.activeVoices();
    for (auto _ : state) {
        fluid.render(left.data(), right.data(), kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportVoices(state, kVoices);
    state.counters["peer_voices"] = active;
    state.counters["peer_voices_at_end"] = fluid.activeVoices();
}

BENCHMARK_CAPTURE(ours, 64_notes_filter_off, Filter::off)->Name("64_notes_filter_off/ours");
BENCHMARK_CAPTURE(fluidsynth, 64_notes_filter_off, Filter::off)->Name("64_notes_filter_off/fluidsynth");
BENCHMARK_CAPTURE(ours, 64_notes_low_pass, Filter::lowPass)->Name("64_notes_low_pass/ours");
BENCHMARK_CAPTURE(fluidsynth, 64_notes_low_pass, Filter::lowPass)->Name("64_notes_low_pass/fluidsynth");
BENCHMARK_CAPTURE(ours, 64_notes_smooth_pass, Filter::smooth)->Name("64_notes_smooth_pass/ours");
BENCHMARK_CAPTURE(fluidsynth, 64_notes_smooth_pass, Filter::smooth)->Name("64_notes_smooth_pass/fluidsynth");

} // namespace
