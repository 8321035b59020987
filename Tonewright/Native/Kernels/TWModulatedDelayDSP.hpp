#pragma once
// The chorus and flanger kernel: a low-frequency oscillator sweeps the delay time of two delay
// lines, the right a quarter cycle ahead of the left; the delayed signal is mixed with the input
// and fed back. Ramps are evaluated every 8 frames, the sweep every frame.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Core/AdjustableDelayLine.hpp"
#include "Tonewright/Native/Core/FunctionTable.hpp"

enum TWModulatedDelayType : std::int32_t {
    TWModulatedDelayTypeChorus = 0,  ///< 3.518 … 24 ms around 13.759 ms, sine sweep
    TWModulatedDelayTypeFlanger = 1, ///< 0.01 … 10 ms upwards from 0.01 ms, triangle sweep
};

enum TWModulatedDelayParameter : std::uint64_t {
    TWModulatedDelayParameterFrequency,    ///< sweep frequency, Hz, 1
    TWModulatedDelayParameterDepth,        ///< 0 … 1, 0
    TWModulatedDelayParameterFeedback,     ///< −1 … 1, 0
    TWModulatedDelayParameterDryWetMix,    ///< share of the delayed signal, 0 … 1; 0.25 chorus, 0.5 flanger
    TWModulatedDelayParameterRampDuration, ///< seconds
    TWModulatedDelayParameterChorusMode,   ///< 1 … 3 offset the right feedback's wobble; others do not
};

/// The engine: two delay lines and a sweep oscillator over a 256-entry table.
class TWModulatedDelay {
public:
    struct Parts {
        TonewrightCore::AdjustableDelayLine delayLineL;
        TonewrightCore::AdjustableDelayLine delayLineR;
        TonewrightCore::FunctionTableOscillator modOscillator;
    };

    explicit TWModulatedDelay(TWModulatedDelayType type);
    ~TWModulatedDelay();
    TWModulatedDelay(const TWModulatedDelay&) = delete;
    TWModulatedDelay& operator=(const TWModulatedDelay&) = delete;

    /// Sets the sweep bounds by the mode, makes the table and both lines; the phase restarts.
    void init(int channelCount, double sampleRate);
    /// Frees both lines and the table.
    void deinit();

    /// The oscillator's frequency (ignored before init and when not finite).
    void setModFrequencyHz(float frequency);
    void setLeftFeedback(float feedback) { parts->delayLineL.feedback = feedback; }
    void setRightFeedback(float feedback) { parts->delayLineR.feedback = feedback; }

    /// With one channel only the left line is read and written. An output may be its input.
    void Render(unsigned channelCount, unsigned frameCount, const float* const* inBuffers, float* const* outBuffers);
    /// Moves the sweep on by `frameCount` frames exactly as Render does, without the lines.
    void advanceSweep(unsigned frameCount);

    float minDelayMs = 0;
    float maxDelayMs = 0;
    float midDelayMs = 0;
    float delayRangeMs = 0;
    float modFrequencyHz = 1;
    float modDepthFraction = 0;
    /// The share of the delayed signal in the output.
    float dryWetMix = 0;
    const TWModulatedDelayType effectType;
    std::unique_ptr<Parts> parts;
};

class TWModulatedDelayDSP final : public TWDSPBase, public TWModulatedDelay {
public:
    explicit TWModulatedDelayDSP(TWModulatedDelayType type);
    ~TWModulatedDelayDSP() override;

    /// NaN is never stored; feedback is limited to −1 … 1 and dry/wet mix to 0 … 1, frequency and
    /// depth refuse infinities. "chorusMode" is truncated; NaN and values beyond 32 bits give 0.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// The channel count given to Render is the output list's buffer count (the first two are
    /// used). Stopped, or before the first init, channels 0 and 1 are copied; once the mix has
    /// been 0 for 0.1 s they are copied too, without the lines. After either, the lines start
    /// empty and the effect fades in over 20 ms.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Runs of frames copied without the lines while the mix was 0 (any thread).
    std::uint64_t idleRuns() const;
    /// Renders given as silence without the lines: the input silent for 0.1 s or more, the
    /// output and everything the lines hold below −140 dB of full scale (any thread).
    std::uint64_t restRuns() const;

    std::atomic<std::int32_t> chorusMode{0};

private:
    struct Ramps;
    std::unique_ptr<Ramps> ramps;
};

/// The factories construct the kernel and do not call init: the unit's allocation does.
TWDSPBase* createChorusDSP(int channelCount, double sampleRate);
TWDSPBase* createFlangerDSP(int channelCount, double sampleRate);
