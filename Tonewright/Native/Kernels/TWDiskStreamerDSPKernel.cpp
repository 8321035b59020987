#include "Tonewright/Native/Kernels/TWDiskStreamerDSPKernel.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

float clampedVolume(float volume) noexcept {
    return std::clamp(volume, 0.0F, TWDiskStreamerDSPKernel::kMaximumVolume);
}

} // namespace

TWDiskStreamerDSPKernel::TWDiskStreamerDSPKernel() = default;

void TWDiskStreamerDSPKernel::init(int channelCount, double rate) {
    TWDSPKernel::init(channelCount, rate);
    volumeRamper_.init();
}

TWDiskStreamCache::FileInfo TWDiskStreamerDSPKernel::loadFile(const std::string& path) {
    const TWDiskStreamCache::FileInfo info = cache_.open(path);
    sourceSampleRate_.store(info.opened ? info.sampleRate : 0);
    cache_.expect(position_.load(), rate_.load() < 0 ? -1 : 1, jumpTarget(rate_.load()));
    loadCompletionHandler_.call();
    return info;
}

void TWDiskStreamerDSPKernel::setTempStartPoint(float value) noexcept {
    if (!std::isfinite(value)) return;
    tempStartPoint_.store(value);
    useTempStartPoint_.store(true);
}

void TWDiskStreamerDSPKernel::setTempEndPoint(float value) noexcept {
    if (!std::isfinite(value)) return;
    tempEndPoint_.store(value);
    useTempEndPoint_.store(true);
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

TWDiskStreamerDSPKernel::Range TWDiskStreamerDSPKernel::range(double rate) const noexcept {
    const bool useStart = useTempStartPoint_.load();
    const bool useEnd = useTempEndPoint_.load();
    if (rate > 0) {
        return {useStart ? tempStartPoint_.load() : startPoint_.load(), useEnd ? tempEndPoint_.load() : endPoint_.load()};
    }
    const double end = useEnd ? tempStartPoint_.load() : startPoint_.load();
    if (rate == 0) return {0, end};
    return {useStart && useEnd ? tempEndPoint_.load() : endPoint_.load(), end};
}

bool TWDiskStreamerDSPKernel::pastEnd(double x, const Range& r, double rate) noexcept {
    if (rate == 0) return x > 0;
    return (x > r.end && r.end >= r.start) || (x < r.end && r.end < r.start);
}

double TWDiskStreamerDSPKernel::jumpTarget(double rate) const noexcept {
    if (!loop_.load()) return range(rate).start;
    if (rate > 0) return loopStartPoint_.load();
    return rate < 0 ? loopEndPoint_.load() : 0.0;
}

void TWDiskStreamerDSPKernel::start() noexcept {
    const double rate = rate_.load();
    const double from = range(rate).start;
    position_.store(from);
    move_.store(Start);
    started_.store(true);
    cache_.expect(from, range(rate).end < from ? -1 : 1, jumpTarget(rate));
}

void TWDiskStreamerDSPKernel::stop() noexcept {
    started_.store(false);
    useTempStartPoint_.store(false);
    useTempEndPoint_.store(false);
}

void TWDiskStreamerDSPKernel::rewind() noexcept {
    const double rate = rate_.load();
    const double from = range(rate).start;
    position_.store(from);
    move_.store(Rewind);
    cache_.expect(from, rate < 0 ? -1 : 1, jumpTarget(rate));
}

void TWDiskStreamerDSPKernel::seekTo(double position) noexcept {
    if (!std::isfinite(position)) return;
    seekPosition_.store(position);
    position_.store(position);
    move_.store(Seek);
    cache_.expect(position, rate_.load() < 0 ? -1 : 1, jumpTarget(rate_.load()));
}

double TWDiskStreamerDSPKernel::position() const noexcept {
    const double rate = rate_.load();
    const Range r = range(rate);
    const double p = (position_.load() - r.start) / (r.end - r.start);
    return rate > 0 ? p : 1 - p;
}

void TWDiskStreamerDSPKernel::takeUpMove(double rate) noexcept {
    switch (move_.exchange(None)) {
    case Start:
        renderPosition_ = range(rate).start;
        inLoopPhase_ = false;
        mainPlayComplete_ = false;
        break;
    case Rewind:
        renderPosition_ = range(rate).start;
        break;
    case Seek:
        renderPosition_ = seekPosition_.load();
        break;
    default:
        break;
    }
}

float TWDiskStreamerDSPKernel::read(double position, std::uint32_t channel, bool& missed) const noexcept {
    if (!(position >= 0) || position >= static_cast<double>(cache_.frames())) return 0;
    const double whole = std::floor(position);
    const auto frame = static_cast<std::int64_t>(whole);
    const auto fraction = static_cast<float>(position - whole);
    float a = 0;
    if (!cache_.sample(frame, channel, a)) {
        missed = true;
        return 0;
    }
    if (fraction == 0) return a;
    float b = 0;
    if (!cache_.sample(frame + 1, channel, b)) {
        missed = true;
        return 0;
    }
    return a + (b - a) * fraction;
}

void TWDiskStreamerDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    const double rate = rate_.load();
    takeUpMove(rate);
    const bool loop = loop_.load();
    const Range r = range(rate);
    const double loopStart = loopStartPoint_.load();
    const double loopEnd = loopEndPoint_.load();
    const double engineRate = sampleRate;
    const double speed = engineRate > 0 ? sourceSampleRate_.load() / engineRate * std::fabs(rate) : 0.0;
    const double mainDirection = r.end < r.start ? -1.0 : 1.0;
    const bool loopForward = (loopEnd > loopStart && rate >= 0) || (loopEnd < loopStart && rate < 0) || loopEnd == loopStart;
    const double loopDirection = loopForward ? 1.0 : -1.0;
    const double loopTarget = rate > 0 ? loopStart : (rate < 0 ? loopEnd : 0.0);
    const double loopBoundary = rate > 0 ? loopEnd : (rate < 0 ? loopStart : 0.0);
    const auto channelCount = static_cast<std::uint32_t>(std::clamp(channels, 0, 64));
    const auto outputs = std::min(channelCount, outBufferList ? outBufferList->numberBuffers : 0U);

    bool missed = false;
    for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) {
        const float volume = volumeRamper_.getAndStep();
        bool playing = started_.load(std::memory_order_relaxed);
        if (playing) {
            const double step = (inLoopPhase_ ? loopDirection : mainDirection) * speed;
            const double next = renderPosition_ + step;
            if (pastEnd(next, r, rate)) mainPlayComplete_ = true;
            if (loop) {
                if (!inLoopPhase_ && mainPlayComplete_ && pastEnd(next, r, rate)) {
                    inLoopPhase_ = true;
                    renderPosition_ = loopTarget;
                }
                if (inLoopPhase_ && mainPlayComplete_) {
                    const bool wrapped = loopForward ? next > loopBoundary : next < loopBoundary;
                    if (wrapped) {
                        renderPosition_ = loopTarget;
                        loopCallback_.call();
                    }
                }
            } else if (pastEnd(next, r, rate)) {
                stop();
                playing = false;
                completionHandler_.call();
            }
        }
        const double step = (inLoopPhase_ ? loopDirection : mainDirection) * speed;
        for (std::uint32_t c = 0; c < outputs; ++c) {
            float* out = outBufferList->channel(c);
            if (!out) continue;
            out[f] = playing ? volume * read(renderPosition_, c, missed) : 0.0F;
        }
        if (playing) renderPosition_ += step;
    }
    if (missed) underruns_.fetch_add(1, std::memory_order_relaxed);
    position_.store(renderPosition_);
    const double direction = inLoopPhase_ ? loopDirection : mainDirection;
    cache_.expect(renderPosition_, direction < 0 ? -1 : 1, loop ? loopTarget : r.start);
}
