#pragma once
// A compressor preceded by a switchable saturation stage driven by `rage`, over the native unit
// TWTempestorCompressorAudioUnit ('aufx' / "tpst" / "TnWr"). The native-unit variant of the
// effect node recipe (TWNativeUnitNode.hpp): before the unit is set up the values go through its
// property setters, afterwards through its tree; the ramp duration is the unit's own. `rageIsOn`
// has no tree parameter: every write reaches the unit's setter, equal or not, set up or not.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"

class TWTempestorCompressorAudioUnit;

struct TWTempestorCompressorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("tpst");
    static constexpr std::array<TWNativeUnitParameter, 5> parameters{{
        {"ratio", 1.0, "setRatio"},
        {"threshold", 0.0, "setThreshold"},
        {"attackDuration", 0.1, "setAttackDuration"},
        {"releaseDuration", 0.1, "setReleaseDuration"},
        {"rage", 0.1, "setRage"},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWTempestorCompressor.cpp", "init(_:ratio:threshold:attackDuration:releaseDuration:rage:rageIsOn:)", 151, 141};
    static void send(TWTempestorCompressorAudioUnit& unit, std::size_t index, float value);
};

class TWTempestorCompressor
    : public TWNativeUnitParameterNode<TWTempestorCompressor, TWTempestorCompressorAudioUnit,
                                       TWTempestorCompressorTraits> {
public:
    /// The variant's initializer (TWNativeUnitParameterNode::build), then `rageIsOn` to the unit
    /// (unless the unit or its tree is missing).
    static std::shared_ptr<TWTempestorCompressor> make(std::shared_ptr<TWNode> input = nullptr, double ratio = 1.0,
        double threshold = 0.0, double attackDuration = 0.1, double releaseDuration = 0.1, double rage = 0.1,
        bool rageIsOn = true);

    TW_NATIVE_UNIT_PARAMETER(0, ratio, Ratio)
    TW_NATIVE_UNIT_PARAMETER(1, threshold, Threshold)
    TW_NATIVE_UNIT_PARAMETER(2, attackDuration, AttackDuration)
    TW_NATIVE_UNIT_PARAMETER(3, releaseDuration, ReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(4, rage, Rage)

    bool rageIsOn() const { return rageIsOn_; }
    /// Calls the unit's setRageIsOn (nothing without a unit), then stores the value.
    void setRageIsOn(bool on);

protected:
    TWTempestorCompressor() = default;

private:
    bool rageIsOn_ = true;
};
