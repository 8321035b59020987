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

} // namespace TonewrightCore
