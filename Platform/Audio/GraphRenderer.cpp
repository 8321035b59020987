#include "Platform/Audio/GraphRenderer.hpp"

#include <algorithm>

#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/Tap.hpp"

namespace platform {

using graph::BusCache;
using graph::bytesFor;
using graph::InputLink;
using graph::NodeEntry;
using graph::Snapshot;
using graph::zeroList;

namespace {

// Which channel of a bus with `channels` channels feeds buffer k of a reader: the same one, a
// mono bus's only one, or none (null: silence).
const float* channelFor(const AudioBufferList& bus, std::uint32_t k) {
    const std::uint32_t channels = bus.numberBuffers;
    if (k < channels) return bus.channel(k);
    if (channels == 1) return bus.channel(0);
    return nullptr;
}

// Hands a rendered bus to a reader: pointers where the reader has none, else copies.
void deliver(const BusCache& cache, const float* silence, std::uint32_t frames, AudioBufferList& data) {
    if (data.numberBuffers == 0) data.numberBuffers = cache.list.numberBuffers;
    data.numberBuffers = std::min(data.numberBuffers, AudioBufferList::kMaxBuffers);
    for (std::uint32_t k = 0; k < data.numberBuffers; ++k) {
        const float* source = channelFor(cache.list, k);
        if (!source) source = silence;
        AudioBuffer& buffer = data.buffers[k];
        if (!buffer.data) {
            buffer.data = const_cast<float*>(source);
        } else if (buffer.data != source) {
            std::memcpy(buffer.data, source, bytesFor(frames));
        }
        buffer.numberChannels = 1;
        buffer.dataByteSize = bytesFor(frames);
    }
}

void pushTap(Tap& tap, std::uint32_t tapChannels, const AudioBufferList& list, const float* silence,
             std::uint32_t frames, const AudioTimeStamp& timeStamp) {
    if (list.numberBuffers == tapChannels) {
        tap.push(list, frames, timeStamp);
        return;
    }
    AudioBufferList adapted;
    adapted.numberBuffers = tapChannels;
    for (std::uint32_t k = 0; k < tapChannels; ++k) {
        const float* source = channelFor(list, k);
        adapted.buffers[k].numberChannels = 1;
        adapted.buffers[k].dataByteSize = bytesFor(frames);
        adapted.buffers[k].data = const_cast<float*>(source ? source : silence);
    }
    tap.push(adapted, frames, timeStamp);
}

// Points a bus's list at its own storage.
void pointAtStorage(BusCache& target, std::uint32_t stride, std::uint32_t frames) {
    const std::uint32_t channels = target.channels;
    const std::uint32_t bytes = bytesFor(frames);
    float* data = target.storage;
    target.list.numberBuffers = channels;
    for (std::uint32_t k = 0; k < channels; ++k, data += stride) target.list.buffers[k] = AudioBuffer{1, bytes, data};
}

// The bus holds its render for this cycle, time and length.
inline bool renderedFor(const BusCache& bus, std::uint64_t cycle, const AudioTimeStamp& timeStamp,
                        std::uint32_t frames) {
    return bus.renderedCycle == cycle && bus.renderedSampleTime == timeStamp.sampleTime &&
           bus.renderedFrames == frames;
}

} // namespace

// The cycle's snapshot, with its arrays at hand: a pull's lookups are few dependent loads.
struct GraphRenderer::Cycle {
    Snapshot* snapshot;
    std::uint64_t id;
    NodeEntry* nodes;
    const InputLink* links;
    BusCache* buses;
};

// The node being rendered, as its pulls see it.
struct GraphRenderer::PullContext {
    Cycle* cycle;
    const InputLink* links; // the node's input links, by input bus
    std::uint32_t inputCount;
};

const AudioNode* GraphRenderer::sourceOf(void* context, AudioNodeBus inputBus) {
    const auto& pull = *static_cast<PullContext*>(context);
    return inputBus < pull.inputCount ? pull.links[inputBus].node : nullptr;
}

// The bus a link reads, rendered: in the common case the source already rendered it this cycle
// for this time and length, and this only finds its cache.
inline OSStatus GraphRenderer::sourceBus(Cycle& cycle, const InputLink& link, const AudioTimeStamp& timeStamp,
                                         std::uint32_t frames, BusCache*& cache) {
    BusCache& bound = cycle.buses[link.cache];
    if (!bound.busy && renderedFor(bound, cycle.id, timeStamp, frames)) {
        cache = &bound;
        return bound.status;
    }
    return renderBus(cycle, cycle.nodes[static_cast<std::size_t>(link.source)], bound, link.sourceBus, timeStamp,
                     frames, cache);
}

OSStatus GraphRenderer::pullInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                  std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data) {
    auto& pull = *static_cast<PullContext*>(context);
    if (inputBus >= pull.inputCount) return RenderStatus::NoConnection;
    const InputLink& link = pull.links[inputBus];
    if (link.source < 0 || link.closesLoop) return RenderStatus::NoConnection;

    BusCache* cache = nullptr;
    const OSStatus status = sourceBus(*pull.cycle, link, timeStamp, frames, cache);
    if (!cache) return status;
    flags |= cache->flags & RenderAction::OutputIsSilence;
    deliver(*cache, pull.cycle->snapshot->silence, frames, data);
    return status;
}

const AudioBufferList* GraphRenderer::readInput(void* context, RenderActionFlags& flags,
                                                const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                AudioNodeBus inputBus, const AudioNode*& source) {
    auto& pull = *static_cast<PullContext*>(context);
    if (inputBus >= pull.inputCount) return nullptr;
    const InputLink& link = pull.links[inputBus];
    if (link.source < 0 || link.closesLoop) return nullptr;

    const Cycle& cycle = *pull.cycle;
    const BusCache& bound = cycle.buses[link.cache];
    if (bound.busy || !renderedFor(bound, cycle.id, timeStamp, frames)) {
        return readRendering(*pull.cycle, link, flags, timeStamp, frames, source);
    }
    if (bound.status != RenderStatus::NoErr) return nullptr;
    flags |= bound.flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &bound.list;
}

// readInput for a bus this cycle has not rendered for that time and length.
const AudioBufferList* GraphRenderer::readRendering(Cycle& cycle, const InputLink& link, RenderActionFlags& flags,
                                                    const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                    const AudioNode*& source) {
    BusCache* cache = nullptr;
    if (sourceBus(cycle, link, timeStamp, frames, cache) != RenderStatus::NoErr || !cache) return nullptr;
    flags |= cache->flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &cache->list;
}

inline void GraphRenderer::noteRendered(Cycle& cycle, NodeEntry& entry, const AudioTimeStamp& timeStamp) {
    if (entry.notedCycle == cycle.id) return;
    entry.notedCycle = cycle.id;
    entry.node->noteRendered(timeStamp, cycle.snapshot->sampleRate);
}

// Renders output bus `bus` of `entry`, whose cache is `target`, unless this cycle already
// rendered it for the same time and length. `cache` is left null when nothing was rendered: too
// many frames, or a bus already being rendered further up. Sources render before their readers,
// so a pull lands here only to read a cache, unless its reader asks for another time or length
// than the cycle's: then the bus renders again on demand.
OSStatus GraphRenderer::renderBus(Cycle& cycle, NodeEntry& entry, BusCache& target, AudioNodeBus bus,
                                  const AudioTimeStamp& timeStamp, std::uint32_t frames, BusCache*& cache) {
    Snapshot& snapshot = *cycle.snapshot;
    if (target.busy) return RenderStatus::NoConnection;
    if (frames > snapshot.maxFrames) return RenderStatus::TooManyFramesToProcess;
    cache = &target;
    if (renderedFor(target, cycle.id, timeStamp, frames)) return target.status;

    pointAtStorage(target, snapshot.stride, frames);
    target.busy = true;
    RenderActionFlags flags = 0;
    PullContext context{&cycle, cycle.links + entry.firstInput, entry.inputCount};
    const RenderPull pull(&pullInput, &context, &sourceOf, &readInput);
    const OSStatus status = entry.node->render(flags, timeStamp, frames, bus, target.list, pull);
    target.busy = false;

    bool repaired = target.list.numberBuffers != target.channels;
    for (std::uint32_t k = 0; k < target.list.numberBuffers && !repaired; ++k) {
        repaired = target.list.buffers[k].data == nullptr;
        target.list.buffers[k].dataByteSize = bytesFor(frames);
    }
    if (status != RenderStatus::NoErr || repaired) [[unlikely]] {
        pointAtStorage(target, snapshot.stride, frames);
        zeroList(target.list, frames);
        flags |= RenderAction::OutputIsSilence;
    }
    target.renderedCycle = cycle.id;
    target.renderedSampleTime = timeStamp.sampleTime;
    target.renderedFrames = frames;
    target.status = status;
    target.flags = flags;
    noteRendered(cycle, entry, timeStamp);
    if (target.tap) pushTap(*target.tap, target.tapChannels, target.list, snapshot.silence, frames, timeStamp);
    return status;
}

ManualRenderingStatus GraphRenderer::render(Snapshot& snapshot, std::uint64_t id, std::uint32_t frames,
                                            AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                            const AudioBufferList* deviceInput) {
    if (snapshot.inputNode) {
        const AudioBufferList* input = deviceInput;
        if (snapshot.manual) {
            input = nullptr;
            if (snapshot.manualInput && snapshot.manualInput->block) {
                input = snapshot.manualInput->block(frames);
                if (!input) return ManualRenderingStatus::InsufficientDataFromInputNode;
            }
        }
        snapshot.inputNode->cycleInput_ = input;
    }

    Cycle cycle{&snapshot, id, snapshot.nodes.data(), snapshot.links.data(), snapshot.buses.data()};
    // Every bus that is read or tapped, sources first; tapped buses outside the output's tree too.
    for (const std::int32_t index : snapshot.order) {
        NodeEntry& entry = cycle.nodes[static_cast<std::size_t>(index)];
        for (AudioNodeBus bus = 0; bus < entry.outputCount; ++bus) {
            BusCache& bound = cycle.buses[entry.firstOutput + bus];
            if (!bound.read && !bound.tap) continue;
            BusCache* cache = nullptr;
            renderBus(cycle, entry, bound, bus, timeStamp, frames, cache);
        }
    }
    if (snapshot.outputIndex >= 0) {
        NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(snapshot.outputIndex)];
        RenderActionFlags flags = 0;
        PullContext context{&cycle, cycle.links + entry.firstInput, entry.inputCount};
        const RenderPull pull(&pullInput, &context, &sourceOf, &readInput);
        if (entry.node->render(flags, timeStamp, frames, 0, output, pull) != RenderStatus::NoErr) {
            zeroList(output, frames);
        }
        noteRendered(cycle, entry, timeStamp);
    } else {
        zeroList(output, frames);
    }
    for (std::uint32_t k = 0; k < output.numberBuffers; ++k) {
        if (!output.buffers[k].data) output.buffers[k].data = const_cast<float*>(snapshot.silence);
        output.buffers[k].dataByteSize = bytesFor(frames);
    }
    if (snapshot.outputTap) {
        pushTap(*snapshot.outputTap, snapshot.outputTapChannels, output, snapshot.silence, frames, timeStamp);
    }
    if (snapshot.inputNode) snapshot.inputNode->cycleInput_ = nullptr;
    return ManualRenderingStatus::Success;
}

OSStatus GraphRenderer::pullNodeInput(Snapshot& snapshot, std::uint64_t id, const AudioNode& node, AudioNodeBus bus,
                                      RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                      AudioBufferList& data) {
    if (frames > snapshot.maxFrames) return RenderStatus::TooManyFramesToProcess;
    Cycle cycle{&snapshot, id, snapshot.nodes.data(), snapshot.links.data(), snapshot.buses.data()};
    for (const NodeEntry& entry : snapshot.nodes) {
        if (entry.node != &node) continue;
        PullContext context{&cycle, cycle.links + entry.firstInput, entry.inputCount};
        return pullInput(&context, flags, timeStamp, frames, bus, data);
    }
    return RenderStatus::NoConnection;
}

} // namespace platform
