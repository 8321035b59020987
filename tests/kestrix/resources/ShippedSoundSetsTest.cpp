// The sound sets the build makes, read from the build tree's resources folder as the instrument
// reads them: the sound table's rows, every map loaded through the app's SFZ reader, the pitch
// and evenness of the pitched sets measured on offline renders of a sampler, the loops' seams
// read from the sample files, and the oscillator waves told apart by their harmonics.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace shipped_sound_sets_test {

namespace fs = std::filesystem;

/// One region line of a map, as the generator writes them (every opcode on the line).
struct Region {
    int low = 0, high = 127, root = 60, lowVelocity = 0, highVelocity = 127;
    bool loops = false;
    long loopStart = 0, loopEnd = 0;
    fs::path sample;
};

struct SoundMap {
    std::string kind;  // "pitched", "unpitched" or "drums", from the map's "// kind=" line
    std::vector<Region> regions;
};

SoundMap readMap(const fs::path& file) {
    SoundMap map;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("// kind=")) map.kind = line.substr(8);
        if (!line.starts_with("<region>")) continue;
        Region r;
        const std::size_t at = line.find("sample=");
        r.sample = file.parent_path() / line.substr(at + 7);
        std::istringstream tokens(line.substr(0, at));
        std::string token;
        while (tokens >> token) {
            const std::size_t equals = token.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = token.substr(0, equals), value = token.substr(equals + 1);
            if (key == "lokey") r.low = std::stoi(value);
            if (key == "hikey") r.high = std::stoi(value);
            if (key == "pitch_keycenter") r.root = std::stoi(value);
            if (key == "lovel") r.lowVelocity = std::stoi(value);
            if (key == "hivel") r.highVelocity = std::stoi(value);
            if (key == "loop_mode") r.loops = value != "no_loop";
            if (key == "loop_start") r.loopStart = std::stol(value);
            if (key == "loop_end") r.loopEnd = std::stol(value);
        }
        map.regions.push_back(r);
    }
    return map;
}

std::vector<float> readSamples(const fs::path& file, double* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return {};
    if (rate) *rate = info.samplerate;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    if (info.channels > 1) {
        for (sf_count_t i = 0; i < info.frames; ++i) frames[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(i * info.channels)];
        frames.resize(static_cast<std::size_t>(info.frames));
    }
    return frames;
}

double keyFrequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

/// A sampler with one set loaded, played one note at a time and rendered offline on a guarded
/// render thread.
class SetPlayer {
public:
    explicit SetPlayer(const fs::path& map, TWSampler::Parameters parameters = {}) {
        node_ = TWSampler::make(parameters);
        platform::LogCapture log;
        loadSFZAndFixBackslash(*node_, map);
        logged_ = log.messages();
        unit_ = node_->internalAU();
        unit_->setMaximumFramesToRender(kBlock);
        unit_->allocateRenderResources();
        rate_ = (*unit_->outputBusses())[0].format().sampleRate();
        channels_ = (*unit_->outputBusses())[0].format().channelCount();
        for (auto& buffer : buffers_) buffer.assign(kBlock, 0.0f);
    }
    ~SetPlayer() { unit_->deallocateRenderResources(); }

    const std::vector<std::string>& logged() const { return logged_; }
    double rate() const { return rate_; }

    /// The first channel of `seconds` of the note, then the note ended and its tail rendered away.
    std::vector<float> play(int note, double seconds, int velocity = 100) {
        const auto frames = static_cast<std::size_t>(seconds * rate_);
        std::vector<float> out(frames);
        node_->playWithAdjustment(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 0, 0);
        for (std::size_t at = 0; at < frames; at += kBlock) {
            render();
            std::copy_n(buffers_[0].begin(), std::min<std::size_t>(kBlock, frames - at), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
        node_->silence(static_cast<std::uint8_t>(note));
        for (int i = 0; i < 4; ++i) render();
        return out;
    }

private:
    static constexpr std::uint32_t kBlock = 512;

    void render() {
        platform::AudioBufferList list;
        list.numberBuffers = channels_;
        for (std::uint32_t c = 0; c < channels_; ++c)
            list.buffers[c] = {1, kBlock * static_cast<std::uint32_t>(sizeof(float)), buffers_[std::min<std::uint32_t>(c, 1)].data()};
        platform::RenderActionFlags flags = 0;
        platform::AudioTimeStamp time;
        time.sampleTime = sampleTime_;
        time.flags = platform::TimeStampFlag::SampleTimeValid;
        {
            const kxtest::RenderThread rendering;
            unit_->render(flags, time, kBlock, 0, list, {});
        }
        sampleTime_ += kBlock;
    }

    std::shared_ptr<TWSampler> node_;
    std::shared_ptr<TWSamplerAudioUnit> unit_;
    std::vector<std::string> logged_;
    double rate_ = 0;
    std::uint32_t channels_ = 2;
    double sampleTime_ = 0;
    std::vector<float> buffers_[2];
};

/// The pitch near `expected`: the power-weighted mean frequency of the Hann-windowed spectrum
/// within 50 cents of it (the middle of a chorus of detuned layers); 0 when nothing stands there
/// within 40 dB of the loudest partial.
double pitchNear(const std::vector<float>& samples, std::size_t from, std::size_t n, double rate, double expected) {
    const std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                  samples.begin() + static_cast<std::ptrdiff_t>(from + n));
    const std::vector<double> spectrum = kxtest::magnitudeSpectrum(part, n);
    const double binWidth = rate / double(n);
    const auto low = static_cast<std::size_t>(std::floor(expected * std::pow(2.0, -50.0 / 1200) / binWidth));
    const auto high = static_cast<std::size_t>(std::ceil(expected * std::pow(2.0, 50.0 / 1200) / binWidth));
    const double loudest = *std::max_element(spectrum.begin(), spectrum.end());
    double strongest = 0, power = 0, moment = 0;
    for (std::size_t k = low; k <= high; ++k) {
        strongest = std::max(strongest, spectrum[k]);
        power += spectrum[k] * spectrum[k];
        moment += double(k) * spectrum[k] * spectrum[k];
    }
    return strongest >= 0.01 * loudest && power > 0 ? moment / power * binWidth : 0.0;
}

double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(std::max<std::size_t>(1, x.size())));
}

/// x[from, from + length), within x.
std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t length) {
    from = std::min(from, x.size());
    return {x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), from + length))};
}

/// The first `frames` frames a sampler plays of a region's sample: through its loop's end, then
/// the loop over and over; silence after the end of a sample without one.
std::vector<float> asPlayed(const std::vector<float>& x, const Region& region, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    std::size_t at = 0;
    for (float& v : out) {
        if (region.loops && at > static_cast<std::size_t>(region.loopEnd)) at = static_cast<std::size_t>(region.loopStart);
        if (at >= x.size()) break;
        v = x[at++];
    }
    return out;
}

class ShippedSoundSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::Paths::forget();
        database_ = new std::optional<SFZCollectionFromDB>(makeSoundDatabase());
    }
    static void TearDownTestSuite() {
        delete database_;
        database_ = nullptr;
    }
    const std::vector<SFZDefinition>& sets() {
        if (!database_->has_value()) ADD_FAILURE() << "no sound table in " << platform::Paths::resources();
        static const std::vector<SFZDefinition> none;
        return database_->has_value() ? (*database_)->sfzs : none;
    }

    static std::optional<SFZCollectionFromDB>* database_;
};

std::optional<SFZCollectionFromDB>* ShippedSoundSets::database_ = nullptr;

TEST_F(ShippedSoundSets, TheTableListsTheOscillatorsTheLayerDefaultsAndEnoughSetsInEveryPack) {
    // Every row makes a definition (the table file has one row per line after its header).
    std::ifstream table(platform::Paths::resources() / "Sounds" / "ZINDLE-SFZDB.tsv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    std::size_t rows = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++rows;
    ASSERT_EQ(sets().size() + 1, rows);

    std::map<std::string, int> perPack;
    std::set<std::int64_t> ids;
    std::set<std::string> names;
    for (const SFZDefinition& set : sets()) {
        EXPECT_TRUE(ids.insert(set.id).second) << "id " << set.id << " twice";
        EXPECT_TRUE(names.insert(set.name).second) << set.name << " twice";
        ++perPack[set.card];
    }
    const SFZDefinition* waves = (*database_)->definition(256);
    const SFZDefinition* noise = (*database_)->definition(257);
    ASSERT_TRUE(waves && noise);
    EXPECT_EQ(waves->card, "OSC");
    EXPECT_EQ(noise->card, "OSC");
    EXPECT_EQ(perPack["OSC"], 2);
    int sampled = 0;
    for (const char* pack : {"T6", "VX-02", "Q7-01", "Q7-02", "Q7-EXP"}) {
        EXPECT_GE(perPack[pack], 8) << pack;
        sampled += perPack[pack];
    }
    EXPECT_GE(sampled, 60);
    EXPECT_EQ(sampled + 2, static_cast<int>(sets().size())) << "a set outside the five packs";
    for (BaseParameter layer : {BaseParameter(BaseParameter::layer1Sound), BaseParameter(BaseParameter::layer2Sound)})
        EXPECT_NE((*database_)->definition(static_cast<std::int64_t>(layer.defaultValue())), nullptr)
            << "the default sound " << layer.defaultValue();
}

// Each set is loaded once (loading is most of the cost): it loads without a logged failure and
// sounds; a pitched set plays note 69 at 440 Hz (within 3 cents) and neighbouring zones are
// within 3 dB at their split (the first half second of the keys either side).
TEST_F(ShippedSoundSets, EveryRowLoadsAndItsPitchedZonesAreInTuneAndEven) {
    int pitched = 0;
    for (const SFZDefinition& set : sets()) {
        SCOPED_TRACE(set.name);
        const SoundMap map = readMap(set.url);
        ASSERT_FALSE(map.regions.empty());
        for (const Region& region : map.regions) EXPECT_TRUE(fs::is_regular_file(region.sample)) << region.sample;
        TWSampler::Parameters parameters;
        parameters.isOSC = set.id == 256;
        parameters.oscWidth = 1;
        SetPlayer player(set.url, parameters);
        EXPECT_TRUE(player.logged().empty()) << player.logged().front();
        // Middle C sounds (a kit's lowest drum).
        const bool middleC = std::any_of(map.regions.begin(), map.regions.end(), [](const Region& r) { return r.low <= 60 && 60 <= r.high; });
        const int key = middleC ? 60 : map.regions.front().low;
        EXPECT_GT(rms(player.play(key, 0.1)), 1e-3) << "key " << key << " is silent";
        if (map.kind != "pitched" || set.id == 256) continue;
        ++pitched;

        const auto from = static_cast<std::size_t>(0.05 * player.rate());
        const std::vector<float> note = player.play(69, double(from + 65536) / player.rate() + 0.01);
        const double frequency = pitchNear(note, from, 65536, player.rate(), 440.0);
        EXPECT_GT(frequency, 0) << "no partial near 440 Hz";
        if (frequency > 0) {
            EXPECT_NEAR(1200.0 * std::log2(frequency / 440.0), 0.0, 3.0) << "note 69 at " << frequency << " Hz";
        }

        std::vector<Region> zones = map.regions;
        std::sort(zones.begin(), zones.end(), [](const Region& a, const Region& b) { return a.low < b.low; });
        for (std::size_t i = 1; i < zones.size(); ++i) {
            const int below = zones[i - 1].high, above = zones[i].low;
            ASSERT_EQ(above, below + 1) << "a gap in the keys";
            EXPECT_LE(zones[i].root - zones[i - 1].root, 4) << "key centres further apart at key " << above;
            const double level = 20 * std::log10(rms(player.play(above, 0.5)) / rms(player.play(below, 0.5)));
            EXPECT_NEAR(level, 0.0, 3.0) << "key " << above << " against key " << below;
        }
    }
    EXPECT_GE(pitched, 50);
}

TEST_F(ShippedSoundSets, EveryZoneHoldsSoundAfterItsAttackAndThroughItsLoop) {
    // Against the RMS of the first half second a zone plays, what it plays after its first 50 ms
    // up to then, and each 50 ms of its loop, are no more than 50 dB down: a click before digital
    // silence (a key the font leaves silent), or a note that ends before its loop does, fails.
    int zones = 0;
    for (const SFZDefinition& set : sets()) {
        const SoundMap map = readMap(set.url);
        if (set.card == "OSC" || map.kind == "drums") continue;
        SCOPED_TRACE(set.name);
        for (const Region& region : map.regions) {
            ++zones;
            double rate = 0;
            const std::vector<float> x = readSamples(region.sample, &rate);
            ASSERT_GT(rate, 0) << region.sample;
            const auto attack = static_cast<std::size_t>(0.05 * rate), half = static_cast<std::size_t>(0.5 * rate);
            const std::vector<float> played = asPlayed(x, region, half);
            const double level = rms(played);
            ASSERT_GT(level, 0) << region.sample;
            EXPECT_GT(kxtest::decibels(rms(slice(played, attack, half - attack)), level), -50)
                << region.sample << " is silent after its attack";
            if (!region.loops) continue;
            const auto start = static_cast<std::size_t>(region.loopStart), end = static_cast<std::size_t>(region.loopEnd);
            double quietest = HUGE_VAL;
            std::size_t quietestAt = start;
            for (std::size_t at = start; at <= end; at += attack) {
                const double window = rms(slice(x, at, std::min(attack, end + 1 - at)));
                if (window < quietest) {
                    quietest = window;
                    quietestAt = at;
                }
            }
            EXPECT_GT(kxtest::decibels(quietest, level), -50) << region.sample << " at frame " << quietestAt << " of its loop";
        }
    }
    EXPECT_GE(zones, 900);
}

TEST_F(ShippedSoundSets, LoopsHaveNoSeam) {
    // Across the seam (the loop's end, then its start) the wave steps and bends no more than a
    // quarter beyond the most it does inside the loop (a loop cut where the wave does not match
    // steps by up to the wave's whole swing).
    int loops = 0;
    for (const SFZDefinition& set : sets()) {
        for (const Region& region : readMap(set.url).regions) {
            if (!region.loops) continue;
            ++loops;
            const std::vector<float> x = readSamples(region.sample);
            const auto start = static_cast<std::size_t>(region.loopStart), end = static_cast<std::size_t>(region.loopEnd);
            ASSERT_TRUE(start < end && end < x.size()) << region.sample;
            float step = 0, bend = 0;
            for (std::size_t i = start; i + 2 <= end; ++i) {
                step = std::max(step, std::fabs(x[i + 1] - x[i]));
                bend = std::max(bend, std::fabs(x[i + 2] - 2 * x[i + 1] + x[i]));
            }
            const float lsb = 1.0f / 32768;
            EXPECT_LE(std::fabs(x[start] - x[end]), 1.25f * step + lsb) << region.sample;
            EXPECT_LE(std::fabs(x[start] - 2 * x[end] + x[end - 1]), 1.25f * bend + lsb) << region.sample;
            EXPECT_LE(std::fabs(x[start + 1] - 2 * x[start] + x[end]), 1.25f * bend + lsb) << region.sample;
        }
    }
    EXPECT_GE(loops, 500);
}

TEST_F(ShippedSoundSets, EachOscillatorWidthPlaysItsWave) {
    // Harmonic n's amplitude against the fundamental, from each wave's Fourier series: triangle
    // 1/n² and square 1/n on odd n, saw 1/n, a quarter pulse |sin(nπ/4)|/n / sin(π/4).
    struct Case {
        const char* wave;
        double width;
        double (*harmonic)(int n);
    };
    const Case cases[] = {
        {"sine", 1, [](int n) { return n == 1 ? 1.0 : 0.0; }},
        {"triangle", 10, [](int n) { return n % 2 ? 1.0 / (n * n) : 0.0; }},
        {"square", 20, [](int n) { return n % 2 ? 1.0 / n : 0.0; }},
        {"saw", 30, [](int n) { return 1.0 / n; }},
        {"pulse", 127, [](int n) { return std::fabs(std::sin(n * std::numbers::pi / 4)) / n / std::sin(std::numbers::pi / 4); }},
    };
    const SFZDefinition* waves = database_->has_value() ? (*database_)->definition(256) : nullptr;
    ASSERT_NE(waves, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        TWSampler::Parameters parameters;
        parameters.isOSC = true;
        parameters.oscWidth = c.width;
        SetPlayer player(waves->url, parameters);
        ASSERT_TRUE(player.logged().empty());
        // Note 57 (220 Hz): its zone keeps partials up to 19 kHz.
        const std::vector<float> note = player.play(57, 0.4, 127);
        const double f = keyFrequency(57);
        const double fundamental = kxtest::toneAmplitude(note, player.rate(), f, 2048);
        ASSERT_GT(fundamental, 0.05);
        for (int n = 2; n <= 8; ++n) {
            const double expected = c.harmonic(n), heard = kxtest::toneAmplitude(note, player.rate(), n * f, 2048) / fundamental;
            if (expected < 1e-9)
                EXPECT_LT(kxtest::decibels(heard), -50) << "harmonic " << n;
            else
                EXPECT_NEAR(kxtest::decibels(heard), kxtest::decibels(expected), 0.5) << "harmonic " << n;
        }
    }
}

TEST_F(ShippedSoundSets, HighOscillatorNotesDoNotAlias) {
    // High notes keep only the partials below the top of the hearing range; folded partials (a
    // table with more partials than its zone can play) would stand between the harmonics. The
    // saw up to note 110 against −45 dB, the quarter pulse on every note up to C8 (note 108)
    // against −50 dB.
    const auto every = [](int first, int last) {
        std::vector<int> notes;
        for (int note = first; note <= last; ++note) notes.push_back(note);
        return notes;
    };
    struct Case {
        const char* wave;
        double width;
        std::vector<int> notes;
        double limit;
    };
    const Case cases[] = {
        {"saw", 30, {96, 103, 110}, -45},
        {"pulse", 127, every(84, 108), -50},
    };
    const SFZDefinition* waves = database_->has_value() ? (*database_)->definition(256) : nullptr;
    ASSERT_NE(waves, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        TWSampler::Parameters parameters;
        parameters.isOSC = true;
        parameters.oscWidth = c.width;
        SetPlayer player(waves->url, parameters);
        for (int note : c.notes) {
            const std::vector<float> x = player.play(note, 0.5, 127);
            constexpr std::size_t kN = 16384;
            const std::vector<double> spectrum = kxtest::magnitudeSpectrum(std::vector<float>(x.begin() + 2048, x.begin() + 2048 + kN), kN);
            const double f = keyFrequency(note), binWidth = player.rate() / double(kN);
            const double fundamental = kxtest::toneAmplitude(x, player.rate(), f, 2048);
            double folded = 0;
            for (std::size_t k = 1; k < spectrum.size(); ++k) {
                const double frequency = double(k) * binWidth;
                const double nearest = std::max(1.0, std::round(frequency / f)) * f;
                if (std::fabs(frequency - nearest) > 8 * binWidth && frequency > 0.5 * f) folded = std::max(folded, spectrum[k]);
            }
            EXPECT_LT(kxtest::decibels(folded / fundamental), c.limit) << "note " << note;
        }
    }
}

} // namespace shipped_sound_sets_test
