// Loading samples into a sampler node: audio files, raw data, loop points, velocities and key maps;
// and SFZ sample maps.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "NodeRender.hpp"
#include "Platform/Foundation/Log.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "WavPackWriter.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"

namespace {

using samplertest::kernelOf;

/// A mono sine of `frequency` Hz, a whole number of cycles in `seconds`.
std::vector<float> sine(double frequency, double rate, double seconds = 0.5) {
    const double cycles = std::round(frequency * seconds);
    const auto frames = static_cast<std::size_t>(std::round(cycles * rate / frequency));
    std::vector<float> values(frames);
    for (std::size_t i = 0; i < frames; ++i)
        values[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * cycles * i / frames));
    return values;
}

class SamplerLoading : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        node = TWSampler::make();
        renderer = std::make_unique<samplertest::UnitRenderer>(*node->internalAU());
    }
    TWSamplerDSP& kernel() { return kernelOf(*node); }
    std::size_t sampleCount() { return kernel().data->sampleList.size(); }
    const TonewrightCore::SampleBuffer& buffer(std::size_t i) { return *kernel().data->sampleList.at(i); }
    /// The sample the engine would play for the note and velocity, as an index into its list.
    int lookup(unsigned note, unsigned velocity = 100) {
        int found = -2;
        kernel().withEngine([&] {
            const auto* sample = kernel().lookupSample(note, velocity);
            found = -1;
            for (std::size_t i = 0; i < kernel().data->sampleList.size(); ++i)
                if (kernel().data->sampleList[i].get() == sample) found = static_cast<int>(i);
        });
        return found;
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return folder_ / name;
    }
    void writeSine(const std::string& name, double frequency, double rate = 44100) {
        ASSERT_TRUE(kxtest::writeWav(folder_ / name, {sine(frequency, rate)}, rate, 32));
    }
    /// The frequency of note `note` played for half a second.
    double playedFrequency(std::uint8_t note) {
        node->playWithAdjustment(note, 127, 0, 0);
        const auto out = renderer->render(22050);
        node->silence(note);
        renderer->render(64);
        return kxtest::measureSine(coretest::slice(out[0], 0.1, 0.45), coretest::kRate).frequency;
    }

    std::shared_ptr<TWSampler> node;
    std::unique_ptr<samplertest::UnitRenderer> renderer;
};

TEST_F(SamplerLoading, AudioFileReachesTheEngineOneChannelAfterTheOther) {
    ASSERT_TRUE(kxtest::writeWav(folder_ / "stereo.wav", {{1, 2, 3}, {4, 5, 6}}, 48000, 32));
    TWAudioFile file(folder_ / "stereo.wav");
    node->loadTWAudioFile(coretest::mapping(60), file);
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).channelCount, 2);
    EXPECT_EQ(buffer(0).sampleCount, 3);
    EXPECT_EQ(buffer(0).sampleRate, 48000.0f);
    EXPECT_EQ(std::vector<float>(buffer(0).samples, buffer(0).samples + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SamplerLoading, LoopPointsVelocitiesAndKeyMaps) {
    std::vector<float> values(2001, 0.25f);
    const auto raw = [&](TWSampleDescriptor map) {
        return TWSampleDataDescriptor{.sampleDescriptor = map, .sampleRate = 44100, .isInterleaved = false,
                                      .channelCount = 1, .sampleCount = 2001, .data = values.data()};
    };
    struct Case {
        float loopStart;
        float loopEnd;
        float expectedStart;
        float expectedEnd;
    };
    const std::vector<Case> cases = {{0, 0, 0, 2000}, {0.5f, 0, 1000, 2000}, {1000, 1500, 1000, 1500},
                                     {0.25f, 0.75f, 500, 1500}};
    for (const Case& c : cases) {
        TWSampleDescriptor map = coretest::mapping(60);
        map.loopStartPoint = c.loopStart;
        map.loopEndPoint = c.loopEnd;
        node->loadRawSampleData(raw(map));
    }
    TWSampleDescriptor quiet = coretest::mapping(60);
    quiet.isLooping = false;
    node->loadRawSampleData(raw(quiet));
    ASSERT_EQ(sampleCount(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(buffer(i).isLooping);
        EXPECT_EQ(buffer(i).loopStartPoint, cases[i].expectedStart);
        EXPECT_EQ(buffer(i).loopEndPoint, cases[i].expectedEnd);
    }
    EXPECT_FALSE(buffer(cases.size()).isLooping);

    // Velocity ranges choose among samples of one key; -1 answers any velocity.
    node->unloadAllSamples();
    TWSampleDescriptor soft = coretest::mapping(60);
    soft.minimumVelocity = 0;
    soft.maximumVelocity = 63;
    soft.maximumNoteNumber = 71;
    TWSampleDescriptor loud = soft;
    loud.minimumVelocity = 64;
    loud.maximumVelocity = 127;
    TWSampleDescriptor any = coretest::mapping(72);
    any.minimumNoteNumber = 72;
    node->loadRawSampleData(raw(soft));
    node->loadRawSampleData(raw(loud));
    node->loadRawSampleData(raw(any));
    // Until a key map is built, the new samples stay silent.
    EXPECT_EQ(lookup(60), -1);
    node->playWithAdjustment(60, 100, 0, 0);
    EXPECT_EQ(coretest::peak(renderer->render(512)[0]), 0.0f);
    node->buildKeyMap();
    EXPECT_EQ(lookup(60, 10), 0);
    EXPECT_EQ(lookup(60, 100), 1);
    EXPECT_EQ(lookup(80, 5), 2);
    EXPECT_EQ(lookup(80, 127), 2);

    // After unloading nothing plays until samples are loaded and mapped again.
    node->unloadAllSamples();
    node->playWithAdjustment(60, 100, 0, 0);
    EXPECT_EQ(coretest::peak(renderer->render(512)[0]), 0.0f);
    EXPECT_EQ(kernel().data->voice[0].noteNumber, -1);
}

TEST_F(SamplerLoading, SFZGroupKeyMapsOneNote) {
    writeSine("piano C4.wav", 329.6275569);
    const auto sfz = write("one.sfz", "<group> key=64\n<region> lovel=0 hivel=127 sample=piano C4.wav\n");
    platform::LogCapture log;
    node->loadSFZ(sfz);
    EXPECT_TRUE(log.contains("load 64 329.62756 NN range 64-64 vel 0-127 piano C4.wav"));
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).noteNumber, 64);
    EXPECT_EQ(buffer(0).noteFrequency, 329.62756f);
    EXPECT_EQ(buffer(0).minimumNoteNumber, 64);
    EXPECT_EQ(buffer(0).maximumNoteNumber, 64);
    EXPECT_EQ(buffer(0).minimumVelocity, 0);
    EXPECT_EQ(buffer(0).maximumVelocity, 127);
    EXPECT_EQ(buffer(0).sampleRate, 44100.0f);
    EXPECT_EQ(lookup(63), -1);
    EXPECT_EQ(lookup(65), -1);
    EXPECT_NEAR(playedFrequency(64), 329.63, 0.2);
    EXPECT_EQ(playedFrequency(65), 0.0);

    // A compressed sibling is preferred to the file the map names.
    std::vector<std::int32_t> sibling;
    for (float v : sine(329.6275569, 22050)) sibling.push_back(static_cast<std::int32_t>(v * 32767));
    ASSERT_TRUE(kxtest::writeWavPack(folder_ / "piano C4.wv", sibling, 1, 16, 22050));
    node->loadSFZ(folder_.string(), "one.sfz");
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).sampleRate, 22050.0f);
    EXPECT_NEAR(playedFrequency(64), 329.63, 0.2);
}

TEST_F(SamplerLoading, SFZKeyboardSplitLoopsAndEndings) {
    writeSine("low.wav", 130.8128);
    writeSine("high.wav", 523.2511);
    for (const char* name : {"loop.wav", "upper.WAV"}) writeSine(name, 440);
    const auto sfz = write("split.sfz",
                           "// two halves of the keyboard\r\n"
                           "<group> lokey=0 hikey=59 pitch_keycenter=48\r\n"
                           "<region> sample=low.wav\r\n"
                           "<group> lokey=60 hikey=127 pitch_keycenter=72\r\n"
                           "<region> sample=high.wav\r\n"
                           "<region> lovel=100 loop_mode=loop_continuous loop_start=0.25 sample=loop.wav\r\n"
                           "<region> sample=upper.WAV\r\n"
                           "<region> loop_mode=no_loop sample=nothing.aiff\r\n");
    node->loadSFZ(sfz);
    ASSERT_EQ(sampleCount(), 3u);
    EXPECT_EQ(buffer(0).maximumNoteNumber, 59);
    EXPECT_EQ(buffer(1).minimumNoteNumber, 60);
    EXPECT_FALSE(buffer(1).isLooping);
    EXPECT_TRUE(buffer(2).isLooping);
    EXPECT_EQ(buffer(2).minimumVelocity, 100);
    EXPECT_EQ(buffer(2).maximumVelocity, 127);
    EXPECT_EQ(buffer(2).loopStartPoint, 0.25f * buffer(2).endPoint);
    EXPECT_EQ(buffer(2).loopEndPoint, static_cast<float>(buffer(2).sampleCount - 1));
    EXPECT_NEAR(playedFrequency(48), 130.81, 0.1);
    EXPECT_NEAR(playedFrequency(59), 130.8128 * std::pow(2.0, 11 / 12.0), 0.2);
    EXPECT_NEAR(playedFrequency(60), 261.63, 0.2);
}

TEST_F(SamplerLoading, SFZFailures) {
    writeSine("a.wav", 440);
    writeSine("c.wav", 440);
    {
        platform::LogCapture log;
        node->loadSFZ(folder_ / "missing.sfz");
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 0u);
    }
    {
        // A file that will not open stops the reading; what was loaded stays.
        const auto sfz = write("broken.sfz",
                               "<region> sample=a.wav\n<region> sample=missing.wav\n<region> sample=c.wav\n");
        platform::LogCapture log;
        node->loadSFZ(sfz);
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 1u);
        // The region's root is note 60 (no pitch_keycenter).
        EXPECT_NEAR(playedFrequency(60), 440, 0.3);
    }
    {
        // A compressed file that cannot be decoded is skipped; the next region loads.
        write("bad.wv", "not compressed audio");
        const auto sfz = write("skip.sfz", "<region> sample=bad.wv\n<region> sample=c.wav\n");
        testing::internal::CaptureStdout();
        node->loadSFZ(sfz);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Wavpack error loading "), std::string::npos);
        EXPECT_EQ(sampleCount(), 1u);
    }
    {
        // Text that is not ASCII is refused whole; notes are accepted again but find nothing.
        const auto sfz = write("accents.sfz", "<region> sample=\xC3\xA9t\xC3\xA9.wav\n");
        platform::LogCapture log;
        node->loadSFZ(sfz);
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 0u);
        renderer->render(64);
        EXPECT_FALSE(kernel().stoppingAllVoices);
    }
}

} // namespace
