// Real SFZ instruments, in a converter's layout and in the sound sets' one-line layout: every
// mapped note sounds at the pitch of an ideal playback that the test computes itself from the
// WAV data (read with libsndfile, resampled in double precision over the inclusive loop), and
// its loop seams are no steeper than the loop itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "NodeRender.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TestPaths.hpp"

namespace {

constexpr double kRate = 44100;
/// Frames measured per note: 0.74 s.
constexpr std::size_t kWindow = 32768;
/// Frames a render may spend before its window to reach the loop.
constexpr std::size_t kMostLeadIn = 2 * kWindow;
/// Pitches are searched within this many cents of the note's equal-tempered frequency.
constexpr double kSearchCents = 250;

/// One region as the SFZ format defines it: opcodes after a header belong to it, a region starts
/// from its group's values; `sample=` takes the rest of its line.
struct Region {
    std::string sample;
    int root = 60, low = 0, high = 127;
    std::string loopMode;
    double loopStart = 0, loopEnd = 0;
    bool looping() const { return !loopMode.empty() && loopMode != "no_loop"; }
};

std::vector<Region> readRegions(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<Region> regions;
    Region group;
    Region* current = &group;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.starts_with("//")) break;
            if (word.starts_with("<")) {
                const auto close = word.find('>');
                const std::string header = word.substr(0, close + 1);
                if (header == "<group>") {
                    group = Region{};
                    current = &group;
                } else if (header == "<region>") {
                    regions.push_back(group);
                    current = &regions.back();
                } else {
                    current = nullptr;
                }
                word.erase(0, close + 1);
                if (word.empty()) continue;
            }
            if (current == nullptr) continue;
            const auto equals = word.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = word.substr(0, equals);
            std::string value = word.substr(equals + 1);
            if (key == "sample") {
                std::string rest;
                std::getline(words, rest);
                value += rest;
                while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
                std::replace(value.begin(), value.end(), '\\', '/');
                current->sample = value;
            } else if (key == "key") {
                current->root = current->low = current->high = std::stoi(value);
            } else if (key == "lokey") {
                current->low = std::stoi(value);
            } else if (key == "hikey") {
                current->high = std::stoi(value);
            } else if (key == "pitch_keycenter") {
                current->root = std::stoi(value);
            } else if (key == "loop_mode") {
                current->loopMode = value;
            } else if (key == "loop_start") {
                current->loopStart = std::stod(value);
            } else if (key == "loop_end") {
                current->loopEnd = std::stod(value);
            }
        }
    }
    return regions;
}

/// A sample played from its first frame at `ratio` source frames per output frame, looping over
/// loopStart … loopEnd inclusive (the frame after loopEnd is loopStart), linearly interpolated.
struct IdealPlayback {
    const std::vector<float>& s;
    double ratio;
    bool looping;
    double loopStart, loopEnd;

    /// The sample linearly interpolated at position p; frames outside it read 0.
    double interpolated(double p) const {
        const double i = std::floor(p);
        const double t = p - i;
        const auto frame = [&](double f) {
            return f >= 0 && f < static_cast<double>(s.size()) ? s[static_cast<std::size_t>(f)] : 0.0;
        };
        return t == 0 ? frame(i) : (1 - t) * frame(i) + t * frame(i + 1);
    }

    /// Read positions and values of output frames from … from + count − 1.
    void render(std::size_t from, std::size_t count, double* positions, float* values) const {
        const double length = loopEnd + 1 - loopStart;
        const double seamFrom = interpolated(loopEnd), seamTo = interpolated(loopStart);
        for (std::size_t n = 0; n < count; ++n) {
            double p = static_cast<double>(from + n) * ratio;
            if (looping && p >= loopEnd + 1) p = loopStart + std::fmod(p - loopStart, length);
            positions[n] = p;
            double value;
            if (looping && p > loopEnd) {
                value = (1 - (p - loopEnd)) * seamFrom + (p - loopEnd) * seamTo;
            } else {
                const double i = std::floor(p), t = p - i;
                const auto k = static_cast<std::size_t>(i);
                value = (1 - t) * (k < s.size() ? s[k] : 0.0) + t * (k + 1 < s.size() ? s[k + 1] : 0.0);
            }
            values[n] = static_cast<float>(value);
        }
    }
};

/// Hann-windowed complex amplitude of samples[0, count) at `cyclesPerFrame`, phase at frame 0.
std::complex<double> component(const float* samples, std::size_t count, double cyclesPerFrame) {
    const double step = -2 * std::numbers::pi * cyclesPerFrame;
    const double windowStep = 2 * std::numbers::pi / static_cast<double>(count);
    const double rc = std::cos(step), rs = std::sin(step), wc = std::cos(windowStep), ws = std::sin(windowStep);
    double zr = 1, zi = 0, hr = 1, hi = 0, sumR = 0, sumI = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = (0.5 - 0.5 * hr) * samples[i];
        sumR += v * zr;
        sumI += v * zi;
        const double nr = zr * rc - zi * rs;
        zi = zr * rs + zi * rc;
        zr = nr;
        const double mr = hr * wc - hi * ws;
        hi = hr * ws + hi * wc;
        hr = mr;
    }
    return {sumR, sumI};
}

/// The strongest component within [low, high] Hz of the first kWindow samples: the peak bin of
/// their spectrum, interpolated on the log magnitudes, then refined by the phase it advances
/// between the two halves of the window.
double strongestComponent(kxtest::MagnitudeSpectrum& transform, const std::vector<float>& window, double low,
                          double high) {
    const std::vector<double>& spectrum = transform(window.data());
    const double binWidth = kRate / static_cast<double>(kWindow);
    const auto first = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(low / binWidth)));
    const auto last = std::min(spectrum.size() - 2, static_cast<std::size_t>(std::ceil(high / binWidth)));
    std::size_t peak = first;
    for (std::size_t k = first; k <= last; ++k)
        if (spectrum[k] > spectrum[peak]) peak = k;
    const double a = std::log(spectrum[peak - 1] + 1e-30), b = std::log(spectrum[peak] + 1e-30),
                 c = std::log(spectrum[peak + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0;
    const double coarse = (static_cast<double>(peak) + offset) * binWidth;

    const std::size_t half = kWindow / 2;
    const double cycles = coarse / kRate;
    const std::complex<double> early = component(window.data(), half, cycles);
    const std::complex<double> late = component(window.data() + half, half, cycles);
    const double advance = 2 * std::numbers::pi * cycles * static_cast<double>(half);
    const double drift = std::remainder(std::arg(late / early) - advance, 2 * std::numbers::pi);
    return coarse + drift / (2 * std::numbers::pi * static_cast<double>(half)) * kRate;
}

/// Renders a node's unit, as the engine's node drives it, into the caller's buffer: its left
/// output, or none to let the frames pass.
class LeftRenderer {
public:
    static constexpr std::uint32_t kBlock = 4096;

    explicit LeftRenderer(TWSamplerAudioUnit& unit) : unit_(unit), left_(kBlock), right_(kBlock) {
        unit_.setMaximumFramesToRender(kBlock);
        unit_.allocateRenderResources();
    }
    ~LeftRenderer() { unit_.deallocateRenderResources(); }

    void render(std::size_t frames, float* into = nullptr) {
        for (std::size_t offset = 0; offset < frames; offset += kBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, frames - offset));
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * static_cast<std::uint32_t>(sizeof(float)), into ? into + offset : left_.data()};
            list.buffers[1] = {1, n * static_cast<std::uint32_t>(sizeof(float)), right_.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp time;
            time.sampleTime = sampleTime_;
            time.flags = platform::TimeStampFlag::SampleTimeValid;
            ASSERT_EQ(unit_.render(flags, time, n, 0, list, {}), 0);
            sampleTime_ += n;
        }
    }

private:
    TWSamplerAudioUnit& unit_;
    std::vector<float> left_, right_;
    double sampleTime_ = 0;
};

struct Instrument {
    const char* file;
    std::size_t regions;
};

void PrintTo(const Instrument& instrument, std::ostream* out) { *out << instrument.file; }

class SamplerInstrument : public testing::TestWithParam<Instrument> {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
};

TEST_P(SamplerInstrument, EveryNotePlaysAtThePitchOfItsSampleLoopedInclusive) {
    const Instrument& instrument = GetParam();
    const auto path = kxtest::testDataDir() / "sfz" / instrument.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not present";
    const std::vector<Region> regions = readRegions(path);
    ASSERT_EQ(regions.size(), instrument.regions);

    auto node = TWSampler::make();
    node->loadSFZ(path);
    TWSamplerDSP& kernel = samplertest::kernelOf(*node);
    ASSERT_EQ(kernel.data->sampleList.size(), regions.size());
    kernel.polyphony = 1; // one note at a time
    LeftRenderer renderer(*node->internalAU());

    struct Wav {
        std::vector<float> samples;
        double rate = 0;
    };
    std::map<std::string, Wav> wavs;
    std::vector<float> played(kWindow + 1), expected(kWindow + 1);
    std::vector<double> positions(kWindow + 1);
    kxtest::MagnitudeSpectrum transform(kWindow);

    int measured = 0;
    for (int note = 0; note < 128; ++note) {
        const auto region = std::find_if(regions.begin(), regions.end(),
                                         [&](const Region& r) { return r.low <= note && note <= r.high; });
        const TonewrightCore::SampleBuffer* chosen = nullptr;
        kernel.withEngine([&] { chosen = kernel.lookupSample(static_cast<unsigned>(note), 127); });
        if (region == regions.end()) {
            EXPECT_EQ(chosen, nullptr) << "note " << note;
            continue;
        }
        SCOPED_TRACE("note " + std::to_string(note) + ", " + region->sample + " at " + std::to_string(region->root));
        Wav& wav = wavs[region->sample];
        if (wav.samples.empty()) {
            auto channels = kxtest::readChannels(path.parent_path() / region->sample, wav.rate);
            ASSERT_FALSE(channels.empty()) << "cannot read " << region->sample;
            wav.samples = std::move(channels[0]);
        }
        // Loop points: frames, or fractions of the last frame up to 1; an end of 0 is the last frame.
        const double last = static_cast<double>(wav.samples.size() - 1);
        double loopStart = region->loopStart, loopEnd = region->loopEnd == 0 ? last : region->loopEnd;
        if (loopStart <= 1) loopStart *= last;
        if (loopEnd <= 1) loopEnd *= last;
        const IdealPlayback ideal{wav.samples, std::pow(2.0, (note - region->root) / 12.0) * wav.rate / kRate,
                                  region->looping(), loopStart, std::min(loopEnd, last)};

        // The loader mapped the note to this region's sample as the file describes it.
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->noteNumber, region->root);
        EXPECT_EQ(chosen->minimumNoteNumber, region->low);
        EXPECT_EQ(chosen->maximumNoteNumber, region->high);
        EXPECT_EQ(chosen->sampleRate, wav.rate);
        EXPECT_EQ(static_cast<std::size_t>(chosen->sampleCount), wav.samples.size());
        EXPECT_EQ(chosen->isLooping, ideal.looping);
        if (ideal.looping) {
            EXPECT_EQ(chosen->loopStartPoint, ideal.loopStart);
            EXPECT_EQ(chosen->loopEndPoint, ideal.loopEnd);
        }

        // The window starts some way into the loop where the loop is near enough, else as late as
        // the lead-in allows.
        const double passFrames = (ideal.loopEnd + 1 - ideal.loopStart) / ideal.ratio;
        const auto reachLoop =
            static_cast<std::size_t>(std::ceil(ideal.loopStart / ideal.ratio + std::min(passFrames, 2048.0)));
        const std::size_t from = std::clamp<std::size_t>(reachLoop, 1024, kMostLeadIn);
        node->playWithAdjustment(static_cast<std::uint8_t>(note), 127, 0, 0);
        renderer.render(from);
        renderer.render(played.size(), played.data());
        node->silence(static_cast<std::uint8_t>(note));
        renderer.render(64);
        ideal.render(from, expected.size(), positions.data(), expected.data());

        const double nominal = 440 * std::pow(2.0, (note - 69) / 12.0);
        const double spread = std::pow(2.0, kSearchCents / 1200);
        const double idealPitch = strongestComponent(transform, expected, nominal / spread, nominal * spread);
        const double playedPitch = strongestComponent(transform, played, idealPitch / spread, idealPitch * spread);
        const double cents = 1200 * std::log2(playedPitch / idealPitch);
        EXPECT_NEAR(cents, 0.0, 1.0) << idealPitch << " Hz expected, " << playedPitch << " Hz played";

        // Steps across the seam are no larger than the largest step inside the loop.
        double inside = 0, seam = 0;
        for (std::size_t n = 0; n < kWindow; ++n) {
            const double p = positions[n], next = positions[n + 1];
            if (ideal.looping && (next < p || p > ideal.loopEnd || next > ideal.loopEnd))
                seam = std::max(seam, std::fabs(static_cast<double>(played[n + 1]) - played[n]));
            else if (p >= ideal.loopStart)
                inside = std::max(inside, std::fabs(static_cast<double>(expected[n + 1]) - expected[n]));
        }
        EXPECT_LE(seam, inside + 1e-4) << "largest step inside the loop " << inside;
        ++measured;
    }
    // Both maps cover the keyboard up to at least note 108.
    EXPECT_GE(measured, 109);
}

INSTANTIATE_TEST_SUITE_P(Instruments, SamplerInstrument,
                         testing::Values(Instrument{"Square Wave.sfz", 14}, Instrument{"Piano 1.sfz", 33},
                                         Instrument{"Square Wave (sound set).sfz", 7},
                                         Instrument{"Piano 1 (sound set).sfz", 33}),
                         [](const auto& param) {
                             std::string name = std::filesystem::path(param.param.file).stem().string();
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

} // namespace
