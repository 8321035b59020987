#pragma once
// One cycle of a waveform, and an oscillator that reads it at a phase increment. The voice
// engines run these oscillators at the control rate as vibrato sources.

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
};

} // namespace TonewrightCore
