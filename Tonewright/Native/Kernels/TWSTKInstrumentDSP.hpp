#pragma once
// The note kernels over STK's physical-model instruments (clarinet, flute, Rhodes piano,
// tubular bells) and the shaker kernel. They sound from construction once triggered: a trigger
// starts one note (noteOn) at the first frame the render thread renders after it (a MIDI event
// to the shaker: at the event's frame), then each frame is one tick of the instrument, written
// to every output channel. The output does not depend on how the host cuts its buffers.
//
// Threads: init and deinit make and free the instrument (and the Rhodes piano and the bells
// write their raw wave folder): never on the render thread. trigger, the setters and
// setParameter come from any thread and write atomics only; process reads them.
// STK's process-wide state (raw wave path, sample rate) is set under one lock by every init,
// see lockSTKGlobals in TWRawWaves.hpp.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWSTKNoteParameter : std::uint64_t {
    TWSTKNoteParameterFrequency,   ///< Hz, ramped, not limited (the note start keeps it in the instrument's range)
    TWSTKNoteParameterAmplitude,   ///< ramped, not limited (the note start uses 0 … 1)
    TWSTKNoteParameterRampDuration ///< seconds, both ramps
};

enum TWShakerParameter : std::uint64_t {
    TWShakerParameterType,     ///< MIDI note number choosing the shaker model (0 … 127)
    TWShakerParameterAmplitude ///< 0 … 1
};

/// The common body of the four note kernels: frequency and amplitude ramps stepped every 8
/// frames of the sample time and at a note start, a pending-note flag and one STK instrument.
class TWSTKNoteDSP : public TWDSPBase {
public:
    enum class Instrument { clarinet, flute, rhodesPiano, tubularBells };

    ~TWSTKNoteDSP() override;

    /// 0 frequency and 1 amplitude: `target` only, or every field of the ramp when immediate;
    /// 2 the ramp duration of both ramps in seconds. Others are ignored.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    /// 0 and 1 the ramp's active target, 2 the ramp duration in whole seconds, others 0.
    float getParameter(std::uint64_t address) override;
    void trigger() override;
    /// Sets both values without a ramp, then triggers.
    void triggerFrequencyAmplitude(float frequency, float amplitude) override;
    /// Makes a new instrument at the rate (and, for the Rhodes piano and the bells, a new raw
    /// wave folder first). An STK error while making it is logged; the kernel then renders
    /// silence.
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// 1 from a trigger until the render thread starts its note, else 0.
    float triggerFlag() const;
    /// Whether init made an instrument.
    bool hasInstrument() const;

protected:
    explicit TWSTKNoteDSP(Instrument instrument);

private:
    struct Data;
    std::unique_ptr<Data> data;
};

/// stk::Clarinet(100); 440 Hz, amplitude 1.
class TWClarinetDSP final : public TWSTKNoteDSP {
public:
    TWClarinetDSP() : TWSTKNoteDSP(Instrument::clarinet) {}
};

/// stk::Flute(100); 440 Hz, amplitude 1.
class TWFluteDSP final : public TWSTKNoteDSP {
public:
    TWFluteDSP() : TWSTKNoteDSP(Instrument::flute) {}
};

/// stk::Rhodey; 110 Hz, amplitude 0.5; reads "sinewave.raw" and "fwavblnk.raw".
class TWRhodesPianoDSP final : public TWSTKNoteDSP {
public:
    TWRhodesPianoDSP() : TWSTKNoteDSP(Instrument::rhodesPiano) {}
};

/// stk::TubeBell; 110 Hz, amplitude 0.5; reads "sinewave.raw" and "fwavblnk.raw".
class TWTubularBellsDSP final : public TWSTKNoteDSP {
public:
    TWTubularBellsDSP() : TWSTKNoteDSP(Instrument::tubularBells) {}
};

/// stk::Shakers(0). A note start is noteOn(440 · 2^((type − 69) / 12), amplitude): the type
/// acts as the MIDI note number from which STK chooses its shaker model.
class TWShakerDSP final : public TWDSPBase {
public:
    TWShakerDSP();
    ~TWShakerDSP() override;

    /// 0 the type (truncated, kept within 0 … 127), 1 the amplitude (kept within 0 … 1); a
    /// value that is not a number is refused. No ramps.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void trigger() override;
    void triggerTypeAmplitude(float type, float amplitude) override;
    /// Any MIDI event: type = first data byte, amplitude = second data byte / 127, then trigger.
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    float triggerFlag() const;
    std::int32_t type() const;
    float amplitude() const;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createClarinetDSP(int channelCount, double sampleRate);
TWDSPBase* createFluteDSP(int channelCount, double sampleRate);
TWDSPBase* createRhodesPianoDSP(int channelCount, double sampleRate);
TWDSPBase* createTubularBellsDSP(int channelCount, double sampleRate);
TWDSPBase* createShakerDSP(int channelCount, double sampleRate);
