#pragma once
// Writes small WavPack files with the library's own encoder, for the decoding tests.

#include <wavpack/wavpack.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace kxtest {

/// Interleaved integer samples of `bits` (16 or 24) bits, or 32-bit float bit patterns when
/// `isFloat`; false when the file cannot be written. The header declares `declaredFrames` frames
/// when it is given, else the frames written.
inline bool writeWavPack(const std::filesystem::path& path, std::vector<std::int32_t> interleaved, int channels,
                         int bits, int sampleRate, bool isFloat = false, std::int64_t declaredFrames = -1) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const auto output = [](void* id, void* data, std::int32_t count) -> int {
        return std::fwrite(data, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(id)) ==
               static_cast<std::size_t>(count);
    };
    WavpackContext* context = WavpackOpenFileOutput(output, file, nullptr);
    WavpackConfig config{};
    config.bytes_per_sample = isFloat ? 4 : (bits + 7) / 8;
    config.bits_per_sample = bits;
    config.num_channels = channels;
    config.channel_mask = channels == 1 ? 4 : 3;
    config.sample_rate = sampleRate;
    if (isFloat) config.float_norm_exp = 127;
    const auto frames = static_cast<std::int64_t>(interleaved.size() / static_cast<std::size_t>(channels));
    bool ok = WavpackSetConfiguration64(context, &config, declaredFrames < 0 ? frames : declaredFrames, nullptr) &&
              WavpackPackInit(context) &&
              WavpackPackSamples(context, interleaved.data(), static_cast<std::uint32_t>(frames)) &&
              WavpackFlushSamples(context);
    WavpackCloseFile(context);
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

} // namespace kxtest
