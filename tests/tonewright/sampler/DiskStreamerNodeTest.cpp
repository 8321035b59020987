// The disk streamer node: construction, loading (mono and stereo only), the ranges it sends,
// volume routes, and a play through its unit to the completion closure.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Log.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/DiskStreamer/TWDiskStreamer.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace disk_streamer_node_test {

// Tests the node from its own calls down to the kernel of its unit, which holds the ranges and the
// volume that the tests read back. The fixture writes short WAV files of a known pattern and
// renders the unit directly, without an engine, so expected samples can be worked out from the
// frame number. A test that renders must first set the maximum frame count and allocate the unit,
// then load and start the node. Closures run within the calls made here, so plain counters are
// enough to check them.
class DiskStreamerNode : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The output rate equals the rate the files are written at, so one rendered frame is one
        // file frame and samples can be compared without interpolation.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    }

    std::shared_ptr<TWAudioFile> file(std::size_t frames, std::size_t channels) {
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
        for (std::size_t c = 0; c < channels; ++c) {
            // Values climb from 0.25 to 0.349 and start again every 100 frames; none is 0, so
            // silence can't pass for the file. All channels are alike.
            for (std::size_t f = 0; f < frames; ++f) data[c][f] = 0.25F + static_cast<float>(f % 100) / 1000.0F;
        }
        // The running number keeps a second file in the same test from overwriting the first.
        const auto path = folder_ / ("f" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(kxtest::writeWav(path, data, 44100, 32));
        return std::make_shared<TWAudioFile>(path);
    }

    /// Renders the node's unit, allocated, in cycles of 512 frames; the left channel.
    std::vector<float> render(TWDiskStreamerAudioUnit& unit, std::size_t frames) {
        std::vector<float> out;
        std::vector<float> left(512);
        std::vector<float> right(512);
        for (std::size_t done = 0; done < frames;) {
            // The last cycle may be shorter: 3001 frames are five cycles of 512 and one of 441.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, frames - done));
            // Waiting before each cycle keeps a slow disk from showing up as silence in the
            // output.
            unit.kernel().waitForReader();
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = static_cast<double>(done);
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit.render(flags, stamp, n, 0, list, {}), 0);
            out.insert(out.end(), left.begin(), left.begin() + n);
            done += n;
        }
        return out;
    }

    int count = 0;
};

TEST_F(DiskStreamerNode, ConstructionRegistersTheGeneratorAndHandsOverVolumeAndClosures) {
    int loads = 0;
    auto node = TWDiskStreamer::make(0.5, {}, [&] { ++loads; });
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->internalAU()->audioUnitName(), "Local TWDiskStreamer");
    EXPECT_EQ(node->internalAU()->componentVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(TWDiskStreamer::ComponentDescription.componentType, platform::ComponentType::Generator);
    EXPECT_EQ(TWDiskStreamer::ComponentDescription.componentSubType, platform::fourCC("twds"));
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    ASSERT_NE(node->volumeParameter(), nullptr);
    EXPECT_FLOAT_EQ(node->internalAU()->kernel().volumeTarget(), 0.5F);
    EXPECT_EQ(node->size(), 0U);
    EXPECT_FALSE(node->originalSampleRate().has_value());
    // The third argument is the load closure, and construction alone must not call it.
    EXPECT_EQ(loads, 0);
}

TEST_F(DiskStreamerNode, LoadSetsTheWholeFileAsRangesAndRefusesMoreThanTwoChannels) {
    int loads = 0;
    auto node = TWDiskStreamer::make(1, {}, [&] { ++loads; });
    const auto& kernel = node->internalAU()->kernel();
    // Before any load every point is 0.
    node->start();
    EXPECT_EQ(kernel.endPoint(), 0.0F);
    EXPECT_EQ(kernel.loopEndPoint(), 0.0F);
    EXPECT_TRUE(node->isStarted());
    EXPECT_EQ(node->normalizedPosition(), 0.0); // an empty range, not 0 / 0
    node->stop();

    const auto mono = file(44100, 1);
    node->load(mono);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(node->size(), 44100U);
    EXPECT_EQ(node->originalSampleRate(), 44100.0);
    EXPECT_EQ(kernel.endPoint(), 44100.0F);
    EXPECT_EQ(kernel.loopStartPoint(), 0.0F);
    EXPECT_EQ(kernel.loopEndPoint(), 44100.0F);
    EXPECT_EQ(node->loadedFile(), mono);

    platform::LogCapture log;
    // Six channels are refused before anything changes: size, file and closure count stay those of
    // the mono load.
    node->load(file(10, 6));
    EXPECT_TRUE(log.contains("TWDiskStreamer currently only supports mono or stereo samples"));
    EXPECT_EQ(node->size(), 44100U);
    EXPECT_EQ(node->loadedFile(), mono);
    EXPECT_EQ(loads, 1);
}

TEST_F(DiskStreamerNode, VolumeGoesToTheUnitBeforeAllocationAndToTheTreeAfter) {
    auto node = TWDiskStreamer::make(0.5);
    auto& unit = *node->internalAU();
    // This puts the unit out of step with the node, which still holds 0.5. If the node sent its
    // equal volume after all, the 3 would be overwritten.
    unit.setVolume(3); // not through the node
    node->setVolume(0.5);
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 3.0F) << "an equal volume sends nothing";
    node->setVolume(0.8);
    EXPECT_FLOAT_EQ(unit.kernel().volumeTarget(), 0.8F);

    unit.setMaximumFramesToRender(512);
    unit.allocateRenderResources();
    node->setRampDuration(0);
    node->load(file(4000, 1));
    node->start();
    // Frame 100 starts the pattern again at 0.25, so the expected sample is 0.8 * 0.25 = 0.2.
    EXPECT_FLOAT_EQ(render(unit, 512)[100], 0.8F * (0.25F + 0.1F * 0));
    node->setVolume(20); // through the tree, as a ramp event, clamped by the unit
    const auto out = render(unit, 512);
    // The second render goes on from frame 512, so out[511] is file frame 1023: 0.25 + 0.023 =
    // 0.273, times the clamped volume of 10 gives 2.73.
    EXPECT_FLOAT_EQ(out[511], 10.0F * (0.25F + static_cast<float>(1023 % 100) / 1000.0F));
    // The node reports the 20 it was given, although the unit plays at 10.
    EXPECT_EQ(node->volume(), 20);
    unit.deallocateRenderResources();
}

TEST_F(DiskStreamerNode, PlaysTheFileThenCallsTheCompletionClosureOnce) {
    int completions = 0;
    auto node = TWDiskStreamer::make(1, [&] { ++completions; });
    auto& unit = *node->internalAU();
    unit.setMaximumFramesToRender(512);
    unit.allocateRenderResources();
    node->load(file(3000, 2));
    node->start();
    // One frame more than the file holds: the play ends, and the closure runs, in that extra
    // silent frame.
    const auto out = render(unit, 3001);
    for (std::size_t f = 0; f < 3000; ++f) ASSERT_FLOAT_EQ(out[f], 0.25F + static_cast<float>(f % 100) / 1000.0F) << f;
    EXPECT_EQ(out[3000], 0.0F);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(node->isStarted());

    node->setLoopEnabled(true);
    node->start();
    render(unit, 1500);
    EXPECT_NEAR(node->normalizedPosition(), 1500, 1e-6);
    // These frames cross the loop's seam at 3000. Passing it must not count as a completion, so
    // the counter stays at 1.
    render(unit, 3000);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(node->isStarted());
    unit.deallocateRenderResources();
}

} // namespace disk_streamer_node_test
