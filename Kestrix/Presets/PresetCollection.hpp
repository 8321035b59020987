#pragma once
// Anything the preset browser lists as a collection of presets.

#include <string>
#include <vector>

struct InstrumentPreset;

class PresetCollection {
public:
    virtual ~PresetCollection() = default;
    virtual const std::string& name() const = 0;
    virtual const std::vector<InstrumentPreset>& presets() const = 0;
    /// The collection as compact JSON.
    virtual std::string encode() const = 0;

protected:
    PresetCollection() = default;
    PresetCollection(const PresetCollection&) = default;
    PresetCollection& operator=(const PresetCollection&) = default;
    PresetCollection(PresetCollection&&) = default;
    PresetCollection& operator=(PresetCollection&&) = default;
};
