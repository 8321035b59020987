/*
 * Finds LV2 plugins through lilv and presents them as audio-unit components. The first lookup
 * scans and later ones answer from the stored list, while rescan replaces the list and its world
 * together. mutex_ guards both. A first lookup takes mutex_ and then the LilvWorld mutex, so
 * taking them in the opposite order could deadlock.
 */
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

#include "Platform/AudioUnit/Hosted/LilvWorld.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {

// A 32-bit FNV-1a hash, so a given text has the same code in every run. The cast keeps bytes above
// 0x7F from being sign-extended.
std::uint32_t componentCode(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace {

// Takes ownership of the node. The text belongs to the node, so it is copied before the free; a
// null node gives an empty string.
std::string takeText(LilvNode* node) {
    std::string value = node ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return value;
}

std::vector<AudioUnitComponent> scanPlugins(const hosted::LilvWorld& world) {
    std::lock_guard lock(hosted::LilvWorld::mutex());
    std::vector<AudioUnitComponent> found;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        const auto ports = hosted::PortCounts::of(world, plugin);
        const bool instrument = hosted::isInstrument(world, plugin);
        std::uint32_t type = 0;
        const char* typeName = nullptr;
        // Tested first, so an instrument that also has audio inputs is still a music device. A
        // plugin that fits none of the three cases, such as a non-instrument with audio outputs
        // only, is left out.
        if (instrument) {
            type = ComponentType::MusicDevice;
            typeName = kAudioUnitTypeMusicDevice;
        } else if (ports.audioIn > 0 && ports.audioOut > 0) {
            type = ComponentType::Effect;
            typeName = kAudioUnitTypeEffect;
        } else if (ports.audioIn == 0 && ports.audioOut == 0 && ports.midiIn > 0 && ports.midiOut > 0) {
            type = ComponentType::MIDIProcessor;
            typeName = kAudioUnitTypeMIDIProcessor;
        } else {
            continue;
        }
        const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        // The text before the last / or # gives the manufacturer code, so "x/amp" and "x/delay"
        // share the code of "x". Without either character the empty text is hashed.
        const auto cut = uri.find_last_of("/#");
        AudioUnitComponent component;
        component.name = takeText(lilv_plugin_get_name(plugin));
        component.typeName = typeName;
        component.manufacturerName = takeText(lilv_plugin_get_author_name(plugin));
        component.identifier = uri;
        component.audioComponentDescription = {type, componentCode(uri),
                                               componentCode(uri.substr(0, cut == std::string::npos ? 0 : cut)),
                                               ComponentFlag::CanLoadInProcess, 0};
        found.push_back(std::move(component));
    }
    return found;
}

// Compares by position, on identifier and description only; a changed display name alone does not
// count as a difference.
bool samePluginSet(const std::vector<AudioUnitComponent>& a, const std::vector<AudioUnitComponent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].identifier != b[i].identifier || a[i].audioComponentDescription != b[i].audioComponentDescription)
            return false;
    return true;
}

} // namespace

AudioUnitComponentManager& AudioUnitComponentManager::shared() {
    static AudioUnitComponentManager manager;
    return manager;
}

// The caller must hold mutex_. scanned_ is set last, so a scan that throws is tried again by the
// next lookup.
void AudioUnitComponentManager::scanLocked() {
    if (scanned_) return;
    world_ = std::make_shared<hosted::LilvWorld>();
    components_ = scanPlugins(*world_);
    scanned_ = true;
}

std::vector<AudioUnitComponent> AudioUnitComponentManager::components(
    const std::function<bool(const AudioUnitComponent&)>& predicate) {
    std::lock_guard lock(mutex_);
    scanLocked();
    std::vector<AudioUnitComponent> matching;
    // The predicate runs while mutex_ is held, so a slow one holds up other lookups. An empty one
    // accepts everything.
    for (const auto& component : components_)
        if (!predicate || predicate(component)) matching.push_back(component);
    return matching;
}

std::optional<AudioUnitComponent> AudioUnitComponentManager::component(const ComponentDescription& description) {
    std::lock_guard lock(mutex_);
    scanLocked();
    for (const auto& component : components_) {
        const auto& own = component.audioComponentDescription;
        // Unlike ComponentDescription::matches, 0 is no wildcard here, and flags are ignored.
        if (own.componentType == description.componentType && own.componentSubType == description.componentSubType &&
            own.componentManufacturer == description.componentManufacturer)
            return component;
    }
    return std::nullopt;
}

std::shared_ptr<hosted::LilvWorld> AudioUnitComponentManager::world() {
    std::lock_guard lock(mutex_);
    scanLocked();
    // Shared ownership keeps this world alive for its holder after a rescan replaces it.
    return world_;
}

void AudioUnitComponentManager::rescan() {
    auto world = std::make_shared<hosted::LilvWorld>();
    // Scans before taking mutex_, so lookups can go on using the old list meanwhile.
    auto found = scanPlugins(*world);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // A first scan is no change, as no earlier list was given out.
        changed = scanned_ && !samePluginSet(components_, found);
        components_ = std::move(found);
        world_ = std::move(world);
        scanned_ = true;
    }
    // Posted after mutex_ is released, so an observer can call components() and get the new list.
    if (changed)
        NotificationCenter::defaultCenter()->post(Notification{kAudioComponentRegistrationsChangedNotification, nullptr, {}});
}

} // namespace platform
