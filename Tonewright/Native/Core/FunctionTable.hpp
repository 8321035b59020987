#pragma once
// One cycle of a waveform, and an oscillator that reads it at a phase increment. The voice
// engines run these oscillators at the control rate as vibrato sources.

#include <cmath>

namespace TonewrightCore {

struct FunctionTable {
    float* pWaveTable = nullptr;
    int size = 0;

    FunctionTable() = default;
    ~FunctionTable() { deinit(); }
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    /// A table of `tableLength` entries; the current array and its contents stay when the size
    /// is unchanged.
    void init(int tableLength);
    void deinit();

    /// The generators make a table first when there is none: 2 entries for the triangle, 256
    /// for the others.
    void triangle(float amplitude = 1.0f);
    void sawtooth(float amplitude = 1.0f);
    void sinusoid(float amplitude = 1.0f);
    /// A pulse with its mean removed.
    void square(float amplitude = 1.0f, float dutyCycle = 0.5f);

    /// The table read at a fraction of a cycle (wrapped into [0, 1)), linearly interpolated with
    /// wrap-around to entry 0.
    float interp(double phase) const;
    /// As interp, in single precision: the chorus and flanger sweeps read their tables so.
    float interpSingle(float phase) const noexcept {
        if (size <= 0) return 0;
        const float x = wrapPhase(phase) * static_cast<float>(size);
        int i = static_cast<int>(x);
        if (i > size - 1) i = size - 1;
        const float f = x - static_cast<float>(i);
        const int j = i + 1 == size ? 0 : i + 1;
        return (1 - f) * pWaveTable[i] + f * pWaveTable[j];
    }

    /// A phase wrapped into [0, 1); one that is not finite gives 0.
    static float wrapPhase(float phase) noexcept {
        if (phase >= 0 && phase < 1) return phase;
        phase -= std::floor(phase);
        return phase >= 0 && phase < 1 ? phase : 0.0F;
    }
};

struct FunctionTableOscillator {
    double sampleRateHz = 0;
    /// In cycles.
    float phase = 0;
    /// Cycles per step.
    float phaseDelta = 0;
    FunctionTable waveTable;

    void init(double sampleRate, float frequency, int tableLength = 256);
    void deinit();
    void setFrequency(float frequency) { phaseDelta = static_cast<float>(frequency / sampleRateHz); }
    float getSample();
    /// The phase step of getSample without reading the table.
    void advance() { phase = FunctionTable::wrapPhase(phase + phaseDelta); }
};

} // namespace TonewrightCore
