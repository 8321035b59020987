#pragma once
// A simple-shape platform wrapper (TWUnitMixWrapper) whose values are numbered parameters of a
// registered built-in unit: a table gives each property its parameter number, clamp range, the
// factor it is sent with (1, or 100 for a fraction sent as percent) and its initial value.
//
// Setters refuse NaN (the value stays, nothing is sent); otherwise they clamp to the row's range,
// store and send, with no equality check. Initializer arguments are stored and sent unclamped,
// the unit clamps them; a NaN argument keeps the row's initial value, which is sent instead.
// Values are sent as 32-bit floats to the global scope, element 0, buffer offset 0; the status is
// not examined.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/AUWrapper.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitMixWrapper.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameter.hpp"

class TWUnitParameterWrapper : public TWUnitMixWrapper {
public:
    /// Holds the effect unit the parameters are set on.
    const AUWrapper& au() const { return au_; }

protected:
    enum class UnitPlacement {
        /// The unit is the node's avAudioUnit and avAudioNode.
        UnitIsNode,
        /// The unit is the node's avAudioUnit; avAudioNode stays the placeholder.
        UnitBesidePlaceholder,
    };

    /// Makes the unit of `description`, attaches it and stores the arguments (unclamped; NaN
    /// keeps the row's initial value). `mixIndex` is the row start() and stop() act on.
    TWUnitParameterWrapper(const platform::ComponentDescription& description, UnitPlacement placement,
                           std::span<const TWUnitParameter> table, std::span<const double> arguments,
                           std::size_t mixIndex, double lastKnownMix);

    double value(std::size_t index) const {
        return std::atomic_ref<double>(const_cast<double&>(values_[index])).load(std::memory_order_relaxed);
    }
    void setValue(std::size_t index, double value);
    /// Sends the stored value of each row, in the order given.
    void sendStored(std::initializer_list<std::size_t> indices) const;
    /// Sends a value that is not a property (e.g. a section switched off) to a parameter number.
    void sendRaw(platform::AudioUnitParameterID id, double value) const;

    double mixValue() const override { return value(mixIndex_); }
    void setMixValue(double mix) override { setValue(mixIndex_, mix); }

    /// Connects the input (if any) and sends the initial values.
    template <typename Node>
    static std::shared_ptr<Node> finish(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input) {
        TWUnitParameterWrapper& wrapper = *node;
        wrapper.connectInput(input);
        wrapper.sendInitialValues();
        return node;
    }
    virtual void sendInitialValues() = 0;

private:
    void send(std::size_t index, double value) const;

    AUWrapper au_;
    std::span<const TWUnitParameter> table_;
    std::vector<double> values_;
    std::size_t mixIndex_;
};
