// Buffer operations: reversal, normalisation, fades stepped per frame along each ramp type, the
// block peak over every channel and the last partial block, and frame copies between buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"

namespace buffer_convenience_test {

using platform::PCMBuffer;
using RampType = TWSettings::RampType;

constexpr double kRate = 44100;

/// A buffer of `frames` frames whose sample (c, i) is value(c, i).
std::shared_ptr<PCMBuffer> makeBuffer(std::uint32_t channels, std::uint32_t frames,
                                      const std::function<float(std::uint32_t, std::uint32_t)>& value,
                                      std::uint32_t capacity = 0) {
    // A capacity of 0 stands for "as large as frames". Any other value must be at least frames,
    // since the loop below writes that many samples to each channel.
    auto buffer = PCMBuffer::make(platform::AudioFormat::standard(kRate, channels), capacity ? capacity : frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = value(c, i);
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// With every sample at 1, a faded sample is equal to the gain applied to it, so the fade tests can
// read the ramp straight from the buffer.
std::shared_ptr<PCMBuffer> ones(std::uint32_t channels, std::uint32_t frames) {
    return makeBuffer(channels, frames, [](std::uint32_t, std::uint32_t) { return 1.0f; });
}

float sample(const PCMBuffer& buffer, std::uint32_t c, std::uint32_t i) { return buffer.floatChannelData()[c][i]; }

class BufferConvenience : public testing::Test {
protected:
    // Logging is switched on because several tests look for messages in the capture.
    void SetUp() override { TWSettings::setEnableLogging(true); }
    // The search floor is static state shared by all tests. Resetting it here covers a test that
    // raised it and then left early on a failed assertion.
    void TearDown() override { tw::Peak::setMin(-10000); }
    platform::LogCapture capture;
};

TEST_F(BufferConvenience, ReverseTurnsTheFramesOfEveryChannelAround) {
    // Channel 0 holds 1, 2, 3 and channel 1 holds 11, 12, 13. The capacity of 8 exceeds the length
    // of 3, which shows that only the valid frames are turned around and that the capacity carries
    // over.
    const auto buffer = makeBuffer(2, 3, [](std::uint32_t c, std::uint32_t i) { return float(i + 1 + 10 * c); }, 8);
    const auto reversed = tw::reverse(*buffer);
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->frameLength(), 3u);
    EXPECT_EQ(reversed->frameCapacity(), 8u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(sample(*reversed, c, 0), 3 + 10 * c);
        EXPECT_EQ(sample(*reversed, c, 1), 2 + 10 * c);
        EXPECT_EQ(sample(*reversed, c, 2), 1 + 10 * c);
    }
}

TEST_F(BufferConvenience, LinearFadesStepOncePerFrameOnEveryChannel) {
    // In over 0.25 s: frame i below 11025 scaled by (i + 1) / 11025, whatever the channel count.
    for (std::uint32_t channels : {1u, 2u, 3u}) {
        SCOPED_TRACE(channels);
        // 0.25 s at 44100 Hz is 11025 frames. The first frame already has gain 1/11025 rather than
        // 0, and frame 11024 is the first to reach 1. A ramp advanced once per sample instead of
        // once per frame would finish early with two or three channels.
        const auto faded = tw::fade(ones(channels, 22050), 0.25, 0);
        ASSERT_TRUE(faded);
        EXPECT_EQ(faded->frameLength(), 22050u);
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t i : {0u, 1u, 5000u, 11023u, 11024u}) {
                EXPECT_NEAR(sample(*faded, c, i), (i + 1) / 11025.0, 1e-6) << c << " " << i;
            }
            for (std::uint32_t i : {11025u, 11026u, 22049u}) EXPECT_EQ(sample(*faded, c, i), 1.0f) << c << " " << i;
        }
    }

    // Out over the last 0.25 s of a second: frames up to 33075 kept, then down by 1/11025 a frame.
    const auto out = tw::fade(ones(2, 44100), 0, 0.25);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(sample(*out, c, 0), 1.0f);
        EXPECT_EQ(sample(*out, c, 33075), 1.0f);
        EXPECT_NEAR(sample(*out, c, 33076), 1 - 1 / 11025.0, 1e-6);
        EXPECT_NEAR(sample(*out, c, 38587), 1 - 5512 / 11025.0, 1e-6);
        EXPECT_NEAR(sample(*out, c, 44099), 1 / 11025.0, 1e-6);
    }
}

TEST_F(BufferConvenience, CurvedFadesFollowTheirRampsForAnyChannelCount) {
    constexpr double n = 4410;  // 0.1 s
    const double pi = std::numbers::pi;
    struct Case {
        RampType type;
        std::function<double(double)> in;   // gain at progress x of the fade-in
        std::function<double(double)> out;  // gain at progress x of the fade-out
    };
    // The curves need not meet 0 and 1 at their ends: the exponential fade-in starts from 0.01 and
    // its fade-out ends at 0.0016, while the logarithmic fade-out begins at 1 - 0.1^2 = 0.99.
    const Case cases[] = {
        {RampType::exponential, [](double x) { return 0.01 * std::pow(100.0, x); },
         [](double x) { return std::pow(0.0016, x); }},
        {RampType::logarithmic, [&](double x) { return std::sin(x * pi / 2); },
         [](double x) { return 1 - std::pow(0.1, 2 * (1 - x)); }},
        {RampType::sCurve, [&](double x) { return (1 - std::cos(pi * x)) / 2; },
         [&](double x) { return (1 + std::cos(pi * x)) / 2; }},
    };
    for (const Case& c : cases) {
        for (std::uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << channels << " channels");
            const auto faded = tw::fade(ones(channels, 44100), 0.1, 0.1, c.type, c.type);
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                for (std::uint32_t i : {0u, 1u, 2205u, 4000u, 4409u}) {
                    // Fade-in progress is counted after the step, so frame 0 is at 1/4410 and
                    // frame 4409 at exactly 1.
                    EXPECT_NEAR(sample(*faded, ch, i), c.in((i + 1) / n), 2e-5) << "in " << i;
                }
                EXPECT_EQ(sample(*faded, ch, 20000), 1.0f);
                for (std::uint32_t k : {1u, 2205u, 4409u}) {
                    // The fade-out starts at 44100 - 4410 = 39690, and here progress is k/4410
                    // without the extra step, so the last frame, k = 4409, stops just short of the
                    // curve's end.
                    EXPECT_NEAR(sample(*faded, ch, 39690 + k), c.out(k / n), 2e-5) << "out " << k;
                }
            }
        }
    }
}

TEST_F(BufferConvenience, FadesWithoutAnyDurationOrWithNonFiniteOnesReturnTheBufferItself) {
    const auto buffer = ones(1, 1000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in, out;
    };
    // One non-finite duration voids the whole call, even when the other is usable, as in {nan,
    // 0.01} and {0.01, inf}. A negative duration beside a zero one counts as no fade.
    for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{nan, nan}, Case{nan, 0.01}, Case{0.01, inf}, Case{inf, 0}}) {
        capture.clear();
        // This compares pointers: the caller gets the same buffer back, not an equal copy.
        EXPECT_EQ(tw::fade(buffer, c.in, c.out), buffer) << c.in << " " << c.out;
        EXPECT_TRUE(capture.contains("Error fading buffer, returning original..."));
    }
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sample(*buffer, 0, i), 1.0f);
}

TEST_F(BufferConvenience, TheBlockPeakSearchesEveryFrameOfEveryChannel) {
    struct Case {
        const char* what;
        std::uint32_t channels, frames, channel, frame;
        std::int64_t block;
    };
    // The expected position is the start of the 512-frame block that holds the peak, not the
    // peak's own frame: 1100 lies in the block from 1024, and 3000 in the one from 5 * 512 = 2560.
    // In a buffer of 1000 frames the second block has only 488, and frame 900 must still be found
    // there.
    const Case cases[] = {
        {"second block", 1, 4096, 0, 1100, 1024},
        {"a buffer of one block", 1, 512, 0, 300, 0},
        {"shorter than a block", 2, 100, 1, 99, 0},
        {"the last partial block", 1, 1000, 0, 900, 512},
        {"the first channel where the second once read", 2, 4096, 0, 700, 512},
        {"the third channel", 3, 4096, 2, 3000, 2560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto buffer = makeBuffer(c.channels, c.frames, [&](std::uint32_t ch, std::uint32_t i) {
            // The peak is negative and the background stays within 0.25, so a search that compared
            // signed values would miss it; the amplitude comes back as the magnitude 0.75.
            return ch == c.channel && i == c.frame ? -0.75f : 0.25f * std::sin(0.1f * float(i));
        });
        const auto found = tw::blockPeak(*buffer);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->amplitude, 0.75f);
        EXPECT_EQ(found->framePosition, c.block);
        EXPECT_EQ(found->time, double(c.block) / kRate);
        EXPECT_EQ(tw::peakTime(*buffer), double(c.block) / kRate);
    }

    // Samples that are no finite number are passed over, on the vector path and the tail.
    const auto broken = makeBuffer(2, 1003, [](std::uint32_t c, std::uint32_t i) {
        if (i == 3 || i == 1001) return std::numeric_limits<float>::infinity();
        if (i == 8 || i == 1002) return std::numeric_limits<float>::quiet_NaN();
        return c == 1 && i == 700 ? 0.3f : 0.01f;
    });
    EXPECT_EQ(tw::blockPeak(*broken)->amplitude, 0.3f);
    EXPECT_EQ(tw::blockPeak(*broken)->framePosition, 512);
    // Unlike blockPeak, peak gives the exact frame, 700, where the block search gives 512.
    EXPECT_EQ(tw::peak(*broken)->framePosition, 700);

    // Of two equal block maxima the earlier block wins.
    const auto twice = makeBuffer(1, 2048, [](std::uint32_t, std::uint32_t i) { return i == 1500 || i == 600 ? 0.5f : 0.0f; });
    EXPECT_EQ(tw::blockPeak(*twice)->framePosition, 512);

    // Nothing above the search's floor leaves the floor and frame 0.
    tw::Peak::setMin(2);
    const auto floor = tw::blockPeak(*twice);
    EXPECT_EQ(floor->amplitude, 2.0f);
    EXPECT_EQ(floor->framePosition, 0);
    tw::Peak::setMin(-10000);

    // Nothing sets a frame length here, so the buffer has capacity but no frames. blockPeak then
    // has no result, and peakTime falls back to 0, which is also its answer for a peak in the
    // first block.
    const auto empty = PCMBuffer::make(platform::AudioFormat::standard(kRate, 1), 16);
    EXPECT_FALSE(tw::blockPeak(*empty));
    EXPECT_EQ(tw::peakTime(*empty), 0.0);
    const tw::Peak plain;
    EXPECT_EQ(plain.amplitude, 1.0f);
}

TEST_F(BufferConvenience, NormalizeScalesThePeakToOneAndRefusesSilence) {
    // 300 frames is less than one 512-frame block, 5000 spans several.
    for (std::uint32_t frames : {300u, 5000u}) {
        SCOPED_TRACE(frames);
        const auto buffer = makeBuffer(2, frames, [](std::uint32_t c, std::uint32_t i) {
            // The peak of 0.25 sits in channel 1 only, giving a gain of 1 / 0.25 = 4. Channel 0 is
            // scaled by the same 4, so the balance between channels is kept, and as 4 is a power
            // of two the products can be compared exactly.
            return (c == 1 && i == 123) ? -0.25f : 0.125f * std::sin(0.05f * float(i));
        });
        const auto normalized = tw::normalize(buffer);
        ASSERT_TRUE(normalized);
        ASSERT_NE(normalized, buffer);
        EXPECT_EQ(normalized->frameLength(), frames);
        EXPECT_EQ(sample(*normalized, 1, 123), -1.0f);
        for (std::uint32_t i = 0; i < frames; i += 97) {
            EXPECT_EQ(sample(*normalized, 0, i), 4.0f * sample(*buffer, 0, i)) << i;
        }
    }
    // A level of 1e-7 is treated like silence: no gain is applied, and the input buffer itself
    // comes back with its samples unchanged.
    for (float level : {0.0f, 1e-7f}) {
        const auto quiet = makeBuffer(1, 1000, [=](std::uint32_t, std::uint32_t) { return level; });
        capture.clear();
        EXPECT_EQ(tw::normalize(quiet), quiet) << level;
        EXPECT_TRUE(capture.contains("Failed getting peak amplitude, returning original buffer"));
        EXPECT_EQ(sample(*quiet, 0, 10), level);
    }
    const auto empty = PCMBuffer::make(platform::AudioFormat::standard(kRate, 1), 16);
    EXPECT_EQ(tw::normalize(empty), empty);
}

TEST_F(BufferConvenience, CopiesAppendWhatFitsAndReportTheRest) {
    const auto source = makeBuffer(2, 100, [](std::uint32_t c, std::uint32_t i) { return float(i + 1000 * c); });
    const auto receiver = makeBuffer(2, 10, [](std::uint32_t, std::uint32_t) { return -1.0f; }, 64);
    // A frame count of 0 asks for as much as possible. From offset 30 the source has 70 frames
    // left, but the receiver has 64 - 10 = 54 free, so 54 are copied. Receiver frame i then holds
    // source frame i - 10 + 30 = i + 20.
    EXPECT_EQ(tw::copy(*receiver, *source, 30, 0), 54u);
    EXPECT_EQ(receiver->frameLength(), 64u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(sample(*receiver, c, 9), -1.0f);
        for (std::uint32_t i = 10; i < 64; ++i) ASSERT_EQ(sample(*receiver, c, i), float(i + 20 + 1000 * c)) << c << i;
    }
    // The receiver is now full, so the same kind of call copies nothing and logs the reason.
    EXPECT_EQ(tw::copy(*receiver, *source, 0, 0), 0u);
    EXPECT_TRUE(capture.contains("AVAudioBuffer copy(from) - no capacity!"));

    const auto mono = PCMBuffer::make(platform::AudioFormat::standard(kRate, 1), 64);
    EXPECT_EQ(tw::copy(*mono, *source, 0, 0), 0u);
    EXPECT_TRUE(capture.contains("AVAudioBuffer copy(from) - formats must match!"));

    const auto roomy = PCMBuffer::make(source->format(), 64);
    // An offset equal to the length is already past the last frame. For larger ones an unsigned
    // 100 - 101 would wrap to 4294967295, so the offset has to be compared with the length before
    // the remainder is used.
    for (std::uint32_t offset : {100u, 101u, 4000000000u}) {
        capture.clear();
        EXPECT_EQ(tw::copy(*roomy, *source, offset, 5), 0u) << offset;
        EXPECT_TRUE(capture.contains("AVAudioBuffer copy(from) - No frames to copy!"));
    }

    const auto tail = tw::copyFrom(*source, 90);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->frameLength(), 10u);
    EXPECT_EQ(sample(*tail, 1, 0), 1090.0f);
    capture.clear();
    // An offset at the end gives null without a log message, unlike tw::copy above.
    EXPECT_FALSE(tw::copyFrom(*source, 100));
    EXPECT_TRUE(capture.messages().empty());

    const auto head = tw::copyTo(*source, 5);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->frameLength(), 5u);
    EXPECT_EQ(sample(*head, 0, 4), 4.0f);
    // Asking for more than the source holds sets the capacity, 500, while the length stays at the
    // 100 frames copied.
    const auto all = tw::copyTo(*source, 500);
    EXPECT_EQ(all->frameLength(), 100u);
    EXPECT_EQ(all->frameCapacity(), 500u);
}

TEST_F(BufferConvenience, InPlaceReverseAndFadeMatchTheCopyingOnesBitForBit) {
    const auto value = [](std::uint32_t c, std::uint32_t i) { return std::sin(0.01f * float(i)) + 0.1f * float(c); };
    for (const std::uint32_t channels : {1u, 2u}) {
        // Lengths 1 and 2 are the smallest odd and even cases for swapping from both ends; with 5
        // and 1001 a middle frame must stay in place.
        for (const std::uint32_t frames : {1u, 2u, 5u, 1001u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            const auto original = makeBuffer(channels, frames, value);
            auto turned = makeBuffer(channels, frames, value);
            tw::reverseInPlace(*turned);
            const auto copy = tw::reverse(*original);
            for (std::uint32_t c = 0; c < channels; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) ASSERT_EQ(sample(*turned, c, i), sample(*copy, c, i));
            }
            for (const auto type : {RampType::linear, RampType::exponential, RampType::sCurve}) {
                // At 44100 Hz 0.01 s is 441 frames, longer than the three short buffers. With
                // 0.015 s at both ends, about 661 frames each, the ramps overlap even in 1001
                // frames, so this also compares how the two gains combine.
                for (const auto& [in, out] : std::vector<std::pair<double, double>>{{0.01, 0}, {0, 0.005}, {0.015, 0.015}}) {
                    // A fresh buffer is needed for each case because the in-place fade overwrites
                    // its samples; the original serves them all, as the copying calls leave it
                    // alone.
                    auto faded = makeBuffer(channels, frames, value);
                    ASSERT_TRUE(tw::fadeInPlace(*faded, in, out, type, type));
                    const auto expected = tw::fade(original, in, out, type, type);
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        for (std::uint32_t i = 0; i < frames; ++i) ASSERT_EQ(sample(*faded, c, i), sample(*expected, c, i));
                    }
                }
            }
            auto untouched = makeBuffer(channels, frames, value);
            // False means that no fade was applied, the counterpart of fade returning its input;
            // the samples stay as they were.
            EXPECT_FALSE(tw::fadeInPlace(*untouched, 0, 0));
            EXPECT_FALSE(tw::fadeInPlace(*untouched, std::numeric_limits<double>::quiet_NaN(), 1));
            EXPECT_EQ(sample(*untouched, 0, frames - 1), value(0, frames - 1));
        }
    }
}

} // namespace buffer_convenience_test
