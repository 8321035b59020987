/*
 * Plays a sample from memory with interpolation, while the control side swaps tables without
 * blocking the render thread. Setup, load and destroy build a fresh pair under controlMutex_ and
 * park it in pending_; process moves it to live_ and leaves the replaced pair in retired_, which
 * the next handOver frees. For each frame process then steps both ramps, lets the range player
 * decide whether and where to read, and writes the scaled table value.
 */
#include "Tonewright/Native/Kernels/TWWaveTableDSPKernel.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// std::clamp cannot order NaN, so callers reject it beforehand; infinities land on a bound.
float clampedTo(float value, float low, float high) noexcept { return std::clamp(value, low, high); }

} // namespace

// Each pair sits in just one of the three slots, so nothing is deleted twice. live_ is a plain
// pointer, so rendering must have ended by now.
TWWaveTableDSPKernel::~TWWaveTableDSPKernel() {
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    delete live_;
}

void TWWaveTableDSPKernel::init(int channelCount, double rate) {
    TWDSPKernel::init(channelCount, rate);
    rateRamper_.init();
    volumeRamper_.init();
}

void TWWaveTableDSPKernel::handOver(std::unique_ptr<Tables> tables) {
    // Emptying this slot is also what allows the render thread to take up another pair.
    delete retired_.exchange(nullptr);
    // A pair not yet taken up was never seen by the render thread.
    delete pending_.exchange(tables.release());
}

void TWWaveTableDSPKernel::takeUpTables() noexcept {
    // The render thread hands back one pair at a time; a new pair waits until the last is freed.
    if (retired_.load() != nullptr) return;
    Tables* fresh = pending_.exchange(nullptr);
    if (!fresh) return;
    // At the first take-up live_ is null, so the slot stays free and the next pair need not wait
    // for a handOver.
    retired_.store(live_);
    live_ = fresh;
}

bool TWWaveTableDSPKernel::setupAudioFileTable(std::uint32_t size) {
    std::lock_guard lock(controlMutex_);
    // The count starts at 2, so a larger one means tables were made or a sample loaded before.
    if (currentSize_ > 2) return false;
    const std::uint32_t frames = size / 2;
    if (frames > kMaximumFrames) {
        TWLog("TWWaveTable: table of", frames, "frames refused");
        return false;
    }
    auto tables = std::make_unique<Tables>();
    tables->frames = frames;
    // The extra zero entry lets readTable interpolate from the last frame without a bounds test:
    // with 4 frames the highest index is 3, and its neighbour is entry 4.
    tables->first.assign(std::size_t{frames} + 1, 0.0F);
    tables->second.assign(std::size_t{frames} + 1, 0.0F);
    currentSize_ = frames;
    tableSize_.store(frames);
    hasTables_ = true;
    handOver(std::move(tables));
    return true;
}

bool TWWaveTableDSPKernel::loadAudioData(const float* samples, std::uint32_t size, float fileSampleRate,
                                         std::uint32_t fileChannels) {
    {
        std::lock_guard lock(controlMutex_);
        if (!hasTables_) {
            TWLog("TWWaveTable: loadAudioData before setupAudioFileTable is refused");
            return false;
        }
        // A rate stored as 0 makes the ratio in process 0, so the position stands still.
        sourceSampleRate_.store(std::isfinite(fileSampleRate) && fileSampleRate > 0 ? fileSampleRate : 0.0F);
        const std::uint32_t frames = fileChannels == 0 ? 0 : size / fileChannels;
        currentSize_ = frames;
        const std::uint32_t tableFrames = tableSize_.load();
        auto tables = std::make_unique<Tables>();
        tables->frames = tableFrames;
        tables->first.assign(std::size_t{tableFrames} + 1, 0.0F);
        tables->second.assign(std::size_t{tableFrames} + 1, 0.0F);
        // Without usable samples the zero tables are still handed over, replacing the earlier
        // sound with silence. The last condition guarantees at least one whole frame.
        if (samples && fileChannels >= 1 && fileChannels <= size) {
            const std::uint32_t kept = std::min(frames, tableFrames);
            const auto finite = [](float x) { return std::isfinite(x) ? x : 0.0F; };
            std::transform(samples, samples + kept, tables->first.begin(), finite);
            if (fileChannels == 1) std::transform(samples, samples + kept, tables->second.begin(), finite);
            // The second channel starts after all source frames, not after the kept ones: 10
            // samples in 2 channels put it at index 5 even if the tables hold only 3 frames. With
            // more than two channels the second table stays zero.
            if (fileChannels == 2) std::transform(samples + frames, samples + frames + kept, tables->second.begin(), finite);
        }
        handOver(std::move(tables));
    }
    // Called after the lock is released, because the mutex is not recursive and a handler that
    // loads again would otherwise deadlock.
    callLoadCompletion();
    return true;
}

void TWWaveTableDSPKernel::destroy() {
    std::lock_guard lock(controlMutex_);
    hasTables_ = false;
    // The render thread may be reading the live pair, so an empty one is handed over instead of
    // freeing it here; zero frames make process write silence.
    handOver(std::make_unique<Tables>());
}

void TWWaveTableDSPKernel::setRate(double rate) noexcept {
    if (!std::isnan(rate)) rateRamper_.setImmediate(static_cast<float>(std::clamp(rate, -10.0, 10.0)));
}

void TWWaveTableDSPKernel::setRateTarget(float rate) noexcept {
    if (!std::isnan(rate)) rateRamper_.setUIValue(clampedTo(rate, -kMaximumRate, kMaximumRate));
}

void TWWaveTableDSPKernel::setVolume(float volume) noexcept {
    if (!std::isnan(volume)) volumeRamper_.setImmediate(clampedTo(volume, 0, kMaximumVolume));
}

void TWWaveTableDSPKernel::setVolumeTarget(float volume) noexcept {
    if (!std::isnan(volume)) volumeRamper_.setUIValue(clampedTo(volume, 0, kMaximumVolume));
}

void TWWaveTableDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (std::isnan(value)) return;
    if (address == kRateAddress) rateRamper_.startRamp(clampedTo(value, -kMaximumRate, kMaximumRate), duration);
    if (address == kVolumeAddress) volumeRamper_.startRamp(clampedTo(value, 0, kMaximumVolume), duration);
}

void TWWaveTableDSPKernel::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    if (midiEvent.length != 3) return;
    // The mask drops the channel number, so 0x93 counts as 0x90 and notes on every MIDI channel
    // are accepted.
    const std::uint8_t status = midiEvent.data[0] & 0xF0;
    const std::uint8_t note = midiEvent.data[1];
    const std::uint8_t velocity = midiEvent.data[2];
    if (status == 0x90 && note < 128 && velocity < 128) {
        volumeRamper_.setImmediate(static_cast<float>(velocity) / 127.0F);
        TWRangePlayer::start();
        takeUpMove(motion(rateRamper_.getUIValue()));
    } else if (status == 0x80 && note < 128) {
        TWRangePlayer::stop();
    }
}

float TWWaveTableDSPKernel::readTable(const std::vector<float>& table, std::uint32_t frames, double x) noexcept {
    // Zero frames must leave here, since frames - 1 below would wrap around.
    if (frames == 0 || !std::isfinite(x)) return 0;
    const double whole = std::floor(x);
    const auto i = static_cast<std::size_t>(std::clamp(whole, 0.0, static_cast<double>(frames - 1)));
    const auto fraction = static_cast<float>(x - whole);
    // Linear interpolation: at x = 2.25, with entries 0.4 and 0.8 at 2 and 3, the result is 0.4 +
    // 0.4 × 0.25 = 0.5.
    return table[i] + (table[i + 1] - table[i]) * fraction;
}

void TWWaveTableDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    takeUpTables();
    // Table frames per output frame at rate 1: a 22050 Hz sample in a 44100 Hz render gives 0.5.
    const double ratio = sampleRate > 0 ? sourceSampleRate_.load() / sampleRate : 0.0;
    Motion m = motion(rateRamper_.getUIValue());
    takeUpMove(m);
    const auto channelCount = static_cast<std::uint32_t>(std::clamp(channels, 0, 64));
    // Without an output list there are no channels to write, yet the loop below still moves the
    // ramps and the position.
    const auto outputs = std::min(channelCount, outBufferList ? outBufferList->numberBuffers : 0U);
    const Tables* tables = live_;
    const std::uint32_t frames = tables ? tables->frames : 0;

    for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) {
        // Both ramps step on every frame, playing or not, so a ramp keeps its length through
        // silence.
        const double rate = rateRamper_.getAndStep();
        const float volume = volumeRamper_.getAndStep();
        if (rate != m.rate) m = motion(rate);
        const bool playing = advance(renderPosition_ + ratio * rate, m);
        // One position serves all channels of the frame and moves only after they are written,
        // which keeps them aligned.
        const double x = renderPosition_;
        for (std::uint32_t c = 0; c < outputs; ++c) {
            float* out = outBufferList->channel(c);
            if (!out) continue;
            out[f] = playing && frames ? volume * readTable(c == 0 ? tables->first : tables->second, frames, x) : 0.0F;
        }
        if (playing) renderPosition_ += step(m, ratio * std::fabs(rate));
    }
    publish(m);
}
