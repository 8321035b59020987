// The mixer's gains from outside: NaN volumes and pans are ignored by the setters, so the output
// stays what it was; infinite volumes render limited to MixerNode::kMaxGain, never as NaN; with an
// output-volume ramp set, a new volume is reached along the ramp's curve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "AudioGraphTestSupport.hpp"

using kxtest::constantSource;
using kxtest::OfflineEngine;
using platform::ManualRenderingStatus;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> frames(const OfflineEngine& offline, std::uint32_t channel, std::uint32_t count) {
    std::vector<float> values(count);
    for (std::uint32_t i = 0; i < count; ++i) values[i] = offline.sample(channel, i);
    return values;
}

} // namespace

TEST(MixerGain, NaNVolumesAndPansLeaveTheOutputAsItWas) {
    // A mono 0.5 at volume 0.5, pan 0.25, output volume 0.8: left 0.5 × 0.8 × 0.5 × 0.75, right
    // 0.5 × 0.8 × 0.5.
    OfflineEngine offline(2, 256);
    auto source = constantSource(0.5f);
    source->setVolume(0.5f);
    source->setPan(0.25f);
    offline.feedMixer(source);
    const auto mixer = offline.engine->mainMixerNode();
    mixer->setOutputVolume(0.8f);
    offline.engine->start();
    ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
    EXPECT_NEAR(offline.sample(0, 0), 0.15f, 1e-7);
    EXPECT_NEAR(offline.sample(1, 0), 0.2f, 1e-7);
    const auto left = frames(offline, 0, 256);
    const auto right = frames(offline, 1, 256);

    struct Case {
        const char* name;
        void (*set)(platform::AudioNode& source, platform::MixerNode& mixer);
    };
    const Case cases[] = {
        {"source volume", [](platform::AudioNode& s, platform::MixerNode&) { s.setVolume(kNaN); }},
        {"source pan", [](platform::AudioNode& s, platform::MixerNode&) { s.setPan(kNaN); }},
        {"output volume", [](platform::AudioNode&, platform::MixerNode& m) { m.setOutputVolume(kNaN); }},
        {"mixer's own pan", [](platform::AudioNode&, platform::MixerNode& m) { m.setPan(kNaN); }},
        {"all at once",
         [](platform::AudioNode& s, platform::MixerNode& m) {
             s.setVolume(-kNaN);
             s.setPan(kNaN);
             m.setOutputVolume(kNaN);
             m.setVolume(kNaN);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*source, *mixer);
        EXPECT_EQ(source->volume(), 0.5f);
        EXPECT_EQ(source->pan(), 0.25f);
        EXPECT_EQ(mixer->outputVolume(), 0.8f);
        EXPECT_EQ(mixer->pan(), 0.0f);
        EXPECT_EQ(mixer->volume(), 1.0f);
        ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
        EXPECT_EQ(frames(offline, 0, 256), left);
        EXPECT_EQ(frames(offline, 1, 256), right);
    }
}

TEST(MixerGain, InfiniteVolumesRenderAtTheGainLimitAndSilenceStaysSilent) {
    constexpr float limit = platform::MixerNode::kMaxGain;
    ASSERT_EQ(limit, 1048576.0f); // 2^20
    struct Case {
        const char* name;
        float value; // of the mono source
        float sourceVolume;
        float outputVolume;
        float expected; // on both channels
    };
    const Case cases[] = {
        {"infinite source volume", 0.5f, kInf, 1, 0.5f * limit},
        {"infinite output volume", 0.5f, 1, kInf, 0.5f * limit},
        {"both infinite", 0.25f, kInf, kInf, 0.25f * limit},
        {"negative infinite source volume", 0.5f, -kInf, 1, -0.5f * limit},
        {"infinite times zero samples", 0, kInf, kInf, 0},
        {"infinite output volume, silent source volume", 0.5f, 0, kInf, 0},
        {"huge but finite", 1, 1e30f, 1e30f, limit},
        {"within the limit", 1, 1000, 2, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineEngine offline(2, 64);
        auto source = constantSource(c.value);
        source->setVolume(c.sourceVolume);
        offline.feedMixer(source);
        offline.engine->mainMixerNode()->setOutputVolume(c.outputVolume);
        EXPECT_EQ(source->volume(), c.sourceVolume) << "kept as set";
        offline.engine->start();
        ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(frames(offline, channel, 64), std::vector<float>(64, c.expected)) << "channel " << channel;
        }
    }
}

// A mixer with a 5 ms output-volume ramp (240 frames at 48 kHz) reaches each new volume along
// 3u² − 2u³ from the gain it rendered last, so a change mid-glide goes on from where it is; the
// first render starts at the volume. A duration that is no number or not positive applies a new
// volume from the next render's first frame.
TEST(MixerGain, AnOutputVolumeRampGlidesToEachNewVolume) {
    OfflineEngine offline(2, 512);
    offline.feedMixer(constantSource(1.0f));
    const auto mixer = offline.engine->mainMixerNode();
    mixer->setOutputVolumeRampDuration(0.005);
    EXPECT_EQ(mixer->outputVolumeRampDuration(), 0.005);
    mixer->setOutputVolume(0.5f);
    offline.engine->start();
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(0.5f, 0));

    constexpr double length = 240;
    const auto curve = [&](double from, double to, double k) {
        const double u = std::min(k / length, 1.0);
        return from + (to - from) * u * u * (3 - 2 * u);
    };
    mixer->setOutputVolume(0.1f);
    ASSERT_EQ(offline.render(100), ManualRenderingStatus::Success);
    for (std::uint32_t i = 0; i < 100; ++i) {
        const double expected = curve(0.5, 0.1, i + 1);
        ASSERT_NEAR(offline.sample(0, i), expected, 1e-6) << i;
        ASSERT_NEAR(offline.sample(1, i), expected, 1e-6) << i;
    }
    const double reached = curve(0.5, 0.1, 100);
    mixer->setOutputVolume(0.9f);
    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_NEAR(offline.sample(0, i), curve(reached, 0.9, i + 1), 1e-6) << i;
    EXPECT_EQ(offline.sample(0, 239), 0.9f);

    for (const double duration : {0.0, -0.005, double(kNaN), double(kInf)}) {
        SCOPED_TRACE(duration);
        mixer->setOutputVolumeRampDuration(duration);
        EXPECT_EQ(mixer->outputVolumeRampDuration(), 0.0);
        mixer->setOutputVolume(mixer->outputVolume() == 0.3f ? 0.7f : 0.3f);
        ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
        EXPECT_TRUE(offline.holds(mixer->outputVolume(), 0));
    }
}
