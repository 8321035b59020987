/*
 * Builds a property-list document by joining indented text fragments, with no XML tree behind
 * them, so the opening and closing tags must balance across separate functions. createAUPreset
 * turns each sample description into a numbered file reference and, when its notes are usable, a
 * layer holding one zone. It then hands both texts to buildInstrument, which wraps them in the
 * header, the fixed settings and the closing tags. The sample number ties the parts together: a
 * zone names the same number that the file reference uses as its key. The functions share no
 * state, and results travel as returned strings.
 */
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAUPresetBuilder.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// The first distinct file gets this number, the second 268435458, and so on. The same number goes
// into the file-reference key and the zone's waveform entry, so the two must come from one source.
constexpr std::int64_t kFirstSampleNumber = 268435457;

// Indentation is cosmetic, but the trailing newline matters to callers, which join lines without
// adding separators. A negative space count would turn into a huge size, so pass zero or more.
std::string line(int spaces, std::string_view text) {
    std::string out(static_cast<std::size_t>(spaces), ' ');
    out += text;
    out += '\n';
    return out;
}

// The name is inserted unescaped, which suits the fixed key words passed here; text from a caller
// belongs in string(), which escapes it.
std::string key(int spaces, std::string_view name) { return line(spaces, "<key>" + std::string(name) + "</key>"); }
std::string integer(int spaces, std::int64_t value) {
    return line(spaces, "<integer>" + std::to_string(value) + "</integer>");
}
std::string real(int spaces, double value) { return line(spaces, "<real>" + platform::numberText(value) + "</real>"); }
// Takes finished digits instead of a double, so constants such as 0.50800001621246338 reach the
// document exactly as typed, without going through numberText.
std::string realText(int spaces, std::string_view text) {
    return line(spaces, "<real>" + std::string(text) + "</real>");
}
std::string string(int spaces, const std::string& value) {
    return line(spaces, "<string>" + TWAUPresetBuilder::escaped(value) + "</string>");
}
std::string boolean(int spaces, bool value) { return line(spaces, value ? "<true/>" : "<false/>"); }

/// One connection of the default block: value lines are a scale or a max and min value.
std::string defaultConnection(std::int64_t id, std::int64_t control, std::int64_t destination, bool inverse,
                              std::string_view scale, std::string_view maxValue, std::string_view minValue,
                              std::int64_t source, std::int64_t transform) {
    std::string out = line(24, "<dict>");
    out += key(28, "ID") + integer(28, id) + key(28, "control") + integer(28, control) + key(28, "destination") +
           integer(28, destination) + key(28, "enabled") + boolean(28, true) + key(28, "inverse") +
           boolean(28, inverse);
    // A non-empty scale wins and the max and min texts are then ignored. The row with ID 4 passes
    // an empty scale, so it gets a max of 0.508… and a min of −0.508… instead.
    if (!scale.empty()) {
        out += key(28, "scale") + realText(28, scale);
    } else {
        out += key(28, "max value") + realText(28, maxValue) + key(28, "min value") + realText(28, minValue);
    }
    out += key(28, "source") + integer(28, source) + key(28, "transform") + integer(28, transform);
    out += line(24, "</dict>");
    return out;
}

// This set serves the single default layer, number 0, so its destinations carry no layer offset.
// Numbered layers get the shorter set from layerConnectionsXML.
std::string defaultConnections() {
    return defaultConnection(0, 0, 816840704, false, "12800", "", "", 300, 1) +
           defaultConnection(1, 0, 1343225856, true, "-96", "", "", 301, 2) +
           defaultConnection(2, 0, 1343225856, true, "-96", "", "", 7, 2) +
           defaultConnection(4, 0, 1344274432, false, "", "0.50800001621246338", "-0.50800001621246338", 10, 1) +
           defaultConnection(7, 241, 816840704, false, "", "12800", "-12800", 224, 1) +
           defaultConnection(8, 0, 816840704, false, "", "100", "-100", 242, 1) +
           defaultConnection(6, 1, 816840704, false, "", "50", "-50", 268435456, 1) +
           defaultConnection(5, 0, 1343225856, true, "-96", "", "", 536870912, 1);
}

/// Steps shared by layerXML and the default layer: from the amplifier to the zones.
std::string layerBody(const std::string& connections, const std::string& envelopes, const std::string& filter,
                      const std::string& lfos, const std::string& zones, std::int64_t id) {
    // amplifierXML also opens the layer's dict, which this function leaves open. The callers close
    // it, and layerXML uses that gap to add its own entries first.
    std::string out = TWAUPresetBuilder::amplifierXML();
    out += key(20, "Connections") + line(20, "<array>");
    // Connections have no fallback here, because the two callers use different defaults and must
    // choose one before the call.
    out += connections;
    out += line(20, "</array>") + key(20, "Envelopes") + line(20, "<array>");
    // The fallback envelope has zero delay, attack, hold and decay, full sustain and a release of
    // 1.
    out += envelopes.empty() ? TWAUPresetBuilder::envelopeXML(0, 0, 0, 0, 0, 1, 0) : envelopes;
    out += line(20, "</array>");
    // The filter text brings its own key and dict, whereas the envelope and LFO texts are bare
    // array items wrapped here. A custom filter fragment therefore has to include its key.
    out += filter.empty() ? TWAUPresetBuilder::filterXML(20000, 0) : filter;
    out += TWAUPresetBuilder::idXML(id);
    out += key(20, "LFOs") + line(20, "<array>");
    out += lfos.empty() ? TWAUPresetBuilder::lfoXML(0, 0, 0, 3) : lfos;
    out += line(20, "</array>");
    out += key(20, "Oscillator") + line(20, "<dict>") + key(24, "ID") + integer(24, 0) + key(24, "enabled") +
           boolean(24, true) + line(20, "</dict>");
    out += key(20, "Zones") + line(20, "<array>") + zones + line(20, "</array>");
    return out;
}

// The result points into the description itself, so it must not outlive that dictionary. A missing
// name gives a null pointer.
const platform::PropertyList* find(const TWAUPresetBuilder::Description& description, const std::string& name) {
    const auto found = description.find(name);
    return found == description.end() ? nullptr : &found->second;
}

const std::string* textOf(const TWAUPresetBuilder::Description& description, const std::string& name) {
    const auto* value = find(description, name);
    return value ? value->string() : nullptr;
}

/// A whole number from 0 to 255; anything else counts as missing.
std::optional<std::uint8_t> noteOf(const TWAUPresetBuilder::Description& description, const std::string& name) {
    const auto* value = find(description, name);
    const auto number = value ? value->number() : std::nullopt;
    // The range test is written as a negation so that NaN fails it too, and it comes before the
    // cast, which would be undefined for a value out of range. 60.0 gives 60, while 60.5, −1 and
    // 256 count as missing.
    if (!number || !(*number >= 0 && *number <= 255) || std::floor(*number) != *number) return std::nullopt;
    return static_cast<std::uint8_t>(*number);
}

} // namespace

// Compares against rawValue so that the words are spelled once for both directions. A new case has
// to be added to this list as well as to the switch below, or its text will not be recognised.
std::optional<SampleTriggerMode> SampleTriggerMode::fromRawValue(std::string_view text) {
    for (const Value value : {Hold, Trigger, Loop, Repeat})
        if (SampleTriggerMode(value).rawValue() == text) return SampleTriggerMode(value);
    return std::nullopt;
}

std::string_view SampleTriggerMode::rawValue() const {
    switch (value_) {
    case Hold: return "hold";
    case Trigger: return "trigger";
    case Loop: return "loop";
    case Repeat: return "repeat";
    }
    // Reached only when a number outside the four cases was cast to the enum.
    return "";
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Text that
// is already escaped would be escaped a second time, so apply this exactly once. Bytes of
// multi-byte UTF-8 characters match none of the cases and pass through unchanged.
std::string TWAUPresetBuilder::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Leaves the plist element and the root dict open after the first entry; the last line of
// buildInstrument closes both.
std::string TWAUPresetBuilder::headerXML() {
    constexpr const char* doctype =
        R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)";
    return line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)") + line(0, doctype) +
           line(0, R"(<plist version="1.0">)") + line(4, "<dict>") + key(8, "AU version") + realText(8, "1");
}

// Besides the amplifier entry, this opens the dict of a whole layer, so it must come first in a
// layer and be matched by a closing tag at indent 16.
std::string TWAUPresetBuilder::amplifierXML() {
    return line(16, "<dict>") + key(20, "Amplifier") + line(20, "<dict>") + key(24, "ID") + integer(24, 0) +
           key(24, "enabled") + boolean(24, true) + line(20, "</dict>");
}

// Writes seven stages numbered 0 to 6. The arguments fill stages 0 to 5 in order, and stage 6 has
// a fixed time. Stage 1, the attack, is the one with curve 22 instead of 20.
std::string TWAUPresetBuilder::envelopeXML(std::int64_t id, double delay, double attack, double hold, double decay,
                                           double sustain, double release) {
    std::string out = line(34, "<dict>");
    out += key(38, "ID") + integer(38, id) + key(38, "Stages") + line(38, "<array>");
    // The time arrives as a complete, already indented line, which lets stage 6 supply literal
    // digits while the others format a double.
    const auto timed = [&out](std::int64_t curve, std::int64_t stage, const std::string& time) {
        out += line(42, "<dict>") + key(46, "curve") + integer(46, curve) + key(46, "stage") + integer(46, stage) +
               key(46, "time") + time + line(42, "</dict>");
    };
    timed(20, 0, real(46, delay));
    timed(22, 1, real(46, attack));
    timed(20, 2, real(46, hold));
    timed(20, 3, real(46, decay));
    // Sustain is a level rather than a duration, so stage 4 has neither a curve nor a time entry.
    out += line(42, "<dict>") + key(46, "level") + real(46, sustain) + key(46, "stage") + integer(46, 4) +
           line(42, "</dict>");
    timed(20, 5, real(46, release));
    timed(20, 6, realText(46, "0.004999999888241291"));
    out += line(38, "</array>") + key(38, "enabled") + boolean(38, true) + line(34, "</dict>");
    return out;
}

// The filter is written as disabled whatever cutoff and resonance are given; the two values are
// still stored in the entry.
std::string TWAUPresetBuilder::filterXML(double cutoff, double resonance) {
    return key(20, "Filters") + line(20, "<dict>") + key(24, "ID") + integer(24, 0) + key(24, "cutoff") +
           real(24, cutoff) + key(24, "enabled") + boolean(24, false) + key(24, "resonance") + real(24, resonance) +
           key(24, "type") + integer(24, 40) + line(20, "</dict>");
}

std::string TWAUPresetBuilder::idXML(std::int64_t id) { return key(20, "ID") + integer(20, id); }

std::string TWAUPresetBuilder::lfoXML(std::int64_t id, std::int64_t waveform, double delay, double rate) {
    std::string out = line(24, "<dict>");
    out += key(28, "ID") + integer(28, id) + key(28, "delay") + real(28, delay) + key(28, "enabled") +
           boolean(28, true) + key(28, "rate") + real(28, rate);
    // Waveform 0 is expressed by leaving the entry out, so the default LFO has no waveform key.
    if (waveform != 0) out += key(28, "waveform") + integer(28, waveform);
    out += line(24, "</dict>");
    return out;
}

// Also closes the Instrument dict, so it has to be the last entry written there, after the Layers
// array has been closed.
std::string TWAUPresetBuilder::instrumentNameXML(const std::string& name) {
    return key(12, "name") + string(12, name) + line(8, "</dict>");
}

std::string TWAUPresetBuilder::coarseTuneXML(std::int64_t value) { return key(8, "coarse tune") + integer(8, value); }
std::string TWAUPresetBuilder::manufacturerXML(std::int64_t value) {
    return key(8, "manufacturer") + integer(8, value);
}
std::string TWAUPresetBuilder::outputXML(std::int64_t value) { return key(8, "output") + integer(8, value); }
std::string TWAUPresetBuilder::voiceCountXML(std::int64_t value) { return key(8, "voice count") + integer(8, value); }
std::string TWAUPresetBuilder::fineTuneXML(double value) { return key(8, "fine tune") + real(8, value); }
std::string TWAUPresetBuilder::gainXML(double value) { return key(8, "gain") + real(8, value); }
std::string TWAUPresetBuilder::panXML(double value) { return key(8, "pan") + real(8, value); }
std::string TWAUPresetBuilder::nameXML(const std::string& name) { return key(8, "name") + string(8, name); }

// The key joins the word Sample, a colon and the number, for example Sample:268435457. The path is
// escaped by string().
std::string TWAUPresetBuilder::fileRefXML(std::int64_t sampleNumber, const std::string& path) {
    return line(12, "<key>Sample:" + std::to_string(sampleNumber) + "</key>") + string(12, path);
}

// The parameters run root, min, max, while the entries are written max, min, root, so take care
// with the argument order. The note bytes widen to 64 bits in integer(), which makes them print as
// digits and not as characters.
std::string TWAUPresetBuilder::zoneXML(std::int64_t id, std::uint8_t rootKey, std::uint8_t minKey, std::uint8_t maxKey,
                                       std::int64_t waveform, std::int64_t offset, bool loopEnabled) {
    return line(20, "<dict>") + key(24, "ID") + integer(24, id) + key(24, "enabled") + boolean(24, true) +
           key(24, "loop enabled") + boolean(24, loopEnabled) + key(24, "max key") + integer(24, maxKey) +
           key(24, "min key") + integer(24, minKey) + key(24, "root key") + integer(24, rootKey) + key(24, "waveform") +
           integer(24, waveform + offset) + line(21, "</dict>");
}

// Control 0, transform 1 and the enabled flag are fixed here. The whole-number scale goes into a
// real element without a fraction, so −96 is written as -96.
std::string TWAUPresetBuilder::connectionXML(std::int64_t id, std::int64_t source, std::int64_t destination,
                                             std::int64_t scale, bool inverse) {
    return line(34, "<dict>") + key(38, "ID") + integer(38, id) + key(38, "control") + integer(38, 0) +
           key(38, "destination") + integer(38, destination) + key(38, "enabled") + boolean(38, true) +
           key(38, "inverse") + boolean(38, inverse) + key(38, "scale") + realText(38, std::to_string(scale)) +
           key(38, "source") + integer(38, source) + key(38, "transform") + integer(38, 1) + line(34, "</dict>");
}

std::string TWAUPresetBuilder::layerConnectionsXML(std::int64_t layer) {
    // Each layer moves its destinations by 256: layer 1 turns 816840704 into 816840960, layer 2
    // into 816841216. Source 536870912 belongs to the layer and moves as well, while sources 300
    // and 301 stay the same for all layers.
    const std::int64_t shift = 256 * layer;
    return connectionXML(0, 300, 816840704 + shift, 12800, false) +
           connectionXML(1, 536870912 + shift, 1343225856 + shift, -96, true) +
           connectionXML(2, 301, 1343225856 + shift, -96, true);
}

std::string TWAUPresetBuilder::layerXML(const std::string& connections, const std::string& envelopes,
                                        const std::string& filter, const std::string& lfos, const std::string& zones,
                                        std::int64_t layer, std::int64_t voiceCount, bool oneShot) {
    // The layer number serves both as the layer's ID and as the offset of the default connections.
    // Connections passed in by a caller must already carry the offset for the same layer.
    std::string out = layerBody(connections.empty() ? layerConnectionsXML(layer) : connections, envelopes, filter, lfos,
                                zones, layer);
    // A layer that is not one-shot gets no trigger mode entry at all, rather than one with another
    // value.
    if (oneShot) out += key(8, "trigger mode") + integer(8, 11);
    out += voiceCountXML(voiceCount);
    out += line(16, "</dict>");
    return out;
}

std::string TWAUPresetBuilder::buildInstrument(const std::string& name, const std::string& connections,
                                               const std::string& envelopes, const std::string& filter,
                                               const std::string& lfos, const std::string& zones,
                                               const std::string& filerefs, const std::string& layers) {
    std::string out = headerXML();
    out += key(8, "Instrument") + line(8, "<dict>") + key(12, "Layers") + line(12, "<array>");
    // Supplied layers must be complete dicts, as layerXML returns them. The default layer is
    // assembled here and needs its dict closed on the spot, because layerBody leaves it open.
    if (layers.empty()) {
        out += layerBody(connections.empty() ? defaultConnections() : connections, envelopes, filter, lfos, zones, 0);
        out += line(16, "</dict>");
    } else {
        out += layers;
    }
    out += line(12, "</array>");
    // This name inside the Instrument dict is fixed; the caller's name goes into the top-level
    // name entry further down.
    out += instrumentNameXML("Code Generated Instrument");
    out += coarseTuneXML(0) + key(8, "data") + line(8, "<data>") +
           line(12, "AAAAAAAAAAAAAAAEAAADhAAAAAAAAAOFAAAAAAAAA4YAAAAAAAADhwAAAAA=") + line(8, "</data>");
    out += key(8, "file-references") + line(8, "<dict>") + filerefs + line(8, "</dict>");
    out += fineTuneXML(0) + gainXML(0) + manufacturerXML(1634758764) + nameXML(name) + outputXML(0) + panXML(0);
    out += key(8, "subtype") + integer(8, 1935764848) + key(8, "type") + integer(8, 1635085685) + key(8, "version") +
           integer(8, 0);
    out += voiceCountXML(16);
    out += line(4, "</dict>") + line(0, "</plist>");
    return out;
}

// The keys match those createAUPreset reads. The notes are not checked here: one outside 0 to 255
// is stored as given and later counts as missing. No trigger mode is set, so such a description
// becomes a one-shot layer.
TWAUPresetBuilder::Description TWAUPresetBuilder::generateDictionary(int rootNote, const std::string& filename,
                                                                     int startNote, int endNote) {
    return {{"rootnote", rootNote}, {"startnote", startNote}, {"endnote", endNote}, {"filename", filename}};
}

void TWAUPresetBuilder::createAUPreset(const std::vector<Description>& dict, const std::string& path,
                                       const std::string& instrumentName, std::optional<double> attack,
                                       std::optional<double> release) {
    // Holds the finished copies of earlier descriptions, including their sampleNum, so that later
    // ones can find a file that is already numbered.
    std::vector<Description> processed;
    std::string filerefs;
    std::string layers;
    std::int64_t newFiles = 0;
    for (std::size_t i = 0; i < dict.size(); ++i) {
        Description copy = dict[i];
        std::optional<std::int64_t> sampleNumber;
        // A file used twice shares one number: files a, b, a get 268435457, 268435458 and
        // 268435457 again. The scan does not stop at a match, but descriptions with equal file
        // names carry equal numbers, so a later match changes nothing.
        for (const Description& earlier : processed) {
            const std::string* known = textOf(earlier, "filename");
            const std::string* name = textOf(copy, "filename");
            if (!known || !name) {
                TWLog("Unable to load new sound in PresetBuilder");
                return;
            }
            if (*known != *name) continue;
            const auto* number = find(earlier, "sampleNum");
            if (!number || !number->integer()) {
                TWLog("No sampleNum provided in PresetBuilder");
                return;
            }
            sampleNumber = *number->integer();
        }
        const auto* root = find(copy, "rootnote");
        // If either limit is missing, both are replaced by the root note: root 60 with start 48
        // and no end covers just note 60. The value is copied first because the assignments modify
        // the dictionary that root points into.
        if ((!find(copy, "startnote") || !find(copy, "endnote")) && root) {
            const platform::PropertyList value = *root;
            copy["startnote"] = value;
            copy["endnote"] = value;
        }
        if (!sampleNumber) {
            sampleNumber = kFirstSampleNumber + newFiles;
            // The first description has no earlier ones to be compared with, so its missing file
            // name is caught here and not in the scan above.
            const std::string* name = textOf(copy, "filename");
            if (!name) {
                TWLog("No filename provided in PresetBuilder");
                return;
            }
            filerefs += fileRefXML(*sampleNumber, *name);
            ++newFiles;
        }
        const auto rootNote = noteOf(copy, "rootnote");
        // Covers a limit that is present but unusable: root 60, start 300 and end 72 give a zone
        // from 60 to 72.
        const auto startNote = noteOf(copy, "startnote") ? noteOf(copy, "startnote") : rootNote;
        const auto endNote = noteOf(copy, "endnote") ? noteOf(copy, "endnote") : rootNote;
        const std::string* mode = textOf(copy, "triggerMode");
        // Overwrites any sampleNum the caller supplied, so the numbers seen by later scans come
        // from this run.
        copy["sampleNum"] = *sampleNumber;
        processed.push_back(copy);
        // Must precede the line below, which dereferences both times. Returning here leaves a file
        // already at the path untouched, since it is opened after the loop.
        if (!attack || !release) return;
        const std::string envelope = envelopeXML(0, 0, *attack, 0, 0, 1, *release);
        bool loop = false;
        // One-shot is the default: "trigger", "repeat", an unknown word and a missing mode all end
        // up here. The words are compared as literals, so a change to SampleTriggerMode's texts
        // has to be repeated here.
        bool oneShot = true;
        if (mode && *mode == "loop") {
            loop = true;
            oneShot = false;
        } else if (mode && *mode == "hold") {
            oneShot = false;
        }
        // A description without usable notes adds no layer, yet its file reference and sample
        // number remain.
        if (!rootNote || !startNote || !endNote) continue;
        const std::string zone =
            zoneXML(static_cast<std::int64_t>(i), *rootNote, *startNote, *endNote, *sampleNumber, 0, loop);
        // Layers count from 1, following the position in the input, so a skipped description
        // leaves a gap: if the first is skipped, the second is still layer 2 with zone ID 1.
        const auto layer = static_cast<std::int64_t>(i) + 1;
        layers += layerXML(layerConnectionsXML(layer), envelope, "", "", zone, layer, 1, oneShot);
    }
    const std::string document = buildInstrument(instrumentName, "", "", "", "", "***ZONES***\n", filerefs, layers);
    // The document is complete before the file is opened, because opening it discards the old
    // content. Missing parent folders are not created and show up as a failed open.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << document;
    // Pushes buffered text out now, so that a write error is seen by the check below and not lost
    // when the stream is destroyed.
    if (out) out.flush();
    if (!out) {
        // Read before logging, which could change errno. If it is zero, EIO stands in so that the
        // message does not report success.
        const int error = errno;
        TWLog("Could not write to " + path);
        TWLog(std::string(std::strerror(error != 0 ? error : EIO)));
    }
}
