// The system sampler unit beside FluidSynth alone on the same notes: 16 and 64 held notes of a
// TimGM6mb program (Drawbar Organ, one voice a note) and of a file preset (a looping one-second
// sine on every key), stereo 256-frame buffers at 48 kHz. Both sides run FluidSynth with the same
// settings (no reverb or chorus, gain 1, no API lock, one core); ours adds the unit's render
// path, event handling and gain stage.

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/AudioBuffer.hpp"

namespace {

// The sine file is at 44.1 kHz while both sides render at 48 kHz, so the file cases include
// resampling even at the root key: about 0.919 source samples per output frame.
constexpr double kRate = 48000;
constexpr int kFrames = 256;
constexpr int kProgram = 16;
constexpr int kFirstKey = 36;
const char* const kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

/// A looping one-second sine at 440 Hz (mono, 44.1 kHz floats), written once per run.
struct SineFile {
    // Our unit opens the file through this path; the FluidSynth side builds its sample from the
    // vector below, so the two play the same waveform.
    std::filesystem::path path;
    std::vector<float> samples;
    SineFile() {
        // The process id keeps two runs at the same time from sharing, and deleting, one file.
        path = std::filesystem::temp_directory_path() / ("kx-bench-sampler-" + std::to_string(::getpid()) + ".wav");
        samples.resize(44100);
        // One second holds exactly 440 whole cycles, so the last sample leads straight into the
        // first and the loop has no step at its seam.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
        platform::AudioFormatSettings settings;
        settings.set(platform::kFormatIDKey, platform::AudioFormatID::LinearPCM);
        settings.set(platform::kSampleRateKey, 44100.0);
        settings.set(platform::kNumberOfChannelsKey, 1);
        settings.set(platform::kLinearPCMBitDepthKey, 32);
        settings.set(platform::kLinearPCMIsFloatKey, true);
        auto file = platform::AudioFile::openForWriting(path, settings);
        auto buffer = platform::PCMBuffer::make(file->processingFormat(), static_cast<std::uint32_t>(samples.size()));
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        // The count given to make sizes the buffer; the frame length marks how much of it holds
        // audio, here all 44100 frames.
        buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
        file->write(*buffer);
    }
    ~SineFile() { std::filesystem::remove(path); }
};

// Written on the first call, so a run filtered down to the sound bank cases never creates the
// file. As a static it lives until the process exits, when its destructor removes the file.
const SineFile& sineFile() {
    static const SineFile file;
    return file;
}

platform::PropertyList::Dictionary filePreset() {
    using PL = platform::PropertyList;
    // The number after "Sample:" must equal the zone's "waveform" value, since that is what ties
    // the zone to the file path. Root key 69 is A at 440 Hz, the pitch of the sine, and matches
    // the pitch set on the FluidSynth sample.
    return {{"file-references", PL::Dictionary{{"Sample:268435457", sineFile().path.string()}}},
            {"Instrument",
             PL::Dictionary{
                 {"Layers", PL::Array{PL::Dictionary{{"Zones", PL::Array{PL::Dictionary{{"waveform", 268435457},
                                                                                        {"root key", 69},
                                                                                        {"loop enabled", true}}}}}}}}}};
}

// MARK: FluidSynth alone

struct FileFont {
    // The font, its one preset and its one sample share this struct as user data; the font's free
    // callback releases all of them.
    fluid_sample_t* sample = nullptr;
    fluid_preset_t* preset = nullptr;
    // Set once the preset has been handed out, so that an iteration over the font ends after one
    // step.
    bool iterated = false;
};

// A FluidSynth loader callback: null for a name it doesn't know leaves the file to the other
// loaders, and the made-up name "kx-file" builds the font in memory without opening anything.
fluid_sfont_t* loadFileFont(fluid_sfloader_t*, const char* name) {
    if (std::string(name) != "kx-file") return nullptr;
    auto* font = new FileFont;
    const auto& samples = sineFile().samples;
    std::vector<short> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<short>(std::lround(samples[i] * 32767));
    font->sample = new_fluid_sample();
    // The final 1 asks FluidSynth to copy the data, which is needed because pcm is a local vector
    // that dies when this function returns.
    fluid_sample_set_sound_data(font->sample, pcm.data(), nullptr, static_cast<unsigned>(pcm.size()), 44100, 1);
    // The loop covers the whole sample, but it takes effect only through the sample mode set on
    // each voice.
    fluid_sample_set_loop(font->sample, 0, static_cast<unsigned>(pcm.size()));
    fluid_sample_set_pitch(font->sample, 69, 0);
    fluid_sfont_t* sfont = new_fluid_sfont(
        [](fluid_sfont_t*) -> const char* { return "kx-file"; },
        [](fluid_sfont_t* s, int bank, int number) -> fluid_preset_t* {
            // Bank 0, program 0 is the pair that the FluidAlone constructor selects for this font.
            return bank == 0 && number == 0 ? static_cast<FileFont*>(fluid_sfont_get_data(s))->preset : nullptr;
        },
        [](fluid_sfont_t* s) { static_cast<FileFont*>(fluid_sfont_get_data(s))->iterated = false; },
        [](fluid_sfont_t* s) -> fluid_preset_t* {
            auto* f = static_cast<FileFont*>(fluid_sfont_get_data(s));
            if (f->iterated) return nullptr;
            f->iterated = true;
            return f->preset;
        },
        [](fluid_sfont_t* s) -> int {
            auto* f = static_cast<FileFont*>(fluid_sfont_get_data(s));
            // The preset and sample are reached through f, so they go before it. Returning 0 tells
            // FluidSynth the font really is gone.
            delete_fluid_preset(f->preset);
            delete_fluid_sample(f->sample);
            delete f;
            delete_fluid_sfont(s);
            return 0;
        });
    fluid_sfont_set_data(sfont, font);
    font->preset = new_fluid_preset(
        sfont, [](fluid_preset_t*) -> const char* { return "file"; }, [](fluid_preset_t*) { return 0; },
        [](fluid_preset_t*) { return 0; },
        [](fluid_preset_t* p, fluid_synth_t* synth, int chan, int key, int vel) -> int {
            auto* f = static_cast<FileFont*>(fluid_preset_get_data(p));
            // One voice a note, as in the sound bank case; null means FluidSynth had no voice to
            // give, and the note fails.
            fluid_voice_t* voice = fluid_synth_alloc_voice(synth, f->sample, chan, key, vel);
            if (!voice) return FLUID_FAILED;
            // Mode 1 loops continuously. Without it the voice would end after one pass of the
            // sample, and later blocks would measure silence.
            fluid_voice_gen_set(voice, GEN_SAMPLEMODE, 1);
            fluid_synth_start_voice(synth, voice);
            return FLUID_OK;
        },
        [](fluid_preset_t*) {}); // freed with the font
    fluid_preset_set_data(font->preset, font);
    return sfont;
}

class FluidAlone {
public:
    explicit FluidAlone(bool soundBank) {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
        fluid_settings_setint(settings_, "synth.reverb.active", 0);
        fluid_settings_setint(settings_, "synth.chorus.active", 0);
        fluid_settings_setnum(settings_, "synth.gain", 1.0);
        // Without the API lock the calls must not overlap; here one thread makes them all.
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
        fluid_settings_setint(settings_, "synth.cpu-cores", 1);
        synth_ = new_fluid_synth(settings_);
        if (!soundBank) {
            // The loader has to be added before the load below, or "kx-file" would be looked up as
            // an ordinary file. The synth owns it from here and frees it with the given callback.
            fluid_sfloader_t* loader = new_fluid_sfloader(loadFileFont, delete_fluid_sfloader);
            fluid_synth_add_sfloader(synth_, loader);
        }
        const int id = fluid_synth_sfload(synth_, soundBank ? kBank : "kx-file", 1);
        if (id == FLUID_FAILED) throw std::runtime_error("FluidSynth cannot load the workload");
        fluid_synth_program_select(synth_, 0, id, 0, soundBank ? kProgram : 0);
    }
    ~FluidAlone() {
        // The synth goes first because it was built on the settings and may still use them.
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    void noteOn(int key) { fluid_synth_noteon(synth_, 0, key, 100); }
    void render() { fluid_synth_write_float(synth_, kFrames, left_.data(), 0, 1, right_.data(), 0, 1); }
    int voices() { return fluid_synth_get_active_voice_count(synth_); }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::vector<float> left_ = std::vector<float>(kFrames), right_ = std::vector<float>(kFrames);
};

// MARK: Ours

class Ours {
public:
    explicit Ours(bool soundBank)
        : unit_(platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0)) {
        (*unit_->outputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 2));
        // Bus format, frame limit and instrument are all in place before the render resources are
        // allocated for them.
        unit_->setMaximumFramesToRender(kFrames);
        if (soundBank)
            unit_->loadSoundBankInstrument(kBank, kProgram, 121, 0);
        else
            unit_->loadPreset(filePreset());
        unit_->allocateRenderResources();
    }
    ~Ours() { unit_->deallocateRenderResources(); }
    // 0x90 is note-on for channel 0; channel and velocity 100 match FluidAlone::noteOn.
    void noteOn(int key) { unit_->musicDeviceMIDIEvent(0x90, static_cast<std::uint32_t>(key), 100, 0); }
    void render() {
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        // One channel per buffer, 256 * 4 = 1024 bytes each, pointing at the members, so a render
        // allocates no sample memory here.
        list.buffers[0] = {1, kFrames * sizeof(float), left_.data()};
        list.buffers[1] = {1, kFrames * sizeof(float), right_.data()};
        platform::RenderActionFlags flags = 0;
        platform::AudioTimeStamp time;
        time.sampleTime = sampleTime_;
        time.flags = platform::TimeStampFlag::SampleTimeValid;
        unit_->render(flags, time, kFrames, 0, list, {});
        // Advances by one block so that successive renders form a continuous timeline: 0, 256,
        // 512.
        sampleTime_ += kFrames;
    }

private:
    std::shared_ptr<platform::SystemSamplerUnit> unit_;
    double sampleTime_ = 0;
    std::vector<float> left_ = std::vector<float>(kFrames), right_ = std::vector<float>(kFrames);
};

template <typename Side>
void run(benchmark::State& state, bool soundBank, int notes) {
    Side side(soundBank);
    // 64 notes fill keys 36 to 99 without a repeat; a 65th would strike key 36 again.
    for (int i = 0; i < notes; ++i) side.noteOn(kFirstKey + i % 64);
    // 50 blocks are 12800 frames, about 0.27 s, rendered before timing starts.
    for (int i = 0; i < 50; ++i) side.render(); // past the attacks
    for (auto _ : state) side.render();
    // Compiled in for a side that has voices(), which is FluidAlone; the count shows whether the
    // notes were still sounding after the timed loop.
    if constexpr (requires { side.voices(); }) state.counters["voices"] = side.voices();
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

// Named "<case>/ours" and "<case>/fluidsynth" for the peer-ratio table.
const bool registered = [] {
    for (const bool soundBank : {true, false}) {
        for (const int notes : {16, 64}) {
            const std::string name = (soundBank ? "soundbank" : "file") + std::to_string(notes);
            // Gives names such as "soundbank16/ours" and "file64/fluidsynth". The lambdas capture
            // by value because they run long after these loop variables are gone.
            benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                         [=](benchmark::State& state) { run<Ours>(state, soundBank, notes); });
            benchmark::RegisterBenchmark((name + "/fluidsynth").c_str(),
                                         [=](benchmark::State& state) { run<FluidAlone>(state, soundBank, notes); });
        }
    }
    // The value itself is unused; initialising the constant is what makes the registration run
    // during static initialisation.
    return true;
}();

} // namespace
