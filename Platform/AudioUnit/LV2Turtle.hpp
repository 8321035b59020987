#pragma once
// The LV2 bundle's Turtle text: the manifest and the plug-in's description, its control ports
// generated from a unit's parameter tree.
//
// Port layout, shared with the glue: two audio outputs, the atom input (MIDI and time:Position),
// the free-wheeling control, then one control input per parameter in tree order
// (ParameterTree::allParameters()).
//
// Built off the render thread (the bundle's generator); allocation is fine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"

namespace platform {

namespace LV2Port {
inline constexpr std::uint32_t LeftOutput = 0;
inline constexpr std::uint32_t RightOutput = 1;
inline constexpr std::uint32_t Events = 2;
inline constexpr std::uint32_t FreeWheeling = 3;
/// The index of the tree's first parameter; the i-th parameter is FirstParameter + i.
inline constexpr std::uint32_t FirstParameter = 4;
} // namespace LV2Port

/// The symbols of the fixed ports; a parameter may not take one of them.
namespace LV2PortSymbol {
inline constexpr const char* LeftOutput = "out_left";
inline constexpr const char* RightOutput = "out_right";
inline constexpr const char* Events = "events_in";
inline constexpr const char* FreeWheeling = "free_wheeling";
} // namespace LV2PortSymbol

struct LV2PluginDescription {
    /// The plug-in's URI (absolute).
    std::string uri;
    /// doap:name.
    std::string name;
    /// The shared library's file name in the bundle, e.g. "kestrix.so".
    std::string binaryFileName;
    /// The plug-in's Turtle file name in the bundle, e.g. "kestrix.ttl".
    std::string pluginFileName;
};

/// One preset of the bundle: the values a host writes to its control ports and a state of string
/// properties, restored through the plug-in's state:interface.
struct LV2PresetDescription {
    /// The preset's URI (absolute).
    std::string uri;
    /// rdfs:label.
    std::string label;
    /// The state's properties: each an absolute property URI and its text (an atom:String).
    std::vector<std::pair<std::string, std::string>> stringProperties;
    /// Control port values (pset:value), each a port symbol and its value.
    std::vector<std::pair<std::string, float>> portValues;
};

/// manifest.ttl: the plug-in's types, its binary and its Turtle file, and each preset as a
/// pset:Preset applying to the plug-in whose description is in `presetsFileName`. Throws Error
/// (OS-status domain, -50) when the URI or a file name cannot be written as an IRI or the name is
/// not UTF-8.
std::string lv2ManifestTurtle(const LV2PluginDescription& description,
                              const std::vector<LV2PresetDescription>& presets = {},
                              const std::string& presetsFileName = "presets.ttl");

/// The presets' Turtle file: each preset's label, the plug-in it applies to, its port values and
/// its state. Throws Error (OS-status domain, -50) naming the preset when its URI or a property
/// URI cannot be written as an IRI, two presets share a URI, a label or text is not UTF-8, a port
/// symbol is not an LV2 symbol or a port value is not finite. Quotes, backslashes and control
/// characters in texts are escaped.
std::string lv2PresetsTurtle(const LV2PluginDescription& description, const std::vector<LV2PresetDescription>& presets);

/// A stable preset URI: <plugin URI>#preset- and the key with every byte other than ASCII letters,
/// digits, '-' and '_' written as %XX.
std::string lv2PresetURI(const LV2PluginDescription& description, std::string_view key);

/// A labelled value of a control port (lv2:scalePoint).
struct LV2ScalePoint {
    float value;
    std::string label;
};

/// How a host's generic interface shows a control port, beyond the parameter's range.
struct LV2PortHints {
    /// lv2:default; the parameter's current value when none.
    std::optional<float> defaultValue;
    /// lv2:toggled: off at or below zero, on above.
    bool toggled = false;
    /// lv2:integer (indexed parameters always have it).
    bool integer = false;
    /// lv2:enumeration: the port takes only its scale points' values.
    bool enumeration = false;
    std::vector<LV2ScalePoint> scalePoints;
};

/// The hints of one parameter's port.
using LV2PortHintsFunction = std::function<LV2PortHints(const Parameter& parameter)>;

/// The plug-in's Turtle file, declaring the state:interface extension. Each parameter becomes a
/// control input: its identifier the port symbol, its display name the port name, its range the
/// port's range, its current value (or the hints' default) the default, lv2:integer when its unit
/// is indexed, and the properties and scale points `hints` gives it. Throws Error (OS-status
/// domain, -50) naming the parameter when its identifier is not an LV2 symbol or repeats another
/// port's, its range, default or a scale point's value is not finite, its minimum exceeds its
/// maximum, its default or a scale point lies outside the range, an enumeration has no scale
/// points, or its name or a label is not UTF-8; and as lv2ManifestTurtle for the description.
std::string lv2PluginTurtle(const LV2PluginDescription& description, const ParameterTree& tree,
                            const LV2PortHintsFunction& hints = {});

} // namespace platform
