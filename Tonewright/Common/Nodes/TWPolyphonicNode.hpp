#pragma once
// The note interface of the framework's instruments and its default implementation.
//
// TWPolyphonicNode plays notes by number with frequencies from one tuning table shared by every
// polyphonic node. The base class makes no sound: its note operations only log, and instruments
// override them. The two play forms have distinct names, since their argument lists differ only
// in the order of a frequency and a channel: play(note, velocity, frequency, channel) and
// playWithAdjustment(note, velocity, channel, perNoteAdjustment).
//
// Note operations may run on the thread that MIDI arrives on, never on the render thread: they
// read the class-wide table (a pointer behind a small mutex held only to copy or swap it) and
// log. The table's own values are not guarded: change the scale while no notes are being started.

#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class AudioUnitMIDIInstrument;
} // namespace platform

class TWTuningTable;

class TWPolyphonic {
public:
    virtual ~TWPolyphonic() = default;
    virtual void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) = 0;
    virtual void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                    double perNoteAdjustment) = 0;
    virtual void stop(std::uint8_t noteNumber) = 0;
};

class TWPolyphonicNode : public TWNode, public TWPolyphonic {
public:
    static std::shared_ptr<TWPolyphonicNode> make();
    static std::shared_ptr<TWPolyphonicNode> make(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach);
    static std::shared_ptr<TWPolyphonicNode> make(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach);
    /// Detaches the node from the engine.
    ~TWPolyphonicNode() override;

    /// The platform MIDI instrument behind the node, when its unit is one.
    virtual std::shared_ptr<platform::AudioUnitMIDIInstrument> midiInstrument() const { return midiInstrument_; }
    virtual void setMidiInstrument(std::shared_ptr<platform::AudioUnitMIDIInstrument> instrument) {
        midiInstrument_ = std::move(instrument);
    }

    /// Default: logs and makes no sound.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;
    /// Default: play(note, velocity, the tuning table's frequency of the note, channel); the
    /// adjustment is not used. A note number outside the table (128…255) is logged and ignored.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    /// Default: logs.
    void stop(std::uint8_t noteNumber) override;

    /// The one tuning table of all polyphonic nodes, made on first use.
    static std::shared_ptr<TWTuningTable> tuningTable();
    /// Replaces it for every polyphonic node at once; null is ignored.
    static void setTuningTable(std::shared_ptr<TWTuningTable> table);

protected:
    TWPolyphonicNode();
    TWPolyphonicNode(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach);
    TWPolyphonicNode(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach);

private:
    std::shared_ptr<platform::AudioUnitMIDIInstrument> midiInstrument_;
};
