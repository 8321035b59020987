#pragma once
// Writes system-sampler presets as XML property-list text: one layer per sample file
// description, each with its zone, envelope, filter, LFO and modulation connections, and a
// table of file references. Names and paths are escaped for XML; fragments handed to
// buildInstrument and layerXML are inserted as they are.
//
// Threads: any; nothing is shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/PropertyList.hpp"

/// The trigger-mode words of a sample description.
class SampleTriggerMode {
public:
    enum Value : std::uint8_t { Hold, Trigger, Loop, Repeat };

    constexpr SampleTriggerMode(Value value) : value_(value) {}
    /// The case whose text matches exactly; nothing otherwise.
    static std::optional<SampleTriggerMode> fromRawValue(std::string_view text);
    /// "hold", "trigger", "loop", "repeat".
    std::string_view rawValue() const;
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(SampleTriggerMode, SampleTriggerMode) = default;

private:
    Value value_;
};

template <>
struct std::hash<SampleTriggerMode> {
    std::size_t operator()(SampleTriggerMode mode) const noexcept {
        return std::hash<std::string_view>{}(mode.rawValue());
    }
};

class TWAUPresetBuilder {
public:
    using Description = platform::PropertyList::Dictionary;

    /// Writes the preset of the descriptions ("filename", "rootnote", "startnote", "endnote",
    /// "triggerMode") to `path`. Nothing is raised: a description without a usable file name,
    /// a missing attack or release, or a file that cannot be written leaves no file (logged,
    /// except the missing times).
    static void createAUPreset(const std::vector<Description>& dict, const std::string& path,
                               const std::string& instrumentName, std::optional<double> attack,
                               std::optional<double> release);
    /// The document text. Empty connections, envelopes, filter or lfos select their defaults,
    /// an empty `layers` the default layer (the only place the five part texts are used).
    static std::string buildInstrument(const std::string& name, const std::string& connections,
                                       const std::string& envelopes, const std::string& filter, const std::string& lfos,
                                       const std::string& zones, const std::string& filerefs,
                                       const std::string& layers);
    static Description generateDictionary(int rootNote, const std::string& filename, int startNote, int endNote);

    // Fragment writers.
    static std::string headerXML();
    static std::string amplifierXML();
    static std::string envelopeXML(std::int64_t id, double delay, double attack, double hold, double decay,
                                   double sustain, double release);
    static std::string filterXML(double cutoff, double resonance);
    static std::string idXML(std::int64_t id);
    static std::string lfoXML(std::int64_t id, std::int64_t waveform, double delay, double rate);
    static std::string instrumentNameXML(const std::string& name);
    static std::string coarseTuneXML(std::int64_t value);
    static std::string manufacturerXML(std::int64_t value);
    static std::string outputXML(std::int64_t value);
    static std::string voiceCountXML(std::int64_t value);
    static std::string fineTuneXML(double value);
    static std::string gainXML(double value);
    static std::string panXML(double value);
    static std::string nameXML(const std::string& name);
    static std::string fileRefXML(std::int64_t sampleNumber, const std::string& path);
    static std::string zoneXML(std::int64_t id, std::uint8_t rootKey, std::uint8_t minKey, std::uint8_t maxKey,
                               std::int64_t waveform, std::int64_t offset, bool loopEnabled);
    static std::string connectionXML(std::int64_t id, std::int64_t source, std::int64_t destination, std::int64_t scale,
                                     bool inverse);
    static std::string layerConnectionsXML(std::int64_t layer);
    static std::string layerXML(const std::string& connections, const std::string& envelopes, const std::string& filter,
                                const std::string& lfos, const std::string& zones, std::int64_t layer,
                                std::int64_t voiceCount, bool oneShot);

    /// Text with &, <, >, " and ' escaped for XML.
    static std::string escaped(std::string_view text);
};
