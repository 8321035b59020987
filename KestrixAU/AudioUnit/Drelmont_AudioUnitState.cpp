// The plug-in unit's presets, its state in a host's project and its overview list.
//
// Threads: the host's calls arrive on the main-queue thread (the LV2 glue moves them there); the
// conductor's current preset and loading live there too.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/PropertyListJSON.hpp"

namespace drelmont_state {

// fullState writes the first two keys and setFullState looks them up, so renaming one cuts off
// states already saved in projects. The turtle generator writes the same two as its own literals;
// change both places together.
constexpr const char* appStateKey = "appStatePreset";
constexpr const char* lastLoadedKey = "lastLoadedPreset";
// Read only as a fallback in setFullState; fullState never writes it.
constexpr const char* olderStateKey = "savedStatePresetDict";

/// The limits of a preset's dictionary form: the records' own.
platform::PropertyListJSONLimits presetLimits() {
    return {.maxBytes = static_cast<std::size_t>(platform::JsonStore::kOutsideFileLimit),
            .maxNesting = InstrumentPreset::kMaxNesting};
}

/// The preset's dictionary form; nothing when it cannot be encoded.
std::optional<platform::PropertyList> dictionaryOf(const InstrumentPreset& preset) {
    // The preset travels as JSON text. A failed encoding, a failed parse or a top level that is
    // not a dictionary gives nothing, so a caller that gets a value can store it as a dictionary
    // entry.
    const std::optional<std::string> text = preset.dictionaryRepresentation();
    if (!text) return std::nullopt;
    auto value = platform::propertyListFromJSON(*text, presetLimits());
    if (!value || !value->dictionary()) return std::nullopt;
    return value;
}

// The reverse of dictionaryOf: the dictionary is turned back into JSON text and the preset is read
// from that.
InstrumentPreset presetFrom(const platform::PropertyList::Dictionary& dictionary) {
    return kx::PresetFromDictionary(platform::jsonFromPropertyList(dictionary), true);
}

/// The name without its trailing stars, and one star.
std::string starredName(std::string_view name) {
    // "Lead**" has its last other character at 3, so four characters are kept and the result is
    // "Lead*": saving a starred preset again adds no second star. Inner stars stay, "A*B" giving
    // "A*B*". An empty name or one of stars alone finds npos and becomes "*".
    const std::size_t end = name.find_last_not_of('*');
    return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1)) + "*";
}

} // namespace drelmont_state

namespace dstate = drelmont_state;

std::vector<platform::AudioUnitPreset> Drelmont_AudioUnit::factoryPresets() const {
    std::vector<platform::AudioUnitPreset> result;
    if (!presetsList) return result;
    // The number is the preset's own position, not its index in this list.
    for (const InstrumentPreset& preset : presetsList->presets()) result.push_back({preset.position, preset.name});
    return result;
}

// The result holds a preset even without a conductor or a current preset: it is then a
// default-constructed one, not nullopt.
std::optional<platform::AudioUnitPreset> Drelmont_AudioUnit::currentPreset() const {
    platform::AudioUnitPreset result;
    if (conductor && conductor->currentPreset) {
        result.number = conductor->currentPreset->position;
        result.name = conductor->currentPreset->name;
    }
    return result;
}

void Drelmont_AudioUnit::setCurrentPreset(std::optional<platform::AudioUnitPreset> preset) {
    // Taken before the checks and held until the function returns, so loadPreset runs within it.
    const TWManagerContext::Use manager(managerContext_);
    if (!preset || !presetsList || !conductor) return;
    for (InstrumentPreset& candidate : presetsList->presets()) {
        // Only the name decides; the host's number is ignored. Of two presets with one name the
        // first in the list is loaded, and an unknown name changes nothing.
        if (candidate.name == preset->name) {
            conductor->loadPreset(std::move(candidate));
            return;
        }
    }
}

// Saves two views of the instrument: the controls as they stand now, and the preset they started
// from. An entry that cannot be encoded is left out without affecting the other, and without a
// conductor the dictionary is empty.
platform::PropertyList::Dictionary Drelmont_AudioUnit::fullState() const {
    platform::PropertyList::Dictionary state;
    if (!conductor) return state;
    const std::optional<InstrumentPreset>& current = conductor->currentPreset;

    // Read from the live controls rather than the current preset, so edits made since it was
    // loaded are saved.
    std::vector<ParameterValuePair> values;
    values.reserve(conductor->allParameterControls().size());
    for (const InstrumentParameter* control : conductor->allParameterControls())
        values.emplace_back(control->identifier(), control->param()->value());
    // Only the name, category and octave come from the current preset; the info text, modwheel
    // destination, the two zeros and the tempo are the same for every snapshot. With "Lead" loaded
    // the name is "Lead*"; with nothing loaded it is savedStateName, with category 0 and the
    // default octave.
    const InstrumentPreset snapshot = InstrumentPreset::snapshot(
        current ? dstate::starredName(current->name) : std::string(savedStateName), values,
        std::string(InstrumentPreset::kDefaultInfoText), ModwheelDestination::vibrato, 0, 0,
        InstrumentPreset::kDefaultTempo, current ? current->presetCategory : 0,
        current ? current->keyboardOctave : InstrumentPreset::kDefaultKeyboardOctave);

    if (auto dictionary = dstate::dictionaryOf(snapshot)) {
        state.emplace(dstate::appStateKey, std::move(*dictionary));
        deboogPrint("updating appStatePreset");
    }
    // Stored under its plain name and with its own values, next to the starred snapshot.
    if (current) {
        if (auto dictionary = dstate::dictionaryOf(*current)) {
            state.emplace(dstate::lastLoadedKey, std::move(*dictionary));
            deboogPrint("updating lastLoadedPreset");
        }
    }
    return state;
}

// Restores in two steps: the last loaded preset is handed to the conductor first, then the saved
// values are applied, at once or after restoreDelay. Swapping them would let the preset's load
// come after the values it should give way to. A missing state or conductor leaves everything as
// it is.
void Drelmont_AudioUnit::setFullState(const std::optional<platform::PropertyList::Dictionary>& state) {
    const TWManagerContext::Use manager(managerContext_);
    if (!state || !conductor) return;
    // An entry that is not a dictionary counts as absent, so the search moves on to the next form.
    // The pointer reaches into state and is good only during this call.
    const auto entry = [&](const char* key) -> const platform::PropertyList::Dictionary* {
        const auto found = state->find(key);
        return found != state->end() ? found->second.dictionary() : nullptr;
    };

    if (const platform::PropertyList::Dictionary* last = entry(dstate::lastLoadedKey)) {
        InstrumentPreset preset = dstate::presetFrom(*last);
        deboogPrint("got last loaded uuid " + preset.uid);
        conductor->loadPreset(std::move(preset));
    }

    // The first form found wins: the current key, then the older key, then the whole state read as
    // one preset dictionary.
    InstrumentPreset values("");
    if (const platform::PropertyList::Dictionary* saved = entry(dstate::appStateKey)) {
        deboogPrint("getting values from saved state in correct key");
        values = dstate::presetFrom(*saved);
    } else if (const platform::PropertyList::Dictionary* older = entry(dstate::olderStateKey)) {
        deboogPrint("getting values from saved state in v1.0 key");
        values = dstate::presetFrom(*older);
    } else {
        deboogPrint("getting values from saved state in old style no key");
        values = dstate::presetFrom(*state);
    }

    // Free-wheeling on host time, or before the host's first block, the values apply at once: the
    // next block renders them.
    if (conductor->loadsAtOnceOnHostTime()) {
        conductor->applyPresetParameterValues(values);
        conductor->adoptRestoredPreset(values);
        return;
    }
    // The queued task holds the unit weakly, so a unit closed during the delay is not kept alive
    // and the task then does nothing. The values are moved into the task because this call has
    // returned by the time it runs.
    const std::weak_ptr<platform::AudioUnit> weakUnit = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(restoreDelay, [weakUnit, values = std::move(values)] {
        const auto unit = weakUnit.lock();
        if (!unit) return;
        // The cast holds because the weak pointer was taken from this class's own object. The
        // conductor is looked up when the task runs, and the copy keeps it alive through both
        // calls.
        const std::shared_ptr<Conductor> restoring = static_cast<Drelmont_AudioUnit&>(*unit).conductor;
        if (!restoring) return;
        restoring->applyPresetParameterValues(values);
        restoring->adoptRestoredPreset(values);
    });
}

std::vector<platform::AUParameterAddress> Drelmont_AudioUnit::parametersForOverview(std::int64_t count) const {
    deboogPrint("Host wants the best " + std::to_string(count) + " parameters");
    if (!conductor) return {};
    const Conductor& c = *conductor;
    const auto addresses = [](std::initializer_list<const InstrumentParameter*> controls) {
        std::vector<platform::AUParameterAddress> result;
        for (const InstrumentParameter* control : controls) result.push_back(control->baseParameter().address());
        return result;
    };
    // The four hand-picked lists are not all prefixes of each other: 3 leaves out the cutoff that
    // 1 and 4 begin with, while the list for 8 begins with the one for 4.
    switch (count) {
    case 1: return addresses({&c.cutoffControl});
    case 3: return addresses({&c.volumeMasterControl, &c.limiterControl, &c.layerMixControl});
    case 4: return addresses({&c.cutoffControl, &c.rezControl, &c.volumeMasterControl, &c.limiterControl});
    case 8:
        return addresses({&c.cutoffControl, &c.rezControl, &c.volumeMasterControl, &c.limiterControl,
                          &c.layer1VolumeControl, &c.layer2VolumeControl, &c.layerMixControl, &c.layer1DetuneControl});
    default: break;
    }
    // Other counts take the tree's order: 6 gives its first six addresses, a count beyond its size
    // gives them all, and zero or less gives none.
    std::vector<platform::AUParameterAddress> result;
    if (count <= 0 || !c.parameterTree) return result;
    for (const auto& parameter : c.parameterTree->allParameters()) {
        if (static_cast<std::int64_t>(result.size()) >= count) break;
        result.push_back(parameter->address());
    }
    return result;
}
