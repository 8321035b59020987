// The disk streamer on the sample, at cycles of 1, 64, 512 and 2048 frames: a loop passes its
// seam frame for frame (over a file longer than 2^24 frames, and where the loop's last block and
// its first share a slot of the reader), an offline render as fast as the machine goes is the
// file to the sample, and a play started right after a load sounds from its first cycle. The
// files are compared with their samples as libsndfile reads them, or with the values written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/DiskStreamer/TWDiskStreamer.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace disk_streamer_time_test {

constexpr std::uint32_t kCycles[] = {1, 64, 512, 2048};

/// Never 0 and different from one frame to the next, so a dropped, repeated or silent frame
/// shows; channel c is offset by c / 4.
float sampleAt(std::uint64_t frame, std::size_t channel) {
    return static_cast<float>(frame % 65521 + 1) / 65536.0F + 0.25F * static_cast<float>(channel);
}

class DiskStreamerTime : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("kx-sampler-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        kxtest::ManagerTest::TearDown();
    }

    /// A 32-bit float WAV file at the engine's rate holding sampleAt(frame + offset, c).
    std::filesystem::path writeFile(std::uint64_t frames, std::size_t channels, std::uint64_t offset = 0) {
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::uint64_t f = 0; f < frames; ++f) data[c][f] = sampleAt(f + offset, c);
        }
        const auto path = folder_ / ("f" + std::to_string(count_++) + ".wav");
        EXPECT_TRUE(kxtest::writeWav(path, data, TWSettings::sampleRate(), 32));
        return path;
    }

    /// A node whose unit is allocated here, to be rendered by renderUnit.
    static std::shared_ptr<TWDiskStreamer> allocatedNode() {
        auto node = TWDiskStreamer::make();
        auto& unit = *node->internalAU();
        unit.setMaximumFramesToRender(kxtest::kMaximumFrames);
        unit.allocateRenderResources();
        return node;
    }

    /// Renders the unit in cycles of `cycle` frames, as the reader has it unless `wait` (the
    /// test then waits for the reader before each cycle). Both channels.
    std::vector<std::vector<float>> renderUnit(TWDiskStreamerAudioUnit& unit, std::size_t frames, std::uint32_t cycle,
                                               bool wait) {
        std::vector<std::vector<float>> out(2);
        std::vector<float> left(cycle);
        std::vector<float> right(cycle);
        for (std::size_t done = 0; done < frames;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(cycle, frames - done));
            if (wait) unit.kernel().waitForReader();
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = static_cast<double>(sampleTime_);
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit.render(flags, stamp, n, 0, list, {}), 0);
            out[0].insert(out[0].end(), left.begin(), left.begin() + n);
            out[1].insert(out[1].end(), right.begin(), right.begin() + n);
            sampleTime_ += n;
            done += n;
        }
        return out;
    }

    std::filesystem::path folder_;
    int count_ = 0;
    std::uint64_t sampleTime_ = 0;
};

TEST_F(DiskStreamerTime, LoopSeamsPassFrameForFrame) {
    // A 32-bit float holds 2^24 + 8195 as 2^24 + 8196, one frame past the file, and 2^24 + 8193
    // as 2^24 + 8192, one frame short of it. With 32 blocks and 3 frames the last block and the
    // first share a slot of the reader.
    constexpr std::uint64_t k2To24 = std::uint64_t{1} << 24;
    const std::uint64_t lengths[] = {k2To24 + 8195, k2To24 + 8193,
                                     TWDiskStreamCache::kSlotCount * std::uint64_t{TWDiskStreamCache::kBlockFrames} + 3};
    for (const std::uint64_t frames : lengths) {
        SCOPED_TRACE(frames);
        const auto path = writeFile(frames, 1);
        const auto file = std::make_shared<TWAudioFile>(path);
        ASSERT_EQ(file->samplesCount(), static_cast<std::int64_t>(frames));
        for (const std::uint32_t cycle : kCycles) {
            SCOPED_TRACE(cycle);
            const auto node = allocatedNode();
            auto& unit = *node->internalAU();
            int passes = 0;
            unit.setLoopCallback([&passes] { ++passes; });
            node->load(file);
            node->setLoopEnabled(true);
            node->start();
            // Two passes over the seam: the play's end, then the loop's.
            constexpr std::uint64_t kAround = 700;
            for (int pass = 1; pass <= 2; ++pass) {
                SCOPED_TRACE(pass);
                node->seek(static_cast<double>(frames - kAround));
                const auto out = renderUnit(unit, 2 * kAround, cycle, true);
                std::vector<std::uint64_t> wrong; // file frames played wrong
                for (std::uint64_t k = 0; k < 2 * kAround; ++k) {
                    const std::uint64_t frame = (frames - kAround + k) % frames;
                    if (out[0][k] != sampleAt(frame, 0)) wrong.push_back(frame);
                }
                EXPECT_EQ(wrong, std::vector<std::uint64_t>{});
                EXPECT_EQ(passes, pass);
            }
            EXPECT_EQ(unit.kernel().underruns(), 0U);
        }
        std::filesystem::remove(path);
    }
}

TEST_F(DiskStreamerTime, OfflineRenderAsFastAsTheMachineGoesIsTheFileAtEveryCycleSize) {
    // Long enough that a render not waiting for the reader outruns it; 1-frame cycles are slow
    // enough to cover a shorter stretch.
    const std::uint64_t frames = static_cast<std::uint64_t>(TWSettings::sampleRate()) * 60;
    const auto path = writeFile(frames, 2);
    double fileRate = 0;
    const auto expected = kxtest::readChannels(path, fileRate);
    ASSERT_EQ(expected.size(), 2U);
    ASSERT_EQ(expected[0].size(), frames);
    const auto file = std::make_shared<TWAudioFile>(path);
    for (const std::uint32_t cycle : kCycles) {
        SCOPED_TRACE(cycle);
        const std::uint64_t length = cycle == 1 ? frames / 16 : frames;
        const auto node = TWDiskStreamer::make();
        TWManager::setOutput(node);
        if (!TWManager::engine()->isRunning()) TWManager::start();
        ASSERT_TRUE(node->internalAU()->isRenderingOffline());
        node->load(file);
        node->start();
        const auto out = filternodes::renderEngine(static_cast<std::uint32_t>(length), cycle);
        std::uint64_t wrong = 0;
        std::uint64_t first = length;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::uint64_t f = 0; f < length; ++f) {
                if (out[c][f] == expected[c][f]) continue;
                ++wrong;
                first = std::min(first, f);
            }
        }
        EXPECT_EQ(wrong, 0U) << "the first at frame " << first;
        EXPECT_EQ(node->internalAU()->kernel().underruns(), 0U);
        TWManager::stop();
    }
}

TEST_F(DiskStreamerTime, APlayStartedRightAfterALoadSoundsFromItsFirstCycle) {
    // Two files told apart by their values; each load replaces what the reader held.
    const std::uint64_t frames = 3 * TWDiskStreamCache::kBlockFrames;
    const std::uint64_t offsets[] = {0, 20000};
    const std::vector<std::shared_ptr<TWAudioFile>> files = {std::make_shared<TWAudioFile>(writeFile(frames, 2, offsets[0])),
                                                             std::make_shared<TWAudioFile>(writeFile(frames, 2, offsets[1]))};
    const auto node = allocatedNode();
    auto& unit = *node->internalAU();
    ASSERT_FALSE(unit.isRenderingOffline());
    for (const std::uint32_t cycle : kCycles) {
        SCOPED_TRACE(cycle);
        for (std::size_t run = 0; run < 10; ++run) {
            SCOPED_TRACE(run);
            node->load(files[run % 2]);
            node->start();
            const auto out = renderUnit(unit, cycle, cycle, false);
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::uint32_t k = 0; k < cycle; ++k) {
                    ASSERT_EQ(out[c][k], sampleAt(k + offsets[run % 2], c)) << "channel " << c << ", frame " << k;
                }
            }
        }
    }
    EXPECT_EQ(unit.kernel().underruns(), 0U);
}

} // namespace disk_streamer_time_test
