#include "Tonewright/Native/Kernels/WavPackDecoding.hpp"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Tonewright/Common/Internals/TWLog.hpp"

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
    // Opening a FIFO would wait for a writer for ever; devices and folders hold no sample either.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    std::unique_ptr<WavpackContext, CloseFile> context;
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::snprintf(error, sizeof error, "not a regular file");
    } else {
        context.reset(WavpackOpenFileInput(path, error, OPEN_2CH_MAX, 0));
    }
    if (!context) {
        OSLog::general().write(platform::LogType::Error,
                               std::string("Wavpack error loading ") + path + ": " + error);
        return std::nullopt;
    }
    WavpackContext* wpc = context.get();

    DecodedSamples decoded;
    decoded.sampleRate = static_cast<float>(WavpackGetSampleRate(wpc));
    decoded.channelCount = WavpackGetReducedChannels(wpc);
    // An unknown length is reported as all bits set.
    decoded.sampleCount = static_cast<std::int32_t>(WavpackGetNumSamples(wpc));
    if (decoded.sampleCount < 0 || decoded.channelCount <= 0) return std::nullopt;

    // Decoded block by block, so memory follows what the file really holds, not what its header
    // claims; a truncated file ends at its last decoded frame.
    constexpr std::uint32_t kBlockFrames = 65536;
    const auto channels = static_cast<std::size_t>(decoded.channelCount);
    const bool isFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
    const int bits = WavpackGetBitsPerSample(wpc);
    const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (bits > 0 && bits <= 32 ? bits - 1 : 15));
    std::uint64_t remaining = static_cast<std::uint32_t>(decoded.sampleCount);
    try {
        std::vector<std::int32_t> raw(std::size_t{kBlockFrames} * channels);
        while (remaining > 0) {
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockFrames, remaining));
            const std::uint32_t got = WavpackUnpackSamples(wpc, raw.data(), want);
            const std::size_t count = std::size_t{got} * channels;
            for (std::size_t i = 0; i < count; ++i) {
                decoded.data.push_back(isFloat ? std::bit_cast<float>(raw[i]) : static_cast<float>(raw[i] * scale));
            }
            remaining -= got;
            if (got < want) break;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    decoded.sampleCount = static_cast<std::int32_t>(decoded.data.size() / channels);
    return decoded;
}

} // namespace tw
