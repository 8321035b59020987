/*
 * Builds sampler presets as nested property-list dictionaries and moves them to and from a sampler
 * unit. A fixed template is made once and copied; presetWithZones fills the copy's file-reference
 * table and its first layer's zones, and presetWithFilePaths gets there by making a zone per path.
 * What ties a zone to its file is a sample number: the zone holds it as "waveform", and the
 * reference's key is "Sample:" followed by it. Setting and getting both go through the unit's
 * global class info, whose value is handed over as a pointer to a property list.
 */
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWPresetManager.hpp"

#include <map>
#include <utility>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

using platform::PropertyList;
using Dictionary = PropertyList::Dictionary;
using Array = PropertyList::Array;

Dictionary connection(std::int64_t id, std::int64_t control, std::int64_t destination, bool inverse,
                      std::int64_t source, std::int64_t transform, Dictionary range) {
    Dictionary entry{{"ID", id},           {"control", control}, {"destination", destination}, {"enabled", true},
                     {"inverse", inverse}, {"source", source},   {"transform", transform}};
    // The range's keys land flat beside the others, so a connection carries either "scale" or the
    // pair "min value" and "max value", not a nested dictionary.
    entry.merge(range);
    return entry;
}

Dictionary scale(double value) { return {{"scale", value}}; }
Dictionary span(double low, double high) { return {{"min value", low}, {"max value", high}}; }

Dictionary stage(std::int64_t curve, double time) { return {{"curve", curve}, {"time", time}}; }

Dictionary buildTemplate() {
    // Rounded to single precision first and then widened, so the stored double is the float
    // nearest to 0.508; a plain 0.508 would put a slightly different value in the preset.
    const double limit = static_cast<double>(0.508F);
    // The IDs 0 to 8 each occur once, but not in array order.
    Array connections{
        connection(0, 0, 816840704, false, 300, 1, scale(12800)),
        connection(1, 0, 1343225856, true, 301, 2, scale(-96)),
        connection(2, 0, 1343225856, true, 7, 2, scale(-96)),
        connection(3, 0, 1343225856, true, 11, 2, scale(-96)),
        connection(4, 0, 1344274432, false, 10, 1, span(-limit, limit)),
        connection(7, 241, 816840704, false, 224, 1, span(-12800, 12800)),
        connection(8, 0, 816840704, false, 242, 1, span(-100, 100)),
        connection(6, 1, 816840704, false, 268435456, 1, span(-50, 50)),
        connection(5, 0, 1343225856, true, 536870912, 1, scale(-96)),
    };
    // Stages are keyed by their number as text. Stage 4 differs from the rest: it has a level in
    // place of a curve and a time.
    Dictionary stages{{"0", stage(20, 0)}, {"1", stage(22, 0)}, {"2", stage(20, 0)}, {"3", stage(20, 0)},
                      {"4", Dictionary{{"level", 1.0}}},       {"5", stage(20, 0)}, {"6", stage(20, static_cast<double>(0.005F))}};
    // "Zones" has to be here as an empty array, because presetWithZones takes it from the first
    // layer without checking for it.
    Dictionary layer{
        {"trigger mode", TWAUPreset::kOneShotTriggerMode},
        {"Amplifier", Dictionary{{"ID", 0}, {"enabled", true}}},
        {"Connections", connections},
        {"Envelopes", Array{Dictionary{{"ID", 0}, {"enabled", true}, {"Stages", stages}}}},
        {"Filters", Dictionary{{"ID", 0}, {"cutoff", 20000.0}, {"enabled", false}, {"resonance", 0.0}, {"type", 40}}},
        {"ID", 0},
        {"LFOs", Array{Dictionary{{"ID", 0}, {"enabled", true}}}},
        {"Oscillator", Dictionary{{"ID", 0}, {"enabled", true}}},
        {"Zones", Array{}},
    };
    PropertyList::Data data;
    // Eleven 32-bit words become 44 bytes, highest byte first whatever the host's byte order: 900
    // is stored as 0, 0, 3, 132.
    for (const std::uint32_t word : {0U, 0U, 4U, 900U, 0U, 901U, 0U, 902U, 0U, 903U, 0U}) {
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    return Dictionary{
        {"AU version", 1.0},
        {"Instrument", Dictionary{{"Layers", Array{layer}}, {"name", "Default Instrument"}}},
        {"coarse tune", 0},
        {"data", data},
        {"file-references", Dictionary{}},
        {"fine tune", 0.0},
        {"gain", 0.0},
        {"manufacturer", 1634758764},
        {"name", "Skeleton"},
        {"output", 0},
        {"pan", 0.0},
        {"subtype", 1935764848},
        {"type", 1635085685},
        {"version", 0},
        {"voice count", 64},
    };
}

/// The first layer of a preset, when it has one.
Dictionary* firstLayer(Dictionary& preset) {
    // Walks "Instrument", then "Layers", then the first element, giving null as soon as a level is
    // absent, empty or of another kind. The result points into the preset itself, so writes
    // through it change the preset and it must not outlive it.
    auto instrument = preset.find("Instrument");
    if (instrument == preset.end() || !instrument->second.dictionary()) return nullptr;
    auto& instrumentDictionary = *instrument->second.dictionary();
    auto layersEntry = instrumentDictionary.find("Layers");
    if (layersEntry == instrumentDictionary.end() || !layersEntry->second.array()) return nullptr;
    auto& layerArray = *layersEntry->second.array();
    if (layerArray.empty()) return nullptr;
    return layerArray.front().dictionary();
}

// The cast picks the overload above, which only reads; the const result keeps callers from writing
// to the preset.
const Dictionary* firstLayer(const Dictionary& preset) { return firstLayer(const_cast<Dictionary&>(preset)); }

} // namespace

std::shared_ptr<TWPresetZone> TWPresetZone::zoneWithFilePath(std::string filePath, std::int32_t key) {
    return std::make_shared<TWPresetZone>(std::move(filePath), key);
}

TWPresetZone::TWPresetZone(std::string path, std::int32_t key)
    : maxKey(key), minKey(key), rootKey(key), filePath(std::move(path)) {}

// The file path is left out: in a preset a zone knows its file only by the number in "waveform".
// That number and the ID are 0 until presetWithZones assigns them.
platform::PropertyList::Dictionary TWPresetZone::asDictionary() const {
    return {{"enabled", enabled},   {"loop enabled", loopEnabled},     {"max key", maxKey},   {"min key", minKey},
            {"root key", rootKey}, {"pitch tracking", pitchTracking}, {"waveform", waveform}, {"ID", ID}};
}

const platform::PropertyList* TWAUPreset::fileReferences(const Dictionary& preset) {
    const auto found = preset.find("file-references");
    return found == preset.end() ? nullptr : &found->second;
}

const platform::PropertyList::Array* TWAUPreset::layers(const Dictionary& preset) {
    const auto instrument = preset.find("Instrument");
    if (instrument == preset.end()) return nullptr;
    const PropertyList* found = instrument->second.find("Layers");
    return found ? found->array() : nullptr;
}

// Looks at the first layer only; zones in further layers are not seen.
const platform::PropertyList::Array* TWAUPreset::zones(const Dictionary& preset) {
    const Dictionary* layer = firstLayer(preset);
    if (!layer) return nullptr;
    const auto found = layer->find("Zones");
    return found == layer->end() ? nullptr : found->second.array();
}

bool TWAUPreset::oneShot(const Dictionary& preset) {
    const Dictionary* layer = firstLayer(preset);
    if (!layer) return false;
    const auto found = layer->find("trigger mode");
    return found != layer->end() && found->second.number() == static_cast<double>(kOneShotTriggerMode);
}

// A preset without a first layer is left as it is, with no sign to the caller.
void TWAUPreset::setOneShot(Dictionary& preset, bool oneShot) {
    Dictionary* layer = firstLayer(preset);
    if (!layer) return;
    if (oneShot) {
        (*layer)["trigger mode"] = kOneShotTriggerMode;
    } else {
        layer->erase("trigger mode");
    }
}

platform::PropertyList::Dictionary TWPresetManager::skeleton() {
    // Initialisation of a local static is thread-safe and runs once. The return is by value, so
    // presetWithZones can edit its copy without touching the template.
    static const Dictionary cached = buildTemplate();
    return cached;
}

platform::PropertyList::Dictionary TWPresetManager::presetWithFilePaths(const std::vector<std::string>& paths,
                                                                        bool /*oneShot*/) {
    std::vector<std::shared_ptr<TWPresetZone>> zones;
    zones.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The key is the place in the list, even when an earlier path is empty and gives no zone:
        // "a", "", "c" end up on keys 0 and 2.
        zones.push_back(TWPresetZone::zoneWithFilePath(paths[i], static_cast<std::int32_t>(i)));
    }
    return presetWithZones(zones, true);
}

platform::PropertyList::Dictionary TWPresetManager::presetWithZones(
    const std::vector<std::shared_ptr<TWPresetZone>>& zones, bool oneShot) {
    Dictionary preset = skeleton();
    // The first pass numbers the distinct files without gaps. For files a, b, a the map gets a =
    // 268435457 and b = 268435458, and the three zones then refer to 268435457, 268435458 and
    // 268435457.
    std::map<std::string, std::int64_t> numbers;
    Dictionary references;
    for (const auto& zone : zones) {
        if (!zone || zone->filePath.empty() || numbers.count(zone->filePath)) continue;
        const std::int64_t number = TWAUPreset::kFirstSampleNumber + static_cast<std::int64_t>(numbers.size());
        numbers.emplace(zone->filePath, number);
        references.emplace("Sample:" + std::to_string(number), zone->filePath);
    }
    preset["file-references"] = references;
    Dictionary* layer = firstLayer(preset);
    Array& zoneArray = *(*layer)["Zones"].array();
    for (const auto& zone : zones) {
        // Has to skip the same zones as the first pass, apart from repeated files; a path that was
        // not numbered there would make the lookup below throw.
        if (!zone || zone->filePath.empty()) continue;
        // The ID and number are written to the caller's own zone objects, and before asDictionary,
        // which copies them into the preset.
        zone->ID = 1;
        zone->waveform = numbers.at(zone->filePath);
        zoneArray.emplace_back(zone->asDictionary());
    }
    TWAUPreset::setOneShot(preset, oneShot);
    return preset;
}

bool TWPresetManager::setPreset(const Dictionary& preset, platform::AudioUnit& sampler,
                                std::optional<platform::Error>* error) {
    const PropertyList info(preset);
    // The property's value is the pointer, not the list, hence the address of the pointer and the
    // pointer's size. The list is a local copy that lives until the call is over.
    const PropertyList* pointer = &info;
    const platform::OSStatus status =
        platform::AudioUnitProperties::setProperty(sampler, platform::AudioUnitProperty::ClassInfo,
                                                   platform::AudioUnitScopeID::Global, 0, &pointer, sizeof(pointer));
    if (status == 0) return true;
    if (error) {
        *error = platform::Error(platform::kOSStatusErrorDomain, status,
                                 {{platform::kLocalizedDescriptionKey, std::string("Set sampler preset fail")}});
    } else {
        TWLog("Set sampler preset fail OSStatus " + std::to_string(status));
    }
    return false;
}

std::optional<platform::PropertyList::Dictionary> TWPresetManager::samplerPreset(platform::AudioUnit& sampler) {
    PropertyList info;
    // The unit is given the address of a pointer to the local list, and the answer is read from
    // that list. A status other than 0, or a list that is not a dictionary, gives nothing.
    PropertyList* pointer = &info;
    std::uint32_t size = sizeof(pointer);
    const platform::OSStatus status =
        platform::AudioUnitProperties::getProperty(sampler, platform::AudioUnitProperty::ClassInfo,
                                                   platform::AudioUnitScopeID::Global, 0, &pointer, &size);
    if (status != 0 || !info.dictionary()) return std::nullopt;
    return *info.dictionary();
}

void TWSamplerPreset::setPreset(platform::SystemSampler& sampler, const platform::PropertyList::Dictionary& preset) {
    std::optional<platform::Error> error;
    // Passing an error keeps TWPresetManager::setPreset from logging the status itself, so a
    // refusal is logged once, here.
    if (!TWPresetManager::setPreset(preset, *sampler.unit(), &error) && error) TWLog(error->description());
}

std::optional<platform::PropertyList::Dictionary> TWSamplerPreset::preset(platform::SystemSampler& sampler) {
    return TWPresetManager::samplerPreset(*sampler.unit());
}
