/*
 * Passes the live input through to the output and, on the way, keeps a copy of the block that
 * pulls this input. The offline methods take that copy and pull the input themselves, chunk after
 * chunk, into a buffer or a file. So resources must be allocated and a live render cycle must have
 * run before an offline render can begin. One lock keeps the two from using the input bus
 * together: an offline render holds it throughout, and live cycles give silence meanwhile.
 */
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

namespace {

constexpr platform::OSStatus kOfflineRenderFormatNotSupported = -10875;
constexpr int kPullBlockTries = 4;

// Never returns, because outError throws. Functions with a result, such as getPullInputBlock, can
// therefore end in this call.
[[noreturn]] void offlineRenderFailure(const std::string& description) {
    TWOfflineRenderAudioUnit::outError(TWOfflineRenderAudioUnit::kErrorDomain, 1, description);
}

// Copies `frames` frames of `source` into `target` from frame `offset` on, channel by channel;
// channels the source lacks stay as they are.
void copyOfflineChunk(const platform::AudioBufferList& source, platform::PCMBuffer& target, std::uint32_t offset,
                      std::uint32_t frames) {
    float* const* channels = target.floatChannelData();
    // The smaller channel count rules: a stereo source fills only the one channel of a mono
    // target. The caller must see to it that offset + frames fits the target.
    const std::uint32_t count = std::min(target.format().channelCount(), source.numberBuffers);
    for (std::uint32_t c = 0; c < count; ++c) {
        const float* from = source.channel(c);
        if (from) std::memcpy(channels[c] + offset, from, frames * sizeof(float));
    }
}

} // namespace

void TWOfflineRenderAudioUnit::outError(const std::string& domain, std::int64_t code, const std::string& description) {
    throw TWError(domain, code, {{platform::kLocalizedDescriptionKey, description}});
}

void TWOfflineRenderAudioUnit::checkDuration(double seconds) {
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // durations.
    if (!(seconds > 0)) offlineRenderFailure("Can't render <= 0 seconds");
}

void TWOfflineRenderAudioUnit::createParameters() {
    inputBus_.setUp(defaultFormat(), kMaxInputChannels);
    setInputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Input, std::vector<std::shared_ptr<platform::AudioUnitBus>>{inputBus_.bus}));
    auto tree = tw::treeWithChildren({});
    // The tree is empty, so writes are ignored and reads give 0.
    tree->setImplementorValueObserver([](platform::Parameter&, platform::AUValue) {});
    tree->setImplementorValueProvider([](const platform::Parameter&) -> platform::AUValue { return 0; });
    setParameterTree(std::move(tree));
}

void TWOfflineRenderAudioUnit::allocateRenderResources() {
    // Waits for a running offline render to end, since that render is using the input bus buffers
    // replaced below.
    const std::lock_guard lock(renderLock_);
    TWAudioUnit::allocateRenderResources();
    // A block cached before this allocation is not used again; the next live cycle that brings a
    // pull block stores a new one.
    pullCached_.store(false, std::memory_order_relaxed);
    cachedPull_ = {};
    internalRenderEnabled_.store(true, std::memory_order_relaxed);
    const platform::AudioFormat output = outputBus()->format();
    if (output.channelCount() != inputBus_.bus->format().channelCount()) {
        // The base class has already allocated at this point, so its allocated state is taken back
        // before the error is thrown.
        setRenderResourcesAllocated(false);
        outError(platform::kOSStatusErrorDomain, kOfflineRenderFormatNotSupported,
                 "TWOfflineRenderAudioUnit self.outputBus.format.channelCount != "
                 "_inputBus.bus.format.channelCount");
    }
    inputBus_.allocateBuffer(maximumFramesToRender());
    // Made here so that the silent path of the render block has memory at hand and need not
    // allocate while rendering.
    silentBuffer_ = platform::PCMBuffer::make(output, maximumFramesToRender());
}

void TWOfflineRenderAudioUnit::deallocateRenderResources() {
    const std::lock_guard lock(renderLock_);
    TWAudioUnit::deallocateRenderResources();
    pullCached_.store(false, std::memory_order_relaxed);
    cachedPull_ = {};
    inputBus_.deallocateBuffer();
    silentBuffer_.reset();
}

platform::InternalRenderBlock TWOfflineRenderAudioUnit::internalRenderBlock() const {
    // The block changes the unit's cache and lock although this method is const. It holds a plain
    // pointer, so the unit must outlive it.
    auto* self = const_cast<TWOfflineRenderAudioUnit*>(this);
    return [self](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                  platform::AudioNodeBus, platform::AudioBufferList& outputData, const platform::RenderEvent*,
                  const platform::RenderPullInputBlock& pullInputBlock) -> platform::OSStatus {
        // Caching comes before the lock is tried, so a cycle that ends up silent still supplies
        // the block getPullInputBlock waits for.
        if (pullInputBlock && !self->pullCached_.load(std::memory_order_relaxed)) {
            self->cachedPull_ = pullInputBlock;
            // The release store pairs with the acquire loads in getPullInputBlock: whoever sees
            // the flag set also sees the complete block.
            self->pullCached_.store(true, std::memory_order_release);
        }
        // The first buffer decides for the whole list: either the host brought memory to fill, or
        // it is to be given buffers of this unit.
        const bool hostMemory = outputData.numberBuffers > 0 && outputData.buffers[0].data != nullptr;
        // The lock is only tried, so a live cycle does not wait for an offline render that may
        // last long. Once it is taken, each way out of this branch has to unlock it by hand.
        if (self->internalRenderEnabled_.load(std::memory_order_relaxed) && self->renderLock_.try_lock()) {
            platform::RenderActionFlags pullFlags = 0;
            const platform::OSStatus status = self->inputBus_.pullInput(pullFlags, timestamp, frameCount, 0, pullInputBlock);
            if (status != 0) {
                self->renderLock_.unlock();
                return status;
            }
            const platform::AudioBufferList& input = *self->inputBus_.mutableBufferList;
            if (hostMemory) {
                const std::uint32_t bytes = frameCount * static_cast<std::uint32_t>(sizeof(float));
                for (std::uint32_t i = 0; i < std::min(outputData.numberBuffers, platform::AudioBufferList::kMaxBuffers);
                     ++i) {
                    platform::AudioBuffer& out = outputData.buffers[i];
                    if (!out.data) continue;
                    if (i < input.numberBuffers && input.buffers[i].data) {
                        // The input may already lie in the host's memory; then there is nothing to
                        // copy, and memcpy does not allow overlapping ranges.
                        if (out.data != input.buffers[i].data) std::memcpy(out.data, input.buffers[i].data, bytes);
                    } else {
                        // Output channels without an input channel are cleared, or they would keep
                        // whatever the host's memory held.
                        std::memset(out.data, 0, bytes);
                    }
                    out.dataByteSize = bytes;
                }
            } else {
                TWSingleInputAudioUnit::lendInput(outputData, input, frameCount);
            }
            self->renderLock_.unlock();
            return 0;
        }
        // Disabled, or an offline render holds the lock: silence.
        const std::uint32_t bytes = frameCount * static_cast<std::uint32_t>(sizeof(float));
        if (hostMemory) {
            for (std::uint32_t i = 0; i < std::min(outputData.numberBuffers, platform::AudioBufferList::kMaxBuffers); ++i) {
                if (outputData.buffers[i].data) std::memset(outputData.buffers[i].data, 0, bytes);
                outputData.buffers[i].dataByteSize = bytes;
            }
        } else if (self->silentBuffer_) {
            const platform::AudioBufferList& silent = *self->silentBuffer_->audioBufferList();
            // Cleared again in each cycle, because the buffer is handed out and a receiver may
            // have written into it.
            for (std::uint32_t i = 0; i < silent.numberBuffers; ++i) std::memset(silent.buffers[i].data, 0, bytes);
            TWSingleInputAudioUnit::lendInput(outputData, silent, frameCount);
        }
        return 0;
    };
}

// Waits for a live cycle to cache the pull block. Each try sleeps for about the longest render
// cycle: 4096 frames at 44100 Hz make about 93 ms, so four tries take about 0.37 s. The result is
// a copy, which stays usable when the cached block is emptied later.
platform::RenderPullInputBlock TWOfflineRenderAudioUnit::getPullInputBlock() const {
    for (int attempt = 0; attempt < kPullBlockTries; ++attempt) {
        if (pullCached_.load(std::memory_order_acquire)) return cachedPull_;
        const double rate = outputBus()->format().sampleRate();
        const double wait = rate > 0 ? maximumFramesToRender() / rate : 0;
        // Limited to one second a try, so a very low sample rate cannot stretch the wait; a rate
        // of 0 gives no wait.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 1.0)));
    }
    // Looks once more, since the block may have arrived during the last sleep.
    if (pullCached_.load(std::memory_order_acquire)) return cachedPull_;
    offlineRenderFailure("Node needs to be connected and engine needs to be running");
}

std::uint32_t TWOfflineRenderAudioUnit::chunkFrames() const {
    // At least 1, because a chunk of 0 frames would keep the loop in render from ever ending.
    return std::max<std::uint32_t>(1, std::min(kChunkFrames, maximumFramesToRender()));
}

// round(rate × seconds); "Can't render that many frames" beyond what one render counts.
std::uint32_t TWOfflineRenderAudioUnit::framesFor(double seconds) const {
    // At 44100 Hz, 0.5 s gives 22050 frames, while 0.00001 s gives 0.441 and rounds to 0. That 0
    // is returned, and the callers refuse it.
    const double frames = std::round(outputBus()->format().sampleRate() * seconds);
    if (!(frames >= 0)) offlineRenderFailure("Can't render <= 0 seconds");
    // Checked before the cast, which is undefined for values that do not fit. At 44100 Hz the
    // limit is reached after about 27 hours.
    if (frames > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        offlineRenderFailure("Can't render that many frames");
    }
    return static_cast<std::uint32_t>(frames);
}

void TWOfflineRenderAudioUnit::render(std::uint32_t frameCount, const platform::RenderPullInputBlock& pullInputBlock,
                                      const RenderBlock& renderBlock) {
    if (frameCount == 0) offlineRenderFailure("Can't render <= 0 seconds");
    if (!pullInputBlock || !renderBlock) {
        offlineRenderFailure("TWOfflineRenderAudioUnit.render !pullInputBlock || !renderBlock");
    }
    // Held until the last chunk is done, so allocation and deallocation wait for the render. The
    // guard also releases it when a pull or renderBlock throws.
    const std::lock_guard lock(renderLock_);
    platform::AudioTimeStamp timestamp;
    // Each offline render has its own timeline from 0, independent of the live one.
    timestamp.sampleTime = 0;
    timestamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
    const std::uint32_t chunkLimit = chunkFrames();
    // With a limit of 4096, 10000 frames are rendered as 4096, 4096 and 1808.
    for (std::uint32_t remaining = frameCount; remaining > 0;) {
        const std::uint32_t chunk = std::min(remaining, chunkLimit);
        platform::RenderActionFlags flags = 0;
        const platform::OSStatus status = inputBus_.pullInput(flags, timestamp, chunk, 0, pullInputBlock);
        if (status != 0) outError(platform::kOSStatusErrorDomain, status, "Cached pullInputBlock failed");
        // The next pull reuses the input bus buffers, so renderBlock has to copy or write out the
        // chunk before it returns.
        renderBlock(*inputBus_.mutableBufferList, chunk);
        // Advanced by the frames just pulled, so the source sees one continuous stretch of time
        // across the chunks.
        timestamp.sampleTime += chunk;
        remaining -= chunk;
    }
}

std::shared_ptr<platform::PCMBuffer> TWOfflineRenderAudioUnit::renderToBuffer(double seconds) {
    checkDuration(seconds);
    const platform::RenderPullInputBlock pull = getPullInputBlock();
    const platform::AudioFormat format = outputBus()->format();
    const std::uint32_t frames = framesFor(seconds);
    // Counted in 64 bits: the largest frame count in stereo needs about 34 GB, which would wrap
    // around in 32 bits.
    const std::uint64_t bytes = std::uint64_t{frames} * format.channelCount() * sizeof(float);
    std::shared_ptr<platform::PCMBuffer> buffer;
    // Zero frames, a size above the limit and a failed allocation all leave the buffer null and
    // end in the same error below.
    if (frames > 0 && bytes <= kMaximumBufferBytes) {
        try {
            buffer = platform::PCMBuffer::make(format, frames);
        } catch (const std::bad_alloc&) {
            buffer.reset();
        }
    }
    if (!buffer || !buffer->floatChannelData()) offlineRenderFailure("renderToBuffer couldn't create buffer");
    std::uint32_t written = 0;
    render(frames, pull, [&](const platform::AudioBufferList& chunk, std::uint32_t chunkFrames) {
        copyOfflineChunk(chunk, *buffer, written, chunkFrames);
        // The running count is the position in the buffer at which the next chunk starts.
        written += chunkFrames;
    });
    buffer->setFrameLength(written);
    return buffer;
}

void TWOfflineRenderAudioUnit::renderToFile(const std::filesystem::path& url, double seconds) {
    renderToFile(url, seconds, nullptr);
}

void TWOfflineRenderAudioUnit::renderToFile(const std::filesystem::path& url, double seconds,
                                            const platform::AudioFormatSettings& settings) {
    renderToFile(url, seconds, &settings);
}

// Null settings mean that the file name's extension chooses them. Everything that can be refused
// up front (duration, missing pull block, format, frame count) is checked before the file is
// opened, so those errors leave the path untouched.
void TWOfflineRenderAudioUnit::renderToFile(const std::filesystem::path& url, double seconds,
                                            const platform::AudioFormatSettings* settings) {
    const platform::AudioFormat format = defaultFormat();
    platform::AudioFormatSettings fileSettings;
    if (settings) {
        fileSettings = *settings;
    } else {
        std::string extension = url.extension().string();
        // Lowered so that ".M4A" is treated like ".m4a". The lambda takes an unsigned char because
        // tolower is undefined for negative values other than EOF.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".mp4" || extension == ".m4a") {
            // These settings do not pass the linear PCM check below, so a name such as "take.m4a"
            // without explicit settings ends in that error instead of a PCM file under a
            // misleading extension.
            fileSettings = {{platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::MPEG4AAC}},
                            {platform::kSampleRateKey, format.sampleRate()},
                            {platform::kNumberOfChannelsKey, std::int64_t{format.channelCount()}}};
        } else {
            fileSettings = TWSettings::audioFormat().settings();
            // The settings' own PCM format is kept, but the samples are interleaved in the file.
            fileSettings.set(platform::kLinearPCMIsNonInterleavedKey, false);
        }
    }
    checkDuration(seconds);
    const platform::RenderPullInputBlock pull = getPullInputBlock();
    // Files hold linear PCM only: AAC above all is not written on Linux.
    if (fileSettings.number(platform::kFormatIDKey) != static_cast<double>(platform::AudioFormatID::LinearPCM)) {
        outError(platform::kOSStatusErrorDomain, platform::AudioFileStatus::UnsupportedDataFormat,
                 "The file \"" + url.filename().string() +
                     "\" cannot be written: only linear PCM is written, not AAC, on Linux.");
    }
    // Refused before the file is made.
    const std::uint32_t frames = framesFor(seconds);
    // A tiny positive duration passes checkDuration and can still round to 0 frames.
    if (frames == 0) offlineRenderFailure("Can't render <= 0 seconds");
    // fileSettings describe the data on disk; the sample type and interleaving of the unit's
    // default format describe the buffers given to write().
    const auto file = platform::AudioFile::openForWriting(url, fileSettings, format.commonFormat(), format.isInterleaved());
    // Room for one chunk is enough, because chunkFrames() is bounded by the same maximum.
    const auto chunkBuffer = platform::PCMBuffer::make(file->processingFormat(), maximumFramesToRender());
    if (!chunkBuffer || !chunkBuffer->floatChannelData()) offlineRenderFailure("renderToFile couldn't create buffer");
    render(frames, pull, [&](const platform::AudioBufferList& chunk, std::uint32_t chunkFrames) {
        copyOfflineChunk(chunk, *chunkBuffer, 0, chunkFrames);
        // The last chunk may be shorter than the others; the length keeps leftover frames of the
        // chunk before it out of the file.
        chunkBuffer->setFrameLength(chunkFrames);
        file->write(*chunkBuffer);
    });
}

platform::AudioFormat TWOfflineRenderAudioUnit::defaultFileFormat() const {
    // Only the channel count follows the unit; the rate stays 44100 whatever the unit runs at.
    return platform::AudioFormat(platform::CommonFormat::PCMInt16, 44100, defaultFormat().channelCount(), true);
}
