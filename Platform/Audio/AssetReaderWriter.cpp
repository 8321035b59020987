/*
 * Reads audio files into PCM buffers and writes PCM buffers into audio files, converting formats
 * on the way. On the reading side an output and its reader share one state object: starting opens
 * the file into it, and the output then pulls buffers until the data ends, fails or is cancelled.
 * On the writing side an input and its writer share a core in the same manner, and appended
 * buffers pass through float, channel and rate conversion before they reach the file. Both sides
 * need the output or input added before they start, and neither starts twice. Finishing a writer
 * drains the rate converter before the file closes.
 */
#include "Platform/Audio/AssetReaderWriter.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/SampleRateStream.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"

namespace platform {

namespace {

Error assetFormatError(const std::string& why) {
    return Error(kOSStatusErrorDomain, AudioFileStatus::UnsupportedDataFormat, {{kLocalizedDescriptionKey, why}});
}

Error assetError(std::int64_t code, const std::string& why) {
    return Error(kAVFoundationErrorDomain, code, {{kLocalizedDescriptionKey, why}});
}

// FromExtension doubles as the mark for an unsupported type. AssetWriter::make refuses it, so
// startWriting doesn't pass it on when it opens the file.
AudioFileType assetWriterFileType(std::string_view fileType) {
    if (fileType == FileType::WAVE) return AudioFileType::WAVE;
    if (fileType == FileType::AIFF) return AudioFileType::AIFF;
    if (fileType == FileType::CoreAudioFormat) return AudioFileType::CAF;
    return AudioFileType::FromExtension;
}

// Settings without a format ID are refused as well, since an empty optional never equals a number.
bool isLinearPCMSettings(const AudioFormatSettings& settings) {
    return settings.number(kFormatIDKey) == static_cast<double>(AudioFormatID::LinearPCM);
}

// A buffer of any PCM format as interleaved floats.
void gatherInterleavedFloats(const PCMBuffer& buffer, std::vector<float>& out) {
    const AudioFormat& format = buffer.format();
    const std::uint32_t channels = format.channelCount();
    const std::uint32_t frames = buffer.frameLength();
    const bool interleaved = format.isInterleaved();
    // The product is taken in size_t, as frames times channels could overflow 32 bits.
    out.resize(std::size_t{frames} * channels);
    // Interleaved data lies behind data[0] alone, planar data has one pointer per channel. In
    // interleaved stereo, frame 3 of channel 1 is sample 3 * 2 + 1 = 7.
    auto gather = [&](auto* const* data, double scale) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const double x = interleaved ? data[0][std::size_t{f} * channels + c] : data[c][f];
                // NaN and infinity become silence here, before channel mapping and rate conversion
                // can mix them into other samples. Going through double keeps 32-bit integers
                // exact until the final rounding to float.
                out[std::size_t{f} * channels + c] = std::isfinite(x) ? static_cast<float>(x * scale) : 0.0f;
            }
        }
    };
    switch (format.commonFormat()) {
    // Dividing by the magnitude of the lowest integer keeps results within [-1, 1): -32768 gives
    // -1.0 and 32767 gives about 0.99997.
    case CommonFormat::PCMInt16: gather(buffer.int16ChannelData(), 1.0 / 32768.0); break;
    case CommonFormat::PCMInt32: gather(buffer.int32ChannelData(), 1.0 / 2147483648.0); break;
    default: gather(buffer.floatChannelData(), 1.0); break;
    }
}

} // namespace

// ---- reader -------------------------------------------------------------------------------

struct AssetReaderTrackOutput::State {
    // Guards the fields below, which the output and its reader both reach through their shared
    // pointers to this state.
    mutable std::mutex mutex;
    AssetReaderStatus status = AssetReaderStatus::Unknown;
    std::optional<Error> error;
    bool attached = false;
    // Set while reading; finish() clears it together with the change of status.
    std::shared_ptr<AudioFile> file;

    // Changes the status whatever it was, unlike finish(). startReading uses it for a failed
    // opening, when the status is still Unknown and finish() would do nothing.
    void set(AssetReaderStatus next, std::optional<Error> failure = std::nullopt) {
        std::lock_guard lock(mutex);
        status = next;
        if (failure) error = std::move(failure);
    }

    // Ends a reading in progress: the first of completion, failure and cancellation wins.
    void finish(AssetReaderStatus next, std::optional<Error> failure = std::nullopt) {
        std::lock_guard lock(mutex);
        // Tested under the same lock as the change, so a read that reaches the end after a
        // cancellation leaves the status Cancelled.
        if (status != AssetReaderStatus::Reading) return;
        status = next;
        if (failure) error = std::move(failure);
        file.reset(); // a read in progress keeps its own reference
    }
};

std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::make(const AssetTrack& track,
                                                                     const AudioFormatSettings* outputSettings) {
    if (track.format.isEmpty()) throw assetFormatError("The track has no audio format.");
    AudioFormat format = AudioFormat::standard(track.format.sampleRate(), track.format.channelCount());
    if (outputSettings != nullptr) {
        if (!isLinearPCMSettings(*outputSettings)) throw assetFormatError("Track outputs deliver linear PCM only.");
        // Missing keys fall back to the track's rate and channels, to integers, and to 32 bits for
        // floats or 16 for integers. Settings with just the format ID on a 44100 Hz stereo track
        // thus give interleaved 16-bit stereo at 44100 Hz.
        const double rate = outputSettings->number(kSampleRateKey).value_or(track.format.sampleRate());
        const double channels = outputSettings->number(kNumberOfChannelsKey).value_or(track.format.channelCount());
        const bool isFloat = outputSettings->flag(kLinearPCMIsFloatKey).value_or(false);
        const double bits = outputSettings->number(kLinearPCMBitDepthKey).value_or(isFloat ? 32 : 16);
        // Combinations outside the three below, such as 24-bit integers or 64-bit floats, stay
        // Other.
        CommonFormat kind = CommonFormat::Other;
        if (isFloat && bits == 32) kind = CommonFormat::PCMFloat32;
        if (!isFloat && bits == 16) kind = CommonFormat::PCMInt16;
        if (!isFloat && bits == 32) kind = CommonFormat::PCMInt32;
        // Checked before the cast, because converting a negative, huge or NaN double to an
        // unsigned integer is undefined. NaN fails both comparisons; a fraction such as 2.5 passes
        // and is cut to 2.
        const bool channelsValid = channels >= 1 && channels <= AudioFormat::kMaxChannels;
        format = channelsValid ? AudioFormat(kind, rate, static_cast<std::uint32_t>(channels),
                                             !outputSettings->flag(kLinearPCMIsNonInterleavedKey).value_or(false))
                               : AudioFormat();
        // The ratio is output rate over track rate: 48000 from 44100 gives about 1.088.
        if (format.isEmpty() || !SampleRateStream::isValidRatio(rate / track.format.sampleRate())) {
            throw assetFormatError("Track outputs deliver 16 or 32-bit integers or 32-bit floats at a rate "
                                   "within 256 times the track's.");
        }
    }
    return std::shared_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(track, format));
}

AssetReaderTrackOutput::AssetReaderTrackOutput(const AssetTrack& track, const AudioFormat& format)
    : track_(track), format_(format), state_(std::make_shared<State>()) {}

AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

// Takes its own reference to the file under the lock and decodes without it, so status() and
// cancelReading() need not wait for a read. A buffer being decoded during a cancellation is still
// delivered; the next call returns nothing.
std::shared_ptr<PCMBuffer> AssetReaderTrackOutput::copyNextSampleBuffer() {
    State& state = *state_;
    std::shared_ptr<AudioFile> file;
    {
        std::lock_guard lock(state.mutex);
        if (state.status != AssetReaderStatus::Reading || state.file == nullptr) return nullptr;
        file = state.file;
    }
    constexpr std::uint32_t kFrames = 8192;
    // The file delivers this same format, as startReading set it up with format_.
    auto buffer = PCMBuffer::make(format_, kFrames);
    try {
        file->read(*buffer);
    } catch (const Error& error) {
        // Has no effect if the reading was cancelled meanwhile: the status stays Cancelled and the
        // error is dropped.
        state.finish(AssetReaderStatus::Failed, error);
        return nullptr;
    }
    // Only an empty read marks the end; a short buffer is delivered as it is. If reads fill the
    // buffer, 20000 frames arrive as 8192, 8192 and 3616, and the fourth call completes the
    // reader.
    if (buffer->frameLength() == 0) {
        state.finish(AssetReaderStatus::Completed);
        return nullptr;
    }
    return buffer;
}

std::shared_ptr<AssetReader> AssetReader::make(std::shared_ptr<URLAsset> asset) {
    if (asset == nullptr || asset->tracks(MediaType::Audio).empty()) {
        throw assetError(AVError::FileFormatNotRecognized, "The file has no audio this system reads.");
    }
    return std::shared_ptr<AssetReader>(new AssetReader(std::move(asset)));
}

AssetReader::AssetReader(std::shared_ptr<URLAsset> asset) : asset_(std::move(asset)) {}

AssetReader::~AssetReader() = default;

// Tracks are matched by URL, not by asset object, so a track from another asset over the same URL
// is accepted.
bool AssetReader::canAdd(const AssetReaderTrackOutput& output) const {
    if (output_ != nullptr || output.track().url != asset_->url()) return false;
    std::lock_guard lock(output.state_->mutex);
    return !output.state_->attached;
}

void AssetReader::add(std::shared_ptr<AssetReaderTrackOutput> output) {
    if (output == nullptr || !canAdd(*output)) throw std::logic_error("AssetReader: cannot add that output");
    {
        std::lock_guard lock(output->state_->mutex);
        // Never cleared again: an output belongs to its first reader for good, even after that
        // reader has ended.
        output->state_->attached = true;
    }
    // Copied before the move below, which leaves output null.
    state_ = output->state_;
    output_ = std::move(output);
}

// Works once. Success and failure both move the status away from Unknown, so reading again takes a
// new reader and a new output.
bool AssetReader::startReading() {
    if (state_ == nullptr) return false;
    if (status() != AssetReaderStatus::Unknown) return false;
    try {
        auto file = AudioFile::openForReading(asset_->url());
        // Must happen before the file is published below, since reads fill buffers of the output's
        // format.
        if (file->processingFormat() != output_->format()) file->setClientFormat(output_->format());
        // File and status change under one lock, so no thread sees Reading without a file. The
        // lock is released before the handler below runs, which lets set() take it again.
        std::lock_guard lock(state_->mutex);
        state_->file = std::move(file);
        state_->status = AssetReaderStatus::Reading;
    } catch (const Error& error) {
        state_->set(AssetReaderStatus::Failed, error);
        return false;
    }
    return true;
}

// Acts on a reading in progress only. Called before startReading it leaves no trace, and the
// reader can still start.
void AssetReader::cancelReading() {
    if (state_ != nullptr) state_->finish(AssetReaderStatus::Cancelled);
}

AssetReaderStatus AssetReader::status() const {
    if (state_ == nullptr) return AssetReaderStatus::Unknown;
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::optional<Error> AssetReader::error() const {
    if (state_ == nullptr) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

// ---- writer -------------------------------------------------------------------------------

struct AssetWriterCore {
    // Covers status and error. The file is used without it, under the header's rule of one thread
    // at a time.
    mutable std::mutex mutex;
    AssetWriterStatus status = AssetWriterStatus::Unknown;
    std::optional<Error> error;
    // Opened by startWriting and released by finishWriting or cancelWriting. A failed write leaves
    // it in place.
    std::shared_ptr<AudioFile> file;

    AssetWriterStatus current() const {
        std::lock_guard lock(mutex);
        return status;
    }
    // Overwrites the status unconditionally, so callers check the current one first where it
    // matters.
    void set(AssetWriterStatus next, std::optional<Error> failure = std::nullopt) {
        std::lock_guard lock(mutex);
        status = next;
        if (failure) error = std::move(failure);
    }
};

struct AssetWriterInput::Impl {
    AudioFormatSettings settings;
    // Null until a writer adds the input and never reset, so it also marks the input as taken.
    std::shared_ptr<AssetWriterCore> core;
    std::atomic<bool> finished{false};
    // Created at the first buffer whose rate differs from the file's. It can hold frames back
    // between appends, which markAsFinished drains.
    std::unique_ptr<SampleRateStream> resampler;
    // Scratch buffers for the stages of append, in order: interleaved floats, the file's channel
    // count, the file's rate. They are members so that their memory is reused from one append to
    // the next.
    std::vector<float> interleaved;
    std::vector<float> mapped;
    std::vector<float> converted;
    std::shared_ptr<PCMBuffer> chunk;

    // Writes interleaved frames at the file's rate and channel count.
    bool writeFrames(const std::vector<float>& frames) {
        AudioFile& file = *core->file;
        const std::uint32_t channels = file.processingFormat().channelCount();
        // Made on the first write and reused. The loop below relies on the processing format being
        // planar float, with one pointer per channel.
        if (chunk == nullptr) chunk = PCMBuffer::make(file.processingFormat(), 4096);
        const std::size_t total = frames.size() / channels;
        for (std::size_t done = 0; done < total;) {
            // Cuts the data into slices of the chunk's capacity: with 4096, 10000 frames go out as
            // 4096, 4096 and 1808.
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(chunk->frameCapacity(), total - done));
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* out = chunk->floatChannelData()[c];
                for (std::uint32_t f = 0; f < count; ++f) out[f] = frames[(done + f) * channels + c];
            }
            chunk->setFrameLength(count);
            try {
                file.write(*chunk);
            } catch (const Error& error) {
                // Slices written before the failure stay in the file. The Failed status makes
                // isReadyForMoreMediaData false, so later appends are refused.
                core->set(AssetWriterStatus::Failed, error);
                return false;
            }
            done += count;
        }
        return true;
    }
};

std::shared_ptr<AssetWriterInput> AssetWriterInput::make(std::string_view mediaType,
                                                         const AudioFormatSettings& outputSettings) {
    if (mediaType != MediaType::Audio) throw assetFormatError("Writer inputs take audio only.");
    return std::shared_ptr<AssetWriterInput>(new AssetWriterInput(outputSettings));
}

AssetWriterInput::AssetWriterInput(const AudioFormatSettings& outputSettings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = outputSettings;
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
AssetWriterInput::~AssetWriterInput() = default;

const AudioFormatSettings& AssetWriterInput::outputSettings() const { return impl_->settings; }

bool AssetWriterInput::isReadyForMoreMediaData() const {
    return impl_->core != nullptr && !impl_->finished.load() && impl_->core->current() == AssetWriterStatus::Writing;
}

namespace {

// Runs the block once per queued task and queues the next round instead of looping, so other work
// on the queue gets its turn. The task holds shared pointers to the input and the queue, keeping
// both alive between rounds. A block that neither appends nor finishes the input is simply called
// again.
void assetWriterPump(std::shared_ptr<AssetWriterInput> input, std::shared_ptr<DispatchQueue> queue,
                     std::function<void()> block) {
    // Taken before the capture below moves the pointer away.
    DispatchQueue& target = *queue;
    target.async([input = std::move(input), queue = std::move(queue), block = std::move(block)]() mutable {
        // The input may have been finished, or its writer stopped, since this round was queued.
        if (!input->isReadyForMoreMediaData()) return;
        block();
        if (input->isReadyForMoreMediaData()) assetWriterPump(std::move(input), std::move(queue), std::move(block));
    });
}

} // namespace

void AssetWriterInput::requestMediaDataWhenReady(std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
    if (queue == nullptr || !block) throw std::invalid_argument("AssetWriterInput: no queue or no block");
    assetWriterPump(shared_from_this(), std::move(queue), std::move(block));
}

// Converts in stages: interleaved floats, then the file's channel count, then its rate, then
// slices to the file. For 1024 mono frames at 44100 Hz into a 48000 Hz stereo file, the mapped
// stage holds 2048 samples and the rate ratio is about 1.088.
bool AssetWriterInput::append(const PCMBuffer& buffer) {
    Impl& impl = *impl_;
    if (!isReadyForMoreMediaData()) return false;
    // An empty buffer counts as written, but only while the input is ready; otherwise the check
    // above has already returned false.
    if (buffer.format().isEmpty() || buffer.frameLength() == 0) return true;
    const AudioFormat& target = impl.core->file->processingFormat();
    gatherInterleavedFloats(buffer, impl.interleaved);
    const std::int64_t frames = buffer.frameLength();
    impl.mapped.resize(static_cast<std::size_t>(frames) * target.channelCount());
    mapChannelFrames(impl.interleaved.data(), buffer.format().channelCount(), impl.mapped.data(),
                     target.channelCount(), frames);
    if (buffer.format().sampleRate() == target.sampleRate() && impl.resampler == nullptr) {
        return impl.writeFrames(impl.mapped);
    }
    const double ratio = target.sampleRate() / buffer.format().sampleRate();
    if (impl.resampler == nullptr || impl.resampler->ratio() != ratio) {
        if (!SampleRateStream::isValidRatio(ratio)) {
            // A rate out of range fails the whole writer, not just this buffer.
            impl.core->set(AssetWriterStatus::Failed, assetFormatError("The buffer's rate cannot be converted."));
            return false;
        }
        impl.resampler = std::make_unique<SampleRateStream>(target.channelCount(), ratio);
    }
    impl.converted.clear();
    // The false says that more input may follow, so the converter need not give up its last frames
    // yet.
    impl.resampler->process(impl.mapped.data(), frames, false, impl.converted);
    return impl.writeFrames(impl.converted);
}

void AssetWriterInput::markAsFinished() {
    Impl& impl = *impl_;
    if (impl.finished.load()) return;
    // Draining needs the open file, hence the check that the writer still writes. Without a
    // converter nothing is held back.
    if (impl.resampler != nullptr && impl.core != nullptr && impl.core->current() == AssetWriterStatus::Writing) {
        impl.converted.clear();
        // No new frames, and true for the end of input: the converter gives out what it still
        // holds.
        impl.resampler->process(nullptr, 0, true, impl.converted);
        impl.writeFrames(impl.converted);
    }
    impl.finished.store(true);
}

std::shared_ptr<AssetWriter> AssetWriter::make(const std::filesystem::path& url, std::string_view fileType) {
    if (assetWriterFileType(fileType) == AudioFileType::FromExtension) {
        throw assetError(AVError::FileFormatNotRecognized,
                         "No writer for the file type \"" + std::string(fileType) + "\": WAVE, AIFF and CAF only.");
    }
    return std::shared_ptr<AssetWriter>(new AssetWriter(url, std::string(fileType)));
}

AssetWriter::AssetWriter(const std::filesystem::path& url, std::string fileType)
    : url_(url), fileType_(std::move(fileType)), core_(std::make_shared<AssetWriterCore>()) {}

AssetWriter::~AssetWriter() = default;

// The input must belong to no writer yet, and this writer must have neither an input nor a started
// or failed file.
bool AssetWriter::canAdd(const AssetWriterInput& input) const {
    return input_ == nullptr && input.impl_->core == nullptr && core_->current() == AssetWriterStatus::Unknown &&
           isLinearPCMSettings(input.outputSettings());
}

void AssetWriter::add(std::shared_ptr<AssetWriterInput> input) {
    if (input == nullptr || !canAdd(*input)) throw std::logic_error("AssetWriter: cannot add that input");
    // From here on input and writer share one status, so a failed append shows in the writer's
    // status() and error().
    input->impl_->core = core_;
    input_ = std::move(input);
}

bool AssetWriter::startWriting() {
    // A writer starts once: the failures below leave it Failed, and a further call returns false
    // without changing the error.
    if (core_->current() != AssetWriterStatus::Unknown) return false;
    if (input_ == nullptr) {
        core_->set(AssetWriterStatus::Failed, assetError(AVError::Unknown, "The writer has no input."));
        return false;
    }
    std::error_code fsError;
    // The overload with an error code doesn't throw. If the path can't be examined it returns
    // false, and opening the file below then meets the problem.
    if (std::filesystem::exists(url_, fsError)) {
        core_->set(AssetWriterStatus::Failed,
                   assetError(AVError::FileAlreadyExists, "The file \"" + url_.filename().string() + "\" exists already."));
        return false;
    }
    try {
        core_->file = AudioFile::openForWriting(url_, input_->outputSettings(), assetWriterFileType(fileType_));
    } catch (const Error& error) {
        core_->set(AssetWriterStatus::Failed, error);
        return false;
    }
    // Set last, because Writing is what lets append use the file.
    core_->set(AssetWriterStatus::Writing);
    return true;
}

void AssetWriter::startSession(MediaTime) {}

void AssetWriter::finishWriting(std::function<void()> completion) {
    if (core_->current() == AssetWriterStatus::Writing) {
        // Must come before the file closes, since it may still write the converter's last frames.
        input_->markAsFinished();
        core_->file.reset(); // closes the file
        // Asked again because writing those last frames can fail, and Completed would then hide
        // the failure.
        if (core_->current() == AssetWriterStatus::Writing) core_->set(AssetWriterStatus::Completed);
    }
    // Called in whatever state the writer is, even if it never started or has failed, so the
    // completion has to look at status().
    if (completion) completion();
}

void AssetWriter::cancelWriting() {
    const AssetWriterStatus status = core_->current();
    // Leaves a completed writer alone, so its finished file stays on disk.
    if (status != AssetWriterStatus::Writing && status != AssetWriterStatus::Failed) return;
    // Closed before it is removed.
    core_->file.reset();
    std::error_code fsError;
    std::filesystem::remove(url_, fsError);
    // A failed writer keeps its Failed status and its error.
    if (status == AssetWriterStatus::Writing) core_->set(AssetWriterStatus::Cancelled);
}

AssetWriterStatus AssetWriter::status() const { return core_->current(); }

std::optional<Error> AssetWriter::error() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}

} // namespace platform
