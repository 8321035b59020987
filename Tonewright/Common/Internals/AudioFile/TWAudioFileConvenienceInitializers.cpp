// Files made or opened by name in a base directory, and files written from sample lists or a
// buffer.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <system_error>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFileWriting.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

// Makes CAF files in a base directory, fills them from float lists or a ready buffer, and opens
// existing files by name. Creation goes through writeIn, which settles the name, checks the folder
// and opens the file. For sample lists, twAudioFileFloatsSettings must come first: it rejects
// lists the writer could not read, and twAudioFileWriteFloats then copies without checking them
// again. Because the settings are worked out before writeIn is called, bad lists throw before a
// file is made. Failures to create come out as fileError(), while write failures keep the
// platform's own error.
std::shared_ptr<TWAudioFile> TWAudioFile::writeIn(BaseDirectory baseDir, const std::optional<std::string>& name,
                                                  const platform::AudioFormatSettings& settings) {
    // The suffix is added whatever the name holds: "take" gives "take.caf" and "take.caf" gives
    // "take.caf.caf". Without a name a fresh UUID keeps files apart.
    const std::string fileName = (name ? *name : platform::makeUUID()) + ".caf";
    const std::filesystem::path path = baseDir.create(fileName, true);
    std::error_code error;
    // With the error_code overload a missing or unreadable folder gives false rather than a
    // filesystem exception, so callers get fileError() for both.
    if (!std::filesystem::is_directory(path.parent_path(), error)) throw fileError();
    platform::AudioFormatSettings interleaved = settings;
    interleaved.set(platform::kLinearPCMIsNonInterleavedKey, false);
    try {
        return std::make_shared<TWAudioFile>(path, interleaved);
    } catch (const platform::Error& failure) {
        TWLog("Couldn't create an TWAudioFile " + failure.description());
        throw fileError();
    }
}

platform::AudioFormatSettings twAudioFileFloatsSettings(const TWAudioFile::ChannelData& data) {
    // Every list must hold the first one's frames, and a buffer counts them in 32 bits.
    if (data.empty()) throw TWAudioFile::fileError();
    const std::size_t frames = data.front().size();
    if (frames > std::numeric_limits<std::uint32_t>::max()) throw TWAudioFile::fileError();
    for (const auto& channel : data) {
        // A longer list passes, but its frames beyond the first list's count are not written.
        if (channel.size() < frames) throw TWAudioFile::fileError();
    }
    platform::AudioFormatSettings settings = TWSettings::audioFormat().settings();
    settings.set(platform::kNumberOfChannelsKey, static_cast<std::int64_t>(data.size()));
    return settings;
}

void twAudioFileWriteFloats(platform::AudioFile& file, const TWAudioFile::ChannelData& data) {
    const std::size_t frames = data.front().size();
    // The earlier 32-bit limit covers frames, not lists, so the channel count is clamped here
    // before it is narrowed.
    const auto channels = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    // Written through one block-sized buffer rather than a copy of the whole lists.
    constexpr std::size_t kBlockFrames = 65536;
    // Taking the rate from the file's processing format keeps the buffer at the rate the file
    // expects.
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(file.processingFormat().sampleRate(), channels),
                                            static_cast<std::uint32_t>(std::min(frames, kBlockFrames)));
    if (!buffer) return;
    float* const* destination = buffer->floatChannelData();
    // The step is the length set in this round, so 150000 frames go out as 65536, 65536 and 18928.
    // The length must be set before the write, or the last block would carry stale frames from the
    // one before.
    for (std::size_t offset = 0; offset < frames; offset += buffer->frameLength()) {
        const std::size_t count = std::min(frames - offset, kBlockFrames);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::copy_n(data[c].begin() + static_cast<std::ptrdiff_t>(offset), count, destination[c]);
        }
        buffer->setFrameLength(static_cast<std::uint32_t>(count));
        try {
            file.write(*buffer);
        } catch (const platform::Error& failure) {
            TWLog("Cannot writeFromBuffer: " + failure.description());
            throw;
        }
    }
}

std::shared_ptr<TWAudioFile> TWAudioFile::createFileFromFloats(const ChannelData& data, BaseDirectory baseDir,
                                                               const std::optional<std::string>& name) {
    auto file = writeIn(baseDir, name, twAudioFileFloatsSettings(data));
    twAudioFileWriteFloats(*file, data);
    return file;
}

std::shared_ptr<TWAudioFile> TWAudioFile::readFileName(std::string_view name, BaseDirectory baseDir) {
    // The name is used as given, extension included, unlike in writeIn.
    return std::make_shared<TWAudioFile>(baseDir.create(name, false));
}

std::shared_ptr<TWAudioFile> TWAudioFile::fromPCMBuffer(const platform::PCMBuffer& buffer, BaseDirectory baseDir,
                                                        const std::optional<std::string>& name) {
    // The file takes the framework's settings, not the format of the buffer.
    auto file = writeIn(baseDir, name, TWSettings::audioFormat().settings());
    try {
        file->write(buffer);
    } catch (const platform::Error& failure) {
        TWLog("ERROR TWAudioFile: cannot writeFromBuffer Error: " + failure.description());
        throw;
    }
    return file;
}
