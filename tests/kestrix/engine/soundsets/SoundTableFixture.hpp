#pragma once
// A sound table and its sample maps under the resources folder (platform::Paths::resources(),
// i.e. KX_RESOURCES_DIR of a kxtest::ScopedFolders), for tests that load sound sets.
//
// Layout written by SoundTable (every map is always written; the rows only decide what the table
// lists, so a row may point at a missing map on purpose):
//   Sounds/ZINDLE-SFZDB.tsv            header "ID Path Name Card", then the rows, TAB-separated
//   Sounds/Sampler Instruments/        the maps and their samples
//   Sounds/OSC -> Sampler Instruments  (a link, so rows of card "OSC" find the same maps)
//
// The maps (file name: what it holds, and its pitch):
//   "Piano 1 (sound set).sfz"     the shared test data's piano set, samples copied. Its key
//                                 centres are the file's own; the samples do not sound at them:
//                                 notes 68–69 play "Piano Ab3.wav" (key centre 83, measured
//                                 fundamental ≈ 1015 Hz, not 987.8 Hz), so note 69 sounds near
//                                 452 Hz. Compare against the sample's own measured pitch, not
//                                 against 440 Hz.
//   "Square Wave (sound set).sfz" the shared test data's square set, samples copied; notes
//                                 67–78 play "Square Wave C3.wav" at key centre 72.
//   "Oscillator Waves.sfz"        the oscillator-wave set: four single cycles of 2048 frames at
//                                 56320 Hz (27.5 Hz, key centre 21, keys 0–127), chosen by
//                                 velocity as the oscillator width picks them: sine 0–5,
//                                 triangle 6–15, square 16–25, saw 26–127. Note 69 is 440 Hz.
//   "Sine.sfz"                    a sampled set of the sine cycle alone (key centre 21, keys
//                                 0–127, every velocity): note 69 sounds at exactly 440 Hz.
//   "Noise.sfz"                   white noise, 0.5 s at 48 kHz (seeded, amplitude 0.5), looped,
//                                 key centre 60, keys 0–127.
//
// standardRows(): 256 Oscillator Waves (OSC), 257 Noise (OSC), 1 Piano 1, 12 Square Wave (the
// layer sounds' defaults), 300 Sine.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "tests/support/TestPaths.hpp"

namespace kxtest {

/// One row of the sound table, as text (a test may write any text, a broken id included).
struct SoundRow {
    std::string id;
    std::string file;
    std::string name;
    std::string card;
};

class SoundTable {
public:
    static constexpr std::int64_t kOscillatorWavesID = 256;
    static constexpr std::int64_t kNoiseID = 257;
    static constexpr std::int64_t kPianoID = 1;
    static constexpr std::int64_t kSquareID = 12;
    static constexpr std::int64_t kSineID = 300;

    static constexpr const char* kPianoMap = "Piano 1 (sound set).sfz";
    static constexpr const char* kSquareMap = "Square Wave (sound set).sfz";
    static constexpr const char* kOscillatorWavesMap = "Oscillator Waves.sfz";
    static constexpr const char* kSineMap = "Sine.sfz";
    static constexpr const char* kNoiseMap = "Noise.sfz";

    /// The single cycles: frames, rate and the key at which they sound unchanged (27.5 Hz).
    static constexpr int kCycleFrames = 2048;
    static constexpr int kCycleRate = 56320;
    static constexpr int kCycleKeyCentre = 21;
    static constexpr int kNoiseKeyCentre = 60;

    static std::vector<SoundRow> standardRows() {
        return {{"256", kOscillatorWavesMap, "Oscillator Waves", "OSC"},
                {"257", kNoiseMap, "Noise", "OSC"},
                {"1", kPianoMap, "Piano 1", "Keys"},
                {"12", kSquareMap, "Square Wave", "Synth"},
                {"300", kSineMap, "Sine", "Synth"}};
    }

    /// Writes the maps, their samples and the table of `rows` (in order).
    explicit SoundTable(const std::vector<SoundRow>& rows = standardRows()) {
        namespace fs = std::filesystem;
        sounds_ = platform::Paths::resources() / "Sounds";
        instruments_ = sounds_ / "Sampler Instruments";
        fs::create_directories(instruments_ / "samples");
        fs::create_directories(instruments_ / "generated");
        std::error_code error;
        if (!fs::exists(sounds_ / "OSC", error)) fs::create_directory_symlink("Sampler Instruments", sounds_ / "OSC");

        const fs::path data = testDataDir() / "sfz";
        for (const char* map : {kPianoMap, kSquareMap})
            fs::copy_file(data / map, instruments_ / map, fs::copy_options::overwrite_existing);
        for (const auto& entry : fs::directory_iterator(data / "samples"))
            fs::copy_file(entry.path(), instruments_ / "samples" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);

        writeCycle("Osc Sine.wav", [](double p) { return std::sin(2 * std::numbers::pi * p); });
        writeCycle("Osc Triangle.wav", [](double p) { return p < 0.5 ? 4 * p - 1 : 3 - 4 * p; });
        writeCycle("Osc Square.wav", [](double p) { return p < 0.5 ? 1.0 : -1.0; });
        writeCycle("Osc Saw.wav", [](double p) { return 2 * p - 1; });
        writeNoise("Noise.wav");

        const std::string cycle = " lokey=0 hikey=127 pitch_keycenter=21 loop_mode=loop_continuous loop_start=0"
                                  " loop_end=2047 sample=generated\\";
        writeText(instruments_ / kOscillatorWavesMap,
                  "<region> lovel=0 hivel=5" + cycle + "Osc Sine.wav\n"
                  "<region> lovel=6 hivel=15" + cycle + "Osc Triangle.wav\n"
                  "<region> lovel=16 hivel=25" + cycle + "Osc Square.wav\n"
                  "<region> lovel=26 hivel=127" + cycle + "Osc Saw.wav\n");
        writeText(instruments_ / kSineMap, "<region> lovel=0 hivel=127" + cycle + "Osc Sine.wav\n");
        writeText(instruments_ / kNoiseMap,
                  "<region> lokey=0 hikey=127 pitch_keycenter=60 loop_mode=loop_continuous loop_start=0"
                  " loop_end=23999 sample=generated\\Noise.wav\n");

        std::string table = "ID\tPath\tName\tCard\r\n";
        for (const SoundRow& row : rows) table += row.id + "\t" + row.file + "\t" + row.name + "\t" + row.card + "\r\n";
        writeText(tablePath(), table);
    }

    /// <resources>/Sounds/ZINDLE-SFZDB.tsv
    std::filesystem::path tablePath() const { return sounds_ / "ZINDLE-SFZDB.tsv"; }
    /// <resources>/Sounds/Sampler Instruments, where every map lies.
    const std::filesystem::path& instrumentsFolder() const { return instruments_; }
    /// The path a definition of this table gets for `map` in the sampler-instruments folder.
    std::filesystem::path mapPath(const std::string& map) const {
        return std::filesystem::path(instruments_.string() + "/" + map);
    }

    static void writeText(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << path;
    }

private:
    template <typename Wave>
    void writeCycle(const char* name, Wave wave) {
        std::vector<short> values(kCycleFrames);
        for (int i = 0; i < kCycleFrames; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<short>(std::lround(16000 * wave(double(i) / kCycleFrames)));
        writeWav(instruments_ / "generated" / name, kCycleRate, values);
    }

    void writeNoise(const char* name) {
        std::vector<short> values(24000);
        std::uint32_t state = 0x2545F491u;
        for (short& value : values) {
            state = state * 1664525u + 1013904223u;
            value = static_cast<short>(static_cast<int>(state >> 16) / 2 - 16384);
        }
        writeWav(instruments_ / "generated" / name, 48000, values);
    }

    static void writeWav(const std::filesystem::path& path, int rate, const std::vector<short>& values) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
        const sf_count_t written = sf_write_short(file, values.data(), static_cast<sf_count_t>(values.size()));
        sf_close(file);
        ASSERT_EQ(written, static_cast<sf_count_t>(values.size())) << path;
    }

    std::filesystem::path sounds_;
    std::filesystem::path instruments_;
};

/// What a sampler would play for a note and velocity: the chosen sample's key centre, range,
/// rate and length; nothing when it has no unit or no sample there. Not on the render thread.
struct ChosenSample {
    int noteNumber = 0;
    int minimumNoteNumber = 0;
    int maximumNoteNumber = 0;
    float sampleRate = 0;
    int sampleCount = 0;
};

inline std::optional<ChosenSample> chosenSample(const TWSampler& sampler, unsigned note, unsigned velocity = 127) {
    const auto unit = sampler.internalAU();
    if (!unit) return std::nullopt;
    auto& kernel = *static_cast<TWSamplerDSP*>(unit->dsp());
    std::optional<ChosenSample> chosen;
    kernel.withEngine([&] {
        if (const auto* sample = kernel.lookupSample(note, velocity))
            chosen = ChosenSample{sample->noteNumber, sample->minimumNoteNumber, sample->maximumNoteNumber,
                                  sample->sampleRate, sample->sampleCount};
    });
    return chosen;
}

/// Whether the sampler's voices are held stopped (stopAllVoices without a restart since).
inline bool voicesStopped(const TWSampler& sampler) {
    const auto unit = sampler.internalAU();
    if (!unit) return false;
    auto& kernel = *static_cast<TWSamplerDSP*>(unit->dsp());
    bool stopped = false;
    kernel.withEngine([&] { stopped = kernel.stoppingAllVoices; });
    return stopped;
}

} // namespace kxtest
