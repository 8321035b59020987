#pragma once
// MIDI maps: the learned controller numbers of the parameters, saved under a name as
// "<stem>.midimap.json" (a compact JSON array of MIDICCDefinition) in the root of the app-group
// container, with a second copy written to Documents that is never read or removed. The stem is
// the preset files' (DiskManager::fileName): a name is kept unless it holds characters that
// could leave or hide the file, which are written as %XX; listing decodes stems back to names.
// Built-in maps are the "*.midimap.json" files of <resources>/MIDIMaps.
//
// Every failure is one console line on standard output and ends the operation; nothing throws.
// Applying a map and taking it back work over the conductor's allParameterControls.
//
// Threads: main thread; file work is synchronous. Replacing learned controllers publishes a
// whole list per parameter (InstrumentParameter), so the MIDI queue may read them meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"

class Conductor;

namespace MIDIMap {

inline constexpr std::string_view kFileExtension = ".midimap.json";
/// The built-in maps' folder inside the resources.
inline constexpr std::string_view kBuiltInFolder = "MIDIMaps";
/// Standard user-defaults key: the name of the map loaded at start-up.
inline constexpr const char* kChosenMapKey = "chosenMIDMapFilename";
/// Larger map files are refused unread.
inline constexpr std::uintmax_t kFileLimit = std::uintmax_t{1} << 20;
/// The name that makes the current map one of the two hardware maps (upper-cased name contains it).
inline constexpr std::string_view kNordA1Marker = "N LEAD A1";
inline constexpr std::string_view kNordLead2Marker = "N LEAD 2";

/// The map's file name; nothing when the name would make an over-long file name.
std::optional<std::string> fileName(std::string_view name);

/// The records of the container's file, or nothing (with "Error loading MIDI map: …") when it is
/// missing, too large or not an array of complete records with numbers 0…255.
std::optional<std::vector<MIDICCDefinition>> loadMIDIMap(std::string_view name);
/// Writes the container copy, then (whatever that gave) the Documents copy, each with its
/// console line. true when the container copy, the one that is read back, was written.
bool saveMIDIMap(const std::vector<MIDICCDefinition>& map, std::string_view name);
/// Removes the container's file; the Documents copy stays.
void deleteMIDIMap(std::string_view name);
/// The names of the container's map files in listing order; files whose stem is not one this
/// code writes are left out (they could not be loaded by that name).
std::vector<std::string> savedMIDIMapNames();
/// Copies every built-in map whose name has no file in the container yet, through saveMIDIMap.
void copyBuiltInMIDIMaps();

/// Empties the learned controllers of every parameter of allParameterControls.
void resetMIDIMappings(Conductor& conductor);
/// For each record in order, the first parameter whose identifier equals the record's gets its
/// ccs; records naming no parameter are skipped, so of two for one parameter the later wins.
void assignMIDICCs(Conductor& conductor, const std::vector<MIDICCDefinition>& map);
/// Makes a loaded map current: reset, the conductor's midiMapName and hardware-map flags from
/// `name`, then assignMIDICCs.
void applyMIDIMap(Conductor& conductor, std::string_view name, const std::vector<MIDICCDefinition>& map);
/// One record per parameter of allParameterControls that has learned numbers, in that order.
std::vector<MIDICCDefinition> midiMapFromParameters(const Conductor& conductor);
/// The learn strip's Done: the map taken back from the parameters, saved under midiMapName.
bool saveCurrentMIDIMap(const Conductor& conductor);
/// Start-up: loads the map named by the standard default kChosenMapKey (nothing when absent)
/// and, when it loads, prints "Loaded MIDI CCs for map: <name>" and applies it. true when applied.
bool loadChosenMIDIMap(Conductor& conductor);

} // namespace MIDIMap
