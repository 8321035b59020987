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
}

void AdjustableDelayLine::setDelayMs(double delayMs) {
    if (std::isnan(delayMs) || capacity <= 0) return;
    double ms = std::min(delayMs, maxDelayMs);
    if (ms < 0) ms = 0;
    auto d = static_cast<float>(sampleRateHz * ms / 1000);
    if (!(d >= 0)) d = 0;
    d = std::min(d, static_cast<float>(capacity));
    const auto size = static_cast<float>(capacity);
    float r = static_cast<float>(writeIndex) - d;
    while (r < 0) r += size;
    while (r >= size) r -= size;
    readIndex = r;
}

float AdjustableDelayLine::push(float x) {
    if (!buffer) return x;
    const float r = readIndex;
    const float next = r + 1;
    readIndex = next >= static_cast<float>(capacity) ? next - static_cast<float>(capacity) : next;
    // 0 <= r < capacity <= 2^24, so i is a slot and f lies in [0, 1).
    const auto i = static_cast<std::int32_t>(r);
    const float f = r - static_cast<float>(i);
    const std::int32_t j = i + 1 == capacity ? 0 : i + 1;
    const float y = (1 - f) * buffer[static_cast<std::size_t>(i)] + f * buffer[static_cast<std::size_t>(j)];
    buffer[static_cast<std::size_t>(writeIndex)] = x + feedback * y;
    if (++writeIndex == capacity) writeIndex = 0;
    output = y;
    return y;
}

} // namespace TonewrightCore
