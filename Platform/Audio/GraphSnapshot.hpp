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
class Tap;

struct ManualInput {
    AudioFormat format;
    ManualRenderingInputBlock block;
};

namespace graph {

// Bus storage holds each channel on its own 64-byte line: frame counts round up to this.
inline constexpr std::uint32_t kFrameAlignment = 16;

struct InputLink {
    std::int32_t source = -1;
    AudioNodeBus sourceBus = 0;
    bool closesLoop = false; // the link that closes a loop of the graph: its reader gets no input
    std::uint32_t cache = 0;   // the source bus's index in Snapshot::buses
    AudioNode* node = nullptr; // the source node
};

// One output bus of a node in a snapshot: its storage and, per cycle, what was rendered into it.
// What each cycle checks comes first, together; the list, mostly unused entries, last.
struct BusCache {
    float* storage = nullptr; // channels × stride floats
    Tap* tap = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t tapChannels = 0;
    bool read = false; // a node that renders for the cycle's frames reads it: it renders first
    // Render thread only.
    bool busy = false;
    std::uint32_t renderedFrames = 0;
    std::uint64_t renderedCycle = 0;
    double renderedSampleTime = 0;
    OSStatus status = RenderStatus::NoErr;
    RenderActionFlags flags = 0;
    AudioBufferList list; // what the node rendered; readers take its pointers
};

struct NodeEntry {
    AudioNode* node = nullptr;
    std::uint32_t firstInput = 0;
    std::uint32_t inputCount = 0;
    std::uint32_t firstOutput = 0;
    std::uint32_t outputCount = 0;
    std::uint64_t notedCycle = 0; // render thread only
};

// The nodes reachable from the output node and from tapped buses, their input links and their
// output buses' storage, and the order to render them in: every node after the nodes it reads.
// Only the per-cycle fields change, and only on the render thread.
struct Snapshot {
    std::vector<NodeEntry> nodes;
    std::vector<InputLink> links;
    std::vector<BusCache> buses;
    std::vector<std::int32_t> order; // dependency order, without the output node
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
