// Queued processing: one serial queue runs the processes in the order queued, numbers them, counts
// them, and calls each handler once on the queue; the counters are read from any thread.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_processing_concurrency_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Dir = TWAudioFile::BaseDirectory;

struct Counters {
    std::int64_t queued, scheduled, completed;
    friend bool operator==(const Counters&, const Counters&) = default;
};

Counters counters() {
    return {TWAudioFile::queuedAsyncProcessCount(), TWAudioFile::scheduledAsyncProcessesCount(),
            TWAudioFile::completedAsyncProcessesCount()};
}

/// Counts calls; waits until a number of them arrived.
class Calls {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

bool onProcessQueue() {
    const auto queue = platform::DispatchQueue::current();
    return queue && queue->label() == "TWAudioFileProcessQueue";
}

class AudioFileProcessingConcurrency : public kxtest::FoldersTest {
protected:
    std::shared_ptr<TWAudioFile> source(const std::string& name) {
        const fs::path path = platform::Paths::temporary() / name;
        EXPECT_TRUE(kxtest::writeWav(path, Channels{{0.1f, 0.2f, 0.3f}, {0.3f, 0.2f, 0.1f}}, 44100, 32));
        return std::make_shared<TWAudioFile>(path);
    }
    platform::LogCapture capture;
};

TEST_F(AudioFileProcessingConcurrency, ProcessesRunInOrderWithTheirNumbersAndCounters) {
    const auto file = source("a.wav");
    // A process whose handler holds the queue until the three below are queued.
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    file->reverseAsynchronously(Dir::temp, "hold", [&](auto, auto) {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    const Counters base = counters();
    ASSERT_EQ(base.queued, 0);
    const std::int64_t first = base.scheduled;

    std::mutex mutex;
    std::vector<int> order;
    std::vector<Counters> inHandler;
    std::atomic<int> offQueue{0};
    Calls calls;
    auto handler = [&](int index) {
        return [&, index](std::shared_ptr<TWAudioFile> result, std::optional<platform::Error> error) {
            if (!onProcessQueue()) ++offQueue;
            EXPECT_TRUE(result) << index;
            EXPECT_FALSE(error) << index;
            {
                std::lock_guard lock(mutex);
                order.push_back(index);
                inHandler.push_back(counters());
            }
            calls.add();
        };
    };
    file->reverseAsynchronously(Dir::temp, "r", handler(0));
    file->normalizeAsynchronously(Dir::temp, "n", -3, handler(1));
    file->extractAsynchronously(1, 0, Dir::temp, "x", handler(2));
    EXPECT_EQ(counters(), (Counters{3, first + 3, first})) << "while the first waits to run";
    release.set_value();
    ASSERT_TRUE(calls.waitFor(3));

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(inHandler[0], (Counters{2, first + 3, first + 1})) << "counted finished before its handler";
    EXPECT_EQ(inHandler[2], (Counters{0, first + 3, first + 3}));
    EXPECT_EQ(counters(), (Counters{0, first + 3, first + 3}));
    EXPECT_EQ(offQueue, 0);

    const std::string n0 = std::to_string(first), n1 = std::to_string(first + 1), n2 = std::to_string(first + 2);
    for (const std::string& line : {
             "Beginning Reversing file \"a.wav\" (process #" + n0 + ")",
             "Completed Reversing filea.wav->r.caf(process #" + n0 + ")",
             "Beginning Normalizing file \"a.wav\" (process #" + n1 + ")",
             "Completed Normalizing file \"a.wav\" -> \"n.caf\" (process #" + n1 + ")",
             "Beginning Extracting from file \"a.wav\" (process #" + n2 + ")",
             "Completed Extracting from file \"a.wav\" -> \"x.caf\" (process #" + n2 + ")",
         }) {
        EXPECT_TRUE(capture.contains(line)) << line;
    }
    EXPECT_TRUE(capture.contains("queueNormalizeAsyncProcess(sourceFile:baseDir:name:newMaxLevel:completionHandler:)"));
    EXPECT_EQ(TWAudioFile(platform::Paths::temporary() / "x.caf").samplesCount(), 2);
}

TEST_F(AudioFileProcessingConcurrency, AFailureGoesToItsHandlerOnceAndTheNextStillRuns) {
    const auto file = source("a.wav");
    const auto mono = source("b.wav");
    std::atomic<int> failures{0};
    std::atomic<int> successes{0};
    std::optional<platform::Error> caught;
    std::optional<platform::Error> appendError;
    Calls calls;
    const std::int64_t number = TWAudioFile::scheduledAsyncProcessesCount();
    file->extractAsynchronously(300, 200, Dir::temp, "never", [&](auto result, auto error) {
        EXPECT_FALSE(result);
        caught = error;
        ++failures;
        calls.add();
    });
    file->appendAsynchronously(nullptr, Dir::temp, "never", [&](auto result, auto error) {
        EXPECT_FALSE(result);
        appendError = error;
        calls.add();
    });
    file->reverseAsynchronously(Dir::temp, "after", [&](auto result, auto error) {
        EXPECT_TRUE(result && !error);
        ++successes;
        calls.add();
    });
    ASSERT_TRUE(calls.waitFor(3));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(successes, 1);
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->domain(), "NSURLErrorDomain");
    EXPECT_EQ(caught->code(), -3000);
    ASSERT_TRUE(appendError);
    EXPECT_EQ(appendError->code(), -3000);
    EXPECT_TRUE(capture.contains("Failed Extracting from file \"a.wav\" -> Error: \"" + caught->description() +
                                 "\" (process #" + std::to_string(number) + ")"));
    EXPECT_TRUE(capture.contains("Failed Appending file \"a.wav\" ->Error: \""));
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "never.caf"));
}

// A file not held by a shared pointer cannot be kept alive by the queue: its handler gets the file
// error, on the queue.
TEST_F(AudioFileProcessingConcurrency, AFileNotSharedIsRefusedOnTheQueue) {
    source("a.wav");
    std::promise<std::pair<bool, std::optional<platform::Error>>> reported;
    {
        TWAudioFile local(platform::Paths::temporary() / "a.wav");
        local.reverseAsynchronously(Dir::temp, "r", [&](auto result, auto error) {
            EXPECT_FALSE(result);
            reported.set_value({onProcessQueue(), error});
        });
    }
    const auto [onQueue, error] = reported.get_future().get();
    EXPECT_TRUE(onQueue);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -3000);
}

// Threads queue and read the counters at once; ThreadSanitizer reports any unguarded access.
TEST_F(AudioFileProcessingConcurrency, CountersAreReadAndChangedFromManyThreads) {
    const auto file = source("a.wav");
    const Counters before = counters();
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    Calls calls;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> disorder{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::int64_t lastCompleted = 0, lastScheduled = 0;
            while (!done) {
                const std::int64_t completed = TWAudioFile::completedAsyncProcessesCount();
                const std::int64_t scheduled = TWAudioFile::scheduledAsyncProcessesCount();
                if (completed < lastCompleted || scheduled < lastScheduled || completed > scheduled ||
                    TWAudioFile::queuedAsyncProcessCount() < 0) {
                    ++disorder;
                }
                lastCompleted = completed;
                lastScheduled = scheduled;
                std::this_thread::yield();
            }
        });
    }
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                file->reverseAsynchronously(Dir::temp, "r" + std::to_string(t) + "-" + std::to_string(i),
                                            [&](auto, auto) { calls.add(); });
            }
        });
    }
    for (auto& writer : writers) writer.join();
    const bool finished = calls.waitFor(kThreads * kEach);
    done = true;
    for (auto& reader : readers) reader.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(counters(), (Counters{0, before.scheduled + kThreads * kEach, before.completed + kThreads * kEach}));
}

using AudioFileExportConcurrency = AudioFileProcessingConcurrency;

struct Outcome {
    std::shared_ptr<TWAudioFile> file;
    std::optional<platform::Error> error;
};

/// A log sink that counts the entries containing a text, for waiting on a line logged after the
/// last callback.
class LineWaiter : public platform::LogSink {
public:
    explicit LineWaiter(std::string text) : text_(std::move(text)) {}
    void write(const platform::LogEntry& entry) override {
        if (entry.message.find(text_) != std::string::npos) calls_.add();
    }
    bool waitFor(int count) { return calls_.waitFor(count); }

private:
    std::string text_;
    Calls calls_;
};

/// Where a line containing `text` first appears in the messages; -1 when none does.
long lineIndex(const std::vector<std::string>& messages, const std::string& text) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].find(text) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
}

// Two exports back to back: the second is queued while the first runs and starts only after the
// first's callback and completion line; the factory's state is shared with the export threads.
TEST_F(AudioFileExportConcurrency, ExportsRunOneAtATimeInTheirOrder) {
    const auto file = source("a.wav");
    const auto allDoneLine = std::make_shared<LineWaiter>("ExportFactory: All exports have been completed");
    platform::Log::addSink(allDoneLine);
    Calls calls;
    std::mutex mutex;
    std::vector<std::string> seenInFirstCallback;
    std::vector<std::shared_ptr<TWAudioFile>> results(2);
    // The first export's callback (which runs while the factory still counts it as exporting)
    // waits until the second is queued, so a first export that finishes at once cannot leave the
    // factory idle when the second arrives.
    std::mutex queuedMutex;
    std::condition_variable queuedChanged;
    bool secondQueued = false;
    file->exportAsynchronously("one", Dir::temp, TWAudioFile::ExportFormat::wav, 0, 0, [&](auto result, auto) {
        {
            std::unique_lock queuedLock(queuedMutex);
            queuedChanged.wait_for(queuedLock, std::chrono::seconds(10), [&] { return secondQueued; });
        }
        std::lock_guard lock(mutex);
        results[0] = std::move(result);
        seenInFirstCallback = capture.messages();
        calls.add();
    });
    file->exportAsynchronously("two", Dir::temp, TWAudioFile::ExportFormat::caf, 1, 0, [&](auto result, auto) {
        std::lock_guard lock(mutex);
        results[1] = std::move(result);
        calls.add();
    });
    {
        std::lock_guard queuedLock(queuedMutex);
        secondQueued = true;
    }
    queuedChanged.notify_all();
    ASSERT_TRUE(calls.waitFor(2));
    const bool allDoneLogged = allDoneLine->waitFor(1);
    platform::Log::removeSink(allDoneLine);
    ASSERT_TRUE(allDoneLogged);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_EQ(results[0]->samplesCount(), 3);
    EXPECT_EQ(results[1]->samplesCount(), 2);
    EXPECT_EQ(results[1]->url().filename(), "two.caf");

    const auto messages = capture.messages();
    const std::string marker = "ExportFactory: exporting session #";
    const long firstStart = lineIndex(messages, marker);
    ASSERT_GE(firstStart, 0);
    const std::string& line = messages[static_cast<std::size_t>(firstStart)];
    const std::int64_t first = std::stoll(line.substr(line.find(marker) + marker.size()));
    const std::string n0 = std::to_string(first), n1 = std::to_string(first + 1);
    const long busy = lineIndex(messages, "ExportFactory: is busy");
    const long queued = lineIndex(messages, "ExportFactory: Queuing session #" + n1);
    const long firstDone = lineIndex(messages, "ExportFactory: session #" + n0 + " Completed");
    const long secondStart = lineIndex(messages, marker + n1);
    const long secondDone = lineIndex(messages, "ExportFactory: session #" + n1 + " Completed");
    const long allDone = lineIndex(messages, "ExportFactory: All exports have been completed");
    EXPECT_TRUE(firstStart < busy && busy < queued && queued < firstDone && firstDone < secondStart &&
                secondStart < secondDone && secondDone < allDone)
        << firstStart << " " << busy << " " << queued << " " << firstDone << " " << secondStart << " " << secondDone
        << " " << allDone;
    EXPECT_EQ(lineIndex(seenInFirstCallback, marker + n1), -1) << "the second started before the first's callback";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("All exports have been completed") != std::string::npos; }),
              1);
}

// A first export that fails on its thread (FLAC data behind a .wav name: nothing to pass through)
// hands its callback the session's error; the second, queued while the first's callback holds
// the factory busy, still runs and gets its file opened for reading.
TEST_F(AudioFileExportConcurrency, AFailedExportLetsTheNextRun) {
    const fs::path flacPath = platform::Paths::temporary() / "flac.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* flac = sf_open(flacPath.c_str(), SFM_WRITE, &info);
        ASSERT_NE(flac, nullptr);
        const short frames[4] = {100, -200, 300, -400};
        ASSERT_EQ(sf_writef_short(flac, frames, 4), 4);
        sf_close(flac);
    }
    const auto failing = std::make_shared<TWAudioFile>(flacPath);
    const auto file = source("a.wav");
    const auto allDoneLine = std::make_shared<LineWaiter>("ExportFactory: All exports have been completed");
    platform::Log::addSink(allDoneLine);
    Calls calls;
    std::mutex mutex;
    std::promise<void> secondQueued;
    std::shared_future<void> queuedFuture = secondQueued.get_future().share();
    std::vector<Outcome> outcomes(2);
    failing->exportAsynchronously("one", Dir::temp, TWAudioFile::ExportFormat::wav, 0, 0, [&](auto result, auto error) {
        queuedFuture.wait();
        std::lock_guard lock(mutex);
        outcomes[0] = Outcome{std::move(result), std::move(error)};
        calls.add();
    });
    file->exportAsynchronously("two", Dir::temp, TWAudioFile::ExportFormat::wav, 0, 0, [&](auto result, auto error) {
        std::lock_guard lock(mutex);
        outcomes[1] = Outcome{std::move(result), std::move(error)};
        calls.add();
    });
    secondQueued.set_value();
    ASSERT_TRUE(calls.waitFor(2));
    const bool allDoneLogged = allDoneLine->waitFor(1);
    platform::Log::removeSink(allDoneLine);
    ASSERT_TRUE(allDoneLogged);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(outcomes[0].file);
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_NE(outcomes[0].error->domain(), "NSURLErrorDomain") << "the session's own error";
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "one.wav"));
    ASSERT_TRUE(outcomes[1].file) << (outcomes[1].error ? outcomes[1].error->description() : "");
    EXPECT_FALSE(outcomes[1].error);
    EXPECT_FALSE(outcomes[1].file->isWritable());
    EXPECT_EQ(outcomes[1].file->url(), platform::Paths::temporary() / "two.wav");
    double rate = 0;
    EXPECT_EQ(kxtest::readChannels(outcomes[1].file->url(), rate), (Channels{{0.1f, 0.2f, 0.3f}, {0.3f, 0.2f, 0.1f}}));
    EXPECT_EQ(rate, 44100);
    EXPECT_TRUE(capture.contains("ExportFactory: is busy"));
}

} // namespace audio_file_processing_concurrency_test
