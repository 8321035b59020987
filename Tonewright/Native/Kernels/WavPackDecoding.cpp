#include "Tonewright/Native/Kernels/WavPackDecoding.hpp"

#include <wavpack/wavpack.h>

#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <new>

namespace tw {

namespace {

struct CloseFile {
    void operator()(WavpackContext* context) const { WavpackCloseFile(context); }
};

} // namespace

std::optional<DecodedSamples> decodeWavPack(const char* path) {
    if (path == nullptr) return std::nullopt;
    // The library writes at most 80 characters of reason.
    char error[128] = {};
    std::unique_ptr<WavpackContext, CloseFile> context(WavpackOpenFileInput(path, error, OPEN_2CH_MAX, 0));
    if (!context) {
        std::printf("Wavpack error loading %s: %s\n", path, error);
        std::fflush(stdout);
        return std::nullopt;
    }
    WavpackContext* wpc = context.get();

    DecodedSamples decoded;
    decoded.sampleRate = static_cast<float>(WavpackGetSampleRate(wpc));
    decoded.channelCount = WavpackGetReducedChannels(wpc);
    // An unknown length is reported as all bits set.
    decoded.sampleCount = static_cast<std::int32_t>(WavpackGetNumSamples(wpc));
    if (decoded.sampleCount < 0 || decoded.channelCount <= 0) return std::nullopt;

    const std::uint64_t values = std::uint64_t{static_cast<std::uint32_t>(decoded.channelCount)} *
                                 static_cast<std::uint32_t>(decoded.sampleCount);
    std::vector<std::int32_t> raw;
    try {
        raw.assign(static_cast<std::size_t>(values), 0);
        decoded.data.resize(static_cast<std::size_t>(values));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    if (decoded.sampleCount > 0) WavpackUnpackSamples(wpc, raw.data(), static_cast<std::uint32_t>(decoded.sampleCount));

    if ((WavpackGetMode(wpc) & MODE_FLOAT) != 0) {
        for (std::size_t i = 0; i < raw.size(); ++i) decoded.data[i] = std::bit_cast<float>(raw[i]);
    } else {
        const int bits = WavpackGetBitsPerSample(wpc);
        const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (bits > 0 && bits <= 32 ? bits - 1 : 15));
        for (std::size_t i = 0; i < raw.size(); ++i) decoded.data[i] = static_cast<float>(raw[i] * scale);
    }
    return decoded;
}

} // namespace tw
