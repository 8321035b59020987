/*
 * Lets tables be replaced while a reader that never locks still uses them. setUp swaps a new table
 * into its slot with an atomic exchange and puts the old one on a retired list, which freeUnheld
 * checks against the pointers readers publish through take and clear through release. The mutex
 * guards that list and the point count; slots and holds are atomics.
 */
#include "Tonewright/Native/FilterSynths/TWFilterSynthTables.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/DSP/sp_ftbl.h"

// The slots and the readers' holds are sequentially consistent: a taking reader's hold comes
// before its second look at the slot, and a set-up's slot change before its look at the holds,
// so one of the two sees the other.

TWFilterSynthTables::TWFilterSynthTables(std::uint32_t slotCount) noexcept
    : slotCount_(std::clamp<std::uint32_t>(slotCount, 1, kMaximumSlotCount)) {}

TWFilterSynthTables::~TWFilterSynthTables() {
    // Holds are not consulted here, so every reader must be done before destruction.
    for (std::atomic<sp_ftbl*>& slot : slots_) {
        sp_ftbl* table = slot.load(std::memory_order_relaxed);
        if (table != nullptr) sp_ftbl_destroy(&table);
    }
    for (sp_ftbl*& table : retired_) sp_ftbl_destroy(&table);
}

bool TWFilterSynthTables::setUp(sp_data* sp, std::uint32_t slot, std::int64_t size) {
    if (slot >= slotCount_ || sp == nullptr || size < 1 || size > kMaximumSize) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Points of tables released since the last set-up are given back before the limit is checked.
    freeUnheld();
    // The table about to be replaced still counts: with sixteen tables of 1 << 20 points kept,
    // even a one-point replacement is refused.
    if (keptPoints_ + size > kMaximumKeptPoints) return false;
    // Room first, so the replaced table is never lost.
    retired_.reserve(retired_.size() + 1);
    sp_ftbl* table = nullptr;
    sp_ftbl_create(sp, &table, static_cast<std::uint64_t>(size));
    keptPoints_ += size;
    sp_ftbl* replaced = slots_[slot].exchange(table, std::memory_order_seq_cst);
    if (replaced != nullptr) {
        retired_.push_back(replaced);
        freeUnheld();
    }
    return true;
}

void TWFilterSynthTables::freeUnheld() {
    if (retired_.empty()) return;
    // Room for all 128 · 4 = 512 holds; only the first count entries are set, and duplicates do
    // not disturb the search.
    std::array<sp_ftbl*, kReaderCount * kMaximumSlotCount> held;
    std::size_t count = 0;
    for (const auto& reader : held_) {
        for (const std::atomic<sp_ftbl*>& hold : reader) {
            sp_ftbl* table = hold.load(std::memory_order_seq_cst);
            if (table != nullptr) held[count++] = table;
        }
    }
    std::sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    std::erase_if(retired_, [&](sp_ftbl* table) {
        if (std::binary_search(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count), table)) return false;
        // The size must be read before the table is destroyed.
        keptPoints_ -= static_cast<std::int64_t>(table->size);
        sp_ftbl_destroy(&table);
        return true;
    });
}

bool TWFilterSynthTables::write(std::uint32_t slot, std::uint32_t index, float value) {
    if (slot >= slotCount_ || !std::isfinite(value)) return false;
    // Locked, so a set-up on another thread cannot free the table meanwhile.
    const std::lock_guard<std::mutex> lock(mutex_);
    sp_ftbl* table = this->table(slot);
    if (table == nullptr || index >= table->size) return false;
    table->table[index] = value;
    return true;
}

sp_ftbl* TWFilterSynthTables::take(std::uint32_t slot, std::size_t reader) noexcept {
    if (slot >= slotCount_ || reader >= kReaderCount) return nullptr;
    std::atomic<sp_ftbl*>& hold = held_[reader][slot];
    sp_ftbl* table = slots_[slot].load(std::memory_order_seq_cst);
    // If the slot changes from A to B after A is published, the second look finds B, so B is
    // published and checked in turn. An empty slot ends the loop with null.
    for (;;) {
        hold.store(table, std::memory_order_seq_cst);
        sp_ftbl* current = slots_[slot].load(std::memory_order_seq_cst);
        if (current == table) return table;
        table = current;
    }
}

void TWFilterSynthTables::release(std::size_t reader) noexcept {
    if (reader >= kReaderCount) return;
    // Nothing is freed here; that waits for a later freeUnheld.
    for (std::atomic<sp_ftbl*>& hold : held_[reader]) hold.store(nullptr, std::memory_order_seq_cst);
}

void TWFilterSynthTables::setSampleRate(const sp_data* sp) {
    if (sp == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // As a table's creation derives it.
    const float phaseFactor = 16777216.0f / static_cast<float>(sp->sampleRate);
    for (const std::atomic<sp_ftbl*>& slot : slots_) {
        sp_ftbl* table = slot.load(std::memory_order_relaxed);
        if (table != nullptr) table->phaseFactor = phaseFactor;
    }
    // Notes may still be reading retired tables, so these need the new rate too.
    for (sp_ftbl* table : retired_) table->phaseFactor = phaseFactor;
}

std::int64_t TWFilterSynthTables::keptPoints() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return keptPoints_;
}
