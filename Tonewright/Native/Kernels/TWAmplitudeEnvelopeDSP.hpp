#pragma once
// The amplitude envelope kernel: one gated ADSR (sp_adsr) for all channels; every sample is
// multiplied by the envelope, started or not. start opens the gate, stop closes it (the release
// still shapes the output); the gate is closed when the kernel is built. Attack, decay, sustain
// and release are ramped and stepped every 8 frames; the ramp duration is at address 4.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWAmplitudeEnvelopeParameter : std::uint64_t {
    TWAmplitudeEnvelopeParameterAttackDuration,  ///< seconds, 0.1
    TWAmplitudeEnvelopeParameterDecayDuration,   ///< seconds, 0.1
    TWAmplitudeEnvelopeParameterSustainLevel,    ///< level, 1
    TWAmplitudeEnvelopeParameterReleaseDuration, ///< seconds, 0.1
    TWAmplitudeEnvelopeParameterRampDuration     ///< seconds
};

class TWAmplitudeEnvelopeDSP final : public TWModuleDSPBase {
public:
    TWAmplitudeEnvelopeDSP();
    ~TWAmplitudeEnvelopeDSP() override;

    /// The sustain level is held within 0 … 99 (an infinity too); the durations have no limits,
    /// and NaN and infinite durations are refused. NaN keeps the value in force. A negative
    /// duration acts as 0 in the envelope.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// Makes the envelope (closed, silent).
    void init(int channelCount, double sampleRate) override;
    /// Starts the envelope over: idle at 0, attack 0.1, decay 0.1, sustain 1, release 0.1.
    void reset() override;
    void deinit() override;
    void start() override;
    void stop() override;
    /// A product that is not finite is written as 0. Before init every channel gets zeros.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// 1 after start, 0 after stop and when built.
    float gate() const { return gate_.load(std::memory_order_relaxed); }

private:
    struct Data;
    std::unique_ptr<Data> data;
    std::atomic<float> gate_{0.0F};
};

TWDSPBase* createAmplitudeEnvelopeDSP(int channelCount, double sampleRate);
