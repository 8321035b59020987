#pragma once
// The platform's own effect units ('aufx' … 'appl'): high-pass, low-pass, high and low shelf,
// dynamics processor, peak limiter, distortion and the second reverb, each registered in the
// shared registry under its full description, plus the delay and reverb units made by plain
// constructors (AudioUnitDelay.hpp, AudioUnitReverb.hpp).
//
// A built-in unit has numbered parameters in the global scope, element 0, each with a range and a
// default. They are set and read through AudioUnitParameters::set/get on any thread; a value
// outside the range is clamped, NaN keeps the previous value. The render thread reads them from
// atomics. Read-only parameters (meters) are written by the render thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Properties.hpp"

namespace platform {

class ComponentRegistry;

using AudioUnitParameterID = std::uint32_t;

/// Parameters by number in the older call form. Any unit: a built-in unit answers from its
/// numbered parameters; another unit from its parameter tree (the parameter whose address is the
/// number). Returns NoErr, InvalidParameter (-10878) for a number the unit lacks (or a read-only
/// one, when setting), InvalidScope (-10866) for a scope other than global, InvalidElement
/// (-10877) for an element other than 0.
namespace AudioUnitParameters {
OSStatus set(AudioUnit& unit, AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
             float value, std::uint32_t bufferOffsetInFrames);
OSStatus get(AudioUnit& unit, AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
             float& outValue);
} // namespace AudioUnitParameters

/// One numbered parameter of a built-in unit.
struct BuiltInParameter {
    AudioUnitParameterID id = 0;
    float minimum = 0;
    float maximum = 0;
    float defaultValue = 0;
    bool readOnly = false;
};

/// A built-in effect: one input and one output bus (float, non-interleaved, equal channel
/// counts; stereo at 44.1 kHz until connected). Bypassed or with its input silent-disconnected it
/// copies the input.
class BuiltInEffectUnit : public AudioUnit {
public:
    BuiltInEffectUnit(const ComponentDescription& description, std::uint32_t options,
                      std::vector<BuiltInParameter> parameters);
    ~BuiltInEffectUnit() override;

    /// Clamps to the range and stores; NaN keeps the previous value (NoErr). InvalidParameter
    /// for an unknown or read-only number. Any thread.
    OSStatus setParameter(AudioUnitParameterID id, float value, std::uint32_t bufferOffsetInFrames = 0);
    OSStatus getParameter(AudioUnitParameterID id, float& outValue) const;
    std::span<const BuiltInParameter> parameters() const { return parameters_; }

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    void reset() override;
    InternalRenderBlock internalRenderBlock() const override;

protected:
    /// Render thread: the current value of the parameter at `index` (its position in the list
    /// given to the constructor), within its range.
    float parameterValue(std::size_t index) const noexcept {
        return values_[index].load(std::memory_order_relaxed);
    }
    /// Render thread: stores a read-only parameter's value (a meter).
    void setReadOutValue(std::size_t index, float value) noexcept {
        values_[index].store(value, std::memory_order_relaxed);
    }

    /// Render thread, within process(): every channel of this cycle's output is ±0, so the
    /// render flags it as silence.
    void reportSilentOutput() noexcept { silentOutput_ = true; }

    /// Every sample is ±0 (NaN is not).
    static bool silent(const float* samples, std::uint32_t frames) noexcept;
    /// Every sample of the first `channels` channels is ±0.
    static bool silentChannels(const float* const* channels, std::uint32_t count, std::uint32_t frames) noexcept;

    /// Off the render thread, at allocation: size the state for this rate, channel count and
    /// maximum cycle. May throw; the unit then stays unallocated.
    virtual void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) = 0;
    /// Render thread: `frames` frames of `channels` channels from input to output (separate
    /// buffers). Allocates, locks and throws nothing.
    virtual void process(const float* const* input, float* const* output, std::uint32_t channels,
                         std::uint32_t frames) noexcept = 0;
    /// Clears delay lines, envelopes and filter state. Called at allocation and by reset().
    virtual void clearState() noexcept {}

private:
    struct RenderState;

    std::vector<BuiltInParameter> parameters_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<RenderState> render_;
    bool silentOutput_ = false; // render thread: set by the last process()
};

/// An effect unit as a node of the engine, made from a component description through the shared
/// registry (the built-in units are registered there).
class AudioUnitEffect : public AudioUnitNode {
public:
    /// Throws platform::Error (InvalidComponent, -3000) when nothing answers the description.
    static std::shared_ptr<AudioUnitEffect> make(const ComponentDescription& description);
    /// The unit's shouldBypassEffect.
    bool bypass() const;
    void setBypass(bool bypass);
    /// The effect's unit (the same object as auAudioUnit()).
    AudioUnit& audioUnit() const { return *auAudioUnit(); }

protected:
    explicit AudioUnitEffect(std::shared_ptr<AudioUnit> unit);
};

/// Descriptions of the registered built-in units: 'aufx', the subtype, 'appl', flags 0, mask 0.
namespace BuiltInEffects {
inline constexpr std::uint32_t Apple = fourCC("appl");
inline constexpr ComponentDescription description(std::uint32_t subType) {
    return ComponentDescription{ComponentType::Effect, subType, Apple, 0, 0};
}
inline constexpr std::uint32_t HighPassFilter = fourCC("hpas");
inline constexpr std::uint32_t LowPassFilter = fourCC("lpas");
inline constexpr std::uint32_t HighShelfFilter = fourCC("hshf");
inline constexpr std::uint32_t LowShelfFilter = fourCC("lshf");
inline constexpr std::uint32_t DynamicsProcessor = fourCC("dcmp");
inline constexpr std::uint32_t PeakLimiter = fourCC("lmtr");
inline constexpr std::uint32_t Distortion = fourCC("dist");
inline constexpr std::uint32_t Reverb2 = fourCC("rvb2");

/// The peak limiter's output never exceeds this amplitude (−0.1 dBFS).
inline constexpr float PeakLimiterCeiling = 0.98855309f;

/// Registers the eight units above in `registry`. ComponentRegistry::shared() calls it when it is
/// first made.
void registerAll(ComponentRegistry& registry);
} // namespace BuiltInEffects

} // namespace platform
