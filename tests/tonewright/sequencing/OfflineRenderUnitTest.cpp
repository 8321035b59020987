// The offline render unit in an engine: real-time pass-through, silence while an offline render
// holds the lock, renders into buffers and files in bounded chunks, and every refusal.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RenderGuard.hpp"

namespace offline_render_unit_test {

// These tests drive the offline render unit from both of its sides: cycles pulled through a
// manually rendered engine, and direct calls that render ahead into buffers, files or blocks. The
// source computes its samples from the time stamp it is given, so a rendered frame reveals which
// timeline position it came from, and it logs its pulls, so a test can check chunk sizes or show
// that a refused call rendered nothing. Most fixture tests run one engine cycle first, because the
// unit refuses to render a buffer before it has taken part in one. The audio format lives in
// shared settings that have to be put back after each test.
constexpr double kRate = 44100;
constexpr std::uint32_t kChannels = 2;

/// The source's sample at timeline frame t on channel c.
float sourceSample(double t, std::uint32_t c) {
    // The source block and the checks both call this with the same arguments, so results can be
    // compared exactly. The 1.3 phase step makes the channels differ, which exposes swapped or
    // duplicated channels.
    return static_cast<float>(0.5 * std::sin(0.01 * t + 1.3 * c));
}

/// What the source was asked for: frame counts and first sample times, in order.
struct SourceRecord {
    // Pulls past this number are still counted but their details are dropped, so a test must not
    // index frames or times beyond it. The longest run indexed here is 44 chunks after one warm-up
    // cycle.
    static constexpr std::size_t kCapacity = 256;
    std::array<std::uint32_t, kCapacity> frames{};
    std::array<double, kCapacity> times{};
    std::atomic<std::size_t> count{0};

    // Expects one writer at a time: the load and the later store are separate steps, not an atomic
    // increment.
    void note(std::uint32_t n, double t) {
        const std::size_t i = count.load(std::memory_order_relaxed);
        if (i < kCapacity) {
            frames[i] = n;
            times[i] = t;
        }
        // The entry is written before the count is released, so a thread that loads the new count
        // also sees the frames and time behind it.
        count.store(i + 1, std::memory_order_release);
    }
};

std::string descriptionOf(const platform::Error& error) { return error.localizedDescription(); }

/// A duration and the description of its refusal.
struct DurationCase {
    double seconds;
    const char* description;
};

class OfflineRenderUnit : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, kChannels)); }
    void TearDown() override {
        // The engine is null when a test ends before build() has made one.
        if (engine) engine->stop();
        TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
    }

    /// source → unit → output in offline manual mode with that maximum; `connectInput` false
    /// leaves the unit's input unconnected.
    void build(std::uint32_t maximumFrames = 1024, bool connectInput = true) {
        // Leaves the engine running but not yet rendered, so a test that needs the unit ready for
        // offline work must call renderCycle() itself.
        const auto format = platform::AudioFormat::standard(kRate, kChannels);
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, maximumFrames);
        SourceRecord* asked = &record;
        source = platform::SourceNode::make(
            [asked](bool&, const platform::AudioTimeStamp& time, std::uint32_t frames,
                    platform::AudioBufferList& data) -> platform::OSStatus {
                // Real-time cycles and offline chunks both land here, so tests take the count
                // beforehand and look only at the difference.
                asked->note(frames, time.sampleTime);
                for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                    // The value follows the time stamp and not a running counter, so an offline
                    // render starting at zero gives different samples from one that continued the
                    // engine's timeline.
                    for (std::uint32_t i = 0; i < frames; ++i) data.channel(c)[i] = sourceSample(time.sampleTime + i, c);
                }
                return 0;
            },
            format);
        // The fixture keeps its own pointer to the unit, both to call its offline methods directly
        // and to let it outlive its node.
        unit = platform::AudioUnit::make<TWOfflineRenderAudioUnit>(platform::ComponentDescription{}, 0);
        node = platform::AudioUnitNode::make(unit);
        engine->attach(source);
        engine->attach(node);
        if (connectInput) engine->connect(source, node, format);
        engine->connect(node, engine->outputNode(), format);
        engine->start();
        // The capacity equals the engine's maximum, so renderCycle() must not be asked for more
        // than maximumFrames.
        output = platform::PCMBuffer::make(format, maximumFrames);
    }

    /// One real-time cycle of `frames` frames into `output`.
    void renderCycle(std::uint32_t frames) {
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_EQ(engine->renderOffline(frames, *output), platform::ManualRenderingStatus::Success);
    }

    /// Whether output frames [0, frames) equal the source at sample times start + i.
    void expectSourceAt(const platform::PCMBuffer& buffer, double start, std::uint32_t frames) {
        // Checked first so that the loop does not read past the frames the buffer holds.
        ASSERT_GE(buffer.frameLength(), frames);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                ASSERT_EQ(buffer.floatChannelData()[c][i], sourceSample(start + i, c)) << "channel " << c << " frame " << i;
            }
        }
    }

    // Declared before the engine and source so that it is destroyed after them: the source's block
    // keeps a raw pointer to it.
    SourceRecord record;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<platform::SourceNode> source;
    std::shared_ptr<TWOfflineRenderAudioUnit> unit;
    std::shared_ptr<platform::AudioUnitNode> node;
    std::shared_ptr<platform::PCMBuffer> output;
};

// The second cycle is checked from 512, so the two cycles must join without a gap. The buffer held
// sine samples from these cycles, so the zeros expected later show that the disabled unit yields
// silence and not stale data.
TEST_F(OfflineRenderUnit, PassesItsInputThroughInRealTimeAndIsSilentWhenDisabled) {
    build();
    renderCycle(512);
    expectSourceAt(*output, 0, 512);
    renderCycle(256);
    expectSourceAt(*output, 512, 256);

    unit->setInternalRenderEnabled(false);
    renderCycle(512);
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(output->floatChannelData()[c][i], 0.0f);
    }
}

// Half a second at 44100 is 22050 frames, and 21 * 1024 = 21504 leaves 546 for the last chunk,
// which starts at sample time 21504.
TEST_F(OfflineRenderUnit, RendersHalfASecondIntoABufferIn1024FrameChunksFromSampleTimeZero) {
    build();
    renderCycle(512);
    const std::size_t before = record.count.load();
    const auto buffer = unit->renderToBuffer(0.5);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 22050u);
    EXPECT_EQ(buffer->format(), platform::AudioFormat::standard(kRate, kChannels));
    // Starts at source time 0 although the engine has already played 512 frames: the offline
    // render uses its own timeline.
    expectSourceAt(*buffer, 0, 22050);

    ASSERT_EQ(record.count.load() - before, 22u) << "21 chunks of 1024 and one of 546";
    for (std::size_t k = 0; k < 22; ++k) {
        EXPECT_EQ(record.frames[before + k], k < 21 ? 1024u : 546u) << "chunk " << k;
        EXPECT_EQ(record.times[before + k], 1024.0 * static_cast<double>(k)) << "chunk " << k;
    }
    // Real time goes on afterwards.
    renderCycle(512);
    // The next cycle continues at 512 and not after the 22050 offline frames, so offline pulls
    // leave the engine's clock alone.
    expectSourceAt(*output, 512, 512);
}

// With a maximum of 512 the chunk shrinks to match: 43 * 512 = 22016, and the remaining 34 frames
// form chunk index 43.
TEST_F(OfflineRenderUnit, ChunksNeverExceedASmallerMaximumFrameCount) {
    build(512);
    renderCycle(512);
    const std::size_t before = record.count.load();
    const auto buffer = unit->renderToBuffer(0.5);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 22050u);
    expectSourceAt(*buffer, 0, 22050);
    ASSERT_EQ(record.count.load() - before, 44u) << "43 chunks of 512 and one of 34";
    EXPECT_EQ(record.frames[before + 42], 512u);
    EXPECT_EQ(record.frames[before + 43], 34u);
}

/// A pull block of the test's own: ones on every channel, or its status.
struct OnesPull {
    // Ones can't be mistaken for the source, whose amplitude is 0.5. A nonzero status returns
    // before the data is touched.
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) const {
        if (status != 0) return status;
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) data.channel(c)[i] = 1.0f;
        }
        return 0;
    }
    platform::OSStatus status = 0;
};

TEST_F(OfflineRenderUnit, RealTimeOutputIsSilentWhileAnOfflineRenderHoldsTheLockAndPassesAgainAfter) {
    build();
    renderCycle(512);
    OnesPull ones;
    // Starts as Error so that the check below fails if the inner cycle never ran.
    platform::ManualRenderingStatus during = platform::ManualRenderingStatus::Error;
    int chunks = 0;
    // 2048 frames at a maximum of 1024 make two chunks, and the block runs in the middle of the
    // render, while the lock is held.
    unit->render(2048, platform::RenderPullInputBlock(ones), [&](const platform::AudioBufferList& chunk, std::uint32_t frames) {
        EXPECT_EQ(chunk.channel(1)[frames - 1], 1.0f);
        // Only the first chunk starts a real-time cycle, but the increment still counts both.
        if (chunks++ > 0) return;
        std::thread realTime([&] { during = engine->renderOffline(512, *output); });
        // Joining inside the block keeps the whole cycle within the offline render. If the
        // real-time side waited for the lock, neither thread could go on and the test would hang
        // here.
        realTime.join();
    });
    EXPECT_EQ(chunks, 2);
    ASSERT_EQ(during, platform::ManualRenderingStatus::Success);
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(output->floatChannelData()[c][i], 0.0f) << c << " " << i;
    }
    renderCycle(512);
    // The silent cycle still took up frames 512 to 1023, so sound returns at 1024: time moves on
    // while the output is muted.
    expectSourceAt(*output, 1024, 512);

    // A render block's error ends the render with it, and the lock is free again.
    try {
        unit->render(4096, platform::RenderPullInputBlock(ones), [](const platform::AudioBufferList&, std::uint32_t) {
            throw platform::Error("chunk", 7);
        });
        FAIL() << "the block's error must end the render";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "chunk");
        EXPECT_EQ(error.code(), 7);
    }
    renderCycle(512);
    // Matching the source here also shows the lock was released, since a held lock would have
    // given zeros.
    expectSourceAt(*output, 1536, 512);
}

/// Expects `call` to throw a platform::Error of that domain, code and description.
template <typename Call>
void expectFailure(Call&& call, const std::string& domain, std::int64_t code, const std::string& description) {
    // An exception of another type is not caught here and ends the calling test. A missing
    // exception is recorded without stopping, so table loops go on to their next case.
    try {
        call();
        ADD_FAILURE() << "expected \"" << description << "\"";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), domain) << description;
        EXPECT_EQ(error.code(), code) << description;
        EXPECT_EQ(descriptionOf(error), description);
    }
}

TEST_F(OfflineRenderUnit, BeforeAnyRealTimeRenderItFailsAfterFourWaits) {
    build();
    const std::size_t before = record.count.load();
    expectFailure([&] { unit->renderToBuffer(0.5); }, "TWOfflineRenderAudioUnit", 1,
                  "Node needs to be connected and engine needs to be running");
    EXPECT_EQ(record.count.load(), before) << "nothing rendered";
}

TEST_F(OfflineRenderUnit, RefusesDurationsThatAreNotAboveZeroOrTooLongBeforeRendering) {
    build();
    renderCycle(512);
    const std::size_t before = record.count.load();
    // NaN compares false with everything, so it needs a check that asks for "above zero" and not
    // one that rejects "at or below zero". 30000 seconds is 1,323,000,000 frames, which fits in 32
    // bits, so it is refused only when the buffer is made: at 8 bytes a stereo frame it would need
    // about 10.6 GB.
    const DurationCase cases[] = {
        {0.0, "Can't render <= 0 seconds"},
        {-1.0, "Can't render <= 0 seconds"},
        {std::nan(""), "Can't render <= 0 seconds"},
        {-INFINITY, "Can't render <= 0 seconds"},
        {1e30, "Can't render that many frames"},
        {INFINITY, "Can't render that many frames"},
        // 1.3 billion stereo frames: more memory than a buffer may take.
        {30000.0, "renderToBuffer couldn't create buffer"},
    };
    for (const DurationCase& c : cases) {
        expectFailure([&] { unit->renderToBuffer(c.seconds); }, "TWOfflineRenderAudioUnit", 1, c.description);
    }
    EXPECT_EQ(record.count.load(), before) << "nothing rendered";
    // The duration rule can also be asked statically, without a unit or an engine.
    expectFailure([&] { TWOfflineRenderAudioUnit::checkDuration(0); }, "TWOfflineRenderAudioUnit", 1,
                  "Can't render <= 0 seconds");
}

TEST_F(OfflineRenderUnit, TheChunkedRenderRefusesNoFramesAndMissingBlocks) {
    build();
    OnesPull ones;
    const auto ignore = [](const platform::AudioBufferList&, std::uint32_t) {};
    expectFailure([&] { unit->render(0, platform::RenderPullInputBlock(ones), ignore); }, "TWOfflineRenderAudioUnit", 1,
                  "Can't render <= 0 seconds");
    expectFailure([&] { unit->render(64, platform::RenderPullInputBlock{}, ignore); }, "TWOfflineRenderAudioUnit", 1,
                  "TWOfflineRenderAudioUnit.render !pullInputBlock || !renderBlock");
    expectFailure([&] { unit->render(64, platform::RenderPullInputBlock(ones), {}); }, "TWOfflineRenderAudioUnit", 1,
                  "TWOfflineRenderAudioUnit.render !pullInputBlock || !renderBlock");
    OnesPull failing;
    // A pull's own status becomes the error code, in the OS status domain, whereas the unit's own
    // refusals use its name and code 1.
    failing.status = -10863;
    expectFailure([&] { unit->render(64, platform::RenderPullInputBlock(failing), ignore); },
                  platform::kOSStatusErrorDomain, -10863, "Cached pullInputBlock failed");
}

// The real-time cycle still reports Success with nothing connected; only the offline call turns
// the failed pull into an error.
TEST_F(OfflineRenderUnit, AnUnconnectedInputFailsTheOfflinePullWithItsStatus) {
    build(1024, false);
    renderCycle(512);
    expectFailure([&] { unit->renderToBuffer(0.1); }, platform::kOSStatusErrorDomain, -10876,
                  "Cached pullInputBlock failed");
}

TEST_F(OfflineRenderUnit, RendersACafFileInTheFrameworkFormatInterleavedFloat) {
    build();
    renderCycle(512);
    const auto path = kxtest::temporaryPath("offline-render", ".caf");
    // Deletes the file when the scope ends, so it must live until the last reader is done.
    const kxtest::RemoveOnExit removal(path);
    unit->renderToFile(path, 0.5);

    // Asks a separate program, soxi, about the file, so the header is not judged by the library
    // that wrote it. The output keeps its newline, hence the "\n" in the expected strings.
    const auto info = [&](const char* option) {
        const kxtest::ProgramResult result = kxtest::runProgram({"soxi", option, path.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    };
    EXPECT_EQ(info("-t"), "caf\n");
    EXPECT_EQ(info("-c"), "2\n");
    EXPECT_EQ(info("-r"), "44100\n");
    EXPECT_EQ(info("-s"), "22050\n");
    EXPECT_EQ(info("-b"), "32\n");
    EXPECT_EQ(info("-e"), "Floating Point PCM\n");

    const auto file = platform::AudioFile::openForReading(path);
    ASSERT_EQ(file->length(), 22050);
    auto samples = platform::PCMBuffer::make(file->processingFormat(), 22050);
    file->read(*samples);
    // Exact comparison works because 32-bit float storage keeps each sample unchanged.
    expectSourceAt(*samples, 0, 22050);
}

// Given settings replace the float default with 16-bit integers, and an upper-case extension is
// accepted. A quarter second is 11025 frames.
TEST_F(OfflineRenderUnit, RendersACafFileInTheSettingsGiven) {
    build();
    renderCycle(512);
    const auto path = kxtest::temporaryPath("offline-render-int", ".CAF");
    const kxtest::RemoveOnExit removal(path);
    unit->renderToFile(path, 0.25, unit->defaultFileFormat().settings());
    const kxtest::ProgramResult bits = kxtest::runProgram({"soxi", "-b", path.string()});
    EXPECT_EQ(bits.output, "16\n");
    const kxtest::ProgramResult encoding = kxtest::runProgram({"soxi", "-e", path.string()});
    EXPECT_EQ(encoding.output, "Signed Integer PCM\n");
    const kxtest::ProgramResult samples = kxtest::runProgram({"soxi", "-s", path.string()});
    EXPECT_EQ(samples.output, "11025\n");
}

TEST_F(OfflineRenderUnit, RefusesAacNamesBeforeRenderingAndMakesNoFile) {
    build();
    renderCycle(512);
    const std::size_t before = record.count.load();
    for (const char* extension : {".m4a", ".MP4", ".M4a", ".mp4"}) {
        const auto path = kxtest::temporaryPath("offline-render-aac", extension);
        const kxtest::RemoveOnExit removal(path);
        try {
            unit->renderToFile(path, 0.5);
            ADD_FAILURE() << extension << " must be refused";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain) << extension;
            // The code is the four characters packed into 32 bits, first character highest:
            // 0x666D743F.
            EXPECT_EQ(error.code(), 1718449215) << extension << ": 'fmt?'";
        }
        // Runs before the removal guard is destroyed at the end of the pass, so it sees what the
        // call itself left behind.
        EXPECT_FALSE(std::filesystem::exists(path)) << extension;
    }
    EXPECT_EQ(record.count.load(), before) << "nothing rendered";
}

TEST_F(OfflineRenderUnit, RefusesFileDurationsOfNoFrameOrTooManyBeforeMakingTheFile) {
    build();
    renderCycle(512);
    const std::size_t before = record.count.load();
    // 1e-9 seconds is about 0.00004 frames, so a duration above zero can still be refused once
    // converted to frames.
    const DurationCase cases[] = {
        {1e-9, "Can't render <= 0 seconds"}, // rounds to no frame
        {1e30, "Can't render that many frames"},
        {INFINITY, "Can't render that many frames"},
    };
    for (const DurationCase& c : cases) {
        const auto path = kxtest::temporaryPath("offline-render-refused", ".caf");
        const kxtest::RemoveOnExit removal(path);
        expectFailure([&] { unit->renderToFile(path, c.seconds); }, "TWOfflineRenderAudioUnit", 1, c.description);
        EXPECT_FALSE(std::filesystem::exists(path)) << c.seconds;
    }
    EXPECT_EQ(record.count.load(), before) << "nothing rendered";
}

TEST_F(OfflineRenderUnit, AUnitThatOutlivesItsNodeForgetsTheNodesPullBlock) {
    build();
    renderCycle(512);
    // Moving empties the fixture's pointer, so the reset below drops the test's last reference to
    // the node while the unit stays alive.
    auto detached = std::move(node);
    engine->detach(detached);
    detached.reset();
    const std::size_t before = record.count.load();
    expectFailure([&] { unit->renderToBuffer(0.1); }, "TWOfflineRenderAudioUnit", 1,
                  "Node needs to be connected and engine needs to be running");
    EXPECT_EQ(record.count.load(), before) << "nothing rendered";
}

// Runs without an engine or the fixture, so it sets and restores the shared format itself. A mono
// input against a stereo output must fail and leave nothing allocated, and the same unit must then
// allocate once the formats agree.
TEST(OfflineRenderUnitAllocation, DifferingChannelCountsAreRefusedWithTheirDescription) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, kChannels));
    auto unit = platform::AudioUnit::make<TWOfflineRenderAudioUnit>(platform::ComponentDescription{}, 0);
    ASSERT_EQ(unit->inputBusses()->count(), 1u);
    EXPECT_EQ((*unit->inputBusses())[0].maximumChannelCount(), 8u);
    EXPECT_EQ(unit->parameterTree()->allParameters().size(), 0u);
    const platform::AudioFormat file = unit->defaultFileFormat();
    EXPECT_EQ(file, platform::AudioFormat(platform::CommonFormat::PCMInt16, 44100, kChannels, true));

    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 1));
    expectFailure([&] { unit->allocateRenderResources(); }, platform::kOSStatusErrorDomain, -10875,
                  "TWOfflineRenderAudioUnit self.outputBus.format.channelCount != "
                  "_inputBus.bus.format.channelCount");
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->inputBus().pcmBuffer);

    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, kChannels));
    unit->allocateRenderResources();
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_TRUE(unit->internalRenderEnabled());
    ASSERT_TRUE(unit->inputBus().pcmBuffer);
    // The input buffer is sized for the largest cycle the unit may be asked to render, and it
    // exists only between allocation and deallocation.
    EXPECT_EQ(unit->inputBus().pcmBuffer->frameCapacity(), unit->maximumFramesToRender());
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->inputBus().pcmBuffer);
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace offline_render_unit_test
