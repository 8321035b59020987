/*
 * Keeps a wrapper's values in values_, one per table row, and turns them into unit parameters. The
 * constructor fills the values and attaches the unit but sends nothing; finish() triggers the
 * first send. After that setValue() clamps, stores and sends, and both sendStored() and setValue()
 * reach the unit through send() and sendRaw().
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameterWrapper.hpp"

#include <atomic>
#include <cmath>

#include "Tonewright/Common/Internals/TWManager.hpp"

namespace {

std::vector<double> unitWrapperValues(std::span<const TWUnitParameter> table, std::span<const double> arguments) {
    std::vector<double> values;
    values.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An argument list shorter than the table is filled up from the rows' initial values.
        const double argument = i < arguments.size() ? arguments[i] : table[i].initial;
        values.push_back(std::isnan(argument) ? table[i].initial : argument);
    }
    return values;
}

} // namespace

// The table is kept as a span, not copied, so it must outlive the node; a static constexpr array
// does.
TWUnitParameterWrapper::TWUnitParameterWrapper(const platform::ComponentDescription& description,
                                               UnitPlacement placement, std::span<const TWUnitParameter> table,
                                               std::span<const double> arguments, std::size_t mixIndex,
                                               double lastKnownMix)
    : TWUnitMixWrapper(lastKnownMix), au_{platform::AudioUnitEffect::make(description)}, table_(table),
      values_(unitWrapperValues(table, arguments)), mixIndex_(mixIndex) {
    setAvAudioUnit(au_.avAudioUnit);
    if (placement == UnitPlacement::UnitIsNode) setAvAudioNode(au_.avAudioUnit);
    TWManager::engine()->attach(au_.avAudioUnit);
}

void TWUnitParameterWrapper::setValue(std::size_t index, double value) {
    if (std::isnan(value)) return;
    const auto& row = table_[index];
    // Also set from a rendering thread (the software LFOs): the stored value is written whole.
    const double clamped = tw::clampToRange(value, {row.minimum, row.maximum});
    // Relaxed order is enough for one independent value; it pairs with the atomic load in value().
    std::atomic_ref<double>(values_[index]).store(clamped, std::memory_order_relaxed);
    send(index, clamped);
}

void TWUnitParameterWrapper::sendStored(std::initializer_list<std::size_t> indices) const {
    for (const auto index : indices) send(index, this->value(index));
}

void TWUnitParameterWrapper::sendRaw(platform::AudioUnitParameterID id, double value) const {
    au_.setParameter(id, value);
}

void TWUnitParameterWrapper::send(std::size_t index, double value) const {
    // A mix of 0.5 with factor 100 goes out as 50, while values_ keeps 0.5.
    sendRaw(table_[index].id, value * table_[index].factor);
}
