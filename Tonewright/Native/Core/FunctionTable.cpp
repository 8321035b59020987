/*
 * Fills tables with one cycle of a waveform and reads them at a wrapped phase, blending
 * neighbouring entries, with the last entry joined to the first. The generators keep an existing
 * table's size and allocate only when there is none. The oscillator reads first and steps its
 * phase afterwards, so the first sample after init lies at phase 0.
 */
#include "Tonewright/Native/Core/FunctionTable.hpp"

#include <cmath>
#include <numbers>

namespace TonewrightCore {

void FunctionTable::init(int tableLength) {
    if (tableLength == size) return;
    deinit();
    if (tableLength > 0) {
        pWaveTable = new float[static_cast<unsigned>(tableLength)]();
        size = tableLength;
    }
}

void FunctionTable::deinit() {
    delete[] pWaveTable;
    pWaveTable = nullptr;
    size = 0;
}

void FunctionTable::triangle(float amplitude) {
    if (!pWaveTable) init(2);
    // Two entries suffice, since interpolation draws the slopes: up from entry 0 to entry 1 at
    // half a cycle, then back through the wrap.
    if (size == 2) {
        pWaveTable[0] = -amplitude;
        pWaveTable[1] = amplitude;
        return;
    }
    const float n = static_cast<float>(size);
    for (int i = 0; i < size; ++i)
        pWaveTable[i] = 2.0f * amplitude * (0.25f - std::fabs(static_cast<float>(i) / n - 0.5f));
}

void FunctionTable::sawtooth(float amplitude) {
    if (!pWaveTable) init(256);
    const float n = static_cast<float>(size);
    // The ramp stops one step short of the top: 4 entries at amplitude 1 hold −1, −0.5, 0 and 0.5.
    for (int i = 0; i < size; ++i) pWaveTable[i] = 2.0f * amplitude * static_cast<float>(i) / n - amplitude;
}

void FunctionTable::sinusoid(float amplitude) {
    if (!pWaveTable) init(256);
    const double n = size;
    for (int i = 0; i < size; ++i)
        pWaveTable[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * i / n));
}

void FunctionTable::square(float amplitude, float dutyCycle) {
    if (!pWaveTable) init(256);
    const float n = static_cast<float>(size);
    // The mean of a ±amplitude pulse. At amplitude 1 and duty 0.25 it is −0.5, so the stored
    // levels become 1.5 and −0.5.
    const float meanOffset = (2.0f * dutyCycle - 1.0f) * amplitude;
    for (int i = 0; i < size; ++i)
        pWaveTable[i] = (static_cast<float>(i) / n < dutyCycle ? amplitude : -amplitude) - meanOffset;
}

float FunctionTable::interp(double phase) const {
    if (size <= 0 || !std::isfinite(phase)) return 0;
    phase -= std::floor(phase); // any phase, in one step
    // A tiny negative phase can round to exactly 1 after the floor is subtracted.
    if (phase >= 1.0) phase = 0;
    const double x = phase * size;
    int i = static_cast<int>(x);
    if (i >= size) i = size - 1;
    const int j = i + 1 < size ? i + 1 : 0;
    // With 4 entries, phase 0.9375 gives x = 3.75: a quarter of entry 3 plus three quarters of
    // entry 0.
    const double t = x - i;
    return static_cast<float>((1.0 - t) * pWaveTable[i] + t * pWaveTable[j]);
}

void FunctionTableOscillator::init(double sampleRate, float frequency, int tableLength) {
    // A newly made table is all zeros, so the oscillator yields 0 until a generator fills it.
    waveTable.init(tableLength);
    sampleRateHz = sampleRate;
    phase = 0;
    phaseDelta = static_cast<float>(frequency / sampleRate);
}

void FunctionTableOscillator::deinit() { waveTable.deinit(); }

float FunctionTableOscillator::getSample() {
    const float value = waveTable.interp(phase);
    // A step of a turn or more (a frequency at or above the control rate) still wraps into [0, 1).
    phase = FunctionTable::wrapPhase(phase + phaseDelta);
    return value;
}

} // namespace TonewrightCore
