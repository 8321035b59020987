// TWSampler's SFZ loader: stop, unload, one sample per region, key map, restart.

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SFZReader.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

constexpr std::string_view kFailure = "Could not load SFZ: ";

/// Sample maps are small text files; anything larger is not one.
constexpr std::size_t kMaximumMapSize = std::size_t{16} << 20;

/// Words a map over the size limit.
std::string mapTooLarge(std::uint64_t size, std::size_t limit) {
    // A map of 20000000 bytes gives "20000000 bytes, the limit is 16777216.", since 16 shifted
    // left by 20 is 16777216.
    return std::to_string(size) + " bytes, the limit is " + std::to_string(limit) + ".";
}

std::string shortestFloat(float value) {
    char text[32];
    // Without a precision, to_chars writes the fewest digits that read back as the same float, so
    // 440 gives "440". It writes no terminator, so the end of the text comes from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

/// Loads one region; the message to finish with when loading must stop.
std::optional<std::string> loadRegion(TWSampler& sampler, const std::filesystem::path& base,
                                      const tw::SFZRegion& region) {
    const float rootFrequency = region.rootFrequency();
    TWLog("load " + std::to_string(region.rootNote) + " " + shortestFloat(rootFrequency) + " NN range " +
          std::to_string(region.lowNote) + "-" + std::to_string(region.highNote) + " vel " +
          std::to_string(region.lowVelocity) + "-" + std::to_string(region.highVelocity) + " " + region.samplePath);

    const TWSampleDescriptor descriptor{.noteNumber = region.rootNote,
                                        .noteFrequency = rootFrequency,
                                        .minimumNoteNumber = region.lowNote,
                                        .maximumNoteNumber = region.highNote,
                                        .minimumVelocity = region.lowVelocity,
                                        .maximumVelocity = region.highVelocity,
                                        .isLooping = region.isLooping(),
                                        .loopStartPoint = region.loopStart,
                                        .loopEndPoint = region.loopEnd,
                                        .startPoint = 0,
                                        .endPoint = 0};
    // Relative to the map's folder; maps written on Windows separate folders with backslashes.
    std::string relative = region.samplePath;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path location = base / relative;
    // A decoding failure is logged inside loadCompressedSampleFile and not passed back, so it does
    // not stop the regions that follow. The local string has to live through the call because the
    // descriptor holds only a pointer to its characters.
    const auto loadCompressed = [&](const std::filesystem::path& path) {
        const std::string text = path.string();
        sampler.loadCompressedSampleFile({.sampleDescriptor = descriptor, .path = text.c_str()});
    };

    // The endings are matched case-sensitively. A path with another ending loads nothing and
    // returns no message, so the map carries on with its next region.
    const std::string_view path = region.samplePath;
    if (path.ends_with(".wv")) {
        loadCompressed(location);
    } else if (path.ends_with(".aif") || path.ends_with(".wav")) {
        // A .wv file beside the named one is preferred: "Piano\C4.wav" has become "Piano/C4.wav",
        // loses its last four characters and turns into "Piano/C4.wv". The ending just matched
        // guarantees those four characters.
        const std::filesystem::path sibling = base / (relative.substr(0, relative.size() - 4) + ".wv");
        std::error_code error;
        // With the error code overload a failed check does not throw; it counts as no sibling, and
        // the named file is opened instead.
        if (std::filesystem::exists(sibling, error)) {
            loadCompressed(sibling);
        } else {
            try {
                // A file that cannot be opened throws platform::Error, and the message returned
                // for it ends the whole map, unlike a .wv file that fails to decode.
                TWAudioFile file(location);
                sampler.loadTWAudioFile(descriptor, file);
            } catch (const platform::Error& failure) {
                return std::string(kFailure) + failure.localizedDescription();
            }
        }
    }
    return std::nullopt;
}

} // namespace

void TWSampler::loadSFZ(const std::string& path, const std::string& fileName) {
    loadSFZ(std::filesystem::path(path) / fileName);
}

void TWSampler::loadSFZ(const std::filesystem::path& url) {
    // Voices stop before their samples go. From here the sampler refuses notes until restartVoices
    // at the end, so every way out of the loading below has to reach that call.
    stopAllVoices();
    unloadAllSamples();
    const std::filesystem::path base = url.parent_path();

    std::optional<std::string> message;
    try {
        std::string failure;
        if (const std::optional<std::string> text = tw::readSFZText(url, kMaximumMapSize, failure, mapTooLarge)) {
            tw::SFZReader reader;
            for (std::string_view line : tw::sfzLines(*text)) {
                if (const auto region = reader.readLine(line)) message = loadRegion(*this, base, *region);
                // The first message ends the loop. Regions loaded before it stay loaded.
                if (message) break;
            }
            if (!message) {
                // The end of the text closes the last region, which no further line can do.
                if (const auto region = reader.finish()) message = loadRegion(*this, base, *region);
            }
        } else {
            message = std::string(kFailure) + failure;
        }
    } catch (const std::bad_alloc&) {
        message = std::string(kFailure) + "not enough memory.";
    } catch (const std::exception& error) {
        message = std::string(kFailure) + error.what();
    }

    if (message) TWLog(std::string_view(*message));
    // Runs after a failure too, so that the samples that did load are mapped and the sampler
    // accepts notes again.
    buildKeyMap();
    restartVoices();
}
