// Real SFZ instruments as a converter writes them: every note of every region sounds at the
// region's pitch, measured offline against the region's sample played at its key centre.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "NodeRender.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TestPaths.hpp"

namespace {

using samplertest::kernelOf;
constexpr double kRate = 44100;
/// Frames of the key-centre render that the measurements cover.
constexpr std::size_t kReferenceFrames = 16384;

/// Renders `frames` frames of one note on a fresh unit renderer of the node.
std::vector<float> renderNote(TWSampler& node, std::uint8_t note, std::size_t frames) {
    samplertest::UnitRenderer renderer(*node.internalAU(), 4096);
    node.playWithAdjustment(note, 127, 0, 0);
    auto out = renderer.render(frames)[0];
    node.silence(note);
    renderer.render(16);
    return out;
}

/// The frequency of the strongest spectral component of the first kReferenceFrames frames.
double strongestComponent(const std::vector<float>& samples) {
    const auto spectrum = kxtest::magnitudeSpectrum(samples, kReferenceFrames);
    std::size_t best = 2;
    for (std::size_t bin = 2; bin < spectrum.size(); ++bin)
        if (spectrum[bin] > spectrum[best]) best = bin;
    // Refined between the neighbouring bins by golden-section search on the windowed amplitude.
    const double binWidth = kRate / kReferenceFrames;
    double low = (static_cast<double>(best) - 1) * binWidth;
    double high = (static_cast<double>(best) + 1) * binWidth;
    const auto amplitude = [&](double f) { return kxtest::toneAmplitude(samples, kRate, f, 0, kReferenceFrames); };
    const double g = (std::sqrt(5.0) - 1) / 2;
    while (high - low > 1e-5) {
        const double a = high - g * (high - low);
        const double b = low + g * (high - low);
        if (amplitude(a) < amplitude(b)) low = a; else high = b;
    }
    return (low + high) / 2;
}

struct Instrument {
    const char* file;
    std::size_t regions;
    // Spot checks of the first region: key centre, key range, loop.
    int rootNote, lowNote, highNote;
    float loopStart, loopEnd;
    float sampleRate;
};

class SamplerInstrument : public testing::TestWithParam<Instrument> {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
};

TEST_P(SamplerInstrument, EveryNoteSoundsAtItsRegionsPitch) {
    const Instrument& instrument = GetParam();
    auto node = TWSampler::make();
    node->loadSFZ(kxtest::testDataDir() / "sfz" / instrument.file);
    TWSamplerDSP& kernel = kernelOf(*node);
    const auto& samples = kernel.data->sampleList;
    ASSERT_EQ(samples.size(), instrument.regions);
    const TonewrightCore::SampleBuffer& first = *samples[0];
    EXPECT_EQ(first.noteNumber, instrument.rootNote);
    EXPECT_EQ(first.minimumNoteNumber, instrument.lowNote);
    EXPECT_EQ(first.maximumNoteNumber, instrument.highNote);
    EXPECT_TRUE(first.isLooping);
    EXPECT_EQ(first.loopStartPoint, instrument.loopStart);
    EXPECT_EQ(first.loopEndPoint, instrument.loopEnd);
    EXPECT_EQ(first.sampleRate, instrument.sampleRate);

    // Each region's sample alone over the whole keyboard, played at its key centre.
    std::map<const TonewrightCore::SampleBuffer*, std::pair<std::vector<float>, double>> references;
    const auto reference = [&](const TonewrightCore::SampleBuffer& buffer) -> const auto& {
        auto found = references.find(&buffer);
        if (found != references.end()) return found->second;
        auto alone = TWSampler::make();
        TWSampleDescriptor map{.noteNumber = buffer.noteNumber, .noteFrequency = buffer.noteFrequency,
                               .minimumNoteNumber = 0, .maximumNoteNumber = 127, .minimumVelocity = -1,
                               .maximumVelocity = -1, .isLooping = buffer.isLooping,
                               .loopStartPoint = buffer.loopStartPoint, .loopEndPoint = buffer.loopEndPoint,
                               .startPoint = buffer.startPoint, .endPoint = buffer.endPoint};
        alone->loadRawSampleData({.sampleDescriptor = map, .sampleRate = buffer.sampleRate, .isInterleaved = false,
                                  .channelCount = buffer.channelCount, .sampleCount = buffer.sampleCount,
                                  .data = buffer.samples});
        alone->buildKeyMap();
        auto rendered = renderNote(*alone, static_cast<std::uint8_t>(buffer.noteNumber), kReferenceFrames);
        const double component = strongestComponent(rendered);
        return references.emplace(&buffer, std::make_pair(std::move(rendered), component)).first->second;
    };

    int measured = 0;
    for (int note = 0; note < 128; ++note) {
        const TonewrightCore::SampleBuffer* chosen = nullptr;
        kernel.withEngine([&] { chosen = kernel.lookupSample(static_cast<unsigned>(note), 127); });
        if (chosen == nullptr) continue;
        SCOPED_TRACE("note " + std::to_string(note) + ", key centre " + std::to_string(chosen->noteNumber));
        ASSERT_GE(note, chosen->minimumNoteNumber);
        ASSERT_LE(note, chosen->maximumNoteNumber);
        const auto& [referenceSamples, component] = reference(*chosen);

        // The note plays the same sample faster or slower by the ratio of the note to the key
        // centre: its render over the stretch that covers the same part of the sample is the
        // reference, stretched in time, and its strongest component sits at ratio × the reference's.
        const double ratio = std::pow(2.0, (note - chosen->noteNumber) / 12.0);
        const auto frames = static_cast<std::size_t>(std::round(kReferenceFrames / ratio));
        const std::vector<float> played = renderNote(*node, static_cast<std::uint8_t>(note), frames);
        const auto amplitude = [&](double f) { return kxtest::toneAmplitude(played, kRate, f, 0, frames); };
        const double expected = ratio * component;
        // Within ±0.2 % (3.5 cents): the amplitude there beats the amplitude 0.4 % to either side.
        const double atExpected = amplitude(expected);
        EXPECT_GT(atExpected, amplitude(expected * 1.004));
        EXPECT_GT(atExpected, amplitude(expected / 1.004));
        const double referenceAmplitude =
            kxtest::toneAmplitude(referenceSamples, kRate, component, 0, kReferenceFrames);
        EXPECT_NEAR(atExpected / referenceAmplitude, 1.0, 0.1);
        ++measured;
    }
    // Both maps cover the keyboard up to at least note 108.
    EXPECT_GE(measured, 109);
}

INSTANTIATE_TEST_SUITE_P(Instruments, SamplerInstrument,
                         testing::Values(Instrument{"Square Wave.sfz", 14, 48, 0, 42, 3, 339, 44100},
                                         Instrument{"Piano 1.sfz", 33, 63, 0, 29, 7647, 9335, 22050}),
                         [](const auto& param) {
                             std::string name = std::filesystem::path(param.param.file).stem().string();
                             std::erase(name, ' ');
                             return name;
                         });

} // namespace
