#pragma once
// A lilv world over the LV2 search path, with the URIs the host compares against. Only the
// hosted-unit sources include lilv.

#include <lilv/lilv.h>

#include <cstdint>
#include <mutex>

namespace platform::hosted {

struct HostNodes {
    LilvNode* instrumentClass;
    LilvNode* audioPort;
    LilvNode* controlPort;
    LilvNode* cvPort;
    LilvNode* atomPort;
    LilvNode* inputPort;
    LilvNode* outputPort;
    LilvNode* midiEvent;
    LilvNode* connectionOptional;
    LilvNode* rdfType;
    LilvNode* reportsLatency;
    LilvNode* designation;
    LilvNode* latency;
};

/// Loads every bundle on LV2_PATH (lilv's defaults without it); Turtle that does not parse is
/// reported by lilv and skipped. lilv reads plug-in data lazily into the world and keeps its
/// libraries there, and the files it reads share state between worlds (the blank-node prefix of
/// each file read): every call on any world's plug-ins, a world's making and freeing, and
/// instances' creation and release hold the one mutex() of the process.
class LilvWorld {
public:
    LilvWorld();
    ~LilvWorld();
    LilvWorld(const LilvWorld&) = delete;
    LilvWorld& operator=(const LilvWorld&) = delete;

    ::LilvWorld* get() const { return world_; }
    const HostNodes& nodes() const { return nodes_; }
    static std::mutex& mutex();

private:
    ::LilvWorld* world_ = nullptr;
    HostNodes nodes_{};
};

/// Whether the plug-in says it is an instrument (its own rdf:type, so no specification bundle
/// need be on the path to know it). Call holding mutex().
bool isInstrument(const LilvWorld& world, const LilvPlugin* plugin);

/// What a plug-in's ports are.
struct PortCounts {
    std::uint32_t audioIn = 0, audioOut = 0, midiIn = 0, midiOut = 0;
    static PortCounts of(const LilvWorld& world, const LilvPlugin* plugin);
};

} // namespace platform::hosted
