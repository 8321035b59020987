#pragma once
// A circular delay line of floats whose read position trails the write position by a fractional
// number of samples, read with linear interpolation, with its own feedback. The stereo delay and
// the chorus and flanger are built on it.
//
// Threads: init, deinit and clear off the render thread; setDelayMs and push on it (they
// allocate nothing).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace TonewrightCore {

struct AdjustableDelayLine {
    /// The longest line: a float read position counts every sample of it exactly.
    static constexpr std::int32_t maxCapacity = 1 << 24;

    double sampleRateHz = 0;
    double maxDelayMs = 0;
    float feedback = 0;
    std::unique_ptr<float[]> buffer;
    std::int32_t capacity = 0;
    std::int32_t writeIndex = 0;
    float readIndex = 0;
    float output = 0;

    /// A zeroed line of trunc(sampleRate · maxDelayMs / 1000) samples, read one sample behind
    /// until the first setDelayMs. A length below 1 or above maxCapacity (or not a number), or a
    /// failed allocation, leaves the line without a buffer.
    void init(double sampleRate, double maxDelayMs);
    /// Frees the buffer; the line then passes its input through.
    void deinit();
    /// Zeroes the buffer; the positions stay.
    void clear();

    /// Places the read position delayMs behind the write position, within 0 … maxDelayMs; 0
    /// reads the slot about to be overwritten, the longest delay. NaN keeps the position.
    void setDelayMs(double delayMs) {
        if (std::isnan(delayMs) || capacity <= 0) return;
        double ms = std::min(delayMs, maxDelayMs);
        if (ms < 0) ms = 0;
        auto d = static_cast<float>(sampleRateHz * ms / 1000);
        if (!(d >= 0)) d = 0;
        const auto size = static_cast<float>(capacity);
        d = std::min(d, size);
        float r = static_cast<float>(writeIndex) - d;
        while (r < 0) r += size;
        while (r >= size) r -= size;
        readIndex = r;
    }

    /// Reads the delayed sample, then writes x plus feedback times it; without a buffer returns x.
    float push(float x) {
        if (!buffer) return x;
        const float r = readIndex;
        const auto size = static_cast<float>(capacity);
        const float next = r + 1;
        readIndex = next >= size ? next - size : next;
        // 0 <= r < capacity <= 2^24, so i is a slot and f lies in [0, 1).
        const auto i = static_cast<std::int32_t>(r);
        const float f = r - static_cast<float>(i);
        const std::int32_t j = i + 1 == capacity ? 0 : i + 1;
        float* const samples = buffer.get();
        const float y = (1 - f) * samples[i] + f * samples[j];
        samples[writeIndex] = x + feedback * y;
        if (++writeIndex == capacity) writeIndex = 0;
        output = y;
        return y;
    }
};

} // namespace TonewrightCore
