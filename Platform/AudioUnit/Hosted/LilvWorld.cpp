/*
 * Loads the LV2 plug-ins lilv finds and answers whether one is an instrument and how many audio
 * and MIDI ports it has each way. The constructor makes the URI nodes once, and the queries
 * compare against them through nodes(). Constructor and destructor take the process-wide mutex
 * themselves; isInstrument and PortCounts::of take no lock, so their caller must hold it.
 */
#include "Platform/AudioUnit/Hosted/LilvWorld.hpp"

#include <initializer_list>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

namespace platform::hosted {

// Not recursive: a thread that already holds it must not make or destroy a LilvWorld.
std::mutex& LilvWorld::mutex() {
    static std::mutex lilv;
    return lilv;
}

LilvWorld::LilvWorld() {
    std::lock_guard lock(mutex());
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    // Filled by position, so the order must match the fields of HostNodes or comparisons use the
    // wrong URI.
    nodes_ = {
        lilv_new_uri(world_, LV2_CORE__InstrumentPlugin), lilv_new_uri(world_, LV2_CORE__AudioPort),
        lilv_new_uri(world_, LV2_CORE__ControlPort),      lilv_new_uri(world_, LV2_CORE__CVPort),
        lilv_new_uri(world_, LV2_ATOM__AtomPort),         lilv_new_uri(world_, LV2_CORE__InputPort),
        lilv_new_uri(world_, LV2_CORE__OutputPort),       lilv_new_uri(world_, LV2_MIDI__MidiEvent),
        lilv_new_uri(world_, LV2_CORE__connectionOptional),
        lilv_new_uri(world_, LILV_NS_RDF "type"),
        lilv_new_uri(world_, LV2_CORE__reportsLatency),
        lilv_new_uri(world_, LV2_CORE__designation),
        lilv_new_uri(world_, LV2_CORE__latency),
    };
}

LilvWorld::~LilvWorld() {
    std::lock_guard lock(mutex());
    // Nodes are freed before the world they were made in; a node added to HostNodes needs a place
    // here too.
    for (LilvNode* node : {nodes_.instrumentClass, nodes_.audioPort, nodes_.controlPort, nodes_.cvPort,
                           nodes_.atomPort, nodes_.inputPort, nodes_.outputPort, nodes_.midiEvent,
                           nodes_.connectionOptional, nodes_.rdfType, nodes_.reportsLatency, nodes_.designation,
                           nodes_.latency})
        lilv_node_free(node);
    lilv_world_free(world_);
}

bool isInstrument(const LilvWorld& world, const LilvPlugin* plugin) {
    LilvNodes* types = lilv_plugin_get_value(plugin, world.nodes().rdfType);
    const bool instrument = types != nullptr && lilv_nodes_contains(types, world.nodes().instrumentClass);
    lilv_nodes_free(types);
    return instrument;
}

PortCounts PortCounts::of(const LilvWorld& world, const LilvPlugin* plugin) {
    const auto& n = world.nodes();
    PortCounts counts;
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, n.inputPort);
        // A port that is neither audio nor a MIDI-capable atom port goes uncounted; one that is
        // not an input counts as output.
        if (lilv_port_is_a(plugin, port, n.audioPort)) {
            ++(input ? counts.audioIn : counts.audioOut);
        } else if (lilv_port_is_a(plugin, port, n.atomPort) && lilv_port_supports_event(plugin, port, n.midiEvent)) {
            ++(input ? counts.midiIn : counts.midiOut);
        }
    }
    return counts;
}

} // namespace platform::hosted
