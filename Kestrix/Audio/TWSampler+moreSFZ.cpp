#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SharedSampleFiles.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SFZReader.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

/// Sample maps are small text files; anything larger is not one.
constexpr std::size_t kMoreSFZMapLimit = std::size_t{16} << 20;

void moreSFZLog(std::string_view message) {
    TWLog(message, TWLogOptions{.log = &OSLog::general(),
                                .type = OSLogType::Info,
                                .file = "TWSampler+moreSFZ",
                                .function = "loadSFZAndFixBackslash(url:)",
                                .line = 115});
}

/// Words a map over the size limit.
std::string moreSFZTooLarge(std::uint64_t, std::size_t limit) {
    return "it is larger than " + std::to_string(limit) + " bytes.";
}

bool moreSFZIsNewline(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool moreSFZIsSpace(char c) { return c == ' ' || c == '\t'; }

/// The text between a token's first "=" and any second "="; nothing without an "=".
std::optional<std::string_view> moreSFZValueText(std::string_view token) {
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view value = token.substr(equals + 1);
    return value.substr(0, value.find('='));
}

/// A decimal 32-bit integer with an optional sign; nothing for anything else.
std::optional<std::int32_t> moreSFZInteger(std::string_view token) {
    std::optional<std::string_view> text = moreSFZValueText(token);
    if (!text || text->empty()) return std::nullopt;
    if (text->front() == '+') {
        text->remove_prefix(1);
        if (text->empty() || text->front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

/// A finite 32-bit float in the C locale's form (no surrounding spaces); nothing otherwise.
std::optional<float> moreSFZFloat(std::string_view token) {
    std::optional<std::string_view> text = moreSFZValueText(token);
    if (!text || text->empty()) return std::nullopt;
    if (text->front() == '+') {
        text->remove_prefix(1);
        if (text->empty() || text->front() == '-') return std::nullopt;
    }
    float value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

struct MoreSFZState {
    std::int32_t noteNumber = 60;
    std::int32_t lowNote = 0;
    std::int32_t highNote = 127;
    std::int32_t lowVelocity = 0;
    std::int32_t highVelocity = 127;
    float loopStart = 0;
    float loopEnd = 0;
    std::string loopMode;
    std::string samplePath;

    void resetForGlobal() {
        const std::string mode = std::move(loopMode);
        *this = MoreSFZState{};
        loopMode = mode;
    }

    void read(std::string_view token, std::string_view line) {
        const auto set = [&](std::int32_t& stored) {
            if (const auto value = moreSFZInteger(token)) stored = *value;
        };
        if (token.starts_with("<global>")) {
            resetForGlobal();
        } else if (token.starts_with("key=")) {
            if (const auto value = moreSFZInteger(token)) noteNumber = lowNote = highNote = *value;
        } else if (token.starts_with("lokey")) {
            set(lowNote);
        } else if (token.starts_with("hikey")) {
            set(highNote);
        } else if (token.starts_with("pitch_keycenter")) {
            set(noteNumber);
        } else if (token.starts_with("lovel")) {
            set(lowVelocity);
        } else if (token.starts_with("hivel")) {
            set(highVelocity);
        } else if (token.starts_with("loop_mode")) {
            if (const auto value = moreSFZValueText(token)) loopMode = *value;
        } else if (token.starts_with("loop_start")) {
            if (const auto value = moreSFZFloat(token)) loopStart = *value;
        } else if (token.starts_with("loop_end")) {
            if (const auto value = moreSFZFloat(token)) loopEnd = *value;
        } else if (token.starts_with("sample")) {
            constexpr std::string_view key = "sample=";
            const std::size_t at = line.find(key);
            if (at == std::string_view::npos) return;
            std::string_view rest = line.substr(at + key.size());
            samplePath = rest.substr(0, rest.find(key));
            std::replace(samplePath.begin(), samplePath.end(), '\\', '/');
        }
    }

    TWSampleDescriptor descriptor() const {
        // In double, then rounded: a note far outside MIDI's range gives 0 or infinity, never NaN.
        const double frequency = 440.0 * std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0);
        return TWSampleDescriptor{.noteNumber = noteNumber,
                                  .noteFrequency = static_cast<float>(std::min(frequency, 3.0e38)),
                                  .minimumNoteNumber = lowNote,
                                  .maximumNoteNumber = highNote,
                                  .minimumVelocity = lowVelocity,
                                  .maximumVelocity = highVelocity,
                                  .isLooping = !loopMode.empty() && loopMode != "no_loop",
                                  .loopStartPoint = loopStart,
                                  .loopEndPoint = loopEnd,
                                  .startPoint = 0,
                                  .endPoint = 0};
    }
};

/// The audio of a sample the map names, decoded once for the process (samplers that play it
/// share it): a ".wv" file, or the ".wv" sibling of a ".wav" or ".aif" name before the file
/// itself. Null for a name of another kind, one holding a NUL (it would cut the name short and
/// load another file) or a WavPack file that does not decode (logged unless `quiet`); throws
/// platform::Error for a WAV or AIFF file that cannot be opened. `file` is set to the file read
/// (left empty when none is).
std::shared_ptr<const TonewrightCore::SampleAudio> moreSFZAudio(const std::string& base, const std::string& path,
                                                                bool quiet, std::string& file) {
    if (path.find('\0') != std::string::npos) return nullptr;
    const auto compressed = [&](const std::string& file) -> std::shared_ptr<const TonewrightCore::SampleAudio> {
        try {
            return tw::sharedWavPackAudio(file);
        } catch (const std::exception& error) {
            if (!quiet)
                TWLog("Sample not loaded:", file + ":", error.what(),
                      TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
            return nullptr;
        }
    };
    if (path.ends_with(".wv")) return compressed(file = base + "/" + path);
    if (!path.ends_with(".aif") && !path.ends_with(".wav")) return nullptr;
    const std::string sibling = base + "/" + path.substr(0, path.size() - 4) + ".wv";
    std::error_code error;
    if (std::filesystem::exists(sibling, error)) return compressed(file = sibling);
    return tw::sharedAudioFileAudio(std::filesystem::path(file = base + "/" + path));
}

/// Reads the map and hands each sample line's state to `sample` (with the folder the samples
/// lie in), until it answers a message to stop with; the message that ended the reading, if any.
template <typename Sample>
std::optional<std::string> readMoreSFZ(const std::filesystem::path& url, Sample&& sample) {
    // A map named without a folder reads its samples from the working folder, not from "/".
    const std::string base = url.has_parent_path() ? url.parent_path().string() : std::string(".");
    std::optional<std::string> message;
    try {
        std::string failure;
        const std::optional<std::string> text = tw::readSFZText(url, kMoreSFZMapLimit, failure, moreSFZTooLarge);
        if (!text) message = failure;
        MoreSFZState state;
        std::string_view rest = text ? std::string_view(*text) : std::string_view();
        while (text && !message) {
            const auto lineEnd = std::find_if(rest.begin(), rest.end(), moreSFZIsNewline);
            std::string_view line(rest.begin(), lineEnd);
            const bool last = lineEnd == rest.end();
            if (!last) rest.remove_prefix(line.size() + 1);

            while (!line.empty() && moreSFZIsSpace(line.front())) line.remove_prefix(1);
            while (!line.empty() && moreSFZIsSpace(line.back())) line.remove_suffix(1);
            if (!line.empty() && !line.starts_with("//")) {
                std::string_view tokens = line;
                for (;;) {
                    const std::size_t space = std::find_if(tokens.begin(), tokens.end(), moreSFZIsSpace) - tokens.begin();
                    state.read(tokens.substr(0, space), line);
                    if (space == tokens.size()) break;
                    tokens.remove_prefix(space + 1);
                }
                if (!state.samplePath.empty()) {
                    message = sample(base, state);
                    state.samplePath.clear();
                }
            }
            if (last) break;
        }
    } catch (const std::bad_alloc&) {
        message = "Not enough memory to load the sample map.";
    } catch (const std::exception& error) {
        message = error.what();
    }
    return message;
}

} // namespace

void loadSFZAndFixBackslash(TWSampler& sampler, const std::filesystem::path& url) {
    sampler.stopAllVoices();
    sampler.unloadAllSamples();
    const std::optional<std::string> message =
        readMoreSFZ(url, [&](const std::string& base, const MoreSFZState& state) -> std::optional<std::string> {
            const std::string full = base + "/" + state.samplePath;
            try {
                std::string file;
                auto audio = moreSFZAudio(base, state.samplePath, false, file);
                // A name of no sample kind (or holding a NUL) is skipped, as it always was.
                if (!file.empty()) sampler.loadSharedAudio(state.descriptor(), std::move(audio), file);
            } catch (const platform::Error& failure) {
                return failure.localizedDescription() + " [sample: " + full + "]";
            }
            return std::nullopt;
        });

    // The line names the map by its path as well: sample names repeat from one set to the next.
    if (message) moreSFZLog(*message + " [map: " + url.string() + "]");
    sampler.buildKeyMap();
    sampler.restartVoices();
}

std::vector<std::shared_ptr<const TonewrightCore::SampleAudio>> readSFZSampleAudio(const std::filesystem::path& url) {
    std::vector<std::shared_ptr<const TonewrightCore::SampleAudio>> held;
    readMoreSFZ(url, [&](const std::string& base, const MoreSFZState& state) -> std::optional<std::string> {
        try {
            std::string file;
            if (auto audio = moreSFZAudio(base, state.samplePath, true, file)) held.push_back(std::move(audio));
        } catch (const platform::Error& failure) {
            return failure.localizedDescription();
        }
        return std::nullopt;
    });
    return held;
}
