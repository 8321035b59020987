// The older kernel root: format from the settings, buffer mix-ins, and the parameter tree made by
// treeWithChildren. Its event splitting is covered with the newer base in KernelBaseTest.

#include <gtest/gtest.h>

#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/DSPKernel.hpp"

namespace {

/// Scales its input by a gain that ramp events set.
class GainKernel : public TWDSPKernel, public TWBuffered {
public:
    // The gain stays constant within one call, so a change can only show at the boundary between
    // two calls.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        for (std::int32_t c = 0; c < channels; ++c) {
            const float* in = inBufferList->channel(static_cast<std::uint32_t>(c)) + bufferOffset;
            float* out = outBufferList->channel(static_cast<std::uint32_t>(c)) + bufferOffset;
            for (std::uint32_t i = 0; i < frameCount; ++i) out[i] = in[i] * gain;
        }
    }
    // Ignores address and duration: the gain jumps at once, and the next process call uses it.
    void startRamp(std::uint64_t, float value, std::uint32_t) override { gain = value; }

    std::int32_t channelCount() const { return channels; }
    float rate() const { return sampleRate; }
    float gain = 1;
};

class OlderKernel : public testing::Test {
protected:
    // The settings outlive a test, so the default format is put back for whatever runs next.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};

TEST_F(OlderKernel, TakesTheFormatFromTheSettingsUntilInit) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 1));
    // The kernel is built after the settings change because it picks up their format by itself;
    // init then replaces both the channel count and the rate.
    GainKernel kernel;
    EXPECT_EQ(kernel.channelCount(), 1);
    EXPECT_EQ(kernel.rate(), 48000.0f);
    kernel.init(2, 22050.0);
    EXPECT_EQ(kernel.channelCount(), 2);
    EXPECT_EQ(kernel.rate(), 22050.0f);
}

TEST_F(OlderKernel, RendersThroughItsBufferListsSplitAtEvents) {
    GainKernel kernel;
    kernel.init(2, 44100);
    // The input is all ones, so each output sample equals the gain in force at that frame.
    kxtest::Channels in(2, 6, 1);
    kxtest::Channels out(2, 6);
    kernel.setBuffers(&in.list, &out.list);
    kxtest::EventList events;
    // Event times are on the same scale as the stamp. With the block starting at 500, the events
    // fall on frames 2 and 4, giving gain 1 for frames 0 and 1, 2 for frames 2 and 3, and 0.5 for
    // the last two.
    events.parameter(502, 0, 2, 10).parameter(504, 0, 0.5f);
    const auto stamp = kxtest::stampAt(500);
    kernel.processWithEvents(&stamp, 6, events.head());
    for (const auto& channel : out.samples) EXPECT_EQ(channel, (std::vector<float>{1, 1, 2, 2, 0.5f, 0.5f}));
}

TEST(ParameterTreeExt, TreeFormatsValuesWithThreeDecimals) {
    auto gain = tw::parameterWithIdentifier("gain", "Gain", 0, 0, 1, platform::ParameterUnit::LinearGain);
    auto tree = tw::treeWithChildren({gain});
    EXPECT_EQ(gain->flags(), 0u);
    gain->setValue(0.25f);
    EXPECT_EQ(gain->stringFromValue(), "0.250");
    // A value passed in is formatted in place of the stored 0.25, and is not clamped to the range
    // of 0 to 1.
    EXPECT_EQ(gain->stringFromValue(-1.5f), "-1.500");
    // The third decimal is rounded, not cut off: 1234.56789 ends in .568.
    EXPECT_EQ(gain->stringFromValue(1234.56789f), "1234.568");
    EXPECT_EQ(tree->parameterWithAddress(0), gain);
}

} // namespace
