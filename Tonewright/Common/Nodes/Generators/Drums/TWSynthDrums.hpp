#pragma once
// Two drum voices played from MIDI: a kick (a sine whose pitch drops fast) and a snare (a burst
// of white noise), each an operation generator through a low-pass ladder filter whose unit is
// the drum's output. A note-on restarts the sound from full volume and sets the filter from its
// velocity; note-offs do nothing, the sound ends when its volume segment reaches 0.
//
// Threads: play runs on the MIDI input's thread or the caller's; it sets the filter's values and
// the generator's trigger only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"

class TWMoogLadder;
class TWOperationGenerator;

class TWSynthKick : public TWMIDIInstrument {
public:
    /// `midiInputName`: the name of the virtual MIDI input (the instrument's default when absent).
    static std::shared_ptr<TWSynthKick> make(std::optional<std::string> midiInputName = std::nullopt);

    /// Cutoff 300 + 366·v Hz and resonance 1 − v, v = velocity / 127 (velocities above 127 play as
    /// 127), then the sound starts again. Note number, channel and adjustment are not used.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    /// Does nothing.
    void stop(std::uint8_t noteNumber) override;
    using TWMIDIInstrument::stop;

    std::shared_ptr<TWOperationGenerator> generator;
    std::shared_ptr<TWMoogLadder> filter;

protected:
    explicit TWSynthKick(std::optional<std::string> midiInputName);
};

class TWSynthSnare : public TWMIDIInstrument {
public:
    /// `duration`: seconds of the burst's decay (a value that is not finite and positive keeps
    /// 0.143). `resonance` is kept and not applied: the filter keeps its resonance of 0.5.
    static std::shared_ptr<TWSynthSnare> make(double duration = 0.143, double resonance = 0.5);

    /// Cutoff 300 + 1600·v Hz, v = velocity / 127 (velocities above 127 play as 127), then the
    /// sound starts again. Note number, channel and adjustment are not used.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    /// Does nothing.
    void stop(std::uint8_t noteNumber) override;
    using TWMIDIInstrument::stop;

    std::shared_ptr<TWOperationGenerator> generator;
    std::shared_ptr<TWMoogLadder> filter;
    double duration = 0.143;
    /// Cutoff last sent to the filter, Hz.
    double cutoff = 1666;
    double resonance = 0;

protected:
    TWSynthSnare(double duration, double resonance);
};
