#pragma once
// Converts one audio file into another of a chosen container and data format. The way is chosen
// from the two file name extensions:
// - both compressed types: the export session with the M4A preset (no exporter on Linux, so this
//   way reports a converter error);
// - a compressed output: the asset reader and writer (WAVE, AIFF or CAF of linear PCM when the
//   format word says so; "m4a" ends in the writer's error);
// - otherwise the PCM way: a read-convert-write loop on the caller's thread into a WAVE, AIFF or
//   CAF file of linear integer PCM, the input read in the output's format (rate, channels,
//   sample format). Channels follow one rule: a mono input is copied to every channel, a mono
//   output takes the mean of the input's channels, otherwise channel c is the input's channel c
//   (silent past its last).
// The PCM and reader/writer ways write into a temporary file beside the output (".converter-*.tmp")
// and rename it over the output only once it is whole; a failure removes it and leaves an
// existing output as it was.
//
// The converter's own errors have the domain "<prefix>.TWConverter.error", code 1 and the message
// as localized description; platform errors are handed on unchanged. The reader/writer way
// copies on a serial queue of its own ("<prefix>.TWConverter.convertAsset"), where its
// completion handler runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Error.hpp"

namespace platform {
class AssetReader;
} // namespace platform

class TWConverter {
public:
    using CompletionHandler = std::function<void(std::optional<platform::Error> error)>;

    struct Options {
        /// "wav", "aif", "caf" or "m4a", compared exactly; absent: the output's extension.
        std::optional<std::string> format;
        std::optional<double> sampleRate;
        /// PCM way: 8, 16, 24 or 32.
        std::optional<std::uint32_t> bitDepth;
        std::optional<std::uint32_t> channels;
        std::optional<bool> isInterleaved;
        /// Reader/writer way: replace an existing output instead of failing.
        bool eraseFile = true;

        Options() = default;
        std::uint32_t bitRate() const { return bitRate_; }
        /// Stores the larger of the value and 64000.
        void setBitRate(std::uint32_t value) { bitRate_ = value < 64000 ? 64000 : value; }

    private:
        std::uint32_t bitRate_ = 128000;
    };

    TWConverter(std::optional<std::filesystem::path> input, std::optional<std::filesystem::path> output,
                std::optional<Options> settings = std::nullopt);

    std::optional<std::filesystem::path> inputURL;
    std::optional<std::filesystem::path> outputURL;
    std::optional<Options> options;

    /// "wav", "aif", "caf", "m4a".
    static const std::vector<std::string>& outputFormats();
    /// outputFormats, then "mp3", "snd", "au", "sd2", "aiff", "aifc", "aac", "mp4", "m4v", "mov" and
    /// "" (a name without extension).
    static const std::vector<std::string>& inputFormats();
    /// "<prefix>.TWConverter.error".
    static const std::string& errorDomain();

    /// Checks the URLs and converts. The PCM way finishes (and reports) before returning; the other
    /// ways report failures found while setting up before returning and the rest later, on other
    /// threads. The handler is called once.
    void start(CompletionHandler completionHandler = {});

    /// The reader of the latest reader/writer conversion.
    const std::shared_ptr<platform::AssetReader>& reader() const { return reader_; }

private:
    void convertAsset(const CompletionHandler& completionHandler);
    void convertCompressed(const CompletionHandler& completionHandler);
    void convertToPCM(const CompletionHandler& completionHandler);

    std::shared_ptr<platform::AssetReader> reader_;
};
