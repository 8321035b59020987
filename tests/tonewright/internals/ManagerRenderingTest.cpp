// Rendering the shared engine without the hardware: into a file (block sizes, progress, frames a
// file already holds, refusals before the engine is touched), the offline test into a tester,
// and the audition.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/Testing/TWTester.hpp"

namespace manager_rendering_test {

/// The source's sample at frame t of its own count, on channel c.
float sourceValue(std::int64_t t, std::uint32_t c) { return static_cast<float>(0.25 * std::sin(0.003 * double(t) + c)); }

/// The lengths of a source's renders, noted without allocating.
struct RenderCalls {
    std::array<std::uint32_t, 64> frames{};
    std::size_t count = 0;

    void note(std::uint32_t n) {
        // Lengths beyond the 64 slots are counted but not stored, so a long render neither writes
        // past the array nor allocates.
        if (count < frames.size()) frames[count] = n;
        ++count;
    }
    /// The lengths noted since the last call.
    std::vector<std::uint32_t> take() {
        // The count can exceed the array, hence the minimum: at most the first 64 lengths come
        // back.
        std::vector<std::uint32_t> taken(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(count, frames.size())));
        count = 0;
        return taken;
    }
};

/// A stereo source counting its frames and noting every render's length.
class CountingSource : public TWNode {
public:
    static std::shared_ptr<CountingSource> make() {
        // Shared between the render callback and the node object, so a test can read what the
        // callback noted.
        auto calls = std::make_shared<RenderCalls>();
        auto node = platform::SourceNode::make(
            [calls, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                            platform::AudioBufferList& data) mutable -> platform::OSStatus {
                calls->note(frames);
                // `next` lives in the callback and runs on from one render to the next. It
                // advances once per frame, after all channels are written, so a sample's value
                // tells which frame of the source it is.
                for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                    for (std::uint32_t c = 0; c < data.numberBuffers; ++c) data.channel(c)[i] = sourceValue(next, c);
                }
                return platform::RenderStatus::NoErr;
            },
            TWSettings::audioFormat());
        // make_shared could not reach the private constructor.
        return std::shared_ptr<CountingSource>(new CountingSource(std::move(node), std::move(calls)));
    }
    std::shared_ptr<RenderCalls> calls;

private:
    CountingSource(std::shared_ptr<platform::AudioNode> node, std::shared_ptr<RenderCalls> counts)
        : TWNode(std::move(node), true), calls(std::move(counts)) {}
};

/// A toggleable node that counts its starts.
class Playable : public TWNode, public TWToggleable {
public:
    static std::shared_ptr<Playable> make() { return std::shared_ptr<Playable>(new Playable()); }
    // Stays true after the first start, since stop() does nothing.
    bool isStarted() const override { return starts > 0; }
    void start() override { ++starts; }
    void stop() override {}
    int starts = 0;

private:
    Playable() : TWNode(kxtest::sine(440, 0.1), true) {}
};

// Makes a CountingSource the manager's output, so a test can tell from the noted lengths which
// blocks were asked of it.
class ManagerRendering : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        // The base fixture goes first: the source is then made in the format of the settings it
        // leaves.
        ManagerTest::SetUp();
        source = CountingSource::make();
        TWManager::setOutput(source);
    }
    void TearDown() override {
        // The file is let go before it is deleted. Not every test opens one, so the removal takes
        // an error code and a missing file is no failure.
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        ManagerTest::TearDown();
    }

    void openFile() {
        file = platform::AudioFile::openForWriting(path, TWSettings::audioFormat().settings());
    }

    /// Frames rendered by the source since the last call.
    std::vector<std::uint32_t> takeCalls() { return source->calls->take(); }

    /// Expects `call` to throw the file render's error with that message.
    template <typename Call>
    static void expectRenderError(Call&& call, const std::string& message) {
        // A call that throws nothing is recorded as a failure and the test goes on; an exception
        // of another type is not caught here.
        try {
            call();
            ADD_FAILURE() << "expected \"" << message << "\"";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "AVAudioEngine ext");
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.localizedDescription(), message);
        }
    }

    std::filesystem::path path = platform::Paths::temporary() / "manager-render.caf";
    std::shared_ptr<platform::AudioFile> file;
    std::shared_ptr<CountingSource> source;
};

TEST_F(ManagerRendering, ASecondRendersInWholeBlocksAndATailWithRisingProgress) {
    openFile();
    std::vector<double> progress;
    int prerenders = 0;
    TWManager::renderToFile(*file, 4096, 1.0, [&] { ++prerenders; }, [&](double p) { progress.push_back(p); });

    // One second is 44100 frames: ten blocks of 4096 make 40960 and leave a tail of 3140. That is
    // 11 renders, with one progress report for each.
    std::vector<std::uint32_t> expected(10, 4096);
    expected.push_back(3140);
    EXPECT_EQ(takeCalls(), expected);
    EXPECT_EQ(prerenders, 1);
    EXPECT_EQ(file->framePosition(), 44100);
    ASSERT_EQ(progress.size(), 11u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << i;
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(engine()->isRunning());
    // The fixture's engine was in manual mode before the render; afterwards it has left that mode
    // and is stopped.
    EXPECT_FALSE(engine()->isInManualRenderingMode());

    // The file holds the source's frames.
    file.reset();
    const auto written = platform::AudioFile::openForReading(path);
    EXPECT_EQ(written->length(), 44100);
    const auto samples = platform::PCMBuffer::make(written->processingFormat(), 44100);
    written->read(*samples);
    // The first and last frames and both sides of the first block border. The values follow the
    // source's own count, so a frame lost, repeated or rendered ahead of the file would show as a
    // mismatch.
    for (std::int64_t t : {0, 4095, 4096, 44099}) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(samples->floatChannelData()[c][t], sourceValue(t, c)) << t << " " << c;
        }
    }
}

TEST_F(ManagerRendering, AFileThatHoldsFramesGetsOnlyTheMissingOnes) {
    openFile();
    const auto first = platform::PCMBuffer::make(TWSettings::audioFormat(), 30000);
    first->setFrameLength(30000);
    file->write(*first);
    TWManager::renderToFile(*file, 4096, 1.0);
    // 44100 - 30000 leaves 14100 frames: three blocks of 4096 make 12288, and 1812 remain.
    const std::vector<std::uint32_t> expected{4096, 4096, 4096, 1812};
    EXPECT_EQ(takeCalls(), expected);
    EXPECT_EQ(file->framePosition(), 44100);

    // Already past the target, and a duration of 0: nothing renders, no progress.
    int reports = 0;
    // Half a second is 22050 frames, fewer than the 44100 the file already holds.
    TWManager::renderToFile(*file, 4096, 0.5, {}, [&](double) { ++reports; });
    TWManager::renderToFile(*file, 4096, 0, {}, [&](double) { ++reports; });
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(engine()->isInManualRenderingMode());
}

TEST_F(ManagerRendering, DurationsThatCannotRenderAreRefusedBeforeTheEngineIsTouched) {
    openFile();
    struct Case {
        double seconds;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and negative infinity are refused as not positive. 1e300 is a finite double but still
    // gets the message for infinite durations.
    for (const Case& c : {Case{-1, "Seconds needs to be a positive value"}, Case{nan, "Seconds needs to be a positive value"},
                          Case{-inf, "Seconds needs to be a positive value"}, Case{inf, "Seconds needs to be a finite value"},
                          Case{1e300, "Seconds needs to be a finite value"}}) {
        SCOPED_TRACE(c.seconds);
        expectRenderError([&] { TWManager::renderToFile(*file, 4096, c.seconds); }, c.message);
        // Still the fixture's engine as it was: offline manual mode, stopped.
        EXPECT_TRUE(engine()->isInManualRenderingMode());
        EXPECT_EQ(engine()->manualRenderingMaximumFrameCount(), kxtest::kMaximumFrames);
        EXPECT_FALSE(engine()->isRunning());
    }
    // A refusal neither writes to the file nor asks the source for frames.
    EXPECT_EQ(file->framePosition(), 0);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(ManagerRendering, TheOfflineTestRendersWholeBlocksIntoTheTesterAndKeepsIt) {
    int afterStarts = 0;
    TWManager::test(source, 0.1, [&] { ++afterStarts; });
    const auto tester = TWManager::tester();
    ASSERT_TRUE(tester);
    // 0.1 s is 4410 frames, and the tester counts just those, although the source renders two
    // whole blocks, 8192 frames.
    EXPECT_EQ(tester->totalSamples(), 4410);
    // The tester has taken the source's place as the manager's output.
    EXPECT_EQ(TWManager::output(), tester);
    EXPECT_EQ(afterStarts, 1);
    const std::vector<std::uint32_t> expected{4096, 4096};
    EXPECT_EQ(takeCalls(), expected);
    EXPECT_TRUE(engine()->isInManualRenderingMode());
    EXPECT_EQ(engine()->manualRenderingMaximumFrameCount(), 4096u);
    // An MD5 digest has 128 bits, written as 32 hexadecimal digits.
    EXPECT_EQ(tester->MD5().size(), 32u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A refused duration keeps the earlier tester and renders nothing. 1e6 s at 44100 would be
    // 4.41e10 frames, more than 32 bits can count.
    for (double seconds : {-1.0, nan, std::numeric_limits<double>::infinity(), 1e6}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(TWManager::test(source, seconds), platform::Error);
        EXPECT_EQ(TWManager::tester(), tester);
        EXPECT_TRUE(takeCalls().empty());
    }
}

TEST_F(ManagerRendering, TheAuditionPlaysToggleablesOnlyAndRefusesDurationsItCannotSleep) {
    const auto playable = Playable::make();
    // A duration of 0 is accepted: the node is started once, becomes the output, and the engine is
    // left running.
    TWManager::auditionTest(playable, 0);
    EXPECT_EQ(playable->starts, 1);
    EXPECT_EQ(TWManager::output(), playable);
    EXPECT_TRUE(engine()->isRunning());

    // The source is not toggleable, so it becomes the output without being started.
    TWManager::auditionTest(source, 0.001);
    EXPECT_EQ(TWManager::output(), source);
    EXPECT_EQ(playable->starts, 1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 4294.967296 s is 2^32 microseconds, one more than an unsigned 32-bit count can hold.
    for (double seconds : {-0.5, nan, 4294.967296, 1e300}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(TWManager::auditionTest(playable, seconds), platform::Error);
        // The refusal comes before the output is replaced, so the source from the last accepted
        // call stays in place.
        EXPECT_EQ(TWManager::output(), source);
    }
    EXPECT_EQ(playable->starts, 1);
}

} // namespace manager_rendering_test
