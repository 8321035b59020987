/*
 * Turns packed codes back into text and tests a component against a query.
 */
#include "Platform/AudioUnit/ComponentDescription.hpp"

namespace platform {

std::string fourCCText(std::uint32_t code) {
    std::string text(4, '\0');
    // Shifts of 24, 16, 8 and 0 take the top byte first: 0x61756678 gives "aufx".
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

bool ComponentDescription::matches(const ComponentDescription& query) const {
    const auto field = [](std::uint32_t mine, std::uint32_t asked) { return asked == 0 || asked == mine; };
    // A query mask of 0 makes both flag sides 0, so flags then rule nothing out.
    return field(componentType, query.componentType) && field(componentSubType, query.componentSubType) &&
           field(componentManufacturer, query.componentManufacturer) &&
           (componentFlags & query.componentFlagsMask) == (query.componentFlags & query.componentFlagsMask);
}

} // namespace platform
