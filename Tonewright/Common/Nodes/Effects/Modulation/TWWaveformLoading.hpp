#pragma once
// Loads a table into the kernel of a table-reading modulation node's unit: one setupWaveform with
// the count, then every value in index order. A table whose count does not fit a signed 32-bit
// count is not loaded (the kernel keeps no table and passes its input through).

#include <cstdint>
#include <limits>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

namespace tw {

inline void loadWaveform(TWAudioUnitBase* unit, const TWTable* table) {
    if (unit == nullptr) return;
    const auto count = table != nullptr ? table->content().size() : 0;
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
    unit->setupWaveform(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        unit->setWaveformValue(table->content()[i], static_cast<std::uint32_t>(i));
    }
}

} // namespace tw
