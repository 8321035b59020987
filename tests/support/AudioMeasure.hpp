#pragma once
// Measuring recorded audio in tests: sine frequency and level, sound files read back, and
// recordings of JACK ports made with jack_rec.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"

namespace kxtest {

struct SineMeasure {
    double frequency = 0;
    double rms = 0;
    /// Share of the cycles whose length is within 0.5 % of the typical one.
    double steadyShare = 0;
};

/// Per cycle (between rising zero crossings, linearly interpolated): its length and its RMS. The
/// medians give frequency and RMS, so that a cycle or two lost when a loaded machine runs a
/// period late does not count; the share of steady cycles shows how continuous the signal is.
SineMeasure measureSine(const std::vector<float>& samples, double sampleRate);

/// The largest sample-to-sample step of any channel between frames `from` and `to` (the step
/// into `from` included when from > 0): how hard a signal clicks.
float largestStep(const std::vector<std::vector<float>>& channels, std::size_t from, std::size_t to);

/// Reads a sound file into one vector per channel.
std::vector<std::vector<float>> readChannels(const std::filesystem::path& path, double& sampleRate);

/// Writes channels (all as long as the first) as a WAV file of 16- or 24-bit integers or 32-bit
/// floats (bits 16, 24 or 32); false when the file cannot be written.
bool writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, double sampleRate,
              int bits);

/// The stretch between the first and the last sample louder than `threshold`: what was recorded
/// while the signal was connected.
std::vector<float> trimSilence(const std::vector<float>& samples, float threshold = 0.01f);

/// One second of the route's first two outputs, recorded by jack_rec into a 16-bit file.
ProgramResult recordOneSecond(const platform::SessionRoute& route, const std::filesystem::path& path);

/// Expects (GoogleTest failures) that both channels of the recording hold a 440 Hz sine of
/// amplitude 0.5, steadily, for at least 0.9 s, recorded at `sampleRate`.
void expectRecordedSine(const std::filesystem::path& path, double sampleRate);

} // namespace kxtest
