#pragma once
// The shared part of the nodes that wrap one of the platform's own effect units with a dry/wet
// mix around it. The network, all of it attached to the shared engine:
//
//     input(s) → inputMixer ─┬→ inputGain ─────────────────→ mixer (the node's output)
//                            └→ effectGain → internalEffect → mixer
//
// inputGain's volume is 1 − dryWetMix, effectGain's is dryWetMix. stop() remembers the mix in
// lastKnownMix and sets it to 0 (the unit keeps running); start() restores it.
//
// A wrapper derives from this class, builds through its constructor with the unit's
// description and its table of parameters (TWUnitParameter, factor 1), declares each property
// with TW_UNIT_PARAMETER, then stores and sends its initializer's values in table order
// (sendInitialParameters, unclamped); the setters clamp, store and always send. Read-outs are
// getters over readParameter.
//
// Graph building and setters run on the thread that builds the graph; values reach the render
// thread through the unit's parameters and the mixers' volumes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/AUWrapper.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameter.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWMixer;

class TWPlatformEffectWrapper : public TWNode, public TWInput, public TWToggleable {
public:
    static constexpr tw::ClosedRange<double> dryWetMixRange{0, 1};

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }
    /// The input mixer's node: what the wrapper's inputs are connected to.
    std::shared_ptr<platform::AudioNode> inputNode() const override;

    double dryWetMix() const {
        return std::atomic_ref<double>(const_cast<double&>(dryWetMix_)).load(std::memory_order_relaxed);
    }
    /// Clamped to 0 … 1 and applied to both gains; NaN keeps the mix.
    virtual void setDryWetMix(double value);
    double lastKnownMix() const { return lastKnownMix_; }

    bool isStarted() const override { return isStarted_; }
    /// Stores the flag only.
    void setIsStarted(bool value) { isStarted_ = value; }
    /// If stopped: the mix becomes lastKnownMix, then started.
    void start() override;
    /// If started: lastKnownMix keeps the mix, the mix becomes 0, then stopped.
    void stop() override;
    /// Stops, then detaches the input, dry, wet and output mixers (those attached) and the unit.
    void detach() override;

    const AUWrapper& au() const { return au_; }
    const std::shared_ptr<TWMixer>& mixer() const { return mixer_; }
    const std::shared_ptr<TWMixer>& inputMixer() const { return inputMixer_; }
    const std::shared_ptr<TWMixer>& inputGain() const { return inputGain_; }
    const std::shared_ptr<TWMixer>& effectGain() const { return effectGain_; }
    const std::shared_ptr<platform::AudioUnitEffect>& internalEffect() const { return au_.avAudioUnit; }

protected:
    /// Makes the unit the shared registry answers for the description (throws platform::Error
    /// when none does, before anything is attached), then builds the network and connects the
    /// input, if any, to the input mixer's next free bus, keeping the input's other connections.
    /// The values of `table`'s rows start at their initial values.
    TWPlatformEffectWrapper(const std::shared_ptr<TWNode>& input, const platform::ComponentDescription& description,
                            std::span<const TWUnitParameter> table = {});

    /// Sends the value to the parameter as it is.
    void sendParameter(std::uint32_t parameter, double value) const { au_.setParameter(parameter, value); }
    /// The parameter's current value; 0 when the unit refuses the read.
    double readParameter(std::uint32_t parameter) const { return au_.parameter(parameter); }
    /// An initializer's value: stored and sent unclamped. NaN keeps the field's default, which is
    /// sent instead.
    void sendInitialParameter(double& field, double value, std::uint32_t parameter);
    /// A setter: the value clamped to the range is stored and sent, also when unchanged. NaN
    /// keeps the field and sends nothing.
    void setClampedParameter(double& field, double value, tw::ClosedRange<double> range, std::uint32_t parameter);

    /// The stored value of a table row.
    double value(std::size_t index) const {
        return std::atomic_ref<double>(const_cast<double&>(values_[index])).load(std::memory_order_relaxed);
    }
    /// A setter over a table row: see setClampedParameter.
    void setValue(std::size_t index, double value);
    /// An initializer's values, one per table row: each stored and sent in table order, see
    /// sendInitialParameter.
    void sendInitialParameters(std::initializer_list<double> arguments);

private:
    void applyMix();

    AUWrapper au_;
    std::span<const TWUnitParameter> table_;
    std::vector<double> values_;
    std::shared_ptr<TWMixer> mixer_;
    std::shared_ptr<TWMixer> inputMixer_;
    std::shared_ptr<TWMixer> inputGain_;
    std::shared_ptr<TWMixer> effectGain_;
    double dryWetMix_ = 1;
    double lastKnownMix_ = 1;
    bool isStarted_ = true;
};

/// The wrapper class Wrapper over Base (TWPlatformEffectWrapper or a class between): built from
/// Wrapper's ComponentDescription and parameterTable, and made by its initializer with make.
template <typename Wrapper, typename Base = TWPlatformEffectWrapper>
class TWPlatformEffect : public Base {
protected:
    explicit TWPlatformEffect(const std::shared_ptr<TWNode>& input)
        : Base(input, Wrapper::ComponentDescription, Wrapper::parameterTable) {}

    /// The node its constructor made, with the initializer's values sent (sendInitialParameters).
    static std::shared_ptr<Wrapper> make(Wrapper* made, std::initializer_list<double> arguments) {
        std::shared_ptr<Wrapper> node(made);
        node->sendInitialParameters(arguments);
        return node;
    }
};
