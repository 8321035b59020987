#pragma once
// A guitar amplifier: pre-gain, saturation, a three-band tone stack and post-gain, over the native
// unit TWKolvexGuitarProcessorAudioUnit ('aufx' / "kvgp" / "TnWr"). The native-unit variant of
// the effect node recipe (TWNativeUnitNode.hpp): before the unit is set up the values go through
// its property setters, afterwards through its tree; the ramp duration is the unit's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"

class TWKolvexGuitarProcessorAudioUnit;

struct TWKolvexGuitarProcessorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("kvgp");
    static constexpr std::array<TWNativeUnitParameter, 6> parameters{{
        {"preGain", 5.0, "setPreGain"},
        {"postGain", 0.7, "setPostGain"},
        {"lowGain", 0.0, "setLowGain"},
        {"midGain", 0.0, "setMidGain"},
        {"highGain", 0.0, "setHighGain"},
        {"distortion", 1.0, "setDistortion"},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWKolvexGuitarProcessor.cpp", "init(_:preGain:postGain:lowGain:midGain:highGain:distortion:)", 154, 143};
    static void send(TWKolvexGuitarProcessorAudioUnit& unit, std::size_t index, float value);
};

class TWKolvexGuitarProcessor
    : public TWNativeUnitParameterNode<TWKolvexGuitarProcessor, TWKolvexGuitarProcessorAudioUnit,
                                       TWKolvexGuitarProcessorTraits> {
public:
    /// The variant's initializer (TWNativeUnitParameterNode::build).
    static std::shared_ptr<TWKolvexGuitarProcessor> make(std::shared_ptr<TWNode> input = nullptr, double preGain = 5.0,
        double postGain = 0.7, double lowGain = 0.0, double midGain = 0.0, double highGain = 0.0,
        double distortion = 1.0);

    TW_NATIVE_UNIT_PARAMETER(0, preGain, PreGain)
    TW_NATIVE_UNIT_PARAMETER(1, postGain, PostGain)
    TW_NATIVE_UNIT_PARAMETER(2, lowGain, LowGain)
    TW_NATIVE_UNIT_PARAMETER(3, midGain, MidGain)
    TW_NATIVE_UNIT_PARAMETER(4, highGain, HighGain)
    TW_NATIVE_UNIT_PARAMETER(5, distortion, Distortion)

protected:
    TWKolvexGuitarProcessor() = default;
};
