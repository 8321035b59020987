#pragma once
// A pass-through unit that also renders its input faster than real time, into a PCM buffer or an
// audio file, in chunks of up to 1024 frames (never more than maximumFramesToRender).
//
// In real time it copies its input to its output. The first real-time render call hands it the
// engine's pull-input block, which it keeps: an offline render pulls the input through that
// block on the caller's thread (each pull a render cycle of its own, see AudioUnitNode.hpp)
// while holding the render lock, and the real-time path, which only tries that lock, renders
// silence meanwhile. The kept block must stay valid until the unit is deallocated: an engine
// node's does; a host that renders the unit itself with a shorter-lived block must not ask for
// an offline render.
//
// Threads: construction, allocation and the offline renders belong to the thread that manages
// the unit (one offline render at a time; others wait for the lock); the real-time render block
// runs on the render thread and allocates, waits for and throws nothing.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

namespace platform {
class AudioFormatSettings;
} // namespace platform

class TWOfflineRenderAudioUnit : public TWAudioUnit {
public:
    static constexpr std::uint32_t kMaxInputChannels = 8;
    /// Frames per offline pull, bounded by maximumFramesToRender.
    static constexpr std::uint32_t kChunkFrames = 1024;
    /// The domain of the errors raised with a description only (code 1).
    static constexpr const char* kErrorDomain = "TWOfflineRenderAudioUnit";
    /// The largest buffer renderToBuffer makes, in bytes.
    static constexpr std::uint64_t kMaximumBufferBytes = std::uint64_t{1} << 30;

    /// Called with each rendered chunk (the input bus's list, `frames` frames); throws
    /// platform::Error to end the render with that error.
    using RenderBlock = std::function<void(const platform::AudioBufferList& buffer, std::uint32_t frames)>;

    using TWAudioUnit::TWAudioUnit;

    /// The base's allocation; forgets the kept pull block and enables the internal render. Input
    /// and output channel counts that differ are refused with platform::Error -10875 (OS-status
    /// domain, with its description) and leave the resources unallocated. Then the input
    /// buffer and the silent buffer of maximumFramesToRender frames.
    void allocateRenderResources() override;
    /// The base's deallocation; releases the buffers and forgets the pull block (after an
    /// offline render in progress has ended).
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

    bool internalRenderEnabled() const { return internalRenderEnabled_.load(std::memory_order_relaxed); }
    void setInternalRenderEnabled(bool enabled) { internalRenderEnabled_.store(enabled, std::memory_order_relaxed); }

    /// Renders round(rate × seconds) frames of the input into a new file. Without settings, a
    /// ".mp4" or ".m4a" name (any case) asks for AAC at the default format's rate and channel
    /// count, which is not written on Linux: settings of any format but linear PCM are refused
    /// with 'fmt?' (UnsupportedDataFormat) before the file is made or anything renders. Any
    /// other name takes TWSettings' format settings, interleaved. Throws platform::Error: the
    /// duration's and the pull block's errors ("Can't render that many frames" above 2^32 − 1),
    /// the file's, a chunk's.
    void renderToFile(const std::filesystem::path& url, double seconds);
    /// The same with the file's settings given.
    void renderToFile(const std::filesystem::path& url, double seconds, const platform::AudioFormatSettings& settings);
    /// Renders round(rate × seconds) frames of the input into a new buffer of the output format.
    /// Throws platform::Error: the duration's and the pull block's errors, "renderToBuffer
    /// couldn't create buffer" (for more than kMaximumBufferBytes too), a chunk's.
    std::shared_ptr<platform::PCMBuffer> renderToBuffer(double seconds);
    /// The chunked render: pulls `frameCount` frames through the block, chunk after chunk from
    /// sample time 0, holding the render lock, and hands each chunk to the render block. Throws
    /// platform::Error: "Can't render <= 0 seconds" for 0 frames, a missing block, a failing pull
    /// (its status, "Cached pullInputBlock failed"), and what the render block throws.
    void render(std::uint32_t frameCount, const platform::RenderPullInputBlock& pullInputBlock,
                const RenderBlock& renderBlock);

    /// 16-bit integer, interleaved, 44100 Hz, the default format's channel count.
    platform::AudioFormat defaultFileFormat() const;
    /// Throws platform::Error "Can't render <= 0 seconds" for a duration that is not above 0 (NaN too).
    static void checkDuration(double seconds);
    /// Throws the error: `domain`, `code`, `description` as its localized description.
    [[noreturn]] static void outError(const std::string& domain, std::int64_t code, const std::string& description);

    const TWBufferedBus& inputBus() const { return inputBus_; }

protected:
    /// The input bus in the default format (at most 8 channels) and an empty parameter tree.
    void createParameters() override;
    /// The channel check is this unit's own (-10875), not the platform's.
    bool acceptsChannelCounts(std::uint32_t, std::uint32_t) const override { return true; }

private:
    void renderToFile(const std::filesystem::path& url, double seconds, const platform::AudioFormatSettings* settings);
    /// The kept pull block: up to four tries, sleeping one maximum buffer between them; then
    /// "Node needs to be connected and engine needs to be running".
    platform::RenderPullInputBlock getPullInputBlock() const;
    std::uint32_t chunkFrames() const;
    /// round(rate × seconds); throws "Can't render that many frames" above 2^32 − 1.
    std::uint32_t framesFor(double seconds) const;

    TWBufferedBus inputBus_;
    std::atomic<bool> internalRenderEnabled_{false};
    // Taken with waiting by offline renders and (de)allocation only; tried by the render thread.
    mutable std::mutex renderLock_;
    std::shared_ptr<platform::PCMBuffer> silentBuffer_;
    // Written once by the render thread after allocation, then published by pullCached_.
    platform::RenderPullInputBlock cachedPull_;
    std::atomic<bool> pullCached_{false};
};
