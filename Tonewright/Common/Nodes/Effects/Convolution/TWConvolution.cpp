/*
 * Builds a convolution node and loads its impulse response. make() instantiates the unit, gives it
 * the partition length and has readAudioFile() decode the file chunk by chunk into one heap array,
 * which is handed to the unit; the engine is built only after that. A platform::Error from
 * opening, converting or reading ends as a log line and a false result, not as an exception. The
 * frame limit is one atomic shared by all nodes and read once per load, so changing it affects
 * later loads only.
 */
#include "Tonewright/Common/Nodes/Effects/Convolution/TWConvolution.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"

namespace tw_convolution_node {

// The function-local static is initialised on first use, so a limit set from another file's static
// initialiser still works. 4194304 frames last about 95 seconds at 44100 Hz.
std::atomic<std::int64_t>& maximumFrames() {
    static std::atomic<std::int64_t> frames{4194304};
    return frames;
}

void logReading(const std::string& message, int line) {
    TWLog(message, TWLogOptions{.file = "TWConvolution.cpp", .function = "readAudioFile()", .line = line});
}

void logBuilding(const std::string& message, int line) {
    TWLog(message, TWLogOptions{.file = "TWConvolution.cpp",
                                .function = "init(_:impulseResponseFileURL:partitionLength:)",
                                .line = line});
}

} // namespace tw_convolution_node

TWDSPBase* TWConvolutionTraits::createDSP(int channelCount, double sampleRate) {
    return createConvolutionDSP(channelCount, sampleRate);
}

TWDSPBase* TWConvolutionAudioUnit::initDSP(double sampleRate, std::uint32_t channelCount) {
    return TWConvolutionTraits::createDSP(static_cast<int>(channelCount), sampleRate);
}

// Compiles the node base's members for this pair of types here, where TWEffectNodeImpl.hpp is
// included.
template class TWEffectNodeBase<TWConvolution, TWConvolutionAudioUnit>;

std::int64_t TWConvolution::maximumImpulseResponseFrames() {
    return tw_convolution_node::maximumFrames().load(std::memory_order_relaxed);
}

void TWConvolution::setMaximumImpulseResponseFrames(std::int64_t frames) {
    // The kernel counts a table's samples in 32 bits; the read may deliver a few frames more.
    constexpr std::int64_t largest = std::int64_t{0xFFFFFFFF} - 64;
    // At the largest limit, 4294967231, the 64 spare frames in readAudioFile() bring the count to
    // 4294967295, the highest a uint32 holds, so the cast at the hand-over cannot wrap. A negative
    // limit is stored as 0, which refuses any file with frames.
    tw_convolution_node::maximumFrames().store(std::clamp<std::int64_t>(frames, 0, largest),
                                               std::memory_order_relaxed);
}

std::shared_ptr<TWConvolution> TWConvolution::make(std::shared_ptr<TWNode> input,
                                                   std::filesystem::path impulseResponseFileURL,
                                                   int partitionLength) {
    // std::make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<TWConvolution> node(new TWConvolution());
    // Stored before the unit exists: readAudioFile() opens this path, and a node returned without
    // a unit still reports both values.
    node->impulseResponseFileURL_ = std::move(impulseResponseFileURL);
    node->partitionLength_ = partitionLength;
    registerUnit();
    node->instantiateUnit(input, TWConvolutionTraits::logSite);
    const auto& unit = node->internalAU_;
    if (!unit) return node;

    unit->setPartitionLength(static_cast<std::int32_t>(partitionLength));
    const bool loaded = node->readAudioFile();
    const bool validLength = TWConvolutionDSP::isValidPartitionLength(partitionLength);
    // The length is checked after the file was read, and a refused length takes precedence in the
    // log: with 3000 and an unreadable file, only the length is named here.
    if (!validLength) {
        tw_convolution_node::logBuilding(
            "Partition length " + std::to_string(partitionLength) + " refused, a power of two from 4 to 65536 is needed",
            0);
    } else if (!loaded) {
        tw_convolution_node::logBuilding("No impulse response, the input passes through", 0);
    }
    if (loaded && validLength) {
        // The engine comes last because it needs both the table and the partition length; starting
        // follows once it exists.
        unit->initConvolutionEngine();
        unit->start();
    } else {
        unit->stop();
    }
    return node;
}

// Needs an instantiated unit, since internalAU_ is dereferenced at the end; make() returns early
// without one.
bool TWConvolution::readAudioFile() {
    using tw_convolution_node::logReading;
    std::shared_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::openForReading(impulseResponseFileURL_);
    } catch (const platform::Error& error) {
        logReading("ExtAudioFileOpenURL FAILED, Error = " + std::to_string(error.code()), 87);
        return false;
    }
    if (!file) return false;

    const platform::AudioFormat& fileFormat = file->fileFormat();
    if (fileFormat.channelCount() > 2) {
        logReading("Unsupported Format, channel count is greater than stereo", 103);
        return false;
    }

    // One channel (the mean of a stereo file's two) at the engine's rate.
    const double rate = TWSettings::audioFormat().sampleRate();
    // With a single channel, floatChannelData()[0] below holds the whole of each chunk.
    const platform::AudioFormat client(platform::CommonFormat::PCMFloat32, rate, 1, false);
    try {
        file->setClientFormat(client);
    } catch (const platform::Error& error) {
        logReading("ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat) FAILED, Error = " +
                       std::to_string(error.code()),
                   122);
        return false;
    }

    // Frames at the engine's rate, counted in 64 bits (and in double, for a hostile length).
    const std::int64_t fileFrames = file->length();
    // 96000 frames at 48000 Hz become 88200 for an engine at 44100 Hz.
    const double converted = std::ceil(static_cast<double>(fileFrames) * rate / fileFormat.sampleRate());
    const std::int64_t cap = maximumImpulseResponseFrames();
    // The negated comparison also refuses NaN, which 0 frames at a rate of 0 would give. The last
    // test limits the file's own count: 5000000 frames at 96000 Hz shrink to 2296875 at 44100 Hz,
    // yet exceed the default limit. All this must precede the cast to an unsigned integer, which
    // is undefined for values out of range.
    if (fileFrames < 0 || !(converted <= static_cast<double>(cap)) || fileFrames > cap) {
        logReading("Impulse response too long: " + std::to_string(fileFrames) + " frames, at most " +
                       std::to_string(cap),
                   133);
        return false;
    }
    // Room for what the rate conversion may deliver beyond the rounded count.
    const std::uint64_t capacity = static_cast<std::uint64_t>(converted) + 64;
    const std::uint64_t bytes = capacity * sizeof(float);
    auto* samples = static_cast<float*>(std::malloc(bytes));
    if (samples == nullptr) {
        logReading("Error = cannot allocate " + std::to_string(bytes) + " bytes", 158);
        return false;
    }

    std::uint64_t framesRead = 0;
    try {
        constexpr std::uint32_t chunk = 4096;
        const auto buffer = platform::PCMBuffer::make(client, chunk);
        // Each request is cut to the room left, so a capacity of 10000 is asked for as 4096, 4096
        // and 1808. Only the n frames delivered are copied, so a short read leaves no gap; a read
        // of 0 is the end of the file.
        while (framesRead < capacity) {
            file->read(*buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, capacity - framesRead)));
            const std::uint32_t n = buffer->frameLength();
            if (n == 0) break;
            std::memcpy(samples + framesRead, buffer->floatChannelData()[0], n * sizeof(float));
            framesRead += n;
        }
    } catch (const platform::Error& error) {
        // A failure midway discards the frames already copied; the unit never receives a partial
        // response.
        std::free(samples);
        logReading("Error = " + std::to_string(error.code()), 158);
        return false;
    }
    // A file of length 0 passes the limit check with a capacity of 64 and is caught here.
    if (framesRead == 0) {
        std::free(samples);
        logReading("Error = the file holds no frames", 158);
        return false;
    }
    internalAU_->setupAudioFileTable(samples, static_cast<std::uint32_t>(framesRead));
    return true;
}
