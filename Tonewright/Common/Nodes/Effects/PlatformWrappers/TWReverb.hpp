#pragma once
// The platform's reverb unit (AudioUnitReverb, made by its plain constructor) as a node with a
// wet/dry mix and the unit's factory presets. The unit is the node's audio unit, attached to the
// shared engine when the node is built; start() and stop() act on dryWetMix (TWUnitMixWrapper).

#include <memory>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitMixWrapper.hpp"

namespace platform {
class AudioUnitReverb;
enum class AudioUnitReverbPreset : std::int32_t;
} // namespace platform

class TWReverb : public TWUnitMixWrapper {
public:
    static constexpr double defaultDryWetMix = 0.5;
    static constexpr tw::ClosedRange<double> dryWetMixRange{0, 1};

    /// Sends the mix × 100 unclamped (NaN keeps the default).
    static std::shared_ptr<TWReverb> make(std::shared_ptr<TWNode> input = nullptr,
                                          double dryWetMix = defaultDryWetMix);

    const std::shared_ptr<platform::AudioUnitReverb>& reverbAU() const { return reverbAU_; }

    /// Clamped to 0 … 1, stored and sent as percent; NaN is refused (nothing changes).
    double dryWetMix() const { return dryWetMix_; }
    void setDryWetMix(double mix);

    /// Passed to the unit, which ignores a value it does not know.
    void loadFactoryPreset(platform::AudioUnitReverbPreset preset);

protected:
    TWReverb(std::shared_ptr<platform::AudioUnitReverb> unit, double dryWetMix);

    double mixValue() const override { return dryWetMix_; }
    void setMixValue(double mix) override { setDryWetMix(mix); }

private:
    std::shared_ptr<platform::AudioUnitReverb> reverbAU_;
    double dryWetMix_;
};
