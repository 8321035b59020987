// The wave-table node: construction, the points and values it sends to its unit, loading and its
// refusals, temporary regions, and the closures the unit calls.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Log.hpp"
#include "NodeRender.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/WaveTable/TWWaveTable.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace wave_table_node_test {

/// Left channel of frame f; the right is its negative.
float sampleAt(std::size_t f) { return static_cast<float>(f % 1000) / 2000.0F + 0.01F; }

// Sets values on a wave-table node and reads back what arrived in the kernel of its audio unit,
// rendering where the sound itself matters. The node keeps each point as it was set and clamps it
// to the file's length only on the way to the unit. Points, rate and volume that equal the stored
// ones are not sent, which the tests show by changing the unit directly and finding that change
// still there. Sample files hold a known ramp, so each expected output frame can be worked out
// from its table position.
class WaveTableNode : public samplertest::TempFolderTest {
protected:
    // The base set-up comes first, because file() writes into the folder it makes. The audio
    // format is a global setting; at 44100 Hz a file of the same rate is read one table frame per
    // output frame at rate 1.
    void SetUp() override {
        TempFolderTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    }

    // Writes a file whose second channel is the first one negated, so swapped or doubled channels
    // show up. The ramp runs from 0.01 to 0.5095 and starts again every 1000 frames. It is never
    // 0, so a sample cannot be mistaken for silence.
    std::shared_ptr<TWAudioFile> file(std::size_t frames, std::size_t channels, double rate = 44100) {
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t f = 0; f < frames; ++f) data[c][f] = c == 1 ? -sampleAt(f) : sampleAt(f);
        }
        // The counter gives w0.wav, w1.wav and so on, so one test can hold several files at once.
        const auto path = folder_ / ("w" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(kxtest::writeWav(path, data, rate, 32));
        return std::make_shared<TWAudioFile>(path);
    }

    int count = 0;
};

TEST_F(WaveTableNode, ConstructionHandsTheUnitItsInitialValuesWithoutAttaching) {
    // No file is given, so there is no length to clamp to: 10 and 20 reach the kernel although the
    // node's size is 0. The loop points start out equal to the start and end points.
    auto node = TWWaveTable::make(nullptr, 10, 20, 0.5, 0.25);
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(TWWaveTable::ComponentDescription.componentType, platform::fourCC("aumu"));
    EXPECT_EQ(TWWaveTable::ComponentDescription.componentSubType, platform::fourCC("smpl"));
    EXPECT_EQ(node->internalAU()->audioUnitName(), "Local TWWaveTable");
    EXPECT_EQ(node->internalAU()->componentVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    EXPECT_EQ(node->avAudioNode()->engine(), nullptr) << "attached only when first connected";
    ASSERT_NE(node->rateParameter(), nullptr);
    ASSERT_NE(node->volumeParameter(), nullptr);
    const auto& kernel = node->internalAU()->kernel();
    EXPECT_EQ(kernel.startPoint(), 10.0F);
    EXPECT_EQ(kernel.endPoint(), 20.0F);
    EXPECT_EQ(kernel.loopStartPoint(), 10.0F);
    EXPECT_EQ(kernel.loopEndPoint(), 20.0F);
    EXPECT_DOUBLE_EQ(kernel.rate(), 0.5);
    EXPECT_FLOAT_EQ(kernel.volumeTarget(), 0.25F);
    EXPECT_EQ(node->size(), 0U);
    EXPECT_FALSE(node->originalSampleRate().has_value());
    EXPECT_EQ(node->position(), 0.0);
    EXPECT_EQ(node->internalAU()->size(), 2U) << "no tables before a file or maximumSamples";

    // The sixth argument sets up tables of 3000 frames at construction, so both sizes are known
    // before any file is loaded.
    auto sized = TWWaveTable::make(nullptr, 0, 0, 1, 1, 3000);
    EXPECT_EQ(sized->internalAU()->size(), 3000U);
    EXPECT_EQ(sized->size(), 3000U);
}

TEST_F(WaveTableNode, WithoutAUnitThePositionIsZero) {
    // The factory builds a unit of another type, so the node finds no wave-table unit and
    // internalAU() is null.
    TWWaveTable::setUnitFactoryForTesting([](const platform::ComponentDescription& description, std::uint32_t options) {
        return std::static_pointer_cast<platform::AudioUnit>(
            platform::AudioUnit::make<platform::RecordingUnit>(description, options));
    });
    const auto node = TWWaveTable::make(nullptr, 10, 20, 1, 1, 3000);
    // The factory is static. Clearing it right after construction keeps later nodes, and later
    // tests, from getting the replacement unit.
    TWWaveTable::setUnitFactoryForTesting({});
    EXPECT_EQ(node->internalAU(), nullptr);
    // The size comes from the node's own maximumSamples and does not need the unit.
    EXPECT_EQ(node->size(), 3000U);
    EXPECT_EQ(node->normalizedPosition(), 0.0);
    EXPECT_EQ(node->position(), 0.0);
    node->play(1000, 500);
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(node->position(), 0.0);
}

TEST_F(WaveTableNode, PointsAreStoredAsSetAndReachTheUnitClampedOnlyWhenChanged) {
    auto node = TWWaveTable::make(file(1200, 1));
    auto& unit = *node->internalAU();
    // The file has 1200 frames: the node answers with the 5000 it was given, while the kernel gets
    // 1200.
    node->setStartPoint(5000);
    EXPECT_EQ(node->startPoint(), 5000U);
    EXPECT_EQ(unit.kernel().startPoint(), 1200.0F);

    // An equal value sends nothing: what was set on the unit directly stays.
    unit.setStartPoint(7);
    unit.setEndPoint(8);
    unit.setLoopStartPoint(9);
    unit.setLoopEndPoint(11);
    // All four values equal what the node has stored. The start point is compared with the stored
    // 5000, not with the 1200 that was sent, so even this one counts as unchanged.
    node->setStartPoint(5000);
    node->setEndPoint(1200);
    node->setLoopStartPoint(0);
    node->setLoopEndPoint(1200);
    EXPECT_EQ(unit.kernel().startPoint(), 7.0F);
    EXPECT_EQ(unit.kernel().endPoint(), 8.0F);
    EXPECT_EQ(unit.kernel().loopStartPoint(), 9.0F);
    EXPECT_EQ(unit.kernel().loopEndPoint(), 11.0F);
    // The largest 32-bit value also clamps to 1200, as the stored value did. It is sent all the
    // same, because the comparison is made before clamping, and it replaces the 11 set on the
    // unit.
    node->setLoopEndPoint(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(unit.kernel().loopEndPoint(), 1200.0F);

    // start() hands all four points again, clamped.
    node->start();
    EXPECT_EQ(unit.kernel().startPoint(), 1200.0F);
    EXPECT_EQ(unit.kernel().endPoint(), 1200.0F);
    EXPECT_EQ(unit.kernel().loopStartPoint(), 0.0F);
    node->stop();
    EXPECT_FALSE(node->isStarted());

    // The ramp duration goes every time.
    node->setRampDuration(0.25);
    // The unit is moved to 0.5 directly, so finding 0.25 there afterwards proves that an equal
    // duration was sent again.
    unit.setRampDuration(0.5);
    node->setRampDuration(0.25);
    EXPECT_EQ(unit.rampDuration(), 0.25);
    // NaN and negative durations are refused, and the node keeps the last good one.
    node->setRampDuration(std::nan(""));
    node->setRampDuration(-1);
    EXPECT_EQ(node->rampDuration(), 0.25);
}

TEST_F(WaveTableNode, RateAndVolumeGoToTheUnitBeforeAllocationAndThroughTheTreeAfter) {
    auto node = TWWaveTable::make(file(4000, 1), 0, 0, 1, 1);
    auto& unit = *node->internalAU();
    // These two values bypass the node, which still holds 1 for both, and mark whether anything
    // was sent.
    unit.setVolume(3);
    unit.setRate(2);
    node->setVolume(1);
    node->setRate(1);
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 3.0F) << "an equal volume sends nothing";
    EXPECT_DOUBLE_EQ(unit.kernel().rate(), 2.0) << "an equal rate sends nothing";
    node->setVolume(0.5);
    node->setRate(1);
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 0.5F);
    // The node already holds 1 while the unit holds 2, so setting 1 alone would send nothing.
    // Going through −1 makes the next call a change.
    node->setRate(-1);
    node->setRate(1);
    EXPECT_DOUBLE_EQ(unit.kernel().rate(), 1.0);
    // Values that are not finite are refused by the node itself, so its stored 0.5 and 1 stay.
    for (const double hostile : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        node->setVolume(hostile);
        node->setRate(hostile);
    }
    EXPECT_EQ(node->volume(), 0.5);
    EXPECT_EQ(node->rate(), 1.0);
    // Beyond the float range: held by the unit at its limits, no undefined conversion.
    node->setVolume(1e300);
    node->setRate(-1e300);
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 10.0F);
    EXPECT_DOUBLE_EQ(unit.kernel().rate(), -10.0);
    // Puts both back in range, so the check after the next change can tell the old values from the
    // new.
    node->setVolume(0.5);
    node->setRate(1);

    // From here on the setters take the other route, so the kernel's values no longer follow at
    // once.
    samplertest::UnitRenderer renderer(unit);
    // Without a ramp the new volume and rate hold in full from the first rendered frame, which the
    // comparisons below rely on.
    node->setRampDuration(0);
    node->setVolume(2);
    node->setRate(0.5);
    // Through the tree: the kernel takes them up at its next render, not now.
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 0.5F);
    EXPECT_DOUBLE_EQ(unit.kernel().rate(), 1.0);
    node->start();
    const auto out = renderer.render(9);
    // Rate 0.5: frame k reads the table at k / 2, between two samples every other frame.
    for (std::size_t k = 0; k < 9; k += 2) EXPECT_FLOAT_EQ(out[0][k], 2.0F * sampleAt(k / 2)) << k;
    // Frame 1 reads the table at 0.5, the mean of 0.01 and 0.0105, and doubles it: 0.0205.
    EXPECT_NEAR(out[0][1], 2.0F * (sampleAt(0) + sampleAt(1)) / 2.0F, 1e-6);
}

TEST_F(WaveTableNode, LoadResetsThePointsAndRefusesWhatItCannotHold) {
    int loads = 0;
    // The points 100 and 200, and the loop start below, differ from what a load sets, so each
    // reset is visible.
    auto node = TWWaveTable::make(nullptr, 100, 200, 1, 1, 0, {}, [&] { ++loads; });
    auto& unit = *node->internalAU();
    node->setLoopStartPoint(50);
    const auto first = file(1500, 2, 48000);
    node->load(first);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(node->maximumSamples(), 1500U) << "the tables are set up for the first file";
    EXPECT_EQ(unit.size(), 1500U);
    EXPECT_EQ(node->size(), 1500U);
    EXPECT_EQ(node->originalSampleRate(), 48000.0);
    EXPECT_EQ(node->avAudiofile(), first);
    EXPECT_EQ(node->startPoint(), 0U);
    EXPECT_EQ(node->endPoint(), 1500U);
    EXPECT_EQ(node->loopStartPoint(), 0U);
    EXPECT_EQ(node->loopEndPoint(), 1500U);
    EXPECT_EQ(unit.kernel().startPoint(), 0.0F);
    EXPECT_EQ(unit.kernel().endPoint(), 1500.0F);
    EXPECT_EQ(unit.kernel().loopStartPoint(), 0.0F);
    EXPECT_EQ(unit.kernel().loopEndPoint(), 1500.0F);

    // A file that must be refused and the text its refusal logs. The first has 100 frames and
    // would fit, but has three channels; the second is mono and one frame longer than the tables.
    struct Refused {
        std::size_t frames;
        std::size_t channels;
        const char* message;
    };
    for (const Refused& c : {Refused{100, 3, "TWWaveTable currently only supports mono or stereo samples"},
                             Refused{1501, 1, "does not fit tables of 1500"}}) {
        platform::LogCapture log;
        // A refusal must leave everything from the first load in place: the file, the sizes and
        // the end point. The load callback is not called again.
        node->load(file(c.frames, c.channels));
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_EQ(node->avAudiofile(), first);
        EXPECT_EQ(node->size(), 1500U);
        EXPECT_EQ(unit.kernel().endPoint(), 1500.0F);
        EXPECT_EQ(loads, 1);
    }

    // The previous file keeps playing, both channels, read at 48 kHz ÷ 44.1 kHz frames per
    // frame: frame f lies at x = f × 48000 / 44100 of the file, where its ramp reads x / 2000 + 0.01.
    samplertest::UnitRenderer renderer(unit);
    node->start();
    // The last frame reads the file at 899 × 48000 / 44100 ≈ 978.5, still short of frame 1000
    // where the ramp starts again. Between two samples of a straight ramp, interpolation gives the
    // ramp itself, so one formula covers every frame.
    const auto out = renderer.render(900);
    for (std::size_t f = 0; f < 900; ++f) {
        const double x = static_cast<double>(f) * 48000.0 / 44100.0;
        ASSERT_NEAR(out[0][f], x / 2000.0 + 0.01, 1e-5) << f;
        ASSERT_NEAR(out[1][f], -(x / 2000.0 + 0.01), 1e-5) << f;
    }
}

TEST_F(WaveTableNode, TemporaryRegionsPlayTheirFramesAndTheUnitCallsTheClosures) {
    int completions = 0;
    int loops = 0;
    auto node = TWWaveTable::make(file(1200, 1), 0, 0, 1, 1, 0, [&] { ++completions; });
    node->setLoopCallback([&] { ++loops; });
    auto& unit = *node->internalAU();
    samplertest::UnitRenderer renderer(unit);

    node->play(1000, 500); // 1000 + 500 lies past the file: up to its end
    EXPECT_TRUE(node->isStarted());
    auto out = renderer.render(300);
    // Frames 1000 to 1199 give 200 samples and the other 100 are silence. The completion comes
    // once, however much is rendered after the end.
    for (std::size_t k = 0; k < 200; ++k) ASSERT_FLOAT_EQ(out[0][k], sampleAt(1000 + k)) << k;
    for (std::size_t k = 200; k < 300; ++k) ASSERT_EQ(out[0][k], 0.0F) << k;
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(node->isStarted());

    // The temporary points were dropped: a plain play covers the whole file.
    node->playTo(300, 400);
    out = renderer.render(150);
    EXPECT_FLOAT_EQ(out[0][0], sampleAt(300));
    // The end is exclusive: 300 to 400 plays 100 frames, the last of them 399, and output frame
    // 100 is silent.
    EXPECT_FLOAT_EQ(out[0][99], sampleAt(399));
    EXPECT_EQ(out[0][100], 0.0F);
    EXPECT_EQ(completions, 2);
    // The start itself lies far past the file, so nothing is left to play, and the completion
    // still has to arrive within ten frames.
    node->play(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max());
    renderer.render(10);
    EXPECT_EQ(completions, 3) << "from + length beyond 32 bits ends at the file's end";

    node->setLoopEnabled(true);
    node->start();
    out = renderer.render(600);
    EXPECT_FLOAT_EQ(out[0][599], sampleAt(599));
    EXPECT_NEAR(node->position(), node->normalizedPosition() * 1200, 1e-9);
    // At rate 1 and equal sample rates, 600 output frames move the position by 600 table frames.
    EXPECT_NEAR(node->position(), 600, 1e-6);
    // 600 + 1200 = 1800 frames pass the loop's end at 1200 once. That calls the loop callback and
    // not the completion.
    renderer.render(1200);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(completions, 3);
    EXPECT_TRUE(node->isStarted());
    // No render follows, so the node must report itself stopped without waiting for one.
    node->stop(60);
    EXPECT_FALSE(node->isStarted());
}

} // namespace wave_table_node_test
