/*
 * Turns one audio file into another by one of three routes, picked from whether the input and
 * output extensions count as compressed. The start method checks the paths and hands over to a
 * route. One sets up a platform reader and writer and leaves the copying to a shared state object
 * on a serial queue, one delegates to an export session, and one reads and writes PCM in a loop
 * before returning. The reader/writer and PCM routes fill a staged file and commit it over the
 * output as their last step. Results reach the caller through the completion handler, where an
 * absent error means that none is reported.
 */
#include "Tonewright/Common/Internals/AudioFile/TWConverter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Audio/AssetReaderWriter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/StagedFile.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWStagedOutput.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

namespace fs = std::filesystem;

// All the converter's own errors share this domain and code 1, so a caller can tell them apart by
// the description text alone.
platform::Error converterError(const std::string& message) {
    return platform::Error(TWConverter::errorDomain(), 1, {{platform::kLocalizedDescriptionKey, message}});
}

// The handler is optional. Calling an empty std::function throws, so reports go through this
// check.
void converterReport(const TWConverter::CompletionHandler& handler, std::optional<platform::Error> error) {
    if (handler) handler(std::move(error));
}

// Logs the message and reports it as a converter error. It returns nothing, which lets the void
// methods leave with "return converterFail(...)" in one statement.
void converterFail(const TWConverter::CompletionHandler& handler, const std::string& message) {
    TWLog(std::string_view(message));
    converterReport(handler, converterError(message));
}

// Judges by the lower-cased extension, not by the contents: "song.M4A" counts as compressed, while
// "aac" and "mov", which are accepted as inputs, do not and so take the same routes as a WAVE
// file.
bool converterIsCompressed(const fs::path& url) {
    static const std::vector<std::string> compressed{"m4a", "mp3", "mp4", "m4v", "mpg"};
    const std::string ext = platform::Paths::lowerCasedExtension(url);
    return std::find(compressed.begin(), compressed.end(), ext) != compressed.end();
}

// Whole-word, case-sensitive match. Extensions are lower-cased before they get here, but a format
// word from the options is not, so "WAV" is not found.
bool converterContains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Everything the copy step keeps alive until the writer has finished.
struct ConverterCopyState {
    std::shared_ptr<platform::AssetReader> reader;
    std::shared_ptr<platform::AssetReaderTrackOutput> output;
    std::shared_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> input;
    std::shared_ptr<platform::StagedFile> staged;
    TWConverter::CompletionHandler handler;
    // Set before the ending steps begin, so that a further call of copy on the queue returns at
    // once instead of finishing the input or reporting a second time.
    bool ended = false;

    // The writer failed while appending: it asks for no more data, so end here.
    void endWithWriterFailure() {
        // The order matters: further copies are shut out first, then the reader is stopped and the
        // input closed. The writer's error is fetched before cancelWriting, so that the report
        // carries the failure that led here. The staged file goes last, once the writer has let go
        // of it.
        ended = true;
        reader->cancelReading();
        input->markAsFinished();
        std::optional<platform::Error> error = writer->error();
        writer->cancelWriting();
        staged->discard();
        TWLog("Conversion failed with error" + (error ? error->localizedDescription() : std::string("Unknown")));
        converterReport(handler, error ? std::move(error) : converterError("Unable to write output file."));
    }

    // Runs on the serial queue whenever the input wants data. It moves buffers until the input is
    // full and returns, and the next call carries on with the following buffer. When the reader
    // stops reading or has no buffer left, it goes on to the ending below, which depends on the
    // reader's final status.
    void copy() {
        if (ended || !input->isReadyForMoreMediaData()) return;
        while (reader->status() == platform::AssetReaderStatus::Reading) {
            std::shared_ptr<platform::PCMBuffer> buffer = output->copyNextSampleBuffer();
            if (buffer == nullptr) break;
            input->append(*buffer);
            // Not being ready after an append has two meanings. Usually the input is full and will
            // call again, so returning is enough. After a writer failure no further call comes, so
            // the conversion must be ended here or the handler would not hear of it.
            if (!input->isReadyForMoreMediaData()) {
                if (writer->status() == platform::AssetWriterStatus::Failed) endWithWriterFailure();
                return;
            }
        }
        ended = true;
        input->markAsFinished();
        switch (reader->status()) {
            case platform::AssetReaderStatus::Completed: {
                // The finishing callback runs after this method has returned. It holds its own
                // references to the writer, the staged file and the handler and does not touch
                // this object.
                auto writerRef = writer;
                auto stagedRef = staged;
                auto handlerRef = handler;
                writer->finishWriting([writerRef, stagedRef, handlerRef] {
                    // Reading to the end does not prove that the output is good, since the writer
                    // can still fail while it completes the file. The status is therefore checked
                    // before the commit.
                    if (writerRef->status() == platform::AssetWriterStatus::Failed) {
                        stagedRef->discard();
                        converterReport(handlerRef, writerRef->error());
                        return;
                    }
                    try {
                        // Up to this call the output path has not been touched. A failed rename is
                        // reported as a converter error, because the exception must not leave the
                        // writer's callback.
                        stagedRef->commit();
                    } catch (const std::system_error&) {
                        return converterFail(handlerRef, "Unable to write output file.");
                    }
                    converterReport(handlerRef, std::nullopt);
                });
                break;
            }
            case platform::AssetReaderStatus::Cancelled:
                writer->cancelWriting();
                staged->discard();
                TWLog("Conversion cancelled");
                converterReport(handler, std::nullopt);
                break;
            case platform::AssetReaderStatus::Failed: {
                // The reader's own error is preferred. The general message stands in when the
                // reader failed without giving one.
                std::optional<platform::Error> error = reader->error();
                TWLog("Conversion failed with error" + (error ? error->localizedDescription() : std::string("Unknown")));
                writer->cancelWriting();
                staged->discard();
                converterReport(handler, error ? std::move(error) : converterError("Unable to read input file."));
                break;
            }
            default:
                break;
        }
    }
};

// Target size of one read in the PCM route, counted in bytes of output frames.
constexpr std::uint32_t kConverterBufferBytes = 32768;

} // namespace

// Stores the values unchecked. The three fields are public and may be changed until start reads
// them, which is where absent paths are refused.
TWConverter::TWConverter(std::optional<fs::path> input, std::optional<fs::path> output, std::optional<Options> settings)
    : inputURL(std::move(input)), outputURL(std::move(output)), options(std::move(settings)) {}

// The function-local static is built on first use and lives until the program ends, so the
// returned reference stays valid.
const std::vector<std::string>& TWConverter::outputFormats() {
    static const std::vector<std::string> formats{"wav", "aif", "caf", "m4a"};
    return formats;
}

// A first filter on the name. Whether the file can really be decoded shows when a route opens it.
const std::vector<std::string>& TWConverter::inputFormats() {
    static const std::vector<std::string> formats{"wav", "aif",  "caf",  "m4a", "mp3", "snd", "au", "sd2",
                                                  "aiff", "aifc", "aac", "mp4", "m4v", "mov", ""};
    return formats;
}

const std::string& TWConverter::errorDomain() {
    static const std::string domain = std::string(TW_DOMAIN_PREFIX) + ".TWConverter.error";
    return domain;
}

// The paths are checked first because the routes dereference them without asking again. The route
// follows the output's extension, not the format option. For example, mp3 to wav takes the PCM
// route, wav to m4a the reader/writer route and mp3 to m4a the export session. An output "x.wav"
// with the format "m4a" still goes to the PCM route, which refuses that word.
void TWConverter::start(CompletionHandler completionHandler) {
    if (!inputURL) return converterFail(completionHandler, "Input file can't be nil.");
    if (!outputURL) return converterFail(completionHandler, "Output file can't be nil.");
    if (!converterContains(inputFormats(), platform::Paths::lowerCasedExtension(*inputURL))) {
        return converterFail(completionHandler, "The input file format isn't able to be processed.");
    }
    const bool inputCompressed = converterIsCompressed(*inputURL);
    const bool outputCompressed = converterIsCompressed(*outputURL);
    if (inputCompressed && outputCompressed) {
        convertCompressed(completionHandler);
    } else if (outputCompressed) {
        convertAsset(completionHandler);
    } else {
        convertToPCM(completionHandler);
    }
}

// Sets up the whole chain on the caller's thread and returns once the copying has been requested.
// Setup failures are reported from here, later ones from the copy state.
void TWConverter::convertAsset(const CompletionHandler& completionHandler) {
    const fs::path input = *inputURL;
    const fs::path output = *outputURL;
    // The format option wins over the extension, so an output named "x.mp4" with the format "caf"
    // becomes a CAF file under that name. Without the option, "mp4" is not among the output
    // formats and is refused.
    const std::string word = options && options->format ? *options->format : platform::Paths::lowerCasedExtension(output);
    TWLog("Converting Asset to " + word);
    if (!converterContains(outputFormats(), word)) {
        return converterFail(completionHandler, "The output file format isn't able to be produced by this class.");
    }

    std::shared_ptr<platform::URLAsset> asset = platform::URLAsset::make(input);
    try {
        // Replaces the reader of an earlier conversion. The copy state takes its own reference
        // below, so a running copy is not cut off from its reader by a new one.
        reader_ = platform::AssetReader::make(asset);
    } catch (const platform::Error& error) {
        return converterReport(completionHandler, error);
    }
    std::shared_ptr<platform::AudioFile> inputFile;
    try {
        // The input is opened a second time just to learn its format and settings. The audio
        // itself comes through the asset reader.
        inputFile = platform::AudioFile::openForReading(input);
    } catch (const platform::Error& error) {
        return converterReport(completionHandler, error);
    }

    // Absent options are filled in with the defaults in the public field, so the caller sees them
    // there afterwards. The rest of the method works from a copy.
    if (!options) options = Options();
    const Options settingsFrom = *options;

    std::error_code fsError;
    if (fs::exists(output, fsError)) {
        // With eraseFile set, nothing is deleted at this point despite the log message. The old
        // file stays in place until the commit renames the new one over it.
        if (!settingsFrom.eraseFile) {
            return converterFail(completionHandler,
                                 "The output file exists already. You need to choose a unique URL or delete the file.");
        }
        TWLog("Warning: removing existing file at " + output.string());
    }

    // These starting values are the ones for "wav". The word has already been checked against the
    // output formats, so the branches below need no final case.
    const char* fileType = platform::FileType::WAVE;
    std::uint32_t formatID = platform::AudioFormatID::LinearPCM;
    bool compressedOutput = false;
    if (word == "m4a") {
        fileType = platform::FileType::AppleM4A;
        formatID = platform::AudioFormatID::MPEG4AAC;
        compressedOutput = true;
    } else if (word == "aif") {
        fileType = platform::FileType::AIFF;
    } else if (word == "caf") {
        fileType = platform::FileType::CoreAudioFormat;
    }
    // The writer makes its file itself and refuses one that exists: the staged name is handed
    // to it free.
    std::shared_ptr<platform::StagedFile> staged = twStageOutput(output);
    if (staged == nullptr) return converterFail(completionHandler, "Unable to create output file.");
    // Staging has already created the file, so it is removed to free the name for the writer.
    fs::remove(staged->path(), fsError);
    std::shared_ptr<platform::AssetWriter> writer;
    try {
        writer = platform::AssetWriter::make(staged->path(), fileType);
    } catch (const platform::Error& error) {
        return converterReport(completionHandler, error);
    }

    const platform::AudioFormatSettings fileSettings = inputFile->fileSettings();
    const platform::AudioFormat& fileFormat = inputFile->fileFormat();
    // The depth comes from the options, else from the input's settings, else it is 16. A 24-bit
    // input without a depth option stays at 24, and an input whose settings state no depth gives
    // 16.
    std::int64_t bitDepth = 16;
    if (settingsFrom.bitDepth) {
        bitDepth = *settingsFrom.bitDepth;
    } else if (auto bits = fileSettings.number(platform::kLinearPCMBitDepthKey)) {
        bitDepth = static_cast<std::int64_t>(*bits);
    }
    // In this route a depth of 32 means floating point samples. The PCM route writes 32-bit
    // integers for the same option.
    const bool isFloat = bitDepth == 32;
    const double sampleRate = settingsFrom.sampleRate ? *settingsFrom.sampleRate : fileFormat.sampleRate();
    const std::int64_t channels = settingsFrom.channels ? std::int64_t{*settingsFrom.channels} : fileFormat.channelCount();
    const bool interleaved = settingsFrom.isInterleaved ? *settingsFrom.isInterleaved : fileFormat.isInterleaved();

    platform::AudioFormatSettings outputSettings;
    if (compressedOutput) {
        // Rates above 48000 are brought down to it, so 96000 becomes 48000 while 44100 is kept.
        // Bit depth and interleaving play no part here. The bit rate is 128000 unless set, and its
        // setter keeps it at 64000 or more.
        outputSettings = {{platform::kFormatIDKey, std::int64_t{formatID}},
                          {platform::kSampleRateKey, sampleRate > 48000 ? 48000.0 : sampleRate},
                          {platform::kNumberOfChannelsKey, channels},
                          {platform::kEncoderBitRateKey, std::int64_t{settingsFrom.bitRate()}},
                          {platform::kEncoderBitRateStrategyKey, std::string(platform::kAudioBitRateStrategyConstant)}};
    } else {
        // AIFF and CAF are both written big-endian here, WAVE little-endian. The PCM route differs
        // for CAF, which it writes little-endian.
        outputSettings = {{platform::kFormatIDKey, std::int64_t{formatID}},
                          {platform::kSampleRateKey, sampleRate},
                          {platform::kNumberOfChannelsKey, channels},
                          {platform::kLinearPCMBitDepthKey, bitDepth},
                          {platform::kLinearPCMIsFloatKey, isFloat},
                          {platform::kLinearPCMIsBigEndianKey, std::string_view(fileType) != platform::FileType::WAVE},
                          {platform::kLinearPCMIsNonInterleavedKey, !interleaved}};
    }
    std::shared_ptr<platform::AssetWriterInput> writerInput;
    try {
        writerInput = platform::AssetWriterInput::make(platform::MediaType::Audio, outputSettings);
    } catch (const platform::Error& error) {
        return converterReport(completionHandler, error);
    }
    if (!writer->canAdd(*writerInput)) return converterFail(completionHandler, "Unable to create output file.");
    writer->add(writerInput);

    // The first audio track is converted. Further tracks in the input are left out.
    const std::vector<platform::AssetTrack> tracks = asset->tracks(platform::MediaType::Audio);
    if (tracks.empty()) return converterFail(completionHandler, "No audio was found in the input file.");
    std::shared_ptr<platform::AssetReaderTrackOutput> trackOutput;
    try {
        trackOutput = platform::AssetReaderTrackOutput::make(tracks.front());
    } catch (const platform::Error&) {
        trackOutput = nullptr;
    }
    if (trackOutput == nullptr || !reader_->canAdd(*trackOutput)) {
        return converterFail(completionHandler, "Unable to add reader output.");
    }
    reader_->add(trackOutput);

    // The writer starts before the reader, and the session must be open before the first buffer is
    // appended. If the reader then fails to start, the writer is already running and has to be
    // cancelled.
    if (!writer->startWriting()) {
        std::optional<platform::Error> error = writer->error();
        TWLog("Failed to start writing. " + (error ? error->localizedDescription() : std::string()));
        return converterReport(completionHandler, error);
    }
    writer->startSession(platform::MediaTime::zero());
    if (!reader_->startReading()) {
        std::optional<platform::Error> error = reader_->error();
        TWLog("Failed to start reading. " + (error ? error->localizedDescription() : std::string()));
        writer->cancelWriting();
        return converterReport(completionHandler, error);
    }

    // This method returns long before the copy ends, so the queue's callback owns everything the
    // copy needs. The converter itself is not captured and may be destroyed meanwhile.
    auto state = std::make_shared<ConverterCopyState>();
    state->reader = reader_;
    state->output = trackOutput;
    state->writer = writer;
    state->input = writerInput;
    state->staged = staged;
    state->handler = completionHandler;
    // A serial queue keeps two calls of copy from overlapping, which is why the state's ended flag
    // needs no lock.
    auto queue = platform::DispatchQueue::makeSerial(std::string(TW_DOMAIN_PREFIX) + ".TWConverter.convertAsset");
    writerInput->requestMediaDataWhenReady(queue, [state] { state->copy(); });
}

// Leaves the whole conversion to the platform's M4A preset. The options are not consulted, and the
// session is given the output path itself, without a staged file.
void TWConverter::convertCompressed(const CompletionHandler& completionHandler) {
    std::shared_ptr<platform::URLAsset> asset = platform::URLAsset::make(*inputURL);
    std::shared_ptr<platform::AssetExportSession> session =
        platform::AssetExportSession::make(asset, platform::AssetExportPreset::AppleM4A);
    if (session == nullptr) {
        return converterFail(completionHandler, "Unable to create an export session for the input file.");
    }
    TWLog("Converting to AVAssetExportPresetAppleM4A with default settings.");
    session->setOutputURL(*outputURL);
    session->setOutputFileType(platform::FileType::AppleM4A);
    // The callback is stored by the session, so a strong reference in it would make the session
    // keep itself alive. The handler is copied because the caller's reference may be gone when the
    // export ends.
    std::weak_ptr<platform::AssetExportSession> weak = session;
    CompletionHandler handler = completionHandler;
    session->exportAsynchronously([weak, handler] {
        auto current = weak.lock();
        if (current && current->status() == platform::AssetExportSessionStatus::Failed) {
            converterReport(handler, current->error());
        } else {
            converterReport(handler, std::nullopt);
        }
    });
}

// Does the whole conversion before returning. Format, rate, depth and channels are taken from the
// options. The interleaving and eraseFile options are not read here, so an existing output is
// replaced. Every check that needs no output file comes before the staging, so a refusal creates
// nothing.
void TWConverter::convertToPCM(const CompletionHandler& completionHandler) {
    const fs::path output = *outputURL;
    const std::string word = options && options->format ? *options->format : platform::Paths::lowerCasedExtension(output);
    TWLog("convertToPCM() to", output.string());

    platform::AudioFileType fileType;
    // Matches the exact words: an output named "x.aiff" is refused unless the format option says
    // "aif".
    if (word == "aif") {
        fileType = platform::AudioFileType::AIFF;
    } else if (word == "wav") {
        fileType = platform::AudioFileType::WAVE;
    } else if (word == "caf") {
        fileType = platform::AudioFileType::CAF;
    } else {
        return converterFail(completionHandler, "Output file must be caf, wav or aif.");
    }

    std::shared_ptr<platform::AudioFile> inputFile;
    try {
        inputFile = platform::AudioFile::openForReading(*inputURL);
    } catch (const std::exception&) {
        inputFile = nullptr;
    }
    if (inputFile == nullptr) return converterFail(completionHandler, "Unable to open the input file.");
    const platform::AudioFormat& fileFormat = inputFile->fileFormat();
    if (fileFormat.isEmpty()) return converterFail(completionHandler, "Unable to get the input file data format.");
    const platform::AudioFormatSettings fileSettings = inputFile->fileSettings();
    // Zero stands for an input whose settings state no linear PCM depth. It is kept as zero for
    // the comparison below and becomes 16 after it.
    const auto inputBits = static_cast<std::uint32_t>(fileSettings.number(platform::kLinearPCMBitDepthKey).value_or(0));

    const double sampleRate = options && options->sampleRate ? *options->sampleRate : fileFormat.sampleRate();
    const std::uint32_t channels = options && options->channels ? *options->channels : fileFormat.channelCount();
    std::uint32_t bits = options && options->bitDepth ? *options->bitDepth : inputBits;

    // Refuses work that would change nothing. A 44100 Hz, 16-bit stereo wav to wav stops here, but
    // asking for 24 bits lets it through. Extensions are compared as words, so "aiff" to "aif"
    // counts as a change.
    if (platform::Paths::lowerCasedExtension(*inputURL) == word && sampleRate == fileFormat.sampleRate() &&
        channels == fileFormat.channelCount() && bits == inputBits) {
        return converterFail(completionHandler, "No conversion is needed, formats are the same.");
    }

    // The output holds 8, 16, 24 or 32-bit integers, at a rate a file header can hold, and its frame
    // size must fit in 32 bits; anything else is refused before a file is made.
    if (bits == 0) bits = 16;
    // Multiplied in 64 bits so that a huge channel count cannot wrap round to a small frame size.
    // With 32 bits and 2^27 channels the product is 2^32, just over the limit tested next.
    const std::uint64_t frameBits = std::uint64_t{bits} * channels;
    // At least 8 bits and one channel also guarantee a frame of one byte or more, which the
    // division for the buffer size relies on. The finite test rejects NaN and infinite rates from
    // the options.
    const bool holdable = (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels > 0 &&
                          frameBits <= std::numeric_limits<std::uint32_t>::max() && std::isfinite(sampleRate) &&
                          sampleRate >= 1.0 && sampleRate <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (!holdable) return converterFail(completionHandler, "Unable to create output file.");
    // Replacing the output must not destroy the input it is read from.
    std::error_code sameError;
    // Compares the files and not the spelling of the paths, so a link to the input is caught too.
    // An output that does not exist yet yields false without throwing.
    if (fs::equivalent(*inputURL, output, sameError)) {
        return converterFail(completionHandler, "Unable to create output file.");
    }
    const auto bytesPerFrame = static_cast<std::uint32_t>(frameBits / 8);

    // Both sides in the output's rate and channels as interleaved 32-bit integers. The input is
    // set up (and its rate conversion checked) before anything is written.
    const platform::AudioFormat clientFormat(platform::CommonFormat::PCMInt32, sampleRate, channels, true);
    try {
        inputFile->setClientFormat(clientFormat);
    } catch (const std::exception&) {
        return converterFail(completionHandler, "Unable to set data format on output file.");
    }
    // One buffer for the whole conversion: 32768 bytes of output frames per read.
    const std::uint32_t frames = std::max<std::uint32_t>(1, kConverterBufferBytes / bytesPerFrame);
    std::shared_ptr<platform::PCMBuffer> buffer = platform::PCMBuffer::make(clientFormat, frames);
    if (buffer == nullptr) return converterFail(completionHandler, "Unable to set data format on output file.");

    // Samples are marked as integers at all four depths, and AIFF is the one container written
    // big-endian.
    const platform::AudioFormatSettings outputSettings{
        {platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::LinearPCM}},
        {platform::kSampleRateKey, sampleRate},
        {platform::kNumberOfChannelsKey, std::int64_t{channels}},
        {platform::kLinearPCMBitDepthKey, std::int64_t{bits}},
        {platform::kLinearPCMIsFloatKey, false},
        {platform::kLinearPCMIsBigEndianKey, fileType == platform::AudioFileType::AIFF}};
    std::unique_ptr<platform::StagedFile> staged = twStageOutput(output);
    if (staged == nullptr) return converterFail(completionHandler, "Unable to create output file.");
    std::shared_ptr<platform::AudioFile> outputFile;
    // A failure from here on leaves nothing behind: the output is closed and removed first.
    auto failWriting = [&](const std::string& message) {
        outputFile.reset();
        staged->discard();
        converterFail(completionHandler, message);
    };
    try {
        outputFile = platform::AudioFile::openForWriting(staged->path(), outputSettings, fileType,
                                                         platform::CommonFormat::PCMInt32, true);
    } catch (const std::exception&) {
        return failWriting("Unable to create output file.");
    }
    if (outputFile == nullptr) return failWriting("Unable to create output file (2).");
    try {
        // The output takes the same client format as the input, so one buffer passes from read to
        // write unchanged and the file object does the conversion to the output's depth.
        outputFile->setClientFormat(clientFormat);
    } catch (const std::exception&) {
        return failWriting("Unable to set the output file data format.");
    }

    // A read may bring fewer frames than asked for; an empty one marks the end. For example, 20000
    // frames at 8192 per read arrive as 8192, 8192 and 3616, and then 0 ends the loop.
    while (true) {
        try {
            inputFile->read(*buffer, frames);
        } catch (const std::exception&) {
            return failWriting("Unable to read input file.");
        }
        if (buffer->frameLength() == 0) break;
        try {
            outputFile->write(*buffer);
        } catch (const std::exception&) {
            return failWriting("Unable to write output file.");
        }
    }
    try {
        // Done explicitly while the file is still open, so that a failure can be reported and the
        // staged file discarded.
        outputFile->updateHeader();
    } catch (const std::exception&) {
        return failWriting("Unable to dispose the output file object.");
    }
    // Both files are closed before the commit, so the rename acts on a finished file.
    outputFile.reset();
    inputFile.reset();
    try {
        staged->commit();
    } catch (const std::system_error&) {
        return converterFail(completionHandler, "Unable to write output file.");
    }
    converterReport(completionHandler, std::nullopt);
}
