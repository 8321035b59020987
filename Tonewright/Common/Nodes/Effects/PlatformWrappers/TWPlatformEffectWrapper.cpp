/*
 * Runs an effect unit in parallel with a dry path and keeps the stored parameter values in step
 * with what is sent to the unit. The constructor builds both paths; afterwards the dry/wet mix is
 * turned into two mixer volumes, while parameter values go straight to the unit. Start and stop
 * work through the mix alone, so the graph stays connected until detach.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformEffectWrapper.hpp"

#include <atomic>
#include <cmath>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

TWPlatformEffectWrapper::TWPlatformEffectWrapper(const std::shared_ptr<TWNode>& input,
                                                 const platform::ComponentDescription& description,
                                                 std::span<const TWUnitParameter> table)
    : table_(table) {
    values_.reserve(table_.size());
    // Until start values are sent, the getters answer with these table defaults.
    for (const auto& row : table_) values_.push_back(row.initial);

    // The unit first: a description nothing answers leaves no mixer behind.
    au_.avAudioUnit = platform::AudioUnitEffect::make(description);

    inputMixer_ = TWMixer::make();
    inputGain_ = TWMixer::make();
    // Gains of 0 and 1 match the initial dryWetMix_ of 1, fully wet.
    inputGain_->setVolume(0);
    mixer_ = TWMixer::make({inputGain_});
    effectGain_ = TWMixer::make();
    effectGain_->setVolume(1);
    if (input) inputMixer_->connectInput(input);
    // One call feeds both gains, so the dry and wet paths carry the same signal.
    inputMixer_->TWOutput::connect(std::vector<std::shared_ptr<TWInput>>{inputGain_, effectGain_});

    setAvAudioNode(mixer_->avAudioNode());

    const auto engine = TWManager::engine();
    // The engine must own the unit before connections to it can be made.
    engine->attach(au_.avAudioUnit);
    tw::connect(*engine, effectGain_->avAudioNode(), au_.avAudioUnit);
    tw::connect(*engine, au_.avAudioUnit, mixer_->avAudioNode());
}

std::shared_ptr<platform::AudioNode> TWPlatformEffectWrapper::inputNode() const { return inputMixer_->avAudioNode(); }

void TWPlatformEffectWrapper::setDryWetMix(double value) {
    // NaN is dropped here because clamping by comparison cannot bring it into range.
    if (std::isnan(value)) return;
    std::atomic_ref<double>(dryWetMix_).store(value, std::memory_order_relaxed);
    applyMix();
}

void TWPlatformEffectWrapper::applyMix() {
    std::atomic_ref<double> stored(dryWetMix_);
    // A request of 1.5 is stored back as 1; a mix of 0.3 gives a dry volume of 0.7 and a wet one
    // of 0.3.
    const double mix = tw::clampToRange(stored.load(std::memory_order_relaxed), dryWetMixRange);
    stored.store(mix, std::memory_order_relaxed);
    if (inputGain_) inputGain_->setVolume(1 - mix);
    if (effectGain_) effectGain_->setVolume(mix);
}

void TWPlatformEffectWrapper::start() {
    if (isStarted_) return;
    setDryWetMix(lastKnownMix_);
    isStarted_ = true;
}

void TWPlatformEffectWrapper::stop() {
    // A second stop would otherwise overwrite the remembered mix with 0, and start would then
    // restore silence on the wet path.
    if (!isStarted_) return;
    lastKnownMix_ = dryWetMix();
    // A mix of 0 sets the dry volume to 1, so the input still passes through, unprocessed.
    setDryWetMix(0);
    isStarted_ = false;
}

void TWPlatformEffectWrapper::detach() {
    // Stopping first keeps the current mix in lastKnownMix_ for a later start.
    stop();
    TWManager::detach({inputMixer_->avAudioNode(), inputGain_->avAudioNode(), effectGain_->avAudioNode(),
                       mixer_->avAudioNode()});
    TWManager::detach({au_.avAudioUnit});
}

void TWPlatformEffectWrapper::sendInitialParameter(double& field, double value, std::uint32_t parameter) {
    // With NaN the field keeps its table default, and the next line sends that default.
    if (!std::isnan(value)) field = value;
    sendParameter(parameter, field);
}

void TWPlatformEffectWrapper::setClampedParameter(double& field, double value, tw::ClosedRange<double> range,
                                                  std::uint32_t parameter) {
    if (std::isnan(value)) return;
    // Also set from a rendering thread (the software LFOs): the field is written whole.
    const double clamped = tw::clampToRange(value, range);
    std::atomic_ref<double>(field).store(clamped, std::memory_order_relaxed);
    // Sends the local copy, not the field, which another thread may have changed since.
    sendParameter(parameter, clamped);
}

void TWPlatformEffectWrapper::setValue(std::size_t index, double value) {
    // The index is a table row, not a parameter number, and must be below the table's size: row 1
    // of the low-pass table has id 0.
    const auto& row = table_[index];
    setClampedParameter(values_[index], value, {row.minimum, row.maximum}, row.id);
}

void TWPlatformEffectWrapper::sendInitialParameters(std::initializer_list<double> arguments) {
    std::size_t index = 0;
    for (const double argument : arguments) {
        // Surplus arguments are ignored; with too few, the remaining rows keep their defaults
        // unsent.
        if (index == values_.size()) break;
        sendInitialParameter(values_[index], argument, table_[index].id);
        ++index;
    }
}
