/*
 * Checks the Turtle text produced for an LV2 plugin, its manifest and its presets by having the
 * external program serdi read it. The text goes to a temporary file, comes back from serdi as
 * N-Triples and is split into triples; the tests pick out one subject's properties and follow
 * port, scale point and state nodes by using an object's text as the next subject. Comparing
 * parsed triples rather than text leaves layout and prefixes free to change. The refusal tests
 * never reach serdi: they expect platform::Error from the writer. The round-trip tests need serdi
 * to be runnable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/support/ChildProcess.hpp"

namespace lv2_turtle_test {

using platform::LV2PluginDescription;
using platform::Parameter;
using platform::ParameterNode;
using platform::ParameterTree;
using platform::ParameterUnit;

// Namespace prefixes; a full name is made by appending to them, so lv2 + "port" is the predicate
// IRI exactly as serdi prints it, without the angle brackets.
const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string atom = "http://lv2plug.in/ns/ext/atom#";
const std::string rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
// The subject that description() gives the plugin; the tests look the plugin up by it, so both
// must stay the same string.
const std::string uri = "urn:kx:test:synth";

// One N-Triples term: an IRI, a blank node or a literal (its text unescaped, its datatype).
struct Term {
    // An IRI is held without its angle brackets, while a blank node keeps its "_:" prefix. Objects
    // and subjects are stored alike, so a node found as an object can be looked up as a subject.
    std::string text;
    bool isLiteral = false;
    // Stays empty for IRIs, blank nodes and literals that carry no "^^" part.
    std::string datatype;
};

// Subject and predicate are plain strings because RDF allows no literal in either place.
struct Triple {
    std::string subject, predicate;
    Term object;
};

// Appends one code point as one to four bytes, chosen by its size. U+00E9 takes the two-byte
// branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads one term at `i` of an N-Triples line and moves past it.
Term readTerm(const std::string& line, std::size_t& i) {
    while (line[i] == ' ') ++i;
    Term term;
    // The first character decides the kind of term. Each branch leaves `i` just after the term,
    // which lets the caller read subject, predicate and object with three calls in a row.
    if (line[i] == '<') {
        const auto end = line.find('>', i);
        term.text = line.substr(i + 1, end - i - 1);
        i = end + 1;
    } else if (line[i] == '_') {
        // A blank node has no closing mark, so the next space ends it. That holds for an object
        // too, as serdi puts a space before the final dot.
        const auto end = line.find(' ', i);
        term.text = line.substr(i, end - i);
        i = end;
    } else {
        term.isLiteral = true;
        // Starts after the opening quote and stops at the closing one. An escaped quote cannot
        // stop the loop, because the body consumes the backslash and the character after it
        // together.
        for (++i; line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                term.text += line[i];
                continue;
            }
            const char e = line[++i];
            const std::map<char, char> simple{{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'},
                                              {'f', '\f'}, {'"', '"'},  {'\\', '\\'}, {'\'', '\''}};
            if (simple.count(e)) {
                term.text += simple.at(e);
            } else {
                const int digits = e == 'u' ? 4 : 8;
                appendUtf8(term.text, static_cast<std::uint32_t>(std::stoul(line.substr(i + 1, digits), nullptr, 16)));
                i += digits;
            }
        }
        // Steps over the closing quote, so that a datatype, if there is one, starts exactly at
        // `i`.
        ++i;
        if (line.compare(i, 2, "^^") == 0) {
            const auto end = line.find('>', i);
            // The 3 skips "^^<", leaving the bare datatype IRI to compare with xsd + "decimal" and
            // the like.
            term.datatype = line.substr(i + 3, end - i - 3);
            i = end + 1;
        }
    }
    return term;
}

// The triples serdi reads from the text, written to a file (the parser is the independent check).
std::vector<Triple> parse(const std::string& text, const std::string& fileName) {
    const auto folder = kxtest::temporaryPath("lv2-turtle", "");
    std::filesystem::create_directories(folder);
    // The file name matters beyond the disk: serdi resolves relative references against its
    // input's location, so a reference to kestrix.so comes back as a full IRI. That is why the
    // tests compare such values with ends_with.
    const auto path = folder / fileName;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before serdi opens the file. Binary mode keeps the bytes as the writer made them.
    std::ofstream(path, std::ios::binary) << text;
    const auto result = kxtest::runProgram({"serdi", "-i", "turtle", "-o", "ntriples", path.string()}, 10.0);
    // Removed before the exit code is checked; the output is already in memory, and a failed parse
    // leaves no folder behind.
    std::filesystem::remove_all(folder);
    // A non-fatal check, since ASSERT cannot be used in a function that returns a value. After a
    // failure the caller still gets whatever triples were printed.
    EXPECT_EQ(result.exitCode, 0) << result.output << "\n--- text:\n" << text;
    std::vector<Triple> triples;
    std::size_t start = 0;
    while (start < result.output.size()) {
        auto end = result.output.find('\n', start);
        // The last line may lack a newline; treating the end of the output as its end keeps that
        // triple.
        if (end == std::string::npos) end = result.output.size();
        const std::string line = result.output.substr(start, end - start);
        start = end + 1;
        // A triple starts with an IRI or a blank node, so other output, such as a message, is
        // passed over.
        if (line.empty() || (line[0] != '<' && line[0] != '_')) continue;
        std::size_t i = 0;
        Triple triple;
        // The three reads share `i` and must stay in this order.
        triple.subject = readTerm(line, i).text;
        triple.predicate = readTerm(line, i).text;
        triple.object = readTerm(line, i);
        triples.push_back(std::move(triple));
    }
    return triples;
}

// A multimap, because a predicate may occur several times on one subject: the plugin has two types
// and many ports. A subject that does not occur gives an empty map.
std::multimap<std::string, Term> propertiesOf(const std::vector<Triple>& triples, const std::string& subject) {
    std::multimap<std::string, Term> properties;
    for (const auto& triple : triples) {
        if (triple.subject == subject) properties.emplace(triple.predicate, triple.object);
    }
    return properties;
}

// Returns the texts as a set, so the order of the triples does not matter and repeats merge. A
// missing predicate gives an empty set, which the tests use to show that something was not
// written. Whether a value was a literal or an IRI is lost here.
std::set<std::string> values(const std::multimap<std::string, Term>& properties, const std::string& predicate) {
    std::set<std::string> found;
    const auto [begin, end] = properties.equal_range(predicate);
    for (auto it = begin; it != end; ++it) found.insert(it->second.text);
    return found;
}

// Expects one distinct value. The failure is non-fatal: with no value the caller gets an empty
// string, with several the first in string order.
std::string single(const std::multimap<std::string, Term>& properties, const std::string& predicate) {
    const auto found = values(properties, predicate);
    EXPECT_EQ(found.size(), 1u) << predicate;
    return found.empty() ? std::string() : *found.begin();
}

// A numeric literal read back as the float it was written from.
float numberOf(const std::multimap<std::string, Term>& properties, const std::string& predicate) {
    const auto [begin, end] = properties.equal_range(predicate);
    EXPECT_NE(begin, end) << predicate;
    // NaN equals nothing, itself included, so a caller's EXPECT_EQ fails as well instead of
    // passing on a made-up number.
    if (begin == end) return std::numeric_limits<float>::quiet_NaN();
    const Term& term = begin->second;
    EXPECT_TRUE(term.datatype == xsd + "decimal" || term.datatype == xsd + "double" || term.datatype == xsd + "integer")
        << predicate << " " << term.text << " " << term.datatype;
    float value = std::numeric_limits<float>::quiet_NaN();
    // from_chars ignores the locale and gives the nearest float, so callers can compare for exact
    // equality. It may stop early and still succeed: "1.5x" would yield 1.5 with `ptr` on the x,
    // hence the check that the whole text was used.
    const auto [ptr, ec] = std::from_chars(term.text.data(), term.text.data() + term.text.size(), value);
    EXPECT_TRUE(ec == std::errc() && ptr == term.text.data() + term.text.size()) << term.text;
    return value;
}

// Makes a parameter whose current value is `value`; the port tests expect that value as the port's
// default unless a hint replaces it.
std::shared_ptr<Parameter> parameter(const std::string& identifier, const std::string& name, float min, float max,
                                     float value, ParameterUnit unit = ParameterUnit::Generic) {
    // Static, so parameters made anywhere in this program run get different addresses, even when
    // several cases reuse one identifier.
    static platform::AUParameterAddress address = 0;
    auto made = ParameterTree::createParameter(identifier, name, address++, min, max, unit, std::nullopt, 0, {}, {});
    made->setValueFromUnit(value);
    return made;
}

// The name holds quotes, a backslash and two non-ASCII letters, so each plugin text built from it
// also exercises escaping.
LV2PluginDescription description() {
    return {uri, "Test \"synth\" \\ été", "kestrix.so", "kestrix.ttl"};
}

TEST(LV2TurtleManifest, NamesTheTypesTheBinaryAndThePluginFile) {
    const auto triples = parse(platform::lv2ManifestTurtle(description()), "manifest.ttl");
    const auto plugin = propertiesOf(triples, uri);
    EXPECT_EQ(values(plugin, rdfType), (std::set<std::string>{lv2 + "Plugin", lv2 + "InstrumentPlugin"}));
    EXPECT_TRUE(single(plugin, lv2 + "binary").ends_with("/kestrix.so"));
    EXPECT_TRUE(single(plugin, "http://www.w3.org/2000/01/rdf-schema#seeAlso").ends_with("/kestrix.ttl"));
    // Two types, the binary and seeAlso make four triples; any further property on the plugin in
    // the manifest fails here.
    EXPECT_EQ(plugin.size(), 4u);
}

TEST(LV2TurtlePlugin, PortsFollowTheTreeAndParseBack) {
    // Mixes the characters that need escaping in a literal (quote, backslash, newline, tab, a
    // control character) with two- and three-byte UTF-8.
    const std::string awkward = "Say \"hi\" \\ back\nline two\t\x01 — Grüße ♪";
    // Listed in the order the ports must take. The values sit at the edges on purpose: detune's
    // value equals its minimum and Mix_2's its maximum, so both bounds must be accepted, and
    // gain's range runs from 1.5e-7 to 1e30. The tree below holds these same objects, so the
    // checks can read the expected numbers from them.
    const std::vector<std::shared_ptr<Parameter>> expected{
        parameter("cutoff", "Cutoff", 20, 20000, 1262.78f, ParameterUnit::Hertz),
        parameter("wave", "Wave", 0, 3, 2, ParameterUnit::Indexed),
        parameter("detune", awkward, -20, 20, -20),
        parameter("gain", "Gain", 1.5e-7f, 1e30f, 0.1f),
        parameter("Mix_2", "Mix", 0, 440, 440),
        parameter("ratio", "Ratio", 0, 1, 1.0f / 3),  // needs all nine digits
    };
    // Nested groups; tree order is depth first in child order.
    const auto tree = ParameterTree::createTree({
        ParameterTree::createGroup(
            "layer", "Layer",
            {ParameterTree::createGroup("filter", "Filter", {expected[0], expected[1]}), expected[2]}),
        expected[3],
        ParameterTree::createGroup("empty", "Empty", {}),
        expected[4],
        expected[5],
    });

    const auto triples = parse(platform::lv2PluginTurtle(description(), *tree), "kestrix.ttl");
    const auto plugin = propertiesOf(triples, uri);
    EXPECT_EQ(values(plugin, rdfType), (std::set<std::string>{lv2 + "Plugin", lv2 + "InstrumentPlugin"}));
    EXPECT_EQ(single(plugin, "http://usefulinc.com/ns/doap#name"), description().name);
    // The whole set is compared, so another required feature would fail. A host must refuse a
    // plugin that requires a feature it does not support, so an addition here narrows where the
    // plugin loads.
    EXPECT_EQ(values(plugin, lv2 + "requiredFeature"), std::set<std::string>{"http://lv2plug.in/ns/ext/urid#map"});
    EXPECT_EQ(values(plugin, lv2 + "optionalFeature"),
              (std::set<std::string>{lv2 + "hardRTCapable", "http://lv2plug.in/ns/ext/options#options"}));
    EXPECT_EQ(values(plugin, "http://lv2plug.in/ns/ext/options#supportedOption"),
              std::set<std::string>{"http://lv2plug.in/ns/ext/buf-size#nominalBlockLength"});

    // Ports by index: 0…3 fixed, then one per parameter.
    std::map<int, std::multimap<std::string, Term>> ports;
    for (const auto& node : values(plugin, lv2 + "port")) {
        auto port = propertiesOf(triples, node);
        // Reading the index here is sound although `port` is moved in the same statement:
        // std::move is only a cast, and the contents move when the assignment itself runs, after
        // the index has been read.
        ports[std::stoi(single(port, lv2 + "index"))] = std::move(port);
    }
    // Six parameters and four fixed ports make ten; the empty group adds none. Ports sharing an
    // index would merge in the map and lower the count. Ten different integers with 0 the lowest
    // and 9 the highest leave no gap, which LV2 requires. Being fatal, this check also keeps the
    // lookups below from creating empty ports.
    ASSERT_EQ(ports.size(), 4 + expected.size());
    EXPECT_EQ(ports.begin()->first, 0);
    EXPECT_EQ(ports.rbegin()->first, static_cast<int>(3 + expected.size()));

    for (const int index : {0, 1}) {
        EXPECT_EQ(values(ports[index], rdfType), (std::set<std::string>{lv2 + "AudioPort", lv2 + "OutputPort"}));
    }
    // LV2 identifies a port by its symbol, so two ports of one plugin may not share one.
    EXPECT_NE(single(ports[0], lv2 + "symbol"), single(ports[1], lv2 + "symbol"));
    auto& events = ports[platform::LV2Port::Events];
    EXPECT_EQ(values(events, rdfType), (std::set<std::string>{atom + "AtomPort", lv2 + "InputPort"}));
    EXPECT_EQ(single(events, atom + "bufferType"), atom + "Sequence");
    EXPECT_EQ(values(events, atom + "supports"),
              (std::set<std::string>{"http://lv2plug.in/ns/ext/midi#MidiEvent",
                                     "http://lv2plug.in/ns/ext/time#Position"}));
    // The designation marks this as the port on which a host delivers its events and transport
    // position.
    EXPECT_EQ(single(events, lv2 + "designation"), lv2 + "control");
    auto& freeWheeling = ports[platform::LV2Port::FreeWheeling];
    EXPECT_EQ(values(freeWheeling, rdfType), (std::set<std::string>{lv2 + "ControlPort", lv2 + "InputPort"}));
    EXPECT_EQ(single(freeWheeling, lv2 + "designation"), lv2 + "freeWheeling");
    EXPECT_EQ(values(freeWheeling, lv2 + "portProperty"), (std::set<std::string>{lv2 + "toggled", lv2 + "integer"}));
    EXPECT_EQ(numberOf(freeWheeling, lv2 + "minimum"), 0.0f);
    EXPECT_EQ(numberOf(freeWheeling, lv2 + "maximum"), 1.0f);
    EXPECT_EQ(numberOf(freeWheeling, lv2 + "default"), 0.0f);

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& p = *expected[i];
        SCOPED_TRACE(p.identifier());
        // Ties the position in `expected` to the port index: ratio, at position 5, must be port 9.
        auto& port = ports[static_cast<int>(platform::LV2Port::FirstParameter + i)];
        EXPECT_EQ(values(port, rdfType), (std::set<std::string>{lv2 + "ControlPort", lv2 + "InputPort"}));
        EXPECT_EQ(single(port, lv2 + "symbol"), p.identifier());
        EXPECT_EQ(single(port, lv2 + "name"), p.displayName());
        // Exact equality, not nearness: the text must carry enough digits for the same float to
        // come back.
        EXPECT_EQ(numberOf(port, lv2 + "minimum"), p.minValue());
        EXPECT_EQ(numberOf(port, lv2 + "maximum"), p.maxValue());
        EXPECT_EQ(numberOf(port, lv2 + "default"), p.value());
        const auto properties = values(port, lv2 + "portProperty");
        // Only wave has the Indexed unit, so it alone is marked integer; the other ports must have
        // no property at all.
        EXPECT_EQ(properties, p.unit() == ParameterUnit::Indexed ? std::set<std::string>{lv2 + "integer"}
                                                                 : std::set<std::string>{});
    }
}

// The hints' default, properties and labelled values reach each port; a port without hints keeps
// the parameter's value and properties.
TEST(LV2TurtlePlugin, PortHintsBecomePropertiesAndScalePoints) {
    const auto tree = ParameterTree::createTree({parameter("power", "Power", 0, 1, 0),
                                                 parameter("shape", "Shape", 0, 1, 0.5f),
                                                 parameter("sound", "Sound", 0, 100, 0, ParameterUnit::Indexed),
                                                 parameter("level", "Level", 0, 1, 0.25f)});
    // Called with a parameter, returns what to add to its port. level matches no branch and gets
    // default hints, which makes it the control case.
    const auto hints = [](const Parameter& p) {
        platform::LV2PortHints h;
        if (p.identifier() == "power") h.toggled = h.integer = true;
        if (p.identifier() == "shape") {
            h.enumeration = true;
            // The middle value is a fraction, so this port is an enumeration without being
            // integer.
            h.scalePoints = {{0.0f, "Sine \"round\""}, {0.5f, "Saw"}, {1.0f, "Pulse"}};
        }
        if (p.identifier() == "sound") h.defaultValue = 12.0f;
        return h;
    };
    const auto triples = parse(platform::lv2PluginTurtle(description(), *tree, hints), "kestrix.ttl");
    std::map<std::string, std::multimap<std::string, Term>> ports;
    for (const auto& node : values(propertiesOf(triples, uri), lv2 + "port")) {
        auto port = propertiesOf(triples, node);
        // Keyed by symbol, since this test does not depend on indices. The count keeps a port
        // without exactly one symbol out of the map and away from the check inside single().
        if (port.count(lv2 + "symbol") == 1) ports[single(port, lv2 + "symbol")] = std::move(port);
    }
    EXPECT_EQ(values(ports["power"], lv2 + "portProperty"), (std::set<std::string>{lv2 + "toggled", lv2 + "integer"}));
    EXPECT_EQ(values(ports["shape"], lv2 + "portProperty"), std::set<std::string>{lv2 + "enumeration"});
    // Scale points are separate nodes in no promised order, so they are collected by value before
    // comparing. 0, 0.5 and 1 are exact in binary, which makes them dependable float keys.
    std::map<float, std::string> points;
    for (const auto& node : values(ports["shape"], lv2 + "scalePoint")) {
        const auto point = propertiesOf(triples, node);
        points[numberOf(point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value")] =
            single(point, "http://www.w3.org/2000/01/rdf-schema#label");
    }
    EXPECT_EQ(points, (std::map<float, std::string>{{0.0f, "Sine \"round\""}, {0.5f, "Saw"}, {1.0f, "Pulse"}}));
    // The hint's 12 takes the place of the parameter's own value, 0.
    EXPECT_EQ(numberOf(ports["sound"], lv2 + "default"), 12.0f);
    // The hints for sound do not set integer; it comes from the Indexed unit and must survive
    // hints that only change the default.
    EXPECT_EQ(values(ports["sound"], lv2 + "portProperty"), std::set<std::string>{lv2 + "integer"});
    EXPECT_EQ(numberOf(ports["level"], lv2 + "default"), 0.25f);
    EXPECT_TRUE(values(ports["level"], lv2 + "portProperty").empty());
    EXPECT_TRUE(values(ports["level"], lv2 + "scalePoint").empty());
}

// Hints a host would misread are refused, naming the parameter.
TEST(LV2TurtlePlugin, RefusesHintsAHostWouldReject) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry breaks one rule for a parameter with range 0 to 1 and value 0.5, and leaves the
    // other fields at their defaults, so the refusal has a single cause.
    const std::vector<std::pair<const char*, platform::LV2PortHints>> cases{
        {"an enumeration without values", {.enumeration = true}},
        {"a default outside the range", {.defaultValue = 2.0f}},
        {"a default that is not finite", {.defaultValue = nan}},
        {"a scale point outside the range", {.scalePoints = {{1.5f, "High"}}}},
        {"a scale point that is not finite", {.scalePoints = {{nan, "None"}}}},
        {"a label not UTF-8", {.scalePoints = {{0.5f, "bad \xFF"}}}},
    };
    const auto tree = ParameterTree::createTree({parameter("level", "Level", 0, 1, 0.5f)});
    for (const auto& [label, bad] : cases) {
        SCOPED_TRACE(label);
        try {
            platform::lv2PluginTurtle(description(), *tree, [&bad](const Parameter&) { return bad; });
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const platform::Error& error) {
            // The search is case-sensitive, so it is the identifier "level" that must appear; the
            // display name "Level" would not do.
            EXPECT_NE(error.localizedDescription().find("level"), std::string::npos) << error.localizedDescription();
        }
    }
}

// One parameter that must be refused, with the text its error has to contain.
struct Refusal {
    const char* label;
    std::shared_ptr<Parameter> bad;
    std::string named;  // what the message must name
};

TEST(LV2TurtlePlugin, RefusesParametersAHostWouldReject) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // An empty identifier cannot name itself, so the message must give its position: the bad
    // parameter is second in the tree, index 1 counting from zero. In the last case 0xC3 opens a
    // two-byte sequence, but 0x28 is no continuation byte.
    const std::vector<Refusal> cases{
        {"symbol starts with a digit", parameter("2nd", "Second", 0, 1, 0), "2nd"},
        {"symbol with a dash", parameter("a-b", "AB", 0, 1, 0), "a-b"},
        {"empty symbol", parameter("", "Nothing", 0, 1, 0), "parameter 1"},
        {"repeated symbol", parameter("gain", "Gain again", 0, 1, 0), "gain"},
        {"a fixed port's symbol", parameter(platform::LV2PortSymbol::FreeWheeling, "FW", 0, 1, 0), "free_wheeling"},
        {"NaN default", parameter("level", "Level", 0, 1, nan), "level"},
        {"infinite maximum", parameter("level", "Level", 0, inf, 0), "level"},
        {"minimum above maximum", parameter("level", "Level", 2, 1, 1.5f), "level"},
        {"default outside the range", parameter("level", "Level", 0, 1, 1.5f), "level"},
        {"name not UTF-8", parameter("level", "Lev\xC3\x28l", 0, 1, 0), "level"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.label);
        // A valid gain comes first, so that the repeated symbol has something to clash with.
        const auto tree = ParameterTree::createTree({parameter("gain", "Gain", 0, 1, 0.5f), refusal.bad});
        try {
            platform::lv2PluginTurtle(description(), *tree);
            ADD_FAILURE() << "accepted";
        } catch (const platform::Error& error) {
            EXPECT_NE(error.localizedDescription().find(refusal.named), std::string::npos)
                << error.localizedDescription();
        }
    }
}

TEST(LV2TurtleManifest, RefusesADescriptionThatCannotBeWritten) {
    // Without parameters in the tree, a refusal below can only come from the description.
    const auto tree = ParameterTree::createTree({});
    // A space or '>' cannot stand inside an IRI written between angle brackets, and an empty URI
    // names nothing. The last two entries put a quote and a backslash in the file names.
    const std::vector<LV2PluginDescription> cases{
        {"urn:kx:a b", "n", "k.so", "k.ttl"},
        {"urn:kx:a>b", "n", "k.so", "k.ttl"},
        {"", "n", "k.so", "k.ttl"},
        {uri, "n", "k\".so", "k.ttl"},
        {uri, "n", "k.so", "k\\.ttl"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.uri + " " + bad.binaryFileName + " " + bad.pluginFileName);
        EXPECT_THROW(platform::lv2ManifestTurtle(bad), platform::Error);
    }
    // The name is tested through the plugin text because the manifest does not carry it. The URI
    // goes into both, so the next line repeats that check for this writer.
    EXPECT_THROW(platform::lv2PluginTurtle({uri, "bad \xFF name", "k.so", "k.ttl"}, *tree), platform::Error);
    EXPECT_THROW(platform::lv2PluginTurtle({"urn:kx:a b", "n", "k.so", "k.ttl"}, *tree), platform::Error);
}

// Presets parse back with their labels and state texts however awkward; their URIs keep letters,
// digits, '-' and '_' and write every other byte as %XX.
TEST(LV2TurtlePresets, PresetsAndTheirManifestEntriesParseBack) {
    const std::string pset = "http://lv2plug.in/ns/ext/presets#";
    const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";
    const std::string awkward = "Pad \"A\" \\ été\nline two\t\x01";
    // The two presets complement each other: the first has a state text and no port values, the
    // second port values and no state.
    const std::vector<platform::LV2PresetDescription> presets{
        {platform::lv2PresetURI(description(), "u 1/é"), awkward, {{uri + "#currentPreset", awkward}}},
        {platform::lv2PresetURI(description(), "plain-2_x"), "Plain", {}, {{"gain", 0.25f}, {"shape", 1.0f}}},
    };
    // The space becomes %20 and the slash %2F; é is two bytes in UTF-8, so it becomes two escapes,
    // %C3%A9.
    EXPECT_EQ(presets[0].uri, uri + "#preset-u%201%2F%C3%A9");
    EXPECT_EQ(presets[1].uri, uri + "#preset-plain-2_x");

    const auto triples = parse(platform::lv2PresetsTurtle(description(), presets), "presets.ttl");
    const auto manifest = parse(platform::lv2ManifestTurtle(description(), presets), "manifest.ttl");
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.uri);
        const auto properties = propertiesOf(triples, preset.uri);
        EXPECT_EQ(values(properties, rdfType), std::set<std::string>{pset + "Preset"});
        EXPECT_EQ(single(properties, lv2 + "appliesTo"), uri);
        EXPECT_EQ(single(properties, rdfs + "label"), preset.label);
        const auto states = values(properties, "http://lv2plug.in/ns/ext/state#state");
        // A preset without string properties must have no state node, not an empty one.
        EXPECT_EQ(states.size(), preset.stringProperties.empty() ? 0u : 1u);
        for (const auto& state : states) {
            const auto stored = propertiesOf(triples, state);
            // The count catches extra properties that the loop over the expected ones would miss.
            EXPECT_EQ(stored.size(), preset.stringProperties.size());
            for (const auto& [property, text] : preset.stringProperties) EXPECT_EQ(single(stored, property), text);
        }
        std::vector<std::pair<std::string, float>> ports;
        for (const auto& node : values(properties, lv2 + "port")) {
            const auto port = propertiesOf(triples, node);
            ports.emplace_back(single(port, lv2 + "symbol"), numberOf(port, pset + "value"));
        }
        // The nodes arrive sorted by node name, which says nothing about symbols. Sorting by
        // symbol matches `portValues` only because those are listed alphabetically above; new
        // entries must keep that order.
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ(ports, preset.portValues);
        // The manifest must announce the preset as well: a host reads that file first and follows
        // seeAlso to the rest.
        const auto listed = propertiesOf(manifest, preset.uri);
        EXPECT_EQ(values(listed, rdfType), std::set<std::string>{pset + "Preset"});
        EXPECT_EQ(single(listed, lv2 + "appliesTo"), uri);
        EXPECT_TRUE(single(listed, rdfs + "seeAlso").ends_with("/presets.ttl"));
    }
}

TEST(LV2TurtlePresets, RefusesPresetsThatCannotBeWritten) {
    const std::string good = uri + "#preset-a";
    // One flaw per case. Two presets sharing a URI would merge into one subject with two labels
    // once parsed, so a repeat is refused even though both entries are valid alone.
    const std::vector<std::pair<const char*, std::vector<platform::LV2PresetDescription>>> cases{
        {"a repeated URI", {{good, "A", {}}, {good, "B", {}}}},
        {"a URI with a space", {{uri + "#preset a", "A", {}}}},
        {"an empty URI", {{"", "A", {}}}},
        {"a label not UTF-8", {{good, "bad \xFF", {}}}},
        {"a property that is no IRI", {{good, "A", {{"urn:kx:a>b", "text"}}}}},
        {"a text not UTF-8", {{good, "A", {{uri + "#currentPreset", "bad \xC3\x28"}}}}},
        {"a port symbol that is no symbol", {{good, "A", {}, {{"a-b", 0.5f}}}}},
        {"a port value that is not finite", {{good, "A", {}, {{"gain", std::numeric_limits<float>::infinity()}}}}},
    };
    for (const auto& [label, presets] : cases) {
        SCOPED_TRACE(label);
        EXPECT_THROW(platform::lv2PresetsTurtle(description(), presets), platform::Error);
    }
    // The manifest names the presets too, so it must refuse the same repeated or malformed URIs by
    // itself.
    EXPECT_THROW(platform::lv2ManifestTurtle(description(), {{good, "A", {}}, {good, "B", {}}}), platform::Error);
    EXPECT_THROW(platform::lv2ManifestTurtle(description(), {{uri + "#preset a", "A", {}}}), platform::Error);
}

} // namespace lv2_turtle_test
