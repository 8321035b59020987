#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWMorphingOscillatorBank.hpp"

#include <algorithm>
#include <limits>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWMorphingOscillatorBank)
TW_BANK_NODE_SEND(TWMorphingOscillatorBank, TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWMorphingOscillatorBank> TWMorphingOscillatorBank::make(Tables waveformArray, const Arguments& a) {
    std::shared_ptr<TWMorphingOscillatorBank> node(new TWMorphingOscillatorBank());
    node->waveformArray_ = std::move(waveformArray);
    return build(std::move(node), nullptr, TW_BANK_NODE_ARGUMENTS(TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS));
}

TWMorphingOscillatorBank::Tables TWMorphingOscillatorBank::defaultWaveformArray() {
    return {std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096)};
}

std::shared_ptr<TWMorphingOscillatorBank> TWMorphingOscillatorBank::make() {
    return make(defaultWaveformArray(), Arguments{});
}

namespace {

/// The tables the unit has slots for; the rest of a longer array are not sent.
std::uint32_t morphingBankSlotCount(const TWMorphingOscillatorBank::Tables& tables) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(tables.size(), TWMorphingOscillatorBankDSPKernel::kTableCount));
}

} // namespace

void TWMorphingOscillatorBank::unitInstantiated() {
    for (std::uint32_t slot = 0; slot < morphingBankSlotCount(waveformArray_) && internalAU_; ++slot) {
        if (!waveformArray_[slot]) continue;
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(waveformArray_[slot]->count(), std::numeric_limits<std::int32_t>::max()));
        callSetter("setupWaveform", static_cast<float>(count),
                   [slot, count](TWMorphingOscillatorBankAudioUnit& unit) { unit.setupWaveform(slot, count); });
    }
    writeTablePoints();
}

void TWMorphingOscillatorBank::setWaveformArray(Tables waveformArray) {
    waveformArray_ = std::move(waveformArray);
    writeTablePoints();
}

void TWMorphingOscillatorBank::writeTablePoints() {
    for (std::uint32_t slot = 0; slot < morphingBankSlotCount(waveformArray_) && internalAU_; ++slot) {
        if (!waveformArray_[slot]) continue;
        const TWTable& table = *waveformArray_[slot];
        const auto count = std::min<std::int64_t>(table.count(), std::numeric_limits<std::uint32_t>::max());
        for (std::int64_t j = 0; j < count && internalAU_; ++j) {
            const float value = table[j];
            const auto point = static_cast<std::uint32_t>(j);
            callSetter("setWaveform", value, [slot, value, point](TWMorphingOscillatorBankAudioUnit& unit) {
                unit.setWaveform(slot, value, point);
            });
        }
    }
}

void TWMorphingOscillatorBank::reset() {
    if (internalAU_) internalAU_->reset();
}
