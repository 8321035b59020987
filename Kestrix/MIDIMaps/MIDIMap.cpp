/*
 * Stores controller maps as JSON files, moves them between disk and the conductor's parameters,
 * and seeds the container with the built-in ones. The container copy is what gets listed and read
 * back; a save also writes one to Documents. Loading runs from name to file name to decoded
 * records, then a reset of all parameters, the conductor's name and flags, and the new
 * assignments; saving the current map gathers the records back from the parameters. Refused names
 * are thrown as errors inside each operation, so they end in the same catch and console line as
 * file failures.
 */
#include "Kestrix/MIDIMaps/MIDIMap.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

// The pointer form of dynamic_cast gives null for other exception types, which then fall through
// to what(). A platform error with a failure reason reads "description (reason)".
std::string midiMapDescription(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
        std::string text = platformError->localizedDescription();
        if (auto reason = platformError->failureReason()) text += " (" + *reason + ")";
        return text;
    }
    return error.what();
}

platform::Error midiMapBadName(std::string_view name) {
    return platform::Error("NSCocoaErrorDomain", 514,
                           {{platform::kLocalizedDescriptionKey,
                             "The name \u201c" + std::string(name) + "\u201d cannot be used for a file."}});
}

int midiMapHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The name a file stem stands for: every %XX decoded; nothing for a stem this code would not
// have written for the name it decodes to.
std::optional<std::string> midiMapNameOfFile(std::string_view file) {
    // Once the suffix is known to be there, the subtraction below cannot wrap. A file named just
    // ".midimap.json" gives an empty stem, which is left to the final comparison.
    if (!file.ends_with(MIDIMap::kFileExtension)) return std::nullopt;
    const std::string_view stem = file.substr(0, file.size() - MIDIMap::kFileExtension.size());
    std::string name;
    name.reserve(stem.size());
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            name.push_back(stem[i]);
            continue;
        }
        // Two characters must follow the '%'. For "a%2", i is 1 and the size 3, so 3 >= 3 refuses
        // it; for "a%2F" the digits 2 and 15 give 2 * 16 + 15 = 47, the byte '/'.
        if (i + 2 >= stem.size()) return std::nullopt;
        const int high = midiMapHexDigit(stem[i + 1]);
        const int low = midiMapHexDigit(stem[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Encoding the decoded name again must give the same file, otherwise loading or deleting by
    // that name would go to a different one. A name that fileName refuses gives an empty optional,
    // which compares unequal to any text and is left out as well.
    if (MIDIMap::fileName(name) != file) return std::nullopt;
    return name;
}

// Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact. That is enough for the markers it is compared with, which are plain ASCII.
std::string midiMapUppercased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

} // namespace

std::optional<std::string> MIDIMap::fileName(std::string_view name) {
    return DiskManager::fileName(name, kFileExtension);
}

// Name, read and decode failures share one catch and give nothing, so a caller can tell a failed
// load from a map that holds no records.
std::optional<std::vector<MIDICCDefinition>> MIDIMap::loadMIDIMap(std::string_view name) {
    try {
        const auto file = fileName(name);
        if (!file) throw midiMapBadName(name);
        auto map = MIDICCDefinition::decodeArray(
            platform::JsonStore::retrieve(platform::Paths::appGroupContainer(), *file, kFileLimit));
        consolePrint("MIDI map loaded successfully from shared container.");
        return map;
    } catch (const std::exception& error) {
        consolePrint("Error loading MIDI map: " + midiMapDescription(error), platform::LogType::Error);
        return std::nullopt;
    }
}

// The two writes have separate try blocks so that a failure of the first does not prevent the
// second. Only the container write sets the result, and only after save has returned without
// throwing. A refused name is reported twice, once for each destination.
bool MIDIMap::saveMIDIMap(const std::vector<MIDICCDefinition>& map, std::string_view name) {
    const auto file = fileName(name);
    bool saved = false;
    try {
        if (!file) throw midiMapBadName(name);
        platform::JsonStore::save(platform::Paths::appGroupContainer(), *file, MIDICCDefinition::encodeArray(map));
        consolePrint("MIDI map saved successfully to shared container.");
        saved = true;
    } catch (const std::exception& error) {
        consolePrint("Error saving MIDI map to shared container: " + midiMapDescription(error),
                     platform::LogType::Error);
    }
    try {
        if (!file) throw midiMapBadName(name);
        platform::JsonStore::save(platform::Paths::documents(), *file, MIDICCDefinition::encodeArray(map));
        consolePrint("MIDI map saved successfully to Documents.");
    } catch (const std::exception& error) {
        consolePrint("Error saving MIDI map to Documents: " + midiMapDescription(error), platform::LogType::Error);
    }
    return saved;
}

void MIDIMap::deleteMIDIMap(std::string_view name) {
    std::filesystem::path path;
    std::string file;
    // The path is worked out completely before the disk is touched. An over-long name and one that
    // joinName will not place in the container both end here as a bad name.
    try {
        const auto fileOfName = fileName(name);
        const std::filesystem::path container = platform::Paths::appGroupContainer();
        const auto joined = fileOfName ? platform::Paths::joinName(container, *fileOfName) : std::nullopt;
        if (!joined) throw midiMapBadName(name);
        path = *joined;
        file = *fileOfName;
    } catch (const std::exception& error) {
        consolePrint("Failed to delete MIDI map: " + midiMapDescription(error), platform::LogType::Error);
        return;
    }
    consolePrint("Attempting to delete file at path: " + path.string());
    std::error_code missing;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and can be deleted. With the error_code overload a failed query does not throw; it
    // yields an unknown status, which exists() reports as false and so as "File not found".
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) {
        consolePrint("File not found: " + std::string(name) + std::string(kFileExtension));
        return;
    }
    try {
        platform::JsonStore::remove(path.parent_path(), file);
        consolePrint("Deleted MIDI map: " + std::string(name));
    } catch (const std::exception& error) {
        consolePrint("Failed to delete MIDI map: " + midiMapDescription(error), platform::LogType::Error);
    }
}

std::vector<std::string> MIDIMap::savedMIDIMapNames() {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::path container;
    try {
        container = platform::Paths::appGroupContainer();
    } catch (const std::exception& failure) {
        consolePrint("Error loading available maps: " + midiMapDescription(failure), platform::LogType::Error);
        return names;
    }
    std::filesystem::directory_iterator it(container, error);
    if (error) {
        consolePrint("Error loading available maps: " + error.message(), platform::LogType::Error);
        return names;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the names
    // gathered so far are returned.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code kind;
        // An entry whose type cannot be read gives false here and is skipped without ending the
        // listing.
        if (!it->is_regular_file(kind)) continue;
        if (auto name = midiMapNameOfFile(it->path().filename().string())) names.push_back(std::move(*name));
    }
    return names;
}

// The container is resolved first because every copy goes there; without it nothing is attempted.
// A bad file costs only itself: it gets a console line and the loop goes on to the next.
void MIDIMap::copyBuiltInMIDIMaps() {
    std::filesystem::path container;
    try {
        container = platform::Paths::appGroupContainer();
    } catch (const std::exception& error) {
        consolePrint("Unable to reach the app group container: " + midiMapDescription(error), platform::LogType::Error);
        return;
    }
    const std::filesystem::path folder = platform::Paths::resources() / kBuiltInFolder;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        consolePrint("No built-in MIDI maps found at path: " + folder.string());
        return;
    }
    // Listing order varies between file systems; names in byte order copy the same way everywhere.
    std::vector<std::string> files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code kind;
        if (it->is_regular_file(kind)) files.push_back(it->path().filename().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const auto name = midiMapNameOfFile(file);
        // The check is on the container's file, so a map the player has saved under a built-in
        // name is not overwritten. A built-in map that was deleted has no file any more and is
        // copied again on the next call.
        if (!name || platform::JsonStore::exists(container, file)) continue;
        const std::filesystem::path source = folder / file;
        consolePrint("Copying file: " + file + " to " + (container / file).string());
        std::string data;
        // A failed read leaves data empty, so unreadable, too large and truly empty files all take
        // the "No data found" branch below.
        try {
            data = platform::JsonStore::retrieve(folder, file, kFileLimit);
        } catch (const std::exception&) {
        }
        if (data.empty()) {
            consolePrint("No data found at path: " + source.string());
            continue;
        }
        std::vector<MIDICCDefinition> map;
        try {
            map = MIDICCDefinition::decodeArray(data);
        } catch (const std::exception& failure) {
            consolePrint("Error decoding file at path: " + source.string() + "\n" + midiMapDescription(failure),
                         platform::LogType::Error);
            continue;
        }
        // The records are encoded afresh rather than copied byte for byte, which keeps undecodable
        // files out of the container. The target has the same file name as the source, because
        // midiMapNameOfFile accepts only names that encode back to it.
        saveMIDIMap(map, *name);
    }
}

void MIDIMap::resetMIDIMappings(Conductor& conductor) {
    for (InstrumentParameter* parameter : conductor.allParameterControls()) parameter->removeAllMidiControllers();
}

void MIDIMap::assignMIDICCs(Conductor& conductor, const std::vector<MIDICCDefinition>& map) {
    // Indexing the parameters once lets each record be found by a hash lookup instead of a scan
    // over all controls.
    std::unordered_map<std::string_view, InstrumentParameter*> byIdentifier;
    for (InstrumentParameter* parameter : conductor.allParameterControls()) {
        byIdentifier.emplace(parameter->identifier(), parameter); // the first of an identifier is kept
    }
    for (const MIDICCDefinition& definition : map) {
        const auto found = byIdentifier.find(definition.identifier);
        if (found != byIdentifier.end()) found->second->setMidiControllers(definition.ccs);
    }
}

// The reset has to come before the assignment: assignMIDICCs touches only parameters the map
// names, so the others would keep the previous map's controllers. Both flags are stored each time,
// which also clears one left true by the last map. The name "My n lead 2" becomes "MY N LEAD 2",
// which contains the second marker, so isNORDLEAD2 is true and the other flag false.
void MIDIMap::applyMIDIMap(Conductor& conductor, std::string_view name, const std::vector<MIDICCDefinition>& map) {
    resetMIDIMappings(conductor);
    conductor.midiMapName = std::string(name);
    const std::string upper = midiMapUppercased(name);
    conductor.isNORD_A1MIDIMap.store(upper.find(kNordA1Marker) != std::string::npos);
    conductor.isNORDLEAD2.store(upper.find(kNordLead2Marker) != std::string::npos);
    assignMIDICCs(conductor, map);
}

// Parameters without controllers need no record, since applying a map empties them first. The
// display name goes along in the record, but assignMIDICCs matches by identifier alone.
std::vector<MIDICCDefinition> MIDIMap::midiMapFromParameters(const Conductor& conductor) {
    std::vector<MIDICCDefinition> map;
    for (const InstrumentParameter* parameter : conductor.allParameterControls()) {
        std::vector<std::uint8_t> ccs = parameter->midiControllers();
        if (ccs.empty()) continue;
        map.push_back({parameter->identifier(), std::move(ccs), std::string(parameter->baseParameter().displayName())});
    }
    return map;
}

bool MIDIMap::saveCurrentMIDIMap(const Conductor& conductor) {
    return saveMIDIMap(midiMapFromParameters(conductor), conductor.midiMapName);
}

// Both early returns come before the conductor is touched, so a missing default or a failed load
// leaves the current mapping as it was.
bool MIDIMap::loadChosenMIDIMap(Conductor& conductor) {
    const std::optional<std::string> name = platform::Defaults::standard().stringForKey(kChosenMapKey);
    if (!name) return false;
    const auto map = loadMIDIMap(*name);
    if (!map) return false;
    consolePrint("Loaded MIDI CCs for map: " + *name);
    applyMIDIMap(conductor, *name, *map);
    return true;
}
