// kestrix_lv2_turtle <bundle folder> [<resources folder>]: writes the bundle's manifest.ttl and
// kestrix.ttl from the instrument's parameter tree (switches toggled, choices enumerations
// labelled with the parameters' value texts), and presets.ttl with one preset per preset of the
// resources folder's banks (none without the folder): its port values and a state that names
// the preset and holds it whole, so it restores without the instance's stored banks. The build
// runs it after linking the generator, on the bundle's own resources.
//
// The tree comes from a conductor on an offline engine with the in-process MIDI back end: no
// device is opened. Every folder the engine may touch (home, XDG folders, temporary files,
// resources) points into a private temporary folder removed on exit, and the main queue is never
// pumped, so the conductor's delayed loading tasks never run. Each file is written beside its
// final name and renamed over it, so a failed run leaves the previous text or none.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

namespace fs = std::filesystem;

const platform::LV2PluginDescription kDescription{kestrix_plugin::pluginURI, "Kestrix", "kestrix.so", "kestrix.ttl"};
const std::string kUIBinaryFileName = "kestrix_ui.so";
const std::string kPresetsFileName = "presets.ttl";

/// A fresh folder holding every folder the engine may use, removed when it goes.
class PrivateFolders {
public:
    PrivateFolders() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/kx-lv2-turtle-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
        root_ = name.data();
        static constexpr std::array<std::array<const char*, 2>, 6> kVariables{{{"HOME", "home"},
                                                                                {"XDG_CONFIG_HOME", "config"},
                                                                                {"XDG_DATA_HOME", "data"},
                                                                                {"XDG_CACHE_HOME", "cache"},
                                                                                {"TMPDIR", "tmp"},
                                                                                {"KX_RESOURCES_DIR", "resources"}}};
        for (const auto& [variable, folder] : kVariables) {
            fs::create_directories(root_ / folder);
            ::setenv(variable, (root_ / folder).c_str(), 1);
        }
        platform::Paths::forget();
    }
    ~PrivateFolders() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    fs::path root_;
};

// The parameters a host shows as on/off switches: every parameter whose texts are two states.
bool isSwitch(BaseParameter parameter) {
    if (parameter.range().lowerBound != 0 || parameter.range().upperBound != 1) return false;
    const std::string off = parameter.valueText(0.0f), on = parameter.valueText(1.0f);
    return (off == "Off" || off == "Base") && on != off && parameter.valueText(0.5f) == on;
}

// A port's choices: the whole numbers of the parameter's range (a plain index each), the 17
// musical divisions (only those, or as labels of a rate that also runs free), the LFO
// destinations, or none.
enum class Choices { none, indices, divisions, divisionLabels, lfoDestinations };

Choices choicesOf(BaseParameter parameter) {
    using P = BaseParameter;
    switch (parameter.value()) {
    case P::layer1Waveform: case P::layer2Waveform: case P::lfo1Waveform: case P::lfo2Waveform:
    case P::lfo3Waveform: case P::layer1FilterType: case P::layer2FilterType: case P::lfo1Mode:
    case P::lfo2Mode: case P::lfo3Mode: case P::fmDestination: case P::seqDestination: case P::unisonType:
    case P::arpType: case P::crushBitRate: case P::filterTracking: case P::modwheelDestination:
        return Choices::indices;
    case P::seqDivision:
        return Choices::divisions;
    case P::autopanRate: case P::chorusRate: case P::flangerRate: case P::lfo1Rate: case P::lfo2Rate:
    case P::lfo3Rate: case P::tremoloRate: case P::voiceVibratoRate: case P::delayTime:
        return Choices::divisionLabels;
    case P::lfo1Dest1Param: case P::lfo1Dest2Param: case P::lfo2Dest1Param: case P::lfo2Dest2Param:
    case P::lfo3Dest1Param: case P::lfo3Dest2Param:
        return Choices::lfoDestinations;
    default:
        return Choices::none;
    }
}

/// A port's hints from its parameter: switches toggled; choices an enumeration of their value
/// texts; the rates that may follow the tempo labelled with the divisions (they also take any
/// value); the layers' sounds defaulting to the instrument's first sounds.
platform::LV2PortHints portHints(const platform::Parameter& port) {
    platform::LV2PortHints hints;
    const std::optional<BaseParameter> found = BaseParameter::fromAddress(port.address());
    if (!found) return hints;
    const BaseParameter parameter = *found;
    switch (parameter.value()) {
    case BaseParameter::layer1Sound:
    case BaseParameter::layer2Sound: hints.defaultValue = parameter.defaultValue(); break;
    default: break;
    }
    if (isSwitch(parameter)) {
        hints.toggled = hints.integer = true;
        return hints;
    }
    switch (choicesOf(parameter)) {
    case Choices::indices: {
        hints.enumeration = true;
        const auto last = static_cast<int>(parameter.range().upperBound - parameter.range().lowerBound);
        const bool byIndex = parameter == BaseParameter::modwheelDestination;
        for (int index = 0; index <= last; ++index) {
            // The engine truncates the plain value: a position that falls just short of the
            // whole number moves up to the next float.
            const double whole = parameter.range().lowerBound + index;
            float value = parameter.normalized(whole);
            if (parameter.plainValue(value) < whole) value = std::nextafter(value, 2.0f);
            hints.scalePoints.push_back({value, parameter.valueText(byIndex ? static_cast<float>(index) : value)});
        }
        break;
    }
    case Choices::divisions:
    case Choices::divisionLabels:
        hints.enumeration = choicesOf(parameter) == Choices::divisions;
        for (int index = 0; index <= 16; ++index) {
            const float value = static_cast<float>(index) / 16.0f;
            hints.scalePoints.push_back({value, parameter.valueText(value)});
        }
        break;
    case Choices::lfoDestinations: {
        hints.enumeration = true;
        const auto& destinations = HalvorInstrument::lfoDestinationList();
        for (std::size_t index = 0; index < destinations.size(); ++index) {
            hints.scalePoints.push_back({static_cast<float>(index), std::string(destinations[index].displayName())});
        }
        break;
    }
    case Choices::none: break;
    }
    // An enumeration's default is one of its values: the one named as the current value is.
    if (hints.enumeration && choicesOf(parameter) != Choices::lfoDestinations) {
        const float value = hints.defaultValue.value_or(port.value());
        const std::string label = parameter.valueText(value);
        const auto same = [&](const platform::LV2ScalePoint& point) { return point.value == value; };
        const auto named = [&](const platform::LV2ScalePoint& point) { return point.label == label; };
        const auto& points = hints.scalePoints;
        if (std::none_of(points.begin(), points.end(), same)) {
            if (const auto point = std::find_if(points.begin(), points.end(), named); point != points.end())
                hints.defaultValue = point->value;
        }
    }
    return hints;
}

/// The value each port takes with the preset: its pair's (the first for the identifier), else the
/// parameter's default, as the conductor applies a preset; held within the port's range. A value
/// that is not finite leaves the port out.
std::vector<std::pair<std::string, float>> presetPortValues(const InstrumentPreset& preset,
                                                            const platform::ParameterTree& tree) {
    std::vector<std::pair<std::string, float>> values;
    for (const auto& port : tree.allParameters()) {
        const std::optional<BaseParameter> parameter = BaseParameter::fromAddress(port->address());
        if (!parameter) continue;
        float value = parameter->defaultValue();
        for (const ParameterValuePair& pair : preset.parameterValues) {
            if (pair.identifier() == port->identifier()) {
                value = pair.value();
                break;
            }
        }
        if (!std::isfinite(value)) continue;
        values.emplace_back(port->identifier(), std::clamp(value, port->minValue(), port->maxValue()));
    }
    return values;
}

/// The full state the plug-in saves right after loading the preset: the preset as the last
/// loaded one and as the values to restore. Nothing when the preset cannot be encoded.
std::optional<std::string> presetFullState(const InstrumentPreset& preset) {
    const std::optional<std::string> dictionary = preset.dictionaryRepresentation();
    if (!dictionary) return std::nullopt;
    const nlohmann::json object = nlohmann::json::parse(*dictionary);
    return nlohmann::json{{"appStatePreset", object}, {"lastLoadedPreset", object}}.dump();
}

/// One preset per preset of the banks in `resources` (loaded by a store on the private folders,
/// whose container is empty), in the store's order: its port values and a state that names it
/// and holds it whole. A preset's URI is made from its uid, numbered on when an earlier preset
/// took it.
std::vector<platform::LV2PresetDescription> bundlePresets(const fs::path& resources,
                                                          const platform::ParameterTree& tree) {
    ::setenv("KX_RESOURCES_DIR", resources.c_str(), 1);
    platform::Paths::forget();
    const PresetsManager store;
    std::vector<platform::LV2PresetDescription> result;
    std::set<std::string> uris;
    const std::string nameProperty = kDescription.uri + platform::LV2StateProperty::CurrentPreset;
    const std::string stateProperty = kDescription.uri + platform::LV2StateProperty::FullState;
    for (const InstrumentPreset& preset : store.presets()) {
        std::string uri = platform::lv2PresetURI(kDescription, preset.uid);
        for (int n = 2; !uris.insert(uri).second; ++n) {
            uri = platform::lv2PresetURI(kDescription, preset.uid + "-" + std::to_string(n));
        }
        platform::LV2PresetDescription description{uri, preset.name, {{nameProperty, preset.name}}, {}};
        if (const std::optional<std::string> state = presetFullState(preset)) {
            description.stringProperties.emplace_back(stateProperty, *state);
        }
        description.portValues = presetPortValues(preset, tree);
        result.push_back(std::move(description));
    }
    return result;
}

/// The screens: an X11 UI in a module of its own (beside the sound's, which it needs), which
/// reaches the instance through instance-access and is driven by the host's idle calls.
std::string uiManifestTurtle() {
    const std::string plugin = std::string("<") + kestrix_plugin::pluginURI + ">";
    const std::string ui = std::string("<") + kestrix_plugin::uiURI + ">";
    return "\n@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n" +
           plugin + "\n    ui:ui " + ui + " .\n\n" + ui +
           "\n"
           "    a ui:X11UI ;\n"
           "    ui:binary <" + kUIBinaryFileName + "> ;\n"
           "    lv2:requiredFeature ui:idleInterface, <http://lv2plug.in/ns/ext/instance-access> ;\n"
           "    lv2:optionalFeature ui:parent, ui:resize, urid:map ;\n"
           "    lv2:extensionData ui:idleInterface, ui:showInterface, ui:resize .\n";
}

/// The plug-in's link to its screens, for kestrix.ttl.
std::string uiLinkTurtle() {
    return std::string("\n@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n<") + kestrix_plugin::pluginURI +
           ">\n    ui:ui <" + kestrix_plugin::uiURI + "> .\n";
}

/// Writes `text` to folder/name through a temporary file beside it.
void writeFile(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path target = folder / name;
    const fs::path partial = folder / (name + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, target);
}

int generate(const fs::path& bundle, const std::optional<fs::path>& resources) {
    const PrivateFolders folders;
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    platform::MainQueue::bindToCurrentThread();
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 4096);
    TWManager::setEngine(engine);

    std::string plugin;
    std::vector<platform::LV2PresetDescription> presets;
    {
        const std::shared_ptr<Conductor> conductor = Conductor::make();
        plugin = platform::lv2PluginTurtle(kDescription, *conductor->parameterTree, &portHints);
        if (resources) presets = bundlePresets(*resources, *conductor->parameterTree);
    }
    tw::manager::resetState();
    engine.reset();

    const std::string manifest =
        platform::lv2ManifestTurtle(kDescription, presets, kPresetsFileName) + uiManifestTurtle();
    plugin += uiLinkTurtle();
    const std::string presetsText = platform::lv2PresetsTurtle(kDescription, presets);

    fs::create_directories(bundle);
    writeFile(bundle, kPresetsFileName, presetsText);
    writeFile(bundle, kDescription.pluginFileName, plugin);
    writeFile(bundle, "manifest.ttl", manifest);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kestrix_lv2_turtle <bundle folder> [<resources folder>]\n");
        return 2;
    }
    try {
        return generate(fs::absolute(argv[1]), argc == 3 ? std::optional(fs::absolute(argv[2])) : std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrix_lv2_turtle: %s\n", error.what());
        return 1;
    }
}
