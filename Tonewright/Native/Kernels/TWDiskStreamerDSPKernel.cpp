/*
 * Plays the cached file by stepping a fractional position once per output frame and interpolating
 * between neighbouring samples. The control methods leave rate and volume in atomics or the
 * ramper; process() takes the rate once per cycle, then for each frame steps the volume, advances
 * the play and writes the outputs. Misses travel up from read() through a flag, which makes
 * process() wait and retry offline, or count an underrun.
 */
#include "Tonewright/Native/Kernels/TWDiskStreamerDSPKernel.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/RenderThread.hpp"

namespace {

// std::clamp lets NaN through, so callers test for it first.
float clampedVolume(float volume) noexcept {
    return std::clamp(volume, 0.0F, TWDiskStreamerDSPKernel::kMaximumVolume);
}

} // namespace

void TWDiskStreamerDSPKernel::init(int channelCount, double rate) {
    TWDSPKernel::init(channelCount, rate);
    volumeRamper_.init();
}

TWDiskStreamCache::FileInfo TWDiskStreamerDSPKernel::loadFile(const std::string& path) {
    const TWDiskStreamCache::FileInfo info = cache_.open(path);
    // A failed load stores 0, which makes the speed in process() 0 as well.
    sourceSampleRate_.store(info.opened ? info.sampleRate : 0);
    callLoadCompletion();
    return info;
}

void TWDiskStreamerDSPKernel::setRate(double rate) noexcept {
    if (std::isfinite(rate)) rate_.store(rate);
}

void TWDiskStreamerDSPKernel::setVolume(float volume) noexcept {
    if (!std::isnan(volume)) volumeRamper_.setImmediate(clampedVolume(volume));
}

void TWDiskStreamerDSPKernel::setVolumeTarget(float volume) noexcept {
    if (!std::isnan(volume)) volumeRamper_.setUIValue(clampedVolume(volume));
}

void TWDiskStreamerDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (address == kVolumeAddress && !std::isnan(value)) volumeRamper_.startRamp(clampedVolume(value), duration);
}

float TWDiskStreamerDSPKernel::read(double position, std::uint32_t channel, bool& missed) const noexcept {
    // The negated test also stops NaN before the cast to a frame number.
    if (!(position >= 0) || position >= static_cast<double>(cache_.frames())) return 0;
    const double whole = std::floor(position);
    const auto frame = static_cast<std::int64_t>(whole);
    const auto fraction = static_cast<float>(position - whole);
    float a = 0;
    if (!cache_.sample(frame, channel, a)) {
        missed = true;
        return 0;
    }
    // A whole position needs no second sample, so a missing next block is no miss here.
    if (fraction == 0) return a;
    float b = 0;
    // After the last frame the cache answers 0, so the end of the file fades towards silence.
    if (!cache_.sample(frame + 1, channel, b)) {
        missed = true;
        return 0;
    }
    // At position 10.25, with samples 0.4 and 0.8, this gives 0.4 + 0.4 * 0.25 = 0.5.
    return a + (b - a) * fraction;
}

void TWDiskStreamerDSPKernel::starting(double position, int direction, double jumpTarget) noexcept {
    // On a render thread (a handler starting the play again) nothing waits.
    if (!platform::isRenderThread()) cache_.waitUntilHeld(position, direction, jumpTarget);
}

void TWDiskStreamerDSPKernel::writeFrame(std::uint32_t f, std::uint32_t outputs, bool playing, float volume,
                                         bool& missed) const noexcept {
    for (std::uint32_t c = 0; c < outputs; ++c) {
        float* out = outBufferList->channel(c);
        if (out) out[f] = playing ? volume * read(renderPosition_, c, missed) : 0.0F;
    }
}

void TWDiskStreamerDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    // Offline, a frame that missed waits for at most this many passes of the reader (one is enough
    // unless play is moved meanwhile).
    constexpr int kOfflineWaits = 4;
    const Motion m = motion(rate_.load());
    takeUpMove(m);
    // Source frames per output frame, without sign: a 44100 Hz file at 48000 Hz and rate −1 gives
    // 0.91875.
    const double speed = sampleRate > 0 ? sourceSampleRate_.load() / sampleRate * std::fabs(m.rate) : 0.0;
    const auto channelCount = static_cast<std::uint32_t>(std::clamp(channels, 0, 64));
    const auto outputs = std::min(channelCount, outBufferList ? outBufferList->numberBuffers : 0U);

    bool missed = false;
    for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) {
        // Stepped once per frame, outside the channel and retry loops, so all channels share one
        // gain and a retry does not hurry the ramp.
        const float volume = volumeRamper_.getAndStep();
        const bool playing = advance(renderPosition_ + step(m, speed), m);
        bool frameMissed = false;
        writeFrame(f, outputs, playing, volume, frameMissed);
        for (int wait = 0; frameMissed && renderingOffline_ && wait < kOfflineWaits; ++wait) {
            // Offline the host waits for this cycle: so does the render, for the reader.
            const platform::OfflineWorkScope offlineWork;
            // Tells the cache where the render stands before asking for a pass, so that the pass
            // reads the blocks this frame needs.
            tellRenderPosition(m);
            cache_.waitUntilReady();
            frameMissed = false;
            writeFrame(f, outputs, playing, volume, frameMissed);
        }
        missed = missed || frameMissed;
        // Moves on only after the retries, which must read the same position again.
        if (playing) renderPosition_ += step(m, speed);
    }
    // Adds one per cycle however many frames missed; offline, only a miss that outlasted its
    // retries counts.
    if (missed) underruns_.fetch_add(1, std::memory_order_relaxed);
    publish(m);
}
