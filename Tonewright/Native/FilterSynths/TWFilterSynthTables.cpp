#include "Tonewright/Native/FilterSynths/TWFilterSynthTables.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/DSP/sp_ftbl.h"

TWFilterSynthTables::TWFilterSynthTables(std::uint32_t slotCount) noexcept
    : slotCount_(std::clamp<std::uint32_t>(slotCount, 1, kMaximumSlotCount)) {}

TWFilterSynthTables::~TWFilterSynthTables() {
    for (sp_ftbl*& table : kept_) sp_ftbl_destroy(&table);
}

bool TWFilterSynthTables::setUp(sp_data* sp, std::uint32_t slot, std::int64_t size) {
    if (slot >= slotCount_ || sp == nullptr || size < 1 || size > kMaximumSize) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (keptPoints_ + size > kMaximumKeptPoints || kept_.size() >= kMaximumKeptTables) return false;
    // Room first, so the table is never made and then lost; grown geometrically.
    if (kept_.size() == kept_.capacity()) kept_.reserve(std::max<std::size_t>(8, 2 * kept_.size()));
    sp_ftbl* table = nullptr;
    sp_ftbl_create(sp, &table, static_cast<std::uint64_t>(size));
    kept_.push_back(table);
    keptPoints_ += size;
    slots_[slot].store(table, std::memory_order_release);
    return true;
}

bool TWFilterSynthTables::write(std::uint32_t slot, std::uint32_t index, float value) noexcept {
    sp_ftbl* table = this->table(slot);
    if (table == nullptr || index >= table->size || !std::isfinite(value)) return false;
    table->table[index] = value;
    return true;
}

void TWFilterSynthTables::setSampleRate(const sp_data* sp) {
    if (sp == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // As a table's creation derives it.
    const float phaseFactor = 16777216.0f / static_cast<float>(sp->sampleRate);
    for (sp_ftbl* table : kept_) table->phaseFactor = phaseFactor;
}
