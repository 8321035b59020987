/*
 * Loads a sound file into memory and hands it to a phase vocoder kernel as one mono table of
 * floats. make() only keeps the file and builds a silent node; opening, converting and reading
 * happen on each start(), which works through a chain of checks and returns early, with the unit
 * not started, when one fails. The unit receives the table first and is started last, so a start
 * never runs ahead of its sound.
 */
#include "Tonewright/Common/Nodes/Playback/PhaseLockedVocoder/TWPhaseLockedVocoder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhaseLockedVocoderDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWPhaseLockedVocoder, createPhaseLockedVocoderDSP)

namespace {

// Frames whose table of floats has a byte size below 2^32.
constexpr std::int64_t kMaximumTableFrames = (std::int64_t{1} << 30) - 1;

std::string status(const platform::Error& error) { return std::to_string(static_cast<std::int32_t>(error.code())); }

} // namespace

std::shared_ptr<TWPhaseLockedVocoder> TWPhaseLockedVocoder::make(std::shared_ptr<platform::AudioFile> file,
                                                                 double position, double amplitude,
                                                                 double pitchRatio) {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    auto node = std::shared_ptr<TWPhaseLockedVocoder>(new TWPhaseLockedVocoder());
    node->file_ = std::move(file);
    node = buildGenerator(std::move(node), {}, {position, amplitude, pitchRatio});
    // The kernel comes up playing; the node plays from start() on.
    if (node->internalAU_) node->internalAU_->stop();
    return node;
}

void TWPhaseLockedVocoder::start() {
    if (!file_) return;
    std::shared_ptr<platform::AudioFile> reader;
    try {
        reader = platform::AudioFile::openForReading(file_->url());
    } catch (const platform::Error& error) {
        TWLog("ExtAudioFileOpenURL FAILED, Error = " + status(error));
        return;
    }
    const std::uint32_t channels = reader->fileFormat().channelCount();
    if (channels > 2) {
        TWLog("Unsupported Format, channel count is greater than stereo");
        return;
    }
    const double rate = TWSettings::audioFormat().sampleRate();
    try {
        reader->setClientFormat(platform::AudioFormat(platform::CommonFormat::PCMFloat32, rate, 1, false));
    } catch (const platform::Error& error) {
        TWLog("ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat) FAILED, Error = " + status(error));
        return;
    }
    // The length at the framework's rate.
    const double fileRate = reader->fileFormat().sampleRate();
    // Rounded up so the last partial frame has room: 1000 frames at 44100 Hz become 1088.4 at
    // 48000 Hz, so 1089.
    const double converted = fileRate > 0 ? std::ceil(static_cast<double>(reader->length()) * rate / fileRate) : 0.0;
    // Written as a negation so that NaN is refused along with lengths below one frame. The upper
    // bound also keeps the cast to 32 bits in range.
    if (!(converted >= 1) || converted > static_cast<double>(kMaximumTableFrames)) {
        TWLog("TWPhaseLockedVocoder: a file of", reader->length(), "frames is refused");
        return;
    }
    const auto frames = static_cast<std::uint32_t>(converted);
    const auto buffer = platform::PCMBuffer::make(reader->processingFormat(), frames);
    if (!buffer) return;
    try {
        reader->read(*buffer);
    } catch (const platform::Error& error) {
        TWLog("Error = " + status(error));
        return;
    }
    // The count really read, which may be less than the estimated capacity; the table is sized
    // from it.
    const std::uint32_t read = buffer->frameLength();
    if (read == 0 || !internalAU_) return;
    // Not freed in this method: the pointer goes on to the unit with setupAudioFileTable().
    auto* table = static_cast<float*>(std::malloc(sizeof(float) * read));
    if (!table) return;
    // The client format has one channel, so channel 0 is the complete signal.
    const float* samples = buffer->floatChannelData()[0];
    std::copy(samples, samples + read, table);
    internalAU_->setupAudioFileTable(table, read);
    internalAU_->start();
}
