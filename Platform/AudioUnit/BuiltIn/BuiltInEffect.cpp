/*
 * Gives the built-in effects their common host side: a table of numbered parameters, the render
 * buffers, and the block that pulls input, handles bypass and hands buffers to a subclass's
 * process(). Parameter calls land in relaxed atomics that the render thread reads, so the two
 * sides share no lock. Allocation has to come before rendering: it sizes the buffers, then calls
 * prepare() and clearState(); without it the block answers Uninitialized. The node wrapper and the
 * registration at the end make units reachable by component description.
 */
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Audio/MixKernels.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInUnits.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"
#include "Platform/AudioUnit/BuiltIn/Reverb2Unit.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

// MARK: Parameter calls

namespace AudioUnitParameters {

namespace {

// Scope is tested before element, so a call with both wrong gets InvalidScope.
OSStatus builtInParameterAddressStatus(AudioUnitScope scope, AudioUnitElement element) {
    if (scope != AudioUnitScopeID::Global) return AudioUnitStatus::InvalidScope;
    if (element != 0) return AudioUnitStatus::InvalidElement;
    return AudioUnitStatus::NoErr;
}

} // namespace

OSStatus set(AudioUnit& unit, AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
             float value, std::uint32_t bufferOffsetInFrames) {
    if (const OSStatus status = builtInParameterAddressStatus(scope, element); status != AudioUnitStatus::NoErr) return status;
    // Built-in units keep their values in their own table, so they are answered here and the tree
    // lookup below serves the other kinds of unit.
    if (auto* builtIn = dynamic_cast<BuiltInEffectUnit*>(&unit)) {
        return builtIn->setParameter(parameter, value, bufferOffsetInFrames);
    }
    const auto tree = unit.parameterTree();
    const auto found = tree ? tree->parameterWithAddress(parameter) : nullptr;
    // A unit without a tree ends here too, since `found` is then null.
    if (!found || (found->flags() & ParameterFlag::IsWritable) == 0) return AudioUnitStatus::InvalidParameter;
    // std::clamp would let NaN through, because its comparisons with NaN are false; hence the test
    // first. The call still returns NoErr and the old value stays.
    if (!std::isnan(value)) found->setValue(std::clamp(value, found->minValue(), found->maxValue()));
    return AudioUnitStatus::NoErr;
}

OSStatus get(AudioUnit& unit, AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
             float& outValue) {
    if (const OSStatus status = builtInParameterAddressStatus(scope, element); status != AudioUnitStatus::NoErr) return status;
    if (auto* builtIn = dynamic_cast<BuiltInEffectUnit*>(&unit)) return builtIn->getParameter(parameter, outValue);
    const auto tree = unit.parameterTree();
    const auto found = tree ? tree->parameterWithAddress(parameter) : nullptr;
    if (!found) return AudioUnitStatus::InvalidParameter;
    outValue = found->value();
    return AudioUnitStatus::NoErr;
}

} // namespace AudioUnitParameters

// MARK: Built-in effect unit

// Everything the render block touches, sized at allocation.
struct BuiltInEffectUnit::RenderState {
    // Channel count of output bus 0 at allocation; the render block relies on this copy, not on
    // the bus.
    std::uint32_t channels = 0;
    std::uint32_t maximumFrames = 0;
    std::vector<float> inputStorage;   // channels × maximumFrames: the pulled input
    std::vector<float> outputStorage;  // for hosts that give output buffers without data; one
                                       // more silent stride for buffers past the channels
    std::vector<const float*> inputs;
    // Like `inputs`, one pointer per channel, refilled each cycle; sized ahead so that the render
    // block need not allocate.
    std::vector<float*> outputs;
};

BuiltInEffectUnit::BuiltInEffectUnit(const ComponentDescription& description, std::uint32_t options,
                                     std::vector<BuiltInParameter> parameters)
    : AudioUnit(description, options),
      parameters_(std::move(parameters)),
      values_(std::make_unique<std::atomic<float>[]>(parameters_.size())) {
    // values_ runs parallel to parameters_: the same index means the same parameter in both, and
    // subclasses read by that index.
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        values_[i].store(parameters_[i].defaultValue, std::memory_order_relaxed);
    }
    const auto stereo = AudioFormat::standard(44100, 2);
    setInputBusses(std::make_shared<AudioUnitBusArray>(*this, AudioUnitBusType::Input,
                                                       std::vector{AudioUnitBus::make(stereo)}));
    setOutputBusses(std::make_shared<AudioUnitBusArray>(*this, AudioUnitBusType::Output,
                                                        std::vector{AudioUnitBus::make(stereo)}));
}

// Defined here because RenderState is complete only in this file, and destroying the unique_ptr to
// it needs the full type.
BuiltInEffectUnit::~BuiltInEffectUnit() = default;

// The frame offset is ignored: a new value counts from the next time process() reads it. Relaxed
// order is enough for single values, but two parameters set in a row may be seen by the render
// thread one cycle apart.
OSStatus BuiltInEffectUnit::setParameter(AudioUnitParameterID id, float value, std::uint32_t) {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        const BuiltInParameter& parameter = parameters_[i];
        if (parameter.id != id) continue;
        if (parameter.readOnly) return AudioUnitStatus::InvalidParameter;
        if (!std::isnan(value)) {
            // With a range of 10 to 22050, a value of 5 is stored as 10.
            values_[i].store(std::clamp(value, parameter.minimum, parameter.maximum), std::memory_order_relaxed);
        }
        return AudioUnitStatus::NoErr;
    }
    return AudioUnitStatus::InvalidParameter;
}

// Read-only parameters can be read here, unlike in setParameter. For an unknown number `outValue`
// is left untouched.
OSStatus BuiltInEffectUnit::getParameter(AudioUnitParameterID id, float& outValue) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].id != id) continue;
        outValue = values_[i].load(std::memory_order_relaxed);
        return AudioUnitStatus::NoErr;
    }
    return AudioUnitStatus::InvalidParameter;
}

bool BuiltInEffectUnit::silent(const float* samples, std::uint32_t frames) noexcept {
    return mixing::silent(samples, frames);
}

// Stops at the first channel with a non-zero sample; a count of 0 gives true.
bool BuiltInEffectUnit::silentChannels(const float* const* channels, std::uint32_t count,
                                       std::uint32_t frames) noexcept {
    for (std::uint32_t c = 0; c < count; ++c) {
        if (!silent(channels[c], frames)) return false;
    }
    return true;
}

void BuiltInEffectUnit::allocateRenderResources() {
    if (renderResourcesAllocated()) deallocateRenderResources();
    const AudioFormat format = (*outputBusses())[0].format();
    auto state = std::make_unique<RenderState>();
    state->channels = format.channelCount();
    state->maximumFrames = maximumFramesToRender();
    // Widened to size_t before multiplying, so the product is not cut to 32 bits.
    const std::size_t samples = std::size_t{state->channels} * state->maximumFrames;
    state->inputStorage.assign(samples, 0.0f);
    // With 2 channels and 512 frames this holds 1536 floats: 1024 for the channels and 512 for the
    // shared silent stride.
    state->outputStorage.assign(samples + state->maximumFrames, 0.0f);
    state->inputs.assign(state->channels, nullptr);
    state->outputs.assign(state->channels, nullptr);
    // The new state is still local here, so if prepare() throws, render_ stays null and the unit
    // unallocated. clearState() follows because it works on storage that prepare() has just sized.
    prepare(format.sampleRate(), state->channels, state->maximumFrames);
    clearState();
    render_ = std::move(state);
    try {
        AudioUnit::allocateRenderResources();
    } catch (...) {
        // Without this a failed base allocation would leave render_ set, and the block would
        // render on a unit that counts as unallocated.
        render_.reset();
        throw;
    }
}

void BuiltInEffectUnit::deallocateRenderResources() {
    AudioUnit::deallocateRenderResources();
    render_.reset();
}

// Only the signal history goes; parameter values and buffers stay.
void BuiltInEffectUnit::reset() { clearState(); }

// The block holds a bare pointer, so the unit must outlive it. It looks up render_ on each call
// instead of capturing it, which keeps a block fetched before an allocation or reallocation usable
// afterwards. The const_cast is needed because process() changes the unit's state.
InternalRenderBlock BuiltInEffectUnit::internalRenderBlock() const {
    auto* self = const_cast<BuiltInEffectUnit*>(this);
    return [self](RenderActionFlags& flags, const AudioTimeStamp& timestamp, std::uint32_t frames, AudioNodeBus,
                  AudioBufferList& output, const RenderEvent*, const RenderPullInputBlock& pull) -> OSStatus {
        RenderState* state = self->render_.get();
        if (!state) return AudioUnitStatus::Uninitialized;
        if (output.numberBuffers > AudioBufferList::kMaxBuffers) return AudioUnitStatus::ParamError;
        const std::uint32_t stride = state->maximumFrames;
        // A stereo unit given one output buffer processes one channel; a mono unit given two
        // processes one and the second is cleared below.
        const std::uint32_t channels = std::min(output.numberBuffers, state->channels);
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            if (!output.buffers[c].data) {
                // Buffers past the unit's channels share the silent stride after the channels'.
                const std::size_t stretch = std::min(c, state->channels);
                // With 2 channels and a stride of 512, buffers 2 and 3 both get offset 1024.
                // Sharing is harmless as both hold only zeros.
                output.buffers[c].data = state->outputStorage.data() + stretch * stride;
            }
            output.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
        }
        // Extra output buffers stay silent.
        for (std::uint32_t c = channels; c < output.numberBuffers; ++c) {
            if (output.buffers[c].data) std::memset(output.buffers[c].data, 0, frames * sizeof(float));
        }

        AudioBufferList input;
        input.numberBuffers = state->channels;
        for (std::uint32_t c = 0; c < state->channels; ++c) {
            input.buffers[c] = {1, frames * static_cast<std::uint32_t>(sizeof(float)),
                                state->inputStorage.data() + std::size_t{c} * stride};
        }
        RenderActionFlags inputFlags = 0;
        // Offers our own storage, but the pull may swap the data pointers or lower the buffer
        // count, so both are read again below.
        const OSStatus status = pull ? pull(inputFlags, timestamp, frames, 0, input) : AudioUnitStatus::NoConnection;
        if (status != AudioUnitStatus::NoErr) {
            for (std::uint32_t c = 0; c < channels; ++c) std::memset(output.buffers[c].data, 0, frames * sizeof(float));
            flags |= RenderAction::OutputIsSilence;
            // An unconnected input counts as silence, not as a failure; other errors reach the
            // caller, with the output already cleared.
            return status == AudioUnitStatus::NoConnection ? AudioUnitStatus::NoErr : status;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* own = state->inputStorage.data() + std::size_t{c} * stride;
            const auto* pulled = c < input.numberBuffers ? static_cast<const float*>(input.buffers[c].data) : nullptr;
            // A channel the pull did not deliver is processed as silence.
            if (!pulled) {
                std::memset(own, 0, frames * sizeof(float));
                pulled = own;
            } else if (pulled == output.buffers[c].data) {
                // The host pointed the input at the output: process from a copy.
                std::memcpy(own, pulled, frames * sizeof(float));
                pulled = own;
            }
            state->inputs[c] = pulled;
            state->outputs[c] = static_cast<float*>(output.buffers[c].data);
        }
        // process() is skipped here, so filter state and delay lines keep what they held when
        // bypass began.
        if (self->shouldBypassEffect()) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                std::memcpy(state->outputs[c], state->inputs[c], frames * sizeof(float));
            }
            // The output is a plain copy, so it is silent if the pull said its input was; the
            // other input flags are dropped.
            flags |= inputFlags & RenderAction::OutputIsSilence;
            return AudioUnitStatus::NoErr;
        }
        // Cleared first so that a report from an earlier cycle cannot mark this one silent.
        self->silentOutput_ = false;
        self->process(state->inputs.data(), state->outputs.data(), channels, frames);
        // Output buffers past the unit's channels were cleared above.
        if (self->silentOutput_) flags |= RenderAction::OutputIsSilence;
        return AudioUnitStatus::NoErr;
    };
}

// MARK: Effect node

AudioUnitEffect::AudioUnitEffect(std::shared_ptr<AudioUnit> unit) : AudioUnitNode(std::move(unit)) {}

std::shared_ptr<AudioUnitEffect> AudioUnitEffect::make(const ComponentDescription& description) {
    auto unit = ComponentRegistry::shared().instantiate(description, 0);
    // Uses `new` because the constructor is protected and std::make_shared could not call it.
    return std::shared_ptr<AudioUnitEffect>(new AudioUnitEffect(std::move(unit)));
}

bool AudioUnitEffect::bypass() const { return auAudioUnit()->shouldBypassEffect(); }

void AudioUnitEffect::setBypass(bool bypass) { auAudioUnit()->setShouldBypassEffect(bypass); }

// MARK: Registration

namespace BuiltInEffects {

// Works on the registry passed in and not on shared(), which calls this while it is first being
// made.
void registerAll(ComponentRegistry& registry) {
    registerFilterUnits(registry);
    registerDynamicsUnits(registry);
    registry.registerSubclass<DistortionUnit>(description(Distortion), "Distortion", 1);
    registry.registerSubclass<Reverb2Unit>(description(Reverb2), "Reverb 2", 1);
}

} // namespace BuiltInEffects

} // namespace platform
