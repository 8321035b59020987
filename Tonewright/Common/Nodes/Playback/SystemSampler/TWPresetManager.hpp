#pragma once
// Presets of the system sampler built in memory: a property-list dictionary in the sampler's
// preset layout, made from a fixed template with one zone per sample file and a table of file
// references, and set on (or read from) a sampler unit as its class info.
//
// Threads: any; the template is built once on first use and never changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/PropertyList.hpp"

namespace platform {
class AudioUnit;
class SystemSampler;
} // namespace platform

/// One sample file on a key range of a preset.
class TWPresetZone {
public:
    /// Enabled, not looping, without pitch tracking, root, lowest and highest key all `key`.
    static std::shared_ptr<TWPresetZone> zoneWithFilePath(std::string filePath, std::int32_t key);
    TWPresetZone(std::string filePath, std::int32_t key);

    /// "enabled", "loop enabled", "max key", "min key", "root key", "pitch tracking", "waveform"
    /// and "ID".
    platform::PropertyList::Dictionary asDictionary() const;

    bool enabled = true;
    bool loopEnabled = false;
    bool pitchTracking = false;
    std::int32_t maxKey = 0;
    std::int32_t minKey = 0;
    std::int32_t rootKey = 0;
    std::string filePath;
    std::int64_t ID = 0;
    std::int64_t waveform = 0;
};

/// Reading and changing the parts of a preset dictionary.
namespace TWAUPreset {
/// The first file reference's number.
inline constexpr std::int64_t kFirstSampleNumber = 268435457;
/// The first layer's "trigger mode" of a one-shot preset.
inline constexpr std::int64_t kOneShotTriggerMode = 11;

const platform::PropertyList* fileReferences(const platform::PropertyList::Dictionary& preset);
const platform::PropertyList::Array* layers(const platform::PropertyList::Dictionary& preset);
/// The first layer's zones; null when the preset has none.
const platform::PropertyList::Array* zones(const platform::PropertyList::Dictionary& preset);
/// True when the first layer's "trigger mode" is 11.
bool oneShot(const platform::PropertyList::Dictionary& preset);
/// On: the first layer's "trigger mode" becomes 11; off: the key is removed.
void setOneShot(platform::PropertyList::Dictionary& preset, bool oneShot);
} // namespace TWAUPreset

class TWPresetManager {
public:
    /// A zone per path, keyed by its place in the list (the first on key 0); always one-shot.
    static platform::PropertyList::Dictionary presetWithFilePaths(const std::vector<std::string>& paths, bool oneShot);
    /// Zones in the given order, each with ID 1 and its file's number; a file named by several
    /// zones has one reference. Zones without a path are left out.
    static platform::PropertyList::Dictionary presetWithZones(const std::vector<std::shared_ptr<TWPresetZone>>& zones,
                                                              bool oneShot);
    /// Sets the preset as the unit's class info. False on a refusal: `error` (when given)
    /// becomes an OS-status error with the status and "Set sampler preset fail", else the
    /// status is logged.
    static bool setPreset(const platform::PropertyList::Dictionary& preset, platform::AudioUnit& sampler,
                          std::optional<platform::Error>* error = nullptr);
    /// The unit's class info; nothing when it cannot give one.
    static std::optional<platform::PropertyList::Dictionary> samplerPreset(platform::AudioUnit& sampler);

    /// A copy of the template, with no zones and no file references.
    static platform::PropertyList::Dictionary skeleton();
};

/// Every system sampler's preset: set through TWPresetManager on the sampler's unit (a refusal
/// is logged with the error) and read back from it.
namespace TWSamplerPreset {
void setPreset(platform::SystemSampler& sampler, const platform::PropertyList::Dictionary& preset);
std::optional<platform::PropertyList::Dictionary> preset(platform::SystemSampler& sampler);
} // namespace TWSamplerPreset
