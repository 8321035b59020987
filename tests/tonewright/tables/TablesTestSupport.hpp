#pragma once
// Shared pieces of the wave-table and tuning-table tests.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/Spectrum.hpp"

namespace kxtest {

/// Middle C of twelve-tone equal temperament at A = 440 Hz.
inline constexpr double kMiddleC = 261.6255653006;

/// Logging on and the default format around each test; the log captured.
class TablesTest : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }
    static void restore() {
        TWSettings::setEnableLogging(true);
        if (TWSettings::sampleRate() != 44100) TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
    }

    /// How many captured messages contain the text.
    std::size_t logCount(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& message : capture.messages()) count += message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    platform::LogCapture capture;
};

/// Amplitude of harmonic n of one cycle held in `values` (whole cycles: no leakage).
inline double harmonicAmplitude(const std::vector<float>& values, int n) {
    return cycleHarmonic(values.data(), values.size(), n);
}

} // namespace kxtest
