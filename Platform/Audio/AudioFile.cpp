/*
 * Wraps a libsndfile handle as an audio file that is open either for reading or for writing, and
 * moves PCM buffers between disk layout and a processing format chosen by the caller. Opening
 * fixes the file format and the initial processing format, and the buffers passed to read and
 * write must match the processing format exactly. Reads go straight from libsndfile into the
 * buffer unless setClientFormat has asked for another rate or channel count; then blocks pass
 * through channel mapping, an optional resampler and a queue of pending frames. Reads, seeks and
 * writes share one position, counted in file frames. Failures are thrown as Error values.
 */
#include "Platform/Audio/AudioFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/SampleRateStream.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace platform {

namespace {

Error fileError(std::int32_t status, const std::string& description) {
    return Error(kOSStatusErrorDomain, status, {{kLocalizedDescriptionKey, description}});
}

// Picks the processing sample type that can hold the stored samples. 24-bit data goes to 32-bit
// integers, as there is no 24-bit case among the results. Only the subtype bits count, so a 16-bit
// FLAC file yields PCMInt16 just as a 16-bit WAVE file does.
CommonFormat diskCommonFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16: return CommonFormat::PCMInt16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: return CommonFormat::PCMInt32;
    case SF_FORMAT_FLOAT: return CommonFormat::PCMFloat32;
    case SF_FORMAT_DOUBLE: return CommonFormat::PCMFloat64;
    // Compressed data, by what it decodes to.
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ALAC_16: return CommonFormat::PCMInt16;
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return CommonFormat::PCMInt32;
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return CommonFormat::PCMFloat32;
    default: return CommonFormat::Other;
    }
}

// The container of a file written under that name: WAVE, AIFF or CAF; 0 for another extension.
int writeContainerFor(const std::filesystem::path& url) {
    // The extension is lower-cased first, so "Take.WAV" and "take.wav" both give WAVE.
    const std::string extension = Paths::lowerCasedExtension(url);
    if (extension == "wav") return SF_FORMAT_WAV;
    if (extension == "aif" || extension == "aiff" || extension == "aifc") return SF_FORMAT_AIFF;
    if (extension == "caf") return SF_FORMAT_CAF;
    return 0;
}

Error writeFormatError(const std::filesystem::path& url, const std::string& why) {
    return fileError(AudioFileStatus::UnsupportedDataFormat,
                     "The file \"" + url.filename().string() + "\" cannot be written: " + why + ".");
}

// The libsndfile format of linear PCM data from the settings, in that container.
int writeDataFormat(const std::filesystem::path& url, int container, const AudioFormatSettings& settings) {
    // Settings without a format ID are refused too; linear PCM is not assumed.
    const auto id = settings.number(kFormatIDKey);
    if (!id || *id != static_cast<double>(AudioFormatID::LinearPCM)) throw writeFormatError(url, "the format is not linear PCM");
    const bool isFloat = settings.flag(kLinearPCMIsFloatKey).value_or(false);
    // With no depth given, integer data gets 16 bits and float data 32. The value stays a double,
    // so a depth such as 16.5 matches none of the cases below and is refused rather than
    // truncated.
    const double depth = settings.number(kLinearPCMBitDepthKey).value_or(isFloat ? 32 : 16);
    int data = 0;
    if (isFloat) {
        if (depth == 32) data = SF_FORMAT_FLOAT;
        if (depth == 64) data = SF_FORMAT_DOUBLE;
    } else if (depth == 8) {
        // WAVE stores 8-bit samples unsigned, while AIFF and CAF take them signed here.
        data = container == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    } else if (depth == 16) {
        data = SF_FORMAT_PCM_16;
    } else if (depth == 24) {
        data = SF_FORMAT_PCM_24;
    } else if (depth == 32) {
        data = SF_FORMAT_PCM_32;
    }
    if (data == 0) throw writeFormatError(url, "the bit depth is not 8, 16, 24 or 32 (integer) or 32 or 64 (float)");
    // SF_ENDIAN_FILE leaves the byte order to the container's default, which is also what applies
    // when the settings do not mention byte order.
    int endian = SF_ENDIAN_FILE;
    if (const auto big = settings.flag(kLinearPCMIsBigEndianKey)) {
        if (container == SF_FORMAT_WAV) {
            if (*big) throw writeFormatError(url, "WAVE data is little-endian");
        } else if (container == SF_FORMAT_AIFF) {
            endian = *big ? SF_ENDIAN_FILE : SF_ENDIAN_LITTLE; // plain AIFF is big-endian; little is AIFC 'sowt'
        } else {
            endian = *big ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
        }
    }
    // 8-bit samples have no byte order.
    if (depth == 8) endian = SF_ENDIAN_FILE;
    // The three parts occupy separate bit fields of a libsndfile format, so they combine with a
    // bitwise or. The caller still has to check that the container accepts the combination.
    return container | data | endian;
}

bool isDeliverable(CommonFormat kind) {
    return kind == CommonFormat::PCMFloat32 || kind == CommonFormat::PCMInt16 || kind == CommonFormat::PCMInt32;
}

// Scales full range to 16 bits, rounds and saturates: 0.5 becomes 16384, -1.0 becomes -32768, and
// 1.0 would be 32768, so the clamp brings it to 32767. NaN and infinity become silence, since
// rounding them to an integer has no defined result.
std::int16_t clientInt16(float x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::lrint(static_cast<double>(x) * 32768.0), -32768L, 32767L));
}

// The 32-bit counterpart of clientInt16. 1.0 scales to 2147483648, one more than the type holds,
// and is clamped to 2147483647. The rounding and the clamp use long long because that intermediate
// value does not fit where long has 32 bits.
std::int32_t clientInt32(float x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int32_t>(
        std::clamp<long long>(std::llrint(static_cast<double>(x) * 2147483648.0), -2147483648LL, 2147483647LL));
}

// Four-character codes of compressed data.
std::int64_t fileCodecID(int format) {
    // FLAC has to be recognised by its container bits before the subtype is looked at, because its
    // subtype is a plain PCM one and would otherwise fall through to 0.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return 0x666C6163; // 'flac'
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_MPEG_LAYER_III: return 0x2E6D7033; // '.mp3'
    case SF_FORMAT_VORBIS: return 0x766F7262;         // 'vorb'
    case SF_FORMAT_OPUS: return 0x6F707573;           // 'opus'
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return 0x616C6163; // 'alac'
    case SF_FORMAT_ULAW: return 0x756C6177;    // 'ulaw'
    case SF_FORMAT_ALAW: return 0x616C6177;    // 'alaw'
    default: return 0;
    }
}

// Gives the sample width of linear PCM data, and 0 for anything else, which fileSettings takes as
// the sign to report a codec ID instead. FLAC returns 0 early because its PCM subtype would make
// it look linear. Float and 32-bit integer data both give 32; fileSettings tells them apart with a
// separate flag.
int fileLinearBits(int format) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return 0;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
    }
}

} // namespace

// Describes the data on disk, not the processing format, so setClientFormat does not change the
// result. Compressed data gets no bit depth, float or byte order entries. The byte order is asked
// of the open handle.
AudioFormatSettings AudioFile::fileSettings() const {
    AudioFormatSettings settings{{kSampleRateKey, fileFormat_.sampleRate()},
                                 {kNumberOfChannelsKey, std::int64_t{fileFormat_.channelCount()}},
                                 {kLinearPCMIsNonInterleavedKey, false}};
    const int bits = fileLinearBits(sndfileFormat_);
    if (bits == 0) {
        settings.set(kFormatIDKey, fileCodecID(sndfileFormat_));
        return settings;
    }
    settings.set(kFormatIDKey, std::int64_t{AudioFormatID::LinearPCM});
    settings.set(kLinearPCMBitDepthKey, std::int64_t{bits});
    const int subtype = sndfileFormat_ & SF_FORMAT_SUBMASK;
    settings.set(kLinearPCMIsFloatKey, subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE);
    // Data that needs swapping on this little-endian host is big-endian; bytes have no order.
    const bool swapped = bits > 8 && sf_command(static_cast<SNDFILE*>(handle_), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0;
    settings.set(kLinearPCMIsBigEndianKey, swapped);
    return settings;
}

// Reading in a client format whose rate or channel count differs from the file's.
struct AudioFile::ClientConversion {
    std::int64_t blockFrames = 4096; // file frames per read; fewer for a high ratio, to bound memory
    std::uint32_t fileChannels = 0;
    std::uint32_t clientChannels = 0;
    std::unique_ptr<SampleRateStream> resampler; // none when the rates match
    std::vector<float> fileBlock;
    std::vector<float> mapped;
    std::vector<float> pending; // client frames converted, not yet delivered
    std::size_t pendingOffset = 0;
    bool ended = false;

    // Converts the first frames of fileBlock to the client's channel count, leaving the result in
    // mapped. The size of mapped becomes exactly frames times clientChannels, so zero frames leave
    // it empty, which readConverted relies on at the end of the file.
    void mapChannels(std::int64_t frames) {
        mapped.resize(static_cast<std::size_t>(frames) * clientChannels);
        mapChannelFrames(fileBlock.data(), fileChannels, mapped.data(), clientChannels, frames);
    }
    // Forgets everything carried over from earlier blocks. It must run whenever the file position
    // moves by another route than readConverted, or old pending frames and resampler history would
    // be joined to audio from the new place.
    void restart() {
        if (resampler) resampler->reset();
        pending.clear();
        pendingOffset = 0;
        ended = false;
    }
};

// Changes the format that buffers must have from now on. A reader may ask for another rate or
// channel count; a writer may change only the sample type and the interleaving, since write
// neither resamples nor maps channels.
void AudioFile::setClientFormat(const AudioFormat& format) {
    if (format.isEmpty() || !isDeliverable(format.commonFormat())) throw Error(kOSStatusErrorDomain, -50);
    const bool sameShape = format.sampleRate() == fileFormat_.sampleRate() &&
                           format.channelCount() == fileFormat_.channelCount();
    if (writable_) {
        if (!sameShape) throw Error(kOSStatusErrorDomain, -50);
        processingFormat_ = format;
        return;
    }
    // The new conversion is built in a local, so a refused ratio throws before the object changes.
    // If the shape equals the file's it stays null, which drops an earlier conversion and sends
    // read back to the direct path.
    std::unique_ptr<ClientConversion> conversion;
    if (!sameShape) {
        conversion = std::make_unique<ClientConversion>();
        conversion->fileChannels = fileFormat_.channelCount();
        conversion->clientChannels = format.channelCount();
        if (format.sampleRate() != fileFormat_.sampleRate()) {
            // The ratio is client frames per file frame: a 24000 Hz file read at 48000 Hz gives 2.
            const double ratio = format.sampleRate() / fileFormat_.sampleRate();
            if (!SampleRateStream::isValidRatio(ratio)) throw Error(kOSStatusErrorDomain, -50);
            // The resampler works on the client's channel count because mapping comes before
            // resampling.
            conversion->resampler = std::make_unique<SampleRateStream>(format.channelCount(), ratio);
            // Aims at no more than about 16384 client frames per block. With a ratio of 2 the
            // quotient is 8192 and the clamp gives 4096; with a ratio of 8 it is 2048 file frames.
            // The lower bound of 1 keeps an extreme ratio from giving an empty block, which would
            // look like the end of the file.
            conversion->blockFrames = std::clamp<std::int64_t>(static_cast<std::int64_t>(16384 / ratio), 1, 4096);
        }
    }
    conversion_ = std::move(conversion);
    processingFormat_ = format;
    // Seeks to the present position again, which also starts the new conversion from a clean
    // state.
    setFramePosition(position_);
}

// Fills the buffer from the pending queue and refills the queue one file block at a time. Blocks
// seldom match the number of frames asked for, so leftover client frames stay queued for the next
// call. For the same reason position_ counts file frames already decoded, and can be ahead of what
// the caller has received.
void AudioFile::readConverted(PCMBuffer& buffer, std::uint32_t frames) {
    ClientConversion& conversion = *conversion_;
    auto* file = static_cast<SNDFILE*>(handle_);
    const std::uint32_t channels = conversion.clientChannels;
    const bool interleaved = processingFormat_.isInterleaved();
    const CommonFormat kind = processingFormat_.commonFormat();
    frames = std::min(frames, buffer.frameCapacity());
    std::uint32_t done = 0;
    while (done < frames) {
        // The queue's size is in samples but pendingOffset is in frames. With 2 channels, 2000
        // queued samples and an offset of 300, 700 frames are left.
        const std::size_t available = conversion.pending.size() / channels - conversion.pendingOffset;
        if (available == 0) {
            // The end is tested only once the queue is empty, so the frames produced by the last
            // block or by the resampler's flush are still delivered.
            if (conversion.ended) break;
            conversion.pending.clear();
            conversion.pendingOffset = 0;
            conversion.fileBlock.resize(static_cast<std::size_t>(conversion.blockFrames) * conversion.fileChannels);
            const sf_count_t got = sf_readf_float(file, conversion.fileBlock.data(), conversion.blockFrames);
            // The error state is checked as well as the count, since a failed decode may simply
            // return few or no frames and would pass for the end of the file.
            if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
                // Frames copied before the failure stay valid in the buffer, and its length says
                // how many there are.
                buffer.setFrameLength(done);
                throw fileError(AudioFileStatus::InvalidFile, std::string("Decoding failed: ") + sf_strerror(file));
            }
            position_ += got;
            // Non-finite samples are silenced before mapping and resampling, where a single NaN
            // could spread into other channels and neighbouring frames.
            for (float& sample : conversion.fileBlock) {
                if (!std::isfinite(sample)) sample = 0;
            }
            conversion.mapChannels(got);
            // Only an empty read counts as the end; a short block is processed normally and the
            // next read finds nothing. The resampler then gets zero frames with the end flag set,
            // so it can give out what it still holds.
            const bool end = got == 0;
            if (conversion.resampler) {
                conversion.resampler->process(conversion.mapped.data(), got, end, conversion.pending);
            } else {
                // Without a resampler the mapped frames are already client frames. Swapping avoids
                // a copy and lets the two vectors keep reusing their storage.
                conversion.pending.swap(conversion.mapped);
            }
            conversion.ended = end;
            continue;
        }
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(available, frames - done));
        const float* source = conversion.pending.data() + conversion.pendingOffset * channels;
        for (std::uint32_t f = 0; f < count; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float x = source[std::size_t{f} * channels + c];
                const std::size_t frame = done + f;
                // Interleaved buffers have a single list holding all channels, planar ones a list
                // per channel. For stereo, frame 3 of channel 1 is element 7 of list 0 when
                // interleaved, and element 3 of list 1 when planar.
                const std::uint32_t list = interleaved ? 0 : c;
                const std::size_t at = interleaved ? frame * channels + c : frame;
                switch (kind) {
                case CommonFormat::PCMInt16: buffer.int16ChannelData()[list][at] = clientInt16(x); break;
                case CommonFormat::PCMInt32: buffer.int32ChannelData()[list][at] = clientInt32(x); break;
                default: buffer.floatChannelData()[list][at] = x; break;
                }
            }
        }
        conversion.pendingOffset += count;
        done += count;
    }
    buffer.setFrameLength(done);
}

std::shared_ptr<AudioFile> AudioFile::openForWriting(const std::filesystem::path& url,
                                                     const AudioFormatSettings& settings, CommonFormat commonFormat,
                                                     bool interleaved) {
    return openForWriting(url, settings, AudioFileType::FromExtension, commonFormat, interleaved);
}

std::shared_ptr<AudioFile> AudioFile::openForWriting(const std::filesystem::path& url,
                                                     const AudioFormatSettings& settings, AudioFileType fileType,
                                                     CommonFormat commonFormat, bool interleaved) {
    return std::shared_ptr<AudioFile>(new AudioFile(ForWriting{}, url, settings, fileType, commonFormat, interleaved));
}

AudioFile::AudioFile(const std::filesystem::path& url, const AudioFormatSettings& settings,
                     CommonFormat commonFormat, bool interleaved)
    : AudioFile(ForWriting{}, url, settings, AudioFileType::FromExtension, commonFormat, interleaved) {}

// Opens a new file for writing. All checks on the settings, the format and the folder come before
// sf_open, because opening for writing creates the file or empties an existing one; refused
// settings therefore leave a file already at that path untouched.
AudioFile::AudioFile(ForWriting, const std::filesystem::path& url, const AudioFormatSettings& settings,
                     AudioFileType fileType, CommonFormat commonFormat, bool interleaved)
    : url_(url), writable_(true) {
    int container = 0;
    switch (fileType) {
    case AudioFileType::WAVE: container = SF_FORMAT_WAV; break;
    case AudioFileType::AIFF: container = SF_FORMAT_AIFF; break;
    case AudioFileType::CAF: container = SF_FORMAT_CAF; break;
    case AudioFileType::FromExtension: container = writeContainerFor(url); break;
    }
    if (container == 0) {
        throw fileError(AudioFileStatus::UnsupportedFileType,
                        "The file \"" + url.filename().string() + "\" cannot be written: only WAVE (.wav), AIFF (.aif, "
                        ".aiff, .aifc) and CAF (.caf) files are.");
    }
    const int format = writeDataFormat(url, container, settings);
    const double rate = settings.number(kSampleRateKey).value_or(0);
    const double channels = settings.number(kNumberOfChannelsKey).value_or(0);
    // A missing rate reads as 0 and fails here. The condition is written as a negated range so
    // that NaN, for which every comparison is false, is refused as well.
    if (!(rate >= 1 && rate <= static_cast<double>(std::numeric_limits<int>::max()))) {
        throw writeFormatError(url, "the sample rate is missing or out of range");
    }
    // The floor test refuses fractional counts such as 2.5, which the cast below would silently
    // turn into 2.
    if (!(channels >= 1 && channels <= AudioFormat::kMaxChannels) || channels != std::floor(channels)) {
        throw writeFormatError(url, "the channel count is missing or out of range");
    }
    const bool writable = commonFormat == CommonFormat::PCMFloat32 || commonFormat == CommonFormat::PCMInt16 ||
                          commonFormat == CommonFormat::PCMInt32;
    if (!writable) throw Error(kOSStatusErrorDomain, -50);
    SF_INFO info{};
    // The rate is rounded to a whole number, and both formats below are built from the rounded
    // value: 44100.4 is stored and reported as 44100.
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = static_cast<int>(channels);
    info.format = format;
    if (!sf_format_check(&info)) throw writeFormatError(url, "the container cannot hold that data");
    std::error_code error;
    // A bare name such as "take.wav" has no parent path, so the current folder is checked instead.
    const std::filesystem::path folder = url.has_parent_path() ? url.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, error)) {
        throw fileError(AudioFileStatus::FileNotFound, "The file \"" + url.filename().string() +
                                                           "\" couldn't be created because its folder is missing.");
    }
    SNDFILE* handle = sf_open(url.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        throw fileError(AudioFileStatus::Unspecified, "The file \"" + url.filename().string() +
                                                          "\" couldn't be created: " + sf_strerror(nullptr));
    }
    // Makes libsndfile saturate float samples beyond full scale when it stores them as integers;
    // without it they could wrap around to the opposite sign.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    handle_ = handle;
    sndfileFormat_ = info.format;
    // The disk format is called interleaved only with more than one channel, as the term makes no
    // difference for mono.
    fileFormat_ = AudioFormat(diskCommonFormat(format), static_cast<double>(info.samplerate),
                              static_cast<std::uint32_t>(info.channels), info.channels > 1);
    processingFormat_ = AudioFormat(commonFormat, static_cast<double>(info.samplerate),
                                    static_cast<std::uint32_t>(info.channels), interleaved);
}

// Appends the buffer's valid frames, that is frameLength and not its capacity. Samples are first
// gathered into an interleaved scratch vector, the layout the sf_writef functions expect. The
// scratch vectors are members, so repeated writes can reuse their storage.
void AudioFile::write(const PCMBuffer& buffer) {
    if (!writable_ || buffer.format() != processingFormat_) throw Error(kOSStatusErrorDomain, -50);
    auto* file = static_cast<SNDFILE*>(handle_);
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t channels = processingFormat_.channelCount();
    const bool interleaved = processingFormat_.isInterleaved();
    const std::size_t samples = std::size_t{frames} * channels;
    // Generic over the sample type, so the three cases below share one loop. Planar input is woven
    // together: frame 3 of channel 1 in a stereo buffer goes to index 7.
    auto gather = [&](auto* const* channelData, auto& target) {
        target.resize(samples);
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                target[std::size_t{f} * channels + c] =
                    interleaved ? channelData[0][std::size_t{f} * channels + c] : channelData[c][f];
            }
        }
    };
    sf_count_t written = 0;
    switch (processingFormat_.commonFormat()) {
    case CommonFormat::PCMInt16:
        gather(buffer.int16ChannelData(), writeShorts_);
        written = sf_writef_short(file, writeShorts_.data(), frames);
        break;
    case CommonFormat::PCMInt32:
        gather(buffer.int32ChannelData(), writeInts_);
        written = sf_writef_int(file, writeInts_.data(), frames);
        break;
    default:
        gather(buffer.floatChannelData(), writeFloats_);
        for (float& sample : writeFloats_) {
            if (!std::isfinite(sample)) sample = 0;
        }
        written = sf_writef_float(file, writeFloats_.data(), frames);
        break;
    }
    // The frames that did reach libsndfile are counted before a short write throws, so length_ and
    // position_ keep matching the file.
    if (written > 0) {
        length_ += written;
        position_ += written;
    }
    if (written != static_cast<sf_count_t>(frames)) {
        throw fileError(AudioFileStatus::Unspecified, std::string("Writing failed: ") + sf_strerror(file));
    }
}

// Rewrites the header to match the data written so far, so that the file can be read with its
// current length while it is still open. Does nothing for a file opened for reading.
void AudioFile::updateHeader() {
    if (!writable_ || handle_ == nullptr) return;
    auto* file = static_cast<SNDFILE*>(handle_);
    if (sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0 || sf_error(file) != SF_ERR_NO_ERROR) {
        throw fileError(AudioFileStatus::Unspecified, std::string("Updating the header failed: ") + sf_strerror(file));
    }
}

// The default processing format is planar 32-bit float at the file's own rate and channel count.
std::shared_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& url) {
    return openForReading(url, CommonFormat::PCMFloat32, false);
}

std::shared_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& url, CommonFormat commonFormat,
                                                     bool interleaved) {
    return std::shared_ptr<AudioFile>(new AudioFile(url, commonFormat, interleaved));
}

AudioFile::AudioFile(const std::filesystem::path& url, CommonFormat commonFormat, bool interleaved) : url_(url) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(url, error)) {
        throw fileError(AudioFileStatus::FileNotFound,
                        "The file \"" + url.filename().string() + "\" couldn't be opened because there is no such file.");
    }
    SF_INFO info{};
    SNDFILE* handle = sf_open(url.c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        throw fileError(AudioFileStatus::UnsupportedFileType, "The file \"" + url.filename().string() +
                                                                  "\" couldn't be opened: " + sf_strerror(nullptr));
    }
    fileFormat_ = AudioFormat(diskCommonFormat(info.format), static_cast<double>(info.samplerate),
                              static_cast<std::uint32_t>(info.channels), info.channels > 1);
    const bool readable = commonFormat == CommonFormat::PCMFloat32 || commonFormat == CommonFormat::PCMInt16 ||
                          commonFormat == CommonFormat::PCMInt32;
    // For any other sample type processingFormat_ keeps its initial value, and the emptiness test
    // below decides.
    if (readable) {
        processingFormat_ = AudioFormat(commonFormat, static_cast<double>(info.samplerate),
                                        static_cast<std::uint32_t>(info.channels), interleaved);
    }
    if (fileFormat_.isEmpty() || processingFormat_.isEmpty()) {
        // The handle must be closed by hand here: the destructor does not run for an object whose
        // constructor throws.
        sf_close(handle);
        throw fileError(AudioFileStatus::UnsupportedFileType,
                        "The file \"" + url.filename().string() + "\" has a format that cannot be read.");
    }
    handle_ = handle;
    sndfileFormat_ = info.format;
    length_ = info.frames;
}

// For a written file, sf_close also completes the header, so the file is finished only when the
// last owner lets go of the object.
AudioFile::~AudioFile() { sf_close(static_cast<SNDFILE*>(handle_)); }

// The position is in file frames, even when a client format with another rate is set. Values
// outside the file are clamped to its start or end; a conversion in progress starts afresh from
// the new place.
void AudioFile::setFramePosition(std::int64_t frame) {
    if (writable_) return; // writes append
    frame = std::clamp<std::int64_t>(frame, 0, length_);
    sf_seek(static_cast<SNDFILE*>(handle_), frame, SEEK_SET);
    position_ = frame;
    if (conversion_) conversion_->restart();
}

void AudioFile::read(PCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

// Bypasses the processing format: samples come as interleaved floats at the file's own rate and
// channel count, so the array needs room for frames times the file's channels. It reports both the
// end and a failure as 0, being noexcept.
std::int64_t AudioFile::readInterleavedFloats(float* samples, std::int64_t frames) noexcept {
    if (frames <= 0 || writable_) return 0;
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(handle_), samples, frames);
    // The file has moved on past the queued frames, so a later converted read must not deliver
    // them.
    if (conversion_) conversion_->restart();
    if (got <= 0) return 0;
    position_ += got;
    return got;
}

// Replaces the buffer's contents with up to that many frames, limited by its capacity. At the end
// of the file the call succeeds with a frame length of 0, which is how a caller recognises the
// end.
void AudioFile::read(PCMBuffer& buffer, std::uint32_t frames) {
    if (writable_ || buffer.format() != processingFormat_) throw Error(kOSStatusErrorDomain, -50);
    if (conversion_) {
        readConverted(buffer, frames);
        return;
    }
    auto* file = static_cast<SNDFILE*>(handle_);
    frames = std::min(frames, buffer.frameCapacity());
    const std::uint32_t channels = processingFormat_.channelCount();
    const bool interleaved = processingFormat_.isInterleaved();
    std::uint32_t done = 0;
    // Decoded interleaved in blocks, then laid out as the processing format asks.
    constexpr std::uint32_t kBlockFrames = 4096;
    std::vector<float> floats;
    std::vector<short> shorts;
    std::vector<int> ints;
    const CommonFormat kind = processingFormat_.commonFormat();
    while (done < frames) {
        // The last block is cut to what is left: 10000 frames are read as 4096, 4096 and 1808.
        const std::uint32_t want = std::min(kBlockFrames, frames - done);
        const std::size_t samples = std::size_t{want} * channels;
        sf_count_t got = 0;
        switch (kind) {
        case CommonFormat::PCMInt16:
            shorts.resize(samples);
            got = sf_readf_short(file, shorts.data(), want);
            break;
        case CommonFormat::PCMInt32:
            ints.resize(samples);
            got = sf_readf_int(file, ints.data(), want);
            break;
        default:
            floats.resize(samples);
            got = sf_readf_float(file, floats.data(), want);
            break;
        }
        if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
            buffer.setFrameLength(done);
            // Only blocks that were fully placed in the buffer are counted; the block that failed
            // is not.
            position_ += done;
            throw fileError(AudioFileStatus::InvalidFile, std::string("Decoding failed: ") + sf_strerror(file));
        }
        const auto count = static_cast<std::uint32_t>(got);
        // Spreads one decoded block over the buffer, starting after the frames already done.
        // Samples are copied unchanged, as libsndfile has converted them to the requested type.
        auto place = [&](auto* const* channelData, const auto& source) {
            for (std::uint32_t f = 0; f < count; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const auto value = source[std::size_t{f} * channels + c];
                    if (interleaved) {
                        channelData[0][std::size_t{done + f} * channels + c] = value;
                    } else {
                        channelData[c][done + f] = value;
                    }
                }
            }
        };
        switch (kind) {
        case CommonFormat::PCMInt16: place(buffer.int16ChannelData(), shorts); break;
        case CommonFormat::PCMInt32: place(buffer.int32ChannelData(), ints); break;
        default: place(buffer.floatChannelData(), floats); break;
        }
        done += count;
        // A block shorter than asked for means the file has ended, so no further read is tried.
        if (count < want) break;
    }
    buffer.setFrameLength(done);
    position_ += done;
}

} // namespace platform
