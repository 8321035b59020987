// The sound module's entry: hosts find the plug-in through lv2_descriptor.

#include <lv2/core/lv2.h>

#include <cstdint>

#include "KestrixAU/LV2/KestrixPlugin.hpp"

// LV2_SYMBOL_EXPORT gives C linkage and default visibility.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return kestrixLV2Descriptor(index);
}
