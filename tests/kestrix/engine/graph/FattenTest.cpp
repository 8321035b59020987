// The stereo widener at both ends of its balance, and the limiter holder's amount.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Kestrix/Audio/Fatten.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace fatten_test {

// Renders the widener offline at 48 kHz stereo and compares the samples with what its balance, pan
// and delay settings imply. Two renders pass a graph from a generated source through the fixture's
// render(), which makes the node the engine's output, pulls 256-frame cycles and hands back one
// sample vector per channel. The other tests read settings and connections straight from freshly
// built objects. The engine is shared through TWManager, so a graph belongs to the engine
// installed when it was built.
constexpr double kRate = 48000;

/// The same sample on every channel: frame n carries sample(n).
template <typename Sample>
std::shared_ptr<kxtest::SourceTWNode> monoSource(Sample sample) {
    // The frame counter lives in the mutable closure and runs on across render callbacks, so the
    // signal continues over cycle borders. A newly made source starts again at frame 0.
    return kxtest::SourceTWNode::make(platform::SourceNode::make(
        [sample, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                         platform::AudioBufferList& output) mutable {
            // next advances once per frame, outside the channel loop, so both channels get the
            // same value. sample is called again for each channel and must therefore depend on its
            // argument alone.
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = sample(next);
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat()));
}

class StereoWidener : public kxtest::ManagerTest {
protected:
    // The format has to be in place before a test makes a source, because monoSource reads
    // TWSettings::audioFormat() at the moment it is called.
    void SetUp() override {
        ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
        TWManager::setEngine(offlineEngine());
    }

    /// Renders `node` as the engine's output in 256-frame cycles.
    static std::vector<std::vector<float>> render(const std::shared_ptr<TWNode>& node, std::uint32_t frames) {
        TWManager::setOutput(node);
        TWManager::start();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        std::vector<std::vector<float>> channels(2);
        // Whole cycles are rendered, so a length that is no multiple of 256 is rounded up: 2048
        // gives 8 cycles, 300 would give 512 frames.
        for (std::uint32_t done = 0; done < frames; done += 256) {
            // EXPECT, not ASSERT, because GoogleTest's fatal assertions need a function returning
            // void.
            EXPECT_EQ(engine()->renderOffline(256, *buffer), platform::ManualRenderingStatus::Success);
            for (std::size_t c = 0; c < 2; ++c) {
                channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                                   buffer->floatChannelData()[c] + 256);
            }
        }
        TWManager::stop();
        return channels;
    }
};

// Adds the half-open range [from, to), in double to keep rounding small. The caller must keep to
// within the vector's size.
double sum(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double total = 0;
    for (std::size_t i = from; i < to; ++i) total += samples[i];
    return total;
}


TEST_F(StereoWidener, BuiltAsTheWidenerNetwork) {
    const auto node = Fatten::make();
    EXPECT_EQ(node->outputNode(), node->dryWetMix->outputNode());
    EXPECT_EQ(node->inputNode(), node->inputMixer->avAudioNode());
    EXPECT_EQ(node->dryWetMix->balance(), 0);
    EXPECT_EQ(node->delay->time(), 0.01);
    EXPECT_EQ(node->delay->feedback(), 0.5);
    EXPECT_EQ(node->delay->lowPassCutoff(), 15000);
    // The delay passes on its echoes without the direct sound, which reaches the wet mixer through
    // pannedSource instead.
    EXPECT_EQ(node->delay->dryWetMix(), 1);
    EXPECT_EQ(node->pannedDelay->pan(), 1);
    EXPECT_EQ(node->pannedSource->pan(), -1);
    // The delay and the source feed the wet mixer; the input mixer also feeds the dry side.
    const auto wetNode = node->wet->avAudioNode();
    EXPECT_EQ(engine()->inputConnectionPoint(wetNode, 0)->node, node->pannedDelay->outputNode());
    EXPECT_EQ(engine()->inputConnectionPoint(wetNode, 1)->node, node->pannedSource->outputNode());
    EXPECT_EQ(engine()->inputConnectionPoint(node->dryWetMix->inputNode(), 0)->node, node->inputMixer->avAudioNode());
    EXPECT_EQ(node->inputMixer->connectionPoints().size(), 3u);
}

TEST_F(StereoWidener, AtBalanceZeroTheSourcePassesBitForBit) {
    const auto wave = [](std::int64_t n) {
        return static_cast<float>(0.6 * std::sin(0.031 * double(n)) + 0.2 * std::sin(0.0077 * double(n)));
    };
    const auto alone = render(monoSource(wave), 2048);

    // The second graph gets an engine of its own, so nothing of the first render can carry over
    // into it.
    TWManager::setEngine(offlineEngine());
    const auto node = Fatten::make();
    monoSource(wave) >> node;
    const auto widened = render(node, 2048);
    EXPECT_EQ(widened, alone);
    // Two silent renders would also be equal; this shows that there was a signal to compare.
    EXPECT_NE(sum(alone[0], 0, 2048), 0);
}

TEST_F(StereoWidener, AtBalanceOneTheEchoesRepeatOnTheRightOnly) {
    const auto node = Fatten::make();
    monoSource([](std::int64_t n) { return n == 0 ? 1.0f : 0.0f; }) >> node;
    node->dryWetMix->setBalance(1);
    const auto out = render(node, 2048);
    const auto& left = out[0];
    const auto& right = out[1];

    // Left: the impulse itself and nothing after it; right: silent until 10 ms (480 frames), then
    // echoes every 480 frames, each half the one before (the loop's low-pass spreads an echo over
    // a few frames but keeps its sum). A hard pan leaves at most float rounding on the far side.
    EXPECT_GT(std::fabs(left[0]), 0.5f);
    for (std::size_t i = 1; i < left.size(); ++i) ASSERT_LT(std::fabs(left[i]), 1e-6f) << i;
    for (std::size_t i = 0; i < 480; ++i) ASSERT_LT(std::fabs(right[i]), 1e-6f) << i;
    const double first = sum(right, 480, 960);
    ASSERT_GT(first, 0.3);
    // Dividing by the first echo cancels the pan and mixer gains, leaving the feedback of 0.5: one
    // more pass gives 0.5, two give 0.25.
    EXPECT_NEAR(sum(right, 960, 1440) / first, 0.5, 0.01);
    EXPECT_NEAR(sum(right, 1440, 1920) / first, 0.25, 0.01);
    for (std::size_t at : {480u, 960u, 1440u}) {
        double peak = 0;
        std::size_t where = 0;
        // The window reaches half an echo period to each side, for example 240 to 719 around 480,
        // so it holds a single echo.
        for (std::size_t i = at - 240; i < at + 240; ++i) {
            if (std::fabs(right[i]) > peak) peak = std::fabs(right[i]), where = i;
        }
        // The subtraction is unsigned: a peak before the expected frame wraps to a huge number and
        // fails too, so just the offsets 0, 1 and 2 pass.
        EXPECT_LE(where - at, 2u) << "echo at " << at;
    }
}

TEST_F(StereoWidener, LimiterHolderNormalizesThePreGain) {
    SmashLimiterNoParameter holder;
    EXPECT_EQ(holder.limiter->attackDuration(), 0.001);
    EXPECT_EQ(holder.limiter->decayDuration(), 0.002);
    EXPECT_EQ(holder.limiter->preGain(), -10);
    EXPECT_FLOAT_EQ(holder.normalizedPreGain(), -1.0f / 12);
    // The cases lie on the line (preGain + 9) / 12: -3 gives 6 / 12 = 0.5. It is not clamped at
    // zero, as -10 gives -1/12 above.
    const struct {
        double preGain;
        float normalized;
    } cases[] = {{3, 1}, {-3, 0.5}, {-9, 0}, {0, 0.75}};
    for (const auto& c : cases) {
        holder.limiter->setPreGain(c.preGain);
        EXPECT_FLOAT_EQ(holder.normalizedPreGain(), c.normalized) << c.preGain;
    }
    // Hostile pre-gains leave a finite amount.
    for (double hostile : {std::nan(""), 1e30, -std::numeric_limits<double>::infinity()}) {
        holder.limiter->setPreGain(hostile);
        EXPECT_TRUE(std::isfinite(holder.normalizedPreGain())) << hostile;
    }
}

} // namespace fatten_test
