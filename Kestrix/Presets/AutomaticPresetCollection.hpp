#pragma once
// The preset browser's collections that are not stored ("All", "Alphabetical"), and the order
// of presets by name.
//
// Threads: plain values; made on the main thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetCollection.hpp"

class AutomaticPresetCollection : public PresetCollection {
public:
    AutomaticPresetCollection(std::string name, std::vector<InstrumentPreset> presets, std::int64_t position)
        : name_(std::move(name)), presets_(std::move(presets)), position_(position) {}

    const std::string& name() const override { return name_; }
    const std::vector<InstrumentPreset>& presets() const override { return presets_; }
    std::int64_t position() const { return position_; }

    /// {"name", "presets", "position"}, compact. Throws as InstrumentPreset::encode does.
    std::string encode() const override;
    /// Strict decoding: all three keys, every preset strictly. Throws platform::Error
    /// (NSCocoaErrorDomain 4864).
    static AutomaticPresetCollection decode(std::string_view json);

    friend bool operator==(const AutomaticPresetCollection& a, const AutomaticPresetCollection& b) {
        return a.name_ == b.name_ && a.presets_ == b.presets_ && a.position_ == b.position_;
    }

private:
    std::string name_;
    std::vector<InstrumentPreset> presets_;
    std::int64_t position_;
};

namespace kx {

/// Stable sort by the Unicode lower-case form of the names, compared by code point: names that
/// differ only in case keep their order.
void sortByName(std::vector<InstrumentPreset>& presets);

} // namespace kx
