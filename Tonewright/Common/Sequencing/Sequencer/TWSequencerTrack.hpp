#pragma once
// A node that plays one loop of timed MIDI events and notes into one target node. It owns a
// TWSequencerEngine ('aumu' / 'sqcr', registered as "Local TWSequencerTrack") and forwards every
// property and operation to it. It renders silence and joins TWManager::internalConnections, so
// the engine pulls it every cycle once the final mixer is set. The track keeps its target node
// alive for the engine, which holds the target's unit without owning it.
//
// Threads: the operations may run on any thread while the engine renders (see
// TWSequencerEngine.hpp); setTarget and the node fields belong to the thread managing the graph.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"
#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWSequencerEngine;

class TWSequencerTrack : public TWNode, public TWComponent<TWSequencerTrack> {
public:
    using TWAudioUnitType = TWSequencerEngine;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::MusicDevice, .componentSubType = platform::fourCC("sqcr"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    static std::shared_ptr<TWSequencerTrack> make();
    static std::shared_ptr<TWSequencerTrack> make(const std::shared_ptr<TWNode>& targetNode);
    ~TWSequencerTrack() override;

    /// Null when the instantiated unit is not a sequencer engine.
    const std::shared_ptr<TWSequencerEngine>& internalAU() const { return internalAU_; }
    std::shared_ptr<TWNode> targetNode() const { return targetNode_; }
    void setTargetNode(std::shared_ptr<TWNode> node) { targetNode_ = std::move(node); }
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);

    // Without an engine reads give 0 or false and writes do nothing.
    virtual double length() const;
    virtual void setLength(double length);
    virtual double tempo() const;
    virtual void setTempo(double tempo);
    virtual double maximumPlayCount() const;
    virtual void setMaximumPlayCount(double count);
    virtual bool seqEnabled() const;
    virtual void setSeqEnabled(bool enabled);
    virtual bool loopEnabled() const;
    virtual void setLoopEnabled(bool enabled);
    virtual bool isPlaying() const;
    virtual double currentPosition() const;

    /// Keeps the node; the engine targets its unit, or nothing when it has none.
    virtual void setTarget(const std::shared_ptr<TWNode>& node);
    virtual void play();
    virtual void playFromStart();
    virtual void playAfterDelay(double beats);
    virtual void stop();
    virtual void rewind();
    virtual void seek(double position);
    /// The channel is not used: notes play on channel 0.
    virtual void add(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, double position,
                     double duration);
    virtual void add(TWMIDIStatus status, std::uint8_t data1, std::uint8_t data2, double position);
    /// Three-byte channel messages only, at `position` (not the event's own).
    virtual void add(const TWMIDIEvent& event, double position);
    virtual void removeEvent(double position);
    virtual void removeNote(double position);
    virtual void clear();
    virtual void stopPlayingNotes();

protected:
    TWSequencerTrack() = default;

private:
    std::shared_ptr<TWSequencerEngine> internalAU_;
    std::shared_ptr<TWNode> targetNode_;
    double rampDuration_ = 0;
};
