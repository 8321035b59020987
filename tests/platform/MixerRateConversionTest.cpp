// A converting mixer plays an input at another rate at that input's pitch and pace; a plain
// mixer takes rates as labels.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"

namespace mixer_rate_test {

// A sine of `frequency` at `rate`, mono, counting the frames it was asked for.
std::shared_ptr<platform::AudioNode> countingSine(double frequency, double rate, std::int64_t& pulled) {
    return platform::SourceNode::make(
        [=, &pulled](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                     platform::AudioBufferList& output) -> platform::OSStatus {
            // `pulled` holds the frames handed out by earlier pulls, so `pulled + i` is the
            // sample's position since the start. Taking the phase from this count and not from the
            // time stamp keeps the sine unbroken whatever lengths the mixer pulls. The node writes
            // through the reference, so the caller's counter has to live as long as rendering goes
            // on.
            for (std::uint32_t i = 0; i < frames; ++i) {
                const auto value =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(pulled + i) / rate));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            pulled += frames;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(rate, 1));
}

} // namespace mixer_rate_test

using namespace mixer_rate_test;

TEST(MixerRateConversion, AConvertingMixerKeepsAnInputsPitchAndPaceAndAPlainOneDoesNot) {
    struct Case {
        platform::MixerNode::RateConversion conversion;
        double inputRate;
        double heard; // Hz at the 48 kHz output
        std::uint32_t cycle;
    };
    using Conversion = platform::MixerNode::RateConversion;
    // The plain mixer hands 44100 Hz samples on one for one, so 441 Hz is heard as 441 × 48000 /
    // 44100 = 480 Hz. The converting cases must all give 441, upwards, downwards and at equal
    // rates.
    for (const Case& c : {Case{Conversion::converts, 44100, 441, 512}, Case{Conversion::converts, 22050, 441, 333},
                          Case{Conversion::converts, 96000, 441, 4096}, Case{Conversion::none, 44100, 480, 512},
                          Case{Conversion::converts, 48000, 441, 512}}) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " Hz, cycle " << c.cycle);
        kxtest::OfflineEngine offline;
        std::int64_t pulled = 0;
        auto source = countingSine(441, c.inputRate, pulled);
        auto mixer = platform::MixerNode::make(c.conversion);
        offline.engine->attach(source);
        offline.engine->attach(mixer);
        // The input's rate is set on this connection and the output's on the next, so the change
        // of rate falls to the mixer under test and not to the main mixer.
        offline.engine->connect(source, mixer, platform::AudioFormat::standard(c.inputRate, 1));
        offline.engine->connect(mixer, offline.engine->mainMixerNode(), offline.format);
        offline.engine->start();
        std::vector<float> left, right;
        for (std::uint32_t done = 0; done < 48000; done += c.cycle) {
            // The last cycle is cut to end at 48000 frames: with cycles of 333, 144 full ones make
            // 47952 and the last renders 48.
            const std::uint32_t n = std::min(c.cycle, 48000 - done);
            ASSERT_EQ(offline.render(n), platform::ManualRenderingStatus::Success);
            for (std::uint32_t i = 0; i < n; ++i) {
                left.push_back(offline.sample(0, i));
                right.push_back(offline.sample(1, i));
            }
        }
        EXPECT_NEAR(kxtest::risingCrossingRate(left, 0, kxtest::kGraphRate), c.heard, 0.5);
        EXPECT_EQ(left, right);
        float peak = 0;
        // The first 2000 frames are left out, so how the output starts does not affect the peak.
        for (std::size_t i = 2000; i < left.size(); ++i) peak = std::max(peak, std::fabs(left[i]));
        EXPECT_NEAR(peak, 0.5, 0.01);
        if (c.conversion == Conversion::converts) {
            // A second at the output took a second of the input, give or take one pull.
            EXPECT_NEAR(double(pulled), c.inputRate, c.inputRate / 48000.0 * c.cycle + 64);
        }
    }
}
