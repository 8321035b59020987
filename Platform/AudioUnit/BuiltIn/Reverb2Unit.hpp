#pragma once
// The built-in second reverb ('aufx' / 'rvb2' / 'appl'): a feedback delay network per channel
// (ReverbNetwork.hpp), its output scaled by the gain and mixed with the dry input.
// Parameters, global scope, element 0:
//   0 dry/wet mix % 0 … 100 (50)        1 gain dB −20 … 20 (0), on the reverberated signal
//   2 min delay time s 0.0001 … 1 (0.008)   3 max delay time s 0.0001 … 1 (0.05)
//   4 decay time at 0 Hz s 0.001 … 20 (1)   5 decay time at Nyquist s 0.001 … 20 (0.5)
//   6 randomize reflections 1 … 1000 (1): chooses the spread of the inner delay lines.

#include <cstdint>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/ReverbNetwork.hpp"

namespace platform {

namespace Reverb2Parameter {
inline constexpr AudioUnitParameterID DryWetMix = 0;
inline constexpr AudioUnitParameterID Gain = 1;
inline constexpr AudioUnitParameterID MinDelayTime = 2;
inline constexpr AudioUnitParameterID MaxDelayTime = 3;
inline constexpr AudioUnitParameterID DecayTimeAt0Hz = 4;
inline constexpr AudioUnitParameterID DecayTimeAtNyquist = 5;
inline constexpr AudioUnitParameterID RandomizeReflections = 6;
} // namespace Reverb2Parameter

class Reverb2Unit : public BuiltInEffectUnit {
public:
    Reverb2Unit(const ComponentDescription& description, std::uint32_t options);
    ~Reverb2Unit() override;

    /// The seven parameters with their ranges and defaults, in number order.
    static std::vector<BuiltInParameter> parameterList();

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override;
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override;
    void clearState() noexcept override;

private:
    ReverbNetworkChannels reverb_;
};

} // namespace platform
