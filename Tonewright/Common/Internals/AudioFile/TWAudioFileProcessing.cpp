// Whole-file processing into new CAF files: normalize, reverse, extract and append. Each output is
// written whole under a staged name beside it before it takes its name.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/StagedFile.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFileWriting.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWStagedOutput.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

/// The source's float lists, or one empty channel when it has none.
TWAudioFile::ChannelData twAudioFileProcessingChannels(TWAudioFile& source) {
    // The lists are returned by value, so callers can scale or reverse them in place without
    // changing those the source holds.
    const auto& data = source.floatChannelData();
    if (data && !data->empty()) return *data;
    // One empty channel rather than none: twAudioFileFloatsSettings throws on an empty list of
    // channels but accepts a channel of 0 frames.
    return TWAudioFile::ChannelData(1);
}

/// The output "<name>.caf" in a base directory, written under a staged name beside it and put in
/// place whole: a failure or a crash part-way leaves a file of that name as it was.
class StagedOutput {
public:
    // Checks the folder, stages a path beside the target and opens the writer on that staged path.
    // Each failing step throws fileError(), and the target itself is not opened here.
    StagedOutput(TWAudioFile::BaseDirectory baseDir, const std::string& name,
                 const platform::AudioFormatSettings& settings)
        : target_(baseDir.create(name + ".caf", true)) {
        std::error_code error;
        if (!std::filesystem::is_directory(target_.parent_path(), error)) throw TWAudioFile::fileError();
        staged_ = twStageOutput(target_);
        if (!staged_) throw TWAudioFile::fileError();
        platform::AudioFormatSettings interleaved = settings;
        interleaved.set(platform::kLinearPCMIsNonInterleavedKey, false);
        try {
            file_ = platform::AudioFile::openForWriting(staged_->path(), interleaved, platform::AudioFileType::CAF);
        } catch (const platform::Error& failure) {
            TWLog("Couldn't create an TWAudioFile " + failure.description());
            throw TWAudioFile::fileError();
        }
    }

    // Valid until commit, which releases the writer; a call after that would dereference null.
    platform::AudioFile& file() { return *file_; }

    /// Completes the file, puts it in place and opens it for reading.
    std::shared_ptr<TWAudioFile> commit() {
        // The order matters: the header is brought up to date while the writer is open, the writer
        // is then released, and the staged file moves to its final name after that. Moving it
        // earlier could publish a file whose header doesn't match its data. Call commit once,
        // after the last write.
        file_->updateHeader();
        file_.reset();
        try {
            staged_->commit();
        } catch (const std::system_error& failure) {
            TWLog(std::string("ERROR TWAudioFile: cannot write ") + failure.what());
            throw TWAudioFile::fileError();
        }
        // Opened from the target path, since the staged name is no longer the file's place.
        return std::make_shared<TWAudioFile>(target_);
    }

private:
    // Members are destroyed in reverse order, so the writer goes before the staged file it writes
    // to. Keep file_ declared after staged_.
    std::filesystem::path target_;
    std::unique_ptr<platform::StagedFile> staged_;
    std::shared_ptr<platform::AudioFile> file_;
};

// Commits without writing a frame, which gives a CAF file with the framework's settings and no
// audio.
std::shared_ptr<TWAudioFile> twAudioFileProcessingEmpty(TWAudioFile::BaseDirectory baseDir, const std::string& name) {
    return StagedOutput(baseDir, name, TWSettings::audioFormat().settings()).commit();
}

std::shared_ptr<TWAudioFile> twAudioFileProcessingFloats(const TWAudioFile::ChannelData& channels,
                                                         TWAudioFile::BaseDirectory baseDir, const std::string& name) {
    // The settings are an argument, so unsuitable lists throw before anything is staged. A write
    // that throws skips commit, and the target keeps its earlier content.
    StagedOutput output(baseDir, name, twAudioFileFloatsSettings(channels));
    twAudioFileWriteFloats(output.file(), channels);
    return output.commit();
}

} // namespace

std::shared_ptr<TWAudioFile> TWAudioFile::normalized(BaseDirectory baseDir, const std::string& name,
                                                     float newMaxLevel) {
    // Levels are in decibels and the gain is the ratio of the two amplitudes. A peak of -6 with a
    // target of 0 gives 1 / 0.501, so each sample is multiplied by about 1.995.
    const float level = maxLevel();
    // A target that is not finite, or one that scales past the float range, would write
    // infinities or NaN into the file.
    const double gain64 = std::pow(10.0, double{newMaxLevel} / 20.0) / std::pow(10.0, double{level} / 20.0);
    const auto gain = static_cast<float>(gain64);
    if (!std::isfinite(newMaxLevel) || !std::isfinite(gain)) {
        TWLog("ERROR TWAudioFile: cannot normalize to level", newMaxLevel);
        throw fileError();
    }
    // An infinite peak gives the gain 0, and inf * 0 is NaN.
    if (std::isinf(level)) {
        TWLog("ERROR TWAudioFile: cannot normalize a file with an infinite sample");
        throw fileError();
    }
    // Tested after the target level, so a target of NaN is refused for an empty file too.
    if (samplesCount() == 0) {
        TWLog("WARNING TWAudioFile: cannot normalize an empty file");
        return twAudioFileProcessingEmpty(baseDir, name);
    }
    // The smallest positive normal float stands for silence here and is compared exactly. If
    // maxLevel() reports silence in another way, this test must change with it. The result is a
    // file without frames, not a silent copy of the same length.
    if (level == std::numeric_limits<float>::min()) {
        TWLog("WARNING TWAudioFile: cannot normalize a silent file");
        return twAudioFileProcessingEmpty(baseDir, name);
    }
    ChannelData channels = twAudioFileProcessingChannels(*this);
    for (auto& channel : channels) {
        for (float& sample : channel) sample *= gain;
    }
    return twAudioFileProcessingFloats(channels, baseDir, name);
}

std::shared_ptr<TWAudioFile> TWAudioFile::reversed(BaseDirectory baseDir, const std::string& name) {
    // An empty source gets the framework's own channel count, as the settings are not derived from
    // sample lists on this path.
    if (samplesCount() == 0) return twAudioFileProcessingEmpty(baseDir, name);
    ChannelData channels = twAudioFileProcessingChannels(*this);
    for (auto& channel : channels) std::reverse(channel.begin(), channel.end());
    return twAudioFileProcessingFloats(channels, baseDir, name);
}

// Copies the frames from start up to but not including end. A negative start counts by its
// absolute value, so -100 means 100, and an end of 0 means the end of the file; extracted(0, 0)
// therefore copies everything, which appendedBy uses to convert a file.
std::shared_ptr<TWAudioFile> TWAudioFile::extracted(std::int64_t fromSample, std::int64_t toSample,
                                                    BaseDirectory baseDir, const std::string& name) {
    // The lowest start has no absolute value: it counts as past any end.
    const std::int64_t start =
        fromSample == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                               : (fromSample < 0 ? -fromSample : fromSample);
    std::int64_t end = toSample == 0 ? samplesCount() : std::min(toSample, samplesCount());
    const auto& data = floatChannelData();
    if (start < end) {
        // A read that stopped early holds fewer frames than the file claims.
        const std::size_t held = data && !data->empty() ? data->front().size() : 0;
        // Without this the iterators below could run past the lists. If the file claims 1000
        // frames but 600 were read, end becomes 600.
        end = std::min(end, static_cast<std::int64_t>(held));
    }
    // Also catches a negative end, since start is at least 0, and missing sample data, where end
    // has become 0. Past this point data is set and has at least one channel, so it can be
    // dereferenced.
    if (start >= end) {
        TWLog("ERROR TWAudioFile: cannot extract, from must be less than to");
        throw fileError();
    }
    ChannelData channels;
    channels.reserve(data->size());
    for (const auto& channel : *data) channels.emplace_back(channel.begin() + start, channel.begin() + end);
    return twAudioFileProcessingFloats(channels, baseDir, name);
}

std::shared_ptr<TWAudioFile> TWAudioFile::appendedBy(TWAudioFile& file, BaseDirectory baseDir,
                                                     const std::string& name) {
    // The buffers and formats start as those of the two files and are replaced below when a file
    // has to be converted. The buffers are shared pointers, so they outlive the converted file
    // objects they come from.
    std::shared_ptr<platform::PCMBuffer> sourceBuffer = pcmBuffer();
    std::shared_ptr<platform::PCMBuffer> appendedBuffer = file.pcmBuffer();
    platform::AudioFormat sourceFormat = processingFormat();
    platform::AudioFormat appendedFormat = file.processingFormat();
    // Conversion goes in two steps: the source becomes a CAF file first, and the appended file
    // follows if the formats still differ. An appended file that already has the framework's
    // format can thus be used as it is.
    if (fileFormat() != file.fileFormat()) {
        TWLog("WARNING TWAudioFile.append: appended file should be of same format as source file");
        TWLog("WARNING TWAudioFile.append: trying to fix by converting files...");
        std::shared_ptr<TWAudioFile> convertedSource;
        try {
            // A fresh UUID as the name keeps conversions in the shared temporary folder from
            // replacing each other's files.
            convertedSource = extracted(0, 0, BaseDirectory::temp, platform::makeUUID());
        } catch (const platform::Error&) {
            TWLog("ERROR TWAudioFile: Cannot convert sourceFile to .CAF");
            throw;
        }
        sourceBuffer = convertedSource->pcmBuffer();
        sourceFormat = convertedSource->processingFormat();
        TWLog("TWAudioFile.append: source file has been successfully converted");
        if (convertedSource->fileFormat() != file.fileFormat()) {
            std::shared_ptr<TWAudioFile> convertedAppended;
            try {
                convertedAppended = file.extracted(0, 0, BaseDirectory::temp, platform::makeUUID());
            } catch (const platform::Error&) {
                TWLog("ERROR TWAudioFile.append: cannot set append file format match source file format");
                throw;
            }
            appendedBuffer = convertedAppended->pcmBuffer();
            appendedFormat = convertedAppended->processingFormat();
            TWLog("TWAudioFile.append: appended file has been successfully converted");
        }
    }
    // Conversion keeps the channel count, so a mono and a stereo file still differ here and are
    // refused rather than mixed.
    if (appendedFormat != sourceFormat) {
        TWLog("ERROR TWAudioFile.append: Couldn't match source file format with appended file format");
        const std::string text = "Couldn't match source file format with appended file format";
        throw platform::Error(kAppendErrorDomain, 0,
                              {{platform::kLocalizedDescriptionKey, text},
                               {platform::kLocalizedFailureReasonErrorKey, text}});
    }
    // The output takes the buffers' rate and channel count, so that two files of one format
    // other than the framework's are appended as they are.
    platform::AudioFormatSettings settings = TWSettings::audioFormat().settings();
    settings.set(platform::kSampleRateKey, sourceFormat.sampleRate());
    settings.set(platform::kNumberOfChannelsKey, static_cast<std::int64_t>(sourceFormat.channelCount()));
    // Made after all conversions and checks, so a refused append stages no output.
    StagedOutput output(baseDir, name, settings);
    try {
        // The source goes first, and a missing buffer adds nothing. Both writes go to one staged
        // file, so a failure in the second doesn't publish the first half alone.
        for (const auto& buffer : {sourceBuffer, appendedBuffer}) {
            if (buffer) output.file().write(*buffer);
        }
    } catch (const platform::Error& failure) {
        TWLog("ERROR TWAudioFile: cannot writeFromBuffer Error: " + failure.description());
        throw;
    }
    return output.commit();
}
