// The tester's unit and kernel: samples collected interleaved up to the count, their MD5 digest
// against worked values, silent output, stop, and counts the harness refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace tester_test {

// Renders short blocks through the tester unit and compares how many samples it holds, their
// digest and its output with known results. Each test gets a new unit from the fixture and feeds
// it from `pull`, reading at stream position `time`, which moves on with each render, so
// successive renders see successive frames. Counts are in samples, not frames: a full block of 8
// stereo frames offers 16. Digests cover the samples as 4-byte floats, so four zero samples are 16
// zero bytes.
constexpr std::uint32_t kBlock = 8;
/// MD5 of 16 zero bytes.
constexpr const char* kFourZeros = "4ae71336e44bf9bf79d2752e234818a5";

/// Gives frame n of the stream the pair frames[n], or (9, 9) past their end.
struct StreamPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp,
                                  std::uint32_t count, platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t f = 0; f < count; ++f) {
            // Indexing by the stamp's time rather than by a running counter lets a later render
            // continue where the last one ended.
            const auto n = static_cast<std::size_t>(stamp.sampleTime) + f;
            for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                // The filler 9 is not 0, so a frame collected past the listed ones would change
                // the digest.
                data.channel(c)[f] = n < frames.size() ? frames[n][c % 2] : 9.0f;
            }
        }
        return 0;
    }
    std::vector<std::vector<float>> frames;
};

class Tester : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<TWTesterAudioUnit>(platform::ComponentDescription{}, 0);
    }
    // The format is a static setting, so it is put back for whatever test runs next.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// Renders `frames` frames into `out` (filled with 7 first).
    void render(std::uint32_t frames = kBlock) {
        // Filling with 7 keeps zeros left by an earlier render from passing as silence.
        for (auto& channel : out.samples) std::fill(channel.begin(), channel.end(), 7.0f);
        platform::RenderActionFlags flags = 0;
        const kxtest::RenderThread rendering;
        // A failed ASSERT returns from this helper only, not from the calling test, and leaves
        // `time` where it was.
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(time), frames, 0, out.list, platform::RenderPullInputBlock(pull)),
                  0);
        time += frames;
    }
    bool outputIsSilent() const {
        for (const auto& channel : out.samples) {
            for (const float sample : channel) {
                if (sample != 0.0f) return false;
            }
        }
        return true;
    }

    std::shared_ptr<TWTesterAudioUnit> unit;
    StreamPull pull;
    kxtest::Channels out{2, kBlock};
    double time = 0;
};

TEST_F(Tester, CollectsTheCountInterleavedAndDigestsIt) {
    pull.frames = {{0.5f, -0.5f}, {0.25f, 0.0f}};
    // Four samples are two stereo frames, digested in the order 0.5, -0.5, 0.25, 0.
    unit->setSamples(4);
    unit->allocateRenderResources();
    render(2);
    EXPECT_EQ(unit->samples(), 4);
    EXPECT_EQ(unit->md5(), "0691b261d44d4644bc0c3e2498e1819c");
    render();
    EXPECT_EQ(unit->samples(), 4) << "later frames add nothing";
    EXPECT_EQ(unit->md5(), "0691b261d44d4644bc0c3e2498e1819c");
}

TEST_F(Tester, FourZeroSamplesDigestAsSixteenZeroBytes) {
    pull.frames = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    unit->setSamples(4);
    unit->allocateRenderResources();
    EXPECT_EQ(unit->md5(), kFourZeros) << "entries not yet collected are 0";
    render(2);
    EXPECT_EQ(unit->md5(), kFourZeros);
}

TEST_F(Tester, OutputIsSilentWhateverTheInputAlsoStopped) {
    unit->setSamples(100);
    unit->allocateRenderResources();
    render();
    EXPECT_TRUE(outputIsSilent());
    unit->stop();
    render();
    EXPECT_TRUE(outputIsSilent());
}

TEST_F(Tester, StopFreezesTheCountAndStartResumes) {
    unit->setSamples(100);
    unit->allocateRenderResources();
    render();
    // 8 frames × 2 channels; after the stopped block and the restart the total is 32, not 48.
    EXPECT_EQ(unit->samples(), 16);
    unit->stop();
    render();
    EXPECT_EQ(unit->samples(), 16);
    unit->start();
    render();
    EXPECT_EQ(unit->samples(), 32);
}

TEST_F(Tester, WithoutAHarnessTheDigestIsEmptyAndNothingIsCollected) {
    EXPECT_EQ(unit->md5(), "") << "before any count";
    unit->allocateRenderResources();
    render();
    EXPECT_EQ(unit->samples(), 0);
    EXPECT_TRUE(outputIsSilent());

    // A count set while the unit is allocated takes effect too: the next block offers 16 samples
    // and 4 are kept.
    unit->setSamples(4);
    render();
    EXPECT_EQ(unit->samples(), 4);
    unit->deallocateRenderResources();
    EXPECT_EQ(unit->md5(), "") << "deallocation destroys the harness";
}

TEST_F(Tester, CountsTheHarnessRefusesLeaveNoHarness) {
    for (const std::int32_t count : {-1, std::numeric_limits<std::int32_t>::min(), (1 << 27) + 1,
                                     std::numeric_limits<std::int32_t>::max()}) {
        // A valid harness comes first, so the empty digest afterwards shows that a refused count
        // also removes the harness already there.
        unit->setSamples(4);
        ASSERT_EQ(unit->md5(), kFourZeros);
        unit->setSamples(count);
        EXPECT_EQ(unit->md5(), "") << count;
        unit->allocateRenderResources();
        render();
        EXPECT_EQ(unit->samples(), 0) << count;
    }
}

TEST_F(Tester, ACountOfZeroCollectsNothingAndDigestsNoBytes) {
    // Unlike a refused count, 0 does make a harness: its digest is that of no bytes, not an empty
    // string.
    unit->setSamples(0);
    unit->allocateRenderResources();
    render();
    EXPECT_EQ(unit->samples(), 0);
    EXPECT_EQ(unit->md5(), "d41d8cd98f00b204e9800998ecf8427e") << "MD5 of no bytes";
}

TEST_F(Tester, ASecondCountCollectsAfreshFromTheStart) {
    // The first render takes the ones and the second, starting at frame 2, the zeros, so a digest
    // of four zeros proves the first collection was dropped.
    pull.frames = {{1.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    unit->setSamples(4);
    unit->allocateRenderResources();
    render(2);
    unit->setSamples(4);
    EXPECT_EQ(unit->samples(), 0);
    render(2);
    EXPECT_EQ(unit->samples(), 4);
    EXPECT_EQ(unit->md5(), kFourZeros);
}

TEST_F(Tester, HasAnEmptyParameterTree) {
    ASSERT_TRUE(unit->parameterTree());
    EXPECT_TRUE(unit->parameterTree()->allParameters().empty());
}

} // namespace tester_test
