#pragma once
// What turns a rendered note into a sample of a sound set: its pitch measured, its onset found,
// its level set, a seamless loop made, its end faded; and the sample files and maps written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace soundsets {

constexpr double kSampleRate = 44100.0;

using Samples = std::vector<float>;

/// The pitch near `expected` of `from`…`from + length`: the power-weighted mean frequency of the
/// Hann-windowed spectrum (of a multiple of 1024 frames, at most 65536) within 50 cents of
/// `expected`; nothing when no partial stands there within 40 dB of the loudest.
std::optional<double> measureFrequency(const Samples& x, std::size_t from, std::size_t length, double expected);

/// The first frame whose magnitude reaches `threshold`, less a few frames; 0 when none does.
std::size_t onsetFrame(const Samples& x, float threshold);

double rms(const Samples& x, std::size_t from, std::size_t length);
float peak(const Samples& x);

/// Cuts the samples after the last frame above `threshold` (plus `keep` frames).
void trimTail(Samples& x, float threshold, std::size_t keep);

/// A raised-cosine fade to silence over the last `frames` frames.
void fadeOut(Samples& x, std::size_t frames);

/// A loop of a held note: start and end frames (inclusive), the frames before the end crossfaded
/// into those before the start, so that the frame after the end continues as the start would.
struct Loop {
    std::size_t start = 0;
    std::size_t end = 0;
};

/// Makes the loop in the last `loopShare` of `x`: its start is chosen within a period of the
/// nominal one where the material before it best matches that before the end, the crossfade is
/// linear for pitched sounds and of equal power for noise, and `x` is cut a few frames past the
/// end, those frames repeating the loop's first ones.
Loop makeLoop(Samples& x, double loopShare, double period, bool noise);

/// The first `frames` frames the sampler plays of `x`: through to the loop's end, then the loop
/// over and over; silence after the end of a sample without one.
Samples playback(const Samples& x, const std::optional<Loop>& loop, std::size_t frames);

/// Writes mono 16-bit WAV at `rate`; throws std::runtime_error on failure.
void writeWav(const std::filesystem::path& path, const Samples& x, int rate = static_cast<int>(kSampleRate));

/// Writes text whole; throws std::runtime_error on failure.
void writeText(const std::filesystem::path& path, const std::string& text);

} // namespace soundsets
