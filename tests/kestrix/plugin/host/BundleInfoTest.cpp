// The built bundle as hosts read it, against the instrument's parameter tree made here: lilv's
// model of the bundle alone, lv2info's report with LV2_PATH at the bundle's folder alone, and
// the module's dynamic symbols as nm lists them.

#include <gtest/gtest.h>

#include <elf.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/support/ChildProcess.hpp"

namespace kestrix_bundle_info_test {

using namespace kestrix_lv2_host;

constexpr std::size_t kTreeSize = 167;
constexpr std::uint32_t kFixedPorts = 4;
/// Debian's folder of the LV2 specification bundles (lv2core's plug-in classes among them).
constexpr const char* kSpecificationBundles = "/usr/lib/lv2";

/// The tree a freshly made conductor publishes, made once for the suite.
class KestrixLV2Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    static std::vector<std::shared_ptr<platform::Parameter>> parameters() {
        return env_->conductor->parameterTree->allParameters();
    }

private:
    static inline kxtest::ConductorEnvironment* env_ = nullptr;
};

/// The layers' sounds, whose ports default to the first sounds rather than the tree's value.
bool isSound(const platform::Parameter& parameter) {
    return parameter.address() == BaseParameter::layer1Sound || parameter.address() == BaseParameter::layer2Sound;
}

std::string text(const LilvNode* node) { return node != nullptr ? lilv_node_as_string(node) : std::string(); }

// The plug-in's class, feature, the fixed ports and one control port per tree parameter in tree
// order, read from lilv's model of the bundle's files.
TEST_F(KestrixLV2Bundle, LilvReadsTheFixedPortsAndTheTreesControls) {
    const BundleWorld bundle;
    const LilvPlugin* plugin = bundle.plugin();
    ASSERT_NE(plugin, nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const auto tree = parameters();
    ASSERT_EQ(tree.size(), kTreeSize);

    const Node name(lilv_plugin_get_name(plugin));
    EXPECT_EQ(text(name.get()), "Kestrix");
    const Node rdfType = bundle.uri_(LILV_NS_RDF "type");
    const Node instrument = bundle.uri_(LV2_CORE__InstrumentPlugin);
    LilvNodes* types = lilv_plugin_get_value(plugin, rdfType.get());
    EXPECT_TRUE(lilv_nodes_contains(types, instrument.get()));
    lilv_nodes_free(types);
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    ASSERT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_EQ(text(lilv_nodes_get_first(required)), LV2_URID__map);
    lilv_nodes_free(required);
    const std::string binary = text(lilv_plugin_get_library_uri(plugin));
    EXPECT_EQ(binary, "file://" + (bundleDir() / "kestrix.so").string());

    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kFixedPorts + kTreeSize);
    const Node input = bundle.uri_(LV2_CORE__InputPort), output = bundle.uri_(LV2_CORE__OutputPort);
    const Node audio = bundle.uri_(LV2_CORE__AudioPort), control = bundle.uri_(LV2_CORE__ControlPort);
    const Node atomPort = bundle.uri_(LV2_ATOM__AtomPort);
    const Node midiEvent = bundle.uri_(LV2_MIDI__MidiEvent), position = bundle.uri_(LV2_TIME__Position);
    const Node designation = bundle.uri_(LV2_CORE__designation), freeWheeling = bundle.uri_(LV2_CORE__freeWheeling);
    const Node integer = bundle.uri_(LV2_CORE__integer), enumeration = bundle.uri_(LV2_CORE__enumeration);

    for (std::uint32_t i : {0u, 1u}) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, audio.get()) && lilv_port_is_a(plugin, port, output.get())) << i;
    }
    const LilvPort* events = lilv_plugin_get_port_by_index(plugin, 2);
    EXPECT_TRUE(lilv_port_is_a(plugin, events, atomPort.get()) && lilv_port_is_a(plugin, events, input.get()));
    EXPECT_TRUE(lilv_port_supports_event(plugin, events, midiEvent.get()));
    EXPECT_TRUE(lilv_port_supports_event(plugin, events, position.get()));
    const LilvPort* wheeling = lilv_plugin_get_port_by_index(plugin, 3);
    EXPECT_TRUE(lilv_port_is_a(plugin, wheeling, control.get()) && lilv_port_is_a(plugin, wheeling, input.get()));
    LilvNodes* designations = lilv_port_get_value(plugin, wheeling, designation.get());
    EXPECT_TRUE(lilv_nodes_contains(designations, freeWheeling.get()));
    lilv_nodes_free(designations);

    std::vector<float> mins(kFixedPorts + kTreeSize), maxes(mins.size()), defaults(mins.size());
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxes.data(), defaults.data());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const platform::Parameter& parameter = *tree[i];
        const auto index = static_cast<std::uint32_t>(kFixedPorts + i);
        SCOPED_TRACE("port " + std::to_string(index) + " " + parameter.identifier());
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, control.get()) && lilv_port_is_a(plugin, port, input.get()));
        EXPECT_EQ(text(lilv_port_get_symbol(plugin, port)), parameter.identifier());
        const Node portName(lilv_port_get_name(plugin, port));
        EXPECT_EQ(text(portName.get()), parameter.displayName());
        // The Turtle numbers read back to the same floats.
        EXPECT_EQ(mins[index], parameter.minValue());
        EXPECT_EQ(maxes[index], parameter.maxValue());
        // The sounds' defaults and the enumerations' are checked below.
        if (!isSound(parameter) && !lilv_port_has_property(plugin, port, enumeration.get())) {
            EXPECT_EQ(defaults[index], parameter.value());
        }
        if (parameter.unit() == platform::ParameterUnit::Indexed) {
            EXPECT_TRUE(lilv_port_has_property(plugin, port, integer.get()));
        }
    }
}

/// A port's scale points as value and label, in value order.
std::vector<std::pair<float, std::string>> scalePoints(const LilvPlugin* plugin, const LilvPort* port) {
    std::vector<std::pair<float, std::string>> points;
    LilvScalePoints* found = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, i, found) {
        const LilvScalePoint* point = lilv_scale_points_get(found, i);
        points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                            text(lilv_scale_point_get_label(point)));
    }
    lilv_scale_points_free(found);
    std::sort(points.begin(), points.end());
    return points;
}

// What a host's generic interface reads from each control port: switches (whose value texts are
// "Off" and "On", or "Base" and "Extended") are toggled integers; the choices are enumerations
// whose labels are the instrument's value texts of their values (the LFO destinations' the
// destinations' names), and the division rates carry the 17 division names; the layers' sounds
// default to sounds 1 and 12.
TEST_F(KestrixLV2Bundle, PortsCarryToggledEnumerationAndLabels) {
    const BundleWorld bundle;
    const LilvPlugin* plugin = bundle.plugin();
    ASSERT_NE(plugin, nullptr);
    const Node toggled = bundle.uri_(LV2_CORE__toggled), integer = bundle.uri_(LV2_CORE__integer);
    const Node enumeration = bundle.uri_(LV2_CORE__enumeration);
    const auto port = [&](BaseParameter parameter) {
        const Node symbol(lilv_new_string(bundle.world(), ("zindle" + std::string(parameter.key())).c_str()));
        return lilv_plugin_get_port_by_symbol(plugin, symbol.get());
    };
    const auto has = [&](BaseParameter parameter, const Node& property) {
        return lilv_port_has_property(plugin, port(parameter), property.get());
    };
    using P = BaseParameter;

    for (const P switchParameter : {P(P::verbEnable), P(P::delayEnable), P(P::lfo1Enable), P(P::layer1OscMode),
                                    P(P::seqEnable), P(P::seqStep16Toggle), P(P::lfo3SnapbackEnable)}) {
        SCOPED_TRACE(std::string(switchParameter.key()));
        ASSERT_NE(port(switchParameter), nullptr);
        EXPECT_TRUE(has(switchParameter, toggled));
        EXPECT_TRUE(has(switchParameter, integer));
    }
    for (const P continuous : {P(P::cutoff), P(P::mainVolume), P(P::filterTracking), P(P::layerMix)}) {
        EXPECT_FALSE(has(continuous, toggled)) << continuous.key();
    }

    // Choices: every whole plain value of the range, labelled with its value text.
    for (const P choice : {P(P::layer1Waveform), P(P::layer1FilterType), P(P::lfo2Waveform), P(P::lfo3Mode),
                           P(P::seqDestination), P(P::fmDestination), P(P::unisonType), P(P::arpType),
                           P(P::crushBitRate), P(P::filterTracking), P(P::modwheelDestination)}) {
        SCOPED_TRACE(std::string(choice.key()));
        ASSERT_NE(port(choice), nullptr);
        EXPECT_TRUE(has(choice, enumeration));
        const auto points = scalePoints(plugin, port(choice));
        const auto count = static_cast<std::size_t>(choice.range().upperBound - choice.range().lowerBound) + 1;
        ASSERT_EQ(points.size(), count);
        for (std::size_t k = 0; k < count; ++k) {
            const auto [value, label] = points[k];
            // The plain value the engine reads from the point (its whole part) is the choice's number.
            EXPECT_EQ(std::trunc(choice.plainValue(value)), choice.range().lowerBound + double(k)) << label;
            EXPECT_EQ(label, choice.valueText(choice == P::modwheelDestination ? float(k) : value));
        }
    }
    EXPECT_EQ(scalePoints(plugin, port(P::layer1Waveform)).front().second, "Sine");
    EXPECT_EQ(scalePoints(plugin, port(P::layer1Waveform)).back().second, "Pulse");
    EXPECT_EQ(scalePoints(plugin, port(P::layer1FilterType)).back().second, "Band Pass");

    // The sequencer's rate is one of the divisions; the other rates run free between them.
    for (const P rate : {P(P::seqDivision), P(P::lfo1Rate), P(P::chorusRate), P(P::delayTime)}) {
        SCOPED_TRACE(std::string(rate.key()));
        EXPECT_EQ(has(rate, enumeration), rate == P::seqDivision);
        const auto points = scalePoints(plugin, port(rate));
        ASSERT_EQ(points.size(), 17u);
        std::set<std::string> labels;
        for (const auto& [value, label] : points) {
            EXPECT_EQ(label, rate.valueText(value));
            labels.insert(label);
        }
        EXPECT_EQ(labels.size(), 17u);
        EXPECT_TRUE(labels.count("1/64") && labels.count("8 Bars") && labels.count("1/4 D"));
    }

    // The LFO destinations: the position in the destination list, named by its parameter.
    const auto& destinations = HalvorInstrument::lfoDestinationList();
    for (const P destination : {P(P::lfo1Dest1Param), P(P::lfo3Dest2Param)}) {
        EXPECT_TRUE(has(destination, enumeration));
        EXPECT_TRUE(has(destination, integer));
        const auto points = scalePoints(plugin, port(destination));
        ASSERT_EQ(points.size(), destinations.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_EQ(points[k].first, float(k));
            EXPECT_EQ(points[k].second, destinations[k].displayName());
        }
    }
    EXPECT_EQ(scalePoints(plugin, port(P::lfo1Dest1Param))[1].second, "Cutoff");

    // An enumeration's default is one of its values, and names the tree's value.
    std::vector<float> defaults(lilv_plugin_get_num_ports(plugin));
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    const auto tree = parameters();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const LilvPort* choice = lilv_plugin_get_port_by_index(plugin, kFixedPorts + static_cast<std::uint32_t>(i));
        if (!lilv_port_has_property(plugin, choice, enumeration.get())) continue;
        const float value = defaults[kFixedPorts + i];
        const auto points = scalePoints(plugin, choice);
        const auto at = std::find_if(points.begin(), points.end(), [value](const auto& point) { return point.first == value; });
        ASSERT_NE(at, points.end()) << tree[i]->identifier() << " defaults to " << value;
        // The destinations are named by position, not by the value's text.
        const BaseParameter base = *BaseParameter::fromAddress(tree[i]->address());
        if (base.valueText(tree[i]->value()) != "Updated" && base != P::modwheelDestination) {
            EXPECT_EQ(at->second, base.valueText(tree[i]->value())) << tree[i]->identifier();
        }
    }
    EXPECT_EQ(defaults[lilv_port_get_index(plugin, port(P::layer1Sound))], 1.0f);
    EXPECT_EQ(defaults[lilv_port_get_index(plugin, port(P::layer2Sound))], 12.0f);
}

/// One "Port N:" block of lv2info's report: its fields by label, the continuation lines of a
/// field appended to it with a newline.
struct InfoPort {
    std::string type, symbol, name, minimum, maximum, defaultValue, properties, designation;
};

std::vector<InfoPort> infoPorts(const std::string& report) {
    std::vector<InfoPort> ports;
    std::istringstream lines(report);
    std::string line;
    std::string* field = nullptr;
    const std::regex portLine(R"(^\tPort \d+:\s*$)");
    const std::regex fieldLine(R"(^\t\t([A-Za-z][A-Za-z ]*):\s*(.*)$)");
    const std::regex continuation(R"(^\t\t\s+(\S.*)$)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, portLine)) {
            ports.emplace_back();
            field = nullptr;
        } else if (!ports.empty() && std::regex_match(line, match, fieldLine)) {
            InfoPort& port = ports.back();
            const std::string label = match[1];
            field = label == "Type"          ? &port.type
                    : label == "Symbol"      ? &port.symbol
                    : label == "Name"        ? &port.name
                    : label == "Minimum"     ? &port.minimum
                    : label == "Maximum"     ? &port.maximum
                    : label == "Default"     ? &port.defaultValue
                    : label == "Properties"  ? &port.properties
                    : label == "Designation" ? &port.designation
                                             : nullptr;
            if (field != nullptr) *field = match[2];
        } else if (field != nullptr && std::regex_match(line, match, continuation)) {
            *field += "\n" + match[1].str();
        } else {
            field = nullptr;
        }
    }
    return ports;
}

// lv2info with LV2_PATH at the bundle's folder and the system's specification bundles (without
// lv2core's class definitions it names no class but "Plugin") reports our bundle's plug-in as an
// instrument, the fixed ports (it prints no atom:supports; lilv's model above covers those),
// urid:map as the one required feature, and each tree parameter's symbol, range and default
// (printed to six decimals) in tree order.
TEST_F(KestrixLV2Bundle, Lv2infoReportsTheInstrumentFromTheBundle) {
    const auto tree = parameters();
    ASSERT_EQ(tree.size(), kTreeSize);
    ASSERT_TRUE(std::filesystem::is_directory(std::string(kSpecificationBundles) + "/core.lv2"))
        << "no lv2core bundle in " << kSpecificationBundles;
    const kxtest::ProgramResult info = kxtest::runProgram(
        {"lv2info", kPluginURI}, 30.0, {"LV2_PATH=" + bundleSearchPath() + ":" + kSpecificationBundles});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    const std::string& report = info.output;
    EXPECT_NE(report.find(kPluginURI), std::string::npos);
    std::smatch field;
    ASSERT_TRUE(std::regex_search(report, field, std::regex(R"(\n\tClass:\s*([^\n]*)\n)"))) << report.substr(0, 2000);
    EXPECT_EQ(field[1], "Instrument Plugin");
    ASSERT_TRUE(std::regex_search(report, field, std::regex(R"(\n\tBundle:\s*(\S*)\n)"))) << report.substr(0, 2000);
    EXPECT_EQ(field[1], "file://" + bundleDir().string() + "/");
    ASSERT_TRUE(std::regex_search(report, field, std::regex(R"(Required Features:\s*(\S*)\n\s*Optional)")))
        << report.substr(0, 2000);
    EXPECT_EQ(field[1], LV2_URID__map);

    const std::vector<InfoPort> ports = infoPorts(report);
    ASSERT_EQ(ports.size(), kFixedPorts + kTreeSize) << report.substr(0, 2000);
    const std::vector<std::pair<std::string, std::vector<std::string>>> fixed = {
        {"out_left", {LV2_CORE__OutputPort, LV2_CORE__AudioPort}},
        {"out_right", {LV2_CORE__OutputPort, LV2_CORE__AudioPort}},
        {"events_in", {LV2_CORE__InputPort, LV2_ATOM__AtomPort}},
        {"free_wheeling", {LV2_CORE__InputPort, LV2_CORE__ControlPort}},
    };
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_EQ(ports[i].symbol, fixed[i].first);
        for (const std::string& type : fixed[i].second)
            EXPECT_NE(ports[i].type.find(type), std::string::npos) << fixed[i].first << " is no " << type;
    }
    EXPECT_NE(ports[3].designation.find(LV2_CORE__freeWheeling), std::string::npos) << ports[3].designation;

    const auto printed = [](float value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
        return std::string(buffer);
    };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const platform::Parameter& parameter = *tree[i];
        const InfoPort& port = ports[kFixedPorts + i];
        SCOPED_TRACE("port " + std::to_string(kFixedPorts + i) + " " + parameter.identifier());
        EXPECT_EQ(port.symbol, parameter.identifier());
        EXPECT_NE(port.type.find(LV2_CORE__ControlPort), std::string::npos);
        EXPECT_NE(port.type.find(LV2_CORE__InputPort), std::string::npos);
        EXPECT_EQ(port.minimum, printed(parameter.minValue()));
        EXPECT_EQ(port.maximum, printed(parameter.maxValue()));
        if (!isSound(parameter) && port.properties.find(LV2_CORE__enumeration) == std::string::npos) {
            EXPECT_EQ(port.defaultValue, printed(parameter.value()));
        }
        if (parameter.unit() == platform::ParameterUnit::Indexed) {
            EXPECT_NE(port.properties.find(LV2_CORE__integer), std::string::npos) << port.properties;
        }
    }
}

// The screens: an X11 UI in a module of its own that needs the instance and idle calls.
TEST_F(KestrixLV2Bundle, LilvFindsTheX11UIInItsOwnModule) {
    const BundleWorld bundle;
    const LilvPlugin* plugin = bundle.plugin();
    ASSERT_NE(plugin, nullptr);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), "http://kestrix.io/plugins/kestrix#ui");
    const Node x11 = bundle.uri_("http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE(lilv_ui_is_a(ui, x11.get()));
    EXPECT_EQ(std::string(lilv_node_as_uri(lilv_ui_get_binary_uri(ui))),
              "file://" + (bundleDir() / "kestrix_ui.so").string());
    const Node requiredFeature = bundle.uri_(LV2_CORE__requiredFeature);
    const Node extensionData = bundle.uri_(LV2_CORE__extensionData);
    std::set<std::string> required, extensions;
    LilvNodes* values = lilv_world_find_nodes(bundle.world(), lilv_ui_get_uri(ui), requiredFeature.get(), nullptr);
    LILV_FOREACH (nodes, i, values) required.insert(lilv_node_as_uri(lilv_nodes_get(values, i)));
    lilv_nodes_free(values);
    values = lilv_world_find_nodes(bundle.world(), lilv_ui_get_uri(ui), extensionData.get(), nullptr);
    LILV_FOREACH (nodes, i, values) extensions.insert(lilv_node_as_uri(lilv_nodes_get(values, i)));
    lilv_nodes_free(values);
    EXPECT_EQ(required, (std::set<std::string>{"http://lv2plug.in/ns/ext/instance-access",
                                               "http://lv2plug.in/ns/extensions/ui#idleInterface"}));
    EXPECT_EQ(extensions, (std::set<std::string>{"http://lv2plug.in/ns/extensions/ui#idleInterface",
                                                 "http://lv2plug.in/ns/extensions/ui#resize",
                                                 "http://lv2plug.in/ns/extensions/ui#showInterface"}));
    lilv_uis_free(uis);
}

/// The dynamic symbols a module defines, as "<kind> <name>".
std::vector<std::string> definedSymbols(const std::string& module) {
    const kxtest::ProgramResult symbols =
        kxtest::runProgram({"nm", "-D", "--defined-only", (bundleDir() / module).string()}, 30.0);
    EXPECT_EQ(symbols.exitCode, 0) << symbols.output.substr(0, 2000);
    std::vector<std::string> names;
    std::istringstream lines(symbols.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.push_back(kind + " " + name);
    }
    return names;
}

// A host that never shows the screens loads no toolkit: the sound module and what it needs name
// no Qt library (ldd, as a user checks an installed module). The screens' module needs the sound
// module and exports its descriptor alone; the sound module exports the plug-in's descriptor, not
// the screens'.
TEST_F(KestrixLV2Bundle, TheSoundModuleLoadsNoToolkitAndTheScreensTakeTheirOwnModule) {
    const kxtest::ProgramResult libraries = kxtest::runProgram({"ldd", (bundleDir() / "kestrix.so").string()}, 30.0);
    ASSERT_EQ(libraries.exitCode, 0) << libraries.output;
    EXPECT_EQ(libraries.output.find("libQt"), std::string::npos) << libraries.output;
    EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << libraries.output;
    const kxtest::ProgramResult screens = kxtest::runProgram({"ldd", (bundleDir() / "kestrix_ui.so").string()}, 30.0);
    ASSERT_EQ(screens.exitCode, 0) << screens.output;
    EXPECT_NE(screens.output.find("kestrix.so => " + (bundleDir() / "kestrix.so").string()), std::string::npos)
        << screens.output;
    EXPECT_NE(screens.output.find("libQt6Widgets"), std::string::npos) << screens.output;

    EXPECT_EQ(definedSymbols("kestrix_ui.so"), std::vector<std::string>{"T lv2ui_descriptor"});
    const std::vector<std::string> sound = definedSymbols("kestrix.so");
    EXPECT_NE(std::find(sound.begin(), sound.end(), "T lv2_descriptor"), sound.end());
    EXPECT_EQ(std::find(sound.begin(), sound.end(), "T lv2ui_descriptor"), sound.end());
}

// The module's thread-locals sit in the static TLS block (initial-exec), whose spare room a host's
// dlopen shares among every such module it loads (glibc keeps 512 bytes for them by default): a
// module asking for more is refused with "cannot allocate memory in static TLS block".
TEST_F(KestrixLV2Bundle, TheModulesThreadLocalsFitAHostsStaticTLSSpace) {
    for (const char* name : {"kestrix.so", "kestrix_ui.so"}) {
        SCOPED_TRACE(name);
        std::ifstream module(bundleDir() / name, std::ios::binary);
        ASSERT_TRUE(module);
        Elf64_Ehdr header{};
        module.read(reinterpret_cast<char*>(&header), sizeof header);
        ASSERT_TRUE(module && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                    header.e_ident[EI_CLASS] == ELFCLASS64);
        std::uint64_t tlsBytes = 0;
        for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            module.seekg(static_cast<std::streamoff>(header.e_phoff + std::uint64_t(i) * header.e_phentsize));
            module.read(reinterpret_cast<char*>(&segment), sizeof segment);
            ASSERT_TRUE(module);
            if (segment.p_type == PT_TLS) tlsBytes += segment.p_memsz + segment.p_align;
        }
        EXPECT_LE(tlsBytes, 384u);
    }
}

} // namespace kestrix_bundle_info_test
