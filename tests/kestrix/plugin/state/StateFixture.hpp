#pragma once
// The plug-in's state tests: full states written and read as JSON through nlohmann, converted as
// the LV2 layer converts them, preset objects, fixture banks in the test's resources folder, and
// the values of the unit's tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/PropertyListJSON.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"

namespace kxplugin_state {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline std::string identifier(BaseParameter parameter) {
    return std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key());
}

/// A preset object with a name and the given parameter values (other keys missing).
inline Json presetJson(const std::string& name, const std::vector<std::pair<BaseParameter, float>>& values) {
    Json pairs = Json::array();
    for (const auto& [parameter, value] : values) pairs.push_back({{"identifier", identifier(parameter)}, {"value", value}});
    return {{"name", name}, {"parameterValues", pairs}};
}

/// A full state as the unit would get it from the glue: the JSON text read as a dictionary.
inline platform::PropertyList::Dictionary stateFrom(const Json& json) {
    const auto value = platform::propertyListFromJSON(json.dump());
    if (!value || !value->dictionary()) {
        ADD_FAILURE() << "not a dictionary: " << json.dump();
        return {};
    }
    return *value->dictionary();
}

/// The unit's full state as nlohmann reads its JSON text.
inline Json jsonOf(const platform::PropertyList::Dictionary& state) {
    return Json::parse(platform::jsonFromPropertyList(state));
}

/// The tree value of a published control.
inline float treeValue(const Conductor& conductor, BaseParameter parameter) {
    return conductor.parameterTree->parameterWithAddress(parameter.address())->value();
}

/// Every tree value, in tree order.
inline std::vector<float> treeValues(const platform::ParameterTree& tree) {
    std::vector<float> values;
    for (const auto& parameter : tree.allParameters()) values.push_back(parameter->value());
    return values;
}

/// A whole preset object of the bank files, with a cutoff value of its own.
inline Json bankPreset(const std::string& uid, const std::string& name, std::int64_t position, float cutoff) {
    Json preset = store_fixtures::presetObject(uid, name, position);
    preset["parameterValues"] = Json::array({Json{{"identifier", identifier(BaseParameter::cutoff)}, {"value", cutoff}}});
    return preset;
}

/// Writes a factory bank file into `resources`/PresetBanks.
inline void writeBank(const fs::path& resources, const std::string& uuid, const std::string& name,
                      std::optional<int> number, const std::vector<Json>& presets) {
    Json bank{{"uuid", uuid}, {"name", name}, {"presets", presets}, {"canDelete", false}};
    if (number) bank["midiBankChangeNumber"] = *number;
    fs::create_directories(resources / "PresetBanks");
    std::ofstream(resources / "PresetBanks" / (name + ".zindle.bank.json"), std::ios::binary) << bank.dump();
}

/// Two numbered banks that both hold a preset at position 3 and a name twice, and a favourites
/// bank, which the store leaves out.
inline void writeFixtureBanks(const fs::path& resources) {
    writeBank(resources, "00000000-0000-4000-8000-000000000002", "Second", 1,
              {bankPreset("B-1", "Beta", 3, 0.55f), bankPreset("B-2", "Dup", 1, 0.65f)});
    writeBank(resources, "00000000-0000-4000-8000-000000000001", "First", 0,
              {bankPreset("A-1", "Pad \"Q\" \\ back", 3, 0.25f), bankPreset("A-2", "Dup", 5, 0.35f),
               bankPreset("A-3", "Line\nbreak \u00dcn\u00ef", 0, 0.45f)});
    writeBank(resources, "00000000-0000-4000-8000-000000000003", "Favorites", std::nullopt,
              {bankPreset("F-1", "Fav", 9, 0.75f)});
}

} // namespace kxplugin_state
