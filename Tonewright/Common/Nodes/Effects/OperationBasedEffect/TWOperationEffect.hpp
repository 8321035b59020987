#pragma once
// Processes its input with a program of the operation language, over TWOperationEffectAudioUnit
// ('aufx' / "cstm" / "TnWr"). The program reads the input's left and right samples from
// registers 14 and 15 and the 14 parameters from registers 0-13, and leaves channel 0 on top of
// the stack. The text is program code (it may load libraries and read and write files): only the
// app's own texts may reach it. A different program needs a new node.
//
// Threads: built and driven on the control thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWCustomUgen;
class TWOperation;
class TWOperationEffectAudioUnit;
class TWParameter;
class TWStereoOperation;

class TWOperationEffect : public TWNode, public TWInput, public TWToggleable {
public:
    using TWAudioUnitType = TWOperationEffectAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Effect, .componentSubType = platform::fourCC("cstm"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Registers and instantiates the unit, connects the input (if any) at the node's next input
    /// and hands the unit the custom unit generators, in order, and the text.
    static std::shared_ptr<TWOperationEffect> make(std::shared_ptr<TWNode> input, const std::string& quill,
                                                   std::vector<std::shared_ptr<TWCustomUgen>> customUgens = {});

    using ParameterOperations = std::vector<std::shared_ptr<TWOperation>>;
    /// The program of the operation the closure builds from the stereo input (registers 14 and
    /// 15) and the 14 parameter registers: a one-channel operation plays on both channels, a
    /// stereo one left on channel 0. Any other result logs "Initialization failed." and leaves the
    /// program empty.
    static std::shared_ptr<TWOperationEffect> make(
        std::shared_ptr<TWNode> input,
        const std::function<std::shared_ptr<TWParameter>(const std::shared_ptr<TWStereoOperation>&,
                                                         const ParameterOperations&)>& operation);
    /// With 2 channels the first operation plays on channel 0 and the second on channel 1;
    /// otherwise the first alone. Too few operations log "Initialization failed." and leave the
    /// program empty.
    static std::shared_ptr<TWOperationEffect> make(
        std::shared_ptr<TWNode> input, int channelCount,
        const std::function<ParameterOperations(const std::shared_ptr<TWStereoOperation>&,
                                                const ParameterOperations&)>& operations);

    const std::shared_ptr<TWOperationEffectAudioUnit>& internalAU() const { return internalAU_; }
    const std::vector<std::shared_ptr<TWCustomUgen>>& customUgens() const { return customUgens_; }
    /// The unit's 14 parameters; empty without a unit.
    std::vector<double> parameters() const;
    /// Handed to the unit (the first 14; missing ones become 0); nothing without a unit.
    void setParameters(const std::vector<double>& values);

    bool isStarted() const override;
    void start() override;
    void stop() override;

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWOperationEffect() = default;

    std::shared_ptr<TWOperationEffectAudioUnit> internalAU_;
    std::vector<std::shared_ptr<TWCustomUgen>> customUgens_;
};
