// The wave-table player's unit: tables made once and filled channel by channel, MIDI notes
// starting and stopping the play, the ramped rate, and refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWWaveTableAudioUnit.hpp"

namespace wave_table_unit_test {

// Drives the wave-table unit directly, without a node around it. Tables have to be set up before
// samples are loaded. The start and end points then bound the play, which start() or a MIDI
// note-on begins and the render calls carry forward. The fixture counts the completion and load
// callbacks and keeps the running sample time, so consecutive renders within a test continue one
// stream.
class WaveTableUnit : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<TWWaveTableAudioUnit>(platform::ComponentDescription{}, 0);
        // The frame limit is set before the resources are allocated for it. The largest render in
        // these tests is 1001 frames.
        unit->setMaximumFramesToRender(1024);
        unit->allocateRenderResources();
        unit->setCompletionHandler([this] { ++completions; });
        unit->setLoadCompletionHandler([this] { ++loads; });
    }
    void TearDown() override { unit->deallocateRenderResources(); }

    /// Channel-after-channel samples of a stereo sample: left f / 1000, right −f / 1000.
    static std::vector<float> stereoSamples(std::uint32_t frames) {
        // The channels lie one after the other, not interleaved: with 1000 frames, the right
        // channel begins at index 1000.
        std::vector<float> samples(std::size_t{frames} * 2);
        for (std::uint32_t f = 0; f < frames; ++f) {
            samples[f] = static_cast<float>(f) / 1000.0F;
            samples[frames + f] = -static_cast<float>(f) / 1000.0F;
        }
        return samples;
    }

    void loadStereo(std::uint32_t frames) {
        // Sizes count the samples of both channels together, so 1000 frames need 2000, while the
        // end point counts frames.
        ASSERT_TRUE(unit->setupAudioFileTable(frames * 2));
        const auto samples = stereoSamples(frames);
        ASSERT_TRUE(unit->loadAudioData(samples.data(), frames * 2, 44100, 2));
        unit->setStartPoint(0);
        unit->setEndPoint(static_cast<float>(frames));
    }

    void sendMIDI(std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
        // Status and two data bytes, sent for immediate effect. The tests render afterwards before
        // they look at the result.
        const std::uint8_t bytes[3] = {status, note, velocity};
        unit->scheduleMIDIEventBlock()(platform::kEventSampleTimeImmediate, 0, 3, bytes);
    }

    std::vector<std::vector<float>> render(std::uint32_t frames) {
        // The buffers start at 9, a value none of the samples has, so a frame the unit fails to
        // write cannot pass for silence.
        std::vector<std::vector<float>> out(2, std::vector<float>(frames, 9.0F));
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        // One channel per buffer, sized in bytes: four for each float.
        list.buffers[0] = {1, frames * 4, out[0].data()};
        list.buffers[1] = {1, frames * 4, out[1].data()};
        platform::RenderActionFlags flags = 0;
        platform::AudioTimeStamp stamp;
        stamp.sampleTime = sampleTime;
        stamp.flags = platform::TimeStampFlag::SampleTimeValid;
        EXPECT_EQ(unit->render(flags, stamp, frames, 0, list, {}), 0);
        // Moves the time on, so the next call asks for the frames that follow.
        sampleTime += frames;
        return out;
    }

    std::shared_ptr<TWWaveTableAudioUnit> unit;
    int completions = 0;
    int loads = 0;
    double sampleTime = 0;
};

TEST_F(WaveTableUnit, StereoSamplePlaysLeftOnChannelZeroAndRightOnOne) {
    loadStereo(1000);
    EXPECT_EQ(unit->size(), 1000U);
    EXPECT_EQ(loads, 1);
    unit->start();
    // One frame more than the sample holds, to see the silence after it and the completion.
    const auto out = render(1001);
    for (std::uint32_t f = 0; f < 1000; ++f) {
        ASSERT_FLOAT_EQ(out[0][f], static_cast<float>(f) / 1000.0F) << f;
        ASSERT_FLOAT_EQ(out[1][f], -static_cast<float>(f) / 1000.0F) << f;
    }
    EXPECT_EQ(out[0][1000], 0.0F);
    EXPECT_EQ(completions, 1);
}

TEST_F(WaveTableUnit, MonoSampleFillsBothTablesAndTheLastFrameLeansOnTheGuard) {
    // Room for 100 frames in each of two tables; the mono sample below fills both from the same
    // 100 values.
    ASSERT_TRUE(unit->setupAudioFileTable(200));
    std::vector<float> samples(100, 1.0F);
    // At 22050 Hz in a 44100 Hz output the position moves half a frame at a time, so 100 table
    // frames last 200 output frames.
    ASSERT_TRUE(unit->loadAudioData(samples.data(), 100, 22050, 1));
    unit->setEndPoint(100);
    unit->start();
    const auto out = render(200);
    for (std::uint32_t f = 0; f < 199; ++f) {
        ASSERT_FLOAT_EQ(out[0][f], 1.0F) << f;
        ASSERT_FLOAT_EQ(out[1][f], 1.0F) << f;
    }
    EXPECT_FLOAT_EQ(out[0][199], 0.5F); // frame 99.5: halfway to the extra zero frame
}

TEST_F(WaveTableUnit, SecondSetUpChangesNothingAndLoadingBeforeSetUpIsRefused) {
    platform::LogCapture log;
    const float one = 1.0F;
    // Without tables the samples are refused with an error in the log, and the load callback stays
    // silent.
    EXPECT_FALSE(unit->loadAudioData(&one, 1, 44100, 1));
    EXPECT_TRUE(log.contains("loadAudioData before setupAudioFileTable"));
    EXPECT_EQ(loads, 0);
    loadStereo(1000);
    // The second set-up returns false and keeps both the size and the loaded samples: frame 500
    // still reads 500 / 1000.
    EXPECT_FALSE(unit->setupAudioFileTable(100));
    EXPECT_EQ(unit->size(), 1000U);
    unit->start();
    EXPECT_FLOAT_EQ(render(600)[0][500], 0.5F);
}

TEST_F(WaveTableUnit, NoteOnStartsAtVelocityVolumeAndNoteOffStopsWithoutCompletion) {
    loadStereo(1000);
    // A note-on for channel 3. The notes further down use channel 0, so the channel does not
    // decide whether the unit plays. Velocity 64 gives a volume of 64 / 127, and table frame 10
    // holds 0.010.
    sendMIDI(0x93, 60, 64);
    auto out = render(100);
    EXPECT_FLOAT_EQ(out[0][10], 64.0F / 127.0F * 0.010F);
    EXPECT_TRUE(unit->isPlaying());
    // The first 100 of 1000 frames have played, so the sample is cut off rather than finished, and
    // no completion is due.
    sendMIDI(0x80, 60, 0);
    out = render(100);
    for (float x : out[0]) ASSERT_EQ(x, 0.0F);
    EXPECT_FALSE(unit->isPlaying());
    EXPECT_EQ(completions, 0);
    // A note-on restarts from the start point.
    sendMIDI(0x90, 61, 127);
    out = render(10);
    // Velocity 127 is full volume. Frame 5 reads 0.005, so the play began at the start point and
    // not where it was stopped.
    EXPECT_FLOAT_EQ(out[0][5], 0.005F);
}

TEST_F(WaveTableUnit, RateRampGrowsTheStepFrameByFrame) {
    loadStereo(1000);
    // A ramp of 100 frames at 44100 Hz.
    unit->setRampDuration(100.0 / 44100.0);
    unit->start();
    // One frame at rate 1 comes first, so the ramp has a settled rate to leave from.
    render(1);
    unit->parameterTree()->parameterWithAddress(TWWaveTableDSPKernel::kRateAddress)->setValue(2);
    const auto out = render(200);
    std::vector<float> steps;
    // The table rises by 1 / 1000 per frame, so the difference between neighbouring outputs, times
    // 1000, is the step in force there.
    for (std::size_t f = 1; f < out[0].size(); ++f) steps.push_back((out[0][f] - out[0][f - 1]) * 1000.0F);
    EXPECT_NEAR(steps.front(), 1.0F, 0.05F);
    EXPECT_NEAR(steps.back(), 2.0F, 1e-3F);
    for (std::size_t i = 1; i < 100; ++i) ASSERT_GE(steps[i] + 1e-3F, steps[i - 1]) << i;
    // The two bounds rule out a jump: one at the ramp's start would give 2 at step 40 already, and
    // one at its end would leave 1 at step 60.
    EXPECT_GT(steps[60], 1.1F);
    EXPECT_LT(steps[40], 1.9F);
}

TEST_F(WaveTableUnit, HostileSizesAndValuesNeitherCrashNorReachTheOutput) {
    // Fewer samples than channels, odd channel counts, NaN samples, absurd rates.
    ASSERT_TRUE(unit->setupAudioFileTable(64));
    std::vector<float> samples(96, std::numeric_limits<float>::quiet_NaN());
    // Two samples over three channels do not make one whole frame, yet the load is accepted.
    EXPECT_TRUE(unit->loadAudioData(samples.data(), 2, 44100, 3));
    EXPECT_TRUE(unit->loadAudioData(samples.data(), 96, 44100, 3));
    EXPECT_TRUE(unit->loadAudioData(samples.data(), 96, std::numeric_limits<float>::infinity(), 0));
    EXPECT_TRUE(unit->loadAudioData(samples.data(), 96, 44100, 1));
    // The end point cannot be compared with any position, the rate is far out of range and the
    // volume is negative; with NaN in the tables, the output must still be finite.
    unit->setEndPoint(std::numeric_limits<float>::quiet_NaN());
    unit->setRate(1e30);
    unit->setVolume(-5);
    unit->start();
    const auto hostile = render(64);
    for (float x : hostile[0]) ASSERT_TRUE(std::isfinite(x));
    // After destroy() a start is harmless and renders silence.
    unit->destroy();
    unit->start();
    const auto out = render(64);
    for (float x : out[0]) ASSERT_EQ(x, 0.0F);
    auto other = platform::AudioUnit::make<TWWaveTableAudioUnit>(platform::ComponentDescription{}, 0);
    // The largest 32-bit size is refused by the return value.
    EXPECT_FALSE(other->setupAudioFileTable(0xFFFFFFFFU));
}

} // namespace wave_table_unit_test
