#pragma once
// The instrument as an LV2 plug-in: its URI, the component description its unit is made with,
// the factory the LV2 glue calls at instantiate, and the plug-in's descriptor. The module's
// exported lv2_descriptor only forwards to kestrixLV2Descriptor.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"

struct LV2_Descriptor;
class Drelmont_AudioUnit;

namespace kestrix_plugin {

inline constexpr const char* pluginURI = "http://kestrix.io/plugins/kestrix";
/// The plug-in's screens: an X11 UI in the bundle's kestrix_ui.so (lv2ui_descriptor).
inline constexpr const char* uiURI = "http://kestrix.io/plugins/kestrix#ui";

/// An instrument ('aumu'), subtype 'kstx', manufacturer 'Kstx', flags 2.
inline constexpr platform::ComponentDescription componentDescription{
    .componentType = platform::ComponentType::MusicDevice,
    .componentSubType = platform::fourCC("kstx"),
    .componentManufacturer = platform::fourCC("Kstx"),
    .componentFlags = platform::ComponentFlag::SandboxSafe,
    .componentFlagsMask = 0,
};

/// The host rates the instrument plays in tune at.
inline constexpr double minSampleRate = 8000;
inline constexpr double maxSampleRate = 192000;

/// The glue's factory: a Drelmont_AudioUnit with the description above and no options. The glue
/// has set the session's rate (and I/O duration) and the bundle's resources before it runs;
/// it throws (after the unit's failure line) when the unit cannot be made, and for a host rate
/// outside minSampleRate … maxSampleRate (the glue logs it and refuses the instance).
///
/// The conductor plays no note until a preset is loaded, and without the screens nothing loads
/// one: the factory takes the published tree (the values the plug-in's Turtle file gives as
/// defaults) as the loaded sound, so a host's notes play at once. A state the host restores
/// later loads its preset as usual. The sound sets' files are read off the host's thread (their
/// audio shared by the process's instances): until they have loaded, a note on a sampled sound is
/// silent in real time, and a free-wheeling host's block waits for them. The conductor follows the host's render time
/// (Conductor::followHostTime): what a block's events do happens in that block, so an export
/// while free-wheeling renders the same every time.
std::shared_ptr<platform::AudioUnit> makeKestrixUnit(const platform::LV2InstanceContext& context);

/// The unit the factory made last, while it lives: what the plug-in's view hands
/// its conductor from. Main-queue thread.
std::shared_ptr<Drelmont_AudioUnit> currentUnit();

/// The unit of a live instance of the plug-in, by the handle the host hands a UI through
/// instance-access; null for any other handle. Any thread.
std::shared_ptr<Drelmont_AudioUnit> unitOfInstance(const void* handle);

/// The definition the descriptor is made from (a static).
const platform::LV2PluginDefinition& pluginDefinition();

} // namespace kestrix_plugin

/// The plug-in's descriptor for index 0; null for any other index.
const LV2_Descriptor* kestrixLV2Descriptor(std::uint32_t index);
