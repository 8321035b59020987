#pragma once
// Records a given number of samples of its input and reports the MD5 digest of the recording,
// over the native unit TWTesterAudioUnit ('aufx' / "tstr" / "TnWr"); its output is silence. The
// engine manager's offline test renders through one. Registered and instantiated as the effect
// node recipe does; the unit has no tree parameters.
//
// Threads: built and driven on the control thread.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Analysis/TWAnalysisComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWTesterAudioUnit;

class TWTester : public TWNode, public TWInput, public TWToggleable, public TWAnalysisComponent<TWTester> {
public:
    using TWAudioUnitType = TWTesterAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Effect, .componentSubType = platform::fourCC("tstr"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Connects the input (if any) at the node's next input, then has the unit collect `samples`
    /// samples (every channel sample counts one). A count outside the signed 32-bit range is
    /// refused with a log line: the node is then built without a unit and connects nothing.
    static std::shared_ptr<TWTester> make(std::shared_ptr<TWNode> input, std::int64_t samples);

    /// Null when instantiation did not deliver a tester unit, or the count was refused.
    const std::shared_ptr<TWTesterAudioUnit>& internalAU() const { return internalAU_; }
    /// The input when it is toggleable; not read by the tester.
    const std::shared_ptr<TWToggleable>& testedNode() const { return testedNode_; }
    void* token() const { return token_; }
    std::int64_t totalSamples() const { return totalSamples_; }

    /// 32 lowercase hexadecimal digits of what has been collected (uncollected samples count as
    /// 0); empty without a unit.
    std::string MD5() const;

    /// True while there is a unit that has collected fewer than totalSamples samples; start()
    /// and stop() do not change it.
    bool isStarted() const override;
    /// Collecting on or off; nothing without a unit.
    void start() override;
    void stop() override;

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWTester() = default;

    std::shared_ptr<TWTesterAudioUnit> internalAU_;
    std::shared_ptr<TWToggleable> testedNode_;
    void* token_ = nullptr;
    std::int64_t totalSamples_ = 0;
};
