/*
 * Connects the instrument's audio unit to LV2. The descriptor leads to a definition whose factory
 * checks the host's rate, builds the unit, sets its conductor to follow host time and records it
 * as the latest one made. A unit can then be found as that latest one or through an instance's
 * handle.
 */
#include "KestrixAU/LV2/KestrixPlugin.hpp"

#include <mutex>
#include <stdexcept>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Presets/AppInfo.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "Platform/Foundation/NumberText.hpp"

namespace kestrix_plugin {

namespace {
std::mutex madeUnitMutex;
// Weak, so it never prolongs a unit's life; a later instance replaces an earlier one, and
// currentUnit returns null once the recorded unit is gone.
std::weak_ptr<Drelmont_AudioUnit> madeUnit;
} // namespace

std::shared_ptr<platform::AudioUnit> makeKestrixUnit(const platform::LV2InstanceContext& context) {
    // Written as a negated range so that a NaN rate is refused too.
    if (!(context.sampleRate >= minSampleRate && context.sampleRate <= maxSampleRate)) {
        throw std::invalid_argument("the host's rate of " + platform::numberText(context.sampleRate) +
                                    " Hz lies outside the instrument's " + platform::numberText(minSampleRate) +
                                    " to " + platform::numberText(maxSampleRate) + " Hz");
    }
    kestrix::installAppInfo();
    auto unit = platform::AudioUnit::make<Drelmont_AudioUnit>(componentDescription, 0);
    unit->conductor->followHostTime();
    const std::lock_guard lock(madeUnitMutex);
    madeUnit = unit;
    return unit;
}

std::shared_ptr<Drelmont_AudioUnit> currentUnit() {
    const std::lock_guard lock(madeUnitMutex);
    return madeUnit.lock();
}

std::shared_ptr<Drelmont_AudioUnit> unitOfInstance(const void* handle) {
    return std::dynamic_pointer_cast<Drelmont_AudioUnit>(platform::lv2InstanceUnit(handle));
}

const platform::LV2PluginDefinition& pluginDefinition() {
    static const platform::LV2PluginDefinition definition{pluginURI, &makeKestrixUnit};
    return definition;
}

} // namespace kestrix_plugin

const LV2_Descriptor* kestrixLV2Descriptor(std::uint32_t index) {
    // LV2 hosts count up from 0 until they get null, so index 1 ends the list.
    return index == 0 ? platform::lv2Descriptor(kestrix_plugin::pluginDefinition()) : nullptr;
}
