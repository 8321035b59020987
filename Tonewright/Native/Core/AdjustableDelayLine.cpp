#include "Tonewright/Native/Core/AdjustableDelayLine.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace TonewrightCore {

void AdjustableDelayLine::init(double sampleRate, double maxMs) {
    sampleRateHz = sampleRate;
    maxDelayMs = maxMs;
    buffer.reset();
    capacity = 0;
    writeIndex = 0;
    readIndex = 0;
    feedback = 0;
    output = 0;
    const double length = std::trunc(sampleRate * maxMs / 1000);
    if (!(length >= 1 && length <= maxCapacity)) return;
    const auto count = static_cast<std::int32_t>(length);
    buffer.reset(new (std::nothrow) float[static_cast<std::size_t>(count)]());
    if (!buffer) return;
    capacity = count;
    readIndex = static_cast<float>(capacity - 1);
}

void AdjustableDelayLine::deinit() {
    buffer.reset();
    capacity = 0;
    writeIndex = 0;
    readIndex = 0;
}

void AdjustableDelayLine::clear() {
    if (buffer) std::fill_n(buffer.get(), capacity, 0.0F);
    // The last output feeds the ping-pong loop: it goes with the samples.
    output = 0;
}

void AdjustableDelayLine::pushBlock(const float* in, const float* delaysMs, float* out, int frames) {
    if (!buffer) {
        for (int k = 0; k < frames; ++k) out[k] = in[k];
        return;
    }
    // The state in locals: stores into the line cannot alias it.
    float* const samples = buffer.get();
    const std::int32_t size = capacity;
    const double rateHz = sampleRateHz;
    const double maxMs = maxDelayMs;
    const float gain = feedback;
    std::int32_t write = writeIndex;
    float read = readIndex;
    float y = output;
    for (int k = 0; k < frames; ++k) {
        read = positionBehind(rateHz, maxMs, size, write, delaysMs[k], read);
        y = readAt(samples, size, read);
        const float x = in[k];
        samples[write] = x + gain * y;
        if (++write == size) write = 0;
        read = stepped(read, size);
        out[k] = y;
    }
    writeIndex = write;
    readIndex = read;
    output = y;
}

} // namespace TonewrightCore
