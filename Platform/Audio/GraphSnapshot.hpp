#pragma once
// Internal to the engine: the immutable picture of the rendered graph that each render cycle
// reads, and its builder. Built off the render thread under the engine's graph lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class InputNode;
class RenderProfiler;
class SourceNode;
class Tap;

struct ManualInput {
    AudioFormat format;
    ManualRenderingInputBlock block;
};

namespace graph {

// Bus storage holds each channel on its own 64-byte line: frame counts round up to this.
inline constexpr std::uint32_t kFrameAlignment = 16;

struct BusCache;
struct NodeEntry;
struct Snapshot;

// A mixer's gains for one input and the values they were worked out from (the bits of the
// source's volume and pan and of the mixer's limited output volume), kept while those stay the
// same. A volume of all ones (a NaN, which the setters refuse) marks none. Render thread only.
struct MixGains {
    std::uint32_t volume = ~std::uint32_t{0};
    std::uint32_t pan = 0;
    std::uint32_t master = 0;
    float gain = 0;
    float left = 0;
    float right = 0;
};

struct InputLink {
    std::int32_t source = -1;
    AudioNodeBus sourceBus = 0;
    bool closesLoop = false; // the link that closes a loop of the graph: its reader gets no input
    std::uint32_t cache = 0;   // the source bus's index in Snapshot::buses
    AudioNode* node = nullptr; // the source node
    // Resolved once the snapshot's arrays are final: the source bus and its node's entry; null
    // when the link has no source or closes a loop.
    BusCache* bus = nullptr;
    NodeEntry* entry = nullptr;
    MixGains* gains = nullptr; // the reader's, when it is a mixer
    // The source when the bus is a scratch bus of exactly a SourceNode: its mixer renders it
    // directly (GraphRenderer::InputReader), writing no render record.
    SourceNode* direct = nullptr;
};

// One output bus of a node in a snapshot: its storage and, per cycle, what was rendered into it.
// What each cycle checks and writes comes first, on the record's first cache line; the list,
// mostly unused entries, last.
struct alignas(64) BusCache {
    // Render thread only.
    std::uint64_t renderedCycle = 0;
    double renderedSampleTime = 0;
    std::uint32_t renderedFrames = 0;
    OSStatus status = RenderStatus::NoErr;
    RenderActionFlags flags = 0;
    std::uint32_t listFrames = 0; // the frame count the list's byte sizes are set for; 0: reset it
    bool busy = false;
    // Fixed by the build.
    bool read = false; // a node that renders for the cycle's frames reads it: it renders first
    // Its one reader, a mixer, renders it as it reads it into the snapshot's scratch, shared with
    // the other scratch buses; a bus that takes the scratch over marks the holder unrendered. A
    // pull from outside a mixer's render renders it into its own storage. Only buses of nodes
    // without inputs, read by one mixer and not tapped.
    bool scratch = false;
    std::uint32_t channels = 0;
    float* storage = nullptr; // channels × stride floats: where the list points when at storage
    float* ownStorage = nullptr; // the bus's own; storage is this or, for a scratch bus, the scratch
    Tap* tap = nullptr;
    std::uint32_t tapChannels = 0;
    AudioBufferList list; // what the node rendered; readers take its pointers
};

// What a node's pulls see: its snapshot and its own input links.
struct PullContext {
    Snapshot* snapshot = nullptr;
    const InputLink* links = nullptr;
    std::uint32_t inputCount = 0;
};

struct NodeEntry {
    AudioNode* node = nullptr;
    std::uint32_t firstInput = 0;
    std::uint32_t inputCount = 0;
    std::uint32_t firstOutput = 0;
    std::uint32_t outputCount = 0;
    std::uint64_t notedCycle = 0; // render thread only
    bool sourceNode = false;      // exactly a SourceNode: rendered without a virtual call
    PullContext pullContext;
    RenderPull pull{nullptr, nullptr}; // over pullContext (GraphRenderer::pullFor)
};

// One bus the cycle renders, in render order: every bus that is read for the cycle's frames or
// tapped, sources before their readers.
struct Step {
    NodeEntry* entry = nullptr;
    BusCache* bus = nullptr;
    AudioNodeBus index = 0; // the bus's number on its node
};

// The time a cycle records on each node it renders, worked out once per cycle.
struct RenderTime {
    std::int64_t sampleTime = 0;
    std::uint64_t hostTime = 0;
    double sampleRate = 0;
    std::uint32_t timeFlags = 0; // AudioNode::timeFlagsFor
};

// The nodes reachable from the output node and from tapped buses, their input links and their
// output buses' storage, and the order to render them in: every node after the nodes it reads.
// Only the per-cycle fields change, and only on the render thread; cycles of one snapshot never
// overlap.
struct Snapshot {
    // Its records point into its own vectors: never copied.
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    std::vector<NodeEntry> nodes;
    std::vector<InputLink> links;
    std::vector<MixGains> gains; // one per link
    std::vector<BusCache> buses;
    std::vector<std::int32_t> order; // dependency order, without the output node
    std::vector<Step> schedule;      // the buses each cycle renders, in order
    std::int32_t outputIndex = -1;
    Tap* outputTap = nullptr;
    std::uint32_t outputTapChannels = 0;
    InputNode* inputNode = nullptr;
    std::shared_ptr<const ManualInput> manualInput;
    bool manual = false;
    std::uint32_t maxFrames = 0;
    std::uint32_t stride = 0; // floats between a bus's channels
    double sampleRate = 0;
    const float* silence = nullptr; // maxFrames zeros
    std::unique_ptr<float[]> storage;
    // The cycle being rendered (render thread only).
    std::uint64_t cycle = 0;
    RenderTime cycleTime;
    const AudioTimeStamp* cycleStamp = nullptr; // the time stamp cycleTime was worked out from
    BusCache* scratchHolder = nullptr;          // the scratch bus whose samples the scratch holds
    RenderProfiler* profiler = nullptr;         // setRenderProfiler's for this cycle, or none
    float* scratch = nullptr;                   // storage of the scratch buses' widest, shared
};

// What the engine knows of its graph, gathered under its lock: the candidate nodes (attached and
// not held out), the connections between them, and the roots that render every cycle.
struct GraphPicture {
    struct Bus {
        std::uint32_t channels = 0;
        Tap* tap = nullptr;
        std::uint32_t tapChannels = 0;
    };
    struct Node {
        AudioNode* node = nullptr;
        std::uint32_t inputCount = 0;
        std::vector<Bus> outputs; // none for the output node, which renders into the caller's buffers
        bool tapped = false;
        bool pullsOnDemand = false; // AudioNode::pullsInputOnDemand
        bool mixer = false;         // exactly a MixerNode: reads each input once per render, in turn
        bool sourceNode = false;    // exactly a SourceNode
    };
    struct Edge {
        std::int32_t source = -1;
        AudioNodeBus sourceBus = 0;
        std::int32_t destination = -1;
        AudioNodeBus destinationBus = 0;
    };
    std::vector<Node> nodes;
    std::vector<Edge> edges; // in connection order
    std::int32_t output = -1;
    std::int32_t input = -1;
    InputNode* inputNode = nullptr;
    Tap* outputTap = nullptr;
    std::uint32_t outputTapChannels = 0;
    std::uint32_t maxFrames = 0;
    double sampleRate = 0;
    bool manual = false;
    std::shared_ptr<const ManualInput> manualInput;
};

/// A snapshot of the nodes of `picture` reachable from its output node and its tapped nodes.
std::shared_ptr<Snapshot> buildSnapshot(const GraphPicture& picture);

} // namespace graph
} // namespace platform
