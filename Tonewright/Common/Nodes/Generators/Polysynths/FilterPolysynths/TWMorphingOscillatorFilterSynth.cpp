#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"

#include <algorithm>
#include <limits>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWMorphingOscillatorFilterSynth)

void TWMorphingOscillatorFilterSynthTraits::send(TWMorphingOscillatorFilterSynthAudioUnit& unit, std::size_t index,
                                                 float value) {
    if (index == 0) {
        unit.setIndex(value);
    } else if (index < parameters.size()) {
        tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
    }
}

std::shared_ptr<TWMorphingOscillatorFilterSynth> TWMorphingOscillatorFilterSynth::make(Tables waveformArray,
                                                                                       const Arguments& a) {
    std::shared_ptr<TWMorphingOscillatorFilterSynth> node(new TWMorphingOscillatorFilterSynth());
    node->waveformArray_ = std::move(waveformArray);
    return build(std::move(node), nullptr,
                 {a.index, a.attackDuration, a.decayDuration, a.sustainLevel, a.releaseDuration, a.pitchBend,
                  a.vibratoDepth, a.vibratoRate, a.filterCutoffFrequency, a.filterResonance, a.filterAttackDuration,
                  a.filterDecayDuration, a.filterSustainLevel, a.filterReleaseDuration, a.filterEnvelopeStrength,
                  a.filterKeyTracking, a.filterLFODepth, a.filterLFORate, a.pitchAttackDuration, a.pitchDecayDuration,
                  a.pitchSustainLevel, a.pitchReleaseDuration, a.pitchADSRSemitones, a.isMonophonic, a.isLegato});
}

TWMorphingOscillatorFilterSynth::Tables TWMorphingOscillatorFilterSynth::defaultWaveformArray() {
    return {std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096)};
}

std::shared_ptr<TWMorphingOscillatorFilterSynth> TWMorphingOscillatorFilterSynth::make() {
    return make(defaultWaveformArray(), Arguments{});
}

namespace {

/// The tables the unit has slots for; the rest of a longer array are not sent.
std::uint32_t morphingNodeSlotCount(const TWMorphingOscillatorFilterSynth::Tables& tables) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(tables.size(), TWMorphingOscillatorFilterSynthDSPKernel::kTableCount));
}

} // namespace

void TWMorphingOscillatorFilterSynth::unitInstantiated() {
    for (std::uint32_t slot = 0; slot < morphingNodeSlotCount(waveformArray_) && internalAU_; ++slot) {
        if (!waveformArray_[slot]) continue;
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(waveformArray_[slot]->count(), std::numeric_limits<std::int32_t>::max()));
        callSetter("setupWaveform", static_cast<float>(count),
                   [slot, count](TWMorphingOscillatorFilterSynthAudioUnit& unit) { unit.setupWaveform(slot, count); });
    }
    writeTablePoints();
}

void TWMorphingOscillatorFilterSynth::setWaveformArray(Tables waveformArray) {
    waveformArray_ = std::move(waveformArray);
    writeTablePoints();
}

void TWMorphingOscillatorFilterSynth::writeTablePoints() {
    for (std::uint32_t slot = 0; slot < morphingNodeSlotCount(waveformArray_) && internalAU_; ++slot) {
        if (!waveformArray_[slot]) continue;
        const TWTable& table = *waveformArray_[slot];
        const auto count = std::min<std::int64_t>(table.count(), std::numeric_limits<std::uint32_t>::max());
        for (std::int64_t j = 0; j < count && internalAU_; ++j) {
            const float value = table[j];
            const auto point = static_cast<std::uint32_t>(j);
            callSetter("setWaveform", value, [slot, value, point](TWMorphingOscillatorFilterSynthAudioUnit& unit) {
                unit.setWaveform(slot, value, point);
            });
        }
    }
}

void TWMorphingOscillatorFilterSynth::reset() {
    if (internalAU_) internalAU_->reset();
}
