#pragma once
// Installed audio-unit components: the LV2 plug-ins on the search path (LV2_PATH, else lilv's
// defaults), read from their Turtle descriptions only; no plug-in code is loaded to list them.
//
// An lv2:InstrumentPlugin is a music device ('aumu', "Music Device"); a plug-in with audio input
// and output an effect ('aufx', "Effect"); one with MIDI input and output and no audio a MIDI
// processor ('aumi', "MIDI Processor"). Other plug-ins are not listed. The subtype and
// manufacturer are hashes of the URI (the whole URI, and its part up to the last '/' or '#'), so
// they stay the same from scan to scan; the flags carry CanLoadInProcess (0x10).
//
// The manager scans once on first use; rescan() reads the path again and, when it finds another
// set of plug-ins, posts kAudioComponentRegistrationsChangedNotification on the process-wide
// notification centre. Every call may come from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AudioUnit/ComponentDescription.hpp"

namespace platform {

namespace hosted {
class LilvWorld;
} // namespace hosted

inline constexpr const char* kAudioComponentRegistrationsChangedNotification =
    "AudioComponentRegistrationsChangedNotification";
inline constexpr const char* kAudioComponentInstanceInvalidationNotification =
    "AudioComponentInstanceInvalidationNotification";

namespace ComponentType {
inline constexpr std::uint32_t MIDIProcessor = fourCC("aumi");
} // namespace ComponentType

namespace ComponentFlag {
inline constexpr std::uint32_t CanLoadInProcess = 0x10;
} // namespace ComponentFlag

/// The type names of the listed kinds.
inline constexpr const char* kAudioUnitTypeEffect = "Effect";
inline constexpr const char* kAudioUnitTypeMusicDevice = "Music Device";
inline constexpr const char* kAudioUnitTypeMIDIProcessor = "MIDI Processor";

struct AudioUnitComponent {
    std::string name;
    std::string typeName;
    std::string manufacturerName;
    /// The plug-in's URI.
    std::string identifier;
    ComponentDescription audioComponentDescription;
};

class AudioUnitComponentManager {
public:
    static AudioUnitComponentManager& shared();

    /// The components the predicate accepts, in the order the scan found them.
    std::vector<AudioUnitComponent> components(const std::function<bool(const AudioUnitComponent&)>& predicate);
    /// The first component of that description (type, subtype, manufacturer), if any.
    std::optional<AudioUnitComponent> component(const ComponentDescription& description);
    /// Reads the search path again; posts the registrations-changed notice when the set differs.
    void rescan();
    /// The world of the last scan, which hosted units are made from.
    std::shared_ptr<hosted::LilvWorld> world();

private:
    void scanLocked();

    std::mutex mutex_;
    bool scanned_ = false;
    std::vector<AudioUnitComponent> components_;
    std::shared_ptr<hosted::LilvWorld> world_;
};

/// The hash the descriptions are made of (FNV-1a, 32 bits).
std::uint32_t componentCode(std::string_view text);

} // namespace platform
