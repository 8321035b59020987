/*
 * Implements the audio file's cached views of its samples, its folder lookup by name, and the
 * accessors the tw functions answer for a platform audio file. Samples flow through three stages:
 * pcmBuffer() reads the file into one buffer, floatChannelData() splits that buffer into a list
 * per channel, and maxLevel() scans those lists for the peak. Each stage stores its result in the
 * object and pulls the stage before it on demand, so callers may ask in any order. A setter fills
 * one stage directly, and a stage already computed is not recomputed when an earlier one is
 * replaced. The member accessors forward to the tw functions, which read the on-disk format rather
 * than the processing format.
 */
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

std::string twAudioFileLowerCased(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes from 0x80 up would be where char is signed. The text is taken by value, so the
    // caller's string stays unchanged.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string tw::formatDescription(const platform::AudioFormat& format) {
    // An empty format is answered first, so channel count, rate and layout are read only from a
    // format that has them.
    if (format.isEmpty()) return "<AudioFormat: empty>";
    const char* kind = "Other";
    switch (format.commonFormat()) {
    case platform::CommonFormat::PCMFloat32: kind = "Float32"; break;
    case platform::CommonFormat::PCMFloat64: kind = "Float64"; break;
    case platform::CommonFormat::PCMInt16: kind = "Int16"; break;
    case platform::CommonFormat::PCMInt32: kind = "Int32"; break;
    case platform::CommonFormat::Other: break;
    }
    return "<AudioFormat: " + std::to_string(format.channelCount()) + " ch, " +
           platform::numberText(format.sampleRate()) + " Hz, " + kind + (format.isInterleaved() ? ", interleaved>" : ", non-inter>");
}

platform::Error TWAudioFile::fileError() { return platform::Error("NSURLErrorDomain", -3000); }

// Builds the path in an optional so that a refused name and a missing resource meet in the one
// check at the end. Only the resources case looks at the disk; for temp and documents a returned
// path says nothing about whether the file exists.
std::filesystem::path TWAudioFile::BaseDirectory::create(std::string_view file, bool write) const {
    std::optional<std::filesystem::path> path;
    switch (value_) {
    case temp: path = platform::Paths::joinName(platform::Paths::temporary(), file); break;
    case documents: path = platform::Paths::joinName(platform::Paths::documents(), file); break;
    case resources: {
        // Writing is refused before the lookup, so the answer is the same whether or not the
        // resource exists.
        if (write) throw fileError();
        path = platform::Paths::joinName(platform::Paths::resources(), file);
        std::error_code error;
        // The error-code overload makes a lookup failure count as "no such file" instead of
        // throwing a filesystem_error, so callers get the file error here. A folder of that name
        // is refused too.
        if (path && !std::filesystem::is_regular_file(*path, error)) path.reset();
        break;
    }
    case custom:
        TWLog("TWAudioFile: custom directory not implemented",
              TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
        throw fileError();
    }
    if (!path) throw fileError();
    return *path;
}

TWAudioFile::TWAudioFile(const std::filesystem::path& url)
    : TWAudioFile(url, platform::CommonFormat::PCMFloat32, false) {}

TWAudioFile::TWAudioFile(const std::filesystem::path& url, platform::CommonFormat commonFormat, bool interleaved)
    : platform::AudioFile(url, commonFormat, interleaved) {}

TWAudioFile::TWAudioFile(const std::filesystem::path& url, const platform::AudioFormatSettings& settings,
                         platform::CommonFormat commonFormat, bool interleaved)
    : platform::AudioFile(url, settings, commonFormat, interleaved) {}

TWAudioFile::~TWAudioFile() = default;

// Returns a reference to the member, so a later setPcmBuffer() changes what a kept reference
// shows; copy the shared pointer to hold on to a buffer. The result is null when the length is
// zero or does not fit 32 bits, when no frame could be read, or when memory ran out.
const std::shared_ptr<platform::PCMBuffer>& TWAudioFile::pcmBuffer() {
    if (pcmBufferRead_) return pcmBuffer_;
    // Set before any work, so every early return below is remembered as well: a null result is
    // final and the file is not read again on the next call.
    pcmBufferRead_ = true;
    const std::int64_t frames = length();
    // Buffer frame counts are 32-bit, so a longer file is turned away here. This bound also keeps
    // the later casts of the total from losing bits.
    if (frames <= 0 || frames > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return pcmBuffer_;
    // Read block by block, so that memory follows the frames the file really holds rather than
    // the length its header claims; the buffer then holds exactly the frames read.
    constexpr std::uint32_t kBlockFrames = 65536;
    const platform::AudioFormat& format = processingFormat();
    std::vector<std::shared_ptr<platform::PCMBuffer>> blocks;
    try {
        std::uint64_t asked = 0;
        // Counts the frames asked for, not those received. A file of 150000 frames is asked for as
        // 65536, 65536 and 18928.
        for (std::uint32_t want = 0; asked < static_cast<std::uint64_t>(frames); asked += want) {
            want = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(kBlockFrames, static_cast<std::uint64_t>(frames) - asked));
            auto block = platform::PCMBuffer::make(format, want);
            if (!block) break;
            // Stored before the read, because read() may throw after filling part of the block,
            // and those frames still have to be counted and copied below.
            blocks.push_back(block);
            read(*block);
            // A short block means the file ended before its stated length. Stopping here also
            // means that only the last block can be partly filled.
            if (block->frameLength() < want) break;
        }
    } catch (const platform::Error& error) {
        TWLog("Cannot readIntBuffer " + error.localizedDescription(),
              TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
    } catch (const std::bad_alloc&) {
        TWLog("Cannot readIntBuffer: not enough memory",
              TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
        // Running out of memory gives up the blocks already read, unlike a read error, which falls
        // through and keeps them.
        return pcmBuffer_;
    }
    // A block whose read failed keeps the frames it read.
    std::uint64_t total = 0;
    for (const auto& block : blocks) total += block->frameLength();
    if (total == 0) return pcmBuffer_;
    pcmBuffer_ = platform::PCMBuffer::make(format, static_cast<std::uint32_t>(total));
    if (!pcmBuffer_) return pcmBuffer_;
    platform::AudioBufferList* destination = pcmBuffer_->mutableAudioBufferList();
    // The bytes one frame takes in a single buffer of the list. With 4-byte samples, interleaved
    // stereo has stride 2 and gives 8 bytes in one buffer; non-interleaved stereo has stride 1 and
    // gives 4 bytes in each of two buffers.
    const std::size_t frameBytes = std::size_t{format.bytesPerSample()} * pcmBuffer_->stride();
    std::size_t offset = 0;
    for (const auto& block : blocks) {
        const std::size_t bytes = block->frameLength() * frameBytes;
        const platform::AudioBufferList* source = block->audioBufferList();
        // Blocks and destination are made from the same format, so their buffer lists match in
        // number and layout. One byte offset serves all of them, since each buffer advances by the
        // same amount per block.
        for (std::uint32_t b = 0; b < destination->numberBuffers; ++b) {
            std::memcpy(static_cast<unsigned char*>(destination->buffers[b].data) + offset, source->buffers[b].data,
                        bytes);
        }
        offset += bytes;
    }
    pcmBuffer_->setFrameLength(static_cast<std::uint32_t>(total));
    return pcmBuffer_;
}

// Marks the view as read even for a null buffer, so pcmBuffer() then returns null without touching
// the file.
void TWAudioFile::setPcmBuffer(std::shared_ptr<platform::PCMBuffer> buffer) {
    pcmBuffer_ = std::move(buffer);
    pcmBufferRead_ = true;
}

// Two kinds of "nothing" differ here: no value means the samples are not available as 32-bit
// floats, while a value with empty lists means the channels exist but hold no frames.
const std::optional<TWAudioFile::ChannelData>& TWAudioFile::floatChannelData() {
    if (floatChannelDataRead_) return floatChannelData_;
    floatChannelDataRead_ = true;
    const auto& buffer = pcmBuffer();
    if (!buffer) {
        // An empty file has channels without frames.
        if (processingFormat().commonFormat() == platform::CommonFormat::PCMFloat32) {
            floatChannelData_ = ChannelData(processingFormat().channelCount());
        }
        return floatChannelData_;
    }
    float* const* data = buffer->floatChannelData();
    // The buffer has no float samples to offer, so the result stays without a value.
    if (data == nullptr) return floatChannelData_;
    const std::uint32_t channels = buffer->format().channelCount();
    const std::uint32_t frames = buffer->frameLength();
    const std::uint32_t stride = buffer->stride();
    const bool interleaved = buffer->format().isInterleaved();
    ChannelData result(channels, std::vector<float>(frames));
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Interleaved samples share one array, so channel c starts c samples in and steps by the
        // stride. In stereo, frame 3 of channel 1 is data[0][1 + 3 * 2], the sample at index 7.
        // Otherwise each channel has its own array.
        const float* source = interleaved ? data[0] + c : data[c];
        for (std::uint32_t j = 0; j < frames; ++j) result[c][j] = source[std::size_t{j} * stride];
    }
    floatChannelData_ = std::move(result);
    return floatChannelData_;
}

// Passing no value also counts as read: floatChannelData() then returns none instead of computing
// the lists from the buffer.
void TWAudioFile::setFloatChannelData(std::optional<ChannelData> data) {
    floatChannelData_ = std::move(data);
    floatChannelDataRead_ = true;
}

// The peak is the largest absolute sample over all channels, so one loud channel sets the level.
// The result is kept, and a level given through setMaxLevel() is returned without reading samples.
float TWAudioFile::maxLevel() {
    if (maxLevel_) return *maxLevel_;
    constexpr float silent = std::numeric_limits<float>::min();
    float peak = 0;
    // Tested first so that a file without frames or channels gets the silent value without its
    // samples being loaded.
    if (length() > 0 && channelCount() > 0) {
        if (const auto& channels = floatChannelData()) {
            for (const auto& channel : *channels) {
                // std::fmax returns the other argument when one is NaN, so NaN samples are passed
                // over instead of spoiling the peak.
                for (const float x : channel) peak = std::fmax(peak, std::fabs(x));
            }
        }
    }
    // A zero peak is caught because log10(0) is minus infinity. A peak of 1.0 gives 0 dB and 0.5
    // gives about -6.02 dB.
    maxLevel_ = peak == 0 ? silent : 20.0f * std::log10(peak);
    return *maxLevel_;
}

void TWAudioFile::setMaxLevel(float level) { maxLevel_ = level; }

// The tw:: prefix is required in these forwarders: inside the class the member of the same name
// hides the free function.
std::int64_t TWAudioFile::samplesCount() const { return tw::samplesCount(*this); }
double TWAudioFile::sampleRate() const { return tw::sampleRate(*this); }
std::uint32_t TWAudioFile::channelCount() const { return tw::channelCount(*this); }
double TWAudioFile::duration() const { return tw::duration(*this); }
bool TWAudioFile::interleaved() const { return tw::interleaved(*this); }
bool TWAudioFile::standard() const { return tw::standard(*this); }
std::string TWAudioFile::commonFormatString() const { return tw::commonFormatString(*this); }
std::filesystem::path TWAudioFile::directoryPath() const { return tw::directoryPath(*this); }
std::string TWAudioFile::fileNamePlusExtension() const { return tw::fileNamePlusExtension(*this); }
std::string TWAudioFile::fileName() const { return tw::fileName(*this); }
std::string TWAudioFile::fileExt() const { return tw::fileExt(*this); }
std::string TWAudioFile::description() const { return tw::description(*this); }
std::optional<std::string> TWAudioFile::mimeType() const { return tw::mimeType(*this); }
void TWAudioFile::cleanTempDirectory() { tw::cleanTempDirectory(); }

namespace tw {

std::int64_t samplesCount(const platform::AudioFile& file) { return file.length(); }
double sampleRate(const platform::AudioFile& file) { return file.fileFormat().sampleRate(); }
std::uint32_t channelCount(const platform::AudioFile& file) { return file.fileFormat().channelCount(); }
// The count is converted before dividing, so fractions of a second survive: 72000 frames at 48000
// Hz give 1.5.
double duration(const platform::AudioFile& file) {
    return static_cast<double>(samplesCount(file)) / sampleRate(file);
}
bool interleaved(const platform::AudioFile& file) { return file.fileFormat().isInterleaved(); }
bool standard(const platform::AudioFile& file) { return file.fileFormat().isStandard(); }
std::string commonFormatString(const platform::AudioFile& file) {
    switch (file.fileFormat().commonFormat()) {
    case platform::CommonFormat::PCMFloat32: return "PCMFormatFloat32";
    case platform::CommonFormat::PCMFloat64: return "PCMFormatFloat64";
    case platform::CommonFormat::PCMInt16: return "PCMFormatInt16";
    case platform::CommonFormat::PCMInt32: return "PCMFormatInt32";
    case platform::CommonFormat::Other: break;
    }
    return "OtherFormat";
}
// Ends in "/", as a folder's URL does, so that a name joins it directly.
std::filesystem::path directoryPath(const platform::AudioFile& file) { return file.url().parent_path() / ""; }
std::string fileNamePlusExtension(const platform::AudioFile& file) { return file.url().filename().string(); }
// Only the last extension is removed: "take.tar.gz" gives "take.tar", and fileExt gives "gz".
std::string fileName(const platform::AudioFile& file) { return file.url().stem().string(); }
std::string fileExt(const platform::AudioFile& file) {
    const std::string extension = file.url().extension().string();
    // An empty extension is returned as it is, because substr(1) on an empty string throws
    // std::out_of_range.
    return extension.empty() ? extension : extension.substr(1);
}

std::string description(const platform::AudioFile& file) {
    char object[64];
    // The address identifies the object within this run only, so two descriptions of the same file
    // opened twice differ.
    std::snprintf(object, sizeof object, "<AudioFile: %p>", static_cast<const void*>(&file));
    return std::string(object) + "\n" + formatDescription(file.fileFormat());
}

std::optional<std::string> mimeType(const platform::AudioFile& file) {
    // The type rests on the name alone; the file's contents are not examined.
    const std::string extension = platform::Paths::lowerCasedExtension(file.url());
    if (extension == "wav") return "audio/wav";
    if (extension == "caf") return "audio/x-caf";
    if (extension == "aif" || extension == "aiff" || extension == "aifc") return "audio/aiff";
    if (extension == "m4r") return "audio/x-m4r";
    if (extension == "m4a") return "audio/x-m4a";
    if (extension == "mp4") return "audio/mp4";
    if (extension == "m2a" || extension == "mp2") return "audio/mpeg";
    if (extension == "aac") return "audio/aac";
    if (extension == "mp3") return "audio/mpeg3";
    return std::nullopt;
}

// Works in two passes, listing first and deleting after, because removing entries while a
// directory_iterator runs leaves it unspecified what the iterator still reports. Failures are
// logged and not passed to the caller.
void cleanTempDirectory() {
    const TWLogOptions info{.log = &OSLog::fileHandling(), .type = OSLogType::Info};
    const TWLogOptions error{.log = &OSLog::fileHandling(), .type = OSLogType::Error};
    std::vector<std::string> names;
    std::filesystem::path folder;
    // Both finding the folder and stepping through it can throw. An error part-way through the
    // listing returns before the second pass, so nothing is deleted from a partial list.
    try {
        folder = platform::Paths::temporary();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    } catch (const std::filesystem::filesystem_error& failure) {
        TWLog("Couldn't access Temp Directory " + failure.code().message(), error);
        return;
    } catch (const platform::Error& failure) {
        TWLog("Couldn't access Temp Directory " + failure.localizedDescription(), error);
        return;
    }
    // Kept in lower case, since they are compared with the lower-cased name. The original name is
    // still used for removal and logging, which matters on case-sensitive file systems.
    static constexpr std::string_view kSuffixes[] = {".wav", ".caf", ".aif", ".mp4", ".m4a"};
    int deleted = 0;
    for (const std::string& name : names) {
        const std::string lower = twAudioFileLowerCased(name);
        // The suffix must end the name: "Take.WAV" matches, while "take.wav.tmp" is left alone.
        const bool audio = std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                                       [&](std::string_view suffix) { return lower.ends_with(suffix); });
        if (!audio) continue;
        std::error_code failure;
        // The error-code overload reports failure instead of throwing, so one file that cannot be
        // removed does not keep the rest from being tried.
        if (std::filesystem::remove(folder / name, failure)) {
            TWLog("\"" + name + "\" deleted.", info);
            ++deleted;
        } else {
            TWLog("Couldn't delete " + name + " from Temp Directory " + failure.message(), error);
        }
    }
    TWLog(std::to_string(deleted) + " files deleted", error);
}

} // namespace tw
