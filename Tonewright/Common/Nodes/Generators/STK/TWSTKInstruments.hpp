#pragma once
// Blown, struck and shaken instruments over the STK kernels: flute, clarinet, tubular bells,
// Rhodes piano and shaker. Each is the generator recipe (TWGeneratorNode.hpp) over its own
// kernel; the kernels play from construction (isStarted is true at once) and stay silent until a
// trigger asks for one note or shake at the next render block. A trigger starts the unit first,
// so a stopped instrument sounds again. No node has a note-off.
//
// The clarinet registers its own unit under the flute's description; every build registers
// again just before it instantiates, so each node gets its own class. The bells, the Rhodes piano
// and the shaker send their arguments as ramped changes. The shaker is an instrument ('aumu'):
// MIDI events scheduled into its unit shake it once each (kind from the first data byte,
// amplitude from the second ÷ 127). It has no ramp duration.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

namespace tw {

/// Frequency and amplitude rows of the note instruments, with the unit's starting values.
constexpr std::array<TWEffectParameter, 2> stkNoteParameters(double frequency, double amplitude) {
    return {{{"frequency", "Frequency (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, frequency},
             {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Generic, amplitude}}};
}

} // namespace tw

/// A note instrument: frequency, amplitude and trigger(frequency, amplitude). The initializer's
/// defaults are 110 Hz and 0.5; the unit alone starts at its table's values.
template <typename Node, typename Unit>
class TWSTKNoteNode : public TWGeneratorNode<Node, Unit> {
public:
    double frequency() const { return this->value(0); }
    void setFrequency(double value) { this->setValue(0, value); }
    const std::shared_ptr<platform::Parameter>& frequencyParameter() const { return this->parameter(0); }
    double amplitude() const { return this->value(1); }
    void setAmplitude(double value) { this->setValue(1, value); }
    const std::shared_ptr<platform::Parameter>& amplitudeParameter() const { return this->parameter(1); }

    /// Sets both values through the setters, then starts the unit and plays one note at them at
    /// once (no ramp). A NaN argument refuses the whole call.
    void trigger(double frequency, double amplitude);

protected:
    TWSTKNoteNode() = default;

    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, double frequency, double amplitude) {
        return TWSTKNoteNode::buildGenerator(std::move(node), {}, {frequency, amplitude});
    }
};

/// A blown instrument: trigger() plays a note at the values in force.
template <typename Node, typename Unit>
class TWSTKBlownNode : public TWSTKNoteNode<Node, Unit> {
public:
    using TWSTKNoteNode<Node, Unit>::trigger;
    /// Nothing without a unit.
    void trigger() {
        if (!this->internalAU_) return;
        this->internalAU_->start();
        this->internalAU_->trigger();
    }

protected:
    TWSTKBlownNode() = default;
};

/// Declares a note instrument's traits, unit and node. Base is TWSTKBlownNode or TWSTKNoteNode;
/// the struck ones ramp their initial values.
#define TW_STK_NOTE_NODE(Node, Base, subTypeCode, unitFrequency, unitAmplitude, ramped, treeLine, nilLine)         \
    struct Node##Traits {                                                                                        \
        static constexpr std::uint32_t subType = platform::fourCC(subTypeCode);                                  \
        static constexpr std::array<TWEffectParameter, 2> parameters =                                           \
            tw::stkNoteParameters(unitFrequency, unitAmplitude);                                                 \
        static constexpr TWTableHandOver tables = TWTableHandOver::none;                                        \
        static constexpr bool rampsInitialValues = ramped;                                                       \
        static constexpr tw::EffectLogSite logSite{#Node ".cpp", "init(frequency:amplitude:)", treeLine, nilLine}; \
        static TWDSPBase* createDSP(int channelCount, double sampleRate);                                        \
    };                                                                                                           \
    TW_GENERATOR_UNIT(Node##AudioUnit, Node##Traits)                                                             \
    class Node : public Base<Node, Node##AudioUnit> {                                                            \
    public:                                                                                                      \
        static std::shared_ptr<Node> make(double frequency = 110, double amplitude = 0.5) {                      \
            return build(std::shared_ptr<Node>(new Node()), frequency, amplitude);                               \
        }                                                                                                        \
                                                                                                                 \
    private:                                                                                                     \
        Node() = default;                                                                                        \
    };

TW_STK_NOTE_NODE(TWFlute, TWSTKBlownNode, "flut", 440.0, 1.0, false, 71, 57)
TW_STK_NOTE_NODE(TWClarinet, TWSTKBlownNode, "flut", 440.0, 1.0, false, 71, 57)
TW_STK_NOTE_NODE(TWTubularBells, TWSTKNoteNode, "tbel", 110.0, 0.5, true, 66, 0)
TW_STK_NOTE_NODE(TWRhodesPiano, TWSTKNoteNode, "rhod", 440.0, 0.5, true, 66, 0)

/// The shaker's 23 kinds, in the kernel's order.
enum class TWShakerType : std::uint8_t {
    maraca, cabasa, sekere, tambourine, sleighBells, bambooChimes, sandPaper, sodaCan, sticks, crunch, bigRocks,
    littleRocks, nextMug, pennyInMug, nickleInMug, dimeInMug, quarterInMug, francInMug, pesoInMug, guiro, wrench,
    waterDrops, tunedBambooChimes
};

/// The kind of that raw value; none from 23 on.
constexpr std::optional<TWShakerType> shakerType(std::uint8_t raw) {
    if (raw > static_cast<std::uint8_t>(TWShakerType::tunedBambooChimes)) return std::nullopt;
    return static_cast<TWShakerType>(raw);
}

struct TWShakerTraits {
    static constexpr std::uint32_t subType = platform::fourCC("shak");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"Type", "type", 0.0, 22.0, platform::ParameterUnit::Generic, 0.0},
        {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Generic, 0.5},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr bool rampsInitialValues = true;
    static constexpr tw::EffectLogSite logSite{"TWShaker.cpp", "init(type:amplitude:)", 94, 0};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWShakerAudioUnit, TWShakerTraits)

class TWShaker : public TWGeneratorNode<TWShaker, TWShakerAudioUnit> {
public:
    /// An instrument, not a generator.
    static constexpr platform::ComponentDescription ComponentDescription = {
        .componentType = platform::ComponentType::MusicDevice, .componentSubType = TWShakerTraits::subType,
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    static std::shared_ptr<TWShaker> make(TWShakerType type = TWShakerType::maraca, double amplitude = 0.5);

    TWShakerType type() const { return static_cast<TWShakerType>(static_cast<std::uint8_t>(value(0))); }
    /// A kind other than the current one is sent; the same kind sends nothing.
    void setType(TWShakerType type) { setValue(0, static_cast<double>(static_cast<std::uint8_t>(type))); }
    double amplitude() const { return value(1); }
    void setAmplitude(double amplitude) { setValue(1, amplitude); }
    const std::shared_ptr<platform::Parameter>& amplitudeParameter() const { return parameter(1); }

    /// −1 keeps the amplitude, any other value is set first; then the unit starts and shakes once
    /// with the type and amplitude in force. NaN refuses the call.
    void trigger(double amplitude = -1);

private:
    TWShaker() = default;
    // The shaker's kernel has no ramp duration.
    using TWGeneratorNode::rampDuration;
    using TWGeneratorNode::setRampDuration;
};
