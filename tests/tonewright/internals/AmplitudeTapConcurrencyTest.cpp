/*
 * Reads a tap's levels on one thread while another measures the same buffer repeatedly, checking
 * that no in-between value shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Taps/AmplitudeTap/TWAmplitudeTap.hpp"

namespace {

TEST(AmplitudeTapConcurrency, LevelsAreReadWhileAnotherThreadMeasures) {
    auto tap = TWAmplitudeTap::make(nullptr, 256);
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 256);
    buffer->setFrameLength(256);
    // Constant samples give the same level on each pass, so anything but 0 or that constant is a
    // partial result.
    for (std::uint32_t i = 0; i < 256; ++i) {
        buffer->floatChannelData()[0][i] = 0.5f;
        buffer->floatChannelData()[1][i] = 0.25f;
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < 2000; ++n) tap->measure(*buffer);
        done = true;
    });
    while (!done) {
        // Each level is written whole: a reader sees each at 0 or at its measured value.
        const float left = tap->leftAmplitude(), right = tap->rightAmplitude();
        ASSERT_TRUE(left == 0 || left == 0.5f) << left;
        ASSERT_TRUE(right == 0 || right == 0.25f) << right;
    }
    writer.join();
    // Read after the join, when measuring is over: (0.5 + 0.25) / 2 = 0.375.
    EXPECT_FLOAT_EQ(tap->amplitude(), 0.375f);
}

} // namespace
