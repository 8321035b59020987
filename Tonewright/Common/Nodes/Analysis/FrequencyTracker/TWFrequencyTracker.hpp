#pragma once
// Tracks the pitch and amplitude of its input over the native unit TWFrequencyTrackerAudioUnit
// ('aufx' / "ptrk" / "TnWr"); the input passes through unchanged. Registered and instantiated as
// the effect node recipe does; the unit has no tree parameters.
//
// Threads: built and driven on the control thread; the values may be read from any thread.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Analysis/TWAnalysisComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWFrequencyTrackerAudioUnit;

class TWFrequencyTracker : public TWNode,
                           public TWInput,
                           public TWToggleable,
                           public TWAnalysisComponent<TWFrequencyTracker> {
public:
    using TWAudioUnitType = TWFrequencyTrackerAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Effect, .componentSubType = platform::fourCC("ptrk"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Connects the input (if any) at the node's next input, then hands the unit the peak count
    /// and the hop size, which it applies when it next sets up its tracker (at the allocation of
    /// its render resources). A hop size or peak count outside 0 … 4294967295, or a hop size the
    /// tracker cannot work with (any but 64, 128, … 4096), is refused with a log line: the node
    /// is then built without a unit and connects nothing.
    static std::shared_ptr<TWFrequencyTracker> make(std::shared_ptr<TWNode> input = nullptr,
                                                    std::int64_t hopSize = 4096, std::int64_t peakCount = 20);

    /// Null when instantiation did not deliver a tracker unit, or the counts were refused.
    const std::shared_ptr<TWFrequencyTrackerAudioUnit>& internalAU() const { return internalAU_; }

    /// Hz, the unit's value; 0 without a unit. The unit tracks the mean of each frame's channels
    /// at the frame rate, so its frequency needs no correction for the channel count.
    double frequency() const;
    /// The unit's value; 0 without a unit and while stopped.
    double amplitude() const;

    /// The unit's started state; false without a unit.
    bool isStarted() const override;
    /// Nothing without a unit.
    void start() override;
    void stop() override;

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWFrequencyTracker() = default;

    std::shared_ptr<TWFrequencyTrackerAudioUnit> internalAU_;
};
