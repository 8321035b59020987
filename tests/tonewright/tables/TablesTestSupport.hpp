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

namespace kxtest {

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

/// Amplitude of harmonic n of one cycle held in `values`, by a rectangular single-bin DFT: a
/// table that holds whole cycles has no leakage, so each harmonic reads its own amplitude.
inline double harmonicAmplitude(const std::vector<float>& values, int n) {
    std::complex<double> sum;
    const double size = static_cast<double>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        sum += static_cast<double>(values[i]) * std::polar(1.0, -2 * std::numbers::pi * n * static_cast<double>(i) / size);
    }
    return 2.0 * std::abs(sum) / size;
}

} // namespace kxtest
