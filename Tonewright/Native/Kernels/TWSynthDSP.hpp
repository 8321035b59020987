#pragma once
// The wave-stack synth's kernel: the synth engine as a kernel of the framework's audio units,
// with six ramped parameters fed into the engine before every chunk of at most 16 frames (chunks
// on the sample time's grid of 16, so a render is the same whatever the buffers), eight
// envelope settings, and the plain functions through which the unit and node play notes.
//
// Threads. Notes and the pedal come from any thread; they are queued and taken up by the render
// thread, in call order, before its next chunk. Envelope settings are atomics that the render
// thread hands to the engine at its next call. Ramps are atomics read by the render thread.

#include <atomic>
#include <cstdint>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"
#include "Tonewright/Native/Base/TWParameterRamp.hpp"
#include "Tonewright/Native/Core/TWCoreSynth.hpp"

enum TWSynthParameter : std::uint64_t {
    TWSynthParameterMasterVolume = 0,
    TWSynthParameterPitchBend = 1,
    TWSynthParameterVibratoDepth = 2,
    TWSynthParameterFilterCutoff = 3,
    TWSynthParameterFilterStrength = 4,
    /// dB; ramped as the linear value 10^(−dB/20).
    TWSynthParameterFilterResonance = 5,
    TWSynthParameterAttackDuration = 6,
    TWSynthParameterDecayDuration = 7,
    TWSynthParameterSustainLevel = 8,
    TWSynthParameterReleaseDuration = 9,
    TWSynthParameterFilterAttackDuration = 10,
    TWSynthParameterFilterDecayDuration = 11,
    TWSynthParameterFilterSustainLevel = 12,
    TWSynthParameterFilterReleaseDuration = 13,
    /// Seconds; read back in whole seconds.
    TWSynthParameterRampDuration = 14,
};

class TWSynthDSP final : public TWDSPBase, public TWCoreSynth {
public:
    static constexpr int kRampCount = 6;
    static constexpr int kEnvelopeCount = 8;

    TWSynthDSP();
    ~TWSynthDSP() override;

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// NaN and infinities are refused. Ramped values are limited to the unit's ranges, envelope
    /// durations to 0…kMaxEnvelopeSeconds and sustain levels to 0…1.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// Adds the voices into the first two buffers at bufferOffset, in chunks of at most 16 frames
    /// on the sample time's grid of 16.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    // Any thread: queued for the render thread. Hide the engine's own, which only it may call.
    /// Velocity 0 releases the note; a frequency that is not finite and positive plays nothing.
    bool playNote(unsigned noteNumber, unsigned velocity, float noteFrequency);
    /// A full queue keeps a stop and a pedal up all the same (true); note starts and pedal down
    /// it refuses (false, counted).
    bool stopNote(unsigned noteNumber, bool immediate);
    bool sustainPedal(bool down);

    /// Requests refused because the queue was full.
    std::uint64_t droppedRequestCount() const { return requests_.droppedCount(); }

    TWLinearParameterRamp masterVolumeRamp;
    TWLinearParameterRamp pitchBendRamp;
    TWLinearParameterRamp vibratoDepthRamp;
    TWLinearParameterRamp filterCutoffRamp;
    TWLinearParameterRamp filterStrengthRamp;
    TWLinearParameterRamp filterResonanceRamp;

private:
    TWLinearParameterRamp* ramp(std::uint64_t address);
    void applyRequest(const TWNoteRequest& request);
    void applyEnvelopes();

    TWNoteRequestQueue requests_;
    /// Addresses 6…13 as last set, limited as the engine limits them.
    std::atomic<float> envelopeValues_[kEnvelopeCount];
    /// Bit i: envelopeValues_[i] not yet handed to the engine.
    std::atomic<unsigned> pendingEnvelopes_{0};
};

// MARK: - Function interface

/// A kernel not yet initialised; both arguments are ignored.
TWDSPBase* createTWSynthDSP(int channelCount, double sampleRate);
void doTWSynthPlayNote(TWDSPBase* dsp, unsigned noteNumber, unsigned velocity, float noteFrequency);
void doTWSynthStopNote(TWDSPBase* dsp, unsigned noteNumber, bool immediate);
void doTWSynthSustainPedal(TWDSPBase* dsp, bool down);
