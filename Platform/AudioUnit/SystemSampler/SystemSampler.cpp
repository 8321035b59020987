/*
 * Plays MIDI through a FluidSynth synthesizer as an audio unit, with an instrument that comes from
 * audio files, a sound bank or a sampler preset. A loading call describes the instrument as a
 * function, builds a complete new engine with it on the calling thread and passes the engine to
 * the render thread through one atomic slot; the engine it replaces comes back through a second
 * slot to be freed outside rendering. The load function is kept, so that the instrument can be
 * built again when the output's rate changes. Audio files and presets become zones of an in-memory
 * sound font, whose note-on callback starts the voices. Incoming messages wait in a queue until
 * the synthesizer block in which they are heard, which costs a fixed latency but keeps the
 * distances between notes exact to the frame for zones.
 */
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Audio/SampleRateStream.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/PropertyListXML.hpp"

namespace platform {

namespace {

constexpr int kChannels = 16;
// 2^26 is 67,108,864 frames per channel, about 25 minutes at 44100 Hz. The limit is applied to the
// header's length, to the frames really read and again to the length after rate conversion.
constexpr std::int64_t kMaximumFrames = std::int64_t{1} << 26;
constexpr std::int64_t kOneShotTriggerMode = 11;
constexpr std::int64_t kFirstSampleNumber = 268435457;
// A name, not a path: loadZoneFont recognizes it and hands over the font waiting in the engine, so
// that fluid_synth_sfload can load zones that exist only in memory.
constexpr const char* kZoneFontName = "kx-system-sampler-zones";
// The longest release a sound-bank generator takes (timecents: about 100 s).
constexpr float kLongestRelease = 8000.0F;
// Silence before each of the unit's own samples, from which a voice starting on a block skips
// all but the frames up to its note's frame: enough for a block at 64 times the output rate.
constexpr unsigned int kLeadFrames = 4096;

// Being noreturn, it can stand as a bare statement after a failed check, and the code below may
// rely on the check having passed.
[[noreturn]] void fail(OSStatus status, const std::string& what) {
    throw Error(kOSStatusErrorDomain, status, {{kLocalizedDescriptionKey, what}});
}

const Log& samplerLog() {
    static const Log log(TW_DOMAIN_PREFIX, "system-sampler");
    return log;
}

/// FluidSynth's messages go to the platform log, except on a render thread, where they are dropped.
void fluidLog(int level, const char* message, void*) {
    // FluidSynth also logs from inside its note and render calls, so this can run on the render
    // thread, where writing a log could block.
    if (isRenderThread() || message == nullptr) return;
    // FluidSynth's levels grow with decreasing severity, so this puts panics and errors in the
    // error log and warnings, information and debug messages in the debug log.
    samplerLog().write(level <= FLUID_ERR ? LogType::Error : LogType::Debug, message);
}

void installFluidLog() {
    static std::once_flag once;
    // The log functions are global to the FluidSynth library, not per synthesizer, so installing
    // them once serves every unit in the process.
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, fluidLog, nullptr);
    });
}

/// A file's samples, one vector per channel.
struct SampleFile {
    // The vectors have equal length; convertToRate takes the first one's size as the size of them
    // all.
    std::vector<std::vector<float>> channels;
    double rate = 0;
};

// Decodes the whole file into memory in blocks and then separates the channels. Each refusal is
// thrown as an Error with one of the unit's own status codes, so callers need not know the
// decoder's errors.
SampleFile readSampleFile(const std::filesystem::path& path) {
    std::error_code error;
    // The overloads with an error code do not throw, so a path that cannot be examined is reported
    // as missing instead of escaping as a filesystem exception.
    if (!std::filesystem::exists(path, error)) fail(SystemSamplerUnit::kFileNotFound, "No such file: " + path.string());
    // A FIFO or device would block the open or never end.
    if (!std::filesystem::is_regular_file(path, error))
        fail(SystemSamplerUnit::kInvalidFile, "Not a regular file: " + path.string());
    std::shared_ptr<AudioFile> file;
    try {
        file = AudioFile::openForReading(path);
    } catch (const Error& e) {
        // The decoder's error is replaced by the unit's invalid-file status; its description
        // survives in the message.
        fail(SystemSamplerUnit::kInvalidFile,
             "Cannot read the audio file " + path.string() + ": " + e.localizedDescription());
    }
    const std::uint32_t channels = file->processingFormat().channelCount();
    const double rate = file->processingFormat().sampleRate();
    if (channels < 1 || channels > 2)
        fail(SystemSamplerUnit::kInvalidFile, "Only mono and stereo files play: " + path.string());
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!(rate >= 1000 && rate <= 384000)) fail(SystemSamplerUnit::kInvalidFile, "Unusable rate: " + path.string());
    // Refuses an overlong file by its header before anything is decoded. The check in the loop
    // below covers a header that claims too little.
    if (file->length() > kMaximumFrames)
        fail(SystemSamplerUnit::kInvalidFile, "Longer than 2^26 frames: " + path.string());
    // Read what is there: a header may claim more frames than the file holds.
    std::vector<float> interleaved;
    constexpr std::int64_t kBlock = 16384;
    std::vector<float> block(static_cast<std::size_t>(kBlock) * channels);
    for (;;) {
        // The result counts frames, not floats, so it is multiplied by the channel count to find
        // the end of the valid data. Zero or a negative result ends the reading, and the frames
        // read until then are kept.
        const std::int64_t got = file->readInterleavedFloats(block.data(), kBlock);
        if (got <= 0) break;
        interleaved.insert(interleaved.end(), block.begin(), block.begin() + got * channels);
        // Checked after every block, so the buffer exceeds the limit by at most one block before
        // the file is refused.
        if (static_cast<std::int64_t>(interleaved.size() / channels) > kMaximumFrames)
            fail(SystemSamplerUnit::kInvalidFile, "Longer than 2^26 frames: " + path.string());
    }
    const std::size_t frames = interleaved.size() / channels;
    if (frames < 2) fail(SystemSamplerUnit::kInvalidFile, "No samples in " + path.string());
    SampleFile out;
    out.rate = rate;
    out.channels.assign(channels, std::vector<float>(frames));
    // Frame f of channel c lies at f * channels + c: in a stereo file, frame 2 is at indices 4 and
    // 5.
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c) out.channels[c][f] = interleaved[f * channels + c];
    return out;
}

/// The file at the output's rate, so that a note at its root key plays one sample frame per output
/// frame and starts on a whole frame.
void convertToRate(SampleFile& file, double rate, const std::filesystem::path& path) {
    // At equal rates the samples stay as they were decoded, with no resampling.
    if (file.rate == rate) return;
    const double ratio = rate / file.rate;
    if (!SampleRateStream::isValidRatio(ratio))
        fail(SystemSamplerUnit::kInvalidFile, "Cannot play at the output's rate: " + path.string());
    // Checked before converting, because raising the rate lengthens the file: 60,000,000 frames
    // from 44100 to 96000 Hz would become about 130,600,000.
    if (static_cast<double>(file.channels.front().size()) * ratio > static_cast<double>(kMaximumFrames))
        fail(SystemSamplerUnit::kInvalidFile, "Longer than 2^26 frames at the output's rate: " + path.string());
    for (auto& channel : file.channels) {
        std::vector<float> converted;
        // Every channel gets a mono stream of its own, so no state of the converter passes from
        // one channel into the next.
        SampleRateStream stream(1, ratio);
        stream.process(channel.data(), static_cast<std::int64_t>(channel.size()), true, converted);
        if (converted.size() < 2) fail(SystemSamplerUnit::kInvalidFile, "No samples in " + path.string());
        channel = std::move(converted);
    }
    // From here on the file counts as one at the output's rate. makeSample and samplePace take
    // their rate from this value, so it must change together with the data.
    file.rate = rate;
}

/// A FluidSynth sample holding a copy of one channel at 24 bits after kLeadFrames of silence; its
/// loop is the channel's frames.
fluid_sample_t* makeSample(const std::vector<float>& channel, double rate, int rootKey) {
    // FluidSynth takes 24-bit audio as two arrays, the upper 16 bits and the lowest 8. Both start
    // as zeros, which already gives the silent lead.
    std::vector<short> high(kLeadFrames + channel.size(), 0);
    std::vector<char> low(kLeadFrames + channel.size(), 0);
    for (std::size_t i = 0; i < channel.size(); ++i) {
        // A NaN or infinity becomes silence and everything else is limited to full scale, so the
        // product below fits in 24 bits.
        const float x = std::isfinite(channel[i]) ? std::clamp(channel[i], -1.0F, 1.0F) : 0.0F;
        // 8388607 is 2^23 - 1, the largest 24-bit value. A sample of -1.0 gives -8388607, stored
        // as -32768 in the upper part and 1 in the lower: -32768 * 256 + 1 is -8388607 again.
        const auto value = static_cast<std::int32_t>(std::lround(static_cast<double>(x) * 8388607.0));
        high[kLeadFrames + i] = static_cast<short>(value >> 8);
        low[kLeadFrames + i] = static_cast<char>(value & 0xFF);
    }
    fluid_sample_t* sample = new_fluid_sample();
    if (!sample) return nullptr;
    const auto frames = static_cast<unsigned int>(high.size());
    // The last argument asks FluidSynth to copy the data, which it must, since both arrays die
    // when this function returns. The loop starts after the lead, so the silence is heard at most
    // once and not on every pass.
    if (fluid_sample_set_sound_data(sample, high.data(), low.data(), frames, static_cast<unsigned int>(rate), 1) !=
            FLUID_OK ||
        fluid_sample_set_loop(sample, kLeadFrames, frames) != FLUID_OK ||
        fluid_sample_set_pitch(sample, rootKey, 0) != FLUID_OK) {
        delete_fluid_sample(sample);
        return nullptr;
    }
    return sample;
}

/// A FluidSynth modulator: a source (with its flags), an optional second source, a generator.
struct ModulatorSpec {
    // Plain numbers that layerSound can collect without creating FluidSynth objects; makeModulator
    // turns them into one when the engine is built. The source is multiplied by the second source,
    // if there is one, and by the amount, and the result is added to the destination generator.
    int source = 0;
    int sourceFlags = 0;
    // With no second source FluidSynth uses a factor of one, so the amount applies in full.
    int control = FLUID_MOD_NONE;
    int controlFlags = 0;
    int destination = 0;
    double amount = 0;
};

/// What a preset layer sets on every voice of its zones: generator values and modulators.
struct VoiceSound {
    // Applied in this order, so when a generator occurs twice the later value holds.
    std::vector<std::pair<int, float>> generators;
    std::vector<ModulatorSpec> modulators;
};

/// A zone as a preset gives it.
struct PresetZone {
    // The zones of one preset layer share a single sound. It is null for zones made from bare
    // audio files, whose voices then keep FluidSynth's default envelopes and modulators.
    SamplerZone zone;
    std::shared_ptr<const VoiceSound> sound;
};

using Modulator = std::shared_ptr<fluid_mod_t>;

// Builds the modulator while the engine is loading, because creating one allocates memory, which a
// note-on in the render thread should not do.
Modulator makeModulator(const ModulatorSpec& spec) {
    Modulator mod(new_fluid_mod(), delete_fluid_mod);
    if (!mod) fail(AudioUnitStatus::FailedInitialization, "FluidSynth has no modulator");
    fluid_mod_set_source1(mod.get(), spec.source, spec.sourceFlags);
    fluid_mod_set_source2(mod.get(), spec.control, spec.controlFlags);
    fluid_mod_set_dest(mod.get(), spec.destination);
    fluid_mod_set_amount(mod.get(), spec.amount);
    return mod;
}

} // namespace

/// One synthesizer with its instrument.
struct SystemSamplerUnit::Engine {
    // What a note-on needs for one key range. There is one sample for a mono file and two for a
    // stereo file, left first, and zones that name the same file point to the same samples.
    struct Zone {
        SamplerZone zone;
        std::vector<fluid_sample_t*> samples; // owned by the zone font
        // The rate after conversion, not the one in the file's header; loadZones has brought the
        // samples to the engine's rate by then.
        double fileRate = 0;
        std::shared_ptr<const VoiceSound> sound; // null: FluidSynth's defaults
        // Made once per zone and kept as long as the font, so that zoneNoteOn only has to pass
        // them to each new voice.
        std::vector<Modulator> modulators;
    };
    /// The sound font the zones play through (owned by the synthesizer once loaded).
    struct ZoneFont {
        std::vector<Zone> zones;
        // Holds each sample once, however many zones use it. The font deletes through this list
        // and not through the zones, which would delete shared samples twice.
        std::vector<fluid_sample_t*> samples;
        fluid_preset_t* preset = nullptr;
        // The font has a single preset, so one flag is enough to run FluidSynth's iteration:
        // cleared at its start, set once the preset has been given out.
        bool iterated = false;
        // Lets the note-on callback, which receives only the preset, read the engine's rate and
        // the delay of the note being started.
        const Engine* engine = nullptr;
    };

    // Must outlive the synthesizer, which keeps using the settings it was created with.
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    double rate = 0;
    // Handed to the zone loader for the one load of this engine.
    ZoneFont* pendingFont = nullptr;
    // Render thread: frames into the block about to be rendered at which the note being started
    // is to sound (0 … 64).
    std::int64_t noteDelay = 0;
    // Render thread: frames rendered, whose blocks start at multiples of 64.
    std::int64_t written = 0;

    explicit Engine(double sampleRate) : rate(sampleRate) {
        settings = new_fluid_settings();
        if (!settings) fail(AudioUnitStatus::FailedInitialization, "FluidSynth has no settings");
        fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
        // Turns off the lock around FluidSynth's calls, so one thread at a time may use the
        // synthesizer: the loading thread until the engine is handed over, the render thread
        // afterwards.
        fluid_settings_setint(settings, "synth.threadsafe-api", 0);
        // With one core FluidSynth starts no helper threads, and all voices are rendered in the
        // calling thread.
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        // Samples are loaded with the sound bank and not when a program is selected, so the file
        // is not needed for that later.
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        // FluidSynth's default gain is 0.2. At 1.0 the level is left to the instrument and to the
        // unit's master gain.
        fluid_settings_setnum(settings, "synth.gain", 1.0);
        fluid_settings_setint(settings, "synth.midi-channels", kChannels);
        synth = new_fluid_synth(settings);
        if (!synth) {
            // A constructor that throws does not get its destructor run, so what was created
            // before must be released here.
            delete_fluid_settings(settings);
            fail(AudioUnitStatus::FailedInitialization, "FluidSynth cannot start");
        }
        // The synthesizer takes ownership of the loader once it is added and frees it with the
        // function given here. Its data is the engine, by which loadZoneFont finds the waiting
        // font.
        fluid_sfloader_t* loader = new_fluid_sfloader(loadZoneFont, delete_fluid_sfloader);
        fluid_sfloader_set_data(loader, this);
        fluid_synth_add_sfloader(synth, loader);
    }
    ~Engine() {
        // The synthesizer goes first, as it uses the settings. Deleting it also unloads its fonts,
        // which runs the zone font's free callback and with it frees the samples.
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        delete pendingFont;
    }
    // The loader and the zone font hold this engine's address, so an engine must stay where it was
    // constructed.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Selects the same program on all 16 channels, so a note sounds alike whichever channel it
    // arrives on. The first refusal throws; when build is running the load, the half-prepared
    // engine is then discarded.
    void selectOnEveryChannel(int fontId, int bank, int program) {
        for (int channel = 0; channel < kChannels; ++channel)
            if (fluid_synth_program_select(synth, channel, fontId, bank, program) != FLUID_OK)
                fail(kInvalidFile,
                     "The sound bank has no program " + std::to_string(program) + " in bank " + std::to_string(bank));
    }

    int loadSoundBank(const std::filesystem::path& path) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) fail(kFileNotFound, "No such file: " + path.string());
        if (!std::filesystem::is_regular_file(path, error)) fail(kInvalidFile, "Not a regular file: " + path.string());
        // The last argument leaves the channels' programs as they are; the callers select one on
        // every channel after loading.
        const int id = fluid_synth_sfload(synth, path.c_str(), 0);
        if (id == FLUID_FAILED) fail(kInvalidFile, "Not a usable sound bank: " + path.string());
        return id;
    }

    // Takes ownership of the samples, whether it succeeds or throws. The font waits in pendingFont
    // while fluid_synth_sfload calls loadZoneFont, which takes it and clears the pointer.
    void loadZones(std::vector<Zone> zones, std::vector<fluid_sample_t*> samples) {
        pendingFont = new ZoneFont{std::move(zones), std::move(samples), nullptr, false, this};
        const int id = fluid_synth_sfload(synth, kZoneFontName, 0);
        // A pointer still set here means that nobody owns the font, so its samples and the font
        // are deleted. Once the loader has taken it, the synthesizer's free callback does that,
        // and deleting here would free them twice.
        if (pendingFont) { // the loader did not take it
            for (fluid_sample_t* sample : pendingFont->samples) delete_fluid_sample(sample);
            delete pendingFont;
            pendingFont = nullptr;
        }
        if (id == FLUID_FAILED) fail(kInvalidFile, "FluidSynth refused the samples");
        selectOnEveryChannel(id, 0, 0);
    }

    /// The sample frames a voice of the zone starting now plays per output frame: the file's rate
    /// against the output's, at the key's pitch with the channel's tuning and pitch bend.
    static double samplePace(const Zone& entry, const Engine& engine, fluid_synth_t* synth, int channel, int key) {
        // Each key away from the root counts 100 cents: key 72 on a root of 60 gives 1200 cents
        // and so a pace of 2. A zone without pitch tracking plays at the root's pace on every key.
        double cents = entry.zone.pitchTracking ? 100.0 * (key - entry.zone.rootKey) : 0.0;
        cents += fluid_synth_get_gen(synth, channel, GEN_FINETUNE);
        // The start values, a centred bend and a range of two semitones, stand if FluidSynth does
        // not fill them in.
        int bend = 8192;
        int range = 2;
        fluid_synth_get_pitch_bend(synth, channel, &bend);
        fluid_synth_get_pitch_wheel_sens(synth, channel, &range);
        // A bend of 12288 with a range of 2 gives 4096 / 8192 * 2 * 100, which is 100 cents or one
        // semitone up.
        cents += (bend - 8192) / 8192.0 * range * 100.0;
        return entry.fileRate / engine.rate * std::exp2(cents / 1200.0);
    }

    // The preset's note-on callback, reached from apply through fluid_synth_noteon on the render
    // thread. Every zone whose range holds the key sounds, so overlapping zones are layered, with
    // one voice for each of a zone's samples.
    static int zoneNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int channel, int key, int velocity) {
        const auto* font = static_cast<const ZoneFont*>(fluid_preset_get_data(preset));
        for (const Zone& entry : font->zones) {
            const SamplerZone& zone = entry.zone;
            if (key < zone.minKey || key > zone.maxKey) continue;
            const bool stereo = entry.samples.size() == 2;
            // The voice starts with the block; its first sample falls on the note's frame. A
            // pitch too high for the lead starts on the block.
            const double lead = std::round(static_cast<double>(font->engine->noteDelay) *
                                           samplePace(entry, *font->engine, synth, channel, key));
            // Skipping less of the silent lead makes the note start later. With a delay of 10
            // frames at a pace of 2, 20 sample frames of silence must remain, so 4076 of the 4096
            // are skipped. At the full delay of 64 frames the lead suffices up to a pace of 64.
            const double skip = lead >= 0 && lead <= kLeadFrames ? kLeadFrames - lead : kLeadFrames;
            for (std::size_t c = 0; c < entry.samples.size(); ++c) {
                fluid_voice_t* voice = fluid_synth_alloc_voice(synth, entry.samples[c], channel, key, velocity);
                if (!voice) return FLUID_FAILED;
                fluid_voice_gen_set(voice, GEN_STARTADDROFS, static_cast<float>(skip));
                // A sample shared by several zones carries the root key of the first zone that
                // named its file; this gives the voice the root key of its own zone.
                fluid_voice_gen_set(voice, GEN_OVERRIDEROOTKEY, zone.rootKey);
                // Cents per key: 100 follows the keyboard, 0 plays every key at the recorded
                // pitch.
                fluid_voice_gen_set(voice, GEN_SCALETUNE, zone.pitchTracking ? 100.0F : 0.0F);
                fluid_voice_gen_set(voice, GEN_SAMPLEMODE, zone.loop ? 1.0F : 0.0F);
                // Each channel of a stereo file is a voice of its own, panned hard to its side. A
                // mono voice keeps the centre.
                if (stereo) fluid_voice_gen_set(voice, GEN_PAN, c == 0 ? -500.0F : 500.0F);
                // The layer's values come after the zone's and replace them where both set the
                // same generator. The overwrite mode does the same for modulators: one with the
                // same sources, flags and destination as a default replaces it instead of adding
                // to it.
                if (entry.sound) {
                    for (const auto& [generator, value] : entry.sound->generators)
                        fluid_voice_gen_set(voice, generator, value);
                    for (const Modulator& mod : entry.modulators)
                        fluid_voice_add_mod(voice, mod.get(), FLUID_VOICE_OVERWRITE);
                }
                // Set after the layer's generators, so that a release in the layer's envelope
                // cannot shorten a one-shot. A note-off then starts a fade so slow that the sample
                // plays on nearly unchanged.
                if (zone.oneShot) fluid_voice_gen_set(voice, GEN_VOLENVRELEASE, kLongestRelease);
                // The voice starts only after all its generators and modulators are in place,
                // since starting it is what computes its parameters from them.
                fluid_synth_start_voice(synth, voice);
            }
        }
        return FLUID_OK;
    }

    // Wraps the waiting zones as a FluidSynth sound font of one preset, bank 0 number 0. For any
    // other name it returns null, on which FluidSynth tries its next loader; real sound banks are
    // loaded that way.
    static fluid_sfont_t* loadZoneFont(fluid_sfloader_t* loader, const char* name) {
        if (std::string_view(name) != kZoneFontName) return nullptr;
        auto* engine = static_cast<Engine*>(fluid_sfloader_get_data(loader));
        if (!engine->pendingFont) return nullptr;
        fluid_sfont_t* sfont =
            new_fluid_sfont([](fluid_sfont_t*) -> const char* { return kZoneFontName; },
                            [](fluid_sfont_t* s, int bank, int number) -> fluid_preset_t* {
                                auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(s));
                                return bank == 0 && number == 0 ? font->preset : nullptr;
                            },
                            [](fluid_sfont_t* s) { static_cast<ZoneFont*>(fluid_sfont_get_data(s))->iterated = false; },
                            [](fluid_sfont_t* s) -> fluid_preset_t* {
                                auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(s));
                                if (font->iterated) return nullptr;
                                font->iterated = true;
                                return font->preset;
                            },
                            [](fluid_sfont_t* s) -> int {
                                // Unloading the font frees everything the zones used. The samples
                                // are deleted before the font whose list names them, and the zero
                                // tells FluidSynth that the font is gone.
                                auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(s));
                                delete_fluid_preset(font->preset);
                                for (fluid_sample_t* sample : font->samples) delete_fluid_sample(sample);
                                delete font;
                                delete_fluid_sfont(s);
                                return 0;
                            });
        // On a null return here or below, pendingFont is still set, which is how Engine::loadZones
        // knows that it has to clean up.
        if (!sfont) return nullptr;
        ZoneFont* font = engine->pendingFont;
        font->preset = new_fluid_preset(
            sfont, [](fluid_preset_t*) -> const char* { return "zones"; }, [](fluid_preset_t*) { return 0; },
            [](fluid_preset_t*) { return 0; }, zoneNoteOn, [](fluid_preset_t*) {}); // freed with the font
        if (!font->preset) {
            delete_fluid_sfont(sfont);
            return nullptr;
        }
        // zoneNoteOn finds the zones through the preset's data, while the callbacks above use the
        // sound font's data. Both must be set before FluidSynth sees the font.
        fluid_preset_set_data(font->preset, font);
        fluid_sfont_set_data(sfont, font);
        // The ownership changes here, after the last step that can fail. From now on the free
        // callback deletes the font.
        engine->pendingFont = nullptr;
        return sfont;
    }
};

namespace {

/// Zones with their files' samples; files named by several zones are read once.
void loadZones(SystemSamplerUnit::Engine& engine, const std::vector<PresetZone>& zones) {
    struct FileSamples {
        std::vector<fluid_sample_t*> samples;
        double rate = 0;
    };
    // Keyed by the path as written, so two spellings of one file are read separately.
    std::map<std::filesystem::path, FileSamples> byFile;
    // Every sample made so far, for the cleanup on an error and afterwards as the font's list of
    // what it owns.
    std::vector<fluid_sample_t*> all;
    std::vector<SystemSamplerUnit::Engine::Zone> built;
    try {
        for (const auto& [zone, sound] : zones) {
            auto found = byFile.find(zone.file);
            if (found == byFile.end()) {
                SampleFile data = readSampleFile(zone.file);
                // The conversion depends on the engine's rate, which is why a new output rate
                // needs the files read again and not merely a new setting.
                convertToRate(data, engine.rate, zone.file);
                std::vector<fluid_sample_t*> samples;
                for (const auto& channel : data.channels) {
                    fluid_sample_t* sample = makeSample(channel, data.rate, zone.rootKey);
                    if (!sample) fail(SystemSamplerUnit::kInvalidFile, "FluidSynth refused " + zone.file.string());
                    samples.push_back(sample);
                    all.push_back(sample);
                }
                found = byFile.emplace(zone.file, FileSamples{std::move(samples), data.rate}).first;
            }
            std::vector<Modulator> modulators;
            if (sound)
                for (const ModulatorSpec& spec : sound->modulators) modulators.push_back(makeModulator(spec));
            built.push_back({zone, found->second.samples, found->second.rate, sound, std::move(modulators)});
        }
    } catch (...) {
        // No engine owns the samples yet, so a failure in any file or modulator frees them here.
        // The hand-over stands outside the try block, because from there on the engine deletes
        // them itself.
        for (fluid_sample_t* sample : all) delete_fluid_sample(sample);
        throw;
    }
    engine.loadZones(std::move(built), std::move(all));
}

std::optional<std::int64_t> integerOf(const PropertyList::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? std::nullopt : found->second.integer();
}

// Accepts a boolean or an integer, where anything but zero is true. A value of another kind counts
// as missing and gives the default.
bool flagOf(const PropertyList::Dictionary& dictionary, const std::string& key, bool otherwise) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return otherwise;
    if (const auto flag = found->second.boolean()) return *flag;
    if (const auto number = found->second.integer()) return *number != 0;
    return otherwise;
}

std::uint8_t keyOf(const PropertyList::Dictionary& zone, const std::string& key, std::uint8_t otherwise) {
    const auto value = integerOf(zone, key);
    if (!value) return otherwise;
    // A key out of range refuses the whole preset, as clamping it would silently move the zone to
    // other notes.
    if (*value < 0 || *value > 127) fail(AudioUnitStatus::InvalidPropertyValue, "A zone's \"" + key + "\" is no key");
    return static_cast<std::uint8_t>(*value);
}

// A layer's connections name their sources and destinations by code; a destination's low 16 bits
// number the layer.
constexpr std::int64_t kSourceKey = 300;
constexpr std::int64_t kSourceVelocity = 301;
constexpr std::int64_t kSourcePitchBend = 224;
constexpr std::int64_t kSourceLFO = 0x10000000;      // + 256 × the layer's number + the LFO's ID
constexpr std::int64_t kSourceEnvelope = 0x20000000; // + 256 × the layer's number + the envelope's ID
                                                     //   (0: the amplifier's)
constexpr std::int64_t kDestinationPitch = 816840704;
constexpr std::int64_t kDestinationGain = 1343225856;
constexpr std::int64_t kDestinationPan = 1344274432;
constexpr std::int64_t kFilterLowPass = 40;

/// A finite real (or integer) of a dictionary; `otherwise` when missing; a refusal when not finite.
double realOf(const PropertyList::Dictionary& dictionary, const std::string& key, double otherwise) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return otherwise;
    const auto value = found->second.number();
    if (!value) return otherwise;
    if (!std::isfinite(*value)) fail(AudioUnitStatus::InvalidPropertyValue, "A preset's \"" + key + "\" is no number");
    return *value;
}

/// Seconds as timecents, within FluidSynth's range for the generator.
float timecents(double seconds, double longest) {
    // The negated comparison sends zero, negative times and NaN to the shortest time, about 1 ms,
    // where the logarithm would fail or fall below the range.
    if (!(seconds > 0.001)) return -12000.0F;
    // One second is 0 timecents and each doubling adds 1200: 2 s gives 1200, half a second -1200.
    // The callers' limits of 5000 and 8000 are about 18 s and 102 s.
    return static_cast<float>(std::clamp(1200.0 * std::log2(seconds), -12000.0, longest));
}

/// Hertz as absolute cents (8.176 Hz is 0).
float absoluteCents(double hertz, double lowest, double highest) {
    if (!(hertz > 0)) return static_cast<float>(lowest);
    // 440 Hz gives 1200 * log2(440 / 8.176), about 6900, which is 100 times the MIDI key 69.
    return static_cast<float>(std::clamp(1200.0 * std::log2(hertz / 8.176), lowest, highest));
}

// Times in seconds and the sustain as a level from 0 to 1. The defaults describe an envelope that
// opens at once, stays at full level and closes at once.
struct EnvelopeStages {
    double delay = 0, attack = 0, hold = 0, decay = 0, sustain = 1, release = 0;
};

// Stages are recognized by their number and not by their place in the list. A missing one keeps
// its default, and of two with the same number the later holds.
EnvelopeStages stagesOf(const PropertyList::Dictionary& envelope) {
    EnvelopeStages stages;
    const auto* list = envelope.count("Stages") ? envelope.at("Stages").array() : nullptr;
    if (!list) return stages;
    for (const PropertyList& item : *list) {
        const auto* stage = item.dictionary();
        if (!stage) continue;
        const double time = std::max(0.0, realOf(*stage, "time", 0));
        switch (integerOf(*stage, "stage").value_or(-1)) {
        case 0: stages.delay = time; break;
        case 1: stages.attack = time; break;
        case 2: stages.hold = time; break;
        case 3: stages.decay = time; break;
        // The sustain is the one stage that is read from its level; its time is ignored.
        case 4: stages.sustain = std::clamp(realOf(*stage, "level", 1), 0.0, 1.0); break;
        case 5: stages.release = time; break;
        default: break; // stage 6 ends a stolen voice, which FluidSynth does its own way
        }
    }
    return stages;
}

/// The generators of an envelope: the volume envelope's (`volume`) or the modulation envelope's.
void addEnvelope(VoiceSound& sound, const EnvelopeStages& stages, bool volume) {
    // The additions below rely on FluidSynth numbering each envelope's generators consecutively as
    // delay, attack, hold, decay, sustain and release.
    const auto first = volume ? GEN_VOLENVDELAY : GEN_MODENVDELAY;
    sound.generators.emplace_back(first, timecents(stages.delay, 5000));
    sound.generators.emplace_back(first + 1, timecents(stages.attack, 8000));
    sound.generators.emplace_back(first + 2, timecents(stages.hold, 5000));
    sound.generators.emplace_back(first + 3, timecents(stages.decay, 8000));
    // The volume envelope's sustain is an attenuation, 1000 of which FluidSynth plays as 96 dB
    // (silence); the modulation envelope's a fall in 0.1 %.
    const double sustain = volume ? (stages.sustain > 0 ? std::min(1000.0, -200.0 * std::log10(stages.sustain) / 0.96)
                                                        : 1000.0)
                                  : 1000.0 * (1.0 - stages.sustain);
    // A sustain of 0.5 is 6.02 dB below full, which gives about 62.7 for the volume envelope (62.7
    // * 0.096 dB is 6.02 dB) and 500 for the modulation envelope. Zero is handled apart, as its
    // logarithm is infinite.
    sound.generators.emplace_back(first + 4, static_cast<float>(sustain));
    sound.generators.emplace_back(first + 5, timecents(stages.release, 8000));
}

/// The connection tables the presets are built from hold these, which FluidSynth's own default
/// modulators already play: nothing is added for them.
bool isDefaultConnection(std::int64_t source, std::int64_t destination, double amount, std::int64_t control) {
    const struct {
        std::int64_t source, destination;
        double amount;
        std::int64_t control;
    } defaults[] = {{kSourceKey, kDestinationPitch, 12800, 0},   {kSourceVelocity, kDestinationGain, -96, 0},
                    {7, kDestinationGain, -96, 0},               {11, kDestinationGain, -96, 0},
                    {10, kDestinationPan, 0.508, 0},             {kSourcePitchBend, kDestinationPitch, 12800, 241},
                    {242, kDestinationPitch, 100, 0},            {kSourceEnvelope, kDestinationGain, -96, 0}};
    // Amounts may differ by a thousandth of the table's value, and by at least 0.001: 0.096 for
    // -96, 0.001 for 0.508. Source, destination and control must match exactly, with layer number
    // and ID already removed by the caller.
    for (const auto& d : defaults)
        if (d.source == source && d.destination == destination && d.control == control &&
            std::fabs(d.amount - amount) < 1e-3 * std::max(1.0, std::fabs(d.amount)))
            return true;
    return false;
}

/// What a layer's envelopes, filter, LFOs and connections set on its voices. What FluidSynth
/// cannot play is logged and left out.
VoiceSound layerSound(const PropertyList::Dictionary& layer) {
    VoiceSound sound;
    // Collected while the layer is read and logged together at the end, so that an unplayable part
    // does not stop the rest of the layer from sounding.
    std::vector<std::string> refused;
    std::map<std::int64_t, EnvelopeStages> envelopes;
    if (const auto* list = layer.count("Envelopes") ? layer.at("Envelopes").array() : nullptr) {
        for (const PropertyList& item : *list) {
            const auto* envelope = item.dictionary();
            if (!envelope || !flagOf(*envelope, "enabled", true)) continue;
            // An envelope without an ID counts as number 0, the amplifier's. Of two with the same
            // ID the later replaces the earlier.
            envelopes[integerOf(*envelope, "ID").value_or(0)] = stagesOf(*envelope);
        }
    }
    // Without an amplifier envelope in the preset nothing is set, and FluidSynth's default volume
    // envelope applies.
    if (const auto amplifier = envelopes.find(0); amplifier != envelopes.end())
        addEnvelope(sound, amplifier->second, true);

    if (const auto* filter = layer.count("Filters") ? layer.at("Filters").dictionary() : nullptr;
        filter && flagOf(*filter, "enabled", false)) {
        const auto type = integerOf(*filter, "type").value_or(kFilterLowPass);
        if (type == kFilterLowPass) {
            // The range of 1500 to 13500 cents is about 19 Hz to 19.9 kHz, so the default of 20000
            // Hz ends at the upper limit.
            sound.generators.emplace_back(GEN_FILTERFC, absoluteCents(realOf(*filter, "cutoff", 20000), 1500, 13500));
            // Resonance in decibels; FluidSynth's Q in centibels.
            const double resonance = std::clamp(10 * realOf(*filter, "resonance", 0), 0.0, 960.0);
            // A resonance of 6 dB becomes 60 centibels; the limit of 960 is 96 dB.
            sound.generators.emplace_back(GEN_FILTERQ, static_cast<float>(resonance));
        } else {
            refused.push_back("a filter of type " + std::to_string(type) + " (FluidSynth's filter is a low-pass)");
        }
    }

    struct LFO {
        double rate = 3, delay = 0;
        std::int64_t waveform = 0;
    };
    std::map<std::int64_t, LFO> lfos;
    if (const auto* list = layer.count("LFOs") ? layer.at("LFOs").array() : nullptr) {
        for (const PropertyList& item : *list) {
            const auto* lfo = item.dictionary();
            if (!lfo || !flagOf(*lfo, "enabled", true)) continue;
            lfos[integerOf(*lfo, "ID").value_or(0)] = {realOf(*lfo, "rate", 3), std::max(0.0, realOf(*lfo, "delay", 0)),
                                                       integerOf(*lfo, "waveform").value_or(0)};
        }
    }
    // FluidSynth has two LFOs: the vibrato LFO (pitch only) and the modulation LFO (pitch, volume).
    std::optional<std::int64_t> vibrato, modulation;
    // Assigns a preset LFO to one of FluidSynth's two and returns that one's frequency generator,
    // by which the caller knows whose depth to set. Pitch tries the vibrato LFO first and then the
    // modulation LFO; volume can use the modulation LFO alone. An LFO that drives both may occupy
    // both slots, with equal rate and delay.
    const auto useLFO = [&](std::int64_t id, bool forVolume) -> std::optional<int> {
        const auto lfo = lfos.find(id);
        if (lfo == lfos.end()) return std::nullopt;
        // The waveform is noted for the log, but the LFO is still assigned and sounds as a
        // triangle.
        if (lfo->second.waveform != 0) {
            refused.push_back("LFO " + std::to_string(id) + "'s waveform " + std::to_string(lfo->second.waveform) +
                              " (FluidSynth's LFOs are triangles)");
        }
        const auto take = [&](std::optional<std::int64_t>& slot, int frequency, int delay) -> std::optional<int> {
            // A slot belongs to the first LFO that takes it. The same LFO may come back for a
            // further connection without its rate and delay being added again.
            if (slot && *slot != id) return std::nullopt;
            if (!slot) {
                slot = id;
                // Within FluidSynth's range for LFO rates, whose upper end of 4500 cents is about
                // 110 Hz.
                sound.generators.emplace_back(frequency, absoluteCents(lfo->second.rate, -16000, 4500));
                sound.generators.emplace_back(delay, timecents(lfo->second.delay, 5000));
            }
            return frequency;
        };
        if (!forVolume)
            if (const auto taken = take(vibrato, GEN_VIBLFOFREQ, GEN_VIBLFODELAY)) return taken;
        return take(modulation, GEN_MODLFOFREQ, GEN_MODLFODELAY);
    };

    static const PropertyList::Array kNone;
    const auto* connections = layer.count("Connections") ? layer.at("Connections").array() : nullptr;
    for (const PropertyList& item : connections ? *connections : kNone) {
        const auto* connection = item.dictionary();
        if (!connection || !flagOf(*connection, "enabled", true)) continue;
        const std::int64_t source = integerOf(*connection, "source").value_or(0);
        // Clears the layer's number, so that 816840706 compares equal to kDestinationPitch,
        // 816840704.
        const std::int64_t destination = integerOf(*connection, "destination").value_or(0) & ~std::int64_t{0xFFFF};
        const std::int64_t control = integerOf(*connection, "control").value_or(0);
        const bool inverse = flagOf(*connection, "inverse", false);
        // A value of 2 selects the concave curve further down and anything else the linear one. It
        // matters for controller, key, velocity and pitch bend sources, not for LFOs and
        // envelopes.
        const std::int64_t transform = integerOf(*connection, "transform").value_or(1);
        // Within the widest range a generator takes (cents of pitch).
        const double amount = std::clamp(connection->count("scale") ? realOf(*connection, "scale", 0)
                                                                    : realOf(*connection, "max value", 0),
                                         -12800.0, 12800.0);
        // Uses the destination with its low bits intact, so the log shows the number that stands
        // in the preset.
        const std::string what = "the connection from " + std::to_string(source) + " to " +
                                  std::to_string(integerOf(*connection, "destination").value_or(0));
        const bool lfoSource = source >= kSourceLFO && source < kSourceEnvelope;
        const bool envelopeSource = source >= kSourceEnvelope && source < 2 * kSourceEnvelope;
        // Reduces the source to its kind, so one table entry matches the envelope source of every
        // layer: 0x20000100 becomes 0x20000000 with ID 0.
        const std::int64_t sourceBase = lfoSource ? kSourceLFO : envelopeSource ? kSourceEnvelope : source;
        // An LFO or envelope source holds the layer's number in bits 8 to 15, the ID below them.
        const std::int64_t sourceID = lfoSource || envelopeSource ? source & 0xFF : 0;
        // The ID must be 0 because the default from an envelope to gain describes the amplifier's
        // envelope alone. For other kinds of source the ID is 0 anyway.
        if (isDefaultConnection(sourceBase, destination, amount, control) && sourceID == 0) continue;
        // Zero means that nothing controls the connection. Beyond that only the MIDI controller
        // numbers 1 to 127 can become a FluidSynth controller source.
        if (control != 0 && !(control >= 1 && control <= 127)) {
            refused.push_back(what + " under control " + std::to_string(control));
            continue;
        }
        const int controlSource = control != 0 ? static_cast<int>(control) : FLUID_MOD_NONE;
        const int controlFlags = control != 0 ? FLUID_MOD_CC | FLUID_MOD_UNIPOLAR | FLUID_MOD_POSITIVE : 0;
        // A generator's depth set outright, or a modulator scaling it by a controller.
        const auto depth = [&](int generator, double value) {
            // With a controller, the depth is not set but added by a modulator from that
            // controller: 50 cents under control 1 gives no extra depth at 0 and nearly 50 cents
            // at 127.
            if (control == 0) {
                sound.generators.emplace_back(generator, static_cast<float>(value));
            } else {
                sound.modulators.push_back(
                    {static_cast<int>(control), controlFlags, FLUID_MOD_NONE, 0, generator, value});
            }
        };
        if (lfoSource) {
            const std::int64_t id = sourceID;
            if (destination == kDestinationPitch) {
                const auto lfo = useLFO(id, false);
                if (!lfo) {
                    refused.push_back(what + " (a third LFO or none)");
                    continue;
                }
                // The depth must go to the LFO that useLFO chose, since each has a pitch generator
                // of its own. An inverse connection only changes the sign.
                depth(*lfo == GEN_VIBLFOFREQ ? GEN_VIBLFOTOPITCH : GEN_MODLFOTOPITCH, inverse ? -amount : amount);
            } else if (destination == kDestinationGain && useLFO(id, true)) {
                // A swing of `amount` decibels; FluidSynth's in centibels of attenuation.
                depth(GEN_MODLFOTOVOL, 10 * (inverse ? amount : -amount));
            } else {
                // Reached for other destinations, and for gain when the modulation LFO belongs to
                // another LFO or the preset has no enabled LFO of that ID.
                refused.push_back(what);
            }
        } else if (envelopeSource) {
            const auto envelope = envelopes.find(sourceID);
            // The amplifier's envelope, ID 0, already is the volume envelope. Other envelopes play
            // through the modulation envelope, which is used here for pitch alone.
            if (envelope != envelopes.end() && envelope->first != 0 && destination == kDestinationPitch) {
                addEnvelope(sound, envelope->second, false);
                depth(GEN_MODENVTOPITCH, inverse ? -amount : amount);
            } else {
                refused.push_back(what);
            }
        } else {
            // A controller, the key, the velocity or the pitch bend as a modulator's source.
            int src = 0;
            // Direction, curve, kind of source and polarity are separate bits of one flag word;
            // the branches below add the last two.
            int flags = inverse ? FLUID_MOD_NEGATIVE : FLUID_MOD_POSITIVE;
            flags |= transform == 2 ? FLUID_MOD_CONCAVE : FLUID_MOD_LINEAR;
            if (source >= 0 && source <= 127) {
                src = static_cast<int>(source);
                flags |= FLUID_MOD_CC | FLUID_MOD_UNIPOLAR;
            } else if (source == kSourceKey || source == kSourceVelocity) {
                src = source == kSourceKey ? FLUID_MOD_KEY : FLUID_MOD_VELOCITY;
                flags |= FLUID_MOD_GC | FLUID_MOD_UNIPOLAR;
            } else if (source == kSourcePitchBend) {
                src = FLUID_MOD_PITCHWHEEL;
                // The pitch bend swings both ways around its centre, so it is bipolar, unlike the
                // other sources, which rise from zero.
                flags |= FLUID_MOD_GC | FLUID_MOD_BIPOLAR;
            } else {
                refused.push_back(what);
                continue;
            }
            int generator = 0;
            double value = 0;
            if (destination == kDestinationPitch) {
                generator = GEN_PITCH;
                value = amount; // cents
            } else if (destination == kDestinationGain) {
                generator = GEN_ATTENUATION;
                // The sign turns because attenuation lowers the level: a connection of -96 dB
                // becomes 960 centibels.
                value = -10 * amount; // decibels of gain as centibels of attenuation
            } else if (destination == kDestinationPan) {
                generator = GEN_PAN;
                value = 1000 * amount; // ±0.5 is hard left or right, ±500 in FluidSynth
            } else {
                refused.push_back(what);
                continue;
            }
            // The controller goes in as the second source and scales the effect of the first, so
            // at controller value 0 the connection does nothing.
            sound.modulators.push_back({src, flags, controlSource, controlFlags, generator, value});
        }
    }
    for (const std::string& item : refused)
        samplerLog().write(LogType::Error, "Sampler preset: FluidSynth cannot play " + item + "; left out");
    return sound;
}

/// The zones of a preset with their layers' sounds; throws for a preset that names no file or a
/// file it does not list.
std::vector<PresetZone> presetZones(const PropertyList::Dictionary& preset) {
    // Requires the file references and the instrument's list of layers; a preset without either is
    // refused before any file is touched.
    const auto* references = preset.count("file-references") ? preset.at("file-references").dictionary() : nullptr;
    const auto* instrument = preset.count("Instrument") ? preset.at("Instrument").dictionary() : nullptr;
    const auto* layers = instrument && instrument->count("Layers") ? instrument->at("Layers").array() : nullptr;
    if (!references || !layers) fail(AudioUnitStatus::InvalidPropertyValue, "Not a sampler preset");
    std::vector<PresetZone> zones;
    for (const PropertyList& entry : *layers) {
        const auto* layer = entry.dictionary();
        if (!layer) fail(AudioUnitStatus::InvalidPropertyValue, "A layer that is no dictionary");
        // Comparing the optional directly makes a missing or non-integer trigger mode unequal, so
        // such a layer is not one-shot.
        const bool oneShot = integerOf(*layer, "trigger mode") == kOneShotTriggerMode;
        // Worked out once per layer and shared by its zones, so an unplayable connection is logged
        // once and not for every zone.
        const auto sound = std::make_shared<const VoiceSound>(layerSound(*layer));
        const auto* list = layer->count("Zones") ? layer->at("Zones").array() : nullptr;
        if (!list) continue;
        for (const PropertyList& item : *list) {
            const auto* zone = item.dictionary();
            if (!zone) fail(AudioUnitStatus::InvalidPropertyValue, "A zone that is no dictionary");
            // Checked before the waveform, so a disabled zone may lack a file without making the
            // preset invalid.
            if (!flagOf(*zone, "enabled", true)) continue;
            const auto waveform = integerOf(*zone, "waveform");
            if (!waveform) fail(AudioUnitStatus::InvalidPropertyValue, "A zone without a waveform");
            // Zones name their file indirectly: waveform 5 is looked up under the key "Sample:5".
            const auto path = references->find("Sample:" + std::to_string(*waveform));
            if (path == references->end() || !path->second.string())
                fail(AudioUnitStatus::InvalidPropertyValue,
                     "A zone's waveform " + std::to_string(*waveform) + " has no file reference");
            SamplerZone made;
            // The path is taken as it is written. Whether the file exists and can be read shows
            // when the engine is built.
            made.file = *path->second.string();
            made.rootKey = keyOf(*zone, "root key", 60);
            // Without a range the zone covers the whole keyboard. Both ends are inclusive.
            made.minKey = keyOf(*zone, "min key", 0);
            made.maxKey = keyOf(*zone, "max key", 127);
            made.loop = flagOf(*zone, "loop enabled", false);
            made.pitchTracking = flagOf(*zone, "pitch tracking", true);
            made.oneShot = oneShot;
            zones.push_back({std::move(made), sound});
        }
    }
    return zones;
}

std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The characters pass as unsigned because std::tolower is undefined for negative values, which
    // bytes outside ASCII can be where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

/// A preset of no zones, as the class info before any preset is loaded.
PropertyList::Dictionary emptyPreset() {
    // Has the file references and the layer list that presetZones asks for, so this class info can
    // be given back to setClassInfo, where it loads an instrument without zones.
    return {{"Instrument", PropertyList::Dictionary{{"Layers", PropertyList::Array{}}, {"name", "Default Instrument"}}},
            {"file-references", PropertyList::Dictionary{}},
            {"manufacturer", static_cast<std::int64_t>(SystemSamplerUnit::kDescription.componentManufacturer)},
            {"subtype", static_cast<std::int64_t>(SystemSamplerUnit::kDescription.componentSubType)},
            {"type", static_cast<std::int64_t>(SystemSamplerUnit::kDescription.componentType)},
            {"version", 0}};
}

} // namespace

// Starts with a working but silent engine, so rendering does not depend on an instrument having
// been loaded. The output bus must exist before build, which reads the engine's rate from it.
SystemSamplerUnit::SystemSamplerUnit(const ComponentDescription& description, std::uint32_t options)
    : AudioUnit(description, options),
      preset_(emptyPreset()) {
    installFluidLog();
    setOutputBusses(std::make_shared<AudioUnitBusArray>(
        *this, AudioUnitBusType::Output, std::vector{AudioUnitBus::make(AudioFormat::standard(44100, 2))}));
    lastLoad_ = [](Engine&) {};
    install(build(lastLoad_));
}

// An engine can be in any of three places: playing, waiting to be taken up or waiting to be freed.
// Nothing may render any more when this runs.
SystemSamplerUnit::~SystemSamplerUnit() {
    delete current_;
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

// Creates the engine and runs the load on it in the calling thread. If the load throws, the
// unfinished engine is freed here and the one in use is untouched.
std::unique_ptr<SystemSamplerUnit::Engine> SystemSamplerUnit::build(const std::function<void(Engine&)>& load) const {
    auto engine = std::make_unique<Engine>((*outputBusses())[0].format().sampleRate());
    load(*engine);
    return engine;
}

// Emptying the slot does more than free memory: renderCycle takes up a new engine only while this
// slot is empty.
void SystemSamplerUnit::freeRetired() { delete retired_.exchange(nullptr, std::memory_order_acq_rel); }

void SystemSamplerUnit::install(std::unique_ptr<Engine> engine) {
    // Frees the engine left from the last change first, so that the render thread finds the slot
    // empty and can take the new one at its next cycle.
    freeRetired();
    if (!renderResourcesAllocated()) {
        // Nothing renders: take it up at once.
        delete pending_.exchange(nullptr, std::memory_order_acq_rel);
        delete current_;
        current_ = engine.release();
        return;
    }
    // The exchange lets exactly one side have a waiting engine. If the render thread has not taken
    // the previous one, it comes back here and is deleted without having played.
    delete pending_.exchange(engine.release(), std::memory_order_acq_rel);
}

void SystemSamplerUnit::replaceInstrument(std::function<void(Engine&)> load) {
    std::lock_guard lock(mutex_);
    // Built and installed before lastLoad_ changes. When the build throws, both the playing
    // instrument and the way to rebuild it stay as they were.
    install(build(load));
    lastLoad_ = std::move(load);
}

// Places the files on successive keys from 60 upwards, the first reaching down to key 0 and the
// last up to 127. Three files get the ranges 0 to 60, 61 alone and 62 to 127, each at its original
// pitch on its root key. From the 68th file on the root key stays at 127.
void SystemSamplerUnit::loadAudioFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<PresetZone> zones;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SamplerZone zone;
        zone.file = files[i];
        zone.rootKey = static_cast<std::uint8_t>(std::min<std::size_t>(60 + i, 127));
        zone.minKey = i == 0 ? 0 : zone.rootKey;
        zone.maxKey = i + 1 == files.size() ? 127 : static_cast<std::uint8_t>(std::min<std::size_t>(60 + i, 127));
        zones.push_back({std::move(zone), nullptr});
    }
    // The zones are captured by value, because the function is kept in lastLoad_ and may run again
    // long after this call.
    std::function<void(Engine&)> load = [zones](Engine& engine) { loadZones(engine, zones); };
    replaceInstrument(std::move(load));
}

// Chooses by extension, in any case of letters: a sound bank plays its first preset and anything
// else is read as a property list preset.
void SystemSamplerUnit::loadInstrument(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    if (extension == ".exs") fail(kInvalidFile, "Instruments of this kind cannot be loaded: " + file.string());
    if (extension == ".sf2" || extension == ".dls") {
        std::function<void(Engine&)> load = [file](Engine& engine) {
            const int id = engine.loadSoundBank(file);
            fluid_sfont_t* font = fluid_synth_get_sfont_by_id(engine.synth, id);
            // The iteration has to be started before the first preset is asked for. Bank and
            // number are taken from that preset, since a bank need not contain program 0 in bank
            // 0.
            fluid_sfont_iteration_start(font);
            fluid_preset_t* first = fluid_sfont_iteration_next(font);
            if (!first) fail(kInvalidFile, "The sound bank has no preset: " + file.string());
            engine.selectOnEveryChannel(id, fluid_preset_get_banknum(first), fluid_preset_get_num(first));
        };
        replaceInstrument(std::move(load));
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(file, error)) fail(kFileNotFound, "No such file: " + file.string());
    PropertyList document;
    try {
        document = PropertyListXML::read(file);
    } catch (const Error& e) {
        fail(kInvalidFile, "Not a sampler preset: " + file.string() + ": " + e.localizedDescription());
    }
    const auto* preset = document.dictionary();
    if (!preset) fail(kInvalidFile, "Not a sampler preset: " + file.string());
    loadPreset(*preset);
}

void SystemSamplerUnit::loadSoundBankInstrument(const std::filesystem::path& file, std::uint8_t program,
                                                std::uint8_t bankMSB, std::uint8_t bankLSB) {
    if (program > 127)
        fail(AudioUnitStatus::InvalidPropertyValue, "Program " + std::to_string(program) + " is no MIDI program");
    // A high byte of 120 selects percussion, which FluidSynth keeps in bank 128. For other high
    // bytes the low byte alone is the bank, so 121 and 3 give bank 3.
    const int bank = bankMSB == 120 ? 128 : bankLSB;
    std::function<void(Engine&)> load = [file, program, bank](Engine& engine) {
        engine.selectOnEveryChannel(engine.loadSoundBank(file), bank, program);
    };
    replaceInstrument(std::move(load));
}

void SystemSamplerUnit::loadPreset(const PropertyList::Dictionary& preset) {
    // Parsed before anything is changed, so a malformed preset throws with the old instrument
    // still playing.
    const std::vector<PresetZone> zones = presetZones(preset);
    std::function<void(Engine&)> load = [zones](Engine& engine) { loadZones(engine, zones); };
    replaceInstrument(std::move(load));
    // replaceInstrument locks the same mutex and has released it by now, so the lock is taken here
    // and not at the top. The class info changes only after the load has succeeded.
    std::lock_guard lock(mutex_);
    preset_ = preset;
}

PropertyList::Dictionary SystemSamplerUnit::classInfo() const {
    std::lock_guard lock(mutex_);
    return preset_;
}

// The entry for hosts that expect a status: the Error thrown by loading is logged and becomes an
// invalid-value status, and the previous instrument and class info remain.
OSStatus SystemSamplerUnit::setClassInfo(const PropertyList& info) {
    const auto* preset = info.dictionary();
    if (!preset) return AudioUnitStatus::InvalidPropertyValue;
    try {
        loadPreset(*preset);
    } catch (const Error& e) {
        samplerLog().write(LogType::Error, "Sampler preset refused: " + e.localizedDescription());
        return AudioUnitStatus::InvalidPropertyValue;
    }
    return AudioUnitStatus::NoErr;
}

void SystemSamplerUnit::setMasterGain(float decibels) {
    // A NaN would pass through std::clamp, which compares, and would then turn the whole output
    // into NaN.
    if (std::isnan(decibels)) return;
    // The render thread reads the value at the end of its next cycle. Relaxed order is enough, as
    // no other data depends on it.
    masterGain_.store(std::clamp(decibels, -90.0F, 12.0F), std::memory_order_relaxed);
}

void SystemSamplerUnit::setStereoPan(float pan) {
    if (std::isnan(pan)) return;
    stereoPan_.store(std::clamp(pan, -100.0F, 100.0F), std::memory_order_relaxed);
}

void SystemSamplerUnit::setGlobalTuning(float cents) {
    if (std::isnan(cents)) return;
    // Two octaves either way. The render thread passes the value to the synthesizer, which must
    // not be touched from here.
    globalTuning_.store(std::clamp(cents, -2400.0F, 2400.0F), std::memory_order_relaxed);
}

// Leaves only a request, which the next render cycle carries out, because the synthesizer has no
// lock of its own.
void SystemSamplerUnit::reset() { resetRequested_.store(true, std::memory_order_release); }

void SystemSamplerUnit::allocateRenderResources() {
    AudioUnit::allocateRenderResources();
    std::lock_guard lock(mutex_);
    // Nothing renders during allocation: the waiting engine becomes the current one, rebuilt
    // when the output's rate changed.
    if (Engine* waiting = pending_.exchange(nullptr)) {
        delete current_;
        current_ = waiting;
    }
    freeRetired();
    const double rate = (*outputBusses())[0].format().sampleRate();
    if (!current_ || current_->rate != rate) {
        try {
            // The rebuilt engine is complete before the old one is deleted, so a throw leaves
            // current_ pointing at a valid object for the handler.
            auto rebuilt = build(lastLoad_);
            delete current_;
            current_ = rebuilt.release();
        } catch (const Error& e) {
            // The instrument loaded before cannot be loaded again: an empty one plays.
            samplerLog().write(LogType::Error, "Sampler instrument lost at the new rate: " + e.localizedDescription());
            // The load function is replaced as well, otherwise each later allocation at another
            // rate would try the failing load again.
            lastLoad_ = [](Engine&) {};
            delete current_;
            current_ = build(lastLoad_).release();
        }
    }
    appliedTuning_ = 0.0F;
    // Two channels one after the other, the left in the first half and the right in the second.
    // renderCycle uses them when the host gives a buffer without data, so no memory is allocated
    // while rendering.
    scratch_.assign(static_cast<std::size_t>(maximumFramesToRender()) * 2, 0.0F);
    // The frame count and the queue start anew together, since the queued times are counted in
    // these frames.
    rendered_ = 0;
    queueHead_ = 0;
    queueSize_ = 0;
}

void SystemSamplerUnit::deallocateRenderResources() {
    std::lock_guard lock(mutex_);
    // The render thread is done: a waiting engine becomes the current one.
    if (Engine* waiting = pending_.exchange(nullptr)) {
        delete current_;
        current_ = waiting;
    }
    freeRetired();
    // The base class releases its resources last, after the engines have been settled under the
    // lock.
    AudioUnit::deallocateRenderResources();
}

InternalRenderBlock SystemSamplerUnit::internalRenderBlock() const {
    // The block holds a plain pointer and does not keep the unit alive, so it may be called only
    // while the unit exists.
    auto* self = const_cast<SystemSamplerUnit*>(this);
    return [self](RenderActionFlags&, const AudioTimeStamp& timestamp, std::uint32_t frames, AudioNodeBus,
                  AudioBufferList& output, const RenderEvent* events, const RenderPullInputBlock&) -> OSStatus {
        // Events are placed against the cycle's first sample time.
        return self->renderCycle(static_cast<std::int64_t>(timestamp.sampleTime), frames, output, events);
    };
}

double SystemSamplerUnit::latency() const {
    // With blocks of 64 frames this is about 1.45 ms at 44100 Hz, the same delay that renderCycle
    // adds to every message.
    return static_cast<double>(kLatencyFrames) / (*outputBusses())[0].format().sampleRate();
}

// Appends to a ring of fixed size on the render thread, without allocating. Messages leave in the
// order in which they arrived.
void SystemSamplerUnit::queue(const QueuedEvent& event) noexcept {
    if (queueSize_ == queue_.size()) {
        // Full: the oldest is played now rather than lost (a note-off among them).
        apply(queue_[queueHead_], 0);
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueSize_;
    }
    queue_[(queueHead_ + queueSize_) % queue_.size()] = event;
    ++queueSize_;
}

// Sends one message to the synthesizer. Statuses without a case, program changes among them, are
// ignored, so the loaded instrument stays selected.
void SystemSamplerUnit::apply(const QueuedEvent& event, std::int64_t delay) noexcept {
    fluid_synth_t* synth = current_ ? current_->synth : nullptr;
    if (!synth) return;
    const int channel = event.status & 0x0F;
    const int data1 = event.data1 & 0x7F;
    const int data2 = event.data2 & 0x7F;
    switch (event.status & 0xF0) {
    case 0x90:
        // By the MIDI standard a note-on with velocity 0 is a note-off and falls through to that
        // case.
        if (data2 > 0) {
            // fluid_synth_noteon has no argument for a delay, so it travels through the engine,
            // where zoneNoteOn reads it during the call. Presets of a sound bank do not read it,
            // and their notes start with the block.
            current_->noteDelay = delay;
            fluid_synth_noteon(synth, channel, data1, data2);
            current_->noteDelay = 0;
            break;
        }
        [[fallthrough]];
    case 0x80: fluid_synth_noteoff(synth, channel, data1); break;
    case 0xB0: fluid_synth_cc(synth, channel, data1, data2); break;
    case 0xD0: fluid_synth_channel_pressure(synth, channel, data1); break;
    case 0xA0: fluid_synth_key_pressure(synth, channel, data1, data2); break;
    // The first data byte holds the low seven bits: 0 and 64 give 64 * 128 = 8192, the centre.
    case 0xE0: fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7)); break;
    default: break;
    }
}

OSStatus SystemSamplerUnit::renderCycle(std::int64_t start, std::uint32_t frames, AudioBufferList& output,
                                        const RenderEvent* events) noexcept {
    // A new instrument is taken up once the one before the last hand-over has been freed.
    if (retired_.load(std::memory_order_acquire) == nullptr) {
        if (Engine* fresh = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            // The old engine is parked for another thread to delete, since freeing a synthesizer
            // could take too long here. Only this function fills the slot, so it cannot have been
            // filled since the test above.
            retired_.store(current_, std::memory_order_release);
            current_ = fresh;
            // A fresh synthesizer is untuned, so a tuning other than 0 is sent to it further down
            // in this cycle.
            appliedTuning_ = 0.0F;
        }
    }
    Engine* engine = current_;
    fluid_synth_t* synth = engine ? engine->synth : nullptr;

    if (resetRequested_.exchange(false, std::memory_order_acq_rel)) {
        if (synth) fluid_synth_all_sounds_off(synth, -1);
        // Cleared before this cycle's events are queued: messages from before the reset are
        // dropped, those that arrive with it are still played.
        queueSize_ = 0;
    }
    const float tuning = globalTuning_.load(std::memory_order_relaxed);
    // Sent only when the value has changed, which saves 16 calls in most cycles.
    if (synth && tuning != appliedTuning_) {
        for (int channel = 0; channel < kChannels; ++channel) fluid_synth_set_gen(synth, channel, GEN_FINETUNE, tuning);
        appliedTuning_ = tuning;
    }

    // The cycle's messages wait for the block they are heard in.
    for (const RenderEvent* event = events; event; event = event->head.next) {
        // Parameter and SysEx events have no effect on this unit. The type is checked before the
        // length, as that field belongs to the MIDI member of the union.
        if (event->head.eventType != RenderEventType::MIDI || event->MIDI.length < 1) continue;
        // An event that is late counts for the cycle's first frame and one beyond the cycle for
        // its last. A cycle of 0 frames gives 0.
        const std::int64_t at = std::clamp<std::int64_t>(event->head.eventSampleTime - start, 0,
                                                         frames > 0 ? frames - 1 : 0);
        // The time is counted in the unit's own frames, so a jump in the host's sample time cannot
        // disturb the queue. A message at frame 10 of the first cycle is due at frame 74.
        queue({rendered_ + at + kLatencyFrames, event->MIDI.data[0], event->MIDI.data[1], event->MIDI.data[2]});
    }

    if (output.numberBuffers == 0) {
        // Without buffers nothing is rendered, but the time goes on, so the queued messages become
        // due as they would have otherwise.
        rendered_ += frames;
        return AudioUnitStatus::NoErr;
    }
    const std::uint32_t outputs = std::min<std::uint32_t>(output.numberBuffers, AudioBufferList::kMaxBuffers);
    // The synthesizer needs two channels to write to. A channel without host memory uses the
    // scratch buffer, and where the host listed that buffer its data pointer is set below, so that
    // the host finds the audio.
    float* left = output.channel(0) ? output.channel(0) : scratch_.data();
    float* right = outputs > 1 && output.channel(1) ? output.channel(1) : scratch_.data() + maximumFramesToRender();
    if (!output.channel(0)) output.buffers[0].data = left;
    if (outputs > 1 && !output.channel(1)) output.buffers[1].data = right;
    std::fill_n(left, frames, 0.0F);
    std::fill_n(right, frames, 0.0F);

    // Block by block of the synthesizer: before a block is rendered, the messages heard in it
    // (from its second frame to the next block's first) are played, each note-on starting as
    // many frames into the block as it lies after the block's first frame.
    std::uint32_t done = 0;
    while (done < frames) {
        const std::int64_t now = rendered_ + done;
        // Counted from the engine's own start, because an engine taken up in mid-stream begins its
        // first block there and not at a multiple of 64 of the unit's frames. Without an engine
        // the unit's count stands in, so the queue still empties.
        const std::int64_t intoBlock = (engine ? engine->written : now) % kLatencyFrames;
        // Messages are passed on only at the start of a block, since FluidSynth renders whole
        // blocks and hands out the rest of one in later calls.
        if (intoBlock == 0) {
            while (queueSize_ > 0) {
                const QueuedEvent& event = queue_[queueHead_];
                const std::int64_t delay = event.time - now;
                // The queue is in order, so the first message that is not yet due ends the search.
                // For a message due at frame 74, the block at 0 sees a delay of 74 and leaves it;
                // the block at 64 sees 10 and starts the note 10 frames in. Without the added
                // latency its block could already have been rendered.
                if (delay > kLatencyFrames) break;
                apply(event, std::clamp<std::int64_t>(delay, 0, kLatencyFrames));
                queueHead_ = (queueHead_ + 1) % queue_.size();
                --queueSize_;
            }
        }
        // Stops at the next block boundary or at the cycle's end. With 100 frames the pieces are
        // 64 and 36, and the next cycle begins with the 28 frames left of the second block.
        const auto until =
            static_cast<std::uint32_t>(std::min<std::int64_t>(frames, done + (kLatencyFrames - intoBlock)));
        if (synth) {
            fluid_synth_write_float(synth, static_cast<int>(until - done), left, static_cast<int>(done), 1, right,
                                    static_cast<int>(done), 1);
        }
        // Must advance by exactly the frames taken from the synthesizer, or the boundaries
        // computed above would drift away from its real blocks.
        if (engine) engine->written += until - done;
        done = until;
    }
    rendered_ += frames;

    // Master gain and pan (the balance of a stereo pair).
    const float gain = std::pow(10.0F, masterGain_.load(std::memory_order_relaxed) / 20.0F);
    const float pan = stereoPan_.load(std::memory_order_relaxed) / 100.0F;
    // Panning lowers the opposite side and does not raise the other: a pan of 50 halves the left
    // channel and leaves the right at the master gain.
    const float leftGain = gain * (pan > 0 ? 1.0F - pan : 1.0F);
    const float rightGain = gain * (pan < 0 ? 1.0F + pan : 1.0F);
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] *= leftGain;
        right[i] *= rightGain;
    }
    if (outputs == 1) {
        // With a single output buffer the right channel was rendered into the scratch memory; the
        // mean of both keeps a mono sum within the level of its louder side.
        for (std::uint32_t i = 0; i < frames; ++i) left[i] = 0.5F * (left[i] + right[i]);
    }
    // Channels beyond the stereo pair are silenced, since the host's buffers may hold old data.
    for (std::uint32_t c = 2; c < outputs; ++c)
        if (float* extra = output.channel(c)) std::fill_n(extra, frames, 0.0F);
    return AudioUnitStatus::NoErr;
}

SystemSampler::SystemSampler()
    : unit_(AudioUnit::make<SystemSamplerUnit>(SystemSamplerUnit::kDescription, 0)),
      node_(std::static_pointer_cast<AudioUnitMIDIInstrument>(AudioUnitNode::make(unit_))) {}

std::shared_ptr<SystemSampler> SystemSampler::make() { return std::shared_ptr<SystemSampler>(new SystemSampler()); }

} // namespace platform
