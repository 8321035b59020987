/*
 * Gives the text of a note length by using its raw value as index into a table kept in enum order.
 */
#include "Kestrix/Audio/LFOData.hpp"

std::string_view Rate::description() const {
    static constexpr std::array<std::string_view, caseCount> texts{
        "8 bars",   "4 bars",      "3 bars",   "2 bars",      "1 bar",    "1/2 note",     "1/2 triplet", "1/4 note",
        "1/4 triplet", "1/8 note", "1/8 triplet", "1/16 note", "1/16 triplet", "1/32 note", "1/64 note",
    };
    return texts[static_cast<std::size_t>(value_)];
}
