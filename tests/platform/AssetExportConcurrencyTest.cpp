// The export session's state read and its cancellation made from other threads while it runs.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace asset_export_concurrency_test {

namespace fs = std::filesystem;
using platform::AssetExportSession;
using platform::AssetExportSessionStatus;

// Writes interleaved stereo, hence two shorts for each frame; 480000 frames at 48000 Hz make 10 s.
void writeSilence(const fs::path& path, int frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> zeros(static_cast<std::size_t>(frames) * 2);
    sf_writef_short(file, zeros.data(), frames);
    sf_close(file);
}

class AssetExportConcurrencyTest : public kxtest::FoldersTest {};

TEST_F(AssetExportConcurrencyTest, StatusIsReadAndTheExportCancelledFromOtherThreads) {
    const fs::path source = platform::Paths::temporary() / "long.wav";
    writeSilence(source, 480000);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "completed");
        const fs::path output = platform::Paths::temporary() / (cancel ? "cancelled.caf" : "done.caf");
        // Each pass needs its own session, since a session refuses a second export with
        // std::logic_error.
        auto session = AssetExportSession::make(platform::URLAsset::make(source), platform::AssetExportPreset::Passthrough);
        ASSERT_NE(session, nullptr);
        session->setOutputURL(output);
        session->setOutputFileType(platform::FileType::CoreAudioFormat);
        std::promise<void> done;
        auto finished = done.get_future();
        std::atomic<bool> stop{false};
        std::atomic<int> exporting{0};
        // The watcher starts before the export, so its reads can overlap the start, the run and
        // the end. It keeps polling until told to stop.
        std::thread watcher([&] {
            while (!stop.load()) {
                if (session->status() == AssetExportSessionStatus::Exporting) exporting.fetch_add(1);
                (void)session->error();
                (void)session->outputURL();
                std::this_thread::yield();
            }
        });
        // The promise takes one value only; a second completion call would throw from set_value.
        session->exportAsynchronously([&done] { done.set_value(); });
        std::thread canceller;
        // Started after the export, so the cancel races the running copy and may land at any point
        // of it, even after its end.
        if (cancel) canceller = std::thread([&] { session->cancelExport(); });
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        if (canceller.joinable()) canceller.join();
        // The watcher is stopped and joined before this pass ends, because it uses the session and
        // the atomics by reference.
        stop.store(true);
        watcher.join();
        const AssetExportSessionStatus status = session->status();
        if (cancel) {
            // A cancel that arrives after the last block lets the export complete.
            EXPECT_TRUE(status == AssetExportSessionStatus::Cancelled || status == AssetExportSessionStatus::Completed);
            // Ties the file to the final state: a completed export leaves its output, and a
            // cancelled one must leave nothing, not even a partial file.
            EXPECT_EQ(fs::exists(output), status == AssetExportSessionStatus::Completed);
        } else {
            EXPECT_EQ(status, AssetExportSessionStatus::Completed);
            EXPECT_TRUE(fs::exists(output));
        }
    }
}

} // namespace asset_export_concurrency_test
