// The screens' module's entry: hosts find the plug-in's screens through lv2ui_descriptor.

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>

#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"

// LV2_SYMBOL_EXPORT gives C linkage and default visibility.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index) {
    return kestrixLV2UIDescriptor(index);
}
