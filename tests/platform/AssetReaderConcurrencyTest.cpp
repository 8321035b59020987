// An asset reader cancelled from another thread while its output delivers buffers.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetReaderWriter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace asset_reader_concurrency_test {

namespace fs = std::filesystem;
using platform::AssetReaderStatus;

class AssetReaderConcurrencyTest : public kxtest::FoldersTest {};

TEST_F(AssetReaderConcurrencyTest, ACancelFromAnotherThreadEndsTheReadingInProgress) {
    // About 9 s at 44100 Hz, enough to need many reads if buffers are small compared with the
    // file.
    constexpr int kFrames = 400000;
    const fs::path source = platform::Paths::temporary() / "long.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(source.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const std::vector<short> zeros(kFrames);
        // The count matters later: a completed reading is expected to deliver exactly kFrames.
        ASSERT_EQ(sf_writef_short(file, zeros.data(), kFrames), kFrames);
        sf_close(file);
    }
    // Repeating with fresh objects lets the cancel land at different points of the reading.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        auto asset = platform::URLAsset::make(source);
        auto reader = platform::AssetReader::make(asset);
        auto output = platform::AssetReaderTrackOutput::make(asset->tracks().front());
        reader->add(output);
        ASSERT_TRUE(reader->startReading());

        std::atomic<bool> firstBufferRead{false};
        // Needs no atomic: only the consumer writes it, and this thread reads it after the join.
        std::int64_t framesRead = 0;
        std::thread consumer([&] {
            while (auto buffer = output->copyNextSampleBuffer()) {
                framesRead += buffer->frameLength();
                firstBufferRead.store(true);
            }
            // Without this store the loop below would spin forever if the first call returned
            // null.
            firstBufferRead.store(true); // also when none came
        });
        while (!firstBufferRead.load()) std::this_thread::yield();
        // Sent once a buffer has arrived, so it meets a reading that is under way while the
        // consumer may be inside copyNextSampleBuffer.
        reader->cancelReading();
        // The consumer leaves its loop only on a null buffer, so this join also shows that the
        // cancel ended the reading.
        consumer.join();

        // A cancel after the last buffer leaves the reading completed.
        const AssetReaderStatus status = reader->status();
        if (status == AssetReaderStatus::Completed) {
            EXPECT_EQ(framesRead, kFrames);
        } else {
            EXPECT_EQ(status, AssetReaderStatus::Cancelled);
            EXPECT_LE(framesRead, kFrames);
        }
        // A cancelled reading is not a failed one, so neither ending may set an error.
        EXPECT_FALSE(reader->error().has_value());
        // Once ended, the output keeps returning null, whichever way the reading ended.
        EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
        reader->cancelReading(); // no longer reading: nothing changes
        EXPECT_EQ(reader->status(), status);
    }
}

} // namespace asset_reader_concurrency_test
