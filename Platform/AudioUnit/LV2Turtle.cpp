/*
 * Builds the Turtle text of an LV2 bundle in memory: the manifest, the plug-in's description with
 * its ports and state keys, and the presets. Text from the caller passes through a few gates
 * before it is written: iri() for references, isSymbol() for port symbols and checkedName() for
 * readable strings. The first value that fails throws, so a caller gets a whole document or none.
 * The texts refer to one another by the plug-in URI and the preset URIs, so they must be made from
 * the same description and presets. No state is kept between calls.
 */
#include "Platform/AudioUnit/LV2Turtle.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"

namespace platform {

namespace {

// Returns the error instead of throwing it, so that each call site reads as a throw and visibly
// ends its path.
Error turtleError(const std::string& why) {
    return Error(kOSStatusErrorDomain, -50, {{kLocalizedDescriptionKey, "LV2 bundle text: " + why}});
}

// Decodes each sequence to its code point, because the bit patterns alone would let overlong forms
// and surrogates through. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // least is the smallest code point that needs this many bytes. The bytes C0 AF decode
            // to 0x2F, which is below 0x80, so line by line they look well formed but are refused
            // as overlong.
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte with no lead (0x80 to 0xBF) or a byte from 0xF8 up ends here.
            return false;
        }
        // A sequence cut off by the end of the text. The loop keeps i below size(), so the
        // subtraction cannot wrap, and the reads at i + k below stay inside the text.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A quoted Turtle string; UTF-8 passes through, the rest that cannot stand raw is escaped.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would
            // be negative there, count as below 0x20 and be escaped one by one.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

// An IRI reference; refuses the characters an IRIREF cannot hold.
std::string iri(std::string_view text, const char* what) {
    // No scheme is asked for, so a plain file name passes as a relative reference. Nothing is
    // escaped either: a name with a space is refused, and the caller must percent-encode it first.
    if (text.empty()) throw turtleError(std::string(what) + " is empty");
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || std::string_view("<>\"{}|^`\\").find(c) != std::string_view::npos) {
            throw turtleError(std::string(what) + " \"" + std::string(text) + "\" is not a valid IRI");
        }
    }
    if (!isValidUtf8(text)) throw turtleError(std::string(what) + " is not UTF-8");
    return "<" + std::string(text) + ">";
}

// The ranges are spelled out so that the locale has no say in what counts as a letter. "osc_1"
// passes; "1osc" and the empty text do not.
bool isSymbol(std::string_view text) {
    if (text.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(text[0])) return false;
    for (const char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// literal() copies bytes from 0x80 up as they are, so the encoding has to be checked here first.
// An empty name is allowed and gives an empty string.
std::string checkedName(const std::string& name, const char* what) {
    if (!isValidUtf8(name)) throw turtleError(std::string(what) + " is not UTF-8");
    return literal(name);
}

// Returns one parameter's port as a bracketed node without a separator around it, and records its
// symbol in symbols. The index must be at least LV2Port::FirstParameter, or the unsigned
// subtraction for the error text wraps.
std::string controlPort(const Parameter& parameter, const LV2PortHints& hints, std::uint32_t index,
                        std::set<std::string>& symbols) {
    const std::string& symbol = parameter.identifier();
    const std::string named = "parameter " + std::to_string(index - LV2Port::FirstParameter) + " \"" + symbol + "\"";
    if (!isSymbol(symbol)) throw turtleError(named + ": the identifier is not an LV2 symbol");
    // The insertion is both the test and the record. The set starts with the fixed ports' symbols,
    // so a parameter cannot take one of those either.
    if (!symbols.insert(symbol).second) throw turtleError(named + ": the symbol is already taken by another port");
    const float min = parameter.minValue(), max = parameter.maxValue();
    // Without a hint, the default is the parameter's value at the time of the call, so the tree
    // should hold its initial values when the text is made.
    const float value = hints.defaultValue.value_or(parameter.value());
    // This must come before the range checks: a NaN compares false with everything and would pass
    // both of them.
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(value)) {
        throw turtleError(named + ": the range or the value is not finite");
    }
    if (min > max) throw turtleError(named + ": the minimum exceeds the maximum");
    if (value < min || value > max) throw turtleError(named + ": the value lies outside the range");
    if (hints.enumeration && hints.scalePoints.empty()) throw turtleError(named + ": an enumeration without values");
    const std::string name = checkedName(parameter.displayName(), (named + ": the name").c_str());

    std::string port = "[\n"
                       "        a lv2:InputPort, lv2:ControlPort ;\n";
    port += "        lv2:index " + std::to_string(index) + " ;\n";
    port += "        lv2:symbol \"" + symbol + "\" ;\n";
    port += "        lv2:name " + name + " ;\n";
    port += "        lv2:default " + numberText(value) + " ;\n";
    port += "        lv2:minimum " + numberText(min) + " ;\n";
    // No separator follows the maximum, because the properties and scale points after it are
    // optional and each brings its own leading " ;".
    port += "        lv2:maximum " + numberText(max);
    std::string properties;
    const auto property = [&properties](const char* uri) { properties += (properties.empty() ? "" : ", ") + std::string(uri); };
    if (hints.toggled) property("lv2:toggled");
    // An indexed parameter is marked as integer even when the hints don't say so.
    if (hints.integer || parameter.unit() == ParameterUnit::Indexed) property("lv2:integer");
    if (hints.enumeration) property("lv2:enumeration");
    if (!properties.empty()) port += " ;\n        lv2:portProperty " + properties;
    // The first scale point opens the predicate and later ones continue its object list with a
    // comma, so with no points nothing is written.
    const char* separator = " ;\n        lv2:scalePoint ";
    for (const LV2ScalePoint& point : hints.scalePoints) {
        if (!std::isfinite(point.value) || point.value < min || point.value > max) {
            throw turtleError(named + ": the scale point \"" + point.label + "\" lies outside the range");
        }
        port += separator;
        port += "[ rdfs:label " + checkedName(point.label, (named + ": a scale point's label").c_str()) +
                " ; rdf:value " + numberText(point.value) + " ]";
        separator = " , ";
    }
    return port + "\n    ]";
}

} // namespace

std::string lv2ManifestTurtle(const LV2PluginDescription& description,
                              const std::vector<LV2PresetDescription>& presets, const std::string& presetsFileName) {
    std::string text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    const std::string plugin = iri(description.uri, "the plug-in URI");
    text += plugin + "\n";
    text += "    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
    text += "    lv2:binary " + iri(description.binaryFileName, "the binary file name") + " ;\n";
    text += "    rdfs:seeAlso " + iri(description.pluginFileName, "the plug-in file name") + " .\n";
    // Without presets the file name is neither checked nor used, so it may be empty.
    if (presets.empty()) return text;
    const std::string file = iri(presetsFileName, "the presets file name");
    std::set<std::string> uris;
    for (const LV2PresetDescription& preset : presets) {
        // In RDF, two entries with one URI would merge into a single preset that carries the
        // statements of both.
        if (!uris.insert(preset.uri).second) throw turtleError("the preset URI \"" + preset.uri + "\" repeats");
        text += "\n" + iri(preset.uri, "a preset URI") + "\n";
        text += "    a pset:Preset ;\n";
        text += "    lv2:appliesTo " + plugin + " ;\n";
        // The manifest only announces the preset; its label and values are in the file named here,
        // as lv2PresetsTurtle() writes them.
        text += "    rdfs:seeAlso " + file + " .\n";
    }
    return text;
}

// Each preset is one subject whose optional statements start with " ;", and the closing " ." comes
// last whichever of them are present. An empty list gives just the prefixes.
std::string lv2PresetsTurtle(const LV2PluginDescription& description, const std::vector<LV2PresetDescription>& presets) {
    std::string text = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
    const std::string plugin = iri(description.uri, "the plug-in URI");
    std::set<std::string> uris;
    for (const LV2PresetDescription& preset : presets) {
        const std::string named = "the preset \"" + preset.uri + "\"";
        if (!uris.insert(preset.uri).second) throw turtleError(named + " repeats");
        text += "\n" + iri(preset.uri, "a preset URI") + "\n";
        text += "    a pset:Preset ;\n";
        text += "    lv2:appliesTo " + plugin + " ;\n";
        text += "    rdfs:label " + checkedName(preset.label, (named + ": the label").c_str());
        for (const auto& [symbol, value] : preset.portValues) {
            // Only the symbol's form is checked, since the parameter tree is not at hand here: the
            // caller must see that the plug-in has such a port.
            if (!isSymbol(symbol)) throw turtleError(named + ": the port symbol \"" + symbol + "\" is not an LV2 symbol");
            if (!std::isfinite(value)) throw turtleError(named + ": the value of port \"" + symbol + "\" is not finite");
            text += " ;\n    lv2:port [ lv2:symbol \"" + symbol + "\" ; pset:value " + numberText(value) + " ]";
        }
        // The state node is left out altogether when there are no properties. Their keys are
        // written as full IRIs, so a prefixed name would not be expanded.
        if (!preset.stringProperties.empty()) {
            text += " ;\n    state:state [";
            const char* separator = "\n";
            for (const auto& [property, value] : preset.stringProperties) {
                text += separator;
                text += "        " + iri(property, (named + ": a property").c_str()) + " " +
                        checkedName(value, (named + ": a text").c_str());
                separator = " ;\n";
            }
            text += "\n    ]";
        }
        text += " .\n";
    }
    return text;
}

// Distinct keys give distinct URIs, because the percent sign is itself escaped, as %25. "Warm Pad"
// ends in #preset-Warm%20Pad. The plug-in URI goes in as it is and is checked when the result
// passes through iri().
std::string lv2PresetURI(const LV2PluginDescription& description, std::string_view key) {
    std::string uri = description.uri + "#preset-";
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            uri += c;
        } else {
            // Room for the percent sign, two digits and the null. The unsigned value keeps it at
            // two digits: the UTF-8 bytes of "é" become %C3%A9, where a negative char would widen
            // to eight.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(u));
            uri += escaped;
        }
    }
    return uri;
}

// Parameters get consecutive indices in the order of allParameters(), the third one FirstParameter
// + 2. Hosts connect ports by index, so adding or moving a parameter shifts those after it, and
// the text must be made again to match the plug-in.
std::string lv2PluginTurtle(const LV2PluginDescription& description, const ParameterTree& tree,
                            const LV2PortHintsFunction& hints) {
    std::set<std::string> symbols{LV2PortSymbol::LeftOutput, LV2PortSymbol::RightOutput, LV2PortSymbol::Events,
                                  LV2PortSymbol::FreeWheeling};
    std::string ports;
    std::uint32_t index = LV2Port::FirstParameter;
    for (const auto& parameter : tree.allParameters()) {
        // The leading comma is right for the first parameter too, since the fixed ports come
        // before it in the list. An empty hints function means default hints.
        ports += " , " + controlPort(*parameter, hints ? hints(*parameter) : LV2PortHints{}, index++, symbols);
    }

    std::string text = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                       "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                       "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                       "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
    text += iri(description.uri, "the plug-in URI") + "\n";
    text += "    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
    text += "    doap:name " + checkedName(description.name, "the plug-in name") + " ;\n";
    // These lines promise the host what the glue does: it needs urid:map, reads the nominal block
    // length from the options and offers the state interface. A change there has to be repeated
    // here.
    text += "    lv2:requiredFeature urid:map ;\n"
            "    lv2:optionalFeature lv2:hardRTCapable, opts:options ;\n"
            "    opts:supportedOption bufsz:nominalBlockLength ;\n"
            "    lv2:extensionData state:interface ;\n";
    // Index and symbol come from the shared constants, so the text cannot drift from the layout
    // that connect_port uses.
    const auto fixed = [](std::uint32_t port, const char* symbol) {
        return "        lv2:index " + std::to_string(port) + " ;\n        lv2:symbol \"" + symbol + "\" ;\n";
    };
    text += "    lv2:port [\n"
            "        a lv2:OutputPort, lv2:AudioPort ;\n" +
            fixed(LV2Port::LeftOutput, LV2PortSymbol::LeftOutput) +
            "        lv2:name \"Left\"\n"
            "    ] , [\n"
            "        a lv2:OutputPort, lv2:AudioPort ;\n" +
            fixed(LV2Port::RightOutput, LV2PortSymbol::RightOutput) +
            "        lv2:name \"Right\"\n"
            "    ] , [\n"
            "        a lv2:InputPort, atom:AtomPort ;\n" +
            fixed(LV2Port::Events, LV2PortSymbol::Events) +
            "        lv2:name \"Events\" ;\n"
            "        atom:bufferType atom:Sequence ;\n"
            "        atom:supports midi:MidiEvent, time:Position ;\n"
            "        lv2:designation lv2:control\n"
            "    ] , [\n"
            "        a lv2:InputPort, lv2:ControlPort ;\n" +
            fixed(LV2Port::FreeWheeling, LV2PortSymbol::FreeWheeling) +
            "        lv2:name \"Free-wheeling\" ;\n"
            "        lv2:designation lv2:freeWheeling ;\n"
            "        lv2:portProperty lv2:toggled, lv2:integer ;\n"
            "        lv2:default 0 ;\n"
            "        lv2:minimum 0 ;\n"
            "        lv2:maximum 1\n"
            "    ]" +
            ports + " .\n";
    // The state's keys, declared so that a saved state or preset that uses them validates.
    const auto stateKey = [&](const char* key, const char* label, const char* comment) {
        // The label and comment are inserted without escaping, so they must hold no quote,
        // backslash or line break. The keys are the constants the glue's save and restore use, and
        // the range matches the atom:String they expect.
        return "\n" + iri(description.uri + key, "a state key") + "\n    a rdf:Property ;\n    rdfs:label \"" + label +
               "\" ;\n    rdfs:comment \"" + comment + "\" ;\n    rdfs:range atom:String .\n";
    };
    text += stateKey(LV2StateProperty::CurrentPreset, "current preset",
                     "The name of the preset the instrument's state was last loaded from.");
    text += stateKey(LV2StateProperty::FullState, "full state",
                     "The instrument's whole state: its settings and the preset it holds, as JSON text.");
    return text;
}

} // namespace platform
