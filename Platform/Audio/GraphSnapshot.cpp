#include "Platform/Audio/GraphSnapshot.hpp"

#include "Platform/Audio/GraphRenderer.hpp"
#include "Platform/Audio/SourceNode.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::graph {

namespace {

// Sets each node's render order, inputs before their readers, by a depth-first walk from the
// roots that visits inputs in bus order (the order nodes pull them in). A link back to a node
// still being walked closes a loop: its reader gets no input from it.
void orderNodes(Snapshot& snapshot, std::int32_t roots) {
    enum : std::uint8_t { kUnvisited, kWalking, kDone };
    const std::size_t count = snapshot.nodes.size();
    std::vector<std::uint8_t> state(count, kUnvisited);
    struct Frame {
        std::int32_t node;
        std::uint32_t nextInput;
    };
    std::vector<Frame> stack;
    stack.reserve(count);
    snapshot.order.reserve(count);
    for (std::int32_t root = 0; root < roots; ++root) {
        if (state[static_cast<std::size_t>(root)] != kUnvisited) continue;
        state[static_cast<std::size_t>(root)] = kWalking;
        stack.push_back(Frame{root, 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(frame.node)];
            if (frame.nextInput < entry.inputCount) {
                InputLink& link = snapshot.links[entry.firstInput + frame.nextInput++];
                if (link.source < 0) continue;
                auto& sourceState = state[static_cast<std::size_t>(link.source)];
                if (sourceState == kWalking) {
                    link.closesLoop = true;
                } else if (sourceState == kUnvisited) {
                    sourceState = kWalking;
                    stack.push_back(Frame{link.source, 0});
                }
                continue;
            }
            state[static_cast<std::size_t>(frame.node)] = kDone;
            if (frame.node != snapshot.outputIndex) snapshot.order.push_back(frame.node);
            stack.pop_back();
        }
    }
}

} // namespace

std::shared_ptr<Snapshot> buildSnapshot(const GraphPicture& picture) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->maxFrames = picture.maxFrames;
    snapshot->sampleRate = picture.sampleRate;
    snapshot->manual = picture.manual;
    snapshot->manualInput = picture.manualInput;
    const std::uint32_t stride = (picture.maxFrames + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment;
    snapshot->stride = stride;

    // The connections into each node, in connection order.
    const std::size_t count = picture.nodes.size();
    std::vector<std::vector<std::size_t>> into(count);
    for (std::size_t e = 0; e < picture.edges.size(); ++e) {
        into[static_cast<std::size_t>(picture.edges[e].destination)].push_back(e);
    }

    // Reachable nodes: the roots first (the output node, then the tapped nodes), then their sources.
    std::vector<std::int32_t> index(count, -1);
    std::vector<std::size_t> reached;
    std::vector<std::size_t> pending;
    const auto reach = [&](std::size_t node) {
        if (index[node] >= 0) return;
        index[node] = static_cast<std::int32_t>(reached.size());
        reached.push_back(node);
        pending.push_back(node);
    };
    if (picture.output >= 0) reach(static_cast<std::size_t>(picture.output));
    for (std::size_t node = 0; node < count; ++node) {
        if (picture.nodes[node].tapped) reach(node);
    }
    const auto roots = static_cast<std::int32_t>(reached.size());
    while (!pending.empty()) {
        const std::size_t node = pending.back();
        pending.pop_back();
        for (const std::size_t e : into[node]) reach(static_cast<std::size_t>(picture.edges[e].source));
    }

    snapshot->nodes.reserve(reached.size());
    for (const std::size_t position : reached) {
        const GraphPicture::Node& node = picture.nodes[position];
        NodeEntry entry;
        entry.node = node.node;
        entry.firstInput = static_cast<std::uint32_t>(snapshot->links.size());
        entry.inputCount = node.inputCount;
        entry.firstOutput = static_cast<std::uint32_t>(snapshot->buses.size());
        entry.outputCount = static_cast<std::uint32_t>(node.outputs.size());
        snapshot->links.resize(snapshot->links.size() + entry.inputCount);
        snapshot->buses.resize(snapshot->buses.size() + entry.outputCount);
        for (AudioNodeBus bus = 0; bus < entry.outputCount; ++bus) {
            BusCache& cache = snapshot->buses[entry.firstOutput + bus];
            cache.channels = std::min(node.outputs[bus].channels, AudioBufferList::kMaxBuffers);
            cache.tap = node.outputs[bus].tap;
            cache.tapChannels = node.outputs[bus].tapChannels;
        }
        entry.sourceNode = node.sourceNode;
        snapshot->nodes.push_back(entry);
    }
    for (const auto& edge : picture.edges) {
        const std::int32_t destination = index[static_cast<std::size_t>(edge.destination)];
        const std::int32_t source = index[static_cast<std::size_t>(edge.source)];
        if (destination < 0 || source < 0) continue;
        const NodeEntry& to = snapshot->nodes[static_cast<std::size_t>(destination)];
        const NodeEntry& from = snapshot->nodes[static_cast<std::size_t>(source)];
        if (edge.destinationBus >= to.inputCount || edge.sourceBus >= from.outputCount) continue;
        snapshot->links[to.firstInput + edge.destinationBus] =
            InputLink{source, edge.sourceBus, false, from.firstOutput + edge.sourceBus, from.node};
    }
    // The buses each cycle renders first: those read by the roots and, through them, by every
    // node they read, except the inputs of a node that pulls them on demand for its own counts.
    // A branch that only such nodes read renders only when they pull it.
    {
        std::vector<std::uint8_t> rendersForCycle(reached.size(), 0);
        std::vector<std::int32_t> walk;
        for (std::int32_t root = 0; root < roots; ++root) {
            rendersForCycle[static_cast<std::size_t>(root)] = 1;
            walk.push_back(root);
        }
        while (!walk.empty()) {
            const auto node = static_cast<std::size_t>(walk.back());
            walk.pop_back();
            if (picture.nodes[reached[node]].pullsOnDemand) continue;
            const NodeEntry& entry = snapshot->nodes[node];
            for (std::uint32_t k = 0; k < entry.inputCount; ++k) {
                const InputLink& link = snapshot->links[entry.firstInput + k];
                if (link.source < 0) continue;
                snapshot->buses[link.cache].read = true;
                auto& renders = rendersForCycle[static_cast<std::size_t>(link.source)];
                if (!renders) {
                    renders = 1;
                    walk.push_back(link.source);
                }
            }
        }
    }

    if (picture.output >= 0 && index[static_cast<std::size_t>(picture.output)] >= 0) {
        snapshot->outputIndex = index[static_cast<std::size_t>(picture.output)];
        snapshot->outputTap = picture.outputTap;
        snapshot->outputTapChannels = picture.outputTapChannels;
    }
    if (picture.input >= 0 && index[static_cast<std::size_t>(picture.input)] >= 0) {
        snapshot->inputNode = picture.inputNode;
    }
    orderNodes(*snapshot, roots);

    // The arrays are final: resolve the links and the pulls to pointers and list the buses each
    // cycle renders.
    snapshot->gains.resize(snapshot->links.size());
    for (std::size_t n = 0; n < snapshot->nodes.size(); ++n) {
        if (!picture.nodes[reached[n]].mixer) continue;
        const NodeEntry& entry = snapshot->nodes[n];
        for (std::uint32_t k = entry.firstInput; k < entry.firstInput + entry.inputCount; ++k) {
            snapshot->links[k].gains = &snapshot->gains[k];
        }
    }
    for (InputLink& link : snapshot->links) {
        if (link.source < 0 || link.closesLoop) continue;
        link.bus = &snapshot->buses[link.cache];
        link.entry = &snapshot->nodes[static_cast<std::size_t>(link.source)];
    }
    for (NodeEntry& entry : snapshot->nodes) {
        entry.pullContext = PullContext{snapshot.get(), snapshot->links.data() + entry.firstInput, entry.inputCount};
        entry.pull = GraphRenderer::pullFor(entry.pullContext);
    }

    // Buses that share the scratch: those of nodes without inputs, read by one link only, of a
    // mixer that renders into channels (so reads every input each time it renders), untapped.
    {
        std::vector<std::uint32_t> readers(snapshot->buses.size(), 0);
        std::vector<std::uint8_t> mixerReads(snapshot->buses.size(), 0);
        for (std::size_t n = 0; n < snapshot->nodes.size(); ++n) {
            const NodeEntry& entry = snapshot->nodes[n];
            const bool mixer = picture.nodes[reached[n]].mixer && entry.outputCount == 1 &&
                               snapshot->buses[entry.firstOutput].channels > 0;
            for (std::uint32_t k = 0; k < entry.inputCount; ++k) {
                const InputLink& link = snapshot->links[entry.firstInput + k];
                if (!link.bus) continue;
                ++readers[link.cache];
                mixerReads[link.cache] = mixer;
            }
        }
        for (const NodeEntry& entry : snapshot->nodes) {
            if (entry.inputCount != 0) continue;
            for (std::uint32_t bus = entry.firstOutput; bus < entry.firstOutput + entry.outputCount; ++bus) {
                BusCache& cache = snapshot->buses[bus];
                cache.scratch = readers[bus] == 1 && mixerReads[bus] && !cache.tap && cache.channels > 0;
            }
        }
        for (InputLink& link : snapshot->links) {
            if (link.bus && link.bus->scratch && link.entry->sourceNode) link.direct = static_cast<SourceNode*>(link.node);
        }
    }

    // Each bus's storage, the scratch's too, starts a cache line past a whole number of strides
    // from the last: buses a reader mixes from and into then seldom lie a multiple of 4 KiB apart,
    // where the processor would take the loads for the stores of the other.
    std::size_t floats = stride; // the silence
    std::uint32_t scratchChannels = 0;
    for (const BusCache& cache : snapshot->buses) {
        floats += static_cast<std::size_t>(cache.channels) * stride + kFrameAlignment;
        if (cache.scratch) scratchChannels = std::max(scratchChannels, cache.channels);
    }
    floats += static_cast<std::size_t>(scratchChannels) * stride + kFrameAlignment;
    snapshot->storage.reset(new float[floats + kFrameAlignment]());
    const auto base = reinterpret_cast<std::uintptr_t>(snapshot->storage.get());
    float* cursor = snapshot->storage.get() + ((64 - base % 64) % 64) / sizeof(float);
    snapshot->silence = cursor;
    cursor += stride;
    snapshot->scratch = cursor;
    cursor += static_cast<std::size_t>(scratchChannels) * stride + kFrameAlignment;
    for (BusCache& cache : snapshot->buses) {
        cache.ownStorage = cursor;
        cache.storage = cache.scratch ? snapshot->scratch : cursor;
        cache.list.numberBuffers = cache.channels;
        for (std::uint32_t k = 0; k < cache.channels; ++k) {
            cache.list.buffers[k].numberChannels = 1;
            cache.list.buffers[k].data = cache.storage + static_cast<std::size_t>(k) * stride;
        }
        cursor += static_cast<std::size_t>(cache.channels) * stride + kFrameAlignment;
    }

    for (const std::int32_t position : snapshot->order) {
        NodeEntry& entry = snapshot->nodes[static_cast<std::size_t>(position)];
        for (AudioNodeBus bus = 0; bus < entry.outputCount; ++bus) {
            BusCache& cache = snapshot->buses[entry.firstOutput + bus];
            if ((cache.read && !cache.scratch) || cache.tap) snapshot->schedule.push_back(Step{&entry, &cache, bus});
        }
    }
    return snapshot;
}

} // namespace platform::graph
