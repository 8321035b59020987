#pragma once
// Internal to the engine: the render path over a published snapshot. Everything here runs on the
// render thread: no allocation, no lock, no exception, no recursion through the graph.

#include <cstdint>
#include <cstring>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/GraphSnapshot.hpp"

namespace platform {

namespace graph {

inline std::uint32_t bytesFor(std::uint32_t frames) { return frames * static_cast<std::uint32_t>(sizeof(float)); }

// A list over `frames` frames of `list` starting at `offset`.
inline void sliceList(const AudioBufferList& list, std::uint32_t offset, std::uint32_t frames,
                      AudioBufferList& slice) {
    slice.numberBuffers = list.numberBuffers;
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        slice.buffers[k].numberChannels = list.buffers[k].numberChannels;
        slice.buffers[k].dataByteSize = bytesFor(frames);
        slice.buffers[k].data = list.buffers[k].data ? list.channel(k) + offset : nullptr;
    }
}

inline void zeroList(AudioBufferList& list, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        if (list.buffers[k].data) std::memset(list.buffers[k].data, 0, bytesFor(frames));
    }
}

} // namespace graph

// Renders one cycle of a snapshot: every node in the snapshot's order, each once, its pulls
// reading the caches of sources already rendered, then the output node into the caller's
// buffers. Cycles of one snapshot never overlap (the engine's cycle flag).
class GraphRenderer {
public:
    static ManualRenderingStatus render(graph::Snapshot& snapshot, std::uint64_t cycle, std::uint32_t frames,
                                        AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                        const AudioBufferList* deviceInput);
    // Pulls input bus `bus` of `node` as a cycle of its own: its sources render anew for this
    // time and length. NoConnection when the snapshot does not render the node.
    static OSStatus pullNodeInput(graph::Snapshot& snapshot, std::uint64_t cycle, const AudioNode& node,
                                  AudioNodeBus bus, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                  std::uint32_t frames, AudioBufferList& data);

private:
    struct Cycle;
    struct PullContext;

    static const AudioNode* sourceOf(void* context, AudioNodeBus inputBus);
    static OSStatus pullInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data);
    static const AudioBufferList* readInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                            std::uint32_t frames, AudioNodeBus inputBus, const AudioNode*& source);
    static const AudioBufferList* readRendering(Cycle& cycle, const graph::InputLink& link, RenderActionFlags& flags,
                                                const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                const AudioNode*& source);
    static OSStatus sourceBus(Cycle& cycle, const graph::InputLink& link, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, graph::BusCache*& cache);
    static OSStatus renderBus(Cycle& cycle, graph::NodeEntry& entry, graph::BusCache& target, AudioNodeBus bus,
                              const AudioTimeStamp& timeStamp, std::uint32_t frames, graph::BusCache*& cache);
    static void noteRendered(Cycle& cycle, graph::NodeEntry& entry, const AudioTimeStamp& timeStamp);
};

} // namespace platform
