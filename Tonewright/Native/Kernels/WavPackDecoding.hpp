#pragma once
// Decoding of the sampler's compressed sample files (WavPack) into interleaved 32-bit floats.

#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

struct DecodedSamples {
    float sampleRate = 0;
    std::int32_t channelCount = 0;
    /// Frames per channel.
    std::int32_t sampleCount = 0;
    /// channelCount × sampleCount values, frames side by side.
    std::vector<float> data;
};

/// Opens the file with at most two channels and decodes every frame: integer samples scaled by
/// 1 / 2^(bits − 1), floating-point samples as they are. A file that cannot be opened, or that is
/// not a regular file (a FIFO, a device, a folder), prints "Wavpack error loading <path>:
/// <reason>" on standard output; it, a file of unknown or unrepresentable length, and one whose
/// samples cannot be held in memory give nothing. Memory follows the frames decoded, not the
/// header's count: a truncated file ends at its last frame.
std::optional<DecodedSamples> decodeWavPack(const char* path);

} // namespace tw
