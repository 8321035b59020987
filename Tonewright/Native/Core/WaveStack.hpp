#pragma once
// Band-limited waveforms and the oscillators that read them: a wave stack holds one cycle at
// ten resolutions, each with fewer harmonics, so that a note reads a level whose highest
// harmonic stays below half the sample rate.

#include <cstdint>

namespace TonewrightCore {

struct WaveStack {
    static constexpr int kLevels = 10;
    static constexpr int kLevel0Length = 1024;

    /// Level k holds 1024 / 2^k samples inside one owned array.
    float* pData[kLevels] = {};

    WaveStack();
    ~WaveStack();
    WaveStack(const WaveStack&) = delete;
    WaveStack& operator=(const WaveStack&) = delete;

    /// `waveform`: 1024 samples of one cycle. Level k keeps the harmonics below
    /// min(maxHarmonic, 512 / 2^k).
    void initStack(const float* waveform, int maxHarmonic = 512);
    /// Level `octave` read at a fraction of a cycle, linearly interpolated with wrap-around.
    float interp(int octave, float phase) const;

    /// The level for a phase increment in cycles per sample: the smallest whose highest
    /// harmonic stays below half the rate. kLevels or more means none can play it.
    static int levelFor(float phaseDelta);

private:
    float* storage_ = nullptr;
};

/// Sixteen harmonics of one wave stack at drawbar levels.
struct DrawbarsOscillator {
    static constexpr int kHarmonics = 16;

    double sampleRateHz = 0;
    WaveStack* pWaveStack = nullptr;
    int octave[kHarmonics] = {};
    float phase[kHarmonics] = {};
    float phaseDelta[kHarmonics] = {};
    /// The levels read; the own array unless pointed at shared settings.
    float* drawbars = safeDrawbars;
    float safeDrawbars[kHarmonics] = {};
    float phaseDeltaMultiplier = 1;
    /// Harmonics too high for any stack level at the current frequency: silent in this
    /// oscillator only, the levels themselves are left as they are.
    std::uint16_t mutedHarmonics = 0;

    void init(double sampleRate, WaveStack* stack);
    void setFrequency(float frequency);
    float getSample();
    void getSamples(float* left, float* right, float gain);
};

/// Up to ten detuned copies of a wave stack spread across the stereo field.
struct EnsembleOscillator {
    static constexpr int kMaxPhases = 10;

    double sampleRateHz = 0;
    WaveStack* pWaveStack = nullptr;
    int phaseCount = 1;
    /// Cents between the lowest and the highest copy.
    float frequencySpread = 0;
    int octave[kMaxPhases] = {};
    float phase[kMaxPhases] = {};
    float phaseDelta[kMaxPhases] = {};
    float leftGain[kMaxPhases] = {};
    float rightGain[kMaxPhases] = {};
    float phaseDeltaMultiplier = 1;
    /// Copies too high for any stack level at the current frequency: silent.
    std::uint16_t mutedPhases = 0;

    /// Random start phases from one process-wide generator.
    void init(double sampleRate, WaveStack* stack);
    void setPhases(int count);
    void setPanSpread(float spread);
    void setFrequency(float frequency);
    void getSamples(float* left, float* right, float gain);
};

} // namespace TonewrightCore
